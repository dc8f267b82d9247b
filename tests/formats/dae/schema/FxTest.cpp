// The effect-parameter classes: effect instances and their settings, the
// common-profile values the import reads, samplers, annotations, arrays and
// user types, shader sources.
#include "Documents.h"

#include "platform/xml/XMLErrors.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Takes the first material of the first library, so the document must hold at least one
// library_materials with a material in it.
std::shared_ptr<IXMLMaterial_type> FirstMaterial(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_materials()->Get_Item(0)->Get_Material()->Get_Item(0);
}

// The counterpart for effects, with the same need: a library_effects that holds an effect.
std::shared_ptr<IXMLEffect_type> FirstEffect(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_effects()->Get_Item(0)->Get_Effect()->Get_Item(0);
}

// Runs the call and returns the message of the Exception it throws. Anything not derived from
// Exception passes through and fails the test on its own.
std::string ThrownMessage(const std::function<void()>& call)
{
  try
  {
    call();
  }
  catch (const Exception& e)
  {
    return e.Message();
  }
  // A marker instead of an empty string, so a call that unexpectedly succeeds shows plainly in the
  // failed comparison.
  return "(nothing thrown)";
}

// What the import reads: the effect reference, the common parameters and the
// colour-or-texture values. Probing absent ones appends empty elements and
// changes nothing else.
TEST(DAESchemaFx, ImportRoadReadsTheCommonProfile)
{
  const std::string body =
    "<library_effects><effect id=\"fx\"><profile_COMMON><newparam sid=\"surf\"><surface type=\"2D\"/></newparam>"
    "<technique sid=\"t\"><lambert><diffuse><color>1 0 0 1</color><texture texture=\"surf\" texcoord=\"UV0\"/>"
    "</diffuse></lambert><extra><technique profile=\"K\"><displacement><texture texture=\"bump\"/></displacement>"
    "</technique></extra></technique></profile_COMMON></effect></library_effects>"
    "<library_materials><material id=\"m\"><instance_effect url=\"#fx\"/></material></library_materials>";
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(body);
  // Taken before the first getter, because a getter may itself add elements; taken later, the
  // snapshot could already hold them.
  const std::string before = root->OwnerDocument()->XML();

  EXPECT_EQ(FirstMaterial(root)->Get_Instance_effect()->Get_Url(), "#fx");
  std::shared_ptr<IXMLProfile_common_type> common = FirstEffect(root)->Get_Profile_COMMON();
  ASSERT_EQ(common->Get_Newparam()->Count(), 1);
  EXPECT_EQ(common->Get_Newparam()->Get_Item(0)->Get_Sid(), "surf");
  std::shared_ptr<IXMLProfile_common_type_technique> technique = common->Get_Technique();
  std::shared_ptr<IXMLFx_common_color_or_texture_type> diffuse = technique->Get_Lambert()->Get_Diffuse();
  EXPECT_EQ(diffuse->Get_Color()->Text(), "1 0 0 1");
  // The first Get_Texture gives the texture element, the second its "texture" attribute.
  EXPECT_EQ(diffuse->Get_Texture()->Get_Texture(), "surf");
  EXPECT_EQ(diffuse->Get_Texture()->Get_Texcoord(), "UV0");
  std::shared_ptr<IXMLTechnique_type> inner = technique->Get_Extra()->Get_Item(0)->Get_Technique()->Get_Item(0);
  // The list hands out the general technique interface; the displacement belongs to the class
  // registered for a technique inside this extra, so the node has to be cast to that interface
  // first.
  EXPECT_EQ(XMLCast<IXMLProfile_common_type_technique_extra_technique>(inner)->Get_Displacement()->Get_Texture()
              ->Get_Texture(),
            "bump");
  // Everything read so far was present in the body, so the reads must have left the document as it
  // was.
  EXPECT_EQ(root->OwnerDocument()->XML(), before);

  // Absent values: each probe appends one empty element, and only that (the
  // layer's Text of an empty element gives it an empty text child).
  EXPECT_EQ(technique->Get_Lambert()->Get_Ambient()->Get_Color()->Text(), "");
  // Reading the absent attribute leaves it behind as well, with an empty value, as the expected
  // text below shows.
  EXPECT_EQ(technique->Get_Phong()->Get_Specular()->Get_Texture()->Get_Texture(), "");
  std::string expected = before;
  // "</diffuse>" is 10 characters long, so the insertion point lies just behind it, at the end of
  // the lambert element.
  expected.replace(expected.find("</diffuse>") + 10, 0, "<ambient><color></color></ambient>");
  // The longer search text is needed because the first "</technique>" closes the technique inside
  // the extra. The new phong lands behind the extra: a probe appends at the end and doesn't sort
  // the element into place.
  expected.replace(expected.find("</technique></profile_COMMON>"), 0,
                   "<phong><specular><texture texture=\"\"/></specular></phong>");
  EXPECT_EQ(root->OwnerDocument()->XML(), expected);
}

TEST(DAESchemaFx, EffectInstanceHintsAndSettings)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("effects-profiles.dae"));
  std::shared_ptr<IXMLInstance_effect_type> instance = FirstMaterial(root)->Get_Instance_effect();
  EXPECT_EQ(instance->Get_Sid(), "ie");
  EXPECT_EQ(instance->Get_Technique_hint()->Get_Item(0)->Get_Profile(), "GLSL");
  std::shared_ptr<IXMLInstance_effect_type_setparamList> settings = instance->Get_Setparam();
  // An assertion that stops the test, since the reads below index up to the third setting.
  ASSERT_EQ(settings->Count(), 3);
  EXPECT_EQ(settings->Get_Item(1)->Get_Ref(), "p-states");
  std::shared_ptr<IXMLInstance_image_type> image = settings->Get_Item(0)->Get_Sampler_image();
  EXPECT_EQ(image->Get_Url(), "#img");
  // The image instance is itself the list of its extras, so Count and Get_Extra work on it
  // directly.
  EXPECT_EQ(image->Count(), 1);
  EXPECT_EQ(image->Get_Extra(0)->Get_Technique()->Get_Item(0)->Get_Profile(), "K");
  std::shared_ptr<IXMLSampler_states> states = settings->Get_Item(1)->Get_Sampler_states();
  EXPECT_EQ(states->Get_Wrap_s(), "CLAMP");
  EXPECT_EQ(states->Get_Mip_max_level(), 2);
  // The value comes back in single precision: 0.1f and the double 0.1 differ, so the literal needs
  // its suffix.
  EXPECT_EQ(states->Get_Mip_bias(), 0.1f);
  EXPECT_EQ(states->Get_Extra()->Count(), 1);
  EXPECT_EQ(settings->Get_Item(2)->Get_Float(), 0.5);

  // Add appends an empty setting and returns it. The list fetched earlier sees it at once: the
  // count goes from 3 to 4, and the reference set through the returned object is read back at
  // index 3.
  std::shared_ptr<IXMLInstance_effect_type_setparam> added = settings->Add();
  EXPECT_EQ(settings->Count(), 4);
  added->Set_Ref("new");
  EXPECT_EQ(settings->Get_Item(3)->Get_Ref(), "new");
}

TEST(DAESchemaFx, ScalarSettingOnAVectorHoldingSettingFailsAndLeavesItsElement)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_materials><material><instance_effect url=\"#fx\"><setparam ref=\"a\"><float2>1 2</float2></setparam>"
    "<setparam ref=\"b\"/></instance_effect></material></library_materials>");
  std::shared_ptr<IXMLInstance_effect_type_setparamList> settings =
    FirstMaterial(root)->Get_Instance_effect()->Get_Setparam();
  ASSERT_EQ(settings->Count(), 2);
  EXPECT_EQ(settings->Get_Item(1)->Get_Ref(), "b");
  std::shared_ptr<IXMLInstance_effect_type_setparam> setting = settings->Get_Item(0);
  // The setting has no "float" child, so the getter meets a Null where it needs a Double. The
  // message is compared word for word, in the language the library gives it.
  EXPECT_EQ(ThrownMessage([&] { (void)setting->Get_Float(); }),
            "Variante des Typs (Null) konnte nicht in Typ (Double) konvertiert werden");
  // The "float" element is appended before the conversion fails and isn't taken back. A caller
  // that catches the exception therefore finds the document changed, though the float2 is
  // untouched.
  EXPECT_EQ(setting->XML(), "<setparam ref=\"a\"><float2>1 2</float2><float></float></setparam>");
  EXPECT_EQ(setting->Get_Float2(), "1 2");
  // The list still works after the failed read.
  settings->Add();
  EXPECT_EQ(settings->Count(), 3);
}

// One conversion: a fragment to be placed inside an effect, the getter to run on the loaded
// document, and the text expected from it, which is either the value or the overflow marker.
struct TValueCase
{
  const char* Text;
  std::function<std::string(const std::shared_ptr<IXMLCOLLADA>&)> Read;
  std::string Expected;
};

// std::to_string writes six decimals, so 2.5 becomes "2.500000". Expected and read values both go
// through here and are formatted alike.
std::string Fixed(double value) { return std::to_string(value); }

// Conversions of the value types as the parameter classes use them.
TEST(DAESchemaFx, ValuesConvertByTheirType)
{
  // These helpers walk down to the first parameter of each kind. The later ones capture by
  // reference, so they and the cases may be called just while this function runs.
  const auto effect = [](const std::shared_ptr<IXMLCOLLADA>& root) { return FirstEffect(root); };
  const auto sampler = [&](const std::shared_ptr<IXMLCOLLADA>& root) {
    return effect(root)->Get_Newparam()->Get_Item(0)->Get_Sampler2D();
  };
  const auto glesParam = [&](const std::shared_ptr<IXMLCOLLADA>& root) {
    return effect(root)->Get_Profile_GLES()->Get_Newparam()->Get_Item(0);
  };
  const auto glslArray = [&](const std::shared_ptr<IXMLCOLLADA>& root) {
    return effect(root)->Get_Profile_GLSL()->Get_Newparam()->Get_Item(0)->Get_Array();
  };
  // Stands in for the value when the getter overflows; no number formats to this text, so it can't
  // be confused with a result.
  const std::string overflow = "error: EVariantOverflowError";
  // The pairs mark the ranges. 255 fits the mip level and 300 overflows, as in 8 unsigned bits.
  // 4294967297 is 2^32 + 1 and must fail instead of wrapping to 1. The GLES int takes 4294967296,
  // and the annotation int 2^63 - 1, so both are 64 bits wide. An array length of -1 is accepted
  // and reads as 4294967295, while 4294967296 is refused.
  const TValueCase cases[] = {
    {"<newparam><sampler2D><mip_bias>0.1</mip_bias></sampler2D></newparam>",
     [&](auto root) { return XMLFromDouble(sampler(root)->Get_Mip_bias()); }, XMLFromDouble(0.1f)},
    {"<newparam><sampler2D><mip_max_level>300</mip_max_level></sampler2D></newparam>",
     [&](auto root) { return std::to_string(sampler(root)->Get_Mip_max_level()); }, overflow},
    {"<newparam><sampler2D><max_anisotropy>4294967297</max_anisotropy></sampler2D></newparam>",
     [&](auto root) { return std::to_string(sampler(root)->Get_Max_anisotropy()); }, overflow},
    {"<newparam><sampler2D><mip_max_level>255</mip_max_level></sampler2D></newparam>",
     [&](auto root) { return std::to_string(sampler(root)->Get_Mip_max_level()); }, "255"},
    {"<profile_GLES><newparam><float1x1>2.5</float1x1></newparam></profile_GLES>",
     [&](auto root) { return Fixed(glesParam(root)->Get_Float1x1()); }, Fixed(2.5)},
    {"<profile_GLES><newparam><int>4294967296</int></newparam></profile_GLES>",
     [&](auto root) { return std::to_string(glesParam(root)->Get_Int()); }, "4294967296"},
    {"<annotate><int>9223372036854775807</int></annotate>",
     [&](auto root) { return std::to_string(effect(root)->Get_Annotate()->Get_Item(0)->Get_Int()); },
     "9223372036854775807"},
    {"<profile_GLSL><newparam><array length=\"-1\"/></newparam></profile_GLSL>",
     [&](auto root) { return std::to_string(glslArray(root)->Get_Length()); }, "4294967295"},
    {"<profile_GLSL><newparam><array length=\"4294967296\"/></newparam></profile_GLSL>",
     [&](auto root) { return std::to_string(glslArray(root)->Get_Length()); }, overflow},
  };
  for (const TValueCase& c : cases)
  {
    // Each case gets its own document, so elements appended by one getter can't affect the next.
    std::shared_ptr<IXMLCOLLADA> root =
      LoadColladaBody(std::string("<library_effects><effect>") + c.Text + "</effect></library_effects>");
    std::string read;
    try
    {
      // Just the overflow is turned into text; another exception ends the test as a failure.
      read = c.Read(root);
    }
    catch (const EVariantOverflowError&)
    {
      read = overflow;
    }
    EXPECT_EQ(read, c.Expected) << c.Text;
  }
}

TEST(DAESchemaFx, SettersWriteTheTextOfTheirType)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaBody(
    "<library_effects><effect><newparam><sampler2D/></newparam><profile_GLSL><newparam><array/></newparam>"
    "</profile_GLSL></effect></library_effects>");
  std::shared_ptr<IXMLFx_sampler2D_type> sampler = FirstEffect(root)->Get_Newparam()->Get_Item(0)->Get_Sampler2D();
  // The float is widened to a double before it is written, so the text shows 15 significant digits
  // of the nearest float, 0.100000001490116, and not 0.1.
  sampler->Set_Mip_bias(0.1f);
  sampler->Set_Mip_max_level(255);
  std::shared_ptr<IXMLGlsl_array_type> array =
    FirstEffect(root)->Get_Profile_GLSL()->Get_Newparam()->Get_Item(0)->Get_Array();
  // The largest unsigned 32-bit value; it must be written as such and not as -1.
  array->Set_Length(4294967295u);
  // The sampler's values become child elements in the order they were set, while the array's
  // length becomes an attribute.
  EXPECT_EQ(sampler->XML(), "<sampler2D><mip_bias>0.100000001490116</mip_bias><mip_max_level>255</mip_max_level>"
                            "</sampler2D>");
  EXPECT_EQ(array->XML(), "<array length=\"4294967295\"/>");
}

TEST(DAESchemaFx, EffectParametersAndAnnotations)
{
  // The root handle is a temporary that ends with this statement. The reads below depend on the
  // effect alone keeping its part of the document usable.
  std::shared_ptr<IXMLEffect_type> effect = FirstEffect(LoadColladaFile(DaeFixturePath("effects-profiles.dae")));
  ASSERT_EQ(effect->Get_Annotate()->Count(), 2);
  EXPECT_EQ(effect->Get_Annotate()->Get_Item(0)->Get_String_(), "karvona");
  std::shared_ptr<IXMLFx_newparam_typeList> params = effect->Get_Newparam();
  // Stops the test on a wrong count, since the parameters are addressed by position up to index 7.
  ASSERT_EQ(params->Count(), 8);
  std::shared_ptr<IXMLFx_newparam_type> matrix = params->Get_Item(0);
  EXPECT_TRUE(matrix->Get_Annotate()->Get_Item(0)->Get_Bool());
  EXPECT_EQ(matrix->Get_Modifier(), "UNIFORM");
  EXPECT_EQ(matrix->Get_Float4x4(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
  EXPECT_EQ(params->Get_Item(1)->Get_Sampler1D()->Get_Wrap_s(), "CLAMP");
  EXPECT_EQ(params->Get_Item(2)->Get_Sampler2D()->Get_Instance_image()->Get_Url(), "#img");
  EXPECT_EQ(params->Get_Item(4)->Get_SamplerCUBE()->Get_Minfilter(), "LINEAR");
  std::shared_ptr<IXMLFx_samplerDEPTH_type> depth = params->Get_Item(6)->Get_SamplerDEPTH();
  EXPECT_EQ(depth->Get_Border_color(), "0 0 0 1");
  EXPECT_EQ(depth->Get_Max_anisotropy(), 4u);
  EXPECT_EQ(params->Get_Item(7)->Get_Enum(), "FRONT");
}

TEST(DAESchemaFx, ArraysAndUserTypesNest)
{
  std::shared_ptr<IXMLProfile_gles2_type> gles2 =
    FirstEffect(LoadColladaFile(DaeFixturePath("effects-profiles.dae")))->Get_Profile_GLES2();
  std::shared_ptr<IXMLUsertype> light = gles2->Get_Newparam()->Get_Item(0)->Get_Usertype();
  EXPECT_EQ(light->Get_Typename(), "Light");
  EXPECT_EQ(light->Count(), 3); // its "extra" is no item
  // The user type is itself the list of its settings, so they are indexed on it directly.
  EXPECT_EQ(light->Get_Setparam(0)->Get_Vec3(), "0 1 0");
  // Goes down through a user type nested in the second setting to the array in that type's first
  // setting.
  std::shared_ptr<IXMLArray_> cone = light->Get_Setparam(1)->Get_Usertype()->Get_Setparam(0)->Get_Array_();
  EXPECT_EQ(cone->Get_Length(), 2u);
  EXPECT_EQ(cone->Get_Float(), 0.5); // the first of its "float" children
  EXPECT_EQ(cone->Get_Usertype()->Get_Typename(), "Inner");
  // The class name shows that the sampler is bound two arrays deep and hasn't stayed a plain node.
  EXPECT_EQ(cone->Get_Array_()->Get_Sampler2D()->NodeClass().Name, std::string("TXMLFx_sampler2D_type"));
  EXPECT_EQ(light->Get_Setparam(2)->Get_SamplerDEPTH()->NodeClass().Name, std::string("TXMLFx_samplerDEPTH_type"));
  // The new setting is counted, 3 to 4, with the extra still left out, and it starts without
  // attributes or children.
  std::shared_ptr<IXMLUsertype_setparam> added = light->Add();
  EXPECT_EQ(light->Count(), 4);
  EXPECT_EQ(added->XML(), "<setparam/>");
}

TEST(DAESchemaFx, SourcesKeepInlineAndImportApart)
{
  std::shared_ptr<IXMLProfile_glsl_type> glsl =
    FirstEffect(LoadColladaFile(DaeFixturePath("effects-profiles.dae")))->Get_Profile_GLSL();
  std::shared_ptr<IXMLFx_sources_type> sources = glsl->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)
                                                   ->Get_Program()->Get_Shader()->Get_Item(0)->Get_Sources();
  EXPECT_EQ(sources->NodeClass().Name, std::string("TXMLFx_sources_type"));
  // Each list holds just its own tag, so index 1 is the second "inline" although an "import"
  // stands between the two.
  ASSERT_EQ(sources->Get_Inline_()->Count(), 2);
  EXPECT_EQ(sources->Get_Inline_()->Get_Item(1), "// end");
  EXPECT_EQ(sources->Get_Import()->Count(), 1);
  EXPECT_EQ(sources->Get_Import()->Get_Item(0)->Get_Ref(), "vs-code");
  // The full child list keeps document order across both tags, which the separate lists can't
  // show. It may hold nodes that aren't elements, hence the filter.
  std::shared_ptr<TXMLNodeList> children = sources->ChildNodes();
  std::vector<std::string> order;
  for (int i = 0; i < children->Count(); ++i)
    if (children->Nodes(i)->NodeType() == TNodeType::ntElement)
      order.push_back(children->Nodes(i)->LocalName());
  EXPECT_EQ(order, (std::vector<std::string>{"inline", "import", "inline"}));
  sources->Get_Inline_()->Add("x");
  // The new text must follow the last "inline" and not the first. Comparing the end alone leaves
  // the fixture's opening part out of the check.
  EXPECT_TRUE(sources->XML().ends_with("<import ref=\"vs-code\"/><inline>// end</inline><inline>x</inline></sources>"))
    << sources->XML();
}

TEST(DAESchemaFx, TargetsBinariesAndEvaluation)
{
  std::shared_ptr<IXMLProfile_gles2_type> gles2 =
    FirstEffect(LoadColladaFile(DaeFixturePath("effects-profiles.dae")))->Get_Profile_GLES2();
  std::shared_ptr<IXMLGles2_pass_type> pass = gles2->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0);
  std::shared_ptr<IXMLGles2_program_type> program = pass->Get_Program_();
  std::shared_ptr<IXMLGles2_shader_type> shader = program->Get_Shader()->Get_Item(0);
  EXPECT_EQ(shader->Get_Sources()->Get_Entry(), "main");
  EXPECT_EQ(shader->Get_Sources()->Get_Inline_()->Get_Item(0), "void main() {}");
  std::shared_ptr<IXMLFx_target_type> compiler = shader->Get_Compiler()->Get_Item(0);
  EXPECT_EQ(compiler->Get_Options(), "-O2");
  // This binary carries its data inline as hex, whose text is returned as written and not decoded;
  // the linker's binary below names a file through its reference instead.
  EXPECT_EQ(compiler->Get_Binary()->Get_Hex()->Get_Format(), "spirv");
  EXPECT_EQ(compiler->Get_Binary()->Get_Hex()->Text(), "0A0B");
  EXPECT_EQ(program->Get_Linker()->Get_Item(0)->Get_Binary()->Get_Ref(), "program.bin");
  EXPECT_EQ(program->Get_Bind_uniform()->Get_Item(0)->Get_Param()->Get_Ref(), "es2-struct");
  EXPECT_EQ(program->Get_Bind_attribute()->Get_Item(0)->Get_Semantic(), "POSITION");

  std::shared_ptr<IXMLGles2_pass_type_evaluate> evaluate = pass->Get_Evaluate();
  std::shared_ptr<IXMLFx_colortarget_type> target = evaluate->Get_Color_target()->Get_Item(0);
  EXPECT_EQ(target->Get_Index(), 1u);
  EXPECT_EQ(target->Get_Param()->Get_Ref(), "es2-samplers");
  // The clear values are elements with text, so they are compared as strings, whereas the target's
  // index above is read as an unsigned number.
  EXPECT_EQ(evaluate->Get_Stencil_clear()->Get_Item(0)->Text(), "0");
  EXPECT_EQ(evaluate->Get_Depth_clear()->Get_Item(0)->Text(), "1");
  EXPECT_EQ(evaluate->Get_Draw(), "FULL_SCREEN_QUAD");
}

} // namespace
