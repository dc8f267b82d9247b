/*
 * Holds keyframe animations as stages of interpolator tracks, reads and writes them as JSON,
 * merges separate position, rotation and scale tracks into one matrix track, and caches an
 * animation as mesh buffers per frame. A caching run enters through Cache, which claims the
 * animation and passes control through TAnimationCaching to the installed driver. The buffers have
 * an order of calls: InitializeCaching creates them, StartCaching hands one out, CacheFrame fills
 * it frame by frame, StopCaching marks it, and FinalizeCaching lets GetNextCacheFrame answer.
 * These steps take the animation's monitor, which is not held across a whole run. Callbacks may
 * free the objects at work, so guarded pointers are carried across them.
 */
#include "lib/definitions/Karvona.DefTypes.Animation.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Cache.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/fmx/Animation.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace
{
constexpr std::string_view UnitPrefix = "Karvona.DefTypes.";

// A new interpolator of the class a "Type" text names, with or without the
// unit prefix; null for any other text.
std::unique_ptr<TCustomDef> CreateInterpolator(std::string_view type, TAnimationStageDef* stage)
{
  // "Karvona.DefTypes.TMeshInterpolatorDef" and "TMeshInterpolatorDef" end up as the same text. A
  // text shorter than the prefix compares unequal and is kept whole.
  if (type.substr(0, UnitPrefix.size()) == UnitPrefix)
    type.remove_prefix(UnitPrefix.size());
  if (type == "TTransformationInterpolatorDef")
    return std::make_unique<TTransformationInterpolatorDef>(stage);
  if (type == "TPoint3DInterpolatorDef")
    return std::make_unique<TPoint3DInterpolatorDef>(stage);
  if (type == "TVector3DInterpolatorDef")
    return std::make_unique<TVector3DInterpolatorDef>(stage);
  if (type == "TQuaternion3DInterpolatorDef")
    return std::make_unique<TQuaternion3DInterpolatorDef>(stage);
  if (type == "TMeshInterpolatorDef")
    return std::make_unique<TMeshInterpolatorDef>(stage);
  return nullptr;
}

// One part of a merged key: the track's own key k when it has as many keys
// as the driving track, else the track sampled at t.
template <class T>
struct TUnifyPart
{
  // Borrowed from the stage; null while the stage has no track for this role, and then Take leaves
  // the other fields alone.
  TInterpolatorDef<T>* Track = nullptr;
  float Time = 0;
  TInterpolationType Kind = TInterpolationType::Linear;
  T Value{};

  bool Present() const { return Track != nullptr; }

  void Take(int32_t k, int32_t count, float t, const T& fallback)
  {
    if (Track == nullptr)
      return;
    // With equal key counts the keys are paired by index and t is ignored: of two tracks with 3
    // keys, merged key 1 takes key 1 of both, each with its own time.
    if (Track->KeyCount() == count)
    {
      const auto& key = *Track->Keys()[static_cast<size_t>(k)];
      Time = key.Key;
      Kind = key.Interpolation;
      Value = key.Value;
      return;
    }
    // The counts differ, so this track has no key k of its own to match. A failed sample gives the
    // fallback at time 0, which cannot raise the merged time.
    if (!Track->ComputeInterpolatedKey(t, Time, Kind, Value))
    {
      Time = 0;
      Kind = TInterpolationType::Linear;
      Value = fallback;
    }
  }
};

// Compares all 16 elements by absolute difference; a difference of exactly the tolerance still
// counts as equal.
bool MatricesWithin(const TMatrix3D& a, const TMatrix3D& b, float tolerance)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a(r, c) - b(r, c)) > tolerance)
        return false;
  return true;
}

// The tracks of one stage that UnifyInterpolators merges, by role; a later
// track of the same role replaces an earlier one.
struct TStageTracks
{
  TUnifyPart<TVector3D> VectorRotation;
  TUnifyPart<TQuaternion3D> QuaternionRotation;
  TUnifyPart<TPoint3D> EulerRotation, Position, Scale;
  // Starts at 1, so this is also the shortest length of a merged track: durations 0.4 and 2.5 give
  // 2.5, while 0.4 alone gives 1.
  float Duration = 1.0f;

  explicit TStageTracks(const TAnimationStageDef& stage)
  {
    for (const auto& item : stage.Interpolators())
    {
      auto* track = dynamic_cast<TCustomInterpolatorDef*>(item.get());
      if (track == nullptr)
        continue;
      const std::string& path = track->Path();
      auto* point = dynamic_cast<TPoint3DInterpolatorDef*>(track);
      auto* vector = dynamic_cast<TVector3DInterpolatorDef*>(track);
      auto* quaternion = dynamic_cast<TQuaternion3DInterpolatorDef*>(track);
      // Class and path must both fit. A point track on the path "Quaternion" takes no role, does
      // not count for the duration and stays in the stage.
      if (vector != nullptr && path == "RotationAngle.Vector")
        VectorRotation.Track = vector;
      else if (quaternion != nullptr && path == "Quaternion")
        QuaternionRotation.Track = quaternion;
      else if (point != nullptr && path == "Scale.Point")
        Scale.Track = point;
      else if (point != nullptr && path == "Position.Point")
        Position.Track = point;
      else if (point != nullptr && path == "RotationAngle.Point")
        EulerRotation.Track = point;
      else
        continue;
      Duration = std::max(Duration, track->Duration());
    }
  }

  // The key count of the first track present among vector rotation,
  // quaternion rotation, Euler rotation, position and scale; -1 for none.
  int32_t DrivingKeyCount() const
  {
    // The order decides how many keys come out: a rotation track with 3 keys beside a position
    // track with 10 gives 3 merged keys, and the position is sampled at 0, 0.5 and 1. Using -1 for
    // no track keeps that case apart from a driving track that has no keys.
    for (const TCustomInterpolatorDef* track :
         std::initializer_list<const TCustomInterpolatorDef*>{VectorRotation.Track, QuaternionRotation.Track,
                                                              EulerRotation.Track, Position.Track, Scale.Track})
      if (track != nullptr)
        return track->KeyCount();
    return -1;
  }

  // Merged key k of count: scale × rotation × translation, with the latest
  // time of the parts and the kind of the last part present among rotation,
  // position and scale.
  TMatrix3D Key(int32_t k, int32_t count, uint8_t eulerOrder, float& time, TInterpolationType& kind)
  {
    // A one-key driving track samples the other parts at their start.
    const float t = count > 1 ? std::max(0.0f, static_cast<float>(k) / static_cast<float>(count - 1)) : 0.0f;
    // The fallbacks are used only where sampling fails. Scale falls back to 1, not 0, since a zero
    // scale would collapse the whole matrix.
    VectorRotation.Take(k, count, t, TVector3D(0, 0, 0, 0));
    QuaternionRotation.Take(k, count, t, TQuaternion3D::Identity());
    EulerRotation.Take(k, count, t, TPoint3D(0, 0, 0));
    Position.Take(k, count, t, TPoint3D(0, 0, 0));
    Scale.Take(k, count, t, TPoint3D(1, 1, 1));

    // Below any time from 0 up, so the first part present replaces it; a position at 0.5 and a
    // scale at 0.75 give 0.75. UnifyStage asks for keys only when at least one part is present.
    time = -1;
    kind = TInterpolationType::Linear;
    const auto present = [&time, &kind](const auto& part) {
      time = std::max(time, part.Time);
      kind = part.Kind;
    };
    // Just one rotation goes into the matrix, chosen in the same order as in DrivingKeyCount:
    // vector, then quaternion, then Euler. The others are passed over here, yet Merged still lists
    // them for removal.
    TMatrix3D rotation = TMatrix3D::Identity();
    if (VectorRotation.Present())
    {
      // X, Y and Z are the axis and W is the angle.
      const TVector3D& v = VectorRotation.Value;
      rotation = static_cast<TMatrix3D>(TQuaternion3D({v.X, v.Y, v.Z}, v.W));
      present(VectorRotation);
    }
    else if (QuaternionRotation.Present())
    {
      rotation = static_cast<TMatrix3D>(QuaternionRotation.Value);
      present(QuaternionRotation);
    }
    else if (EulerRotation.Present())
    {
      rotation = MatrixToMatrix3D(EulerToMatrix(EulerRotation.Value, eulerOrder));
      present(EulerRotation);
    }
    TMatrix3D translation = TMatrix3D::Identity();
    if (Position.Present())
    {
      translation = TMatrix3D::CreateTranslation(Position.Value);
      present(Position);
    }
    TMatrix3D scale = TMatrix3D::Identity();
    if (Scale.Present())
    {
      scale = TMatrix3D::CreateScaling(Scale.Value);
      present(Scale);
    }
    // With row vectors the leftmost matrix acts first, so the position is neither scaled nor
    // rotated.
    return scale * rotation * translation;
  }

  // The tracks merged, guarded: they are removed once the merge is done,
  // and a game's callback may have removed one meanwhile.
  std::vector<TGuarded<const TCustomDef>> Merged() const
  {
    std::vector<TGuarded<const TCustomDef>> merged;
    for (const TCustomDef* track : std::initializer_list<const TCustomDef*>{
           Scale.Track, Position.Track, VectorRotation.Track, QuaternionRotation.Track, EulerRotation.Track})
      if (track != nullptr)
        merged.emplace_back(track);
    return merged;
  }
};

// The matrix the merged keys are placed against: the reference's local (or
// global) transform, or the identity.
TMatrix3D BaseTransform(const TAnimationStageDef& stage)
{
  // AbsoluteKeyTransform wins over EvaluateGlobalTransform. A reference that is missing or is not
  // a transform also gives the identity, which leaves the keys where they are.
  const TKeyUnifyFlags flags = stage.KeyUnifyFlags();
  const auto* reference = dynamic_cast<const TTransformDef*>(stage.Reference());
  if (flags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform) || reference == nullptr)
    return TMatrix3D::Identity();
  return flags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform) ? reference->EvaluateGlobalTransformation()
                                                                : reference->Transform();
}

// Replaces the stage's position, rotation and scale tracks by one matrix
// track. What a failure leaves behind stays: the merged track with its keys
// so far, and the source tracks. The callback is a game's code: every key
// is read before it runs, since it may change or remove the tracks; where
// it freed the stage (its animation freed) the answer is false, and where
// it removed the merged track the stage keeps its source tracks.
bool UnifyStage(TAnimationStageDef& stage, uint8_t eulerOrder, const TUnifyInterpolatorTransformationProc& callback)
{
  TStageTracks tracks(stage);
  const int32_t count = tracks.DrivingKeyCount();
  // Nothing to merge is not a failure: the stage stays as it is and no empty track is added.
  if (count < 0)
    return true;
  const TKeyUnifyFlags flags = stage.KeyUnifyFlags();
  // Taken once, before any callback runs, so a callback that moves the reference does not shift
  // later keys.
  TMatrix3D base = BaseTransform(stage);

  struct TMergedKey
  {
    float Time;
    TMatrix3D Matrix;
    TInterpolationType Kind;
  };
  std::vector<TMergedKey> keys;
  keys.reserve(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k)
  {
    TMergedKey& key = keys.emplace_back();
    key.Matrix = tracks.Key(k, count, eulerOrder, key.Time, key.Kind);
  }
  const std::vector<TGuarded<const TCustomDef>> sources = tracks.Merged();

  auto owned = std::make_unique<TTransformationInterpolatorDef>(&stage);
  TTransformationInterpolatorDef* merged = owned.get();
  // The number is the track count before the merged track joins: a stage "walk" with 3 tracks
  // gives "walk_transform_merged_3".
  merged->SetId(
    Format("%s_transform_merged_%d", {stage.Id(), static_cast<int32_t>(stage.Interpolators().size())}));
  merged->SetDuration(tracks.Duration);
  // The stage owns the track from here on and the raw pointer lives only as long as the stage
  // keeps it, hence the check after each callback.
  stage.AddInterpolator(std::move(owned));

  for (size_t k = 0; k < keys.size(); ++k)
  {
    auto& [time, m, kind] = keys[k];
    if (callback)
    {
      const TFired fired = FireEvent({&stage, merged}, callback, &stage, time, m, kind);
      // The stage is checked first because everything below touches it; once it is gone, neither
      // it nor its tracks may be used.
      if (!fired.Survived(&stage))
        return false;
      if (!fired.Survived(merged))
        return true;
    }
    // Done before the base comes in, so only the key is inverted and never the base. The
    // comparison below sees the inverted key too.
    if (flags.Contains(TKeyUnifyFlag::InverseTransform))
      m = m.Inverse();
    // A first key equal to the base means the keys already contain it, and applying it again would
    // count it twice: with a reference at x = 5 and a first key at x = 5, the result would be 10.
    // The base is then dropped for all later keys as well, not just this one.
    if (flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && k == 0 && MatricesWithin(m, base, 1e-4f))
      base = TMatrix3D::Identity();
    // The flag swaps the order of the product; the base itself is not inverted. By default the key
    // acts first and the base after it.
    m = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * m : m * base;
    merged->AddKey(time, m, kind);
  }
  // Reached only after every key was added, so an exception above leaves the source tracks in
  // place. A track the callback removed meanwhile reads as null and is skipped.
  for (const TGuarded<const TCustomDef>& track : sources)
    if (track)
      stage.RemoveInterpolator(track.Get());
  return true;
}
} // namespace

// --- TAnimationStageDef ------------------------------------------------------

TAnimationStageDef::TAnimationStageDef(TAnimationDef* animation) : FAnimation(animation)
{
}

TAnimationStageDef::~TAnimationStageDef() = default;

// Lets a stage be freed directly although its animation owns it. False means nothing was done
// here: the stage has no animation, or is not in its list, as while FromJSON is still building it.
bool TAnimationStageDef::DeferFree()
{
  if (FAnimation == nullptr)
    return false;
  TAnimationDef::TStages& stages = FAnimation->FStages;
  const auto at = std::find_if(stages.begin(), stages.end(), [this](const auto& each) { return each.get() == this; });
  if (at == stages.end())
    return false;
  // Ownership moves out before the slot is erased, so the stage is destroyed at the end of this
  // function, when the list no longer holds it. After the return this object is gone.
  const std::unique_ptr<TAnimationStageDef> owned = std::move(*at);
  stages.erase(at);
  return true;
}

void TAnimationStageDef::AddInterpolator(std::unique_ptr<TCustomDef> interpolator)
{
  if (interpolator)
    FInterpolators.push_back(std::move(interpolator));
}

// Matches by address and destroys the track, so pointers to it are dead afterwards. An unknown
// pointer or null changes nothing.
void TAnimationStageDef::RemoveInterpolator(const TCustomDef* interpolator)
{
  std::erase_if(FInterpolators, [interpolator](const auto& item) { return item.get() == interpolator; });
}

// Returns the first match; adding a track does not check for equal ids.
TCustomDef* TAnimationStageDef::FindInterpolatorById(const std::string& name) const
{
  for (const auto& interpolator : FInterpolators)
    if (interpolator->Id() == name)
      return interpolator.get();
  return nullptr;
}

// The longest track counts, not the sum: tracks of 1 and 2.5 seconds give 2.5. Items that are not
// tracks are ignored, and an empty stage gives 0.
float TAnimationStageDef::GetDurationInSeconds() const
{
  float duration = 0;
  for (const auto& interpolator : FInterpolators)
    if (const auto* track = dynamic_cast<const TCustomInterpolatorDef*>(interpolator.get()))
      duration = std::max(duration, track->Duration());
  return duration;
}

int64_t TAnimationStageDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(FInterpolators));
  for (const auto& interpolator : FInterpolators)
    size += interpolator->GetSize();
  return size;
}

std::unique_ptr<TJSONObject> TAnimationStageDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  if (FAnimation != nullptr)
    json->AddPair("Animation", FAnimation->Id());
  else
    json->AddPair("Animation", std::make_unique<TJSONNull>());
  // Only the id is written; FromJSON looks the object up again by it, so the model must hold it by
  // then.
  if (const TCustomDef* reference = FReference.Get())
    json->AddPair("Reference", reference->Id());
  else
    json->AddPair("Reference", std::make_unique<TJSONNull>());
  auto interpolators = std::make_unique<TJSONArray>();
  for (const auto& interpolator : FInterpolators)
    interpolators->Add(interpolator->ToJSON());
  json->AddPair("Interpolators", std::move(interpolators));
  return json;
}

// Reference and tracks are gathered in locals and set only after everything was read, so a bad
// element leaves the stage's own ones as they were. The tracks read are appended to those already
// present.
void TAnimationStageDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TModelDef* owner = FAnimation != nullptr && FAnimation->Model() != nullptr ? FAnimation->Model() : model;
  // Read ahead of the rest so that the error message can name the stage even when loading fails
  // before the base class has set the id.
  const std::string id = ReadJSONValue(value, "Id", Id());
  try
  {
    TCustomDef* reference = nullptr;
    if (const auto* text = value.GetValue<TJSONString>("Reference"))
    {
      if (owner == nullptr)
        throw Exception(Format("transform with id \"%s\" not found", {text->Value()}));
      // Joints come before other children, so a joint wins when both carry the id. An id found in
      // neither leaves the reference null and loading goes on.
      reference = owner->FindJointById(text->Value());
      if (reference == nullptr)
        reference = owner->FindChildById(text->Value(), true);
    }

    TInterpolators read;
    if (const auto* interpolators = value.GetValue<TJSONArray>("Interpolators"))
      for (const TJSONChild& element : *interpolators)
      {
        const auto* object = element->TryAs<TJSONObject>();
        if (object == nullptr)
          continue;
        const std::string type = ReadJSONString(*object, "Type", "");
        std::unique_ptr<TCustomDef> interpolator = CreateInterpolator(type, this);
        // EAbort is an Exception too, so the handler below catches it and adds the stage's id to
        // the message.
        if (!interpolator)
          throw EAbort(Format("invalid interpolator type found: %s", {type}));
        interpolator->FromJSON(model, *object);
        read.push_back(std::move(interpolator));
      }

    TCustomDef::FromJSON(model, value);
    FReference = reference;
    for (auto& interpolator : read)
      FInterpolators.push_back(std::move(interpolator));
  }
  catch (const Exception& e)
  {
    throw Exception(Format("failed to load animation stage %s - %s", {id, e.Message()}));
  }
}

// --- TAnimationBuffer --------------------------------------------------------

TAnimationBuffer::TAnimationBuffer(TMeshDef* mesh, TAnimationDef* animation) : FMesh(mesh), FAnimation(animation)
{
  // Creating a buffer already changes the mesh, before any frame is stored.
  if (TMeshDef* target = FMesh.Get())
    target->SetIsStatic(true);
}

TAnimationBuffer::~TAnimationBuffer() = default;

// An unchanged count keeps the stored frames. Any other count drops them all: going from 60 to 90
// frames releases the 60 and starts with 90 new ones and a counter of 0. Negative counts become 0.
// The animation calls this with its own monitor held, so the lock order is animation first, then
// buffer.
void TAnimationBuffer::SetFrameCount(int32_t frameCount)
{
  TMonitorLock lock(this);
  frameCount = std::max(frameCount, 0);
  if (static_cast<size_t>(frameCount) == FFrames.size())
    return;
  FIsBuffered = false;
  FBufferedFrames = 0;
  FFrames.clear();
  FFrames.reserve(static_cast<size_t>(frameCount));
  TMeshDef* mesh = FMesh.Get();
  TMeshBufferObject* shared = mesh != nullptr ? mesh->BufferObject() : nullptr;
  for (int32_t i = 0; i < frameCount; ++i)
    FFrames.push_back(CreateMeshBufferObject(shared));
}

// --- TAnimationDef -----------------------------------------------------------

TAnimationDef::TAnimationDef(TModelDef* model) : FModel(model)
{
}

TAnimationDef::~TAnimationDef()
{
  // The frames go first: they share the buffer objects of the meshes.
  FBuffers.reset();
}

// Stages point back at their animation, so they are destroyed here, while it is still whole,
// rather than with the members after its destructor.
void TAnimationDef::BeforeDestruction()
{
  TCustomDef::BeforeDestruction();
  FStages.clear();
}

void TAnimationDef::AddStage(std::unique_ptr<TAnimationStageDef> stage)
{
  if (!stage)
    return;
  // Ids are unique within an animation, which lets FindStageById stop at the first match. A
  // refused stage is destroyed, as this call already owns it.
  if (FindStageById(stage->Id()) != nullptr)
    throw Exception(Format("TAnimationDef: Stage with id %s already exists", {stage->Id()}));
  FStages.push_back(std::move(stage));
}

TAnimationStageDef* TAnimationDef::FindStageById(const std::string& id) const
{
  for (const auto& stage : FStages)
    if (stage->Id() == id)
      return stage.get();
  return nullptr;
}

// The longest stage decides, not the sum: stages of 1.5 and 2 seconds give 2.
double TAnimationDef::GetDurationInSeconds() const
{
  double duration = 0;
  for (const auto& stage : FStages)
    duration = std::max(duration, static_cast<double>(stage->GetDurationInSeconds()));
  return duration;
}

int64_t TAnimationDef::GetDurationInMilliseconds() const
{
  // Rounded up so that the end is not cut off: 1.2345 seconds give 1235.
  return static_cast<int64_t>(std::ceil(GetDurationInSeconds() * 1000));
}

int32_t TAnimationDef::ComputeFrameCount(double durationInSeconds) const
{
  // A started frame counts as a whole one: 2.01 seconds at 30 frames per second are 60.3, so 61.
  return static_cast<int32_t>(std::ceil(durationInSeconds * FFrameRate));
}

int32_t TAnimationDef::ComputeFrameCount(int64_t durationInMS) const
{
  // Divided as a double: 1500 ms at 30 frames per second give 45 frames, where an integer division
  // would give 30.
  return ComputeFrameCount(static_cast<double>(durationInMS) / 1000);
}

// Must run after the stages or their tracks change and before InitializeCaching, since new buffers
// take their size from the frame count set here. Existing buffers are resized too and lose their
// stored frames if the count differs.
void TAnimationDef::PrepareAnimationData()
{
  TMonitorLock lock(this);
  FDuration = GetDurationInSeconds();
  FFrameCount = ComputeFrameCount(FDuration);
  if (FBuffers)
    for (auto& pair : *FBuffers)
      pair.Value->SetFrameCount(FFrameCount);
}

void TAnimationDef::SetFrameRate(int32_t value)
{
  if (value == FFrameRate)
    return;
  FFrameRate = value;
  PrepareAnimationData();
}

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions options,
                                       const TUnifyInterpolatorTransformationProc& callback)
{
  // The first six options double as the Euler order, and the lowest one set wins: with 2 and 4 set
  // the order is 2. With none set it is 0.
  uint8_t eulerOrder = 0;
  for (uint8_t order = 0; order < 6; ++order)
    if (options.Contains(static_cast<TUnifyInterpolatorOption>(order)))
    {
      eulerOrder = order;
      break;
    }
  // Walked by index, looked at again after each stage: the callback may
  // add or remove stages, or free this animation.
  const TGuarded<TAnimationDef> self(this);
  for (size_t i = 0; i < FStages.size();)
  {
    TAnimationStageDef* stage = FStages[i].get();
    const TGuarded<TAnimationStageDef> guarded(stage);
    // Copied because the stage may be gone by the time the message is logged.
    const std::string id = stage->Id();
    try
    {
      // The result is not needed, since the guards below tell what survived. A stage that throws
      // is logged and the remaining ones are still merged.
      UnifyStage(*stage, eulerOrder, callback);
    }
    catch (const Exception& e)
    {
      Log.d(Format("failed to unify stage interpolators: %s\r\n%s", {id, e.Message()}));
    }
    if (!self)
      return;
    // The stage is searched for again because its index may have moved: if the callback put a new
    // stage before the one at 0, that one is now at 1 and the walk goes on at 2.
    const auto at = std::find_if(FStages.begin(), FStages.end(),
                                 [&guarded](const auto& each) { return each.get() == guarded.Get(); });
    // A stage that went (or left) leaves the next one at i.
    if (guarded && at != FStages.end())
      i = static_cast<size_t>(at - FStages.begin()) + 1;
  }
}
int64_t TAnimationDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(FStages));
  for (const auto& stage : FStages)
    size += stage->GetSize();
  return size;
}

std::unique_ptr<TJSONObject> TAnimationDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  auto stages = std::make_unique<TJSONArray>();
  for (const auto& stage : FStages)
    stages->Add(stage->ToJSON());
  json->AddPair("Stages", std::move(stages));
  return json;
}

// All stages are read into a local list first, so a failure in one of them adds none. Ids are
// checked against the present stages and against those just read, which FindStageById cannot see
// yet.
void TAnimationDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TStages read;
  if (const auto* stages = value.GetValue<TJSONArray>("Stages"))
    for (const TJSONChild& element : *stages)
    {
      const auto* object = element->TryAs<TJSONObject>();
      if (object == nullptr)
        continue;
      auto stage = std::make_unique<TAnimationStageDef>(this);
      stage->FromJSON(model, *object);
      const auto sameId = [&stage](const auto& other) { return other->Id() == stage->Id(); };
      if (FindStageById(stage->Id()) != nullptr || std::any_of(read.begin(), read.end(), sameId))
        throw Exception(Format("TAnimationDef: Stage with id %s already exists", {stage->Id()}));
      read.push_back(std::move(stage));
    }
  TCustomDef::FromJSON(model, value);
  for (auto& stage : read)
    FStages.push_back(std::move(stage));
}

// --- Frame cache -------------------------------------------------------------

void TAnimationDef::Cache(TAnimationCaching& caching)
{
  // Kept past the lock: a hook may free the model that holds this
  // definition, and the caching object (whose free waits for the run).
  const std::shared_ptr<const void> hold = caching.ModelDefinitionHold();
  // The run calls out (its frame events, the animation's handlers), so the
  // monitor is not held across it; each of its steps takes it. The run is
  // claimed instead: a second one meanwhile would reset the first's buffers.
  {
    TMonitorLock lock(this);
    // Checked and set under one lock, so of two threads that call at once only one gets the run.
    if (FCachingRun)
      throw EInvalidOperation(Format("animation \"%s\" is being cached already", {Id()}));
    FCachingRun = true;
    FCachingFlags = caching.Flags();
  }
  // Without a hold (no model given, or no driver) the run's call outs, the
  // log's sink among them, may free the model and this with it.
  struct TRunEnd
  {
    // Gives the claim back on every way out, exceptions included, unless the animation is gone.
    // Being declared after the hold it is destroyed first, so the hold still stands while the flag
    // is reset.
    TGuarded<TAnimationDef> Def;
    ~TRunEnd()
    {
      if (TAnimationDef* def = Def.Get())
      {
        TMonitorLock lock(def);
        def->FCachingRun = false;
      }
    }
  } end{TGuarded<TAnimationDef>(this)};
  caching.Execute(*this);
}

void TAnimationDef::AddBuffers(TMeshDef* mesh)
{
  // A model definition gets no buffer itself, but its children are still walked. The caller holds
  // the monitor and has created the map.
  if (dynamic_cast<TModelDef*>(mesh) == nullptr)
  {
    // A mesh may be registered only once; a second InitializeCaching for a mesh already in the map
    // ends here.
    if (FBuffers->ContainsKey(mesh))
      throw EListError("Duplicates not allowed");
    auto buffer = std::make_unique<TAnimationBuffer>(mesh, this);
    buffer->SetBufferedFrames(0);
    buffer->SetFrameCount(FFrameCount);
    FBuffers->Add(mesh, std::move(buffer));
  }
  // The engine's own walk, under the monitor: no game's code runs in it.
  if (const TTransformDef::TChildren* children = mesh->Children())
    for (const auto& child : *children)
      if (auto* childMesh = dynamic_cast<TMeshDef*>(child.get()))
        AddBuffers(childMesh);
}

void TAnimationDef::InitializeCaching(TMeshDef* mesh)
{
  if (mesh == nullptr)
    return;
  TMonitorLock lock(this);
  // The map is kept between calls, so several root meshes can be added one after another.
  if (!FBuffers)
    FBuffers = std::make_unique<TBuffers>();
  AddBuffers(mesh);
  FBufferingState = TAnimationBufferingState::Started;
}

void TAnimationDef::FinalizeCaching()
{
  TMonitorLock lock(this);
  // This state flips both ends: StartCaching hands out no more buffers, and GetNextCacheFrame
  // starts to return frames.
  FBufferingState = TAnimationBufferingState::Ready;
}

// Null means this mesh is not to be cached: the cache is ready, was never set up or does not know
// the mesh. CacheFrame and StopCaching both accept that null.
TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* mesh)
{
  TMonitorLock lock(this);
  if (FBufferingState == TAnimationBufferingState::Ready || !FBuffers)
    return nullptr;
  return FBuffers->ContainsKey(mesh) ? FBuffers->Items(mesh).get() : nullptr;
}

void TAnimationDef::CacheFrame(TAnimationBuffer* buffer, const TVertexBuffer* vertices, const TIndexBuffer* indices,
                               TAnimationCachingFlags flags)
{
  TMonitorLock lock(this);
  if (buffer == nullptr)
    return;
  const int32_t frameCount = static_cast<int32_t>(buffer->Frames().size());
  // A full buffer ignores further frames, and a buffer with no frames at all counts as cached at
  // once.
  if (buffer->BufferedFrames() >= frameCount)
  {
    FBufferingState = TAnimationBufferingState::Cached;
    return;
  }
  FBufferingState = TAnimationBufferingState::Caching;
  // The counter stays put, so the next call fills the same slot.
  if (vertices == nullptr || indices == nullptr)
    return;

  // The counter doubles as the index of the next free frame, and the check above keeps it in
  // range.
  TMeshBufferObject& target = *buffer->Frames()[static_cast<size_t>(buffer->BufferedFrames())];
  const bool compressed = flags.Contains(TAnimationCachingFlag::Compressed);
  const bool positions = flags.Contains(TAnimationCachingFlag::VertexPosition);
  // The two flags give four cases: positions only or the whole vertex data, each compressed or
  // raw. The component passed on must match what the data holds, Vertex for positions and All for
  // the rest.
  if (compressed && positions)
    target.SetCompressed(TMeshBufferComponent::Vertex,
                         TAnimationFrameCompression::Compress(TVertexFormat::Vertex, *vertices));
  else if (compressed)
    target.SetCompressed(TMeshBufferComponent::All, TAnimationFrameCompression::Compress(
                                                      vertices->Buffer(), static_cast<int64_t>(vertices->Size())));
  else if (positions)
  {
    // Only the positions go up, whatever else the vertices hold.
    const std::unique_ptr<TMemoryStream> stream =
      TAnimationFrameCompression::GetSourceStream(TVertexFormat::Vertex, *vertices);
    target.PushData(TMeshBufferComponent::Vertex, stream->Memory(), stream->GetSize());
  }
  else
    target.PushData(TMeshBufferComponent::All, vertices->Buffer(), static_cast<int64_t>(vertices->Size()));

  // Advanced only after the data is in, so a throw above leaves the slot to be filled again. With
  // 3 frames, the third call ends in Cached and a fourth changes nothing.
  buffer->SetBufferedFrames(buffer->BufferedFrames() + 1);
  if (buffer->BufferedFrames() >= frameCount)
    FBufferingState = TAnimationBufferingState::Cached;
}

void TAnimationDef::StopCaching(TAnimationBuffer* buffer)
{
  TMonitorLock lock(this);
  // The mark lasts until SetFrameCount changes the number of frames.
  if (buffer != nullptr)
    buffer->SetIsBuffered(true);
}

// The lock covers the lookup only. The frame stays owned by its buffer and goes when the frame
// count changes or the animation is destroyed.
TMeshBufferObject* TAnimationDef::GetNextCacheFrame(TMeshDef* mesh, int32_t frame)
{
  TMonitorLock lock(this);
  try
  {
    if (FBufferingState != TAnimationBufferingState::Ready || !FBuffers)
      return nullptr;
    if (!FBuffers->ContainsKey(mesh))
      return nullptr;
    const auto& frames = FBuffers->Items(mesh)->Frames();
    if (frames.empty())
      return nullptr;
    if (frame >= 0 && static_cast<size_t>(frame) < frames.size())
      return frames[static_cast<size_t>(frame)].get();
    // An index out of range falls back to the first frame: with 61 frames, both -1 and 61 give
    // frame 0.
    return frames.front().get();
  }
  catch (const Exception& e)
  {
    Log.d("GetNextCacheFrame failed - " + e.Message());
    throw;
  }
}

// --- TAnimationCaching (the frame loop comes with playback) ------------------

namespace
{
// One driver for the whole program, not owned here; whoever installs it keeps it alive.
IAnimationCachingDriver* GCachingDriver = nullptr;
}

IAnimationCachingDriver* SetAnimationCachingDriver(IAnimationCachingDriver* driver)
{
  // Returns the previous driver, so a caller can put it back later.
  return std::exchange(GCachingDriver, driver);
}

IAnimationCachingDriver* AnimationCachingDriver()
{
  return GCachingDriver;
}

TAnimationCaching::TAnimationCaching(TModelDef* def, TAnimationCachingFlags flags, TComponent* model)
  : TComponent(nullptr), FDef(def), FFlags(flags)
{
  if (!GCachingDriver)
  {
    // Without a driver the model is only noted: it is not checked, gets no hold, and no model is
    // made from a definition.
    FModel = model;
    return;
  }
  if (model)
  {
    GCachingDriver->CheckModel(model);
    FModel = model;
    FModelDefinitionHold = GCachingDriver->HoldModelDefinition(model);
  }
  else if (def)
  {
    FModel = GCachingDriver->CreateModel(def);
    // Marks a model created here, the only kind the destructor frees; one passed in stays with its
    // owner.
    FIsModelTemp = FModel != nullptr;
  }
}

TAnimationCaching::~TAnimationCaching()
{
  // The model may have been freed elsewhere meanwhile, in which case there is nothing left to
  // free.
  if (TComponent* model = FModel.Get(); FIsModelTemp && model)
    model->Free();
}

bool TAnimationCaching::DeferFree()
{
  if (FRuns == 0)
    return TComponent::DeferFree();
  // During a run the wish is only recorded; the end of the outermost run carries it out.
  FFreeAsked = true;
  // An owner that is going now leaves the caching object to the run.
  if (TComponent* owner = Owner())
    owner->RemoveComponent(this);
  return true;
}

void TAnimationCaching::SetMeshBuffers(std::unique_ptr<TMeshBuffers> value)
{
  FMeshBuffers = std::move(value);
}

void TAnimationCaching::Execute(TAnimationDef& animation)
{
  if (!GCachingDriver)
  {
    Log.d(Format("animation \"%s\" not cached - no caching driver installed", {animation.Id()}));
    return;
  }
  // A hook's Free of this object waits for the end of the run. The animation
  // is named for the run only: the caching object may outlive it.
  struct TRun
  {
    // Runs are counted and the earlier animation is put back, so a nested run leaves the outer
    // one's state intact.
    TAnimationCaching& Caching;
    TAnimationDef* Previous;
    TRun(TAnimationCaching& caching, TAnimationDef& animation) : Caching(caching), Previous(caching.FAnimDef)
    {
      ++Caching.FRuns;
      Caching.FAnimDef = &animation;
    }
    ~TRun()
    {
      Caching.FAnimDef = Previous;
      // The count drops before Free is called, so DeferFree finds no run and lets the free go
      // ahead. Nothing may touch the caching object after this.
      if (--Caching.FRuns == 0 && Caching.FFreeAsked)
        Caching.Free();
    }
  } run(*this, animation);
  GCachingDriver->Execute(*this, animation);
}

void TAnimationCaching::BeginFrame(int32_t current, int32_t total)
{
  // The caller looks again at the model and the animation.
  (void)FireEvent({this}, OnBeginFrame, FAnimDef, Animation(), current, total);
}

void TAnimationCaching::EndFrame(int32_t current, int32_t total)
{
  // The frame is stored and its time added before the event fires, so a handler sees the finished
  // frame, and one that frees objects cannot spoil the storing. The driver is looked up each time,
  // as it can be taken out between frames.
  if (GCachingDriver)
    GCachingDriver->StoreFrame(*this, current);
  FTotalTime += FFrameTime;
  // The caller looks again at the model and the animation.
  (void)FireEvent({this}, OnEndFrame, FAnimDef, Animation(), current, total);
}
