// Animations of a model: stages of interpolator tracks, their durations and
// frame counts, the merge of separate position, rotation and scale tracks
// into one matrix track, and the frame buffers of the animation frame cache.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "platform/fmx/Component.h"
#include "platform/fmx/ComponentRef.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/EnumSet.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class TAnimationCaching;
class TAnimationDef;
class TAnimationStageDef;
class TIndexBuffer;
class TMeshBufferObject;
class TMeshDef;
class TVertexBuffer;
enum class TInterpolationType;

enum class TAnimationBufferingState : uint8_t
{
  None,
  Started,
  Caching,
  Cached,
  Ready,
};

enum class TAnimationCachingFlag : uint8_t
{
  AllAttributes,
  Compressed,
  VertexPosition,
};

// The empty set means no caching.
class TAnimationCachingFlags
{
public:
  constexpr TAnimationCachingFlags() = default;
  constexpr TAnimationCachingFlags(std::initializer_list<TAnimationCachingFlag> members)
  {
    for (TAnimationCachingFlag m : members)
      FBits = static_cast<uint8_t>(FBits | Bit(m));
  }
  constexpr bool Contains(TAnimationCachingFlag m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr bool operator==(const TAnimationCachingFlags&) const = default;

private:
  static constexpr uint8_t Bit(TAnimationCachingFlag m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t FBits = 0;
};

// How UnifyInterpolators treats one stage.
enum class TKeyUnifyFlag : uint8_t
{
  AbsoluteKeyTransform,
  EqualBaseTransformCheck,
  InverseTransform,
  InverseBaseTransform,
  EvaluateGlobalTransform,
};
using TKeyUnifyFlags = TEnumSet<TKeyUnifyFlag>;

// The Euler rotation order of "RotationAngle.Point" tracks (EulerToMatrix's
// orders 0 to 5).
enum class TUnifyInterpolatorOption : uint8_t
{
  EulerXYZ,
  EulerYXZ,
  EulerZXY,
  EulerZYX,
  EulerYZX,
  EulerXZY,
};
using TUnifyInterpolatorOptions = TEnumSet<TUnifyInterpolatorOption>;

// Called for every merged key with its stage; may change the key's time,
// matrix and kind.
using TUnifyInterpolatorTransformationProc =
  std::function<void(TAnimationStageDef* stage, float& time, TMatrix3D& matrix, TInterpolationType& kind)>;

// One stage: the tracks that animate one node of the model.
class TAnimationStageDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TAnimationStageDef, TCustomDef)

public:
  using TInterpolators = std::vector<std::unique_ptr<TCustomDef>>;

  explicit TAnimationStageDef(TAnimationDef* animation = nullptr);
  ~TAnimationStageDef() override;

  TAnimationDef* Animation() const { return FAnimation; }
  // The animated node: a joint or another transform of the model; not owned,
  // nil once that node's definition goes.
  TCustomDef* Reference() const { return FReference.Get(); }
  virtual void SetReference(TCustomDef* value) { FReference = value; }
  const TInterpolators& Interpolators() const { return FInterpolators; }
  TKeyUnifyFlags KeyUnifyFlags() const { return FKeyUnifyFlags; }
  void SetKeyUnifyFlags(TKeyUnifyFlags value) { FKeyUnifyFlags = value; }

  // Takes ownership; null does nothing.
  void AddInterpolator(std::unique_ptr<TCustomDef> interpolator);
  // Frees the interpolator; nothing when the stage does not hold it.
  void RemoveInterpolator(const TCustomDef* interpolator);
  // The first with that Id, compared exactly; null when none.
  TCustomDef* FindInterpolatorById(const std::string& name) const;
  // The longest track, 0 without tracks.
  float GetDurationInSeconds() const;

  int64_t GetSize() const override;
  // A stage its animation holds leaves the animation's list as it goes,
  // freed by Free as by the list (a game's callback may free it).
  bool DeferFree() override;
  // "Animation", "Reference" (null without) and "Interpolators".
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // The reference is found among the model's joints, then its nodes; a null
  // or missing "Reference" is no reference. Failures raise "failed to load
  // animation stage <id> - <cause>" and leave the stage as it was.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  TAnimationDef* FAnimation;        // not owned
  TGuarded<TCustomDef> FReference;
  TInterpolators FInterpolators;
  TKeyUnifyFlags FKeyUnifyFlags;
};

// The stored frames of one mesh definition for one animation, one mesh
// buffer object per frame.
class TAnimationBuffer
{
public:
  using TFrames = std::vector<std::unique_ptr<TMeshBufferObject>>;

  // Makes the mesh static, so that its own buffer object exists to share.
  TAnimationBuffer(TMeshDef* mesh, TAnimationDef* animation);
  ~TAnimationBuffer();
  TAnimationBuffer(const TAnimationBuffer&) = delete;
  TAnimationBuffer& operator=(const TAnimationBuffer&) = delete;

  // Nil once the mesh goes (removed from its model): a new frame count then
  // makes frames without a shared buffer object.
  TMeshDef* Mesh() const { return FMesh.Get(); }
  TAnimationDef* Animation() const { return FAnimation; }
  bool IsBuffered() const { return FIsBuffered; }
  void SetIsBuffered(bool value) { FIsBuffered = value; }
  const TFrames& Frames() const { return FFrames; }
  int32_t BufferedFrames() const { return FBufferedFrames; }
  void SetBufferedFrames(int32_t value) { FBufferedFrames = value; }

  // A different count discards the stored frames and makes that many empty
  // ones, each sharing the mesh's own buffer object as its static buffer.
  void SetFrameCount(int32_t frameCount);

private:
  TGuarded<TMeshDef> FMesh;
  TAnimationDef* FAnimation; // not owned
  bool FIsBuffered = false;
  TFrames FFrames;
  int32_t FBufferedFrames = 0;
};

class TAnimationDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TAnimationDef, TCustomDef)
  friend class TAnimationStageDef; // a stage's Free leaves FStages

public:
  using TStages = std::vector<std::unique_ptr<TAnimationStageDef>>;
  using TBuffers = TDictionary<TMeshDef*, std::unique_ptr<TAnimationBuffer>>;

  // An animation of model; the model's list owns it once added. Frame rate
  // 60; duration and frame count 0 until PrepareAnimationData.
  explicit TAnimationDef(TModelDef* model = nullptr);
  ~TAnimationDef() override;

protected:
  // The farewell: the stages go with the animation at once, also where its
  // memory waits for a safe point.
  void BeforeDestruction() override;

public:

  TModelDef* Model() const { return FModel; }
  const TStages& Stages() const { return FStages; }

  // Takes ownership; null does nothing. A stage whose Id is taken raises
  // "TAnimationDef: Stage with id <id> already exists" and is freed.
  void AddStage(std::unique_ptr<TAnimationStageDef> stage);
  // The first with that Id, compared exactly; null when none.
  TAnimationStageDef* FindStageById(const std::string& id) const;

  double GetDurationInSeconds() const;
  int64_t GetDurationInMilliseconds() const;
  // Ceil(seconds × FrameRate).
  int32_t ComputeFrameCount(double durationInSeconds) const;
  int32_t ComputeFrameCount(int64_t durationInMS) const;
  int32_t ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }
  // Duration and FrameCount from the stages; existing frame buffers take
  // the new count.
  void PrepareAnimationData();

  int32_t FrameRate() const { return FFrameRate; }
  // A new rate runs PrepareAnimationData.
  void SetFrameRate(int32_t value);
  int32_t FrameCount() const { return FFrameCount; }
  double Duration() const { return FDuration; }

  // Merges each stage's position, rotation and scale tracks into one
  // matrix track; a stage that fails is logged and the next one follows.
  virtual void UnifyInterpolators(TUnifyInterpolatorOptions options,
                                  const TUnifyInterpolatorTransformationProc& callback);

  int64_t GetSize() const override;
  // "Stages"; frame rate, counts and cached frames are not written.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Every object of "Stages" becomes a stage of this animation; when one
  // fails, none is added.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  // --- Frame cache; every operation holds the animation's monitor ---------
  TAnimationBufferingState BufferingState() const { return FBufferingState; }
  TAnimationCachingFlags CachingFlags() const { return FCachingFlags; }
  bool IsCached() const { return FBufferingState != TAnimationBufferingState::None; }
  bool IsCacheable() const { return !FCachingFlags.IsEmpty(); }
  // Null until caching starts.
  const TBuffers* Buffers() const { return FBuffers.get(); }

  // Takes the caching's flags and lets it compute the frames; the monitor
  // is let go for the run (it calls out), and a second run of this
  // animation while one is under way raises EInvalidOperation.
  void Cache(TAnimationCaching& caching);
  // Frame buffers for mesh and every mesh definition below it through mesh
  // children (the model's own definition gets none); state Started. A mesh
  // that has a buffer already raises EListError.
  void InitializeCaching(TMeshDef* mesh);
  // State Ready: frames may be read.
  void FinalizeCaching();
  // The buffer of mesh; null when there is none or the state is Ready.
  TAnimationBuffer* StartCaching(TMeshDef* mesh);
  // Stores vertices as the buffer's next frame: compressed or pushed, all
  // attributes or positions only, as flags say.
  void CacheFrame(TAnimationBuffer* buffer, const TVertexBuffer* vertices, const TIndexBuffer* indices,
                  TAnimationCachingFlags flags);
  void StopCaching(TAnimationBuffer* buffer);
  // In state Ready the frame of mesh, its first frame for a frame out of
  // range; null in any other state or without frames.
  TMeshBufferObject* GetNextCacheFrame(TMeshDef* mesh, int32_t frame);

private:
  friend class TAnimationCaching;
  void AddBuffers(TMeshDef* mesh);

  TModelDef* FModel; // not owned
  TStages FStages;
  TAnimationCachingFlags FCachingFlags;
  bool FCachingRun = false; // a Cache under way
  TAnimationBufferingState FBufferingState = TAnimationBufferingState::None;
  std::unique_ptr<TBuffers> FBuffers;
  int32_t FFrameRate = 60;
  int32_t FFrameCount = 0;
  double FDuration = 0;
};

class TAnimationCaching;
class TVertexBuffer;

// The frame loop of the animation frame cache. The animation library
// installs it at start-up, since playing an animation and skinning its
// meshes live above the definitions.
class IAnimationCachingDriver
{
public:
  virtual ~IAnimationCachingDriver() = default;
  // Raises for a model component it cannot drive.
  virtual void CheckModel(TComponent* model) = 0;
  // A hold on the definition model was loaded from (empty for none), kept
  // by the caching object, so that a hook freeing the model does not take
  // the definition being cached with it.
  virtual std::shared_ptr<const void> HoldModelDefinition(TComponent*) { return nullptr; }
  // A model component loaded from def, owned by the caller; may be null.
  virtual TComponent* CreateModel(TModelDef* def) = 0;
  // Plays animation frame by frame and stores every frame (BeginFrame and
  // EndFrame of caching around each).
  virtual void Execute(TAnimationCaching& caching, TAnimationDef& animation) = 0;
  // Stores the current frame of every mesh of the model.
  virtual void StoreFrame(TAnimationCaching& caching, int32_t current) = 0;
};

// Returns the driver it replaces; null removes it.
IAnimationCachingDriver* SetAnimationCachingDriver(IAnimationCachingDriver* driver);
IAnimationCachingDriver* AnimationCachingDriver();

enum class TAnimationCachingState : uint8_t { Started, Finished };

// Caches the animations of a model definition for a model component: one
// run per animation (TAnimationDef::Cache), each frame stored in the
// animation's frame buffers. A hook may free the model or the animation:
// the run then ends where it is, finalised, without OnEndAnimation. A Free
// of the caching object asked for during a run is carried out when the run
// returns.
class TAnimationCaching : public TComponent
{
  KARVONA_CLASS(TAnimationCaching, TComponent, "Karvona.DefTypes.Cache")

public:
  using TOnAnimationNotify = TEvent<void(TAnimationDef*, TObject*, TAnimationCachingState)>;
  using TOnAnimationFrameNotify = TEvent<void(TAnimationDef*, TObject*, int32_t current, int32_t total)>;
  using TOnAnimationCachedNotify = TEvent<void(TAnimationDef*, TObject*, int32_t frame, TAnimationBuffer*)>;
  // Position copies of the meshes, owned.
  using TMeshBuffers = TDictionary<TMeshDef*, std::unique_ptr<TVertexBuffer>>;

  // Without model, the installed driver makes a temporary one from def; a
  // model the driver cannot drive raises.
  TAnimationCaching(TModelDef* def, TAnimationCachingFlags flags, TComponent* model);
  ~TAnimationCaching() override;

  TModelDef* Def() const { return FDef; }
  TAnimationCachingFlags Flags() const { return FFlags; }
  // Null once freed.
  TComponent* Model() const { return FModel; }
  // The animation definition being cached; null outside a run.
  TAnimationDef* AnimDef() const { return FAnimDef; }
  // The playing animation component; set by the driver; null once freed.
  TObject* Animation() const { return FAnimation.Get(); }
  void SetAnimation(TObject* value) { FAnimation = dynamic_cast<TComponent*>(value); }
  // What the model's definition is held by while the caching object lives.
  const std::shared_ptr<const void>& ModelDefinitionHold() const { return FModelDefinitionHold; }
  double LastTime() const { return FLastTime; }
  void SetLastTime(double value) { FLastTime = value; }
  double TotalTime() const { return FTotalTime; }
  void SetTotalTime(double value) { FTotalTime = value; }
  double FrameTime() const { return FFrameTime; }
  void SetFrameTime(double value) { FFrameTime = value; }
  // Null outside a run with VertexPosition.
  TMeshBuffers* MeshBuffers() const { return FMeshBuffers.get(); }
  void SetMeshBuffers(std::unique_ptr<TMeshBuffers> value);

  // Hands the run to the installed driver; without one the animation stays
  // uncached and the missing driver is logged.
  virtual void Execute(TAnimationDef& animation);
  void BeginFrame(int32_t current, int32_t total);
  // Stores the frame of every mesh, then advances TotalTime.
  void EndFrame(int32_t current, int32_t total);

  TOnAnimationNotify OnBeginAnimation;
  TOnAnimationNotify OnEndAnimation;
  TOnAnimationFrameNotify OnBeginFrame;
  TOnAnimationFrameNotify OnEndFrame;
  TOnAnimationCachedNotify OnCached;

protected:
  bool DeferFree() override;

private:
  TModelDef* FDef;     // not owned
  TAnimationCachingFlags FFlags;
  TComponentRef<TComponent> FModel{this}; // not owned unless temporary
  bool FIsModelTemp = false;
  std::shared_ptr<const void> FModelDefinitionHold;
  TAnimationDef* FAnimDef = nullptr;
  TComponentRef<TComponent> FAnimation{this};
  // Runs under way, and a Free asked for meanwhile.
  int FRuns = 0;
  bool FFreeAsked = false;
  double FLastTime = 0;
  double FTotalTime = 0;
  double FFrameTime = 0;
  std::unique_ptr<TMeshBuffers> FMeshBuffers;
};
