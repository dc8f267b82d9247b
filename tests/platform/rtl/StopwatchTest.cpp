/*
 * Times short sleeps with a stopwatch and brackets every run between two raw time stamps, so a run
 * must last at least as long as its sleep and at most as long as the gap between the stamps. One
 * test stops, resumes and resets a watch, the other reads one that is still running. Only bounds
 * are compared, never an exact duration.
 */
#include "platform/rtl/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(TStopwatch, MeasuresOnlyWhileRunning)
{
  TStopwatch watch;
  EXPECT_FALSE(watch.IsRunning());
  EXPECT_EQ(watch.ElapsedTicks(), 0);

  // Each run lies between two time stamps; the sleeps give real lower bounds
  // against which a wrong tick unit shows.
  const auto before1 = TStopwatch::GetTimeStamp();
  watch.Start();
  std::this_thread::sleep_for(3ms);
  watch.Stop();
  const auto after1 = TStopwatch::GetTimeStamp();
  const int64_t first = watch.ElapsedTicks();
  // Multiplying before dividing keeps this exact: 3 * 10'000'000 / 1000 is 30'000 ticks for 3 ms.
  EXPECT_GE(first, 3 * TStopwatch::Frequency / 1000);
  EXPECT_LE(first, after1 - before1);
  EXPECT_EQ(watch.ElapsedTicks(), first) << "a stopped watch stands still";

  const auto before2 = TStopwatch::GetTimeStamp();
  watch.Start();
  watch.Start(); // no restart of the current run
  std::this_thread::sleep_for(2ms);
  watch.Stop();
  // A second Stop has no run to end. Adding the run again would push the sum past the upper bound
  // below.
  watch.Stop();
  const auto after2 = TStopwatch::GetTimeStamp();
  EXPECT_GE(watch.ElapsedTicks(), first + 2 * TStopwatch::Frequency / 1000) << "runs add up";
  EXPECT_LE(watch.ElapsedTicks(), first + after2 - before2);

  // Whole milliseconds with the rest cut off: 30'500 ticks read as 3.
  EXPECT_EQ(watch.ElapsedMilliseconds(), watch.ElapsedTicks() / 10'000);
  EXPECT_DOUBLE_EQ(watch.Elapsed(), watch.ElapsedTicks() / 1e7);

  watch.Reset();
  EXPECT_FALSE(watch.IsRunning());
  EXPECT_EQ(watch.ElapsedTicks(), 0);
}

TEST(TStopwatch, StartNewRunsAndTimeStampsUseTheSameTicks)
{
  static_assert(TStopwatch::Frequency == 10'000'000);
  const int64_t stamp1 = TStopwatch::GetTimeStamp();
  auto watch = TStopwatch::StartNew();
  EXPECT_TRUE(watch.IsRunning());
  std::this_thread::sleep_for(2ms);
  const int64_t running = watch.ElapsedTicks();
  const int64_t stamp2 = TStopwatch::GetTimeStamp();
  EXPECT_GE(running, 2 * TStopwatch::Frequency / 1000);
  // The stamps enclose both the start and the reading, so their distance is an upper limit.
  EXPECT_LE(running, stamp2 - stamp1);
  EXPECT_GE(watch.ElapsedTicks(), running) << "a running watch never goes back";
}
