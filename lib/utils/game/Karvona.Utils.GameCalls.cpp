#include "lib/utils/game/Karvona.Utils.GameCalls.h"

#include "platform/rtl/Log.h"
#include "platform/rtl/Threads.h"

#include <string>

namespace
{
// The call the game made that holds its handlers' errors now; null while
// a handler runs until that handler makes a call.
thread_local TGameCall* Outermost = nullptr;
thread_local TGameHandler* Running = nullptr;
// The innermost game monitor this thread holds and has not let go of.
thread_local TGameMonitorLock* HeldMonitors = nullptr;
} // namespace

TGameMonitorLock::TGameMonitorLock(const void* obj, const char* name) : FObject(obj), FName(name)
{
  TMonitor::Enter(obj, name);
  FOuter = HeldMonitors;
  HeldMonitors = this;
}

TGameMonitorLock::~TGameMonitorLock()
{
  HeldMonitors = FOuter;
  TMonitor::Exit(FObject);
}

TGameMonitorsLetGo::TGameMonitorsLetGo() : FHeld(HeldMonitors)
{
  for (TGameMonitorLock* lock = FHeld; lock; lock = lock->FOuter)
    TMonitor::Exit(lock->FObject);
  HeldMonitors = nullptr;
}

TGameMonitorsLetGo::~TGameMonitorsLetGo()
{
  EnterAll(FHeld);
  HeldMonitors = FHeld;
}

void TGameMonitorsLetGo::EnterAll(const TGameMonitorLock* lock)
{
  if (!lock)
    return;
  EnterAll(lock->FOuter);
  TMonitor::Enter(lock->FObject, lock->FName);
}

TGameHandler::TGameHandler() noexcept : FCall(Outermost), FOuter(Running)
{
  Outermost = nullptr;
  Running = this;
}

TGameHandler::~TGameHandler()
{
  Outermost = FCall;
  Running = FOuter;
}

TGameCall::TGameCall() noexcept : FOuter(Outermost), FUncaught(std::uncaught_exceptions())
{
  if (!FOuter)
    Outermost = this;
}

TGameCall::TGameCall(const char* freeing) noexcept : TGameCall()
{
  FFreeing = freeing;
}

TGameCall::~TGameCall() noexcept(false)
{
  if (FOuter)
    return;
  Outermost = nullptr;
  if (!FError || std::uncaught_exceptions() != FUncaught)
    return;
  if (!FFreeing)
    std::rethrow_exception(std::move(FError));
  try
  {
    std::rethrow_exception(std::move(FError));
  }
  catch (...)
  {
    HoldOrLogRaised(FFreeing);
  }
}

bool TGameCall::Hold(std::exception_ptr error) noexcept
{
  if (!Outermost)
    return false;
  if (!Outermost->FError)
    Outermost->FError = std::move(error);
  return true;
}

void HoldOrLogRaised(const char* where) noexcept
{
  const std::exception_ptr error = std::current_exception();
  if (TGameCall::Hold(error))
    return;
  // A free or farewell a handler set off outside any call of its own: the
  // call that handler runs in takes it.
  for (const TGameHandler* handler = Running; handler; handler = handler->FOuter)
    if (TGameCall* call = handler->FCall)
    {
      if (!call->FError)
        call->FError = error;
      return;
    }
  std::string what = "unknown exception";
  try
  {
    std::rethrow_exception(error);
  }
  catch (const std::exception& e)
  {
    what = e.what();
  }
  catch (...)
  {
  }
  Log.d(std::string("<ERROR> a handler raised ") + where + " - " + what);
}
