// Generated shaders drawn on the shared context: the lit colours of the
// shading models, fog, alpha cut-off, the translucent outputs, shadows,
// normal mapping and exposure, read back at one pixel.
#include "PixelHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Red is twice green and blue is 0, so a scaled result keeps that ratio and any light added after
// the base colour shows up in blue.
constexpr TTexel Texel{128, 64, 0, 255};

std::string Text(const TTexel& t)
{
  return "(" + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2]) + ", " +
         std::to_string(t[3]) + ")";
}

::testing::AssertionResult Near(const TTexel& actual, int r, int g, int b)
{
  // Allows 2 steps of 255 per channel for rounding, so 160 accepts 158 to 162. Alpha is not
  // compared.
  const int expected[] = {r, g, b};
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(actual[i]) - expected[i]) > 2)
      return ::testing::AssertionFailure() << "got " << Text(actual) << ", expected (" << r
                                           << ", " << g << ", " << b << ")";
  return ::testing::AssertionSuccess();
}

// googletest builds a new fixture for each test, so changes to FData do not reach the next one.
class ShaderPixels : public ::testing::Test
{
protected:
  // The reference points into FPresets and lives as long as the fixture; callers that change a set
  // copy it first. An unknown name throws, which fails the test.
  const TDefineSet& Preset(const std::string& name)
  {
    for (const TDefineSet& set : FPresets)
      if (set.Name == name)
        return set;
    throw std::runtime_error("no preset " + name);
  }

  // Passing texels replaces the default map entirely, so a test that adds another map must list
  // Texture0 again.
  TPixel Render(const TDefineSet& set, const TKarvonaShaderData& data,
                std::map<std::string, TTexel> texels = {{"Texture0", Texel}})
  {
    return FHarness.Render(set, data, texels);
  }

  // Members are built in this order and destroyed in reverse, so the context exists before the
  // harness and outlasts it.
  TGLTestContext FContext;
  TPixelHarness FHarness;
  std::vector<TDefineSet> FPresets = MaterialPresets();
  TKarvonaShaderData FData = FixtureRecord();
};

TEST_F(ShaderPixels, ShadingModelsLightTheTexel)
{
  // A light factor of 1 returns the texel itself. The specular term lifts the factor to 1.25 in
  // the next two cases: 128 * 1.25 = 160 and 64 * 1.25 = 80.
  EXPECT_TRUE(Near(Render(Preset("Lambert"), FData).Color, 128, 64, 0));
  // The specular term joins the sum before the base colour multiplies it.
  EXPECT_TRUE(Near(Render(Preset("Phong"), FData).Color, 160, 80, 0));
  EXPECT_TRUE(Near(Render(Preset("BlinnPhong"), FData).Color, 160, 80, 0));
  // An opaque fragment writes alpha 1 to the second target.
  EXPECT_FLOAT_EQ(Render(Preset("Lambert"), FData).Alpha, 1.0f);
}

TEST_F(ShaderPixels, FogModesMixTowardsTheFogColour)
{
  // White fog at one half gives (128 + 255) / 2 = 192, (64 + 255) / 2 = 160 and (0 + 255) / 2 =
  // 128 after rounding, the colour all fogged cases share.
  FData.FogColor = {1, 1, 1, 1};
  // The densities are chosen for a distance of 5: exp(-5 * ln2 / 5) = 0.5, and with the square
  // exp(-(5 * sqrt(ln2) / 5)^2) = 0.5 as well.
  const double ln2 = std::numbers::ln2;
  struct
  {
    int Mode;
    float Start, End, Density;
    bool Fogged;
  } cases[] = {
    {3, 0, 10, 0, true},                                        // linear, halfway
    {5, 0, 0, static_cast<float>(ln2 / 5), true},               // exponential
    {1, 0, 0, static_cast<float>(std::sqrt(ln2) / 5), true},    // squared exponential
    {0, 0, 10, 1, false},                                       // disabled
    {2, 0, 10, 1, false},                                       // linear bit without the enabled bit
  };
  for (const auto& c : cases)
  {
    FData.FogMode = c.Mode;
    FData.FogStart = c.Start;
    FData.FogEnd = c.End;
    FData.FogDensity = c.Density;
    const TTexel color = Render(Preset("Lambert"), FData).Color;
    if (c.Fogged)
      EXPECT_TRUE(Near(color, 192, 160, 128)) << "mode " << c.Mode;
    else
      EXPECT_TRUE(Near(color, 128, 64, 0)) << "mode " << c.Mode;
  }
}

TEST_F(ShaderPixels, AlphaCutoffDiscardsBelowTheValueWhileEnabled)
{
  const TDefineSet set = Preset("Lambert").With("+USE_ALPHACUTOFF", "USE_ALPHACUTOFF", true);
  // The first component switches the test on and the second is the threshold. Texel alpha 102 is
  // 0.4 and is cut; 153 is 0.6 and stays.
  FData.Material.AlphaCutoff = {1, 0.5f};
  const TPixel cut = Render(set, FData, {{"Texture0", {128, 64, 0, 102}}});
  EXPECT_EQ(Text(cut.Color), "(0, 0, 0, 0)");
  EXPECT_EQ(cut.Alpha, 0.0f);
  EXPECT_TRUE(Near(Render(set, FData, {{"Texture0", {128, 64, 0, 153}}}).Color, 128, 64, 0));
  // A first component of 0.01 counts as off, so the same alpha of 0.4 is now drawn.
  FData.Material.AlphaCutoff = {0.01f, 0.5f};
  EXPECT_TRUE(Near(Render(set, FData, {{"Texture0", {128, 64, 0, 102}}}).Color, 128, 64, 0));
}

TEST_F(ShaderPixels, TranslucentFragmentsWriteTheirAlphaOrAreDiscarded)
{
  FData.Options = 2;
  FData.Material.Features.X = 0.002f;
  const TPixel discarded = Render(Preset("Lambert"), FData);
  EXPECT_EQ(Text(discarded.Color), "(0, 0, 0, 0)");
  EXPECT_EQ(discarded.Alpha, 0.0f);
  FData.Material.Features.X = 0.004f;
  // The tolerance needs a float target: 8 bits would store 0.004 as 1 / 255 = 0.00392, which is
  // off by far more than 1e-6.
  EXPECT_NEAR(Render(Preset("Lambert"), FData).Alpha, 0.004f, 1e-6f);
}

TEST_F(ShaderPixels, ShadowWithoutLightsKeepsTheEmissiveColour)
{
  TDefineSet set = Preset("Lambert");
  set.Add("SHADOW");
  set.Add("SHADOWMAPPING");
  // A mean over no lights would divide by zero. The emissive red must survive as 0.5 * 255 = 128,
  // and the texel adds nothing.
  FData.LightsCount = 0;
  FData.Material.Emissive = {0.5f, 0, 0, 1};
  EXPECT_TRUE(Near(Render(set, FData).Color, 128, 0, 0));
}

TEST_F(ShaderPixels, ShadowFactorIsTheMeanOverTheLights)
{
  TDefineSet shadowed = Preset("Lambert");
  shadowed.Add("SHADOW");
  shadowed.Add("SHADOWMAPPING");
  // The shadow matrix puts the fragment at depth 0.5; the map's depth is 0.
  FData.PassData.ShadowMapMatrix[0] = TMatrix3D(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 1);
  // Every fragment lies behind the stored depth and is in shadow. Pure green makes the factor
  // readable from one channel.
  const std::map<std::string, TTexel> texels = {{"Texture0", {0, 128, 0, 255}}, {"ShadowMapTexture0", {0, 0, 0, 255}}};
  FData.Lights[1] = FData.Lights[0];
  FData.LightsCount = 2;
  // Two equal lights sum to 256 and the shadow halves that to 128; one light gives 128 and then
  // 64. The factor stays 0.5 for either count, where a sum over the lights would double it.
  EXPECT_TRUE(Near(Render(shadowed, FData, texels).Color, 0, 128, 0));
  EXPECT_TRUE(Near(Render(Preset("Lambert"), FData, texels).Color, 0, 255, 0));
  FData.LightsCount = 1;
  EXPECT_TRUE(Near(Render(shadowed, FData, texels).Color, 0, 64, 0));
}

TEST_F(ShaderPixels, FlatOrEmptyNormalMapsLightLikeNoNormalMap)
{
  // The unmapped result is the reference, so the mapped cases test equality with it and not just
  // fixed numbers.
  const TTexel plain = Render(Preset("BlinnPhong"), FData).Color;
  EXPECT_TRUE(Near(plain, 160, 80, 0));
  // The harness uploads texels as they are; the engine's normal-map entry
  // (format RGBA) receives a bitmap's blue, green, red, alpha bytes, so a
  // flat map (0.5, 0.5, 1.0) reaches the shader as (1.0, 0.5, 0.5).
  for (const TTexel normal : {TTexel{255, 128, 128, 255}, TTexel{0, 0, 0, 255}})
  {
    const TTexel mapped = Render(Preset("NormalMap"), FData, {{"Texture0", Texel}, {"NormalMapTexture", normal}}).Color;
    EXPECT_TRUE(Near(mapped, plain[0], plain[1], plain[2])) << Text(normal);
  }
}

TEST_F(ShaderPixels, ExposureToneMappingScalesTheLinearColour)
{
  // Exposure multiplies without a curve: 128 * 2 is clamped to 255 and 64 * 2 gives 128.
  FData.Material.ToneMapExp = 2;
  EXPECT_TRUE(Near(Render(Preset("Lambert").With("+TONEMAP_EXPOSURE", "TONEMAP_EXPOSURE", true), FData).Color,
                   255, 128, 0));
}
} // namespace
