/*
 * Tests the reduction of 32-bit colours to a palette with one index per pixel. Reduce prepares the
 * buffers, calls ReduceColorsToPalette and returns both outputs, so a test can look a pixel's
 * index up in the palette and compare it with the source. When the colours fit the limit they must
 * come back exactly, the most frequent first; otherwise the tests check the bounds of what was
 * written. Unused entries up to 256 hold opaque black.
 */
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace F = ImageFormat;

namespace
{
struct TReduced
{
  std::vector<TColor32Rec> Palette;
  std::vector<uint8_t> Indices;
};

// The palette starts zeroed, so an entry the reduction did not write differs from the opaque black
// it uses as filler. paletteEntries must cover the limit in force, up to 4096, as the callee
// receives a bare pointer without a length.
TReduced Reduce(const std::vector<TColor32Rec>& pixels, int32_t maxColors = 256, uint8_t mask = 255,
                int32_t paletteEntries = 4096)
{
  TReduced r{std::vector<TColor32Rec>(size_t(paletteEntries)), std::vector<uint8_t>(pixels.size())};
  ReduceColorsToPalette(int64_t(pixels.size()), reinterpret_cast<const uint8_t*>(pixels.data()), r.Indices.data(),
                        *FindImageFormatInfo(F::A8R8G8B8), *FindImageFormatInfo(F::Index8), maxColors, mask,
                        r.Palette.data(), ReduceAction::All);
  return r;
}

const TColor32Rec OpaqueBlack{0, 0, 0, 255};
} // namespace

TEST(ImagingReduction, FewColoursComeBackExactlyByPixelCount)
{
  const TColor32Rec a{10, 20, 30, 255}, b{200, 100, 50, 128}, c{1, 2, 3, 4};
  const std::vector<TColor32Rec> pixels = {b, a, c, b, a, b};
  const TReduced r = Reduce(pixels);
  // b occurs three times, a twice and c once, which fixes their places.
  EXPECT_EQ(r.Palette[0], b);
  EXPECT_EQ(r.Palette[1], a);
  EXPECT_EQ(r.Palette[2], c);
  for (size_t i = 3; i < 256; ++i)
    ASSERT_EQ(r.Palette[i], OpaqueBlack) << i;
  for (size_t i = 0; i < pixels.size(); ++i)
    EXPECT_EQ(r.Palette[r.Indices[i]], pixels[i]) << i;
}

TEST(ImagingReduction, ManyDistinctColoursStillMapIntoThePalette)
{
  std::vector<TColor32Rec> pixels;
  for (int i = 0; i < 256; ++i)
    pixels.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 255});
  const TReduced exact = Reduce(pixels);
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(exact.Palette[exact.Indices[i]], pixels[i]) << i;
  // With 256 colours and 16 entries the match cannot be exact, so the test asks just that no index
  // points past the limit.
  const TReduced sixteen = Reduce(pixels, 16);
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_LT(sixteen.Indices[i], 16) << i;
}

TEST(ImagingReduction, OneColourGivesOneBox)
{
  const TColor32Rec a{9, 8, 7, 6};
  const TReduced r = Reduce(std::vector<TColor32Rec>(5, a));
  EXPECT_EQ(r.Palette[0], a);
  EXPECT_EQ(r.Palette[1], OpaqueBlack);
  EXPECT_EQ(r.Indices, std::vector<uint8_t>(5, 0));
}

TEST(ImagingReduction, ColoursDifferingInAlphaSplitOnAlpha)
{
  const TColor32Rec solid{50, 60, 70, 255}, clear{50, 60, 70, 0};
  // Blue, green and red are equal, so alpha alone tells the two apart. The limit of 2 still leaves
  // an entry for each.
  const TReduced r = Reduce({solid, solid, clear}, 2);
  EXPECT_EQ(r.Palette[0], solid);
  EXPECT_EQ(r.Palette[1], clear);
  EXPECT_EQ(r.Indices, (std::vector<uint8_t>{0, 0, 1}));
}

TEST(ImagingReduction, ChannelMaskMergesLowBitsIntoCells)
{
  const TColor32Rec a{0x13, 0x24, 0x35, 0xFF}, b{0x1C, 0x2B, 0x3A, 0xF0}, far{0x80, 0x80, 0x80, 0xFF};
  const TReduced r = Reduce({a, b, b, far}, 256, 0xF0);
  // The mask 0xF0 clears the low four bits: 0x13 and 0x1C both become 0x10, and alpha 0xFF becomes
  // 0xF0, so a and b share a cell of three pixels. The palette holds the masked colour, not a mean
  // of the originals.
  EXPECT_EQ(r.Palette[0], (TColor32Rec{0x10, 0x20, 0x30, 0xF0}));
  EXPECT_EQ(r.Palette[1], (TColor32Rec{0x80, 0x80, 0x80, 0xF0}));
  EXPECT_EQ(r.Indices, (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST(ImagingReduction, MaxColorsIsLimitedTo2Through4096)
{
  std::vector<TColor32Rec> pixels;
  for (int i = 0; i < 5000; ++i)
    pixels.push_back({uint8_t(i), uint8_t(i >> 8), uint8_t(i * 3), 255});
  // A limit of 1 is raised to 2: entries 0 and 1 are written and entry 2 keeps its initial zeros.
  const TReduced two = Reduce({{1, 1, 1, 255}, {2, 2, 2, 255}, {200, 200, 200, 255}}, 1);
  EXPECT_NE(two.Palette[1], OpaqueBlack);
  EXPECT_EQ(two.Palette[2], TColor32Rec{}) << "only two entries written";
  // The palette is given 5000 entries, so that a missing cap would show as written entries, not as
  // a write past the buffer.
  const TReduced many = Reduce(pixels, 5000, 255, 5000);
  for (size_t i = 4096; i < 5000; ++i)
    ASSERT_EQ(many.Palette[i], TColor32Rec{}) << "untouched past 4096 entries";
}

TEST(ImagingReduction, EmptyHistogramGivesAnAllBlackPalette)
{
  // Run first and its result dropped, so that colours left over from an earlier reduction would
  // show up in the empty one.
  Reduce({{1, 2, 3, 4}, {5, 6, 7, 8}});
  const TReduced r = Reduce({});
  for (size_t i = 0; i < 256; ++i)
    ASSERT_EQ(r.Palette[i], OpaqueBlack) << i;
}

TEST(ImagingReduction, ConcurrentReductionsKeepTheirOwnPalettes)
{
  auto image = [](uint8_t seed) {
    std::vector<TColor32Rec> pixels;
    for (int i = 0; i < 20000; ++i)
      pixels.push_back({uint8_t(seed + i % 50), seed, uint8_t(i % 3), 255});
    return pixels;
  };
  const std::vector<TColor32Rec> first = image(10), second = image(100);
  for (int round = 0; round < 5; ++round)
  {
    TReduced a, b;
    std::thread t1([&] { a = Reduce(first); });
    std::thread t2([&] { b = Reduce(second); });
    t1.join();
    t2.join();
    for (size_t i = 0; i < first.size(); ++i)
    {
      ASSERT_EQ(a.Palette[a.Indices[i]], first[i]);
      ASSERT_EQ(b.Palette[b.Indices[i]], second[i]);
    }
  }
}

TEST(ImagingReduction, IndexedOrCompressedSourcesAreRefused)
{
  uint8_t pixel = 0;
  TColor32Rec palette[256];
  // The source format is what is refused here, so the one-byte buffer can serve as both input and
  // output.
  EXPECT_THROW(ReduceColorsToPalette(1, &pixel, &pixel, *FindImageFormatInfo(F::Index8),
                                     *FindImageFormatInfo(F::Index8), 256, 255, palette, ReduceAction::All),
               EAssertionFailed);
}
