// The CPU time of the whole process, for tests that check that something
// sleeps instead of spinning.
#pragma once

#include <ctime>

// Seconds of CPU time the process (all its threads) has used.
inline double ProcessCpuSeconds()
{
  return double(std::clock()) / CLOCKS_PER_SEC;
}
