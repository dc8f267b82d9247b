// Animation playback: property key animations (points, vectors,
// quaternions, matrices, vertex arrays) bound to scene nodes, the skeleton
// key animation that plays all of one animation's key animations on one
// clock, TKarvonaAnimation (one named animation of a model, built from an
// animation definition) and the per-model animation manager.
//
// The model is the TKarvonaMesh that parents the animations; its manager is
// the TKarvonaAnimationManager it owns (FindAnimationManager).
#pragma once

#include "lib/utils/Karvona.Utils.Duplication.h"
#include "platform/fmx/Animation.h"
#include "platform/fmx/Position3D.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAnimationDef;
class TCustomDef;
class TKarvonaAnimationManager;
class TKarvonaMesh;
class TMemberEntry;
class TMeshBufferObject;
class TMeshDef;

// A key: its normalised time and one value per animated component; the
// value stored for null serves components without their own.
template <class T>
class TValueKey
{
public:
  float Key = 0;
  // Own value, else the value for null, else the fallback.
  T GetValue(TComponent* index) const
  {
    T value;
    if (FValues.TryGetValue(index, value) || FValues.TryGetValue(nullptr, value))
      return value;
    return Fallback();
  }
  void SetValue(TComponent* index, const T& value) { FValues.AddOrSetValue(index, value); }
  void SetDefaultValue(const T& value) { SetValue(nullptr, value); }
  T GetDefaultValue() const { return GetValue(nullptr); }
  // Every stored value, the default included.
  TDictionary<TComponent*, T>& Values() { return FValues; }
  const TDictionary<TComponent*, T>& Values() const { return FValues; }

  static T Fallback();

private:
  TDictionary<TComponent*, T> FValues;
};

// The fallbacks: zeros, the identity matrix, no vertices.
template <> TPoint3D TValueKey<TPoint3D>::Fallback();
template <> TVector3D TValueKey<TVector3D>::Fallback();
template <> TQuaternion3D TValueKey<TQuaternion3D>::Fallback();
template <> TMatrix3D TValueKey<TMatrix3D>::Fallback();
template <> std::vector<TPoint3D> TValueKey<std::vector<TPoint3D>>::Fallback();

using TPoint3DKey = TValueKey<TPoint3D>;
using TVector3DKey = TValueKey<TVector3D>;
using TQuaternion3DKey = TValueKey<TQuaternion3D>;
using TTransformationKey = TValueKey<TMatrix3D>;
using TCoordinateKey = TValueKey<std::vector<TPoint3D>>;

// The base of the key animations: elements, property resolution per
// element, the key-pair search and the caching clock.
class TPropertyKeyAnimation : public TCustomPropertyAnimation, public IDuplicatable
{
  KARVONA_CLASS(TPropertyKeyAnimation, TCustomPropertyAnimation, "Karvona.Animation")

public:
  explicit TPropertyKeyAnimation(TComponent* owner);
  ~TPropertyKeyAnimation() override;

  const std::string& QualifiedName() const { return FQualifiedName; }
  void SetQualifiedName(const std::string& value) { FQualifiedName = value; }
  const TDictionary<TComponent*, bool>& Elements() const { return FElements; }
  // Nil once the interpolator definition goes.
  TCustomDef* Def() const { return FDef.Get(); }
  float TransitionTime() const { return FTransitionTime; }
  bool StartFromCurrent() const { return FStartFromCurrent; }
  void SetStartFromCurrent(bool value) { FStartFromCurrent = value; }

  void AddElement(TComponent* element, bool value);
  void AddElements(const TDictionary<TComponent*, bool>* elements);

  // A copy takes the source's settings (timing, property path); its keys
  // and elements follow once the nodes they animate are copied
  // (CopyKeysAndElements).
  void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) override;
  // The source's elements and key values, each element replaced by its
  // copy; elements without a copy are left out.
  using TCopyOf = std::function<TComponent*(TComponent*)>;
  void CopyKeysAndElements(const TPropertyKeyAnimation& source, const TCopyOf& copyOf);
  // The same with the duplicator's own copies, a lookup that runs no
  // game's code.
  void CopyKeysAndElements(const TPropertyKeyAnimation& source, const TKarvonaDuplicator& duplicator);
  virtual void LoadFromInterpolatorDef(TCustomDef* def) = 0;
  // Multiplies every matrix key by matrix; other kinds raise.
  virtual void Transform(const TMatrix3D& matrix) = 0;

  // The caching clock: advances by delta seconds without the timer.
  void ResetCaching();
  void ProcessCachingTick(float time, float delta);
  void Stop() override;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The member of the element that PropertyName names; cached on success.
  bool FindElementProperty(TComponent* element, TObject*& instance, const TMemberEntry*& member);
  void ClearPropertyCache() { FCPIBuffer.Clear(); }
  // The loading steps shared by the typed classes, before the keys.
  void BeginLoading(TCustomDef* def, float duration, bool loop);
  // The first key pair enclosing the normalised time; false for none or
  // for two equal key times. Sets TransitionTime and the fraction.
  bool FindKeyPair(int& first, float& fraction);
  virtual int KeyCount() const { return 0; }
  virtual float KeyTime(int) const { return 0; }
  // Names the copy of an element while keys are copied: a game's callable,
  // called through the call-out path, or a duplicator's own lookup.
  class TCopyLookup
  {
  public:
    explicit TCopyLookup(const TCopyOf& game) : FGame(&game) {}
    explicit TCopyLookup(const TKarvonaDuplicator& duplicator) : FDuplicator(&duplicator) {}
    // The copy of original (null for none); first false when a game's call
    // freed the copy being made or its source.
    std::pair<bool, TComponent*> Find(TPropertyKeyAnimation& copy, const TPropertyKeyAnimation& source,
                                      TComponent* original) const;

  private:
    const TCopyOf* FGame = nullptr;
    const TKarvonaDuplicator* FDuplicator = nullptr;
  };
  // Replaces the keys with the source's, values re-keyed by the lookup.
  virtual void CopyKeys(const TPropertyKeyAnimation&, const TCopyLookup&) {}
  // Drops the values of a freed element from every key.
  virtual void ForgetElementValues(TComponent*) {}

  float FTransitionTime = 0;

private:
  void CopyKeysAndElementsWith(const TPropertyKeyAnimation& source, const TCopyLookup& lookup);

  // Instance lives as long as Holder, the last component on the path.
  struct TPropertyInstance
  {
    TObject* Instance = nullptr;
    const TMemberEntry* Member = nullptr;
    TGuarded<TComponent> Holder;
  };

  std::string FQualifiedName;
  TDictionary<TComponent*, bool> FElements;
  TGuarded<TCustomDef> FDef;
  bool FStartFromCurrent = false;
  TDictionary<TComponent*, TPropertyInstance> FCPIBuffer;
};

// A key animation of values of type T.
template <class T>
class TKeyAnimationOf : public TPropertyKeyAnimation
{
public:
  using TKeyType = TValueKey<T>;
  using TPropertyKeyAnimation::TPropertyKeyAnimation;

  const std::vector<std::unique_ptr<TKeyType>>& Keys() const { return FKeys; }
  TKeyType* AddKey(float time);
  void LoadFromInterpolatorDef(TCustomDef* def) override;
  void ProcessAnimation() override;
  void FirstFrame() override;

protected:
  int KeyCount() const override { return static_cast<int>(FKeys.size()); }
  float KeyTime(int index) const override { return FKeys[static_cast<size_t>(index)]->Key; }
  void CopyKeys(const TPropertyKeyAnimation& source, const TCopyLookup& lookup) override;
  void ForgetElementValues(TComponent* element) override
  {
    for (auto& key : FKeys)
      key->Values().Remove(element);
  }
  virtual T Blend(const T& a, const T& b, float f) const = 0;
  // The property a skinned joint is read from for StartFromCurrent.
  virtual const char* SkinnedCaptureName() const { return nullptr; }

  std::vector<std::unique_ptr<TKeyType>> FKeys;
};

class TPoint3DKeyAnimation : public TKeyAnimationOf<TPoint3D>
{
  KARVONA_CLASS(TPoint3DKeyAnimation, TPropertyKeyAnimation, "Karvona.Animation")

public:
  explicit TPoint3DKeyAnimation(TComponent* owner);
  void Transform(const TMatrix3D& matrix) override;

protected:
  TPoint3D Blend(const TPoint3D& a, const TPoint3D& b, float f) const override;
};

class TVector3DKeyAnimation : public TKeyAnimationOf<TVector3D>
{
  KARVONA_CLASS(TVector3DKeyAnimation, TPropertyKeyAnimation, "Karvona.Animation")

public:
  explicit TVector3DKeyAnimation(TComponent* owner);
  void Transform(const TMatrix3D& matrix) override;

protected:
  TVector3D Blend(const TVector3D& a, const TVector3D& b, float f) const override;
  const char* SkinnedCaptureName() const override { return "Rotation"; }
};

// Slerps the normalised key quaternions directly.
class TQuaternion3DKeyAnimation : public TKeyAnimationOf<TQuaternion3D>
{
  KARVONA_CLASS(TQuaternion3DKeyAnimation, TPropertyKeyAnimation, "Karvona.Animation")

public:
  explicit TQuaternion3DKeyAnimation(TComponent* owner);
  void Transform(const TMatrix3D& matrix) override;

protected:
  TQuaternion3D Blend(const TQuaternion3D& a, const TQuaternion3D& b, float f) const override;
  const char* SkinnedCaptureName() const override { return "Quaternion"; }
};

// Blends the 16 entries linearly.
class TTransformationKeyAnimation : public TKeyAnimationOf<TMatrix3D>
{
  KARVONA_CLASS(TTransformationKeyAnimation, TPropertyKeyAnimation, "Karvona.Animation")

public:
  explicit TTransformationKeyAnimation(TComponent* owner);
  void Transform(const TMatrix3D& matrix) override;

protected:
  TMatrix3D Blend(const TMatrix3D& a, const TMatrix3D& b, float f) const override;
};

// Vertex positions; a shorter second key blends over its own length.
class TCoordinateKeyAnimation : public TKeyAnimationOf<std::vector<TPoint3D>>
{
  KARVONA_CLASS(TCoordinateKeyAnimation, TPropertyKeyAnimation, "Karvona.Animation")

public:
  explicit TCoordinateKeyAnimation(TComponent* owner);
  void Transform(const TMatrix3D& matrix) override;

protected:
  std::vector<TPoint3D> Blend(const std::vector<TPoint3D>& a, const std::vector<TPoint3D>& b,
                              float f) const override;
};

// A from/to animation of the TPoint3D property that PropertyName names on
// the parent (e.g. "Position.Point"); a property of another type is left
// alone.
class TPoint3DAnimation : public TCustomPropertyAnimation
{
  KARVONA_CLASS(TPoint3DAnimation, TCustomPropertyAnimation, "Karvona.Animation")

public:
  explicit TPoint3DAnimation(TComponent* owner);

  TPosition3D& StartValue() { return FStartValue; }
  TPosition3D& StopValue() { return FStopValue; }
  bool StartFromCurrent() const { return FStartFromCurrent; }
  void SetStartFromCurrent(bool value) { FStartFromCurrent = value; }

  // From another TPoint3DAnimation: both values, StartFromCurrent and the
  // animation settings; any other source raises the assign error.
  void Assign(const TPersistent* source) override;

  // With StartFromCurrent the start value becomes the property's value.
  void FirstFrame() override;
  void ProcessAnimation() override;

private:
  // The resolved member when it is a TPoint3D value.
  const TMemberEntry* PointProperty();

  TPosition3D FStartValue;
  TPosition3D FStopValue;
  bool FStartFromCurrent = false;
};

// The clock of one TKarvonaAnimation: drives its key animations with its own
// time, live from the animation timer or frame by frame while caching.
class TSkeletonKeyAnimation : public TPropertyKeyAnimation
{
  KARVONA_CLASS(TSkeletonKeyAnimation, TPropertyKeyAnimation, "Karvona.Animation")

public:
  // AutoRepaint, Loop, Duration 2, PropertyName "Vertices".
  explicit TSkeletonKeyAnimation(TComponent* owner);

  bool AutoRepaint() const { return FAutoRepaint; }
  void SetAutoRepaint(bool value) { FAutoRepaint = value; }
  const std::vector<TPropertyKeyAnimation*>& Interpolators() const { return FInterpolators; }
  void AddInterpolator(TPropertyKeyAnimation* interpolator);

  void LoadFromInterpolatorDef(TCustomDef*) override {}
  void Transform(const TMatrix3D& matrix) override;
  void ProcessAnimation() override;
  // One caching step of every key animation.
  void ProcessAnimationRemote(float time, float delta);
  void Start() override;
  void Reset();
  // Scales every key animation's duration; the skeleton keeps its period.
  void SetSpeed(float speed);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TKarvonaMesh* ParentMesh() const;
  template <class F>
  TKarvonaMesh* StepInterpolators(F&& step);
  template <class F>
  bool ForEachInterpolator(F&& step);
  bool FAutoRepaint = true;
  std::vector<TPropertyKeyAnimation*> FInterpolators; // not owned
  // Counts removals, so a step whose handlers removed nothing looks nothing up.
  uint64_t FInterpolatorRemovals = 0;
};

class TKarvonaAnimation : public TFmxObject, public IDuplicatable
{
  KARVONA_CLASS(TKarvonaAnimation, TFmxObject, "Karvona.Animation")

public:
  explicit TKarvonaAnimation(TComponent* owner);
  // Owned by manager, which becomes Manager; AddAnimation is the caller's.
  static TKarvonaAnimation* CreateEx(TKarvonaAnimationManager* manager);
  ~TKarvonaAnimation() override;

  // Nil once the animation definition goes (its model definition freed,
  // also after the animation moved to another model).
  TAnimationDef* Def() const { return FDef.Get(); }
  TKarvonaAnimationManager* Manager() const { return FManager; }
  // Moves the registration from the old manager to value, under the key the
  // old one held it by (Source when none); an animation the old manager
  // owned becomes value's. Its own manager changes nothing.
  void SetManager(TKarvonaAnimationManager* value);
  // Owned; null once freed.
  TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
  std::string Id() const;
  std::string Source() const { return Id(); }
  // Loads the definition from a plain file name next to the model's file.
  void SetSource(const std::string& value);
  bool IsRunning() const;
  bool IsPaused() const;
  double Duration() const { return FDuration; }
  int FrameCount() const { return FFrameCount; }
  int FrameRate() const { return FFrameRate; }
  int FixedCacheFrame() const { return FFixedCacheFrame; }
  bool UseTransform() const { return FUseTransform; }
  void SetUseTransform(bool value) { FUseTransform = value; }
  const TMatrix3D& TransformMatrix() const { return FTransformMatrix; }
  void SetTransformMatrix(const TMatrix3D& value) { FTransformMatrix = value; }

  // One key animation per interpolator of every stage, bound to its target
  // node under the model (this animation's parent).
  virtual void LoadFromAnimationDef(TAnimationDef* def);
  // Through the manager, the animation becomes current first (stopping the
  // one that was), so the manager's current animation is the one running.
  // Nothing starts while the manager's switch away from the current
  // animation is under way (the switch wins).
  virtual void Start();
  virtual void Stop();
  virtual void Reset();
  void SetSpeed(float speed);
  void SetFixedCacheFrame(int frame);
  void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
  // The cached frame of def for the current time; null when none.
  TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* def);
  // The copy's skeleton joins the copied model and takes the source
  // skeleton's settings and the copies of its key animations; the copy then
  // registers with its manager (none raises).
  void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) override;

private:
  friend class TKarvonaAnimationManager;
  TGuarded<TAnimationDef> FDef;
  TComponentRef<TKarvonaAnimationManager> FManager{this};
  TComponentRef<TSkeletonKeyAnimation> FSkeleton{this};
  double FDuration = 0;
  int FFrameCount = 0;
  int FFrameRate = 0;
  int FFixedCacheFrame = -1;
  bool FUseTransform = false;
  TMatrix3D FTransformMatrix = TMatrix3D::Identity();
};

class TKarvonaAnimationManager : public TComponent, public IDuplicatable
{
  KARVONA_CLASS(TKarvonaAnimationManager, TComponent, "Karvona.Animation")

public:
  // An owner that is not a TKarvonaMesh raises EInvalidCast.
  explicit TKarvonaAnimationManager(TComponent* owner);
  ~TKarvonaAnimationManager() override;

  TKarvonaMesh* Mesh() const { return FMesh; }
  void SetMesh(TKarvonaMesh* value);
  // In insertion order; the map owns the animations.
  const TDictionary<std::string, TKarvonaAnimation*>& Animations() const { return FAnimations; }
  std::string CurrentAnimationName() const;
  void SetCurrentAnimationName(const std::string& value) { PlayAnimation(value); }
  // The first animation when none is current.
  TKarvonaAnimation* Current();
  // Stops the current animation when another one takes its place. While it
  // stops, the switch under way wins: a switch or play that its handlers
  // ask for is dropped (SetCurrent does nothing, the plays return null).
  void SetCurrent(TKarvonaAnimation* value);

  virtual void Clear();
  TKarvonaAnimation* GetFirstAnimation() const;
  TKarvonaAnimation* GetLastAnimation() const;
  TKarvonaAnimation* GetAnimation(const std::string& id) const;
  TKarvonaAnimation* GetAnimation(const TAnimationDef* def) const;
  // The animation already under id, else null after adding animation.
  TKarvonaAnimation* AddAnimation(const std::string& id, TKarvonaAnimation* animation);
  TKarvonaAnimation* PlayAnimation(const std::string& id);
  TKarvonaAnimation* PlayAnimation(TKarvonaAnimation* animation);
  TKarvonaAnimation* PlayNextAnimation();
  TKarvonaAnimation* PlayPreviousAnimation();
  // One step of the animation timer, at most every minDeltaTime seconds.
  static bool ForceStep(double minDeltaTime);

  void DoDuplicate(TComponent*, TKarvonaDuplicator*) override {}

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TKarvonaAnimation;
  friend class TSkeletonKeyAnimation;
  // The key animation is held under; false when it is not held.
  bool KeyOf(const TKarvonaAnimation* animation, std::string& key) const;
  // Takes its entries out without freeing the animation.
  void Unregister(TKarvonaAnimation* animation);
  void Register(const std::string& key, TKarvonaAnimation* animation);

  TComponentRef<TKarvonaMesh> FMesh{this};
  TComponentRef<TKarvonaAnimation> FCurrent{this};
  // One free-notification link per entry, so a freed animation leaves.
  TDictionary<std::string, TKarvonaAnimation*> FAnimations;
  // The outgoing animation is being stopped by SetCurrent.
  bool FSwitching = false;
};

// Puts the platform animation's settings (timing, looping, easing and, for
// property animations, the property path) of source onto copy.
void CopyAnimationSettings(TAnimation& copy, const TAnimation& source);

// The manager the model owns; null without model or manager.
TKarvonaAnimationManager* FindAnimationManager(TComponent* model);
