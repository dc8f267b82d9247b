// The viewport's update bracket, the operations that rebuild its targets,
// render requests and display changes.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/rendering/Karvona.Utils.Timer.h"
#include "lib/scene/Karvona.Camera.h"
#include "platform/fmx/MessageManager.h"

#include <functional>

namespace
{
class ViewportUpdate : public RenderingTest
{
};

// Counts the calls and does no more: the inherited Update is not run, so a count tells how often
// an update was asked for.
class TCountingCamera : public TKarvonaCamera
{
public:
  using TKarvonaCamera::TKarvonaCamera;
  void Update() override { ++Updates; }
  int Updates = 0;
};
} // namespace

TEST_F(ViewportUpdate, EndUpdateThroughABasePointerReachesTheViewport)
{
  TKarvonaViewport* view = MakeViewport();
  auto* camera = new TCountingCamera(Form.get());
  TScoped<TKarvonaCamera> source(nullptr);
  // Assigning leaves the camera in need of an update; otherwise a count of zero after the bracket
  // would prove nothing.
  camera->AssignFrom(&source);
  ASSERT_TRUE(camera->UpdateNeeded());
  view->SetUsingDesignCamera(false);
  view->SetCamera(camera);
  // A camera controller holds the viewport as a plain control.
  TControl* base = view;
  base->BeginUpdate();
  // Called through TControl, this updates the camera only if it reaches the viewport's own
  // EndUpdate.
  base->EndUpdate();
  EXPECT_EQ(camera->Updates, 1);
  EXPECT_FALSE(view->IsUpdating());
  view->BeginUpdate();
  // This way out closes the bracket too but leaves the camera alone, so the count stays at 1.
  view->EndUpdateWithoutInvalidate();
  EXPECT_EQ(camera->Updates, 1);
  EXPECT_FALSE(view->IsUpdating());
}

TEST_F(ViewportUpdate, ForceUpdateEffectsAndDoResizeRebuildTheTargets)
{
  const std::pair<const char*, std::function<void(TKarvonaViewport&)>> cases[] = {
    {"ForceUpdateEffects", [](TKarvonaViewport& v) { v.ForceUpdateEffects(); }},
    {"DoResize", [](TKarvonaViewport& v) { v.DoResize(); }},
  };
  TKarvonaViewport* view = MakeViewport();
  for (const auto& [name, run] : cases)
  {
    SCOPED_TRACE(name);
    // Kept for comparison only: the old bitmap may be gone after the rebuild, so nothing is read
    // through this pointer.
    const TBitmap* before = view->Bitmap();
    ASSERT_NE(before, nullptr);
    run(*view);
    ASSERT_NE(view->Bitmap(), before);
    EXPECT_EQ(view->Bitmap()->Width(), 32);
  }
}

TEST_F(ViewportUpdate, ARenderRequestRepaintsAndUpdatesTheEffects)
{
  TKarvonaViewport* view = MakeViewport();
  // The first paint clears both flags, so that whatever is set later comes from RequestRender.
  Form->PaintRects();
  ASSERT_FALSE(view->EffectsUpdateNeeded());
  ASSERT_FALSE(Form->NeedsPaint());
  view->RequestRender();
  EXPECT_TRUE(view->EffectsUpdateNeeded());
  EXPECT_TRUE(Form->NeedsPaint());
  Form->PaintRects();
  EXPECT_FALSE(view->EffectsUpdateNeeded());
}

TEST_F(ViewportUpdate, ADisplayChangeRereadsTheRefreshRateAndTheFrameStepFollows)
{
  TKarvonaViewport* view = MakeViewport();
  view->SetVSync(true);
  ASSERT_EQ(view->FrameRateStep(), 16);
  SetDisplayRefreshRate(50);
  EXPECT_EQ(view->Diagnostics().DisplayRefreshRate, 0);
  TDisplayChangedMessage message;
  TMessageManager::DefaultManager().SendMessage(nullptr, message);
  // Reset before the checks: the viewport must still report the 50 it read when the message came.
  SetDisplayRefreshRate(0);
  EXPECT_EQ(view->Diagnostics().DisplayRefreshRate, 50);
  // At 50 Hz a frame lasts 1000 / 50 = 20 ms, and the timer has to take the same step.
  EXPECT_EQ(view->FrameRateStep(), 20);
  EXPECT_EQ(view->FrameTimer()->Interval(), 20);
}
