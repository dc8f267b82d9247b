// The frame timer on the manual clock: ticks, rate windows, waking and
// teardown.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/rendering/Karvona.Utils.Timer.h"
#include "tests/support/Deadline.h"
#include "tests/support/ProcessCpuTime.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
// The whole case, its teardown included: a timer whose thread is not woken
// by Terminate would hang in its destructor until the runner gives up.
std::string CaseName()
{
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "the case";
}

// Pumps the main-thread queue until done answers true (at most 5 s).
bool PumpUntil(const std::function<bool()>& done)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    CheckSynchronize(1);
  }
  return true;
}

class FrameTimer : public RenderingTest
{
protected:
  // Waits until the timer thread has read the clock again; it reads under
  // the clock's wait lock, so a later Advance wakes it. With pump false
  // queued ticks stay queued meanwhile.
  bool WaitForSleep(int64_t readsBefore, bool pump = true)
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (FClock->Reads() <= readsBefore)
    {
      if (std::chrono::steady_clock::now() > end)
        return false;
      if (pump)
        CheckSynchronize(1);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Starts the timer with start, waits until it sleeps, then moves the
  // clock one 16 ms interval on and pumps until ticked answers true.
  void FirstTick(const std::function<void()>& start, const std::function<bool()>& ticked)
  {
    const int64_t reads = FClock->Reads();
    start();
    ASSERT_TRUE(WaitForSleep(reads));
    FClock->Advance(0.016);
    ASSERT_TRUE(PumpUntil(ticked));
  }
  // Starts timer queueing its ticks every 16 ms, counted in ticks, and
  // waits until it sleeps.
  void StartQueued(TKarvonaTimer& timer, int& ticks)
  {
    timer.SetMode(TKarvonaTimerMode::Enqueued);
    timer.SetInterval(16);
    timer.SetOnTimer([&ticks](TObject*) { ++ticks; });
    const int64_t reads = FClock->Reads();
    timer.SetActive(true);
    ASSERT_TRUE(WaitForSleep(reads));
  }
  // Moves the clock one 16 ms interval on and waits, without pumping, until
  // the thread has woken, queued the tick and fallen asleep again.
  bool QueueOneTick()
  {
    const int64_t reads = FClock->Reads();
    FClock->Advance(0.016);
    return WaitForSleep(reads + 1, false);
  }
  // Runs the queued tick, whose run wakes the thread, and waits until the
  // thread sleeps again.
  bool RunQueuedTick()
  {
    const int64_t reads = FClock->Reads();
    CheckSynchronize(0);
    return WaitForSleep(reads, false);
  }

  TDeadline FDeadline{CaseName(), std::chrono::seconds(30)};
};
} // namespace

TEST_F(FrameTimer, CountsTicksAndReportsTheRateOfWholeSeconds)
{
  TKarvonaTimer timer;
  int ticks = 0;
  ASSERT_NO_FATAL_FAILURE(StartQueued(timer, ticks));
  for (int k = 1; k <= 62; ++k)
  {
    FClock->Advance(0.016);
    ASSERT_TRUE(PumpUntil([&] { return ticks == k; })) << k;
  }
  EXPECT_EQ(timer.FPS(), 0);
  FClock->Advance(0.008);
  ASSERT_TRUE(PumpUntil([&] { return timer.FPS() > 0; }));
  EXPECT_FLOAT_EQ(timer.FPS(), 62);
  EXPECT_EQ(ticks, 62);
}

// A tick comes once the whole interval has passed since the last one, never
// earlier. Synchronized, the thread waits while the handler runs and reads
// the clock once more as it falls asleep; a row ends with the thread made
// to look again, so a tick it took has run by then.
TEST_F(FrameTimer, TicksOnceTheWholeIntervalHasPassed)
{
  TKarvonaTimer timer;
  int ticks = 0;
  int64_t readsAtTick = 0;
  timer.SetInterval(16);
  timer.SetOnTimer([&](TObject*) {
    ++ticks;
    readsAtTick = FClock->Reads();
  });
  ASSERT_NO_FATAL_FAILURE(FirstTick([&] { timer.SetActive(true); }, [&] { return ticks == 1; }));
  const double tickedAt = FClock->Now();
  ASSERT_TRUE(WaitForSleep(readsAtTick));
  const struct
  {
    double AfterMs;
    int Ticks;
  } rows[] = {{15, 1}, {15.9, 1}, {16, 2}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.AfterMs);
    const int64_t reads = FClock->Reads();
    FClock->SetNow(tickedAt + row.AfterMs / 1000);
    ASSERT_TRUE(WaitForSleep(reads));
    timer.SetInterval(16);
    ASSERT_TRUE(WaitForSleep(reads + 1));
    EXPECT_EQ(ticks, row.Ticks);
  }
}

TEST_F(FrameTimer, ANewIntervalAppliesAtTheNextCheck)
{
  TKarvonaTimer timer;
  int ticks = 0;
  timer.SetMode(TKarvonaTimerMode::Enqueued);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetActive(true);
  ASSERT_TRUE(WaitForSleep(0));
  const int64_t reads = FClock->Reads();
  FClock->Advance(0.016);
  ASSERT_TRUE(WaitForSleep(reads));
  EXPECT_EQ(ticks, 0);
  timer.SetInterval(16);
  ASSERT_TRUE(PumpUntil([&] { return ticks == 1; }));
}

TEST_F(FrameTimer, StandsStillWhileTheClockDoes)
{
  TKarvonaTimer never;
  EXPECT_FALSE(never.Active());

  TKarvonaTimer timer;
  timer.SetInterval(16);
  timer.SetActive(true);
  EXPECT_TRUE(timer.Active());
  ASSERT_TRUE(WaitForSleep(0));
  const int64_t reads = FClock->Reads();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(FClock->Reads(), reads);
  timer.SetActive(false);
  EXPECT_FALSE(timer.Active());
}

TEST_F(FrameTimer, TicksRunOnTheMainThreadWithTheTimerAsSender)
{
  for (TKarvonaTimerMode mode : {TKarvonaTimerMode::Synchronized, TKarvonaTimerMode::Enqueued})
  {
    SCOPED_TRACE(int(mode));
    TKarvonaTimer timer;
    bool onMain = false;
    TObject* sender = nullptr;
    int ticks = 0;
    timer.SetMode(mode);
    timer.SetInterval(16);
    timer.SetOnTimer([&](TObject* s) {
      onMain = TThread::IsMainThread();
      sender = s;
      ++ticks;
    });
    ASSERT_NO_FATAL_FAILURE(FirstTick([&] { timer.SetActive(true); }, [&] { return ticks == 1; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(sender, static_cast<TObject*>(&timer));
  }
}

// A handler that frees what ticked: the tick ends without waiting for a
// thread that waits for it, and nothing ticks again.
TEST_F(FrameTimer, AHandlerMayFreeWhatTicked)
{
  for (TKarvonaTimerMode mode : {TKarvonaTimerMode::Synchronized, TKarvonaTimerMode::Enqueued})
  {
    SCOPED_TRACE(int(mode));
    {
      SCOPED_TRACE("the tick handler frees its timer");
      TDeadline deadline("a tick handler freeing its timer");
      auto* timer = new TKarvonaTimer;
      int ticks = 0;
      timer->SetMode(mode);
      timer->SetInterval(16);
      timer->SetOnTimer([&](TObject* sender) {
        ++ticks;
        sender->Free();
      });
      ASSERT_NO_FATAL_FAILURE(FirstTick([&] { timer->SetActive(true); }, [&] { return ticks == 1; }));
      FClock->Advance(0.016);
      CheckSynchronize(10);
      EXPECT_EQ(ticks, 1);
    }
    {
      SCOPED_TRACE("a control's OnRender frees the viewport");
      TDeadline deadline("a render in a tick freeing the viewport");
      TKarvonaViewport* viewport = MakeViewport();
      auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
      quad->SetParent(viewport);
      int renders = 0;
      quad->OnRender = [&](TObject*, TContext3D*) {
        ++renders;
        viewport->Free();
      };
      viewport->FrameTimer()->SetMode(mode);
      ASSERT_NO_FATAL_FAILURE(
        FirstTick([&] { viewport->SetUseFixedFrameRate(true); }, [&] { return renders == 1; }));
      FClock->Advance(0.016);
      CheckSynchronize(10);
      EXPECT_EQ(renders, 1);
      // The control, owned by the form, stays without its viewport.
      EXPECT_EQ(quad->Parent(), nullptr);
      EXPECT_EQ(Form->ChildrenCount(), 0);
      quad->Free();
    }
  }
}

TEST_F(FrameTimer, AnExceptionFromASynchronizedTickEndsTheThread)
{
  TKarvonaTimer timer;
  int ticks = 0;
  timer.SetInterval(16);
  timer.SetOnTimer([&](TObject*) {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  ASSERT_NO_FATAL_FAILURE(FirstTick([&] { timer.SetActive(true); }, [&] { return ticks == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return timer.Finished(); }));
  EXPECT_EQ(timer.FatalException(), "tick failed");
  EXPECT_FALSE(timer.Active());
}

TEST_F(FrameTimer, AQueuedTickOfAFreedTimerRunsNothing)
{
  int ticks = 0;
  {
    TKarvonaTimer timer;
    ASSERT_NO_FATAL_FAILURE(StartQueued(timer, ticks));
    ASSERT_TRUE(QueueOneTick());
  }
  CheckSynchronize(10);
  EXPECT_EQ(ticks, 0);
}

// While a queued tick waits for the main thread the timer takes no other,
// however many intervals pass; its run lets the next come at once.
TEST_F(FrameTimer, AQueuedTickHoldsBackTheNextUntilItHasRun)
{
  TKarvonaTimer timer;
  int ticks = 0;
  ASSERT_NO_FATAL_FAILURE(StartQueued(timer, ticks));
  ASSERT_TRUE(QueueOneTick());
  for (int k = 0; k < 4; ++k)
  {
    const int64_t reads = FClock->Reads();
    FClock->Advance(0.016);
    ASSERT_TRUE(WaitForSleep(reads, false));
  }
  CheckSynchronize(0);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(PumpUntil([&] { return ticks == 2; })) << "the clock stands still: only the run can wake the timer";
}

// The owner's liveness token is the one set when the tick runs on the main
// thread; the timer thread never reads it.
TEST_F(FrameTimer, TheLivenessTokenIsReadWhenTheTickRuns)
{
  TKarvonaTimer timer;
  int ticks = 0;
  auto alive = std::make_shared<bool>(true);
  auto gone = std::make_shared<bool>(false);
  timer.SetLiveness(alive);
  ASSERT_NO_FATAL_FAILURE(StartQueued(timer, ticks));
  ASSERT_TRUE(QueueOneTick());
  timer.SetLiveness(gone);
  const bool asleep = RunQueuedTick();
  EXPECT_EQ(ticks, 0) << "a tick taken under a live token, run under a cleared one";
  ASSERT_TRUE(asleep);
  timer.SetLiveness(alive);
  ASSERT_TRUE(QueueOneTick());
  EXPECT_TRUE(PumpUntil([&] { return ticks == 1; }));
}

TEST_F(FrameTimer, FreeingTheViewportWithATickQueuedRunsNothing)
{
  // Guarded: the queued work may free the viewport before the case does.
  const TGuarded<TKarvonaViewport> viewport(MakeViewport());
  auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
  quad->SetParent(viewport);
  viewport->FrameTimer()->SetMode(TKarvonaTimerMode::Enqueued);
  viewport->SetUseFixedFrameRate(true);
  ASSERT_TRUE(WaitForSleep(0));
  ASSERT_TRUE(QueueOneTick());
  if (viewport)
    viewport->Free();
  CheckSynchronize(10);
  EXPECT_EQ(quad->Draws, 0);
}

// The timer's end runs the work queued for the main thread: work that
// frees the viewport again joins the free under way.
TEST_F(FrameTimer, QueuedWorkTheViewportsFreeRunsMayFreeItAgain)
{
  const TGuarded<TKarvonaViewport> viewport(MakeViewport());
  viewport->FrameTimer()->SetMode(TKarvonaTimerMode::Enqueued);
  viewport->SetUseFixedFrameRate(true);
  ASSERT_TRUE(WaitForSleep(0));
  int runs = 0;
  std::thread([&] {
    TThread::Queue(nullptr, [&] {
      ++runs;
      if (viewport)
        viewport->Free();
    });
  }).join();
  viewport->Free();
  // The free's wait for the timer thread runs the work if the thread has not
  // ended by then; otherwise it is left for the next pump, where it must find
  // the viewport gone. Both orders are sound; the test may not pick one.
  CheckSynchronize();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(viewport);
}

TEST_F(FrameTimer, ATickRendersAFrameIntoTheViewportBitmap)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
  quad->SetParent(viewport);
  viewport->SetUseFixedFrameRate(true);
  ASSERT_TRUE(WaitForSleep(0));
  FClock->Advance(0.016);
  ASSERT_TRUE(PumpUntil([&] { return quad->Draws == 1; }));
  // The form's next paint only draws the bitmap the tick rendered.
  Form->PaintRects();
  EXPECT_EQ(quad->Draws, 1);
  EXPECT_EQ(FormPixel(5, 5), 0xFFFF0000u);
}

namespace
{
// The frame timer on the system's clock. These tests look at the CPU time
// the process used and at whether things end, never at elapsed time.
class FrameTimerRealClock : public ::testing::Test
{
protected:
  void SetUp() override { TTimerService::Instance().SetClock(nullptr); }

  TDeadline FDeadline{CaseName(), std::chrono::seconds(30)};
};
} // namespace

TEST_F(FrameTimerRealClock, APausedTimerSleeps)
{
  TKarvonaTimer timer;
  timer.SetInterval(16);
  timer.SetActive(true);
  timer.SetActive(false);
  // The thread's start-up is not what is measured: on a loaded machine it
  // may only run once the window has begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(ProcessCpuSeconds() - before, 0.1);
}

TEST_F(FrameTimerRealClock, TogglingWhileItTicksNeverBlocksTheMainThreadNorRaces)
{
  TKarvonaTimer timer;
  int ticks = 0;
  auto alive = std::make_shared<bool>(true);
  auto gone = std::make_shared<bool>(false);
  timer.SetInterval(1);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetActive(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int k = 0; std::chrono::steady_clock::now() < end; ++k)
  {
    timer.SetActive(k % 2 == 1);
    timer.SetInterval(1 + k % 3);
    timer.SetMode(k % 4 < 2 ? TKarvonaTimerMode::Synchronized : TKarvonaTimerMode::Enqueued);
    timer.SetLiveness(k % 6 < 3 ? alive : gone);
    CheckSynchronize(k % 5 == 0 ? 1 : 0);
  }
  timer.Terminate();
  timer.WaitFor();
  EXPECT_FALSE(timer.Active());
  const int stoppedAt = ticks;
  CheckSynchronize(10);
  EXPECT_EQ(ticks, stoppedAt);
}

// Ticks are at least an interval apart: over any second no more than the
// interval allows, plus one. Both the tick count over the whole run and
// the rate of the first whole window are held to that.
TEST_F(FrameTimerRealClock, TicksNoMoreOftenThanTheIntervalAllows)
{
  for (int interval : {16, 1})
  {
    SCOPED_TRACE(interval);
    TKarvonaTimer timer;
    int ticks = 0;
    timer.SetMode(TKarvonaTimerMode::Enqueued);
    timer.SetInterval(interval);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    const double start = TTimerService::Instance().GetTick();
    timer.SetActive(true);
    EXPECT_TRUE(PumpUntil([&] { return timer.FPS() > 0; }));
    timer.Terminate();
    timer.WaitFor();
    const double seconds = TTimerService::Instance().GetTick() - start;
    const double allowed = 1000.0 / interval;
    EXPECT_LE(ticks, seconds * allowed + 1) << "in " << seconds << " s";
    EXPECT_LE(timer.FPS(), allowed + 1);
    RecordProperty("TicksPerSecondAt" + std::to_string(interval) + "ms", std::to_string(ticks / seconds));
    RecordProperty("FPSAt" + std::to_string(interval) + "ms", std::to_string(timer.FPS()));
  }
}

namespace
{
// A timer started and paused at once, left long enough to fall asleep.
// Without a handler it queues no tick, whose run could wake it: only what
// the test does next can.
void StartPaused(TKarvonaTimer& timer)
{
  timer.SetInterval(16);
  timer.SetActive(true);
  timer.SetActive(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
} // namespace

// A paused thread sleeps until it is told otherwise: resuming and
// terminating tell it.
TEST_F(FrameTimerRealClock, APausedTimerWakesToResumeAndToTerminate)
{
  {
    SCOPED_TRACE("resumed, it ticks");
    TKarvonaTimer timer;
    StartPaused(timer);
    int ticks = 0;
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    timer.SetActive(true);
    EXPECT_TRUE(PumpUntil([&] { return ticks > 0; }));
  }
  {
    SCOPED_TRACE("terminated, it ends");
    TKarvonaTimer timer;
    StartPaused(timer);
    TDeadline deadline("Terminate then WaitFor on a paused timer", std::chrono::seconds(1));
    timer.Terminate();
    timer.WaitFor();
  }
}

// A queued tick waits for the main thread alone: the thread takes the next
// one only once it has run, so a busy main thread finds one waiting, not a
// tick for every moment it was away. The rate goes on being measured.
TEST_F(FrameTimerRealClock, QueuedTicksWaitOneAtATime)
{
  TKarvonaTimer timer;
  int ticks = 0;
  timer.SetMode(TKarvonaTimerMode::Enqueued);
  timer.SetInterval(0);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int before = ticks;
  CheckSynchronize(0);
  const int pending = ticks - before;
  EXPECT_LE(pending, 5);
  RecordProperty("PendingAfterHalfASecond", pending);
  EXPECT_TRUE(PumpUntil([&] { return timer.FPS() > 0; }));
}
