// Light and camera definitions: scene-tree nodes with the settings that the
// light and camera components are built from.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "platform/fmx/Types3D.h"

#include <cstdint>

enum class TCameraType : uint8_t
{
  PerspectiveCamera,
  OrthographicCamera,
};

class TLightDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TLightDef, TTransformDef)

public:
  // Sets the defaults and, when owner belongs to a model, hands the light to
  // that model's lights, which own it.
  explicit TLightDef(TTransformDef* owner);
  // The transform part only: all settings zero, no registration. Without
  // arguments (as the class registry creates it) there is no owner either.
  TLightDef(TCustomDef* owner, TTransformChildTag);
  TLightDef() : TLightDef(nullptr, TransformChild) {}

  // The Id as a valid component name, or "Light_" and the object's address
  // in decimal for an empty one.
  std::string GetQualifiedComponentName() const override;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Keeps the owner it was created with. A missing or unknown "LightType"
  // gives Point.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;
  // Resolves an owner named by Id that was not found while reading.
  bool LateResolveFromJSON(TModelDef* model, const TJSONObject& value) override;

  TLightType LightType = TLightType::Directional;
  TPoint3D Direction;
  TAlphaColorF Diffuse, Ambient, Specular;
  float Intensity = 0;
  float ConstantAttenuation = 0;
  float LinearAttenuation = 0;
  float QuadraticAttenuation = 0;
  float ScatteringIntensity = 0;
  float ScatteringExposure = 0;
  float ScatteringDecay = 0;
  float ScatteringDensity = 0;
  float SpotCutOff = 0;
  float SpotExponent = 0;
};

class TCameraDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TCameraDef, TTransformDef)

public:
  // Sets the defaults and, when owner belongs to a model, hands the camera
  // to that model's cameras, which own it.
  explicit TCameraDef(TTransformDef* owner);
  // The transform part only: all settings zero, no registration. Without
  // arguments (as the class registry creates it) there is no owner either.
  TCameraDef(TCustomDef* owner, TTransformChildTag);
  TCameraDef() : TCameraDef(nullptr, TransformChild) {}

  std::string GetQualifiedComponentName() const override;

  // A second "Type" pair holds the camera type.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // The owner comes from "Owner", late; the camera type from the last
  // "Type" pair.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;
  bool LateResolveFromJSON(TModelDef* model, const TJSONObject& value) override;

  TCameraType Type = TCameraType::PerspectiveCamera;
  std::string Target;
  float FOV = 0;
  float AspectRatio = 0;
  float NearPlane = 0;
  float FarPlane = 0;
};
