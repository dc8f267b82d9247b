/*
 * Fixes the edge behaviour of the scalar helpers: tolerances, clamping, signs, angle units and
 * fractions.
 */
#include "platform/math/Scalars.h"

#include <gtest/gtest.h>

TEST(Scalars, SameValueWithoutToleranceIsRelativeWithAFloor)
{
  struct Case
  {
    float a, b;
    bool same;
  };
  const Case cases[] = {
    {0.0f, 1e-4f, true},       // compared with 0 the floor 1e-4 applies
    {0.0f, 1.1e-4f, false},    //
    {10000.0f, 10000.5f, true}, // 1e-4 of 10000 is 1
    {10000.0f, 10002.0f, false},
    {-3.0f, -3.00005f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SameValue(c.a, c.b), c.same) << c.a << " vs " << c.b;

  // For doubles near 1 the default tolerance is far tighter than for floats, between 5e-13 and
  // 2e-12.
  EXPECT_TRUE(SameValue(1.0, 1.0 + 5e-13));
  EXPECT_FALSE(SameValue(1.0, 1.0 + 2e-12));
  // An explicit tolerance replaces the default one: 0.4 is within 0.5, 0.6 is not.
  EXPECT_TRUE(SameValue(1.0f, 1.4f, 0.5f));
  EXPECT_FALSE(SameValue(1.0f, 1.6f, 0.5f));
}

TEST(Scalars, EnsureRangeLetsTheUpperBoundWin)
{
  EXPECT_EQ(EnsureRange(5, 0, 10), 5);
  EXPECT_EQ(EnsureRange(-5, 0, 10), 0);
  EXPECT_EQ(EnsureRange(15, 0, 10), 10);
  // With the bounds reversed, 5 is below the lower bound 10, but the upper bound 0 decides.
  EXPECT_EQ(EnsureRange(5, 10, 0), 0);
  EXPECT_FLOAT_EQ(EnsureRange(1.5f, 0.0f, 1.0f), 1.0f);
}

TEST(Scalars, SmallHelpers)
{
  EXPECT_EQ(Sign(-2.5f), -1);
  EXPECT_EQ(Sign(0.0), 0);
  EXPECT_EQ(Sign(7), 1);
  EXPECT_FLOAT_EQ(DegToRad(180.0f), 3.14159265f);
  EXPECT_DOUBLE_EQ(RadToDeg(3.14159265358979323846), 180.0);
  // The fraction keeps the sign of its argument.
  EXPECT_FLOAT_EQ(Frac(-1.25f), -0.25f);
  EXPECT_DOUBLE_EQ(Frac(2.75), 0.75);
  EXPECT_FLOAT_EQ(Log2(8.0f), 3.0f);
}
