// The timer service (one clock for timers, the animation timer and GetTick)
// and TTimer. Timers fire on the main thread, from the main loop
// (TApplication::ProcessMessages).
#pragma once

#include "platform/rtl/NamedLock.h"

#include "platform/fmx/Component.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Seconds on a monotonic scale; only differences matter.
class TTimerClock
{
public:
  virtual ~TTimerClock() = default;
  virtual double Now() const = 0;

  // Blocks until the clock reaches time or wake answers true. wake is
  // asked again whenever Notify is called (and, on a running clock, when
  // the time comes), under the clock's wait lock.
  void WaitUntil(double time, const std::function<bool()>& wake);
  // Makes every waiter check its time and its wake condition again.
  void Notify();

protected:
  // Whether the clock moves by itself; a clock that does not is only
  // re-read when notified.
  virtual bool Running() const { return true; }

private:
  TNamedMutex FWaitLock{"a timer clock's wait lock"};
  std::condition_variable_any FWaitCondition;
};

// A clock that moves only when told; for tests. Moving it wakes waiters.
class TManualClock : public TTimerClock
{
public:
  double Now() const override { return FNow.load(); }
  void SetNow(double seconds)
  {
    FNow.store(seconds);
    Notify();
  }
  void Advance(double seconds)
  {
    FNow.store(FNow.load() + seconds);
    Notify();
  }
  // How often a waiter has read this clock; tests check that a waiting
  // thread stops reading a clock that stands still.
  int64_t Reads() const { return FReads.load(); }

protected:
  bool Running() const override { return false; }

private:
  friend class TTimerClock;
  std::atomic<double> FNow{0};
  mutable std::atomic<int64_t> FReads{0};
};

using TTimerHandle = int;

class TTimerService
{
public:
  static TTimerService& Instance();

  // The clock's time in seconds.
  double GetTick() const;
  // The clock in use.
  std::shared_ptr<TTimerClock> Clock() const;
  // Replaces the clock; null restores the system's monotonic clock. A wait
  // begun on the old clock means nothing on the new one, so each existing
  // timer waits its full interval again from the new clock's time.
  void SetClock(std::shared_ptr<TTimerClock> clock);

  // A timer due every intervalMs from now; proc runs on the main thread.
  TTimerHandle CreateTimer(unsigned intervalMs, std::function<void()> proc);
  // Safe from inside the timer's own proc.
  void DestroyTimer(TTimerHandle handle);

  // Fires every timer that is due, once each; a late timer is rescheduled
  // from now. Returns whether any fired.
  bool FireDueTimers();
  // Seconds until the next timer is due (0 when one is due); negative when
  // there is no timer.
  double NextDueIn() const;

private:
  TTimerService();
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

class TTimer : public TComponent
{
  KARVONA_CLASS(TTimer, TComponent, "Platform.Types")

public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  // Milliseconds; 1000 by default. 0 stops the timer.
  unsigned Interval() const { return FInterval; }
  void SetInterval(unsigned value);
  // True by default.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent value);

protected:
  void BeforeDestruction() override;

private:
  void UpdateTimer();
  void KillTimer();

  unsigned FInterval = 1000;
  bool FEnabled = true;
  TNotifyEvent FOnTimer;
  TTimerHandle FHandle = 0;
};
