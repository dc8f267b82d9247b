#include "platform/fmx/Application.h"

#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"

#include <atomic>
#include <cmath>

namespace
{
std::atomic<bool>& TerminatedFlag()
{
  static std::atomic<bool> flag{false};
  return flag;
}

// Longest sleep without timers; queued work and Terminate wake it earlier.
constexpr unsigned IdleWaitMs = 1000;
} // namespace

void TApplication::ProcessMessages() const
{
  if (!TThread::IsMainThread())
    throw EInvalidOperation("ProcessMessages must run on the main thread");
  CheckSynchronize(0);
  TTimerService::Instance().FireDueTimers();
}

void TApplication::Run() const
{
  TerminatedFlag() = false;
  while (!TerminatedFlag())
  {
    ProcessMessages();
    if (TerminatedFlag())
      break;
    const double in = TTimerService::Instance().NextDueIn();
    const unsigned waitMs = in < 0 ? IdleWaitMs : static_cast<unsigned>(std::ceil(in * 1000.0));
    if (waitMs > 0)
      CheckSynchronize(waitMs);
  }
}

void TApplication::Terminate() const
{
  TerminatedFlag() = true;
  // Wakes a loop that waits for queued work.
  if (!TThread::IsMainThread())
    TThread::Queue([] {});
}

bool TApplication::Terminated() const
{
  return TerminatedFlag();
}
