// TKarvonaTimer: the thread that paces a viewport's frames. It sleeps until
// the next tick on the timer service's clock, hands each tick to the main
// thread (waiting for it, or queued, one at a time) and measures the tick
// rate over windows of one second. It knows nothing of viewports.
//
// A tick handler may free its timer: the thread waits for a synchronized
// tick or for its own end, whichever comes first, so the destructor's wait
// for the thread never waits for the main thread.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Object.h"
#include "platform/rtl/Threads.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TTimerClock;

enum class TKarvonaTimerMode : uint8_t
{
  Synchronized,
  Enqueued,
};

using TOnTimerEvent = TEvent<void(TObject* sender)>;

// Also an object, so its handler is told which timer ticked.
class TKarvonaTimer : public TObject, public TThread
{
  KARVONA_CLASS(TKarvonaTimer, TObject, "Karvona.Utils.Timer")

public:
  // Created suspended; Active True starts it. Terminate ends the loop at
  // once, also while it is paused or waits for a tick.
  TKarvonaTimer();
  // Terminates and joins the thread first, also when it is paused or when
  // called from the timer's own tick handler.
  ~TKarvonaTimer() override;

  TKarvonaTimerMode Mode() const { return FMode.load(); }
  void SetMode(TKarvonaTimerMode value) { FMode.store(value); }
  // Milliseconds; 1000 until set. A new interval applies at the next check.
  int Interval() const { return FInterval.load(); }
  void SetInterval(int value);
  // Called on the main thread with the timer as sender; set it on the main
  // thread.
  void SetOnTimer(TOnTimerEvent value);
  // Started and not paused.
  bool Active() const;
  void SetActive(bool value);
  // Ticks per second of the last whole window; 0 until one completes.
  float FPS() const { return FLastFPS.load(); }
  // Ticks run only while this token (the owner's liveness) reads true; a
  // tick reads it when it runs. Set it on the main thread.
  void SetLiveness(std::weak_ptr<bool> token) { FLiveness = std::move(token); }

protected:
  void Execute() override;
  void TerminatedSet() noexcept override;
  // The farewell stops the ticks at once, also where the timer's memory
  // waits for a safe point (its handler freed it): no tick runs after it.
  void BeforeDestruction() override { Terminate(); }

private:
  struct THandOver;

  bool Woken() const;
  bool OwnerAlive() const;
  void Tick();

  std::atomic<TKarvonaTimerMode> FMode{TKarvonaTimerMode::Synchronized};
  std::atomic<int> FInterval{1000};
  std::atomic<float> FLastFPS{0};
  std::atomic<bool> FPaused{true};
  std::atomic<bool> FChanged{false};
  std::atomic<bool> FHasHandler{false};
  // Read and written on the main thread only.
  TOnTimerEvent FOnTimer;
  std::optional<std::weak_ptr<bool>> FLiveness;
  // What the thread and a tick on its way share; the tick may outlive the
  // timer it came from.
  std::shared_ptr<THandOver> FHandOver;
  std::shared_ptr<TTimerClock> FClock;
};
