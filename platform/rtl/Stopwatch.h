// TStopwatch: measures elapsed time on the monotonic clock in ticks of
// 100 ns. A value type; a default-constructed stopwatch is stopped at zero.
#pragma once

#include <cstdint>

class TStopwatch
{
public:
  // Ticks per second of ElapsedTicks and GetTimeStamp.
  static constexpr int64_t Frequency = 10'000'000;

  // The monotonic clock now, in ticks; only differences are meaningful.
  static int64_t GetTimeStamp();

  static TStopwatch StartNew();

  // Start and Stop do nothing when already running or stopped; a restart
  // keeps adding to the time measured so far.
  void Start();
  void Stop();
  // Stops and clears the measured time.
  void Reset();

  bool IsRunning() const { return FRunning; }

  int64_t ElapsedTicks() const;
  int64_t ElapsedMilliseconds() const; // whole milliseconds, truncated
  double Elapsed() const;              // seconds

private:
  int64_t FElapsed = 0; // ticks of the finished runs
  int64_t FStartTimeStamp = 0;
  bool FRunning = false;
};
