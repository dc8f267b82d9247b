/*
 * Drives worker threads, the main-thread work queue, re-entrant locks, atomic operations and a
 * locked list from GoogleTest cases. Workers hand closures over with Queue or Synchronize, and
 * these run on the main thread once it calls CheckSynchronize or blocks in WaitFor. Tests that
 * must find work still queued therefore wait through a latch or a helper thread, because a direct
 * WaitFor would already have run it. Scenarios that could hang hold a watchdog that aborts the
 * process. Results are mostly plain variables captured by reference, read after a join, a wait or
 * a pump has ordered the accesses.
 */
#include "platform/rtl/Threads.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <latch>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace
{

// Aborts the test program when a scenario hangs instead of letting CTest wait
// for its own timeout. Never used to judge speed.
class TDeadlockGuard
{
public:
  // The watcher starts inside the initializer list, so everything its lambda reads must already be
  // constructed by then; the declaration order of the members ensures that.
  TDeadlockGuard()
      : FWatch([this] {
          std::unique_lock lock(FLock);
          // The predicate form returns the flag's value, so a spurious wake-up goes back to
          // waiting, and a guard disarmed before the watcher first gets here returns at once.
          if (!FDisarmedChanged.wait_for(lock, 60s, [this] { return FDisarmed; }))
          {
            std::fputs("deadlock guard: scenario still blocked after 60 s\n", stderr);
            std::abort();
          }
        })
  {
  }
  ~TDeadlockGuard()
  {
    {
      // Setting the flag under the lock keeps the change from falling between the watcher's check
      // and its sleep, where the notification would be lost and the join would last the full 60 s.
      std::lock_guard lock(FLock);
      FDisarmed = true;
    }
    FDisarmedChanged.notify_one();
    FWatch.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FDisarmedChanged;
  bool FDisarmed = false;
  // Must stay the last member: members are initialized in declaration order, and the thread uses
  // the mutex, the condition and the flag as soon as it starts.
  std::thread FWatch;
};

// A thread running a function; it waits for its body before its members go.
class TLambdaThread : public TThread
{
public:
  using TBody = std::function<void(TLambdaThread&)>;

  explicit TLambdaThread(TBody body, bool createSuspended = true)
      : TThread(createSuspended), FBody(std::move(body))
  {
  }
  ~TLambdaThread() override
  {
    // Ends bodies that poll Terminated; others simply run to their end. The Started check is
    // needed because WaitFor raises on a thread that was never started. Waiting here, and not in
    // the base destructor, keeps FBody and the Execute override alive while the thread uses them.
    Terminate();
    if (Started())
      WaitFor();
  }

protected:
  void Execute() override { FBody(*this); }

private:
  TBody FBody;
};

// The body can be running before this returns, so it must not reach the thread through the
// caller's variable; it gets the object as its argument instead.
std::unique_ptr<TLambdaThread> StartThread(TLambdaThread::TBody body)
{
  return TThread::Create<TLambdaThread>(std::move(body), false);
}

// Waits for a thread from another thread, where WaitFor does not pump, so
// the main thread's queue stays untouched.
void WaitWithoutPumping(TThread& thread)
{
  // The main thread blocks in join and runs no queued work meanwhile, so a body that calls
  // Synchronize must not be waited for this way: each side would wait for the other.
  std::thread([&thread] { thread.WaitFor(); }).join();
}

} // namespace

// ---------------------------------------------------------------------------

TEST(MainThreadQueue, RunsWorkFromEachWorkerInItsOrderAtThePump)
{
  // Declared first and so destroyed last: the guard also covers the worker destructors, which wait
  // for their threads.
  TDeadlockGuard guard;
  constexpr int Workers = 2;
  constexpr int ItemsPerWorker = 500;
  std::vector<std::pair<int, int>> ran; // touched on the main thread only
  bool allOnMainThread = true;
  std::latch queued(Workers);

  std::vector<std::unique_ptr<TLambdaThread>> workers;
  for (int w = 0; w < Workers; ++w)
    workers.push_back(StartThread([&, w](TLambdaThread&) {
      // The worker number is captured by value because the loop variable changes while the threads
      // run. Everything else is shared by reference and outlives the workers.
      for (int i = 0; i < ItemsPerWorker; ++i)
        TThread::Queue([&, w, i] {
          ran.emplace_back(w, i);
          allOnMainThread = allOnMainThread && TThread::IsMainThread();
        });
      queued.count_down();
    }));
  // The latch shows that all items are queued without running them. Calling WaitFor here would
  // pump on the main thread and spoil the check that nothing ran early.
  queued.wait();

  EXPECT_TRUE(ran.empty()) << "queued work ran before the pump";
  // One call drains all 2 * 500 = 1000 items and returns true because it ran something; the next
  // finds the queue empty and returns false.
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_FALSE(CheckSynchronize()) << "nothing left for a second pump";

  ASSERT_EQ(ran.size(), size_t{Workers * ItemsPerWorker});
  EXPECT_TRUE(allOnMainThread);
  // Holds the next index expected from each worker. Workers may interleave freely: (0,0), (1,0),
  // (0,1) passes, while (0,1) ahead of (0,0) fails.
  std::vector<int> next(Workers, 0);
  for (const auto& [w, i] : ran)
    EXPECT_EQ(i, next[w]++) << "worker " << w;
}

TEST(MainThreadQueue, HandOffOnTheMainThreadRunsAtOnce)
{
  const struct
  {
    const char* Name;
    std::function<void(TThreadProcedure)> HandOff;
  } cases[] = {
      {"Queue", [](TThreadProcedure p) { TThread::Queue(std::move(p)); }},
      {"Queue with owner", [](TThreadProcedure p) { TThread::Queue(nullptr, std::move(p)); }},
      {"Synchronize", [](TThreadProcedure p) { TThread::Synchronize(p); }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    bool ran = false;
    // The closure has to run inside this call. For Synchronize, waiting for a later pump would
    // block the very thread that does the pumping.
    c.HandOff([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    // False shows that the work was not also left in the queue to run a second time.
    EXPECT_FALSE(CheckSynchronize());
  }
}

TEST(MainThreadQueue, QueuedWorkThatRaisesIsLoggedAndTheRestRuns)
{
  TDeadlockGuard guard;
  TLogCapture log;
  std::vector<int> ran;
  auto worker = StartThread([&](TLambdaThread&) {
    TThread::Queue([&] { ran.push_back(1); });
    // The exception must not leave CheckSynchronize: the pump logs it and goes on, so 1 and 3 are
    // recorded around it.
    TThread::Queue([] { throw EConvertError("queued failure"); });
    TThread::Queue([&] { ran.push_back(3); });
  });
  // Leaves all three items queued, so that the pump below is the one that meets the exception.
  WaitWithoutPumping(*worker);

  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  // An assertion that stops the test, since the next check indexes the first line.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("queued failure"), std::string::npos) << log.Lines()[0];
}

TEST(MainThreadQueue, PumpWaitsForWorkToArrive)
{
  TDeadlockGuard guard;
  EXPECT_FALSE(CheckSynchronize());
  EXPECT_FALSE(CheckSynchronize(1)) << "a short wait with nothing queued";

  // Holds the worker back until the main thread is about to pump. The item may then arrive shortly
  // before the wait or during it, and the pump has to return true either way.
  std::latch pumping(1);
  bool ran = false;
  auto worker = StartThread([&](TLambdaThread&) {
    pumping.wait();
    TThread::Queue([&ran] { ran = true; });
  });
  pumping.count_down();
  // The long timeout only bounds a lost wake-up; the guard aborts first.
  EXPECT_TRUE(CheckSynchronize(3'600'000));
  EXPECT_TRUE(ran);
  worker->WaitFor();
}

TEST(MainThreadQueue, OnlyTheMainThreadPumps)
{
  TDeadlockGuard guard;
  std::string error;
  auto worker = StartThread([&](TLambdaThread&) {
    // Caught inside the body; otherwise the thread would keep it as its fatal exception and the
    // text would not reach the test.
    try
    {
      CheckSynchronize();
    }
    catch (const EInvalidOperation& e)
    {
      error = e.Message();
    }
  });
  // The worker writes the string and the main thread reads it only after this wait, so it needs no
  // lock.
  worker->WaitFor();
  EXPECT_NE(error.find("not the main thread"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------

TEST(TThread, SynchronizeFromWorkerAndWaitForOnMainThreadBothComplete)
{
  TDeadlockGuard guard;
  constexpr int Calls = 200;
  int calls = 0; // written on the main thread only
  bool allOnMainThread = true;
  auto worker = StartThread([&](TLambdaThread&) {
    for (int i = 0; i < Calls; ++i)
      TThread::Synchronize([&] {
        ++calls;
        allOnMainThread = allOnMainThread && TThread::IsMainThread();
      });
  });
  // The main thread has to run the 200 synchronized calls while it waits here. If it only blocked,
  // the worker would sit in its first Synchronize and neither would finish.
  worker->WaitFor();

  EXPECT_EQ(calls, Calls);
  EXPECT_TRUE(allOnMainThread);
  EXPECT_TRUE(worker->Finished());
  EXPECT_FALSE(worker->FatalException());
}

TEST(TThread, SynchronizeRaisesTheExceptionInTheWaitingThread)
{
  TDeadlockGuard guard;
  std::string caught;
  auto worker = StartThread([&](TLambdaThread&) {
    try
    {
      // The closure throws on the main thread, inside the pumping WaitFor below, and Synchronize
      // rethrows in the worker. As the body catches it there, no fatal exception is kept.
      TThread::Synchronize([] { throw EConvertError("'x' is not a valid integer value"); });
    }
    catch (const EConvertError& e)
    {
      caught = e.Message();
    }
  });
  worker->WaitFor();
  EXPECT_EQ(caught, "'x' is not a valid integer value");
  EXPECT_FALSE(worker->FatalException());
}

TEST(TThread, ExceptionEscapingExecuteIsKeptAndLogged)
{
  const struct
  {
    const char* Name;
    std::function<void()> Raise;
    // The text expected in both FatalException and the log. A thrown int carries no message, so a
    // fixed text stands in for it.
    std::string Message;
  } cases[] = {
      {"Exception", [] { throw EReadError("Stream read error"); }, "Stream read error"},
      {"std::exception", [] { throw std::runtime_error("bad state"); }, "bad state"},
      {"anything else", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TDeadlockGuard guard;
    // A new capture for each case, so that exactly one line is expected each time.
    TLogCapture log;
    auto worker = StartThread([&](TLambdaThread&) { c.Raise(); });
    worker->WaitFor();

    EXPECT_TRUE(worker->Finished());
    EXPECT_EQ(worker->FatalException(), c.Message);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // For the second case and a thread ID of 1234 the line reads "<ERROR> thread 1234 ended by an
    // exception - bad state". The ID must still be readable after the thread has finished.
    EXPECT_EQ(lines[0], "<ERROR> thread " + std::to_string(worker->ThreadID()) + " ended by an exception - " +
                            c.Message);
  }
}

TEST(TThread, RunsOnlyOnceStarted)
{
  TDeadlockGuard guard;
  bool ran = false;
  TThreadID idInside = 0;
  bool mainInside = true;
  auto thread = TThread::Create<TLambdaThread>(
      [&](TLambdaThread&) {
        ran = true;
        idInside = TThread::CurrentThreadID();
        mainInside = TThread::IsMainThread();
      },
      true);

  // Before Start there is no system thread to speak of: the ID is 0, and WaitFor raises instead of
  // blocking for a body that nobody has launched.
  EXPECT_FALSE(thread->Started());
  EXPECT_EQ(thread->ThreadID(), 0u);
  EXPECT_EQ(thread->Priority(), TThreadPriority::tpNormal);
  EXPECT_THROW(thread->WaitFor(), EInvalidOperation);

  // Set before the thread runs; the value has to survive the start, as the check after the wait
  // shows.
  thread->SetPriority(TThreadPriority::tpHigher);
  thread->Start();
  thread->WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_EQ(idInside, thread->ThreadID());
  EXPECT_NE(idInside, TThread::MainThreadID());
  EXPECT_FALSE(mainInside);
  EXPECT_EQ(thread->Priority(), TThreadPriority::tpHigher);
  // A thread object runs once. Starting it again after it has finished raises.
  EXPECT_THROW(thread->Start(), EInvalidOperation);
  EXPECT_TRUE(TThread::IsMainThread());
}

TEST(TThread, TerminateEndsAPollingExecute)
{
  TDeadlockGuard guard;
  std::latch running(1);
  auto worker = StartThread([&](TLambdaThread& self) {
    running.count_down();
    while (!self.Terminated())
      TThread::Sleep(1);
  });
  // Makes sure the body has been entered before Terminate is called, so the test covers a running
  // loop and not a thread stopped before it began. Only Terminate ends that loop, so Finished is
  // surely false until then.
  running.wait();
  EXPECT_FALSE(worker->Finished());
  worker->Terminate();
  worker->WaitFor();
  EXPECT_TRUE(worker->Finished());
}

TEST(TThread, DestroyingAThreadDropsOnlyTheWorkQueuedForIt)
{
  TDeadlockGuard guard;
  std::vector<std::string> ran;
  auto worker = StartThread([&](TLambdaThread& self) {
    // The first argument ties the item to this thread; the overload without it queues an item that
    // outlives the thread.
    TThread::Queue(&self, [&] { ran.push_back("owned 1"); });
    TThread::Queue([&] { ran.push_back("free"); });
    TThread::Queue(&self, [&] { ran.push_back("owned 2"); });
  });
  WaitWithoutPumping(*worker);
  // Destruction must take both owned items out of the queue, on either side of the free one,
  // before the pump could run them.
  worker.reset();

  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(ran, (std::vector<std::string>{"free"}));
}

namespace
{

// A thread that frees itself in its body. Its memory is a static block that
// delete only overwrites, so any write to the object after it was freed shows.
alignas(std::max_align_t) unsigned char SelfFreeingStorage[1024];
constexpr unsigned char FreedByte = 0xA5;
std::promise<void> SelfFreeingThreadGone;

// Made on the thread; thread_local objects are destroyed only after the
// thread's whole body, Execute and what runs around it, has returned.
struct TThreadExitSignal
{
  ~TThreadExitSignal() { SelfFreeingThreadGone.set_value(); }
};

class TSelfFreeingThread : public TThread
{
public:
  explicit TSelfFreeingThread(bool raise) : FRaise(raise) {}

  static void* operator new(size_t size)
  {
    // The single block serves one live object at a time, so the test runs its threads one after
    // the other.
    if (size > sizeof SelfFreeingStorage)
      throw std::bad_alloc();
    return SelfFreeingStorage;
  }
  // The virtual destructor makes delete pass the size of the complete object, so the base class's
  // bytes are overwritten as well.
  static void operator delete(void* memory, size_t size) { std::memset(memory, FreedByte, size); }

protected:
  void Execute() override
  {
    // A block-scope thread_local is built when control first passes here, so this must come before
    // the delete and the throw for the signal to fire at thread exit.
    thread_local TThreadExitSignal signal;
    static_cast<void>(signal);
    // Copied while the object still exists; after the delete the member's bytes are overwritten.
    const bool raise = FRaise;
    delete this;
    if (raise)
      throw std::runtime_error("raised after freeing itself");
  }

private:
  bool FRaise;
};

} // namespace

TEST(TThread, AThreadMayFreeItselfInItsBody)
{
  for (const bool raise : {false, true})
  {
    SCOPED_TRACE(raise ? "raising after the free" : "returning after the free");
    TDeadlockGuard guard;
    TLogCapture capture;
    // A promise can be fulfilled only once, so each round needs a new one, put in place before the
    // thread starts.
    SelfFreeingThreadGone = std::promise<void>();
    std::future<void> gone = SelfFreeingThreadGone.get_future();
    (new TSelfFreeingThread(raise))->Start();
    // The object may already be gone, so WaitFor cannot be used on it. The promise is fulfilled at
    // thread exit, after which the storage can be read without a race.
    gone.wait();
    size_t touched = 0;
    for (size_t i = 0; i < sizeof(TSelfFreeingThread); ++i)
      touched += SelfFreeingStorage[i] != FreedByte;
    EXPECT_EQ(touched, 0u) << "bytes written after the thread freed itself";
    // An exception thrown after the free must still be logged, without help from the freed object.
    EXPECT_EQ(capture.Lines().size(), raise ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------

TEST(Locks, ReenterOnOneThreadAndExcludeOthers)
{
  int object = 0;
  TCriticalSection section;
  TThreadList<int> list;
  const struct
  {
    const char* Name;
    std::function<void()> Enter, Exit;
    std::function<bool()> TryEnter; // absent where the lock has none
  } cases[] = {
      {"TMonitor", [&] { TMonitor::Enter(&object); }, [&] { TMonitor::Exit(&object); },
       [&] { return TMonitor::TryEnter(&object); }},
      {"TCriticalSection", [&] { section.Enter(); }, [&] { section.Leave(); }, [&] { return section.TryEnter(); }},
      {"TThreadList", [&] { list.LockList(); }, [&] { list.UnlockList(); }, nullptr},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TDeadlockGuard guard;
    // Probes from a new thread, because the holder itself could always re-enter. A successful
    // probe releases the lock again, so it leaves the state unchanged.
    const auto othersCanEnter = [&c] {
      bool entered = false;
      std::thread([&] {
        entered = c.TryEnter();
        if (entered)
          c.Exit();
      }).join();
      return entered;
    };

    c.Enter();
    c.Enter(); // re-entered on the same thread
    // Atomic because the main thread reads it while the other thread may still be running.
    std::atomic<bool> otherEntered{false};
    std::latch otherTrying(1);
    std::thread other([&] {
      otherTrying.count_down();
      c.Enter();
      otherEntered = true;
      c.Exit();
    });
    // Shows only that the other thread is about to enter, not that it is blocked already. A slow
    // start can make the check below less strict but cannot make it fail wrongly.
    otherTrying.wait();
    if (c.TryEnter)
    {
      EXPECT_FALSE(othersCanEnter());
    }
    // Two enters need two exits: after this one the count is still 1, and other threads must stay
    // out.
    c.Exit();
    if (c.TryEnter)
    {
      EXPECT_FALSE(othersCanEnter()) << "still held once";
    }
    EXPECT_FALSE(otherEntered);
    // The last exit frees the lock, which lets the blocked thread in; the join would hang
    // otherwise.
    c.Exit();
    other.join();
    EXPECT_TRUE(otherEntered);
    if (c.TryEnter)
    {
      EXPECT_TRUE(othersCanEnter());
    }
  }
}

TEST(TMonitor, EachObjectHasItsOwnLock)
{
  TDeadlockGuard guard;
  // More objects than any table of shared locks would have slots.
  std::vector<int> objects(1000);
  TMonitorLock held(&objects[0]);
  int entered = 0;
  // Runs on another thread because a lock shared with the held object would be re-entered
  // unnoticed on this one. All but the held object must be free: 1000 - 1 = 999.
  std::thread([&] {
    for (size_t i = 1; i < objects.size(); ++i)
      if (TMonitor::TryEnter(&objects[i]))
      {
        ++entered;
        TMonitor::Exit(&objects[i]);
      }
  }).join();
  EXPECT_EQ(entered, int(objects.size()) - 1);
}

TEST(TMonitor, ExitWithoutHoldingRaisesAndKeepsTheOwnersLock)
{
  TDeadlockGuard guard;
  int object = 0;
  EXPECT_THROW(TMonitor::Exit(&object), EInvalidOperation);

  TMonitor::Enter(&object);
  bool raised = false;
  // Starts as true so that the false expected below can only come from the failed attempt.
  bool enteredAfter = true;
  std::thread([&] {
    try
    {
      TMonitor::Exit(&object);
    }
    catch (const EInvalidOperation&)
    {
      raised = true;
    }
    // The failed Exit must not have released the main thread's hold, so even an attempt with a
    // short timeout gets nothing.
    enteredAfter = TMonitor::TryEnter(&object, 1);
  }).join();
  EXPECT_TRUE(raised);
  EXPECT_FALSE(enteredAfter);
  TMonitor::Exit(&object);
}

TEST(TMonitor, GuardReleasesOnException)
{
  TDeadlockGuard guard;
  int object = 0;
  try
  {
    TMonitorLock lock(&object);
    throw EAbort();
  }
  catch (const EAbort&)
  {
  }
  bool entered = false;
  // Tried from a second thread, since re-entry would succeed here even if unwinding had left the
  // lock held.
  std::thread([&] {
    entered = TMonitor::TryEnter(&object);
    if (entered)
      TMonitor::Exit(&object);
  }).join();
  EXPECT_TRUE(entered);
}

// ---------------------------------------------------------------------------

namespace
{

// Runs op on 8 threads, 100,000 times each, all starting together.
void Hammer(const std::function<void()>& op)
{
  constexpr int Threads = 8;
  // Each thread arrives and then waits for the rest, so the loops overlap instead of running one
  // after another as threads are created.
  std::latch start(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 100'000; ++i)
        op();
    });
  for (auto& thread : threads)
    thread.join();
}

} // namespace

TEST(Atomic, ConcurrentUpdatesLoseNothing)
{
  const struct
  {
    const char* Name;
    std::function<int64_t()> Run;
    // Follows from 8 * 100,000 = 800,000 operations: steps of 3 give 2,400,000, and the decrements
    // start at 800,000 to end at 0. A lost update would leave a different total.
    int64_t Expected;
  } cases[] = {
      {"Int32 increments",
       [] {
         int32_t v = 0;
         Hammer([&] { AtomicIncrement(v); });
         return int64_t{v};
       },
       800'000},
      {"Int64 increments by 3",
       [] {
         int64_t v = 0;
         Hammer([&] { AtomicIncrement(v, 3); });
         return v;
       },
       2'400'000},
      {"Int32 decrements",
       [] {
         int32_t v = 800'000;
         Hammer([&] { AtomicDecrement(v); });
         return int64_t{v};
       },
       0},
      {"compare-exchange loop",
       [] {
         int32_t v = 0;
         Hammer([&] {
           // The arguments are target, new value and comparand, and the old value comes back.
           // Swapping 0 for 0 changes nothing whatever the target holds.
           int32_t seen = AtomicCmpExchange(v, 0, 0); // an atomic read
           // A result equal to seen means the swap took place. If seen is 5 but another thread has
           // made it 6, the call returns 6, seen becomes 6 and the next try stores 7.
           for (int32_t old; (old = AtomicCmpExchange(v, seen + 1, seen)) != seen;)
             seen = old;
         });
         return int64_t{v};
       },
       800'000},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Run(), c.Expected);
  }
}

TEST(Atomic, ReturnValues)
{
  // The limits pin down wrap-around: 2147483647 plus 1 gives -2147483648, and the decrement goes
  // back the other way.
  constexpr int32_t Max = std::numeric_limits<int32_t>::max();
  constexpr int32_t Min = std::numeric_limits<int32_t>::min();
  const struct
  {
    const char* Name;
    int32_t Initial;
    std::function<int32_t(int32_t&)> Op;
    // Result is what the call returns, After what the variable then holds. They differ for
    // exchanges, which return the old value.
    int32_t Result, After;
  } cases[] = {
      {"increment gives the new value", 5, [](int32_t& v) { return AtomicIncrement(v); }, 6, 6},
      {"increment by 10", 5, [](int32_t& v) { return AtomicIncrement(v, 10); }, 15, 15},
      {"increment wraps", Max, [](int32_t& v) { return AtomicIncrement(v); }, Min, Min},
      {"decrement gives the new value", 5, [](int32_t& v) { return AtomicDecrement(v); }, 4, 4},
      {"decrement wraps", Min, [](int32_t& v) { return AtomicDecrement(v); }, Max, Max},
      {"exchange gives the old value", 5, [](int32_t& v) { return AtomicExchange(v, 9); }, 5, 9},
      {"compare-exchange on a match", 5, [](int32_t& v) { return AtomicCmpExchange(v, 9, 5); }, 5, 9},
      {"compare-exchange on a mismatch", 5, [](int32_t& v) { return AtomicCmpExchange(v, 9, 4); }, 5, 5},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    int32_t v = c.Initial;
    EXPECT_EQ(c.Op(v), c.Result);
    EXPECT_EQ(v, c.After);
  }

  int a = 0, b = 0;
  int* p = &a;
  bool succeeded = true;
  // The comparand &b does not match &a, so p stays as it is and the flag, preset to true, must be
  // cleared. The next call matches and stores &b.
  EXPECT_EQ(AtomicCmpExchange(p, &b, &b, succeeded), &a);
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(AtomicCmpExchange(p, &b, &a, succeeded), &a);
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(p, &b);
}

// ---------------------------------------------------------------------------

TEST(TThreadList, AddsFromManyThreadsAndOwnsItsItems)
{
  TDeadlockGuard guard;
  // Move-only items show that Add takes ownership without needing a copy.
  TThreadList<std::unique_ptr<std::pair<int, int>>> list;
  constexpr int Threads = 4, Items = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < Items; ++i)
        list.Add(std::make_unique<std::pair<int, int>>(t, i));
    });
  for (auto& thread : threads)
    thread.join();

  // The reference is used only between LockList and UnlockList, as the lock is what protects the
  // items.
  auto& items = list.LockList();
  ASSERT_EQ(items.size(), size_t{Threads * Items});
  // As in the queue test, order is checked per thread; how the threads interleave is left open.
  std::vector<int> next(Threads, 0);
  for (const auto& item : items)
    EXPECT_EQ(item->second, next[item->first]++);
  list.UnlockList();

  list.Clear();
  EXPECT_TRUE(list.LockList().empty());
  list.UnlockList();
}

TEST(TThreadList, RemoveTakesTheFirstEqualItem)
{
  TThreadList<int> list;
  for (int v : {1, 2, 3, 2})
    list.Add(v);
  // Of {1, 2, 3, 2} only the 2 at the front goes, giving {1, 3, 2}. Removing 7, which is absent,
  // changes nothing.
  list.Remove(2);
  list.Remove(7);
  EXPECT_EQ(list.LockList(), (std::vector<int>{1, 3, 2}));
  list.UnlockList();
}
