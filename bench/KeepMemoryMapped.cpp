// main() for benchmarks over large buffers. Freed memory stays mapped (32 MiB
// is glibc's largest mmap threshold), so every iteration measures the work
// rather than how fast the machine maps fresh pages, which varies a lot
// between machines.
#include <benchmark/benchmark.h>

#include <malloc.h>

int main(int argc, char** argv)
{
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
