/*
 * Checks that a default material source keeps its bitmap pool, its render passes and its material
 * in step. The tests start from the fixture's FSource, change it or its material, and read the
 * result back from the source, from Material() or from the generated shader text. Two of them walk
 * a table and put a new source into FSource for each row, so Material() has to be asked again
 * after every reset. Refused calls are checked by their exact exception text, and the pool is then
 * counted to show that the refusal changed nothing.
 */
#include "MaterialTestSupport.h"

#include "lib/materials/Karvona.Material.Default.Nodes.h"
#include "platform/fmx/MessageManager.h"
#include "tests/support/ExceptionMessage.h"

#include <functional>

namespace
{
using MaterialSource = MaterialOnContext;

// Fixes every argument but the name, so two calls with one name ask for the same kind of texture.
// The replacement test relies on that.
TKarvonaBitmapPoolEntry* AddPlain(TKarvonaDefaultMaterialSource& source, const std::string& name)
{
  return source.AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                          false, false, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
}

TEST_F(MaterialSource, PoolLimitAndEmptyNameLeaveThePoolAlone)
{
  // T0 to T15 are sixteen distinct names, which fills the pool exactly to its limit.
  for (int i = 0; i < 16; ++i)
    AddPlain(*FSource, "T" + std::to_string(i));
  // The seventeenth name is refused, and the count below must still be 16, so the limit is tested
  // before anything is stored.
  EXPECT_EQ(MessageOf([&] { AddPlain(*FSource, "T16"); }),
            "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
  EXPECT_EQ(FSource->Bitmaps()->Count(), 16);
  // Frees one slot first. With the pool still full, the call below could fail for its size and the
  // empty name would prove nothing.
  FSource->RemoveBitmap("T0");
  EXPECT_EQ(MessageOf([&] { AddPlain(*FSource, ""); }),
            "failed to add bitmap to pool - no entry name supplied!");
  // Sixteen entries less T0 leave 15, and the refused empty name adds none. The material's own
  // texture list must show the same 15, since it follows the source's pool.
  EXPECT_EQ(FSource->Bitmaps()->Count(), 15);
  EXPECT_EQ(Material().Textures()->Count(), 15);
}

TEST_F(MaterialSource, AddBitmapReplacesAnEntryOfAnotherKindOnly)
{
  // Kept only to compare addresses with the second call. Once the cube map has taken the name,
  // this pointer may no longer be the pool's entry, so the test does not use it again.
  TKarvonaBitmapPoolEntry* first = AddPlain(*FSource, "X");
  EXPECT_EQ(AddPlain(*FSource, "X"), first);
  // The name is the same but the kind is now CubeMap, so the 2D entry gives way. The count of 1
  // below shows that the new entry took its place and was not added beside it.
  TKarvonaBitmapPoolEntry* cube =
    FSource->AddBitmap("X", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TKarvonaTextureDataType::dtUnsignedByte,
                       true, false, true, TContextShaderKind::PixelShader, TKarvonaTextureKind::CubeMap);
  EXPECT_EQ(cube->GetTextureKind(), TKarvonaTextureKind::CubeMap);
  EXPECT_EQ(FSource->Bitmaps()->Count(), 1);
}

TEST_F(MaterialSource, ShadowsAddAndRemoveTheEightShadowMapEntries)
{
  FSource->SetShadows(true);
  // The indices run from 0 to 7. The check for ShadowMapTexture8 after the loop holds the upper
  // end, so a ninth entry would fail the test.
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(FSource->FindBitmapEntryByName("ShadowMapTexture" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(FSource->FindBitmapEntryByName("ShadowMapTexture8"), nullptr);
  EXPECT_TRUE(FSource->FindBitmapEntryByName("ShadowMapTexture0")->IsDynamic());
  FSource->SetShadows(false);
  // Switching shadows off has to take out all eight names again, not just the first.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(FSource->FindBitmapEntryByName("ShadowMapTexture" + std::to_string(i)), nullptr) << i;
}

TEST_F(MaterialSource, DepthPassDefinesDepthAndNilKeepsTheKey)
{
  TFakeDepthPass depth;
  // Setting the pass is enough to bring the DEPTH define into the fragment shader. The test makes
  // no separate call to rebuild anything.
  FSource->SetDepthPass(&depth);
  EXPECT_TRUE(Material().FragmentShaderNode()->Defined("DEPTH"));
  FSource->SetDepthPass(nullptr);
  EXPECT_FALSE(Material().FragmentShaderNode()->Defined("DEPTH"));
  // Clearing the pass empties the input's value but leaves its name in the list. Code that wants
  // to know whether a depth pass is set must therefore look at the value and not at the key.
  EXPECT_TRUE(FSource->Inputs().ContainsKey("DepthTexture"));
  EXPECT_EQ(FSource->GetDepthPass(), nullptr);
}

TEST_F(MaterialSource, FreeingTheReflectionPassClearsIt)
{
  // Made on the heap so that the test can free it while the source still points at it.
  TObjectPtr<TFakeReflectionPass> pass(new TFakeReflectionPass());
  FSource->SetReflectionPass(pass.get());
  // The source is not told by the test that the pass goes away. It has to notice by itself, or the
  // getter below would return a dangling pointer.
  pass.reset();
  EXPECT_EQ(FSource->GetReflectionPass(), nullptr);
}

TEST_F(MaterialSource, TextureWithoutEntryRaisesOutsideDesignMode)
{
  TBitmap pixels(2, 2);
  // Nothing has switched on Texture0 or the normal map yet, so neither has a pool entry. Both the
  // setter and the getter raise in that state, each naming its own entry.
  EXPECT_EQ(MessageOf([&] { FSource->SetTexture(&pixels); }), "Texture0 not activated in material");
  EXPECT_EQ(MessageOf([&] { (void)FSource->GetNormalMap(); }), "NormalMapTexture not activated in material");
  // From here a missing entry reads as null instead of raising.
  FSource->SetDesigning(true);
  EXPECT_EQ(FSource->GetTexture(), nullptr);
  FSource->SetTexture(&pixels); // design mode: enables the entry when the material allows it
  // Nothing is asserted about the call above. This switch makes sure the entry exists, and the
  // bitmap is then set once more, so the checks below don't depend on what the first call did.
  FSource->SetUseTexture0(true);
  FSource->SetTexture(&pixels);
  ASSERT_NE(FSource->GetTexture(), nullptr);
  EXPECT_EQ(FSource->GetTexture()->Width(), 2);
}

TEST_F(MaterialSource, TextureZeroEntryFollowsUseTexture0)
{
  FSource->SetUseTexture0(true);
  TKarvonaBitmapPoolEntry* entry = FSource->FindBitmapEntryByName("Texture0");
  ASSERT_NE(entry, nullptr);
  // The entry that the switch creates is marked to be left out of the array, and the material's
  // texture pool lists it under the same name.
  EXPECT_TRUE(entry->IgnoreInArray());
  EXPECT_EQ(Material().FindTexturePoolEntryByName("Texture0")->DisplayName(), "Texture0");
  FSource->SetUseTexture0(false);
  EXPECT_EQ(FSource->FindBitmapEntryByName("Texture0"), nullptr);
}

TEST_F(MaterialSource, ContextResetRebuildsTheTexturePool)
{
  AddPlain(*FSource, "A");
  // Empties the material's list behind the source's back. The source still holds A in its own
  // pool, so the list can only fill again if the source answers the message below.
  Material().Textures()->Clear();
  // Goes out through the default message manager and not to the source directly, so the test also
  // shows that the source is subscribed there.
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  ASSERT_EQ(Material().Textures()->Count(), 1);
  EXPECT_EQ(Material().Textures()->Items(0)->DisplayName(), "A");
}

TEST_F(MaterialSource, SpecularAndParallaxMapsGetTheirEntries)
{
  // These switches are set on the material and not on the source, so UpdateDefaultBitmaps is
  // called by hand to bring the source's pool up to date.
  FSource->DefaultMaterial()->SetUseSpecularMapping(true);
  FSource->DefaultMaterial()->SetUseParallaxOcclusion(true);
  FSource->UpdateDefaultBitmaps();
  EXPECT_NE(FSource->FindBitmapEntryByName("SpecularMapTexture"), nullptr);
  ASSERT_NE(FSource->FindBitmapEntryByName("POMTexture"), nullptr);
  EXPECT_EQ(FSource->FindBitmapEntryByName("POMTexture")->GetFormat(), TPixelFormatEx::RGBA);
  FSource->DefaultMaterial()->SetUseSpecularMapping(false);
  // Unlike Texture0, which leaves the pool with its switch, the specular entry stays after the
  // switch is off and the pool is updated again.
  FSource->UpdateDefaultBitmaps();
  EXPECT_NE(FSource->FindBitmapEntryByName("SpecularMapTexture"), nullptr); // never removed
}
// Every material property the source publishes, set on the source to a
// value other than the default: the source reads it back and so does the
// material, packed colours as their float form, passes under their input
// names, user shader lines in the generated text.
TEST_F(MaterialSource, PropertiesSetOnTheSourceReachTheMaterial)
{
  using S = TKarvonaDefaultMaterialSource;
  using M = TKarvonaDefaultMaterial;
  // Set writes through the source only. ReadsBack is given the source and its material and must be
  // true only if both show the new value.
  struct TCase
  {
    const char* Name;
    std::function<void(S&)> Set;
    std::function<bool(S&, M&)> ReadsBack;
  };
  // The rows capture these passes by reference, so they are declared before the table and outlive
  // the loop that runs it.
  TFakeSMPass shadow;
  TFakeDepthPass depth;
  TFakeReflectionPass reflection;
  TFakeRefractionPass refraction;
  TFakeEnvironmentPass environment;
// Pastes Prop into the setter and getter names. PASS(ReflectionPass, reflection,
// "ReflectionTexture") calls SetReflectionPass(&reflection), then expects that address from
// GetReflectionPass and from the input named ReflectionTexture.
#define PASS(Prop, Pass, Input)                                                                                      \
  TCase{#Prop, [&](S& s) { s.Set##Prop(&(Pass)); },                                                                  \
        [&](S& s, M&) { return s.Get##Prop() == &(Pass) && s.Inputs().Items(Input) == &(Pass); }}
// The string list is local to the setter lambda and is gone when ReadsBack runs, so the source
// must hold its own copy of the text. Source names the material getter whose generated code has to
// contain the line.
#define USER_LINES(Prop, Line, Source)                                                                               \
  TCase{#Prop,                                                                                                        \
        [](S& s) {                                                                                                    \
          TStringList lines;                                                                                          \
          lines.Add(Line);                                                                                            \
          s.Set##Prop(&lines);                                                                                        \
        },                                                                                                            \
        [](S& s, M& m) {                                                                                              \
          const std::string code(m.Source().Code.begin(), m.Source().Code.end());                                    \
          return s.Get##Prop()->Text().find(Line) != std::string::npos && code.find(Line) != std::string::npos;      \
        }}
// The material's getter is passed separately because its name can differ from the property's:
// Shadows is read with Shadows() and DiffuseF with GetDiffuse(). The float values in the table are
// exact in binary, so comparing with == is not upset by rounding.
#define FORWARDED(Prop, Value, MaterialGetter)                                                                        \
  TCase{#Prop, [](S& s) { s.Set##Prop(Value); },                                                                      \
        [](S& s, M& m) { return s.Get##Prop() == (Value) && m.MaterialGetter() == (Value); }}
// The source must return the packed colour unchanged while the material holds its float form, so
// the two sides are compared with different values. Color and Diffuse both end up in the
// material's GetDiffuse.
#define FORWARDED_COLOUR(Prop, Value, MaterialGetter)                                                                 \
  TCase{#Prop, [](S& s) { s.Set##Prop(Value); },                                                                      \
        [](S& s, M& m) {                                                                                              \
          return s.Get##Prop() == (Value) && m.MaterialGetter() == TAlphaColorF::Create(Value);                      \
        }}
  // Static, so that the macro lambdas, which capture nothing, can still use it.
  static constexpr TAlphaColorF f{0.25f, 0.5f, 0.75f, 0.125f};
  // The main shadow pass has a row of its own because its getter has no Get prefix, and the depth
  // pass because it must also bring a define.
  const std::vector<TCase> cases = {
    FORWARDED(ShadingModel, TKarvonaShadingModel::smPhong, GetShadingModel),
    FORWARDED(ShadingIntensity, 2.5f, GetShadingIntensity),
    FORWARDED(Brightness, 1.75f, GetBrightness),
    FORWARDED(MeasureTime, true, GetMeasureTime),
    FORWARDED_COLOUR(Color, 0xFF336699u, GetDiffuse),
    FORWARDED_COLOUR(Diffuse, 0x80113355u, GetDiffuse),
    FORWARDED_COLOUR(Emissive, 0xFF204060u, GetEmissive),
    FORWARDED_COLOUR(Ambient, 0xFF102030u, GetAmbient),
    FORWARDED_COLOUR(Specular, 0xFF405060u, GetSpecular),
    FORWARDED_COLOUR(ClippingColor, 0xFF00FF00u, GetClippingColor),
    FORWARDED(DiffuseF, f, GetDiffuse),
    FORWARDED(EmissiveF, f, GetEmissive),
    FORWARDED(AmbientF, f, GetAmbient),
    FORWARDED(SpecularF, f, GetSpecular),
    FORWARDED(ClippingColorF, f, GetClippingColor),
    FORWARDED(Shininess, 37.5f, GetShininess),
    FORWARDED(NormalIntensity, 3.5f, GetNormalIntensity),
    FORWARDED(MetallicBias, 0.625f, GetMetallicBias),
    FORWARDED(RoughnessBias, 0.375f, GetRoughnessBias),
    FORWARDED(AOBias, 0.5f, GetAOBias),
    FORWARDED(NearLimit, 0.5f, GetNearLimit),
    FORWARDED(FarLimit, 750.0f, GetFarLimit),
    FORWARDED(InverseNormalMapping, true, GetInverseNormalMapping),
    FORWARDED(ParallaxLevels, 48, GetParallaxLevels),
    FORWARDED(Shadows, true, Shadows),
    FORWARDED(ShadowMethod, TKarvonaShadowMethod::VarianceShadowMapping, ShadowMethod),
    FORWARDED(Reflections, true, Reflections),
    FORWARDED(Refractions, true, Refractions),
    FORWARDED(Environment, true, Environment),
    FORWARDED(ReflectionPower, 0.375f, GetReflectionPower),
    FORWARDED(RefractionPower, 0.625f, GetRefractionPower),
    FORWARDED(AlphaCutoff, 0.25f, GetAlphaCutoff),
    FORWARDED(Tonemapping, TKarvonaTonemapping::tmReinhard, GetTonemapping),
    FORWARDED(TonemappingExposure, 2.0f, GetTonemappingExposure),
    FORWARDED(UseLighting, true, GetUseLighting),
    FORWARDED(UseSpecular, true, GetUseSpecular),
    FORWARDED(UseTexturing, true, GetUseTexturing),
    FORWARDED(UseTexture0, true, GetUseTexture0),
    FORWARDED(UseVertexColor, true, GetUseVertexColor),
    FORWARDED(UseDisplacementMapping, true, GetUseDisplacementMapping),
    FORWARDED(UseNormalMapping, true, GetUseNormalMapping),
    FORWARDED(UseSpecularMapping, true, GetUseSpecularMapping),
    FORWARDED(UseEmissiveTexture, true, GetUseEmissiveTexture),
    FORWARDED(UseDepthMap, true, GetUseDepthMap),
    FORWARDED(UseParallaxOcclusion, true, GetUseParallaxOcclusion),
    FORWARDED(UsePBRAlbedoTexture, true, GetUsePBRAlbedoTexture),
    FORWARDED(UsePBRMetallicTexture, true, GetUsePBRMetallicTexture),
    FORWARDED(UsePBRRoughnessTexture, true, GetUsePBRRoughnessTexture),
    FORWARDED(UsePBRAOTexture, true, GetUsePBRAOTexture),
    FORWARDED(UsePBREmissiveTexture, true, GetUsePBREmissiveTexture),
    FORWARDED(UsePBRSpecularTexture, true, GetUsePBRSpecularTexture),
    FORWARDED(UseColorClipping, true, GetUseColorClipping),
    FORWARDED(UseAlphaCutoff, true, GetUseAlphaCutoff),
    TCase{"MainShadowMapPass", [&](S& s) { s.SetMainShadowMapPass(&shadow); },
          [&](S& s, M&) { return s.MainShadowMapPass() == &shadow && s.Inputs().Items("ShadowMapTexture0") == &shadow; }},
    TCase{"DepthPass", [&](S& s) { s.SetDepthPass(&depth); },
          [&](S& s, M& m) {
            // The getter and the input alone are not enough here: the pass must also have switched
            // on the depth code in the fragment shader.
            return s.GetDepthPass() == &depth && s.Inputs().Items("DepthTexture") == &depth &&
                   m.FragmentShaderNode()->Defined("DEPTH");
          }},
    PASS(ReflectionPass, reflection, "ReflectionTexture"),
    PASS(RefractionPass, refraction, "RefractionTexture"),
    PASS(EnvironmentPass, environment, "EnvironmentTexture"),
    USER_LINES(VertexShader, "  // a line of the user vertex function", VertexShaderSource),
    USER_LINES(SurfaceShader, "  // a line of the user surface function", FragmentShaderSource),
  };
#undef FORWARDED
#undef FORWARDED_COLOUR
#undef PASS
#undef USER_LINES
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // A new source for each row keeps one property's side effects from making another row pass,
    // and makes the order of the rows irrelevant.
    FSource.reset(new S(nullptr));
    c.Set(*FSource);
    EXPECT_TRUE(c.ReadsBack(*FSource, Material()));
  }
  // The shadow switch and method bring their standard bitmaps along.
  FSource->SetShadows(true);
  // FSource is still the source of the last table row here, so shadows and their method are set on
  // one that already carries user surface lines.
  FSource->SetShadowMethod(TKarvonaShadowMethod::ShadowMapping);
  // Index 7 is the last of the eight shadow maps.
  EXPECT_NE(FSource->FindBitmapEntryByName("ShadowMapTexture7"), nullptr);
  EXPECT_EQ(FSource->GetBehaviours(), Material().Behaviours());
}

// A property behind a shader define regenerates the shader texts at once.
TEST_F(MaterialSource, DefineChangingPropertiesRebuildTheShader)
{
  using S = TKarvonaDefaultMaterialSource;
  struct TCase
  {
    // Must be absent on a new source and present once Set has run.
    const char* Define;
    std::function<void(S&)> Set;
  };
  const TCase cases[] = {
    {"LIGHTING", [](S& s) { s.SetUseLighting(true); }},
    {"REFLECTION", [](S& s) { s.SetReflections(true); }},
    {"USE_VERTEXCOLOR", [](S& s) { s.SetUseVertexColor(true); }},
    {"NORMALMAP", [](S& s) { s.SetUseNormalMapping(true); }},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Define);
    FSource.reset(new S(nullptr));
    // Asks Material() anew at each call and returns a copy, so the text taken before the change
    // stays as it was when the shader is generated again.
    auto text = [this] {
      const TContextShaderSource& fs = Material().FragmentShaderSource();
      return std::string(fs.Code.begin(), fs.Code.end());
    };
    const std::string before = text();
    // If the define were there from the start, finding it after the setter would prove nothing, so
    // the row stops here.
    ASSERT_FALSE(Material().FragmentShaderNode()->Defined(c.Define));
    c.Set(*FSource);
    EXPECT_TRUE(Material().FragmentShaderNode()->Defined(c.Define));
    // No build call stands between the setter and this read, so the setter itself must have
    // renewed the text.
    EXPECT_NE(text(), before);
    EXPECT_TRUE(Material().ShaderProgramPending());
  }
}
} // namespace
