// The generated classes against what their tables state: interface order,
// registrations and collections, checked as tables over the metadata.
#include "Host.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

namespace
{

// Scans the binding table for an exact, case-sensitive name and returns the table's own entry, or
// null when there is none. The null result also serves as the end of the walk up the base classes
// in WhatOtherBindingsUseExists.
const TXMLBindingClassInfo* Find(std::string_view name)
{
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
    if (name == info->Name)
      return info;
  return nullptr;
}

// Turns the table's C strings into std::string, so that comparing two vectors compares the text
// and not the pointers.
std::vector<std::string> Strings(std::span<const char* const> items) { return {items.begin(), items.end()}; }

// One expected row: a class and its full operation list. Two tests share it, one for the core
// classes and one for the effect and profile classes.
struct OperationsCase
{
  const char* Class;
  std::vector<std::string> Operations;
};

// Compares whole lists, so a missing, extra or reordered operation fails the row.
TEST(DAESchemaBindings, InterfacesListTheirOperationsInOrder)
{
  // A row states what the class's own interface adds, not what it inherits, so an empty list is a
  // real expectation. In the rows with both, getters come before setters, and Add and Insert
  // follow them; the list classes instead start with Add and Insert and end with Get_Item. Where
  // an attribute and a child element share a name, the two are told apart, as in TXMLSkin_type:
  // Source is the attribute and SourceList the repeated element.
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
    {"TXMLInstance_with_extra_type",
     {"Get_Url", "Get_Sid", "Get_Name", "Get_Extra", "Set_Url", "Set_Sid", "Set_Name", "Add", "Insert"}},
    {"TXMLInstance_camera_type", {}},
    {"TXMLInstance_node_type", {"Get_Proxy", "Set_Proxy"}},
    {"TXMLSampler_type",
     {"Get_Id", "Get_Pre_behavior", "Get_Post_behavior", "Get_Input", "Set_Id", "Set_Pre_behavior",
      "Set_Post_behavior", "Add", "Insert"}},
    {"TXMLEffect_type",
     {"Get_Id", "Get_Name", "Get_Asset", "Get_Annotate", "Get_Newparam", "Get_Profile_COMMON", "Get_Profile_BRIDGE",
      "Get_Profile_GLES2", "Get_Profile_GLSL", "Get_Profile_CG", "Get_Profile_GLES", "Get_Extra", "Set_Id", "Set_Name"}},
    {"TXMLSkin_type",
     {"Get_Source", "Get_Bind_shape_matrix", "Get_SourceList", "Get_Joints", "Get_Vertex_weights", "Get_Extra",
      "Set_Source", "Set_Bind_shape_matrix"}},
    {"TXMLImage_type_create_cube_init_from", {"Get_Face", "Get_Mip_index", "Get_Array_index", "Set_Face",
                                              "Set_Mip_index", "Set_Array_index"}},
    {"TXMLImage_source_type", {"Get_Ref", "Get_Hex", "Set_Ref"}},
    {"TXMLProfile_common_type_technique_extra", {}},
    {"TXMLProfile_common_type_technique_extra_technique", {"Get_Displacement"}},
    {"TXMLString_List", {"Add", "Insert", "Get_Item"}},
    {"TXMLSource_typeList", {"Add", "Insert", "Get_Item"}},
    {"TXMLAnyURIList", {"Add", "Insert", "Get_Item"}},
  };
  for (const OperationsCase& c : cases)
  {
    const TXMLBindingClassInfo* info = Find(c.Class);
    // A missing class ends the test, because the next line reads through the pointer. A wrong list
    // is only recorded, so one run reports the mismatches of the remaining rows too.
    ASSERT_NE(info, nullptr) << c.Class;
    EXPECT_EQ(Strings(info->Operations), c.Operations) << c.Class;
  }
}

// Checks one class in full detail: which class each child tag is bound to, and which field, list
// class and item interface hold the repeated children.
TEST(DAESchemaBindings, PolygonsConstructionStep)
{
  const TXMLBindingClassInfo* info = Find("TXMLPolygons_type");
  ASSERT_NE(info, nullptr);
  // Each registration is flattened to "tag=class", so a single comparison covers both the pairs
  // and their order, and a failure prints the whole list.
  std::vector<std::string> tags;
  for (const TXMLRegistrationInfo& r : info->Registrations)
    tags.push_back(std::string(r.Tag) + "=" + r.ClassName);
  EXPECT_EQ(tags, (std::vector<std::string>{"input=TXMLInput_local_offset_type", "p=TXMLP_type",
                                            "ph=TXMLPolygons_type_ph", "extra=TXMLExtra_type"}));
  // The four parts are field, list class, item interface and tag, joined by colons. The child "p",
  // for example, becomes "FP:TXMLP_typeList:IXMLP_type:p".
  std::vector<std::string> collections;
  for (const TXMLCollectionInfo& c : info->Collections)
    collections.push_back(std::string(c.Field) + ":" + c.ListClass + ":" + c.ItemInterface + ":" + c.Tag);
  EXPECT_EQ(collections, (std::vector<std::string>{
                           "FInput:TXMLInput_local_offset_typeList:IXMLInput_local_offset_type:input",
                           "FP:TXMLP_typeList:IXMLP_type:p", "FPh:TXMLPolygons_type_phList:IXMLPolygons_type_ph:ph",
                           "FExtra:TXMLExtra_typeList:IXMLExtra_type:extra"}));

  // TXMLPolygons_type_ph has getters for P and H but a single collection. Its items are exposed as
  // plain IXMLNode and not through an interface of their own, unlike the four collections above.
  const TXMLBindingClassInfo* ph = Find("TXMLPolygons_type_ph");
  // The size has to be settled first, since the lines below index element 0.
  ASSERT_EQ(ph->Collections.size(), 1u);
  EXPECT_STREQ(ph->Collections[0].ListClass, "TXMLList_of_uints_typeList");
  EXPECT_STREQ(ph->Collections[0].ItemInterface, "IXMLNode");
}

// Checks sizes only, for classes whose full lists would be long. The two numbers differ because a
// child can be registered without having a collection: TXMLCOLLADA has 23 registrations and 21
// collections, and its Asset, for one, is a single element.
TEST(DAESchemaBindings, ConstructionStepsHaveTheStatedCounts)
{
  const struct
  {
    const char* Class;
    size_t Registrations;
    size_t Collections;
  } cases[] = {{"TXMLCOLLADA", 23, 21}, {"TXMLNode_type", 14, 13}, {"TXMLCOLLADA_scene", 4, 3},
               {"TXMLProfile_common_type_technique_extra", 1, 0}};
  for (const auto& c : cases)
  {
    const TXMLBindingClassInfo* info = Find(c.Class);
    ASSERT_NE(info, nullptr) << c.Class;
    // This reads the separate own count, not the size of the Registrations span that the other
    // tests walk.
    EXPECT_EQ(info->OwnRegistrationCount, c.Registrations) << c.Class;
    EXPECT_EQ(info->Collections.size(), c.Collections) << c.Class;
  }
}

// One property that other code depends on. The strings are matched against the metadata by
// content.
struct UsedProperty
{
  const char* Class;
  const char* Property; // null: only the class is used
  // Not looked at when Property is null, and neither is Type; such rows carry a kind just to fill
  // the field.
  TXMLMemberKind Kind;
  // What this names depends on the kind: the child's class for Element, the list class for
  // Repeated, the class of one item for Item, and the value type, such as "text", "Int64" or
  // "Double", for Attribute and TextElement.
  const char* Type;
};

// What the import, the effect and profile bindings, the physics, kinematics
// and B-rep bindings rely on of these classes: each exists with the kind and
// value type they use.
TEST(DAESchemaBindings, WhatOtherBindingsUseExists)
{
  using K = TXMLMemberKind;
  // Rows that look alike are not interchangeable. Radius is "text" on a capsule, cylinder or torus
  // but "Double" on a sphere or circle, and Count is "Integer" on TXMLEdges_type but "Int64" on
  // TXMLWires_type. Item is used where the node itself is the collection: TXMLAccessor_type has
  // Param as Item, and its interface offers Add and Insert directly.
  const UsedProperty used[] = {
    {"TXMLCOLLADA", "Asset", K::Element, "TXMLAsset_type"},
    {"TXMLCOLLADA", "Library_animations", K::Repeated, "TXMLLibrary_animations_typeList"},
    {"TXMLCOLLADA", "Library_visual_scenes", K::Repeated, "TXMLLibrary_visual_scenes_typeList"},
    {"TXMLCOLLADA_scene", "Instance_kinematics_scene", K::Repeated, "TXMLInstance_kinematics_scene_typeList"},
    {"TXMLAsset_type", "Contributor", K::Repeated, "TXMLAsset_type_contributorList"},
    {"TXMLAsset_type", "Up_axis", K::TextElement, "text"},
    {"TXMLAsset_type_contributor", "Authoring_tool", K::TextElement, "text"},
    {"TXMLLibrary_controllers_type", "Controller", K::Repeated, "TXMLController_typeList"},
    {"TXMLLibrary_nodes_type", "Node", K::Repeated, "TXMLNode_typeList"},
    {"TXMLLibrary_articulated_systems_type", "Articulated_system", K::Repeated, "TXMLArticulated_system_typeList"},
    {"TXMLLibrary_force_fields_type", "Force_field", K::Repeated, "TXMLForce_field_typeList"},
    {"TXMLLibrary_kinematics_models_type", "Kinematics_model", K::Repeated, "TXMLKinematics_model_typeList"},
    {"TXMLLibrary_kinematics_scenes_type", "Kinematics_scene", K::Repeated, "TXMLKinematics_scene_typeList"},
    {"TXMLGeometry_type", "Mesh", K::Element, "TXMLMesh_type"},
    {"TXMLGeometry_type", "Spline", K::Element, "TXMLSpline_type"},
    {"TXMLGeometry_type", "Brep", K::Element, "TXMLBrep_type"},
    {"TXMLMesh_type", "Source", K::Repeated, "TXMLSource_typeList"},
    {"TXMLMesh_type", "Vertices", K::Element, "TXMLVertices_type"},
    {"TXMLMesh_type", "Polygons", K::Repeated, "TXMLPolygons_typeList"},
    {"TXMLSource_type", "IDREF_array", K::Element, "TXMLIdref_array_type"},
    {"TXMLSource_type", "Technique_common", K::Element, "TXMLSource_type_technique_common"},
    {"TXMLSource_type_technique_common", "Accessor", K::Element, "TXMLAccessor_type"},
    {"TXMLAccessor_type", "Stride", K::Attribute, "Int64"},
    {"TXMLAccessor_type", "Param", K::Item, "TXMLParam_type"},
    {"TXMLParam_type", "Name", K::Attribute, "text"},
    {"TXMLFloat_array_type", "Count", K::Attribute, "Int64"},
    {"TXMLName_array_type", "Count", K::Attribute, "Int64"},
    {"TXMLVertices_type", "Input", K::Repeated, "TXMLInput_local_typeList"},
    {"TXMLInput_local_type", "Semantic", K::Attribute, "text"},
    {"TXMLTriangles_type", "Count", K::Attribute, "Int64"},
    {"TXMLTriangles_type", "P", K::Element, "TXMLP_type"},
    {"TXMLPolylist_type", "Vcount", K::TextElement, "text"},
    {"TXMLPolygons_type", "P", K::Repeated, "TXMLP_typeList"},
    {"TXMLInput_local_offset_type", "Offset", K::Attribute, "Int64"},
    {"TXMLInput_local_offset_type", "Set", K::Attribute, "Int64"},
    {"TXMLLight_type", "Extra", K::Repeated, "TXMLExtra_typeList"},
    {"TXMLLight_type_technique_common_point", "Quadratic_attenuation", K::Element, "TXMLTargetable_float_type"},
    {"TXMLLight_type_technique_common_spot", "Constant_attenuation", K::Element, "TXMLTargetable_float_type"},
    {"TXMLExtra_type", "Technique", K::Repeated, "TXMLTechnique_typeList"},
    {"TXMLProfile_common_type_technique_extra_technique", "Displacement", K::Element,
     "TXMLFx_common_color_or_texture_type"},
    {"TXMLCamera_type_optics_technique_common_orthographic", "Xmag", K::Element, "TXMLTargetable_float_type"},
    {"TXMLCamera_type_optics_technique_common_perspective", "Xfov", K::Element, "TXMLTargetable_float_type"},
    {"TXMLImage_type", "Init_from", K::Element, "TXMLImage_type_init_from"},
    {"TXMLMaterial_type", "Instance_effect", K::Element, "TXMLInstance_effect_type"},
    {"TXMLEffect_type", "Profile_COMMON", K::Element, "TXMLProfile_common_type"},
    {"TXMLEffect_type", "Annotate", K::Repeated, "TXMLFx_annotate_typeList"},
    {"TXMLEffect_type", "Newparam", K::Repeated, "TXMLFx_newparam_typeList"},
    {"TXMLEffect_type", "Profile_CG", K::Element, "TXMLProfile_cg_type"},
    {"TXMLProfile_common_type", "Newparam", K::Repeated, "TXMLFx_common_newparam_typeList"},
    {"TXMLProfile_common_type", "Technique", K::Element, "TXMLProfile_common_type_technique"},
    {"TXMLProfile_common_type_technique", "Sid", K::Attribute, "text"},
    {"TXMLProfile_common_type_technique", "Extra", K::Repeated, "TXMLExtra_typeList"},
    {"TXMLProfile_common_type_technique_lambert", "Diffuse", K::Element, "TXMLFx_common_color_or_texture_type"},
    {"TXMLProfile_common_type_technique_phong", "Specular", K::Element, "TXMLFx_common_color_or_texture_type"},
    {"TXMLProfile_common_type_technique_blinn", "Shininess", K::Element, "TXMLFx_common_float_or_param_type"},
    {"TXMLProfile_common_type_technique_constant", "Transparent", K::Element, "TXMLFx_common_transparent_type"},
    {"TXMLInstance_effect_type", "Url", K::Attribute, "text"},
    {"TXMLFx_common_newparam_type", "Sid", K::Attribute, "text"},
    {"TXMLFx_common_color_or_texture_type", "Color", K::Element, "TXMLFx_common_color_or_texture_type_color"},
    {"TXMLFx_common_color_or_texture_type", "Texture", K::Element, "TXMLFx_common_color_or_texture_type_texture"},
    {"TXMLFx_common_color_or_texture_type_texture", "Texture", K::Attribute, "text"},
    {"TXMLFx_common_color_or_texture_type_texture", "Texcoord", K::Attribute, "text"},
    {"TXMLFx_common_transparent_type", "Texture", K::Element, "TXMLFx_common_color_or_texture_type_texture"},
    {"TXMLController_type", "Skin", K::Element, "TXMLSkin_type"},
    {"TXMLSkin_type", "Source", K::Attribute, "text"},
    {"TXMLSkin_type", "SourceList", K::Repeated, "TXMLSource_typeList"},
    {"TXMLSkin_type", "Bind_shape_matrix", K::TextElement, "text"},
    {"TXMLSkin_type_joints", "Input", K::Repeated, "TXMLInput_local_typeList"},
    {"TXMLSkin_type_vertex_weights", "Input", K::Repeated, "TXMLInput_local_offset_typeList"},
    {"TXMLSkin_type_vertex_weights", "V", K::TextElement, "text"},
    {"TXMLVisual_scene_type", "Node", K::Repeated, "TXMLNode_typeList"},
    {"TXMLNode_type", "Type", K::Attribute, "text"},
    {"TXMLNode_type", "Scale", K::Repeated, "TXMLScale_typeList"},
    {"TXMLNode_type", "Instance_node", K::Repeated, "TXMLInstance_node_typeList"},
    {"TXMLInstance_controller_type", "Skeleton", K::TextList, "TXMLAnyURIList"},
    {"TXMLInstance_controller_type", "Bind_material", K::Element, "TXMLBind_material_type"},
    {"TXMLInstance_geometry_type", "Bind_material", K::Element, "TXMLBind_material_type"},
    {"TXMLInstance_light_type", "Url", K::Attribute, "text"},
    {"TXMLInstance_camera_type", "Url", K::Attribute, "text"},
    {"TXMLInstance_node_type", "Url", K::Attribute, "text"},
    {"TXMLInstance_with_extra_type", "Extra", K::Item, "TXMLExtra_type"},
    {"TXMLBind_material_type", "Technique_common", K::Element, "TXMLBind_material_type_technique_common"},
    {"TXMLBind_material_type_technique_common", "Instance_material", K::Item, "TXMLInstance_material_type"},
    {"TXMLInstance_material_type", "Symbol", K::Attribute, "text"},
    {"TXMLInstance_material_type", "Target", K::Attribute, "text"},
    {"TXMLAnimation_type", "Animation", K::Repeated, "TXMLAnimation_typeList"},
    {"TXMLAnimation_type", "Channel", K::Repeated, "TXMLChannel_typeList"},
    {"TXMLAnimation_clip_type", "Instance_formula", K::Repeated, "TXMLInstance_formula_typeList"},
    {"TXMLChannel_type", "Target", K::Attribute, "text"},
    {"TXMLSampler_type", "Input", K::Item, "TXMLInput_local_type"},
    {"TXMLEdges_type", "Count", K::Attribute, "Integer"},
    {"TXMLWires_type", "Count", K::Attribute, "Int64"},
    {"TXMLFaces_type", "Vcount", K::TextElement, "text"},
    {"TXMLCapsule_type", "Radius", K::TextElement, "text"},
    {"TXMLCapsule_type", "Height", K::TextElement, "Double"},
    {"TXMLCylinder_type", "Radius", K::TextElement, "text"},
    {"TXMLCone_type", "Angle", K::TextElement, "Double"},
    {"TXMLSphere_type", "Radius", K::TextElement, "Double"},
    {"TXMLParabola_type", "Focal", K::TextElement, "Double"},
    {"TXMLPlane_type", "Equation", K::TextElement, "text"},
    {"TXMLBox_type", "Half_extents", K::TextElement, "text"},
    {"TXMLLine_type", "Direction", K::TextElement, "text"},
    {"TXMLTorus_type", "Radius", K::TextElement, "text"},
    {"TXMLEllipse_type", "Radius", K::TextElement, "text"},
    {"TXMLHyperbola_type", "Radius", K::TextElement, "text"},
    {"TXMLCircle_type", "Radius", K::TextElement, "Double"},
    {"TXMLPcurves_type", "P", K::Element, "TXMLP_type"},
    {"TXMLShells_type", "Count", K::Attribute, "Int64"},
    {"TXMLSolids_type", "Input", K::Repeated, "TXMLInput_local_offset_typeList"},
    {"TXMLTargetable_float_type", "Sid", K::Attribute, "text"},
    {"TXMLTargetable_float3_type", "Sid", K::Attribute, "text"},
    {"TXMLTechnique_type", "Profile", K::Attribute, "text"},
    {"TXMLString_List", nullptr, K::TextList, nullptr},
    {"TXMLNCNameList", nullptr, K::TextList, nullptr},
    {"TXMLRotate_typeList", nullptr, K::Repeated, nullptr},
    {"TXMLTranslate_typeList", nullptr, K::Repeated, nullptr},
    {"TXMLInput_local_typeList", nullptr, K::Repeated, nullptr},
    {"TXMLTechnique_typeList", nullptr, K::Repeated, nullptr},
  };
  for (const UsedProperty& u : used)
  {
    const TXMLBindingClassInfo* info = Find(u.Class);
    ASSERT_NE(info, nullptr) << u.Class;
    // For a row without a property, the existence of the class is the whole check.
    if (!u.Property)
      continue;
    const TXMLPropertyInfo* found = nullptr;
    // Looks in the class first and then climbs through its bases, stopping at the first class that
    // has the property, so a derived declaration hides an inherited one. The climb also ends when
    // a base name is not in the table, because Find then returns null.
    // TXMLFx_common_transparent_type shows why it is needed: its own operations cover just Opaque,
    // and Texture comes from its base, TXMLFx_common_color_or_texture_type.
    for (const TXMLBindingClassInfo* c = info; c && !found; c = Find(c->Base))
      for (const TXMLPropertyInfo& p : c->Properties)
        if (u.Property == std::string_view(p.Name))
          found = &p;
    // The property must have been found before its kind and type can be read; the message names
    // class and property, as many rows share a class.
    ASSERT_NE(found, nullptr) << u.Class << "." << u.Property;
    EXPECT_EQ(found->Kind, u.Kind) << u.Class << "." << u.Property;
    EXPECT_STREQ(found->Type, u.Type) << u.Class << "." << u.Property;
  }

  // The Texture row of the transparent class depends on this inheritance, so the base is pinned by
  // name as well.
  EXPECT_STREQ(Find("TXMLFx_common_transparent_type")->Base, "TXMLFx_common_color_or_texture_type");
  EXPECT_STREQ(Find("TXMLInstance_formula_typeList")->ItemInterface, "IXMLInstance_formula_type");
}

// Every registration of every class, in a namespaced and a plain document:
// a child of that tag is wrapped by the registered class.
TEST(DAESchemaBindings, EveryRegistrationBindsItsTag)
{
  // Collects the GUIDs across the whole loop, which is what lets a clash between two distant
  // classes show up.
  std::set<std::string> interfaces;
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
  {
    // Every class of the schema is transcribed: none is known by name only.
    EXPECT_FALSE(info->Stub) << info->Name;
    // An empty interface name marks a class without an interface of its own, which has no GUID to
    // compare. The test reads the first character, so the name has to be a string and not null.
    if (*info->Interface)
    {
      // The insert reports false when the GUID is already in the set, so the failure names the
      // later of the two classes.
      EXPECT_TRUE(interfaces.insert(info->Guid).second) << info->Name << " shares its GUID";
    }
    // Without a class object there is nothing to bind a node to. The checks above have already run
    // for such an entry, so it is skipped only for the document part.
    if (!info->Class)
      continue;
    // The first round gives the plain root <t/>, the second the same root inside a default
    // namespace. Tags must resolve to the same classes in both.
    for (const char* ns : {"", " xmlns=\"http://www.collada.org/2008/03/COLLADASchema\""})
    {
      // A new document for each class and namespace keeps one round's bindings from reaching the
      // next.
      std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
      doc->LoadFromXML(std::string("<t") + ns + "/>");
      // The root's tag is arbitrary; it is the class passed here that decides how the root is
      // wrapped.
      std::shared_ptr<TXMLNode> node = doc->GetDocBinding("t", *info->Class);
      // Compares addresses, so it must be the very class object of the table and not one with an
      // equal name. The test stops on a mismatch, since the child checks would then be run against
      // the wrong parent.
      ASSERT_EQ(&node->NodeClass(), info->Class) << info->Name;
      // The root has no children in the XML, so the lookup by tag must itself supply a node, and
      // the class of that node shows which registration was applied.
      for (const TXMLRegistrationInfo& r : info->Registrations)
        EXPECT_EQ(&node->ChildNodes()->Nodes(r.Tag)->NodeClass(), r.Class) << info->Name << " " << r.Tag;
    }
  }
}

} // namespace

namespace
{

// Keeps the tags in registration order, duplicates included, which the order, count and index
// checks below depend on.
std::vector<std::string> RegistrationTags(const TXMLBindingClassInfo& info)
{
  std::vector<std::string> tags;
  for (const TXMLRegistrationInfo& r : info.Registrations)
    tags.push_back(r.Tag);
  return tags;
}

TEST(DAESchemaBindings, EffectAndProfileInterfacesListTheirOperationsInOrder)
{
  // As in the first operations table, a row leaves out inherited members.
  // TXMLGles2_shader_type_sources lists just Entry, although its base TXMLFx_sources_type has
  // Inline_ and Import, and TXMLFx_samplerCUBE_type adds nothing.
  const OperationsCase cases[] = {
    {"TXMLFx_common_color_or_texture_type_texture",
     {"Get_Texture", "Get_Texcoord", "Get_Extra", "Set_Texture", "Set_Texcoord", "Add", "Insert"}},
    {"TXMLFx_common_transparent_type", {"Get_Opaque", "Set_Opaque"}},
    {"TXMLFx_samplerCUBE_type", {}},
    {"TXMLInstance_image_type", {}},
    {"TXMLUsertype", {"Get_Typename", "Get_Setparam", "Set_Typename", "Add", "Insert"}},
    {"TXMLFx_target_type_binary", {"Get_Ref", "Get_Hex", "Set_Ref"}},
    {"TXMLFx_sources_type", {"Get_Inline_", "Get_Import"}},
    {"TXMLGles2_shader_type_sources", {"Get_Entry", "Set_Entry"}},
    {"TXMLProfile_gles2_type_newparam", {}},
    {"TXMLGles2_pass_type",
     {"Get_Sid", "Get_Annotate", "Get_States", "Get_Program_", "Get_Evaluate", "Get_Extra", "Set_Sid"}},
    {"TXMLGles2_pass_type_evaluate",
     {"Get_Color_target", "Get_Depth_target", "Get_Stencil_target", "Get_Color_clear", "Get_Stencil_clear",
      "Get_Depth_clear", "Get_Draw", "Set_Draw"}},
    {"TXMLGles_texcombiner_command_alpha_type",
     {"Get_Operator", "Get_Scale", "Get_Argument", "Set_Operator", "Set_Scale", "Add", "Insert"}},
    {"TXMLGles_texcombiner_command_type", {"Get_Constant", "Get_RGB", "Get_Alpha"}},
    {"TXMLProfile_bridge_type",
     {"Get_Id", "Get_Platform", "Get_Url", "Get_Asset", "Get_Extra", "Set_Id", "Set_Platform", "Set_Url"}},
    {"TXMLProfile_glsl_type_technique_pass",
     {"Get_Sid", "Get_Annotate", "Get_States", "Get_Program", "Get_Evaluate", "Get_Extra", "Set_Sid"}},
  };
  for (const OperationsCase& c : cases)
  {
    const TXMLBindingClassInfo* info = Find(c.Class);
    ASSERT_NE(info, nullptr) << c.Class;
    EXPECT_EQ(Strings(info->Operations), c.Operations) << c.Class;
  }
  // Names as each part of the schema spells them: reserved words of the
  // effect parameters take "_", those of the GLSL profile do not.
  const std::pair<const char*, const char*> names[] = {
    {"TXMLArray_", "Get_Array_"},           {"TXMLUsertype_setparam", "Get_Array_"},
    {"TXMLFx_annotate_type", "Get_String_"}, {"TXMLGlsl_newparam_type", "Get_Array"},
    {"TXMLGlsl_array_type", "Get_Array"},    {"TXMLGles_texenv_command_type", "Get_Operator"}};
  for (const auto& [cls, op] : names)
  {
    // The list is kept in a named variable because both iterators of the search must come from the
    // same vector; two separate calls to Strings would give iterators into different ones.
    const std::vector<std::string> ops = Strings(Find(cls)->Operations);
    // Asks only that the operation is present, at whatever position, since these rows are about
    // spelling and not order.
    EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << cls << " " << op;
  }
}

// What other bindings rely on of these classes: the profile roots, their
// parameter and pass registrations and the render-state classes they name.
TEST(DAESchemaBindings, ProfileRegistrationsOtherBindingsRelyOn)
{
  // The tags stand in the same order as the child getters of TXMLEffect_type in the first
  // operations table, after its two attributes Id and Name.
  EXPECT_EQ(RegistrationTags(*Find("TXMLEffect_type")),
            (std::vector<std::string>{"asset", "annotate", "newparam", "profile_COMMON", "profile_BRIDGE",
                                      "profile_GLES2", "profile_GLSL", "profile_CG", "profile_GLES", "extra"}));
  // Each row checks one registration and, where given, one collection of the same class. The two
  // need not concern the same child: the TXMLFx_sources_type row registers "import" but checks the
  // collection of its inline text.
  const struct
  {
    const char* Class;
    const char* Tag;
    const char* Registered;
    const char* Collection; // Field:ListClass:ItemInterface, or null
  } cases[] = {
    {"TXMLProfile_gles2_type", "newparam", "TXMLProfile_gles2_type_newparam",
     "FNewparam:TXMLProfile_gles2_type_newparamList:IXMLProfile_gles2_type_newparam"},
    {"TXMLProfile_gles2_type_technique", "pass", "TXMLGles2_pass_type", "FPass:TXMLGles2_pass_typeList:IXMLGles2_pass_type"},
    {"TXMLProfile_gles_type", "newparam", "TXMLGles_newparam_type",
     "FNewparam:TXMLGles_newparam_typeList:IXMLGles_newparam_type"},
    {"TXMLProfile_gles_type_technique_pass_states", "texture_pipeline", "TXMLTexture_pipeline", nullptr},
    {"TXMLGles2_program_type", "linker", "TXMLFx_target_type", "FLinker:TXMLFx_target_typeList:IXMLFx_target_type"},
    {"TXMLGles2_shader_type", "compiler", "TXMLFx_target_type", "FCompiler:TXMLFx_target_typeList:IXMLFx_target_type"},
    {"TXMLFx_sources_type", "import", "TXMLFx_sources_type_import",
     "FInline_:TXMLString_List:IXMLNode"},
    {"TXMLGles2_shader_type_sources", "import", "TXMLFx_sources_type_import", nullptr},
    {"TXMLProfile_common_type", "newparam", "TXMLFx_common_newparam_type",
     "FNewparam:TXMLFx_common_newparam_typeList:IXMLFx_common_newparam_type"},
    {"TXMLMaterial_type", "instance_effect", "TXMLInstance_effect_type", nullptr},
  };
  for (const auto& c : cases)
  {
    const TXMLBindingClassInfo* info = Find(c.Class);
    ASSERT_NE(info, nullptr) << c.Class;
    const TXMLRegistrationInfo* found = nullptr;
    // This search stays within the class's own metadata and does not climb to the bases, unlike
    // the property search above. So TXMLGles2_shader_type_sources must carry "import" in its own
    // span, although its base registers that tag too.
    for (const TXMLRegistrationInfo& r : info->Registrations)
      if (c.Tag == std::string_view(r.Tag))
        found = &r;
    ASSERT_NE(found, nullptr) << c.Class << " " << c.Tag;
    EXPECT_STREQ(found->ClassName, c.Registered) << c.Class;
    // With no collection stated, the registration is all the row asks for.
    if (!c.Collection)
      continue;
    std::vector<std::string> collections;
    // The tag is left out here, so the strings have three parts and not the four used in
    // PolygonsConstructionStep.
    for (const TXMLCollectionInfo& l : info->Collections)
      collections.push_back(std::string(l.Field) + ":" + l.ListClass + ":" + l.ItemInterface);
    // One matching collection is enough; the class may have others, and their order is not
    // checked.
    EXPECT_NE(std::find(collections.begin(), collections.end(), c.Collection), collections.end()) << c.Class;
  }
  EXPECT_STREQ(Find("TXMLProfile_gles2_type_newparam")->Base, "TXMLGles2_newparam_type");
  EXPECT_STREQ(Find("TXMLGles2_shader_type_sources")->Base, "TXMLFx_sources_type");

  // Every pass state registers its tag with TXML and the tag upper-cased at
  // its first letter, a class of the render-state tables.
  for (const char* states : {"TXMLGles2_pass_type_states", "TXMLProfile_glsl_type_technique_pass_states",
                             "TXMLProfile_gles_type_technique_pass_states", "TXMLCg_pass_type_states"})
    for (const TXMLRegistrationInfo& r : Find(states)->Registrations)
    {
      // For "texture_pipeline" this gives "TXMLtexture_pipeline", and raising the character at
      // index 4, the first after the four-letter prefix, turns it into "TXMLTexture_pipeline". The
      // rest of the tag stays as it is.
      std::string expected = std::string("TXML") + r.Tag;
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can hold.
      expected[4] = static_cast<char>(std::toupper(static_cast<unsigned char>(expected[4])));
      EXPECT_EQ(r.ClassName, expected) << states;
      // The class named by the registration must also be in the binding table itself, and not as
      // an entry known by name only.
      EXPECT_FALSE(Find(r.ClassName)->Stub) << r.ClassName;
    }
}

// The shape of the two shared state sets.
TEST(DAESchemaBindings, PassStateSetsHaveTheirStatedShape)
{
  // Counts the tags ending in "_enable" from a given index to the end; the comparison adds 1 or 0.
  // A start beyond the end gives 0.
  const auto enables = [](const std::vector<std::string>& tags, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < tags.size(); ++i)
      n += tags[i].ends_with("_enable");
    return n;
  };
  const std::vector<std::string> gl = RegistrationTags(*Find("TXMLProfile_glsl_type_technique_pass_states"));
  // The counts fix the layout as well as the size. From index 75 on there are 104 - 75 = 29 tags,
  // and 29 of them are enables, so the tail consists of nothing else. The other 38 - 29 = 9
  // enables lie among the first 75 tags.
  ASSERT_EQ(gl.size(), 104u);
  EXPECT_EQ(enables(gl, 0), 38u);
  EXPECT_EQ(enables(gl, 75), 29u);
  const std::vector<std::string> gles = RegistrationTags(*Find("TXMLProfile_gles_type_technique_pass_states"));
  // Stops on a wrong size before index 45 is read. The layout is 45 states, then texture_pipeline,
  // then 69 - 46 = 23 enables. The total is 23 as well, so no enable stands before index 46.
  ASSERT_EQ(gles.size(), 69u);
  EXPECT_EQ(gles[45], "texture_pipeline");
  EXPECT_EQ(enables(gles, 46), 23u);
  EXPECT_EQ(enables(gles, 0), 23u);
  // Counts the GLES tags that also occur in the GLSL set, wherever they stand there. 68 of 69
  // means that exactly one entry has no counterpart, so a state renamed in just one of the sets
  // changes the number.
  size_t shared = 0;
  for (const std::string& tag : gles)
    shared += std::find(gl.begin(), gl.end(), tag) != gl.end();
  EXPECT_EQ(shared, 68u);
  // For the GLES2 set the number of states alone is checked, not the order or the share of
  // enables.
  EXPECT_EQ(RegistrationTags(*Find("TXMLGles2_pass_type_states")).size(), 32u);
}

} // namespace
