// TKarvonaJoint: one bone of a skeleton in the scene graph. Its local
// transform is an ordinary engine transform that animations move; on top it
// keeps, per skin controller (index 0..15), the bind transform, the inverse
// bind transform and the current offset matrix that skinning applies.
//
// Matrices use the row-vector convention: p × M, and A × B applies A first.
#pragma once

#include "lib/scene/Karvona.Transform.h"
#include "platform/math/AlphaColor.h"

#include <array>
#include <vector>

class TContext3D;
class TControllerDef;
class TJointDef;
class TTransformDef;
class TVertexJointsList;

// One matrix per skin controller index; at most 16 skins share a joint.
using TKarvonaJointLocalTransform = std::array<TMatrix3D, 16>;

class TKarvonaJoint : public TKarvonaTransform
{
  KARVONA_CLASS(TKarvonaJoint, TKarvonaTransform, "Karvona.Joint")

public:
  explicit TKarvonaJoint(TComponent* owner);
  ~TKarvonaJoint() override;

  // The parent armature, or the parent joint's armature; null otherwise.
  TKarvonaTransform* Armature() const;
  const std::vector<TKarvonaJoint*>& Joints() const { return FJoints; }
  bool Skinned() const { return FSkinned; }
  bool IsSkeletonRoot() const;
  bool ShowJoint() const { return FShowJoint; }
  // Set on this joint and every child joint.
  void SetShowJoint(bool value);
  TAlphaColor JointRenderColor() const { return FJointRenderColor; }
  void SetJointRenderColor(TAlphaColor value);
  const TPoint3D& JointRenderSize() const { return FJointRenderSize; }
  void SetJointRenderSize(const TPoint3D& value) { FJointRenderSize = value; }

  // The identity for a controller index outside 0..15.
  TMatrix3D GetLocalBindTransform(const TControllerDef* ctrl) const;
  TMatrix3D GetInverseBindTransform(const TControllerDef* ctrl) const;
  TMatrix3D GetCurrentOffsetMatrix(const TControllerDef* ctrl) const;
  // An index outside 0..15 raises.
  virtual void SetLocalBindTransformMatrix(const TControllerDef* ctrl, const TMatrix3D& matrix);
  // The joint's current transform relative to its armature.
  TMatrix3D GetSkeletonTransformMatrix();

  // The transform's loading, then the child joints (built, linked into the
  // armature) and the bind transform of every controller of the armature.
  // A null definition raises.
  using TKarvonaTransform::LoadFromDefinition;
  virtual void LoadFromDefinition(TJointDef* def);
  void LoadChildrenFromDefinition(TTransformDef*) override {}

  // The skin's stored inverse bind matrix when available, else the inverse
  // of the accumulated bind transforms; then every child joint with this
  // joint's bind transform as parent. Null does nothing.
  void CalculateInverseBindTransformMatrix(const TControllerDef* ctrl, const TMatrix3D& parentBindTransform);
  // Offset := bind shape × inverse bind × skeleton transform × inverse(skin
  // target transform), for this joint and every joint below it.
  void PrepareSkinAnimationStep(const TControllerDef* ctrl);
  // Visits the tree; nothing to prepare.
  void PrepareSkinAnimation();
  // Copies this joint's weights (and those of the joints below) into the
  // vertex joint list of a mesh; target overrides the reference's target.
  void ApplyJointInfoToArmature(const TControllerDef* ctrl, TVertexJointsList* vertices, TTransformDef* target);

  void AddJoint(TKarvonaJoint* joint);
  // Depth first: each child before its own children; null when absent.
  TKarvonaJoint* FindJoint(const TJointDef* def) const;
  void ClearJoints() { FJoints.clear(); }

  virtual void DrawJoint(TContext3D* context);
  void DebugOut(const std::string& tab);
  void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) override;

protected:
  void Render() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  static int CheckedIndex(const TControllerDef* ctrl, const char* what);
  TJointDef* JointDef() const;

  TKarvonaJointLocalTransform FLocalBindTransform;
  TKarvonaJointLocalTransform FInverseBindTransform;
  TKarvonaJointLocalTransform FCurrentOffsetMatrix;
  bool FSkinned = false;
  bool FShowJoint = false;
  TAlphaColor FJointRenderColor = 0xFFFF0000;
  TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
  std::vector<TKarvonaJoint*> FJoints; // not owned
};
