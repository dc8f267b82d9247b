/*
 * Fills the sky record with its defaults and carries its configuration to and from JSON.
 * ConfigurationFields pairs each key with pointers into a live record, and ToJSON and FromJSON
 * both walk that table, so a key added there is written and read alike. Matrices, time, eye,
 * resolution, fog and settings are not in the table: they never reach the JSON and are zero after
 * Reset.
 */
#include "lib/scene/Karvona.SkyBox.ShaderData.h"

#include "platform/rtl/Json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// One configuration key and the record fields behind it, in the written
// order. A scalar has one value; CloudIterations is the one integer.
struct TConfigurationField
{
  const char* Key;
  // Pointers into the record given to ConfigurationFields, so an entry is usable only while that
  // record lives. Empty for the integer key, whose target is Integer.
  std::vector<float*> Values;
  bool Array = false;
  int32_t* Integer = nullptr;
};

// Takes a mutable reference because FromJSON writes through the pointers. The key strings are the
// stored format: after renaming one, configurations saved under the old name fall back to its
// default.
std::vector<TConfigurationField> ConfigurationFields(TSkyBoxShaderData& d)
{
  auto color = [](TAlphaColorF& c) { return std::vector<float*>{&c.R, &c.G, &c.B, &c.A}; };
  return {
    {"Diffuse", color(d.Diffuse), true},
    {"Emissive", color(d.Emissive), true},
    {"CrescentMoon", {&d.CrescentMoon}},
    {"MoonSurface", {&d.MoonSurface}},
    {"CrescentOfs", {&d.CrescentOfs.X, &d.CrescentOfs.Y}, true},
    {"DepolarizationFactor", {&d.DepolarizationFactor}},
    {"Luminance", {&d.Luminance}},
    {"MieCoefficient", {&d.MieCoefficient}},
    {"MieDirectionalG", {&d.MieDirectionalG}},
    {"MieV", {&d.MieV}},
    {"MieZenithLength", {&d.MieZenithLength}},
    {"MieKCoefficient", {&d.MieKCoefficient.X, &d.MieKCoefficient.Y, &d.MieKCoefficient.Z, &d.MieKCoefficient.W}, true},
    {"Primaries", {&d.Primaries.X, &d.Primaries.Y, &d.Primaries.Z}, true},
    {"NumMolecules", {&d.NumMolecules}},
    {"Rayleigh", {&d.Rayleigh}},
    {"RayleighZenithLength", {&d.RayleighZenithLength}},
    {"RefractiveIndex", {&d.RefractiveIndex}},
    {"SunAngularDiameterDegrees", {&d.SunAngularDiameterDegrees}},
    {"SunIntensityFactor", {&d.SunIntensityFactor}},
    {"SunIntensityFalloffSteepness", {&d.SunIntensityFalloffSteepness}},
    {"TonemapWeighting", {&d.TonemapWeighting}},
    {"Turbidity", {&d.Turbidity}},
    {"Inclination", {&d.Inclination}},
    {"Azimuth", {&d.Azimuth}},
    {"StarDensity", {&d.StarDensity}},
    {"StarProbe", {&d.StarProbe}},
    {"StarSize", {&d.StarSize}},
    {"StarSpark", {&d.StarSpark}},
    {"StarBrightness", {&d.StarBrightness}},
    {"StarColor", color(d.StarColor), true},
    {"CloudColor", color(d.CloudColor), true},
    {"CloudIterations", {}, false, &d.CloudIterations},
    {"CloudFrequency", {&d.CloudFrequency}},
    {"CloudAmplitude", {&d.CloudAmplitude}},
  };
}

// A JSON number narrowed to Single; false for anything else.
bool ReadSingle(const TJSONValue& value, float& target)
{
  const auto* number = value.TryAs<TJSONNumber>();
  if (number == nullptr)
    return false;
  target = static_cast<float>(number->AsDouble());
  return true;
}

// A JSON number truncated to an integer; a number outside the integer range
// keeps the default, like a value of another kind.
void ReadInteger(const TJSONValue& value, int32_t& target)
{
  const auto* number = value.TryAs<TJSONNumber>();
  if (number == nullptr)
    return;
  const double d = number->AsDouble();
  // Casting a double outside the int32_t range is undefined, so the test comes before the cast.
  // 4.9 gives 4 and -2.7 gives -2, while 3e9 leaves the target alone.
  if (std::isfinite(d) && d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())
    target = static_cast<int32_t>(d);
}
} // namespace

TSkyBoxShaderData TSkyBoxShaderData::Create(int style)
{
  TSkyBoxShaderData data;
  data.Reset(style);
  return data;
}

void TSkyBoxShaderData::Reset(int style)
{
  // Clears the reserved gaps and the per-draw fields too, so a fresh record has fog mode 0 and
  // both settings off. It has to come first, since it would wipe the defaults below.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  Diffuse = {1, 1, 1, 1};
  Emissive = {0.2f, 0.2f, 1, 0};
  CrescentOfs = {-0.5f, 0};
  CrescentMoon = 0.03f;
  MoonSurface = 0.5f;
  DepolarizationFactor = 0.01f;
  Luminance = 1.1735f;
  MieCoefficient = 0.0191f;
  MieDirectionalG = 0.793f;
  MieV = 4.042f;
  MieZenithLength = 1600;
  MieKCoefficient = {0.686f, 0.678f, 0.666f, 1};
  // Wavelengths in metres: 450, 550 and 680 nm. The shader divides by their fourth power, so no
  // component may be 0.
  Primaries = {4.5e-7f, 5.5e-7f, 6.8e-7f};
  NumMolecules = 2.542e25f;
  Rayleigh = 6.77f;
  RayleighZenithLength = 1425;
  RefractiveIndex = 1.000633f;
  SunAngularDiameterDegrees = style == 0 ? 0.1f : 0.05f;
  SunIntensityFactor = 2069;
  SunIntensityFalloffSteepness = 2.26f;
  TonemapWeighting = 10;
  Turbidity = 4.75f;
  Inclination = 0.4f;
  Azimuth = 0.22f;
  StarDensity = 100;
  StarProbe = 32;
  StarSize = 120;
  StarSpark = 0.2f;
  StarBrightness = 3;
  StarColor = {1, 1, 1, 1};
  CloudColor = {1, 1, 1, 1};
  CloudIterations = 4;
  CloudFrequency = 0.02f;
  CloudAmplitude = 4;
}

std::unique_ptr<TJSONObject> TSkyBoxShaderData::ToJSON() const
{
  // The table needs a non-const record, so this const method hands it a copy, which outlives the
  // loop reading through the pointers.
  TSkyBoxShaderData copy = *this;
  auto json = std::make_unique<TJSONObject>();
  for (const TConfigurationField& field : ConfigurationFields(copy))
  {
    if (field.Integer != nullptr)
      json->AddPair(field.Key, static_cast<int>(*field.Integer));
    else if (!field.Array)
      json->AddPair(field.Key, static_cast<double>(*field.Values[0]));
    else
    {
      auto array = std::make_unique<TJSONArray>();
      for (const float* value : field.Values)
        array->Add(static_cast<double>(*value));
      json->AddPair(field.Key, std::move(array));
    }
  }
  return json;
}

void TSkyBoxShaderData::FromJSON(const TJSONObject& json)
{
  // Starting from the defaults means an absent key ends at its default, not at the record's
  // previous value.
  Reset(0);
  for (const TConfigurationField& field : ConfigurationFields(*this))
  {
    const TJSONValue* value = json.GetValue(field.Key);
    if (value == nullptr)
      continue;
    if (field.Integer != nullptr)
      ReadInteger(*value, *field.Integer);
    else if (!field.Array)
      ReadSingle(*value, *field.Values[0]);
    else if (const auto* array = value->TryAs<TJSONArray>())
    {
      // A short array leaves the remaining components at their defaults, and extra items are
      // ignored. For Diffuse, [0.5, "x", 0.25] gives R 0.5, G 1, B 0.25, A 1.
      const int count = std::min(array->Count(), static_cast<int>(field.Values.size()));
      for (int i = 0; i < count; ++i)
        ReadSingle(array->Items(i), *field.Values[static_cast<size_t>(i)]);
    }
  }
}
