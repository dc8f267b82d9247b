// Frees asked for while a game's code runs inside an engine call.
//
// The engine calls a game's code (a handler, a sink, a callback, a finder)
// only through FireEvent, which counts how deep such calls are nested on
// the calling thread. While that depth is above zero, an engine call further
// up the stack may still hold any object the game's code frees. So a free
// asked for then runs the object's farewell at once (it leaves every list,
// its guarded references read nil, whoever listens is told) and keeps its
// memory whole until a safe point, where no engine call runs on the thread:
// a turn of the application's loop, the end of a frame timer's tick, the
// program's or the thread's end, or ProcessDeferredFrees, which a game (or a
// test) calls between engine calls. A free asked for outside every call out
// is carried out at once.
#pragma once

#include <cstddef>
#include <new>

namespace deferred_free
{
namespace detail
{
inline thread_local unsigned GCallOutDepth = 0;
}

// Whether a game's code runs on this thread inside an engine call.
inline bool InsideCallOut() noexcept
{
  return detail::GCallOutDepth != 0;
}

// Counts a call of a game's code for its scope (FireEvent's).
class TCallOutScope
{
public:
  TCallOutScope() noexcept { ++detail::GCallOutDepth; }
  ~TCallOutScope() { --detail::GCallOutDepth; }
  TCallOutScope(const TCallOutScope&) = delete;
  TCallOutScope& operator=(const TCallOutScope&) = delete;
};

// Runs destroy(object) at this thread's next safe point. The object's
// farewell has run; destroy runs its destructor and returns its memory.
using TDestroy = void (*)(void* object) noexcept;
void Defer(void* object, TDestroy destroy) noexcept;

// How many objects wait on this thread.
std::size_t Waiting() noexcept;

// The destructor and the memory of a polymorphic object made by new.
template <class T>
void DestroyNow(T* object) noexcept
{
  void* block = dynamic_cast<void*>(object);
  object->~T();
  ::operator delete(block);
}

// The destroying operator delete of a class that is no TObject (a bitmap,
// a canvas): outside a call out, a plain delete; inside one, the farewell
// now (its lifetime ends: guarded references read nil) and the rest waits.
// waits marks an object already waiting, which a second delete leaves alone.
template <class T, class F>
void DeleteOrWait(T* object, bool& waits, F&& farewell) noexcept
{
  if (waits)
    return;
  if (!InsideCallOut())
  {
    DestroyNow(object);
    return;
  }
  waits = true;
  farewell();
  Defer(object, +[](void* waiting) noexcept { DestroyNow(static_cast<T*>(waiting)); });
}
} // namespace deferred_free

// A safe point: destroys every object whose free waits on this thread,
// also those their destruction frees. Inside a call out (a loop run from a
// handler) it destroys nothing.
void ProcessDeferredFrees() noexcept;
