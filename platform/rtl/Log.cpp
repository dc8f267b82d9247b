#include "platform/rtl/Log.h"

#include <cstdio>

namespace
{

void WriteToStderr(const std::string& line)
{
  // One write per line keeps it whole even when other code shares stderr.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct TLogState
{
  std::mutex Lock;
  TLogSink Sink = WriteToStderr;
};

TLogState& State()
{
  static TLogState state;
  return state;
}

} // namespace

void TLog::d(const std::string& text) const
{
  TLogState& state = State();
  std::lock_guard lock(state.Lock);
  state.Sink(text);
}

TLogSink TLog::SetSink(TLogSink sink) const
{
  TLogState& state = State();
  std::lock_guard lock(state.Lock);
  TLogSink previous = std::move(state.Sink);
  state.Sink = sink ? std::move(sink) : TLogSink(WriteToStderr);
  return previous;
}

TLogCapture::TLogCapture()
{
  FPrevious = Log.SetSink([this](const std::string& line) {
    std::lock_guard lock(FLock);
    FLines.push_back(line);
  });
}

TLogCapture::~TLogCapture()
{
  Log.SetSink(std::move(FPrevious));
}

std::vector<std::string> TLogCapture::Lines() const
{
  std::lock_guard lock(FLock);
  return FLines;
}
