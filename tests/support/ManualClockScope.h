// Puts the timer service on a manual clock for the scope's lifetime. As the
// first member of a fixture it is in place before any later member creates a
// timer or reads the time, so nothing a test checks starts on real time.
#pragma once

#include "platform/fmx/Timer.h"

#include <memory>

class TManualClockScope
{
public:
  TManualClockScope() { TTimerService::Instance().SetClock(Clock); }
  ~TManualClockScope() { TTimerService::Instance().SetClock(nullptr); }
  TManualClockScope(const TManualClockScope&) = delete;
  TManualClockScope& operator=(const TManualClockScope&) = delete;

  TManualClock& operator*() const { return *Clock; }
  TManualClock* operator->() const { return Clock.get(); }

  const std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
};
