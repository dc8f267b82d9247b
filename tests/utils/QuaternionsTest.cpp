/*
 * Checks conversion, normalising and interpolation for quaternions stored as X, Y, Z, W with the
 * real part last. Expected values are compared component by component, so the sign of a result is
 * fixed and not just the rotation it stands for.
 */
#include "lib/utils/Karvona.Utils.Quaternions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
constexpr float Pi = std::numbers::pi_v<float>;
const float H = std::sqrt(0.5f);

::testing::AssertionResult QuaternionsNear(const TQuaternion& a, const TQuaternion& b, float eps = 1e-5f)
{
  // A quaternion and its negative are the same rotation but count as different here. A NaN
  // component makes its comparison false and so also fails.
  if (std::fabs(a.X - b.X) <= eps && std::fabs(a.Y - b.Y) <= eps && std::fabs(a.Z - b.Z) <= eps &&
      std::fabs(a.W - b.W) <= eps)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ", " << a.W << ") vs ("
                                       << b.X << ", " << b.Y << ", " << b.Z << ", " << b.W << ")";
}

TQuaternion Negated(const TQuaternion& q)
{
  return {-q.X, -q.Y, -q.Z, -q.W};
}
} // namespace

// Each branch of the conversion: a positive trace, then the largest diagonal
// element being m11, m22 or m33.
TEST(KarvonaUtilsQuaternions, FromMatrixByBranch)
{
  struct Case
  {
    const char* what;
    TMatrix3D matrix;
    TQuaternion expected;
  };
  // With H = sin 45 = cos 45, a quarter turn about Z has Z = -H under the platform's rotation
  // sign. A half turn has trace 1 - 1 - 1 = -1 and W = 0, so it cannot go through the
  // positive-trace branch, which would divide by W.
  const Case cases[] = {
    {"identity", TMatrix3D::Identity(), {0, 0, 0, 1}},
    {"quarter turn about Z", TMatrix3D::CreateRotationZ(Pi / 2), {0, 0, -H, H}},
    {"half turn about X", TMatrix3D::CreateRotationX(Pi), {1, 0, 0, 0}},
    {"half turn about Y", TMatrix3D::CreateRotationY(Pi), {0, 1, 0, 0}},
    {"half turn about Z", TMatrix3D::CreateRotationZ(Pi), {0, 0, 1, 0}},
    // Scaled rows: the result is still normalised.
    {"scaled identity", TMatrix3D::CreateScaling({2, 2, 2}), {0, 0, 0, 1}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(QuaternionsNear(QuaternionFromMatrix(c.matrix), c.expected)) << c.what;
}

TEST(KarvonaUtilsQuaternions, NormalizeAndLength)
{
  EXPECT_FLOAT_EQ(QuaternionLength({0, 3, 4, 0}), 5);
  EXPECT_TRUE(QuaternionsNear(QuaternionNormalize({0, 3, 4, 0}), {0, 0.6f, 0.8f, 0}));
  // Too short to divide by: the identity, not NaN.
  EXPECT_TRUE(QuaternionsNear(QuaternionNormalize({1e-31f, 0, 0, 0}), QuaternionIdentity()));
  EXPECT_TRUE(QuaternionsNear(QuaternionNormalize({0, 0, 0, 0}), {0, 0, 0, 1}));
}

TEST(KarvonaUtilsQuaternions, Slerp)
{
  const TQuaternion q = {0, 0, H, H};
  const TQuaternion a = {0, 0, 0.6f, 0.8f};
  // The plain four-component dot product of a and b is negative (0.36 - 0.64),
  // though their imaginary parts point the same way: a is blended as -a.
  const TQuaternion b = {0, 0, 0.6f, -0.8f};
  const float s45 = std::sin(Pi / 8), c45 = std::cos(Pi / 8);
  struct Case
  {
    const char* what;
    float t;
    TQuaternion from, to, expected;
  };
  // When the dot product is negative the start is negated, not the end: t = 1 returns the target
  // as given and t = 0 returns the negated start. Equal inputs matter because the slerp formula
  // divides by the sine of the angle between them, here 0. The quarter turn q has half-angle 45
  // degrees, so halfway is 22.5, or Pi / 8.
  const Case cases[] = {
    {"same", 0.5f, q, q, q},
    {"opposite gives the same rotation", 0.5f, q, Negated(q), Negated(q)},
    {"start", 0, QuaternionIdentity(), q, QuaternionIdentity()},
    {"end", 1, QuaternionIdentity(), q, q},
    {"half of a quarter turn", 0.5f, QuaternionIdentity(), q, {0, 0, s45, c45}},
    {"negative dot, start", 0, a, b, Negated(a)},
    {"negative dot, end", 1, a, b, b},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(QuaternionsNear(QuaternionSlerp(c.t, c.from, c.to), c.expected)) << c.what;
}

TEST(KarvonaUtilsQuaternions, ConversionsKeepComponentOrder)
{
  const TQuaternion q = VectorToQuaternion({1, 2, 3, 4});
  EXPECT_EQ(q.X, 1);
  EXPECT_EQ(q.W, 4);
  const TVector3D v = QuaternionToVector(q);
  EXPECT_EQ(v.Y, 2);
  EXPECT_EQ(v.W, 4);
  // W becomes RealPart and X, Y, Z become ImagPart, so the real part keeps its meaning in the
  // platform type.
  const TQuaternion3D q3 = QuaternionToQuaternion3D(q);
  EXPECT_EQ(q3.ImagPart.Z, 3);
  EXPECT_EQ(q3.RealPart, 4);
}
