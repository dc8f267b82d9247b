// Rotation quaternions. Conventions (row vectors, like TMatrix3D):
//   TMatrix3D(q) is the matrix of q's rotation, so (1,0,0) × TMatrix3D(q) for
//   q = Create((0,0,1), pi/2) is (0,1,0);
//   a * b is "a, then b": TMatrix3D(a * b) = TMatrix3D(a) × TMatrix3D(b);
//   Create(TMatrix3D) inverts that conversion.
#pragma once

#include "platform/rtl/ValueTypeName.h"

#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

struct TQuaternion3D
{
  TPoint3D ImagPart;
  float RealPart = 1;

  constexpr TQuaternion3D() = default;
  constexpr TQuaternion3D(const TPoint3D& imag, float real) : ImagPart(imag), RealPart(real) {}

  static constexpr TQuaternion3D Identity() { return {}; }

  // Rotation by angle about axis; the axis is normalised first.
  static TQuaternion3D Create(const TPoint3D& axis, float angle);
  // The unit quaternion of a rotation matrix (its upper-left 3 × 3 block).
  static TQuaternion3D Create(const TMatrix3D& m);

  TQuaternion3D operator*(const TQuaternion3D& b) const;

  float Length() const;
  // Divided by its length; a zero quaternion stays zero.
  TQuaternion3D Normalize() const;

  // The rotation matrix of the normalised quaternion.
  explicit operator TMatrix3D() const;
};
KARVONA_VALUE_TYPE(TQuaternion3D, "TQuaternion3D");

static_assert(sizeof(TQuaternion3D) == 16);
