// Affine, perspective and crop: output sizes, matrices and where the input's
// pixels land.
#include "tests/rendering/filters/FilterTestSupport.h"

namespace
{
using FilterAffine = FilterTest;
using FilterPerspective = FilterTest;
using FilterCrop = FilterTest;

// Each pixel names its own position: red x, green y.
TAlphaColor PositionColour(int x, int y)
{
  // The masks keep each coordinate within its own byte, so colours repeat after 256 pixels; inputs
  // here stay smaller than that. Blue is 0 and alpha full: (10, 20) gives 0xFF0A1400.
  return 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 | static_cast<uint32_t>(y & 0xFF) << 8;
}

// Both numbers start at -1, so a CalcSize that left them untouched could not pass for the 0 x 0
// that the empty cases expect.
template <class T>
std::pair<int, int> SizeOf(T& filter)
{
  int width = -1, height = -1;
  filter.CalcSize(width, height);
  return {width, height};
}

TEST_F(FilterAffine, DefaultsLeaveTheImageAsItIs)
{
  auto filter = Make<TKarvonaAffineFilter>();
  auto input = MakeBitmap(300, 300, [](int x, int y) {
    // At 300 x 300 the default Center (150, 150) is the middle of the image. Red and green climb
    // from 0 to 255 along x and y, and neighbouring pixels differ by at most one step.
    return 0xFF000000u | static_cast<uint32_t>(x * 255 / 299) << 16 | static_cast<uint32_t>(y * 255 / 299) << 8 | 0x40;
  });
  filter->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  ASSERT_EQ(output->Width(), 300);
  ASSERT_EQ(output->Height(), 300);
  int worst = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x)
      worst = std::max(worst, ChannelDistance(PixelOf(*output, x, y), PixelOf(*input, x, y)));
  EXPECT_LE(worst, 1);
}

TEST_F(FilterAffine, SizesFollowScaleAndRotation)
{
  struct TCase
  {
    int Width, Height;
    float Rotation, Scale;
    int ExpectedWidth, ExpectedHeight;
  };
  // A quarter turn either way swaps the sides, 200 x 100 to 100 x 200. Sizes are compared exactly,
  // so rounding in the rotation must not add or lose a pixel.
  const TCase cases[] = {
    {300, 300, 0, 2, 600, 600},
    {200, 100, 90, 1, 100, 200},
    {200, 100, -90, 1, 100, 200},
    {64, 32, 0, 0.5f, 32, 16},
  };
  for (const TCase& c : cases)
  {
    // A new filter for each row keeps the Rotation and Scale of one case out of the next.
    auto filter = Make<TKarvonaAffineFilter>();
    auto input = MakeBitmap(c.Width, c.Height, PositionColour);
    filter->SetValuesAsBitmap("Input", input.get());
    filter->SetValuesAsFloat("Rotation", c.Rotation);
    filter->SetValuesAsFloat("Scale", c.Scale);
    EXPECT_EQ(SizeOf(*filter), std::make_pair(c.ExpectedWidth, c.ExpectedHeight))
      << c.Width << "x" << c.Height << " rotation " << c.Rotation << " scale " << c.Scale;
  }
}

TEST_F(FilterAffine, ScaleTwoDoublesEveryPixel)
{
  auto filter = Make<TKarvonaAffineFilter>();
  auto input = MakeBitmap(8, 8, PositionColour);
  filter->SetValuesAsBitmap("Input", input.get());
  filter->SetValuesAsFloat("Scale", 2);
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  ASSERT_EQ(output->Width(), 16);
  // Output texel centres fall on quarter texels of the input: output (5, 5)
  // is three quarters input (2, 2), one quarter its right and lower neighbours.
  EXPECT_LE(ChannelDistance(PixelOf(*output, 5, 5), PixelOf(*input, 2, 2)), 1);
  // The centre of output (0, 0) falls at 0.25 in the input, a quarter texel before the centre of
  // the first texel. Each axis therefore takes 0.75 from the image and 0.25 from the border: 0.75
  // * 0.75 * 255 = 143.4, which is 0x8F.
  EXPECT_EQ(PixelOf(*output, 0, 0) >> 24, 0x8Fu) << "the transparent border softens the corner";
}

TEST_F(FilterAffine, AnEmptyInputGivesAnEmptyOutput)
{
  auto filter = Make<TKarvonaAffineFilter>();
  TBitmap empty;
  filter->SetValuesAsBitmap("Input", &empty);
  EXPECT_EQ(SizeOf(*filter), std::make_pair(0, 0));
  EXPECT_TRUE(filter->ValuesAsBitmap("Output")->IsEmpty());
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
}

// The default corners are (0, 0), (300, 0), (350, 300) and (0, 300). The edge that reaches x = 350
// belongs to the corners with y = 300, yet it shows in row 0 of the bitmap, so a change of
// vertical orientation breaks this test.
TEST_F(FilterPerspective, DefaultCornersWidenTheTopRow)
{
  auto filter = Make<TKarvonaPerspectiveFilter>();
  auto input = MakeBitmap(300, 300, [](int, int) { return 0xFF2080C0u; });
  filter->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  ASSERT_EQ(output->Width(), 350);
  ASSERT_EQ(output->Height(), 300);
  // Any alpha above zero will do here, because pixels along the slanted side and the outer rows
  // may be only partly covered.
  for (int x = 0; x < 350; ++x)
    ASSERT_GT(PixelOf(*output, x, 0) >> 24, 0u) << "top row, x " << x;
  for (int x = 300; x < 350; ++x)
    ASSERT_EQ(PixelOf(*output, x, 299), 0u) << "bottom row, x " << x;
  EXPECT_EQ(PixelOf(*output, 150, 299), 0xFF2080C0u);
}

TEST_F(FilterPerspective, CornersAtOnePointCollapseTheImage)
{
  auto filter = Make<TKarvonaPerspectiveFilter>();
  auto input = MakeBitmap(32, 32, PositionColour);
  filter->SetValuesAsBitmap("Input", input.get());
  for (const char* corner : {"TopLeft", "TopRight", "BottomRight", "BottomLeft"})
    filter->SetValuesAsPoint(corner, {10, 10});
  // Four equal corners span no width and no height, so the size is 0 x 0. The matrices below are
  // read after CalcSize has run on these corners.
  EXPECT_EQ(SizeOf(*filter), std::make_pair(0, 0));
  const TAffineMatrix& m = filter->Matrix();
  for (float v : {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33})
    EXPECT_EQ(v, 0);
  // The result must be a plain zero: a division by the zero m33 would give NaN, which equals
  // nothing and would fail here.
  EXPECT_EQ(m.Transform({1, 1}), TPointF(0, 0));
  const TAffineMatrix& inv = filter->InvMatrix();
  const TAffineMatrix id = TAffineMatrix::Identity();
  // An all-zero matrix has no inverse; the filter is expected to hand out the identity in its
  // place.
  EXPECT_TRUE(inv.m11 == id.m11 && inv.m22 == id.m22 && inv.m33 == id.m33 && inv.m12 == 0 && inv.m13 == 0 &&
              inv.m21 == 0 && inv.m23 == 0 && inv.m31 == 0 && inv.m32 == 0);
  EXPECT_TRUE(filter->ValuesAsBitmap("Output")->IsEmpty());
}

TEST_F(FilterPerspective, TexelsOutsideTheQuadAreTransparent)
{
  auto filter = Make<TKarvonaPerspectiveFilter>();
  auto input = MakeBitmap(32, 32, [](int, int) { return 0xFFFFFFFFu; });
  filter->SetValuesAsBitmap("Input", input.get());
  // The corners sit at the middles of the sides and form a diamond in the 32 x 32 output. Its
  // upper left edge is x + y = 16, so (3, 3) lies outside while (16, 16) is the centre.
  filter->SetValuesAsPoint("TopLeft", {16, 0});
  filter->SetValuesAsPoint("TopRight", {32, 16});
  filter->SetValuesAsPoint("BottomRight", {16, 32});
  filter->SetValuesAsPoint("BottomLeft", {0, 16});
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  ASSERT_EQ(output->Width(), 32);
  ASSERT_EQ(output->Height(), 32);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {3, 3}})
    EXPECT_EQ(PixelOf(*output, x, y), 0u) << x << "," << y;
  EXPECT_EQ(PixelOf(*output, 16, 16), 0xFFFFFFFFu);
}

TEST_F(FilterPerspective, AnOutputBeyondTheBitmapLimitIsRefused)
{
  auto filter = Make<TKarvonaPerspectiveFilter>();
  auto input = MakeBitmap(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  filter->SetValuesAsBitmap("Input", input.get());
  // 65535 is the declared maximum of a point value, so the corner itself is within bounds and it
  // is the size of the output that has to be refused.
  filter->SetValuesAsPoint("BottomRight", {65535, 65535});
  EXPECT_THROW(filter->ValuesAsBitmap("Output"), Exception);
  // Checked after the throw: the failing path must bring the count back to zero just as a normal
  // return does.
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
}

TEST_F(FilterCrop, CutsTheRectangleFromTheTopLeft)
{
  auto filter = Make<TKarvonaCropFilter>();
  auto input = MakeBitmap(40, 40, PositionColour);
  filter->SetValuesAsBitmap("Input", input.get());
  filter->SetValuesAsPoint("LeftTop", {10, 10});
  filter->SetValuesAsPoint("RightBottom", {20, 30});
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  // RightBottom is exclusive: 20 - 10 = 10 columns and 30 - 10 = 20 rows. The last output pixel
  // (9, 19) is input (19, 29), and colours match exactly because a crop must not blend neighbours.
  ASSERT_EQ(output->Width(), 10);
  ASSERT_EQ(output->Height(), 20);
  EXPECT_EQ(PixelOf(*output, 0, 0), PositionColour(10, 10));
  EXPECT_EQ(PixelOf(*output, 9, 19), PositionColour(19, 29));
  EXPECT_EQ(PixelOf(*output, 4, 7), PositionColour(14, 17));
}

TEST_F(FilterCrop, EmptyOrInvertedRectanglesDrawNothing)
{
  auto filter = Make<TKarvonaCropFilter>();
  auto input = MakeBitmap(40, 40, PositionColour);
  filter->SetValuesAsBitmap("Input", input.get());
  filter->SetValuesAsPoint("LeftTop", {12, 12});
  filter->SetValuesAsPoint("RightBottom", {12, 12});
  EXPECT_TRUE(filter->ValuesAsBitmap("Output")->IsEmpty());
  // The same filter is used again, so the new corner has to replace the earlier result. The width
  // 2 - 12 is negative and becomes 0, while the height stays 30 - 12 = 18; one empty side is
  // enough to make the output empty.
  filter->SetValuesAsPoint("RightBottom", {2, 30});
  EXPECT_EQ(SizeOf(*filter), std::make_pair(0, 18));
  EXPECT_TRUE(filter->ValuesAsBitmap("Output")->IsEmpty());
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
}
} // namespace
