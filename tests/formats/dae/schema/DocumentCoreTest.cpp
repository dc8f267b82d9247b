// The document-core classes read and written through documents the loaders
// return.
#include "Documents.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Loads whole COLLADA documents from strings and follows the typed getters from the root down
// through libraries, geometry, cameras, lights, nodes, controllers, effects and images. List
// getters give an empty list when nothing matches, whereas getters for a single child append the
// missing element, so some tests compare the XML before and after a read. Several checks show that
// the class of an element depends on its place in the tree as well as on its tag. Projection and
// FirstNode hold the longer getter chains, and they rely on the document containing the items they
// index.
TEST(TXMLCOLLADA, BareRootHasEmptyLibrariesAndCreatesAssetLast)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadCollada("<COLLADA xml:base=\"file:///m/\"><scene/></COLLADA>");
  // Calls the list getters for the twenty library kinds and for extra on a root that has none of
  // them. The XML comparison below shows that these calls added no element.
  const int counts[] = {
    root->Get_Library_animations()->Count(),     root->Get_Library_animation_clips()->Count(),
    root->Get_Library_cameras()->Count(),        root->Get_Library_controllers()->Count(),
    root->Get_Library_geometries()->Count(),     root->Get_Library_effects()->Count(),
    root->Get_Library_force_fields()->Count(),   root->Get_Library_images()->Count(),
    root->Get_Library_lights()->Count(),         root->Get_Library_materials()->Count(),
    root->Get_Library_nodes()->Count(),          root->Get_Library_physics_materials()->Count(),
    root->Get_Library_physics_models()->Count(), root->Get_Library_physics_scenes()->Count(),
    root->Get_Library_visual_scenes()->Count(),  root->Get_Library_joints()->Count(),
    root->Get_Library_kinematics_models()->Count(), root->Get_Library_articulated_systems()->Count(),
    root->Get_Library_kinematics_scenes()->Count(), root->Get_Library_formulas()->Count(),
    root->Get_Extra()->Count()};
  for (int count : counts)
    EXPECT_EQ(count, 0);
  EXPECT_EQ(root->Get_Base(), "file:///m/");
  EXPECT_EQ(root->XML(), "<COLLADA xml:base=\"file:///m/\"><scene/></COLLADA>");
  // Called for its side effect: the missing asset is created and placed after scene, at the end of
  // the children.
  root->Get_Asset();
  EXPECT_EQ(root->XML(), "<COLLADA xml:base=\"file:///m/\"><scene/><asset/></COLLADA>");
}

TEST(TXMLCOLLADA, LibrariesOfOneKindKeepDocumentOrder)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_geometries id=\"g1\"/><library_materials id=\"m\"/><library_geometries id=\"g2\"/>"
    "<library_lights><light id=\"l\"/><camera id=\"c\"/></library_lights>");
  // The two geometry libraries are separated by a material library. The list closes that gap, so
  // g2 is item 1 although it is the third library element.
  std::shared_ptr<IXMLLibrary_geometries_typeList> geometries = root->Get_Library_geometries();
  ASSERT_EQ(geometries->Count(), 2);
  EXPECT_EQ(geometries->Get_Item(0)->Get_Id(), "g1");
  EXPECT_EQ(geometries->Get_Item(1)->Get_Id(), "g2");
  EXPECT_EQ(root->Get_Library_materials()->Get_Item(0)->Get_Id(), "m");
  // Repeated calls return the same list object, not a fresh one.
  EXPECT_EQ(root->Get_Library_geometries().get(), geometries.get());

  // A library registers only asset, its own item tag and extra.
  std::shared_ptr<IXMLLibrary_lights_type> lights = root->Get_Library_lights()->Get_Item(0);
  EXPECT_EQ(lights->Get_Light()->Count(), 1);
  EXPECT_EQ(lights->Get_Extra()->Count(), 0);
  // The camera is still a child of the library, but as a plain node, and it does not add to the
  // light count.
  std::shared_ptr<TXMLNode> camera = lights->ChildNodes()->Nodes(1);
  EXPECT_EQ(&camera->NodeClass(), &TXMLNode::ClassInfo);
}

TEST(TXMLNode_type, TransformListsKeepTheirOwnKindInOrder)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_nodes><node id=\"n\"><translate>1 0 0</translate><rotate>0 0 1 90</rotate>"
    "<translate>0 2 0</translate></node></library_nodes>");
  std::shared_ptr<IXMLNode_type> node = root->Get_Library_nodes()->Get_Item(0)->Get_Node()->Get_Item(0);
  ASSERT_EQ(node->Get_Translate()->Count(), 2);
  EXPECT_EQ(node->Get_Translate()->Get_Item(0)->Text(), "1 0 0");
  EXPECT_EQ(node->Get_Translate()->Get_Item(1)->Text(), "0 2 0");
  EXPECT_EQ(node->Get_Rotate()->Count(), 1);
  // Summing works as a test for all four being empty because counts are not negative.
  EXPECT_EQ(node->Get_Lookat()->Count() + node->Get_Matrix()->Count() + node->Get_Scale()->Count() +
              node->Get_Skew()->Count(),
            0);
  // The lists per kind lose the order between kinds. Code that needs the transforms in sequence
  // has to walk ChildNodes, as this loop does, to see that the rotate lies between the two
  // translates.
  std::string order;
  for (int i = 0; i < node->ChildNodes()->Count(); ++i)
    order += node->ChildNodes()->Nodes(i)->NodeName() + " ";
  EXPECT_EQ(order, "translate rotate translate ");
  // Reading the absent type returns "" and also creates the attribute, so HasAttribute is true
  // only after this line.
  EXPECT_EQ(node->Get_Type(), "");
  EXPECT_TRUE(node->HasAttribute("type"));
}

TEST(TXMLAccessor_type, CountAttributeAndItemsAreIndependent)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_geometries><geometry><mesh><source><float_array count=\"3\">1 2 3 4</float_array><technique_common>"
    "<accessor count=\"100\" stride=\"3\"><param name=\"X\"/><param name=\"Y\"/><param name=\"Z\"/></accessor>"
    "</technique_common></source><triangles material=\"a\"/><polylist/><triangles material=\"b\"/></mesh>"
    "</geometry></library_geometries>");
  std::shared_ptr<IXMLMesh_type> mesh = root->Get_Library_geometries()->Get_Item(0)->Get_Geometry()->Get_Item(0)->Get_Mesh();
  std::shared_ptr<IXMLSource_type> source = mesh->Get_Source()->Get_Item(0);
  std::shared_ptr<IXMLAccessor_type> accessor = source->Get_Technique_common()->Get_Accessor();
  // Three numbers that need not agree: the count attribute says 100, the stride is 3, and Count()
  // gives the three param children.
  EXPECT_EQ(accessor->Get_Count_attr(), 100);
  EXPECT_EQ(accessor->Get_Stride(), 3);
  EXPECT_EQ(accessor->Count(), 3);
  // Inserting at 0 moves X to index 1 and raises Count() to 4.
  accessor->Insert(0)->Set_Name("W");
  EXPECT_EQ(accessor->Get_Param(0)->Get_Name(), "W");
  EXPECT_EQ(accessor->Get_Param(1)->Get_Name(), "X");
  EXPECT_EQ(accessor->Count(), 4);

  // Primitives of one kind keep their order; other kinds are empty lists.
  ASSERT_EQ(mesh->Get_Triangles()->Count(), 2);
  EXPECT_EQ(mesh->Get_Triangles()->Get_Item(1)->Get_Material(), "b");
  EXPECT_EQ(mesh->Get_Polylist()->Count(), 1);
  EXPECT_EQ(mesh->Get_Lines()->Count() + mesh->Get_Linestrips()->Count() + mesh->Get_Polygons()->Count() +
              mesh->Get_Trifans()->Count() + mesh->Get_Tristrips()->Count(),
            0);

  // Values are unchecked against the data; counts are 64 bits wide.
  std::shared_ptr<IXMLFloat_array_type> array = source->Get_Float_array();
  EXPECT_EQ(array->Get_Count(), 3);
  // 5 shifted left by 32 is 5 * 4294967296 = 21474836480. Cut to 32 bits it would be 0, so both
  // the getter and the stored text prove the full width.
  array->Set_Count(int64_t{5} << 32);
  EXPECT_EQ(array->Get_Count(), int64_t{5} << 32);
  EXPECT_EQ(array->AttributeNodes()->Nodes("count")->Text(), "21474836480");
}

// Narrow attributes are range-checked, not cut to their low bits.
TEST(TXMLFloat_array_type, NarrowAttributesOutOfRangeRaise)
{
  // Cutting to low bits would hide the error behind a plausible number: 300 in eight bits is 44,
  // and 40000 in signed 16 bits is -25536.
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_geometries><geometry><mesh><source><float_array digits=\"300\" magnitude=\"40000\"/></source>"
    "</mesh></geometry></library_geometries>");
  std::shared_ptr<IXMLFloat_array_type> array = root->Get_Library_geometries()->Get_Item(0)->Get_Geometry()->Get_Item(0)
                                                  ->Get_Mesh()->Get_Source()->Get_Item(0)->Get_Float_array();
  EXPECT_THROW(array->Get_Digits(), EVariantOverflowError);
  EXPECT_THROW(array->Get_Magnitude(), EVariantOverflowError);
  // An absent typed attribute does not read as 0.
  EXPECT_THROW(array->Get_Count(), EVariantTypeCastError);
}

// Walks to the technique_common of the first camera in the first camera library. That library and
// camera must exist, since they are fetched by index, while optics and technique_common are single
// children that reading would create.
std::shared_ptr<IXMLCamera_type_optics_technique_common> Projection(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_cameras()->Get_Item(0)->Get_Camera()->Get_Item(0)->Get_Optics()->Get_Technique_common();
}

TEST(TXMLCamera_type, AbsentProjectionIsAppendedOnceAndEmpty)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_cameras><camera><optics><technique_common><perspective><yfov>30</yfov></perspective>"
    "</technique_common></optics></camera></library_cameras>");
  std::shared_ptr<IXMLCamera_type_optics_technique_common> common = Projection(root);
  // Content, not presence, tells which projection is in use. Asking for orthographic creates it
  // empty, so after that call both elements exist and only HasChildNodes separates them.
  EXPECT_TRUE(common->Get_Perspective()->HasChildNodes());
  EXPECT_EQ(common->Get_Perspective()->Get_Yfov()->Text(), "30");
  std::shared_ptr<IXMLCamera_type_optics_technique_common_orthographic> orthographic = common->Get_Orthographic();
  EXPECT_FALSE(orthographic->HasChildNodes());
  // The second call finds the element the first one appended, so the XML below holds a single
  // orthographic.
  EXPECT_EQ(common->Get_Orthographic().get(), orthographic.get());
  EXPECT_EQ(common->XML(), "<technique_common><perspective><yfov>30</yfov></perspective><orthographic/></technique_common>");
}

TEST(TXMLLight_type, KindIsToldByHasChildNodes)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_lights><light><technique_common><spot><color>1 1 1</color><falloff_angle>30</falloff_angle></spot>"
    "</technique_common><extra><technique profile=\"X\"/></extra></light></library_lights>");
  std::shared_ptr<IXMLLight_type> light = root->Get_Library_lights()->Get_Item(0)->Get_Light()->Get_Item(0);
  std::shared_ptr<IXMLLight_type_technique_common> kinds = light->Get_Technique_common();
  // Asking for the four kinds adds the three missing ones as empty elements. A caller therefore
  // has to pick the light's kind by HasChildNodes, which is true for spot alone.
  const bool present[] = {kinds->Get_Ambient()->HasChildNodes(), kinds->Get_Directional()->HasChildNodes(),
                          kinds->Get_Point()->HasChildNodes(), kinds->Get_Spot()->HasChildNodes()};
  // The extra parentheses keep the commas of the braced list from being taken as separators
  // between macro arguments.
  EXPECT_EQ(std::vector<bool>(std::begin(present), std::end(present)), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(kinds->Get_Spot()->Get_Color()->Text(), "1 1 1");
  EXPECT_EQ(kinds->Get_Spot()->Get_Falloff_angle()->Text(), "30");
  // An absent attenuation reads as empty text, not as a number or a default, so the caller has to
  // supply the value.
  EXPECT_EQ(kinds->Get_Spot()->Get_Linear_attenuation()->Text(), "");
  EXPECT_EQ(light->Get_Extra()->Count(), 1);
  // Counts direct children of the light only. The technique inside extra is not included, and
  // technique_common is a different tag.
  EXPECT_EQ(light->Get_Technique()->Count(), 0);
}

// Returns the first node of the first node library. Both are fetched by index, so the document
// must contain them.
std::shared_ptr<IXMLNode_type> FirstNode(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_nodes()->Get_Item(0)->Get_Node()->Get_Item(0);
}

TEST(TXMLInstance_with_extra_type, InstancesAreCollectionsOfTheirExtras)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_nodes><node><instance_camera url=\"#c\"><extra id=\"e0\"/><extra id=\"e1\"/></instance_camera>"
    "<instance_node url=\"#n\" proxy=\"#p\"/><instance_controller><bind_material><technique_common>"
    "<instance_material symbol=\"s\" target=\"#m\"><bind_vertex_input input_set=\"1\"/></instance_material>"
    "</technique_common></bind_material></instance_controller></node></library_nodes>"
    "<scene><instance_visual_scene url=\"#vs\"/></scene>");
  std::shared_ptr<IXMLNode_type> node = FirstNode(root);
  std::shared_ptr<IXMLInstance_camera_type> camera = node->Get_Instance_camera()->Get_Item(0);
  // An instance element is itself the list of its extra children, so Count, Get_Extra and Add work
  // on it directly while url stays an ordinary attribute.
  ASSERT_EQ(camera->Count(), 2);
  EXPECT_EQ(camera->Get_Extra(1)->Get_Id(), "e1");
  camera->Add()->Set_Id("e2");
  EXPECT_EQ(camera->Count(), 3);
  EXPECT_EQ(camera->Get_Extra(2)->Get_Id(), "e2");
  EXPECT_EQ(camera->Get_Url(), "#c");

  std::shared_ptr<IXMLInstance_node_type> instance = node->Get_Instance_node()->Get_Item(0);
  // An instance_node can be cast to the interface shared by instances with extras, and url is read
  // through that. Its own interface adds proxy.
  EXPECT_EQ(XMLCast<IXMLInstance_with_extra_type>(instance)->Get_Url(), "#n");
  EXPECT_EQ(instance->Get_Proxy(), "#p");
  EXPECT_EQ(root->Get_Scene()->Get_Instance_visual_scene()->Get_Url(), "#vs");

  // The technique_common of bind_material is a collection too, so the material is fetched by index
  // without a separate list object.
  std::shared_ptr<IXMLInstance_material_type> material =
    node->Get_Instance_controller()->Get_Item(0)->Get_Bind_material()->Get_Technique_common()->Get_Instance_material(0);
  EXPECT_EQ(material->Get_Target(), "#m");
  std::shared_ptr<IXMLInstance_material_type_bind_vertex_input> input = material->Get_Bind_vertex_input()->Get_Item(0);
  EXPECT_EQ(input->Get_Input_set(), 1);
  // Zero is stored as "0"; it does not remove the attribute.
  input->Set_Input_set(0);
  EXPECT_EQ(input->XML(), "<bind_vertex_input input_set=\"0\"/>");
}

TEST(TXMLSampler_type, AnimationsSamplersAndSkins)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_animations><animation><sampler><input semantic=\"INPUT\"/><extra/><input semantic=\"OUTPUT\"/>"
    "</sampler></animation></library_animations>"
    "<library_controllers><controller><skin source=\"#mesh\"><source id=\"a\"/><source id=\"b\"/><source id=\"c\"/>"
    "<vertex_weights count=\"5000000000\"><input/><vcount>1 2</vcount><v>0 0 1 0 1 1</v></vertex_weights>"
    "</skin></controller></library_controllers>");
  std::shared_ptr<IXMLSampler_type> sampler =
    root->Get_Library_animations()->Get_Item(0)->Get_Animation()->Get_Item(0)->Get_Sampler()->Get_Item(0);
  // The extra between the two inputs is not counted, so OUTPUT is item 1 although it is child 2.
  EXPECT_EQ(sampler->Count(), 2);
  EXPECT_EQ(sampler->Get_Input(1)->Get_Semantic(), "OUTPUT");

  std::shared_ptr<IXMLSkin_type> skin = root->Get_Library_controllers()->Get_Item(0)->Get_Controller()->Get_Item(0)->Get_Skin();
  // The skin has both an attribute and child elements named source. Get_Source reads the
  // attribute, and Get_SourceList gives the three children.
  EXPECT_EQ(skin->Get_Source(), "#mesh");
  EXPECT_EQ(skin->Get_SourceList()->Count(), 3);
  EXPECT_EQ(skin->Get_SourceList()->Get_Item(2)->Get_Id(), "c");
  EXPECT_EQ(skin->Get_Vertex_weights()->Get_V(), "0 0 1 0 1 1");
  // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so the count has to be read
  // in 64 bits.
  EXPECT_EQ(skin->Get_Vertex_weights()->Get_Count(), 5000000000);
}

TEST(TXMLEffect_type, CommonProfileAndItsDisplacement)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_effects><effect><profile_GLSL/><profile_COMMON><technique sid=\"t\"><phong/>"
    "<extra><technique profile=\"A\"><displacement><color>1</color></displacement></technique></extra>"
    "</technique><extra><technique profile=\"B\"/></extra></profile_COMMON></effect></library_effects>");
  // The profile is found by its tag, so the profile_GLSL in front of it does not matter.
  std::shared_ptr<IXMLProfile_common_type> common =
    root->Get_Library_effects()->Get_Item(0)->Get_Effect()->Get_Item(0)->Get_Profile_COMMON();
  std::shared_ptr<IXMLProfile_common_type_technique> technique = common->Get_Technique();
  EXPECT_EQ(technique->Get_Sid(), "t");
  std::shared_ptr<IXMLTechnique_type> inner = technique->Get_Extra()->Get_Item(0)->Get_Technique()->Get_Item(0);
  EXPECT_EQ(inner->Get_Profile(), "A");
  // A technique inside the extra of the profile's own technique gets a class that knows
  // displacement. It is handed out as the general technique interface, so the cast is needed to
  // reach that getter.
  std::shared_ptr<IXMLFx_common_color_or_texture_type> displacement =
    XMLCast<IXMLProfile_common_type_technique_extra_technique>(inner)->Get_Displacement();
  EXPECT_EQ(displacement->XML(), "<displacement><color>1</color></displacement>");

  std::shared_ptr<IXMLTechnique_type> outer = common->Get_Extra()->Get_Item(0)->Get_Technique()->Get_Item(0);
  EXPECT_EQ(outer->Get_Profile(), "B");
  // This technique has the same tag but sits in the extra of the profile itself, one level higher.
  // It is bound to another class, so the cast raises.
  EXPECT_THROW(XMLCast<IXMLProfile_common_type_technique_extra_technique>(outer), EIntfCastError);
}

TEST(TXMLImage_type, SourcesAndSizes)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_images><image><init_from><ref>a.png</ref></init_from><create_cube><init_from face=\"NEGATIVE_Y\"/>"
    "</create_cube><create_2d><size_exact width=\"4294967296\" height=\"-1\"/><size_ratio width=\"0.1\"/>"
    "</create_2d></image></library_images>");
  std::shared_ptr<IXMLImage_type> image = root->Get_Library_images()->Get_Item(0)->Get_Image()->Get_Item(0);
  std::shared_ptr<IXMLImage_type_init_from> from = image->Get_Init_from();
  EXPECT_EQ(from->Get_Ref(), "a.png");
  // The init_from holds a ref element and not a single text, so Text raises. The file name has to
  // be read through Get_Ref.
  EXPECT_THROW(from->Text(), EXMLDocError);
  EXPECT_EQ(image->Get_Create_cube()->Get_Init_from()->Get_Item(0)->Get_Face(), "NEGATIVE_Y");
  // Inside create_cube the init_from tag is bound to a class of its own, which has the face
  // attribute, and not to the class used directly below image.
  EXPECT_EQ(&image->Get_Create_cube()->ChildNodes()->Nodes(0)->NodeClass(), &TXMLImage_type_create_cube_init_from::ClassInfo);

  std::shared_ptr<IXMLImage_type_create_2d_size_exact> exact = image->Get_Create_2d()->Get_Size_exact();
  // 4294967296 is one more than an unsigned 32-bit value can hold, so the width raises. The height
  // of -1 does not raise and reads as 4294967295, so code using the height must expect that value.
  EXPECT_THROW(exact->Get_Width(), EVariantOverflowError);
  EXPECT_EQ(exact->Get_Height(), 4294967295u);
  exact->Set_Width(4294967295u);
  EXPECT_EQ(exact->AttributeNodes()->Nodes("width")->Text(), "4294967295");
  // The ratio is in single precision, hence the float literal; the double 0.1 would not compare
  // equal.
  EXPECT_EQ(image->Get_Create_2d()->Get_Size_ratio()->Get_Width(), 0.1f);
}

} // namespace
