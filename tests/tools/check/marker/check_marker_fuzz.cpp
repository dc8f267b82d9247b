// A test-only fuzz target for tools/check: its outcome is written in the
// input, so one folder shows every kind of sweep line.
#include "fuzz/FuzzTarget.h"

#include "platform/rtl/Exceptions.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace
{

std::string Read(const uint8_t* data, size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("CRASH-MARKER") != std::string_view::npos)
    std::raise(SIGSEGV);
  if (text.find("HANG-MARKER") != std::string_view::npos)
    std::this_thread::sleep_for(std::chrono::hours(1));
  if (text.find("FAIL-MARKER") != std::string_view::npos)
    throw EArgumentException("marker says fail\nover two lines");
  return "bytes=" + std::to_string(size);
}

}  // namespace

const TFuzzTarget kFuzzTarget{
  .Extensions = ".txt .mark",
  .MaxLength = 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<EArgumentException>,
};
