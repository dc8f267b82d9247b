// The sky material's state and clamping setters, without a context.
#include "lib/scene/Karvona.SkyBox.Material.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "platform/fmx/ShaderManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
class SkyBoxMaterial : public ::testing::Test
{
protected:
  void TearDown() override
  {
    FSource.reset();
    TShaderManager::UnregisterShaders();
  }

  TObjectPtr<TKarvonaSkyBoxMaterialSource> FSource{new TKarvonaSkyBoxMaterialSource(nullptr)};
  TKarvonaSkyBoxMaterial& M = FSource->SkyBoxMaterial();
};

TEST_F(SkyBoxMaterial, ANewMaterialIsProceduralWithStarsCloudsAndTheRecordDefaults)
{
  EXPECT_EQ(M.Mode(), TKarvonaSkyBoxMode::ProceduralSkyBox);
  EXPECT_TRUE(M.StarsEnabled());
  EXPECT_TRUE(M.CloudsEnabled());
  EXPECT_TRUE(M.AllowFog());
  EXPECT_EQ(M.CubeMap(), nullptr);
  const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
  EXPECT_EQ(std::memcmp(&M.ShaderData(), &defaults, sizeof defaults), 0);
  EXPECT_EQ(FSource->CubeMap().Kind, TKarvonaTextureKind::CubeMap);
}

TEST_F(SkyBoxMaterial, RegistersFiveStagesUnderSerialNames)
{
  TObjectPtr<TKarvonaSkyBoxMaterialSource> other(new TKarvonaSkyBoxMaterialSource(nullptr));
  TKarvonaSkyBoxMaterial& second = other->SkyBoxMaterial();
  const std::string name = M.CubeMapVertexShader()->Name();
  ASSERT_TRUE(name.starts_with("SkyBox-") && name.ends_with(".fvs")) << name;
  const std::string serial = name.substr(7, name.size() - 11);
  EXPECT_EQ(M.CubeMapPixelShader()->Name(), "SkyBox-" + serial + ".fps");
  EXPECT_EQ(M.TexturedVertexShader()->Name(), "SkyBoxProc-" + serial + ".fvs");
  EXPECT_EQ(M.ProceduralPixelShader()->Name(), "SkyBoxProc-" + serial + ".fps");
  EXPECT_EQ(M.BlankPixelShader()->Name(), "SkyBoxBlank-" + serial + ".fps");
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

  struct TCase
  {
    const char* Name;
    void (TKarvonaSkyBoxMaterial::*Set)(float);
    float (TKarvonaSkyBoxMaterial::*Get)() const;
    float Low, High;
  };
  const TCase cases[] = {
    {"MoonSurface", &TKarvonaSkyBoxMaterial::SetMoonSurface, &TKarvonaSkyBoxMaterial::MoonSurface, 0, 1},
    {"Luminance", &TKarvonaSkyBoxMaterial::SetLuminance, &TKarvonaSkyBoxMaterial::Luminance, 0, 10},
    {"MieDirectionalG", &TKarvonaSkyBoxMaterial::SetMieDirectionalG, &TKarvonaSkyBoxMaterial::MieDirectionalG, 0, 2},
    {"MieZenithLength", &TKarvonaSkyBoxMaterial::SetMieZenithLength, &TKarvonaSkyBoxMaterial::MieZenithLength, 0,
     10000},
    {"RefractiveIndex", &TKarvonaSkyBoxMaterial::SetRefractiveIndex, &TKarvonaSkyBoxMaterial::RefractiveIndex, 0, 2},
    {"Inclination", &TKarvonaSkyBoxMaterial::SetInclination, &TKarvonaSkyBoxMaterial::Inclination, -1, 1},
    {"Azimuth", &TKarvonaSkyBoxMaterial::SetAzimuth, &TKarvonaSkyBoxMaterial::Azimuth, -1, 1},
    {"StarDensity", &TKarvonaSkyBoxMaterial::SetStarDensity, &TKarvonaSkyBoxMaterial::StarDensity, 0, 1000},
    {"StarSpark", &TKarvonaSkyBoxMaterial::SetStarSpark, &TKarvonaSkyBoxMaterial::StarSpark, 0, 1},
    {"TonemapWeighting", &TKarvonaSkyBoxMaterial::SetTonemapWeighting, &TKarvonaSkyBoxMaterial::TonemapWeighting, 0,
     100},
    {"CloudAmplitude", &TKarvonaSkyBoxMaterial::SetCloudAmplitude, &TKarvonaSkyBoxMaterial::CloudAmplitude, -10, 10},
  };
  for (const TCase& c : cases)
  {
    (M.*c.Set)(c.Low - 1000);
    EXPECT_EQ((M.*c.Get)(), c.Low) << c.Name;
    (M.*c.Set)(c.High + 1000);
    EXPECT_EQ((M.*c.Get)(), c.High) << c.Name;
  }
}

TEST_F(SkyBoxMaterial, SettingTheCubeMapAlwaysSignalsAChange)
{
  int changes = 0;
  M.OnChange = [&](TMaterial&) { ++changes; };
  M.SetCubeMap(nullptr);
  M.SetCubeMap(nullptr);
  EXPECT_EQ(changes, 2);
}
} // namespace
