/*
 * Converts rotations to quaternions and blends them by angle. The conversions between the
 * quaternion types copy the four parts as they are, without normalising, while the matrix route
 * ends in QuaternionNormalize. The blend takes its angle from the dot product, which is a cosine
 * for inputs of unit length.
 */
#include "lib/utils/Karvona.Utils.Quaternions.h"

#include <algorithm>
#include <cmath>

TQuaternion VectorToQuaternion(const TVector3D& vector)
{
  return {vector.X, vector.Y, vector.Z, vector.W};
}

TVector3D QuaternionToVector(const TQuaternion& quaternion)
{
  return {quaternion.X, quaternion.Y, quaternion.Z, quaternion.W};
}

TQuaternion3D QuaternionToQuaternion3D(const TQuaternion& quaternion)
{
  return {{quaternion.X, quaternion.Y, quaternion.Z}, quaternion.W};
}

TQuaternion QuaternionIdentity()
{
  return {0, 0, 0, 1};
}

float QuaternionLength(const TQuaternion& q)
{
  return std::sqrt(q.X * q.X + q.Y * q.Y + q.Z * q.Z + q.W * q.W);
}

TQuaternion QuaternionNormalize(const TQuaternion& q)
{
  const float length = QuaternionLength(q);
  // Written as a negation so that a NaN length gives the identity too.
  if (!(length > 1e-30f))
    return QuaternionIdentity();
  return {q.X / length, q.Y / length, q.Z / length, q.W / length};
}

TQuaternion QuaternionFromMatrix(const TMatrix3D& m)
{
  // The root is taken for a part that is large enough, which keeps the divisor away from zero. The
  // identity has trace 3, so s = 0.25 and W = 1; the diagonal 1, -1, -1 has trace -1, so s = 4 and
  // X = 1.
  const float trace = m.m11 + m.m22 + m.m33;
  TQuaternion q;
  if (trace > 1e-40f)
  {
    const float s = 0.5f / std::sqrt(trace + 1);
    q = {(m.m32 - m.m23) * s, (m.m13 - m.m31) * s, (m.m21 - m.m12) * s, 0.25f / s};
  }
  else if (m.m11 > m.m22 && m.m11 > m.m33)
  {
    const float s = 2 * std::sqrt(1 + m.m11 - m.m22 - m.m33);
    q = {0.25f * s, (m.m12 + m.m21) / s, (m.m13 + m.m31) / s, (m.m32 - m.m23) / s};
  }
  else if (m.m22 > m.m33)
  {
    const float s = 2 * std::sqrt(1 + m.m22 - m.m11 - m.m33);
    q = {(m.m12 + m.m21) / s, 0.25f * s, (m.m23 + m.m32) / s, (m.m13 - m.m31) / s};
  }
  else
  {
    const float s = 2 * std::sqrt(1 + m.m33 - m.m11 - m.m22);
    q = {(m.m13 + m.m31) / s, (m.m23 + m.m32) / s, 0.25f * s, (m.m21 - m.m12) / s};
  }
  return QuaternionNormalize(q);
}

TQuaternion QuaternionSlerp(float factor, const TQuaternion& from, const TQuaternion& to)
{
  const float d = from.X * to.X + from.Y * to.Y + from.Z * to.Z + from.W * to.W;
  // Rounding can lift the dot product of two unit quaternions just above 1, where acos would give
  // NaN.
  const float theta = std::acos(std::min(std::fabs(d), 1.0f));
  const float sine = std::sin(theta);
  const float sign = d < 0 ? -1.0f : 1.0f;
  float wFrom, wTo;
  // The sine is the divisor here. At d = 0 it is 1, and a factor of 0.5 gives both sides the
  // weight 0.707.
  if (sine > 0.001f)
  {
    wFrom = sign * std::sin((1 - factor) * theta) / sine;
    wTo = std::sin(factor * theta) / sine;
  }
  else
  {
    // Nearly equal or nearly opposite: a linear blend is exact enough.
    wFrom = sign * (1 - factor);
    wTo = factor;
  }
  return {wFrom * from.X + wTo * to.X, wFrom * from.Y + wTo * to.Y, wFrom * from.Z + wTo * to.Z,
          wFrom * from.W + wTo * to.W};
}
