// The viewport's design camera rig, edit mode with its overlay, the
// viewport's hit test and its drop-target search.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/scene/Karvona.Camera.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Position3D.h"
#include "platform/fmx/Timer.h"

namespace
{
class ViewportDesignCamera : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    // The controller attaches only to a registered viewport class.
    RegisterViewportClasses();
    View = MakeViewport();
    Rig = View->GetDesignCameraController();
    Camera = View->GetDesignCamera();
    ASSERT_NE(Rig, nullptr);
    ASSERT_NE(Camera, nullptr);
  }
  void TearDown() override
  {
    SetLeftAltDown(false);
    RenderingTest::TearDown();
  }

  void ExpectRigLocked(bool locked)
  {
    for (TControl3D* part : {static_cast<TControl3D*>(Rig), static_cast<TControl3D*>(Camera)})
    {
      EXPECT_EQ(part->Locked(), locked) << part->Name();
      EXPECT_EQ(part->DesignLocked(), locked) << part->Name();
    }
  }

  static void ExpectNear(const TPoint3D& actual, const TPoint3D& expected)
  {
    EXPECT_NEAR(actual.X, expected.X, 1e-4f);
    EXPECT_NEAR(actual.Y, expected.Y, 1e-4f);
    EXPECT_NEAR(actual.Z, expected.Z, 1e-4f);
  }

  TKarvonaViewport* View = nullptr;
  TKarvonaSmoothCameraController* Rig = nullptr;
  TCamera* Camera = nullptr;
};

constexpr int64_t RigTag = 0xFFFE;
constexpr TAlphaColor Yellow = 0xFFFFFF00;
} // namespace

TEST_F(ViewportDesignCamera, TheRigHangsTheCameraOnAnAttachedController)
{
  EXPECT_EQ(Rig->Name(), "DesignCameraTarget");
  EXPECT_EQ(Camera->Name(), "DesignCamera");
  for (TControl3D* part : {static_cast<TControl3D*>(Rig), static_cast<TControl3D*>(Camera)})
  {
    EXPECT_EQ(part->Tag(), RigTag) << part->Name();
    EXPECT_FALSE(part->Stored()) << part->Name();
  }
  EXPECT_EQ(Rig->Owner(), View);
  EXPECT_EQ(Rig->Parent(), View);
  EXPECT_EQ(Camera->Owner(), Rig);
  EXPECT_EQ(Camera->Parent(), Rig);
  EXPECT_EQ(Camera->Target(), Rig);
  EXPECT_EQ(Rig->Camera(), Camera);
  ExpectRigLocked(true);
  // Attached, since the design camera is in use by default.
  EXPECT_EQ(Rig->Viewport(), View);
  EXPECT_TRUE(Rig->Enabled());
  EXPECT_EQ(View->DesignTimer(), nullptr);

  // Switching the design camera off detaches the controller; the same value
  // again changes nothing.
  View->SetUsingDesignCamera(false);
  EXPECT_EQ(Rig->Viewport(), nullptr);
  EXPECT_FALSE(Rig->Enabled());
  View->SetUsingDesignCamera(false);
  EXPECT_FALSE(Rig->Enabled());
  View->SetUsingDesignCamera(true);
  EXPECT_EQ(Rig->Viewport(), View);
  EXPECT_TRUE(Rig->Enabled());

  // Without a user camera the design camera still renders.
  View->SetUsingDesignCamera(false);
  EXPECT_EQ(View->GetCurrentCamera(), Camera);
  View->SetCamera(Camera);
  EXPECT_EQ(View->GetCamera(), nullptr);
}

// A viewport deleted without Free lets its controller go while it is whole:
// the controller puts back the mouse handlers it hooked, not into the
// handlers of a viewport half destroyed (UBSan checks the object's type).
TEST_F(ViewportDesignCamera, ADeletedViewportReleasesItsControllerWhileWhole)
{
  ASSERT_EQ(Rig->Viewport(), View);
  delete View;
  View = nullptr;
}

TEST_F(ViewportDesignCamera, TheCameraFollowsTheDesignPositionAndRotation)
{
  // Made at the origin, the camera starts where the controller puts a new
  // camera.
  ExpectNear(Camera->AbsolutePosition(), {0, -10, -25});
  View->DesignPosition().SetPoint({1, 2, 3});
  ExpectNear(Rig->Position().Point(), {1, 2, 3});
  ExpectNear(Camera->AbsolutePosition(), {1, -8, -22});
  View->DesignPosition().SetX(-4);
  ExpectNear(Camera->AbsolutePosition(), {-4, -8, -22});

  // A half turn about Y puts the camera on the other side of the target.
  View->DesignRotationAngle().SetY(180);
  EXPECT_NEAR(Rig->RotationAngle().Y(), 180, 1e-4f);
  ExpectNear(Camera->AbsolutePosition(), {-4, -8, 28});
  View->DesignRotationAngle().SetPoint({0, 0, 0});
  ExpectNear(Rig->RotationAngle().Point(), {0, 0, 0});
  ExpectNear(Camera->AbsolutePosition(), {-4, -8, -22});
}

TEST_F(ViewportDesignCamera, EditModeSwapsSettingsAndUnlocksTheRig)
{
  for (const bool using_ : {false, true})
    for (const bool culling : {false, true})
    {
      SCOPED_TRACE(std::to_string(using_) + " " + std::to_string(culling));
      View->SetUsingDesignCamera(using_);
      View->SetFrustumCulling(culling);
      View->SetEditMode(true);
      EXPECT_TRUE(View->EditMode());
      EXPECT_TRUE(View->UsingDesignCamera());
      EXPECT_FALSE(View->FrustumCulling());
      EXPECT_EQ(Rig->Viewport(), View);
      ExpectRigLocked(false);
      // The same mode again stores nothing new.
      View->SetEditMode(true);
      View->SetEditMode(false);
      EXPECT_EQ(View->UsingDesignCamera(), using_);
      EXPECT_EQ(View->FrustumCulling(), culling);
      EXPECT_EQ(Rig->Viewport(), using_ ? View : nullptr);
      ExpectRigLocked(true);
    }
  View->ToggleEditMode();
  EXPECT_TRUE(View->EditMode());
  View->ToggleEditMode();
  EXPECT_FALSE(View->EditMode());
}

TEST_F(ViewportDesignCamera, ResetPlacesTheRigBackOnlyInEditMode)
{
  View->DesignPosition().SetPoint({1, 2, 3});
  View->DesignRotationAngle().SetPoint({10, 20, 30});
  Camera->Position().SetPoint({0, 0, -9});
  View->ResetDesignCamera();
  ExpectNear(Rig->Position().Point(), {1, 2, 3});
  ExpectNear(Camera->Position().Point(), {0, 0, -9});

  View->SetEditMode(true);
  View->ResetDesignCamera();
  ExpectNear(Rig->AbsolutePosition(), {0, 0, 0});
  ExpectNear(Rig->RotationAngle().Point(), {0, 0, 0});
  ExpectNear(Camera->Position().Point(), {0, -5, -20});
  ExpectNear(Camera->RotationAngle().Point(), {0, 0, 0});
}

TEST_F(ViewportDesignCamera, EditModeAndLeftAltAtDesignTimeMakeTheViewportNotHit)
{
  const TPointF centre{16, 16};
  EXPECT_EQ(Form->ObjectAtPoint(centre), View);
  View->SetEditMode(true);
  EXPECT_EQ(Form->ObjectAtPoint(centre), nullptr);
  View->SetEditMode(false);

  // Left Alt counts only at design time.
  SetLeftAltDown(true);
  EXPECT_EQ(Form->ObjectAtPoint(centre), View);
  View->SetDesigning(true, false);
  EXPECT_EQ(Form->ObjectAtPoint(centre), nullptr);
  SetLeftAltDown(false);
  EXPECT_EQ(Form->ObjectAtPoint(centre), View);
  View->SetDesigning(false, false);
}

TEST_F(ViewportDesignCamera, TheDesignTimerRepaintsFourTimesASecondAtDesignTime)
{
  Form->SetDesigning(true);
  auto* designed = new TKarvonaViewport(Form.get());
  ASSERT_NE(designed->DesignTimer(), nullptr);
  EXPECT_EQ(designed->DesignTimer()->Interval(), 250u);
  EXPECT_TRUE(designed->DesignTimer()->Enabled());
  EXPECT_FALSE(designed->DesignTimer()->Stored());
  designed->Free();
  Form->SetDesigning(false);
}

TEST_F(ViewportDesignCamera, TheEditModeOverlayFramesTheImageAndShowsThePlacement)
{
  Form->SetClientSize(160, 48);
  View->SetColor(0xFF000000);
  View->SetEditMode(true);
  EXPECT_EQ(View->DesignOverlayText(), "Pos=(0.00, -10.00, -25.00), Rotation=(0.00, 0.00, 0.00)");
  View->DesignPosition().SetPoint({1.5f, 0, 0});
  EXPECT_EQ(View->DesignOverlayText(), "Pos=(1.50, -10.00, -25.00), Rotation=(0.00, 0.00, 0.00)");
  Form->PaintRects();

  // A frame three pixels wide along every edge, and nothing yellow inside it.
  for (int d = 0; d < 3; ++d)
  {
    EXPECT_EQ(FormPixel(80, d), Yellow) << d;
    EXPECT_EQ(FormPixel(80, 47 - d), Yellow) << d;
    EXPECT_EQ(FormPixel(d, 24), Yellow) << d;
    EXPECT_EQ(FormPixel(159 - d, 24), Yellow) << d;
  }
  EXPECT_NE(FormPixel(80, 3), Yellow);
  EXPECT_NE(FormPixel(3, 24), Yellow);

  // Half-yellow text pixels inside the frame between rows top and bottom.
  auto textPixels = [&](int top, int bottom) {
    int lit = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 3; x < 157; ++x)
      {
        const TAlphaColor c = FormPixel(x, y);
        lit += c != Yellow && ((c >> 16) & 0xFF) > 0x30 && ((c >> 8) & 0xFF) > 0x30 && (c & 0xFF) == 0 ? 1 : 0;
      }
    return lit;
  };
  // The wrapped lines are centred on the middle row, so text lies on both
  // sides of it (row 24 itself falls between two lines).
  EXPECT_GT(textPixels(12, 24), 20);
  EXPECT_GT(textPixels(25, 37), 20);

  // Out of edit mode neither is drawn.
  View->SetEditMode(false);
  Form->PaintRects();
  EXPECT_NE(FormPixel(80, 0), Yellow);
  EXPECT_EQ(textPixels(3, 45), 0);
}

TEST_F(ViewportDesignCamera, ADropGoesToThe3DControlUnderThePointElseTheViewport)
{
  auto* cube = new TControl3D(Form.get());
  cube->SetParent(View);
  cube->SetSize(2, 2, 2);
  Form->PaintRects();
  const TPointF centre = View->LocalToScreen(View->WorldToScreen({0, 0, 0}));
  const TDragObject data{nullptr, {"model.kmf"}};
  EXPECT_EQ(View->FindTarget(centre, data), static_cast<IControl*>(cube));
  EXPECT_EQ(View->FindTarget({1, 1}, data), static_cast<IControl*>(View));
  cube->SetVisible(false);
  EXPECT_EQ(View->FindTarget(centre, data), static_cast<IControl*>(View));
}
