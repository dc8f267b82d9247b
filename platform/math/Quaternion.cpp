/*
 * Builds rotation quaternions from an axis or a matrix, chains them and turns them back into
 * matrices. Products are not renormalised, so rounding can move their length away from 1; the
 * conversion to TMatrix3D therefore normalises a copy first, which keeps scale out of the matrix.
 */
#include "platform/math/Quaternion.h"

#include <cmath>

TQuaternion3D TQuaternion3D::Create(const TPoint3D& axis, float angle)
{
  return {axis.Normalize() * std::sin(angle / 2), std::cos(angle / 2)};
}

TQuaternion3D TQuaternion3D::Create(const TMatrix3D& m)
{
  // The matrix is the transpose of the column-vector rotation matrix, hence
  // the swapped off-diagonal differences. Shepperd's choice of the largest
  // term keeps the square root away from zero.
  const float trace = m.m11 + m.m22 + m.m33;
  TQuaternion3D q;
  // In each branch s is four times the component stored as 0.25f * s, and the other three are
  // divided by s. A half turn about X has diagonal (1, -1, -1): the trace is -1, s = sqrt(4) * 2 =
  // 4, and ImagPart is (1, 0, 0).
  if (trace > 0)
  {
    const float s = std::sqrt(trace + 1) * 2;
    q = {{(m.m23 - m.m32) / s, (m.m31 - m.m13) / s, (m.m12 - m.m21) / s}, 0.25f * s};
  }
  else if (m.m11 > m.m22 && m.m11 > m.m33)
  {
    const float s = std::sqrt(1 + m.m11 - m.m22 - m.m33) * 2;
    q = {{0.25f * s, (m.m12 + m.m21) / s, (m.m13 + m.m31) / s}, (m.m23 - m.m32) / s};
  }
  else if (m.m22 > m.m33)
  {
    const float s = std::sqrt(1 + m.m22 - m.m11 - m.m33) * 2;
    q = {{(m.m12 + m.m21) / s, 0.25f * s, (m.m23 + m.m32) / s}, (m.m31 - m.m13) / s};
  }
  else
  {
    const float s = std::sqrt(1 + m.m33 - m.m11 - m.m22) * 2;
    q = {{(m.m13 + m.m31) / s, (m.m23 + m.m32) / s, 0.25f * s}, (m.m12 - m.m21) / s};
  }
  return q.Normalize();
}

TQuaternion3D TQuaternion3D::operator*(const TQuaternion3D& b) const
{
  // The Hamilton product b·a: rotating by a first, then by b.
  const TPoint3D& av = ImagPart;
  const TPoint3D& bv = b.ImagPart;
  return {av * b.RealPart + bv * RealPart + bv.CrossProduct(av), b.RealPart * RealPart - bv.DotProduct(av)};
}

float TQuaternion3D::Length() const
{
  return std::sqrt(ImagPart.DotProduct(ImagPart) + RealPart * RealPart);
}

TQuaternion3D TQuaternion3D::Normalize() const
{
  const float length = Length();
  // Written as a negation so that a NaN length also returns the value unchanged.
  if (!(length > 0))
    return *this;
  return {ImagPart / length, RealPart / length};
}

TQuaternion3D::operator TMatrix3D() const
{
  const TQuaternion3D q = Normalize();
  const float x = q.ImagPart.X, y = q.ImagPart.Y, z = q.ImagPart.Z, w = q.RealPart;
  // Each term multiplies two components, so q and -q give the same matrix.
  return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0, //
          2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0, //
          2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0, //
          0,                       0,                       0,                       1};
}
