// What a model needs of the animation layer: its animation manager, its
// armatures with their joints, its animations and the joint display. The
// animation library sits above the scene (a joint is a transform), so it
// installs one implementation of this interface at start-up; without one a
// model has no animation manager and builds no armatures or animations.
#pragma once

#include "platform/math/AlphaColor.h"

#include <string>

class TAnimationDef;
class TClassInfo;
class TComponent;
class TCustomDef;
class TKarvonaDuplicator;
class TKarvonaModel;
class TMeshBufferObject;
class TModelDef;

class IKarvonaModelAnimationServices
{
public:
  virtual ~IKarvonaModelAnimationServices() = default;

  // A new animation manager owned by the model and marked as its
  // sub-component.
  virtual TComponent* CreateAnimationManager(TKarvonaModel& model) = 0;
  // Removes every animation of the manager; the manager stays.
  virtual void ClearAnimationManager(TComponent& manager) = 0;
  // The classes of managers and animations (and their descendants), which
  // survive the model's Clear.
  virtual const TClassInfo* AnimationManagerClass() = 0;
  virtual const TClassInfo* AnimationClass() = 0;

  // One armature, owned by and parented to the model and not stored, per
  // armature definition of def, in order, each loaded from its definition.
  virtual void BuildArmatures(TKarvonaModel& model, TModelDef& def) = 0;
  // A new animation of the model's manager for def, parented to the model,
  // added under def's Id and loaded from def.
  virtual TComponent* AddAnimation(TKarvonaModel& model, TComponent& manager, TAnimationDef& def) = 0;
  // Plays the manager's animation of that Id.
  virtual void PlayAnimation(TComponent& manager, const std::string& id) = 0;
  // Whether the manager holds any animation.
  virtual bool HasAnimations(TComponent& manager) = 0;
  // The Id of the manager's current animation; empty without one.
  virtual std::string CurrentAnimationId(TComponent& manager) = 0;
  // True when the manager has a current animation; frame is then that
  // animation's cached frame of def, null when none is cached.
  virtual bool GetCurrentCachedFrame(TComponent& manager, TCustomDef* def, TMeshBufferObject*& frame) = 0;

  // The joint display of the model's armatures: read from the first one
  // (False and 0 without armatures), written to all of them.
  virtual bool GetShowJoints(TKarvonaModel& model) = 0;
  virtual void SetShowJoints(TKarvonaModel& model, bool value) = 0;
  virtual TAlphaColor GetJointsColor(TKarvonaModel& model) = 0;
  virtual void SetJointsColor(TKarvonaModel& model, TAlphaColor value) = 0;
  // The definition a property key animation plays.
  virtual TCustomDef* InterpolatorDefinition(TComponent& interpolator) = 0;
  // The first armature the model owns, null without one.
  virtual TComponent* GetFirstArmature(TKarvonaModel& model) = 0;
  // Runs once the whole model is copied: the copies of the source's key
  // animations take its keys and elements, bound to the copied nodes.
  virtual void FinishCopy(TKarvonaModel& source, TKarvonaDuplicator& duplicator) = 0;
};

// Installs the services (not owned; they must outlive every model); null
// removes them. Returns the services they replace.
IKarvonaModelAnimationServices* SetModelAnimationServices(IKarvonaModelAnimationServices* services);
IKarvonaModelAnimationServices* ModelAnimationServices();
