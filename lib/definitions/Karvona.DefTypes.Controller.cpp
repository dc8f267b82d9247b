/*
 * Ties a target node, which is only watched, to a skin, which is owned. Joint lookups and the size
 * are passed on to the skin, and each copes with having none. In JSON the skin is nested whole
 * while the target is just an Id; reading restores the skin and then makes the controller known to
 * the armatures its skeletons belong to.
 */
#include "lib/definitions/Karvona.DefTypes.Controller.h"

#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.Transform.h"

TControllerDef::TControllerDef(TTransformDef* target) : FTarget(target)
{
}

// Defaulted here because the unique_ptr has to see the complete TSkinDef to delete it, and the
// header only declares that class.
TControllerDef::~TControllerDef() = default;

void TControllerDef::SetTarget(TTransformDef* value)
{
  FTarget = value;
}

void TControllerDef::SetSkin(std::unique_ptr<TSkinDef> skin)
{
  FSkin = std::move(skin);
}

TJointRefDef* TControllerDef::GetJointRef(const std::string& id) const
{
  return FSkin ? FSkin->GetJointRef(id) : nullptr;
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* joint) const
{
  return FSkin ? FSkin->GetJointRef(joint) : nullptr;
}

int64_t TControllerDef::GetSize() const
{
  return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0);
}

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  const TTransformDef* target = FTarget.Get();
  // FromJSON does not read this Id back, so whoever loads a controller has to supply the target.
  json->AddPair("Target", target ? target->Id() : std::string());
  if (FSkin)
    json->AddPair("Skin", FSkin->ToJSON());
  else
    json->AddPair("Skin", std::make_unique<TJSONNull>());
  return json;
}

void TControllerDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  if (const auto* object = value.GetValue<TJSONObject>("Skin"))
  {
    // The skin is read completely before it replaces the old one, so an exception keeps the old
    // skin. A missing or null "Skin" keeps it too.
    auto skin = std::make_unique<TSkinDef>(this);
    skin->FromJSON(model, *object);
    FSkin = std::move(skin);
  }
  // A skeleton without a resolved joint, or whose joint has no armature, is passed over.
  if (FSkin)
    for (const TJointRefDef* skeleton : FSkin->Skeletons())
      if (TArmatureDef* armature = skeleton->Joint() ? skeleton->Joint()->Armature() : nullptr)
        armature->AddController(this);
}
