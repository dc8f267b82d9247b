// The document-core classes read and written through a host document.
#include "Host.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Binds short XML strings to a host element, reads and writes them through the typed interfaces,
// and compares values, exceptions and the serialised XML. Reading is not neutral here: a getter
// for a single child or attribute can add what is missing to the tree, while a list getter reports
// what is there. The order of assertions inside a test therefore matters, since an earlier read
// can change the XML that a later line expects. The remaining tests cover numeric conversion,
// index limits, namespaces, and handles that are still used after the host has gone out of scope.
TEST(TXMLExtra_type, ReadsCreateWhatIsAbsent)
{
  std::shared_ptr<IXMLTestHost> host = BindHost("<host><extra/></host>");
  EXPECT_EQ(host->Get_Extra()->Get_Id(), "");
  EXPECT_EQ(DocumentXML(host), "<host><extra id=\"\"/></host>");

  std::shared_ptr<IXMLTestHost> prefixed =
    BindHost("<c:host xmlns:c=\"u\"><c:extra><c:technique profile=\"A\"/></c:extra></c:host>");
  std::shared_ptr<IXMLExtra_type> extra = prefixed->Get_Extra();
  // The missing asset is appended after the existing technique and takes the parent's c prefix. A
  // second read finds that node again, so the pointers match and the XML holds one asset.
  std::shared_ptr<IXMLAsset_type> first = extra->Get_Asset();
  EXPECT_EQ(extra->Get_Asset().get(), first.get());
  EXPECT_EQ(extra->XML(), "<c:extra><c:technique profile=\"A\"/><c:asset/></c:extra>");
  EXPECT_EQ(extra->Get_Technique()->Get_Item(0)->Get_Profile(), "A");

  // With doAttrNull passed as the options, the same read raises instead of creating the child. The
  // extra element is present, so asset is the one missing name the message can refer to.
  std::shared_ptr<IXMLTestHost> strict = BindHost("<host><extra/></host>", doAttrNull);
  EXPECT_EQ(MessageOf([&] { strict->Get_Extra()->Get_Asset(); }), "Knoten \"asset\" nicht gefunden");
}

TEST(TXMLInput_local_offset_type, OffsetIsReadAndSetIsGuarded)
{
  std::shared_ptr<IXMLTestHost> host = BindHost("<host><input semantic=\"TEXCOORD\" source=\"#uv\"/></host>");
  std::shared_ptr<IXMLInput_local_offset_type> input = host->Get_Input();
  // An absent offset raises, yet the attempt still leaves offset="" behind, as the XML below
  // shows. An absent set reads as 0 and adds no attribute.
  EXPECT_EQ(MessageOf([&] { input->Get_Offset(); }),
            "Variante des Typs (Null) konnte nicht in Typ (Int64) konvertiert werden");
  EXPECT_EQ(input->Get_Set(), 0);
  EXPECT_EQ(input->XML(), "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"\"/>");

  input->Set_Set(1);
  input->Set_Offset(2);
  EXPECT_EQ(input->Get_Set(), 1);
  EXPECT_EQ(input->Get_Offset(), 2);
  // The fallback to 0 covers only an absent attribute. One that is present but empty goes through
  // conversion and raises.
  input->SetAttribute("set", std::string());
  EXPECT_THROW(input->Get_Set(), EVariantTypeCastError);
}

TEST(TXMLSource_type, ArraysAndAccessorThroughTheSource)
{
  std::shared_ptr<IXMLTestHost> host = BindHost(
    "<host><source id=\"pos\"><float_array id=\"a\" count=\"3\" digits=\"300\" magnitude=\"-38\">1 2 3 4</float_array>"
    "<technique_common><accessor source=\"#a\" count=\"100\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
    "<param name=\"Y\"/><param name=\"Z\"/></accessor></technique_common></source></host>");
  std::shared_ptr<IXMLSource_type> source = host->Get_Source();
  EXPECT_EQ(source->Get_Id(), "pos");
  std::shared_ptr<IXMLFloat_array_type> array = source->Get_Float_array();
  // The count attribute is read as stored and not compared with the text, which holds four values.
  EXPECT_EQ(array->Get_Count(), 3);
  EXPECT_EQ(array->Text(), "1 2 3 4");
  EXPECT_EQ(array->Get_Magnitude(), -38);
  // 300 does not fit the getter's type, so the read raises rather than returning a shortened
  // number.
  EXPECT_THROW(array->Get_Digits(), EVariantOverflowError);
  // 2 to the power 40 needs more than 32 bits, so this round trip fails if the count is narrowed
  // anywhere on the way.
  array->Set_Count(int64_t{1} << 40);
  EXPECT_EQ(array->Get_Count(), int64_t{1} << 40);

  std::shared_ptr<IXMLAccessor_type> accessor = source->Get_Technique_common()->Get_Accessor();
  // The accessor is itself the collection of its params. Get_Count_attr reads the attribute, 100,
  // while Count() gives the number of param children, 3.
  EXPECT_EQ(accessor->Get_Count_attr(), 100);
  EXPECT_EQ(accessor->Get_Stride(), 3);
  EXPECT_EQ(accessor->Count(), 3);
  EXPECT_EQ(accessor->Get_Param(2)->Get_Name(), "Z");
  accessor->Insert(0)->Set_Name("W");
  EXPECT_EQ(accessor->Get_Param(0)->Get_Name(), "W");
  // Valid indexes run from 0 to Count() - 1. After the insert Count() is 4, so index 4 is the
  // first one refused.
  EXPECT_THROW(accessor->Get_Param(accessor->Count()), EListError);

  // An absent array is appended by the read.
  EXPECT_EQ(source->Get_Int_array()->NodeName(), "int_array");
  EXPECT_EQ(source->ChildNodes()->Nodes(source->ChildNodes()->Count() - 1)->NodeName(), "int_array");
}

TEST(TXMLAsset_type, CoverageAndUnitValues)
{
  std::shared_ptr<IXMLTestHost> host =
    BindHost("<host><asset><coverage><geographic_location><longitude>-105.2</longitude><latitude>40.0</latitude>"
             "<altitude mode=\"relativeToGround\">100</altitude></geographic_location></coverage>"
             "<unit meter=\"0.01\" name=\"centimeter\"/><up_axis>Z_UP</up_axis></asset></host>");
  std::shared_ptr<IXMLAsset_type> asset = host->Get_Asset();
  EXPECT_EQ(asset->Get_Up_axis(), "Z_UP");
  EXPECT_EQ(asset->Get_Unit()->Get_Meter(), 0.01);
  asset->Get_Unit()->Set_Meter(2.5);
  EXPECT_EQ(asset->Get_Unit()->AttributeNodes()->Nodes("meter")->Text(), "2.5");

  std::shared_ptr<IXMLAsset_type_coverage_geographic_location> location =
    asset->Get_Coverage()->Get_Geographic_location();
  // Compared with a float literal because the value comes back in single precision; the double
  // -105.2 would not be equal to it.
  EXPECT_EQ(location->Get_Longitude(), -105.2f);
  EXPECT_EQ(location->Get_Altitude()->Get_Mode(), "relativeToGround");
  EXPECT_EQ(location->Get_Altitude()->Text(), "100");
  // A float is written with the digits of its widened value: 40.1f is about 40.09999847412109,
  // which gives 40.0999984741211 at 15 significant digits. 0.5f is exact in binary and stays
  // "0.5".
  location->Set_Latitude(40.1f);
  EXPECT_EQ(location->ChildNodes()->Nodes("latitude")->Text(), "40.0999984741211");
  location->Set_Latitude(0.5f);
  EXPECT_EQ(location->ChildNodes()->Nodes("latitude")->Text(), "0.5");
  // Reading the absent title appends it as the last child. The expected tail is 23 characters
  // long: 7 for the opening tag and 8 for each of the two closing tags.
  EXPECT_EQ(asset->Get_Title(), "");
  EXPECT_EQ(asset->XML().substr(asset->XML().size() - 23), "<title></title></asset>");
}

TEST(TXMLShapes, DoubleAndTextChildren)
{
  std::shared_ptr<IXMLTestHost> host =
    BindHost("<host><sphere><radius>0.5</radius></sphere><cylinder><height>3</height><radius>1 2</radius>"
             "</cylinder><parabola/><cone><radius>1</radius><angle>30</angle></cone></host>");
  // The same tag can have a different type per shape: the sphere's radius is a number, while the
  // cylinder's is text, so "1 2" comes back whole.
  EXPECT_EQ(host->Get_Sphere()->Get_Radius(), 0.5);
  host->Get_Sphere()->Set_Radius(2);
  EXPECT_EQ(host->Get_Sphere()->XML(), "<sphere><radius>2</radius></sphere>");
  EXPECT_EQ(host->Get_Cylinder()->Get_Height(), 3.0);
  EXPECT_EQ(host->Get_Cylinder()->Get_Radius(), "1 2");
  // Setting a value on the empty parabola creates the focal child first, then fills it.
  host->Get_Parabola()->Set_Focal(0.25);
  EXPECT_EQ(host->Get_Parabola()->Get_Focal(), 0.25);
  EXPECT_EQ(host->Get_Parabola()->XML(), "<parabola><focal>0.25</focal></parabola>");
  EXPECT_EQ(host->Get_Cone()->Get_Angle(), 30.0);
  EXPECT_EQ(host->Get_Cone()->Get_Extra()->Count(), 0);
}

// A text getter needs an element that is empty or holds a single text. Two child elements, or a
// lone comment, make it raise EXMLDocError.
TEST(TXMLPolylist_type, TextChildrenFollowTheSingleTextRule)
{
  std::shared_ptr<IXMLTestHost> host =
    BindHost("<host><polylist count=\"3\"><vcount>3 4 3</vcount><p>0 1 2</p></polylist>"
             "<faces><vcount><a/><b/></vcount></faces><wires><vcount><!--n--></vcount></wires>"
             "<pcurves><vcount/></pcurves></host>");
  std::shared_ptr<IXMLPolylist_type> polylist = host->Get_Polylist();
  EXPECT_EQ(polylist->Get_Count(), 3);
  EXPECT_EQ(polylist->Get_Vcount(), "3 4 3");
  EXPECT_EQ(polylist->Get_P()->Text(), "0 1 2");
  EXPECT_THROW(host->Get_Faces()->Get_Vcount(), EXMLDocError);
  EXPECT_THROW(host->Get_Wires()->Get_Vcount(), EXMLDocError);
  std::shared_ptr<IXMLPcurves_type> pcurves = host->Get_Pcurves();
  // The empty vcount reads as "", and the read leaves a child node inside it, so HasChildNodes is
  // true afterwards.
  EXPECT_EQ(pcurves->Get_Vcount(), "");
  EXPECT_TRUE(pcurves->ChildNodes()->Nodes("vcount")->HasChildNodes());
}

TEST(TXMLTestNode, TransformListsSeeTheirOwnTags)
{
  std::shared_ptr<IXMLTestHost> host =
    BindHost("<host><node><translate>1 2 3</translate><rotate>0 0 1 90</rotate><rotate>1 0 0 45</rotate>"
             "<matrix sid=\"m\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node></host>");
  std::shared_ptr<IXMLTestNode> node = host->Get_Node();
  // The counts 2, 1 and 1 show that a list picks out its own tag among the node's four children.
  EXPECT_EQ(node->Get_Rotate()->Count(), 2);
  EXPECT_EQ(node->Get_Translate()->Count(), 1);
  EXPECT_EQ(node->Get_Matrix()->Count(), 1);
  EXPECT_EQ(node->Get_Rotate()->Get_Item(1)->Text(), "1 0 0 45");
  EXPECT_EQ(node->Get_Matrix()->Get_Item(0)->Get_Sid(), "m");
  EXPECT_THROW(node->Get_Rotate()->Get_Item(2), EListError);
}

TEST(TXMLAnyURIList, SkeletonItemsAreText)
{
  std::shared_ptr<IXMLTestHost> host =
    BindHost("<host><instance_controller><skeleton>#root</skeleton><skeleton>#hips</skeleton>"
             "<bind_material/></instance_controller></host>");
  std::shared_ptr<IXMLTestInstance_controller> instance = host->Get_Instance_controller();
  std::shared_ptr<IXMLAnyURIList> skeleton = instance->Get_Skeleton();
  EXPECT_EQ(skeleton->Count(), 2);
  EXPECT_EQ(skeleton->Get_Item(1), "#hips");
  // Add appends at the end of the parent, so the new skeleton lands after bind_material and not
  // beside its siblings. List order still holds, which makes it item 2.
  skeleton->Add("#spine");
  EXPECT_EQ(skeleton->Get_Item(2), "#spine");
  EXPECT_EQ(instance->XML(), "<instance_controller><skeleton>#root</skeleton><skeleton>#hips</skeleton>"
                             "<bind_material/><skeleton>#spine</skeleton></instance_controller>");
  // The empty entry does exist as item 3, but reading it raises a cast error instead of returning
  // "".
  skeleton->Add("");
  EXPECT_THROW(skeleton->Get_Item(3), EVariantTypeCastError);
}

TEST(TXMLTriangles_type, InsertCountsEveryChildAndRefusesBadIndexes)
{
  std::shared_ptr<IXMLTestHost> host =
    BindHost("<host><trifans><!--first--><p>0 1 2</p><input offset=\"0\"/><p>2 3 4</p></trifans></host>");
  std::shared_ptr<IXMLTrifans_type> fans = host->Get_Trifans();
  std::shared_ptr<IXMLP_typeList> p = fans->Get_P();
  EXPECT_EQ(p->Count(), 2);
  // Insert takes a position among all child nodes, not among the list's items. Child 0 is the
  // comment, so position 1 lies directly behind it and the new p becomes list item 0.
  p->Insert(1)->SetText("9 9 9");
  EXPECT_EQ(fans->XML(), "<trifans><!--first--><p>9 9 9</p><p>0 1 2</p><input offset=\"0\"/><p>2 3 4</p></trifans>");
  EXPECT_EQ(p->Get_Item(0)->Text(), "9 9 9");

  const std::string before = DocumentXML(host);
  const int childCount = fans->ChildNodes()->Count();
  // The element has five children by now, so the values tried are -2 and 6. A refused index must
  // leave the document unchanged, hence the comparison with the earlier XML.
  for (int bad : {-2, childCount + 1})
  {
    EXPECT_THROW(p->Insert(bad), EArgumentOutOfRangeException) << bad;
    EXPECT_EQ(DocumentXML(host), before) << bad;
  }
  EXPECT_THROW(p->Get_Item(p->Count()), EListError);
}

TEST(TXMLConvex_mesh_type, ForeignNamespaceChildrenStayPlain)
{
  std::shared_ptr<IXMLTestHost> host = BindHost(
    "<host xmlns=\"http://www.collada.org/2008/03/COLLADASchema\"><convex_mesh>"
    "<triangles xmlns=\"urn:other\" count=\"9\"/><triangles count=\"1\"/><source id=\"s\"/></convex_mesh></host>");
  std::shared_ptr<IXMLConvex_mesh_type> mesh = host->Get_Convex_mesh();
  // Binding looks at the namespace as well as the tag. The triangles element in urn:other keeps
  // the plain node class and stays out of the list, so the single item is the one with count 1.
  EXPECT_EQ(&mesh->ChildNodes()->Nodes(0)->NodeClass(), &TXMLNode::ClassInfo);
  EXPECT_EQ(mesh->Get_Triangles()->Count(), 1);
  EXPECT_EQ(mesh->Get_Triangles()->Get_Item(0)->Get_Count(), 1);
  // The missing vertices element is created in the namespace of its parent.
  EXPECT_EQ(mesh->Get_Vertices()->NamespaceURI(), "http://www.collada.org/2008/03/COLLADASchema");
}

TEST(TXMLSource_type, BindsInEveryDocumentFlavour)
{
  const char* flavours[] = {
    "<host xmlns=\"http://www.collada.org/2005/11/COLLADASchema\">%</host>",
    "<host xmlns=\"http://www.collada.org/2008/03/COLLADASchema\">%</host>",
    "<host>%</host>",
    "<c:host xmlns:c=\"http://www.collada.org/2008/03/COLLADASchema\">%</c:host>",
  };
  // Taken by value because the loop replaces the % in it. The full document then also appears in
  // the failure messages.
  for (std::string flavour : flavours)
  {
    const bool prefixed = flavour.rfind("<c:", 0) == 0;
    std::string body = "<source id=\"s\"><float_array count=\"2\">1 2</float_array><technique_common>"
                       "<accessor stride=\"2\"><param name=\"U\"/></accessor></technique_common></source>";
    // Puts c: behind "<" or "</", so "<source" becomes "<c:source" and "</source" becomes
    // "</c:source". Searching on from at + 1 keeps the same bracket from being matched twice.
    if (prefixed)
      for (size_t at = body.find('<'); at != std::string::npos; at = body.find('<', at + 1))
        body.insert(body[at + 1] == '/' ? at + 2 : at + 1, "c:");
    flavour.replace(flavour.find('%'), 1, body);
    std::shared_ptr<IXMLTestHost> host = BindHost(flavour);
    std::shared_ptr<IXMLSource_type> source = host->Get_Source();
    EXPECT_EQ(source->Get_Float_array()->Get_Count(), 2) << flavour;
    std::shared_ptr<IXMLAccessor_type> accessor = source->Get_Technique_common()->Get_Accessor();
    EXPECT_EQ(accessor->Get_Stride(), 2) << flavour;
    EXPECT_EQ(accessor->Get_Param(0)->Get_Name(), "U") << flavour;
    EXPECT_EQ(DocumentXML(host).find("<asset"), std::string::npos) << "nothing was created";
  }
}

TEST(TXMLSource_typeList, HandlesOutliveTheDocumentAndRemoval)
{
  std::shared_ptr<IXMLParam_type> deep;
  std::shared_ptr<IXMLSource_type> kept;
  std::shared_ptr<IXMLSource_typeList> sources;
  {
    // The host lives only inside this block. The three handles declared outside must keep the
    // nodes they reach usable after it ends.
    std::shared_ptr<IXMLTestHost> host = BindHost(
      "<host><convex_mesh><source id=\"s\"><float_array count=\"4\">1 2 3 4</float_array><technique_common>"
      "<accessor><param name=\"X\"/></accessor></technique_common></source></convex_mesh></host>");
    sources = host->Get_Convex_mesh()->Get_Source();
    kept = sources->Get_Item(0);
    deep = kept->Get_Technique_common()->Get_Accessor()->Get_Param(0);
  }
  EXPECT_EQ(deep->Get_Name(), "X");
  // Clear takes the source out of the list, but the kept handle still reads its attributes and
  // children. Remove then answers -1, because the node is no longer an item.
  sources->Clear();
  EXPECT_EQ(sources->Count(), 0);
  EXPECT_EQ(kept->Get_Id(), "s");
  EXPECT_EQ(kept->Get_Float_array()->Get_Count(), 4);
  EXPECT_EQ(deep->Get_Name(), "X");
  EXPECT_EQ(sources->Remove(kept), -1);
}

} // namespace
