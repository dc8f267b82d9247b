#include "lib/rendering/Karvona.Utils.Timer.h"

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace
{
// Clock readings are sums of float seconds: a reading this close below a
// deadline has reached it, so steps of a test clock add up exactly.
constexpr double ReadingTolerance = 1e-9;

// The reading at which ms whole milliseconds have passed since from. The
// thread waits for it and compares with it, so a wait that ended has
// always reached it.
double Deadline(double from, int64_t ms)
{
  return from + static_cast<double>(ms) / 1000.0 - ReadingTolerance;
}
} // namespace

// What a tick on its way to the main thread shares with the thread; the
// tick holds it by a shared pointer, since its handler may free the timer.
struct TKarvonaTimer::THandOver
{
  // A synchronized tick: the thread waits here until it has run or the
  // timer ends.
  TNamedMutex Lock{"a frame timer's hand-over lock"};
  std::condition_variable_any Changed;
  bool Pending = false;
  std::exception_ptr Error;
  // A queued tick that has not run yet; the thread takes no other tick
  // meanwhile.
  std::atomic<bool> Queued{false};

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
  // Terminate wakes a thread waiting for a synchronized tick, so this wait
  // ends also when the tick is the caller.
  Terminate();
  if (Started() && !Finished() && ThreadID() != CurrentThreadID())
    WaitFor();
}

bool TKarvonaTimer::Woken() const
{
  return Terminated() || FChanged.load() || FPaused.load();
}

void TKarvonaTimer::TerminatedSet() noexcept
{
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

bool TKarvonaTimer::OwnerAlive() const
{
  if (!FLiveness)
    return true;
  auto alive = FLiveness->lock();
  return alive && *alive;
}

void TKarvonaTimer::Tick()
{
  if (!FHasHandler.load())
    return;
  const bool synchronized = FMode.load() == TKarvonaTimerMode::Synchronized;
  const std::shared_ptr<THandOver> handOver = FHandOver;
  if (synchronized)
  {
    std::scoped_lock lock(handOver->Lock);
    handOver->Pending = true;
  }
  else
    handOver->Queued.store(true);
  // Queued ticks of a freed timer are dropped unrun.
  Queue(this, [this, synchronized, handOver, clock = FClock] {
    std::exception_ptr error;
    try
    {
      // A stopped timer runs no more ticks, also not while it is joined.
      if (!Terminated() && OwnerAlive())
        (void)FireEvent({}, FOnTimer, this); // the tick ends here; the hand-over is shared
    }
    catch (...)
    {
      error = std::current_exception();
    }
    // The handler may have freed the timer: only the hand-over from here.
    if (synchronized)
    {
      handOver->Done(std::move(error));
      return;
    }
    handOver->Queued.store(false);
    clock->Notify();
    if (error)
      std::rethrow_exception(error);
  });
  if (!synchronized)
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
  const THandOver& handOver = *FHandOver;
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
    // While a queued tick waits for the main thread no other is due, so at
    // most one is ever queued; its run wakes the loop.
    const bool queued = handOver.Queued.load();
    const auto nextTick = [&] {
      return handOver.Queued.load() ? std::numeric_limits<double>::infinity() : Deadline(lastTick, FInterval.load());
    };
    // The next window end wakes the loop as well, so FPS is updated even
    // while ticks are rare.
    const double windowEnd = Deadline(windowStart, 1000);
    clock.WaitUntil(std::min(nextTick(), windowEnd), [&] { return Woken() || (queued && !handOver.Queued.load()); });
    if (Terminated())
      break;
    double now = clock.Now();
    if (now >= nextTick())
    {
      ++frameCount;
      // The next interval counts from here, so time in the handler counts.
      lastTick = now;
      Tick();
    }
    now = clock.Now();
    if (now >= windowEnd)
    {
      if (frameCount > 0)
        FLastFPS.store(float(frameCount / (now - windowStart)));
      frameCount = 0;
      windowStart = now;
    }
  }
}
