// A mutex with a name: the thread holding it is known to hold it
// (HeldLocks.h), so a call out made under it is caught by name. Every lock
// the engine takes is one of these or a monitor. It is a standard lockable:
// std::lock_guard, std::unique_lock and std::condition_variable_any take it.
#pragma once

#include "platform/rtl/HeldLocks.h"

#include <mutex>

template <class Mutex>
class TNamedLock
{
public:
  // name: a literal saying whose lock it is ("the font lock").
  explicit constexpr TNamedLock(const char* name) noexcept : FName(name) {}
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;

  void lock()
  {
    FMutex.lock();
    held_locks::Acquired(FName);
  }
  bool try_lock()
  {
    if (!FMutex.try_lock())
      return false;
    held_locks::Acquired(FName);
    return true;
  }
  void unlock()
  {
    held_locks::Released(FName);
    FMutex.unlock();
  }

  const char* Name() const noexcept { return FName; }

private:
  Mutex FMutex;
  const char* FName;
};

using TNamedMutex = TNamedLock<std::mutex>;
using TNamedRecursiveMutex = TNamedLock<std::recursive_mutex>;
