#include "platform/fmx/Position3D.h"

// Comparisons are exact: the tolerant TPoint3D equality would swallow small
// moves. Handlers are called through a copy so one may replace itself.

namespace
{
void Fire(TPosition3D::TChangeEvent handler)
{
  if (handler)
    handler();
}
} // namespace

void TPosition3D::SetPoint(const TPoint3D& value)
{
  if (value.X == FPoint.X && value.Y == FPoint.Y && value.Z == FPoint.Z)
    return;
  FPoint = value;
  Fire(OnChange);
}

void TPosition3D::SetAxis(float& axis, float value, const TChangeEvent& handler)
{
  if (axis == value)
    return;
  axis = value;
  Fire(handler ? handler : OnChange);
}
