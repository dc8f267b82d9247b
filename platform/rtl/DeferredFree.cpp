#include "platform/rtl/DeferredFree.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace deferred_free
{
namespace
{
struct TWaiting
{
  void* Object;
  TDestroy Destroy;
};

// One list per thread; the thread's end is a safe point of its own, and the
// main thread's comes before the program's static objects go.
class TWaitingList
{
public:
  ~TWaitingList() { Release(); }

  void Add(void* object, TDestroy destroy) noexcept
  {
    try
    {
      FList.push_back({object, destroy});
    }
    catch (...)
    {
      // Out of memory: the object cannot wait, and is kept for good rather
      // than destroyed under an engine call that may still use it.
      std::fputs("deferred free: an object could not be queued and is kept\n", stderr);
    }
  }

  void Release() noexcept
  {
    if (FReleasing)
      return;
    FReleasing = true;
    // A destructor may free more (a destroyed owner its parts); those join
    // the list and go in the same pass, in the order they were asked for.
    for (std::size_t i = 0; i < FList.size(); ++i)
    {
      const TWaiting waiting = FList[i];
      waiting.Destroy(waiting.Object);
    }
    FList.clear();
    FReleasing = false;
  }

  std::size_t Size() const noexcept { return FList.size(); }

private:
  std::vector<TWaiting> FList;
  bool FReleasing = false;
};

TWaitingList& ThisThreadsList()
{
  static thread_local TWaitingList list;
  return list;
}
} // namespace

void Defer(void* object, TDestroy destroy) noexcept
{
  ThisThreadsList().Add(object, destroy);
}

std::size_t Waiting() noexcept
{
  return ThisThreadsList().Size();
}
} // namespace deferred_free

void ProcessDeferredFrees() noexcept
{
  if (!deferred_free::InsideCallOut())
    deferred_free::ThisThreadsList().Release();
}
