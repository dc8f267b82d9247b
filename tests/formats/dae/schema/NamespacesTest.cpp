// Children whose namespace differs from their parent's: undeclared, reset
// with xmlns="", declared elsewhere or redeclared. Each binds by the rule
// that a child in no namespace counts as being in its nearest namespaced
// ancestor's, and reading them never fails.
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.CTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Formula.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MathTypes.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* kDae15 = "http://www.collada.org/2008/03/COLLADASchema";
constexpr const char* kMathNS = "http://www.w3.org/1998/Math/MathML";

std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

template <class T>
std::shared_ptr<T> Bind(std::string_view xml)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(xml);
  return XMLCast<T>(doc->GetDocBinding(doc->DocumentElement()->LocalName(), T::ClassInfo));
}

std::string Dae15(std::string_view rootName, std::string_view declarations, std::string_view body)
{
  return "<" + std::string(rootName) + " " + std::string(declarations) + " version=\"1.5.0\">" + std::string(body) +
         "</" + std::string(rootName) + ">";
}

struct TChildCase
{
  const char* Name;
  std::string Document;
  // The class of the root's first child, and the namespace it counts in.
  const char* ChildClass;
  std::string ChildNamespace;
};

TEST(DAESchemaNamespaces, EveryChildOfTheRootBindsByItsEffectiveNamespace)
{
  const std::string dae15 = std::string("\"") + kDae15 + "\"";
  const TChildCase cases[] = {
    {"unprefixed child under a prefixed root", Dae15("c:COLLADA", "xmlns:c=" + dae15, "<asset/>"), "TXMLAsset_type",
     kDae15},
    {"xmlns=\"\" under the 1.5 root", Dae15("COLLADA", "xmlns=" + dae15, "<asset xmlns=\"\"/>"), "TXMLAsset_type",
     kDae15},
    {"prefixed child in another namespace", Dae15("COLLADA", "xmlns=" + dae15, "<o:asset xmlns:o=\"urn:other\"/>"),
     "TXMLNode", "urn:other"},
    {"prefixed child in the root's namespace", Dae15("COLLADA", "xmlns=" + dae15, "<c:asset xmlns:c=" + dae15 + "/>"),
     "TXMLAsset_type", kDae15},
    {"prefix declared only on a sibling",
     Dae15("COLLADA", "xmlns=" + dae15, "<q:asset/><library_nodes xmlns:q=\"urn:other\"/>"), "TXMLAsset_type",
     kDae15},
    {"redeclared prefix", Dae15("c:COLLADA", "xmlns:c=" + dae15, "<c:asset xmlns:c=\"urn:other\"/>"), "TXMLNode",
     "urn:other"},
    {"unprefixed child under a root in no namespace", Dae15("COLLADA", "", "<asset/>"), "TXMLAsset_type", ""},
    {"prefixed child under a root in no namespace", Dae15("COLLADA", "", "<o:asset xmlns:o=\"urn:other\"/>"),
     "TXMLAsset_type", "urn:other"},
  };
  for (const TChildCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<IXMLCOLLADA> root = LoadCollada(c.Document);
    const std::string before = root->OwnerDocument()->XML();
    std::shared_ptr<TXMLNode> child = root->ChildNodes()->Nodes(0);
    EXPECT_EQ(ClassOf(child), c.ChildClass);
    EXPECT_EQ(child->NamespaceURI(), c.ChildNamespace);
    // Reading what the child holds changes nothing.
    EXPECT_EQ(child->ChildNodes()->Count(), 0);
    EXPECT_EQ(root->OwnerDocument()->XML(), before);
  }
}

TEST(DAESchemaNamespaces, AnInheritedNamespaceIsFoundAndPassedOn)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadCollada(Dae15(
    "c:COLLADA", std::string("xmlns:c=\"") + kDae15 + "\"",
    "<asset><unit meter=\"0.01\"/><contributor><author>a</author></contributor></asset>"));
  std::shared_ptr<IXMLAsset_type> asset = root->Get_Asset();
  EXPECT_EQ(asset->Get_Unit()->Get_Meter(), 0.01);
  ASSERT_EQ(asset->Get_Contributor()->Count(), 1);
  EXPECT_EQ(asset->Get_Contributor()->Get_Item(0)->Get_Author(), "a");
  // A child made under it is in the same namespace and needs no declaration.
  asset->Get_Contributor()->Add();
  EXPECT_EQ(asset->Get_Up_axis(), "");
  EXPECT_EQ(asset->XML(),
            "<asset><unit meter=\"0.01\"/><contributor><author>a</author></contributor><contributor/><up_axis></up_axis>"
            "</asset>");
  EXPECT_EQ(asset->Get_Contributor()->Count(), 2);
}

TEST(DAESchemaNamespaces, MathMLChildrenInNoNamespaceTakeTheContainers)
{
  const std::string m = std::string(" xmlns:m=\"") + kMathNS + "\"";
  // Content markup: "cn" under a prefixed "apply".
  std::shared_ptr<IXMLApplytype> apply = Bind<IXMLApplytype>("<m:apply" + m + "><m:plus/><cn>1</cn><ci>x</ci></m:apply>");
  EXPECT_EQ(ClassOf(apply->ChildNodes()->Nodes(1)), "TXMLCntype");
  EXPECT_EQ(apply->Get_Cn()->Text(), "1");
  EXPECT_EQ(apply->Get_Cn()->NamespaceURI(), kMathNS);
  EXPECT_EQ(apply->Get_Ci()->Text(), "x");
  // Presentation markup: "mi" under a prefixed "mrow", and below it again.
  std::shared_ptr<IXMLMrowtype> mrow = Bind<IXMLMrowtype>("<m:mrow" + m + "><mrow><mi>y</mi></mrow></m:mrow>");
  EXPECT_EQ(ClassOf(mrow->ChildNodes()->Nodes(0)), "TXMLMrowtype");
  EXPECT_EQ(mrow->Get_Mrow()->Get_Mi()->Text(), "y");
  // A child in another namespace stays plain and the getter appends one.
  std::shared_ptr<IXMLApplytype> foreign = Bind<IXMLApplytype>("<m:apply" + m + "><o:cn xmlns:o=\"urn:o\">1</o:cn></m:apply>");
  EXPECT_EQ(ClassOf(foreign->ChildNodes()->Nodes(0)), "TXMLNode");
  EXPECT_EQ(foreign->Get_Cn()->Text(), "");
  EXPECT_EQ(foreign->ChildNodes()->Count(), 2);
}

TEST(DAESchemaNamespaces, FormulaWithMathMLInNoNamespaceBinds)
{
  // The MathML root is prefixed; its content resets the default namespace
  // and so counts as the MathML root's.
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    std::string("<library_formulas><formula><technique_common><m:math xmlns:m=\"") + kMathNS +
    "\"><apply xmlns=\"\"><times/><ci>gain</ci><cn>3</cn></apply></m:math></technique_common></formula>"
    "</library_formulas>");
  std::shared_ptr<IXMLMathtype> math =
    root->Get_Library_formulas()->Get_Item(0)->Get_Formula()->Get_Item(0)->Get_Technique_common()->Get_Math();
  EXPECT_EQ(ClassOf(math), "TXMLMathtype");
  const std::string before = root->OwnerDocument()->XML();
  std::shared_ptr<IXMLApplytype> apply = math->Get_Apply();
  EXPECT_EQ(ClassOf(apply), "TXMLApplytype");
  EXPECT_EQ(apply->NamespaceURI(), kMathNS);
  EXPECT_EQ(ClassOf(apply->ChildNodes()->Nodes(0)), "TXMLArithtype");
  EXPECT_EQ(apply->Get_Cn()->Text(), "3");
  EXPECT_EQ(apply->Get_Ci()->Text(), "gain");
  EXPECT_EQ(root->OwnerDocument()->XML(), before);

  // Unprefixed without the reset, the content is in COLLADA's default
  // namespace: plain, and the getter appends a MathML "apply".
  std::shared_ptr<IXMLCOLLADA> inCollada = LoadColladaBody(
    std::string("<library_formulas><formula><technique_common><m:math xmlns:m=\"") + kMathNS +
    "\"><apply><cn>3</cn></apply></m:math></technique_common></formula></library_formulas>");
  std::shared_ptr<IXMLMathtype> plainMath =
    inCollada->Get_Library_formulas()->Get_Item(0)->Get_Formula()->Get_Item(0)->Get_Technique_common()->Get_Math();
  EXPECT_EQ(ClassOf(plainMath->ChildNodes()->Nodes(0)), "TXMLNode");
  EXPECT_EQ(plainMath->ChildNodes()->Nodes(0)->NamespaceURI(), kDae15);
  EXPECT_EQ(plainMath->Get_Apply()->Prefix(), "m");
  EXPECT_EQ(plainMath->ChildNodes()->Count(), 2);
}

template <class T>
std::string CnOf(const std::shared_ptr<TXMLNode>& container)
{
  return XMLCast<T>(container)->Get_Cn()->Text();
}

// A container with no namespace of its own (xmlns="" under a namespaced
// ancestor) registers, looks up and lists its children in no namespace, so
// it takes them in any; a child in no namespace still counts in its nearest
// namespaced ancestor's. Written with a prefix, the same container keeps
// foreign children plain.
TEST(DAESchemaNamespaces, AMathMLContainerInNoNamespaceTakesChildrenInAnyNamespace)
{
  struct TCase
  {
    const char* Tag;
    const char* Class;
    std::string (*GetCn)(const std::shared_ptr<TXMLNode>&);
  };
  const TCase cases[] = {
    {"apply", "TXMLApplytype", CnOf<IXMLApplytype>},   {"vector", "TXMLVectortype", CnOf<IXMLVectortype>},
    {"logbase", "TXMLLogbasetype", CnOf<IXMLLogbasetype>}, {"mrow", "TXMLMrowtype", CnOf<IXMLMrowtype>},
    {"msub", "TXMLMsubtype", CnOf<IXMLMsubtype>},
  };
  for (const TCase& c : cases)
    for (const bool reset : {true, false})
    {
      const std::string tag = reset ? c.Tag : std::string("m:") + c.Tag;
      SCOPED_TRACE(tag);
      const std::shared_ptr<IXMLMathtype> math =
        Bind<IXMLMathtype>(std::string("<m:math xmlns:m=\"") + kMathNS + "\" xmlns:o=\"urn:o\"><" + tag +
                           (reset ? " xmlns=\"\"" : "") + "><o:cn>7</o:cn><ci>x</ci></" + tag + "></m:math>");
      const std::shared_ptr<TXMLNode> container = math->ChildNodes()->Nodes(0);
      EXPECT_EQ(ClassOf(container), c.Class);
      EXPECT_EQ(container->NamespaceURI(), kMathNS);
      const std::shared_ptr<TXMLNode> foreign = container->ChildNodes()->Nodes(0);
      const std::shared_ptr<TXMLNode> bare = container->ChildNodes()->Nodes(1);
      EXPECT_EQ(foreign->NamespaceURI(), "urn:o");
      EXPECT_EQ(bare->NamespaceURI(), kMathNS);
      EXPECT_EQ(ClassOf(bare), "TXMLCitype");
      EXPECT_EQ(ClassOf(foreign), reset ? "TXMLCntype" : "TXMLNode");
      EXPECT_EQ(c.GetCn(container), reset ? "7" : "");
      EXPECT_EQ(container->ChildNodes()->Count(), reset ? 2 : 3);
    }
}

// Both forms in one document, in either order: how an <o:cn> binds follows
// the namespace its container registers in, not the one the container
// counts in (the MathML one for both), so the form met first does not
// decide for the other.
TEST(DAESchemaNamespaces, BothContainerFormsInOneDocumentBindTheirOwnWay)
{
  const std::string reset = "<apply xmlns=\"\"><o:cn>7</o:cn></apply>";
  const std::string prefixed = "<m:apply><o:cn>7</o:cn></m:apply>";
  for (const bool resetFirst : {true, false})
  {
    SCOPED_TRACE(resetFirst ? "reset form first" : "prefixed form first");
    const std::shared_ptr<IXMLMathtype> math =
      Bind<IXMLMathtype>(std::string("<m:math xmlns:m=\"") + kMathNS + "\" xmlns:o=\"urn:o\">" +
                         (resetFirst ? reset + prefixed : prefixed + reset) + "</m:math>");
    for (int i = 0; i < 2; ++i)
    {
      const bool isReset = (i == 0) == resetFirst;
      const std::shared_ptr<TXMLNode> container = math->ChildNodes()->Nodes(i);
      EXPECT_EQ(ClassOf(container), "TXMLApplytype");
      EXPECT_EQ(container->NamespaceURI(), kMathNS);
      EXPECT_EQ(ClassOf(container->ChildNodes()->Nodes(0)), isReset ? "TXMLCntype" : "TXMLNode") << i;
    }
  }
}

TEST(DAESchemaNamespaces, ACOLLADAContainerInNoNamespaceTakesChildrenInAnyNamespace)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_nodes xmlns=\"\" xmlns:o=\"urn:o\"><o:node id=\"a\"/><node id=\"b\"/></library_nodes>"
    "<library_effects><effect id=\"e\"><profile_GLSL xmlns=\"\" xmlns:o=\"urn:o\"><o:technique sid=\"t\"/>"
    "</profile_GLSL></effect></library_effects>");
  ASSERT_EQ(root->Get_Library_nodes()->Count(), 1);
  std::shared_ptr<IXMLLibrary_nodes_type> library = root->Get_Library_nodes()->Get_Item(0);
  EXPECT_EQ(library->NamespaceURI(), kDae15);
  std::shared_ptr<IXMLNode_typeList> nodes = library->Get_Node();
  ASSERT_EQ(nodes->Count(), 2);
  EXPECT_EQ(nodes->Get_Item(0)->Get_Id(), "a");
  EXPECT_EQ(nodes->Get_Item(0)->NamespaceURI(), "urn:o");
  EXPECT_EQ(nodes->Get_Item(1)->NamespaceURI(), kDae15);
  std::shared_ptr<IXMLProfile_glsl_type_techniqueList> techniques =
    root->Get_Library_effects()->Get_Item(0)->Get_Effect()->Get_Item(0)->Get_Profile_GLSL()->Get_Technique();
  ASSERT_EQ(techniques->Count(), 1);
  EXPECT_EQ(techniques->Get_Item(0)->Get_Sid(), "t");

  // What the container makes is in no namespace, as the container is, and
  // needs no declaration.
  library->Get_Node()->Add();
  EXPECT_EQ(library->Get_Asset()->NamespaceURI(), kDae15);
  EXPECT_EQ(library->XML(), "<library_nodes xmlns=\"\" xmlns:o=\"urn:o\"><o:node id=\"a\"/><node id=\"b\"/><node/>"
                            "<asset/></library_nodes>");
  EXPECT_EQ(nodes->Count(), 3);
}

} // namespace
