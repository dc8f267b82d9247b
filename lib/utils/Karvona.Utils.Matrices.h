// TMat3: a 3 × 3 matrix kept as three rows, the images of the X, Y and Z
// axes, in the row layout of TMatrix. Orientation of oriented boxes and the
// rotation argument of box and triangle transforms. Angles are in radians.
#pragma once

#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

struct TMat3
{
  TPoint3D ex, ey, ez;

  // All nine values zero.
  constexpr TMat3() = default;
  constexpr TMat3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
    : ex(a, b, c), ey(d, e, f), ez(g, h, i)
  {
  }
  constexpr TMat3(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z) : ex(x), ey(y), ez(z) {}
  // The rows of the platform matrix; implicit, like the conversion back.
  constexpr TMat3(const TMatrix& m)
    : ex(m.m11, m.m12, m.m13), ey(m.m21, m.m22, m.m23), ez(m.m31, m.m32, m.m33)
  {
  }

  void Set(float a, float b, float c, float d, float e, float f, float g, float h, float i);
  // The rotation by angle about axis; the axis is taken as it is, not
  // normalised.
  void Set(const TPoint3D& axis, float angle);
  void SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z);

  // ex, ey or ez for 0, 1 or 2; any other index raises EAssertionFailed.
  TPoint3D* GetRow(int index);

  TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
  TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
  TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }

  // Adjugate over determinant; a singular matrix is not checked for.
  TMat3 Inverse() const;

  TMatrix ToMatrix() const;
  // The identity with its upper-left block replaced.
  TMatrix3D ToMatrix3D() const;
  operator TMatrix() const { return ToMatrix(); }
};

// Both orders give v.X·ex + v.Y·ey + v.Z·ez.
TPoint3D operator*(const TMat3& m, const TPoint3D& v);
TPoint3D operator*(const TPoint3D& v, const TMat3& m);
// Rows M * N.ex, M * N.ey, M * N.ez, so (M * N) * v = M * (N * v).
TMat3 operator*(const TMat3& m, const TMat3& n);
TMat3 operator*(const TMat3& m, float s);
TMat3 operator+(const TMat3& a, const TMat3& b);
TMat3 operator-(const TMat3& a, const TMat3& b);
