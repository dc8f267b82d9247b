// Helpers shared by the geometry tests.
#pragma once

#include "lib/utils/Karvona.Utils.Geometry.h"
#include "tests/platform/math/MathTestSupport.h"

#include <cmath>

inline TRaycastData Ray(const TPoint3D& start, const TPoint3D& dir)
{
  TRaycastData ray;
  ray.Start = start;
  ray.Dir = dir;
  return ray;
}

inline TMat3 Rows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z)
{
  TMat3 m;
  m.ex = x;
  m.ey = y;
  m.ez = z;
  return m;
}

// Rotation by angle radians about +Z, for row vectors.
inline TMat3 RotationZ(float angle)
{
  const float c = std::cos(angle), s = std::sin(angle);
  return Rows({c, s, 0}, {-s, c, 0}, {0, 0, 1});
}
