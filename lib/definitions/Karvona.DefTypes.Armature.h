// The skeleton nodes of the transform tree: armatures, joints and skins.
// Their animation fields belong to the animation definitions.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Transform.h"

#include <memory>
#include <vector>

class TControllerDef;
class TJointDef;

class TArmatureDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TArmatureDef, TTransformDef)

public:
  // An armature of a model (its owner), or a child node of a tree.
  explicit TArmatureDef(TCustomDef* owner = nullptr);
  ~TArmatureDef() override;

  // The skeleton's root joint, owned; null until one is set.
  TJointDef* Root() const { return FRoot.get(); }
  void SetRoot(std::unique_ptr<TJointDef> root);
  // The root or a joint below it with that Id (case-sensitive), or null.
  TJointDef* FindJointById(const std::string& id) const;

  // The controllers that use this armature, not owned; each once.
  void AddController(TControllerDef* controller);
  const std::vector<TControllerDef*>& Controllers() const { return FControllers; }

  // "Root" (the joint or null) and "Controllers" (their Ids).
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Reads the root joint from "Root" when it is an object.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;
  // Adds the model's controller of every Id in "Controllers"; an Id no
  // controller has raises "controller with id "<id>" not found".
  bool LateResolveFromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  std::unique_ptr<TJointDef> FRoot;
  std::vector<TControllerDef*> FControllers;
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
