// The project's COLLADA fixtures bound all the way down, and read as the
// import reads them.
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace
{

// Finds a binding class by its exact name. Null for a name the table doesn't hold is a normal
// result: it ends the climb in Chain and makes Walk expect plain nodes below such an element.
const TXMLBindingClassInfo* InfoByName(std::string_view name)
{
  // Built on the first call and kept for the rest of the run. The transparent std::less<> lets
  // find take the string_view without making a std::string from it. Should two classes share a
  // name, emplace keeps the first.
  static const std::map<std::string, const TXMLBindingClassInfo*, std::less<>> byName = [] {
    std::map<std::string, const TXMLBindingClassInfo*, std::less<>> map;
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
      map.emplace(info->Name, info);
    return map;
  }();
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

// The class and its binding bases, most derived first.
std::vector<const TXMLBindingClassInfo*> Chain(const TXMLBindingClassInfo* info)
{
  // The climb goes by name and ends at the first base that InfoByName doesn't know, so a base
  // outside the table isn't in the result. A null info gives an empty chain, which the callers
  // below rely on instead of testing for null.
  std::vector<const TXMLBindingClassInfo*> chain;
  for (; info; info = InfoByName(info->Base))
    chain.push_back(info);
  return chain;
}

// A class counts as derived from itself, because Chain starts with the class itself. A null info
// derives from nothing.
bool DerivesFrom(const TXMLBindingClassInfo* info, std::string_view base)
{
  for (const TXMLBindingClassInfo* c : Chain(info))
    if (base == c->Name)
      return true;
  return false;
}

// Tells whether the tag is read as a text value, which explains a plain node at that place. The
// whole chain is searched, since the property may be declared on a base class.
bool IsTextMember(const TXMLBindingClassInfo* info, std::string_view tag)
{
  for (const TXMLBindingClassInfo* c : Chain(info))
    for (const TXMLPropertyInfo& p : c->Properties)
      if ((p.Kind == TXMLMemberKind::TextElement || p.Kind == TXMLMemberKind::TextList) && tag == p.XMLName)
        return true;
  return false;
}

// Elements of COLLADA 1.4.1 that 1.5 dropped; they stay plain nodes.
const std::set<std::pair<std::string, std::string>> k141Only = {
  {"TXMLProfile_common_type", "image"},             // a profile's own images
  {"TXMLFx_common_newparam_type", "surface"},       // the surface a sampler reads
  {"TXMLFx_sampler2D_type", "source"},              // that surface's sid
};

// What one walk collects, handed by reference through the recursion.
struct TWalk
{
  // Names of the bound classes seen, with their binding bases; repeated elements collapse into one
  // entry.
  std::set<std::string> Met;
  // One line for each mismatch, starting with the element's path from the root. An empty list is a
  // pass.
  std::vector<std::string> Faults;
};

// Every element child must be an object of the class its parent registers
// for its tag. A plain node is allowed only as a text element, inside the free
// content of a technique, or as a 1.4.1-only element; its own
// children are then free content too.
void Walk(TXMLNode& node, const TXMLBindingClassInfo* info, const std::string& path, bool free, TWalk& walk)
{
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    std::shared_ptr<TXMLNode> child = children->Nodes(i);
    // Text, comments and other non-element children have no registration to be checked against.
    if (child->NodeType() != TNodeType::ntElement)
      continue;
    // The local name leaves out any prefix, so a prefixed document is checked against the same
    // tags as one without.
    const std::string tag = child->LocalName();
    const std::string where = path + "/" + tag;
    // A tag without a registration is expected to be a plain node; whether a plain node is
    // acceptable there is decided separately below.
    const TXMLNodeClass* expected = &TXMLNode::ClassInfo;
    if (info)
      for (const TXMLRegistrationInfo& r : info->Registrations)
        if (tag == r.Tag)
          expected = r.Class;
    // Compares the addresses of the class objects, so the class must match exactly: an object of a
    // class derived from the expected one is a fault too.
    if (&child->NodeClass() != expected)
      walk.Faults.push_back(where + " is " + child->NodeClass().Name + ", not " + expected->Name);
    bool childFree = free;
    if (expected == &TXMLNode::ClassInfo)
    {
      // For example, "source" under TXMLFx_sampler2D_type passes through k141Only, which is
      // matched on the parent's exact class, whereas the technique test also accepts derived
      // classes. The test of info comes first because it may be null.
      const bool allowed = free || (info && (IsTextMember(info, tag) || DerivesFrom(info, "TXMLTechnique_type") ||
                                             k141Only.count({info->Name, tag})));
      if (!allowed)
        walk.Faults.push_back(where + " is a plain node");
      // Set even after a fault, so one unexpected plain node is reported once and not again for
      // each element beneath it.
      childFree = true;
    }
    const TXMLBindingClassInfo* childInfo = InfoByName(child->NodeClass().Name);
    // Recording the bases as well lets a base class count as met when the document holds just an
    // element of a derived class.
    for (const TXMLBindingClassInfo* c : Chain(childInfo))
      walk.Met.insert(c->Name);
    // Descends with the class the child really has, not the expected one, so the subtree is judged
    // by the registrations in force there.
    Walk(*child, childInfo, where, childFree, walk);
  }
}

TWalk WalkFixture(std::string_view name)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath(name));
  TWalk walk;
  // Walk records children, not the node it is given, so the root's class is entered by hand.
  walk.Met.insert("TXMLCOLLADA");
  Walk(*root, InfoByName("TXMLCOLLADA"), "COLLADA", false, walk);
  return walk;
}

TEST(DAESchemaFixtures, EveryElementIsBoundByItsParentsRegistration)
{
  // Comparing with an empty vector instead of testing the size makes a failure print the offending
  // paths.
  for (const char* name : kDaeFigures)
    EXPECT_EQ(WalkFixture(name).Faults, std::vector<std::string>()) << name;
  for (const char* name : {"coverage-1.5.dae", "coverage-rest-1.5.dae"})
    EXPECT_EQ(WalkFixture(name).Faults, std::vector<std::string>()) << name;
}

TEST(DAESchemaFixtures, CoverageDocumentMeetsEveryElementClass)
{
  // Faults are left to the test above; this one looks at the classes met.
  const TWalk walk = WalkFixture("coverage-1.5.dae");
  // The document core's element classes, named one by one: the modules they
  // live in also hold classes of the effect and profile bindings.
  const std::set<std::string> core = {
    "TXMLAnimation_type", "TXMLAnimation_clip_type", "TXMLBind_material_type",
    "TXMLBind_material_type_technique_common", "TXMLCamera_type", "TXMLCamera_type_optics",
    "TXMLCamera_type_optics_technique_common", "TXMLCamera_type_optics_technique_common_orthographic",
    "TXMLCamera_type_optics_technique_common_perspective", "TXMLCamera_type_imager", "TXMLChannel_type",
    "TXMLController_type", "TXMLEffect_type", "TXMLGeometry_type", "TXMLImage_type", "TXMLImage_type_renderable",
    "TXMLImage_source_type", "TXMLImage_source_type_hex", "TXMLImage_type_init_from", "TXMLImage_mips_type",
    "TXMLImage_type_create_2d", "TXMLImage_type_create_2d_size_exact", "TXMLImage_type_create_2d_size_ratio",
    "TXMLImage_type_create_2d_array", "TXMLImage_type_create_2d_format", "TXMLImage_type_create_2d_format_hint",
    "TXMLImage_type_create_2d_init_from", "TXMLImage_type_create_3d", "TXMLImage_type_create_3d_size",
    "TXMLImage_type_create_3d_array", "TXMLImage_type_create_3d_format", "TXMLImage_type_create_3d_format_hint",
    "TXMLImage_type_create_3d_init_from", "TXMLImage_type_create_cube", "TXMLImage_type_create_cube_size",
    "TXMLImage_type_create_cube_array", "TXMLImage_type_create_cube_format",
    "TXMLImage_type_create_cube_format_hint", "TXMLImage_type_create_cube_init_from", "TXMLInstance_with_extra_type",
    "TXMLInstance_camera_type", "TXMLInstance_light_type", "TXMLInstance_node_type", "TXMLInstance_geometry_type",
    "TXMLInstance_controller_type", "TXMLInstance_material_type", "TXMLInstance_material_type_bind",
    "TXMLInstance_material_type_bind_vertex_input", "TXMLLibrary_animations_type",
    "TXMLLibrary_animation_clips_type", "TXMLLibrary_cameras_type", "TXMLLibrary_controllers_type",
    "TXMLLibrary_geometries_type", "TXMLLibrary_effects_type", "TXMLLibrary_force_fields_type",
    "TXMLLibrary_images_type", "TXMLLibrary_lights_type", "TXMLLibrary_materials_type", "TXMLLibrary_nodes_type",
    "TXMLLibrary_physics_materials_type", "TXMLLibrary_physics_models_type", "TXMLLibrary_physics_scenes_type",
    "TXMLLibrary_visual_scenes_type", "TXMLLibrary_joints_type", "TXMLLibrary_kinematics_models_type",
    "TXMLLibrary_articulated_systems_type", "TXMLLibrary_kinematics_scenes_type", "TXMLLibrary_formulas_type",
    "TXMLLight_type", "TXMLLight_type_technique_common", "TXMLLight_type_technique_common_ambient",
    "TXMLLight_type_technique_common_directional", "TXMLLight_type_technique_common_point",
    "TXMLLight_type_technique_common_spot", "TXMLLookat_type", "TXMLMaterial_type", "TXMLMesh_type",
    "TXMLMorph_type", "TXMLMorph_type_targets", "TXMLNode_type", "TXMLProfile_common_type",
    "TXMLProfile_common_type_technique", "TXMLProfile_common_type_technique_constant",
    "TXMLProfile_common_type_technique_lambert", "TXMLProfile_common_type_technique_phong",
    "TXMLProfile_common_type_technique_blinn", "TXMLProfile_common_type_technique_extra",
    "TXMLProfile_common_type_technique_extra_technique", "TXMLCOLLADA", "TXMLCOLLADA_scene", "TXMLSampler_type",
    "TXMLScale_type", "TXMLSkew_type", "TXMLSkin_type", "TXMLSkin_type_joints", "TXMLSkin_type_vertex_weights",
    "TXMLToken_array_type", "TXMLIdref_array_type", "TXMLName_array_type", "TXMLBool_array_type",
    "TXMLFloat_array_type", "TXMLInt_array_type", "TXMLSidref_array_type", "TXMLAccessor_type",
    "TXMLVisual_scene_type", "TXMLVisual_scene_type_evaluate_scene", "TXMLVisual_scene_type_evaluate_scene_render",
    "TXMLVisual_scene_type_evaluate_scene_render_instance_material",
    "TXMLVisual_scene_type_evaluate_scene_render_instance_material_technique_override",
    "TXMLVisual_scene_type_evaluate_scene_render_instance_material_bind"};
  std::vector<std::string> missed;
  for (const std::string& name : core)
  {
    // Separates a name that is missing from the binding table, such as a misspelt one, from a
    // class that exists but isn't in the document.
    EXPECT_NE(InfoByName(name), nullptr) << name;
    if (!walk.Met.count(name))
      missed.push_back(name);
  }
  // The set drops repeats, so a name entered twice makes the count fall short. This number has to
  // change together with the list.
  EXPECT_EQ(core.size(), 110u);
  EXPECT_EQ(missed, std::vector<std::string>());
}

// The element classes a document can reach from its root through the
// registration tables.
std::set<std::string> ReachableFromTheRoot()
{
  std::set<std::string> reached{"TXMLCOLLADA"};
  std::vector<const TXMLBindingClassInfo*> open{InfoByName("TXMLCOLLADA")};
  // Each class enters the open list once, when its insertion into the reached set succeeds. That
  // ends the loop even where element types nest in themselves or in each other. Registered classes
  // without an entry in the binding table are passed over.
  while (!open.empty())
  {
    const TXMLBindingClassInfo* info = open.back();
    open.pop_back();
    for (const TXMLRegistrationInfo& r : info->Registrations)
      if (const TXMLBindingClassInfo* child = InfoByName(r.ClassName); child && reached.insert(r.ClassName).second)
        open.push_back(child);
  }
  return reached;
}

// Every fixture of the binding tests, walked from its root: together they
// meet every element class that a document can reach.
TEST(DAESchemaFixtures, AllFixturesTogetherMeetEveryReachableClass)
{
  std::set<std::string> met;
  // Picks up each .dae file in the tree, subdirectories included, so a new fixture joins without
  // an edit here. The iteration order isn't specified, and doesn't matter because the results are
  // merged into one set.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::recursive_directory_iterator(KARVONA_TEST_DATA_DIR "/dae"))
  {
    if (entry.path().extension() != ".dae")
      continue;
    // WalkFixture puts the data directory in front again, so it needs the path relative to it,
    // with any subdirectory kept.
    const TWalk walk = WalkFixture(std::filesystem::relative(entry.path(), KARVONA_TEST_DATA_DIR "/dae").string());
    met.insert(walk.Met.begin(), walk.Met.end());
  }
  std::vector<std::string> missed;
  // The comparison runs one way: names met but not reachable, such as binding bases, are no
  // failure.
  for (const std::string& name : ReachableFromTheRoot())
    if (!met.count(name))
      missed.push_back(name);
  EXPECT_EQ(missed, std::vector<std::string>());
}

} // namespace
