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
double Now()
{
  return TTimerService::Instance().GetTick();
}

// Whole milliseconds and stopwatch ticks of a span in seconds.
int64_t ElapsedMS(double seconds)
{
  return int64_t(std::floor(seconds * 1000 + 1e-9));
}

int64_t ElapsedTicks(double seconds)
{
  return int64_t(std::floor(seconds * double(TStopwatch::Frequency) + 1e-6));
}

const char* const Separator = "---------------------------------------";
} // namespace

bool TRenderingDiagnostics::EndFrame(double now)
{
  const double elapsed = now - FrameTimeWatch;
  ++TotalFrames;
  ++MeasureFrameCount;
  const int64_t ms = ElapsedMS(elapsed), ticks = ElapsedTicks(elapsed);
  TotalFrameTimeInMS += ms;
  TotalFrameTimeInTicks += ticks;
  MeasureFrameTimeInMS += ms;
  MeasureFrameTicks += ticks;
  if (AverageFrameTimeClip <= 0 || TotalFrames % AverageFrameTimeClip != 0)
    return false;
  AverageFrameTime = float(MeasureFrameTimeInMS) / float(MeasureFrameCount);
  AverageFrameTicks = float(MeasureFrameTicks) / float(MeasureFrameCount);
  // A window that took no time has no rate.
  AverageFramesPerSecond = AverageFrameTime > 0 ? 1000.0f / AverageFrameTime : 0.0f;
  MeasureFrameCount = 0;
  MeasureFrameTimeInMS = 0;
  MeasureFrameTicks = 0;
  return true;
}

void TRenderingDiagnostics::EndDrawCycle(double now)
{
  const double elapsed = now - DrawCycleWatch;
  ++DrawCycles;
  ++MeasureDrawCycles;
  const int64_t ms = ElapsedMS(elapsed), ticks = ElapsedTicks(elapsed);
  DrawCycleTimeInMS += ms;
  DrawCycleTimeInTicks += ticks;
  MeasureDrawCycleTimeInMS += ms;
  MeasureDrawCycleTicks += ticks;
  if (AverageDrawCycleClip <= 0 || DrawCycles % AverageDrawCycleClip != 0)
    return;
  AverageDrawCycleTime = float(MeasureDrawCycleTimeInMS) / float(MeasureDrawCycles);
  AverageDrawCycleTicks = float(MeasureDrawCycleTicks) / float(MeasureDrawCycles);
  MeasureDrawCycles = 0;
  MeasureDrawCycleTimeInMS = 0;
  MeasureDrawCycleTicks = 0;
}

std::string TRenderingDiagnostics::OverlayText() const
{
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
    FDiagnostics.RenderPasses = CountRenderPasses();
    FDiagnostics.RenderListSize = int(FRenderingList.size());
  }
}

void TKarvonaViewport::UpdateRenderFigures()
{
  if (!FDiagnostics.Enabled)
    return;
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
  FDiagnostics.EndDrawCycle(Now());
  canvas->SetStrokeColor(0xFFFFFF00);
  canvas->SetFillColor(0xFFFFFF00);
  // The canvas draws one line per call: the 26 lines go in 16-pixel rows
  // of the overlay rectangle (16, 16)-(240, 432).
  const std::string text = FDiagnostics.OverlayText();
  size_t start = 0;
  float top = 16;
  while (start <= text.size())
  {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos)
      end = text.size();
    canvas->FillText({16, top, 240, top + 16}, text.substr(start, end - start), 1.0f);
    top += 16;
    start = end + 2;
  }
}
