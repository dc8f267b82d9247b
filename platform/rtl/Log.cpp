#include "platform/rtl/Log.h"
#include "platform/rtl/NamedLock.h"

#include <cstdio>
#include <memory>
#include <utility>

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

// Re-entrant, so a sink may log or replace the sink; the sink is shared, so
// one that replaces itself runs on to its end.
struct TLogState
{
  TNamedRecursiveMutex Lock{"the log's lock"};
  std::shared_ptr<const TLogSink> Sink = std::make_shared<const TLogSink>(WriteToStderr);
};

// The sink delivering a line on this thread: a line it logs itself goes to
// stderr instead of back into it, which would never end.
thread_local const TLogSink* Delivering = nullptr;

TLogState& State()
{
  static TLogState state;
  return state;
}

} // namespace

// The sink may log (its own lines go to stderr) or replace the sink; what it
// raises reaches the caller and leaves the logger as it was.
void TLog::d(const std::string& text) const
{
  TLogState& state = State();
  std::lock_guard lock(state.Lock);
  const std::shared_ptr<const TLogSink> sink = state.Sink;
  if (Delivering == sink.get())
  {
    WriteToStderr(text);
    return;
  }
  struct TRestore
  {
    const TLogSink* Outer;
    ~TRestore() { Delivering = Outer; }
  } restore{std::exchange(Delivering, sink.get())};
  (*sink)(text);
}

TLogSink TLog::SetSink(TLogSink sink) const
{
  TLogState& state = State();
  std::lock_guard lock(state.Lock);
  TLogSink previous = *state.Sink;
  state.Sink = std::make_shared<const TLogSink>(sink ? std::move(sink) : TLogSink(WriteToStderr));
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
