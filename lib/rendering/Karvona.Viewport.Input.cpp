// The input the viewport hands to the 3D controls under the pointer: press,
// move and release with their pick ray, clicks and double clicks, hover,
// the wheel, keys to the focused 3D control and automatic drag and drop.
// Points are viewport-local, as the controls' mouse events get them.
//
// Any handler may free any control, its own included. The controls tracked
// in FInput are cleared by free notification, so after each call out they
// are read again, never kept in a local across it; an event due to a
// control freed meanwhile is not sent.
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Forms.h"

#include <cmath>
#include <utility>

void TKarvonaViewport::WatchInput(TControl3D* control)
{
  if (control != nullptr)
    FreeNotification(control);
}

void TKarvonaViewport::ForgetInput(const TComponent* component)
{
  TInputState& in = FInput;
  for (TControl3D** slot : {&in.Hovered, &in.Focused, &in.Pressed, &in.DragTarget, &in.EndingSource, &in.Picked})
    if (*slot == component)
      *slot = nullptr;
  if (in.DragData.Source == component)
  {
    // The drag goes with its source; a target it was over is left.
    in.DragData.Source = nullptr;
    if (in.Dragging)
      EndDrag(false);
  }
}

void TKarvonaViewport::SetHovered(TControl3D* control)
{
  if (control == FInput.Hovered)
    return;
  TControl3D* old = std::exchange(FInput.Hovered, control);
  WatchInput(control);
  if (old != nullptr)
    old->DoMouseLeave();
  if (control != nullptr && FInput.Hovered == control)
    control->DoMouseEnter();
}

void TKarvonaViewport::ResetInput()
{
  FInput.Pressed = nullptr;
  FInput.DoubleClicked = false;
  if (FInput.Dragging)
    EndDrag(false);
  FInput.DragData = {};
  SetHovered(nullptr);
}

void TKarvonaViewport::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
  FInput.LastMouse = {x, y};
  TVector3D rayPos, rayDir;
  TControl3D* control = Control3DAtPoint(x, y, rayPos, rayDir);
  // A press on a control that can take focus gives it the keys; one on
  // empty space takes them back to the viewport.
  if (control == nullptr || control->CanFocus())
  {
    FInput.Focused = control;
    WatchInput(control);
  }
  if (button == TMouseButton::mbLeft)
  {
    FInput.Pressed = control;
    FInput.DoubleClicked = control != nullptr && shift.Contains(TShiftStateItem::ssDouble);
    WatchInput(control);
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
  FireEvent(control->OnMouseDown, control, button, shift, x, y, rayPos, rayDir);
  // The double click belongs to the main button's press, and is not sent
  // when the press handler freed the control.
  if (button == TMouseButton::mbLeft && FInput.DoubleClicked && FInput.Pressed != nullptr)
    FInput.Pressed->DblClick();
}

void TKarvonaViewport::MouseMove(TShiftState shift, float x, float y)
{
  FInput.LastMouse = {x, y};
  if (FInput.DragData.Source != nullptr && !FInput.Dragging &&
      std::hypot(x - FInput.DragStart.X, y - FInput.DragStart.Y) > DragThreshold())
  {
    // A drag is no click.
    FInput.Dragging = true;
    FInput.Pressed = nullptr;
  }
  if (FInput.Dragging)
  {
    DragTo({x, y});
    return;
  }
  TVector3D rayPos, rayDir;
  TControl3D* control = Control3DAtPoint(x, y, rayPos, rayDir);
  SetHovered(control);
  if (control == nullptr)
  {
    TControl::MouseMove(shift, x, y);
    return;
  }
  // A leave or enter handler may have freed it.
  if (FInput.Hovered != control)
    return;
  FireEvent(control->OnMouseMove, control, shift, x, y, rayPos, rayDir);
}

void TKarvonaViewport::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
  FInput.LastMouse = {x, y};
  if (button == TMouseButton::mbLeft && FInput.Dragging)
  {
    if (x != FInput.DragPoint.X || y != FInput.DragPoint.Y)
      DragTo({x, y});
    // A handler of the last move may have ended the drag.
    if (FInput.Dragging)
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
      FInput.Pressed = nullptr;
    TControl::MouseUp(button, shift, x, y);
    return;
  }
  // The press stays tracked through the release handler, which may free
  // the pressed control or the one released on: a freed one gets no click.
  FireEvent(control->OnMouseUp, control, button, shift, x, y, rayPos, rayDir);
  if (!mainButton)
    return;
  TControl3D* pressed = std::exchange(FInput.Pressed, nullptr);
  if (pressed != nullptr && pressed == control && !doubleClicked)
    pressed->Click();
}

void TKarvonaViewport::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
  TVector3D rayPos, rayDir;
  if (TControl3D* control = Control3DAtPoint(FInput.LastMouse.X, FInput.LastMouse.Y, rayPos, rayDir))
  {
    control->MouseWheel(shift, wheelDelta, handled);
    if (handled)
      return;
  }
  // Not used by the control: the viewport's own handler (the design camera
  // zooms).
  TControl::MouseWheel(shift, wheelDelta, handled);
}

void TKarvonaViewport::DoMouseLeave()
{
  // The 3D control under the pointer leaves first: the viewport's own
  // handler may free the viewport.
  SetHovered(nullptr);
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
  FInput.Pressed = nullptr;
  FInput.DoubleClicked = false;
  if (FInput.Dragging)
    EndDrag(false);
  FInput.DragData = {};
}

void TKarvonaViewport::DragTo(const TPointF& point)
{
  FInput.DragPoint = point;
  auto* target = dynamic_cast<TControl3D*>(FindTarget(LocalToScreen(point), FInput.DragData));
  if (target != FInput.DragTarget)
  {
    FInput.DragOperation = TDragOperation::None;
    if (TControl3D* old = std::exchange(FInput.DragTarget, nullptr))
    {
      // The leave handler may free the new target or the dragged control,
      // or change the scene: look again once it returned.
      old->DragLeave();
      if (FInput.Dragging)
        DragTo(point);
      return;
    }
    if (target == nullptr)
      return;
    FInput.DragTarget = target;
    WatchInput(target);
    target->DragEnter(FInput.DragData, point);
  }
  // An enter handler that freed the target or the dragged control (which
  // ends the drag) leaves nothing to drag over.
  if (target == nullptr || FInput.DragTarget != target)
    return;
  // A target takes the drop only when its last DragOver chose an operation.
  TDragOperation operation = TDragOperation::None;
  target->DragOver(FInput.DragData, point, operation);
  if (FInput.DragTarget == target)
    FInput.DragOperation = operation;
}

void TKarvonaViewport::EndDrag(bool drop)
{
  TControl3D* target = std::exchange(FInput.DragTarget, nullptr);
  const TDragOperation operation = std::exchange(FInput.DragOperation, TDragOperation::None);
  const TDragObject data = std::exchange(FInput.DragData, {});
  // The drop or leave handler may free the dragged control ("drop it in the
  // bin"): it is tracked until its DragEnd.
  FInput.EndingSource = dynamic_cast<TControl3D*>(data.Source);
  FInput.Dragging = false;
  FInput.Pressed = nullptr;
  if (target != nullptr)
  {
    if (drop && operation != TDragOperation::None)
      target->DragDrop(data, FInput.DragPoint);
    else
      target->DragLeave();
  }
  if (TControl3D* source = std::exchange(FInput.EndingSource, nullptr))
    source->DragEnd();
}
