#include "lib/rendering/Karvona.Utils.Timer.h"

#include "platform/fmx/Timer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Whole milliseconds between two clock readings, so steps of a test clock
// add up exactly.
int64_t ElapsedMs(double from, double to)
{
  return std::llround((to - from) * 1000.0);
}
} // namespace

TKarvonaTimer::TKarvonaTimer() : TThread(true)
{
  SetPriority(TThreadPriority::tpHigher);
}

TKarvonaTimer::~TKarvonaTimer()
{
  Stop();
  if (Started() && !Finished() && ThreadID() != CurrentThreadID())
    WaitFor();
}

bool TKarvonaTimer::Woken() const
{
  return Terminated() || FChanged.load() || FPaused.load();
}

void TKarvonaTimer::Stop()
{
  Terminate();
  if (FClock)
    FClock->Notify();
}

void TKarvonaTimer::SetInterval(int value)
{
  FInterval.store(value);
  FChanged.store(true);
  if (FClock)
    FClock->Notify();
}

void TKarvonaTimer::SetOnTimer(TOnTimerEvent value)
{
  std::scoped_lock lock(FHandlerLock);
  FOnTimer = std::move(value);
}

bool TKarvonaTimer::Active() const
{
  return Started() && !Finished() && !FPaused.load();
}

void TKarvonaTimer::SetActive(bool value)
{
  FPaused.store(!value);
  if (value && !Started())
  {
    // A thread just started reads the clock by itself; a notice now could
    // only wake it once more at a moment no caller can tell.
    FClock = TTimerService::Instance().Clock();
    Start();
    return;
  }
  if (FClock)
    FClock->Notify();
}

void TKarvonaTimer::Tick()
{
  std::weak_ptr<bool> liveness = FLiveness;
  const bool watched = FWatched;
  auto run = [this, liveness, watched] {
    // A stopped timer runs no more ticks, also not while it is joined.
    if (Terminated())
      return;
    if (auto alive = liveness.lock(); watched && (!alive || !*alive))
      return;
    TOnTimerEvent handler;
    {
      std::scoped_lock lock(FHandlerLock);
      handler = FOnTimer;
    }
    if (handler)
      handler(this);
  };
  {
    std::scoped_lock lock(FHandlerLock);
    if (!FOnTimer)
      return;
  }
  if (FMode.load() == TKarvonaTimerMode::Synchronized)
    Synchronize(run);
  else
    Queue(this, run);
}

void TKarvonaTimer::Execute()
{
  TTimerClock& clock = *FClock;
  int64_t frameCount = 0;
  double windowStart = clock.Now();
  double lastTick = windowStart;
  while (!Terminated())
  {
    if (FPaused.load())
    {
      clock.WaitUntil(1e300, [this] { return Terminated() || !FPaused.load(); });
      lastTick = windowStart = clock.Now();
      frameCount = 0;
      continue;
    }
    FChanged.store(false);
    const double due = lastTick + FInterval.load() / 1000.0;
    // The next window end wakes the loop as well, so FPS is updated even
    // while ticks are rare.
    // Half a millisecond early: readings are compared in whole milliseconds.
    clock.WaitUntil(std::min(due, windowStart + 1.0) - 0.0005, [this] { return Woken(); });
    if (Terminated())
      break;
    double now = clock.Now();
    if (ElapsedMs(lastTick, now) >= FInterval.load())
    {
      ++frameCount;
      // The next interval counts from here, so time in the handler counts.
      lastTick = now;
      Tick();
    }
    now = clock.Now();
    if (ElapsedMs(windowStart, now) >= 1000)
    {
      if (frameCount > 0)
        FLastFPS.store(float(frameCount / (now - windowStart)));
      frameCount = 0;
      windowStart = now;
    }
  }
}
