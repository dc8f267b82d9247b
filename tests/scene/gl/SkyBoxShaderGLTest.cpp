// The sky's five stages on the driver: the block layout against the record,
// every stage pair linking, and the procedural, blank and emissive outputs
// read back as floats.
#include "SkyBoxShaderHarness.h"
#include "lib/scene/Karvona.SkyBox.Shaders.h"

#include <cmath>
#include <cstddef>
#include <map>

namespace
{
// Runs the sky's shader texts on the driver and checks them from two sides: the uniform block's
// layout against the C++ record, and the pixels they draw. This map from block member name to
// record offset feeds the layout test, which asks the linked program for the same figures. The
// tests that call GL directly create the shared context first; the drawing tests go through the
// harness, filling a record, drawing 32 by 32 pixels and judging the floats read back.
std::map<std::string, size_t> RecordOffsets()
{
  std::map<std::string, size_t> offsets;
// The shader's members carry a leading underscore that the record's fields lack: FIELD(EyePos)
// stores the offset of EyePos under "_EyePos".
#define FIELD(Name) offsets["_" #Name] = offsetof(TSkyBoxShaderData, Name)
  FIELD(ModelViewProjMatrix);
  FIELD(ModelMatrix);
  FIELD(ViewMatrix);
  FIELD(ProjMatrix);
  FIELD(TimeInfo);
  FIELD(EyePos);
  FIELD(Diffuse);
  FIELD(Emissive);
  FIELD(Resolution);
  FIELD(CrescentOfs);
  FIELD(CrescentMoon);
  FIELD(MoonSurface);
  FIELD(DepolarizationFactor);
  FIELD(Luminance);
  FIELD(MieCoefficient);
  FIELD(MieDirectionalG);
  FIELD(MieV);
  FIELD(MieZenithLength);
  FIELD(MieKCoefficient);
  FIELD(Primaries);
  FIELD(NumMolecules);
  FIELD(Rayleigh);
  FIELD(RayleighZenithLength);
  FIELD(RefractiveIndex);
  FIELD(SunAngularDiameterDegrees);
  FIELD(SunIntensityFactor);
  FIELD(SunIntensityFalloffSteepness);
  FIELD(TonemapWeighting);
  FIELD(Turbidity);
  FIELD(Inclination);
  FIELD(Azimuth);
  FIELD(StarDensity);
  FIELD(StarProbe);
  FIELD(StarSize);
  FIELD(StarSpark);
  FIELD(StarBrightness);
  FIELD(StarColor);
  FIELD(CloudColor);
  FIELD(CloudIterations);
  FIELD(CloudFrequency);
  FIELD(CloudAmplitude);
  FIELD(FogMode);
  FIELD(FogDensity);
  FIELD(FogStart);
  FIELD(FogEnd);
  FIELD(FogColor);
  FIELD(Settings);
#undef FIELD
  return offsets;
}

// True when red, green and blue are neither NaN nor infinite; alpha is not looked at.
bool Finite(const TFloatPixel& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

TEST(SkyBoxShaders, TheBlockMatchesTheRecordMemberForMember)
{
  CreateSharedContext();
  std::string log;
  const GLuint program = LinkSkyPair(SkyBoxTexturedVertexShaderText(), SkyBoxProceduralPixelShaderText(), log);
  ASSERT_NE(program, 0u) << log;
  const GLuint block = glGetUniformBlockIndex(program, "SkyBoxShaderData");
  ASSERT_NE(block, GL_INVALID_INDEX);
  GLint size = 0;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  // 576 bytes are 36 rows of 16. The total alone would not notice two swapped members of equal
  // size, hence the check by name below.
  EXPECT_EQ(size, 576);
  GLint binding = -1;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 0);

  GLint count = 0;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &count);
  std::vector<GLint> indices(static_cast<size_t>(count));
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES, indices.data());
  // GL hands the indices out as signed but takes them back as unsigned. The order is kept, so
  // offsets[k] belongs to unsignedIndices[k].
  std::vector<GLuint> unsignedIndices(indices.begin(), indices.end());
  std::vector<GLint> offsets(indices.size());
  glGetActiveUniformsiv(program, count, unsignedIndices.data(), GL_UNIFORM_OFFSET, offsets.data());

  const std::map<std::string, size_t> expected = RecordOffsets();
  // A new record field needs a FIELD line above and a new count here. A name listed twice would
  // collapse into one map entry and fail this.
  ASSERT_EQ(expected.size(), 47u);
  EXPECT_EQ(static_cast<size_t>(count), expected.size());  // std140 keeps every member active
  // With equal counts and each block name found in the map, no record field is left without its
  // block member. A mismatch does not stop the loop, so one run reports them all.
  for (size_t k = 0; k < unsignedIndices.size(); ++k)
  {
    char name[128] = {};
    glGetActiveUniformName(program, unsignedIndices[k], sizeof name, nullptr, name);
    const auto found = expected.find(name);
    if (found == expected.end())
      ADD_FAILURE() << "no record field for " << name;
    else
      EXPECT_EQ(static_cast<size_t>(offsets[k]), found->second) << name;
  }
  glDeleteProgram(program);
}

TEST(SkyBoxShaders, AllThreeStagePairsCompileAndLink)
{
  CreateSharedContext();
  const std::pair<std::string, std::string> pairs[] = {
    {SkyBoxCubeMapVertexShaderText(), SkyBoxCubeMapPixelShaderText()},
    {SkyBoxTexturedVertexShaderText(), SkyBoxProceduralPixelShaderText()},
    {SkyBoxTexturedVertexShaderText(), SkyBoxBlankPixelShaderText()},
  };
  for (const auto& [vertex, fragment] : pairs)
  {
    std::string log;
    const GLuint program = LinkSkyPair(vertex, fragment, log);
    EXPECT_NE(program, 0u) << log;
    // Also reached after a failed link, where program is 0, which glDeleteProgram ignores.
    glDeleteProgram(program);
    EXPECT_TRUE(vertex.starts_with("#version 430\r\n\r\n\r\n"));
    // The first line feed must directly follow a carriage return. A text without line breaks fails
    // too, since npos + 1 wraps to 0.
    EXPECT_EQ(fragment.find('\n'), fragment.find("\r\n") + 1);
  }
}

class SkyBoxProcedural : public ::testing::Test
{
protected:
  // Target picks the colour output to read back: 0 is the default, and the emissive test reads 4.
  std::vector<TFloatPixel> Draw(const TSkyBoxShaderData& data, int target = 0)
  {
    return FHarness.Draw(SkyBoxTexturedVertexShaderText(), SkyBoxProceduralPixelShaderText(), data, target);
  }

  TSkyHarness FHarness;
};

TEST_F(SkyBoxProcedural, WithoutStarsEveryPixelIsFiniteAndLit)
{
  TSkyBoxShaderData data = TSkyHarness::Record();
  // Settings.X at 0 switches the stars off, so the light measured here comes from the sky itself.
  data.Settings.X = 0;
  const std::vector<TFloatPixel> pixels = Draw(data);
  // Without the size check an empty result would skip the loop and pass.
  ASSERT_EQ(pixels.size(), 32u * 32u);
  for (size_t i = 0; i < pixels.size(); ++i)
  {
    ASSERT_TRUE(Finite(pixels[i])) << "pixel " << i << ": " << pixels[i][0] << ", " << pixels[i][1] << ", "
                                   << pixels[i][2];
    ASSERT_GT(pixels[i][0] + pixels[i][1] + pixels[i][2], 0) << "pixel " << i;
  }
}

TEST_F(SkyBoxProcedural, EveryLuminanceInTheClampGivesFiniteColours)
{
  for (float luminance : {0.0f, 1.1735f, 1.19f, 1.3f, 2.0f, 10.0f})
  {
    // A fresh record per pass, so luminance is the one value that changes between draws.
    TSkyBoxShaderData data = TSkyHarness::Record();
    data.Luminance = luminance;
    const std::vector<TFloatPixel> pixels = Draw(data);
    ASSERT_EQ(pixels.size(), 32u * 32u);
    int bad = 0;
    // Finite is needed beside the sign tests because NaN < 0 is false. Counting gives one message
    // per luminance instead of one per pixel.
    for (const TFloatPixel& p : pixels)
      bad += !Finite(p) || p[0] < 0 || p[1] < 0 || p[2] < 0;
    EXPECT_EQ(bad, 0) << "luminance " << luminance;
  }
}

TEST_F(SkyBoxProcedural, OnlyStarsReachTheEmissiveTarget)
{
  TSkyBoxShaderData data = TSkyHarness::Record();
  data.Emissive = {1, 1, 1, 1};
  std::vector<TFloatPixel> pixels = Draw(data, 4);
  ASSERT_EQ(pixels.size(), 32u * 32u);
  int lit = 0;
  for (const TFloatPixel& p : pixels)
  {
    EXPECT_TRUE(Finite(p));
    lit += p[0] + p[1] + p[2] > 0;
  }
  EXPECT_GT(lit, 0);

  // Emissive stays white, so this draw differs from the first only in the stars, and the target
  // must drop to exactly 0.
  data.Settings.X = 0;
  pixels = Draw(data, 4);
  for (const TFloatPixel& p : pixels)
    ASSERT_EQ(p[0] + p[1] + p[2], 0);
}

TEST(SkyBoxBlank, RendersTheDiffuseColourAtEveryPixel)
{
  TSkyHarness harness;
  TSkyBoxShaderData data = TSkyHarness::Record();
  data.Diffuse = {0.25f, 0.5f, 0.75f, 1};
  const std::vector<TFloatPixel> pixels =
    harness.Draw(SkyBoxTexturedVertexShaderText(), SkyBoxBlankPixelShaderText(), data);
  ASSERT_EQ(pixels.size(), 32u * 32u);
  for (const TFloatPixel& p : pixels)
  {
    // The tolerance is one step of an 8-bit channel, about 0.004.
    ASSERT_NEAR(p[0], 0.25f, 1.0 / 255);
    ASSERT_NEAR(p[1], 0.5f, 1.0 / 255);
    ASSERT_NEAR(p[2], 0.75f, 1.0 / 255);
  }
  // Linear fog all the way: the fog colour.
  data.FogMode = 1 | 2;
  // The fog range ends at 1, and the centre pixel, index 16 * 32 + 16 = 528, must come out as the
  // red fog colour with nothing left of the diffuse green of 0.5.
  data.FogStart = 0.01f;
  data.FogEnd = 1;
  data.FogColor = {1, 0, 0, 1};
  const std::vector<TFloatPixel> fogged =
    harness.Draw(SkyBoxTexturedVertexShaderText(), SkyBoxBlankPixelShaderText(), data);
  // Guards the indexing below, which would run past the end of an empty result.
  ASSERT_FALSE(fogged.empty());
  EXPECT_NEAR(fogged[16 * 32 + 16][0], 1, 1e-6);
  EXPECT_NEAR(fogged[16 * 32 + 16][1], 0, 1e-6);
}
} // namespace
