/*
 * Keeps a tree of 2D controls: their geometry, alignment, visibility, painting, hit testing and
 * input events. Changes to position, size, visibility or opacity call Repaint, which marks the
 * control's rectangle on the scene found by walking up the parents. A new size also runs Resize,
 * which lays out the Client children and so passes the change down the tree. PaintTo draws a
 * control before its children and shifts the canvas offset for each. Handlers may free controls,
 * so code that goes on after one first checks that the control still lives.
 */
#include "platform/fmx/Control.h"

#include "platform/fmx/Canvas.h"
#include "platform/fmx/FireEvent.h"

#include <algorithm>

TControl::TControl(TComponent* owner) : TFmxObject(owner) {}

void TControl::SetPosition(const TPointF& value)
{
  if (value == FPosition)
    return;
  FPosition = value;
  Repaint();
}

void TControl::SetSize(float width, float height)
{
  // Clamped before the comparison: a width of -5 on a control of width 0, with the same height, is
  // no change and fires nothing.
  width = std::max(width, 0.0f);
  height = std::max(height, 0.0f);
  if (width == FWidth && height == FHeight)
    return;
  FWidth = width;
  FHeight = height;
  // Repainted first: OnResize may free the control or raise.
  Repaint();
  Resize();
}

void TControl::SetInitialSize(float width, float height)
{
  FWidth = std::max(width, 0.0f);
  FHeight = std::max(height, 0.0f);
}

void TControl::SetBounds(float x, float y, float width, float height)
{
  SetPosition({x, y});
  SetSize(width, height);
}

TRectF TControl::AbsoluteRect() const
{
  TPointF origin = LocalToScreen({0, 0});
  return {origin.X, origin.Y, origin.X + FWidth, origin.Y + FHeight};
}

// Has no early return for an unchanged value, because ParentChanged passes the current one again
// to be laid out under the new parent.
void TControl::SetAlign(TAlignLayout value)
{
  FAlign = value;
  if (TControl* parent = ParentControl())
    parent->Realign();
  else if (auto* scene = dynamic_cast<IScene*>(Parent()))
    scene->Realign();
}

void TControl::Realign()
{
  // A child's OnResize may free children or this control.
  ForEachChild([this](TFmxObject& child) {
    if (auto* control = dynamic_cast<TControl*>(&child); control != nullptr && control->Align() == TAlignLayout::Client)
      control->SetBounds(0, 0, FWidth, FHeight);
  });
}

void TControl::SetVisible(bool value)
{
  if (value == FVisible)
    return;
  FVisible = value;
  // Repaint does not look at FVisible, so hiding marks the area for redrawing just as showing
  // does.
  Repaint();
}

bool TControl::ParentedVisible() const
{
  for (const TControl* c = this; c != nullptr; c = c->ParentControl())
    if (!c->FVisible)
      return false;
  return true;
}

void TControl::SetOpacity(float value)
{
  FOpacity = std::clamp(value, 0.0f, 1.0f);
  Repaint();
}

float TControl::AbsoluteOpacity() const
{
  float opacity = FOpacity;
  for (const TControl* c = ParentControl(); c != nullptr; c = c->ParentControl())
    opacity *= c->FOpacity;
  return opacity;
}

// Looks at the direct parent alone: walks built on it, such as AbsoluteOpacity and LocalToScreen,
// end at the first parent that is not a control.
TControl* TControl::ParentControl() const
{
  return dynamic_cast<TControl*>(Parent());
}

IScene* TControl::Scene() const
{
  for (TFmxObject* p = Parent(); p != nullptr; p = p->Parent())
    if (auto* scene = dynamic_cast<IScene*>(p))
      return scene;
  return nullptr;
}

TCanvas* TControl::Canvas() const
{
  IScene* scene = Scene();
  return scene != nullptr ? scene->GetCanvas() : nullptr;
}

float TControl::SceneScale() const
{
  IScene* scene = Scene();
  return scene != nullptr ? scene->GetSceneScale() : 1.0f;
}

void TControl::PaintTo(TCanvas& canvas, const TPointF& offset)
{
  TPointF saved = canvas.Offset();
  canvas.SetOffset(offset);
  // Cleared before painting, so a mark that a paint handler sets lasts until the next paint.
  FEffectsUpdateNeeded = false;
  // Paint handlers may free children, this control or the form whose canvas
  // this is: the canvas is touched again only while this control lives in
  // the scene it was painted for.
  const TGuarded<TControl> self(this);
  IScene* const scene = Scene();
  // self is tested first, since Scene() needs a living control; the old scene is compared by
  // address only and may already be gone.
  const auto canvasAlive = [&self, scene] { return self && self->Scene() == scene; };
  try
  {
    Paint();
    if (canvasAlive())
      ForEachChild([&canvas, &offset, &canvasAlive](TFmxObject& child) {
        // Offsets add up down the tree: with offset (10, 20), a child at (5, 5) is painted at (15,
        // 25).
        if (auto* control = dynamic_cast<TControl*>(&child);
            control != nullptr && control->Visible() && canvasAlive())
          control->PaintTo(canvas, offset + control->Position());
      });
  }
  catch (...)
  {
    if (canvasAlive())
      canvas.SetOffset(saved);
    throw;
  }
  if (canvasAlive())
    canvas.SetOffset(saved);
}

void TControl::Paint()
{
  if (OnPaint)
    if (TCanvas* canvas = Canvas())
      if (!FireEvent({this}, OnPaint, this, *canvas, LocalRect()))
        return;
}

void TControl::Resize()
{
  const TGuarded<TControl> self(this);
  // Runs before the event, so that OnResize finds the Client children already at their new size.
  Realign();
  if (!self || !FireEvent({this}, OnResize, this))
    return;
}

void TControl::Repaint()
{
  if (FUpdating > 0)
    return;
  if (IScene* scene = Scene())
    scene->AddUpdateRect(UpdateRect());
}

void TControl::EndUpdate()
{
  if (FUpdating == 0)
    return;
  // Nested updates count: after two BeginUpdate calls only the second EndUpdate repaints, once for
  // all changes between. A surplus EndUpdate is ignored above.
  if (--FUpdating == 0)
    Repaint();
}

TControl* TControl::ObjectAtPoint(const TPointF& formPoint)
{
  if (!FVisible)
    return nullptr;
  TPointF local = ScreenToLocal(formPoint);
  // The right and bottom edges are outside: at width 100, x = 0 hits and x = 100 misses. Children
  // are cut off here too, as they are reached only through their parent.
  if (local.X < 0 || local.Y < 0 || local.X >= FWidth || local.Y >= FHeight)
    return nullptr;
  const auto& children = Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (auto* control = dynamic_cast<TControl*>(*it))
      if (TControl* hit = control->ObjectAtPoint(formPoint))
        return hit;
  // Tested after the children, so a control with HitTest off still lets its children be hit.
  return CheckHitTest(FHitTest) ? this : nullptr;
}

IControl* TControl::FindTarget(const TPointF& formPoint, const TDragObject&)
{
  return ObjectAtPoint(formPoint);
}

TPointF TControl::LocalToScreen(const TPointF& point) const
{
  TPointF result = point + FPosition;
  for (const TControl* c = ParentControl(); c != nullptr; c = c->ParentControl())
    result = result + c->FPosition;
  return result;
}

TPointF TControl::ScreenToLocal(const TPointF& point) const
{
  // Subtracting the origin is enough because parents only shift their children: with an origin at
  // (15, 25), (16, 26) becomes (1, 1).
  return point - LocalToScreen({0, 0});
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
  if (!FireEvent({this}, OnMouseDown, this, button, shift, x, y))
    return;
}

void TControl::MouseMove(TShiftState shift, float x, float y)
{
  if (!FireEvent({this}, OnMouseMove, this, shift, x, y))
    return;
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
  if (!FireEvent({this}, OnMouseUp, this, button, shift, x, y))
    return;
}

void TControl::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
  if (!FireEvent({this}, OnMouseWheel, this, shift, wheelDelta, handled))
    return;
}

void TControl::DoMouseEnter()
{
  if (!FireEvent({this}, OnMouseEnter, this))
    return;
}

void TControl::DoMouseLeave()
{
  if (!FireEvent({this}, OnMouseLeave, this))
    return;
}

void TControl::KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (!FireEvent({this}, OnKeyDown, this, key, keyChar, shift))
    return;
}

void TControl::KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (!FireEvent({this}, OnKeyUp, this, key, keyChar, shift))
    return;
}

void TControl::UpdateEffects()
{
  // An effect of a parent is drawn over this control too.
  for (TControl* c = this; c != nullptr; c = c->ParentControl())
    c->FEffectsUpdateNeeded = true;
}

void TControl::ParentChanged()
{
  // Repainted first: joining a parent realigns this control, and its
  // OnResize may free it or raise.
  Repaint();
  if (FAlign == TAlignLayout::Client)
    SetAlign(FAlign);
}
