// A handler of the game utilities may raise: the exception reaches whoever
// called the engine, and the engine is left as though the handler had
// returned. Each engine call that goes on after a handler holds a
// TGameCall; a handler fired through FireGameEvent that raises inside one is
// caught where it was called, the engine carries on with its work, and the
// outermost call raises the first such error once that work is done.
#pragma once

#include "platform/fmx/FireEvent.h"

#include <exception>
#include <initializer_list>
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

  // Keeps error for the outermost call under way on this thread (the first
  // one only); false when there is none, so the caller lets it go on.
  static bool Hold(std::exception_ptr error) noexcept;

private:
  const char* FFreeing = nullptr;
  TGameCall* FOuter;
  int FUncaught;
  std::exception_ptr FError;
};

// FireEvent, with a raising handler held by the call under way.
template <typename Event, typename... Args>
[[nodiscard]] TFired FireGameEvent(std::initializer_list<TWatched> watched, const Event& event, Args&&... args)
{
  if (!event)
    return TFired::NothingCalled();
  const TFired fired(watched);
  try
  {
    static_cast<void>(FireEvent({}, event, std::forward<Args>(args)...));
  }
  catch (...)
  {
    if (!TGameCall::Hold(std::current_exception()))
      throw;
  }
  return fired;
}

// Inside a catch block of a destructor or farewell, which raises nothing:
// the call under way takes the error, else it is logged.
void HoldOrLogRaised(const char* where) noexcept;
