// TKarvonaAnimation and the animation manager (the rest of the animation
// module is in Karvona.Animation.cpp).
#include "lib/animation/Karvona.Animation.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/scene/Karvona.Model.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>

namespace
{
double GLastForcedTick = 0;

// The key animation of an interpolator definition and the messages of its
// kind; null for kinds that are not animated.
struct TInterpolatorKind
{
  TPropertyKeyAnimation* Animation = nullptr;
  const char* NoReference = nullptr;
  const char* NoTarget = nullptr;
  bool ByDef = false;
};

TInterpolatorKind MakeKeyAnimation(TCustomDef* def, TComponent* owner)
{
  if (dynamic_cast<TTransformationInterpolatorDef*>(def))
    return {new TTransformationKeyAnimation(owner), "transformation interpolator definition %s reference not set",
            "%s interpolator - target %s not found", true};
  if (dynamic_cast<TPoint3DInterpolatorDef*>(def))
    return {new TPoint3DKeyAnimation(owner), "point3d interpolator definition %s reference not set",
            "position interpolator - target %s not found"};
  if (dynamic_cast<TVector3DInterpolatorDef*>(def))
    return {new TVector3DKeyAnimation(owner), "vector3D interpolator definition %s reference not set",
            "orientation interpolator - target %s not found"};
  if (dynamic_cast<TQuaternion3DInterpolatorDef*>(def))
    return {new TQuaternion3DKeyAnimation(owner), "Quaternion3D interpolator definition %s reference not set",
            "orientation interpolator - target %s not found"};
  if (dynamic_cast<TMeshInterpolatorDef*>(def))
    return {new TCoordinateKeyAnimation(owner), "mesh interpolator definition %s reference not set",
            "vertex interpolator - target %s not found"};
  return {};
}
} // namespace

TKarvonaAnimationManager* FindAnimationManager(TComponent* model)
{
  if (!model)
    return nullptr;
  for (int i = 0; i < model->ComponentCount(); ++i)
    if (auto* manager = dynamic_cast<TKarvonaAnimationManager*>(model->Components(i)))
      return manager;
  return nullptr;
}

// --- TKarvonaAnimation ---------------------------------------------------------

TKarvonaAnimation::TKarvonaAnimation(TComponent* owner) : TFmxObject(owner)
{
  SetStored(false);
  FSkeleton = new TSkeletonKeyAnimation(this);
  FSkeleton->SetStored(false);
}

TKarvonaAnimation* TKarvonaAnimation::CreateEx(TKarvonaAnimationManager* manager)
{
  auto* animation = new TKarvonaAnimation(manager);
  animation->FManager = manager;
  return animation;
}

TKarvonaAnimation::~TKarvonaAnimation() = default;

std::string TKarvonaAnimation::Id() const
{
  const TAnimationDef* def = FDef.Get();
  return def ? def->Id() : std::string();
}

bool TKarvonaAnimation::IsRunning() const
{
  return FSkeleton && FSkeleton->Running();
}

bool TKarvonaAnimation::IsPaused() const
{
  return FSkeleton && FSkeleton->Pause();
}

void TKarvonaAnimation::LoadFromAnimationDef(TAnimationDef* def)
{
  if (!def)
    return;
  FDef = def;
  SetName(GetUniqueComponentName(this, def->Id()));
  auto* model = dynamic_cast<TKarvonaMesh*>(Parent());
  if (!model)
    return;
  // A target not found is told to the log's sink, a game's code, which may
  // free this animation (or the model, and the animation with it): the load
  // stops there.
  const TGuarded<TKarvonaAnimation> self(this);
  for (const auto& stage : def->Stages())
  {
    if (!stage)
      continue;
    for (const auto& interpolatorDef : stage->Interpolators())
    {
      TInterpolatorKind kind = MakeKeyAnimation(interpolatorDef.get(), nullptr);
      if (!kind.Animation)
        continue;
      TObjectPtr<TPropertyKeyAnimation> animation(kind.Animation);
      if (!stage->Reference())
        throw Exception(Format(kind.NoReference, {stage->Id()}));
      TComponent* found = kind.ByDef ? model->FindControlByDefDeepSearch(stage->Reference())
                                     : model->FindControlByDeepSearch(stage->Reference()->Id());
      auto* target = dynamic_cast<TKarvonaControl*>(found);
      if (!target)
      {
        if (kind.ByDef)
        {
          Log.d(Format(kind.NoTarget, {Name(), stage->Reference()->Id()}));
          if (!self)
            return;
          continue;
        }
        throw Exception(Format(kind.NoTarget, {stage->Reference()->Id()}));
      }
      TPropertyKeyAnimation* key = animation.release();
      InsertComponent(key);
      auto* custom = static_cast<TCustomInterpolatorDef*>(interpolatorDef.get());
      if (!custom->Path().empty())
        key->SetPropertyName(custom->Path());
      key->SetParent(target);
      FSkeleton->AddInterpolator(key);
      key->AddElement(target, true);
      key->LoadFromInterpolatorDef(interpolatorDef.get());
    }
  }
  FDuration = def->GetDurationInSeconds();
  FFrameRate = 60;
  FFrameCount = static_cast<int>(std::ceil(FDuration * 60));
  FSkeleton->SetParent(model);
  FSkeleton->SetDuration(static_cast<float>(FDuration));
}

void TKarvonaAnimation::Start()
{
  TKarvonaAnimationManager* manager = FManager;
  // The manager's switch under way wins.
  if (manager && manager->FSwitching)
    return;
  // Current before the skeleton starts: a play that the first frame's
  // handlers ask for switches away from this animation, and wins.
  if (manager && manager->FCurrent != this)
  {
    const TGuarded<TKarvonaAnimation> self(this);
    manager->SetCurrent(this);
    // Freed by the outgoing animation's handlers, or the switch is refused.
    if (!self || !FManager || FManager->FCurrent != this)
      return;
  }
  if (FSkeleton)
    FSkeleton->SetEnabled(true);
}

void TKarvonaAnimation::Stop()
{
  if (FSkeleton)
    FSkeleton->SetEnabled(false);
}

void TKarvonaAnimation::Reset()
{
  if (FSkeleton)
    FSkeleton->Reset();
}

void TKarvonaAnimation::SetSpeed(float speed)
{
  if (FSkeleton)
    FSkeleton->SetSpeed(speed);
}

void TKarvonaAnimation::SetFixedCacheFrame(int frame)
{
  FFixedCacheFrame = frame >= FFrameCount ? 0 : frame;
}

TMeshBufferObject* TKarvonaAnimation::GetCurrentCachedFrame(TMeshDef* def)
{
  if (IsDestroying() || !def || !IsRunning() || !FDef || !FSkeleton || FSkeleton->Interpolators().empty())
    return nullptr;
  // Frame k was recorded at k × Duration / (FrameCount − 1).
  const int frame = FFixedCacheFrame >= 0
                      ? FFixedCacheFrame
                      : static_cast<int>(std::nearbyint((FFrameCount - 1) * FSkeleton->TransitionTime()));
  return FDef.Get()->GetNextCacheFrame(def, frame);
}

void TKarvonaAnimation::SetManager(TKarvonaAnimationManager* value)
{
  // Its own manager again: a move out and back would drop it as the
  // manager's current animation and list it last.
  if (value == FManager)
    return;
  // The key the old manager holds it under: Source() is empty once the
  // definition went, and the entry must leave all the same.
  std::string key = Source();
  TKarvonaAnimationManager* previous = FManager;
  if (previous)
  {
    if (std::string held; previous->KeyOf(this, held))
      key = held;
    previous->Unregister(this);
  }
  FManager = value;
  if (!value)
    return;
  // The manager frees what it holds, so the animation it made goes with the
  // registration rather than with the model it left.
  if (previous && Owner() == previous)
    value->InsertComponent(this);
  value->Register(key, this);
}

void TKarvonaAnimation::SetSource(const std::string& value)
{
  if (FDef)
  {
    Log.d(Format("<WARNING> Existing TKarvonaAnimation \"%s\" cannot be replaced with \"%s\"", {Source(), value}));
    return;
  }
  auto* model = dynamic_cast<TKarvonaMesh*>(Parent());
  if (!model)
  {
    Log.d(Format("<WARNING> Owner of TKarvonaAnimation \"%s\" not a TKarvonaModel", {value}));
    return;
  }
  TKarvonaAnimationManager* manager = FindAnimationManager(model);
  if (!manager)
  {
    Log.d(Format("<WARNING> Missing AnimationManager in TKarvonaModel \"%s\"", {value}));
    return;
  }
  if (manager->GetAnimation(value))
  {
    Log.d(Format("<WARNING> Animation \"%s\" already exists in TKarvonaModel", {value}));
    return;
  }
  if (!FManager)
    FManager = manager;
  manager->Register(value, this);
  auto* modelDef = dynamic_cast<TModelDef*>(model->Def());
  if (!modelDef)
  {
    Log.d(Format("<WARNING> TKarvonaModel definition of animation \"%s\" not assigned", {value}));
    return;
  }
  const std::string path = IncludeTrailingPathDelimiter(ExtractFilePath(modelDef->Filename())) + value;
  // Only a plain file name next to the model file: a name read from a file
  // never reaches another folder.
  const bool plain = !value.empty() && value.find_first_of("/\\") == std::string::npos &&
                     value.find("..") == std::string::npos && !(value.size() > 1 && value[1] == ':');
  try
  {
    if (!plain)
      throw Exception("not a plain file name");
    TAnimationDef* def = AddAnimationDefFromFile(*modelDef, path);
    if (!def)
      throw Exception("no animation read");
    LoadFromAnimationDef(def);
  }
  catch (const Exception&)
  {
    Log.d(Format("<ERROR> failed to auto-load TKarvonaAnimation \"%s\" from \"%s\"", {value, path}));
  }
}

void TKarvonaAnimation::DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator)
{
  auto* original = dynamic_cast<TKarvonaAnimation*>(source);
  if (FSkeleton && !FSkeleton->Parent() && original && original->FSkeleton && duplicator)
    if (auto* parent = dynamic_cast<TFmxObject*>(duplicator->FindCopy(original->FSkeleton->Parent())))
      FSkeleton->SetParent(parent);
  // The skeleton is the copy's own (made by its constructor), so it takes
  // the source skeleton's clock and plays the copies of its key animations.
  if (FSkeleton && original && original->FSkeleton && FSkeleton != original->FSkeleton && duplicator)
  {
    CopyAnimationSettings(*FSkeleton, *original->FSkeleton);
    FSkeleton->SetAutoRepaint(original->FSkeleton->AutoRepaint());
    for (TPropertyKeyAnimation* interpolator : original->FSkeleton->Interpolators())
      if (auto* copy = dynamic_cast<TPropertyKeyAnimation*>(duplicator->FindCopy(interpolator));
          copy && copy != interpolator)
        FSkeleton->AddInterpolator(copy);
  }
  if (!FManager)
    throw Exception("failed to duplicate animation - missing animation manager reference");
  FManager->AddAnimation(Id(), this);
}

// --- TKarvonaAnimationManager --------------------------------------------------

TKarvonaAnimationManager::TKarvonaAnimationManager(TComponent* owner) : TComponent(owner)
{
  if (owner)
  {
    auto* mesh = dynamic_cast<TKarvonaMesh*>(owner);
    if (!mesh)
      throw EInvalidCast("Invalid class typecast");
    FMesh = mesh;
  }
}

void TKarvonaAnimationManager::SetMesh(TKarvonaMesh* value)
{
  FMesh = value;
}

TKarvonaAnimationManager::~TKarvonaAnimationManager()
{
  Clear();
}

void TKarvonaAnimationManager::Notification(TComponent* component, TOperation operation)
{
  // Only a free drops an entry; a move to another owner does not.
  if (operation == opRemove && component->IsDestroying())
  {
    std::vector<std::string> keys;
    for (const auto& pair : FAnimations)
      if (pair.Value == component)
        keys.emplace_back(pair.Key);
    for (const std::string& key : keys)
      FAnimations.Remove(key);
  }
  TComponent::Notification(component, operation);
}

void TKarvonaAnimationManager::Register(const std::string& key, TKarvonaAnimation* animation)
{
  TKarvonaAnimation* previous = nullptr;
  if (FAnimations.TryGetValue(key, previous))
  {
    if (previous == animation)
      return;
    FAnimations.Remove(key);
    previous->RemoveFreeNotification(this);
    previous->Free();
  }
  FAnimations.AddOrSetValue(key, animation);
  animation->FreeNotification(this);
}

bool TKarvonaAnimationManager::KeyOf(const TKarvonaAnimation* animation, std::string& key) const
{
  for (const auto& pair : FAnimations)
    if (pair.Value == animation)
    {
      key = pair.Key;
      return true;
    }
  return false;
}

void TKarvonaAnimationManager::Unregister(TKarvonaAnimation* animation)
{
  // By value: every entry of the animation, whatever its key, each with its
  // own link.
  for (std::string key; KeyOf(animation, key);)
  {
    FAnimations.Remove(key);
    animation->RemoveFreeNotification(this);
  }
  if (FCurrent == animation)
    FCurrent.Reset();
}

void TKarvonaAnimationManager::Clear()
{
  FCurrent.Reset();
  // Guarded: an animation added under a second id is listed twice, and
  // goes once.
  std::vector<TGuarded<TKarvonaAnimation>> animations;
  for (const auto& pair : FAnimations)
    animations.emplace_back(pair.Value);
  FAnimations.Clear();
  for (const TGuarded<TKarvonaAnimation>& live : animations)
    if (TKarvonaAnimation* animation = live.Get())
    {
      animation->RemoveFreeNotification(this);
      animation->Free();
    }
}

std::string TKarvonaAnimationManager::CurrentAnimationName() const
{
  return FCurrent ? FCurrent->Id() : std::string();
}

TKarvonaAnimation* TKarvonaAnimationManager::Current()
{
  if (!FCurrent)
    FCurrent = GetFirstAnimation();
  return FCurrent;
}

void TKarvonaAnimationManager::SetCurrent(TKarvonaAnimation* value)
{
  if (FSwitching)
    return;
  if (FCurrent && value != FCurrent)
  {
    // The outgoing animation's handlers may free it, value or the manager.
    const TGuarded<TKarvonaAnimationManager> self(this);
    const TGuarded<TKarvonaAnimation> incoming(value);
    FSwitching = true;
    try
    {
      FCurrent->Stop();
    }
    catch (...)
    {
      // A raising handler leaves no switch under way; the switch stops there.
      if (self)
        FSwitching = false;
      throw;
    }
    if (!self)
      return;
    FSwitching = false;
    value = incoming.Get();
  }
  FCurrent = value;
}

TKarvonaAnimation* TKarvonaAnimationManager::GetFirstAnimation() const
{
  return FAnimations.Count() ? FAnimations.begin()->Value : nullptr;
}

TKarvonaAnimation* TKarvonaAnimationManager::GetLastAnimation() const
{
  TKarvonaAnimation* last = nullptr;
  for (const auto& pair : FAnimations)
    last = pair.Value;
  return last;
}

TKarvonaAnimation* TKarvonaAnimationManager::GetAnimation(const std::string& id) const
{
  TKarvonaAnimation* animation = nullptr;
  FAnimations.TryGetValue(id, animation);
  return animation;
}

TKarvonaAnimation* TKarvonaAnimationManager::GetAnimation(const TAnimationDef* def) const
{
  return def ? GetAnimation(def->Id()) : nullptr;
}

TKarvonaAnimation* TKarvonaAnimationManager::AddAnimation(const std::string& id, TKarvonaAnimation* animation)
{
  if (TKarvonaAnimation* existing = GetAnimation(id))
    return existing;
  FAnimations.Add(id, animation);
  animation->FreeNotification(this);
  return nullptr;
}

TKarvonaAnimation* TKarvonaAnimationManager::PlayAnimation(const std::string& id)
{
  return PlayAnimation(FCurrent && FCurrent->Id() == id ? FCurrent : GetAnimation(id));
}

TKarvonaAnimation* TKarvonaAnimationManager::PlayAnimation(TKarvonaAnimation* animation)
{
  if (!animation || FSwitching)
    return nullptr;
  // The handlers of the outgoing animation or of this one may free the
  // manager or the animation: a freed animation is not returned.
  const TGuarded<TKarvonaAnimationManager> self(this);
  const TGuarded<TKarvonaAnimation> played(animation);
  if (animation != FCurrent)
  {
    SetCurrent(animation);
    if (!self || !played || FCurrent != animation)
      return nullptr;
    animation->Start();
  }
  else if (!animation->IsRunning())
  {
    animation->Stop();
    if (!self || !played)
      return nullptr;
    animation->Start();
  }
  return played.Get();
}

TKarvonaAnimation* TKarvonaAnimationManager::PlayNextAnimation()
{
  if (!FCurrent)
    return PlayAnimation(GetFirstAnimation());
  for (auto it = FAnimations.begin(); it != FAnimations.end(); ++it)
    if (it->Value == FCurrent)
    {
      auto next = std::next(it);
      return PlayAnimation(next == FAnimations.end() ? GetFirstAnimation() : next->Value);
    }
  return nullptr;
}

TKarvonaAnimation* TKarvonaAnimationManager::PlayPreviousAnimation()
{
  if (!FCurrent)
    return PlayAnimation(GetLastAnimation());
  TKarvonaAnimation* previous = nullptr;
  for (const auto& pair : FAnimations)
  {
    if (pair.Value == FCurrent)
      return PlayAnimation(previous ? previous : GetLastAnimation());
    previous = pair.Value;
  }
  return nullptr;
}

bool TKarvonaAnimationManager::ForceStep(double minDeltaTime)
{
  TAnimationTimer* timer = TAnimationTimer::Current();
  if (!timer)
    return true;
  const double tick = TTimerService::Instance().GetTick();
  if (minDeltaTime > std::fabs(tick - GLastForcedTick))
    return false;
  timer->Step(tick);
  GLastForcedTick = tick;
  return true;
}

KARVONA_FIELDS(TKarvonaAnimation)
{
  // The definition is shared; the manager is the copy of the source's (the
  // copied model's own); the skeleton is the copy's own, adopted as the
  // copy of the source's and finished in DoDuplicate.
  fields.Object("FDef", &TKarvonaAnimation::FDef, ffReference)
    .Object("FManager", &TKarvonaAnimation::FManager, ffReference)
    .Object("FSkeleton", &TKarvonaAnimation::FSkeleton, ffReference)
    .Value("FDuration", &TKarvonaAnimation::FDuration)
    .Value("FFrameCount", &TKarvonaAnimation::FFrameCount)
    .Value("FFrameRate", &TKarvonaAnimation::FFrameRate)
    .Value("FFixedCacheFrame", &TKarvonaAnimation::FFixedCacheFrame)
    .Value("FUseTransform", &TKarvonaAnimation::FUseTransform)
    .Value("FTransformMatrix", &TKarvonaAnimation::FTransformMatrix);
}
