// The page-turn transition: its fold geometry and which image each texel
// shows.
#include "tests/rendering/filters/FilterTestSupport.h"

namespace
{
using FilterSwipe = FilterTest;

// Expected values are written with about six decimals, so 1e-4 absorbs their rounding along with
// float error.
void ExpectPoint(TPointF actual, TPointF expected, const char* what)
{
  EXPECT_NEAR(actual.X, expected.X, 1e-4) << what;
  EXPECT_NEAR(actual.Y, expected.Y, 1e-4) << what;
}

// The input bitmap is destroyed on return while the filter lives on, so the tests using this
// helper depend on the filter keeping what it needs from it.
std::unique_ptr<TKarvonaSwipeFilter> SwipeOn(int width, int height, TAlphaColor colour = 0xFFFF0000)
{
  auto filter = TFilter::Create<TKarvonaSwipeFilter>();
  auto input = MakeBitmap(width, height, [colour](int, int) { return colour; });
  filter->SetValuesAsBitmap("Input", input.get());
  return filter;
}

// Tests also call this and drop the result: CalcSize is what recomputes the fold from the values
// just set, and the points and lines read afterwards come from that run.
std::pair<int, int> SizeOf(TFilter& filter)
{
  int width = -1, height = -1;
  filter.CalcSize(width, height);
  return {width, height};
}

TEST_F(FilterSwipe, FoldsTheCornerTowardsTheCursor)
{
  auto filter = SwipeOn(400, 300);
  filter->SetValuesAsPoint("MousePoint", {300, 200});
  filter->SetValuesAsPoint("CornerPoint", {390, 290});
  filter->SetValuesAsFloat("Deep", 50);
  EXPECT_EQ(SizeOf(*filter), std::make_pair(400, 300));
  // Points are fractions of the page: (300, 200) on 400 x 300 is (0.75, 0.6667), and the corner
  // (390, 290) snaps to (400, 300), which is (1, 1). The fold is the perpendicular bisector of the
  // two, x + y = 600 in pixels; it meets the right edge at B (400, 200) and the edge y = 300 at C
  // (300, 300).
  ExpectPoint(filter->APoint(), {0.75f, 0.666667f}, "A");
  ExpectPoint(filter->A1Point(), {1, 1}, "A1");
  ExpectPoint(filter->BPoint(), {1, 0.666667f}, "B");
  ExpectPoint(filter->CPoint(), {0.75f, 1}, "C");
  // A line is kept as slope and intercept: through B and C, v = -1.3333 u + 2. LineAB1 is
  // parallel, 50 pixels nearer the cursor: that is 50 * sqrt(2) = 70.71 pixels vertically, 0.2357
  // of the height, and 2 - 0.2357 = 1.7643.
  ExpectPoint(filter->LineAB(), {-1.333333f, 2}, "LineAB");
  ExpectPoint(filter->LineAB1(), {-1.333333f, 1.764298f}, "LineAB1");
  EXPECT_NEAR(filter->K(), 1.333333f, 1e-4);
  // Deep as a fraction of the width: 50 / 400.
  EXPECT_NEAR(filter->Length(), 0.125f, 1e-4);
  EXPECT_TRUE(filter->SecondTextureName().empty());
}

TEST_F(FilterSwipe, KeepsTheCursorOffTheEdgeAndSnapsTheCorner)
{
  auto filter = SwipeOn(400, 300);
  filter->SetValuesAsPoint("MousePoint", {400, 200});
  filter->SetValuesAsPoint("CornerPoint", {390, 290});
  SizeOf(*filter);
  // A cursor on the right edge is pulled in by a tenth of a pixel: 399.9 / 400 = 0.99975.
  EXPECT_NEAR(filter->APoint().X, 0.99975f, 1e-6);

  filter->SetValuesAsPoint("MousePoint", {300, 200});
  filter->SetValuesAsPoint("CornerPoint", {10, 10});
  SizeOf(*filter);
  ExpectPoint(filter->A1Point(), {0, 0}, "A1");
}

TEST_F(FilterSwipe, AMiddleBeyondThePageShiftsTheCornerByOnePage)
{
  auto filter = SwipeOn(400, 300);
  filter->SetValuesAsPoint("MousePoint", {1000, 100});
  filter->SetValuesAsPoint("CornerPoint", {0, 0});
  SizeOf(*filter);
  // The middle (500, 50) lies right of the page: the corner moves one page
  // width left, and the cursor is reflected along the line through it.
  ExpectPoint(filter->A1Point(), {-1, 0}, "A1");
  // From the old corner the cursor lies in direction (1000, 100). The middle is (900, 50) from the
  // moved corner (-400, 0); its projection on that direction is (896.04, 89.60). Twice that, added
  // to the corner, gives (1392.08, 179.21) in pixels, or (3.4802, 0.5974) as fractions.
  ExpectPoint(filter->APoint(), {3.480198f, 0.597360f}, "A");
}

TEST_F(FilterSwipe, DegenerateFoldsLeaveEveryFieldAsItWas)
{
  auto filter = SwipeOn(400, 300);
  filter->SetValuesAsPoint("MousePoint", {300, 200});
  filter->SetValuesAsPoint("CornerPoint", {390, 290});
  // Fills the fields with the valid fold from the first test; each refused fold below must leave
  // exactly these numbers behind.
  SizeOf(*filter);
  struct TCase
  {
    const char* What;
    TPointF A, A1;
  };
  // Points here are in pixels. The first two cases make the fold line vertical or horizontal, so
  // it has no usable slope or misses an edge. In the last two the middle, (400, 500) or (700,
  // 300), is off the page, and the correction meets a zero horizontal or vertical distance to the
  // corner.
  const TCase cases[] = {
    {"cursor level with the corner", {100, 300}, {400, 300}},
    {"horizontal fold line", {400, 100}, {400, 300}},
    {"correction with the middle straight above the corner", {400, 700}, {400, 300}},
    {"correction with the middle level with the corner", {1000, 300}, {400, 300}},
  };
  for (const TCase& c : cases)
  {
    // Fold is called directly because its return value tells a refused fold from an accepted one.
    // The cases share one filter, so a field overwritten by one of them also shows up in those
    // after it.
    EXPECT_FALSE(filter->Fold(400, 300, c.A, c.A1)) << c.What;
    ExpectPoint(filter->APoint(), {0.75f, 0.666667f}, c.What);
    ExpectPoint(filter->A1Point(), {1, 1}, c.What);
    ExpectPoint(filter->BPoint(), {1, 0.666667f}, c.What);
    ExpectPoint(filter->CPoint(), {0.75f, 1}, c.What);
    ExpectPoint(filter->LineAB(), {-1.333333f, 2}, c.What);
    ExpectPoint(filter->LineAB1(), {-1.333333f, 1.764298f}, c.What);
    EXPECT_NEAR(filter->K(), 1.333333f, 1e-4) << c.What;
    EXPECT_NEAR(filter->Length(), 0.125f, 1e-4) << c.What;
  }
}

// The bitmap pixel whose centre is nearest texture coordinate (u, v), v
// counted from the bottom row.
TAlphaColor AtTexCoord(const TBitmap& bitmap, double u, double v)
{
  // Both products are cut down to whole pixels, so u and v must stay below 1; on a 400 x 300
  // bitmap (0.95, 0.95) gives x 380 and row 285, which is y 14 from the top.
  const int x = static_cast<int>(u * bitmap.Width());
  const int row = static_cast<int>(v * bitmap.Height());
  return PixelOf(bitmap, x, bitmap.Height() - 1 - row);
}

TEST_F(FilterSwipe, ShowsTargetUnderTheCornerAndTheInputElsewhere)
{
  auto filter = SwipeOn(400, 300, 0xFFFF0000);
  auto target = MakeBitmap(400, 300, [](int, int) { return 0xFF00FF00u; });
  auto back = MakeBitmap(400, 300, [](int, int) { return 0xFF0000FFu; });
  filter->SetValuesAsBitmap("Target", target.get());
  filter->SetValuesAsBitmap("Back", back.get());
  filter->SetValuesAsPoint("MousePoint", {300, 200});
  filter->SetValuesAsPoint("CornerPoint", {390, 290});
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  ASSERT_EQ(output->Width(), 400);
  // At u = 0.95 the fold line stands at v = 0.733; 0.95 is beyond it, on the corner's side, where
  // the page has been lifted and Target shows.
  EXPECT_EQ(AtTexCoord(*output, 0.95, 0.95), 0xFF00FF00u);
  EXPECT_EQ(AtTexCoord(*output, 0.1, 0.1), 0xFFFF0000u);
  // Inside triangle (A, B, C): the back of the page.
  EXPECT_EQ(AtTexCoord(*output, 0.85, 0.75), 0xFF0000FFu);
}

TEST_F(FilterSwipe, TheUntouchedSideIsTheInput)
{
  auto filter = TFilter::Create<TKarvonaSwipeFilter>();
  auto input = MakeBitmap(400, 300, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 | static_cast<uint32_t>(y & 0xFF) << 8;
  });
  filter->SetValuesAsBitmap("Input", input.get());
  filter->SetValuesAsPoint("MousePoint", {300, 200});
  filter->SetValuesAsPoint("CornerPoint", {390, 290});
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  // All four pixels lie well away from the fold, which takes the top right of the bitmap since v
  // counts from the bottom. Colours name positions, so a shifted or flipped page fails even though
  // it would still show the input.
  for (auto [x, y] : {std::pair{40, 260}, {10, 10}, {200, 150}, {5, 290}})
    EXPECT_EQ(PixelOf(*output, x, y), PixelOf(*input, x, y)) << x << "," << y;
}
} // namespace
