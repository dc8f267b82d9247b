// Shader sources that a material carries with it, and a material's
// reference to a behaviour of its model.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "lib/definitions/Karvona.DefTypes.Refs.h"
#include "platform/rtl/StringList.h"

#include <cstdint>
#include <string>

class TBehaviourDef;

enum class TShaderLanguage : uint8_t
{
  GLSL,
  HLSL,
  MSL,
};

class TShaderDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TShaderDef, TCustomDef)

public:
  TShaderDef() = default;

  // "Kind" (every kind by name), "Language", "SourceCode": every line
  // followed by CR LF.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Kind and language names ignore letter case; an unknown name keeps the
  // current value. A missing "SourceCode" empties the lines.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  TContextShaderKindEx Kind = TContextShaderKindEx::VertexShader;
  TShaderLanguage Language = TShaderLanguage::GLSL;
  TStringList& SourceCode() { return FSourceCode; }
  const TStringList& SourceCode() const { return FSourceCode; }
  // Copies the lines.
  void SetSourceCode(const TStringList& value) { FSourceCode = value; }

private:
  TStringList FSourceCode;
};

// A material's reference to a behaviour of the model, found by its Id.
class TBehaviourRefDef : public TRefDef<TBehaviourDef>
{
  KARVONA_DEF_CLASS(TBehaviourRefDef, TRefDef<TBehaviourDef>)

public:
  TBehaviourRefDef() = default;

  // "Name", and "Reference" (the target's Id, for information) when bound.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Binds to the model's behaviour of the reference's own Id.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;
  // Binds when still unbound; a missing target leaves it unbound.
  bool LateResolveFromJSON(TModelDef* model, const TJSONObject& value) override;

  std::string DisplayName;
};
