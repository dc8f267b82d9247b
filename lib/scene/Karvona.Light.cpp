/*
 * Extends the platform light with ambient and specular colours, attenuation, intensity and
 * scattering, and fills them from a light definition. A new light points at a placeholder
 * definition it holds itself; loading redirects FDef to the given one and copies its values,
 * leaving position and rotation to the end. LightDescriptionEx then combines the platform's
 * description with the added values.
 */
#include "lib/scene/Karvona.Light.h"

#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/fmx/FieldTable.h"

#include <algorithm>

namespace
{
// Upper limits by scattering index: intensity, exposure, decay, density. The lower limit is 0, so
// 5 at index 2 is stored as 2.
constexpr float ScatteringHigh[] = {10, 1, 2, 10};
} // namespace

TKarvonaLight::TKarvonaLight(TComponent* owner) : TLight(owner)
{
  // A placeholder with the definition's defaults and without a model, so
  // building it never changes a model definition.
  FSelfDef = std::shared_ptr<TLightDef>(new TLightDef(static_cast<TTransformDef*>(nullptr)));
  FDef = FSelfDef.get();
}

TKarvonaLight::~TKarvonaLight()
{
  // Members are destroyed after this body, so FDef lets go before FSelfDef releases the
  // placeholder.
  FDef.Reset();
}

void TKarvonaLight::SetIntensity(float value)
{
  // 12.5 becomes 10 and -1 becomes 0. With this argument order a NaN also ends up as 0.
  FIntensity = std::min(10.0f, std::max(0.0f, value));
}

float TKarvonaLight::GetScattering(int index) const
{
  switch (index)
  {
  case 0: return FScattering.X;
  case 1: return FScattering.Y;
  case 2: return FScattering.Z;
  case 3: return FScattering.W;
  default: return 0;
  }
}

void TKarvonaLight::SetScattering(int index, float value)
{
  if (index < 0 || index > 3)
    return;
  const float clamped = std::min(std::max(value, 0.0f), ScatteringHigh[index]);
  float* components[] = {&FScattering.X, &FScattering.Y, &FScattering.Z, &FScattering.W};
  *components[index] = clamped;
}

TKarvonaShaderLight TKarvonaLight::LightDescriptionEx()
{
  TKarvonaShaderLight light = TKarvonaShaderLight::Create(LightDescription());
  light.Ambient = FAmbient;
  light.Specular = FSpecular;
  light.ConstantAttenuation = FConstantAttenuation;
  light.LinearAttenuation = FLinearAttenuation;
  light.QuadraticAttenuation = FQuadraticAttenuation;
  light.Intensity = FIntensity;
  light.Scattering = FScattering;
  return light;
}

void TKarvonaLight::LoadFromDefinition(TLightDef* def)
{
  if (!def)
    return;
  // From here on FDef no longer points at the placeholder, though FSelfDef still holds it. A null
  // def returns earlier and keeps the previous definition.
  FDef = def;
  if (Name().empty())
    SetName(def->GetQualifiedComponentName());
  SetLightType(def->LightType);
  SetColor(def->Diffuse.ToAlphaColor());
  FAmbient = def->Ambient;
  FSpecular = def->Specular;
  // Intensity and scattering go through their setters and are clamped; the attenuation values are
  // copied as they are.
  SetIntensity(def->Intensity);
  FConstantAttenuation = def->ConstantAttenuation;
  FLinearAttenuation = def->LinearAttenuation;
  FQuadraticAttenuation = def->QuadraticAttenuation;
  SetScattering(0, def->ScatteringIntensity);
  SetScattering(1, def->ScatteringExposure);
  SetScattering(2, def->ScatteringDecay);
  SetScattering(3, def->ScatteringDensity);
  // Each position setter fires a change event whose handler may free this
  // light or the definition, or load the light anew: the load stops there.
  const TGuarded<TKarvonaLight> self(this);
  Position().SetPoint(GetMatrixTranslation(def->Transform()));
  // self is tested first, because Def() must not be called on a freed light.
  if (!self || Def() != def)
    return;
  // Direction is applied as rotation angles, not as a vector.
  RotationAngle().SetPoint(def->Direction);
}

KARVONA_FIELDS(TKarvonaLight)
{
  // FDef is entered as a reference since it does not own its target; ownership of the placeholder
  // lies with FSelfDef.
  fields.Object("FDef", &TKarvonaLight::FDef, ffReference)
    .Value("FSelfDef", &TKarvonaLight::FSelfDef)
    .Value("FAmbient", &TKarvonaLight::FAmbient)
    .Value("FSpecular", &TKarvonaLight::FSpecular)
    .Value("FIntensity", &TKarvonaLight::FIntensity)
    .Value("FConstantAttenuation", &TKarvonaLight::FConstantAttenuation)
    .Value("FLinearAttenuation", &TKarvonaLight::FLinearAttenuation)
    .Value("FQuadraticAttenuation", &TKarvonaLight::FQuadraticAttenuation)
    .Value("FScattering", &TKarvonaLight::FScattering);
}
