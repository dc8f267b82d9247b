// The generated classes against what their tables state: interface order,
// registrations and collections, checked as tables over the metadata.
#include "Host.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bindings.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{

const TXMLBindingClassInfo* Find(std::string_view name)
{
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
    if (name == info->Name)
      return info;
  return nullptr;
}

std::vector<std::string> Strings(std::span<const char* const> items) { return {items.begin(), items.end()}; }

struct OperationsCase
{
  const char* Class;
  std::vector<std::string> Operations;
};

TEST(DAESchemaBindings, InterfacesListTheirOperationsInOrder)
{
  const OperationsCase cases[] = {
    {"TXMLExtra_type", {"Get_Id", "Get_Name", "Get_Type", "Get_Asset", "Get_Technique", "Set_Id", "Set_Name", "Set_Type"}},
    {"TXMLAsset_type",
     {"Get_Contributor", "Get_Coverage", "Get_Created", "Get_Keywords", "Get_Modified", "Get_Revision", "Get_Subject",
      "Get_Title", "Get_Unit", "Get_Up_axis", "Get_Extra", "Set_Created", "Set_Keywords", "Set_Modified",
      "Set_Revision", "Set_Subject", "Set_Title", "Set_Up_axis"}},
    {"TXMLInput_local_offset_type",
     {"Get_Offset", "Get_Semantic", "Get_Source", "Get_Set", "Set_Offset", "Set_Semantic", "Set_Source", "Set_Set"}},
    {"TXMLSource_type",
     {"Get_Id", "Get_Name", "Get_Asset", "Get_Token_array", "Get_IDREF_array", "Get_Name_array", "Get_Bool_array",
      "Get_Float_array", "Get_Int_array", "Get_SIDREF_array", "Get_Technique_common", "Get_Technique", "Set_Id",
      "Set_Name"}},
    {"TXMLAccessor_type",
     {"Get_Count_attr", "Get_Offset", "Get_Source", "Get_Stride", "Get_Param", "Set_Count_attr", "Set_Offset",
      "Set_Source", "Set_Stride", "Add", "Insert"}},
    {"TXMLFloat_array_type",
     {"Get_Id", "Get_Name", "Get_Count", "Get_Digits", "Get_Magnitude", "Set_Id", "Set_Name", "Set_Count",
      "Set_Digits", "Set_Magnitude"}},
    {"TXMLPolygons_type_ph", {"Get_P", "Get_H"}},
    {"TXMLWires_type",
     {"Get_Id", "Get_Name", "Get_Count", "Get_Input", "Get_Vcount", "Get_P", "Get_Extra", "Set_Id", "Set_Name",
      "Set_Count", "Set_Vcount"}},
    {"TXMLConvex_mesh_type",
     {"Get_Convex_hull_of", "Get_Source", "Get_Vertices", "Get_Lines", "Get_Linestrips", "Get_Polygons",
      "Get_Polylist", "Get_Triangles", "Get_Trifans", "Get_Tristrips", "Get_Extra", "Set_Convex_hull_of"}},
    {"TXMLCone_type", {"Get_Radius", "Get_Angle", "Get_Extra", "Set_Radius", "Set_Angle"}},
    {"TXMLRotate_type", {}},
    {"TXMLSource_typeList", {"Add", "Insert", "Get_Item"}},
    {"TXMLAnyURIList", {"Add", "Insert", "Get_Item"}},
  };
  for (const OperationsCase& c : cases)
  {
    const TXMLBindingClassInfo* info = Find(c.Class);
    ASSERT_NE(info, nullptr) << c.Class;
    EXPECT_EQ(Strings(info->Operations), c.Operations) << c.Class;
  }
}

TEST(DAESchemaBindings, PolygonsConstructionStep)
{
  const TXMLBindingClassInfo* info = Find("TXMLPolygons_type");
  ASSERT_NE(info, nullptr);
  std::vector<std::string> tags;
  for (const TXMLRegistrationInfo& r : info->Registrations)
    tags.push_back(std::string(r.Tag) + "=" + r.ClassName);
  EXPECT_EQ(tags, (std::vector<std::string>{"input=TXMLInput_local_offset_type", "p=TXMLP_type",
                                            "ph=TXMLPolygons_type_ph", "extra=TXMLExtra_type"}));
  std::vector<std::string> collections;
  for (const TXMLCollectionInfo& c : info->Collections)
    collections.push_back(std::string(c.Field) + ":" + c.ListClass + ":" + c.ItemInterface + ":" + c.Tag);
  EXPECT_EQ(collections, (std::vector<std::string>{
                           "FInput:TXMLInput_local_offset_typeList:IXMLInput_local_offset_type:input",
                           "FP:TXMLP_typeList:IXMLP_type:p", "FPh:TXMLPolygons_type_phList:IXMLPolygons_type_ph:ph",
                           "FExtra:TXMLExtra_typeList:IXMLExtra_type:extra"}));

  const TXMLBindingClassInfo* ph = Find("TXMLPolygons_type_ph");
  ASSERT_EQ(ph->Collections.size(), 1u);
  EXPECT_STREQ(ph->Collections[0].ListClass, "TXMLList_of_uints_typeList");
  EXPECT_STREQ(ph->Collections[0].ItemInterface, "IXMLNode");
}

// Every registration of every class, in a namespaced and a plain document:
// a child of that tag is wrapped by the registered class.
TEST(DAESchemaBindings, EveryRegistrationBindsItsTag)
{
  std::set<std::string> interfaces;
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
  {
    if (*info->Interface)
    {
      EXPECT_TRUE(interfaces.insert(info->Guid).second) << info->Name << " shares its GUID";
    }
    if (!info->Class)
      continue;
    for (const char* ns : {"", " xmlns=\"http://www.collada.org/2008/03/COLLADASchema\""})
    {
      std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
      doc->LoadFromXML(std::string("<t") + ns + "/>");
      std::shared_ptr<TXMLNode> node = doc->GetDocBinding("t", *info->Class);
      ASSERT_EQ(&node->NodeClass(), info->Class) << info->Name;
      for (const TXMLRegistrationInfo& r : info->Registrations)
        EXPECT_EQ(&node->ChildNodes()->Nodes(r.Tag)->NodeClass(), r.Class) << info->Name << " " << r.Tag;
    }
  }
}

} // namespace
