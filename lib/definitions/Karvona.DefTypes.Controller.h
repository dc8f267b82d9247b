// A controller binds one node of the model (normally a mesh) to the skin
// that deforms it.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"

#include <cstdint>
#include <memory>
#include <string>

class TJointDef;
class TJointRefDef;
class TSkinDef;
class TTransformDef;

class TControllerDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TControllerDef, TCustomDef)

public:
  explicit TControllerDef(TTransformDef* target = nullptr);
  ~TControllerDef() override;

  // The position in the model's controller list; -1 until the model adds it.
  int32_t Index() const { return FIndex; }
  // The skinned node; not owned, nil once it goes (removed from the model,
  // or moved to another model that is then freed).
  TTransformDef* Target() const { return FTarget.Get(); }
  void SetTarget(TTransformDef* value);
  // The skin, owned; null until set.
  TSkinDef* Skin() const { return FSkin.get(); }
  void SetSkin(std::unique_ptr<TSkinDef> skin);

  // The skin's reference to the joint; null without skin.
  TJointRefDef* GetJointRef(const std::string& id) const;
  TJointRefDef* GetJointRef(const TJointDef* joint) const;

  int64_t GetSize() const override;
  // "Target" (the target's Id, empty without) and "Skin" (null without).
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Reads "Skin" when it is an object, then adds itself to the armature of
  // every skeleton joint of the skin.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  friend class TModelDef;
  int32_t FIndex = -1;
  TGuarded<TTransformDef> FTarget;
  std::unique_ptr<TSkinDef> FSkin;
};
