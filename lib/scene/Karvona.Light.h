// TKarvonaLight: the platform light with what the engine's shaders also take
// (ambient and specular colours, intensity, attenuation, light scattering),
// loaded from a light definition and handed to the context as one
// TKarvonaShaderLight.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "platform/fmx/Objects3D.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Lifetime.h"

#include <memory>

class TLightDef;

class TKarvonaLight : public TLight
{
  KARVONA_CLASS(TKarvonaLight, TLight, "Karvona.Light")

public:
  // A definition of its own (see SelfDef) and the defaults: ambient
  // (0, 0, 0, 1), specular (1, 1, 1, 1), intensity 1, attenuation 1/0/0,
  // scattering (0.1, 0.0034, 1.0, 0.84).
  explicit TKarvonaLight(TComponent* owner);
  ~TKarvonaLight() override;

  // The definition in use: the light's own until LoadFromDefinition.
  // Nil once a definition loaded from a model goes with it.
  TLightDef* Def() const { return FDef.Get(); }
  // The definition the light made itself. It is never entered into a
  // model definition's lights (a model would otherwise gain a light each
  // time it builds one); copies share it and the last holder frees it.
  const std::shared_ptr<TLightDef>& SelfDef() const { return FSelfDef; }

  const TAlphaColorF& Ambient() const { return FAmbient; }
  void SetAmbient(const TAlphaColorF& value) { FAmbient = value; }
  const TAlphaColorF& Specular() const { return FSpecular; }
  void SetSpecular(const TAlphaColorF& value) { FSpecular = value; }
  float Intensity() const { return FIntensity; }
  // Clamped to 0..10.
  void SetIntensity(float value);
  float ConstantAttenuation() const { return FConstantAttenuation; }
  void SetConstantAttenuation(float value) { FConstantAttenuation = value; }
  float LinearAttenuation() const { return FLinearAttenuation; }
  void SetLinearAttenuation(float value) { FLinearAttenuation = value; }
  float QuadraticAttenuation() const { return FQuadraticAttenuation; }
  void SetQuadraticAttenuation(float value) { FQuadraticAttenuation = value; }

  // Index 0 intensity (0..10), 1 exposure (0..1), 2 decay (0..2), 3 density
  // (0..10); values are clamped, another index reads 0 and writes nothing.
  float GetScattering(int index) const;
  void SetScattering(int index, float value);
  float ScatteringIntensity() const { return GetScattering(0); }
  void SetScatteringIntensity(float value) { SetScattering(0, value); }
  float ScatteringExposure() const { return GetScattering(1); }
  void SetScatteringExposure(float value) { SetScattering(1, value); }
  float ScatteringDecay() const { return GetScattering(2); }
  void SetScatteringDecay(float value) { SetScattering(2, value); }
  float ScatteringDensity() const { return GetScattering(3); }
  void SetScatteringDensity(float value) { SetScattering(3, value); }

  // The platform description made a shader light, with the light's own
  // colours, attenuation, intensity and scattering.
  virtual TKarvonaShaderLight LightDescriptionEx();

  // Def := def; name (when empty), type, colours, clamped intensity and
  // scattering, attenuation, position from the matrix's translation and
  // the definition's Direction as rotation angles. Spot settings are not
  // read. Null does nothing.
  virtual void LoadFromDefinition(TLightDef* def);

private:
  TGuarded<TLightDef> FDef;
  std::shared_ptr<TLightDef> FSelfDef;
  TAlphaColorF FAmbient{0, 0, 0, 1};
  TAlphaColorF FSpecular{1, 1, 1, 1};
  float FIntensity = 1;
  float FConstantAttenuation = 1;
  float FLinearAttenuation = 0;
  float FQuadraticAttenuation = 0;
  TVector3D FScattering{0.1f, 0.0034f, 1.0f, 0.84f};
};
