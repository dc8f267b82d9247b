#include "platform/fmx/Application.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Threads.h"
#include "tests/support/Deadline.h"
#include "tests/support/ManualClockScope.h"
#include "tests/support/ProcessCpuTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
class TimerFixture : public ::testing::Test
{
protected:
  // Advances the manual clock to ms and runs the loop once.
  void At(int ms)
  {
    clock->SetNow(ms / 1000.0);
    Application.ProcessMessages();
  }

  TManualClockScope clock;
};

// Ends Application.Run from another thread should nothing else end it
// within half a minute, so that a case whose handler did not run (the
// call-out switch may stand in for it) fails on what it counts instead of
// waiting for ever. Gone before then, it does nothing.
class TRunBackstop
{
public:
  TRunBackstop()
    : FThread([this] {
        std::unique_lock lock(FLock);
        if (!FStopped.wait_for(lock, std::chrono::seconds(30), [this] { return FStop; }))
          Application.Terminate();
      })
  {
  }
  ~TRunBackstop()
  {
    {
      const std::lock_guard lock(FLock);
      FStop = true;
    }
    FStopped.notify_one();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FStopped;
  bool FStop = false;
  std::thread FThread;
};
} // namespace

using Timer = TimerFixture;

TEST_F(Timer, FiresAtItsInterval)
{
  std::vector<int> firedAt;
  int now = 0;
  TObjectPtr<TTimer> timer(new TTimer(nullptr));
  timer->SetInterval(33);
  timer->SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, timer.get());
    EXPECT_TRUE(TThread::IsMainThread());
    firedAt.push_back(now);
  });
  for (now = 0; now <= 70; ++now)
    At(now);
  EXPECT_EQ(firedAt, (std::vector<int>{33, 66}));
}

TEST_F(Timer, LateTimerFiresOnceAndReschedulesFromNow)
{
  int fired = 0;
  TObjectPtr<TTimer> timer(new TTimer(nullptr));
  timer->SetInterval(10);
  timer->SetOnTimer([&](TObject*) { ++fired; });
  At(45);
  EXPECT_EQ(fired, 1);
  At(54);
  EXPECT_EQ(fired, 1);
  At(55);
  EXPECT_EQ(fired, 2);
  At(64);
  EXPECT_EQ(fired, 2);
  At(65);
  EXPECT_EQ(fired, 3);
}

TEST_F(Timer, Stopping)
{
  {
    SCOPED_TRACE("disabling a timer stops it");
    int fired = 0;
    TObjectPtr<TTimer> timer(new TTimer(nullptr));
    timer->SetInterval(10);
    timer->SetOnTimer([&](TObject*) { ++fired; });
    At(10);
    timer->SetEnabled(false);
    At(20);
    At(30);
    EXPECT_EQ(fired, 1);
    timer->SetEnabled(true); // restarts from now
    At(39);
    EXPECT_EQ(fired, 1);
    At(40);
    EXPECT_EQ(fired, 2);
  }
  {
    SCOPED_TRACE("freeing a timer inside its OnTimer is safe, and it never fires again");
    TDeadline deadline("a timer freeing itself in its OnTimer");
    clock->SetNow(0);
    int fired = 0;
    auto* owner = new TComponent(nullptr);
    auto* timer = new TTimer(owner);
    timer->SetInterval(10);
    timer->SetOnTimer([&](TObject* sender) {
      ++fired;
      static_cast<TTimer*>(sender)->Free();
    });
    At(10);
    At(20);
    At(30);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(owner->ComponentCount(), 0);
    owner->Free();
  }
}

TEST_F(Timer, RunEndsOnTerminate)
{
  std::vector<int> ticks;
  TObjectPtr<TTimer> timer(new TTimer(nullptr));
  timer->SetInterval(5);
  timer->SetOnTimer([&](TObject*) {
    ticks.push_back(1);
    Application.Terminate();
  });
  clock->SetNow(0.005);
  {
    const TRunBackstop backstop;
    Application.Run();
  }
  EXPECT_EQ(ticks.size(), 1u);
  EXPECT_TRUE(Application.Terminated());
}

// A timer due as far away as a wait in milliseconds holds, on a clock where
// the seconds left times 1000 round up past it: the loop sleeps in bounded
// steps instead of spinning on a wait that overflowed.
TEST_F(Timer, RunSleepsUntilAFarTimer)
{
  clock->SetNow(7000000.2);
  TObjectPtr<TTimer> timer(new TTimer(nullptr));
  timer->SetInterval(4294967295u);
  timer->SetOnTimer([](TObject*) {});
  std::thread terminator([] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Application.Terminate();
  });
  const double before = ProcessCpuSeconds();
  Application.Run();
  const double used = ProcessCpuSeconds() - before;
  terminator.join();
  EXPECT_LT(used, 0.25);
  RecordProperty("CpuSecondsOverASecondOfRun", std::to_string(used));
}

TEST_F(Timer, GetTickReadsTheClock)
{
  clock->SetNow(12.5);
  EXPECT_EQ(TTimerService::Instance().GetTick(), 12.5);
}

TEST_F(Timer, ANewClockRestartsEveryPendingWait)
{
  int fired = 0;
  TObjectPtr<TTimer> timer(new TTimer(nullptr));
  timer->SetInterval(10);
  timer->SetOnTimer([&](TObject*) { ++fired; });
  At(8);
  {
    SCOPED_TRACE("from one manual clock to another");
    auto other = std::make_shared<TManualClock>();
    other->SetNow(100);
    TTimerService::Instance().SetClock(other);
    other->SetNow(100.009);
    Application.ProcessMessages();
    EXPECT_EQ(fired, 0) << "the 8 ms waited on the old clock do not count";
    other->SetNow(100.010);
    Application.ProcessMessages();
    EXPECT_EQ(fired, 1);
  }
  {
    SCOPED_TRACE("from the system clock, however long the switch took");
    TTimerService::Instance().SetClock(nullptr);
    clock->SetNow(0);
    TTimerService::Instance().SetClock(clock.Clock);
    At(9);
    EXPECT_EQ(fired, 1);
    At(10);
    EXPECT_EQ(fired, 2);
  }
}
