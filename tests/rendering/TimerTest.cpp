// The frame timer on the manual clock: ticks, rate windows, waking and
// teardown.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/rendering/Karvona.Utils.Timer.h"

#include <chrono>
#include <thread>

namespace
{
class FrameTimer : public RenderingTest
{
protected:
  // Pumps the main-thread queue until done answers true (at most 5 s).
  static bool PumpUntil(const std::function<bool()>& done)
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
};
} // namespace

TEST_F(FrameTimer, CountsTicksAndReportsTheRateOfWholeSeconds)
{
  TKarvonaTimer timer;
  int ticks = 0;
  timer.SetMode(TKarvonaTimerMode::Enqueued);
  timer.SetInterval(16);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetActive(true);
  ASSERT_TRUE(WaitForSleep(0));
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

TEST_F(FrameTimer, SynchronizedTicksRunOnTheMainThreadWithTheTimerAsSender)
{
  TKarvonaTimer timer;
  bool onMain = false;
  TObject* sender = nullptr;
  int ticks = 0;
  timer.SetInterval(16);
  timer.SetOnTimer([&](TObject* s) {
    onMain = TThread::IsMainThread();
    sender = s;
    ++ticks;
  });
  timer.SetActive(true);
  ASSERT_TRUE(WaitForSleep(0));
  FClock->Advance(0.016);
  ASSERT_TRUE(PumpUntil([&] { return ticks == 1; }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(sender, static_cast<TObject*>(&timer));
}

TEST_F(FrameTimer, AQueuedTickOfAFreedTimerRunsNothing)
{
  int ticks = 0;
  {
    TKarvonaTimer timer;
    timer.SetMode(TKarvonaTimerMode::Enqueued);
    timer.SetInterval(16);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    timer.SetActive(true);
    ASSERT_TRUE(WaitForSleep(0));
    const int64_t reads = FClock->Reads();
    FClock->Advance(0.016);
    ASSERT_TRUE(WaitForSleep(reads + 1, false));
  }
  CheckSynchronize(10);
  EXPECT_EQ(ticks, 0);
}

TEST_F(FrameTimer, FreeingTheViewportWithATickQueuedRunsNothing)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
  quad->SetParent(viewport);
  viewport->FrameTimer()->SetMode(TKarvonaTimerMode::Enqueued);
  viewport->SetUseFixedFrameRate(true);
  ASSERT_TRUE(WaitForSleep(0));
  const int64_t reads = FClock->Reads();
  FClock->Advance(0.016);
  ASSERT_TRUE(WaitForSleep(reads + 1, false));
  viewport->Free();
  CheckSynchronize(10);
  EXPECT_EQ(quad->Draws, 0);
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
