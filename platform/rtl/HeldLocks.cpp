#include "platform/rtl/HeldLocks.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace held_locks
{
constinit thread_local unsigned GCount = 0;

namespace
{
// The names, outermost first; deeper nesting than this is counted but not
// named.
constexpr unsigned MaxNamed = 16;
constinit thread_local std::array<const char*, MaxNamed> GNames{};

// Held across a game's code by design, so they are not counted. For a whole
// scene: the canvas lock (BeginScene to EndScene) and the viewport's frame
// lock; both are re-entrant and the main thread's; a handler may draw and
// re-enter, and never waits on a thread that draws (Handlers, rule 4). For
// a whole read or write of an archive: the reference's monitor, and a
// caller's Open of it until its Close; the archive's compression handlers
// run under it, and a write runs the package's events; a handler may
// re-enter the reference on its thread but must not wait on another thread
// that uses the same archive.
bool HeldByDesign(const char* name) noexcept
{
  if (name == nullptr)
    return false;
  for (const char* designed : {"the canvas lock", "the viewport's frame lock", "an archive reference's lock",
                               "an open archive reference"})
    if (std::strcmp(name, designed) == 0)
      return true;
  return false;
}
} // namespace

void Acquired(const char* name) noexcept
{
  if (HeldByDesign(name))
    return;
  if (GCount < MaxNamed)
    GNames[GCount] = name;
  ++GCount;
}

void Released(const char* name) noexcept
{
  if (GCount == 0 || HeldByDesign(name))
    return;
  --GCount;
  // Locks are mostly let go innermost first; one let go out of order takes
  // its own name out, so the rest stay named.
  if (GCount < MaxNamed && GNames[GCount] != name)
    for (unsigned i = GCount; i-- > 0;)
      if (i < MaxNamed && GNames[i] == name)
      {
        for (unsigned j = i; j + 1 <= GCount && j + 1 < MaxNamed; ++j)
          GNames[j] = GNames[j + 1];
        break;
      }
}

namespace
{
// A monitor held through TMonitorLock is named by its object's class, as
// the compiler spells it; other names read as they are.
std::string Readable(const char* name)
{
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         std::free);
  if (status == 0 && demangled)
    return std::string("the monitor of a ") + demangled.get();
  return name;
}
} // namespace

std::string Describe()
{
  std::string text;
  for (unsigned i = GCount; i-- > 0;)
  {
    if (!text.empty())
      text += ", ";
    text += i < MaxNamed && GNames[i] ? Readable(GNames[i]) : "(unnamed)";
  }
  return text;
}
} // namespace held_locks
