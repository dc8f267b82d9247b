// TControl: a 2D control on a form. It has a position and size in its
// parent's coordinates, may be aligned to fill its parent, paints itself and
// its children on the form's canvas and takes mouse input that the form
// dispatches to it.
#pragma once

#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Types3D.h"
#include "platform/math/Rects.h"

#include <functional>

class TCanvas;

enum class TAlignLayout : uint8_t
{
  None,
  Client,
};

// The top of a 2D tree as its controls see it: a form (or a test host).
class IScene
{
public:
  virtual ~IScene() = default;
  virtual TCanvas* GetCanvas() = 0;
  // Pixels per control unit (1 here: no high-DPI screens).
  virtual float GetSceneScale() = 0;
  // Marks an absolute rectangle for the next paint.
  virtual void AddUpdateRect(const TRectF& rect) = 0;
  // Lays out the Client-aligned controls directly below the scene.
  virtual void Realign() = 0;
};

using TMouseEvent =
  TEvent<void(TObject* sender, TMouseButton button, TShiftState shift, float x, float y)>;
using TMouseMoveEvent = TEvent<void(TObject* sender, TShiftState shift, float x, float y)>;

class TControl : public TFmxObject, public IControl
{
  KARVONA_CLASS(TControl, TFmxObject, "Platform.Controls")

public:
  explicit TControl(TComponent* owner);

  // Geometry in the parent's coordinates.
  TPointF Position() const { return FPosition; }
  void SetPosition(const TPointF& value);
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  void SetWidth(float value) { SetSize(value, FHeight); }
  void SetHeight(float value) { SetSize(FWidth, value); }
  // A real change calls Resize once.
  void SetSize(float width, float height);
  void SetBounds(float x, float y, float width, float height);
  // (0, 0, Width, Height).
  TRectF LocalRect() const { return {0, 0, FWidth, FHeight}; }
  // The local rectangle in form coordinates.
  TRectF AbsoluteRect() const;
  TAlignLayout Align() const { return FAlign; }
  // Client fills the parent (the form's client area or the parent control).
  void SetAlign(TAlignLayout value);
  // Lays out the Client-aligned children of this control.
  void Realign();

  bool Visible() const override { return FVisible; }
  void SetVisible(bool value);
  // Visible, and so are all parent controls.
  bool ParentedVisible() const;
  float Opacity() const { return FOpacity; }
  void SetOpacity(float value);
  // Opacity times the parent controls' opacities.
  float AbsoluteOpacity() const;
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool value) { FHitTest = value; }
  bool Locked() const { return FLocked; }
  void SetLocked(bool value) { FLocked = value; }
  bool AutoCapture() const { return FAutoCapture; }
  void SetAutoCapture(bool value) { FAutoCapture = value; }
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool value) { FShowHint = value; }

  // The nearest parent that is a control; null under a form.
  TControl* ParentControl() const;
  // The scene (form) at the top of the tree; null when detached.
  IScene* Scene() const;
  // The scene's canvas; null without a scene.
  TCanvas* Canvas() const;
  float SceneScale() const;

  // Painting. PaintTo draws this control and its visible child controls on
  // canvas, this control's local origin at offset.
  void PaintTo(TCanvas& canvas, const TPointF& offset);
  // Marks the control's update rectangle for the next paint of the form.
  void Repaint();
  // The absolute rectangle that the next paint redraws for this control.
  virtual TRectF UpdateRect() const { return AbsoluteRect(); }
  // Virtual, so that helpers bracketing their changes through a base
  // pointer reach a control's own version.
  virtual void BeginUpdate() { ++FUpdating; }
  virtual void EndUpdate();
  bool IsUpdating() const { return FUpdating > 0; }
  // Marks the control's effects (filters drawn over it and its parents) for
  // redrawing with the next paint, which clears the mark.
  void UpdateEffects();
  bool EffectsUpdateNeeded() const { return FEffectsUpdateNeeded; }

  // The deepest visible control with HitTest under the form point, this
  // one included; null when the point is outside.
  virtual TControl* ObjectAtPoint(const TPointF& formPoint);
  // The same walk for a drop: the deepest control under the point.
  IControl* FindTarget(const TPointF& formPoint, const TDragObject& data) override;
  TPointF ScreenToLocal(const TPointF& point) const;
  TPointF LocalToScreen(const TPointF& point) const;

  // Mouse input in local coordinates; the base fires the events.
  virtual void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
  virtual void MouseMove(TShiftState shift, float x, float y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, float x, float y);
  virtual void MouseWheel(TShiftState shift, int wheelDelta, bool& handled);
  // The pointer came over the control, or left it (or the window).
  virtual void DoMouseEnter();
  virtual void DoMouseLeave();
  // Keys while the control has the form's focus.
  virtual void KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift);
  virtual void KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift);
  // The form took the mouse away while a button was down on the control
  // (its window lost the focus): no release will follow.
  virtual void MouseCaptureLost() {}
  // Whether a press on the control gives it the form's focus.
  bool CanFocus() const { return FCanFocus; }
  void SetCanFocus(bool value) { FCanFocus = value; }

  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TNotifyEvent OnResize;
  TEvent<void(TObject* sender, TCanvas& canvas, const TRectF& rect)> OnPaint;

protected:
  // Whether this control answers a hit with this HitTest value; the base
  // takes the value as it is.
  virtual bool CheckHitTest(bool hitTest) const { return hitTest; }
  // The control's own drawing on Canvas(); the base fires OnPaint.
  virtual void Paint();
  // After the size changed; the base realigns the children and fires OnResize.
  virtual void Resize();
  // For a constructor, which calls out to no game's code: the size, without
  // Resize (a control being made has no children to realign).
  void SetInitialSize(float width, float height);
  void ParentChanged() override;

private:
  TPointF FPosition;
  float FWidth = 0;
  float FHeight = 0;
  TAlignLayout FAlign = TAlignLayout::None;
  bool FVisible = true;
  float FOpacity = 1;
  bool FHitTest = true;
  bool FLocked = false;
  bool FAutoCapture = false;
  bool FShowHint = false;
  bool FCanFocus = false;
  bool FEffectsUpdateNeeded = false;
  int FUpdating = 0;
};
