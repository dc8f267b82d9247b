/*
 * Checks single pixels on their way through the format table, the half-float conversions and two
 * helpers for file formats. Info finds a format's record, whose function pointers read or write
 * one pixel and take the record itself as an argument. Word and WordAt turn 16-bit values into
 * bytes and back, so packed layouts can be written as hex words. Colour records list blue, green,
 * red, alpha, which is the order of the initialisers here.
 */
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace F = ImageFormat;

namespace
{
// The result is dereferenced unchecked, so the format must be in the table; the loop over ids
// below calls FindImageFormatInfo itself for that reason.
const TImageFormatInfo& Info(TImageFormat format)
{
  return *FindImageFormatInfo(format);
}

// Low byte first, whatever the byte order of the machine: 0xF800 becomes 0x00, 0xF8.
std::array<uint8_t, 2> Word(uint16_t v)
{
  return {uint8_t(v), uint8_t(v >> 8)};
}

uint16_t WordAt(const uint8_t* p)
{
  return uint16_t(p[0] | p[1] << 8);
}
} // namespace

TEST(ImagingPixels, PackedChannelsLoseAStepOnTheWayTo8Bits)
{
  // 31 x 255 div 31 x 256 = 65280, and 65280 x 255 div 65535 = 254.
  auto red = Word(0xF800);
  TColor32Rec c = Info(F::R5G6B5).ReadPixel32(red.data(), Info(F::R5G6B5), nullptr);
  EXPECT_EQ(c, (TColor32Rec{0, 0, 254, 255}));
  auto white = Word(0x7FFF);
  c = Info(F::A1R5G5B5).ReadPixel32(white.data(), Info(F::A1R5G5B5), nullptr);
  // The top bit of 0x7FFF is clear, so alpha is 0, while each 5-bit channel is full and reads as
  // 254.
  EXPECT_EQ(c, (TColor32Rec{254, 254, 254, 0}));
}

TEST(ImagingPixels, WriteChannelPixelKeepsTheTopBitsOfEachChannel)
{
  std::array<uint8_t, 2> out{};
  WriteChannelPixel(out.data(), Info(F::R5G6B5), {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
  EXPECT_EQ(WordAt(out.data()), 0xFFFF);
  WriteChannelPixel(out.data(), Info(F::R5G6B5), {0, 0, 0x8000, 0});
  // Red's top five bits, 10000, land in bits 15 to 11, which gives 0x8000 again.
  EXPECT_EQ(WordAt(out.data()), 0x8000);
  WriteChannelPixel(out.data(), Info(F::A4R4G4B4), {0x1000, 0x2000, 0x3000, 0xF000});
  // Each channel keeps its top four bits: blue 1, green 2, red 3, alpha F, packed from the low end
  // up.
  EXPECT_EQ(WordAt(out.data()), 0xF321);
}

TEST(ImagingPixels, FloatReadsFillMissingChannels)
{
  auto half = Word(0x3C00);
  // 0x3C00 is 1.0 as a half. The format stores red alone, so green and blue read as 0 and alpha as
  // 1.
  const TColorFPRec c = Info(F::R16F).ReadPixelFloat(half.data(), Info(F::R16F), nullptr);
  EXPECT_EQ(c.R, 1.0f);
  EXPECT_EQ(c.G, 0.0f);
  EXPECT_EQ(c.B, 0.0f);
  EXPECT_EQ(c.A, 1.0f);
  // The swapped 32-bit float layout holds R, G, B, A in memory.
  const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  uint8_t bytes[16];
  std::memcpy(bytes, rgba, 16);
  const TColorFPRec s = Info(F::A32B32G32R32F).ReadPixelFloat(bytes, Info(F::A32B32G32R32F), nullptr);
  EXPECT_EQ(s.R, 0.25f);
  EXPECT_EQ(s.B, 0.75f);
}

TEST(ImagingPixels, EveryPlainFormatWritesAndReadsBackPrimaryColours)
{
  const TColor32Rec colours[] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}};
  for (TImageFormat id = 2; id <= F::Last; ++id)
  {
    const TImageFormatInfo* info = FindImageFormatInfo(id);
    // Ids without a record are skipped, as are formats that cannot hold three separate colour
    // channels for a single pixel.
    if (!info || info->IsCompressed || info->IsIndexed || info->IsGray || info->ChannelCount < 3)
      continue;
    for (const TColor32Rec& colour : colours)
    {
      // Room for the largest pixel, four 32-bit floats.
      uint8_t bytes[16] = {};
      info->WritePixel32(bytes, *info, nullptr, colour);
      const TColor32Rec back = info->ReadPixel32(bytes, *info, nullptr);
      // Saturated channels survive every format within one step.
      EXPECT_NEAR(back.R, colour.R, 1) << info->Name;
      EXPECT_NEAR(back.G, colour.G, 1) << info->Name;
      EXPECT_NEAR(back.B, colour.B, 1) << info->Name;
    }
  }
}

TEST(ImagingPixels, GrayFormatsStoreTheLumaOfAColour)
{
  uint8_t bytes[8] = {};
  const TColor32Rec green{0, 255, 0, 255};
  Info(F::Gray8).WritePixel32(bytes, Info(F::Gray8), nullptr, green);
  EXPECT_EQ(bytes[0], 150); // rounded(0.587 x 255)
  // Gray comes first in memory and alpha second; alpha is stored as given and takes no part in the
  // luma.
  Info(F::A8Gray8).WritePixel32(bytes, Info(F::A8Gray8), nullptr, {255, 255, 255, 7});
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 7);
  Info(F::Gray16).WritePixel32(bytes, Info(F::Gray16), nullptr, {255, 255, 255, 255});
  EXPECT_EQ(WordAt(bytes), 65535);
}

TEST(ImagingHalfFloat, ConvertsTheEdgesOfTheRange)
{
  struct ToHalf
  {
    float Value;
    uint16_t Half;
  };
  // 65504 is the largest finite half; 65520 lies midway to the next step and rounds up to
  // infinity. 1.99951171875 lies midway between 0x3FFF and 2.0, and rounding up must carry from
  // the mantissa into the exponent, giving 0x4000. 1.0e-8 is below half the smallest subnormal, so
  // it becomes 0. Negative zero loses its sign.
  for (const ToHalf& c : {ToHalf{1.0f, 0x3C00}, ToHalf{65504.0f, 0x7BFF}, ToHalf{65520.0f, 0x7C00},
                          ToHalf{1.99951171875f, 0x4000}, ToHalf{1.0e-8f, 0}, ToHalf{-0.0f, 0},
                          ToHalf{-2.0f, 0xC000}, ToHalf{std::numeric_limits<float>::infinity(), 0x7C00}})
    EXPECT_EQ(FloatToHalf(c.Value), c.Half) << c.Value;
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
  const float negativeZero = HalfToFloat(0x8000);
  EXPECT_EQ(negativeZero, 0.0f);
  // Negative zero compares equal to 0.0f, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(negativeZero));
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

TEST(ImagingHalfFloat, EveryPatternButNaNsAndNegativeZeroRoundTrips)
{
  // The counter is wider than 16 bits, since a uint16_t could not pass 0xFFFF and the loop would
  // not end.
  for (uint32_t h = 0; h <= 0xFFFF; ++h)
  {
    const bool isNaN = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
    if (isNaN)
      continue;
    const uint16_t expected = h == 0x8000 ? 0 : uint16_t(h);
    ASSERT_EQ(FloatToHalf(HalfToFloat(uint16_t(h))), expected) << std::hex << h;
  }
}

TEST(ImagingPixels, HelpersForTheFileFormats)
{
  const uint8_t rows[] = {1, 2, 3, 9, 4, 5, 6, 9};
  uint8_t packed[6] = {};
  // Two rows of three one-byte pixels, each row four bytes apart in the source; the padding byte 9
  // is dropped.
  CopyStridedRows(rows, packed, 3, 2, 1, 4);
  EXPECT_EQ(std::vector<uint8_t>(packed, packed + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  const uint8_t words[] = {0xFF, 0x7F, 0x00, 0x80};
  // The words are 0x7FFF and 0x8000. The first has its top bit clear, so the answer turns true
  // when the count takes in the second.
  EXPECT_FALSE(Has16BitAlphaBitSet(1, words));
  EXPECT_TRUE(Has16BitAlphaBitSet(2, words));
}
