/*
 * Checks that quaternions, axis-angle pairs and rotation matrices describe the same turns when a
 * row vector is multiplied from the left. The looping tests share one table of rotations, build a
 * quaternion from each entry and compare matrices, or convert back and compare quaternions up to
 * sign. A second matrix-to-quaternion routine with the opposite rotation sense serves the last
 * test, which takes a scaled, rotated and moved matrix apart and puts it together again.
 */
#include "platform/math/Quaternion.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
constexpr float Pi = std::numbers::pi_v<float>;

struct AxisAngle
{
  // Need not have unit length: {1, 2, 3} is about 3.74 long.
  TPoint3D axis;
  float angle;
};

// Chosen so that Create(TMatrix3D) meets each of its four branches: positive
// trace, and half turns about X, Y and Z.
const AxisAngle Rotations[] = {
  {{0, 0, 1}, Pi / 2}, {{1, 2, 3}, 0.7f},  {{-1, 0.5f, 2}, -2.2f},
  {{1, 0, 0}, 3.0f},   {{0.1f, 1, 0}, 3.1f}, {{0, 0.2f, 1}, 3.0f},
};

::testing::AssertionResult SameUpToSign(const TQuaternion3D& a, const TQuaternion3D& b)
{
  // q and -q describe the same rotation, so a negative four-component dot product flips b before
  // the comparison.
  const float s = a.RealPart * b.RealPart + a.ImagPart.DotProduct(b.ImagPart) < 0 ? -1.0f : 1.0f;
  if (PointsNear(a.ImagPart, b.ImagPart * s, 1e-5f) && std::fabs(a.RealPart - b.RealPart * s) <= 1e-5f)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "quaternions differ";
}

// The engine's own matrix-to-quaternion routine, used by its animation
// blending; it reads the matrix as the transposed (inverse) rotation.
TQuaternion3D EngineQuaternionFromMatrix(const TMatrix3D& m)
{
  const float tr = m.m11 + m.m22 + m.m33;
  float x, y, z, w;
  // With a positive trace, tr + 1 equals 4w², so w is above 0.5 and the division is well
  // conditioned. A quarter turn about Z has m12 = 1, m21 = -1 and tr = 1, giving s = 0.354, z =
  // -0.707 and w = 0.707, the inverse turn.
  if (tr > 1e-40f)
  {
    const float s = 0.5f / std::sqrt(tr + 1);
    x = (m.m32 - m.m23) * s;
    y = (m.m13 - m.m31) * s;
    z = (m.m21 - m.m12) * s;
    w = 0.25f / s;
  }
  else if (m.m11 > m.m22 && m.m11 > m.m33)
  {
    // The largest diagonal element marks the largest imaginary component, which keeps the divisor
    // s away from zero. For 3.0 radians about X, s is about 3.99 and x about 0.9975, which is
    // sin(1.5).
    const float s = 2 * std::sqrt(1 + m.m11 - m.m22 - m.m33);
    x = 0.25f * s;
    y = (m.m12 + m.m21) / s;
    z = (m.m13 + m.m31) / s;
    w = (m.m32 - m.m23) / s;
  }
  else if (m.m22 > m.m33)
  {
    const float s = 2 * std::sqrt(1 + m.m22 - m.m11 - m.m33);
    x = (m.m12 + m.m21) / s;
    y = 0.25f * s;
    z = (m.m23 + m.m32) / s;
    w = (m.m13 - m.m31) / s;
  }
  else
  {
    const float s = 2 * std::sqrt(1 + m.m33 - m.m11 - m.m22);
    x = (m.m13 + m.m31) / s;
    y = (m.m23 + m.m32) / s;
    z = 0.25f * s;
    w = (m.m21 - m.m12) / s;
  }
  return TQuaternion3D({x, y, z}, w).Normalize();
}
} // namespace

TEST(Quaternion3D, MatrixIsTheRowVectorRotation)
{
  const TMatrix3D m(TQuaternion3D::Create({0, 0, 1}, Pi / 2));
  EXPECT_TRUE(PointsNear(TPoint3D(1, 0, 0) * m, {0, 1, 0}));
}

TEST(Quaternion3D, MatrixMatchesCreateRotation)
{
  for (const AxisAngle& r : Rotations)
    EXPECT_TRUE(MatricesNear(TMatrix3D(TQuaternion3D::Create(r.axis, r.angle)),
                             TMatrix3D::CreateRotation(r.axis, r.angle)))
      << r.angle;
}

TEST(Quaternion3D, ProductRotatesByTheLeftOperandFirst)
{
  const TQuaternion3D a = TQuaternion3D::Create({1, 0, 0}, 0.9f);
  const TQuaternion3D b = TQuaternion3D::Create({0, 1, 0.5f}, -1.3f);
  EXPECT_TRUE(MatricesNear(TMatrix3D(a * b), TMatrix3D(a) * TMatrix3D(b)));
  EXPECT_TRUE(MatricesNear(TMatrix3D(b * a), TMatrix3D(b) * TMatrix3D(a)));
  // Shows that the two orders really differ here, so the checks above could not pass with swapped
  // operands.
  EXPECT_FALSE(MatricesNear(TMatrix3D(a * b), TMatrix3D(b * a), 1e-3f));
}

TEST(Quaternion3D, CreateFromMatrixInvertsTheConversion)
{
  for (const AxisAngle& r : Rotations)
  {
    const TQuaternion3D q = TQuaternion3D::Create(r.axis, r.angle);
    EXPECT_TRUE(SameUpToSign(TQuaternion3D::Create(TMatrix3D(q)), q)) << r.angle;
  }
  EXPECT_TRUE(SameUpToSign(TQuaternion3D::Create(TMatrix3D::Identity()), TQuaternion3D::Identity()));
}

TEST(Quaternion3D, ConversionNormalisesFirst)
{
  for (const AxisAngle& r : Rotations)
  {
    const TQuaternion3D q = TQuaternion3D::Create(r.axis, r.angle);
    // Matrix terms are products of two components, so without normalising they would grow
    // fourfold.
    const TQuaternion3D doubled(q.ImagPart * 2, q.RealPart * 2);
    EXPECT_TRUE(MatricesNear(TMatrix3D(doubled), TMatrix3D(q)));
  }
  EXPECT_NEAR(TQuaternion3D({1, 2, 3}, 4).Normalize().Length(), 1, 1e-6);
  const TQuaternion3D zero = TQuaternion3D({0, 0, 0}, 0).Normalize();
  EXPECT_EQ(zero.RealPart, 0);
}

// Animation blending rebuilds a matrix as scaling × transposed rotation ×
// translation from the engine's quaternion of it; that only works with this
// conversion's convention.
TEST(Quaternion3D, EngineDecompositionRebuildsTheMatrix)
{
  for (const AxisAngle& r : Rotations)
  {
    const TPoint3D scale(2, 0.5f, 1.5f), offset(3, -4, 5);
    const TMatrix3D m = TMatrix3D::CreateScaling(scale) * TMatrix3D::CreateRotation(r.axis, r.angle) *
                        TMatrix3D::CreateTranslation(offset);
    // Scaling is the leftmost factor, so its inverse must also be applied from the left to cancel
    // it.
    const TMatrix3D rotation = TMatrix3D::CreateScaling(scale).Inverse() * m;
    const TMatrix3D rotationOnly = [&] {
      TMatrix3D t = rotation;
      t.m41 = t.m42 = t.m43 = 0;
      return t;
    }();
    const TQuaternion3D q = EngineQuaternionFromMatrix(rotationOnly);
    // The engine's quaternion holds the inverse rotation, and transposing a rotation matrix
    // inverts it back.
    const TMatrix3D rebuilt = TMatrix3D::CreateScaling(scale) * TMatrix3D(q).Transpose() *
                              TMatrix3D::CreateTranslation(offset);
    EXPECT_TRUE(MatricesNear(rebuilt, m, 1e-4f)) << r.angle;
  }
}
