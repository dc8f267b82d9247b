/*
 * Pins the block formats to exact bytes, decoding hand-made 4 x 4 blocks and encoding known
 * pixels. The helpers wrap the two library calls for a single block, and Word and DWord read its
 * little-endian fields. Pixel literals are in the order blue, green, red, alpha, so {0, 0, 255,
 * 255} is opaque red. Pixels are numbered row by row, and pixel 0 takes the lowest index bits.
 */
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace F = ImageFormat;

namespace
{
// For formats that decode to four bytes a pixel; the decoder is given no output size, so the 16
// records must match what it writes.
std::vector<TColor32Rec> DecodeRgba(TImageFormat format, const std::vector<uint8_t>& block)
{
  std::vector<TColor32Rec> out(16);
  DecodeCompressedBlocks(format, block.data(), int64_t(block.size()), reinterpret_cast<uint8_t*>(out.data()), 4, 4);
  return out;
}

// For formats that decode to one byte a pixel, here BTC and ATI1N. A four-byte format would write
// past these 16 bytes.
std::vector<uint8_t> DecodeGray(TImageFormat format, const std::vector<uint8_t>& block)
{
  std::vector<uint8_t> out(16);
  DecodeCompressedBlocks(format, block.data(), int64_t(block.size()), out.data(), 4, 4);
  return out;
}

// The encoder is not told the size of the block, so blockBytes must suit the format: 8 for DXT1,
// 16 for DXT3 and DXT5.
std::vector<uint8_t> Encode(TImageFormat format, const std::vector<TColor32Rec>& pixels, size_t blockBytes)
{
  std::vector<uint8_t> block(blockBytes);
  EncodeCompressedBlocks(format, reinterpret_cast<const uint8_t*>(pixels.data()), block.data(), 4, 4);
  return block;
}

uint16_t Word(const std::vector<uint8_t>& b, size_t at)
{
  return uint16_t(b[at] | b[at + 1] << 8);
}

uint32_t DWord(const std::vector<uint8_t>& b, size_t at)
{
  // Widened before the shift, since a uint16_t promotes to int and a high word such as 0xFFFF
  // would not fit there after moving up 16 bits.
  return uint32_t(Word(b, at)) | uint32_t(Word(b, at + 2)) << 16;
}
} // namespace

TEST(ImagingBlocks, UniformOpaqueBlockRoundTripsThroughDxt1)
{
  struct Case
  {
    TColor32Rec Colour, Decoded;
  };
  // The second colour loses its low bits: red 200 packs to 25 and returns as 25 x 255 div 31 =
  // 205, green 100 packs to 25 and returns as 25 x 255 div 63 = 101, blue 10 packs to 1 and
  // returns as 8.
  for (const Case& c : {Case{{255, 255, 255, 255}, {255, 255, 255, 255}}, Case{{10, 100, 200, 255}, {8, 101, 205, 255}}})
  {
    const std::vector<uint8_t> block = Encode(F::DXT1, std::vector<TColor32Rec>(16, c.Colour), 8);
    const uint16_t packed = uint16_t((c.Colour.R / 8) << 11 | (c.Colour.G / 4) << 5 | c.Colour.B >> 3);
    EXPECT_EQ(Word(block, 0), packed);
    EXPECT_EQ(Word(block, 2), packed);
    // Equal end points select three-colour mode, where index 3 is transparent; index 0 keeps the
    // block opaque.
    EXPECT_EQ(DWord(block, 4), 0u);
    for (const TColor32Rec& p : DecodeRgba(F::DXT1, block))
      EXPECT_EQ(p, c.Decoded);
  }
}

TEST(ImagingBlocks, Dxt1ThreeColourModeHasTransparentIndex3)
{
  // colour0 = red, colour1 = white (colour0 <= colour1); indices 0, 1, 2, 3, ...
  const std::vector<uint8_t> block = {0x00, 0xF8, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4};
  const std::vector<TColor32Rec> pixels = DecodeRgba(F::DXT1, block);
  EXPECT_EQ(pixels[0], (TColor32Rec{0, 0, 255, 255}));
  EXPECT_EQ(pixels[1], (TColor32Rec{255, 255, 255, 255}));
  // Index 2 is the midpoint here: blue and green are (0 + 255) div 2 = 127, and red stays 255.
  EXPECT_EQ(pixels[2], (TColor32Rec{127, 127, 255, 255}));
  EXPECT_EQ(pixels[3].A, 0);
  // A fully transparent block encodes in three-colour mode, every index 3.
  const std::vector<uint8_t> encoded = Encode(F::DXT1, std::vector<TColor32Rec>(16, {5, 6, 7, 0}), 8);
  // The order of the end points is what selects three-colour mode, so their values are left open.
  EXPECT_LE(Word(encoded, 0), Word(encoded, 2));
  EXPECT_EQ(DWord(encoded, 4), 0xFFFFFFFFu);
}

TEST(ImagingBlocks, Dxt5EqualEndPointsUseTheSixValuePalette)
{
  // alpha0 = alpha1 = 200; pixel n has index n mod 8; colour block black.
  std::vector<uint8_t> block = {200, 200, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<TColor32Rec> pixels = DecodeRgba(F::DXT5, block);
  // With alpha0 <= alpha1, indices 2 to 5 interpolate between the end points, while 6 and 7 are
  // fixed at 0 and 255.
  const uint8_t expected[8] = {200, 200, 200, 200, 200, 200, 0, 255};
  for (size_t n = 0; n < 16; ++n)
    EXPECT_EQ(pixels[n].A, expected[n % 8]) << n;
}

TEST(ImagingBlocks, Dxt5PacksPixelZeroInTheLowestBits)
{
  std::vector<TColor32Rec> pixels(16, {0, 0, 0, 0});
  pixels[0].A = 255; // alpha0 = 255 (index 0), the rest index 1 (alpha1 = 0)
  const std::vector<uint8_t> block = Encode(F::DXT5, pixels, 16);
  EXPECT_EQ(block[0], 255);
  EXPECT_EQ(block[1], 0);
  // Three bits a pixel: 000 for pixel 0, then 001 seven times, make 0x249248, stored low byte
  // first as 48 92 24. The second eight pixels are 001 throughout, 0x249249.
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 2, block.begin() + 8),
            (std::vector<uint8_t>{0x48, 0x92, 0x24, 0x49, 0x92, 0x24}));
  const std::vector<TColor32Rec> back = DecodeRgba(F::DXT5, block);
  for (size_t n = 0; n < 16; ++n)
    EXPECT_EQ(back[n].A, pixels[n].A);
}

TEST(ImagingBlocks, Dxt3AlphaNibblesRepeatToBytes)
{
  std::vector<uint8_t> block(16, 0);
  block[0] = 0x21; // pixels 0 and 1: 1, 2
  block[7] = 0xF0; // pixel 14: 0, pixel 15: 15
  const std::vector<TColor32Rec> pixels = DecodeRgba(F::DXT3, block);
  // A nibble times 17 fills the byte: 1 gives 17, 2 gives 34, 15 gives 255.
  EXPECT_EQ(pixels[0].A, 17);
  EXPECT_EQ(pixels[1].A, 34);
  EXPECT_EQ(pixels[14].A, 0);
  EXPECT_EQ(pixels[15].A, 255);
  std::vector<TColor32Rec> source(16, {0, 0, 0, 0x3C});
  source[1].A = 0xF7;
  const std::vector<uint8_t> encoded = Encode(F::DXT3, source, 16);
  // Encoding keeps the high nibble without rounding: 0x3C becomes 3, although 60 / 17 is nearer 4.
  // Pixel 1 goes to the upper half of the byte.
  EXPECT_EQ(encoded[0], 0xF3);
  EXPECT_EQ(encoded[1], 0x33);
}

TEST(ImagingBlocks, BtcOfEqualValuesKeepsThem)
{
  std::vector<uint8_t> pixels(16, 77);
  std::vector<uint8_t> block(4);
  EncodeCompressedBlocks(F::BTC, pixels.data(), block.data(), 4, 4);
  // Layout is low value, high value, then a 16-bit mask. With the mask empty the high value is not
  // used, so it may stay 0.
  EXPECT_EQ(block, (std::vector<uint8_t>{77, 0, 0, 0}));
  EXPECT_EQ(DecodeGray(F::BTC, block), pixels);
  // High takes the pixels whose mask bit is set.
  EXPECT_EQ(DecodeGray(F::BTC, {10, 250, 0x01, 0x80})[0], 250);
  // The mask bytes 0x01, 0x80 form 0x8001, which sets bits 0 and 15 alone.
  EXPECT_EQ(DecodeGray(F::BTC, {10, 250, 0x01, 0x80})[1], 10);
  EXPECT_EQ(DecodeGray(F::BTC, {10, 250, 0x01, 0x80})[15], 250);
}

TEST(ImagingBlocks, AtiBlocksDecodeTheirChannels)
{
  // ATI1N: value0 = 100, value1 = 30 (eight-value palette); pixel 0 index 1, pixel 1 index 2.
  std::vector<uint8_t> ati1 = {100, 30, 0x11, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> grays = DecodeGray(F::ATI1N, ati1);
  EXPECT_EQ(grays[0], 30);
  EXPECT_EQ(grays[1], 90); // (6 x 100 + 30 + 3) div 7
  EXPECT_EQ(grays[2], 100);
  // ATI2N: red block then green block; blue 0 and alpha 255.
  std::vector<uint8_t> ati2 = {40, 40, 0, 0, 0, 0, 0, 0, 90, 90, 0, 0, 0, 0, 0, 0};
  for (const TColor32Rec& p : DecodeRgba(F::ATI2N, ati2))
    EXPECT_EQ(p, (TColor32Rec{0, 90, 40, 255}));
}

TEST(ImagingBlocks, DecodingSkipsPixelsOutsideTheImageAndStopsAtTheData)
{
  // A 4 x 2 image needs one block row but only two pixel rows.
  const std::vector<uint8_t> block = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // The ninth record is a guard that shows whether the decoder writes past the eight pixels of the
  // image.
  std::vector<TColor32Rec> out(8 + 1, {1, 2, 3, 4});
  DecodeCompressedBlocks(F::DXT1, block.data(), 8, reinterpret_cast<uint8_t*>(out.data()), 4, 2);
  EXPECT_EQ(out[7], (TColor32Rec{255, 255, 255, 255}));
  EXPECT_EQ(out[8], (TColor32Rec{1, 2, 3, 4}));
  // One byte short of a block raises, even though the image needs just half of its pixels.
  EXPECT_THROW(DecodeCompressedBlocks(F::DXT1, block.data(), 7, reinterpret_cast<uint8_t*>(out.data()), 4, 2),
               EImagingError);
}
