// The debug logger: Log.d(text) hands one line to the current sink. Lines
// reach the sink exactly as given (no prefix, no trimming), each whole in
// one call. A sink runs with no lock of the logger held, so lines from
// several threads may reach it at once: a sink that keeps them guards its
// own state (TLogCapture does).
#pragma once

#include "platform/rtl/NamedLock.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Receives one whole line, without a line terminator.
using TLogSink = std::function<void(const std::string& line)>;

class TLog
{
public:
  // Delivers text as one line; a sink set by SetSink is a game's code,
  // called through FireEvent.
  void d(const std::string& text) const;

  // Replaces the sink and returns the previous one (empty for the default);
  // an empty sink restores the default, which writes the line and "\n" to
  // stderr.
  TLogSink SetSink(TLogSink sink) const;
};

// Stateless, so it is usable from any static initializer; the state lives
// behind function-local statics in Log.cpp.
inline constexpr TLog Log{};

// Collects every line logged while it lives instead of passing it on, and
// puts the previous sink back when destroyed. For tests.
class TLogCapture
{
public:
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  std::vector<std::string> Lines() const;

private:
  mutable TNamedMutex FLock{"a log capture's lock"};
  std::vector<std::string> FLines;
  TLogSink FPrevious;
};
