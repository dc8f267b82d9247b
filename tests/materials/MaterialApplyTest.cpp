// The per-draw steps of the default material on the recording engine context.
#include "MaterialTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using MaterialApply = MaterialOnContext;

// The copy has two limits to respect: disabled lights take up no slot, and copying ends at 32
// although 40 lights are enabled.
TEST_F(MaterialApply, CopiesTheFirst32EnabledLightsInOrder)
{
  for (int i = 0; i < 50; ++i)
  {
    TKarvonaShaderLight light{};
    light.Enabled = i % 5 == 4 ? 0 : 1; // 40 enabled, 10 disabled
    // The intensity doubles as the light's number, so the copied data shows which light landed in
    // which slot.
    light.Intensity = static_cast<float>(i);
    FContext->AddLight(light);
  }
  Material().DoUpdateLights(*FContext);
  const TKarvonaShaderData& data = Material().ShaderData();
  EXPECT_EQ(data.LightsCount, 32);
  // Walks the numbers of the enabled lights beside the slots. Slots 0 to 3 hold lights 0 to 3,
  // slot 4 skips light 4 and holds 5, and slot 31 holds light 38.
  int expected = 0;
  for (int n = 0; n < 32; ++n, ++expected)
  {
    if (expected % 5 == 4)
      ++expected;
    EXPECT_EQ(data.Lights[n].Intensity, static_cast<float>(expected)) << n;
  }
}

TEST_F(MaterialApply, ClampsFogDistancesAndFlagsTheEnabledState)
{
  // The start of 0 is raised to 0.1 and the end of 5000 is lowered to 1000. Mode 2 reaches the
  // shader data as 3 while fog is enabled and as 2 once it is disabled, so the flag travels inside
  // the mode.
  FContext->Fog() = TKarvonaFogSettings::Create(true, 2, 0.5f, 0, 5000);
  Material().DoUpdateFog(*FContext);
  EXPECT_EQ(Material().ShaderData().FogStart, 0.1f);
  EXPECT_EQ(Material().ShaderData().FogEnd, 1000.0f);
  EXPECT_EQ(Material().ShaderData().FogMode, 3);
  EXPECT_EQ(Material().ShaderData().FogDensity, 0.5f);
  FContext->Fog().Enabled = false;
  Material().DoUpdateFog(*FContext);
  EXPECT_EQ(Material().ShaderData().FogMode, 2);
}

// Five inputs are set, but only slots 0 and 3 qualify. Slot 4 holds a pass of a class that is not
// accepted, 9 is above the last index, and X is no number.
TEST_F(MaterialApply, ShadowMapInputsNeedAnIndexUpTo7AndADepthPass)
{
  TFakeSMPass sm;
  // Each pass gets its own m11 value, so the shader data shows whose matrix reached which slot.
  sm.Matrix.m11 = 7;
  TFakeVSMPass vsm;
  vsm.Matrix.m11 = 9;
  TFakeVSMBlurPass blur;
  blur.Input = &vsm;
  TFakeUnregisteredPass other;
  FSource->SetShadows(true);
  FSource->SetInput("ShadowMapTexture0", &sm);
  FSource->SetInput("ShadowMapTexture3", &blur);
  FSource->SetInput("ShadowMapTexture4", &other);
  FSource->SetInput("ShadowMapTexture9", &sm);
  FSource->SetInput("ShadowMapTextureX", &sm);
  // Drops what the setup recorded, so the list below holds only what the two apply steps bind.
  TRecordingContext::Events.clear();

  Material().DoApplyShadowMaps(*FContext);
  Material().DoApplyInputPassTextures(*FContext);
  // The list covers both steps together, so it also shows that neither texture is bound twice.
  EXPECT_EQ(BoundTextures(), (std::vector<std::string>{"ShadowMapTexture0", "ShadowMapTexture3"}));
  const TKarvonaShaderPassData& pass = Material().ShaderData().PassData;
  EXPECT_EQ(pass.ShadowMapMatrix[0].m11, 7.0f);
  EXPECT_EQ(pass.ShadowMapMatrix[0].m44, 2.0f); // biased
  EXPECT_EQ(pass.ShadowMapMatrix[3].m11, 9.0f); // the blur's input pass
  // A refused pass leaves its slot's matrix untouched at zero, besides binding no texture.
  EXPECT_EQ(pass.ShadowMapMatrix[4].m11, 0.0f);
}

// Enabling reflections is not enough: the matrix is written only once a reflection power is set.
// The refraction matrix keeps m44 at 1, where the shadow-map matrix in the test above has 2 after
// its bias.
TEST_F(MaterialApply, ReflectionNeedsPowerAndRefractionIsUnbiased)
{
  TFakeReflectionPass reflection;
  reflection.Matrix.m11 = 3;
  TFakeRefractionPass refraction;
  refraction.Matrix.m11 = 4;
  FSource->SetReflectionPass(&reflection);
  FSource->SetRefractionPass(&refraction);
  Material().SetReflections(true);
  Material().SetRefractions(true);
  Material().SetRefractionPower(1);

  // The pass and the flag are in place but no reflection power has been set, so this call must
  // leave the matrix at zero.
  Material().DoApplyReflection(*FContext);
  EXPECT_EQ(Material().ShaderData().PassData.ReflectTextureMatrix.m11, 0.0f);
  Material().SetReflectionPower(0.5f);
  Material().DoApplyReflection(*FContext);
  EXPECT_EQ(Material().ShaderData().PassData.ReflectTextureMatrix.m11, 3.0f);
  Material().DoApplyRefraction(*FContext);
  EXPECT_EQ(Material().ShaderData().PassData.RefractTextureMatrix.m11, 4.0f);
  EXPECT_EQ(Material().ShaderData().PassData.RefractTextureMatrix.m44, 1.0f);

  TRecordingContext::Events.clear();
  // The general input step binds the passes given to the two setters, under these texture names.
  Material().DoApplyInputPassTextures(*FContext);
  EXPECT_EQ(BoundTextures(), (std::vector<std::string>{"ReflectionTexture", "RefractionTexture"}));
}

// A depth pass of an unaccepted class is passed over without raising, and replacing it with an
// accepted one makes the same step bind.
TEST_F(MaterialApply, DepthPassOfAnotherClassIsSkipped)
{
  TFakeUnregisteredPass other;
  FSource->SetDepthPass(&other);
  TRecordingContext::Events.clear();
  Material().DoApplyDepthMap(*FContext);
  EXPECT_TRUE(BoundTextures().empty());
  TFakeDepthPass depth;
  FSource->SetDepthPass(&depth);
  // The events need no second clearing, because the first application bound nothing.
  Material().DoApplyDepthMap(*FContext);
  EXPECT_EQ(BoundTextures(), (std::vector<std::string>{"DepthTexture"}));
}

// Three kinds of entry share one pool declared as an array: an ordinary one is bound by its array
// position, a dynamic one is not bound, and one left out of the array is bound by its own name.
TEST_F(MaterialApply, TexturePoolBindsStaticEntriesAndArrayNames)
{
  TKarvonaTexturePool& pool = *Material().Textures();
  // Empties the pool first, so that the entry added next has index 0 and is bound as
  // PoolTexture[0].
  pool.Clear();
  pool.DeclareAsArray = true;
  TKarvonaTexturePoolEntry* a = pool.Add();
  a->SetDisplayName("A");
  a->SetTiling({2, 2});
  TKarvonaTexturePoolEntry* dynamic = pool.Add();
  dynamic->SetDisplayName("Dyn");
  dynamic->SetIsDynamic(true);
  TKarvonaTexturePoolEntry* own = pool.Add();
  own->SetDisplayName("Own");
  own->SetIgnoreInArray(true);
  TRecordingContext::Events.clear();
  Material().DoApplyTexturePool(*FContext);
  EXPECT_EQ(BoundTextures(), (std::vector<std::string>{"PoolTexture[0]", "Own"}));
  // The dynamic entry counts here although it was not bound.
  EXPECT_EQ(Material().ShaderData().Material.Textures, 3);
  EXPECT_EQ(Material().ShaderData().Material.Texture[0].Tiling.X, 2.0f);

  // Brings the pool from 3 to 23 entries, more than the tiling array has slots; the reported count
  // is still the full 23.
  for (int i = 0; i < 20; ++i)
    pool.Add()->SetDisplayName("extra");
  Material().DoApplyTexturePool(*FContext); // beyond 16 slots: binds, writes no tiling out of range
  EXPECT_EQ(Material().ShaderData().Material.Textures, 23);
}
} // namespace

// A pass freed while inputs of the material hold it is forgotten by every
// one of them: the next application binds only what lives.
TEST_F(MaterialApply, AFreedPassLeavesEveryInputThatHeldIt)
{
  struct TRow
  {
    const char* name;
    // All of a row's inputs are given the same pass. The row with two names fails if the source
    // clears only the first input it finds.
    std::vector<std::string> inputs;
  };
  const TRow rows[] = {
    {"shadow-map slot 2", {"ShadowMapTexture2"}},
    {"a custom input", {"CustomTexture"}},
    {"a shadow-map slot and a custom input", {"ShadowMapTexture1", "CustomTexture"}},
  };
  // This pass lives through every row and stays bound as ShadowMapTexture0. It shows that the
  // apply steps still work after a free, which an empty list could not.
  TFakeSMPass kept;
  FSource->SetShadows(true);
  FSource->SetMainShadowMapPass(&kept);
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    TObjectPtr<TFakeSMPass> freed(new TFakeSMPass());
    for (const std::string& name : row.inputs)
      FSource->SetInput(name, freed.get());
    freed.reset();
    // The inputs must read null right after the free, before any apply step has run.
    for (const std::string& name : row.inputs)
      EXPECT_EQ(FSource->GetInput(name), nullptr) << name;
    TRecordingContext::Events.clear();
    Material().DoApplyShadowMaps(*FContext);
    Material().DoApplyInputPassTextures(*FContext);
    EXPECT_EQ(BoundTextures(), (std::vector<std::string>{"ShadowMapTexture0"}));
  }
}

namespace
{
// A render pass that is no component: only its lifetime tells a holder it
// has gone.
class TLonePass : public TPlainRenderPassController
{
public:
  // The texture is part of the pass, so a pointer from GetOutputTexture is good only while the
  // pass lives. An input that kept a freed pass would bind a freed texture.
  TTexture Output;
  void BeginRenderPassRendering(TContext3D&, TAlphaColor, float, uint32_t) override {}
  void EndRenderPassRendering(TContext3D&) override {}
  TPoint ComputeRenderingSize(TContext3D&, int width, int height) override { return {width, height}; }
  TTexture* GetOutputTexture() override { return &Output; }
  void RenderToContext(TContext3D&, TTexture*, const TRect&, const TPoint&) override {}
};

// Both rows hand over a live pass and return after it is gone. The first pass can send no
// component notice, and the second is destroyed by its owner rather than directly.
TEST_F(MaterialApply, AnInputWhosePassWentByAnyPathReadsNil)
{
  const struct
  {
    const char* name;
    // Makes a pass, hands it to set, then frees it.
    std::function<void(const std::function<void(IRenderPassController*)>& set)> run;
  } rows[] = {
    {"a pass that is no component",
     [](const auto& set) {
       // The pointer goes out of scope after set has returned, which destroys the pass.
       auto pass = std::make_unique<TLonePass>();
       set(pass.get());
     }},
    {"a component pass, its owner freed",
     [](const auto& set) {
       TObjectPtr<TComponent> owner(new TComponent(nullptr));
       set(new TFakeSMPass(owner.get()));
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    row.run([&](IRenderPassController* pass) {
      FSource->SetInput("CustomTexture", pass);
      // Proves the input did hold the pass, so the null read afterwards comes from the free. A
      // failure here leaves only this lambda, not the test.
      ASSERT_EQ(FSource->GetInput("CustomTexture"), pass);
    });
    EXPECT_EQ(FSource->GetInput("CustomTexture"), nullptr);
    TRecordingContext::Events.clear();
    Material().DoApplyInputPassTextures(*FContext);
    EXPECT_EQ(BoundTextures(), std::vector<std::string>{});
  }
}
} // namespace
