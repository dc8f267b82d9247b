/*
 * Pins down rectangle extents and how FitInto scales and centres one rectangle inside another.
 */
#include "platform/math/Rects.h"

#include <gtest/gtest.h>

TEST(Rects, ExtentsAreRightMinusLeftAndBottomMinusTop)
{
  EXPECT_EQ((TRect{1, 2, 11, 7}).Width(), 10);
  EXPECT_EQ((TRect{1, 2, 11, 7}).Height(), 5);
  EXPECT_EQ((TSize{640, 480}).Width(), 640);
  EXPECT_EQ((TSize{640, 480}).Height(), 480);
  EXPECT_FLOAT_EQ((TRectF{0.5f, 1, 2, 4}).Width(), 1.5f);
}

TEST(RectF, FitIntoKeepsProportionsAndCentres)
{
  float ratio = 0;
  // The ratio is the larger of 400/200 and 100/200, a divisor of 2. The 200 by 50 result leaves
  // 150 spare in height, so it starts at 75.
  const TRectF fitted = TRectF{0, 0, 400, 100}.FitInto({0, 0, 200, 200}, ratio);
  EXPECT_FLOAT_EQ(ratio, 2);
  EXPECT_EQ(fitted, (TRectF{0, 75, 200, 125}));

  // A smaller rectangle is scaled up.
  const TRectF grown = TRectF{0, 0, 10, 20}.FitInto({-100, -100, 100, 100}, ratio);
  EXPECT_FLOAT_EQ(ratio, 0.1f);
  EXPECT_EQ(grown, (TRectF{-50, -100, 50, 100}));
}

TEST(RectF, FitIntoWithoutExtentKeepsTheSize)
{
  float ratio = 0;
  // Without extent there is nothing to divide, so the ratio falls back to 1.
  const TRectF fitted = TRectF{0, 0, 0, 0}.FitInto({0, 0, 10, 10}, ratio);
  EXPECT_FLOAT_EQ(ratio, 1);
  EXPECT_EQ(fitted, (TRectF{5, 5, 5, 5}));
}
