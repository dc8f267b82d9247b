// TKarvonaTimer: the thread that paces a viewport's frames. It sleeps until
// the next tick on the timer service's clock, hands each tick to the main
// thread (waiting for it, or queued) and measures the tick rate over
// windows of one second. It knows nothing of viewports.
//
// A tick handler may free its timer: the thread waits for a synchronized
// tick or for its own end, whichever comes first, so the destructor's wait
// for the thread never waits for the main thread.
#pragma once

#include "platform/fmx/Object.h"
#include "platform/rtl/Threads.h"

#include <atomic>
#include <functional>
#include <memory>

class TTimerClock;

enum class TKarvonaTimerMode : uint8_t
{
  Synchronized,
  Enqueued,
};

using TOnTimerEvent = std::function<void(TObject* sender)>;

// Also an object, so its handler is told which timer ticked.
class TKarvonaTimer : public TThread, public TObject
{
  KARVONA_CLASS(TKarvonaTimer, TObject, "Karvona.Utils.Timer")

public:
  // Created suspended; Active True starts it.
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
  // Ends the loop at once.
  void Stop();
  // Queued ticks are dropped when this token is cleared (the owner's
  // liveness); Queue-mode ticks also check it when they run.
  void SetLiveness(std::weak_ptr<bool> token)
  {
    FLiveness = std::move(token);
    FWatched = true;
  }

protected:
  void Execute() override;

private:
  struct THandOver;

  bool Woken() const;
  void Tick();

  std::atomic<TKarvonaTimerMode> FMode{TKarvonaTimerMode::Synchronized};
  std::atomic<int> FInterval{1000};
  std::atomic<float> FLastFPS{0};
  std::atomic<bool> FPaused{true};
  std::atomic<bool> FChanged{false};
  std::atomic<bool> FHasHandler{false};
  TOnTimerEvent FOnTimer; // read and written on the main thread only
  // Where the thread waits for a synchronized tick; shared with the tick,
  // which may outlive the timer it came from.
  std::shared_ptr<THandOver> FHandOver;
  std::weak_ptr<bool> FLiveness;
  bool FWatched = false;
  std::shared_ptr<TTimerClock> FClock;
};
