// The viewport's frame, paint and render statistics and their text overlay.
#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Stopwatch.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>

namespace
{
// Gathers timing and render figures in FDiagnostics and draws them as text over the viewport.
// DoFrameTimer brackets a frame with BeginFrameStatistics and EndFrameStatistics, while Paint
// stamps the start of a draw cycle that DrawDiagnosticsOverlay closes. Both kinds of cycle go
// through CountCycle, which adds to running totals and sets averages when a window closes.
// DoRender hands over its own figures through UpdateRenderFigures. While FDiagnostics.Enabled is
// false, none of these steps records or draws anything.
double Now()
{
  return TTimerService::Instance().GetTick();
}

// Whole milliseconds and stopwatch ticks of a span in seconds.
int64_t ElapsedMS(double seconds)
{
  // The small addend absorbs floating-point error before the floor: 15.9999999999 counts as 16,
  // while a real 16.7 still counts as 16.
  return int64_t(std::floor(seconds * 1000 + 1e-9));
}

int64_t ElapsedTicks(double seconds)
{
  return int64_t(std::floor(seconds * double(TStopwatch::Frequency) + 1e-6));
}

const char* const Separator = "---------------------------------------";

// One family of timing counters (frames or draw cycles): running totals and
// a measuring window that yields the averages every Clip cycles.
struct TTimingCounters
{
  // References, so CountCycle writes straight into the caller's counters. The callers fill this
  // struct by position, and two swapped int64_t counters would still compile.
  int64_t& Cycles;
  int64_t& TotalMS;
  int64_t& TotalTicks;
  int64_t& WindowCycles;
  int64_t& WindowMS;
  int64_t& WindowTicks;
  int64_t Clip;
  float& AverageTime;
  float& AverageTicks;
};

// Counts one cycle of elapsed seconds; true when it closed the window (the
// averages are then set and the window starts again).
bool CountCycle(const TTimingCounters& c, double elapsed)
{
  ++c.Cycles;
  ++c.WindowCycles;
  const int64_t ms = ElapsedMS(elapsed), ticks = ElapsedTicks(elapsed);
  c.TotalMS += ms;
  c.TotalTicks += ticks;
  c.WindowMS += ms;
  c.WindowTicks += ticks;
  // The Clip test comes first, as a remainder by zero is undefined. Without a positive Clip the
  // window keeps growing and the averages keep their old values.
  if (c.Clip <= 0 || c.Cycles % c.Clip != 0)
    return false;
  // Divides by the cycles really counted, not by Clip: if Clip goes from 60 to 50 at cycle 70, the
  // next window closes at cycle 100 and holds 40 cycles. The count is at least 1 here, as it was
  // raised above.
  c.AverageTime = float(c.WindowMS) / float(c.WindowCycles);
  c.AverageTicks = float(c.WindowTicks) / float(c.WindowCycles);
  c.WindowCycles = 0;
  c.WindowMS = 0;
  c.WindowTicks = 0;
  return true;
}
} // namespace

bool TRenderingDiagnostics::EndFrame(double now)
{
  if (!CountCycle({TotalFrames, TotalFrameTimeInMS, TotalFrameTimeInTicks, MeasureFrameCount, MeasureFrameTimeInMS,
                   MeasureFrameTicks, AverageFrameTimeClip, AverageFrameTime, AverageFrameTicks},
                  now - FrameTimeWatch))
    return false;
  // A window that took no time has no rate.
  AverageFramesPerSecond = AverageFrameTime > 0 ? 1000.0f / AverageFrameTime : 0.0f;
  return true;
}

void TRenderingDiagnostics::EndDrawCycle(double now)
{
  // The result is dropped because no rate or other figure depends on a closed draw window.
  CountCycle({DrawCycles, DrawCycleTimeInMS, DrawCycleTimeInTicks, MeasureDrawCycles, MeasureDrawCycleTimeInMS,
              MeasureDrawCycleTicks, AverageDrawCycleClip, AverageDrawCycleTime, AverageDrawCycleTicks},
             now - DrawCycleWatch);
}

std::string TRenderingDiagnostics::OverlayText() const
{
  // Values match the placeholders by position, so a new line needs its value at the same place in
  // the list. The text ends without a line break, which would give the overlay an extra empty row.
  return Format("TotalFrames: %d\r\n"
                "TotalFrameTimeInMS: %d\r\n"
                "TotalFrameTimeInTicks: %d\r\n"
                "%s\r\n"
                "MeasureFrameCount: %d\r\n"
                "AverageFrameTime: %n\r\n"
                "AverageFrameTicks: %n\r\n"
                "AverageFramesPerSecond: %n\r\n"
                "%s\r\n"
                "MeasureDrawCycles: %d\r\n"
                "AverageDrawCycleTime: %n\r\n"
                "AverageDrawCycleTicks: %n\r\n"
                "%s\r\n"
                "DrawCalls: %d\r\n"
                "DrawInstances: %d\r\n"
                "TotalVertexCount: %d\r\n"
                "TotalIndexCount: %d\r\n"
                "%s\r\n"
                "RenderPasses: %d\r\n"
                "RenderListSize: %d\r\n"
                "RenderedObjects: %d\r\n"
                "%s\r\n"
                "PaintingTime: %n\r\n"
                "PaintingCycles: %d\r\n"
                "PaintingFPS: %n\r\n"
                "DisplayRefreshRate: %d",
                {TotalFrames,
                 TotalFrameTimeInMS,
                 TotalFrameTimeInTicks,
                 Separator,
                 MeasureFrameCount,
                 double(AverageFrameTime),
                 double(AverageFrameTicks),
                 double(AverageFramesPerSecond),
                 Separator,
                 MeasureDrawCycles,
                 double(AverageDrawCycleTime),
                 double(AverageDrawCycleTicks),
                 Separator,
                 DrawCalls,
                 DrawInstances,
                 TotalVertexCount,
                 TotalIndexCount,
                 Separator,
                 int64_t(RenderPasses),
                 int64_t(RenderListSize),
                 int64_t(RenderedObjects),
                 Separator,
                 PaintingTime,
                 int64_t(PaintingCycles),
                 PaintingFPS,
                 int64_t(DisplayRefreshRate)});
}

int TKarvonaViewport::CountRenderPasses() const
{
  int passes = 0;
  // The cast also gives null when there is no renderer, leaving just the registered passes. The
  // built-in ones are worked out from the settings: illumination detail without softness, emissive
  // blur and one registered pass give 2 + 2 + 1 + 1 = 6.
  if (dynamic_cast<TForwardRenderer*>(FRenderer.get()) != nullptr)
  {
    passes = 2;
    if (FGlobalIllumDetail > 0)
      passes += FGlobalIllumSoftness > 0 ? 3 : 2;
    if (FEmissiveBlur > 0)
      ++passes;
    if (FXAASteps > 0)
      ++passes;
  }
  return passes + int(FRenderPasses.size());
}

void TKarvonaViewport::BeginFrameStatistics()
{
  if (FDiagnostics.Enabled)
    FDiagnostics.FrameTimeWatch = Now();
}

void TKarvonaViewport::EndFrameStatistics()
{
  if (!FDiagnostics.Enabled)
    return;
  if (FDiagnostics.EndFrame(Now()))
  {
    // Refreshed only when a frame window closes, so these two figures change together with the
    // frame averages.
    FDiagnostics.RenderPasses = CountRenderPasses();
    FDiagnostics.RenderListSize = int(FRenderingList.size());
  }
}

void TKarvonaViewport::UpdateRenderFigures()
{
  if (!FDiagnostics.Enabled)
    return;
  // DoRender calls this before it zeroes FRenderTime and FRenderCycles; afterwards both would read
  // 0 here.
  FDiagnostics.PaintingTime = FRenderTime;
  FDiagnostics.PaintingCycles = FRenderCycles;
  FDiagnostics.PaintingFPS = FFPS;
  FDiagnostics.DrawCalls = DrawStatistics.DrawCalls.load();
  FDiagnostics.DrawInstances = DrawStatistics.Instances.load();
  FDiagnostics.TotalVertexCount = DrawStatistics.Vertices.load();
  FDiagnostics.TotalIndexCount = DrawStatistics.Indices.load();
}

void TKarvonaViewport::DrawDiagnosticsOverlay()
{
  TCanvas* canvas = Canvas();
  if (!FDiagnostics.Enabled || canvas == nullptr)
    return;
  // Closed before the text is drawn, so the cycle covers Paint's work up to here but not the
  // overlay's own drawing.
  FDiagnostics.EndDrawCycle(Now());
  canvas->SetStrokeColor(0xFFFFFF00);
  canvas->SetFillColor(0xFFFFFF00);
  // The canvas draws one line per call: the 26 lines go in 16-pixel rows
  // of the overlay rectangle (16, 16)-(240, 432).
  const std::string text = FDiagnostics.OverlayText();
  size_t start = 0;
  float top = 16;
  // Each line's change event may free the viewport (see DrawFrame).
  const TGuarded<TKarvonaViewport> self(this);
  while (start <= text.size() && self)
  {
    size_t end = text.find("\r\n", start);
    // The last line has no break after it: end becomes the text's size, and start then passes it
    // by two, which ends the loop.
    if (end == std::string::npos)
      end = text.size();
    canvas->FillText({16, top, 240, top + 16}, text.substr(start, end - start), 1.0f);
    top += 16;
    start = end + 2;
  }
}
