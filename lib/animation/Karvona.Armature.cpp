#include "lib/animation/Karvona.Armature.h"

#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Joint.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/scene/Karvona.Model.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
std::atomic<int> GArmatureCounter{0};
constexpr TMatrix3D Identity = TMatrix3D::Identity();

// One influence of a vertex: the index of its joint in the mesh's resolved
// joint list and its weight.
struct TInfluence
{
  uint32_t Joint;
  float Weight;
};

// A mesh's vertex joints with every slot resolved to a joint once, so the
// per-frame loop reads offsets from a flat array.
struct TResolvedSkin
{
  // The table resolved and its revision then: a table freed, replaced or
  // changed since is resolved again.
  TGuarded<const TVertexJointsList> List;
  uint64_t Revision = 0;
  int32_t Count = -1;
  std::vector<TKarvonaJoint*> Joints;
  std::vector<uint32_t> First; // Count + 1 offsets into Influences
  std::vector<TInfluence> Influences;
  std::vector<TMatrix3D> Offsets;
};
} // namespace

class TKarvonaArmature::TSkinningCache
{
public:
  std::unordered_map<const TKarvonaMesh*, TResolvedSkin> Skins;
};

TKarvonaArmature::TKarvonaArmature(TComponent* owner)
  : TKarvonaTransform(owner), ArmatureIndex(GArmatureCounter.fetch_add(1)),
    FSkinning(std::make_unique<TSkinningCache>())
{
  SetFrustumCullingCheck(false);
}

TKarvonaArmature::~TKarvonaArmature()
{
  // A free's farewell already dropped every free notification, and a mesh
  // listed here may have gone since, while the destruction waited for a
  // safe point. Only a bare component's end, which had no farewell, drops
  // them here.
  if (!IsDestroying())
    for (TKarvonaMesh* mesh : FMeshes)
      mesh->RemoveFreeNotification(this);
}

TKarvonaMesh* TKarvonaArmature::Model() const
{
  return dynamic_cast<TKarvonaMesh*>(Parent());
}

bool TKarvonaArmature::ShowJoints() const
{
  return std::any_of(FSkeletons.begin(), FSkeletons.end(), [](TKarvonaJoint* j) { return j->ShowJoint(); });
}

void TKarvonaArmature::SetShowJoints(bool value)
{
  for (TKarvonaJoint* joint : FSkeletons)
    joint->SetShowJoint(value);
}

TAlphaColor TKarvonaArmature::JointsRenderColor() const
{
  return FSkeletons.empty() ? 0xFFFFFFFF : FSkeletons.front()->JointRenderColor();
}

void TKarvonaArmature::SetJointsRenderColor(TAlphaColor value)
{
  for (TKarvonaJoint* joint : FSkeletons)
    joint->SetJointRenderColor(value);
}

void TKarvonaArmature::LinkJoint(const TJointDef* def, TKarvonaJoint* joint)
{
  if (FJointMap.ContainsKey(def))
    return;
  FJointMap.Add(def, joint);
  // Skinning looks joints up here, so a freed one must leave the map.
  if (joint)
    FreeNotification(joint);
}

TKarvonaJoint* TKarvonaArmature::FindJoint(const TJointDef* def) const
{
  TKarvonaJoint* joint = nullptr;
  FJointMap.TryGetValue(def, joint);
  return joint;
}

void TKarvonaArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ctrl)
{
  for (TKarvonaJoint* joint : FSkeletons)
    joint->CalculateInverseBindTransformMatrix(ctrl, TMatrix3D::Identity());
}

void TKarvonaArmature::PrepareSkinAnimation()
{
  for (TKarvonaJoint* joint : FSkeletons)
    joint->PrepareSkinAnimation();
}

void TKarvonaArmature::PrepareSkinAnimationStep(const TControllerDef* ctrl)
{
  for (TKarvonaJoint* joint : FSkeletons)
    joint->PrepareSkinAnimationStep(ctrl);
}

TKarvonaJoint* TKarvonaArmature::MakeRoot(TJointDef* def)
{
  auto* joint = new TKarvonaJoint(this);
  joint->SetStored(false);
  joint->SetParent(this);
  // Listed before loading, so the tree below finds its armature's roots.
  FSkeletons.push_back(joint);
  joint->FreeNotification(this);
  joint->LoadFromDefinition(def);
  LinkJoint(def, joint);
  return joint;
}

void TKarvonaArmature::ResolveSegment(const std::string& id, TKarvonaTransform* node) const
{
  if (auto* model = dynamic_cast<TKarvonaModel*>(Parent()))
    model->ResolvingSegment(id, node);
}

void TKarvonaArmature::AddMesh(TKarvonaMesh* mesh)
{
  FMeshes.push_back(mesh);
  mesh->FreeNotification(this);
}

void TKarvonaArmature::LoadFromDefinition(TCustomDef* def)
{
  if (!def)
    return;
  const TLoading loading(this, def);
  TKarvonaTransform::LoadFromDefinition(def);
  if (!loading.GoesOn())
    return;
  if (QualifiedName().empty())
    SetQualifiedName(def->Id());
  SetName(ToValidComponentName(def->Id()));
  ResolveSegment(def->Id(), this);
  TKarvonaMesh* model = Model();
  auto* armatureDef = dynamic_cast<TArmatureDef*>(def);
  if (!armatureDef)
    throw EInvalidCast("Invalid class typecast");

  if (armatureDef->Controllers().empty())
  {
    if (TJointDef* rootDef = armatureDef->Root())
      ResolveSegment(rootDef->Id(), MakeRoot(rootDef));
    else
      Log.d(Format("armature definition `%s` without controller or root joint", {def->Id()}));
    return;
  }

  for (TControllerDef* ctrl : armatureDef->Controllers())
  {
    // Roots listed by a skin leave their segments where they are.
    TSkinDef* skin = ctrl->Skin();
    if (skin)
      for (TJointRefDef* ref : skin->Skeletons())
      {
        TJointDef* rootDef = ref ? ref->Joint() : nullptr;
        if (rootDef && std::none_of(FSkeletons.begin(), FSkeletons.end(),
                                    [rootDef](TKarvonaJoint* j) { return j->Def() == rootDef; }))
          MakeRoot(rootDef);
      }

    const std::string targetId = ctrl->Target() ? ctrl->Target()->Id() : std::string();
    TKarvonaTransform* target =
      model ? dynamic_cast<TKarvonaTransform*>(model->FindControlByDeepSearch(targetId)) : nullptr;
    if (!target)
    {
      if (model && model->Name() == targetId)
      {
        Log.d(Format("<WARNING> Armature controller using model instance \"%s\" as target!", {targetId}));
        target = model;
      }
      else
        throw Exception(Format("failed to link target to armature - control `%s` not found", {targetId}));
    }

    auto* mesh = dynamic_cast<TKarvonaMesh*>(target);
    if (!mesh)
      continue;
    const bool ownGeometry = mesh->Meshes().empty() ||
                             (mesh->GetMeshData() && mesh->GetMeshData()->VertexBuffer().Length() > 0);
    if (ownGeometry)
    {
      AddMesh(mesh);
      if (!mesh->VertexJointsExist())
      {
        mesh->GenerateVertexJoints(ctrl, TMatrix3D::Identity());
        for (TKarvonaJoint* root : FSkeletons)
          root->ApplyJointInfoToArmature(ctrl, mesh->VertexJoints(), nullptr);
        CalculateInverseBindTransformMatrix(ctrl);
      }
    }
    else
    {
      for (TKarvonaMesh* sub : std::vector<TKarvonaMesh*>(mesh->Meshes()))
      {
        AddMesh(sub);
        if (!sub->VertexJointsExist())
        {
          sub->GenerateVertexJoints(ctrl, TMatrix3D::Identity());
          for (TKarvonaJoint* root : FSkeletons)
            root->ApplyJointInfoToArmature(ctrl, sub->VertexJoints(), dynamic_cast<TMeshDef*>(sub->Def()));
        }
      }
      CalculateInverseBindTransformMatrix(ctrl);
    }
  }
}

bool TKarvonaArmature::ShouldSkin(TCustomDef*& animationDef, bool& useTransform, TMatrix3D& transform)
{
  animationDef = nullptr;
  useTransform = true;
  transform = TMatrix3D::Identity();
  TKarvonaAnimationManager* manager = FindAnimationManager(Model());
  TKarvonaAnimation* current = manager ? manager->Current() : nullptr;
  if (!current)
    return true;
  useTransform = current->UseTransform();
  transform = current->TransformMatrix();
  TAnimationDef* def = current->Def();
  animationDef = def;
  if (!def)
    return true;
  if (def->IsCacheable())
    return def->BufferingState() != TAnimationBufferingState::Ready;
  return current->IsRunning();
}

void TKarvonaArmature::AnimateSkin(const TArmatureMeshBuffers* buffers)
{
  TCustomDef* animationDef = nullptr;
  bool useTransform = true;
  TMatrix3D transform;
  if (!ShouldSkin(animationDef, useTransform, transform))
    return;
  if (FMeshes.empty())
    return;
  if (auto* armatureDef = dynamic_cast<TArmatureDef*>(Def()))
    for (TControllerDef* ctrl : armatureDef->Controllers())
      PrepareSkinAnimationStep(ctrl);

  auto* def = static_cast<TAnimationDef*>(animationDef);
  const bool positionsOnly = def && def->CachingFlags().Contains(TAnimationCachingFlag::VertexPosition);
  // The transform stays out of the loop when it changes nothing.
  // An identity transform stays out of the loop.
  const bool applyTransform = useTransform && std::memcmp(&transform, &Identity, sizeof(TMatrix3D)) != 0;

  for (TKarvonaMesh* mesh : FMeshes)
  {
    TVertexBuffer* target = nullptr;
    if (buffers)
      buffers->TryGetValue(dynamic_cast<TMeshDef*>(mesh->Def()), target);
    if (!target && mesh->GetMeshData())
      target = &mesh->GetMeshData()->VertexBuffer();
    // Read only: a pointer handed out for writing would move the revision
    // on and have the table resolved again every frame.
    const TVertexJointsList* list = mesh->VertexJoints();
    if (!list || !target)
      continue;
    // A list whose controller definition went skins nothing.
    const TControllerDef* ctrl = list->Controller();
    if (!ctrl)
      continue;

    TResolvedSkin& skin = FSkinning->Skins[mesh];
    if (skin.List.Get() != list || skin.Revision != list->Revision() || skin.Count != list->Count())
    {
      skin = TResolvedSkin();
      std::unordered_map<const TKarvonaJoint*, uint32_t> slots;
      skin.First.reserve(static_cast<size_t>(list->Count()) + 1);
      for (int32_t i = 0; i < list->Count(); ++i)
      {
        skin.First.push_back(static_cast<uint32_t>(skin.Influences.size()));
        const TVertexJoints entry = list->GetItem(i);
        for (int k = 0; k < entry.JointsCount; ++k)
        {
          // A slot whose joint was freed, or whose joint definition went
          // (the key then names no definition), moves the vertex no more.
          const TJointDef* jointDef = entry.JointsArray[static_cast<size_t>(k)];
          TKarvonaJoint* joint = FindJoint(jointDef);
          if (!joint || joint->Def() != jointDef)
            continue;
          auto [it, added] = slots.emplace(joint, static_cast<uint32_t>(skin.Joints.size()));
          if (added)
            skin.Joints.push_back(joint);
          skin.Influences.push_back({it->second, entry.WeightsArray[static_cast<size_t>(k)]});
        }
      }
      skin.First.push_back(static_cast<uint32_t>(skin.Influences.size()));
      skin.List = list;
      skin.Revision = list->Revision();
      skin.Count = list->Count();
      skin.Offsets.resize(skin.Joints.size());
    }
    for (size_t j = 0; j < skin.Joints.size(); ++j)
      skin.Offsets[j] = skin.Joints[j]->GetCurrentOffsetMatrix(ctrl);

    uint8_t* base = target->Buffer();
    if (!base)
      continue;
    uint32_t stride = target->VertexSize();
    uint32_t positionOffset = 0;
    int32_t count = 0;
    if (positionsOnly)
    {
      stride = 12;
      count = static_cast<int32_t>(std::min<uint64_t>(target->Size() / 12, static_cast<uint64_t>(skin.Count)));
    }
    else
    {
      bool hasPosition = false;
      for (const TVertexElement& element : target->GetVertexDeclarations())
        if (element.Format == TVertexFormat::Vertex)
        {
          positionOffset = element.Offset;
          hasPosition = true;
        }
      if (!hasPosition)
        continue;
      count = std::min(target->Length(), skin.Count);
    }

    const TMatrix3D* offsets = skin.Offsets.data();
    for (int32_t i = 0; i < count; ++i)
    {
      const TPoint3D& p = list->GetItemPtr(i)->Position;
      float ax = 0, ay = 0, az = 0, w = 0;
      for (uint32_t k = skin.First[static_cast<size_t>(i)]; k < skin.First[static_cast<size_t>(i) + 1]; ++k)
      {
        const TInfluence& influence = skin.Influences[k];
        const TMatrix3D& m = offsets[influence.Joint];
        const float weight = influence.Weight;
        ax += weight * (p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41);
        ay += weight * (p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42);
        az += weight * (p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43);
        w += weight;
      }
      // Weights are normalised over the joints found, so a vertex never
      // leaves its bind pose in the bind pose, whatever its weights sum to.
      TPoint3D q = std::fabs(w) > 0.0001f ? TPoint3D{ax / w, ay / w, az / w} : p;
      if (applyTransform)
        q = q * transform;
      std::memcpy(base + static_cast<size_t>(i) * stride + positionOffset, &q, sizeof(TPoint3D));
    }
  }
}

void TKarvonaArmature::Render()
{
  TKarvonaTransform::Render();
  AnimateSkin(nullptr);
}

void TKarvonaArmature::Notification(TComponent* component, TOperation operation)
{
  // Only a free drops a joint or a mesh; a move to another owner does not.
  if (operation == opRemove && component->IsDestroying())
  {
    FSkeletons.erase(std::remove(FSkeletons.begin(), FSkeletons.end(), component), FSkeletons.end());
    std::vector<const TJointDef*> linked;
    for (const auto& pair : FJointMap)
      if (pair.Value == component)
        linked.push_back(pair.Key);
    for (const TJointDef* def : linked)
      FJointMap.Remove(def);
    // The resolved skins list the joints they read offsets from.
    if (!linked.empty())
      FSkinning->Skins.clear();
    if (auto* mesh = dynamic_cast<TKarvonaMesh*>(component))
    {
      FMeshes.erase(std::remove(FMeshes.begin(), FMeshes.end(), mesh), FMeshes.end());
      FSkinning->Skins.erase(mesh);
    }
  }
  TKarvonaTransform::Notification(component, operation);
}

void TKarvonaArmature::DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator)
{
  TKarvonaTransform::DoDuplicate(source, duplicator);
  auto* original = dynamic_cast<TKarvonaArmature*>(source);
  if (!original || !duplicator)
    return;
  for (TKarvonaJoint* root : original->FSkeletons)
  {
    auto* copy = dynamic_cast<TKarvonaJoint*>(duplicator->FindCopy(root));
    if (copy && copy != root && std::find(FSkeletons.begin(), FSkeletons.end(), copy) == FSkeletons.end())
    {
      FSkeletons.push_back(copy);
      copy->FreeNotification(this);
    }
  }
  for (TKarvonaMesh* mesh : original->FMeshes)
  {
    auto* copy = dynamic_cast<TKarvonaMesh*>(duplicator->FindCopy(mesh));
    if (copy && copy != mesh && std::find(FMeshes.begin(), FMeshes.end(), copy) == FMeshes.end())
      AddMesh(copy);
  }
}

void TKarvonaArmature::DebugOut()
{
  // Each line reaches the log's sink, a game's code, which may free the
  // armature or its joints: the walk goes over the joints as they were and
  // stops where the armature went.
  const TGuarded<TKarvonaArmature> self(this);
  const std::vector<TGuarded<TKarvonaJoint>> joints = GuardEach(FSkeletons);
  Log.d(Format("Armature::%s", {QualifiedName()}));
  for (const TGuarded<TKarvonaJoint>& joint : joints)
    if (self && joint)
      joint->DebugOut("    ");
}
