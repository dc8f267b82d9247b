/*
 * Builds and drives a tree of joints whose per-controller matrices turn bind-pose vertices into
 * animated ones. Loading recurses through the definition, links the child joints into the armature
 * and stores the local bind transforms. From these, or from matrices stored with the skin, the
 * inverse binds are derived, and each animation step combines them with the joint's current
 * transform into the offset matrices. The steps depend on each other in that order, since each
 * reads what the one before left in the slot of the controller's index. Weights take a separate
 * path, from the controller's joint references into a mesh's vertex joint list.
 */
#include "lib/animation/Karvona.Joint.h"

#include "lib/animation/Karvona.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/FieldTable.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

namespace
{
TKarvonaJointLocalTransform Identities()
{
  // A slot that no controller has filled stays the identity, so it has no effect when multiplied
  // in.
  TKarvonaJointLocalTransform result;
  result.fill(TMatrix3D::Identity());
  return result;
}

bool InRange(const TControllerDef* ctrl)
{
  // The bound 16 must match the array size of TKarvonaJointLocalTransform, because the getters and
  // setters index it straight after this check.
  return ctrl && ctrl->Index() >= 0 && ctrl->Index() < 16;
}
} // namespace

TKarvonaJoint::TKarvonaJoint(TComponent* owner)
  : TKarvonaTransform(owner), FLocalBindTransform(Identities()), FInverseBindTransform(Identities()),
    FCurrentOffsetMatrix(Identities())
{
  SetFrustumCullingCheck(false);
}

TKarvonaJoint::~TKarvonaJoint()
{
  ClearJoints();
}

TKarvonaTransform* TKarvonaJoint::Armature() const
{
  // The walk climbs through joints only: any other node between a joint and its armature ends it
  // with null.
  if (auto* armature = dynamic_cast<TKarvonaArmature*>(Parent()))
    return armature;
  if (auto* joint = dynamic_cast<TKarvonaJoint*>(Parent()))
    return joint->Armature();
  return nullptr;
}

bool TKarvonaJoint::IsSkeletonRoot() const
{
  auto* armature = dynamic_cast<TKarvonaArmature*>(Armature());
  return armature && std::find(armature->Skeletons().begin(), armature->Skeletons().end(), this) !=
                       armature->Skeletons().end();
}

void TKarvonaJoint::SetShowJoint(bool value)
{
  // The value is pushed down once and not remembered for later: a joint added afterwards keeps its
  // own setting.
  FShowJoint = value;
  for (TKarvonaJoint* joint : FJoints)
    joint->SetShowJoint(value);
}

void TKarvonaJoint::SetJointRenderColor(TAlphaColor value)
{
  FJointRenderColor = value;
  for (TKarvonaJoint* joint : FJoints)
    joint->SetJointRenderColor(value);
}

int TKarvonaJoint::CheckedIndex(const TControllerDef* ctrl, const char* what)
{
  if (!InRange(ctrl))
    throw Exception(std::string("invalid controller index to set ") + what +
                    " in HAnim joint - max. 16 controllers allowed");
  return ctrl->Index();
}

TMatrix3D TKarvonaJoint::GetLocalBindTransform(const TControllerDef* ctrl) const
{
  return InRange(ctrl) ? FLocalBindTransform[static_cast<size_t>(ctrl->Index())] : TMatrix3D::Identity();
}

TMatrix3D TKarvonaJoint::GetInverseBindTransform(const TControllerDef* ctrl) const
{
  return InRange(ctrl) ? FInverseBindTransform[static_cast<size_t>(ctrl->Index())] : TMatrix3D::Identity();
}

TMatrix3D TKarvonaJoint::GetCurrentOffsetMatrix(const TControllerDef* ctrl) const
{
  return InRange(ctrl) ? FCurrentOffsetMatrix[static_cast<size_t>(ctrl->Index())] : TMatrix3D::Identity();
}

void TKarvonaJoint::SetLocalBindTransformMatrix(const TControllerDef* ctrl, const TMatrix3D& matrix)
{
  FLocalBindTransform[static_cast<size_t>(CheckedIndex(ctrl, "LocalBindTransform"))] = matrix;
}

TMatrix3D TKarvonaJoint::GetSkeletonTransformMatrix()
{
  TKarvonaTransform* armature = Armature();
  // Taking out the armature's own placement makes the result independent of where the model
  // stands: with pure shifts, a joint at x = 13 under an armature at x = 10 gives x = 3.
  return armature ? AbsoluteMatrix() * armature->InvAbsoluteMatrix() : AbsoluteMatrix();
}

TJointDef* TKarvonaJoint::JointDef() const
{
  return dynamic_cast<TJointDef*>(Def());
}

void TKarvonaJoint::LoadFromDefinition(TJointDef* def)
{
  if (!def)
    throw Exception("failed to load joint instance - definition missing");
  const TLoading loading(this, def);
  TKarvonaTransform::LoadFromDefinition(def);
  // When the loading does not go on after the base part, no child joints are made and no bind
  // transform is stored.
  if (!loading.GoesOn())
    return;
  if (QualifiedName().empty())
    SetQualifiedName(def->Id());
  SetName(ToValidComponentName(def->Id()));
  FSkinned = true;
  auto* armature = dynamic_cast<TKarvonaArmature*>(Armature());
  if (const TJointDef::TJoints* children = def->Joints())
  {
    for (const auto& pair : *children)
    {
      auto* child = new TKarvonaJoint(this);
      child->SetStored(false);
      // The parent must be set before the child loads: the child finds the armature through its
      // parents, and without it would not link its own children.
      child->SetParent(this);
      child->LoadFromDefinition(pair.Value.get());
      AddJoint(child);
      if (armature)
      {
        // A child is linked only after its whole subtree has loaded, so the deepest joints enter
        // the armature's map first. This joint itself is not linked here; that is left to whoever
        // loads it.
        armature->LinkJoint(pair.Value.get(), child);
        armature->ResolveSegment(pair.Value->Id(), child);
      }
    }
  }
  // Every controller starts from the same local transform, each in its own slot. A controller
  // index of 16 or more raises here and ends the loading.
  if (TArmatureDef* armatureDef = def->Armature())
    for (TControllerDef* ctrl : armatureDef->Controllers())
      SetLocalBindTransformMatrix(ctrl, def->Transform());
  // Each joint of the tree makes this call at the end of its own loading, so the first ones come
  // from the leaves, while joints above them are still loading.
  if (armature)
    armature->PrepareSkinAnimation();
}

void TKarvonaJoint::CalculateInverseBindTransformMatrix(const TControllerDef* ctrl,
                                                        const TMatrix3D& parentBindTransform)
{
  if (!ctrl)
    return;
  const TJointRefDef* ref = ctrl->GetJointRef(JointDef());
  TMatrix3D bind;
  TMatrix3D inverseBind;
  // A stored inverse bind matrix stays valid under any bind shape: the bind
  // shape is applied on its own when the offsets are built.
  if (ref && ref->IsInvBindMatrixAvailable())
  {
    inverseBind = ref->InvBindMatrix();
    // The bind transform is recovered from its inverse because the child joints may have no stored
    // matrix and then need it as their parent's.
    bind = inverseBind.Inverse();
  }
  else
  {
    // Local comes first, then parent: a local shift of 3 under a parent bind of 2 gives a bind of
    // 5 and an inverse of -5.
    bind = GetLocalBindTransform(ctrl) * parentBindTransform;
    inverseBind = bind.Inverse();
  }
  FInverseBindTransform[static_cast<size_t>(CheckedIndex(ctrl, "InverseBindTransform"))] = inverseBind;
  // This goes through the owned components, not FJoints, so it reaches the joints created with
  // this one as owner, as the loading does.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TKarvonaJoint*>(Components(i)))
      joint->CalculateInverseBindTransformMatrix(ctrl, bind);
}

void TKarvonaJoint::PrepareSkinAnimationStep(const TControllerDef* ctrl)
{
  const TMatrix3D skeleton = GetSkeletonTransformMatrix();
  // In the bind pose the two factors cancel out. With a bind at x = 5 and the joint now at x = 7
  // the offset is a shift of 2, taking a vertex from 6 to 8.
  TMatrix3D offset = GetInverseBindTransform(ctrl) * skeleton;
  if (ctrl && ctrl->Skin())
  {
    // The bind shape is put in front because it must act on the vertex before the inverse bind
    // does; the target's inverse goes last, bringing the result into the target's space.
    offset = ctrl->Skin()->BindShapeMatrix() * offset;
    if (TTransformDef* target = ctrl->Skin()->Target())
      offset = offset * target->Transform().Inverse();
  }
  // A null controller gets as far as this line and raises here, unlike in the inverse bind
  // calculation, which ignores it.
  FCurrentOffsetMatrix[static_cast<size_t>(CheckedIndex(ctrl, "CurrentOffsetMatrix"))] = offset;
  if (JointDef())
    for (TKarvonaJoint* joint : FJoints)
      joint->PrepareSkinAnimationStep(ctrl);
}

void TKarvonaJoint::PrepareSkinAnimation()
{
  for (TKarvonaJoint* joint : FJoints)
    joint->PrepareSkinAnimation();
}

void TKarvonaJoint::ApplyJointInfoToArmature(const TControllerDef* ctrl, TVertexJointsList* vertices,
                                             TTransformDef* target)
{
  if (!ctrl || !vertices)
    return;
  if (TJointRefDef* ref = ctrl->GetJointRef(JointDef()))
  {
    TTransformDef* into = target ? target : ref->Target();
    if (!into)
    {
      Log.d(Format("TKarvonaJoint.ApplyJointInfoToArmature - target not set for reference-joint %s",
                   {JointDef()->Id()}));
      return;
    }
    if (auto* mesh = dynamic_cast<TMeshDef*>(into))
    {
      const TVertexIndexMap& map = mesh->VertexIndexMap();
      // Indices and weights are read as pairs; surplus entries of the longer list are ignored.
      const size_t count = std::min(ref->Indices.size(), ref->Weights.size());
      for (size_t k = 0; k < count; ++k)
      {
        const int32_t index = ref->Indices[k];
        const float weight = ref->Weights[k];
        // Without an index map the reference's index is the vertex number itself, and one outside
        // the list raises.
        if (map.Count() == 0)
        {
          if (index < 0 || index >= vertices->Count())
            throw Exception(Format("invalid index on TVertexJointsList (%d / %d", {index, vertices->Count()}));
          vertices->GetItemPtr(index)->Add(ref->Joint(), weight);
          continue;
        }
        std::vector<uint32_t> targets;
        // With a map, one index may stand for several vertices: if 4 maps to 4 and 9, both receive
        // the same weight. Negative or unmapped indices and vertices beyond the list are skipped
        // without raising.
        if (index < 0 || !map.TryGetValue(static_cast<uint32_t>(index), targets))
          continue;
        for (uint32_t vertex : targets)
          if (vertex < static_cast<uint32_t>(vertices->Count()))
            vertices->GetItemPtr(static_cast<int32_t>(vertex))->Add(ref->Joint(), weight);
      }
    }
  }
  for (TKarvonaJoint* joint : FJoints)
  {
    if (!joint)
      throw Exception("failed to ApplyJointInfoToArmature - joint is empty");
    joint->ApplyJointInfoToArmature(ctrl, vertices, target);
  }
}

void TKarvonaJoint::AddJoint(TKarvonaJoint* joint)
{
  // Loading and duplication both register joints here, so a joint already listed is left alone.
  // The free notification lets Notification drop the pointer when the joint is destroyed.
  if (std::find(FJoints.begin(), FJoints.end(), joint) == FJoints.end())
  {
    FJoints.push_back(joint);
    joint->FreeNotification(this);
  }
}

TKarvonaJoint* TKarvonaJoint::FindJoint(const TJointDef* def) const
{
  // Definitions are compared by address, and the search starts at the children: this joint is not
  // tested against def.
  for (TKarvonaJoint* joint : FJoints)
  {
    if (joint->Def() == def)
      return joint;
    if (TKarvonaJoint* found = joint->FindJoint(def))
      return found;
  }
  return nullptr;
}

void TKarvonaJoint::Notification(TComponent* component, TOperation operation)
{
  // Only a free drops a joint; a move to another owner does not.
  if (operation == opRemove && component->IsDestroying())
    FJoints.erase(std::remove(FJoints.begin(), FJoints.end(), component), FJoints.end());
  TKarvonaTransform::Notification(component, operation);
}

void TKarvonaJoint::Render()
{
  // The cube's draw may free this joint (see DrawJoint).
  const TGuarded<TKarvonaJoint> self(this);
  DrawJoint(Context());
  if (self)
    TKarvonaTransform::Render();
}

void TKarvonaJoint::DrawJoint(TContext3D* context)
{
  if (!FShowJoint || !context)
    return;
  // Each draw reaches a pass's OnApplyMaterial, whose handler may free this
  // joint or the viewport with its context: the drawing stops there, and
  // the matrix is put back while the context lives, also after a raise.
  const TGuarded<TContext3D> live(context);
  const TGuarded<TKarvonaJoint> self(this);
  // Declared after both guards, so it is destroyed first and can still ask whether the context
  // lives. It runs on every way out, including the early return after the cube.
  struct TRestore
  {
    const TGuarded<TContext3D>& Context;
    TMatrix3D Matrix;
    ~TRestore()
    {
      if (Context)
        Context->SetMatrix(Matrix);
    }
  } restore{live, context->CurrentMatrix()};
  // The positions drawn below are absolute, so the joint's own matrix must not be applied to them
  // again.
  context->SetMatrix(TMatrix3D::Identity());
  const TPoint3D position = AbsolutePosition();
  context->DrawCube(position, FJointRenderSize, 1, FJointRenderColor);
  if (!live || !self)
    return;
  // For a chain A, B, C with A as the root, C draws a line to B, but B draws none to A.
  const TJointDef* def = JointDef();
  auto* armature = dynamic_cast<TKarvonaArmature*>(Armature());
  // No line towards the root joint.
  if (def && def->Parent() && def->Parent()->Parent() && armature)
    if (TKarvonaJoint* parent = armature->FindJoint(def->Parent()))
      context->DrawLine(position, parent->AbsolutePosition(), 1, 0xFFFFFFFF);
}

void TKarvonaJoint::DebugOut(const std::string& tab)
{
  if (TJointDef* def = JointDef())
  {
    const int controllers = def->Armature() ? static_cast<int>(def->Armature()->Controllers().size()) : 0;
    Log.d(Format("%s%s", {tab, QualifiedName()}) + "\n\r" +
          Format("Current=[%s][controllers=%d]", {Matrix3DToStr(def->Transform(), nullptr, ' '), controllers}));
  }
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* joint = dynamic_cast<TKarvonaJoint*>(Components(i)))
      joint->DebugOut(tab + "    ");
}

void TKarvonaJoint::DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator)
{
  TKarvonaTransform::DoDuplicate(source, duplicator);
  // This comes after the base duplication because it reads the copy's own parent and definition.
  // Each copied joint enters itself in its parent's list, so the list holds copies and no joints
  // of the source.
  if (auto* parent = dynamic_cast<TKarvonaJoint*>(Parent()))
    parent->AddJoint(this);
  if (auto* armature = dynamic_cast<TKarvonaArmature*>(Armature()))
    armature->LinkJoint(JointDef(), this);
}

KARVONA_FIELDS(TKarvonaJoint)
{
  // The per-skin matrices and the display settings; the child joint list is
  // rebuilt by the copied children themselves (DoDuplicate).
  fields.Value("FLocalBindTransform", &TKarvonaJoint::FLocalBindTransform)
    .Value("FInverseBindTransform", &TKarvonaJoint::FInverseBindTransform)
    .Value("FCurrentOffsetMatrix", &TKarvonaJoint::FCurrentOffsetMatrix)
    .Value("FSkinned", &TKarvonaJoint::FSkinned)
    .Value("FShowJoint", &TKarvonaJoint::FShowJoint)
    .Value("FJointRenderColor", &TKarvonaJoint::FJointRenderColor)
    .Value("FJointRenderSize", &TKarvonaJoint::FJointRenderSize);
}
