/*
 * Does rotation and general 3 × 3 arithmetic on rows. The product with a vector blends the rows by
 * the vector's parts, and the matrix product is that same blend applied to the rows of the right
 * factor. The setters overwrite the matrix as a whole, while the operators return new values and
 * leave their operands unchanged.
 */
#include "lib/utils/Karvona.Utils.Matrices.h"

#include "lib/utils/Karvona.Utils.Vectors.h"
#include "platform/rtl/Exceptions.h"

#include <cmath>

void TMat3::Set(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
  *this = TMat3(a, b, c, d, e, f, g, h, i);
}

void TMat3::Set(const TPoint3D& axis, float angle)
{
  // Rodrigues' formula, one row for the image of each axis. A quarter turn about (0, 0, 1) has c =
  // 0, s = 1 and t = 1, so ex becomes (0, 1, 0) and ey (-1, 0, 0).
  const float x = axis.X, y = axis.Y, z = axis.Z;
  const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  ex = {x * x * t + c, x * y * t + z * s, z * x * t - y * s};
  ey = {x * y * t - z * s, y * y * t + c, y * z * t + x * s};
  ez = {z * x * t + y * s, y * z * t - x * s, z * z * t + c};
}

void TMat3::SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z)
{
  // Built first: the rows given may be this matrix's own.
  *this = TMat3(x, y, z);
}

// The pointer leads into this matrix: a write through it changes the row, and it lasts no longer
// than the matrix.
TPoint3D* TMat3::GetRow(int index)
{
  switch (index)
  {
  case 0:
    return &ex;
  case 1:
    return &ey;
  case 2:
    return &ez;
  default:
    throw EAssertionFailed("Assertion failed (Karvona.Utils.Matrices)");
  }
}

TMat3 TMat3::Inverse() const
{
  // The cross products are the columns of the adjugate, so the return line reads across them. A
  // diagonal of 2, 2, 2 gives r0 = (4, 0, 0), determinant 8 and a first row of (0.5, 0, 0).
  const TPoint3D r0 = Cross(ey, ez), r1 = Cross(ez, ex), r2 = Cross(ex, ey);
  const float k = 1 / Dot(ez, r2);
  return {TPoint3D(r0.X, r1.X, r2.X) * k, TPoint3D(r0.Y, r1.Y, r2.Y) * k, TPoint3D(r0.Z, r1.Z, r2.Z) * k};
}

TMatrix TMat3::ToMatrix() const
{
  return {ex.X, ex.Y, ex.Z, ey.X, ey.Y, ey.Z, ez.X, ez.Y, ez.Z};
}

TMatrix3D TMat3::ToMatrix3D() const
{
  return {ex.X, ex.Y, ex.Z, 0, ey.X, ey.Y, ey.Z, 0, ez.X, ez.Y, ez.Z, 0, 0, 0, 0, 1};
}

TPoint3D operator*(const TMat3& m, const TPoint3D& v)
{
  return m.ex * v.X + m.ey * v.Y + m.ez * v.Z;
}

TPoint3D operator*(const TPoint3D& v, const TMat3& m)
{
  return m * v;
}

TMat3 operator*(const TMat3& m, const TMat3& n)
{
  return {m * n.ex, m * n.ey, m * n.ez};
}

TMat3 operator*(const TMat3& m, float s)
{
  return {m.ex * s, m.ey * s, m.ez * s};
}

TMat3 operator+(const TMat3& a, const TMat3& b)
{
  return {a.ex + b.ex, a.ey + b.ey, a.ez + b.ez};
}

TMat3 operator-(const TMat3& a, const TMat3& b)
{
  return {a.ex - b.ex, a.ey - b.ey, a.ez - b.ez};
}
