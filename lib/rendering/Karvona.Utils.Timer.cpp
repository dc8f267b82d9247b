#include "lib/rendering/Karvona.Utils.Timer.h"

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Timer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace
{
// Whole milliseconds between two clock readings, so steps of a test clock
// add up exactly.
int64_t ElapsedMs(double from, double to)
{
  return std::llround((to - from) * 1000.0);
}
} // namespace

// A synchronized tick on its way to the main thread. The thread waits here
// until the tick has run or the timer ends; the tick holds it by a shared
// pointer, since its handler may free the timer.
struct TKarvonaTimer::THandOver
{
  std::mutex Lock;
  std::condition_variable Changed;
  bool Pending = false;
  std::exception_ptr Error;

  void Done(std::exception_ptr error)
  {
    {
      std::scoped_lock lock(Lock);
      Pending = false;
      Error = std::move(error);
    }
    Changed.notify_all();
  }
};

TKarvonaTimer::TKarvonaTimer() : TThread(true), FHandOver(std::make_shared<THandOver>())
{
  SetPriority(TThreadPriority::tpHigher);
}

TKarvonaTimer::~TKarvonaTimer()
{
  // Stop wakes a thread waiting for a synchronized tick, so this wait ends
  // also when the tick is the caller.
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
  {
    // Taking the lock orders this notice after the thread's last check.
    std::scoped_lock lock(FHandOver->Lock);
  }
  FHandOver->Changed.notify_all();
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
  FOnTimer = std::move(value);
  FHasHandler.store(bool(FOnTimer));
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
  if (!FHasHandler.load())
    return;
  std::weak_ptr<bool> liveness = FLiveness;
  const bool watched = FWatched;
  std::shared_ptr<THandOver> handOver;
  if (FMode.load() == TKarvonaTimerMode::Synchronized)
  {
    handOver = FHandOver;
    std::scoped_lock lock(handOver->Lock);
    handOver->Pending = true;
  }
  // Queued ticks of a freed timer are dropped unrun.
  Queue(this, [this, liveness, watched, handOver] {
    std::exception_ptr error;
    try
    {
      // A stopped timer runs no more ticks, also not while it is joined.
      auto alive = liveness.lock();
      if (!Terminated() && (!watched || (alive && *alive)))
        FireEvent(FOnTimer, this);
    }
    catch (...)
    {
      if (!handOver)
        throw;
      error = std::current_exception();
    }
    // The handler may have freed the timer: only the hand-over from here.
    if (handOver)
      handOver->Done(std::move(error));
  });
  if (!handOver)
    return;
  std::unique_lock lock(handOver->Lock);
  handOver->Changed.wait(lock, [&] { return !handOver->Pending || Terminated(); });
  // As Synchronize would: the handler's exception ends the thread.
  if (std::exception_ptr error = std::exchange(handOver->Error, nullptr))
    std::rethrow_exception(error);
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
      clock.WaitUntil(std::numeric_limits<double>::infinity(), [this] { return Terminated() || !FPaused.load(); });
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
