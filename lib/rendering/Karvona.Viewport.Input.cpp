// The input the viewport hands to the 3D controls under the pointer: press,
// move and release with their pick ray, clicks and double clicks, hover,
// the wheel, keys to the focused 3D control and automatic drag and drop.
// Points are viewport-local, as the controls' mouse events get them.
//
// Any handler may free any control, its own included, or the viewport. The
// controls tracked in FInput read nil once freed, so after each call out
// they are read again, never kept in a local across it; an event due to a
// control freed meanwhile is not sent, and nothing follows a handler that
// freed the viewport but the end of the drag it was in (every drag begun
// ends once on its source, which each drag's end holds itself).
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Forms.h"
#include "platform/rtl/FirstRaise.h"

#include <cmath>
#include <utility>

void TKarvonaViewport::ForgetInput(const TComponent* component)
{
  TInputState& in = FInput;
  if (in.DragData.Source == component)
  {
    // The drag goes with its source; a target it was over is left.
    in.DragData.Source = nullptr;
    if (in.Dragging)
      EndDrag(false);
  }
}

void TKarvonaViewport::FreeBegun()
{
  TControl::FreeBegun();
  // A drag running over the viewport ends with it, as on a capture loss:
  // its target hears the leave and its source its end. A Free those
  // handlers ask for joins this one, and no drag starts on the viewport
  // from here on.
  if (FInput.Dragging)
    EndDrag(false);
}

void TKarvonaViewport::SetHovered(TControl3D* control)
{
  if (control == FInput.Hovered.Get())
    return;
  TControl3D* old = FInput.Hovered;
  FInput.Hovered = control;
  const TGuarded<TKarvonaViewport> self(this);
  if (old != nullptr)
    old->DoMouseLeave();
  if (self && control != nullptr && FInput.Hovered == control)
    control->DoMouseEnter();
}

bool TKarvonaViewport::ResetInput()
{
  const TGuarded<TKarvonaViewport> self(this);
  if (!EndPressAndDrag())
    return false;
  SetHovered(nullptr);
  return static_cast<bool>(self);
}

bool TKarvonaViewport::EndPressAndDrag()
{
  FInput.Pressed.Reset();
  FInput.DoubleClicked = false;
  if (!FInput.Dragging)
  {
    FInput.DragData = {};
    return true;
  }
  // The leave and end handlers may free the viewport, or start a new drag,
  // which stays: the drag ended takes its data with it.
  const TGuarded<TKarvonaViewport> self(this);
  EndDrag(false);
  return static_cast<bool>(self);
}

void TKarvonaViewport::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
  // A main press while a drag runs (one a drag handler makes, or a release
  // the host lost): that drag ends where it is, without a drop, before the
  // press may start another, so its source hears its end.
  if (button == TMouseButton::mbLeft && FInput.Dragging && !EndPressAndDrag())
    return;
  FInput.LastMouse = {x, y};
  TVector3D rayPos, rayDir;
  TControl3D* control = Control3DAtPoint(x, y, rayPos, rayDir);
  // A press on a control that can take focus gives it the keys; one on
  // empty space takes them back to the viewport.
  if (control == nullptr || control->CanFocus())
    FInput.Focused = control;
  if (button == TMouseButton::mbLeft)
  {
    FInput.Pressed = control;
    FInput.DoubleClicked = control != nullptr && shift.Contains(TShiftStateItem::ssDouble);
    const bool drags = control != nullptr && control->DragMode() == int(TDragMode::dmAutomatic);
    FInput.DragData = {};
    FInput.DragData.Source = drags ? control : nullptr;
    FInput.DragStart = {x, y};
  }
  if (control == nullptr)
  {
    TControl::MouseDown(button, shift, x, y);
    return;
  }
  if (!FireEvent({this}, control->OnMouseDown, control, button, shift, x, y, rayPos, rayDir))
    return;
  // The double click belongs to the main button's press, and is not sent
  // when the press handler freed the control.
  if (TControl3D* pressed = FInput.Pressed; button == TMouseButton::mbLeft && FInput.DoubleClicked && pressed)
    pressed->DblClick();
}

void TKarvonaViewport::MouseMove(TShiftState shift, float x, float y)
{
  FInput.LastMouse = {x, y};
  if (FInput.DragData.Source != nullptr && !FInput.Dragging && !IsDestroying() &&
      std::hypot(x - FInput.DragStart.X, y - FInput.DragStart.Y) > DragThreshold())
  {
    // A drag is no click.
    FInput.Dragging = true;
    FInput.Pressed.Reset();
  }
  if (FInput.Dragging)
  {
    DragTo({x, y});
    return;
  }
  TVector3D rayPos, rayDir;
  TControl3D* control = Control3DAtPoint(x, y, rayPos, rayDir);
  const TGuarded<TKarvonaViewport> self(this);
  SetHovered(control);
  if (!self)
    return;
  if (control == nullptr)
  {
    TControl::MouseMove(shift, x, y);
    return;
  }
  // A leave or enter handler may have freed it.
  if (FInput.Hovered != control)
    return;
  // Nothing follows the handler here.
  (void)FireEvent({this}, control->OnMouseMove, control, shift, x, y, rayPos, rayDir);
}

void TKarvonaViewport::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
  FInput.LastMouse = {x, y};
  if (button == TMouseButton::mbLeft && FInput.Dragging)
  {
    const TGuarded<TKarvonaViewport> self(this);
    if (x != FInput.DragPoint.X || y != FInput.DragPoint.Y)
      DragTo({x, y});
    // A handler of the last move may have ended the drag, or freed the viewport.
    if (self && FInput.Dragging)
      EndDrag(true);
    return;
  }
  const bool mainButton = button == TMouseButton::mbLeft;
  bool doubleClicked = false;
  if (mainButton)
  {
    doubleClicked = std::exchange(FInput.DoubleClicked, false);
    FInput.DragData = {};
  }
  TVector3D rayPos, rayDir;
  TControl3D* control = Control3DAtPoint(x, y, rayPos, rayDir);
  if (control == nullptr)
  {
    if (mainButton)
      FInput.Pressed.Reset();
    TControl::MouseUp(button, shift, x, y);
    return;
  }
  // The press stays tracked through the release handler, which may free
  // the pressed control or the one released on: a freed one gets no click.
  if (!FireEvent({this}, control->OnMouseUp, control, button, shift, x, y, rayPos, rayDir) || !mainButton)
    return;
  TControl3D* pressed = FInput.Pressed;
  FInput.Pressed.Reset();
  if (pressed != nullptr && pressed == control && !doubleClicked)
    pressed->Click();
}

void TKarvonaViewport::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
  TVector3D rayPos, rayDir;
  if (TControl3D* control = Control3DAtPoint(FInput.LastMouse.X, FInput.LastMouse.Y, rayPos, rayDir))
  {
    // Its handler may free the viewport, or the form with it.
    const TGuarded<TKarvonaViewport> self(this);
    control->MouseWheel(shift, wheelDelta, handled);
    if (handled || !self)
      return;
  }
  // Not used by the control: the viewport's own handler (the design camera
  // zooms).
  TControl::MouseWheel(shift, wheelDelta, handled);
}

void TKarvonaViewport::DoMouseLeave()
{
  // The 3D control under the pointer leaves first: the viewport's own
  // handler may free the viewport, and so may the control's.
  const TGuarded<TKarvonaViewport> self(this);
  SetHovered(nullptr);
  if (self)
    TControl::DoMouseLeave();
}

void TKarvonaViewport::KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (FEditMode)
    return;
  if (FInput.Focused != nullptr)
    FInput.Focused->KeyDown(key, keyChar, shift);
  else
    TControl::KeyDown(key, keyChar, shift);
}

void TKarvonaViewport::KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (FEditMode)
    return;
  if (FInput.Focused != nullptr)
    FInput.Focused->KeyUp(key, keyChar, shift);
  else
    TControl::KeyUp(key, keyChar, shift);
}

void TKarvonaViewport::MouseCaptureLost()
{
  // The release goes elsewhere: no click, and a drag ends where it is.
  (void)EndPressAndDrag();
}

void TKarvonaViewport::DragTo(const TPointF& point)
{
  FInput.DragPoint = point;
  auto* target = dynamic_cast<TControl3D*>(FindTarget(LocalToScreen(point), FInput.DragData));
  // A handler here that frees the viewport ends the drag with it
  // (FreeBegun).
  const TGuarded<TKarvonaViewport> self(this);
  if (target != FInput.DragTarget.Get())
  {
    FInput.DragOperation = TDragOperation::None;
    if (TControl3D* old = FInput.DragTarget)
    {
      FInput.DragTarget.Reset();
      // The leave handler may free the new target, the dragged control or
      // the viewport, or change the scene: look again once it returned.
      old->DragLeave();
      if (self && FInput.Dragging)
        DragTo(point);
      return;
    }
    if (target == nullptr)
      return;
    FInput.DragTarget = target;
    // Each handler gets the drag's data as it stands, its own copy: the
    // handler may end the drag or free the viewport, and still reads it.
    target->DragEnter(TDragObject(FInput.DragData), point);
    if (!self)
      return;
  }
  // An enter handler that freed the target or the dragged control (which
  // ends the drag) leaves nothing to drag over.
  if (target == nullptr || FInput.DragTarget != target)
    return;
  // A target takes the drop only when its last DragOver chose an operation.
  TDragOperation operation = TDragOperation::None;
  target->DragOver(TDragObject(FInput.DragData), point, operation);
  if (self && FInput.DragTarget == target)
    FInput.DragOperation = operation;
}

void TKarvonaViewport::EndDrag(bool drop)
{
  TControl3D* target = FInput.DragTarget;
  FInput.DragTarget.Reset();
  const TDragOperation operation = std::exchange(FInput.DragOperation, TDragOperation::None);
  const TDragObject data = std::exchange(FInput.DragData, {});
  FInput.Dragging = false;
  FInput.Pressed.Reset();
  // The drag's own source, held by this call alone: the drop or leave
  // handler may free it ("drop it in the bin"), free the viewport, or start
  // and end drags of its own, each with its own end. The source that
  // lives hears its DragEnd once the handler returned, also when it raised.
  const TGuarded<TControl3D> source(dynamic_cast<TControl3D*>(data.Source));
  const TPointF point = FInput.DragPoint;
  TFirstRaise raised;
  if (target != nullptr)
    raised.Run([&] {
      if (drop && operation != TDragOperation::None)
        target->DragDrop(data, point);
      else
        target->DragLeave();
    });
  if (source)
    raised.Run([&] { source->DragEnd(); });
  raised.Rethrow();
}
