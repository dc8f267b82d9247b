// The viewport's operations that relate screen points to scene objects and
// the screenshot.
#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Control.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Objects3D.h"

#include <cmath>
#include <functional>
#include <utility>

namespace
{
bool BoxesOverlap(const TBoundingBox& a, const TBoundingBox& b)
{
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom && a.Near <= b.Far &&
         b.Near <= a.Far;
}

bool SkipsBoxTest(TControl3D* control)
{
  if (dynamic_cast<TLight*>(control) || dynamic_cast<TDummy*>(control) || dynamic_cast<TCamera*>(control))
    return true;
  const TClassInfo* sky = FindClass("Karvona.SkyBox.TKarvonaSkyBox");
  return sky != nullptr && control->InheritsFrom(*sky);
}

bool HasMouseEvent(const TControl3D* control)
{
  return control->OnMouseUp || control->OnMouseDown || control->OnMouseMove;
}
} // namespace

IControl* TKarvonaViewport::ObjectAtPoint3D(const TPointF& formPoint)
{
  TControl* inherited = TControl::ObjectAtPoint(formPoint);
  if (inherited == nullptr)
    return nullptr;
  IControl* found = Search3D([&](TControl3D& child) { return child.ObjectAtPoint(formPoint); });
  return found != nullptr ? found : inherited;
}

IControl* TKarvonaViewport::FindTarget(const TPointF& formPoint, const TDragObject& data)
{
  IControl* found = Search3D([&](TControl3D& child) { return child.FindTarget(formPoint, data); });
  return found != nullptr ? found : TControl::FindTarget(formPoint, data);
}

IControl* TKarvonaViewport::Search3D(const std::function<IControl*(TControl3D&)>& ask)
{
  const bool designing = IsDesigning();
  auto walk = [&](TProjection projection) {
    TControl3D::SetGlobalDistance(TControl3D::InitialGlobalDistance);
    TControl3D::SetGlobalProjection(projection);
    IControl* result = nullptr;
    const auto& children = Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
    {
      auto* child = dynamic_cast<TControl3D*>(*it);
      if (child == nullptr || (!child->Visible() && !designing))
        continue;
      if (IControl* hit = ask(*child))
        result = hit;
    }
    return result;
  };
  IControl* result = walk(TProjection::Camera);
  if (result == nullptr)
    result = walk(TProjection::Screen);
  // A click at design time selects the whole model, not one of its meshes.
  if (designing)
    if (auto* mesh = dynamic_cast<TKarvonaMesh*>(result))
      if (TKarvonaControl* model = mesh->GetModel())
        result = model;
  return result;
}

TControl3D* TKarvonaViewport::RayCastIntersect(const TPointF& point)
{
  const TBoundingBox frustumBox = FFrustum.ToBoundingBox();
  const bool designing = IsDesigning();
  const TPointF formPoint = LocalToScreen(point);
  TControl3D* result = nullptr;
  for (TControl3D* item : FRenderingList)
  {
    const bool visible = item->Visible() || (designing && !item->Locked());
    if (!visible || !item->HitTest() || !HasMouseEvent(item))
      continue;
    if (!SkipsBoxTest(item))
    {
      auto* engine = dynamic_cast<TKarvonaControl*>(item);
      const TBoundingBox box = engine != nullptr ? engine->GetAbsoluteBoundingBox() : item->GlobalBounds();
      if (!BoxesOverlap(box.Normalize(), frustumBox.Normalize()))
        continue;
    }
    // Each item is tested on its own: a distance or projection left by an
    // earlier walk must not hide it.
    TControl3D::SetGlobalDistance(TControl3D::InitialGlobalDistance);
    TControl3D::SetGlobalProjection(item->Projection());
    IControl* hit = nullptr;
    TVector3D rayPos, rayDir;
    TPoint3D hitPoint;
    RayCastObjectAtPoint(item, hit, formPoint, rayPos, rayDir, hitPoint);
    if (hit == nullptr)
    {
      result = nullptr;
      continue;
    }
    // The handler may free the item: then nothing is returned.
    FInput.Picked = item;
    if (!FireEvent({this}, item->OnMouseMove, item, TShiftState{}, point.X, point.Y, rayPos, rayDir))
      return nullptr;
    result = FInput.Picked;
    FInput.Picked.Reset();
    break;
  }
  return result;
}

TCamera* TKarvonaViewport::ConversionCamera(TKarvonaContext*& engine)
{
  engine = dynamic_cast<TKarvonaContext*>(Context());
  TCamera* camera = FUsingDesignCamera ? FDesignCamera : FCamera;
  if (engine == nullptr || camera == nullptr)
    return nullptr;
  // The context keeps the matrices of whatever drew last; convert through
  // the chosen camera's.
  engine->SetCameraMatrix(camera->CameraMatrix());
  engine->SetCameraAngleOfView(camera->AngleOfView());
  return camera;
}

TPoint3D TKarvonaViewport::ScreenToWorld(const TPointF& point)
{
  TKarvonaContext* engine = nullptr;
  TCamera* camera = ConversionCamera(engine);
  if (camera == nullptr)
    return {0, 0, 0};
  return engine->ScreenToWorld(point, camera->Projection());
}

TPointF TKarvonaViewport::WorldToScreen(const TPoint3D& point)
{
  TKarvonaContext* engine = nullptr;
  TCamera* camera = ConversionCamera(engine);
  if (camera == nullptr)
    return {0, 0};
  const TPoint3D screen = engine->WorldToScreen(camera->Projection(), point);
  return {screen.X, screen.Y};
}

// --- the 3D control under a point ---------------------------------------

TControl3D* TKarvonaViewport::Control3DAtPoint(float x, float y, TVector3D& rayPos, TVector3D& rayDir)
{
  auto* control = dynamic_cast<TControl3D*>(ObjectAtPoint3D(LocalToScreen({x, y})));
  TContext3D* context = Context();
  if (control == nullptr || context == nullptr)
    return nullptr;
  context->Pick(x, y, control->Projection(), rayPos, rayDir);
  return control;
}

// --- screenshot ---------------------------------------------------------

TPoint FitScreenshotSize(float width, float height, int maxSize)
{
  float w = width, h = height;
  if (w > float(maxSize) || h > float(maxSize))
  {
    const float ratio = std::min(float(maxSize) / w, float(maxSize) / h);
    w *= ratio;
    h *= ratio;
  }
  return {int(std::lround(w)), int(std::lround(h))};
}

std::unique_ptr<TBitmap> TKarvonaViewport::MakeScreenshot()
{
  // The shot's change events may run a game's code, which may free the
  // viewport: the lock outlives it, and the shot is returned as it stands.
  const std::shared_ptr<TCriticalSection> frameLock = FLock;
  std::scoped_lock lock(*frameLock);
  const TGuarded<TKarvonaViewport> self(this);
  const float scale = SceneScale();
  const TPoint size = FitScreenshotSize(Width() * scale, Height() * scale, TCanvas::MaxBitmapSize);
  auto shot = std::make_unique<TBitmap>(size.X, size.Y);
  // No game's code can reach the shot, or free it, before it is returned.
  shot->KeepPrivate();
  shot->SetBitmapScale(scale);
  shot->Clear(0);
  TCanvas* canvas = shot->Canvas();
  if (self && FBitmap && !FBitmap->IsEmpty() && !shot->IsEmpty() && canvas != nullptr)
  {
    canvas->BeginScene();
    // The whole frame lands on the whole bitmap, so a shrunk shot still
    // holds all of it.
    if (self)
      canvas->DrawBitmap(*FBitmap, {0, 0, float(FBitmap->Width()), float(FBitmap->Height())},
                         {0, 0, float(shot->Width()), float(shot->Height())}, 1.0f, false);
    canvas->EndScene();
  }
  shot->KeepPrivate(false); // the game's from here
  return shot;
}
