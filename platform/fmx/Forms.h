// TForm: a window-less form. It keeps a client size, paints its child
// controls into a canvas bitmap, and dispatches mouse input to the control
// under the point (the control a button went down on keeps the input until
// the button is released). A host (a test, the demo's window) drives paint
// and mouse; the handle is 0, since rendering needs no window.
#pragma once

#include "platform/fmx/Bitmap.h"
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
  TNotifyEvent OnDestroy;

  // The bitmap the paint cycle draws into.
  TBitmap& CanvasBitmap() { return FBitmap; }
  // One paint cycle: clears to Fill and paints every visible child control.
  void PaintRects();
  // Lays out the Client-aligned child controls.
  void Realign() override;

  // Mouse input in client coordinates; the wheel goes to the control under
  // the last mouse position.
  void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
  void MouseMove(TShiftState shift, float x, float y);
  void MouseUp(TMouseButton button, TShiftState shift, float x, float y);
  void MouseWheel(TShiftState shift, int wheelDelta);
  // The control holding the mouse while a button is down.
  TControl* Captured() const { return FCaptured; }
  // The topmost control under the client point, else null.
  TControl* ObjectAtPoint(const TPointF& point);

  // IScene
  TCanvas* GetCanvas() override { return FBitmap.Canvas(); }
  float GetSceneScale() override { return 1; }
  void AddUpdateRect(const TRectF&) override { FNeedsPaint = true; }
  bool NeedsPaint() const { return FNeedsPaint; }

  void Notification(TComponent* component, TOperation operation) override;

protected:
  void BeforeDestruction() override;

private:
  int FLeft = 0;
  int FTop = 0;
  TFormFactor FFormFactor;
  int FClientWidth = 0;
  int FClientHeight = 0;
  std::string FCaption;
  TAlphaColor FFill = 0xFFFFFFFF;
  TBitmap FBitmap;
  TControl* FCaptured = nullptr;
  TPointF FLastMouse;
  bool FNeedsPaint = true;
};

// Sent when the scale of a form's screen changes.
class TScaleChangedMessage : public TMessage
{
};

// What the platform knows of the display and the keyboard. Headless, the
// refresh rate is 0 (unknown) and no key is down until the host sets them.
int GetDisplayRefreshRate();
void SetDisplayRefreshRate(int hertz);
bool IsLeftAltDown();
void SetLeftAltDown(bool down);
