// Decoders and encoders of the 4 x 4 block formats DXT1/3/5, BTC and
// ATI1N/ATI2N.
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include "lib/imaging/Karvona.Imaging.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace
{
using TBlockColors = std::array<TColor32Rec, 4>;
using TAlphaPalette = std::array<uint8_t, 8>;

// Assembles the value byte by byte, low byte first, so the result depends neither on the host's
// byte order nor on the alignment of p.
uint16_t Load16(const uint8_t* p)
{
  return uint16_t(p[0] | p[1] << 8);
}

uint32_t Load32(const uint8_t* p)
{
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 128 or more
  // shifted by 24 would run into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store16(uint8_t* p, uint16_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Store32(uint8_t* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

TColor32Rec ExpandR5G6B5(uint16_t c)
{
  // Scales each field so that its maximum reaches 255, rounding down: a five-bit 31 gives 255 and
  // 16 gives 131. The fields go in the order blue, green, red, with blue in the low five bits.
  return {uint8_t((c & 31) * 255 / 31), uint8_t(((c >> 5) & 63) * 255 / 63), uint8_t((c >> 11) * 255 / 31), 255};
}

TColor32Rec Mix(const TColor32Rec& a, int wa, const TColor32Rec& b, int wb, int divisor, uint8_t alpha)
{
  // Adding half the divisor rounds to nearest: weights 2 and 1 over 255 and 0 give (510 + 1) / 3 =
  // 170. The weights have to add up to the divisor, or the result could leave the byte range.
  auto mix = [&](uint8_t x, uint8_t y) { return uint8_t((wa * x + wb * y + divisor / 2) / divisor); };
  return {mix(a.B, b.B), mix(a.G, b.G), mix(a.R, b.R), alpha};
}

// The palette the decoder builds from the two end points; threeColor picks
// the mode of colour0 <= colour1 in DXT1.
TBlockColors BlockColors(uint16_t color0, uint16_t color1, bool threeColor)
{
  TBlockColors c;
  c[0] = ExpandR5G6B5(color0);
  c[1] = ExpandR5G6B5(color1);
  if (!threeColor)
  {
    c[2] = Mix(c[0], 2, c[1], 1, 3, 255);
    c[3] = Mix(c[0], 1, c[1], 2, 3, 255);
  }
  else
  {
    c[2] = {uint8_t((c[0].B + c[1].B) >> 1), uint8_t((c[0].G + c[1].G) >> 1), uint8_t((c[0].R + c[1].R) >> 1), 255};
    // Entry 3 is the transparent one in this mode: its alpha is 0, and EncodeColorBlock reserves
    // it for pixels of low alpha.
    c[3] = Mix(c[0], 1, c[1], 2, 3, 0);
  }
  return c;
}

// The order of the end points selects the mode: a0 > a1 gives six steps between them, otherwise
// four steps plus fixed 0 and 255. For 255 and 0 the first step is (6 * 255 + 3) / 7 = 219.
// forceEightValues skips the comparison for the encoder, whose end points may be equal.
TAlphaPalette AlphaPalette(uint8_t a0, uint8_t a1, bool forceEightValues)
{
  TAlphaPalette p{a0, a1};
  if (a0 > a1 || forceEightValues)
  {
    for (int k = 1; k <= 6; ++k)
      p[size_t(k + 1)] = uint8_t(((7 - k) * a0 + k * a1 + 3) / 7);
  }
  else
  {
    for (int k = 1; k <= 4; ++k)
      p[size_t(k + 1)] = uint8_t(((5 - k) * a0 + k * a1 + 2) / 5);
    p[6] = 0;
    p[7] = 255;
  }
  return p;
}

// The sixteen 3-bit indices of an alpha-style block: two groups of 24 bits.
std::array<uint8_t, 16> AlphaIndices(const uint8_t* bits48)
{
  std::array<uint8_t, 16> idx;
  for (int group = 0; group < 2; ++group)
  {
    // Eight 3-bit indices fill three bytes exactly, so each group can be read by itself, with its
    // first pixel in the lowest bits.
    const uint8_t* b = bits48 + 3 * group;
    const uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
    for (int n = 0; n < 8; ++n)
      idx[size_t(group * 8 + n)] = uint8_t((v >> (3 * n)) & 7);
  }
  return idx;
}

// The inverse of AlphaIndices, with the same grouping and bit order. An index above 7 would spill
// into its neighbour's bits.
void PackAlphaIndices(const std::array<uint8_t, 16>& idx, uint8_t* out)
{
  for (int group = 0; group < 2; ++group)
  {
    uint32_t v = 0;
    for (int n = 0; n < 8; ++n)
      v |= uint32_t(idx[size_t(group * 8 + n)]) << (3 * n);
    out[3 * group] = uint8_t(v);
    out[3 * group + 1] = uint8_t(v >> 8);
    out[3 * group + 2] = uint8_t(v >> 16);
  }
}

// Decodes the value palette of an alpha-style block into 16 values.
std::array<uint8_t, 16> DecodeAlphaBlock(const uint8_t* block)
{
  const TAlphaPalette palette = AlphaPalette(block[0], block[1], false);
  const std::array<uint8_t, 16> idx = AlphaIndices(block + 2);
  std::array<uint8_t, 16> values;
  for (size_t n = 0; n < 16; ++n)
    values[n] = palette[idx[n]];
  return values;
}

void EncodeAlphaBlock(const std::array<uint8_t, 16>& values, uint8_t* block)
{
  uint8_t hi = 0, lo = 255;
  for (uint8_t v : values)
  {
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }
  // Since hi is never below lo, the decoder rebuilds this same palette whenever they differ. When
  // they are equal it picks the six-value mode instead, but then all entries here are equal, the
  // strict comparison below keeps index 0, and entry 0 is hi in both modes.
  const TAlphaPalette palette = AlphaPalette(hi, lo, true);
  std::array<uint8_t, 16> idx;
  for (size_t n = 0; n < 16; ++n)
  {
    // 256 exceeds the largest possible difference of 255, so the first entry is always taken and
    // every index gets set.
    int best = 256;
    for (size_t k = 0; k < 8; ++k)
    {
      const int d = std::abs(int(palette[k]) - values[n]);
      if (d < best)
      {
        best = d;
        idx[n] = uint8_t(k);
      }
    }
  }
  block[0] = hi;
  block[1] = lo;
  PackAlphaIndices(idx, block + 2);
}

void DecodeColorBlock(const uint8_t* block, bool dxt1, std::array<TColor32Rec, 16>& out)
{
  const uint16_t color0 = Load16(block);
  const uint16_t color1 = Load16(block + 2);
  // Only DXT1 lets the order of the end points choose the three-colour mode. For the colour half
  // of DXT3 and DXT5 the four-colour palette is used whatever the order.
  const TBlockColors colors = BlockColors(color0, color1, dxt1 && color0 <= color1);
  const uint32_t indices = Load32(block + 4);
  for (size_t n = 0; n < 16; ++n)
    out[n] = colors[(indices >> (2 * n)) & 3];
}

uint16_t ToR5G6B5(const TColor32Rec& c)
{
  // The low bits are dropped, not rounded: a red of 100 is stored as 12 and expands again to 98.
  return uint16_t((c.R / 8) << 11 | (c.G / 4) << 5 | (c.B >> 3));
}

int SquaredRgbDistance(const TColor32Rec& a, const TColor32Rec& b)
{
  const int dr = a.R - b.R, dg = a.G - b.G, db = a.B - b.B;
  return dr * dr + dg * dg + db * db;
}

// transparent: three-colour mode with index 3 for pixels of alpha below 128.
void EncodeColorBlock(const std::array<TColor32Rec, 16>& pixels, bool transparent, uint8_t* block)
{
  size_t first = 0, second = 0;
  // Starting at -1 lets a distance of 0 win, so a block of one single colour still gets its end
  // points from pixels 0 and 1. The search compares all pairs and keeps the two colours farthest
  // apart.
  int largest = -1;
  for (size_t i = 0; i < 16; ++i)
    for (size_t j = i + 1; j < 16; ++j)
    {
      const int d = SquaredRgbDistance(pixels[i], pixels[j]);
      if (d > largest)
      {
        largest = d;
        first = i;
        second = j;
      }
    }
  uint16_t color0 = ToR5G6B5(pixels[first]);
  uint16_t color1 = ToR5G6B5(pixels[second]);
  // The order of the stored end points is how a DXT1 decoder learns the mode. Equal end points
  // read as three-colour even for an opaque block; that does no harm, because all four entries
  // then have the same colour and the search below settles on index 0, never on the transparent 3.
  if (!transparent && color0 < color1)
    std::swap(color0, color1);
  if (transparent && color1 < color0)
    std::swap(color0, color1);
  // Distances are measured against the palette the decoder will rebuild from the shortened end
  // points, not against the original pixel colours.
  const TBlockColors colors = BlockColors(color0, color1, transparent);
  // With three entries searched, an opaque pixel in a transparent block can't land on index 3 and
  // vanish.
  const int paletteSize = transparent ? 3 : 4;
  uint32_t indices = 0;
  for (size_t n = 0; n < 16; ++n)
  {
    uint32_t index = 3;
    if (!transparent || pixels[n].A >= 128)
    {
      int best = -1;
      for (int k = 0; k < paletteSize; ++k)
      {
        const int d = SquaredRgbDistance(colors[size_t(k)], pixels[n]);
        if (best < 0 || d < best)
        {
          best = d;
          index = uint32_t(k);
        }
      }
    }
    indices |= index << (2 * n);
  }
  Store16(block, color0);
  Store16(block + 2, color1);
  Store32(block + 4, indices);
}

// The stored size of one 4 x 4 block. The default covers DXT3, DXT5 and ATI2N, which pair two
// 8-byte halves; a new format with smaller blocks needs its own case, as ForEachBlock steps by
// this value.
int32_t BlockBytes(TImageFormat format)
{
  switch (format)
  {
  case ImageFormat::DXT1:
  case ImageFormat::ATI1N:
    return 8;
  case ImageFormat::BTC:
    return 4;
  default:
    return 16;
  }
}

// Walks blocksX x blocksY blocks in file order; the callback gets the
// block's offset and its top-left pixel.
template <class TPerBlock>
void ForEachBlock(TImageFormat format, int32_t blocksX, int32_t blocksY, TPerBlock perBlock)
{
  const int32_t blockBytes = BlockBytes(format);
  int64_t offset = 0;
  for (int32_t by = 0; by < blocksY; ++by)
    for (int32_t bx = 0; bx < blocksX; ++bx, offset += blockBytes)
      perBlock(offset, bx * 4, by * 4);
}
} // namespace

// Writes tightly packed rows to dst, one byte per pixel for formats that decompress to Gray8 and
// four for the others, so dst must hold width * height * bpp bytes.
void DecodeCompressedBlocks(TImageFormat format, const uint8_t* src, int64_t srcSize, uint8_t* dst, int32_t width,
                            int32_t height)
{
  const TImageFormatInfo* info = FindImageFormatInfo(format);
  KARVONA_IMAGING_ASSERT(info != nullptr && info->IsCompressed);
  const bool gray = info->DecompressedFormat == ImageFormat::Gray8;
  const int32_t bpp = gray ? 1 : 4;
  const int32_t blockBytes = BlockBytes(format);
  // Partial blocks at the right and bottom edges are decoded too, their
  // pixels outside the image skipped, so no edge pixel is left unset.
  ForEachBlock(format, int32_t((int64_t(width) + 3) / 4), int32_t((int64_t(height) + 3) / 4), [&](int64_t offset, int32_t x0, int32_t y0) {
    // The check is made per block, so blocks before the missing one have already been written to
    // dst when this raises.
    if (offset + blockBytes > srcSize)
      throw EImagingError("Compressed image data ends inside a block");
    const uint8_t* block = src + offset;
    std::array<TColor32Rec, 16> colors{};
    std::array<uint8_t, 16> grays{};
    switch (format)
    {
    case ImageFormat::DXT1:
      DecodeColorBlock(block, true, colors);
      break;
    case ImageFormat::DXT3:
      // The colours come first because DecodeColorBlock sets every alpha to 255; the loop then
      // overwrites it. Each row's alphas are one 16-bit word of four 4-bit values, and the factor
      // 17 stretches 0..15 to 0..255.
      DecodeColorBlock(block + 8, false, colors);
      for (size_t n = 0; n < 16; ++n)
        colors[n].A = uint8_t(((Load16(block + 2 * (n / 4)) >> (4 * (n % 4))) & 15) * 17);
      break;
    case ImageFormat::DXT5:
    {
      DecodeColorBlock(block + 8, false, colors);
      const std::array<uint8_t, 16> alpha = DecodeAlphaBlock(block);
      for (size_t n = 0; n < 16; ++n)
        colors[n].A = alpha[n];
      break;
    }
    case ImageFormat::BTC:
    {
      // Two gray levels are followed by one bit per pixel; a set bit selects the second level.
      const uint16_t mask = Load16(block + 2);
      for (size_t n = 0; n < 16; ++n)
        grays[n] = (mask >> n) & 1 ? block[1] : block[0];
      break;
    }
    case ImageFormat::ATI1N:
      grays = DecodeAlphaBlock(block);
      break;
    case ImageFormat::ATI2N:
    {
      const std::array<uint8_t, 16> red = DecodeAlphaBlock(block);
      const std::array<uint8_t, 16> green = DecodeAlphaBlock(block + 8);
      for (size_t n = 0; n < 16; ++n)
        colors[n] = {0, green[n], red[n], 255};
      break;
    }
    }
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t l = 0; l < 4; ++l)
      {
        const int32_t x = x0 + l, y = y0 + k;
        // For a width of 5 the second block starts at x = 4, and only its first column is stored.
        if (x >= width || y >= height)
          continue;
        uint8_t* out = dst + (int64_t(y) * width + x) * bpp;
        const size_t n = size_t(4 * k + l);
        if (gray)
          *out = grays[n];
        else
          std::memcpy(out, &colors[n], 4);
      }
  });
}

void EncodeCompressedBlocks(TImageFormat format, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)
{
  const TImageFormatInfo* info = FindImageFormatInfo(format);
  KARVONA_IMAGING_ASSERT(info != nullptr && info->IsCompressed);
  const bool gray = info->DecompressedFormat == ImageFormat::Gray8;
  const int32_t bpp = gray ? 1 : 4;
  // Block counts are rounded down here, unlike in the decoder, so both sides must be multiples of
  // four: a width of 6 would encode only the first four columns. ConvertCompressedImage calls
  // FitToFormat beforehand for this reason.
  ForEachBlock(format, width / 4, height / 4, [&](int64_t offset, int32_t x0, int32_t y0) {
    std::array<TColor32Rec, 16> colors{};
    std::array<uint8_t, 16> grays{};
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t l = 0; l < 4; ++l)
      {
        const uint8_t* in = src + (int64_t(y0 + k) * width + x0 + l) * bpp;
        const size_t n = size_t(4 * k + l);
        if (gray)
          grays[n] = *in;
        else
          std::memcpy(&colors[n], in, 4);
      }
    uint8_t* block = dst + offset;
    switch (format)
    {
    case ImageFormat::DXT1:
    {
      // A single pixel of alpha below 128 switches the whole block to the three-colour mode, which
      // costs its opaque pixels one palette entry.
      bool transparent = false;
      for (const TColor32Rec& c : colors)
        transparent = transparent || c.A < 128;
      EncodeColorBlock(colors, transparent, block);
      break;
    }
    case ImageFormat::DXT3:
      // Each byte holds two pixels, the even one in the low half. Only the top four bits of alpha
      // survive: 200 is stored as 12 and decodes to 204.
      for (size_t k = 0; k < 8; ++k)
        block[k] = uint8_t((colors[2 * k].A >> 4) | (colors[2 * k + 1].A & 0xF0));
      EncodeColorBlock(colors, false, block + 8);
      break;
    case ImageFormat::DXT5:
    {
      std::array<uint8_t, 16> alpha;
      for (size_t n = 0; n < 16; ++n)
        alpha[n] = colors[n].A;
      EncodeAlphaBlock(alpha, block);
      EncodeColorBlock(colors, false, block + 8);
      break;
    }
    case ImageFormat::BTC:
    {
      int sum = 0;
      for (uint8_t v : grays)
        sum += v;
      // Pixels strictly above the truncated mean form the high group. Eight pixels of 10 and eight
      // of 21 give 248 / 16 = 15, and the levels stored are 10 and 21. In a flat block the high
      // group is empty, hence the test for a zero count before dividing.
      const int mean = sum / 16;
      uint16_t mask = 0;
      int highSum = 0, highCount = 0, lowSum = 0, lowCount = 0;
      for (size_t n = 0; n < 16; ++n)
        if (grays[n] > mean)
        {
          mask = uint16_t(mask | 1u << n);
          highSum += grays[n];
          ++highCount;
        }
        else
        {
          lowSum += grays[n];
          ++lowCount;
        }
      block[0] = uint8_t(std::clamp(lowCount ? lowSum / lowCount : 0, 0, 255));
      block[1] = uint8_t(std::clamp(highCount ? highSum / highCount : 0, 0, 255));
      Store16(block + 2, mask);
      break;
    }
    case ImageFormat::ATI1N:
      EncodeAlphaBlock(grays, block);
      break;
    case ImageFormat::ATI2N:
    {
      std::array<uint8_t, 16> red, green;
      for (size_t n = 0; n < 16; ++n)
      {
        red[n] = colors[n].R;
        green[n] = colors[n].G;
      }
      EncodeAlphaBlock(red, block);
      EncodeAlphaBlock(green, block + 8);
      break;
    }
    }
  });
}

namespace
{
// Resizes to the size the destination format can store.
void FitToFormat(TImageData& image, const TImageFormatInfo& dstInfo)
{
  int32_t width = image.Width, height = image.Height;
  // The format's own function changes the local width and height in place, and the image is
  // resized only if they come out different.
  dstInfo.AdjustDimensions(dstInfo.Format, width, height);
  if (width != image.Width || height != image.Height)
    ResizeImageData(image, width, height, 0);
}

TImageData Decoded(const TImageData& image, const TImageFormatInfo& srcInfo)
{
  TImageData decoded;
  CreateImageData(image.Width, image.Height, srcInfo.DecompressedFormat, decoded);
  DecodeCompressedBlocks(srcInfo.Format, image.Bits.get(), image.Size, decoded.Bits.get(), image.Width,
                         image.Height);
  return decoded;
}

// Replaces image with the encoded form of plain. The encoded image's width also serves as the row
// stride over plain's pixels, so plain must already have a size the format can store.
void Encode(TImageData& image, TImageData& plain, const TImageFormatInfo& dstInfo)
{
  TImageData encoded;
  CreateImageData(plain.Width, plain.Height, dstInfo.Format, encoded);
  EncodeCompressedBlocks(dstInfo.Format, plain.Bits.get(), encoded.Bits.get(), encoded.Width, encoded.Height);
  image = std::move(encoded);
}
} // namespace

// At least one of the two formats has to be compressed; the last branch takes the destination to
// be so. Block data is never translated directly: every path goes through plain pixels, and image
// is assigned only at the end of each.
void ConvertCompressedImage(TImageData& image, const TImageFormatInfo& srcInfo, const TImageFormatInfo& dstInfo)
{
  if (srcInfo.IsCompressed && dstInfo.IsCompressed)
  {
    TImageData temp = Decoded(image, srcInfo);
    // Needed when one format decompresses to gray and the other to colour, since the encoder reads
    // pixels in the layout of the destination's DecompressedFormat.
    if (dstInfo.DecompressedFormat != srcInfo.DecompressedFormat)
      ConvertImageData(temp, dstInfo.DecompressedFormat);
    FitToFormat(temp, dstInfo);
    Encode(image, temp, dstInfo);
  }
  else if (srcInfo.IsCompressed)
  {
    TImageData temp = Decoded(image, srcInfo);
    ConvertImageData(temp, dstInfo.Format);
    image = std::move(temp);
  }
  else
  {
    TImageData temp = image;
    ConvertImageData(temp, dstInfo.DecompressedFormat);
    FitToFormat(temp, dstInfo);
    Encode(image, temp, dstInfo);
  }
}
