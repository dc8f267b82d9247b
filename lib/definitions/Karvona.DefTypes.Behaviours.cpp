/*
 * Reads and writes behaviours, extensions and mesh instances as JSON on top of the "Type" and "Id"
 * pairs of TCustomDef. Each override calls the base first and then handles its own pairs.
 * Behaviours and extensions put their properties in the same object as those pairs, not in a
 * nested one.
 */
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"

#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/rtl/Guid.h"

TBehaviourDef::TBehaviourDef()
{
  // Gives a fresh behaviour an Id of its own; FromJSON replaces it when the JSON has one.
  SetId(GUIDToString(TGUID::NewGuid()));
}

std::unique_ptr<TJSONObject> TBehaviourDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  // Appended after the base's qualified "Type", which the key readers still find, as they take the
  // first pair.
  json->AddPair("Type", ClassName());
  json->AddPair("PrefabClass", PrefabClass);
  FProperties.ToJSON(*json);
  return json;
}

void TBehaviourDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  PrefabClass = ReadJSONString(value, "PrefabClass", "");
  // The property reader receives the whole object, including "Type", "Id" and "PrefabClass".
  FProperties.FromJSON(value);
}

int64_t TExtensionDef::GetSize() const
{
  return TCustomDef::GetSize() + FProperties.GetSize();
}

std::unique_ptr<TJSONObject> TExtensionDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  FProperties.ToJSON(*json);
  return json;
}

void TExtensionDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  FProperties.FromJSON(value);
}

TExtensionDef* TExtensionDefList::FindExtensionById(const std::string& id) const
{
  // Empty slots in the list are skipped.
  for (const auto& extension : *this)
    if (extension && extension->Id() == id)
      return extension.get();
  return nullptr;
}

std::unique_ptr<TJSONObject> TMeshInstanceDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  if (const TCustomDef* mesh = FMeshRef)
    json->AddPair("MeshRef", mesh->Id());
  // The points are space-separated text, which ReadJSONPoint3D parses on reading.
  json->AddPair("Position", Point3DToStr(Position, ' '));
  json->AddPair("Scale", Point3DToStr(Scale, ' '));
  json->AddPair("RotationAngle", Point3DToStr(RotationAngle, ' '));
  json->AddPair("RotationCenter", Point3DToStr(RotationCenter, ' '));
  return json;
}

void TMeshInstanceDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  Position = ReadJSONPoint3D(value, "Position", {});
  Scale = ReadJSONPoint3D(value, "Scale", {});
  RotationAngle = ReadJSONPoint3D(value, "RotationAngle", {});
  RotationCenter = ReadJSONPoint3D(value, "RotationCenter", {});
}
