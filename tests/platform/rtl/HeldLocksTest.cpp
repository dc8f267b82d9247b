// Which locks the call-out lock check counts. Only the locks held across a
// whole scene, or a whole read or write of an archive, are held by design;
// every other lock the engine takes is counted, so a call out made under it
// is caught (the sanitizer build stops there, naming it).
#include "platform/rtl/HeldLocks.h"

#include <gtest/gtest.h>

TEST(HeldLocks, OnlyTheLocksHeldByDesignGoUncounted)
{
  struct TRow
  {
    const char* Name;
    bool Counted;
  };
  const TRow rows[] = {
    {"the message manager's lock", true},
    {"the font lock", true},
    {"the log's lock", true},
    {"the timer service's lock", true},
    {"the canvas lock", false},
    {"the viewport's frame lock", false},
    {"an archive reference's lock", false},
    {"an open archive reference", false},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    held_locks::Acquired(row.Name);
    EXPECT_EQ(held_locks::GCount, row.Counted ? 1u : 0u);
    held_locks::Released(row.Name);
    EXPECT_EQ(held_locks::GCount, 0u);
  }
}
