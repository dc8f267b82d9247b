// Skins: the joints that move a controller's target, each referenced with
// the vertices it influences, their weights and its inverse bind matrix,
// plus the bind-shape matrix, the bind poses and the skeleton roots. From a
// skin the per-vertex joint table of its target mesh is generated.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Transform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBitmap;
class TControllerDef;
class TJointDef;
class TMeshDef;
class TSkinDef;
class TVertexJointsList;

// A skin's reference to one joint.
class TJointRefDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TJointRefDef, TCustomDef)

public:
  // Id the joint's Id, LinkIndex -1, inverse bind matrix the identity and
  // not given.
  explicit TJointRefDef(TJointDef* joint = nullptr, TControllerDef* controller = nullptr,
                        bool isStandalone = false);

  // The position in the skin's LinkedJoints; -1 until linked.
  int32_t LinkIndex() const { return FLinkIndex; }
  // A skeleton-root reference that the skin frees itself.
  bool IsStandalone() const { return FIsStandalone; }
  // The joint; not owned, nil once it goes (the armature's root replaced).
  TJointDef* Joint() const { return FJoint.Get(); }
  TControllerDef* Controller() const { return FController; }
  // The controller's target; null without controller.
  TTransformDef* Target() const;

  // Parallel arrays: the influenced vertices (source vertex numbers when the
  // target mesh has a vertex index map, else mesh vertices) and weights.
  std::vector<float> Weights;
  std::vector<int32_t> Indices;
  // Joint limits, stored and written only.
  std::vector<float> LowerLimit;
  std::vector<float> UpperLimit;

  const TMatrix3D& InvBindMatrix() const { return FInvBindMatrix; }
  void SetInvBindMatrix(const TMatrix3D& value);
  bool IsInvBindMatrixAvailable() const { return FInvBindMatAvail; }

  // The skin's bind pose at this reference's position; without skin the
  // identity, not given. A reference the skin does not link is logged and
  // changes nothing, and so is a bind pose missing at its position.
  virtual void ApplyBindPose(TSkinDef* skin);
  // Whether skin lists this joint among its skeletons; a null skin raises.
  bool IsSkeletonRoot(const TSkinDef* skin) const;
  TMatrix3D EvaluateGlobalTransformation() const;
  // Weights and Indices become length zeros; the limits empty.
  void ClearWeightsAndIndices(int32_t length);
  // Weights and Indices get length entries, keeping the leading ones.
  void AdjustLengthOfWeightsAndIndices(int32_t length);

  int64_t GetSize() const override;
  // "Joint", "Controller", the four arrays as number texts, "InvBindMatrix"
  // and "InvBindMatAvail".
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  friend class TSkinDef;
  int32_t FLinkIndex = -1;
  bool FIsStandalone;
  TGuarded<TJointDef> FJoint;
  TControllerDef* FController; // not owned
  TMatrix3D FInvBindMatrix = TMatrix3D::Identity();
  bool FInvBindMatAvail = false;
};

// Makes the references LinkJoint creates, for skins that need a derived
// reference class.
using TJointRefDefClass = std::unique_ptr<TJointRefDef> (*)(TJointDef* joint, TControllerDef* controller,
                                                            bool isStandalone);

class TSkinDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TSkinDef, TTransformDef)

public:
  using TJointRefs = std::vector<std::unique_ptr<TJointRefDef>>;

  // The skin of controller, which owns it.
  explicit TSkinDef(TControllerDef* controller = nullptr);
  ~TSkinDef() override;

  // The owner as a controller; null without one.
  TControllerDef* Controller() const;
  // The controller's target; null without controller.
  TTransformDef* Target() const;
  void SetTarget(TTransformDef* value);

  const TJointRefs& LinkedJoints() const { return FLinkedJoints; }
  // The skeleton roots; standalone references are owned by the skin.
  const std::vector<TJointRefDef*>& Skeletons() const { return FSkeletons; }
  // Appends a new standalone reference to joint as a skeleton root.
  TJointRefDef* AddSkeleton(TJointDef* joint);
  const TMatrix3D& BindShapeMatrix() const { return FBindShapeMatrix; }
  void SetBindShapeMatrix(const TMatrix3D& value) { FBindShapeMatrix = value; }
  // One inverse bind matrix per linked joint, in link order.
  std::vector<TMatrix3D>& BindPoses() { return FBindPoses; }
  const std::vector<TMatrix3D>& BindPoses() const { return FBindPoses; }

  // Appends ref and sets its LinkIndex; null is returned unchanged.
  TJointRefDef* LinkJoint(std::unique_ptr<TJointRefDef> ref);
  // The reference already linked for joint, else a new one (of refClass, or
  // TJointRefDef), linked.
  TJointRefDef* LinkJoint(TJointDef* joint, TJointRefDefClass refClass = nullptr);
  // By the joint's Id or the joint; null when none.
  TJointRefDef* GetJointRef(const std::string& id) const;
  TJointRefDef* GetJointRef(const TJointDef* joint) const;
  // By the reference's own Id or the joint; -1 when none. Ids compare
  // exactly.
  int32_t GetJointIndex(const std::string& id) const;
  int32_t GetJointIndex(const TJointDef* joint) const;

  // New entries are zero matrices.
  void SetBindPosesArrayLength(int32_t count);
  void AdjustBindPosesArrayLength(int32_t index);
  bool BindShapeMatrixIsIdentity() const;
  void ApplyBindPoses();
  // transforms[i] := transform × (joint i's local matrix × Inverse(bind pose
  // i)) for every linked joint. Fewer bind poses or entries than linked
  // joints raise EArgumentOutOfRangeException.
  void GetSkeletonJointTransformations(std::vector<TMatrix3D>& transforms, const TMatrix3D& transform) const;
  // The linked references' Ids joined by ", ".
  std::string LinkedJointsToString() const;

  // One empty entry per vertex of mesh (else of the target mesh) holding
  // its position; null when the target is no mesh or lacks vertex or index
  // data. No target at all raises "missing target definition in skin `<id>`".
  std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const TMatrix3D& bindShapeMatrix, TMeshDef* mesh) const;
  // Adds every linked joint with its weights to the entries of the vertices
  // it influences, through the target's vertex index map when it has one.
  // Without the map an index outside the list raises.
  void ApplyVertexJointsRelation(TVertexJointsList* vertices) const;
  // Scales each vertex's weights to a sum of 1; a vertex that cannot be
  // brought there raises.
  void NormalizeJointVertexWeights(float weightTolerance);
  // 0 when fine, 2 bad weight sum, 4 no mesh target, 5 no skeletons, 6 no
  // linked joints, -1 after an error (logged); vertices are logged.
  int32_t CheckMeshVerticesToBeAttachedCorrectly(float weightTolerance) const;
  // The reference's weights as red on black at each vertex's texture
  // coordinate; vertices outside the target's vertex source are skipped.
  void DrawJointWeights(const TJointRefDef* ref, TBitmap* bitmap) const;
  // One size x size JPEG per linked joint in path, named from its Id made
  // a valid component name; sizes other than 16, 32, 128 ... 4096 give 256.
  void SaveJointWeightMaps(const std::string& path, int32_t size) const;
  // Raises "TODO: not working yet!".
  void CalculateInverseBindTransformMatrix(TMatrix3D& bindShapeMatrix);

  int64_t GetSize() const override;
  // The transform keys, "Controller", "LinkedJoints", "Skeletons",
  // "BindShapeMatrix" and "BindPoses".
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Joints are found in model; failures raise "failed to load skin
  // definition <id> - <cause>" and leave the skin as it was.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  TJointRefs FLinkedJoints;
  std::vector<TJointRefDef*> FSkeletons;          // not owned, except...
  TJointRefs FStandaloneSkeletons;                // ...the standalone ones
  TMatrix3D FBindShapeMatrix = TMatrix3D::Identity();
  std::vector<TMatrix3D> FBindPoses;
};
