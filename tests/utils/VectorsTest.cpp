/*
 * Checks the free vector functions on small inputs with exact or easily computed results. Routines
 * that return a point share one table, and those that return a number are compared directly.
 */
#include "lib/utils/Karvona.Utils.Vectors.h"

#include "platform/math/Matrix3D.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

TEST(KarvonaUtilsVectors, ComponentWiseRoutines)
{
  struct Case
  {
    const char* what;
    TPoint3D actual, expected;
  };
  // A zero vector has no direction, so Normalized returns it unchanged and does not divide by its
  // length. DirectionTo runs from the first point to the second at unit length: (0,0,2) becomes
  // (0,0,1).
  const Case cases[] = {
    {"Cross x y", Cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1}},
    {"Cross y x", Cross({0, 1, 0}, {1, 0, 0}), {0, 0, -1}},
    {"Normalized zero", Normalized({0, 0, 0}), {0, 0, 0}},
    {"Normalized", Normalized({0, 3, 4}), {0, 0.6f, 0.8f}},
    {"DirectionTo", DirectionTo({1, 1, 1}, {1, 1, 3}), {0, 0, 1}},
    {"Point3DAbs", Point3DAbs({-1, 2, -0.5f}), {1, 2, 0.5f}},
    {"Point3DMin", Point3DMin({1, 5, -2}, {3, 0, -4}), {1, 0, -4}},
    {"Point3DMax", Point3DMax({1, 5, -2}, {3, 0, -4}), {3, 5, -2}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(PointsNear(c.actual, c.expected)) << c.what;
}

TEST(KarvonaUtilsVectors, ScalarRoutines)
{
  EXPECT_FLOAT_EQ(Dot({1, 2, 3}, {4, -5, 6}), 12);
  EXPECT_FLOAT_EQ(Magnitude({3, 0, 4}), 5);
  EXPECT_FLOAT_EQ(MagnitudeSq({3, 0, 4}), 25);
}

TEST(KarvonaUtilsVectors, VectorToPoint3DTakesOneMatrixRow)
{
  const TMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_TRUE(PointsNear(VectorToPoint3D(m.M[1]), {4, 5, 6}));
}
