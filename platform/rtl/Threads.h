// Locks, atomic counters, threads and the main-thread queue.
//
// The main thread is the process's initial thread: its id is taken during
// static initialisation of this module, before main() runs. Work handed to it
// with TThread::Synchronize or TThread::Queue from other threads waits in one
// queue, in the order it was handed over, until the main thread pumps it with
// CheckSynchronize (or waits for a thread with WaitFor, which pumps too).
#pragma once

#include "platform/rtl/NamedLock.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Locks

// A re-entrant lock on any object, keyed by its address. Objects need no lock
// member: the monitor exists while some thread holds or waits for it.
class TMonitor
{
public:
  // name says whose monitor it is to the held-lock check (HeldLocks.h).
  static void Enter(const void* obj, const char* name = "a monitor");
  // Waits at most timeoutMs; 0 only tries.
  static bool TryEnter(const void* obj, unsigned timeoutMs = 0, const char* name = "a monitor");
  // Raises EInvalidOperation when the calling thread does not hold the monitor.
  static void Exit(const void* obj);
};

// Holds an object's monitor for its scope, named by the object's class.
class TMonitorLock
{
public:
  template <class T>
    requires(!std::is_void_v<T>)
  explicit TMonitorLock(const T* obj) : TMonitorLock(static_cast<const void*>(obj), typeid(T).name())
  {
  }
  TMonitorLock(const void* obj, const char* name) : FObject(obj) { TMonitor::Enter(obj, name); }
  ~TMonitorLock() { TMonitor::Exit(FObject); }
  TMonitorLock(const TMonitorLock&) = delete;
  TMonitorLock& operator=(const TMonitorLock&) = delete;

private:
  const void* FObject;
};

// A re-entrant lock object. lock/unlock/try_lock let std::scoped_lock and
// std::unique_lock hold it.
class TCriticalSection
{
public:
  // name: a literal saying whose lock it is (HeldLocks.h).
  explicit TCriticalSection(const char* name = "a critical section") : FLock(name) {}

  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return FLock.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

private:
  TNamedRecursiveMutex FLock;
};

// ---------------------------------------------------------------------------
// Atomic operations on plain integer variables (naturally aligned).

template <class T>
concept AtomicInteger = std::integral<T> && !std::same_as<T, bool>;

template <class T>
concept AtomicExchangeable = AtomicInteger<T> || std::is_pointer_v<T>;

// Adds increment and returns the new value; wraps around like unsigned
// arithmetic instead of overflowing.
template <AtomicInteger T>
T AtomicIncrement(T& target, std::type_identity_t<T> increment = 1) noexcept
{
  using U = std::make_unsigned_t<T>;
  const T old = std::atomic_ref<T>(target).fetch_add(increment);
  return static_cast<T>(static_cast<U>(old) + static_cast<U>(increment));
}

// Subtracts decrement and returns the new value.
template <AtomicInteger T>
T AtomicDecrement(T& target, std::type_identity_t<T> decrement = 1) noexcept
{
  using U = std::make_unsigned_t<T>;
  const T old = std::atomic_ref<T>(target).fetch_sub(decrement);
  return static_cast<T>(static_cast<U>(old) - static_cast<U>(decrement));
}

// Stores value and returns the previous value.
template <AtomicExchangeable T>
T AtomicExchange(T& target, std::type_identity_t<T> value) noexcept
{
  return std::atomic_ref<T>(target).exchange(value);
}

// Stores newValue when target equals comparand; returns the previous value
// either way.
template <AtomicExchangeable T>
T AtomicCmpExchange(T& target, std::type_identity_t<T> newValue, std::type_identity_t<T> comparand,
                    bool& succeeded) noexcept
{
  T expected = comparand;
  succeeded = std::atomic_ref<T>(target).compare_exchange_strong(expected, newValue);
  return expected;
}

template <AtomicExchangeable T>
T AtomicCmpExchange(T& target, std::type_identity_t<T> newValue, std::type_identity_t<T> comparand) noexcept
{
  bool succeeded;
  return AtomicCmpExchange(target, newValue, comparand, succeeded);
}

// ---------------------------------------------------------------------------
// Threads

// Process-unique thread number; 0 is no thread.
using TThreadID = uint64_t;

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

using TThreadProcedure = std::function<void()>;

// A thread whose body is the virtual Execute.
//
// C++ cannot run a virtual function before the derived object is built, so
// the thread never starts inside a constructor: Start() starts it, and
// Create<T>(args) builds a T and starts it at once unless T was constructed
// with createSuspended = true.
//
// A thread that is still running when destroyed is terminated and waited for,
// but by then the derived part is gone; an owner whose Execute uses derived
// members terminates and waits before destroying it. Execute may also destroy
// its own object; the thread then ends without touching it again.
class TThread
{
public:
  explicit TThread(bool createSuspended = true) : FCreateSuspended(createSuspended) {}
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  template <class T, class... Args>
    requires std::derived_from<T, TThread>
  static std::unique_ptr<T> Create(Args&&... args)
  {
    auto thread = std::make_unique<T>(std::forward<Args>(args)...);
    if (!thread->FCreateSuspended)
      thread->Start();
    return thread;
  }

  // Raises EInvalidOperation when the thread was started before.
  void Start();
  // Asks Execute to end; Execute polls Terminated. Then calls
  // TerminatedSet, so a thread that sleeps can wake itself.
  void Terminate() noexcept
  {
    FTerminated = true;
    TerminatedSet();
  }
  bool Terminated() const noexcept { return FTerminated; }
  // Returns once Execute has ended. On the main thread it pumps the main
  // thread's queue meanwhile, so a thread inside Synchronize can finish.
  // Raises EInvalidOperation for a thread never started or waiting on itself.
  void WaitFor();

  bool Started() const noexcept { return FStarted; }
  bool Finished() const noexcept { return FFinished; }
  // Assigned by Start; 0 before.
  TThreadID ThreadID() const noexcept { return FThreadID; }
  // Recorded only; every thread runs at the system's default priority.
  TThreadPriority Priority() const noexcept { return FPriority; }
  void SetPriority(TThreadPriority value) noexcept { FPriority = value; }
  // The message of an exception that escaped Execute, once it has ended.
  std::optional<std::string> FatalException() const;

  // Runs proc on the main thread and waits for it; an exception it raises is
  // raised again in the caller. On the main thread proc runs at once.
  static void Synchronize(const TThreadProcedure& proc);
  // Hands proc to the main thread without waiting. On the main thread proc
  // runs at once; from other threads it runs at the next pump, in order.
  static void Queue(TThreadProcedure proc);
  // As Queue, but work still waiting when owner is destroyed is dropped, so
  // it never runs against a freed thread.
  static void Queue(TThread* owner, TThreadProcedure proc);

  static void Sleep(unsigned milliseconds);
  static TThreadID CurrentThreadID();
  static TThreadID MainThreadID();
  static bool IsMainThread();

protected:
  virtual void Execute() = 0;
  // Runs on the thread that called Terminate, after Terminated reads true.
  // The destructor's own Terminate reaches only this empty one: a derived
  // thread that sleeps terminates in its own destructor.
  virtual void TerminatedSet() noexcept {}

private:
  void Run();
  // Drops this thread's queued work and refuses more.
  void CloseQueue();

  const bool FCreateSuspended;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false}; // written under the queue's lock
  std::atomic<TThreadID> FThreadID{0};
  std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
  mutable TNamedMutex FLock{"a thread's join lock"}; // guards FHandle's join and FFatalException
  std::thread FHandle;
  std::optional<std::string> FFatalException;
  bool FQueueClosed = false; // guarded by the main queue's lock
};

// Runs the work waiting for the main thread, in the order it was handed over,
// and reports whether it ran any. With nothing waiting it waits up to
// timeoutMs for work to arrive. Only the main thread may pump; others get
// EInvalidOperation. An exception from queued work is logged and the rest
// still runs; one from synchronized work goes back to the waiting thread.
bool CheckSynchronize(unsigned timeoutMs = 0);

// ---------------------------------------------------------------------------
// A list guarded by its own re-entrant lock.

template <class T>
class TThreadList
{
public:
  // Takes the lock and gives the list; every LockList needs an UnlockList.
  std::vector<T>& LockList()
  {
    FLock.lock();
    return FList;
  }
  void UnlockList() { FLock.unlock(); }

  void Add(T item)
  {
    std::scoped_lock lock(FLock);
    FList.push_back(std::move(item));
  }
  // Removes the first element equal to item, if any.
  void Remove(const T& item)
  {
    std::scoped_lock lock(FLock);
    for (auto it = FList.begin(); it != FList.end(); ++it)
      if (*it == item)
      {
        FList.erase(it);
        return;
      }
  }
  void Clear()
  {
    std::scoped_lock lock(FLock);
    FList.clear();
  }

private:
  TNamedRecursiveMutex FLock{"a thread list's lock"};
  std::vector<T> FList;
};
