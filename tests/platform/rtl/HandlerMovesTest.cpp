// What a user's code does from the run-time library's call-outs - the log
// sink, the clock and GUID sources, work handed to the main thread, a
// stream's Read or Write under a compression stream - free the sender, free
// its owner, stop or restart it, clear the queue, set the property being
// applied, or raise: each call ends without a hang or a touch of what went,
// and the library is used the ordinary way afterwards.
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HeldLocks.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/ZLib.h"
#include "tests/support/Deadline.h"
#include "tests/support/HandlerMoves.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using HandlerMoves::EHandlerRaised;
using HandlerMoves::RaiseFromHandler;

namespace
{

struct TRow
{
  const char* Function;
  const char* Move;
  std::function<void()> Run;
};

void RunRows(const std::vector<TRow>& rows)
{
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(std::string(row.Function) + ": " + row.Move);
    TDeadline deadline(std::string(row.Function) + ": " + row.Move);
    row.Run();
  }
}

// ---------------------------------------------------------------------------
// Log.d's sink

// A sink of the user's, holding state of its own that it reads after the
// move: a sink freed while it runs shows under asan.
struct TUserSink
{
  std::shared_ptr<std::vector<std::string>> Lines = std::make_shared<std::vector<std::string>>();
  TLogSink Make(std::function<void()> move)
  {
    return [lines = Lines, move, text = std::string(64, 'x')](const std::string& line) {
      if (line == "move" && move)
        move();
      lines->push_back(line + (text.empty() ? "?" : ""));
    };
  }
};

std::vector<TRow> LogRows()
{
  const auto row = [](const char* move, std::function<void(TUserSink&, TUserSink&)> act, int firstAfter,
                      int secondAfter) {
    return TRow{"TLog::d", move, [act, firstAfter, secondAfter] {
                  TLogCapture restore; // puts the sink before the row back
                  TUserSink first, second;
                  Log.SetSink(first.Make([&] { act(first, second); }));
                  Log.d("move");
                  Log.d("after");
                  EXPECT_EQ(static_cast<int>(first.Lines->size()), 1 + firstAfter);
                  EXPECT_EQ(static_cast<int>(second.Lines->size()), secondAfter);
                }};
  };
  return {
    row("free the sender (the sink replaces itself)", [](TUserSink&, TUserSink&) { Log.SetSink(nullptr); }, 0, 0),
    row("set the property being applied (another sink)",
        [](TUserSink&, TUserSink& second) { Log.SetSink(second.Make(nullptr)); }, 0, 1),
    row("set the property being applied (the same sink)",
        [](TUserSink& first, TUserSink&) { Log.SetSink(first.Make(nullptr)); }, 1, 0),
    row("log from the sink", [](TUserSink&, TUserSink&) { Log.d("nested line, to stderr"); }, 1, 0),
    {"TLog::d", "raise",
     [] {
       TLogCapture restore;
       TUserSink first;
       Log.SetSink(first.Make(RaiseFromHandler));
       EXPECT_THROW(Log.d("move"), EHandlerRaised);
       // The logger is whole: the next line reaches the sink, not stderr.
       Log.d("after");
       EXPECT_EQ(*first.Lines, std::vector<std::string>{"after"});
       // And another thread is not shut out.
       std::thread([] { Log.d("from another thread"); }).join();
       EXPECT_EQ(first.Lines->size(), 2u);
     }},
    // The sink runs under no lock of the logger: it may wait on a thread
    // that logs, and its own call outs pass the lock check.
    {"TLog::d", "wait on another thread that logs",
     [] {
       TLogCapture restore;
       TUserSink first;
       unsigned held = 99;
       Log.SetSink(first.Make([&held] {
         held = held_locks::GCount;
         std::thread([] { Log.d("from another thread"); }).join();
       }));
       Log.d("move");
       EXPECT_EQ(held, 0u) << "the sink ran under " << held << " of the engine's locks";
       EXPECT_EQ(*first.Lines, (std::vector<std::string>{"from another thread", "move"}));
     }},
  };
}

// ---------------------------------------------------------------------------
// Now's clock and TGUID::NewGuid's random source

template <class TFunction, class TResult>
std::vector<TRow> SourceRows(const char* function, TFunction (*set)(TFunction), std::function<TResult()> call,
                             TResult first, TResult second)
{
  // next: whether the second call's result is the one expected.
  const auto row = [=](const char* move, std::function<void()> act, TResult expected,
                       std::function<bool(TResult)> next) {
    return TRow{function, move, [=] {
                  bool moved = false;
                  const TFunction previous = set([&moved, act, first, text = std::string(64, 'x')] {
                    if (!moved)
                    {
                      moved = true;
                      act();
                    }
                    return text.empty() ? TResult{} : first;
                  });
                  EXPECT_EQ(call(), expected);
                  EXPECT_TRUE(next(call()));
                  set(previous);
                }};
  };
  const TFunction other = [second] { return second; };
  return {
    row("free the sender (the source resets itself)", [set] { set(nullptr); }, first,
        [first](TResult next) { return next != first; }),
    row("set the property being applied", [set, other] { set(other); }, first,
        [second](TResult next) { return next == second; }),
    {function, "raise",
     [=] {
       const TFunction previous = set([first, raised = std::make_shared<bool>(false)]() -> TResult {
         if (!*raised)
         {
           *raised = true;
           RaiseFromHandler();
         }
         return first;
       });
       EXPECT_THROW(call(), EHandlerRaised);
       EXPECT_EQ(call(), first);
       set(previous);
     }},
  };
}

// ---------------------------------------------------------------------------
// Work handed to the main thread

// Runs on this thread once its run has wholly ended, the object left alone.
struct TRunEnded
{
  std::promise<void>* Ended = nullptr;
  ~TRunEnded()
  {
    if (Ended)
      Ended->set_value();
  }
};

// A thread whose body hands work to the main thread (Synchronize, or Queue
// tied to it) and keeps nothing of its object in use across the hand-over.
class THandingThread : public TThread
{
public:
  enum class TWay { Synchronize, QueueTwice };

  THandingThread(TWay way, TThreadProcedure work, std::promise<void>* ended, std::atomic<int>* outcome)
    : FWay(way), FWork(std::move(work)), FEnded(ended), FOutcome(outcome)
  {
  }
  ~THandingThread() override
  {
    Terminate();
    if (Started())
      WaitFor();
  }

protected:
  void Execute() override
  {
    thread_local TRunEnded ended;
    ended.Ended = FEnded;
    const TThreadProcedure work = FWork;
    std::atomic<int>* const outcome = FOutcome;
    if (FWay == TWay::QueueTwice)
    {
      Queue(this, work);
      Queue(this, work);
      Queue([outcome] { *outcome += 100; });
      return;
    }
    try
    {
      Synchronize(work);
      *outcome = 1;
    }
    catch (const EHandlerRaised&)
    {
      *outcome = 2;
      // Whole after the raise: the queue takes the next hand-over.
      Synchronize([outcome] { *outcome += 10; });
      return;
    }
    catch (const EInvalidOperation&)
    {
      *outcome = 3;
      throw;
    }
  }

private:
  TWay FWay;
  TThreadProcedure FWork;
  std::promise<void>* FEnded;
  std::atomic<int>* FOutcome;
};

// Pumps until the thread's run has ended: the row's moves never leave the
// pump waiting on a freed object.
void PumpUntil(std::future<void>& ended)
{
  while (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    CheckSynchronize(10);
}

struct TThreadWorld
{
  explicit TThreadWorld(THandingThread::TWay way) : Way(way)
  {
    Thread = std::make_unique<THandingThread>(way, [this] { Work(); }, &Ended, &Outcome);
    EndedFuture = Ended.get_future();
  }
  void Start()
  {
    Thread->Start();
    // Queued work runs once the thread has ended, so that no wait of a
    // destructor pumps it earlier.
    if (Way == THandingThread::TWay::QueueTwice)
      EndedFuture.wait();
    else
      PumpUntil(EndedFuture);
    if (Thread)
      Thread->WaitFor();
    CheckSynchronize();
  }

  THandingThread::TWay Way;
  std::function<void()> Move;
  int Runs = 0;
  std::promise<void> Ended;
  std::future<void> EndedFuture;
  std::atomic<int> Outcome{0};
  std::unique_ptr<THandingThread> Thread;

private:
  void Work()
  {
    if (Runs++ == 0 && Move)
      Move();
  }
};

// A capture that counts its copies alive.
struct TCaptureProbe
{
  static inline int Live = 0;
  TCaptureProbe() { ++Live; }
  TCaptureProbe(const TCaptureProbe&) { ++Live; }
  ~TCaptureProbe() { --Live; }
};

std::vector<TRow> ThreadRows()
{
  using TWay = THandingThread::TWay;
  std::vector<TRow> rows;
  const auto row = [&rows](const char* function, TWay way, const char* move,
                           std::function<void(TThreadWorld&)> act, std::function<void(TThreadWorld&)> check) {
    rows.push_back({function, move, [=] {
                      TLogCapture capture;
                      TThreadWorld world(way);
                      world.Move = [&world, act] { act(world); };
                      world.Start();
                      check(world);
                    }});
  };
  const auto freeSender = [](TThreadWorld& w) { w.Thread.reset(); };
  // The thread's Synchronize raises, so its body stops; no wait, no touch.
  row("TThread::Synchronize", TWay::Synchronize, "free the sender", freeSender, [](TThreadWorld& w) {
    EXPECT_EQ(w.Outcome, 3);
    EXPECT_EQ(w.Runs, 1);
  });
  row("TThread::Synchronize", TWay::Synchronize, "stop the sender", [](TThreadWorld& w) { w.Thread->Terminate(); },
      [](TThreadWorld& w) {
        EXPECT_TRUE(w.Thread->Terminated());
        EXPECT_EQ(w.Outcome, 1);
      });
  row("TThread::Synchronize", TWay::Synchronize, "restart the sender", [](TThreadWorld& w) { w.Thread->Start(); },
      [](TThreadWorld& w) {
        EXPECT_EQ(w.Outcome, 3) << "the refused Start reaches the thread";
        EXPECT_TRUE(w.Thread->Finished());
        EXPECT_TRUE(w.Thread->FatalException().has_value());
      });
  row("TThread::Synchronize", TWay::Synchronize, "clear the container (a nested pump)",
      [](TThreadWorld&) { CheckSynchronize(); }, [](TThreadWorld& w) { EXPECT_EQ(w.Outcome, 1); });
  row("TThread::Synchronize", TWay::Synchronize, "raise", [](TThreadWorld&) { RaiseFromHandler(); },
      [](TThreadWorld& w) {
        EXPECT_EQ(w.Outcome, 12);
        EXPECT_FALSE(w.Thread->FatalException().has_value());
      });
  // On the main thread the work runs at once; it frees what holds it, and
  // its own captures (counted) live on until it returns.
  rows.push_back({"TThread::Synchronize (on the main thread)", "free the sender (the work's holder)", [] {
                    struct THolder
                    {
                      TThreadProcedure Work;
                    };
                    static int seen = -1;
                    auto* holder = new THolder;
                    holder->Work = [holder, probe = TCaptureProbe(), text = std::string(64, 'x')] {
                      delete holder;
                      seen = TCaptureProbe::Live + (text.size() == 64 ? 0 : 100);
                    };
                    ASSERT_TRUE(TThread::IsMainThread());
                    TThread::Synchronize(holder->Work);
                    EXPECT_EQ(seen, 1);
                    EXPECT_EQ(TCaptureProbe::Live, 0);
                  }});
  // The owner's second piece of work goes with it; the free one still runs.
  row("TThread::Queue(owner)", TWay::QueueTwice, "free the sender", freeSender, [](TThreadWorld& w) {
    EXPECT_EQ(w.Runs, 1);
    EXPECT_EQ(w.Outcome, 100);
  });
  row("TThread::Queue(owner)", TWay::QueueTwice, "clear the container (a nested pump)",
      [](TThreadWorld&) { CheckSynchronize(); }, [](TThreadWorld& w) {
        EXPECT_EQ(w.Runs, 2);
        EXPECT_EQ(w.Outcome, 100);
      });
  row("TThread::Queue(owner)", TWay::QueueTwice, "raise", [](TThreadWorld&) { RaiseFromHandler(); },
      [](TThreadWorld& w) {
        EXPECT_EQ(w.Runs, 2) << "the rest of the queue runs after a raise";
        EXPECT_EQ(w.Outcome, 100);
      });
  return rows;
}

// A thread's own virtuals: Execute (its body) and TerminatedSet, which
// Terminate calls. The body polls Terminated until told to end.
class TPollingThread : public TThread
{
public:
  std::function<void(TPollingThread&)> OnExecute, OnTerminatedSet;
  std::atomic<bool> Running{false};

  ~TPollingThread() override
  {
    Terminate();
    if (Started())
      WaitFor();
  }

protected:
  void Execute() override
  {
    if (OnExecute)
      OnExecute(*this);
    Running = true;
    while (!Terminated())
      std::this_thread::yield();
  }
  void TerminatedSet() noexcept override
  {
    // Once: the destructor's own Terminate runs after the handler freed it.
    if (auto handler = std::exchange(OnTerminatedSet, nullptr))
      handler(*this);
  }
};

std::vector<TRow> ThreadVirtualRows()
{
  const auto execute = [](const char* move, std::function<void(TPollingThread&)> act,
                          std::function<void(TPollingThread&)> check) {
    return TRow{"TThread::Execute", move, [act, check] {
                  TLogCapture capture;
                  TPollingThread thread;
                  thread.OnExecute = act;
                  thread.Start();
                  thread.Terminate();
                  thread.WaitFor();
                  EXPECT_TRUE(thread.Finished());
                  check(thread);
                }};
  };
  return {
    execute("stop the sender", [](TPollingThread& t) { t.Terminate(); },
            [](TPollingThread& t) { EXPECT_FALSE(t.FatalException()); }),
    execute("restart the sender", [](TPollingThread& t) { t.Start(); },
            [](TPollingThread& t) { EXPECT_TRUE(t.FatalException()) << "the refused Start ends the body"; }),
    execute("raise", [](TPollingThread&) { RaiseFromHandler(); },
            [](TPollingThread& t) { EXPECT_EQ(t.FatalException(), "raised by a handler"); }),
    // Freeing itself in Execute: TThread.AThreadMayFreeItselfInItsBody.
    {"TThread::TerminatedSet (from Terminate)", "free the sender",
     [] {
       auto* thread = new TPollingThread;
       bool freed = false;
       thread->OnTerminatedSet = [&freed](TPollingThread& t) {
         delete &t;
         freed = true;
       };
       thread->Start();
       while (!thread->Running)
         std::this_thread::yield();
       thread->Terminate(); // frees it: its destructor waits for the body
       EXPECT_TRUE(freed);
     }},
  };
}

// ---------------------------------------------------------------------------
// A user's stream under a compression stream

class TRaisingStream : public TMemoryStream
{
public:
  int64_t Read(void* buffer, int64_t count) override
  {
    if (RaiseNext)
    {
      RaiseNext = false;
      RaiseFromHandler();
    }
    return TMemoryStream::Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override
  {
    if (RaiseNext)
    {
      RaiseNext = false;
      RaiseFromHandler();
    }
    return TMemoryStream::Write(buffer, count);
  }
  bool RaiseNext = false;
};

std::vector<TRow> StreamRows()
{
  const std::string text(100000, 'k');
  return {
    {"TZCompressionStream::Write (the destination's Write)", "raise",
     [text] {
       TLogCapture capture;
       TRaisingStream dest;
       {
         TZCompressionStream z(dest, 0);
         dest.RaiseNext = true;
         EXPECT_THROW(z.Write(text.data(), static_cast<int64_t>(text.size())), EHandlerRaised);
         // Whole: it says it failed, and its destructor finishes nothing.
         EXPECT_THROW(z.Write("k", 1), EZCompressionError);
         EXPECT_THROW(z.Finish(), EZCompressionError);
       }
       EXPECT_TRUE(capture.Lines().empty());
     }},
    {"TZDecompressionStream::Read (the source's Read)", "raise",
     [text] {
       TRaisingStream source;
       {
         TZCompressionStream z(source);
         z.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
       }
       source.SetPosition(0);
       TZDecompressionStream unz(source);
       std::string back(text.size(), '\0');
       source.RaiseNext = true;
       EXPECT_THROW(unz.Read(back.data(), 10), EHandlerRaised);
       // Whole: the next read starts where the raise left it.
       unz.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
       EXPECT_EQ(back, text);
     }},
  };
}

} // namespace

TEST(RtlHandlerMoves, LogSinkTimesEveryMove)
{
  RunRows(LogRows());
}

TEST(RtlHandlerMoves, ClockAndGuidSourcesTimesEveryMove)
{
  const TDateTime t1 = EncodeDate(2020, 1, 2), t2 = EncodeDate(2021, 3, 4);
  RunRows(SourceRows<TClockFunction, TDateTime>("Now (the clock)", SetClockFunction, Now, t1, t2));
  RunRows(SourceRows<TGuidRandomSource, uint64_t>(
    "TGUID::NewGuid (the random source)", SetGuidRandomSource,
    [] {
      // The low 56 bits of the source's second number.
      uint64_t low = 0;
      const TGUID g = TGUID::NewGuid();
      for (int i = 1; i < 8; ++i)
        low = low << 8 | g.D4[i];
      return low;
    },
    0x11111111111111ull, 0x22222222222222ull));
}

TEST(RtlHandlerMoves, MainThreadWorkTimesEveryMove)
{
  RunRows(ThreadRows());
}

TEST(RtlHandlerMoves, ThreadVirtualsTimesEveryMove)
{
  RunRows(ThreadVirtualRows());
}

TEST(RtlHandlerMoves, StreamsUnderCompressionTimesRaise)
{
  RunRows(StreamRows());
}

// WaitFor pumps on the main thread: work it pumps may destroy the very thread
// being waited for, and WaitFor returns without touching it.
TEST(RtlHandlerMoves, WorkPumpedByWaitForMayFreeTheThreadWaitedFor)
{
  TDeadline deadline("TThread::WaitFor");
  TLogCapture capture;
  std::promise<void> ended;
  std::atomic<int> outcome{0};
  std::unique_ptr<THandingThread> thread;
  thread = std::make_unique<THandingThread>(
    THandingThread::TWay::Synchronize, [&] { thread.reset(); }, &ended, &outcome);
  THandingThread* const raw = thread.get();
  raw->Start();
  raw->WaitFor();
  EXPECT_EQ(thread, nullptr);
  ended.get_future().wait();
  EXPECT_EQ(outcome, 3);
}
