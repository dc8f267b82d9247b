// Makes something while this thread holds a named lock of the engine's
// kind: in the sanitizer build the lock check stops the test at any call out
// the making does, naming its site; elsewhere the making just runs.
#pragma once

#include "platform/rtl/NamedLock.h"

#include <mutex>

template <class F>
auto MadeUnderANamedLock(F&& make)
{
  static TNamedMutex lock("a test's named lock");
  const std::lock_guard hold(lock);
  return make();
}
