// The "ShaderData" record: its layout and the defaults of a new record.
#include "lib/materials/Karvona.Material.Types.h"

#include <gtest/gtest.h>

#include <cstddef>

TEST(KarvonaShaderData, LayoutIsTheStd140BlockOf6352Bytes)
{
  EXPECT_EQ(sizeof(TKarvonaShaderData), 6352u);
  EXPECT_EQ(offsetof(TKarvonaShaderData, Lights), 896u);
  EXPECT_EQ(offsetof(TKarvonaShaderData, LightsCount), 5504u);
  EXPECT_EQ(offsetof(TKarvonaShaderData, FogColor), 5536u);
  EXPECT_EQ(offsetof(TKarvonaShaderData, PassData), 5680u);
  EXPECT_EQ(offsetof(TKarvonaShaderData, PassData) + offsetof(TKarvonaShaderPassData, NormalIntensity), 6332u);
  // A vec3 of 12 bytes; the int fills the rest of its 16-byte slot.
  EXPECT_EQ(offsetof(TKarvonaShaderData, ViewDir), 224u);
  EXPECT_EQ(sizeof(TKarvonaShaderData::ViewDir), 12u);
  EXPECT_EQ(offsetof(TKarvonaShaderData, ShadingModel), 236u);
  EXPECT_EQ(offsetof(TKarvonaShaderMaterial, AlphaCutoff), 80u);
  EXPECT_EQ(offsetof(TKarvonaShaderMaterial, ToneMapExp), 88u);
  EXPECT_EQ(offsetof(TKarvonaShaderMaterial, Displacement), 96u);
}

TEST(KarvonaShaderData, CreateSetsTheDefaults)
{
  const TKarvonaShaderData data = TKarvonaShaderData::Create();
  EXPECT_EQ(data.ShadingModel, 2);
  EXPECT_EQ(data.FogMode, 3);
  EXPECT_FLOAT_EQ(data.FogStart, 100);
  EXPECT_FLOAT_EQ(data.FogEnd, 500);
  EXPECT_FLOAT_EQ(data.FogDensity, 0.001f);
  EXPECT_EQ(data.FogColor, TAlphaColorF(0, 0, 0, 1));
  EXPECT_FLOAT_EQ(data.ShadingIntensity, 1);
  EXPECT_FLOAT_EQ(data.Brightness, 1);
  EXPECT_FLOAT_EQ(data.ViewSize.X, 0);
  EXPECT_FLOAT_EQ(data.ViewSize.Y, 0);
  EXPECT_FLOAT_EQ(data.ViewSize.Z, 1);
  EXPECT_FLOAT_EQ(data.ViewSize.W, 1000);
  EXPECT_FLOAT_EQ(data.ClippingPlane.W, 0);
  EXPECT_FLOAT_EQ(data.Material.Shininess, 32);
  EXPECT_EQ(data.Material.Textures, 1);
  for (const TKarvonaShaderTexture& texture : data.Material.Texture)
  {
    EXPECT_FLOAT_EQ(texture.Tiling.X, 1);
    EXPECT_FLOAT_EQ(texture.Tiling.Y, 1);
  }
  // Zero where no default is set: matrices, vector w components, the lights
  // and the pass values (the material sets its own).
  EXPECT_FLOAT_EQ(data.ModelViewProjectionMatrix.m44, 0);
  EXPECT_FLOAT_EQ(data.EyePos.W, 0);
  EXPECT_EQ(data.LightsCount, 0);
  EXPECT_EQ(data.Lights[31].Enabled, 0);
  EXPECT_FLOAT_EQ(data.PassData.NormalIntensity, 0);
  EXPECT_EQ(data.PassData.ParallaxLevels, 0);
}
