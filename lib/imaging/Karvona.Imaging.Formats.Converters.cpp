// The sixteen run converters, chosen by the classes of the two formats.
#include "lib/imaging/Karvona.Imaging.Formats.Internal.h"

#include "lib/imaging/Karvona.Imaging.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
// Turns a run of adjacent pixels from one format into another. ConvertPixels classifies both
// formats with ClassOf and picks one routine for the pair; apart from the palette reduction, the
// routines hand ForEachPixel a lambda that treats a single pixel. Some pairs of byte layouts get a
// direct byte path, while elsewhere a pixel passes through an intermediate such as 16 bits per
// channel, floats, or a 64-bit grey whose top 16 bits carry the value. No state is kept between
// calls: palettes belong to the caller, and the target palette is used only where the target is
// indexed.
enum class TFormatClass
{
  Indexed,
  Gray,
  Float,
  Channel
};

// The order of the tests decides for a format with several flags: one marked both grey and float
// is handled as grey. Channel is what remains when no flag is set.
TFormatClass ClassOf(const TImageFormatInfo& info)
{
  if (info.IsIndexed)
    return TFormatClass::Indexed;
  if (info.IsGray)
    return TFormatClass::Gray;
  if (info.IsFloat)
    return TFormatClass::Float;
  return TFormatClass::Channel;
}

// The low 48 bits stay zero, so a grey of 0xFFFF becomes 0xFFFF000000000000, not the full 64-bit
// maximum.
constexpr uint64_t GrayFromTop16(uint32_t top16)
{
  return uint64_t(top16) << 48;
}

constexpr uint32_t Top16(uint64_t gray)
{
  return uint32_t(gray >> 48);
}

// A run over both buffers, each stepped by its format's pixel size.
template <class TPerPixel>
void ForEachPixel(int64_t count, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& srcInfo,
                  const TImageFormatInfo& dstInfo, TPerPixel perPixel)
{
  // A count of zero or less touches neither buffer. There is no row padding in the stepping, so
  // padded images must be converted row by row.
  for (int64_t i = 0; i < count; ++i)
  {
    perPixel(src, dst);
    src += srcInfo.BytesPerPixel;
    dst += dstInfo.BytesPerPixel;
  }
}

float Unit(float value)
{
  return std::clamp(value, 0.0f, 1.0f);
}

// Serves both channel and float sources. The palette limit comes from the target format, and the
// channel mask is the library-wide setting at the moment of the call.
void Reduce(int64_t count, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& srcInfo,
            const TImageFormatInfo& dstInfo, TColor32Rec* dstPal)
{
  ReduceColorsToPalette(count, src, dst, srcInfo, dstInfo, dstInfo.PaletteSize,
                        uint8_t(ImagingColorReductionMask()), dstPal, ReduceAction::All);
}

void ChannelToChannel(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                      const TImageFormatInfo& di)
{
  // The direct paths keep the byte order and move the three colour bytes as they are, with no trip
  // through 16 bits.
  if (si.BytesPerPixel == 3 && di.BytesPerPixel == 4)
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      std::memcpy(d, s, 3);
      // Without alpha in the target, the fourth byte keeps whatever the buffer held before.
      if (di.HasAlpha)
        d[3] = 255;
    });
  else if (si.BytesPerPixel == 4 && di.BytesPerPixel == 3)
    ForEachPixel(n, src, dst, si, di, [](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, 3); });
  else
    ForEachPixel(n, src, dst, si, di,
                 [&](const uint8_t* s, uint8_t* d) { WriteChannelPixel(d, di, ReadChannelPixel(s, si)); });
}

void ChannelToGray(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                   const TImageFormatInfo& di)
{
  // Here the luma is formed from the bytes themselves, blue first in memory, and any source alpha
  // is dropped because Gray8 has no place for it.
  if ((si.BytesPerPixel == 3 || si.BytesPerPixel == 4) && di.Format == ImageFormat::Gray8)
    ForEachPixel(n, src, dst, si, di, [](const uint8_t* s, uint8_t* d) {
      d[0] = uint8_t(std::min<uint32_t>(RoundedLuma(s[2], s[1], s[0]), 255));
    });
  else
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      const TColorWordRec c = ReadChannelPixel(s, si);
      // The limit keeps a luma above 65535 from spilling past the 16 bits that GrayFromTop16
      // shifts into place.
      const uint32_t gray = std::min<uint32_t>(RoundedLuma(c.R, c.G, c.B), 65535);
      WriteGrayPixel(d, di, GrayFromTop16(gray), c.A);
    });
}

void ChannelToFloat(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                    const TImageFormatInfo& di)
{
  ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
    const TColorWordRec c = ReadChannelPixel(s, si);
    // The 16-bit range maps to 0..1, so 65535 becomes 1 and a source without alpha, read as 65535,
    // comes out opaque.
    WriteFloatPixel(d, di, {c.B * Inv65535, c.G * Inv65535, c.R * Inv65535, c.A * Inv65535});
  });
}

void GrayToGray(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si, const TImageFormatInfo& di)
{
  if (si.Format == ImageFormat::Gray8 && di.Format == ImageFormat::Gray16)
    ForEachPixel(n, src, dst, si, di, [](const uint8_t* s, uint8_t* d) {
      // Shifting up by 8 is undone exactly by the opposite path below: 255 becomes 65280, and
      // 65280 >> 8 is 255 again.
      const uint16_t v = uint16_t(s[0] * 256);
      std::memcpy(d, &v, 2);
    });
  else if (si.Format == ImageFormat::Gray16 && di.Format == ImageFormat::Gray8)
    ForEachPixel(n, src, dst, si, di, [](const uint8_t* s, uint8_t* d) {
      uint16_t v;
      std::memcpy(&v, s, 2);
      d[0] = uint8_t(v >> 8);
    });
  else
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      // The full 64-bit grey is passed on here, so wide grey formats keep their low bits when both
      // sides have room for them.
      uint64_t gray;
      uint16_t alpha;
      ReadGrayPixel(s, si, gray, alpha);
      WriteGrayPixel(d, di, gray, alpha);
    });
}

void GrayToChannel(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                   const TImageFormatInfo& di)
{
  if (si.Format == ImageFormat::Gray8 && (di.BytesPerPixel == 3 || di.BytesPerPixel == 4))
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      // Equal channels make a neutral colour, so red and blue order does not matter on this path.
      d[0] = d[1] = d[2] = s[0];
      if (di.BytesPerPixel == 4 && di.HasAlpha)
        d[3] = 255;
    });
  else
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      uint64_t gray;
      uint16_t alpha;
      ReadGrayPixel(s, si, gray, alpha);
      // Only the top 16 bits survive, which is all a channel intermediate can hold.
      const uint16_t g = uint16_t(Top16(gray));
      WriteChannelPixel(d, di, {g, g, g, alpha});
    });
}

void GrayToFloat(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                 const TImageFormatInfo& di)
{
  ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
    uint64_t gray;
    uint16_t alpha;
    ReadGrayPixel(s, si, gray, alpha);
    // Precision is limited to 16 bits even for wider grey sources. With the value in all three
    // channels, a single-channel float target, which stores R, still receives the grey.
    const float g = Top16(gray) * Inv65535;
    WriteFloatPixel(d, di, {g, g, g, alpha * Inv65535});
  });
}

void GrayToIndexed(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                   const TImageFormatInfo& di, TColor32Rec* dstPal)
{
  // The ramp replaces the caller's target palette, even when the run is empty. The indices written
  // below have a meaning only against this ramp.
  FillGrayPalette(dstPal, di.PaletteSize);
  if (si.Format == ImageFormat::Gray8 && di.Format == ImageFormat::Index8)
  {
    // With 256 entries the grey byte is already its own index.
    ForEachPixel(n, src, dst, si, di, [](const uint8_t* s, uint8_t* d) { d[0] = s[0]; });
    return;
  }
  // The palette is a grey ramp of a power-of-two size: keep the top bits.
  const int shift = 16 - std::countr_zero(uint32_t(di.PaletteSize));
  // With 256 entries the shift is 8, so grey 0x8000 gives index 128; with 16 entries it is 12 and
  // gives 8. A palette above 65536 entries makes the shift negative, hence the left shift, since
  // shifting by a negative count is undefined. Alpha is dropped.
  ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
    uint64_t gray;
    uint16_t alpha;
    ReadGrayPixel(s, si, gray, alpha);
    WriteIndexPixel(d, di, shift >= 0 ? Top16(gray) >> shift : Top16(gray) << -shift);
  });
}

void FloatToChannel(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                    const TImageFormatInfo& di)
{
  ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
    const TColorFPRec c = ReadFloatPixel(s, si);
    // Limiting to 0..1 before scaling sends 2.5 to 65535 and -1 to 0, and keeps huge floats away
    // from the integer rounding. 0.5 gives 32767.5, which ties to the even 32768.
    WriteChannelPixel(d, di,
                      {Clamp16(Unit(c.B) * 65535), Clamp16(Unit(c.G) * 65535), Clamp16(Unit(c.R) * 65535),
                       Clamp16(Unit(c.A) * 65535)});
  });
}

void FloatToGray(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                 const TImageFormatInfo& di)
{
  ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
    const TColorFPRec c = ReadFloatPixel(s, si);
    const uint16_t alpha = Clamp16(Unit(c.A) * 65535);
    // Each channel is limited before weighting, so excess in one cannot brighten the grey: R = 4
    // with G = B = 0 counts as R = 1 and gives 0.299, stored as 19595. CommonWritePixelFloat
    // limits only the finished sum and would give 65535 for the same colour.
    const double luma =
        double(LumaRed) * Unit(c.R) + double(LumaGreen) * Unit(c.G) + double(LumaBlue) * Unit(c.B);
    WriteGrayPixel(d, di, GrayFromTop16(Clamp16(float(luma * 65535))), alpha);
  });
}

void FloatToFloat(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                  const TImageFormatInfo& di)
{
  // No limiting to 0..1 here: values outside that range pass from float to float, subject only to
  // the range of half floats.
  ForEachPixel(n, src, dst, si, di,
               [&](const uint8_t* s, uint8_t* d) { WriteFloatPixel(d, di, ReadFloatPixel(s, si)); });
}

void IndexedToIndexed(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                      const TImageFormatInfo& di, const TColor32Rec* srcPal, TColor32Rec* dstPal)
{
  // Indices are carried over without remapping, which is why the palette has to travel with them.
  ForEachPixel(n, src, dst, si, di, [](const uint8_t* s, uint8_t* d) { d[0] = s[0]; });
  // The smaller size bounds the copy so neither palette is overrun; target entries beyond it keep
  // their old contents.
  std::copy_n(srcPal, std::min(si.PaletteSize, di.PaletteSize), dstPal);
}

void IndexedToChannel(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                      const TImageFormatInfo& di, const TColor32Rec* srcPal)
{
  if (si.Format == ImageFormat::Index8 &&
      (di.Format == ImageFormat::R8G8B8 || di.Format == ImageFormat::A8R8G8B8))
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      // The pixel byte picks the palette entry, so the source palette must cover every index that
      // occurs in the run.
      const TColor32Rec& c = srcPal[s[0]];
      d[0] = c.B;
      d[1] = c.G;
      d[2] = c.R;
      if (di.Format == ImageFormat::A8R8G8B8)
        d[3] = c.A;
    });
  else
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      const TColor32Rec& c = srcPal[ReadIndexPixel(s, si)];
      // A palette byte becomes the high byte of the 16-bit channel: 255 gives 65280. One- and
      // two-byte targets use just that high byte, so they see the palette value unchanged.
      WriteChannelPixel(d, di,
                        {uint16_t(c.B * 256), uint16_t(c.G * 256), uint16_t(c.R * 256), uint16_t(c.A * 256)});
    });
}

void IndexedToGray(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                   const TImageFormatInfo& di, const TColor32Rec* srcPal)
{
  if (si.Format == ImageFormat::Index8 && di.Format == ImageFormat::Gray8)
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      const TColor32Rec& c = srcPal[s[0]];
      d[0] = uint8_t(std::min<uint32_t>(RoundedLuma(c.R, c.G, c.B), 255));
    });
  else
    ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
      const TColor32Rec& c = srcPal[ReadIndexPixel(s, si)];
      // Luma is rounded at byte precision and then widened, multiplying before dividing so nothing
      // is lost: 128 becomes 32896. The result therefore has at most 256 levels, whatever the
      // target width.
      const uint32_t gray = std::min<uint32_t>(RoundedLuma(c.R, c.G, c.B) * 65535 / 255, 65535);
      WriteGrayPixel(d, di, GrayFromTop16(gray), uint16_t(c.A * 256));
    });
}

void IndexedToFloat(int64_t n, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& si,
                    const TImageFormatInfo& di, const TColor32Rec* srcPal)
{
  ForEachPixel(n, src, dst, si, di, [&](const uint8_t* s, uint8_t* d) {
    const TColor32Rec& c = srcPal[ReadIndexPixel(s, si)];
    // Palette bytes scale by 1/255 directly, without the 16-bit step, so 255 maps to 1.
    WriteFloatPixel(d, di, {c.B * Inv255, c.G * Inv255, c.R * Inv255, c.A * Inv255});
  });
}
} // namespace

// Both buffers must hold numPixels whole pixels of their own format. The source class picks the
// outer case, the target class the inner one.
void ConvertPixels(int64_t numPixels, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& srcInfo,
                   const TImageFormatInfo& dstInfo, const TColor32Rec* srcPal, TColor32Rec* dstPal)
{
  KARVONA_IMAGING_ASSERT(!srcInfo.IsCompressed && !dstInfo.IsCompressed);
  const TFormatClass from = ClassOf(srcInfo);
  const TFormatClass to = ClassOf(dstInfo);
  // A palette is required only on a side that is indexed; for other classes the pointer is not
  // used and may be null.
  KARVONA_IMAGING_ASSERT(from != TFormatClass::Indexed || srcPal != nullptr);
  KARVONA_IMAGING_ASSERT(to != TFormatClass::Indexed || dstPal != nullptr);
  using C = TFormatClass;
  switch (from)
  {
  case C::Channel:
    switch (to)
    {
    case C::Channel: return ChannelToChannel(numPixels, src, dst, srcInfo, dstInfo);
    case C::Gray: return ChannelToGray(numPixels, src, dst, srcInfo, dstInfo);
    case C::Float: return ChannelToFloat(numPixels, src, dst, srcInfo, dstInfo);
    case C::Indexed: return Reduce(numPixels, src, dst, srcInfo, dstInfo, dstPal);
    }
    // Reached only if the target class matched no case, since each inner case returns.
    break;
  case C::Gray:
    switch (to)
    {
    case C::Channel: return GrayToChannel(numPixels, src, dst, srcInfo, dstInfo);
    case C::Gray: return GrayToGray(numPixels, src, dst, srcInfo, dstInfo);
    case C::Float: return GrayToFloat(numPixels, src, dst, srcInfo, dstInfo);
    case C::Indexed: return GrayToIndexed(numPixels, src, dst, srcInfo, dstInfo, dstPal);
    }
    break;
  case C::Float:
    switch (to)
    {
    case C::Channel: return FloatToChannel(numPixels, src, dst, srcInfo, dstInfo);
    case C::Gray: return FloatToGray(numPixels, src, dst, srcInfo, dstInfo);
    case C::Float: return FloatToFloat(numPixels, src, dst, srcInfo, dstInfo);
    case C::Indexed: return Reduce(numPixels, src, dst, srcInfo, dstInfo, dstPal);
    }
    break;
  case C::Indexed:
    switch (to)
    {
    case C::Channel: return IndexedToChannel(numPixels, src, dst, srcInfo, dstInfo, srcPal);
    case C::Gray: return IndexedToGray(numPixels, src, dst, srcInfo, dstInfo, srcPal);
    case C::Float: return IndexedToFloat(numPixels, src, dst, srcInfo, dstInfo, srcPal);
    case C::Indexed: return IndexedToIndexed(numPixels, src, dst, srcInfo, dstInfo, srcPal, dstPal);
    }
    break;
  }
}
