#include "platform/rtl/Log.h"

#include "platform/fmx/FireEvent.h"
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

// The lock guards the sink's slot only: a sink runs with no lock held, so
// it may log, replace the sink or wait on a thread that logs. The sink is
// shared, so one that replaces itself runs on to its end.
struct TLogState
{
  TNamedMutex Lock{"the log's lock"};
  const std::shared_ptr<const TLogSink> Default = std::make_shared<const TLogSink>(WriteToStderr);
  std::shared_ptr<const TLogSink> Sink = Default;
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
  std::shared_ptr<const TLogSink> sink;
  {
    std::lock_guard lock(state.Lock);
    sink = state.Sink;
  }
  if (sink == state.Default || Delivering == sink.get())
  {
    WriteToStderr(text);
    return;
  }
  struct TRestore
  {
    const TLogSink* Outer;
    ~TRestore() { Delivering = Outer; }
  } restore{std::exchange(Delivering, sink.get())};
  // A game's sink: the one call out of the log.
  static_cast<void>(FireEvent({}, *sink, text));
}

TLogSink TLog::SetSink(TLogSink sink) const
{
  TLogState& state = State();
  std::lock_guard lock(state.Lock);
  // The default goes back as an empty sink, which sets it again.
  TLogSink previous = state.Sink == state.Default ? TLogSink() : *state.Sink;
  state.Sink = sink ? std::make_shared<const TLogSink>(std::move(sink)) : state.Default;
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
