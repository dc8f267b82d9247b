#include "platform/fmx/Animation.h"

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/MemberTable.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// ---------------------------------------------------------------------------
// Easing

namespace
{
double BounceOut(double t)
{
  constexpr double n = 7.5625, d = 2.75;
  if (t < 1 / d)
    return n * t * t;
  if (t < 2 / d)
  {
    t -= 1.5 / d;
    return n * t * t + 0.75;
  }
  if (t < 2.5 / d)
  {
    t -= 2.25 / d;
    return n * t * t + 0.9375;
  }
  t -= 2.625 / d;
  return n * t * t + 0.984375;
}

// The "In" curve of each kind; Out and InOut follow from it.
double EaseIn(double t, TInterpolationType kind)
{
  using std::numbers::pi;
  switch (kind)
  {
  case TInterpolationType::Linear:
    return t;
  case TInterpolationType::Quadratic:
    return t * t;
  case TInterpolationType::Cubic:
    return t * t * t;
  case TInterpolationType::Quartic:
    return t * t * t * t;
  case TInterpolationType::Quintic:
    return t * t * t * t * t;
  case TInterpolationType::Sinusoidal:
    return 1 - std::cos(t * pi / 2);
  case TInterpolationType::Exponential:
    return t <= 0 ? 0 : std::pow(2, 10 * (t - 1));
  case TInterpolationType::Circular:
    return 1 - std::sqrt(std::max(0.0, 1 - t * t));
  case TInterpolationType::Elastic:
    if (t <= 0 || t >= 1)
      return t <= 0 ? 0 : 1;
    return -std::pow(2, 10 * (t - 1)) * std::sin((t - 1.075) * 2 * pi / 0.3);
  case TInterpolationType::Back:
  {
    constexpr double s = 1.70158;
    return t * t * ((s + 1) * t - s);
  }
  case TInterpolationType::Bounce:
    return 1 - BounceOut(1 - t);
  }
  return t;
}
} // namespace

double InterpolateEasing(double t, TInterpolationType interpolation, TAnimationType type)
{
  switch (type)
  {
  case TAnimationType::In:
    return EaseIn(t, interpolation);
  case TAnimationType::Out:
    return 1 - EaseIn(1 - t, interpolation);
  case TAnimationType::InOut:
    return t < 0.5 ? EaseIn(2 * t, interpolation) / 2 : 1 - EaseIn(2 - 2 * t, interpolation) / 2;
  }
  return t;
}

// ---------------------------------------------------------------------------
// TAnimationTimer

namespace
{
TAnimationTimer*& TimerInstance()
{
  static TAnimationTimer* instance = nullptr;
  return instance;
}

// The timer-service timer that steps the animation timer.
TTimerHandle CreateStepTimer(TAnimationTimer& timer)
{
  return TTimerService::Instance().CreateTimer(TAnimationTimer::Interval,
                                               [&timer] { timer.Step(TTimerService::Instance().GetTick()); });
}
} // namespace

TAnimationTimer& TAnimationTimer::Instance()
{
  TAnimationTimer*& instance = TimerInstance();
  if (!instance)
    instance = new TAnimationTimer(); // lives as long as the process
  return *instance;
}

TAnimationTimer* TAnimationTimer::Current()
{
  return TimerInstance();
}

TAnimationTimer::TAnimationTimer() : FTime(TTimerService::Instance().GetTick())
{
  FHandle = CreateStepTimer(*this);
}

void TAnimationTimer::Add(TAnimation* animation)
{
  if (std::find(FAnimations.begin(), FAnimations.end(), animation) == FAnimations.end())
    FAnimations.push_back(animation);
}

void TAnimationTimer::Remove(TAnimation* animation)
{
  auto it = std::find(FAnimations.begin(), FAnimations.end(), animation);
  if (it != FAnimations.end())
  {
    FAnimations.erase(it);
    ++FRemovals;
  }
}

void TAnimationTimer::SetEnabled(bool value)
{
  if (value == FEnabled)
    return;
  FEnabled = value;
  TTimerService& service = TTimerService::Instance();
  if (FHandle)
    service.DestroyTimer(FHandle);
  FHandle = 0;
  if (value)
  {
    FTime = service.GetTick(); // no jump over the time spent disabled
    FHandle = CreateStepTimer(*this);
  }
}

void TAnimationTimer::Step(double tick)
{
  const double delta = tick - FTime;
  FTime = tick;
  FDeltaTime = delta;
  if (delta <= 0)
    return;
  // A tick's handlers may free, stop or start animations (its own or
  // others): the list is walked as it was, passing over an animation that
  // left it since.
  const std::vector<TAnimation*> animations = FAnimations;
  const uint64_t removals = FRemovals;
  for (auto it = animations.rbegin(); it != animations.rend(); ++it)
  {
    TAnimation* animation = *it;
    const bool listed = FRemovals == removals ||
                        std::find(FAnimations.begin(), FAnimations.end(), animation) != FAnimations.end();
    if (listed && animation->Running())
    {
      if (SameText(animation->StyleName(), "caret"))
      {
        animation->SetTag(animation->Tag() + 1);
        if (animation->Tag() % 12 == 0)
          animation->ProcessTick(static_cast<float>(FTime), static_cast<float>(delta));
      }
      else
        animation->ProcessTick(static_cast<float>(FTime), static_cast<float>(delta));
    }
  }
}

// ---------------------------------------------------------------------------
// TAnimation

TAnimation::TAnimation(TComponent* owner) : TFmxObject(owner) {}

TAnimation::~TAnimation()
{
  if (TAnimationTimer* timer = TAnimationTimer::Current())
    timer->Remove(this);
}

void TAnimation::BeforeDestruction()
{
  if (TAnimationTimer* timer = TAnimationTimer::Current())
    timer->Remove(this);
  FRunning = false;
  TFmxObject::BeforeDestruction();
}

bool TAnimation::ParentHidden() const
{
  IControl* control = Parent() ? Parent()->AsControl() : nullptr;
  return control && !control->Visible();
}

float TAnimation::NormalizedTime() const
{
  if (FDelayTime > 0 || FDuration <= 0)
    return 0;
  return static_cast<float>(InterpolateEasing(FTime / FDuration, FInterpolation, FAnimationType));
}

bool TAnimation::DoProcess()
{
  // The frame writes the animated property, whose setter may run a game's
  // handler that frees the animation.
  const TGuarded<TAnimation> self(this);
  ProcessAnimation();
  return self && FireEvent({this}, OnProcess, this).Survived();
}

bool TAnimation::DoFirstFrame(uint64_t run)
{
  // The frame may take its start from the property (a point animation's
  // StartFromCurrent), telling the start value's handlers.
  const TGuarded<TAnimation> self(this);
  FirstFrame();
  return self && FRun == run;
}

bool TAnimation::DoFinish()
{
  return FireEvent({this}, OnFinish, this).Survived();
}

void TAnimation::FinishRun(uint64_t run)
{
  // The handler of the last frame stopped the animation (that Stop told
  // of the finish) or started a new run.
  if (FRun != run || FRunning)
    return;
  if (FAutoReverse)
    FInverse = FSavedInverse;
  if (TAnimationTimer* timer = TAnimationTimer::Current())
    timer->Remove(this);
  if (!DoFinish())
    return;
}

void TAnimation::SetEnabled(bool value)
{
  if (value == FEnabled)
    return;
  FEnabled = value;
  if (IsLoading() || IsDesigning())
    return;
  if (value)
    Start();
  else
    Stop();
}

void TAnimation::Start()
{
  if (ParentHidden())
    return;
  const uint64_t run = ++FRun;
  FStopping = false;
  if (std::fabs(FDuration) < 0.001f || !Root() || IsDesigning())
  {
    // Nothing to animate over time: jump to the end.
    FTime = FInverse ? 0 : FDuration;
    FDelayTime = 0;
    FRunning = false;
    if (!DoProcess() || FRun != run)
      return;
    if (!DoFinish())
      return;
    return;
  }
  FDelayTime = FDelay;
  FRunning = true;
  FSavedInverse = FInverse;
  FTickCount = 0;
  FTime = FInverse ? FDuration : 0;
  const auto schedule = [this] {
    TAnimationTimer& timer = TAnimationTimer::Instance();
    timer.Add(this);
    if (!timer.Enabled())
      Stop();
  };
  if (FDelay == 0)
  {
    const TGuarded<TAnimation> self(this);
    try
    {
      // The handlers may free, stop or restart the animation.
      if (!DoFirstFrame(run) || !DoProcess() || FRun != run)
        return;
    }
    catch (...)
    {
      // A raising first frame leaves the run going, on the timer.
      if (self && FRun == run && FRunning)
        schedule();
      throw;
    }
  }
  schedule();
}

void TAnimation::Stop()
{
  // A Stop from the handler of the last frame finds the stop under way.
  if (!FRunning || FStopping)
    return;
  if (TAnimationTimer* timer = TAnimationTimer::Current())
    timer->Remove(this);
  if (FAutoReverse)
    FInverse = FSavedInverse;
  FTime = FInverse ? 0 : FDuration;
  const uint64_t run = FRun;
  {
    // Over also when the handler raises.
    const TGuarded<TAnimation> self(this);
    struct TStopping
    {
      const TGuarded<TAnimation>& Self;
      ~TStopping()
      {
        if (Self)
          Self->FStopping = false;
      }
    } stopping{self};
    FStopping = true;
    try
    {
      // A Start from the handler begins a new run, which goes on.
      if (!DoProcess() || FRun != run)
        return;
    }
    catch (...)
    {
      // A raising last frame still ends the run (untold).
      if (self && FRun == run)
      {
        FRunning = false;
        ++FRun;
      }
      throw;
    }
  }
  FRunning = false;
  ++FRun;
  if (!DoFinish())
    return;
}

void TAnimation::ProcessTick(float, float delta)
{
  if (!FRunning || FPause || IsDestroying() || IsDesigning())
    return;
  if (ParentHidden())
  {
    Stop();
    return;
  }
  if (FDelay > 0 && FDelayTime != 0)
  {
    if (FDelayTime < 0)
      return;
    FDelayTime -= delta;
    if (FDelayTime > 0)
      return;
    FDelayTime = 0;
    FTime = FInverse ? FDuration : 0;
    if (!DoFirstFrame(FRun) || !DoProcess())
      return;
    return;
  }
  FTime += FInverse ? -delta : delta;
  if (FTime >= FDuration)
  {
    FTime = FDuration;
    if (FLoop)
    {
      if (FAutoReverse)
        FInverse = true;
      else
        FTime = 0;
    }
    else if (FAutoReverse && FTickCount == 0)
    {
      FTickCount = 1;
      FInverse = true;
    }
    else
      FRunning = false;
  }
  else if (FTime <= 0)
  {
    FTime = 0;
    if (FLoop)
    {
      if (FAutoReverse)
        FInverse = false;
      else
        FTime = FDuration;
    }
    else if (FAutoReverse && FTickCount == 0)
    {
      FTickCount = 1;
      FInverse = false;
    }
    else
      FRunning = false;
  }
  const bool ended = !FRunning;
  const uint64_t run = FRun;
  if (!DoProcess() || !ended)
    return;
  FinishRun(run);
}

// ---------------------------------------------------------------------------
// TCustomPropertyAnimation

void TCustomPropertyAnimation::SetPropertyName(const std::string& value)
{
  if (value == FPropertyName)
    return;
  FPropertyName = value;
  ClearResolution();
}

void TCustomPropertyAnimation::ClearResolution()
{
  FInstance = nullptr;
  FInstanceHolder.Reset();
  FProperty = nullptr;
  FPath.clear();
}

bool TCustomPropertyAnimation::FindProperty()
{
  if (FProperty && Instance())
    return true;
  // Never resolved, or the object went with its component: resolve anew.
  ClearResolution();
  TObject* instance = nullptr;
  const TMemberEntry* member = nullptr;
  TComponent* holder = nullptr;
  std::string last;
  if (!ResolveMemberPath(Parent(), FPropertyName, instance, member, &last, &holder) || !holder)
    return false;
  FInstance = instance;
  FInstanceHolder = holder;
  FProperty = member;
  FPath = std::move(last);
  return true;
}

void TCustomPropertyAnimation::Start()
{
  if (FindProperty())
    TAnimation::Start();
}

void TCustomPropertyAnimation::Stop()
{
  // The finish handler may free the animation, or start it again on the
  // resolution it keeps.
  const TGuarded<TCustomPropertyAnimation> self(this);
  TAnimation::Stop();
  if (self && !Running())
    ClearResolution();
}

void TCustomPropertyAnimation::ParentChanged()
{
  TAnimation::ParentChanged();
  ClearResolution();
}
