// The engine's locks each thread holds, by name. A lock the engine takes
// is a named one (NamedLock.h) or a monitor (Threads.h); both report here,
// so a call out to a game's code can tell that none is held: a handler
// that takes the same lock again, or waits for a thread that does, would
// hang. The sanitizer build checks it at every call out (FireEvent.h).
#pragma once

#include <string>

namespace held_locks
{
// How many locks the calling thread holds now (a re-entered one counts
// each time).
extern constinit thread_local unsigned GCount;

// Called by a lock once the calling thread holds it, and before it lets go.
// name lives as long as the program (a literal).
void Acquired(const char* name) noexcept;
void Released(const char* name) noexcept;

// The held locks' names, innermost first, separated by ", ".
std::string Describe();
} // namespace held_locks
