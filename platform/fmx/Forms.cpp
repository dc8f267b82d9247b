#include "platform/fmx/Forms.h"

#include <atomic>

TForm::TForm(TComponent* owner) : TFmxObject(owner) {}

void TForm::SetClientSize(int width, int height)
{
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FClientWidth && height == FClientHeight)
    return;
  FClientWidth = width;
  FClientHeight = height;
  FBitmap.SetSize(width, height);
  Realign();
  FNeedsPaint = true;
}

void TForm::DoCreate()
{
  if (OnCreate)
    OnCreate(this);
}

void TForm::BeforeDestruction()
{
  if (OnDestroy)
    OnDestroy(this);
  TFmxObject::BeforeDestruction();
}

void TForm::Realign()
{
  for (TFmxObject* child : Children())
    if (auto* control = dynamic_cast<TControl*>(child); control != nullptr && control->Align() == TAlignLayout::Client)
      control->SetBounds(0, 0, float(FClientWidth), float(FClientHeight));
}

void TForm::PaintRects()
{
  TCanvas* canvas = GetCanvas();
  canvas->BeginScene();
  try
  {
    canvas->Clear(FFill);
    for (TFmxObject* child : Children())
      if (auto* control = dynamic_cast<TControl*>(child); control != nullptr && control->Visible())
        control->PaintTo(*canvas, control->Position());
  }
  catch (...)
  {
    canvas->EndScene();
    throw;
  }
  canvas->EndScene();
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

void TForm::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
  FLastMouse = {x, y};
  TControl* target = FCaptured != nullptr ? FCaptured : ObjectAtPoint({x, y});
  if (target == nullptr)
    return;
  // The control keeps the mouse until the button goes up, so drags that
  // leave it still reach it.
  if (FCaptured != target)
  {
    FCaptured = target;
    FCaptured->FreeNotification(this);
  }
  TPointF local = target->ScreenToLocal({x, y});
  target->MouseDown(button, shift, local.X, local.Y);
}

void TForm::MouseMove(TShiftState shift, float x, float y)
{
  FLastMouse = {x, y};
  TControl* target = FCaptured != nullptr ? FCaptured : ObjectAtPoint({x, y});
  if (target == nullptr)
    return;
  TPointF local = target->ScreenToLocal({x, y});
  target->MouseMove(shift, local.X, local.Y);
}

void TForm::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
  TControl* target = FCaptured != nullptr ? FCaptured : ObjectAtPoint({x, y});
  FCaptured = nullptr;
  if (target == nullptr)
    return;
  TPointF local = target->ScreenToLocal({x, y});
  target->MouseUp(button, shift, local.X, local.Y);
}

void TForm::MouseWheel(TShiftState shift, int wheelDelta)
{
  bool handled = false;
  if (TControl* target = FCaptured != nullptr ? FCaptured : ObjectAtPoint(FLastMouse))
    target->MouseWheel(shift, wheelDelta, handled);
}

void TForm::Notification(TComponent* component, TOperation operation)
{
  TFmxObject::Notification(component, operation);
  if (operation == opRemove && component == FCaptured)
    FCaptured = nullptr;
}

namespace
{
std::atomic<int> GDisplayRefreshRate{0};
std::atomic<bool> GLeftAltDown{false};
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
