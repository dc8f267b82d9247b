#include "platform/fmx/Canvas.h"

#include "platform/rtl/Threads.h"

namespace
{
// The canvas lock is the monitor of this object: re-entrant, and releasing
// it on a thread that does not hold it raises instead of corrupting it.
const char CanvasLockKey = 0;
} // namespace

void TCanvas::Lock()
{
  TMonitor::Enter(&CanvasLockKey, "the canvas lock");
}

void TCanvas::Unlock()
{
  TMonitor::Exit(&CanvasLockKey);
}

TCanvas::~TCanvas()
{
  FLifetime.End();
  // The process-wide lock stays balanced whoever frees the canvas.
  while (FBeginSceneCount > 0)
    EndScene();
}

void TCanvas::BeginScene()
{
  Lock();
  ++FBeginSceneCount;
}

void TCanvas::EndScene()
{
  if (FBeginSceneCount == 0)
    return;
  --FBeginSceneCount;
  Unlock();
}
