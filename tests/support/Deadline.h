// Fails a step that could hang instead of letting it wait for the test
// runner's timeout. The step often holds the main thread (a pump, a tick's
// handler, a thread's join), so it cannot be moved aside: a watching thread
// reports the failure when the scope has not ended by the deadline and
// ends the program, the only way out of a hang.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class TDeadline
{
public:
  explicit TDeadline(std::string step, std::chrono::milliseconds limit = std::chrono::seconds(10))
    : FWatcher([this, step = std::move(step), limit] {
        std::unique_lock lock(FLock);
        if (FEnded.wait_for(lock, limit, [this] { return FDone; }))
          return;
        ADD_FAILURE() << step << " did not end within " << limit.count() << " ms";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
      })
  {
  }
  ~TDeadline()
  {
    {
      std::scoped_lock lock(FLock);
      FDone = true;
    }
    FEnded.notify_all();
    FWatcher.join();
  }
  TDeadline(const TDeadline&) = delete;
  TDeadline& operator=(const TDeadline&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FEnded;
  bool FDone = false;
  std::thread FWatcher; // last: starts once the members it uses exist
};
