/*
 * Covers the arithmetic of the point and vector records and their differing ideas of equality.
 * TPoint3D compares with a fixed tolerance, while TPointF scales its tolerance with the
 * coordinates, so each has its own boundary cases.
 */
#include "platform/math/Vectors.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

TEST(Point3D, EqualityIsAbsoluteWithinOneTenThousandth)
{
  EXPECT_TRUE(TPoint3D(1, 2, 3) == TPoint3D(1.00005f, 2, 3));
  EXPECT_FALSE(TPoint3D(1, 2, 3) == TPoint3D(1.0002f, 2, 3));
  // A difference of 0.01 is only a hundred-thousandth of 1000, but the tolerance does not grow
  // with the value.
  EXPECT_FALSE(TPoint3D(1000, 2, 3) == TPoint3D(1000.01f, 2, 3));
  EXPECT_TRUE(TPoint3D(1, 2, 3) != TPoint3D(1, 2, 3.0002f));
}

TEST(Point3D, ProductsFollowTheRightHandRule)
{
  const TPoint3D x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  EXPECT_TRUE(PointsNear(x.CrossProduct(y), z));
  EXPECT_TRUE(PointsNear(y.CrossProduct(z), x));
  EXPECT_TRUE(PointsNear(z.CrossProduct(x), y));
  EXPECT_FLOAT_EQ(TPoint3D(1, 2, 3).DotProduct({4, -5, 6}), 12);
  EXPECT_FLOAT_EQ(TPoint3D(3, 4, 12).Length(), 13);
  EXPECT_FLOAT_EQ(TPoint3D(1, 1, 1).Distance({4, 5, 1}), 5);
}

TEST(Point3D, NormalizeKeepsAZeroVectorZero)
{
  EXPECT_TRUE(PointsNear(TPoint3D(0, 3, 4).Normalize(), {0, 0.6f, 0.8f}));
  const TPoint3D zero = TPoint3D().Normalize();
  EXPECT_EQ(zero.X, 0);
  EXPECT_EQ(zero.Y, 0);
  EXPECT_EQ(zero.Z, 0);
}

TEST(Vector3D, DefaultsToAPositionAndDropsWToBecomeAPoint)
{
  EXPECT_EQ(TVector3D().W, 1);
  EXPECT_EQ(TVector3D(TPoint3D(1, 2, 3)).W, 1);
  // W is dropped, not divided by; a perspective division would give {1, 2, 3}.
  const TPoint3D p = TVector3D(2, 4, 6, 2).ToPoint3D();
  EXPECT_TRUE(PointsNear(p, {2, 4, 6}));
  // Scaling and addition include W: 1 + 0 * 2 stays 1, so adding a direction to a position gives a
  // position.
  const TVector3D sum = TVector3D(1, 2, 3, 1) + TVector3D(1, 1, 1, 0) * 2;
  EXPECT_FLOAT_EQ(sum.X, 3);
  EXPECT_FLOAT_EQ(sum.W, 1);
}

TEST(PointF, EqualityIsRelativeWithATinyFloorAtZero)
{
  struct Case
  {
    float a, b;
    bool same;
  };
  const Case cases[] = {
    {1000.0f, 1000.001f, true},   // |a - b| ~ 0.00098 <= 1000 * 1.25e-6
    {1000.0f, 1000.0015f, false}, // ~ 0.0015 is past the bound
    {1.0f, 1.000001f, true},
    {1.0f, 1.000002f, false},
    {0.0f, 6e-37f, true}, // the bound is 0 here, so 6.25e-37 applies
    {0.0f, 7e-37f, false},
  };
  for (const Case& c : cases)
  {
    // Each pair is tried in X and then in Y, with the other coordinate equal.
    EXPECT_EQ(TPointF(c.a, 5) == TPointF(c.b, 5), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(TPointF(5, c.a) == TPointF(5, c.b), c.same) << c.a << " vs " << c.b;
  }
}
