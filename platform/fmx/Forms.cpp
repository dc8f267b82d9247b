#include "platform/fmx/Forms.h"

#include "platform/fmx/Timer.h"
#include "platform/rtl/FirstRaise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

TForm::TForm(TComponent* owner) : TFmxObject(owner) {}

void TForm::SetClientSize(int width, int height)
{
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FClientWidth && height == FClientHeight)
    return;
  FClientWidth = width;
  FClientHeight = height;
  FNeedsPaint = true;
  // The canvas bitmap's OnChange may free the form, or raise: the controls
  // still take the new size.
  const TGuarded<TForm> self(this);
  try
  {
    FBitmap.SetSize(width, height);
  }
  catch (...)
  {
    if (self)
      Realign();
    throw;
  }
  // A control's OnResize may free the form.
  if (self)
    Realign();
}

void TForm::DoCreate()
{
  if (!FireEvent({this}, OnCreate, this))
    return;
}

void TForm::DetachFromTree()
{
  // The free is under way (a Free the handler asks for joins it) and the
  // form is still whole: its controls are in place.
  if (!FDestroyFired)
  {
    FDestroyFired = true;
    // The free goes on whatever the handler did, also when it raised.
    try
    {
      (void)FireEvent({this}, OnDestroy, this);
    }
    catch (...)
    {
      TFmxObject::DetachFromTree();
      throw;
    }
  }
  TFmxObject::DetachFromTree();
}

void TForm::Realign()
{
  // A control's OnResize may free controls or the form.
  ForEachChild([this](TFmxObject& child) {
    if (auto* control = dynamic_cast<TControl*>(&child); control != nullptr && control->Align() == TAlignLayout::Client)
      control->SetBounds(0, 0, float(FClientWidth), float(FClientHeight));
  });
}

void TForm::PaintRects()
{
  TCanvas* canvas = GetCanvas();
  canvas->BeginScene();
  // A paint handler may free controls or the form (and its canvas with it):
  // a free asked for there waits for a safe point, so the canvas stays whole
  // for this call and its scene ends whoever went.
  const TGuarded<TForm> self(this);
  try
  {
    canvas->Clear(FFill);
    // The canvas bitmap's OnChange may free the form, and its canvas with it.
    if (self)
      ForEachChild([canvas](TFmxObject& child) {
        if (auto* control = dynamic_cast<TControl*>(&child); control != nullptr && control->Visible())
          control->PaintTo(*canvas, control->Position());
      });
  }
  catch (...)
  {
    canvas->EndScene();
    throw;
  }
  canvas->EndScene();
  if (self)
    FNeedsPaint = false;
}

TControl* TForm::ObjectAtPoint(const TPointF& point)
{
  const auto& children = Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (auto* control = dynamic_cast<TControl*>(*it))
      if (TControl* hit = control->ObjectAtPoint(point))
        return hit;
  return nullptr;
}

void TForm::SetHovered(TControl* control)
{
  if (control == FHovered)
    return;
  const TGuarded<TControl> old = FHovered.Get();
  FHovered = control;
  // The leave handler may free the form or the control entered; the enter
  // goes only to a control still hovered. A leave handler that raises does
  // not keep the entered control from hearing of it: the hover has moved,
  // the enter goes out, then the raise goes on (the first of two wins).
  const TGuarded<TForm> self(this);
  TFirstRaise raised;
  if (old)
    raised.Run([&old] { old->DoMouseLeave(); });
  if (self && FHovered != nullptr && FHovered == control)
    raised.Run([this] { FHovered->DoMouseEnter(); });
  raised.Rethrow();
}

void TForm::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
  FLastMouse = {x, y};
  const double now = TTimerService::Instance().GetTick();
  // A press completes the pair the last press of its button opened near
  // it: soon enough, or when the host says so (its own count of clicks,
  // whose radius may be wider than ours, so it never stands in for the
  // distance). A double click ends the pair: a third press starts a new
  // one, whatever the host counts.
  const bool near = std::fabs(x - FLastPressPoint.X) <= DoubleClickDistance &&
                    std::fabs(y - FLastPressPoint.Y) <= DoubleClickDistance;
  const bool soon = (now - FLastPressTick) * 1000.0 <= double(DoubleClickTime());
  const bool again = FHasLastPress && button == FLastPressButton && near &&
                     (soon || shift.Contains(TShiftStateItem::ssDouble));
  if (again)
    shift.Include(TShiftStateItem::ssDouble);
  else
    shift.Exclude(TShiftStateItem::ssDouble);
  FHasLastPress = !again;
  FLastPressButton = button;
  FLastPressPoint = {x, y};
  FLastPressTick = now;
  TControl* target = FCaptured != nullptr ? FCaptured.Get() : ObjectAtPoint({x, y});
  if (target == nullptr)
    return;
  if (target->CanFocus())
    FFocused = target;
  // The control keeps the mouse until the button goes up, so drags that
  // leave it still reach it.
  FCaptured = target;
  TPointF local = target->ScreenToLocal({x, y});
  target->MouseDown(button, shift, local.X, local.Y);
}

void TForm::MouseMove(TShiftState shift, float x, float y)
{
  FLastMouse = {x, y};
  // The enter and leave handlers may free the form.
  const TGuarded<TForm> self(this);
  SetHovered(ObjectAtPoint({x, y}));
  if (!self)
    return;
  TControl* target = FCaptured != nullptr ? FCaptured.Get() : ObjectAtPoint({x, y});
  if (target == nullptr)
    return;
  TPointF local = target->ScreenToLocal({x, y});
  target->MouseMove(shift, local.X, local.Y);
}

void TForm::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
  TControl* target = FCaptured != nullptr ? FCaptured.Get() : ObjectAtPoint({x, y});
  FCaptured.Reset();
  if (target == nullptr)
    return;
  TPointF local = target->ScreenToLocal({x, y});
  target->MouseUp(button, shift, local.X, local.Y);
}

void TForm::MouseWheel(TShiftState shift, int wheelDelta)
{
  bool handled = false;
  if (TControl* target = FCaptured != nullptr ? FCaptured.Get() : ObjectAtPoint(FLastMouse))
    target->MouseWheel(shift, wheelDelta, handled);
}

void TForm::MouseLeave()
{
  SetHovered(nullptr);
}

void TForm::KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (FFocused != nullptr)
    FFocused->KeyDown(key, keyChar, shift);
}

void TForm::KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (FFocused != nullptr)
    FFocused->KeyUp(key, keyChar, shift);
}

void TForm::Deactivate()
{
  FHasLastPress = false;
  if (TControl* captured = FCaptured.Get())
  {
    FCaptured.Reset();
    captured->MouseCaptureLost();
  }
}

namespace
{
std::atomic<int> GDisplayRefreshRate{0};
std::atomic<bool> GLeftAltDown{false};
std::atomic<int> GDoubleClickTime{500};
std::atomic<float> GDragThreshold{4};
} // namespace

int DoubleClickTime()
{
  return GDoubleClickTime.load();
}

void SetDoubleClickTime(int milliseconds)
{
  GDoubleClickTime.store(std::max(milliseconds, 0));
}

float DragThreshold()
{
  return GDragThreshold.load();
}

void SetDragThreshold(float pixels)
{
  GDragThreshold.store(std::max(pixels, 0.0f));
}

int GetDisplayRefreshRate()
{
  return GDisplayRefreshRate.load();
}

void SetDisplayRefreshRate(int hertz)
{
  GDisplayRefreshRate.store(hertz);
}

bool IsLeftAltDown()
{
  return GLeftAltDown.load();
}

void SetLeftAltDown(bool down)
{
  GLeftAltDown.store(down);
}
