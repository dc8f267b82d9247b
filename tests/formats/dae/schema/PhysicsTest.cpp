// Physics bindings: values given directly or through a parameter, and
// physics materials bound all the way down.
#include "BindingWalk.h"
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Common.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Physics.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"
#include "tests/formats/dae/schema/Karvona.DAE.Schema.TestPhysics.h"

#include <gtest/gtest.h>

namespace
{

std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

std::shared_ptr<IXMLTestValueHost> BindValues(std::string_view xml)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(xml);
  return XMLCast<IXMLTestValueHost>(doc->GetDocBinding("x", TXMLTestValueHost::ClassInfo));
}

std::shared_ptr<IXMLPhysics_material_typeList> FixtureMaterials()
{
  return LoadColladaFile(DaeFixturePath("physics.dae"))->Get_Library_physics_materials()->Get_Item(0)->Get_Physics_material();
}

TEST(DAESchemaPhysics, ValuesReadBackAsWritten)
{
  std::shared_ptr<IXMLTestValueHost> host = BindValues(
    "<x><target><float>1.5</float></target><active><bool>true</bool></active><index><int>7</int></index>"
    "<speed><float2>1 2</float2></speed><axis><SIDREF>arm/joint.axis</SIDREF></axis></x>");
  EXPECT_EQ(host->Get_Target()->Get_Float(), 1.5);
  EXPECT_TRUE(host->Get_Active()->Get_Bool());
  EXPECT_EQ(host->Get_Index()->Get_Int(), 7);
  EXPECT_EQ(host->Get_Speed()->Get_Float2(), "1 2");
  EXPECT_EQ(host->Get_Axis()->Get_SIDREF(), "arm/joint.axis");

  host->Get_Index()->Set_Int(4294967296LL);
  EXPECT_EQ(host->Get_Index()->Get_Int(), 4294967296LL);
  host->Get_Target()->Set_Float(0.1);
  EXPECT_EQ(host->Get_Target()->Get_Float(), 0.1);
  host->Get_Active()->Set_Bool(false);
  EXPECT_FALSE(host->Get_Active()->Get_Bool());
  host->Get_Speed()->Set_Float2("3  4");
  EXPECT_EQ(host->Get_Speed()->Get_Float2(), "3  4");
}

TEST(DAESchemaPhysics, ValueAndParamAreSeparateChildren)
{
  std::shared_ptr<IXMLTestValueHost> host = BindValues("<x><target><param>reach</param></target></x>");
  std::shared_ptr<IXMLCommon_float_or_param_type> target = host->Get_Target();
  EXPECT_EQ(ClassOf(target->Get_Param()), "TXMLCommon_param_type");
  EXPECT_EQ(target->Get_Param()->Text(), "reach");

  // The setter touches only the value: the element then holds both.
  target->Set_Float(2.0);
  std::shared_ptr<TXMLNodeList> children = target->ChildNodes();
  ASSERT_EQ(children->Count(), 2);
  EXPECT_EQ(children->Nodes(0)->LocalName(), "param");
  EXPECT_EQ(children->Nodes(1)->LocalName(), "float");
  EXPECT_EQ(target->Get_Float(), 2.0);

  // A value text that is no number raises; nothing is defaulted.
  std::shared_ptr<IXMLTestValueHost> bad = BindValues("<x><target><float>far</float></target></x>");
  EXPECT_THROW(bad->Get_Target()->Get_Float(), EVariantTypeCastError);
}

TEST(DAESchemaPhysics, MaterialsBindAllTheWayDown)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("physics.dae"));
  TBindingWalk walk;
  WalkBindings(*root, DAEBindingInfo("TXMLCOLLADA"), "COLLADA", false, {}, walk);
  EXPECT_EQ(walk.Faults, std::vector<std::string>());
  for (const char* name : {"TXMLPhysics_material_type", "TXMLPhysics_material_type_technique_common"})
    EXPECT_TRUE(walk.Met.count(name)) << name;
  EXPECT_FALSE(DAEBindingInfo("TXMLPhysics_material_type")->Stub);
}

TEST(DAESchemaPhysics, MaterialReadsItsOwnMembers)
{
  std::shared_ptr<IXMLPhysics_material_typeList> materials = FixtureMaterials();
  ASSERT_EQ(materials->Count(), 2);
  std::shared_ptr<IXMLPhysics_material_type> rubber = materials->Get_Item(0);
  EXPECT_EQ(rubber->Get_Id(), "rubber");
  EXPECT_EQ(rubber->Get_Name(), "Rubber");
  ASSERT_EQ(rubber->Get_Technique()->Count(), 2);
  EXPECT_EQ(rubber->Get_Technique()->Get_Item(0)->Get_Profile(), "A");
  EXPECT_EQ(rubber->Get_Extra()->Count(), 1);
  EXPECT_EQ(ClassOf(rubber->Get_Asset()), "TXMLAsset_type");

  std::shared_ptr<IXMLPhysics_material_type_technique_common> common = rubber->Get_Technique_common();
  EXPECT_EQ(ClassOf(common), "TXMLPhysics_material_type_technique_common");
  EXPECT_EQ(common->Get_Dynamic_friction()->Get_Sid(), "df");
  EXPECT_EQ(common->Get_Dynamic_friction()->Text(), "0.8");
  // Nothing converts the numbers: a word stays the child's text.
  EXPECT_EQ(common->Get_Static_friction()->Text(), "high");

  rubber->Set_Name(" Soft rubber ");
  EXPECT_EQ(rubber->Get_Name(), " Soft rubber ");

  // Insert(0) goes before every material, Add after them.
  std::shared_ptr<IXMLPhysics_material_type> first = materials->Insert(0);
  first->Set_Id("first");
  std::shared_ptr<IXMLPhysics_material_type> last = materials->Add();
  last->Set_Id("last");
  ASSERT_EQ(materials->Count(), 4);
  EXPECT_EQ(materials->Get_Item(0)->Get_Id(), "first");
  EXPECT_EQ(materials->Get_Item(3)->Get_Id(), "last");
}

} // namespace
