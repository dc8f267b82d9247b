// A thread's wait on the main thread runs the work the thread queued while it
// lives. The call-out switch is linked here, so the sweep reaches the queued
// work's call out inside that wait through this case every time.
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <vector>

namespace
{
class TWaitingThread : public TThread
{
public:
  explicit TWaitingThread(std::function<void()> body) : TThread(false), FBody(std::move(body)) {}
  ~TWaitingThread() override
  {
    if (Started())
      WaitFor();
  }

protected:
  void Execute() override { FBody(); }

private:
  std::function<void()> FBody;
};
} // namespace

// The thread ends only once the main thread's wait has run its work.
TEST(MainThreadWait, RunsTheWorkTheThreadWaitsFor)
{
  std::vector<int> ran; // touched on the main thread only
  std::latch released(1);
  const auto worker = TThread::Create<TWaitingThread>([&] {
    TThread::Queue([&] { ran.push_back(1); });
    // Queued apart, so that the thread ends even where its first work was
    // replaced by a move of the call-out switch.
    TThread::Queue([&] {
      ran.push_back(2);
      released.count_down();
    });
    released.wait();
  });
  worker->WaitFor();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}
