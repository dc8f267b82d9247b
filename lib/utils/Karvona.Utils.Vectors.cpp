/*
 * Does componentwise and length arithmetic on points taken as vectors, returning new values. The
 * length is the root of the squared length, and the unit vector and the direction build on it.
 */
#include "lib/utils/Karvona.Utils.Vectors.h"

#include <algorithm>
#include <cmath>

TPoint3D VectorToPoint3D(const float (&row)[3])
{
  return {row[0], row[1], row[2]};
}

float Dot(const TPoint3D& a, const TPoint3D& b)
{
  return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

// Right-handed: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping the arguments flips the
// sign.
TPoint3D Cross(const TPoint3D& a, const TPoint3D& b)
{
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

float Magnitude(const TPoint3D& a)
{
  return std::sqrt(MagnitudeSq(a));
}

float MagnitudeSq(const TPoint3D& a)
{
  return a.X * a.X + a.Y * a.Y + a.Z * a.Z;
}

TPoint3D Normalized(const TPoint3D& a)
{
  const float length = Magnitude(a);
  // The test is false for a NaN length as well, so such a vector comes back as it was.
  return length > 0 ? a / length : a;
}

TPoint3D DirectionTo(const TPoint3D& a, const TPoint3D& b)
{
  return Normalized(b - a);
}

TPoint3D Point3DAbs(const TPoint3D& a)
{
  return {std::fabs(a.X), std::fabs(a.Y), std::fabs(a.Z)};
}

TPoint3D Point3DMin(const TPoint3D& a, const TPoint3D& b)
{
  return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::min(a.Z, b.Z)};
}

TPoint3D Point3DMax(const TPoint3D& a, const TPoint3D& b)
{
  return {std::max(a.X, b.X), std::max(a.Y, b.Y), std::max(a.Z, b.Z)};
}
