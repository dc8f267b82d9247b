/*
 * Stores a position and reports real changes to its handlers, with the owner and the caller's line
 * passed along for the call out.
 */
#include "platform/fmx/Position3D.h"

#include "platform/fmx/MemberTable.h"

// Comparisons are exact: the tolerant TPoint3D equality would swallow small
// moves. Nothing of the position is touched after its handler, which may
// free it with its holder.

void TPosition3D::SetPoint(const TPoint3D& value, const char* file, unsigned line)
{
  // A NaN never equals itself, so setting one reports a change every time.
  if (value.X == FPoint.X && value.Y == FPoint.Y && value.Z == FPoint.Z)
    return;
  FPoint = value;
  (void)FireEvent({{TWatched::OwnerOfPart(FOwner)}, file, line}, OnChange);
}

void TPosition3D::SetAxis(float& axis, float value, const TChangeEvent& handler, const char* file, unsigned line)
{
  if (axis == value)
    return;
  // axis refers to a field of FPoint, so this changes the point itself.
  axis = value;
  (void)FireEvent({{TWatched::OwnerOfPart(FOwner)}, file, line}, handler ? handler : OnChange);
}

void TPosition3D::Assign(const TPersistent* source)
{
  // The typed overload is chosen here, so this does not call itself.
  if (const auto* position = dynamic_cast<const TPosition3D*>(source))
    Assign(*position);
  else
    TPersistent::Assign(source);
}

KARVONA_MEMBERS(TPosition3D)
{
  // Writes go through the setters and so run the handlers, with this table's lines as the call-out
  // site.
  members
    .Value<TPoint3D>("Point", [](TPosition3D& p) { return p.Point(); },
                     [](TPosition3D& p, const TPoint3D& v) { p.SetPoint(v); })
    .Value<TVector3D>("Vector", [](TPosition3D& p) { return p.Vector(); },
                      [](TPosition3D& p, const TVector3D& v) { p.SetVector(v); })
    .Value<float>("X", [](TPosition3D& p) { return p.X(); }, [](TPosition3D& p, float v) { p.SetX(v); })
    .Value<float>("Y", [](TPosition3D& p) { return p.Y(); }, [](TPosition3D& p, float v) { p.SetY(v); })
    .Value<float>("Z", [](TPosition3D& p) { return p.Z(); }, [](TPosition3D& p, float v) { p.SetZ(v); });
}
