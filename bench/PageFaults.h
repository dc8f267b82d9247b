// Minor page faults per iteration, as a benchmark counter. Fresh pages are
// expensive on virtual machines, and their count does not depend on the
// machine's load, so it shows memory behaviour where wall-clock time is noisy.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace karvona::bench
{

inline long MinorFaultsSoFar()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Construct before the timed loop; the destructor stores "faults" per iteration.
class TPageFaultCounter
{
public:
  explicit TPageFaultCounter(benchmark::State& state) : FState(state), FStart(MinorFaultsSoFar()) {}
  ~TPageFaultCounter()
  {
    const auto iterations = static_cast<double>(FState.iterations());
    if (iterations > 0)
      FState.counters["faults"] = static_cast<double>(MinorFaultsSoFar() - FStart) / iterations;
  }
  TPageFaultCounter(const TPageFaultCounter&) = delete;
  TPageFaultCounter& operator=(const TPageFaultCounter&) = delete;

private:
  benchmark::State& FState;
  long FStart;
};

}  // namespace karvona::bench
