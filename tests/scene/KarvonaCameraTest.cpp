// The engine camera and the smooth camera controller, stepped by a manual
// clock.
#include "tests/scene/ModelTestSupport.h"

#include "lib/scene/Karvona.Camera.h"
#include "platform/fmx/Control.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/DeferredFree.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Stands in for the viewport class, which lives above the scene.
class TKarvonaViewport : public TControl
{
  KARVONA_CLASS(TKarvonaViewport, TControl, "Karvona.Viewport")

public:
  using TControl::TControl;
};

using TType = TKarvonaSmoothCameraControlType;

class KarvonaCamera : public SceneTest
{
protected:
  // The manual clock goes in before the controller exists, so timing depends only on what Tick
  // adds.
  void SetUp() override
  {
    RegisterClass(TKarvonaViewport::StaticClassInfo());
    TTimerService::Instance().SetClock(FClock);
    FController = Make<TKarvonaSmoothCameraController>("Target");
    FCamera = Make<TKarvonaCamera>("Cam");
    FController->SetCamera(FCamera);
  }
  // FRoot goes first, so the controllers, cameras and viewports it owns are destroyed while the
  // clock and the class registration they were made under still stand.
  void TearDown() override
  {
    FRoot.reset();
    TTimerService::Instance().SetClock(nullptr);
    UnregisterClass(TKarvonaViewport::StaticClassInfo());
  }

  // One tick of ms milliseconds.
  void Tick(double ms)
  {
    // The clock counts in seconds, so Tick(33) adds 0.033. DoTimer is called directly, which makes
    // one Tick exactly one step whatever the controller's interval is.
    FClock->Advance(ms / 1000);
    FController->DoTimer();
  }

  std::shared_ptr<TManualClock> FClock = std::make_shared<TManualClock>();
  // Plain pointers to components that FRoot owns; they end with it, or earlier when a test frees
  // one.
  TKarvonaSmoothCameraController* FController = nullptr;
  TKarvonaCamera* FCamera = nullptr;
};

TEST_F(KarvonaCamera, SetCameraPlacesACameraAtTheOriginBehindTheController)
{
  EXPECT_EQ(FCamera->Parent(), FController);
  EXPECT_EQ(FCamera->Target(), FController);
  // A camera still at the origin would sit on its own target, so SetCamera moves it back. A camera
  // that already has a position keeps it, as the second half of the test shows.
  EXPECT_EQ(FCamera->Position().Point(), TPoint3D(0, -10, -25));

  auto* placed = Make<TKarvonaCamera>("Placed");
  placed->Position().SetPoint({1, 2, 3});
  FController->SetCamera(placed);
  EXPECT_EQ(placed->Position().Point(), TPoint3D(1, 2, 3));
  EXPECT_EQ(FController->Interval(), 33u);
  EXPECT_TRUE(FController->Enabled());
}

TEST_F(KarvonaCamera, RotationStepsFollowTheDampedImpulse)
{
  // Below 2 x 1.5 + 0.01 nothing moves.
  FController->AddXImpulse(3.0f);
  Tick(33);
  EXPECT_EQ(FController->RotationAngle().Y(), 0.0f);
  // The bound is 3.01, so an impulse of 3 is left as it is: a step that doesn't move doesn't damp
  // either.
  EXPECT_EQ(FController->Impulse.X, 3.0f);

  FController->Impulse = {10, 0, 0};
  Tick(33);
  // The loss is the damping times the logarithm of the impulse: 1.5 x ln 10 is about 3.454, which
  // leaves about 6.546.
  EXPECT_NEAR(FController->Impulse.X, 10 - 1.5 * std::log(10.0), 1e-4);
  // The turn is intensity x seconds x the square root of that loss. 0.495 is 15 x 0.033, and 0.495
  // x 1.858 gives about 0.92 degrees.
  EXPECT_NEAR(FController->RotationAngle().Y(), 0.495 * std::sqrt(1.5 * std::log(10.0)), 1e-4);
}

TEST_F(KarvonaCamera, TheRotationWrapsAndTheCameraStaysWithinItsLimits)
{
  FController->RotationAngle().SetY(359.5f);
  // By the same formula an impulse of 75 turns about 1.26 degrees, enough to carry 359.5 past 360.
  // The angle must come out just above 0, not be held at the limit.
  FController->Impulse = {75, 0, 0};
  Tick(33);
  EXPECT_GE(FController->RotationAngle().Y(), 0.0f);
  EXPECT_LT(FController->RotationAngle().Y(), 5.0f);

  for (const float push : {50.0f, -50.0f})
  {
    for (int i = 0; i < 10; ++i)
    {
      // Each step damps the impulse, so it is set afresh for every pass. Ten-second ticks make the
      // steps large enough for ten of them to reach the limit, even from the opposite end.
      FController->Impulse = {0, push, push};
      Tick(10000);
      EXPECT_GE(FCamera->Position().Z(), -100.0f);
      EXPECT_LE(FCamera->Position().Z(), -1.0f);
      EXPECT_GE(FCamera->Position().Y(), -10.0f);
      EXPECT_LE(FCamera->Position().Y(), 10.0f);
    }
    // Reaching the limit must give its exact value, not one near it. A positive push ends at the
    // maximum of both ranges, a negative one at the minimum.
    EXPECT_EQ(FCamera->Position().Z(), push > 0 ? -1.0f : -100.0f);
    EXPECT_EQ(FCamera->Position().Y(), push > 0 ? 10.0f : -10.0f);
  }
}

TEST_F(KarvonaCamera, EachAxisSettingHasItsDefaultAndDrivesItsStep)
{
  using TController = TKarvonaSmoothCameraController;
  // One row per setting: the getter is held as a pointer to member, so a single loop can check
  // them all, and Name tells which one failed.
  struct Setting
  {
    const char* Name;
    float (TController::*Get)() const;
    float Default;
  };
  const Setting settings[] = {
    {"ImpulseLimitRotate", &TController::ImpulseLimitRotate, 75},
    {"ImpulseLimitUpAndDown", &TController::ImpulseLimitUpAndDown, 50},
    {"ImpulseLimitZoom", &TController::ImpulseLimitZoom, 50},
    {"IntensityRotate", &TController::IntensityRotate, 15},
    {"IntensityUpAndDown", &TController::IntensityUpAndDown, 1},
    {"IntensityZoom", &TController::IntensityZoom, 1},
    {"DampingRotate", &TController::DampingRotate, 1.5f},
    {"DampingUpAndDown", &TController::DampingUpAndDown, 1.5f},
    {"DampingZoom", &TController::DampingZoom, 1},
    {"LimitRotationMin", &TController::LimitRotationMin, 0},
    {"LimitRotationMax", &TController::LimitRotationMax, 360},
    {"LimitUpAndDownMin", &TController::LimitUpAndDownMin, -10},
    {"LimitUpAndDownMax", &TController::LimitUpAndDownMax, 10},
    {"LimitZoomMin", &TController::LimitZoomMin, -100},
    {"LimitZoomMax", &TController::LimitZoomMax, -1},
  };
  for (const Setting& setting : settings)
    EXPECT_EQ((FController->*setting.Get)(), setting.Default) << setting.Name;

  // A lower rotation damping lets a small impulse turn the controller.
  FController->SetDampingRotate(0.5f);
  // The same impulse of 3 stood still under the default damping of 1.5. At 0.5 the bound falls to
  // 2 x 0.5 + 0.01 = 1.01, so this step turns and leaves about 2.45.
  FController->AddXImpulse(3.0f);
  Tick(33);
  EXPECT_NEAR(FController->Impulse.X, 3 - 0.5 * std::log(3.0), 1e-4);
  EXPECT_GT(FController->RotationAngle().Y(), 0.0f);

  // Narrower limits hold the camera inside them.
  FController->SetLimitZoomMax(-5);
  FController->SetLimitUpAndDownMax(2);
  for (int i = 0; i < 10; ++i)
  {
    FController->Impulse = {0, 50, 50};
    Tick(10000);
  }
  EXPECT_EQ(FCamera->Position().Z(), -5.0f);
  EXPECT_EQ(FCamera->Position().Y(), 2.0f);
  // The camera now rests on the upper limits, -5 and 2, so the negative pushes below have to cross
  // the whole narrowed range to reach -8 and -3.
  FController->SetLimitZoomMin(-8);
  FController->SetLimitUpAndDownMin(-3);
  for (int i = 0; i < 10; ++i)
  {
    FController->Impulse = {0, -50, -50};
    Tick(10000);
  }
  EXPECT_EQ(FCamera->Position().Z(), -8.0f);
  EXPECT_EQ(FCamera->Position().Y(), -3.0f);
}

TEST_F(KarvonaCamera, HooksChangeValuesAndTypesSwitchMotionsOff)
{
  // The hook gets the value by reference before the step is added to it. Writing 90 replaces the
  // starting angle, so the result is 90 plus the usual 0.92, not 90 itself.
  FController->OnBeforeModify = [](TObject*, TType type, float& value) {
    if (type == TType::scctRotateY)
      value = 90;
  };
  FController->Impulse = {10, 0, 0};
  Tick(33);
  EXPECT_NEAR(FController->RotationAngle().Y(), 90 + 0.495 * std::sqrt(1.5 * std::log(10.0)), 1e-3);

  // Types lists the motions that may run. Zoom is not among them, so the next tick leaves the
  // camera's Z alone and also keeps the zoom impulse undamped at 40.
  FController->Types = {TType::scctRotateY, TType::scctMoveY};
  const float z = FCamera->Position().Z();
  FController->Zoom(40);
  Tick(33);
  EXPECT_EQ(FCamera->Position().Z(), z);
  EXPECT_EQ(FController->Impulse.Z, 40.0f);
}

TEST_F(KarvonaCamera, MouseInputOnTheViewportAddsImpulses)
{
  auto* other = new TControl(FRoot.get());
  FController->SetViewport(other);
  // An ordinary control is refused by its class, and the controller is left with no viewport.
  EXPECT_EQ(FController->Viewport(), nullptr);

  auto* viewport = new TKarvonaViewport(FRoot.get());
  int downs = 0;
  // Installed before the controller hooks the viewport, so it becomes the handler the controller
  // has to call on.
  viewport->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { ++downs; };
  FController->SetViewport(viewport);
  ASSERT_EQ(FController->Viewport(), viewport);

  const TShiftState left{TShiftStateItem::ssLeft};
  (void)FireEvent({}, viewport->OnMouseDown, viewport, TMouseButton::mbLeft, left, 10, 10);
  EXPECT_EQ(downs, 1);
  (void)FireEvent({}, viewport->OnMouseMove, viewport, left, 14, 7);
  // The button went down at (10, 10) and the move ends at (14, 7). X takes the difference of 4 as
  // it is, while Y takes -3 with its sign turned.
  EXPECT_EQ(FController->Impulse.X, 4.0f);
  EXPECT_EQ(FController->Impulse.Y, 3.0f);
  (void)FireEvent({}, viewport->OnMouseMove, viewport, TShiftState{TShiftStateItem::ssRight}, 16, 9);
  // The right button feeds ShiftImpulse instead, measured from the last move: (14, 7) to (16, 9)
  // gives 2 on X and, with the sign turned, -2 on Z.
  EXPECT_EQ(FController->ShiftImpulse, TPoint3D(2, 0, -2));

  bool handled = false;
  (void)FireEvent({}, viewport->OnMouseWheel, viewport, TShiftState{TShiftStateItem::ssShift}, 120, handled);
  EXPECT_TRUE(handled);
  // With Shift held, a wheel delta of 120 counts double. The sum goes past the zoom impulse limit
  // of 50, so adding an impulse doesn't cut it to that limit.
  EXPECT_EQ(FController->Impulse.Z, 240.0f);
  (void)FireEvent({}, viewport->OnMouseWheel, viewport, TShiftState{}, 120, handled);
  // Without Shift the same delta adds only 18, on top of the 240 already there.
  EXPECT_FLOAT_EQ(FController->Impulse.Z, 258.0f);
}

TEST_F(KarvonaCamera, UnhookingKeepsAHandlerInstalledLater)
{
  auto* viewport = new TKarvonaViewport(FRoot.get());
  int mine = 0;
  int later = 0;
  viewport->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, float, float) { ++mine; };
  FController->SetViewport(viewport);
  // Replaces the controller's own handler, so unhooking must recognise that this one is not its
  // own and leave it in place.
  viewport->OnMouseMove = [&](TObject*, TShiftState, float, float) { ++later; };

  FController->SetViewport(nullptr);
  // Restored where the controller's handler still sat; kept where not.
  (void)FireEvent({}, viewport->OnMouseUp, viewport, TMouseButton::mbLeft, TShiftState{}, 0, 0);
  EXPECT_EQ(mine, 1);
  (void)FireEvent({}, viewport->OnMouseMove, viewport, TShiftState{}, 0, 0);
  EXPECT_EQ(later, 1);
  // Nothing was set here before the controller hooked the viewport, so restoring means leaving the
  // event empty again.
  EXPECT_FALSE(viewport->OnMouseDown);

  // A freed viewport unhooks itself.
  FController->SetViewport(viewport);
  viewport->Free();
  EXPECT_EQ(FController->Viewport(), nullptr);
}

// Each controller stores the handler below its own; freeing any of them
// leaves the viewport's chain whole, down to the handler it had at first.
TEST_F(KarvonaCamera, ControllersHookedOnOneViewportLeaveTheChainWholeInAnyOrder)
{
  const TShiftState left{TShiftStateItem::ssLeft};
  // The controllers hook in turn, so 0 frees the one at the bottom of the chain, 1 the one in the
  // middle and 2 the one on top.
  for (size_t freed = 0; freed < 3; ++freed)
  {
    SCOPED_TRACE(freed);
    auto* viewport = new TKarvonaViewport(FRoot.get());
    int downs = 0;
    viewport->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { ++downs; };
    std::vector<TKarvonaSmoothCameraController*> controllers;
    for (int i = 0; i < 3; ++i)
    {
      auto* controller = new TKarvonaSmoothCameraController(FRoot.get());
      // With the timer off, only the mouse events change the impulses that are compared below.
      controller->SetEnabled(false);
      controller->SetViewport(viewport);
      controllers.push_back(controller);
    }
    controllers[freed]->Free();
    controllers.erase(controllers.begin() + static_cast<std::ptrdiff_t>(freed));
    (void)FireEvent({}, viewport->OnMouseDown, viewport, TMouseButton::mbLeft, left, 10, 10);
    // Exactly one call: a broken link would give 0, and a handler linked in twice would give 2.
    EXPECT_EQ(downs, 1);
    (void)FireEvent({}, viewport->OnMouseMove, viewport, left, 14, 7);
    // An impulse of 4 is 14 - 10, so each remaining controller must have received the button press
    // as well as the move.
    for (TKarvonaSmoothCameraController* controller : controllers)
      EXPECT_EQ(controller->Impulse.X, 4.0f);
    for (TKarvonaSmoothCameraController* controller : controllers)
      controller->Free();
    (void)FireEvent({}, viewport->OnMouseDown, viewport, TMouseButton::mbLeft, left, 10, 10);
    EXPECT_EQ(downs, 2);
    viewport->Free();
  }
}

// A handler that something else installed above the controller's keeps the
// controller's functor as the one it calls on; once the controller is freed
// that functor calls nothing.
TEST_F(KarvonaCamera, AControllersHandlerKeptByAnotherCallsNothingOnceTheControllerGoes)
{
  const TShiftState left{TShiftStateItem::ssLeft};
  auto* viewport = new TKarvonaViewport(FRoot.get());
  auto* controller = new TKarvonaSmoothCameraController(FRoot.get());
  controller->SetEnabled(false);
  controller->SetViewport(viewport);
  int mine = 0;
  // A copy of the controller's functor, which the lambda below copies again. It therefore outlives
  // the controller that made it.
  const auto previous = viewport->OnMouseDown;
  viewport->OnMouseDown = [&mine, previous](TObject* sender, TMouseButton button, TShiftState shift, float x,
                                            float y) {
    ++mine;
    (void)FireEvent({}, previous, sender, button, shift, x, y);
  };
  controller->Free();
  (void)FireEvent({}, viewport->OnMouseDown, viewport, TMouseButton::mbLeft, left, 10, 10);
  EXPECT_EQ(mine, 1);
  viewport->Free();
}

TEST_F(KarvonaCamera, TheCameraLoadsFromItsDefinition)
{
  EXPECT_THROW(FCamera->PerspectiveMatrix(), Exception);
  auto* target = Make<TDummy>("Aim");
  TCameraDef def(static_cast<TTransformDef*>(nullptr));
  def.SetId("Eye");
  def.Target = "Aim";
  def.FOV = 60;
  def.SetTransform(TMatrix3D::CreateTranslation({4, 5, 6}));
  // Global lookup needs a registered finder: the root's components.
  static TComponent* root = nullptr;
  // Static, so the lambda can read it without a capture. It is assigned apart from its declaration
  // because a static initialiser runs only once, and a repeated run would keep the old root.
  root = FRoot.get();
  TFindGlobalComponent finder = [](const std::string& name) { return root->FindComponent(name); };
  RegisterFindGlobalComponentProc(finder);
  auto* camera = Make<TKarvonaCamera>();
  camera->LoadFromDefinition(&def);
  // Withdrawn before the checks, so the finder doesn't stay registered for later tests.
  UnregisterFindGlobalComponentProc(finder);
  EXPECT_EQ(camera->Def(), &def);
  EXPECT_EQ(camera->Name(), "Eye");
  EXPECT_EQ(camera->Target(), target);
  EXPECT_EQ(camera->FOV(), 60.0f);
  EXPECT_EQ(camera->Position().Point(), TPoint3D(4, 5, 6));
  EXPECT_TRUE(camera->UpdateNeeded());
}

// The global finder is a game's code: one asked for the camera's target
// while the camera loads may free the camera. The load goes on with the
// detached camera, whose memory waits for the safe point.
TEST_F(KarvonaCamera, AFinderThatFreesTheLoadingCameraLeavesTheLoadWhole)
{
  Make<TDummy>("Aim");
  TCameraDef def(static_cast<TTransformDef*>(nullptr));
  def.SetId("Eye");
  def.Target = "Aim";
  def.SetTransform(TMatrix3D::CreateTranslation({4, 5, 6}));
  static TGuarded<TKarvonaCamera> loading;
  TFindGlobalComponent finder = [](const std::string&) -> TComponent* {
    // The guard yields null once the camera is freed, so a second call of the finder would not
    // free it again.
    if (TKarvonaCamera* camera = loading.Get())
      camera->Free();
    return nullptr;
  };
  RegisterFindGlobalComponentProc(finder);
  auto* camera = Make<TKarvonaCamera>();
  loading = TGuarded<TKarvonaCamera>(camera);
  camera->LoadFromDefinition(&def);
  UnregisterFindGlobalComponentProc(finder);
  // The guard is cleared by Free itself, although the memory is released only by
  // ProcessDeferredFrees below.
  EXPECT_EQ(loading.Get(), nullptr);
  EXPECT_EQ(FRoot->FindComponent("Eye"), nullptr);
  ProcessDeferredFrees();
  // The guard is static and outlives the test, so it is emptied by hand.
  loading.Reset();
}

TEST_F(KarvonaCamera, EveryRecomputedLocalMatrixMarksTheCameraForAnUpdate)
{
  const std::pair<const char*, std::function<void(TKarvonaCamera&)>> moves[] = {
    {"position", [](TKarvonaCamera& c) { c.Position().SetX(2); }},
    {"rotation", [](TKarvonaCamera& c) { c.RotationAngle().SetY(30); }},
    {"scale", [](TKarvonaCamera& c) { c.Scale().SetPoint({2, 2, 2}); }},
    {"rotation reset", [](TKarvonaCamera& c) { c.ResetRotationAngle(); }},
  };
  for (const auto& [name, move] : moves)
  {
    SCOPED_TRACE(name);
    // A new camera for each move, because the mark left by one move would hide a missing mark in
    // the next. Resetting a camera that was never turned must set it too.
    auto* camera = Make<TKarvonaCamera>();
    EXPECT_FALSE(camera->UpdateNeeded());
    move(*camera);
    EXPECT_TRUE(camera->UpdateNeeded());
  }
}

} // namespace

// A step's modify handlers may free the camera, the controller or the
// viewport: the step ends there, and what was freed hears no more.
TEST_F(KarvonaCamera, AModifyHandlerMayFreeWhatTheStepMoves)
{
  struct TRow
  {
    const char* name;
    bool before;
    TType type;
    const char* victim;
    std::string heard;
  };
  // The log writes b or a for before or after, then the number of the motion. A whole step runs
  // the shifts 3, 4 and 5, then rotation 0, up and down 1 and zoom 2.
  const std::string all = "b3a3b4a4b5a5b0a0b1a1b2a2";
  // Freeing the camera in a before call still lets the matching after call through, hence b3a3.
  // Freeing the controller there ends the step at once, hence the log that stops at b1. Zoom comes
  // last, so a victim freed after it leaves the log whole.
  const TRow rows[] = {
    {"after the zoom, the camera", false, TType::scctZoom, "camera", all},
    {"after up and down, the camera", false, TType::scctMoveY, "camera", "b3a3b4a4b5a5b0a0b1a1"},
    {"before the first shift, the camera", true, TType::scctShiftX, "camera", "b3a3"},
    {"after the rotation, the controller", false, TType::scctRotateY, "controller", "b3a3b4a4b5a5b0a0"},
    {"before up and down, the controller", true, TType::scctMoveY, "controller", "b3a3b4a4b5a5b0a0b1"},
    {"after the zoom, the viewport", false, TType::scctZoom, "viewport", all},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    // A new root for each row destroys what the row before left alive, so both members are set
    // again.
    FRoot.reset(new TComponent(nullptr));
    FController = Make<TKarvonaSmoothCameraController>("Target");
    FCamera = Make<TKarvonaCamera>("Cam");
    FController->SetCamera(FCamera);
    auto* viewport = new TKarvonaViewport(FRoot.get());
    FController->SetViewport(viewport);
    std::map<std::string, TComponent*> victims{{"camera", FCamera}, {"controller", FController}, {"viewport", viewport}};
    std::string heard;
    const auto hook = [&](bool before) {
      // The parameter is copied because it ends when hook returns; the locals taken by reference
      // last until the row is done.
      return [&, before](TObject*, TType type, float&) {
        // Logged before the victim goes. The exchange then empties its map entry, so it is freed
        // once and the checks below can tell what is still alive.
        heard += (before ? "b" : "a") + std::to_string(int(type));
        if (before == row.before && type == row.type)
          std::exchange(victims[row.victim], nullptr)->Free();
      };
    };
    FController->OnBeforeModify = hook(true);
    FController->OnAfterModify = hook(false);
    // Every axis gets a push, so all six motions run and each has its pair of calls.
    FController->Impulse = {10, 10, 10};
    FController->ShiftImpulse = {10, 10, 10};
    TKarvonaSmoothCameraController* controller = FController;
    Tick(33);
    EXPECT_EQ(heard, row.heard);
    // Only a survivor may be looked at. A step that was cut short must still have closed the
    // update it opened.
    if (victims["controller"] != nullptr)
    {
      EXPECT_FALSE(controller->IsUpdating());
    }
    if (victims["viewport"] != nullptr)
    {
      EXPECT_FALSE(viewport->IsUpdating());
    }
  }
  FController = nullptr;
}
