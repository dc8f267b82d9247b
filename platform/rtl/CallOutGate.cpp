// The call-out path's gate in a program of the run-time library alone: its
// own call outs (the log's sink, work handed to the main thread, the clock
// and GUID sources) pass FireEvent (platform/fmx/FireEvent.h, whose calls
// are inline), which asks this gate. Where the call-out switch is linked
// (platform/fmx/CallOut.cpp, in every program of the class library and
// above), its definitions replace these weak ones; they stand alone in this
// file, so the linker takes it only where the switch is missing.
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/HeldLocks.h"

#include <cstdio>
#include <cstdlib>

namespace callout_detail
{
[[gnu::weak]] bool GArmed = false;

// The lock check alone: no switch makes a move here.
[[gnu::weak]] bool Intercept(const TCallOutSite& site)
{
#if KARVONA_CALLOUT_LOCK_CHECK
  if (held_locks::GCount != 0)
  {
    std::fprintf(stderr, "%s:%u: a call out while holding %s\n", site.File, site.Line,
                 held_locks::Describe().c_str());
    std::fflush(stderr);
    std::abort();
  }
#else
  static_cast<void>(site);
#endif
  return false;
}
} // namespace callout_detail
