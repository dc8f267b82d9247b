#include "platform/fmx/Timer.h"

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Stopwatch.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace
{
// Due times are sums of float seconds; a timer due within this is due now.
constexpr double DueTolerance = 1e-9;
// The longest single sleep of a waiter, in seconds: a far time (a paused
// thread waits for ever) is waited for in steps that the condition
// variable's integer ticks hold, each step checking again.
constexpr double LongestSleep = 3600;

class TSystemClock : public TTimerClock
{
public:
  double Now() const override
  {
    return static_cast<double>(TStopwatch::GetTimeStamp()) / TStopwatch::Frequency;
  }
};
} // namespace

struct TTimerService::TImpl
{
  struct TEntry
  {
    TTimerHandle Handle;
    double Interval; // seconds
    double Due;
    std::function<void()> Proc;
  };

  mutable TNamedMutex Lock{"the timer service's lock"};
  std::shared_ptr<TTimerClock> Clock = std::make_shared<TSystemClock>();
  std::vector<TEntry> Entries;
  TTimerHandle NextHandle = 1;

  double Now() const
  {
    std::shared_ptr<TTimerClock> clock;
    {
      std::scoped_lock lock(Lock);
      clock = Clock;
    }
    return clock->Now();
  }
};

TTimerService::TTimerService() : FImpl(std::make_unique<TImpl>()) {}

TTimerService& TTimerService::Instance()
{
  // Never destroyed: timers and the animation timer may outlive main().
  static TTimerService* service = new TTimerService();
  return *service;
}

double TTimerService::GetTick() const
{
  return FImpl->Now();
}

void TTimerService::SetClock(std::shared_ptr<TTimerClock> clock)
{
  std::scoped_lock lock(FImpl->Lock);
  FImpl->Clock = clock ? std::move(clock) : std::make_shared<TSystemClock>();
  // Carrying a remaining wait over would carry the real time that passed
  // before the switch onto a test clock; a full interval keeps firing times
  // a matter of the new clock alone.
  const double now = FImpl->Clock->Now();
  for (auto& e : FImpl->Entries)
    e.Due = now + e.Interval;
}

TTimerHandle TTimerService::CreateTimer(unsigned intervalMs, std::function<void()> proc)
{
  const double now = FImpl->Now();
  std::scoped_lock lock(FImpl->Lock);
  const double interval = intervalMs / 1000.0;
  const TTimerHandle handle = FImpl->NextHandle++;
  FImpl->Entries.push_back({handle, interval, now + interval, std::move(proc)});
  return handle;
}

void TTimerService::DestroyTimer(TTimerHandle handle)
{
  std::scoped_lock lock(FImpl->Lock);
  auto& entries = FImpl->Entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.Handle == handle; }),
                entries.end());
}

bool TTimerService::FireDueTimers()
{
  const double now = FImpl->Now();
  std::vector<TTimerHandle> due;
  {
    std::scoped_lock lock(FImpl->Lock);
    for (const auto& e : FImpl->Entries)
      if (e.Due <= now + DueTolerance)
        due.push_back(e.Handle);
  }
  bool fired = false;
  for (TTimerHandle handle : due)
  {
    std::function<void()> proc;
    {
      // A timer destroyed by an earlier handler of this round is gone here.
      std::scoped_lock lock(FImpl->Lock);
      auto& entries = FImpl->Entries;
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.Handle == handle; });
      if (it == entries.end())
        continue;
      it->Due = now + it->Interval;
      proc = it->Proc; // a copy: the handler may destroy its own timer
    }
    fired = true;
    static_cast<void>(FireEvent({}, proc));
  }
  return fired;
}

double TTimerService::NextDueIn() const
{
  const double now = FImpl->Now();
  std::scoped_lock lock(FImpl->Lock);
  double next = -1;
  for (const auto& e : FImpl->Entries)
  {
    const double in = std::max(0.0, e.Due - now);
    if (next < 0 || in < next)
      next = in;
  }
  return next;
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer()
{
  KillTimer();
}

void TTimer::BeforeDestruction()
{
  KillTimer();
  TComponent::BeforeDestruction();
}

void TTimer::SetInterval(unsigned value)
{
  if (value == FInterval)
    return;
  FInterval = value;
  UpdateTimer();
}

void TTimer::SetEnabled(bool value)
{
  if (value == FEnabled)
    return;
  FEnabled = value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent value)
{
  FOnTimer = std::move(value);
  UpdateTimer();
}

void TTimer::KillTimer()
{
  if (FHandle)
    TTimerService::Instance().DestroyTimer(FHandle);
  FHandle = 0;
}

void TTimer::UpdateTimer()
{
  KillTimer();
  if (FInterval == 0 || !FEnabled || !FOnTimer || IsDestroying())
    return;
  FHandle = TTimerService::Instance().CreateTimer(FInterval, [this] {
    // The timer service looks its timers up again after every call.
    if (!FireEvent({this}, FOnTimer, this))
      return;
  });
}

std::shared_ptr<TTimerClock> TTimerService::Clock() const
{
  std::scoped_lock lock(FImpl->Lock);
  return FImpl->Clock;
}

void TTimerClock::WaitUntil(double time, const std::function<bool()>& wake)
{
  auto* manual = dynamic_cast<TManualClock*>(this);
  std::unique_lock lock(FWaitLock);
  for (;;)
  {
    if (wake && wake())
      return;
    if (manual != nullptr)
      manual->FReads.fetch_add(1);
    const double now = Now();
    if (now >= time)
      return;
    if (Running())
    {
      double left = time - now;
      if (!(left < LongestSleep)) // also infinite or not a number
        left = LongestSleep;
      FWaitCondition.wait_for(lock, std::chrono::duration<double>(left));
    }
    else
      FWaitCondition.wait(lock);
  }
}

void TTimerClock::Notify()
{
  {
    // Taking the lock orders this notice after a waiter's last check.
    std::scoped_lock lock(FWaitLock);
  }
  FWaitCondition.notify_all();
}
