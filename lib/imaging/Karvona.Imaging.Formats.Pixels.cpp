// Single-pixel access of every plain format and the half-float conversions.
// The arithmetic (truncating divisions, rounding to even) is what stored
// files and later conversions compare against, so it is kept step for step.
#include "lib/imaging/Karvona.Imaging.Formats.Internal.h"

#include "lib/imaging/Karvona.Imaging.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// Reads and writes one pixel at a time and converts between half and single floats. The
// class-specific readers and writers move a pixel to or from an intermediate: 16-bit channels, a
// 64-bit grey with separate alpha, floats or a palette index. The Common functions build on them
// to offer 32-bit and float colours for the format classes, while the later hook sets handle
// particular layouts directly with the same signatures. Everything needed comes in through the
// format info and palette arguments, and no state is kept. Two small helpers for rows and 16-bit
// pixels end the file.
template <class T>
T Load(const uint8_t* p)
{
  T v;
  // Copying bytes avoids the alignment and aliasing rules that a pointer cast would break, as
  // pixels can start at odd addresses. Multi-byte values are in the machine's byte order.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The number of bytes written follows from the type of v, so callers cast to the exact pixel or
// channel width first.
template <class T>
void Store(uint8_t* p, T v)
{
  std::memcpy(p, &v, sizeof v);
}

// A colour just taken from a pixel of either kind (channels or floats): a
// format without alpha reads as opaque, and red and blue come back in order.
template <class TColor, class TChannel>
TColor AsRead(TColor c, const TImageFormatInfo& info, TChannel opaque)
{
  // This replaces whatever the unused bits held, so a stray fourth byte cannot make a pixel
  // transparent.
  if (!info.HasAlpha)
    c.A = opaque;
  if (info.IsRedBlueSwapped)
    std::swap(c.R, c.B);
  return c;
}

// Scales a field to a byte with truncation and then moves it to the high byte. In a 5-bit field,
// 31 gives 255 and 65280, while 16 gives 131 and 33536. max must not be zero, even for a channel
// the format lacks, because ReadChannelPixel calls this for all four.
uint16_t ChannelFromMask(uint32_t value, uint32_t mask, uint8_t shift, uint8_t max)
{
  return uint16_t(((value & mask) >> shift) * 255 / max * 256);
}

// Keeps the top bits of the high byte, without rounding: 33536 has high byte 131, and 131 * 32 /
// 256 gives 16 for 5 bits, the value it was read from. With bits = 0 the result is 0, so an absent
// channel adds nothing to the pixel.
uint32_t ChannelToMask(uint16_t value, uint8_t bits, uint8_t shift)
{
  return ((uint32_t(value >> 8) << bits) >> 8) << shift;
}

uint64_t GrayTop16(uint64_t top16)
{
  return top16 << 48;
}

// The uint16_t return type matters: Store takes its width from it and so writes two bytes.
uint16_t Top16(uint64_t gray)
{
  return uint16_t(gray >> 48);
}
} // namespace

// ---------------------------------------------------------------------------
// Rounding helpers shared with the converters

uint8_t Clamp8(float value)
{
  // lrint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives 4.
  // Limiting comes after rounding and before the cast, so 300 becomes 255 instead of wrapping to
  // 44.
  const long rounded = std::lrint(value);
  return uint8_t(std::clamp<long>(rounded, 0, 255));
}

uint16_t Clamp16(float value)
{
  const long rounded = std::lrint(value);
  return uint16_t(std::clamp<long>(rounded, 0, 65535));
}

// The scale of the result is that of the input, so it serves bytes and 16-bit values alike. There
// is no upper limit; callers apply their own before narrowing.
uint32_t RoundedLuma(double r, double g, double b)
{
  const double luma = double(LumaRed) * r + double(LumaGreen) * g + double(LumaBlue) * b;
  // Negative sums are raised to zero first, since the unsigned cast would turn them into huge
  // values.
  return uint32_t(std::max(0L, std::lrint(luma)));
}

// ---------------------------------------------------------------------------
// Half floats

float HalfToFloat(uint16_t half)
{
  const uint32_t s = uint32_t(half >> 15) << 31;
  int32_t e = (half >> 10) & 0x1F;
  uint32_t m = half & 0x3FF;
  uint32_t bits;
  // Normal numbers only need the exponent moved from bias 15 to bias 127, a difference of 112:
  // 0x3C00 has e = 15, which becomes 127, the value 1.0.
  if (e > 0 && e < 31)
    bits = s | uint32_t(e + 112) << 23 | m << 13;
  else if (e == 0 && m == 0)
    bits = s;
  else if (e == 0)
  {
    // A subnormal half has no implicit leading one, so the mantissa is shifted until one appears
    // at bit 10. m is not zero here, which guarantees the loop ends.
    while (!(m & 0x400))
    {
      m <<= 1;
      --e;
    }
    // Subnormals share the scale of exponent 1, not 0, hence the extra step. For 0x0001, ten
    // shifts leave e = -10, then -9, and 103 as the float exponent, which is 2^-24.
    ++e;
    // The leading one is implicit in a normal float and must not be stored.
    m &= ~0x400u;
    bits = s | uint32_t(e + 112) << 23 | m << 13;
  }
  else
    bits = s | 0x7F800000u | m << 13;
  // Exponent 31 took the last branch: a zero mantissa gives infinity and any other a NaN with its
  // payload kept.
  return std::bit_cast<float>(bits);
}

uint16_t FloatToHalf(float value)
{
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t s = (bits >> 16) & 0x8000;
  // Rebased to the half's bias, so 1..30 is the normal range of a half and 143 marks infinity or
  // NaN.
  int32_t e = int32_t((bits >> 23) & 0xFF) - 112;
  uint32_t m = bits & 0x7FFFFF;
  // The addition lets a rounding carry run from the mantissa into the exponent, as it should: a
  // mantissa of 0x7FFFFF rounds up to the next power of two. Stopping below 30 keeps that carry
  // from producing infinity; exponent 30 is treated further down.
  if (e > 0 && e < 30)
    return uint16_t(s + (uint32_t(e) << 10) + ((m + 0x1000) >> 13));
  if (bits == 0)
    return 0;
  if (e <= 0)
  {
    // Magnitudes under 2^-25 are too small for the smallest subnormal and become positive zero,
    // whatever their sign.
    if (e < -10)
      return 0;
    // The implicit one is made explicit and shifted into subnormal position: 2^-24 has e = -9, so
    // 0x800000 >> 10 is 0x2000, which ends as mantissa 1.
    m = (m | 0x800000) >> (1 - e);
    // Bit 12 is the first one dropped, so this rounds halves up. A carry into bit 10 of the result
    // yields the smallest normal half, which is correct as it stands.
    if (m & 0x1000)
      m += 0x2000;
    return uint16_t(s | (m >> 13));
  }
  if (e == 143)
    return uint16_t(m == 0 ? s | 0x7C00 : s | 0x7C00 | (m >> 13));
  if (m & 0x1000)
  {
    m += 0x2000;
    // Rounding overflowed the mantissa, so it restarts at zero with the next exponent. 65520 goes
    // this way, reaches exponent 31 and becomes infinity below, while 65519 still rounds to 65504,
    // the largest finite half.
    if (m & 0x800000)
    {
      m = 0;
      ++e;
    }
  }
  if (e > 30)
    return uint16_t(s | 0x7C00);
  return uint16_t(s | uint32_t(e) << 10 | m >> 13);
}

// ---------------------------------------------------------------------------
// Intermediates

TColorWordRec ReadChannelPixel(const uint8_t* bits, const TImageFormatInfo& info)
{
  TColorWordRec c;
  // The pixel size alone picks the layout: packed fields, bytes or words, with blue at the lowest
  // address in the last two.
  switch (info.BytesPerPixel)
  {
  case 1:
  case 2:
  {
    const uint32_t v = info.BytesPerPixel == 1 ? bits[0] : Load<uint16_t>(bits);
    // One- and two-byte channel formats must supply a mask table, as it is dereferenced without a
    // test.
    const TChannelMasks& m = *info.ChannelMasks;
    c.A = ChannelFromMask(v, m.AMask, m.AShift, m.AMax);
    c.R = ChannelFromMask(v, m.RMask, m.RShift, m.RMax);
    c.G = ChannelFromMask(v, m.GMask, m.GShift, m.GMax);
    c.B = ChannelFromMask(v, m.BMask, m.BShift, m.BMax);
    break;
  }
  case 3:
  case 4:
    // Multiplying by 65535 / 255 is multiplying by 257, so 255 reaches the full 65535. Packed
    // fields above stop at 65280.
    c.B = uint16_t(bits[0] * 65535 / 255);
    c.G = uint16_t(bits[1] * 65535 / 255);
    c.R = uint16_t(bits[2] * 65535 / 255);
    if (info.BytesPerPixel == 4)
      c.A = uint16_t(bits[3] * 65535 / 255);
    break;
  case 6:
  case 8:
    c.B = Load<uint16_t>(bits);
    c.G = Load<uint16_t>(bits + 2);
    c.R = Load<uint16_t>(bits + 4);
    if (info.BytesPerPixel == 8)
      c.A = Load<uint16_t>(bits + 6);
    break;
  }
  // Three- and six-byte pixels set no alpha in the switch and get theirs here.
  return AsRead(c, info, 65535);
}

void WriteChannelPixel(uint8_t* bits, const TImageFormatInfo& info, TColorWordRec c)
{
  // Swapping before the write mirrors AsRead, which swaps after the read. c is a copy, so the
  // caller's colour is unaffected.
  if (info.IsRedBlueSwapped)
    std::swap(c.R, c.B);
  switch (info.BytesPerPixel)
  {
  case 1:
  case 2:
  {
    const TChannelMasks& m = *info.ChannelMasks;
    const uint32_t v = ChannelToMask(c.A, m.ABits, m.AShift) | ChannelToMask(c.R, m.RBits, m.RShift) |
                       ChannelToMask(c.G, m.GBits, m.GShift) | ChannelToMask(c.B, m.BBits, m.BShift);
    if (info.BytesPerPixel == 1)
      bits[0] = uint8_t(v);
    else
      Store(bits, uint16_t(v));
    break;
  }
  case 3:
  case 4:
    // The division truncates but exactly reverses the widening on read: 128 was read as 32896 and
    // is written as 128, while 32895 would give 127.
    bits[0] = uint8_t(c.B * 255 / 65535);
    bits[1] = uint8_t(c.G * 255 / 65535);
    bits[2] = uint8_t(c.R * 255 / 65535);
    if (info.BytesPerPixel == 4)
      bits[3] = uint8_t(c.A * 255 / 65535);
    break;
  case 6:
  case 8:
    Store(bits, c.B);
    Store(bits + 2, c.G);
    Store(bits + 4, c.R);
    if (info.BytesPerPixel == 8)
      Store(bits + 6, c.A);
    break;
  }
}

void ReadGrayPixel(const uint8_t* bits, const TImageFormatInfo& info, uint64_t& gray, uint16_t& alpha)
{
  gray = 0;
  alpha = 0;
  switch (info.BytesPerPixel)
  {
  case 1:
    gray = GrayTop16(bits[0] * 65535 / 255);
    break;
  case 2:
    // Two bytes can mean grey plus alpha, with grey first, or one 16-bit grey; HasAlpha tells them
    // apart. The four-byte case below splits in the same way.
    if (info.HasAlpha)
    {
      alpha = uint16_t(bits[1] * 65535 / 255);
      gray = GrayTop16(bits[0] * 65535 / 255);
    }
    else
      gray = GrayTop16(Load<uint16_t>(bits));
    break;
  case 4:
    if (info.HasAlpha)
    {
      alpha = Load<uint16_t>(bits + 2);
      gray = GrayTop16(Load<uint16_t>(bits));
    }
    else
      gray = uint64_t(Load<uint32_t>(bits)) << 32;
    break;
  case 8:
    gray = Load<uint64_t>(bits);
    break;
  }
  if (!info.HasAlpha)
    alpha = 65535;
}

void WriteGrayPixel(uint8_t* bits, const TImageFormatInfo& info, uint64_t gray, uint16_t alpha)
{
  // Narrower targets take the top of the 64-bit grey and cut the rest without rounding. Alpha is
  // ignored where the format has none.
  switch (info.BytesPerPixel)
  {
  case 1:
    bits[0] = uint8_t(Top16(gray) * 255 / 65535);
    break;
  case 2:
    if (info.HasAlpha)
    {
      bits[1] = uint8_t(alpha * 255 / 65535);
      bits[0] = uint8_t(Top16(gray) * 255 / 65535);
    }
    else
      Store(bits, Top16(gray));
    break;
  case 4:
    if (info.HasAlpha)
    {
      Store(bits + 2, alpha);
      Store(bits, Top16(gray));
    }
    else
      Store(bits, uint32_t(gray >> 32));
    break;
  case 8:
    Store(bits, gray);
    break;
  }
}

TColorFPRec ReadFloatPixel(const uint8_t* bits, const TImageFormatInfo& info)
{
  TColorFPRec c;
  switch (info.BytesPerPixel)
  {
  // Single-channel formats carry their value in R.
  case 4:
    c.R = Load<float>(bits);
    break;
  case 16:
    c.B = Load<float>(bits);
    c.G = Load<float>(bits + 4);
    c.R = Load<float>(bits + 8);
    c.A = Load<float>(bits + 12);
    break;
  case 2:
    c.R = HalfToFloat(Load<uint16_t>(bits));
    break;
  case 8:
    c.B = HalfToFloat(Load<uint16_t>(bits));
    c.G = HalfToFloat(Load<uint16_t>(bits + 2));
    c.R = HalfToFloat(Load<uint16_t>(bits + 4));
    c.A = HalfToFloat(Load<uint16_t>(bits + 6));
    break;
  }
  return AsRead(c, info, 1.0f);
}

void WriteFloatPixel(uint8_t* bits, const TImageFormatInfo& info, TColorFPRec c)
{
  // Values are stored without limiting, and single-channel formats keep R alone, so a caller
  // writing a grey must put it in R.
  if (info.IsRedBlueSwapped)
    std::swap(c.R, c.B);
  switch (info.BytesPerPixel)
  {
  case 4:
    Store(bits, c.R);
    break;
  case 16:
    Store(bits, c.B);
    Store(bits + 4, c.G);
    Store(bits + 8, c.R);
    Store(bits + 12, c.A);
    break;
  case 2:
    Store(bits, FloatToHalf(c.R));
    break;
  case 8:
    Store(bits, FloatToHalf(c.B));
    Store(bits + 2, FloatToHalf(c.G));
    Store(bits + 4, FloatToHalf(c.R));
    Store(bits + 6, FloatToHalf(c.A));
    break;
  }
}

uint32_t ReadIndexPixel(const uint8_t* bits, const TImageFormatInfo&)
{
  return bits[0];
}

// The index is cut to the pixel's width, so the caller must pass one that fits.
void WriteIndexPixel(uint8_t* bits, const TImageFormatInfo& info, uint32_t index)
{
  switch (info.BytesPerPixel)
  {
  case 1:
    bits[0] = uint8_t(index);
    break;
  case 2:
    Store(bits, uint16_t(index));
    break;
  case 4:
    Store(bits, index);
    break;
  }
}

// ---------------------------------------------------------------------------
// Common hook set

TColor32Rec CommonReadPixel32(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette)
{
  // The two exact formats are tested first as shortcuts; the class tests follow, and channel
  // formats are what is left.
  if (info.Format == ImageFormat::A8R8G8B8)
    return TColor32Rec::FromColor(Load<uint32_t>(bits));
  if (info.Format == ImageFormat::R8G8B8)
    return {bits[0], bits[1], bits[2], 255};
  if (info.IsFloat)
  {
    const TColorFPRec f = ReadFloatPixel(bits, info);
    // Float channels beyond 0..1 are limited to 0..255 by Clamp8.
    return {Clamp8(f.B * 255), Clamp8(f.G * 255), Clamp8(f.R * 255), Clamp8(f.A * 255)};
  }
  if (info.IsGray)
  {
    uint64_t gray;
    uint16_t alpha;
    ReadGrayPixel(bits, info, gray, alpha);
    const uint8_t g = uint8_t(Top16(gray) * 255 / 65535);
    return {g, g, g, uint8_t(alpha * 255 / 65535)};
  }
  // Without a palette the result is a default-built colour, so reading tolerates null where
  // writing asserts.
  if (info.IsIndexed)
    return palette ? palette[ReadIndexPixel(bits, info)] : TColor32Rec();
  const TColorWordRec c = ReadChannelPixel(bits, info);
  return {uint8_t(c.B * 255 / 65535), uint8_t(c.G * 255 / 65535), uint8_t(c.R * 255 / 65535),
          uint8_t(c.A * 255 / 65535)};
}

void CommonWritePixel32(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette, TColor32Rec color)
{
  if (info.Format == ImageFormat::A8R8G8B8)
    Store(bits, color.Color());
  else if (info.Format == ImageFormat::R8G8B8)
  {
    bits[0] = color.B;
    bits[1] = color.G;
    bits[2] = color.R;
  }
  else if (info.IsFloat)
  {
    constexpr float f = 1.0f / 255;
    WriteFloatPixel(bits, info, {color.B * f, color.G * f, color.R * f, color.A * f});
  }
  else if (info.IsGray)
  {
    // Widening by 257 lets a one-byte grey target get back exactly the rounded luma: 200 becomes
    // 51400, then 200 again.
    const uint64_t top16 = uint64_t(RoundedLuma(color.R, color.G, color.B)) * 65535 / 255;
    WriteGrayPixel(bits, info, GrayTop16(std::min<uint64_t>(top16, 65535)), uint16_t(color.A * 65535 / 255));
  }
  else if (info.IsIndexed)
  {
    KARVONA_IMAGING_ASSERT(palette != nullptr);
    // The palette is only searched, not extended, so the pixel receives the index of an existing
    // entry.
    WriteIndexPixel(bits, info, uint32_t(FindPaletteColor(palette, info.PaletteSize, color)));
  }
  else
    WriteChannelPixel(bits, info,
                      {uint16_t(color.B * 65535 / 255), uint16_t(color.G * 65535 / 255),
                       uint16_t(color.R * 65535 / 255), uint16_t(color.A * 65535 / 255)});
}

TColorFPRec CommonReadPixelFloat(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette)
{
  // Float pixels are returned as stored, including values outside 0..1.
  if (info.IsFloat)
    return ReadFloatPixel(bits, info);
  if (info.IsGray)
  {
    uint64_t gray;
    uint16_t alpha;
    ReadGrayPixel(bits, info, gray, alpha);
    // Only the top 16 bits of the grey count, as in GrayToFloat.
    const float g = Top16(gray) * Inv65535;
    return {g, g, g, alpha * Inv65535};
  }
  if (info.IsIndexed)
  {
    const TColor32Rec c = palette ? palette[ReadIndexPixel(bits, info)] : TColor32Rec();
    return {c.B * Inv255, c.G * Inv255, c.R * Inv255, c.A * Inv255};
  }
  const TColorWordRec c = ReadChannelPixel(bits, info);
  return {c.B * Inv65535, c.G * Inv65535, c.R * Inv65535, c.A * Inv65535};
}

void CommonWritePixelFloat(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette,
                           TColorFPRec color)
{
  if (info.IsFloat)
    WriteFloatPixel(bits, info, color);
  else if (info.IsGray)
  {
    const uint16_t alpha = Clamp16(color.A * 65535);
    // Channels are weighted without limiting, so one above 1 can make up for darker ones; Clamp16
    // then limits only the sum.
    const double luma = double(LumaRed) * color.R + double(LumaGreen) * color.G + double(LumaBlue) * color.B;
    const uint16_t gray = Clamp16(float(luma * 65535));
    WriteGrayPixel(bits, info, GrayTop16(gray), alpha);
  }
  else if (info.IsIndexed)
  {
    KARVONA_IMAGING_ASSERT(palette != nullptr);
    // The search compares 32-bit colours, so the float is first rounded and limited to bytes.
    const TColor32Rec c{Clamp8(color.B * 255), Clamp8(color.G * 255), Clamp8(color.R * 255), Clamp8(color.A * 255)};
    WriteIndexPixel(bits, info, uint32_t(FindPaletteColor(palette, info.PaletteSize, c)));
  }
  else
    WriteChannelPixel(bits, info,
                      {Clamp16(color.B * 65535), Clamp16(color.G * 65535), Clamp16(color.R * 65535),
                       Clamp16(color.A * 65535)});
}

// ---------------------------------------------------------------------------
// A8R8G8B8 hook set

TColor32Rec A8R8G8B8ReadPixel32(const uint8_t* bits, const TImageFormatInfo&, const TColor32Rec*)
{
  // The pixel bytes are in the field order of the record: blue, green, red, alpha.
  return {bits[0], bits[1], bits[2], bits[3]};
}

void A8R8G8B8WritePixel32(uint8_t* bits, const TImageFormatInfo&, const TColor32Rec*, TColor32Rec color)
{
  // Writes the record's bytes as they lie in memory, so this depends on TColor32Rec having the
  // layout of the pixel.
  Store(bits, color);
}

TColorFPRec A8R8G8B8ReadPixelFloat(const uint8_t* bits, const TImageFormatInfo&, const TColor32Rec*)
{
  return {bits[0] * Inv255, bits[1] * Inv255, bits[2] * Inv255, bits[3] * Inv255};
}

void A8R8G8B8WritePixelFloat(uint8_t* bits, const TImageFormatInfo&, const TColor32Rec*, TColorFPRec color)
{
  bits[0] = Clamp8(color.B * 255);
  bits[1] = Clamp8(color.G * 255);
  bits[2] = Clamp8(color.R * 255);
  bits[3] = Clamp8(color.A * 255);
}

// ---------------------------------------------------------------------------
// Byte-channel hook set (Gray8, A8Gray8, R8G8B8, X8R8G8B8)

TColor32Rec ByteChannelReadPixel32(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec*)
{
  // Alpha, where present, is the byte after the grey. The test matters because a Gray8 pixel has
  // no second byte to read.
  if (info.IsGray)
    return {bits[0], bits[0], bits[0], info.HasAlpha ? bits[1] : uint8_t(255)};
  return {bits[0], bits[1], bits[2], 255};
}

void ByteChannelWritePixel32(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec*, TColor32Rec color)
{
  if (info.IsGray)
  {
    if (info.HasAlpha)
      bits[1] = color.A;
    bits[0] = uint8_t(std::min<uint32_t>(RoundedLuma(color.R, color.G, color.B), 255));
  }
  else
  {
    // A four-byte pixel keeps its fourth byte unchanged, and the reader reports 255 regardless of
    // it.
    bits[0] = color.B;
    bits[1] = color.G;
    bits[2] = color.R;
  }
}

TColorFPRec ByteChannelReadPixelFloat(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec*)
{
  if (info.IsGray)
  {
    const float g = bits[0] * Inv255;
    return {g, g, g, info.HasAlpha ? bits[1] * Inv255 : 1.0f};
  }
  return {bits[0] * Inv255, bits[1] * Inv255, bits[2] * Inv255, 1.0f};
}

void ByteChannelWritePixelFloat(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec*, TColorFPRec color)
{
  if (info.IsGray)
  {
    if (info.HasAlpha)
      bits[1] = Clamp8(color.A * 255);
    // The weighted sum stays in double, and rounding and limiting happen once at the end, straight
    // to a byte.
    const double luma = double(LumaRed) * color.R + double(LumaGreen) * color.G + double(LumaBlue) * color.B;
    bits[0] = Clamp8(float(luma * 255));
  }
  else
  {
    bits[0] = Clamp8(color.B * 255);
    bits[1] = Clamp8(color.G * 255);
    bits[2] = Clamp8(color.R * 255);
  }
}

// ---------------------------------------------------------------------------
// 32-bit float hook set

TColorFPRec Float32ReadPixelFloat(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec*)
{
  // R32F must be handled first: its pixel is four bytes long, and the reads below span sixteen.
  // Missing colours read as 0 and alpha as 1.
  if (info.Format == ImageFormat::R32F)
    return {0, 0, Load<float>(bits), 1.0f};
  TColorFPRec c{Load<float>(bits), Load<float>(bits + 4), Load<float>(bits + 8), Load<float>(bits + 12)};
  if (info.Format == ImageFormat::A32B32G32R32F)
    std::swap(c.R, c.B);
  return c;
}

void Float32WritePixelFloat(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec*, TColorFPRec color)
{
  if (info.Format == ImageFormat::R32F)
  {
    // Returning here keeps the sixteen-byte write from running over the following pixels.
    Store(bits, color.R);
    return;
  }
  if (info.Format == ImageFormat::A32B32G32R32F)
    std::swap(color.R, color.B);
  Store(bits, color.B);
  Store(bits + 4, color.G);
  Store(bits + 8, color.R);
  Store(bits + 12, color.A);
}

// ---------------------------------------------------------------------------
// File-format helpers

void CopyStridedRows(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bytesPerPixel,
                     int64_t srcPitch)
{
  // Widening before the multiplication avoids 32-bit overflow on large rows.
  const size_t rowBytes = size_t(width) * size_t(bytesPerPixel);
  // Rows are packed in dst but srcPitch apart in src: at width 3 with 3 bytes per pixel and pitch
  // 12, row 2 moves from offset 24 to offset 18. The pitch is signed, so a negative one walks
  // upward in memory from a src that points at the last stored row.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(dst + size_t(y) * rowBytes, src + y * srcPitch, rowBytes);
}

bool Has16BitAlphaBitSet(int64_t count, const uint8_t* pixels)
{
  // Stops at the first pixel with its top bit set; an empty run gives false.
  for (int64_t i = 0; i < count; ++i)
    if (Load<uint16_t>(pixels + 2 * i) & 0x8000)
      return true;
  return false;
}
