// The imaging lock is a monitor, which the lock check counts: a call out made
// under it stops the sanitizer build at once, naming it.
#include "lib/imaging/Karvona.Imaging.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

TEST(ImagingLockDeathTest, ACallOutUnderTheImagingLockIsNamed)
{
  if (!KARVONA_CALLOUT_LOCK_CHECK)
    GTEST_SKIP() << "the sanitizer build checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
    {
      const TMonitorLock hold(ImagingLock(), "the imaging lock");
      const TEvent<void()> none;
      (void)FireEvent({}, none);
    },
    "ImagingLockTest.cpp:[0-9]+: a call out while holding the imaging lock");
}
