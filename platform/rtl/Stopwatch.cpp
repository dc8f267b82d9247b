/*
 * Measures time as ticks of a steady clock: finished runs add up in FElapsed, and a run in
 * progress counts from FStartTimeStamp.
 */
#include "platform/rtl/Stopwatch.h"

#include <chrono>

int64_t TStopwatch::GetTimeStamp()
{
  using TTicks = std::chrono::duration<int64_t, std::ratio<1, Frequency>>;
  return std::chrono::duration_cast<TTicks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TStopwatch TStopwatch::StartNew()
{
  TStopwatch watch;
  watch.Start();
  return watch;
}

void TStopwatch::Start()
{
  if (FRunning)
    return;
  FStartTimeStamp = GetTimeStamp();
  FRunning = true;
}

void TStopwatch::Stop()
{
  if (!FRunning)
    return;
  FElapsed += GetTimeStamp() - FStartTimeStamp;
  FRunning = false;
}

void TStopwatch::Reset()
{
  FElapsed = 0;
  FRunning = false;
}

int64_t TStopwatch::ElapsedTicks() const
{
  // The run in progress is added on the fly and stored nowhere, so reading a running stopwatch
  // does not disturb it.
  return FRunning ? FElapsed + (GetTimeStamp() - FStartTimeStamp) : FElapsed;
}

int64_t TStopwatch::ElapsedMilliseconds() const
{
  // 10,000 ticks make a millisecond: 25,999 ticks give 2.
  return ElapsedTicks() / (Frequency / 1000);
}

double TStopwatch::Elapsed() const
{
  return static_cast<double>(ElapsedTicks()) / Frequency;
}
