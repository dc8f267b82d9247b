/*
 * Finds what a ray through a screen point hits in a tree of 3D controls. Children answer first
 * through ObjectAtPoint; failing that, the control turns the point into a world ray, intersects it
 * in local space, and competes by world distance with the nearest hit recorded on TControl3D. That
 * record outlives the call, so what earlier calls left there decides whether this control can win.
 */
#include "lib/utils/Karvona.Control.Helpers.h"

#include "platform/fmx/Context3D.h"
#include "platform/fmx/Control3D.h"
#include "platform/fmx/Objects3D.h"

void RayCastObjectAtPoint(TControl3D* control, IControl*& result, const TPointF& screenPoint, TVector3D& rayPos,
                          TVector3D& rayDir, TPoint3D& hitPoint)
{
  result = nullptr;
  const auto& children = control->Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (auto* child = dynamic_cast<TControl3D*>(*it); child && child->Visible())
      if (IControl* hit = child->ObjectAtPoint(screenPoint))
        result = hit;
  // Here rayPos, rayDir and hitPoint keep the values the caller passed in.
  if (result)
    return;

  TContext3D* context = control->Context();
  if (!context || !control->Visible() || control->Projection() != TControl3D::GlobalProjection() ||
      !control->CheckHitTest(control->HitTest()))
    return;
  IViewport3D* viewport = control->Viewport();
  const TPointF local = viewport ? viewport->ScreenToLocal(screenPoint) : screenPoint;
  context->Pick(local.X, local.Y, control->Projection(), rayPos, rayDir);

  const TPoint3D localPos = control->AbsoluteToLocalVector(rayPos).ToPoint3D();
  const TPoint3D localDir = control->AbsoluteToLocalDirection(rayDir.ToPoint3D());
  if (!control->RayCastIntersect(localPos, localDir, hitPoint))
    return;

  // The hit point is in the control's space; distances are measured in world
  // space, as the global nearest distance of the whole walk is.
  const TPoint3D worldHit = control->LocalToAbsolute(hitPoint);
  float distance;
  if (control->Projection() == TProjection::Screen)
    distance = worldHit.Distance(rayPos.ToPoint3D());
  else
  {
    TCamera* camera = viewport ? viewport->GetCurrentCamera() : nullptr;
    if (!camera)
      return;
    distance = worldHit.Distance(camera->AbsolutePosition());
  }
  // The comparison is strict: with 10 recorded, a hit at 7 wins and records 7, and a later one
  // also at 7 leaves result null.
  if (TControl3D::GlobalDistance() > distance)
  {
    TControl3D::SetGlobalDistance(distance);
    result = control;
  }
}
