// Small vector and 3 × 3 helpers private to the geometry sources. They stand
// in for the vector and matrix utilities until those are merged.
#pragma once

#include "lib/utils/Karvona.Utils.Geometry.Mat3.h"
#include "platform/math/Vectors.h"

#include <algorithm>

namespace GeometrySupport
{

inline TPoint3D PointMin(const TPoint3D& a, const TPoint3D& b)
{
  return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::min(a.Z, b.Z)};
}

inline TPoint3D PointMax(const TPoint3D& a, const TPoint3D& b)
{
  return {std::max(a.X, b.X), std::max(a.Y, b.Y), std::max(a.Z, b.Z)};
}

inline float MagnitudeSq(const TPoint3D& a) { return a.DotProduct(a); }

// v.X·ex + v.Y·ey + v.Z·ez: the row vector times the matrix.
inline TPoint3D RotateByMat3(const TPoint3D& v, const TMat3& m) { return m.ex * v.X + m.ey * v.Y + m.ez * v.Z; }

inline TMat3 IdentityMat3()
{
  TMat3 m;
  m.ex = {1, 0, 0};
  m.ey = {0, 1, 0};
  m.ez = {0, 0, 1};
  return m;
}

} // namespace GeometrySupport
