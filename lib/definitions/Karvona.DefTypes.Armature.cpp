/*
 * Builds a tree of joints from JSON, answers lookups and transformation queries on it, and writes
 * it back. The armature holds the root, and each joint owns its children in a dictionary keyed by
 * Id, while parent links and controllers are plain pointers. Loading takes two steps: FromJSON
 * builds the joints recursively, and LateResolveFromJSON later turns controller Ids into pointers,
 * so the model must hold its controllers by then.
 */
#include "lib/definitions/Karvona.DefTypes.Armature.h"

#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"

#include <algorithm>

// --- TArmatureDef ------------------------------------------------------------

TArmatureDef::TArmatureDef(TCustomDef* owner) : TTransformDef(owner)
{
  SetId("default");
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
  // The root is compared here because a joint's own search covers only the joints below it.
  if (FRoot->Id() == id)
    return FRoot.get();
  return FRoot->FindJointById(id);
}

TModelDef* TArmatureDef::GetModel() const
{
  return dynamic_cast<TModelDef*>(GetOwnerRef());
}

void TArmatureDef::AddController(TControllerDef* controller)
{
  // Null and repeated controllers are dropped, so resolving the same Ids twice adds nothing.
  if (controller != nullptr && std::find(FControllers.begin(), FControllers.end(), controller) == FControllers.end())
    FControllers.push_back(controller);
}

TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* transform) const
{
  for (TControllerDef* controller : FControllers)
    if (controller->Target() == transform)
      return controller;
  return nullptr;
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
    // The joint gets this armature as owner before it loads, since its children take their owner
    // from Armature(). It becomes the root only once its whole subtree is read; without a "Root"
    // object the present root stays.
    auto joint = std::make_unique<TJointDef>(this);
    joint->FromJSON(model, *root, nullptr);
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

// --- TJointDef ---------------------------------------------------------------

TJointDef::TJointDef(TArmatureDef* armature) : TTransformDef(armature)
{
  if (armature != nullptr)
    FArmatureIndex = ++armature->FJointsCount;
}

TJointDef::~TJointDef()
{
  FParent = nullptr;
}

TArmatureDef* TJointDef::Armature() const
{
  return dynamic_cast<TArmatureDef*>(GetOwnerRef());
}

TModelDef* TJointDef::GetModel() const
{
  const TArmatureDef* armature = Armature();
  return armature ? armature->GetModel() : nullptr;
}

TJointDef* TJointDef::AddJoint(std::unique_ptr<TJointDef> joint)
{
  if (!joint)
    return nullptr;
  if (!FJoints)
    FJoints = std::make_unique<TJoints>();
  if (FJoints->ContainsKey(joint->Id()))
    return nullptr;
  TJointDef* added = joint.get();
  // The Id is copied first, because the next call moves the joint away and may do so before its
  // other argument is read.
  const std::string id = joint->Id();
  FJoints->Add(id, std::move(joint));
  return added;
}

TJointDef* TJointDef::FindJointById(const std::string& id) const
{
  if (!FJoints)
    return nullptr;
  for (const auto& pair : *FJoints)
  {
    // Compares the joint's current Id, not its dictionary key. The search goes depth first, so a
    // match inside one child's subtree wins over a later sibling.
    if (pair.Value->Id() == id)
      return pair.Value.get();
    if (TJointDef* found = pair.Value->FindJointById(id))
      return found;
  }
  return nullptr;
}

int32_t TJointDef::JointsCount() const
{
  int32_t count = 0;
  // Counts descendants without the joint itself: for a chain of root, a and b, a gives 1 and the
  // root 1 + 1 = 2.
  if (FJoints)
    for (const auto& pair : *FJoints)
      count += 1 + pair.Value->JointsCount();
  return count;
}

TMatrix3D TJointDef::EvaluateGlobalTransformation() const
{
  // The parent's global transformation is its own chain again, so the chain
  // is walked up without recursion.
  TMatrix3D result = Transform();
  // The order matters, as matrix products do not commute: joint c below b below a gives c * b * a.
  for (const TJointDef* parent = FParent; parent != nullptr; parent = parent->FParent)
    result = result * parent->Transform();
  return result;
}

int64_t TJointDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(TJoints));
  // Counts 8 bytes per direct child, so three children add 24; the children's own sizes are not
  // included.
  if (FJoints)
    size += 8 * static_cast<int64_t>(FJoints->Count());
  return size;
}

std::unique_ptr<TJSONObject> TJointDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  if (FParent != nullptr)
    json->AddPair("Parent", FParent->Id());
  else
    json->AddPair("Parent", std::make_unique<TJSONNull>());
  if (FJoints)
  {
    auto joints = std::make_unique<TJSONArray>();
    for (const auto& pair : *FJoints)
      joints->Add(pair.Value->ToJSON());
    json->AddPair("Joints", std::move(joints));
  }
  return json;
}

void TJointDef::FromJSON(TModelDef* model, const TJSONObject& value, TJointDef* parent)
{
  TTransformDef::FromJSON(model, value);
  // The parent comes from the nesting of the JSON; this method does not read the "Parent" that
  // ToJSON writes.
  FParent = parent;
  const auto* joints = value.GetValue<TJSONArray>("Joints");
  if (joints == nullptr)
    return;
  for (const TJSONChild& element : *joints)
    if (const auto* object = element->TryAs<TJSONObject>())
    {
      auto joint = std::make_unique<TJointDef>(Armature());
      // Loading comes before AddJoint, which takes the joint's Id as its key and frees a joint
      // whose key is taken.
      joint->FromJSON(model, *object, this);
      AddJoint(std::move(joint));
    }
}
