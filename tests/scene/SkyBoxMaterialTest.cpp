// The sky material's state and clamping setters, without a context.
#include "lib/scene/Karvona.SkyBox.Material.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "platform/fmx/ShaderManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

namespace
{
// Checks a sky box material through the source that owns it, with no graphics context. The fixture
// builds a new source for each test and binds M to the material inside it, so M is valid only
// while FSource lives. The tests write through the setters and read back through the getters,
// comparing with limits spelled out here or with the record from TSkyBoxShaderData::Create. Shader
// registrations are shared by the whole program, so TearDown clears them between tests.
class SkyBoxMaterial : public ::testing::Test
{
protected:
  void TearDown() override
  {
    // The source goes first, while the shader manager still has its registrations; M dangles from
    // here on.
    FSource.reset();
    TShaderManager::UnregisterShaders();
  }

  TObjectPtr<TKarvonaSkyBoxMaterialSource> FSource{new TKarvonaSkyBoxMaterialSource(nullptr)};
  // Bound once, from FSource, so it must stay declared after it.
  TKarvonaSkyBoxMaterial& M = FSource->SkyBoxMaterial();
};

// One clamped float property. The accessors are template arguments, so each
// call is a direct one: g++ 12 at -Og with the address and undefined-behaviour
// sanitizers miscompiles a call through a member-function pointer read from a
// table here (it takes `this` from a stack slot it never wrote).
struct TRangeCase
{
  const char* Name;
  void (*Set)(TKarvonaSkyBoxMaterial&, float);
  float (*Get)(const TKarvonaSkyBoxMaterial&);
  float Low, High;
};

// Setter and Getter are compile-time constants, not captures, so the lambdas convert to the plain
// function pointers of TRangeCase.
template <auto Setter, auto Getter>
TRangeCase RangeCase(const char* name, float low, float high)
{
  return {name, [](TKarvonaSkyBoxMaterial& m, float v) { (m.*Setter)(v); },
          [](const TKarvonaSkyBoxMaterial& m) { return (m.*Getter)(); }, low, high};
}

TEST_F(SkyBoxMaterial, ANewMaterialIsProceduralWithStarsCloudsAndTheRecordDefaults)
{
  EXPECT_EQ(M.Mode(), TKarvonaSkyBoxMode::ProceduralSkyBox);
  EXPECT_TRUE(M.StarsEnabled());
  EXPECT_TRUE(M.CloudsEnabled());
  EXPECT_TRUE(M.AllowFog());
  EXPECT_EQ(M.CubeMap(), nullptr);
  const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
  // Compares bytes, so the per-draw fields and the gaps must match as well.
  EXPECT_EQ(std::memcmp(&M.ShaderData(), &defaults, sizeof defaults), 0);
  EXPECT_EQ(FSource->CubeMap().Kind, TKarvonaTextureKind::CubeMap);
}

TEST_F(SkyBoxMaterial, RegistersFiveStagesUnderSerialNames)
{
  TObjectPtr<TKarvonaSkyBoxMaterialSource> other(new TKarvonaSkyBoxMaterialSource(nullptr));
  TKarvonaSkyBoxMaterial& second = other->SkyBoxMaterial();
  const std::string name = M.CubeMapVertexShader()->Name();
  // An assertion that stops the test, because the cut below relies on both ends: a name under 11
  // characters would wrap the length.
  ASSERT_TRUE(name.starts_with("SkyBox-") && name.ends_with(".fvs")) << name;
  // Drops 7 characters in front and 4 behind: "SkyBox-12.fvs" has 13, so 2 are taken from position
  // 7, giving "12".
  const std::string serial = name.substr(7, name.size() - 11);
  EXPECT_EQ(M.CubeMapPixelShader()->Name(), "SkyBox-" + serial + ".fps");
  EXPECT_EQ(M.TexturedVertexShader()->Name(), "SkyBoxProc-" + serial + ".fvs");
  EXPECT_EQ(M.ProceduralPixelShader()->Name(), "SkyBoxProc-" + serial + ".fps");
  EXPECT_EQ(M.BlankPixelShader()->Name(), "SkyBoxBlank-" + serial + ".fps");
  // Both sources are alive here, so equal pointers could only mean a shared shader.
  EXPECT_NE(second.CubeMapVertexShader(), M.CubeMapVertexShader());
  EXPECT_EQ(M.CubeMapPixelShader()->FindVariable("CubeMap")->Kind, TContextShaderVariableKind::Texture);
  EXPECT_EQ(M.ProceduralPixelShader()->FindVariable("CubeMap"), nullptr);
}

TEST_F(SkyBoxMaterial, CrescentKeepsTheMagnitudeAndSetsTheSign)
{
  M.SetCrescentMoon(-0.3f);
  EXPECT_EQ(M.CrescentMoon(), 0);
  EXPECT_FALSE(M.Crescent());
  M.SetCrescentMoon(0.3f);
  EXPECT_TRUE(M.Crescent());
  // Turning the crescent off negates the stored 0.3 instead of clearing it, so turning it on again
  // brings the same size back. SetCrescentMoon itself stores no negative value: -0.3 became 0
  // above.
  M.SetCrescent(false);
  EXPECT_FLOAT_EQ(M.CrescentMoon(), -0.3f);
  EXPECT_FALSE(M.Crescent());
  M.SetCrescent(true);
  EXPECT_FLOAT_EQ(M.CrescentMoon(), 0.3f);
  M.SetCrescentMoon(5);
  EXPECT_EQ(M.CrescentMoon(), 1);
}

TEST_F(SkyBoxMaterial, SettersClampToTheSkysRanges)
{
  M.SetNumMolecules(5);
  EXPECT_EQ(M.NumMolecules(), 100000);
  M.SetNumMolecules(std::numeric_limits<float>::infinity());
  EXPECT_EQ(M.NumMolecules(), std::numeric_limits<float>::max());
  // Each component is clamped by itself: 0 rises to 1e-9, 2 falls to 1 and 0.5 stays. The lower
  // limit is above zero.
  M.SetPrimaries({0, 2, 0.5f});
  EXPECT_EQ(M.Primaries().X, 1e-9f);
  EXPECT_EQ(M.Primaries().Y, 1);
  EXPECT_EQ(M.Primaries().Z, 0.5f);
  M.SetMieKCoefficient({-1, 0.5f, 3, 2});
  EXPECT_EQ(M.MieKCoefficient().X, 0);
  EXPECT_EQ(M.MieKCoefficient().Y, 0.5f);
  EXPECT_EQ(M.MieKCoefficient().Z, 1);
  EXPECT_EQ(M.MieKCoefficient().W, 1);
  M.SetCloudIterations(20);
  EXPECT_EQ(M.CloudIterations(), 16);
  M.SetCloudIterations(-2);
  EXPECT_EQ(M.CloudIterations(), 0);

  using T = TKarvonaSkyBoxMaterial;
  const TRangeCase cases[] = {
    RangeCase<&T::SetMoonSurface, &T::MoonSurface>("MoonSurface", 0, 1),
    RangeCase<&T::SetLuminance, &T::Luminance>("Luminance", 0, 10),
    RangeCase<&T::SetMieDirectionalG, &T::MieDirectionalG>("MieDirectionalG", 0, 2),
    RangeCase<&T::SetMieZenithLength, &T::MieZenithLength>("MieZenithLength", 0, 10000),
    RangeCase<&T::SetRefractiveIndex, &T::RefractiveIndex>("RefractiveIndex", 0, 2),
    RangeCase<&T::SetInclination, &T::Inclination>("Inclination", -1, 1),
    RangeCase<&T::SetAzimuth, &T::Azimuth>("Azimuth", -1, 1),
    RangeCase<&T::SetStarDensity, &T::StarDensity>("StarDensity", 0, 1000),
    RangeCase<&T::SetStarSpark, &T::StarSpark>("StarSpark", 0, 1),
    RangeCase<&T::SetTonemapWeighting, &T::TonemapWeighting>("TonemapWeighting", 0, 100),
    RangeCase<&T::SetCloudAmplitude, &T::CloudAmplitude>("CloudAmplitude", -10, 10),
  };
  for (const TRangeCase& c : cases)
  {
    // Overshoots each limit by 1000. MieZenithLength gets -1000 and 11000 and must read 0 and
    // 10000; the comparison is exact because a clamped value is the limit itself.
    c.Set(M, c.Low - 1000);
    EXPECT_EQ(c.Get(M), c.Low) << c.Name;
    c.Set(M, c.High + 1000);
    EXPECT_EQ(c.Get(M), c.High) << c.Name;
  }
}

// A cube map the game hands in reads nil once the game frees it.
TEST_F(SkyBoxMaterial, ACubeMapFreedByItsOwnerIsNoLongerNamed)
{
  auto texture = std::make_unique<TTexture>();
  M.SetCubeMap(texture.get());
  ASSERT_EQ(M.CubeMap(), texture.get());
  texture.reset();
  EXPECT_EQ(M.CubeMap(), nullptr);
}

TEST_F(SkyBoxMaterial, SettingTheCubeMapAlwaysSignalsAChange)
{
  int changes = 0;
  M.OnChange = [&](TMaterial&) { ++changes; };
  // The cube map is already nil, so neither call alters the value, yet each must be reported.
  M.SetCubeMap(nullptr);
  M.SetCubeMap(nullptr);
  EXPECT_EQ(changes, 2);
}
} // namespace
