/*
 * Checks that text given to Log.d reaches the installed sink unchanged, whole and in order for
 * each thread. A TLogCapture takes the sink's place while it is in scope and collects the lines,
 * whereas the last test reads standard error to see the default sink. The sink belongs to the
 * shared Log object, so every test ends with the default one back in place.
 */
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

TEST(Log, LinesReachTheSinkExactlyAsGiven)
{
  const std::vector<std::string> texts = {
      "rendering aborted - context not assigned",
      "",
      "  leading and trailing blanks  ",
      "failed to load animation from file implicitly:\r\x13walk.dae",
      "two\nlines in one call",
      "UTF-8: \xC3\xA4\xE2\x82\xAC",
  };
  TLogCapture capture;
  for (const auto& text : texts)
    Log.d(text);
  EXPECT_EQ(capture.Lines(), texts);
}

TEST(Log, LinesFromSeveralThreadsAreWholeAndInOrder)
{
  constexpr int Threads = 6, Lines = 2000;
  const std::string padding(200, '.');
  TLogCapture capture;
  // Holds the threads until all six have arrived, so that their calls overlap instead of running
  // one thread after another.
  std::latch start(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < Lines; ++i)
        Log.d(std::to_string(t) + " " + std::to_string(i) + " " + padding);
    });
  for (auto& thread : threads)
    thread.join();

  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), size_t{Threads * Lines});
  // Threads may interleave freely, but the numbers from one thread must count up from 0 without
  // gaps or repeats.
  std::vector<int> next(Threads, 0);
  for (const auto& line : lines)
  {
    // For "3 17 ..." the blanks are at 1 and 4, which gives t = 3 and i = 17.
    const size_t first = line.find(' '), second = line.find(' ', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    ASSERT_EQ(line.substr(second + 1), padding) << "torn line: " << line;
    const int t = std::stoi(line.substr(0, first));
    const int i = std::stoi(line.substr(first + 1, second - first - 1));
    ASSERT_TRUE(t >= 0 && t < Threads) << line;
    EXPECT_EQ(i, next[t]++) << "thread " << t;
  }
}

TEST(Log, CapturesNestAndRestoreTheSinkBefore)
{
  TLogCapture outer;
  Log.d("a");
  {
    TLogCapture inner;
    Log.d("b");
    EXPECT_EQ(inner.Lines(), std::vector<std::string>{"b"});
  }
  Log.d("c");
  EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"a", "c"}));
}

TEST(Log, DefaultSinkWritesEachLineToStderr)
{
  testing::internal::CaptureStderr();
  Log.d("first");
  Log.d("second\r");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond\r\n");

  // A replaced sink is put back to the default by an empty one.
  Log.SetSink([](const std::string&) {});
  Log.SetSink(nullptr);
  testing::internal::CaptureStderr();
  Log.d("third");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "third\n");
}
