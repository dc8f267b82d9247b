// The contract between one fuzz target and its two drivers: libFuzzer
// (FuzzEntry.cpp) and the replay driver (ReplayMain.cpp) that the tests and
// tools/check run. Each <name>_fuzz.cpp defines kFuzzTarget and nothing the
// drivers call besides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

struct TFuzzTarget
{
  // File name endings the sweep tool hands to this target, lower case,
  // separated by spaces (".kmf .json").
  std::string_view Extensions;
  // The longest input the fuzzer makes.
  size_t MaxLength;
  // Reads one input held in memory, as the engine reads such a file, and
  // checks what the reader promises on success. Returns the facts of the
  // read ("entries=3 bytes=120"); raises the reader's exception on failure.
  std::string (*Read)(const uint8_t* data, size_t size);
  // Whether an exception is a failure the reader may report for bad input.
  // Anything else is a fault of the reader.
  bool (*IsExpectedFailure)(const std::exception& error);
};

extern const TFuzzTarget kFuzzTarget;

// IsExpectedFailure for a set of exception classes, derived ones included.
template <class... TExpected>
bool FuzzFailureOf(const std::exception& error)
{
  return (... || (dynamic_cast<const TExpected*>(&error) != nullptr));
}

// A broken promise found by a harness (a round trip that differs, a count
// that does not match): reported like a crash, with the reason.
[[noreturn]] void FuzzFinding(const std::string& reason);
