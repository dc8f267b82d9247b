// TAnimation, the process-wide animation timer, property animations and keys.
//
// A running animation sits in the animation timer's list; the timer steps
// every 16 ms on the main loop and ticks the animations with the time that
// passed. Times are seconds.
#pragma once

#include "platform/fmx/Collection.h"
#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Timer.h"

#include <cstdint>
#include <string>
#include <vector>

class TMemberEntry;

enum class TInterpolationType
{
  Linear,
  Quadratic,
  Cubic,
  Quartic,
  Quintic,
  Sinusoidal,
  Exponential,
  Circular,
  Elastic,
  Back,
  Bounce,
};

enum class TAnimationType { In, Out, InOut };

// The easing of a normalised time t in 0..1 (standard In/Out/InOut curves).
double InterpolateEasing(double t, TInterpolationType interpolation, TAnimationType type);

class TAnimation;

class TAnimationTimer
{
public:
  // Created on first use; never destroyed.
  static TAnimationTimer& Instance();
  // Null until the first use of Instance.
  static TAnimationTimer* Current();

  // Tick interval in milliseconds (1000 div 60).
  static constexpr unsigned Interval = 1000 / 60;

  const std::vector<TAnimation*>& Animations() const { return FAnimations; }
  void Add(TAnimation* animation);
  void Remove(TAnimation* animation);

  // The time of the last step and the delta it found.
  double LastTime() const { return FTime; }
  double DeltaTime() const { return FDeltaTime; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);

  // One step at tick (the timer service's time): ticks every running
  // animation with the time since the last step, from the last animation to
  // the first. An animation styled "caret" ticks only every 12th step. A
  // delta <= 0 does nothing.
  void Step(double tick);

private:
  TAnimationTimer();

  std::vector<TAnimation*> FAnimations;
  // Counts removals, so a step whose handlers removed nothing looks nothing up.
  uint64_t FRemovals = 0;
  double FTime = 0;
  double FDeltaTime = 0;
  bool FEnabled = true;
  TTimerHandle FHandle = 0;
};

class TAnimation : public TFmxObject
{
  KARVONA_CLASS(TAnimation, TFmxObject, "Platform.Types")

public:
  explicit TAnimation(TComponent* owner);
  ~TAnimation() override;

  // Settings.
  float Duration() const { return FDuration; }
  void SetDuration(float value) { FDuration = value; }
  float Delay() const { return FDelay; }
  void SetDelay(float value) { FDelay = value; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  bool AutoReverse() const { return FAutoReverse; }
  void SetAutoReverse(bool value) { FAutoReverse = value; }
  bool Inverse() const { return FInverse; }
  void SetInverse(bool value) { FInverse = value; }
  TInterpolationType Interpolation() const { return FInterpolation; }
  void SetInterpolation(TInterpolationType value) { FInterpolation = value; }
  TAnimationType AnimationType() const { return FAnimationType; }
  void SetAnimationType(TAnimationType value) { FAnimationType = value; }
  // Starts on a change to True and stops on a change to False; while loading
  // or designing only the value is kept.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // Stored only; nothing evaluates them.
  const std::string& Trigger() const { return FTrigger; }
  void SetTrigger(const std::string& value) { FTrigger = value; }
  const std::string& TriggerInverse() const { return FTriggerInverse; }
  void SetTriggerInverse(const std::string& value) { FTriggerInverse = value; }

  // State.
  bool Running() const { return FRunning; }
  bool Pause() const { return FPause; }
  void SetPause(bool value) { FPause = value; }
  float CurrentTime() const { return FTime; }
  void SetCurrentTime(float value) { FTime = value; }
  // Remaining delay before the first frame.
  float DelayTime() const { return FDelayTime; }
  void SetDelayTime(float value) { FDelayTime = value; }
  // Set to 1 once an AutoReverse run without Loop turned back.
  int TickCount() const { return FTickCount; }
  void SetTickCount(int value) { FTickCount = value; }
  // 0 while a delay remains or when Duration <= 0; else the eased
  // CurrentTime / Duration.
  float NormalizedTime() const;

  TNotifyEvent OnProcess;
  TNotifyEvent OnFinish;

  virtual void Start();
  virtual void Stop();
  // One tick of the animation timer: time is the timer's time, delta the
  // seconds since its last step.
  virtual void ProcessTick(float time, float delta);

  // Hooks: the first frame (at start, or when the delay has passed) and the
  // application of the current time.
  virtual void FirstFrame() {}
  virtual void ProcessAnimation() = 0;

protected:
  void BeforeDestruction() override;
  // Whether the parent is a control that is hidden.
  bool ParentHidden() const;

private:
  // Fire the handlers (DoProcess applies the frame first); each answers
  // whether the animation outlived them.
  bool DoProcess();
  // The first frame of run; answers whether the animation outlived it and
  // that run still goes on.
  bool DoFirstFrame(uint64_t run);
  bool DoFinish();
  // Ends the run when its handler did not: off the timer, the direction
  // restored, OnFinish.
  void FinishRun(uint64_t run);

  float FDuration = 0.2f;
  float FDelay = 0;
  bool FLoop = false;
  bool FAutoReverse = false;
  bool FInverse = false;
  bool FSavedInverse = false;
  TInterpolationType FInterpolation = TInterpolationType::Linear;
  TAnimationType FAnimationType = TAnimationType::In;
  bool FEnabled = false;
  std::string FTrigger;
  std::string FTriggerInverse;

  bool FRunning = false;
  bool FPause = false;
  float FTime = 0;
  float FDelayTime = 0;
  int FTickCount = 0;
  // Changes whenever a run begins (Start) or is ended by Stop, so a caller
  // sees that a handler stopped or restarted the animation: each run
  // reports OnFinish once, and a run a handler restarted reports none.
  uint64_t FRun = 0;
  // Stop is telling the last frame of the run.
  bool FStopping = false;
};

// An animation of one property named by a dotted path (see MemberTable.h),
// resolved on the parent. The resolution is kept until Stop or a change of
// parent; a failure is not kept and is tried again.
class TCustomPropertyAnimation : public TAnimation
{
  KARVONA_CLASS(TCustomPropertyAnimation, TAnimation, "Platform.Animation")

public:
  using TAnimation::TAnimation;

  const std::string& PropertyName() const { return FPropertyName; }
  void SetPropertyName(const std::string& value);

  // Resolves PropertyName on the parent; True when a member was found.
  bool FindProperty();
  // The resolved object and member (null until resolved, and again once
  // the component holding the object is freed), and the last segment of
  // the path.
  TObject* Instance() const { return FInstanceHolder ? FInstance : nullptr; }
  const TMemberEntry* Property() const { return FProperty; }
  const std::string& Path() const { return FPath; }

  // Does not start when the property does not resolve.
  void Start() override;
  void Stop() override;

protected:
  // The resolution belongs to the old parent's tree, which may go away.
  void ParentChanged() override;

private:
  void ClearResolution();

  std::string FPropertyName;
  std::string FPath;
  // FInstance lives as long as FInstanceHolder, the last component on the
  // path (a child found by name, or the parent).
  TObject* FInstance = nullptr;
  TComponentRef<TComponent> FInstanceHolder{this};
  const TMemberEntry* FProperty = nullptr;
};

// One key of a key animation: Key is its normalised time.
class TKey : public TCollectionItem
{
  KARVONA_CLASS(TKey, TCollectionItem, "Platform.Animation")

public:
  using TCollectionItem::TCollectionItem;
  float Key() const { return FKey; }
  void SetKey(float value) { FKey = value; }

private:
  float FKey = 0;
};

class TKeys : public TCollection
{
  KARVONA_CLASS(TKeys, TCollection, "Platform.Animation")

public:
  using TCollection::TCollection;
};
