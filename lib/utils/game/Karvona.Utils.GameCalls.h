// A handler of the game utilities may raise: the exception reaches the code
// that made the engine call the handler ran in, and the engine is left as
// though the handler had returned. Each engine call that goes on after a
// handler holds a TGameCall; a handler fired through FireGameEvent that
// raises inside one is caught where it was called, the engine carries on
// with its work, and the call the game made raises the first such error
// once that work is done. Calls the engine makes inside that work join it;
// a call a handler makes is the game's again, so a raise from a handler it
// reaches comes out of that call, into the handler that made it.
#pragma once

#include "platform/fmx/FireEvent.h"

#include <exception>
#include <initializer_list>
#include <type_traits>
#include <typeinfo>
#include <utility>

class TGameCall
{
public:
  TGameCall() noexcept;
  // A free raises nothing (it runs from deleters and destructors): as the
  // outermost call, it logs the error, naming where.
  explicit TGameCall(const char* freeing) noexcept;
  // Raises the error a handler left here, unless another error is already
  // on its way out through this call.
  ~TGameCall() noexcept(false);
  TGameCall(const TGameCall&) = delete;
  TGameCall& operator=(const TGameCall&) = delete;

  // Keeps error for the call the game made that is under way on this
  // thread (the first one only); false when there is none, so the caller
  // lets it go on.
  static bool Hold(std::exception_ptr error) noexcept;

private:
  friend class TGameHandler;
  friend void HoldOrLogRaised(const char* where) noexcept;
  const char* FFreeing = nullptr;
  TGameCall* FOuter;
  int FUncaught;
  std::exception_ptr FError;
};

// Marks a handler running: the engine calls it makes are the game's, each
// raising what its own handlers raise; the call under way outside it is
// set aside until the handler returns.
class TGameHandler
{
public:
  TGameHandler() noexcept;
  ~TGameHandler();
  TGameHandler(const TGameHandler&) = delete;
  TGameHandler& operator=(const TGameHandler&) = delete;

private:
  friend void HoldOrLogRaised(const char* where) noexcept;
  TGameCall* FCall;
  TGameHandler* FOuter;
};

// An object's monitor held by a method of the game utilities (the
// inventory's members, manufacturers and processes). A game event fired
// under it lets go of every such monitor this thread holds while the
// handler runs and takes them again after (FireGameEvent): no engine lock is
// held while a game's code runs, and a holder looks again after each event
// anyway, as for a handler on this thread. Scoped, like TMonitorLock.
class TGameMonitorLock
{
public:
  template <class T>
    requires(!std::is_void_v<T>)
  explicit TGameMonitorLock(const T* obj) : TGameMonitorLock(static_cast<const void*>(obj), typeid(T).name())
  {
  }
  TGameMonitorLock(const void* obj, const char* name);
  ~TGameMonitorLock();
  TGameMonitorLock(const TGameMonitorLock&) = delete;
  TGameMonitorLock& operator=(const TGameMonitorLock&) = delete;

private:
  friend class TGameMonitorsLetGo;
  const void* FObject;
  const char* FName;
  TGameMonitorLock* FOuter;
};

// Lets go of this thread's TGameMonitorLocks for its scope, innermost
// first, and takes them again in the order they were taken.
class TGameMonitorsLetGo
{
public:
  TGameMonitorsLetGo();
  ~TGameMonitorsLetGo();
  TGameMonitorsLetGo(const TGameMonitorsLetGo&) = delete;
  TGameMonitorsLetGo& operator=(const TGameMonitorsLetGo&) = delete;

private:
  static void EnterAll(const TGameMonitorLock* lock);
  TGameMonitorLock* FHeld;
};

// FireEvent, with a raising handler held by the call under way, and the
// game utilities' monitors let go of (TGameMonitorLock). The site
// (the caller's line and its watched objects) is handed on, so the call-out
// switch names and moves each caller's call of its own.
template <typename Event, typename... Args>
[[nodiscard]] TFired FireGameEvent(const TCallOutSite& site, const Event& event, Args&&... args)
{
  if (!event && !callout_detail::Watching())
    return TFired::NothingCalled();
  const TFired fired(site.Watched);
  try
  {
    const TGameMonitorsLetGo unlocked;
    const TGameHandler running;
    static_cast<void>(FireEvent(site, event, std::forward<Args>(args)...));
  }
  catch (...)
  {
    if (!TGameCall::Hold(std::current_exception()))
      throw;
  }
  return fired;
}

// Inside a catch block of a destructor or farewell, which raises nothing:
// the call under way takes the error (under a handler that made no call,
// the call the handler runs in), else it is logged.
void HoldOrLogRaised(const char* where) noexcept;
