// Behaviours attached to materials, extensions (named bags of properties)
// and mesh instances (placed copies of a mesh).
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "lib/definitions/Karvona.DefTypes.Properties.h"

#include <memory>
#include <string>
#include <vector>

class TCustomMeshDef;

class TBehaviourDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TBehaviourDef, TCustomDef)

public:
  // The Id is a new GUID in its braced upper-case text form.
  TBehaviourDef();

  // A second "Type" pair holds the unqualified class name.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  TProperties& Properties() { return FProperties; }
  const TProperties& Properties() const { return FProperties; }

  std::string PrefabClass;

private:
  TProperties FProperties;
};

class TMaterialBehaviourDef : public TBehaviourDef
{
  KARVONA_DEF_CLASS(TMaterialBehaviourDef, TBehaviourDef)
};

class TExtensionDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TExtensionDef, TCustomDef)

public:
  TExtensionDef() = default;

  // The definition's size plus that of its properties.
  int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  TProperties& Properties() { return FProperties; }
  const TProperties& Properties() const { return FProperties; }

private:
  TProperties FProperties;
};

class TExtensionDefList : public std::vector<std::unique_ptr<TExtensionDef>>
{
public:
  // The first with that Id (case-sensitive), or null.
  TExtensionDef* FindExtensionById(const std::string& id) const;
};

class TMeshInstanceDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TMeshInstanceDef, TCustomDef)

public:
  // An instance of owner; all four points (0, 0, 0).
  explicit TMeshInstanceDef(TCustomMeshDef* owner) : FMeshRef(owner) {}

  // "MeshRef" only when there is a mesh; the points as text.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // A missing point is (0, 0, 0), whatever it was before. "MeshRef" is not
  // read: the mesh that reads its instances creates them.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  TCustomMeshDef* MeshRef() const { return FMeshRef; }

  TPoint3D Position;
  TPoint3D Scale;
  TPoint3D RotationAngle;
  TPoint3D RotationCenter;

private:
  TCustomMeshDef* FMeshRef; // not owned
};
