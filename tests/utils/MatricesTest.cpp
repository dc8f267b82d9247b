/*
 * Checks TMat3, a 3x3 matrix held as the rows ex, ey and ez: construction, arithmetic, inverse,
 * vector products and conversion to platform matrices. Mat3Near compares row by row and names the
 * first row that differs. The random inverse test draws from a fixed seed, and the remaining tests
 * use small matrices whose results can be checked by hand.
 */
#include "lib/utils/Karvona.Utils.Matrices.h"

#include "platform/rtl/Exceptions.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
const TMat3 Identity3(1, 0, 0, 0, 1, 0, 0, 0, 1);

::testing::AssertionResult Mat3Near(const TMat3& a, const TMat3& b, float eps = 1e-5f)
{
  const TPoint3D rowsA[] = {a.ex, a.ey, a.ez}, rowsB[] = {b.ex, b.ey, b.ez};
  for (int i = 0; i < 3; ++i)
    if (auto r = PointsNear(rowsA[i], rowsB[i], eps); !r)
      return r << " in row " << i;
  return ::testing::AssertionSuccess();
}
} // namespace

TEST(KarvonaUtilsMatrices, AxisAngleRotation)
{
  TMat3 m;
  m.Set({0, 0, 1}, std::numbers::pi_v<float> / 2);
  // A quarter turn about Z has the rows (0,1,0), (-1,0,0), (0,0,1). The vector gives the same
  // result on either side of the matrix, because both operators sum the rows weighted by its
  // components: (1,0,0) picks out ex.
  EXPECT_TRUE(Mat3Near(m, TMat3({0, 1, 0}, {-1, 0, 0}, {0, 0, 1})));
  EXPECT_TRUE(PointsNear(TPoint3D(1, 0, 0) * m, {0, 1, 0}));
  EXPECT_TRUE(PointsNear(m * TPoint3D(1, 0, 0), {0, 1, 0}));
}

TEST(KarvonaUtilsMatrices, InverseOfDiagonal)
{
  const TMat3 m(2, 0, 0, 0, 4, 0, 0, 0, 8);
  EXPECT_TRUE(Mat3Near(m.Inverse(), TMat3(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f)));
}

TEST(KarvonaUtilsMatrices, ProductWithInverseIsIdentityForRandomInvertibleMatrices)
{
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> value(-10, 10);
  int tested = 0;
  while (tested < 200)
  {
    // The evaluation order of constructor arguments is unspecified, so one seed may fill the
    // elements differently under another compiler. The test relies on no particular matrix.
    const TMat3 m(value(random), value(random), value(random), value(random), value(random), value(random),
                  value(random), value(random), value(random));
    // Well-conditioned only: the determinant must not be small next to the
    // product of the row lengths.
    const float det = m.ex.DotProduct(m.ey.CrossProduct(m.ez));
    if (std::fabs(det) < 0.1f * m.ex.Length() * m.ey.Length() * m.ez.Length())
      continue;
    // Counted after the filter, so 200 matrices are really checked however many are rejected.
    ++tested;
    EXPECT_TRUE(Mat3Near(m * m.Inverse(), Identity3, 1e-4f));
    EXPECT_TRUE(Mat3Near(m.Inverse() * m, Identity3, 1e-4f));
  }
}

TEST(KarvonaUtilsMatrices, ProductComposesTheActions)
{
  const TMat3 m(1, 2, 0, -1, 3, 2, 0.5f, 0, 1);
  const TMat3 n(0, 1, 4, 2, -2, 1, 3, 0, 1);
  const TPoint3D v(0.3f, -1.5f, 2);
  // The right-hand factor acts first. Row i of m * n is therefore m applied to row i of n: (0,1,4)
  // gives ey + 4 * ez = (1,3,6). Neither matrix is symmetric, so swapped factors would show.
  EXPECT_TRUE(PointsNear((m * n) * v, m * (n * v), 1e-4f));
}

TEST(KarvonaUtilsMatrices, RowWiseArithmetic)
{
  const TMat3 a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const TMat3 b(9, 8, 7, 6, 5, 4, 3, 2, 1);
  EXPECT_TRUE(Mat3Near(a + b, TMat3(10, 10, 10, 10, 10, 10, 10, 10, 10)));
  EXPECT_TRUE(Mat3Near(a - b, TMat3(-8, -6, -4, -2, 0, 2, 4, 6, 8)));
  EXPECT_TRUE(Mat3Near(a * 2, TMat3(2, 4, 6, 8, 10, 12, 14, 16, 18)));
}

TEST(KarvonaUtilsMatrices, RowsColumnsAndConversions)
{
  TMat3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_TRUE(PointsNear(m.Column0(), {1, 4, 7}));
  EXPECT_TRUE(PointsNear(m.Column1(), {2, 5, 8}));
  EXPECT_TRUE(PointsNear(m.Column2(), {3, 6, 9}));
  // GetRow hands out the address of the row itself, not a copy, and asserts that the index lies in
  // 0..2.
  EXPECT_EQ(m.GetRow(2), &m.ez);
  EXPECT_THROW(m.GetRow(3), EAssertionFailed);
  EXPECT_THROW(m.GetRow(-1), EAssertionFailed);

  EXPECT_TRUE(MatricesNear(m.ToMatrix3D(), {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(MatricesNear(Identity3.ToMatrix3D(), TMatrix3D::Identity()));

  const TMatrix platform = m;
  EXPECT_EQ(platform.m12, 2);
  EXPECT_EQ(platform.m31, 7);
  const TMat3 back = platform;
  EXPECT_TRUE(Mat3Near(back, m));

  m.Set(9, 8, 7, 6, 5, 4, 3, 2, 1);
  EXPECT_TRUE(PointsNear(m.ey, {6, 5, 4}));
  m.SetRows({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  EXPECT_TRUE(Mat3Near(m, Identity3));
  EXPECT_TRUE(Mat3Near(TMat3(), TMat3(0, 0, 0, 0, 0, 0, 0, 0, 0)));
}
