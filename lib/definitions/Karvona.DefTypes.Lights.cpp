/*
 * Builds lights and cameras in two ways and carries their settings to and from JSON. The
 * constructors that take a transform owner set working defaults and hand the new object to the
 * owner's model, while the tagged ones leave the header's initial values for FromJSON to fill.
 * Reading has two steps: FromJSON takes the settings, and LateResolveFromJSON looks up an owner id
 * that still has no object. A light keeps the owner it was created with; a camera drops it and
 * waits for the second step.
 */
#include "lib/definitions/Karvona.DefTypes.Lights.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"

#include <cstdint>

namespace
{
// Indexed by the ordinal of LightType in ToJSON, so the order here has to match the enum's.
constexpr const char* LightTypeNames[] = {"Directional", "Point", "Spot"};

// The address is written in decimal: an object at 0x1000 with the prefix "Light_" gives
// "Light_4096". This tells apart unnamed objects alive at the same time, but the name may differ
// from run to run.
std::string AddressName(std::string_view prefix, const void* object)
{
  return std::string(prefix) + std::to_string(reinterpret_cast<uintptr_t>(object));
}

} // namespace

// AddLight receives a unique_ptr made from this, so a light whose owner has a model must come from
// new and must not be deleted by its creator. Without a model no list takes it over here.
TLightDef::TLightDef(TTransformDef* owner) : TTransformDef(owner)
{
  // A light made inside a model belongs to the model's light list.
  if (TModelDef* model = GetModel())
    model->AddLight(std::unique_ptr<TLightDef>(this));
  LightType = TLightType::Point;
  Direction = {0, 1, 0};
  Diffuse = {1, 1, 1, 1};
  Ambient = {0, 0, 0, 1};
  Specular = {1, 1, 1, 1};
  Intensity = 100;
  ConstantAttenuation = 1;
  LinearAttenuation = 0;
  QuadraticAttenuation = 0;
  ScatteringIntensity = 0.1f;
  ScatteringExposure = 0.0034f;
  ScatteringDecay = 1;
  ScatteringDensity = 0.84f;
  SpotCutOff = 180;
  SpotExponent = 0;
}

// Leaves Intensity at 0 and the type at Directional, where the other constructor gives 100 and
// Point.
TLightDef::TLightDef(TCustomDef* owner, TTransformChildTag) : TTransformDef(owner)
{
}

std::string TLightDef::GetQualifiedComponentName() const
{
  std::string name = ToValidComponentName(Id());
  return name.empty() ? AddressName("Light_", this) : name;
}

std::unique_ptr<TJSONObject> TLightDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  const auto type = static_cast<size_t>(LightType);
  // An ordinal past the table writes no "LightType" pair, which FromJSON then reads as Point.
  if (type < std::size(LightTypeNames))
    json->AddPair("LightType", LightTypeNames[type]);
  json->AddPair("Direction", Point3DToStr(Direction, ' '));
  json->AddPair("Diffuse", AlphaColorFToStr(Diffuse, true, ' '));
  json->AddPair("Ambient", AlphaColorFToStr(Ambient, true, ' '));
  json->AddPair("Specular", AlphaColorFToStr(Specular, true, ' '));
  json->AddPair("Intensity", static_cast<double>(Intensity));
  json->AddPair("ConstantAttenuation", static_cast<double>(ConstantAttenuation));
  json->AddPair("LinearAttenuation", static_cast<double>(LinearAttenuation));
  json->AddPair("QuadraticAttenuation", static_cast<double>(QuadraticAttenuation));
  json->AddPair("ScatteringIntensity", static_cast<double>(ScatteringIntensity));
  json->AddPair("ScatteringExposure", static_cast<double>(ScatteringExposure));
  json->AddPair("ScatteringDecay", static_cast<double>(ScatteringDecay));
  json->AddPair("ScatteringDensity", static_cast<double>(ScatteringDensity));
  json->AddPair("SpotCutOff", static_cast<double>(SpotCutOff));
  json->AddPair("SpotExponent", static_cast<double>(SpotExponent));
  return json;
}

void TLightDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TTransformDef::FromJSON(model, value);
  // The match is exact, case included: "spot" ends up as Point.
  const std::string type = ReadJSONString(value, "LightType", "");
  LightType = type == "Directional" ? TLightType::Directional
                                    : (type == "Spot" ? TLightType::Spot : TLightType::Point);
  Direction = ReadJSONPoint3D(value, "Direction", Direction);
  Diffuse = ReadJSONAlphaColorF(value, "Diffuse", Diffuse);
  Ambient = ReadJSONAlphaColorF(value, "Ambient", Ambient);
  Specular = ReadJSONAlphaColorF(value, "Specular", Specular);
  // The field's present value is the fallback, so a missing key changes nothing.
  const auto readFloat = [&value](std::string_view key, float& field) {
    field = static_cast<float>(ReadJSONFloat(value, key, field));
  };
  readFloat("Intensity", Intensity);
  readFloat("ConstantAttenuation", ConstantAttenuation);
  readFloat("LinearAttenuation", LinearAttenuation);
  readFloat("QuadraticAttenuation", QuadraticAttenuation);
  readFloat("ScatteringIntensity", ScatteringIntensity);
  readFloat("ScatteringExposure", ScatteringExposure);
  readFloat("ScatteringDecay", ScatteringDecay);
  readFloat("ScatteringDensity", ScatteringDensity);
  readFloat("SpotCutOff", SpotCutOff);
  readFloat("SpotExponent", SpotExponent);
}

bool TLightDef::LateResolveFromJSON(TModelDef* model, const TJSONObject&)
{
  // An owner already set is left alone. The result is true even when the id is not found, so it
  // does not tell whether an owner was assigned.
  if (!OwnerId().empty() && GetOwnerRef() == nullptr && model != nullptr)
    AssignOwnerObject(model->FindDefById(OwnerId()));
  return true;
}

TCameraDef::TCameraDef(TTransformDef* owner) : TTransformDef(owner)
{
  // The model's camera list owns the object from here on, before the defaults below are set.
  if (TModelDef* model = GetModel())
    model->AddCamera(std::unique_ptr<TCameraDef>(this));
  Type = TCameraType::PerspectiveCamera;
  FOV = 45;
  // The single nearest 1.777778, not the single nearest 16/9.
  AspectRatio = 1.777778f;
  NearPlane = 1;
  FarPlane = 1000;
}

TCameraDef::TCameraDef(TCustomDef* owner, TTransformChildTag) : TTransformDef(owner)
{
}

std::string TCameraDef::GetQualifiedComponentName() const
{
  std::string name = ToValidComponentName(Id());
  return name.empty() ? AddressName("Camera_", this) : name;
}

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  json->AddPair("Type", Type == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
  json->AddPair("Target", Target);
  json->AddPair("FOV", static_cast<double>(FOV));
  json->AddPair("AspectRatio", static_cast<double>(AspectRatio));
  json->AddPair("NearPlane", static_cast<double>(NearPlane));
  json->AddPair("FarPlane", static_cast<double>(FarPlane));
  return json;
}

void TCameraDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TTransformDef::FromJSON(model, value);
  // The camera's owner is the one its file names, resolved late.
  SetOwnerId(ReadJSONString(value, "Owner", ""));
  // LateResolveFromJSON assigns an owner only while there is none, so an owner left in place here
  // would win over the one named in the file.
  AssignOwnerObject(nullptr);

  // The base class writes a "Type" pair of its own ahead of the camera's, so the loop runs to the
  // end and keeps the last one.
  const TJSONValue* lastType = nullptr;
  for (const TJSONPair& pair : value)
    if (pair.JsonString() == "Type")
      lastType = &pair.JsonValue();
  // A "Type" that is missing or not a string gives null here and so a perspective camera.
  const auto* typeText = lastType ? lastType->TryAs<TJSONString>() : nullptr;
  Type = typeText && typeText->Value() == "Orthographic" ? TCameraType::OrthographicCamera
                                                         : TCameraType::PerspectiveCamera;

  Target = ReadJSONString(value, "Target", Target);
  const auto readFloat = [&value](std::string_view key, float& field) {
    field = static_cast<float>(ReadJSONFloat(value, key, field));
  };
  readFloat("FOV", FOV);
  readFloat("AspectRatio", AspectRatio);
  readFloat("NearPlane", NearPlane);
  readFloat("FarPlane", FarPlane);
}

bool TCameraDef::LateResolveFromJSON(TModelDef* model, const TJSONObject&)
{
  if (!OwnerId().empty() && GetOwnerRef() == nullptr && model != nullptr)
    AssignOwnerObject(model->FindDefById(OwnerId()));
  return true;
}
