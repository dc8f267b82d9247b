// The sky's record: defaults, and the 34-key configuration JSON.
#include "lib/scene/Karvona.SkyBox.ShaderData.h"
#include "platform/rtl/Json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
TSkyBoxShaderData Parse(const std::string& text)
{
  std::unique_ptr<TJSONValue> json = TJSONObject::ParseJSONValue(text);
  EXPECT_NE(json, nullptr) << text;
  TSkyBoxShaderData data = TSkyBoxShaderData::Create(1);
  data.FromJSON(json->As<TJSONObject>());
  return data;
}

bool SameBits(const TSkyBoxShaderData& a, const TSkyBoxShaderData& b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SkyBoxShaderData, ResetWritesTheDefaultsOverZeroes)
{
  TSkyBoxShaderData data;
  std::memset(static_cast<void*>(&data), 0x5A, sizeof data);
  data.Reset(0);
  EXPECT_FLOAT_EQ(data.Luminance, 1.1735f);
  EXPECT_FLOAT_EQ(data.Turbidity, 4.75f);
  EXPECT_FLOAT_EQ(data.SunIntensityFactor, 2069);
  EXPECT_FLOAT_EQ(data.NumMolecules, 2.542e25f);
  EXPECT_FLOAT_EQ(data.Primaries.X, 4.5e-7f);
  EXPECT_FLOAT_EQ(data.Primaries.Y, 5.5e-7f);
  EXPECT_FLOAT_EQ(data.Primaries.Z, 6.8e-7f);
  EXPECT_FLOAT_EQ(data.SunAngularDiameterDegrees, 0.1f);
  EXPECT_FLOAT_EQ(data.Emissive.B, 1);
  EXPECT_FLOAT_EQ(data.Emissive.A, 0);
  EXPECT_FLOAT_EQ(data.CrescentOfs.X, -0.5f);
  EXPECT_EQ(data.CloudIterations, 4);
  // The per-draw fields and the gaps are zero.
  EXPECT_EQ(data.FogMode, 0);
  EXPECT_EQ(data.ModelMatrix.m44, 0);
  EXPECT_EQ(data.Reserve1[1], 0);
  EXPECT_EQ(data.Reserve3, 0);
  EXPECT_EQ(data.Settings.W, 0);

  EXPECT_FLOAT_EQ(TSkyBoxShaderData::Create(1).SunAngularDiameterDegrees, 0.05f);
  EXPECT_FLOAT_EQ(TSkyBoxShaderData::Create(7).SunAngularDiameterDegrees, 0.05f);
}

TEST(SkyBoxShaderData, ToJSONWritesTheThirtyFourKeysInOrder)
{
  const std::unique_ptr<TJSONObject> json = TSkyBoxShaderData::Create(0).ToJSON();
  const std::vector<std::string> expected = {
    "Diffuse", "Emissive", "CrescentMoon", "MoonSurface", "CrescentOfs", "DepolarizationFactor", "Luminance",
    "MieCoefficient", "MieDirectionalG", "MieV", "MieZenithLength", "MieKCoefficient", "Primaries", "NumMolecules",
    "Rayleigh", "RayleighZenithLength", "RefractiveIndex", "SunAngularDiameterDegrees", "SunIntensityFactor",
    "SunIntensityFalloffSteepness", "TonemapWeighting", "Turbidity", "Inclination", "Azimuth", "StarDensity",
    "StarProbe", "StarSize", "StarSpark", "StarBrightness", "StarColor", "CloudColor", "CloudIterations",
    "CloudFrequency", "CloudAmplitude"};
  std::vector<std::string> keys;
  for (const TJSONPair& pair : *json)
    keys.push_back(pair.JsonString());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(json->GetValue<TJSONArray>("Primaries")->Count(), 3);
  EXPECT_EQ(json->GetValue<TJSONArray>("CrescentOfs")->Count(), 2);
  EXPECT_EQ(json->GetValue<TJSONArray>("StarColor")->Count(), 4);
  EXPECT_EQ(json->GetValue("CloudIterations")->Value(), "4");
  // The Single widened to double, not the decimal the default was typed as.
  EXPECT_EQ(json->GetValue<TJSONNumber>("Luminance")->AsDouble(), static_cast<double>(1.1735f));
}

TEST(SkyBoxShaderData, TextRoundTripRestoresEveryConfiguredFieldBitForBit)
{
  TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
  // Values whose decimal text is long: each must come back as the same Single.
  data.Diffuse = {0.1f, 1.0f / 3, 0.7f, 0.999f};
  data.Emissive = {1e-7f, 2.5f, -0.3f, 0.123456789f};
  data.CrescentMoon = -0.3f;
  data.CrescentOfs = {0.33333334f, -1.1f};
  data.MieKCoefficient = {0.1f, 0.2f, 0.3f, 0.4f};
  data.Primaries = {1.234567e-9f, 3.3e-7f, 0.9f};
  data.NumMolecules = 3.402823e38f;
  data.Luminance = 9.87654321f;
  data.CloudIterations = 13;
  data.CloudAmplitude = -7.77f;
  data.StarColor = {0.5f, 0.25f, 0.125f, 0.0625f};
  data.CloudColor = {0.9f, 0.8f, 0.7f, 0.6f};
  data.Azimuth = -0.987654f;

  const std::string text = data.ToJSON()->ToJSON();
  const TSkyBoxShaderData back = Parse(text);
  EXPECT_TRUE(SameBits(back, data)) << text;
}

TEST(SkyBoxShaderData, FromJSONTakesKeysOfTheRightKindAndKeepsDefaultsElsewhere)
{
  const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
  EXPECT_TRUE(SameBits(Parse("{}"), defaults));

  TSkyBoxShaderData data = Parse(R"({"Diffuse":[0.5]})");
  TSkyBoxShaderData expected = defaults;
  expected.Diffuse.R = 0.5f;
  EXPECT_TRUE(SameBits(data, expected));

  // Wrong kinds keep the default; order in the text does not matter; the
  // first pair of a repeated key counts.
  data = Parse(R"({"Luminance":"2","Turbidity":null,"CloudIterations":[3],"MieV":true,"Rayleigh":7,"Rayleigh":8})");
  expected = defaults;
  expected.Rayleigh = 7;
  EXPECT_TRUE(SameBits(data, expected));

  // Array elements by position: a non-number is skipped but takes its place,
  // missing ones keep the default, extra ones are ignored.
  data = Parse(R"({"StarColor":[0.5,"x",0.25],"Primaries":[1,2,3,4,5],"CrescentOfs":7})");
  EXPECT_FLOAT_EQ(data.StarColor.R, 0.5f);
  EXPECT_FLOAT_EQ(data.StarColor.G, 1);
  EXPECT_FLOAT_EQ(data.StarColor.B, 0.25f);
  EXPECT_FLOAT_EQ(data.StarColor.A, 1);
  EXPECT_FLOAT_EQ(data.Primaries.X, 1);
  EXPECT_FLOAT_EQ(data.Primaries.Z, 3);
  EXPECT_FLOAT_EQ(data.NumMolecules, defaults.NumMolecules);
  EXPECT_FLOAT_EQ(data.CrescentOfs.X, -0.5f);

  // The reader does not clamp; the integer is truncated, one out of range
  // keeps the default.
  data = Parse(R"({"Luminance":-40,"CloudIterations":99.7})");
  EXPECT_FLOAT_EQ(data.Luminance, -40);
  EXPECT_EQ(data.CloudIterations, 99);
  EXPECT_EQ(Parse(R"({"CloudIterations":1e12})").CloudIterations, 4);
}
} // namespace
