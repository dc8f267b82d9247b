/*
 * Checks 2D controls and forms by playing the host: tests call the form's mouse, key and paint
 * methods directly and look at what reaches the controls. The form finds the control under a
 * point, converts to that control's coordinates, and keeps sending to it while a button is held.
 * Painting goes to the form's CanvasBitmap, whose pixels are then read back. The double-click
 * tests put a manual clock in place so that time moves only when they advance it. Controls are
 * created with the form as owner and end with it.
 */
#include "platform/fmx/Forms.h"
#include "platform/rtl/DeferredFree.h"
#include "tests/support/ManualClockScope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Counts resizes and records mouse events in the control's own coordinates. The mouse overrides
// stop there, while Resize still calls the base so that its work is done.
struct TRecordingControl : TControl
{
  using TControl::TControl;
  int Resizes = 0;
  struct TMouse
  {
    char Kind;
    TMouseButton Button;
    float X, Y;
  };
  std::vector<TMouse> Events;

  void Resize() override
  {
    ++Resizes;
    TControl::Resize();
  }
  void MouseDown(TMouseButton b, TShiftState, float x, float y) override { Events.push_back({'D', b, x, y}); }
  // A move has no button, so mbLeft only fills the field.
  void MouseMove(TShiftState, float x, float y) override { Events.push_back({'M', TMouseButton::mbLeft, x, y}); }
  void MouseUp(TMouseButton b, TShiftState, float x, float y) override { Events.push_back({'U', b, x, y}); }
};
} // namespace

TEST(Control, ClientAlignFillsTheFormWithOneResizePerChange)
{
  TObjectPtr<TForm> form(new TForm(nullptr));
  auto* control = new TRecordingControl(form.get());
  control->SetParent(form.get());
  control->SetAlign(TAlignLayout::Client);
  form->SetClientSize(32, 32);
  EXPECT_EQ(control->Width(), 32);
  EXPECT_EQ(control->Height(), 32);
  // Width and height both changed, but the control must hear of it once.
  EXPECT_EQ(control->Resizes, 1);
  // Setting the size it already has must not cause a resize.
  form->SetClientSize(32, 32);
  EXPECT_EQ(control->Resizes, 1);
  form->SetClientSize(20, 10);
  EXPECT_EQ(control->Resizes, 2);
  EXPECT_EQ(control->Width(), 20);
  EXPECT_EQ(control->Height(), 10);
}

TEST(Control, VisibilityAndOpacityFollowTheParents)
{
  TObjectPtr<TForm> form(new TForm(nullptr));
  auto* outer = new TControl(form.get());
  outer->SetParent(form.get());
  auto* inner = new TControl(form.get());
  inner->SetParent(outer);
  outer->SetOpacity(0.5f);
  inner->SetOpacity(0.5f);
  // Opacities multiply down the tree: 0.5 * 0.5.
  EXPECT_FLOAT_EQ(inner->AbsoluteOpacity(), 0.25f);
  outer->SetVisible(false);
  // Hiding a parent leaves the child's own flag as it was; only ParentedVisible takes the parents
  // into account.
  EXPECT_TRUE(inner->Visible());
  EXPECT_FALSE(inner->ParentedVisible());
}

TEST(Control, CoordinatesAndHitTestNestInParents)
{
  TObjectPtr<TForm> form(new TForm(nullptr));
  form->SetClientSize(64, 64);
  auto* outer = new TControl(form.get());
  outer->SetParent(form.get());
  outer->SetBounds(10, 10, 40, 40);
  auto* inner = new TControl(form.get());
  inner->SetParent(outer);
  inner->SetBounds(5, 5, 10, 10);
  // Offsets add up: 10 + 5 + 1 across and 10 + 5 + 2 down.
  EXPECT_EQ(inner->LocalToScreen({1, 2}), TPointF(16, 17));
  EXPECT_EQ(inner->ScreenToLocal({16, 17}), TPointF(1, 2));
  EXPECT_EQ(form->ObjectAtPoint({16, 17}), inner);
  // Inside outer, which spans 10 to 50, but past inner, which ends at 25.
  EXPECT_EQ(form->ObjectAtPoint({30, 30}), outer);
  EXPECT_EQ(form->ObjectAtPoint({5, 5}), nullptr);
  inner->SetHitTest(false);
  // With its hit test off, inner lets the point through to the parent beneath it.
  EXPECT_EQ(form->ObjectAtPoint({16, 17}), outer);
}

TEST(Form, MouseReachesTheControlAndStaysCapturedWhileHeld)
{
  TObjectPtr<TForm> form(new TForm(nullptr));
  form->SetClientSize(32, 32);
  auto* control = new TRecordingControl(form.get());
  control->SetParent(form.get());
  control->SetBounds(2, 2, 10, 10);
  form->MouseDown(TMouseButton::mbLeft, {}, 5, 5);
  // Outside both the control and the form, yet the held button keeps the mouse with the control:
  // it gets X 40 - 2 = 38.
  form->MouseMove({}, 40, 30);
  form->MouseUp(TMouseButton::mbLeft, {}, 50, 50);
  form->MouseMove({}, 40, 30); // released: nothing under the point
  ASSERT_EQ(control->Events.size(), 3u);
  EXPECT_EQ(control->Events[0].Kind, 'D');
  EXPECT_EQ(control->Events[0].Button, TMouseButton::mbLeft);
  // The press at 5 arrives less the control's offset of 2.
  EXPECT_EQ(control->Events[0].X, 3);
  EXPECT_EQ(control->Events[0].Y, 3);
  EXPECT_EQ(control->Events[1].Kind, 'M');
  EXPECT_EQ(control->Events[1].X, 38);
  EXPECT_EQ(control->Events[2].Kind, 'U');
  EXPECT_EQ(control->Events[2].Y, 48);
  EXPECT_EQ(form->Captured(), nullptr);
}

TEST(Form, FreeingTheCapturedControlReleasesTheMouse)
{
  TObjectPtr<TForm> form(new TForm(nullptr));
  form->SetClientSize(32, 32);
  auto* control = new TRecordingControl(form.get());
  control->SetParent(form.get());
  control->SetBounds(0, 0, 10, 10);
  form->MouseDown(TMouseButton::mbRight, {}, 1, 1);
  // Freed between press and release, so the form must drop its captured pointer by itself.
  control->Free();
  EXPECT_EQ(form->Captured(), nullptr);
  // The release still comes from the host and must not be sent to the freed control.
  form->MouseUp(TMouseButton::mbRight, {}, 1, 1);
}

namespace
{
// A 32 x 32 form that one control fills; it notes whether each press it
// gets is a double click.
struct TPressForm
{
  // The press handler captures this, so a TPressForm must stay where it was built and not be
  // copied or moved.
  TObjectPtr<TForm> Form{new TForm(nullptr)};
  // One entry for each press; releases add none.
  std::vector<bool> Doubles;

  TPressForm()
  {
    Form->SetClientSize(32, 32);
    auto* control = new TControl(Form.get());
    control->SetParent(Form.get());
    control->SetBounds(0, 0, 32, 32);
    control->OnMouseDown = [this](TObject*, TMouseButton, TShiftState shift, float, float) {
      Doubles.push_back(shift.Contains(TShiftStateItem::ssDouble));
    };
  }
  // A left click at (x, y).
  void Click(float x, float y)
  {
    // The release ends the capture, so the next press is looked up afresh.
    Form->MouseDown(TMouseButton::mbLeft, {}, x, y);
    Form->MouseUp(TMouseButton::mbLeft, {}, x, y);
  }
};
} // namespace

TEST(Form, ASecondPressIsADoubleClickOnlySoonNearAndWithTheSameButton)
{
  struct Case
  {
    const char* name;
    // Time between the last click and the tested press. A negative value asks for one more click
    // first and then a wait of 0.1.
    double seconds;
    // The first press is at 10, so 13 is 3 pixels away and 15 is 5, on either side of the limit of
    // 4.
    float x;
    TMouseButton button;
    bool twice;
    TShiftState host = {}; // what the host marks on the second press
  } cases[] = {
    {"soon and near", 0.4, 13, TMouseButton::mbLeft, true},
    {"too late", 0.6, 10, TMouseButton::mbLeft, false},
    {"too far", 0.1, 15, TMouseButton::mbLeft, false},
    {"another button", 0.1, 10, TMouseButton::mbRight, false},
    {"a third press after a double click", -1, 10, TMouseButton::mbLeft, false},
    {"late, but the host counts it", 0.6, 10, TMouseButton::mbLeft, true, {TShiftStateItem::ssDouble}},
    {"too far, though the host counts it", 0.1, 30, TMouseButton::mbLeft, false, {TShiftStateItem::ssDouble}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TManualClockScope clock;
    TPressForm form;
    form.Click(10, 10);
    // This second click, at the same instant, is the double click. The press after it must start a
    // new count and not make another double.
    if (c.seconds < 0)
      form.Click(10, 10);
    clock->Advance(c.seconds < 0 ? 0.1 : c.seconds);
    // The host's mark replaces only the time limit: it turns a press after 0.6 seconds into a
    // double click, but not one 20 pixels away.
    form.Form->MouseDown(c.button, c.host, c.x, 10);
    ASSERT_EQ(form.Doubles.size(), c.seconds < 0 ? 3u : 2u);
    EXPECT_EQ(form.Doubles.back(), c.twice);
  }
  // The time is a setting.
  SetDoubleClickTime(1000);
  {
    TManualClockScope clock;
    TPressForm form;
    form.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
    // Too late for the usual 500 milliseconds but within the 1000 set above.
    clock->Advance(0.8);
    form.Form->MouseDown(TMouseButton::mbLeft, {}, 10, 10);
    EXPECT_TRUE(form.Doubles.back());
  }
  // The setting is shared by the whole program, so it is put back for the tests that follow.
  SetDoubleClickTime(500);
}

// Near is a box: at most 4 pixels either way on each axis, its edge and
// corners included ((4, 4) is 5.66 pixels away and counts); a second press
// left of or above the first is as far as one right of or below it.
TEST(Form, ADoubleClickIsWithinABoxOf4PixelsOnEachAxis)
{
  const struct
  {
    float dx, dy;
    bool twice;
  } cases[] = {
    {4, 0, true}, {5, 0, false}, {0, 4, true}, {0, 5, false},
    {4, 4, true}, {5, 5, false}, {-4, -4, true}, {-4, 5, false},
    {-5, 0, false}, {0, -5, false}, {-5, -5, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "(" << c.dx << ", " << c.dy << ")");
    TManualClockScope clock;
    TPressForm form;
    form.Click(10, 10);
    // Well within the time limit, so only the distance decides.
    clock->Advance(0.1);
    form.Form->MouseDown(TMouseButton::mbLeft, {}, 10 + c.dx, 10 + c.dy);
    EXPECT_EQ(form.Doubles.back(), c.twice);
  }
}

TEST(Form, HoverFocusAndKeysFollowThePointerAndThePresses)
{
  TObjectPtr<TForm> form(new TForm(nullptr));
  form->SetClientSize(32, 32);
  std::vector<std::string> log;
  // Makes a control that logs under its name, which each handler keeps as its own copy.
  auto make = [&](const std::string& name, float x, bool canFocus) {
    auto* control = new TControl(form.get());
    control->SetParent(form.get());
    control->SetBounds(x, 0, 10, 10);
    control->SetCanFocus(canFocus);
    control->OnMouseEnter = [&log, name](TObject*) { log.push_back(name + " enter"); };
    control->OnMouseLeave = [&log, name](TObject*) { log.push_back(name + " leave"); };
    control->OnKeyDown = [&log, name](TObject*, uint16_t& key, char32_t& keyChar, TShiftState) {
      log.push_back(name + " key " + std::to_string(key) + " " + std::to_string(int(keyChar)));
    };
    return control;
  };
  TControl* a = make("a", 0, true);
  make("b", 20, false);
  uint16_t key = 0;
  char32_t keyChar = U'x';
  form->KeyDown(key, keyChar, {}); // nothing focused yet
  form->MouseMove({}, 5, 5);
  // Still over a, so no second enter is logged.
  form->MouseMove({}, 6, 5);
  // Crossing to b logs a's leave before b's enter.
  form->MouseMove({}, 25, 5);
  form->MouseDown(TMouseButton::mbLeft, {}, 25, 5); // b takes no focus
  form->MouseUp(TMouseButton::mbLeft, {}, 25, 5);
  form->MouseDown(TMouseButton::mbLeft, {}, 5, 5);
  // Losing activation releases the mouse captured by the press on a, but a keeps the focus, as the
  // key below shows.
  form->Deactivate();
  EXPECT_EQ(form->Captured(), nullptr);
  form->MouseLeave();
  form->KeyDown(key, keyChar, {});
  EXPECT_EQ(form->Focused(), a);
  // The presses log no hover change: the pointer counts as over b until MouseLeave, although a was
  // pressed in between. 120 is the code of 'x'.
  EXPECT_EQ(log, (std::vector<std::string>{"a enter", "a leave", "b enter", "b leave", "a key 0 120"}));
}

// A canvas a game lent the form's bitmap, freed by a paint handler: the
// paint cycle ends its scene on the canvas, which waits for the safe point,
// and the form paints again on its bitmap's own canvas.
TEST(Form, APaintHandlerMayFreeTheCanvasItPaintsOn)
{
  TObjectPtr<TForm> form(new TForm(nullptr));
  form->SetClientSize(8, 8);
  struct TLentCanvas : TCanvas
  {
    explicit TLentCanvas(TBitmap* bitmap) : TCanvas(bitmap) {}
  };
  auto* lent = new TLentCanvas(&form->CanvasBitmap());
  // Tells whether the canvas has been deleted, without keeping it alive.
  const TGuarded<TCanvas> watch(lent);
  form->CanvasBitmap().SetCanvas(lent);
  // Two controls, so that one still has to paint after the first has freed the canvas.
  for (int i = 0; i < 2; ++i)
  {
    auto* control = new TControl(form.get());
    control->SetParent(form.get());
    control->SetBounds(float(i), 0, 1, 1);
    control->OnPaint = [&watch, lent](TObject*, TCanvas& canvas, const TRectF& rect) {
      // Both controls share this handler, and the guard makes sure that only the first call
      // deletes. Drawing then goes on through canvas, which relies on the free being deferred.
      if (watch)
        delete lent;
      canvas.SetFillColor(0xFF00FF00);
      canvas.FillRect(rect, 1);
    };
  }
  form->PaintRects();
  // The guard is already empty here, before the deferred frees are run.
  EXPECT_EQ(watch.Get(), nullptr);
  ProcessDeferredFrees();
  form->PaintRects();
  TBitmapData data;
  ASSERT_TRUE(form->CanvasBitmap().Map(TMapAccess::Read, data));
  // Pixel (1, 0) belongs to the second control, so this shows that painting works again after the
  // lent canvas is gone.
  EXPECT_EQ(data.GetPixel(1, 0), 0xFF00FF00u);
  form->CanvasBitmap().Unmap(data);
}

TEST(Form, PaintCycleDrawsChildControlsAtTheirPositions)
{
  // Outlive the form: a raise out of a paint ends the case with the form's
  // own end, which tells OnDestroy.
  int created = 0, destroyed = 0;
  TObjectPtr<TForm> form(new TForm(nullptr));
  form->SetClientSize(8, 8);
  form->SetFill(0xFF000000);
  auto* control = new TControl(form.get());
  control->SetParent(form.get());
  control->SetBounds(2, 3, 2, 2);
  control->OnPaint = [](TObject*, TCanvas& canvas, const TRectF& rect) {
    canvas.SetFillColor(0xFF00FF00);
    canvas.FillRect(rect, 1);
  };
  // Set before DoCreate, which is what fires OnCreate here.
  form->OnCreate = [&](TObject*) { ++created; };
  form->OnDestroy = [&](TObject*) { ++destroyed; };
  form->DoCreate();
  form->PaintRects();
  TBitmapData data;
  ASSERT_TRUE(form->CanvasBitmap().Map(TMapAccess::Read, data));
  // The control covers X 2 to 3 and Y 3 to 4. Two opposite corners must be green, and the pixels
  // just right and left of it must keep the form's black.
  EXPECT_EQ(data.GetPixel(2, 3), 0xFF00FF00u);
  EXPECT_EQ(data.GetPixel(3, 4), 0xFF00FF00u);
  EXPECT_EQ(data.GetPixel(4, 4), 0xFF000000u);
  EXPECT_EQ(data.GetPixel(1, 3), 0xFF000000u);
  form->CanvasBitmap().Unmap(data);
  // Painting into the bitmap has not made the form create a window.
  EXPECT_EQ(form->Handle(), 0u);
  // Destroys the form now, so that OnDestroy has run before the counts are checked.
  form.reset();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(destroyed, 1);
}
