/*
 * Pins the results of pixel conversion between channel, grey, float and indexed formats. Convert
 * pushes one pixel through ConvertPixels and returns the destination bytes, with the destination
 * palette on request. The expected values include the rounding of each path, so two routes to
 * similar formats may differ by design of these checks. Colour bytes are in the order blue, green,
 * red, alpha, and wider values are little-endian.
 */
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace F = ImageFormat;

namespace
{
const TImageFormatInfo& Info(TImageFormat format)
{
  // Dereferenced directly, so the format must be one that the lookup knows.
  return *FindImageFormatInfo(format);
}

// Converts one pixel; the palettes are 256 entries each.
std::vector<uint8_t> Convert(TImageFormat from, TImageFormat to, std::vector<uint8_t> pixel,
                             const std::vector<TColor32Rec>& srcPal = std::vector<TColor32Rec>(256),
                             std::vector<TColor32Rec>* dstPalOut = nullptr)
{
  // Padded to 16 bytes, so callers can list just the bytes that matter while the converter reads
  // from a buffer of fixed size.
  pixel.resize(16);
  std::vector<uint8_t> out(16, 0);
  std::vector<TColor32Rec> dstPal(256);
  ConvertPixels(1, pixel.data(), out.data(), Info(from), Info(to), srcPal.data(), dstPal.data());
  if (dstPalOut)
    *dstPalOut = dstPal;
  // Cut to the size of one destination pixel, so comparisons cover exactly its bytes.
  out.resize(size_t(Info(to).BytesPerPixel));
  return out;
}

uint32_t U32(const std::vector<uint8_t>& b)
{
  uint32_t v;
  // Copied because the byte buffer should not be read through a uint32_t pointer.
  std::memcpy(&v, b.data(), 4);
  return v;
}
} // namespace

TEST(ImagingConverters, KeepTheStepsThatLoseAValue)
{
  // Gray8 255 -> Gray16 is 255 x 256 = 65280, not 65535; and back is 255.
  EXPECT_EQ(Convert(F::Gray8, F::Gray16, {255}), (std::vector<uint8_t>{0x00, 0xFF}));
  // The high byte alone is taken, so 0xFF00 returns to 255.
  EXPECT_EQ(Convert(F::Gray16, F::Gray8, {0x00, 0xFF}), (std::vector<uint8_t>{255}));
  // Pure green: rounded(0.587 x 65535) = 38469 = 0x9645 in the top 16 bits.
  EXPECT_EQ(U32(Convert(F::A8R8G8B8, F::Gray32, {0, 255, 0, 255})), 0x96450000u);
  // Index8 into X8R8G8B8 goes through 16-bit channels: 255 x 256 gives 254.
  std::vector<TColor32Rec> pal(256);
  pal[3] = {255, 255, 255, 255};
  // Scaling back gives 65280 x 255 div 65535 = 254, whereas taking the high byte would have given
  // 255.
  const std::vector<uint8_t> x8 = Convert(F::Index8, F::X8R8G8B8, {3}, pal);
  EXPECT_EQ(x8[0], 254);
  EXPECT_EQ(x8[1], 254);
  EXPECT_EQ(x8[2], 254);
}

TEST(ImagingConverters, ByteShortcutsHandleTheFourthByte)
{
  std::vector<TColor32Rec> pal(256);
  pal[1] = {10, 20, 30, 40};
  // Unlike the X8R8G8B8 case above, this route copies the palette entry as it is, alpha included.
  EXPECT_EQ(Convert(F::Index8, F::A8R8G8B8, {1}, pal), (std::vector<uint8_t>{10, 20, 30, 40}));
  // A source without alpha becomes opaque in A8R8G8B8, but the unused byte of X8R8G8B8 is 0.
  EXPECT_EQ(Convert(F::R8G8B8, F::A8R8G8B8, {1, 2, 3}), (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(Convert(F::R8G8B8, F::X8R8G8B8, {1, 2, 3}), (std::vector<uint8_t>{1, 2, 3, 0}));
  EXPECT_EQ(Convert(F::A8R8G8B8, F::R8G8B8, {1, 2, 3, 4}), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Convert(F::Gray8, F::A8R8G8B8, {7}), (std::vector<uint8_t>{7, 7, 7, 255}));
  EXPECT_EQ(Convert(F::Gray8, F::X8R8G8B8, {7}), (std::vector<uint8_t>{7, 7, 7, 0}));
}

// One case per row of the converter table: source class -> destination class.
TEST(ImagingConverters, EveryClassPairConvertsOnePixel)
{
  std::vector<TColor32Rec> pal(256);
  pal[2] = {0, 0, 255, 255}; // opaque red
  struct Case
  {
    TImageFormat From, To;
    std::vector<uint8_t> Pixel, Expected;
  };
  // 1.0 as a half float is 0x3C00, low byte first.
  const uint8_t halfOne[] = {0x00, 0x3C};
  // Red is the common value because it separates the paths: its grey is 0.299 x 255 = 76.2, so 76,
  // while a one-channel float takes the red channel and gets 1.0. Going back, R16F fills red and
  // leaves green and blue 0. A8Gray8 to Gray16 widens 255 to 0xFFFF, unlike the 0xFF00 that Gray8
  // gives. A grey pixel becomes its own index, 0x8000 giving 128, while a colour pixel gets index
  // 0, the first entry of its reduced palette.
  const std::vector<Case> cases = {
      {F::A8R8G8B8, F::R5G6B5, {0, 0, 255, 255}, {0x00, 0xF8}},                      // channel -> channel
      {F::A8R8G8B8, F::Gray8, {0, 0, 255, 255}, {76}},                               // channel -> grey
      {F::A8R8G8B8, F::R16F, {0, 0, 255, 255}, {halfOne[0], halfOne[1]}},            // channel -> float
      {F::A8R8G8B8, F::Index8, {0, 0, 255, 255}, {0}},                               // channel -> indexed
      {F::A8Gray8, F::Gray16, {255, 0}, {0xFF, 0xFF}},                               // grey -> grey
      {F::Gray16, F::A8R8G8B8, {0xFF, 0xFF}, {255, 255, 255, 255}},                  // grey -> channel
      {F::Gray8, F::R16F, {255}, {halfOne[0], halfOne[1]}},                          // grey -> float
      {F::Gray16, F::Index8, {0x00, 0x80}, {128}},                                   // grey -> indexed
      {F::R16F, F::R32F, {halfOne[0], halfOne[1]}, {0, 0, 0x80, 0x3F}},              // float -> float
      {F::R16F, F::R8G8B8, {halfOne[0], halfOne[1]}, {0, 0, 255}},                   // float -> channel
      {F::R16F, F::Gray8, {halfOne[0], halfOne[1]}, {76}},                           // float -> grey
      {F::R16F, F::Index8, {halfOne[0], halfOne[1]}, {0}},                           // float -> indexed
      {F::Index8, F::Index8, {2}, {2}},                                              // indexed -> indexed
      {F::Index8, F::R5G6B5, {2}, {0x00, 0xF8}},                                     // indexed -> channel
      {F::Index8, F::Gray8, {2}, {76}},                                              // indexed -> grey
      {F::Index8, F::R16F, {2}, {halfOne[0], halfOne[1]}},                           // indexed -> float
  };
  // The palette is passed for each row but matters just to the indexed sources.
  for (const Case& c : cases)
    EXPECT_EQ(Convert(c.From, c.To, c.Pixel, pal), c.Expected)
        << Info(c.From).Name << " -> " << Info(c.To).Name;
}

TEST(ImagingConverters, IndexedDestinationsGetTheirPalettes)
{
  std::vector<TColor32Rec> grey;
  Convert(F::Gray8, F::Index8, {9}, std::vector<TColor32Rec>(256), &grey);
  // Grey sources get a ramp where entry n is the opaque grey n, which lets the grey value serve as
  // the index.
  EXPECT_EQ(grey[9], (TColor32Rec{9, 9, 9, 255}));
  std::vector<TColor32Rec> reduced;
  Convert(F::A8R8G8B8, F::Index8, {1, 2, 3, 4}, std::vector<TColor32Rec>(256), &reduced);
  // A colour source gets a palette built from its pixels: one pixel fills entry 0, alpha kept, and
  // the next entry is opaque black.
  EXPECT_EQ(reduced[0], (TColor32Rec{1, 2, 3, 4}));
  EXPECT_EQ(reduced[1], (TColor32Rec{0, 0, 0, 255}));
  std::vector<TColor32Rec> pal(256), copied;
  pal[255] = {5, 6, 7, 8};
  Convert(F::Index8, F::Index8, {0}, pal, &copied);
  // The pixel uses index 0, so a match at entry 255 shows that the copy does not stop at the
  // colours in use.
  EXPECT_EQ(copied[255], pal[255]);
}
