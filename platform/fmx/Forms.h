// TForm: a window-less form. It keeps a client size, paints its child
// controls into a canvas bitmap, and dispatches mouse input to the control
// under the point (the control a button went down on keeps the input until
// the button is released). A host (a test, the demo's window) drives paint
// and mouse; the handle is 0, since rendering needs no window.
#pragma once

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/Control.h"
#include "platform/fmx/MessageManager.h"
#include "platform/rtl/EnumSet.h"

#include <cstdint>
#include <string>

// The device a form was laid out for and its size there: a stored design
// setting that changes nothing on a desktop.
enum class TDeviceKind : uint8_t
{
  Desktop,
};
using TDeviceKinds = TEnumSet<TDeviceKind>;

struct TFormFactor
{
  int Width = 0;
  int Height = 0;
  TDeviceKinds Devices;
};

class TForm : public TFmxObject, public IRoot, public IScene
{
  KARVONA_CLASS(TForm, TFmxObject, "Platform.Forms")

public:
  explicit TForm(TComponent* owner);

  // Where a host places the form's window on the screen.
  int Left() const { return FLeft; }
  void SetLeft(int value) { FLeft = value; }
  int Top() const { return FTop; }
  void SetTop(int value) { FTop = value; }
  const TFormFactor& FormFactor() const { return FFormFactor; }
  void SetFormFactor(const TFormFactor& value) { FFormFactor = value; }
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  // Resizes the canvas bitmap and realigns the child controls.
  void SetClientSize(int width, int height);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value) { FCaption = value; }
  uintptr_t Handle() const { return 0; }
  TAlphaColor Fill() const { return FFill; }
  void SetFill(TAlphaColor value) { FFill = value; }

  // Fires OnCreate; the host calls it once the form is built.
  void DoCreate();
  TNotifyEvent OnCreate;
  // Fired once, when the form's free has begun and its controls are still
  // in place.
  TNotifyEvent OnDestroy;

  // The bitmap the paint cycle draws into.
  TBitmap& CanvasBitmap() { return FBitmap; }
  // One paint cycle: clears to Fill and paints every visible child control.
  void PaintRects();
  // Lays out the Client-aligned child controls.
  void Realign() override;

  // Mouse input in client coordinates; the wheel goes to the control under
  // the last mouse position. A press of the button pressed last, within
  // DoubleClickTime and near the same point, carries ssDouble; a host's
  // ssDouble (its own click count) stands in for the time only, never for
  // the distance, and only on a second press, so a third press always
  // starts a new pair. Moves tell controls when the
  // pointer enters and leaves them; a press gives a control that can take
  // focus the form's focus.
  void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
  void MouseMove(TShiftState shift, float x, float y);
  void MouseUp(TMouseButton button, TShiftState shift, float x, float y);
  void MouseWheel(TShiftState shift, int wheelDelta);
  // The pointer left the window.
  void MouseLeave();
  // Keys and typed text go to the focused control.
  void KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift);
  void KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift);
  // The window lost the keyboard focus: the control holding the mouse
  // loses it, since its release goes elsewhere.
  void Deactivate();
  // The control holding the mouse while a button is down.
  TControl* Captured() const { return FCaptured; }
  // The control under the pointer, and the one that takes keys.
  TControl* Hovered() const { return FHovered; }
  TControl* Focused() const { return FFocused; }
  // The topmost control under the client point, else null.
  TControl* ObjectAtPoint(const TPointF& point);

  // IScene
  TCanvas* GetCanvas() override { return FBitmap.Canvas(); }
  float GetSceneScale() override { return 1; }
  void AddUpdateRect(const TRectF&) override { FNeedsPaint = true; }
  bool NeedsPaint() const { return FNeedsPaint; }

protected:
  void DetachFromTree() override;

private:
  int FLeft = 0;
  int FTop = 0;
  TFormFactor FFormFactor;
  int FClientWidth = 0;
  int FClientHeight = 0;
  std::string FCaption;
  TAlphaColor FFill = 0xFFFFFFFF;
  TBitmap FBitmap;
  void SetHovered(TControl* control);

  TComponentRef<TControl> FCaptured{this};
  TComponentRef<TControl> FHovered{this};
  TComponentRef<TControl> FFocused{this};
  bool FDestroyFired = false;
  TPointF FLastMouse;
  // The last press, for double clicks; a double click starts a new pair.
  bool FHasLastPress = false;
  TMouseButton FLastPressButton = TMouseButton::mbLeft;
  TPointF FLastPressPoint;
  double FLastPressTick = 0;
  bool FNeedsPaint = true;
};

// Sent when the scale of a form's screen changes.
class TScaleChangedMessage : public TMessage
{
};

// Sent when a form's window moved to another display, or the display mode
// changed; GetDisplayRefreshRate holds the new display's rate.
class TDisplayChangedMessage : public TMessage
{
};

// What the platform knows of the display and the keyboard. Headless, the
// refresh rate is 0 (unknown) and no key is down until the host sets them.
int GetDisplayRefreshRate();
void SetDisplayRefreshRate(int hertz);
bool IsLeftAltDown();
void SetLeftAltDown(bool down);
// Pointer settings: two presses at most DoubleClickTime milliseconds apart
// (on the timer service's clock) and at most DoubleClickDistance pixels
// apart on each axis (a box, not a circle) make a double click; a press moved further than DragThreshold pixels starts an
// automatic drag.
int DoubleClickTime();
void SetDoubleClickTime(int milliseconds);
constexpr float DoubleClickDistance = 4;
float DragThreshold();
void SetDragThreshold(float pixels);
