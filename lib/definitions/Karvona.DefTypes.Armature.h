// The skeleton of a model: an armature holds a tree of joints under one
// root joint and lists the skin controllers that use it.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "platform/rtl/Dictionary.h"

#include <memory>
#include <string>
#include <vector>

class TControllerDef;
class TJointDef;

class TArmatureDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TArmatureDef, TTransformDef)

public:
  // An armature of a model (its owner), or a child node of a tree; Id
  // "default".
  explicit TArmatureDef(TCustomDef* owner = nullptr);
  ~TArmatureDef() override;

  // The skeleton's root joint, owned; null until one is set.
  TJointDef* Root() const { return FRoot.get(); }
  void SetRoot(std::unique_ptr<TJointDef> root);
  // The root or a joint below it with that Id (case-sensitive), or null.
  TJointDef* FindJointById(const std::string& id) const;
  // The owner when it is a model.
  TModelDef* GetModel() const override;

  // The controllers that use this armature, not owned; each once.
  void AddController(TControllerDef* controller);
  const std::vector<TControllerDef*>& Controllers() const { return FControllers; }
  // The first controller whose target is transform, or null.
  TControllerDef* FindControllerByTransform(const TTransformDef* transform) const;

  // "Root" (the joint or null) and "Controllers" (their Ids).
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Reads the root joint from "Root" when it is an object.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;
  // Adds the model's controller of every Id in "Controllers"; an Id no
  // controller has raises "controller with id "<id>" not found".
  bool LateResolveFromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  friend class TJointDef;
  std::unique_ptr<TJointDef> FRoot;
  std::vector<TControllerDef*> FControllers;
  int32_t FJointsCount = 0; // joints created for this armature
};

class TJointDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TJointDef, TTransformDef)

public:
  using TJoints = TDictionary<std::string, std::unique_ptr<TJointDef>>;

  // A joint of armature (its owner), numbered in creation order from 1; 0
  // without armature.
  explicit TJointDef(TArmatureDef* armature = nullptr);
  ~TJointDef() override;

  // The owner as an armature; null without one.
  TArmatureDef* Armature() const;
  void SetArmature(TArmatureDef* value) { SetOwnerRef(value); }
  TArmatureDef* Humanoid() const { return Armature(); }
  void SetHumanoid(TArmatureDef* value) { SetArmature(value); }
  int32_t ArmatureIndex() const { return FArmatureIndex; }
  void SetArmatureIndex(int32_t value) { FArmatureIndex = value; }
  int32_t HumanoidIndex() const { return FArmatureIndex; }
  void SetHumanoidIndex(int32_t value) { FArmatureIndex = value; }
  // The armature's model.
  TModelDef* GetModel() const override;

  TJointDef* Parent() const { return FParent; }
  void SetParent(TJointDef* value) { FParent = value; }
  // Child joints by Id in insertion order, owned; null before the first.
  const TJoints* Joints() const { return FJoints.get(); }
  // Adds joint under its Id; a taken Id keeps the first child and frees
  // joint (the result is then null).
  TJointDef* AddJoint(std::unique_ptr<TJointDef> joint);
  // Depth first below this joint (never the joint itself); null when none.
  TJointDef* FindJointById(const std::string& id) const;
  // All joints below this one.
  int32_t JointsCount() const;

  // The local transform times the parent joint's global transformation, the
  // parent on the right.
  TMatrix3D EvaluateGlobalTransformation() const override;

  int64_t GetSize() const override;
  // The transform keys, "Parent" (null without) and, once the joint has had
  // a child, "Joints".
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // The transform definition's reader, which reads no child joints: what a
  // generic tree reader calls.
  using TTransformDef::FromJSON;
  // The joint's own reader, which every reader of joints calls: the
  // transform keys with parent as Parent, then each object of "Joints" as a
  // child joint of the same armature.
  virtual void FromJSON(TModelDef* model, const TJSONObject& value, TJointDef* parent);

private:
  TJointDef* FParent = nullptr; // not owned
  std::unique_ptr<TJoints> FJoints;
  int32_t FArmatureIndex = 0;
};
