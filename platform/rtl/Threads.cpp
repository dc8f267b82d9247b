#include "platform/rtl/Threads.h"

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <unordered_map>

// ---------------------------------------------------------------------------
// TMonitor: a table of monitor records keyed by object address, split into
// shards so that unrelated objects rarely share a table lock. A record exists
// only while its monitor is held or awaited, so each object gets a lock of
// its own and two objects never block each other.
// A monitor held counts as an engine lock for the call-out check
// (HeldLocks.h), under its owner's name; each re-entrance counts. The shard
// locks are held inside TMonitor alone and are not counted.

namespace
{

struct TMonitorRecord
{
  std::thread::id Owner;
  unsigned Count = 0;   // re-entrance depth of the owner; 0 when free
  unsigned Waiters = 0; // threads blocked in Enter or TryEnter
  const char* Name = nullptr; // the owner's name for it (HeldLocks.h)
  std::condition_variable Released;
};

struct TMonitorShard
{
  std::mutex Lock;
  std::unordered_map<const void*, TMonitorRecord> Records; // nodes never move
};

constexpr size_t MonitorShardCount = 64;

TMonitorShard& ShardOf(const void* obj)
{
  static TMonitorShard shards[MonitorShardCount];
  // Objects are at least 8-byte aligned; the low bits carry no information.
  const auto address = reinterpret_cast<uintptr_t>(obj);
  return shards[((address >> 4) ^ (address >> 12)) % MonitorShardCount];
}

// Takes the monitor, waiting until deadline (or for ever without one).
bool EnterMonitor(const void* obj, const std::chrono::steady_clock::time_point* deadline, const char* name)
{
  TMonitorShard& shard = ShardOf(obj);
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(shard.Lock);
  auto [it, inserted] = shard.Records.try_emplace(obj);
  TMonitorRecord& record = it->second;
  if (record.Count > 0 && record.Owner == me)
  {
    ++record.Count;
    held_locks::Acquired(record.Name);
    return true;
  }
  if (record.Count > 0)
  {
    ++record.Waiters;
    const auto isFree = [&record] { return record.Count == 0; };
    bool acquired = true;
    if (deadline)
      acquired = record.Released.wait_until(lock, *deadline, isFree);
    else
      record.Released.wait(lock, isFree);
    --record.Waiters;
    if (!acquired)
      return false;
  }
  record.Owner = me;
  record.Count = 1;
  record.Name = name;
  held_locks::Acquired(name);
  return true;
}

} // namespace

void TMonitor::Enter(const void* obj, const char* name)
{
  EnterMonitor(obj, nullptr, name);
}

bool TMonitor::TryEnter(const void* obj, unsigned timeoutMs, const char* name)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return EnterMonitor(obj, &deadline, name);
}

void TMonitor::Exit(const void* obj)
{
  TMonitorShard& shard = ShardOf(obj);
  std::lock_guard lock(shard.Lock);
  const auto it = shard.Records.find(obj);
  // Releasing a monitor held by another thread would let two threads in.
  if (it == shard.Records.end() || it->second.Count == 0 || it->second.Owner != std::this_thread::get_id())
    throw EInvalidOperation("Object lock not owned");
  TMonitorRecord& record = it->second;
  held_locks::Released(record.Name);
  if (--record.Count > 0)
    return;
  record.Owner = {};
  if (record.Waiters > 0)
    record.Released.notify_one();
  else
    shard.Records.erase(it);
}

// ---------------------------------------------------------------------------
// Thread ids

namespace
{

std::atomic<TThreadID> LastThreadID{0};
thread_local TThreadID CurrentID = 0;
// Set when a thread's object is destroyed by its own body: from then on the
// rest of its run must not touch the object.
thread_local bool FreedByItsBody = false;

TThreadID NewThreadID()
{
  return ++LastThreadID;
}

// Taken before main() runs, on the initial thread.
[[maybe_unused]] const TThreadID InitialThreadID = TThread::MainThreadID();

} // namespace

TThreadID TThread::CurrentThreadID()
{
  if (CurrentID == 0)
    CurrentID = NewThreadID();
  return CurrentID;
}

TThreadID TThread::MainThreadID()
{
  // The first caller is this module's static initialisation, see above.
  static const TThreadID id = CurrentThreadID();
  return id;
}

bool TThread::IsMainThread()
{
  return CurrentThreadID() == MainThreadID();
}

void TThread::Sleep(unsigned milliseconds)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------------------
// The main-thread queue. One lock and one condition variable serve the queue,
// the completion of synchronized work and the end of threads, so a waiting
// main thread wakes for whichever comes first.

namespace
{

struct TQueueEntry
{
  TThreadProcedure Proc;
  const TThread* Owner = nullptr; // queued work dropped when it is destroyed
  bool Synchronous = false;
  bool Done = false; // synchronized work has run
  std::exception_ptr Error;
  TThreadID Caller = 0;      // the thread waiting in Synchronize
  bool CallerFreed = false;  // its object was destroyed by the work
};

// The WaitFor calls under way on this thread, each with the thread it waits
// for: a thread's destructor marks its own, so a wait whose pumped work
// destroyed the thread returns without touching it.
struct TWaitRecord
{
  const TThread* Thread;
  bool Destroyed = false;
};
thread_local std::vector<TWaitRecord*> Waits;

// The synchronized work running on this (the main) thread, innermost last.
thread_local std::vector<TQueueEntry*> RunningSynchronized;

// The running synchronized work whose caller is the given thread: that thread
// cannot end before the work returns.
TQueueEntry* RunningFor(TThreadID thread)
{
  for (TQueueEntry* entry : RunningSynchronized)
    if (entry->Caller == thread)
      return entry;
  return nullptr;
}

struct TMainQueue
{
  TNamedMutex Lock{"the main-thread queue's lock"};
  std::condition_variable_any Changed;
  std::deque<std::shared_ptr<TQueueEntry>> Entries;
};

TMainQueue& MainQueue()
{
  static TMainQueue queue;
  return queue;
}

std::string DescribeCurrentException()
{
  try
  {
    throw;
  }
  catch (const Exception& e)
  {
    return e.Message();
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  catch (...)
  {
    return "unknown exception";
  }
}

// Logging must not let an exception out of a thread's body or the pump.
void LogError(const std::string& text) noexcept
{
  try
  {
    Log.d(text);
  }
  catch (...)
  {
  }
}

void RunEntry(TQueueEntry& entry)
{
  TMainQueue& queue = MainQueue();
  if (!entry.Synchronous)
  {
    try
    {
      static_cast<void>(FireEvent({}, entry.Proc));
    }
    catch (...)
    {
      LogError("<ERROR> queued work raised an exception - " + DescribeCurrentException());
    }
    return;
  }
  RunningSynchronized.push_back(&entry);
  try
  {
    static_cast<void>(FireEvent({}, entry.Proc));
  }
  catch (...)
  {
    entry.Error = std::current_exception();
  }
  RunningSynchronized.pop_back();
  {
    std::lock_guard lock(queue.Lock);
    entry.Done = true;
  }
  queue.Changed.notify_all();
}

// Runs at most the entries waiting now, one at a time, so work queued
// meanwhile waits for the next pump and a pump nested inside running work
// (a WaitFor) keeps the order.
bool RunPending()
{
  TMainQueue& queue = MainQueue();
  size_t budget;
  {
    std::lock_guard lock(queue.Lock);
    budget = queue.Entries.size();
  }
  bool ran = false;
  for (; budget > 0; --budget)
  {
    std::shared_ptr<TQueueEntry> entry;
    {
      std::lock_guard lock(queue.Lock);
      if (queue.Entries.empty())
        break;
      entry = std::move(queue.Entries.front());
      queue.Entries.pop_front();
    }
    RunEntry(*entry);
    ran = true;
  }
  return ran;
}

} // namespace

bool CheckSynchronize(unsigned timeoutMs)
{
  if (!TThread::IsMainThread())
    throw EInvalidOperation("CheckSynchronize called from thread " + std::to_string(TThread::CurrentThreadID()) +
                            ", which is not the main thread");
  if (timeoutMs > 0)
  {
    TMainQueue& queue = MainQueue();
    std::unique_lock lock(queue.Lock);
    queue.Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&queue] { return !queue.Entries.empty(); });
  }
  return RunPending();
}

void TThread::Synchronize(const TThreadProcedure& proc)
{
  if (IsMainThread())
  {
    // The caller's own code, run at once: no call out of the queue's (the
    // engine runs work on the main thread at once under its own locks).
    // Through a copy: the work may free what holds proc.
    const TThreadProcedure work = proc;
    work();
    return;
  }
  auto entry = std::make_shared<TQueueEntry>();
  entry->Proc = proc;
  entry->Synchronous = true;
  entry->Caller = CurrentThreadID();
  TMainQueue& queue = MainQueue();
  // The error is taken out under the lock, so the exception is only ever
  // released by this thread.
  std::exception_ptr error;
  {
    std::unique_lock lock(queue.Lock);
    queue.Entries.push_back(entry);
    queue.Changed.notify_all();
    queue.Changed.wait(lock, [&entry] { return entry->Done; });
    error = std::move(entry->Error);
  }
  if (entry->CallerFreed)
  {
    // The work destroyed this thread's object: the rest of its run must not
    // touch it, and the body must not go on as though nothing happened.
    FreedByItsBody = true;
    throw EInvalidOperation("The thread's object was destroyed by the work it synchronized");
  }
  if (error)
    std::rethrow_exception(error);
}

void TThread::Queue(TThreadProcedure proc)
{
  Queue(nullptr, std::move(proc));
}

void TThread::Queue(TThread* owner, TThreadProcedure proc)
{
  if (IsMainThread())
  {
    // The caller's own code, run at once (see Synchronize).
    proc();
    return;
  }
  auto entry = std::make_shared<TQueueEntry>();
  entry->Proc = std::move(proc);
  entry->Owner = owner;
  TMainQueue& queue = MainQueue();
  {
    std::lock_guard lock(queue.Lock);
    if (owner && owner->FQueueClosed)
      return;
    queue.Entries.push_back(std::move(entry));
  }
  queue.Changed.notify_all();
}

void TThread::CloseQueue()
{
  TMainQueue& queue = MainQueue();
  std::lock_guard lock(queue.Lock);
  FQueueClosed = true;
  std::erase_if(queue.Entries, [this](const auto& entry) { return !entry->Synchronous && entry->Owner == this; });
}

// ---------------------------------------------------------------------------
// TThread

TThread::~TThread()
{
  for (TWaitRecord* wait : Waits)
    if (wait->Thread == this)
      wait->Destroyed = true;
  // First, so that a pump inside the WaitFor below cannot run work that
  // refers to the half-destroyed thread.
  CloseQueue();
  if (FStarted)
  {
    TQueueEntry* const synchronizing = RunningFor(FThreadID);
    if (CurrentThreadID() == FThreadID || synchronizing)
    {
      // Destroyed from its own body, or by the work it waits for in
      // Synchronize, which cannot end before this returns: nobody is left to
      // join it, and its Synchronize raises so the body stops.
      if (synchronizing)
        synchronizing->CallerFreed = true;
      else
        FreedByItsBody = true;
      std::lock_guard lock(FLock);
      if (FHandle.joinable())
        FHandle.detach();
    }
    else
    {
      Terminate();
      try
      {
        WaitFor();
      }
      catch (...)
      {
        LogError("<ERROR> waiting for thread " + std::to_string(FThreadID) + " failed - " +
                 DescribeCurrentException());
      }
    }
  }
}

void TThread::Start()
{
  if (FStarted.exchange(true))
    throw EInvalidOperation("Cannot call Start on a running or finished thread");
  FThreadID = NewThreadID();
  std::lock_guard lock(FLock);
  try
  {
    FHandle = std::thread([this] { Run(); });
  }
  catch (const std::system_error& e)
  {
    FStarted = false;
    FThreadID = 0;
    throw EInvalidOperation(std::string("Cannot start thread - ") + e.what());
  }
}

void TThread::Run()
{
  CurrentID = FThreadID;
  try
  {
    Execute();
  }
  catch (...)
  {
    // The process goes on; the owner can read what happened.
    std::string message = DescribeCurrentException();
    LogError("<ERROR> thread " + std::to_string(CurrentID) + " ended by an exception - " + message);
    if (FreedByItsBody)
      return;
    std::lock_guard lock(FLock);
    FFatalException = std::move(message);
  }
  if (FreedByItsBody)
    return;
  TMainQueue& queue = MainQueue();
  {
    std::lock_guard lock(queue.Lock);
    FFinished = true;
  }
  queue.Changed.notify_all();
}

void TThread::WaitFor()
{
  if (!FStarted)
    throw EInvalidOperation("Cannot wait for a thread that was never started");
  if (CurrentThreadID() == FThreadID)
    throw EInvalidOperation("A thread cannot wait for itself");
  // Called by the work the thread waits for in Synchronize (typically from
  // a destructor): the thread cannot end before that work returns, so there
  // is nothing to wait for here.
  if (RunningFor(FThreadID))
    return;
  TMainQueue& queue = MainQueue();
  const bool pump = IsMainThread();
  // The pumped work may destroy this thread (its destructor then waits).
  TWaitRecord wait{this};
  Waits.push_back(&wait);
  struct TUnregister
  {
    TWaitRecord* Wait;
    ~TUnregister() { std::erase(Waits, Wait); }
  } unregister{&wait};
  for (;;)
  {
    {
      std::unique_lock lock(queue.Lock);
      queue.Changed.wait(lock, [&] { return FFinished || (pump && !queue.Entries.empty()); });
      if (FFinished)
        break;
    }
    RunPending();
    if (wait.Destroyed)
      return;
  }
  std::lock_guard lock(FLock);
  if (FHandle.joinable())
    FHandle.join();
}

std::optional<std::string> TThread::FatalException() const
{
  std::lock_guard lock(FLock);
  return FFatalException;
}
