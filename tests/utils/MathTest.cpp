/*
 * Checks the scalar, angle, matrix and Euler helpers against values worked out by hand or built
 * with the platform's own matrix constructors. Each test stands alone, so they can run in any
 * order. Several walk a local table of cases and stream the failing input into the message. The
 * Euler tests pad 3x3 results to 4x4 and compare them with platform rotations, which ties the
 * helpers to the platform's row layout and rotation signs.
 */
#include "lib/utils/Karvona.Utils.Math.h"

#include "platform/math/Scalars.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
TMatrix3D To3D(const TMatrix& m)
{
  return MatrixToMatrix3D(m);
}
} // namespace

TEST(KarvonaUtilsMath, ComparisonAndClamping)
{
  // With the bounds swapped (low 10, high 0) the two helpers part ways: ClampValue returns the low
  // bound, EnsureInRange the high one. With bounds in order they clamp alike, so callers notice a
  // swap of the two only on an inverted range.
  EXPECT_EQ(ClampValue(5, 10, 0), 10);
  EXPECT_EQ(EnsureInRange(5, 10, 0), 0);
  EXPECT_EQ(ClampValue(5.0f, 10.0f, 0.0f), 10);
  EXPECT_EQ(EnsureInRange(5.0f, 10.0f, 0.0f), 0);
  EXPECT_EQ(ClampValue(-3, 0, 7), 0);
  EXPECT_EQ(EnsureInRange(9, 0, 7), 7);

  // A zero tolerance still accepts an exact zero, which a bare "less than" test would reject. For
  // a non-zero tolerance the limit itself is outside: 0.1 against 0.1 is not near zero.
  EXPECT_TRUE(IsNearZero(0.0f, 0));
  EXPECT_FALSE(IsNearZero(1e-9f, 0));
  EXPECT_TRUE(IsNearZero(-0.05f, 0.1f));
  EXPECT_FALSE(IsNearZero(0.1f, 0.1f));
  EXPECT_TRUE(IsZeroPoint3D({1e-8f, -1e-8f, 0}, 1e-7f));
  EXPECT_FALSE(IsZeroPoint3D({0, 0, 1e-6f}, 1e-7f));
}

TEST(KarvonaUtilsMath, IsZeroMatrixAllowsTheDefaultTolerance)
{
  TMatrix3D m;
  for (auto& row : m.M)
    for (float& e : row)
      e = 1e-4f;
  EXPECT_TRUE(IsZeroMatrix(m));
  // One element past the tolerance is enough to fail the whole matrix, and its sign does not
  // matter. The default tolerance therefore accepts 1e-4 and rejects 2e-4.
  m.m34 = -2e-4f;
  EXPECT_FALSE(IsZeroMatrix(m));
}

TEST(KarvonaUtilsMath, AnglesAndWrapping)
{
  struct Case
  {
    float input, expected;
  };
  // Whole turns are removed until the angle lies within -180..180: -190 + 360 = 170 and 359 - 360
  // = -1. Both ends are kept with their sign, so 540 gives 180 while -540 gives -180.
  for (const Case& c : {Case{540, 180}, {-190, 170}, {190, -170}, {0, 0}, {720, 0}, {-540, -180}, {359, -1}})
    EXPECT_FLOAT_EQ(NormalizeAngle(c.input), c.expected) << c.input;

  struct WrapCase
  {
    float value, min, max, expected;
  };
  // The upper bound is exclusive, so 360 wraps to 0. Values move by whole range widths: 725 - 2 *
  // 360 = 5, and -1.5 in -1..1 has width 2 and becomes 0.5.
  const WrapCase wraps[] = {
    {-30, 0, 360, 330}, {360, 0, 360, 0}, {725, 0, 360, 5}, {0.5f, -1, 1, 0.5f}, {-1.5f, -1, 1, 0.5f},
    // An empty range has nothing to wrap into.
    {5, 3, 3, 3},
  };
  for (const WrapCase& c : wraps)
    EXPECT_FLOAT_EQ(WrapValue(c.value, c.min, c.max), c.expected) << c.value << " in " << c.min << ".." << c.max;
}

TEST(KarvonaUtilsMath, CeilToPowerOf)
{
  struct Case
  {
    int32_t value, base, expected;
  };
  // An exact power is returned unchanged, and one more jumps to the next: 125 stays 5^3, 126
  // becomes 5^4 = 625. Values below 1 give 1, the zeroth power.
  const Case cases[] = {
    {100, 2, 128}, {128, 2, 128}, {129, 2, 256}, {125, 5, 125}, {126, 5, 625}, {1000, 10, 1000},
    {1, 2, 1},     {0, 3, 1},     {-7, 2, 1},    {1 << 30, 2, 1 << 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CeilToPowerOf(c.value, c.base), c.expected) << c.value << ", " << c.base;
  // Powers of 1 or 0 never grow, so no result could be reached for 10 and the base is refused.
  EXPECT_THROW(CeilToPowerOf(10, 1), EArgumentException);
  EXPECT_THROW(CeilToPowerOf(10, 0), EArgumentException);
  // 2^30 is the largest power of two in an int32_t, so one above it has no answer. For base 3 the
  // last that fits is 3^19 = 1162261467, below the int32_t maximum. Both cases must raise and not
  // wrap around.
  EXPECT_THROW(CeilToPowerOf((1 << 30) + 1, 2), EArgumentOutOfRangeException);
  EXPECT_THROW(CeilToPowerOf(std::numeric_limits<int32_t>::max(), 3), EArgumentOutOfRangeException);
}

TEST(KarvonaUtilsMath, ViewMatrixDecomposition)
{
  TPoint3D position, direction, up, side;
  // An identity view looks down -Z, and both side and up come out negated (-X and -Y). Code that
  // uses these vectors depends on those signs.
  DecomposeViewMatrix(TMatrix3D::Identity(), position, direction, up, side);
  EXPECT_TRUE(PointsNear(position, {0, 0, 0}));
  EXPECT_TRUE(PointsNear(direction, {0, 0, -1}));
  EXPECT_TRUE(PointsNear(side, {-1, 0, 0}));
  EXPECT_TRUE(PointsNear(up, {0, -1, 0}));

  const TPoint3D eye(1, 2, 3);
  const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, 1, 0});
  DecomposeViewMatrix(view, position, direction, up, side);
  EXPECT_TRUE(PointsNear(position, eye, 1e-4f));
  EXPECT_TRUE(PointsNear(direction, (-eye).Normalize()));
  // GetViewDirection is normalised here before the comparison, so this check fixes its direction
  // but not its length.
  EXPECT_TRUE(PointsNear(GetViewDirection(view).Normalize(), direction));
}

TEST(KarvonaUtilsMath, PerpendicularAxes)
{
  struct Case
  {
    const char* what;
    TPoint3D direction, reference, side, up;
  };
  // Side is direction x reference and up is side x direction, both of unit length. For +Z with
  // reference -Y this gives side +X and up -Y. When direction and reference are parallel their
  // cross product is zero, so the X axis replaces the reference: -Y x +X = +Z.
  const Case cases[] = {
    {"along +Z", {0, 0, 5}, {0, -1, 0}, {1, 0, 0}, {0, -1, 0}},
    {"parallel to the reference: side from the X axis", {0, -2, 0}, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}},
  };
  for (const Case& c : cases)
  {
    TPoint3D side, up;
    BuildPerpendicularAxes(c.direction, c.reference, side, up);
    EXPECT_TRUE(PointsNear(side, c.side)) << c.what;
    EXPECT_TRUE(PointsNear(up, c.up)) << c.what;
    EXPECT_TRUE(PointsNear(side.CrossProduct(up), -c.direction.Normalize())) << c.what;
  }
}

TEST(KarvonaUtilsMath, MatrixParts)
{
  const TMatrix3D rotation = TMatrix3D::CreateRotationZ(0.5f);
  // Scaling stands first, so it multiplies the rows of the rotation and their lengths give back 2,
  // 3 and 4. Translation stands last, so it is not scaled or turned and reads back as 5, 6, 7.
  const TMatrix3D m =
    TMatrix3D::CreateScaling({2, 3, 4}) * rotation * TMatrix3D::CreateTranslation({5, 6, 7});
  EXPECT_TRUE(PointsNear(GetMatrixTranslation(m), {5, 6, 7}));
  EXPECT_TRUE(PointsNear(GetMatrixScale(m), {2, 3, 4}, 1e-5f));
  EXPECT_TRUE(MatricesNear(static_cast<TMatrix3D>(GetMatrixRotation(m)), rotation, 1e-5f));

  const TMatrix block(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_TRUE(MatricesNear(MatrixToMatrix3D(block), {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(MatricesNear(static_cast<TMatrix3D>(MatrixToQuaternion(rotation.ToMatrix())), rotation));
}

TEST(KarvonaUtilsMath, EulerOrderOutOfRangeRaises)
{
  const std::string message = "unknown or spheric rotation is not supported";
  // Runs one call that has to throw and compares the text. ADD_FAILURE is reached only if the call
  // returns, so a missing exception cannot pass unnoticed.
  const auto expectMessage = [&message](auto call) {
    try
    {
      call();
      ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
      EXPECT_EQ(e.Message(), message);
    }
  };
  // Valid orders are 0 to 5, so 6 is the first bad value and 255 the largest a uint8_t can hold.
  // All four conversions must raise the same message.
  expectMessage([] { EulerToMatrix({1, 2, 3}, 6); });
  expectMessage([] { MatrixToEuler(TMatrix::Identity(), 6); });
  expectMessage([] { EulerToQuaternion({1, 2, 3}, 255); });
  expectMessage([] { QuaternionToEuler(TQuaternion3D::Identity(), 6); });
}

TEST(KarvonaUtilsMath, EulerToMatrixPlacesTheAnglesByOrder)
{
  const TPoint3D angles(10, 20, -30);
  // The input -30 degrees is written as 330 here: a full turn apart, both describe the same
  // rotation.
  const float x = DegToRad(10.0f), y = DegToRad(20.0f), z = DegToRad(330.0f);
  struct Case
  {
    uint8_t order;
    float yaw, pitch, roll;
  };
  // The letters of the order say which angle becomes yaw, pitch and roll. For EulerZXY yaw takes z
  // (-30), pitch takes x (10) and roll takes y (20).
  const Case cases[] = {
    {EulerXYZ, x, y, z}, {EulerYXZ, y, x, z}, {EulerZXY, z, x, y},
    {EulerZYX, z, y, x}, {EulerYZX, y, z, x}, {EulerXZY, x, z, y},
  };
  for (const Case& c : cases)
  {
    EXPECT_TRUE(MatricesNear(To3D(EulerToMatrix(angles, c.order)),
                             TMatrix3D::CreateRotationYawPitchRoll(c.yaw, c.pitch, c.roll)))
      << int(c.order);
    EXPECT_TRUE(MatricesNear(To3D(EulerToMatrix({0, 0, 0}, c.order)), TMatrix3D::Identity())) << int(c.order);
    // The quaternion form describes the same rotation.
    EXPECT_TRUE(MatricesNear(static_cast<TMatrix3D>(EulerToQuaternion(angles, c.order)),
                             To3D(EulerToMatrix(angles, c.order))))
      << int(c.order);
  }
}

TEST(KarvonaUtilsMath, MatrixToEulerPlacesTheAnglesByOrder)
{
  // Rotations about X, Y and Z land in the second, first and third angle of
  // the order-independent triple.
  struct Axis
  {
    TMatrix3D rotation;
    TPoint3D triple;
  };
  // Each matrix turns about a single axis, so exactly one angle is non-zero and its slot shows
  // where the order puts it. The 30 degrees about X come back as {0, 30, 0} for EulerXYZ and as
  // {30, 0, 0} for EulerYXZ.
  const Axis axes[] = {
    {TMatrix3D::CreateRotationX(DegToRad(30.0f)), {0, 30, 0}},
    {TMatrix3D::CreateRotationY(DegToRad(20.0f)), {20, 0, 0}},
    {TMatrix3D::CreateRotationZ(DegToRad(40.0f)), {0, 0, 40}},
  };
  for (const Axis& a : axes)
  {
    const TMatrix m = a.rotation.ToMatrix();
    const float c[3] = {a.triple.X, a.triple.Y, a.triple.Z};
    EXPECT_TRUE(PointsNear(MatrixToEuler(m, EulerXYZ), {c[0], c[1], c[2]}, 1e-3f));
    EXPECT_TRUE(PointsNear(MatrixToEuler(m, EulerYXZ), {c[1], c[0], c[2]}, 1e-3f));
    EXPECT_TRUE(PointsNear(MatrixToEuler(m, EulerZXY), {c[2], c[0], c[1]}, 1e-3f));
    EXPECT_TRUE(PointsNear(MatrixToEuler(m, EulerZYX), {c[2], c[1], c[0]}, 1e-3f));
    EXPECT_TRUE(PointsNear(MatrixToEuler(m, EulerYZX), {c[1], c[2], c[0]}, 1e-3f));
    EXPECT_TRUE(PointsNear(MatrixToEuler(m, EulerXZY), {c[0], c[2], c[1]}, 1e-3f));
    EXPECT_TRUE(PointsNear(QuaternionToEuler(TQuaternion3D::Create(a.rotation), EulerXYZ), a.triple, 1e-3f));
  }
  for (uint8_t order = 0; order < 6; ++order)
    EXPECT_TRUE(PointsNear(MatrixToEuler(TMatrix::Identity(), order), {0, 0, 0})) << int(order);
}

TEST(KarvonaUtilsMath, MatrixToEulerAtAndPastTheGimbalPoles)
{
  // m13 = -1 exactly: the first pole.
  const TMatrix pole(0, 0, -1, 0, 1, 0, 1, 0, 0);
  EXPECT_TRUE(PointsNear(MatrixToEuler(pole, EulerXYZ), {0, 90, 0}, 1e-4f));

  // Rounding pushes m13 just past ±1; arcsin would give NaN there.
  for (float m13 : {-1.0000001f, 1.0000001f, -1.0f, 1.0f})
  {
    const TMatrix m(0, 0, m13, 0.2f, 0.9f, 0, 0.9f, -0.2f, 0);
    const TPoint3D angles = MatrixToEuler(m, EulerXYZ);
    EXPECT_TRUE(std::isfinite(angles.X) && std::isfinite(angles.Y) && std::isfinite(angles.Z)) << m13;
    // Only the size of the middle angle is compared, because its sign depends on the sign of m13:
    // the exact pole above gives +90 for -1.
    EXPECT_FLOAT_EQ(std::fabs(angles.Y), 90) << m13;
  }
}

TEST(KarvonaUtilsMath, Size3DViewsShareStorage)
{
  TSize3D size(1, 2, 3);
  EXPECT_EQ(size.X, 1);
  EXPECT_EQ(size.Data[1], 2);
  EXPECT_EQ(size.Depth, 3);
  // Writing Z must show up in Depth, since both names refer to the same memory. W of the vector
  // made from it is 0, and a single constructor argument reaches Height as well.
  size.Z = 7;
  EXPECT_EQ(size.Depth, 7);
  EXPECT_TRUE(PointsNear(size.ToPoint3D(), {1, 2, 7}));
  const TVector3D v = size.ToVector3D();
  EXPECT_EQ(v.W, 0);
  EXPECT_EQ(TSize3D(5).Height, 5);
}
