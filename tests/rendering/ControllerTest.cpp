// Control filters, matrices and the render list the passes walk.
#include "tests/rendering/RenderingTestSupport.h"
#include "tests/support/ExceptionMessage.h"

#include "lib/scene/Karvona.Camera.h"

#include "lib/rendering/Karvona.Controller.h"
#include "lib/scene/Karvona.Transform.h"
#include "platform/fmx/Objects3D.h"

#include <algorithm>
#include <cstring>

// Stands in for the sky box node: the render list knows it by its
// registered class name only.
class TKarvonaSkyBox : public TControl3D
{
  KARVONA_CLASS(TKarvonaSkyBox, TControl3D, "Karvona.SkyBox")

public:
  using TControl3D::TControl3D;
};

namespace
{
// Adds nothing to the base fixture; the class exists so that these tests run under a group name of
// their own.
class Controllers : public RenderingTest
{
};
class RenderList : public RenderingTest
{
protected:
  void SetUp() override
  {
    // The base set-up comes first and the registration is undone before the base tear-down, so the
    // sky box class is known exactly while a test of this group runs.
    RenderingTest::SetUp();
    RegisterClass(TKarvonaSkyBox::StaticClassInfo());
  }
  void TearDown() override
  {
    UnregisterClass(TKarvonaSkyBox::StaticClassInfo());
    RenderingTest::TearDown();
  }
};
class DesignCamera : public RenderingTest
{
};

// Overrides nothing, so what the tests see through it is the base controller's own behaviour,
// filter lists included.
class TPlainPass : public TKarvonaRenderPassController
{
public:
  using TKarvonaRenderPassController::TKarvonaRenderPassController;
};

// Its filter lists come filled: allowed holds one control, ignored another;
// a null control stands for a maker that makes no list.
class TPresetPass : public TKarvonaRenderPassController
{
public:
  // Only stores the two pointers. While the base constructor runs they are not yet set and a
  // virtual call would not reach this class, so the makers below give the right lists only when
  // called on a finished object. That is why the tests make the pass through Create.
  TPresetPass(TComponent* owner, const std::string& id, TControl3D* allowed, TControl3D* ignored)
    : TKarvonaRenderPassController(owner, id), FAllowed(allowed), FIgnored(ignored)
  {
  }

protected:
  TObjectPtr<TKarvonaManagedControls> CreateAllowedControls() override { return Preset(FAllowed); }
  TObjectPtr<TKarvonaManagedControls> CreateIgnoredControls() override { return Preset(FIgnored); }

private:
  // Gives a new list with one entry, or null when there is no control to put in it. The null
  // result is what drives the refusal tests below.
  TObjectPtr<TKarvonaManagedControls> Preset(TControl3D* control)
  {
    if (control == nullptr)
      return nullptr;
    TObjectPtr<TKarvonaManagedControls> list(new TKarvonaManagedControls(this));
    list->Add().SetControl(control);
    return list;
  }

  // Plain pointers that the pass does not own; the form owns the controls the tests hand in.
  TControl3D* FAllowed;
  TControl3D* FIgnored;
};

// The least that can be instantiated as a material source: it ignores its input texture and has no
// material. That is enough to follow the pointers between source and pass, but not to draw with.
class TPlainSource : public TKarvonaRenderPassMaterialSource
{
public:
  using TKarvonaRenderPassMaterialSource::TKarvonaRenderPassMaterialSource;
  void UpdateInputTexture(TObject*) override {}

protected:
  TMaterial* CreateMaterial() override { return nullptr; }
};

// Compares addresses and never reads through the pointer, so a test can also look for a control
// that has already been freed.
bool Contains(const std::vector<TControl3D*>& list, TControl3D* control)
{
  return std::find(list.begin(), list.end(), control) != list.end();
}
} // namespace

TEST_F(Controllers, IsControlIgnoredFollowsBothLists)
{
  auto* pass = TKarvonaRenderPassController::Create<TPlainPass>(Form.get(), "P");
  auto* a = new TControl3D(Form.get());
  auto* b = new TControl3D(Form.get());
  auto* c = new TControl3D(Form.get());
  // a goes on the allowed list, b on both lists and c on neither, which leaves "ignored only" as
  // the one combination without a control of its own until the allowed list is cleared.
  pass->AllowControl(a);
  pass->AllowControl(b);
  pass->IgnoreControl(b);
  EXPECT_TRUE(pass->IsControlIgnored(nullptr));
  EXPECT_FALSE(pass->IsControlIgnored(a)); // allowed only
  EXPECT_TRUE(pass->IsControlIgnored(b));  // allowed and ignored
  EXPECT_TRUE(pass->IsControlIgnored(c));  // neither, with allowed controls
  // An empty allowed list sets no restriction. Clearing it turns the answer for c from ignored to
  // not ignored, while b stays ignored because the other list still names it.
  pass->AllowedControls().Clear();
  EXPECT_FALSE(pass->IsControlIgnored(c)); // neither, empty allowed list
  EXPECT_TRUE(pass->IsControlIgnored(b));
}

TEST_F(Controllers, APassMakesItsOwnFilterLists)
{
  auto* a = new TControl3D(Form.get());
  auto* b = new TControl3D(Form.get());
  auto* c = new TControl3D(Form.get());
  // a is handed in as the allowed control and b as the ignored one, so the lists are filled
  // without a call to AllowControl or IgnoreControl.
  auto* pass = TKarvonaRenderPassController::Create<TPresetPass>(Form.get(), "P", a, b);
  ASSERT_EQ(pass->AllowedControls().Count(), 1);
  EXPECT_EQ(pass->AllowedControls().Item(0).Control(), a);
  EXPECT_FALSE(pass->IsControlIgnored(a));
  EXPECT_TRUE(pass->IsControlIgnored(b));
  EXPECT_TRUE(pass->IsControlIgnored(c)); // the allowed list is not empty

  // A pass whose maker makes no list is freed again: its owner holds no new
  // component, and one without an owner is not leaked (the asan build's
  // leak check).
  const struct
  {
    // In each row exactly one of the two is null, so the message tells which maker failed.
    TControl3D* Allowed;
    TControl3D* Ignored;
    const char* Message;
  } refused[] = {
    {nullptr, b, "CreateAllowedControls made no list"},
    {a, nullptr, "CreateIgnoredControls made no list"},
  };
  // Two rows times two owners make four cases. Inside the loop c is the table row and hides the
  // control c declared above.
  for (const auto& c : refused)
    for (TComponent* owner : {static_cast<TComponent*>(Form.get()), static_cast<TComponent*>(nullptr)})
    {
      SCOPED_TRACE(std::string(c.Message) + (owner != nullptr ? ", owned" : ", without owner"));
      // The form already holds the three controls and the first pass, so the count is compared
      // with its value just before the call instead of with a fixed number.
      const int components = Form->ComponentCount();
      EXPECT_EQ(MessageOf([&] { TKarvonaRenderPassController::Create<TPresetPass>(owner, "Q", c.Allowed, c.Ignored); }),
                c.Message);
      EXPECT_EQ(Form->ComponentCount(), components);
    }
}

TEST_F(Controllers, IgnoringAControlIgnoresItsOwnedComponentsOnce)
{
  auto* pass = TKarvonaRenderPassController::Create<TPlainPass>(Form.get(), "P");
  auto* parent = new TControl3D(Form.get());
  // The second control is owned by the first, not parented to it: the test is about ownership, not
  // about the scene tree.
  auto* owned = new TControl3D(parent);
  pass->IgnoreControl(parent);
  // The first call adds the parent and the control it owns, two entries. The repeated call must
  // find both already there, so the count stays 2 instead of growing to 4.
  pass->IgnoreControl(parent);
  EXPECT_EQ(pass->IgnoredControls().Count(), 2);
  EXPECT_TRUE(pass->IsControlIgnored(owned));
  owned->Free();
  // Freeing the control empties its entry but does not remove it: item 1 can still be read and
  // holds null, so code that walks the list must expect null controls.
  EXPECT_EQ(pass->IgnoredControls().Item(1).Control(), nullptr);
}

TEST_F(Controllers, ForgetTheSourceAndInputPassFreedBeforeThem)
{
  // The source is owned by nobody and the input pass by the form: either may
  // go first, and the controller is still freed with the form afterwards.
  auto* pass = TKarvonaRenderPassController::Create<TPlainPass>(Form.get(), "P");
  auto* input = TKarvonaRenderPassController::Create<TPlainPass>(Form.get(), "In");
  // The smart pointer is the only owner of the source; the pass merely refers to it. Resetting it
  // while it is still set as the shader is the case under test, and the pass must then read null.
  TObjectPtr<TPlainSource> first(new TPlainSource(pass));
  pass->SetShader(first.get());
  first.reset();
  EXPECT_EQ(pass->Shader(), nullptr);
  EXPECT_EQ(pass->GetInputPass(), nullptr);

  TObjectPtr<TPlainSource> second(new TPlainSource(pass));
  pass->SetShader(second.get());
  pass->SetInputPass(input);
  EXPECT_EQ(pass->GetInputPass(), input);
  // The input pass was set through the controller, yet the source has to let go of it as well.
  // Only that link is cut: the controller keeps its shader.
  input->Free();
  EXPECT_EQ(second->InputPass(), nullptr);
  // The second source goes when this function returns, before the form does, so the pass once more
  // outlives its source.
  EXPECT_EQ(pass->Shader(), second.get());
}

TEST_F(Controllers, FreshTextureMatrixWithBiasIsTheBiasMatrix)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* pass = TKarvonaRenderPassController::Create<TPlainPass>(viewport, "P");
  TMatrix3D m = pass->GetTextureMatrix(*viewport->Context(), true);
  // Scales by 0.5 and moves by 0.5, with the translation in the fourth row, so it takes -1..1 to
  // 0..1: -1 becomes -0.5 + 0.5 = 0 and 1 becomes 0.5 + 0.5 = 1. The bytes are compared, so the
  // result must be exact; even a negative zero would fail.
  const float expected[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
  EXPECT_EQ(std::memcmp(&m, expected, sizeof expected), 0);
  // Without the bias the same fresh pass gives the identity, which shows that the matrix above
  // holds the bias and nothing else.
  TMatrix3D plain = pass->GetTextureMatrix(*viewport->Context(), false);
  TMatrix3D identity = TMatrix3D::Identity();
  EXPECT_EQ(std::memcmp(&plain, &identity, sizeof identity), 0);
}

TEST_F(RenderList, SkyBoxesComeFirstInReverseOrderOfDiscovery)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* plain = new TControl3D(Form.get());
  plain->SetParent(viewport);
  auto* sky1 = new TKarvonaSkyBox(Form.get());
  sky1->SetParent(viewport);
  auto* sky2 = new TKarvonaSkyBox(Form.get());
  sky2->SetParent(viewport);
  viewport->BuildRenderingList();
  // The design camera rig is listed in its place among the children.
  TControl3D* rig = viewport->GetDesignCameraController();
  // The plain control was parented before both sky boxes and still comes after them, and sky2,
  // parented last, leads. Comparing whole vectors checks the order and also that nothing is listed
  // twice or in excess.
  const std::vector<TControl3D*> expected = {sky2, sky1, rig, viewport->GetDesignCamera(), plain};
  EXPECT_EQ(viewport->RenderingList(), expected);
}

TEST_F(RenderList, InvisibleControlsAreListedWithoutTheirChildren)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* hidden = new TControl3D(Form.get());
  hidden->SetParent(viewport);
  auto* child = new TControl3D(Form.get());
  child->SetParent(hidden);
  hidden->SetVisible(false);
  // The list is built again after each change of visibility, so the test depends only on what a
  // build does. A hidden control keeps its own place; the walk just does not go down into it.
  viewport->BuildRenderingList();
  EXPECT_TRUE(Contains(viewport->RenderingList(), hidden));
  EXPECT_FALSE(Contains(viewport->RenderingList(), child));
  hidden->SetVisible(true);
  viewport->BuildRenderingList();
  EXPECT_TRUE(Contains(viewport->RenderingList(), child));
}

TEST_F(RenderList, NothingIsDrawnInsideBeginUpdate)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
  quad->SetParent(viewport);
  viewport->BeginUpdate();
  Form->PaintRects();
  EXPECT_EQ(quad->Draws, 0);
  viewport->EndUpdate();
  Form->PaintRects();
  // Exactly one draw: the frame held back during the update is not made up for later.
  EXPECT_EQ(quad->Draws, 1);
}

TEST_F(RenderList, FrustumCullingOffDrawsEngineControlsOutsideOnly)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* engine = new TKarvonaTransform(Form.get());
  engine->SetParent(viewport);
  // Both controls are put at the same far point, so position cannot explain why one is drawn and
  // the other is not.
  engine->Position().SetPoint(TPoint3D(1000, 0, 0));
  int engineDraws = 0;
  // The handler refers to a local counter while the control lives as long as the form, so no frame
  // may be painted after this function returns.
  engine->OnRender = [&](TObject*, TContext3D*) { ++engineDraws; };
  auto* plain = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
  plain->SetParent(viewport);
  plain->Position().SetPoint(TPoint3D(1000, 0, 0));
  Form->PaintRects();
  EXPECT_EQ(engineDraws, 0);
  EXPECT_EQ(plain->Draws, 0);
  viewport->SetFrustumCulling(false);
  Form->PaintRects();
  // Switching culling off lets the engine's own control through. The plain one, at the same place,
  // stays culled.
  EXPECT_EQ(engineDraws, 1);
  EXPECT_EQ(plain->Draws, 0);
}

TEST_F(RenderList, AControlFreedBetweenFramesLeavesTheList)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* control = new TControl3D(Form.get());
  control->SetParent(viewport);
  viewport->BuildRenderingList();
  ASSERT_TRUE(Contains(viewport->RenderingList(), control));
  control->Free();
  // There is no new build between the free and this check, so freeing the control must itself take
  // it off the list; otherwise the next walk would meet a dangling pointer.
  EXPECT_FALSE(Contains(viewport->RenderingList(), control));
}

TEST_F(DesignCamera, EditModeRestoresTheStoredSettings)
{
  auto* viewport = new TKarvonaViewport(Form.get());
  // Both settings are switched off first, so that the design camera being on in edit mode can only
  // come from the toggle, and off again only from the restore.
  viewport->SetUsingDesignCamera(false);
  viewport->SetFrustumCulling(false);
  viewport->ToggleEditMode();
  EXPECT_TRUE(viewport->EditMode());
  EXPECT_TRUE(viewport->UsingDesignCamera());
  viewport->ToggleEditMode();
  EXPECT_FALSE(viewport->UsingDesignCamera());
  EXPECT_FALSE(viewport->FrustumCulling());
  // The second round uses the opposite values. It would fail if leaving edit mode always wrote
  // false or brought back the values stored in the first round.
  viewport->SetUsingDesignCamera(true);
  viewport->SetFrustumCulling(true);
  viewport->ToggleEditMode();
  viewport->ToggleEditMode();
  EXPECT_TRUE(viewport->UsingDesignCamera());
  EXPECT_TRUE(viewport->FrustumCulling());
}

TEST_F(DesignCamera, IsNeverTheUserCameraAndResetsOnlyInEditMode)
{
  auto* viewport = new TKarvonaViewport(Form.get());
  TCamera* design = viewport->GetDesignCamera();
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(viewport->GetCurrentCamera(), design);
  // The design camera is refused as a user camera: GetCamera stays null although the viewport is
  // looking through that very camera.
  viewport->SetCamera(design);
  EXPECT_EQ(viewport->GetCamera(), nullptr);
  design->Position().SetPoint(TPoint3D(1, 2, 3));
  // Outside edit mode the reset does nothing, so the position set above survives. The same call in
  // edit mode moves the camera to its start position.
  viewport->ResetDesignCamera();
  EXPECT_EQ(design->Position().Point(), TPoint3D(1, 2, 3));
  viewport->ToggleEditMode();
  viewport->ResetDesignCamera();
  EXPECT_EQ(design->Position().Point(), TPoint3D(0, -5, -20));
  auto* user = new TCamera(Form.get());
  viewport->SetCamera(user);
  // Edit mode is left before the design camera is switched off, since leaving it restores the
  // stored setting and would overwrite a value written earlier.
  viewport->ToggleEditMode();
  viewport->SetUsingDesignCamera(false);
  EXPECT_EQ(viewport->GetCurrentCamera(), user);
  user->Free();
  EXPECT_EQ(viewport->GetCamera(), nullptr);
  // With the user camera gone the viewport falls back to the design camera, even though using it
  // is switched off, so there is still a camera to draw with.
  EXPECT_EQ(viewport->GetCurrentCamera(), design);
}
