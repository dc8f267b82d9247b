/*
 * Checks image scaling on inputs small enough to work out by hand. The pixel tests scale one image
 * into another with ScaleNearest or ScaleFiltered and look at the resulting bytes. The table tests
 * call ComputeMappingTable directly; it returns one cluster per destination column, listing the
 * source positions and weights that feed it. Scaling calls take rectangles as left, top, width and
 * height, while the table takes start and exclusive end positions.
 */
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <gtest/gtest.h>

#include <numeric>

namespace F = ImageFormat;

TEST(ImagingResampling, NearestRepeatsOrSkipsColumns)
{
  const TImageData src = MakeImage(4, 1, F::Gray8, {10, 20, 30, 40});
  TImageData wide = MakeImage(8, 1, F::Gray8);
  ScaleNearest(src, 0, 0, 4, 1, wide, 0, 0, 8, 1);
  EXPECT_EQ(BytesOf(wide), (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 40, 40}));
  const TImageData three = MakeImage(3, 1, F::Gray8, {1, 2, 3});
  TImageData two = MakeImage(2, 1, F::Gray8);
  // The step is 3 / 2 = 1.5 source columns, so destination column 1 lands on 1.5, which is cut to
  // column 1; the value 3 is skipped.
  ScaleNearest(three, 0, 0, 3, 1, two, 0, 0, 2, 1);
  EXPECT_EQ(BytesOf(two), (std::vector<uint8_t>{1, 2}));
}

TEST(ImagingResampling, NearestStepsStayExactBeyond32767Columns)
{
  std::vector<uint8_t> row(40000);
  // Multiplying by 7 makes neighbouring bytes differ, so a read that drifts by one column changes
  // the value compared below.
  for (size_t i = 0; i < row.size(); ++i)
    row[i] = uint8_t(i * 7);
  const TImageData src = MakeImage(40000, 1, F::Gray8, row);
  TImageData dst = MakeImage(20000, 1, F::Gray8);
  ScaleNearest(src, 0, 0, 40000, 1, dst, 0, 0, 20000, 1);
  for (int32_t i = 0; i < 20000; ++i)
    ASSERT_EQ(dst.Bits[size_t(i)], row[size_t(2 * i)]) << i;
}

TEST(ImagingResampling, TriangleStretchTruncatesTheProducts)
{
  const TImageData src = MakeImage(2, 1, F::Gray8, {0, 255});
  TImageData dst = MakeImage(4, 1, F::Gray8);
  ScaleFiltered(src, 0, 0, 2, 1, dst, 0, 0, 4, 1, TSamplingFilter::Triangle);
  // Destination column 1 has its centre at 1.5 * 0.5 - 0.5 = 0.25 in the source: 0.25 * 255 =
  // 63.75 gives 63, not 64. Column 2 sits at 0.75, and 191.25 gives 191.
  EXPECT_EQ(BytesOf(dst), (std::vector<uint8_t>{0, 63, 191, 255}));
}

TEST(ImagingResampling, FloatPathMatchesForWordFormats)
{
  const TImageData src = MakeImage(2, 1, F::Gray16, {0, 0, 0xFF, 0xFF});
  TImageData dst = MakeImage(4, 1, F::Gray16);
  ScaleFiltered(src, 0, 0, 2, 1, dst, 0, 0, 4, 1, TSamplingFilter::Triangle);
  const uint16_t* words = reinterpret_cast<const uint16_t*>(dst.Bits.get());
  EXPECT_EQ(words[0], 0);
  // The same weights on 65535 give 16383.75 and 49151.25; the tolerance of 1 accepts either way of
  // rounding.
  EXPECT_NEAR(words[1], 16384, 1);
  EXPECT_NEAR(words[2], 49151, 1);
  EXPECT_EQ(words[3], 65535);
}

TEST(ImagingResampling, OneColumnSourceFillsEveryDestinationColumn)
{
  const TMappingTable table = ComputeMappingTable(0, 6, 5, 6, 10, SamplingFilterFunction(TSamplingFilter::Lanczos),
                                                  3.0f, false);
  // The source range is the single column 5, so the Lanczos radius of 3 must not pull in columns 4
  // or 6.
  ASSERT_EQ(table.size(), 6u);
  for (const TCluster& cluster : table)
  {
    ASSERT_EQ(cluster.size(), 1u);
    EXPECT_EQ(cluster[0].Pos, 5);
    EXPECT_EQ(cluster[0].Weight, 1.0f);
  }
}

TEST(ImagingResampling, ClustersAreNeverEmptyAndSumToOne)
{
  const TFilterFunction box = SamplingFilterFunction(TSamplingFilter::Box);
  // The first table enlarges 3 columns to 7 and the second shrinks 7 to 3, since the two
  // directions spread the kernel differently.
  for (const TMappingTable& table : {ComputeMappingTable(0, 7, 0, 3, 3, box, 1.0f, false),
                                     ComputeMappingTable(0, 3, 0, 7, 7, box, 1.0f, false)})
    for (const TCluster& cluster : table)
    {
      ASSERT_FALSE(cluster.empty());
      float sum = 0;
      for (const TPointRec& p : cluster)
        sum += p.Weight;
      EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
  // A kernel that is zero everywhere: each minified cluster takes the pixel
  // under its centre.
  const TMappingTable zero = ComputeMappingTable(0, 2, 0, 8, 8, [](float) { return 0.0f; }, 1.0f, false);
  // Eight columns into two is a step of 4, with centres at 1.5 and 5.5; the lower neighbours, 1
  // and 5, are expected.
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0], (TCluster{{1, 1.0f}}));
  EXPECT_EQ(zero[1], (TCluster{{5, 1.0f}}));
}

TEST(ImagingResampling, WrappedEdgesStayInsideTheImage)
{
  // A radius of 3 reaches past both sides of a two-column image, so positions such as -3 must
  // still wrap to 0 or 1.
  const TMappingTable table =
      ComputeMappingTable(0, 20, 0, 2, 2, SamplingFilterFunction(TSamplingFilter::Lanczos), 3.0f, true);
  for (const TCluster& cluster : table)
    for (const TPointRec& p : cluster)
    {
      EXPECT_GE(p.Pos, 0);
      EXPECT_LE(p.Pos, 1);
    }
  const TImageData src = MakeImage(2, 2, F::A8R8G8B8);
  TImageData dst = MakeImage(20, 20, F::A8R8G8B8);
  ScaleFiltered(src, 0, 0, 2, 2, dst, 0, 0, 20, 20, TSamplingFilter::Lanczos, true);
}

TEST(ImagingResampling, EmptyDestinationWritesNothing)
{
  const TImageData src = MakeImage(2, 2, F::Gray8, {1, 2, 3, 4});
  TImageData dst = MakeImage(2, 2, F::Gray8, {9, 9, 9, 9});
  // The destination width is 0 but its height is 2, so one empty side is enough to leave the nines
  // alone.
  ScaleFiltered(src, 0, 0, 2, 2, dst, 0, 0, 0, 2, TSamplingFilter::CatmullRom);
  ScaleNearest(src, 0, 0, 2, 2, dst, 0, 0, 0, 2);
  EXPECT_EQ(BytesOf(dst), (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST(ImagingResampling, EveryFilterKeepsAUniformImageUniform)
{
  const TImageData src = MakeImage(5, 3, F::A8R8G8B8, std::vector<uint8_t>(60, 200));
  // The filter is cast from 0 to 9, so an enum value above 9 is not covered. Going from 5 x 3 to 9
  // x 2 enlarges and shrinks in one call; the tolerance of 2 absorbs truncated products.
  for (int f = 0; f < 10; ++f)
  {
    TImageData dst = MakeImage(9, 2, F::A8R8G8B8);
    ScaleFiltered(src, 0, 0, 5, 3, dst, 0, 0, 9, 2, TSamplingFilter(f));
    for (uint8_t b : BytesOf(dst))
      ASSERT_NEAR(b, 200, 2) << "filter " << f;
  }
}

TEST(ImagingResampling, MismatchedOrIndexedFormatsAreRefused)
{
  const TImageData gray = MakeImage(2, 2, F::Gray8);
  TImageData argb = MakeImage(2, 2, F::A8R8G8B8);
  EXPECT_THROW(ScaleNearest(gray, 0, 0, 2, 2, argb, 0, 0, 2, 2), EAssertionFailed);
  // Both images share a format here, yet the call is refused: a weighted mean of palette indices
  // is not the mean of their colours.
  const TImageData indexed = MakeImage(2, 2, F::Index8);
  TImageData indexedDst = MakeImage(4, 4, F::Index8);
  EXPECT_THROW(ScaleFiltered(indexed, 0, 0, 2, 2, indexedDst, 0, 0, 4, 4, TSamplingFilter::Box), EAssertionFailed);
}
