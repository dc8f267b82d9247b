#include "lib/definitions/Karvona.DefTypes.Armature.h"

#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"

#include <algorithm>

TMatrix3D TJointDef::EvaluateGlobalTransformation() const
{
  // The parent joint's global transformation is its own chain again, so the
  // chain is walked up without recursion.
  TMatrix3D result = Transform();
  for (const auto* parent = dynamic_cast<const TJointDef*>(GetOwnerRef()); parent != nullptr;
       parent = dynamic_cast<const TJointDef*>(parent->GetOwnerRef()))
    result = result * parent->Transform();
  return result;
}

TArmatureDef::TArmatureDef(TCustomDef* owner) : TTransformDef(owner)
{
}

TArmatureDef::~TArmatureDef() = default;

void TArmatureDef::SetRoot(std::unique_ptr<TJointDef> root)
{
  FRoot = std::move(root);
  if (FRoot)
    FRoot->SetArmature(this);
}

TJointDef* TArmatureDef::FindJointById(const std::string& id) const
{
  if (!FRoot)
    return nullptr;
  if (FRoot->Id() == id)
    return FRoot.get();
  TJointDef* found = nullptr;
  FRoot->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* child) {
    auto* joint = dynamic_cast<TJointDef*>(child);
    if (joint != nullptr && joint->Id() == id)
      found = joint;
    return found == nullptr;
  });
  return found;
}

void TArmatureDef::AddController(TControllerDef* controller)
{
  if (controller != nullptr && std::find(FControllers.begin(), FControllers.end(), controller) == FControllers.end())
    FControllers.push_back(controller);
}

std::unique_ptr<TJSONObject> TArmatureDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  if (FRoot)
    json->AddPair("Root", FRoot->ToJSON());
  else
    json->AddPair("Root", std::make_unique<TJSONNull>());
  auto controllers = std::make_unique<TJSONArray>();
  for (const TControllerDef* controller : FControllers)
    controllers->Add(controller->Id());
  json->AddPair("Controllers", std::move(controllers));
  return json;
}

void TArmatureDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TTransformDef::FromJSON(model, value);
  if (const auto* root = value.GetValue<TJSONObject>("Root"))
  {
    auto joint = std::make_unique<TJointDef>(this);
    joint->FromJSON(model, *root);
    SetRoot(std::move(joint));
  }
}

bool TArmatureDef::LateResolveFromJSON(TModelDef* model, const TJSONObject& value)
{
  const bool result = TTransformDef::LateResolveFromJSON(model, value);
  const auto* controllers = value.GetValue<TJSONArray>("Controllers");
  if (controllers == nullptr || model == nullptr)
    return result;
  for (const TJSONChild& element : *controllers)
    if (const auto* id = element->TryAs<TJSONString>())
      AddController(model->FindControllerById(id->Value(), true));
  return result;
}
