// Kinematics bindings: formulas with their parameters and MathML body,
// joints, links and the kinematics models, scenes and systems that hold them.
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Common.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Formula.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* kMathML = "http://www.w3.org/1998/Math/MathML";

std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

std::shared_ptr<IXMLFormula_type> FirstFormula(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_formulas()->Get_Item(0)->Get_Formula()->Get_Item(0);
}

std::shared_ptr<IXMLFormula_type> FormulaOf(std::string_view formulaBody)
{
  return FirstFormula(LoadColladaBody("<library_formulas><formula>" + std::string(formulaBody) +
                                      "</formula></library_formulas>"));
}

TEST(DAESchemaKinematics, FormulaParametersReadBackAsWritten)
{
  std::shared_ptr<IXMLFormula_type> formula = FirstFormula(LoadColladaFile(DaeFixturePath("formula-ns.dae")));
  EXPECT_EQ(formula->Get_Id(), "reach");
  EXPECT_EQ(formula->Get_Sid(), "f");
  std::shared_ptr<IXMLFormula_newparam_typeList> params = formula->Get_Newparam();
  ASSERT_EQ(params->Count(), 4);
  EXPECT_EQ(params->Get_Item(0)->Get_Float(), 2.5);
  EXPECT_EQ(params->Get_Item(1)->Get_Int(), 4294967296LL);
  EXPECT_EQ(params->Get_Item(2)->Get_SIDREF(), "arm/joint.axis");
  EXPECT_TRUE(params->Get_Item(3)->Get_Bool());
  EXPECT_EQ(formula->Get_Target()->Get_Param()->Text(), "gain");
  EXPECT_EQ(formula->Get_Technique()->Count(), 1);

  std::shared_ptr<IXMLFormula_newparam_type> gain = params->Get_Item(0);
  gain->Set_Float(0.1);
  EXPECT_EQ(gain->Get_Float(), 0.1);
  gain->Set_Int(4294967296LL);
  EXPECT_EQ(gain->Get_Int(), 4294967296LL);
  gain->Set_SIDREF("a/b.c");
  EXPECT_EQ(gain->Get_SIDREF(), "a/b.c");
  // Each setter wrote its own child beside the others.
  EXPECT_EQ(gain->ChildNodes()->Count(), 3);

  // A parameter holding a reference has no number: the getter raises and
  // leaves the empty child it looked for.
  std::shared_ptr<IXMLFormula_newparam_type> axis = params->Get_Item(2);
  EXPECT_THROW(axis->Get_Float(), EVariantTypeCastError);
  std::shared_ptr<TXMLNodeList> children = axis->ChildNodes();
  ASSERT_EQ(children->Count(), 2);
  EXPECT_EQ(children->Nodes(1)->NodeName(), "float");
  EXPECT_EQ(children->Nodes(1)->Text(), "");
  EXPECT_EQ(axis->Get_SIDREF(), "arm/joint.axis");
}

TEST(DAESchemaKinematics, FormulaListsExistWithoutChildren)
{
  std::shared_ptr<IXMLFormula_type> formula = FormulaOf("");
  std::shared_ptr<IXMLFormula_newparam_typeList> params = formula->Get_Newparam();
  EXPECT_EQ(params->Count(), 0);
  EXPECT_EQ(formula->Get_Technique()->Count(), 0);
  EXPECT_EQ(formula->Get_Newparam().get(), params.get());

  params->Add()->Set_Sid("b");
  params->Insert(0)->Set_Sid("a");
  ASSERT_EQ(params->Count(), 2);
  EXPECT_EQ(params->Get_Item(0)->Get_Sid(), "a");
  EXPECT_EQ(params->Get_Item(1)->Get_Sid(), "b");
}

TEST(DAESchemaKinematics, MathInTheMathMLNamespaceIsTheFormulasOwn)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("formula-ns.dae"));
  const std::string before = root->OwnerDocument()->XML();
  std::shared_ptr<IXMLMathtype> math = FirstFormula(root)->Get_Technique_common()->Get_Math();
  ASSERT_NE(math, nullptr);
  EXPECT_EQ(math->NodeName(), "math:math");
  EXPECT_EQ(math->NamespaceURI(), kMathML);
  EXPECT_EQ(ClassOf(math), "TXMLMathtype");
  EXPECT_EQ(root->OwnerDocument()->XML(), before);
}

TEST(DAESchemaKinematics, MathInCOLLADAsNamespaceStillBinds)
{
  // Written in the formula's own namespace, "math" is still the MathML root.
  std::shared_ptr<IXMLFormula_type> formula = FormulaOf("<technique_common><math><apply/></math></technique_common>");
  std::shared_ptr<IXMLMathtype> math = formula->Get_Technique_common()->Get_Math();
  EXPECT_EQ(ClassOf(math), "TXMLMathtype");
  EXPECT_EQ(math->ChildNodes()->Count(), 1);

  // Without one, the getter appends it in the owner's namespace.
  std::shared_ptr<IXMLFormula_technique_type> empty = FormulaOf("<technique_common/>")->Get_Technique_common();
  std::shared_ptr<IXMLMathtype> created = empty->Get_Math();
  EXPECT_EQ(ClassOf(created), "TXMLMathtype");
  EXPECT_EQ(empty->XML(), "<technique_common><math/></technique_common>");
}

} // namespace
