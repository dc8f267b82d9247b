/*
 * Reads and writes three kinds of definition as JSON: a shader's source with its kind and
 * language, and the references to behaviours and materials. Enum values travel as names from two
 * tables indexed by the enum. A reference finds its target by its own Id in the model. A behaviour
 * reference tries this while it is read and again in the late pass, a material reference in the
 * late pass.
 */
#include "lib/definitions/Karvona.DefTypes.Shader.h"

#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "platform/rtl/TextFormat.h"

#include <array>

namespace
{
// Entries must stand in enum order: ToJSON indexes the tables with the enum value and FromJSON
// casts the found index back. "hlsl" is found at 1 in the language table, which is
// TShaderLanguage::HLSL.
constexpr std::array<const char*, 5> ShaderKindNames = {"VertexShader", "PixelShader", "GeometryShader",
                                                        "TessEvalShader", "TessCtrlShader"};
constexpr std::array<const char*, 3> LanguageNames = {"GLSL", "HLSL", "MSL"};

// The index of the name equal to text ignoring letter case, or -1.
template <size_t N>
int IndexOfName(const std::array<const char*, N>& names, const std::string& text)
{
  for (size_t i = 0; i < N; ++i)
    if (SameText(names[i], text))
      return static_cast<int>(i);
  return -1;
}
} // namespace

std::unique_ptr<TJSONObject> TShaderDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  json->AddPair("Kind", ShaderKindNames[static_cast<size_t>(Kind)]);
  json->AddPair("Language", LanguageNames[static_cast<size_t>(Language)]);
  json->AddPair("SourceCode", FSourceCode.Text());
  return json;
}

void TShaderDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  if (const int kind = IndexOfName(ShaderKindNames, ReadJSONString(value, "Kind", "")); kind >= 0)
    Kind = static_cast<TContextShaderKindEx>(kind);
  // A missing "Language" falls back to GLSL and so resets the field, while a missing "Kind"
  // matches no name and keeps the current one.
  if (const int language = IndexOfName(LanguageNames, ReadJSONString(value, "Language", "GLSL")); language >= 0)
    Language = static_cast<TShaderLanguage>(language);
  FSourceCode.SetText(ReadJSONString(value, "SourceCode", ""));
}

std::unique_ptr<TJSONObject> TBehaviourRefDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  json->AddPair("Name", DisplayName);
  if (Reference() != nullptr)
    json->AddPair("Reference", Reference()->Id());
  return json;
}

void TBehaviourRefDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  DisplayName = ReadJSONString(value, "Name", "");
  // The search uses the Id, so the base call above has to read it first.
  if (model != nullptr)
    SetReference(model->FindBehaviourById(Id()));
}

bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* model, const TJSONObject& value)
{
  const bool result = TCustomDef::LateResolveFromJSON(model, value);
  // An existing binding is kept; this catches a behaviour that the model could not yet find in
  // FromJSON.
  if (Reference() == nullptr && model != nullptr)
    SetReference(model->FindBehaviourById(Id()));
  return result;
}

std::unique_ptr<TJSONObject> TMaterialRefDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  if (Reference() != nullptr)
    json->AddPair("Reference", Reference()->Id());
  return json;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* model, const TJSONObject& value)
{
  const bool result = TCustomDef::LateResolveFromJSON(model, value);
  if (Reference() == nullptr && model != nullptr)
    SetReference(model->FindMaterialById(Id()));
  return result;
}
