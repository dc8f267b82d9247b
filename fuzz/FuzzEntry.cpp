// libFuzzer's entry: one input through the target's reader. An expected
// failure is a normal outcome; any other exception leaves the function, so
// the process aborts and libFuzzer keeps the input as a crash.
#include "fuzz/FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

void FuzzFinding(const std::string& reason)
{
  std::fprintf(stderr, "fuzz finding: %s\n", reason.c_str());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  try
  {
    (void)kFuzzTarget.Read(data, size);
  }
  catch (const std::exception& error)
  {
    if (!kFuzzTarget.IsExpectedFailure(error))
      throw;
  }
  return 0;
}
