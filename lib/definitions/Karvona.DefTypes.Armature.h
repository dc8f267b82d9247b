// The skeleton nodes of the transform tree: armatures, joints and skins.
// Their animation fields belong to the animation definitions.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Transform.h"

class TArmatureDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TArmatureDef, TTransformDef)

public:
  explicit TArmatureDef(TCustomDef* owner = nullptr) : TTransformDef(owner) {}
};

class TJointDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TJointDef, TTransformDef)

public:
  explicit TJointDef(TCustomDef* owner = nullptr) : TTransformDef(owner) {}

  // Null while the joint is attached to no armature.
  TArmatureDef* Armature() const { return FArmature; }
  void SetArmature(TArmatureDef* value) { FArmature = value; }

  // The local transform times the parent joint's global transformation, the
  // parent on the right; the local transform alone without a parent joint.
  TMatrix3D EvaluateGlobalTransformation() const override;

private:
  TArmatureDef* FArmature = nullptr; // not owned
};

class TSkinDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TSkinDef, TTransformDef)

public:
  explicit TSkinDef(TCustomDef* owner = nullptr) : TTransformDef(owner) {}
};
