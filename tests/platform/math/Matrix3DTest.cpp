/*
 * Fixes the conventions of the 4 x 4 matrix that the rest of the code can rely on: row-major
 * storage, points as row vectors on the left, and products that apply the left factor first. Small
 * hand-worked points show the direction of rotations, views and projections, while larger sample
 * matrices check identities such as an inverse undoing its matrix. Views and projections are
 * right-handed, with the camera looking down -Z and depth running from -1 to 1.
 */
#include "platform/math/Matrix3D.h"

#include "MathTestSupport.h"
#include "platform/math/Scalars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <type_traits>

namespace
{
constexpr float Pi = std::numbers::pi_v<float>;

// An arbitrary invertible affine matrix: scale, rotate, translate.
TMatrix3D SampleAffine()
{
  // The determinant is 2 * 0.5 * 3 = 3, because the rotation and translation leave it alone; the
  // determinant test relies on that.
  return TMatrix3D::CreateScaling({2, 0.5f, 3}) * TMatrix3D::CreateRotation({1, 2, 3}, 0.7f) *
         TMatrix3D::CreateTranslation({4, -5, 6});
}
} // namespace

TEST(Matrix3D, IsSixtyFourContiguousRowMajorBytes)
{
  static_assert(sizeof(TMatrix3D) == 64);
  static_assert(std::is_trivially_copyable_v<TMatrix3D>);
  // m12 right after m11 and m21 sixteen bytes in mean row-major order, which code that uploads the
  // raw bytes depends on.
  static_assert(offsetof(TMatrix3D, m12) == 4 && offsetof(TMatrix3D, m21) == 16 && offsetof(TMatrix3D, m44) == 60);
  TMatrix3D m;
  // Member names count from 1 and indices from 0, so m23 is element (1, 2).
  m.m23 = 7;
  EXPECT_EQ(m(1, 2), 7);
  EXPECT_EQ(m.M[1][2], 7);
}

TEST(Matrix3D, RotationZ)
{
  EXPECT_TRUE(PointsNear(TPoint3D(1, 0, 0) * TMatrix3D::CreateRotationZ(Pi / 2), {0, 1, 0}));
}

TEST(Matrix3D, AxisRotationsTurnCounterClockwiseAboutTheirAxis)
{
  struct Case
  {
    TMatrix3D rotation;
    TPoint3D axis, from, to;
  };
  // Each row turns one axis into the next in the cycle X, Y, Z, X, which fixes the sign of all
  // three rotations.
  const Case cases[] = {
    {TMatrix3D::CreateRotationX(Pi / 2), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {TMatrix3D::CreateRotationY(Pi / 2), {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
    {TMatrix3D::CreateRotationZ(Pi / 2), {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases)
  {
    EXPECT_TRUE(PointsNear(c.from * c.rotation, c.to));
    // The general form agrees, and normalises its axis.
    EXPECT_TRUE(MatricesNear(TMatrix3D::CreateRotation(c.axis * 5, Pi / 2), c.rotation));
  }
}

TEST(Matrix3D, TranslationAndScaling)
{
  EXPECT_TRUE(PointsNear(TPoint3D() * TMatrix3D::CreateTranslation({1, 2, 3}), {1, 2, 3}));
  EXPECT_TRUE(PointsNear(TPoint3D(1, 1, 1) * TMatrix3D::CreateScaling({2, 3, 4}), {2, 3, 4}));
}

TEST(Matrix3D, ProductAppliesTheLeftOperandFirst)
{
  const TMatrix3D a = TMatrix3D::CreateRotationZ(Pi / 2);
  const TMatrix3D b = TMatrix3D::CreateTranslation({1, 2, 3});
  const TPoint3D p(1, 0, 0);
  EXPECT_TRUE(PointsNear(p * (a * b), (p * a) * b));
  // a turns (1, 0, 0) into (0, 1, 0), then b shifts it to (1, 3, 3). The other way round, the
  // shift gives (2, 2, 3) and the turn (-2, 2, 3).
  EXPECT_TRUE(PointsNear(p * (a * b), {1, 3, 3}));
  EXPECT_TRUE(PointsNear(p * (b * a), {-2, 2, 3}));

  const TMatrix3D m = SampleAffine();
  const TMatrix3D n = TMatrix3D::CreateRotationYawPitchRoll(0.3f, -1.1f, 2.0f) * TMatrix3D::CreateTranslation({-1, 0, 2});
  const TPoint3D q(0.5f, -2, 7);
  // The larger coordinates carry larger float rounding errors, hence the wider tolerance.
  EXPECT_TRUE(PointsNear((q * m) * n, q * (m * n), 1e-4f));
}

TEST(Matrix3D, PointProductUsesWOneWithoutDivide)
{
  const TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(Pi / 2, 1, 1, 10);
  const TVector3D clip = TVector3D(1, 1, -2) * proj;
  EXPECT_FLOAT_EQ(clip.W, 2); // -z
  // The point form drops W without dividing by it: X stays 1 here, where a perspective divide
  // would give 0.5.
  const TPoint3D p = TPoint3D(1, 1, -2) * proj;
  EXPECT_FLOAT_EQ(p.X, clip.X);
  EXPECT_FLOAT_EQ(p.Z, clip.Z);
  // A direction (W = 0) ignores the translation row.
  const TVector3D d = TVector3D(1, 0, 0, 0) * TMatrix3D::CreateTranslation({5, 5, 5});
  EXPECT_FLOAT_EQ(d.X, 1);
  EXPECT_FLOAT_EQ(d.Y, 0);
}

TEST(Matrix3D, TransposeAndDeterminant)
{
  const TMatrix3D m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_EQ(m.Transpose().m12, 5);
  EXPECT_EQ(m.Transpose().m41, 4);
  // The rows rise in equal steps, so row 1 + row 3 = 2 * row 2 and the matrix is singular.
  EXPECT_FLOAT_EQ(m.Determinant(), 0);
  EXPECT_FLOAT_EQ(TMatrix3D::CreateScaling({2, 3, 4}).Determinant(), 24);
  EXPECT_NEAR(TMatrix3D::CreateRotation({1, 1, 0}, 1.2f).Determinant(), 1, 1e-5);
  EXPECT_NEAR(SampleAffine().Determinant(), 3, 1e-4);
}

TEST(Matrix3D, InverseUndoesTheMatrix)
{
  // Covers affine, projective and view matrices and one whose last row and column are both filled,
  // so an inverse that handles only the affine case fails.
  const TMatrix3D matrices[] = {
    SampleAffine(),
    TMatrix3D::CreatePerspectiveFovRH(DegToRad(60.0f), 1.5f, 0.1f, 100),
    TMatrix3D::CreateLookAtRH({3, 4, 5}, {0, 1, 0}, {0, 1, 0}),
    TMatrix3D(2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 0, 2),
  };
  for (const TMatrix3D& m : matrices)
  {
    // Multiplying from both sides also catches an inverse that comes out transposed or holds for
    // one order only.
    EXPECT_TRUE(MatricesNear(m.Inverse() * m, TMatrix3D::Identity()));
    EXPECT_TRUE(MatricesNear(m * m.Inverse(), TMatrix3D::Identity()));
  }
}

TEST(Matrix3D, InverseOfASingularMatrixIsTheIdentity)
{
  // Callers get the identity, not an error or infinities, when the determinant is too close to 0.
  // A scale of 1e-3 gives 1e-9, far above that bound, and must still invert.
  const TMatrix3D singular[] = {
    TMatrix3D(),
    TMatrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
    TMatrix3D::CreateScaling({1, 0, 1}),
    TMatrix3D::CreateScaling({1e-14f, 1e-14f, 1e-14f}), // det 1e-42 is below 1e-40
  };
  for (const TMatrix3D& m : singular)
    EXPECT_TRUE(MatricesNear(m.Inverse(), TMatrix3D::Identity(), 0));
  // Small but regular still inverts.
  EXPECT_FLOAT_EQ(TMatrix3D::CreateScaling({1e-3f, 1e-3f, 1e-3f}).Inverse().m11, 1000);
}

TEST(Matrix3D, ToMatrixTakesTheUpperLeftBlock)
{
  // Drops the fourth row and column, so 4, 8 and 12 disappear and m21 is 5.
  const TMatrix m = TMatrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16).ToMatrix();
  EXPECT_EQ(m.m11, 1);
  EXPECT_EQ(m.m13, 3);
  EXPECT_EQ(m.m21, 5);
  EXPECT_EQ(m.m33, 11);
}

TEST(Matrix, IdentityAndProductInRowOrder)
{
  const TMatrix a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const TMatrix b(0, 1, 0, -1, 0, 0, 0, 0, 1);
  const TMatrix ab = a * b;
  // (1, 2, 3) times the column (0, -1, 0) gives -2; a product taken in the other order would give
  // -4.
  EXPECT_EQ(ab.m11, -2); // row 1 of a times column 1 of b
  EXPECT_EQ(ab.m12, 1);
  EXPECT_EQ(ab.m33, 9);
  const TMatrix ia = TMatrix::Identity() * a;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(ia(r, c), a(r, c));
}

TEST(Matrix3D, YawPitchRollFollowsItsFormula)
{
  const float triples[][3] = {{0.3f, -0.4f, 1.2f}, {Pi / 2, Pi / 3, -Pi / 4}, {-2.5f, 0.1f, 3.0f}};
  for (const auto& t : triples)
  {
    const float sY = std::sin(t[0]), cY = std::cos(t[0]);
    const float sP = std::sin(t[1]), cP = std::cos(t[1]);
    const float sR = std::sin(t[2]), cR = std::cos(t[2]);
    // Equals a roll about Y, then a pitch about X, then a turn about Z by minus the yaw. With yaw
    // alone (1, 0, 0) goes to (cY, -sY, 0), the opposite way to CreateRotationZ.
    const TMatrix3D expected(cR * cY + sP * sR * sY, cY * sP * sR - cR * sY, -cP * sR, 0, //
                             cP * sY, cP * cY, sP, 0,                                       //
                             cY * sR - cR * sP * sY, -cR * cY * sP - sR * sY, cP * cR, 0,   //
                             0, 0, 0, 1);
    EXPECT_TRUE(MatricesNear(TMatrix3D::CreateRotationYawPitchRoll(t[0], t[1], t[2]), expected));
  }
  // Pitch alone turns about X, roll alone about Y.
  EXPECT_TRUE(MatricesNear(TMatrix3D::CreateRotationYawPitchRoll(0, 0.8f, 0), TMatrix3D::CreateRotationX(0.8f)));
  EXPECT_TRUE(MatricesNear(TMatrix3D::CreateRotationYawPitchRoll(0, 0, 0.8f), TMatrix3D::CreateRotationY(0.8f)));
}

TEST(Matrix3D, EyePositionRecoversTheLookAtEye)
{
  struct Case
  {
    TPoint3D eye, target, up;
  };
  // The first row has its eye at the origin and an up vector along -Y; the others mix signs and up
  // axes so that a lost rotation or sign shows.
  const Case cases[] = {
    {{0, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {{3, 4, 5}, {0, 1, 0}, {0, 1, 0}},
    {{-10, 2, 0.5f}, {7, -3, 2}, {0, 0, 1}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(PointsNear(TMatrix3D::CreateLookAtRH(c.eye, c.target, c.up).EyePosition(), c.eye, 1e-4f));
}

TEST(Matrix3D, LookAtIsRightHandedAndLooksDownMinusZ)
{
  const TMatrix3D view = TMatrix3D::CreateLookAtDirRH({0, 0, 0}, {0, 0, 1}, {0, -1, 0});
  // The camera faces +Z, so a point 5 ahead of it lands at view Z = -5.
  EXPECT_FLOAT_EQ((TPoint3D(0, 0, 5) * view).Z, -5);
  // The camera's axes stand in the columns of the view matrix. Right is direction × up: (0, 0, 1)
  // × (0, -1, 0) = (1, 0, 0).
  EXPECT_TRUE(PointsNear({view.m11, view.m21, view.m31}, {1, 0, 0})); // right
  EXPECT_TRUE(PointsNear({view.m12, view.m22, view.m32}, {0, -1, 0})); // up

  // The target form and the direction form agree, and the target lands on
  // the view axis in front of the camera.
  const TPoint3D eye(1, 2, 3), target(4, 0, -1), up(0, 1, 0);
  const TMatrix3D a = TMatrix3D::CreateLookAtRH(eye, target, up);
  EXPECT_TRUE(MatricesNear(a, TMatrix3D::CreateLookAtDirRH(eye, target - eye, up)));
  EXPECT_TRUE(PointsNear(target * a, {0, 0, -eye.Distance(target)}, 1e-4f));
}

TEST(Matrix3D, PerspectiveParametersComeBackFromTheMatrix)
{
  const TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(DegToRad(60.0f), 1.5f, 0.1f, 100);
  // m22 is 1 / tan(fov / 2), so the arctangent gives half the angle in radians; 360 / Pi doubles
  // it and turns it into degrees in one step.
  const float fov = std::atan(1 / m.m22) * 360 / Pi;
  const float ratio = m.m22 / m.m11;
  // With n and f for the near and far distances, m33 is -(f + n) / (f - n) and m43 is -2fn / (f -
  // n). So m43 / (m33 - 1) leaves n, and (m33 - 1) / (m33 + 1) is f / n.
  const float zNear = m.m43 * 2 / (m.m33 * 2 - 2);
  const float zFar = (m.m33 - 1) * zNear / (m.m33 + 1);
  EXPECT_NEAR(fov, 60, 1e-4);
  EXPECT_NEAR(ratio, 1.5f, 1e-6);
  EXPECT_NEAR(zNear, 0.1f, 1e-6);
  // m33 + 1 is only about -0.002 here, so the subtraction loses digits and the far plane needs a
  // looser bound than the near one.
  EXPECT_NEAR(zFar, 100, 1e-2);
  EXPECT_EQ(m.m34, -1);
  EXPECT_EQ(m.m44, 0);
}

TEST(Matrix3D, ProjectionsMapTheDepthRangeToMinusOneToOne)
{
  // The divide matters for the perspective matrix, where W is -z; depths are passed as negative z
  // because the camera looks down -Z.
  const auto ndcZ = [](const TMatrix3D& m, float z) {
    const TVector3D v = TVector3D(0, 0, z) * m;
    return v.Z / v.W;
  };
  const TMatrix3D persp = TMatrix3D::CreatePerspectiveFovRH(Pi / 3, 2, 0.5f, 50);
  EXPECT_NEAR(ndcZ(persp, -0.5f), -1, 1e-5);
  EXPECT_NEAR(ndcZ(persp, -50), 1, 1e-5);
  const TMatrix3D ortho = TMatrix3D::CreateOrthoRH(4, 2, 1, 11);
  EXPECT_NEAR(ndcZ(ortho, -1), -1, 1e-6);
  EXPECT_NEAR(ndcZ(ortho, -11), 1, 1e-6);
  EXPECT_TRUE(PointsNear(TPoint3D(2, 1, -1) * ortho, {1, 1, -1}));

  // Off centre: (left, top) and (right, bottom) reach opposite corners.
  const TMatrix3D offCentre = TMatrix3D::CreateOrthoOffCenterRH(0, 480, 640, 0, 1, 11);
  EXPECT_TRUE(PointsNear(TPoint3D(0, 480, -1) * offCentre, {-1, 1, -1}));
  EXPECT_TRUE(PointsNear(TPoint3D(640, 0, -11) * offCentre, {1, -1, 1}));
}

TEST(Matrix3D, HorizontalFieldOfViewScalesTheOtherAxis)
{
  // The last argument makes the angle horizontal: m11 = 1 / tan(45°) = 1 and m22 = m11 * 2. A
  // vertical angle would give m22 = 1 and m11 = 0.5.
  const TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(Pi / 2, 2, 1, 10, true);
  EXPECT_NEAR(m.m11, 1, 1e-6);
  EXPECT_NEAR(m.m22, 2, 1e-6);
}
