#include "lib/animation/Karvona.Animation.h"

#include "lib/animation/Karvona.Joint.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/utils/Karvona.Utils.Quaternions.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/ValueTypes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// --- Keys --------------------------------------------------------------------

template <> TPoint3D TValueKey<TPoint3D>::Fallback() { return {0, 0, 0}; }
template <> TVector3D TValueKey<TVector3D>::Fallback() { return {0, 0, 0, 0}; }
template <> TQuaternion3D TValueKey<TQuaternion3D>::Fallback()
{
  TQuaternion3D q;
  q.ImagPart = {0, 0, 0};
  q.RealPart = 0;
  return q;
}
template <> TMatrix3D TValueKey<TMatrix3D>::Fallback() { return TMatrix3D::Identity(); }
template <> std::vector<TPoint3D> TValueKey<std::vector<TPoint3D>>::Fallback() { return {}; }

// --- TPropertyKeyAnimation -----------------------------------------------------

void CopyAnimationSettings(TAnimation& copy, const TAnimation& source)
{
  copy.SetDuration(source.Duration());
  copy.SetDelay(source.Delay());
  copy.SetLoop(source.Loop());
  copy.SetAutoReverse(source.AutoReverse());
  copy.SetInverse(source.Inverse());
  copy.SetInterpolation(source.Interpolation());
  copy.SetAnimationType(source.AnimationType());
  copy.SetTrigger(source.Trigger());
  copy.SetTriggerInverse(source.TriggerInverse());
  if (auto* property = dynamic_cast<TCustomPropertyAnimation*>(&copy))
    if (auto* original = dynamic_cast<const TCustomPropertyAnimation*>(&source))
      property->SetPropertyName(original->PropertyName());
}

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* owner) : TCustomPropertyAnimation(owner) {}

TPropertyKeyAnimation::~TPropertyKeyAnimation()
{
  // Asked of this side: the free's farewell dropped every link already, and
  // where the memory waited for a safe point an element may have gone since.
  for (const auto& pair : FElements)
    if (pair.Key)
      RemoveFreeNotification(pair.Key);
}

void TPropertyKeyAnimation::AddElement(TComponent* element, bool value)
{
  if (element && !FElements.ContainsKey(element))
    element->FreeNotification(this);
  FElements.AddOrSetValue(element, value);
}

void TPropertyKeyAnimation::AddElements(const TDictionary<TComponent*, bool>* elements)
{
  if (elements)
    for (const auto& pair : *elements)
      AddElement(pair.Key, pair.Value);
}

void TPropertyKeyAnimation::Notification(TComponent* component, TOperation operation)
{
  // Only a free drops an element; a move to another owner does not. Its
  // values go too, or a component made later at the same address would
  // inherit them.
  if (operation == opRemove && component->IsDestroying())
  {
    FElements.Remove(component);
    FCPIBuffer.Remove(component);
    ForgetElementValues(component);
  }
  TCustomPropertyAnimation::Notification(component, operation);
}

void TPropertyKeyAnimation::Stop()
{
  // The finish handler may free the animation.
  const TGuarded<TPropertyKeyAnimation> self(this);
  TCustomPropertyAnimation::Stop();
  if (self)
    FCPIBuffer.Clear();
}

void TPropertyKeyAnimation::DoDuplicate(TComponent* source, TKarvonaDuplicator*)
{
  if (auto* original = dynamic_cast<TAnimation*>(source))
    CopyAnimationSettings(*this, *original);
}

std::pair<bool, TComponent*> TPropertyKeyAnimation::TCopyLookup::Find(TPropertyKeyAnimation& copy,
                                                                      const TPropertyKeyAnimation& source,
                                                                      TComponent* original) const
{
  if (FDuplicator != nullptr)
    return {true, dynamic_cast<TComponent*>(FDuplicator->FindCopy(original))};
  const auto [fired, element] = FireEventFor({&copy, &source}, static_cast<TComponent*>(nullptr), *FGame, original);
  return {static_cast<bool>(fired), element};
}

void TPropertyKeyAnimation::CopyKeysAndElements(const TPropertyKeyAnimation& source, const TCopyOf& copyOf)
{
  CopyKeysAndElementsWith(source, TCopyLookup(copyOf));
}

void TPropertyKeyAnimation::CopyKeysAndElements(const TPropertyKeyAnimation& source,
                                                const TKarvonaDuplicator& duplicator)
{
  CopyKeysAndElementsWith(source, TCopyLookup(duplicator));
}

void TPropertyKeyAnimation::CopyKeysAndElementsWith(const TPropertyKeyAnimation& source, const TCopyLookup& lookup)
{
  // Read before this animation's own go: source may be this animation. And
  // before the lookup runs: it may be a game's, which may free this animation,
  // the source or an element (which then leaves the source's lists).
  std::vector<std::pair<TGuarded<TComponent>, bool>> originals;
  for (const auto& pair : source.FElements)
    if (pair.Key)
      originals.emplace_back(pair.Key, pair.Value);
  std::vector<std::pair<TGuarded<TComponent>, bool>> elements;
  for (const auto& [original, value] : originals)
  {
    TComponent* alive = original.Get();
    if (!alive)
      continue;
    const auto [fired, element] = lookup.Find(*this, source, alive);
    if (!fired)
      return;
    if (element)
      elements.emplace_back(element, value);
  }
  const TGuarded<TPropertyKeyAnimation> self(this);
  const TGuarded<const TPropertyKeyAnimation> from(&source);
  CopyKeys(source, lookup);
  if (!self || !from)
    return;
  FCPIBuffer.Clear();
  for (const auto& pair : FElements)
    if (pair.Key)
      pair.Key->RemoveFreeNotification(this);
  FElements.Clear();
  for (const auto& [element, value] : elements)
    if (TComponent* alive = element.Get())
      AddElement(alive, value);
}

bool TPropertyKeyAnimation::FindElementProperty(TComponent* element, TObject*& instance, const TMemberEntry*& member)
{
  TPropertyInstance cached;
  // A cached object went with its component (a child on the path): resolve
  // anew.
  if (FCPIBuffer.TryGetValue(element, cached) && cached.Holder)
  {
    instance = cached.Instance;
    member = cached.Member;
    return true;
  }
  FCPIBuffer.Remove(element);
  if (PropertyName().empty())
    return false;
  // Only registered members are reachable from names read in files.
  TComponent* holder = nullptr;
  if (!ResolveMemberPath(element, PropertyName(), instance, member, nullptr, &holder) ||
      member->Kind != TMemberKind::Value || !holder)
    return false;
  FCPIBuffer.AddOrSetValue(element, {instance, member, holder});
  return true;
}

void TPropertyKeyAnimation::BeginLoading(TCustomDef* def, float duration, bool loop)
{
  FDef = def;
  if (FQualifiedName.empty())
    FQualifiedName = def->Id();
  SetName(GetUniqueComponentName(this, def->Id()));
  SetDuration(duration);
  SetLoop(loop);
  SetEnabled(false);
  if (duration < 0)
    SetInverse(true);
  if (KeyCount() > 0)
    Log.d(Format("<WARNING> Keys already filled in %s - clearing now", {FQualifiedName}));
}

bool TPropertyKeyAnimation::FindKeyPair(int& first, float& fraction)
{
  const float t = NormalizedTime();
  for (int i = 0; i + 1 < KeyCount(); ++i)
  {
    const float k1 = KeyTime(i), k2 = KeyTime(i + 1);
    if (k1 <= t && t <= k2)
    {
      if (k1 == k2)
        return false;
      FTransitionTime = t;
      first = i;
      fraction = (t - k1) / (k2 - k1);
      return true;
    }
  }
  return false;
}

void TPropertyKeyAnimation::ResetCaching()
{
  FCPIBuffer.Clear();
  SetCurrentTime(0);
  SetDelayTime(0);
  SetTickCount(0);
  FirstFrame();
}

void TPropertyKeyAnimation::ProcessCachingTick(float, float delta)
{
  if (IsDestroying() || IsDesigning())
    return;
  if (ParentHidden())
  {
    // Its finish handler may free the animation.
    const TGuarded<TPropertyKeyAnimation> self(this);
    Stop();
    if (!self)
      return;
  }
  if (Delay() > 0 && DelayTime() != 0)
  {
    if (DelayTime() < 0)
      return;
    SetDelayTime(DelayTime() - delta);
    if (DelayTime() > 0)
      return;
    SetDelayTime(0);
    SetCurrentTime(Inverse() ? Duration() : 0);
    FirstFrame();
    // The frame's writes fire their targets' change events, whose handlers
    // may free this key animation.
    const TGuarded<TPropertyKeyAnimation> self(this);
    ProcessAnimation();
    if (!self || !FireEvent({this}, OnProcess, this))
      return;
    return;
  }
  float time = CurrentTime() + (Inverse() ? -delta : delta);
  if (time >= Duration())
  {
    time = Duration();
    if (Loop())
    {
      if (AutoReverse())
        SetInverse(true);
      else
        time = 0;
    }
    else if (AutoReverse() && TickCount() == 0)
    {
      SetTickCount(1);
      SetInverse(true);
    }
  }
  else if (time <= 0)
  {
    time = 0;
    if (Loop())
    {
      if (AutoReverse())
        SetInverse(false);
      else
        time = Duration();
    }
    else if (AutoReverse() && TickCount() == 0)
    {
      SetTickCount(1);
      SetInverse(false);
    }
  }
  SetCurrentTime(time);
  // The frame's writes fire their targets' change events, and the process
  // handler runs: either may free the animation.
  const TGuarded<TPropertyKeyAnimation> self(this);
  ProcessAnimation();
  if (!self || !FireEvent({this}, OnProcess, this))
    return;
  if (!FireEvent({this}, OnFinish, this))
    return;
}

// --- Typed key animations ------------------------------------------------------

template <class T>
typename TKeyAnimationOf<T>::TKeyType* TKeyAnimationOf<T>::AddKey(float time)
{
  FKeys.push_back(std::make_unique<TKeyType>());
  FKeys.back()->Key = time;
  return FKeys.back().get();
}

template <class T>
void TKeyAnimationOf<T>::LoadFromInterpolatorDef(TCustomDef* def)
{
  if (!def)
    return;
  auto* typed = dynamic_cast<TInterpolatorDef<T>*>(def);
  if (!typed)
    throw EInvalidCast("Invalid class typecast");
  BeginLoading(def, typed->Duration(), typed->Loop());
  FKeys.clear();
  for (const auto& keyDef : typed->Keys())
  {
    TKeyType* key = AddKey(keyDef->Key);
    for (const auto& element : Elements())
      key->SetValue(element.Key, keyDef->Value);
  }
}

template <class T>
void TKeyAnimationOf<T>::CopyKeys(const TPropertyKeyAnimation& source, const TCopyLookup& lookup)
{
  const auto* typed = dynamic_cast<const TKeyAnimationOf<T>*>(&source);
  if (!typed)
    return;
  // Read whole first: source may be this animation, and a game's lookup
  // may free this animation, the source or an element (whose values
  // then leave the source's keys). The keys stay as they were where this
  // animation or the source went.
  struct TReadValue
  {
    bool ForAll; // the value for null serves every element and stays as it is
    TGuarded<TComponent> Original;
    T Value;
  };
  std::vector<std::pair<float, std::vector<TReadValue>>> read;
  read.reserve(typed->FKeys.size());
  for (const auto& sourceKey : typed->FKeys)
  {
    auto& [time, values] = read.emplace_back(sourceKey->Key, std::vector<TReadValue>());
    for (const auto& pair : sourceKey->Values())
      values.push_back({pair.Key == nullptr, pair.Key, pair.Value});
  }
  std::vector<std::unique_ptr<TKeyType>> keys;
  std::vector<std::pair<TComponent*, TGuarded<TComponent>>> copies;
  keys.reserve(read.size());
  for (const auto& [time, values] : read)
  {
    auto key = std::make_unique<TKeyType>();
    key->Key = time;
    for (const TReadValue& value : values)
    {
      if (value.ForAll)
      {
        key->SetValue(nullptr, value.Value);
        continue;
      }
      TComponent* original = value.Original.Get();
      if (!original)
        continue;
      const auto [fired, element] = lookup.Find(*this, source, original);
      if (!fired)
        return;
      if (element)
      {
        key->SetValue(element, value.Value);
        copies.emplace_back(element, element);
      }
    }
    keys.push_back(std::move(key));
  }
  // A copy a later call freed keys no value.
  for (const auto& [copy, alive] : copies)
    if (!alive)
      for (auto& key : keys)
        key->Values().Remove(copy);
  FKeys = std::move(keys);
}

template <class T>
void TKeyAnimationOf<T>::ProcessAnimation()
{
  int first = 0;
  float f = 0;
  if (!FindKeyPair(first, f))
    return;
  const std::string typeName = TValue::From(T{}).TypeName();
  if (Elements().Count() > 0 || !Parent())
  {
    // Each write fires its element's change event, whose handler may free
    // that element, another one, this key animation or its keys: the walk
    // goes over the elements as they were, passes over one that went or
    // left, and stops once this key animation went or lost the key pair.
    std::vector<TGuarded<TComponent>> elements;
    elements.reserve(static_cast<size_t>(Elements().Count()));
    for (const auto& pair : Elements())
      elements.emplace_back(pair.Key);
    const TGuarded<TKeyAnimationOf> self(this);
    for (const TGuarded<TComponent>& live : elements)
    {
      if (!self || static_cast<size_t>(first) + 1 >= FKeys.size())
        return;
      TComponent* element = live.Get();
      TObject* instance = nullptr;
      const TMemberEntry* member = nullptr;
      if (!element || !Elements().ContainsKey(element) || !FindElementProperty(element, instance, member) ||
          member->TypeName != typeName || !member->Writable())
        continue;
      const TKeyType& a = *FKeys[static_cast<size_t>(first)];
      const TKeyType& b = *FKeys[static_cast<size_t>(first) + 1];
      member->Write(*instance, TValue::From<T>(Blend(a.GetValue(element), b.GetValue(element), f)));
    }
    return;
  }
  const TKeyType& a = *FKeys[static_cast<size_t>(first)];
  const TKeyType& b = *FKeys[static_cast<size_t>(first) + 1];
  if (FindProperty() && Property()->TypeName == typeName && Property()->Writable())
    Property()->Write(*Instance(), TValue::From<T>(Blend(a.GetDefaultValue(), b.GetDefaultValue(), f)));
}

template <class T>
void TKeyAnimationOf<T>::FirstFrame()
{
  if (!StartFromCurrent() || FKeys.empty())
    return;
  const std::string& name = PropertyName();
  const size_t dot = name.rfind('.');
  const std::string last = dot == std::string::npos ? name : name.substr(dot + 1);
  const std::string typeName = TValue::From(T{}).TypeName();
  for (const auto& pair : Elements())
  {
    if (!pair.Key)
      continue;
    std::string property = last;
    auto* joint = dynamic_cast<TKarvonaJoint*>(pair.Key);
    if (SkinnedCaptureName() && joint && joint->Skinned())
      property = SkinnedCaptureName();
    const TMemberEntry* member = FindMember(pair.Key->ClassInfo(), property);
    if (member && member->Kind == TMemberKind::Value && member->TypeName == typeName)
      FKeys.front()->SetValue(pair.Key, member->Read(*pair.Key).template AsType<T>());
  }
}

template class TKeyAnimationOf<TPoint3D>;
template class TKeyAnimationOf<TVector3D>;
template class TKeyAnimationOf<TQuaternion3D>;
template class TKeyAnimationOf<TMatrix3D>;
template class TKeyAnimationOf<std::vector<TPoint3D>>;

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent* owner) : TKeyAnimationOf(owner)
{
  SetPropertyName("Position.Point");
}

void TPoint3DKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TPoint3DKeyAnimation.Transform not supported yet");
}

TPoint3D TPoint3DKeyAnimation::Blend(const TPoint3D& a, const TPoint3D& b, float f) const
{
  return {a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f, a.Z + (b.Z - a.Z) * f};
}

TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent* owner) : TKeyAnimationOf(owner)
{
  SetPropertyName("RotationAngle.Vector");
}

void TVector3DKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TVector3DKeyAnimation.Transform not supported yet");
}

TVector3D TVector3DKeyAnimation::Blend(const TVector3D& a, const TVector3D& b, float f) const
{
  return QuaternionToVector(QuaternionSlerp(f, VectorToQuaternion(a), VectorToQuaternion(b)));
}

TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent* owner) : TKeyAnimationOf(owner)
{
  SetPropertyName("Quaternion");
}

void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TQuaternion3DKeyAnimation.Transform not supported yet");
}

TQuaternion3D TQuaternion3DKeyAnimation::Blend(const TQuaternion3D& a, const TQuaternion3D& b, float f) const
{
  const auto normalised = [](const TQuaternion3D& q) {
    return QuaternionNormalize({q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart});
  };
  return QuaternionToQuaternion3D(QuaternionSlerp(f, normalised(a), normalised(b)));
}

TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent* owner) : TKeyAnimationOf(owner)
{
  SetPropertyName("TransformMatrix");
}

void TTransformationKeyAnimation::Transform(const TMatrix3D& matrix)
{
  for (auto& key : FKeys)
    for (auto& pair : key->Values())
      pair.Value = pair.Value * matrix;
}

TMatrix3D TTransformationKeyAnimation::Blend(const TMatrix3D& a, const TMatrix3D& b, float f) const
{
  TMatrix3D result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      result.M[r][c] = a.M[r][c] + (b.M[r][c] - a.M[r][c]) * f;
  return result;
}

TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent* owner) : TKeyAnimationOf(owner)
{
  SetPropertyName("Coordinates");
}

void TCoordinateKeyAnimation::Transform(const TMatrix3D&)
{
  throw Exception("TCoordinateKeyAnimation.Transform not supported yet");
}

std::vector<TPoint3D> TCoordinateKeyAnimation::Blend(const std::vector<TPoint3D>& a,
                                                     const std::vector<TPoint3D>& b, float f) const
{
  std::vector<TPoint3D> result(std::min(a.size(), b.size()));
  for (size_t i = 0; i < result.size(); ++i)
    result[i] = {a[i].X + (b[i].X - a[i].X) * f, a[i].Y + (b[i].Y - a[i].Y) * f, a[i].Z + (b[i].Z - a[i].Z) * f};
  return result;
}

// --- TSkeletonKeyAnimation -----------------------------------------------------

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* owner) : TPropertyKeyAnimation(owner)
{
  SetLoop(true);
  SetDuration(2.0f);
  SetPropertyName("Vertices");
}

void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* interpolator)
{
  FInterpolators.push_back(interpolator);
  interpolator->FreeNotification(this);
  interpolator->FindProperty();
}

void TSkeletonKeyAnimation::Notification(TComponent* component, TOperation operation)
{
  // Only a free drops a key animation; a move to another owner does not.
  if (operation == opRemove && component->IsDestroying())
  {
    const size_t before = FInterpolators.size();
    FInterpolators.erase(std::remove(FInterpolators.begin(), FInterpolators.end(), component),
                         FInterpolators.end());
    FInterpolatorRemovals += before - FInterpolators.size();
  }
  TPropertyKeyAnimation::Notification(component, operation);
}

TKarvonaMesh* TSkeletonKeyAnimation::ParentMesh() const
{
  auto* mesh = dynamic_cast<TKarvonaMesh*>(Parent());
  if (!mesh)
    throw EInvalidCast("Invalid class typecast");
  return mesh;
}

void TSkeletonKeyAnimation::Transform(const TMatrix3D& matrix)
{
  for (TPropertyKeyAnimation* interpolator : FInterpolators)
    if (interpolator)
      interpolator->Transform(matrix);
}

// Runs step on every key animation inside one update of the mesh, ended
// also when a step raises. The mesh updated, or null when there is nothing
// to run.
template <class F>
TKarvonaMesh* TSkeletonKeyAnimation::StepInterpolators(F&& step)
{
  FTransitionTime = NormalizedTime();
  if (FInterpolators.empty())
    return nullptr;
  TKarvonaMesh* mesh = ParentMesh();
  mesh->BeginUpdate();
  const TGuarded<TKarvonaMesh> meshAlive(mesh);
  const auto endUpdate = [&] {
    if (meshAlive)
      mesh->EndUpdate();
  };
  bool alive = false;
  try
  {
    alive = ForEachInterpolator(step);
  }
  catch (...)
  {
    endUpdate();
    throw;
  }
  endUpdate();
  return alive && meshAlive ? mesh : nullptr;
}

// Runs step on every key animation that is still listed when its turn
// comes: their handlers may free other key animations (they leave the
// list) or the skeleton. Whether the skeleton outlived the walk.
template <class F>
bool TSkeletonKeyAnimation::ForEachInterpolator(F&& step)
{
  const std::vector<TPropertyKeyAnimation*> interpolators = FInterpolators;
  const uint64_t removals = FInterpolatorRemovals;
  const TGuarded<TSkeletonKeyAnimation> self(this);
  for (TPropertyKeyAnimation* interpolator : interpolators)
  {
    if (!self)
      return false;
    if (FInterpolatorRemovals == removals ||
        std::find(FInterpolators.begin(), FInterpolators.end(), interpolator) != FInterpolators.end())
      step(*interpolator);
  }
  return static_cast<bool>(self);
}

void TSkeletonKeyAnimation::ProcessAnimation()
{
  TKarvonaMesh* mesh = StepInterpolators([this](TPropertyKeyAnimation& interpolator) {
    interpolator.SetTickCount(TickCount());
    interpolator.SetDelayTime(DelayTime());
    interpolator.SetCurrentTime(CurrentTime());
    interpolator.ProcessAnimation();
  });
  if (mesh && FAutoRepaint)
    mesh->Repaint();
}

void TSkeletonKeyAnimation::ProcessAnimationRemote(float time, float delta)
{
  StepInterpolators([time, delta](TPropertyKeyAnimation& interpolator) { interpolator.ProcessCachingTick(time, delta); });
}

void TSkeletonKeyAnimation::Start()
{
  // A switch under way wins, also over a start of the outgoing animation's
  // own skeleton (its OnFinish restarting its sender).
  if (const auto* animation = dynamic_cast<const TKarvonaAnimation*>(Owner()))
    if (const TKarvonaAnimationManager* manager = animation->Manager(); manager && manager->FSwitching)
      return;
  if (ParentHidden())
    Log.d("animation not started, because parent control not visible");
  TPropertyKeyAnimation::Start();
}

void TSkeletonKeyAnimation::Reset()
{
  // Its own state first: the key animations' ticks fire their handlers.
  ResetCaching();
  (void)ForEachInterpolator([](TPropertyKeyAnimation& interpolator) { interpolator.ProcessTick(0, 0); });
}

void TSkeletonKeyAnimation::SetSpeed(float speed)
{
  for (TPropertyKeyAnimation* interpolator : FInterpolators)
    if (interpolator)
      interpolator->SetDuration(interpolator->Duration() * speed);
}

KARVONA_FIELDS(TPropertyKeyAnimation)
{
  // The definition is shared; the platform settings, the keys and the
  // elements are copied by DoDuplicate and CopyKeysAndElements.
  fields.Value("FQualifiedName", &TPropertyKeyAnimation::FQualifiedName)
    .Object("FDef", &TPropertyKeyAnimation::FDef, ffReference)
    .Value("FStartFromCurrent", &TPropertyKeyAnimation::FStartFromCurrent);
}
