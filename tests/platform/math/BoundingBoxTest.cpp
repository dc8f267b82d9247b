/*
 * Checks an axis-aligned box given by its three lowest coordinates followed by its three highest.
 * A box that is too thin or inverted on one axis counts as empty, and the union, intersection and
 * fitting cases build on that rule. The default box is the common empty result.
 */
#include "platform/math/BoundingBox.h"

#include <gtest/gtest.h>

#include <vector>

TEST(BoundingBox, CreateSpansThePoints)
{
  const std::vector<TPoint3D> points = {{1, 5, -2}, {3, 0, -4}, {2, 2, 2}};
  EXPECT_EQ(TBoundingBox::Create(points), TBoundingBox(1, 0, -4, 3, 5, 2));
  EXPECT_EQ(TBoundingBox::Create({}), TBoundingBox());
}

TEST(BoundingBox, NormalizeOrdersEachAxis)
{
  EXPECT_EQ(TBoundingBox(3, 0, 5, 1, 2, -5).Normalize(), TBoundingBox(1, 0, -5, 3, 2, 5));
}

TEST(BoundingBox, ExtentsAndCentre)
{
  const TBoundingBox b(-1, 0, 2, 3, 6, 3);
  EXPECT_FLOAT_EQ(b.Width(), 4);
  EXPECT_FLOAT_EQ(b.Height(), 6);
  EXPECT_FLOAT_EQ(b.Depth(), 1);
  EXPECT_TRUE(b.CenterPoint() == TPoint3D(1, 3, 2.5f));
}

TEST(BoundingBox, FlatOrInvertedBoxesAreEmpty)
{
  struct Case
  {
    TBoundingBox box;
    bool empty;
  };
  const Case cases[] = {
    {{0, 0, 0, 1, 1, 1}, false},
    {{0, 0, 0, 1, 1, 0}, true},       // flat in Z
    {{0, 0, 0, 1, 0.00005f, 1}, true}, // thinner than 1e-4
    {{0, 0, 0, 1, 0.0002f, 1}, false},
    {{1, 0, 0, 0, 1, 1}, true}, // inverted in X
    {{}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.box.IsEmpty(), c.empty) << c.box.Left << " " << c.box.Bottom << " " << c.box.Far;
}

TEST(BoundingBox, UnionIgnoresEmptyBoxes)
{
  // flat is wide in X and Y but has no depth; counting it would stretch the union to -10..10.
  const TBoundingBox a(0, 0, 0, 1, 1, 1), b(2, -1, 0.5f, 3, 0.5f, 4), flat(-10, -10, -10, 10, 10, -10);
  EXPECT_EQ(a.Union(flat), a);
  EXPECT_EQ(flat.Union(a), a);
  EXPECT_EQ(TBoundingBox().Union(b), b);
  EXPECT_EQ(a.Union(b), TBoundingBox(0, -1, 0, 3, 1, 4));
}

TEST(BoundingBox, IntersectOfDisjointBoxesIsEmpty)
{
  const TBoundingBox a(0, 0, 0, 2, 2, 2);
  EXPECT_EQ(a.Intersect({1, 1, 1, 3, 3, 3}), TBoundingBox(1, 1, 1, 2, 2, 2));
  const TBoundingBox apart = a.Intersect({5, 0, 0, 6, 2, 2});
  EXPECT_TRUE(apart.IsEmpty());
  // Overlapping the raw limits would give an inverted X range of 5 to 2; the result is the default
  // box instead.
  EXPECT_EQ(apart, TBoundingBox());
  EXPECT_TRUE(a.Intersect({0, 0, 3, 2, 2, 4}).IsEmpty());
}

TEST(BoundingBox, FitIntoKeepsProportionsAndCentres)
{
  float ratio = 0;
  const TBoundingBox fitted = TBoundingBox(0, 0, 0, 4, 2, 2).FitInto({-1, -1, -1, 1, 1, 1}, ratio);
  // The ratio is old size over new: 4 / 2 on X is the largest, so 4 x 2 x 2 shrinks to 2 x 1 x 1.
  EXPECT_FLOAT_EQ(ratio, 2);
  EXPECT_EQ(fitted, TBoundingBox(-1, -0.5f, -0.5f, 1, 0.5f, 0.5f));

  // The deepest axis decides; a small box grows.
  const TBoundingBox grown = TBoundingBox(0, 0, 0, 1, 1, 2).FitInto({0, 0, 0, 10, 10, 10}, ratio);
  // 2 / 10 = 0.2 turns 1 x 1 x 2 into 5 x 5 x 10, centred from 2.5 to 7.5.
  EXPECT_FLOAT_EQ(ratio, 0.2f);
  EXPECT_EQ(grown, TBoundingBox(2.5f, 2.5f, 0, 7.5f, 7.5f, 10));
}

TEST(BoundingBox, FitIntoWithoutExtentKeepsTheSize)
{
  float ratio = 0;
  const TBoundingBox fitted = TBoundingBox().FitInto({0, 0, 0, 2, 2, 2}, ratio);
  // With no extent there is nothing to divide by, so the ratio stays 1 and the point only moves to
  // the target's centre.
  EXPECT_FLOAT_EQ(ratio, 1);
  EXPECT_EQ(fitted, TBoundingBox(1, 1, 1, 1, 1, 1));
}
