// TKarvonaArmature: the skeleton node of a model, placed directly under the
// model (a TKarvonaMesh). It builds the joint tree from an armature
// definition, fills the per-vertex joint lists of the meshes its skin
// controllers deform, and deforms those meshes on the processor with linear
// blend skinning of up to 16 joints per vertex.
#pragma once

#include "lib/scene/Karvona.Transform.h"
#include "platform/math/AlphaColor.h"
#include "platform/rtl/Dictionary.h"

#include <atomic>
#include <memory>
#include <vector>

class TControllerDef;
class TJointDef;
class TKarvonaJoint;
class TKarvonaMesh;
class TMeshDef;
class TVertexBuffer;

// Vertex buffers that receive skinned positions instead of the meshes' own.
using TArmatureMeshBuffers = TDictionary<TMeshDef*, TVertexBuffer*>;

class TKarvonaArmature : public TKarvonaTransform
{
  KARVONA_CLASS(TKarvonaArmature, TKarvonaTransform, "Karvona.Armature")

public:
  explicit TKarvonaArmature(TComponent* owner);
  ~TKarvonaArmature() override;

  // A process-wide running number, never reused.
  const int ArmatureIndex;

  const std::vector<TKarvonaJoint*>& Skeletons() const { return FSkeletons; }
  const std::vector<TKarvonaMesh*>& Meshes() const { return FMeshes; }
  bool ShowJoints() const;
  void SetShowJoints(bool value);
  // Opaque white without a root joint.
  TAlphaColor JointsRenderColor() const;
  void SetJointsRenderColor(TAlphaColor value);

  // Keeps the first joint linked for a definition.
  void LinkJoint(const TJointDef* def, TKarvonaJoint* joint);
  TKarvonaJoint* FindJoint(const TJointDef* def) const;

  void CalculateInverseBindTransformMatrix(const TControllerDef* ctrl);
  virtual void PrepareSkinAnimation();
  virtual void PrepareSkinAnimationStep(const TControllerDef* ctrl);

  // Joint tree, skinned meshes, their vertex joints and the inverse bind
  // transforms; the parent must be the model.
  void LoadFromDefinition(TCustomDef* def) override;
  void LoadChildrenFromDefinition(TTransformDef*) override {}

  // Skins every mesh into buffers[mesh definition], or into the mesh's own
  // vertex buffer when buffers is null or lacks it; skipped while the
  // current animation's frames are cached and ready, or when it is not
  // cacheable and stopped.
  void AnimateSkin(const TArmatureMeshBuffers* buffers);
  void DebugOut();
  // A copy lists the copies of the source's root joints and skinned meshes
  // (the joint map is filled by the copied joints themselves); meshes left
  // out of the copy are not skinned by it.
  void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) override;

protected:
  void Render() override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TKarvonaJoint;
  class TSkinningCache;
  TKarvonaMesh* Model() const;
  // A root joint made from def, owned and parented by the armature.
  TKarvonaJoint* MakeRoot(TJointDef* def);
  // Moves the content of the model's segment "<id>_Seg" into node; nothing
  // under a parent that is not a model.
  void ResolveSegment(const std::string& id, TKarvonaTransform* node) const;
  void AddMesh(TKarvonaMesh* mesh);
  bool ShouldSkin(TCustomDef*& animationDef, bool& useTransform, TMatrix3D& transform);

  std::vector<TKarvonaJoint*> FSkeletons;
  std::vector<TKarvonaMesh*> FMeshes;
  TDictionary<const TJointDef*, TKarvonaJoint*> FJointMap;
  std::unique_ptr<TSkinningCache> FSkinning;
};
