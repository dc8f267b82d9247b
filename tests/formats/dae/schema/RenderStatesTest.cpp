// The render-state classes: their families and counts, the neighbours'
// stated shapes, which container binds which state, the value conversions
// and the texture states.
#include "BindingWalk.h"
#include "Documents.h"

#include "platform/xml/XMLErrors.h"
#include "platform/xml/XMLValue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace
{

// Gives the class of the object behind the pointer, whatever interface the pointer has; the
// pointer must not be null.
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

// The names are looked up with DAEBindingInfo and the result is used without a null check, so each
// must be a registered binding class.
constexpr const char* kContainers[] = {"TXMLProfile_glsl_type_technique_pass_states", "TXMLCg_pass_type_states",
                                       "TXMLProfile_gles_type_technique_pass_states", "TXMLGles2_pass_type_states"};

// Every state class the four containers reach: their own registrations and
// those of the compound states, but not the samplers and the pipeline value
// that belong to the effect bindings.
std::set<std::string> RenderStateClasses()
{
  // A set, because the containers share many states: a class registered by several of them must
  // count once.
  std::set<std::string> states;
  for (const char* container : kContainers)
    for (const TXMLRegistrationInfo& r : DAEBindingInfo(container)->Registrations)
    {
      states.insert(r.ClassName);
      // Goes one level below the state. TXMLStencil_func adds itself and its three parts for func,
      // ref and mask, while TXMLTexture2D adds only itself, since its "value" is a TXMLFx_ sampler
      // and is filtered out.
      for (const TXMLRegistrationInfo& part : DAEBindingInfo(r.ClassName)->Registrations)
        if (!std::string_view(part.ClassName).starts_with("TXMLFx_") &&
            !std::string_view(part.ClassName).starts_with("TXMLGles_"))
          states.insert(part.ClassName);
    }
  return states;
}

std::string Joined(const std::vector<std::string>& parts)
{
  // The blank goes in front of each part but the first, so an empty list gives an empty string.
  // The shape table relies on this for states that register nothing.
  std::string text;
  for (const std::string& p : parts)
    text += (text.empty() ? "" : " ") + p;
  return text;
}

// The family of a state class, from its properties: "value/param TYPE",
// "indexed TYPE", "compound", "texture target" or "pipeline".
std::string FamilyOf(const TXMLBindingClassInfo& info)
{
  std::vector<std::string> names;
  // Both flags start true and stay true for a class without properties, which is why the compound
  // case below also asks for a non-empty name list.
  bool attributes = true, elements = true;
  for (const TXMLPropertyInfo& p : info.Properties)
  {
    names.push_back(p.XMLName);
    attributes = attributes && p.Kind == TXMLMemberKind::Attribute;
    elements = elements && p.Kind == TXMLMemberKind::Element;
  }
  // The names are joined in interface order, so "value param index" and "index value param" are
  // different shapes. The first is the indexed family, the second the texture targets.
  const std::string shape = Joined(names);
  // The family carries the type of the value: a state with "value" as a Boolean attribute and
  // "param" gives "value/param Boolean".
  if (attributes && shape == "value param")
    return std::string("value/param ") + info.Properties[0].Type;
  // An index of a type other than UInt32 falls through to "other", which the expected counts do
  // not contain.
  if (attributes && shape == "value param index" && std::string_view(info.Properties[2].Type) == "UInt32")
    return std::string("indexed ") + info.Properties[0].Type;
  // Here the sampler is a child element and the parameter the text of another child, unlike the
  // families above that keep both in attributes.
  if (shape == "index value param" && info.Properties[1].Kind == TXMLMemberKind::Element &&
      info.Properties[2].Kind == TXMLMemberKind::TextElement)
    return "texture target";
  // Has to come before the compound case: the pipeline's single property is an element too and
  // would be taken there.
  if (elements && shape == "value" && std::string_view(info.Properties[0].Type) == "TXMLGles_texture_pipeline_type")
    return "pipeline";
  if (elements && !names.empty())
  {
    // Each part is classified by a recursive call and must be a value/param state itself.
    // Otherwise the result names the offending type, a family that the test does not expect, so
    // the comparison fails with the cause in its text.
    for (const TXMLPropertyInfo& p : info.Properties)
      if (!FamilyOf(*DAEBindingInfo(p.Type)).starts_with("value/param"))
        return "compound of " + std::string(p.Type);
    return "compound";
  }
  return "other: " + shape;
}

TEST(DAESchemaRenderStates, FamiliesAndUnitsHaveTheirStatedCounts)
{
  const std::set<std::string> states = RenderStateClasses();
  // The family counts below add up to this number, and so do the area counts; a state class added
  // to a container changes all three.
  EXPECT_EQ(states.size(), 139u);
  std::map<std::string, int> families, units;
  for (const std::string& name : states)
  {
    const TXMLBindingClassInfo* info = DAEBindingInfo(name);
    // Stops the test at once, as the lines after it read through the pointer.
    ASSERT_NE(info, nullptr) << name;
    EXPECT_FALSE(info->Stub) << name;
    EXPECT_STREQ(info->Base, "TXMLNode") << name;
    ++families[FamilyOf(*info)];
    // The unit is the part of the module name after its last dot, so a name ending in ".Blend"
    // counts under "Blend". Without a dot, rfind gives npos, adding 1 wraps to 0, and the whole
    // name is used.
    std::string unit(info->Module);
    ++units[unit.substr(unit.rfind('.') + 1)];
  }
  const std::map<std::string, int> expectedFamilies = {
    {"value/param text", 49},  {"value/param Boolean", 33}, {"value/param Double", 9}, {"value/param Single", 2},
    {"value/param UInt8", 5},  {"value/param Int64", 1},    {"indexed Boolean", 8},    {"indexed text", 8},
    {"indexed Double", 5},     {"compound", 12},            {"texture target", 6},     {"pipeline", 1}};
  // Whole maps are compared, so an unexpected family such as one starting with "other: " fails the
  // test as surely as a wrong count.
  EXPECT_EQ(families, expectedFamilies);
  // Grouped by the areas that share a purpose: blend; colour, alpha, logic
  // and dither; stencil; culling and scissor; lights; material, clip and
  // matrix; texture units; fog and the rest; depth; points, lines and
  // polygons; multisampling.
  const std::vector<std::pair<std::vector<std::string>, int>> areas = {
    {{"Blend"}, 14},          {{"Color", "Alpha", "Logic", "Dither"}, 13}, {{"Stencil"}, 23},
    {{"Cull", "Scissor"}, 4}, {{"Light"}, 16},                             {{"Material", "Clip", "Matrix"}, 9},
    {{"Texture"}, 15},        {{"Fog", "Misc"}, 12},                       {{"Depth"}, 7},
    {{"Point", "Line", "Polygon"}, 20}, {{"Sample"}, 6}};
  // Summed over all areas and compared with the number of classes, it shows that no class lies in
  // a unit that the table leaves out.
  int total = 0;
  for (const auto& [names, count] : areas)
  {
    int found = 0;
    for (const std::string& unit : names)
      found += units[unit];
    EXPECT_EQ(found, count) << Joined(names);
    total += found;
  }
  EXPECT_EQ(total, 139);

  // Value/param operations come as Value, Param (, Index): getters, then setters.
  const TXMLBindingClassInfo* light = DAEBindingInfo("TXMLLight_enable");
  EXPECT_EQ(std::vector<std::string>(light->Operations.begin(), light->Operations.end()),
            (std::vector<std::string>{"Get_Value", "Get_Param", "Get_Index", "Set_Value", "Set_Param", "Set_Index"}));
}

TEST(DAESchemaRenderStates, ContainerSetsHaveTheirStatedSizes)
{
  // Returns "tag=class" strings in registration order. Comparing two such lists therefore checks
  // tags, classes and order together, which is how the Cg set is held equal to the GLSL set.
  const auto tags = [](const char* container) {
    std::vector<std::string> result;
    for (const TXMLRegistrationInfo& r : DAEBindingInfo(container)->Registrations)
      result.push_back(std::string(r.Tag) + "=" + r.ClassName);
    return result;
  };
  EXPECT_EQ(tags("TXMLProfile_glsl_type_technique_pass_states").size(), 104u);
  EXPECT_EQ(tags("TXMLCg_pass_type_states"), tags("TXMLProfile_glsl_type_technique_pass_states"));
  EXPECT_EQ(tags("TXMLProfile_gles_type_technique_pass_states").size(), 69u);
  EXPECT_EQ(tags("TXMLGles2_pass_type_states").size(), 32u);
}

// Each state class the pass-state containers register, with what its
// construction registers and its property names in interface order.
constexpr const char* kStatedNeighbours =
    "TXMLAlpha_func | func=TXMLAlpha_func_func value=TXMLAlpha_func_value | func value\n"
    "TXMLBlend_func | src=TXMLBlend_func_src dest=TXMLBlend_func_dest | src dest\n"
    "TXMLBlend_func_separate | src_rgb=TXMLBlend_func_separate_src_rgb dest_rgb=TXMLBlend_func_separate_dest_rgb src_alpha=TXMLBlend_func_separate_src_alpha dest_alpha=TXMLBlend_func_separate_dest_alpha | src_rgb dest_rgb src_alpha dest_alpha\n"
    "TXMLBlend_equation |  | value param\n"
    "TXMLBlend_equation_separate | rgb=TXMLBlend_equation_separate_rgb alpha=TXMLBlend_equation_separate_alpha | rgb alpha\n"
    "TXMLColor_material | face=TXMLColor_material_face mode=TXMLColor_material_mode | face mode\n"
    "TXMLCull_face |  | value param\n"
    "TXMLDepth_func |  | value param\n"
    "TXMLFog_mode |  | value param\n"
    "TXMLFog_coord_src |  | value param\n"
    "TXMLFront_face |  | value param\n"
    "TXMLLight_model_color_control |  | value param\n"
    "TXMLLogic_op |  | value param\n"
    "TXMLPolygon_mode | face=TXMLPolygon_mode_face mode=TXMLPolygon_mode_mode | face mode\n"
    "TXMLShade_model |  | value param\n"
    "TXMLStencil_func | func=TXMLStencil_func_func ref=TXMLStencil_func_ref mask=TXMLStencil_func_mask | func ref mask\n"
    "TXMLStencil_op | fail=TXMLStencil_op_fail zfail=TXMLStencil_op_zfail zpass=TXMLStencil_op_zpass | fail zfail zpass\n"
    "TXMLStencil_func_separate | front=TXMLStencil_func_separate_front back=TXMLStencil_func_separate_back ref=TXMLStencil_func_separate_ref mask=TXMLStencil_func_separate_mask | front back ref mask\n"
    "TXMLStencil_op_separate | face=TXMLStencil_op_separate_face fail=TXMLStencil_op_separate_fail zfail=TXMLStencil_op_separate_zfail zpass=TXMLStencil_op_separate_zpass | face fail zfail zpass\n"
    "TXMLStencil_mask_separate | face=TXMLStencil_mask_separate_face mask=TXMLStencil_mask_separate_mask | face mask\n"
    "TXMLLight_enable |  | value param index\n"
    "TXMLLight_ambient |  | value param index\n"
    "TXMLLight_diffuse |  | value param index\n"
    "TXMLLight_specular |  | value param index\n"
    "TXMLLight_position |  | value param index\n"
    "TXMLLight_constant_attenuation |  | value param index\n"
    "TXMLLight_linear_attenuation |  | value param index\n"
    "TXMLLight_quadratic_attenuation |  | value param index\n"
    "TXMLLight_spot_cutoff |  | value param index\n"
    "TXMLLight_spot_direction |  | value param index\n"
    "TXMLLight_spot_exponent |  | value param index\n"
    "TXMLTexture1D | value=TXMLFx_sampler1D_type | index value param\n"
    "TXMLTexture2D | value=TXMLFx_sampler2D_type | index value param\n"
    "TXMLTexture3D | value=TXMLFx_sampler3D_type | index value param\n"
    "TXMLTextureCUBE | value=TXMLFx_samplerCUBE_type | index value param\n"
    "TXMLTextureRECT | value=TXMLFx_samplerRECT_type | index value param\n"
    "TXMLTextureDEPTH | value=TXMLFx_samplerDEPTH_type | index value param\n"
    "TXMLTexture1D_enable |  | value param index\n"
    "TXMLTexture2D_enable |  | value param index\n"
    "TXMLTexture3D_enable |  | value param index\n"
    "TXMLTextureCUBE_enable |  | value param index\n"
    "TXMLTextureRECT_enable |  | value param index\n"
    "TXMLTextureDEPTH_enable |  | value param index\n"
    "TXMLTexture_env_color |  | value param index\n"
    "TXMLTexture_env_mode |  | value param index\n"
    "TXMLClip_plane |  | value param index\n"
    "TXMLClip_plane_enable |  | value param index\n"
    "TXMLBlend_color |  | value param\n"
    "TXMLColor_mask |  | value param\n"
    "TXMLDepth_bounds |  | value param\n"
    "TXMLDepth_mask |  | value param\n"
    "TXMLDepth_range |  | value param\n"
    "TXMLFog_density |  | value param\n"
    "TXMLFog_start |  | value param\n"
    "TXMLFog_end |  | value param\n"
    "TXMLFog_color |  | value param\n"
    "TXMLLight_model_ambient |  | value param\n"
    "TXMLLighting_enable |  | value param\n"
    "TXMLLine_stipple |  | value param\n"
    "TXMLLine_width |  | value param\n"
    "TXMLMaterial_ambient |  | value param\n"
    "TXMLMaterial_diffuse |  | value param\n"
    "TXMLMaterial_emission |  | value param\n"
    "TXMLMaterial_shininess |  | value param\n"
    "TXMLMaterial_specular |  | value param\n"
    "TXMLModel_view_matrix |  | value param\n"
    "TXMLPoint_distance_attenuation |  | value param\n"
    "TXMLPoint_fade_threshold_size |  | value param\n"
    "TXMLPoint_size |  | value param\n"
    "TXMLPoint_size_min |  | value param\n"
    "TXMLPoint_size_max |  | value param\n"
    "TXMLPolygon_offset |  | value param\n"
    "TXMLProjection_matrix |  | value param\n"
    "TXMLScissor |  | value param\n"
    "TXMLStencil_mask |  | value param\n"
    "TXMLAlpha_test_enable |  | value param\n"
    "TXMLBlend_enable |  | value param\n"
    "TXMLColor_logic_op_enable |  | value param\n"
    "TXMLColor_material_enable |  | value param\n"
    "TXMLCull_face_enable |  | value param\n"
    "TXMLDepth_bounds_enable |  | value param\n"
    "TXMLDepth_clamp_enable |  | value param\n"
    "TXMLDepth_test_enable |  | value param\n"
    "TXMLDither_enable |  | value param\n"
    "TXMLFog_enable |  | value param\n"
    "TXMLLight_model_local_viewer_enable |  | value param\n"
    "TXMLLight_model_two_side_enable |  | value param\n"
    "TXMLLine_smooth_enable |  | value param\n"
    "TXMLLine_stipple_enable |  | value param\n"
    "TXMLLogic_op_enable |  | value param\n"
    "TXMLMultisample_enable |  | value param\n"
    "TXMLNormalize_enable |  | value param\n"
    "TXMLPoint_smooth_enable |  | value param\n"
    "TXMLPolygon_offset_fill_enable |  | value param\n"
    "TXMLPolygon_offset_line_enable |  | value param\n"
    "TXMLPolygon_offset_point_enable |  | value param\n"
    "TXMLPolygon_smooth_enable |  | value param\n"
    "TXMLPolygon_stipple_enable |  | value param\n"
    "TXMLRescale_normal_enable |  | value param\n"
    "TXMLSample_alpha_to_coverage_enable |  | value param\n"
    "TXMLSample_alpha_to_one_enable |  | value param\n"
    "TXMLSample_coverage_enable |  | value param\n"
    "TXMLScissor_test_enable |  | value param\n"
    "TXMLStencil_test_enable |  | value param\n"
    "TXMLTexture_pipeline | value=TXMLGles_texture_pipeline_type | value\n"
  ;

TEST(DAESchemaRenderStates, RegisteredStatesHaveTheirStatedShape)
{
  std::istringstream lines(kStatedNeighbours);
  std::vector<std::string> differences;
  int checked = 0;
  for (std::string line; std::getline(lines, line);)
  {
    // The fields are class, registrations and properties. For "TXMLBlend_equation |  | value
    // param" the first bar is found at 18 and the second at 21, so the registrations have length
    // 21 - 18 - 3 = 0 and the properties begin at 24.
    const size_t bar1 = line.find(" | "), bar2 = line.find(" | ", bar1 + 3);
    const std::string name = line.substr(0, bar1);
    const std::string registrations = line.substr(bar1 + 3, bar2 - bar1 - 3);
    const std::string properties = line.substr(bar2 + 3);
    const TXMLBindingClassInfo* info = DAEBindingInfo(name);
    if (!info)
    {
      // Noted and skipped, so one missing class does not hide the differences of the rows after
      // it. It is not counted in "checked" either.
      differences.push_back(name + ": missing");
      continue;
    }
    std::vector<std::string> regs, props;
    for (const TXMLRegistrationInfo& r : info->Registrations)
      regs.push_back(std::string(r.Tag) + "=" + r.ClassName);
    for (const TXMLPropertyInfo& p : info->Properties)
      props.push_back(p.XMLName);
    // The joined strings keep the order, so the same registrations in another sequence are a
    // difference.
    if (Joined(regs) != registrations)
      differences.push_back(name + ": registers '" + Joined(regs) + "', stated '" + registrations + "'");
    if (Joined(props) != properties)
      differences.push_back(name + ": properties '" + Joined(props) + "', stated '" + properties + "'");
    ++checked;
  }
  EXPECT_EQ(differences, std::vector<std::string>());
  // Guards the table itself: with rows lost from it the list of differences would still be empty.
  EXPECT_EQ(checked, 105);
}

TEST(DAESchemaRenderStates, FixtureIsBoundAllTheWayDown)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("states.dae"));
  TBindingWalk walk;
  WalkBindings(*root, DAEBindingInfo("TXMLCOLLADA"), "COLLADA", false, {}, walk);
  EXPECT_EQ(walk.Faults, std::vector<std::string>());
  std::vector<std::string> missed;
  // The walk proves that what stands in the fixture is bound correctly; this loop proves that each
  // state class stands there at all.
  for (const std::string& name : RenderStateClasses())
    if (!walk.Met.count(name))
      missed.push_back(name);
  EXPECT_EQ(missed, std::vector<std::string>());
}

std::shared_ptr<IXMLEffect_type> EffectBody(std::string_view profiles)
{
  return LoadColladaBody("<library_effects><effect>" + std::string(profiles) + "</effect></library_effects>")
    ->Get_Library_effects()
    ->Get_Item(0)
    ->Get_Effect()
    ->Get_Item(0);
}

std::string Pass(std::string_view profile, std::string_view states)
{
  // Builds one technique with one pass, which is why the helpers below can take item 0 at each
  // step. For "profile_GLES" and "<fog_enable/>" the state ends up in
  // profile_GLES/technique/pass/states. The states are inserted as raw XML and must be
  // well-formed.
  return "<" + std::string(profile) + "><technique sid=\"t\"><pass><states>" + std::string(states) +
         "</states></pass></technique></" + std::string(profile) + ">";
}

std::shared_ptr<IXMLProfile_glsl_type_technique_pass_states> GlslStates(std::string_view states)
{
  // Only the states node is returned; the effect, technique and pass on the way to it are
  // temporaries.
  return EffectBody(Pass("profile_GLSL", states))
    ->Get_Profile_GLSL()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_States();
}

std::shared_ptr<IXMLCg_pass_type_states> CgStates(std::string_view states)
{
  // The tag is "profile_CG" in capitals, although the classes are spelt with "Cg"; a tag has to
  // match exactly.
  return EffectBody(Pass("profile_CG", states))
    ->Get_Profile_CG()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_States();
}

std::shared_ptr<IXMLProfile_gles_type_technique_pass_states> GlesStates(std::string_view states)
{
  return EffectBody(Pass("profile_GLES", states))
    ->Get_Profile_GLES()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_States();
}

std::shared_ptr<IXMLGles2_pass_type_states> Gles2States(std::string_view states)
{
  return EffectBody(Pass("profile_GLES2", states))
    ->Get_Profile_GLES2()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_States();
}

TEST(DAESchemaRenderStates, CgAndGlslStatesAreTwoClassesOverTheSameStates)
{
  std::shared_ptr<IXMLEffect_type> effect =
    LoadColladaFile(DaeFixturePath("states.dae"))->Get_Library_effects()->Get_Item(0)->Get_Effect()->Get_Item(0);
  std::shared_ptr<IXMLProfile_glsl_type_technique_pass_states> glsl =
    effect->Get_Profile_GLSL()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_States();
  std::shared_ptr<IXMLCg_pass_type_states> cg =
    effect->Get_Profile_CG()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_States();
  // The two containers register the same states but are separate classes, so neither may answer
  // the other's interface, as the casts below check in both directions.
  EXPECT_NE(ClassOf(glsl), ClassOf(cg));
  try
  {
    // The pointer is turned into a plain node pointer first, so the cast has to decide by the
    // object and not by the static type it was given.
    XMLCast<IXMLProfile_glsl_type_technique_pass_states>(std::shared_ptr<TXMLNode>(cg));
    ADD_FAILURE() << "a Cg pass's states answered the GLSL interface";
  }
  catch (const EIntfCastError& e)
  {
    // The German message is compared as UTF-8 bytes: C3 BC is the u with diaeresis. The escape
    // ends there because the "t" that follows is not a hexadecimal digit.
    EXPECT_EQ(e.Message(), "Interface nicht unterst\xC3\xBCtzt");
  }
  EXPECT_THROW(XMLCast<IXMLCg_pass_type_states>(std::shared_ptr<TXMLNode>(glsl)), EIntfCastError);
  EXPECT_EQ(ClassOf(cg->Get_Alpha_func()), ClassOf(glsl->Get_Alpha_func()));
  EXPECT_EQ(ClassOf(cg->Get_Texture2D()), "TXMLTexture2D");
  // One registration list serves both sides, since ContainerSetsHaveTheirStatedSizes requires the
  // two lists to be equal. Each tag has to lead to the same state class in both passes.
  for (const TXMLRegistrationInfo& r : DAEBindingInfo("TXMLCg_pass_type_states")->Registrations)
    EXPECT_EQ(ClassOf(cg->ChildNodes()->Nodes(r.Tag)), ClassOf(glsl->ChildNodes()->Nodes(r.Tag))) << r.Tag;

  // A state standing twice: the getter gives the first, ChildNodes both.
  EXPECT_EQ(cg->Get_Light_enable()->Get_Index(), 0u);
  int planes = 0;
  // Goes through the children by index because a lookup by tag gives a single node. Each
  // comparison adds 0 or 1 to the count.
  for (int i = 0; i < cg->ChildNodes()->Count(); ++i)
    planes += cg->ChildNodes()->Nodes(i)->LocalName() == "clip_plane";
  EXPECT_EQ(planes, 2);
}

TEST(DAESchemaRenderStates, EachContainerBindsOnlyItsOwnStates)
{
  struct TCase
  {
    // Used only to name the container in a failure message.
    const char* Where;
    std::shared_ptr<TXMLNode> States;
    const char* Tag;
    const char* Class;
  };
  // All three containers get the same body, so a difference in class can only come from the
  // container. A state that a container does not register stays in the tree as a plain TXMLNode.
  const char* const body = "<blend_color/><sample_coverage/><sample_alpha_to_one_enable/><color_logic_op_enable/>"
                           "<logic_op_enable/><texture_pipeline/><point_size_enable/>";
  const std::shared_ptr<TXMLNode> glsl = GlslStates(body), gles = GlesStates(body), gles2 = Gles2States(body);
  // Most tags appear twice, once under a container that binds them and once under one that does
  // not, so a registration added to the wrong set is caught as well as a lost one.
  const TCase cases[] = {
    {"GLES", gles, "blend_color", "TXMLNode"},
    {"GLSL", glsl, "blend_color", "TXMLBlend_color"},
    {"GLSL", glsl, "sample_coverage", "TXMLNode"},
    {"GLES2", gles2, "sample_coverage", "TXMLSample_coverage"},
    {"GLES2", gles2, "sample_alpha_to_one_enable", "TXMLNode"},
    {"GLES", gles, "sample_alpha_to_one_enable", "TXMLSample_alpha_to_one_enable"},
    {"GLES", gles, "color_logic_op_enable", "TXMLColor_logic_op_enable"},
    {"GLES", gles, "logic_op_enable", "TXMLNode"},
    {"GLSL", glsl, "logic_op_enable", "TXMLLogic_op_enable"},
    {"GLSL", glsl, "texture_pipeline", "TXMLNode"},
    {"GLES", gles, "texture_pipeline", "TXMLTexture_pipeline"},
    {"GLSL", glsl, "point_size_enable", "TXMLNode"},
    {"GLES2", gles2, "point_size_enable", "TXMLPoint_size_enable"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ClassOf(c.States->ChildNodes()->Nodes(c.Tag)), c.Class) << c.Where << " " << c.Tag;

  // One tag, three classes under the three stencil compounds.
  std::shared_ptr<IXMLCg_pass_type_states> cg =
    CgStates("<stencil_func><mask/></stencil_func><stencil_func_separate><mask/></stencil_func_separate>"
             "<stencil_mask_separate><mask/></stencil_mask_separate>");
  EXPECT_EQ(ClassOf(cg->Get_Stencil_func()->Get_Mask()), "TXMLStencil_func_mask");
  EXPECT_EQ(ClassOf(cg->Get_Stencil_func_separate()->Get_Mask()), "TXMLStencil_func_separate_mask");
  EXPECT_EQ(ClassOf(cg->Get_Stencil_mask_separate()->Get_Mask()), "TXMLStencil_mask_separate_mask");
}

TEST(DAESchemaRenderStates, ValuesConvertByTheirStatedTypes)
{
  // Several values here do not fit their types. Loading accepts them all, because the text is
  // converted only when a getter reads it; the errors expected below come from the getters.
  std::shared_ptr<IXMLCg_pass_type_states> cg = CgStates(
    "<blend_enable value=\"true\" param=\"b\"/><stencil_func><ref value=\"255\"/></stencil_func>"
    "<stencil_mask value=\"4294967295\"/><light_enable index=\"-1\" value=\"yes\"/><alpha_func><value/></alpha_func>"
    "<fog_density value=\"0.1\"/><scissor value=\" 0 0 , 640 x\"/>");

  std::shared_ptr<IXMLBlend_enable> blend = cg->Get_Blend_enable();
  EXPECT_TRUE(blend->Get_Value());
  blend->Set_Value(false);
  // The setter replaces the text in place: the attribute keeps its position and "param" is
  // untouched. Booleans are written in lower case.
  EXPECT_EQ(blend->XML(), "<blend_enable value=\"false\" param=\"b\"/>");
  EXPECT_FALSE(blend->Get_Value());
  // Each setter writes its own attribute only.
  blend->Set_Param("p");
  EXPECT_EQ(blend->XML(), "<blend_enable value=\"false\" param=\"p\"/>");

  std::shared_ptr<IXMLStencil_func_ref> ref = cg->Get_Stencil_func()->Get_Ref();
  EXPECT_EQ(ref->Get_Value(), 255);
  // The two values lie one step outside the range 0 to 255 at either end. SetAttribute stores the
  // text unchecked, and the range is tested when the getter converts it.
  for (const char* text : {"256", "-1"})
  {
    ref->SetAttribute("value", text);
    EXPECT_THROW(ref->Get_Value(), EVariantOverflowError) << text;
  }

  // The largest unsigned 32-bit number has to arrive as a positive value; a signed 32-bit type
  // could not hold it.
  EXPECT_EQ(cg->Get_Stencil_mask()->Get_Value(), 4294967295LL);

  std::shared_ptr<IXMLLight_enable> light = cg->Get_Light_enable();
  // The text "-1" is read as an unsigned 32-bit index and wraps to 4294967295, that is 2^32 - 1.
  // The stencil reference above throws for the same text, so the two conversions must not be
  // merged.
  EXPECT_EQ(light->Get_Index(), 4294967295u);
  // Writes the value just read, which turns the stored text "-1" into "4294967295".
  light->Set_Index(4294967295u);
  // The element has no "param" attribute; a missing text attribute reads as an empty string and
  // does not throw.
  EXPECT_EQ(light->Get_Param(), "");
  EXPECT_EQ(light->AttributeNodes()->FindNode("index")->Text(), "4294967295");
  // "yes" is not accepted as a Boolean, and the failure is a type cast error, not an overflow.
  EXPECT_THROW(light->Get_Value(), EVariantTypeCastError);
  // 2^32 is one more than the type can hold. Wrapping applies to -1 but not to numbers above the
  // range.
  light->SetAttribute("index", "4294967296");
  EXPECT_THROW(light->Get_Index(), EVariantOverflowError);

  std::shared_ptr<IXMLAlpha_func_value> alpha = cg->Get_Alpha_func()->Get_Value();
  // The Single nearest to 0.1 is widened before it is written, so the text shows its digits to 15
  // places, 0.100000001490116. Reading that text back gives the same Single again.
  alpha->Set_Value(0.1f);
  EXPECT_EQ(alpha->AttributeNodes()->FindNode("value")->Text(), "0.100000001490116");
  EXPECT_EQ(alpha->Get_Value(), 0.1f);

  // This state is a Double, so the text gives exactly the literal 0.1. Reading it as a Single
  // would give about 0.10000000149 and fail the comparison.
  EXPECT_EQ(cg->Get_Fog_density()->Get_Value(), 0.1);
  // A list of numbers is held as text: the leading blank, the comma and the stray "x" all come
  // back as they were written.
  EXPECT_EQ(cg->Get_Scissor()->Get_Value(), " 0 0 , 640 x");
  cg->Get_Scissor()->Set_Value("1 2 3");
  EXPECT_EQ(cg->Get_Scissor()->Get_Value(), "1 2 3");

  std::shared_ptr<IXMLSample_coverage_value> coverage =
    Gles2States("<sample_coverage><value value=\"0.123456789\" param=\"c\"/></sample_coverage>")
      ->Get_Sample_coverage()
      ->Get_Value();
  char digits[32];
  // Widening to double and printing 15 digits makes the rounding to Single visible: 0.123456789
  // has become 0.123456791043282.
  std::snprintf(digits, sizeof digits, "%.15g", static_cast<double>(coverage->Get_Value()));
  EXPECT_STREQ(digits, "0.123456791043282");
  // Writing the parameter must not rewrite the value from its rounded form, so the original nine
  // digits are still in the attribute.
  coverage->Set_Param("d");
  EXPECT_EQ(coverage->AttributeNodes()->FindNode("value")->Text(), "0.123456789");
  // 1e39 is a valid Double but lies beyond the largest Single, about 3.4e38, so the getter reports
  // an overflow.
  coverage->SetAttribute("value", "1e39");
  EXPECT_THROW(coverage->Get_Value(), EVariantOverflowError);
}

TEST(DAESchemaRenderStates, TextureTargetsHoldTheirSamplerAndParameterAsChildren)
{
  std::shared_ptr<IXMLCg_pass_type_states> cg =
    CgStates("<texture2D index=\"3\"><value><wrap_s>CLAMP</wrap_s></value></texture2D>"
             "<texture2D_enable index=\"3\" value=\"true\"/><textureDEPTH><param>d</param></textureDEPTH>");
  std::shared_ptr<IXMLTexture2D> texture = cg->Get_Texture2D();
  EXPECT_EQ(texture->Get_Index(), 3u);
  // "value" is a child element here, bound as a full sampler object with members of its own, where
  // the other states hold a simple attribute.
  std::shared_ptr<IXMLFx_sampler2D_type> sampler = texture->Get_Value();
  EXPECT_EQ(ClassOf(sampler), "TXMLFx_sampler2D_type");
  EXPECT_EQ(sampler->Get_Wrap_s(), "CLAMP");
  // The element has no "param" yet, so the setter has to create the child element. The checks
  // below make sure that it did not write an attribute of the same name instead.
  texture->Set_Param("tex");
  EXPECT_EQ(texture->Get_Param(), "tex");
  EXPECT_FALSE(texture->HasAttribute("param"));
  EXPECT_EQ(texture->ChildNodes()->FindNode("param")->XML(), "<param>tex</param>");
  EXPECT_EQ(cg->Get_TextureDEPTH()->Get_Param(), "d");

  std::shared_ptr<IXMLTexture2D_enable> enable = cg->Get_Texture2D_enable();
  EXPECT_TRUE(enable->Get_Value());
  // The same call on the enabling state writes an attribute. The new one goes after the existing
  // index and value, which the exact XML below depends on.
  enable->Set_Param("on");
  EXPECT_EQ(enable->XML(), "<texture2D_enable index=\"3\" value=\"true\" param=\"on\"/>");

  const TXMLBindingClassInfo* pipeline = DAEBindingInfo("TXMLTexture_pipeline");
  // The pipeline offers a getter for its value and nothing else: no parameter, no index and no
  // setter.
  EXPECT_EQ(std::vector<std::string>(pipeline->Operations.begin(), pipeline->Operations.end()),
            std::vector<std::string>{"Get_Value"});
  std::shared_ptr<IXMLTexture_pipeline> gles =
    GlesStates("<texture_pipeline sid=\"x\"><value><texenv operator=\"ADD\"/></value></texture_pipeline>")
      ->Get_Texture_pipeline();
  // The chain goes from the state through its "value" child into the pipeline's own texenv list,
  // so it fails if either level is left unbound.
  EXPECT_EQ(gles->Get_Value()->Get_Texenv()->Get_Item(0)->Get_Operator(), "ADD");
}

} // namespace
