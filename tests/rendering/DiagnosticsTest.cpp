/*
 * Pins the frame, paint and render counters of the rendering diagnostics, along with the overlay
 * text built from them. Some tests feed a bare record invented times: they set its start stamp,
 * move a local clock on and call the matching End method. Others run a real viewport whose slow
 * control advances the fixture's manual clock while it renders, so a frame's length is exact and
 * does not depend on the machine. The last tests compare the overlay's lines and the pixels it may
 * touch.
 */
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/TextFormat.h"

#include <string>
#include <vector>

namespace
{
class Diagnostics : public RenderingTest
{
protected:
  // One timer frame of the viewport.
  void Tick(TKarvonaViewport* viewport) { viewport->DoFrameTimer(nullptr); }

  // A record after frames of the given length in seconds on a clock.
  static void Frames(TRenderingDiagnostics& d, int count, double seconds, double& now)
  {
    // The clock is the caller's and passed by reference, so a later call continues where the
    // earlier one stopped.
    for (int i = 0; i < count; ++i)
    {
      // The start stamp has to be stored before the clock moves, or the frame would measure as
      // zero seconds.
      d.FrameTimeWatch = now;
      now += seconds;
      d.EndFrame(now);
    }
  }
};

std::vector<std::string> Lines(const std::string& text)
{
  // The rest after the last separator is stored too: "a\r\nb" gives two entries, and empty text
  // gives one empty entry.
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;)
  {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      return lines;
    start = end + 2;
  }
}

// Advances the manual clock while it draws, so a frame takes that long.
class TSlowControl : public TControl3D
{
public:
  // The clock is kept by reference, so it must outlive the control.
  TSlowControl(TComponent* owner, TManualClock& clock, double seconds)
    : TControl3D(owner), FClock(clock), FSeconds(seconds)
  {
  }

protected:
  void Render() override { FClock.Advance(FSeconds); }

private:
  TManualClock& FClock;
  double FSeconds;
};
} // namespace

TEST_F(Diagnostics, WhileDisabledNothingCountsAndEnablingKeepsTheCounters)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* item = new TSlowControl(Form.get(), *FClock, 0.01);
  // Translucent, so the frame's last walk (the translucent one) draws it.
  item->SetOpaque(false);
  item->SetParent(viewport);
  // With diagnostics off, neither a timer frame nor a paint may touch the counters.
  Tick(viewport);
  Form->PaintRects();
  EXPECT_EQ(viewport->Diagnostics().TotalFrames, 0);
  EXPECT_EQ(viewport->Diagnostics().DrawCycles, 0);
  EXPECT_EQ(viewport->Diagnostics().RenderedObjects, 0);
  viewport->SetDiagnosticsActive(true);
  Tick(viewport);
  Tick(viewport);
  EXPECT_EQ(viewport->Diagnostics().TotalFrames, 2);
  // Two frames of 0.01 s make 20 ms, or 200000 ticks of 100 ns.
  EXPECT_EQ(viewport->Diagnostics().TotalFrameTimeInMS, 20);
  EXPECT_EQ(viewport->Diagnostics().TotalFrameTimeInTicks, 200000);
  // Still 1 after two frames, so this figure is not summed from frame to frame.
  EXPECT_EQ(viewport->Diagnostics().RenderedObjects, 1);
  viewport->SetDiagnosticsActive(false);
  // This frame runs while counting is off, so the total must still be 2 once it is back on.
  Tick(viewport);
  viewport->SetDiagnosticsActive(true);
  EXPECT_EQ(viewport->Diagnostics().TotalFrames, 2);
}

TEST_F(Diagnostics, FrameAveragesChangeOnEveryThirtiethFrame)
{
  TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
  double now = 0;
  // One frame short of a full window: the frames are counted, but the averages stay at zero.
  Frames(d, 29, 0.010, now);
  EXPECT_EQ(d.AverageFrameTime, 0);
  EXPECT_EQ(d.AverageFramesPerSecond, 0);
  EXPECT_EQ(d.MeasureFrameCount, 29);
  // The thirtieth frame closes the window: 300 ms over 30 frames is 10 ms each, hence 100 frames a
  // second.
  Frames(d, 1, 0.010, now);
  EXPECT_EQ(Format("%n %n", {double(d.AverageFrameTime), double(d.AverageFramesPerSecond)}), "10.00 100.00");
  // Only the window's own sums restart; the totals keep growing.
  EXPECT_EQ(d.MeasureFrameCount, 0);
  EXPECT_EQ(d.MeasureFrameTimeInMS, 0);
  EXPECT_EQ(d.MeasureFrameTicks, 0);
  EXPECT_EQ(d.TotalFrameTimeInMS, 300);
  // A window that took no time has no rate.
  Frames(d, 30, 0, now);
  EXPECT_EQ(d.AverageFramesPerSecond, 0);
}

TEST_F(Diagnostics, PaintAveragesChangeOnlyOnTheThousandthPaint)
{
  TRenderingDiagnostics d = TRenderingDiagnostics::Create(true);
  double now = 0;
  for (int i = 0; i < 999; ++i)
  {
    d.DrawCycleWatch = now;
    now += 0.002;
    d.EndDrawCycle(now);
  }
  // After 999 paints the window is still open, so no average exists yet.
  EXPECT_EQ(d.AverageDrawCycleTime, 0);
  d.DrawCycleWatch = now;
  now += 0.002;
  d.EndDrawCycle(now);
  // Each paint lasts 0.002 s, which is 2 ms or 20000 ticks.
  EXPECT_FLOAT_EQ(d.AverageDrawCycleTime, 2);
  EXPECT_FLOAT_EQ(d.AverageDrawCycleTicks, 20000);
  EXPECT_EQ(d.MeasureDrawCycles, 0);
}

TEST_F(Diagnostics, RenderPassesCountsTheRendererStepsAndTheController)
{
  struct Case
  {
    const char* name;
    TRendererType type;
    int detail;
    float softness;
    int emissive;
    int expected;
  };
  // Illumination raises the forward count from 3 to 6 and emissive blur adds one more, while the
  // legacy renderer counts none even with both settings on.
  const Case cases[] = {
    {"forward defaults", TRendererType::ForwardRenderer, 0, 1, 0, 3},
    {"forward with illumination", TRendererType::ForwardRenderer, 1, 1, 0, 6},
    {"forward with illumination and emissive blur", TRendererType::ForwardRenderer, 1, 1, 2, 7},
    {"legacy", TRendererType::LegacyRenderer, 1, 1, 2, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TKarvonaViewport* viewport = MakeViewport(c.type);
    viewport->SetGlobalIllumDetail(c.detail);
    viewport->SetGlobalIllumSoftness(c.softness);
    viewport->SetEmissiveBlur(c.emissive);
    viewport->SetDiagnosticsActive(true);
    // Thirty frames complete one averaging window before the figure is read.
    for (int i = 0; i < 30; ++i)
      Tick(viewport);
    // The viewport's own passes are added here, so the table holds only the renderer's steps.
    EXPECT_EQ(viewport->Diagnostics().RenderPasses, c.expected + int(viewport->RenderPasses().size()));
    delete viewport;
  }
}

TEST_F(Diagnostics, RenderFiguresCopyTheDrawCountersWithTheFpsUpdate)
{
  TKarvonaViewport* viewport = MakeViewport();
  (new TSlowControl(Form.get(), *FClock, 0.1))->SetParent(viewport);
  viewport->SetDiagnosticsActive(true);
  Tick(viewport);
  const TRenderingDiagnostics& d = viewport->Diagnostics();
  EXPECT_EQ(d.PaintingCycles, 1);
  EXPECT_NEAR(d.PaintingTime, 0.1, 1e-6);
  // A single frame of 0.1 s gives 1 / 0.1 = 10 frames a second.
  EXPECT_NEAR(d.PaintingFPS, 10, 1e-3);
  // Compared with the shared counters rather than fixed numbers, so the test does not depend on
  // how many draws a frame issues.
  EXPECT_EQ(d.DrawCalls, DrawStatistics.DrawCalls.load());
  EXPECT_EQ(d.DrawInstances, DrawStatistics.Instances.load());
  EXPECT_EQ(d.TotalVertexCount, DrawStatistics.Vertices.load());
  EXPECT_EQ(d.TotalIndexCount, DrawStatistics.Indices.load());
}

TEST_F(Diagnostics, TheOverlayTextOfAFreshRecordIsPinned)
{
  const std::string sep(39, '-');
  const std::vector<std::string> expected{
    "TotalFrames: 0", "TotalFrameTimeInMS: 0", "TotalFrameTimeInTicks: 0", sep, "MeasureFrameCount: 0",
    "AverageFrameTime: 0.00", "AverageFrameTicks: 0.00", "AverageFramesPerSecond: 0.00", sep,
    "MeasureDrawCycles: 0", "AverageDrawCycleTime: 0.00", "AverageDrawCycleTicks: 0.00", sep, "DrawCalls: 0",
    "DrawInstances: 0", "TotalVertexCount: 0", "TotalIndexCount: 0", sep, "RenderPasses: 0", "RenderListSize: 0",
    "RenderedObjects: 0", sep, "PaintingTime: 0.00", "PaintingCycles: 0", "PaintingFPS: 0.00",
    "DisplayRefreshRate: 0"};
  const std::string text = TRenderingDiagnostics::Create(false).OverlayText();
  EXPECT_EQ(Lines(text), expected);
  EXPECT_EQ(expected.size(), 26u);
  TRenderingDiagnostics d = TRenderingDiagnostics::Create(false);
  d.PaintingFPS = 1234.5;
  // Index 24 is the line before last; the value shows the thousands separator and the two
  // decimals.
  EXPECT_EQ(Lines(d.OverlayText())[24], "PaintingFPS: 1,234.50");
}

TEST_F(Diagnostics, TheOverlayDrawsTextInItsRectangleOnly)
{
  Form->SetClientSize(256, 448);
  auto* viewport = new TKarvonaViewport(Form.get());
  viewport->SetUseFixedFrameRate(false);
  viewport->SetRendererType(TRendererType::LegacyRenderer);
  Form->PaintRects();
  // Stored row by row, so pixel (3, 2) is found at 2 * 256 + 3 = 515.
  std::vector<TAlphaColor> before;
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 256; ++x)
      before.push_back(FormPixel(x, y));
  viewport->SetDiagnosticsActive(true);
  Form->PaintRects();
  int textPixels = 0, outside = 0;
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 256; ++x)
    {
      const TAlphaColor now = FormPixel(x, y);
      // The rectangle leaves a margin of 16 pixels on every side of the 256 by 448 form.
      const bool inside = x >= 16 && x < 240 && y >= 16 && y < 432;
      // Outside, any changed pixel counts against the overlay; inside, only pure yellow counts as
      // text, so blended glyph edges are left out.
      if (!inside)
        outside += now != before[size_t(y) * 256 + size_t(x)];
      else
        textPixels += now == 0xFFFFFF00u;
    }
  EXPECT_GT(textPixels, 0);
  EXPECT_EQ(outside, 0);
  // The first paint ran with diagnostics off and is not counted.
  EXPECT_EQ(viewport->Diagnostics().DrawCycles, 1);
}
