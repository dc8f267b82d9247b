// The format records and the table every image routine finds them in.
#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <limits>
#include <vector>

namespace
{
// Each pixel format is described by one constant record, and code elsewhere reaches it by id
// through FindImageFormatInfo. MakeInfo turns a row of FormatRecords into a record, picking the
// size functions from the flags and the pixel accessors from a hook set; FillImageFormatTable then
// stores pointers to those records by id. Both the records and the module's table are built on
// first use and last until the program ends, so the pointers can be kept. PlainDataSize looks its
// format up in that same table, so it may be stored while the table is being built but not called,
// and it returns 0 for an unknown id.
int64_t PlainDataSize(TImageFormat format, int64_t width, int64_t height)
{
  const TImageFormatInfo* info = FindImageFormatInfo(format);
  return info ? width * height * info->BytesPerPixel : 0;
}

// Blocks are four pixels wide and high: 5 becomes 8, while 8 and 0 stay as they are.
int64_t RoundUpToBlock(int64_t value)
{
  return (value + 3) / 4 * 4;
}

// Partial blocks are stored whole. A 5 x 5 image counts as 8 x 8 = 64 pixels, which takes 32 bytes
// in DXT1 or ATI1N, 16 in BTC and 64 in the remaining block formats.
int64_t CompressedDataSize(TImageFormat format, int64_t width, int64_t height)
{
  const int64_t pixels = RoundUpToBlock(width) * RoundUpToBlock(height);
  switch (format)
  {
  case ImageFormat::DXT1:
  case ImageFormat::ATI1N:
    return pixels / 2;
  case ImageFormat::BTC:
    return pixels / 4;
  default:
    return pixels;
  }
}

// Does nothing, so that plain formats have a hook to call just like the compressed ones.
void PlainAdjustDimensions(TImageFormat, int32_t&, int32_t&) {}

void CompressedAdjustDimensions(TImageFormat, int32_t& width, int32_t& height)
{
  // The largest multiple of four that fits in 32 bits is 2147483644; anything above it would round
  // up past the type's range. Both sides are checked before either is changed, so a throw leaves
  // the dimensions as they were.
  constexpr int32_t largest = std::numeric_limits<int32_t>::max() / 4 * 4;
  if (width > largest || height > largest)
    throw EImagingError("Image dimensions exceed the block-compressed range");
  width = int32_t(RoundUpToBlock(width));
  height = int32_t(RoundUpToBlock(height));
}

// Packs the channels upwards from bit 0 in the order blue, green, red, alpha. For 5-6-5 the shifts
// are 0, 5 and 11, and the masks are 0x1F, 0x7E0 and 0xF800.
constexpr TChannelMasks MakeMasks(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
  TChannelMasks m;
  m.ABits = a;
  m.RBits = r;
  m.GBits = g;
  m.BBits = b;
  m.BShift = 0;
  m.GShift = b;
  m.RShift = uint8_t(g + b);
  m.AShift = uint8_t(r + g + b);
  m.BMask = (1u << b) - 1;
  m.GMask = ((1u << g) - 1) << m.GShift;
  m.RMask = ((1u << r) - 1) << m.RShift;
  m.AMask = ((1u << a) - 1) << m.AShift;
  // A channel of n bits has the maximum 2^n - 1, so 6 bits give 63. A missing channel gets 1
  // instead of 0, so the maximum is never zero, while its mask stays 0.
  auto max = [](uint8_t bits) { return uint8_t(bits ? (1u << bits) - 1 : 1); };
  m.AMax = max(a);
  m.RMax = max(r);
  m.GMax = max(g);
  m.BMax = max(b);
  return m;
}

// The format records keep the addresses of these constants, so they need static storage. Where
// alpha has 0 bits, the unused top bits of the pixel belong to no mask.
constexpr TChannelMasks X5R1G1B1Masks = MakeMasks(0, 1, 1, 1);
constexpr TChannelMasks R3G3B2Masks = MakeMasks(0, 3, 3, 2);
constexpr TChannelMasks R5G6B5Masks = MakeMasks(0, 5, 6, 5);
constexpr TChannelMasks A1R5G5B5Masks = MakeMasks(1, 5, 5, 5);
constexpr TChannelMasks A4R4G4B4Masks = MakeMasks(4, 4, 4, 4);
constexpr TChannelMasks X1R5G5B5Masks = MakeMasks(0, 5, 5, 5);
constexpr TChannelMasks X4R4G4B4Masks = MakeMasks(0, 4, 4, 4);

// The four pixel accessors a family of formats shares.
struct THooks
{
  TFormatReadPixel32 ReadPixel32 = nullptr;
  TFormatWritePixel32 WritePixel32 = nullptr;
  TFormatReadPixelFP ReadPixelFloat = nullptr;
  TFormatWritePixelFP WritePixelFloat = nullptr;
};

// The sets are filled by position, so the order must follow the fields of THooks: read and write
// 32-bit, then read and write float.
constexpr THooks CommonHooks{CommonReadPixel32, CommonWritePixel32, CommonReadPixelFloat, CommonWritePixelFloat};
constexpr THooks ByteChannelHooks{ByteChannelReadPixel32, ByteChannelWritePixel32, ByteChannelReadPixelFloat,
                                  ByteChannelWritePixelFloat};
constexpr THooks A8R8G8B8Hooks{A8R8G8B8ReadPixel32, A8R8G8B8WritePixel32, A8R8G8B8ReadPixelFloat,
                               A8R8G8B8WritePixelFloat};
// Only the float accessors are specialised; 32-bit colour access uses the common routines.
constexpr THooks Float32Hooks{CommonReadPixel32, CommonWritePixel32, Float32ReadPixelFloat, Float32WritePixelFloat};
// Compressed formats have null accessors because their pixels exist only inside blocks. Code must
// go through DecompressedFormat before it touches single pixels.
constexpr THooks NoHooks{};

// Each value is a separate bit, so a table row can combine them with |.
enum TFlag : unsigned
{
  Alpha = 1,
  Indexed = 2,
  Gray = 4,
  Masks = 8,
  Swapped = 16,
  FloatFlag = 32,
  Compressed = 64,
};

// A swap or decoded id of 0 means that the format has no such counterpart. The masks pointer is
// stored, not copied, so it must outlive the record.
TImageFormatInfo MakeInfo(TImageFormat id, const char* name, int32_t bytes, int32_t channels, int32_t palette,
                          unsigned flags, TImageFormat swap, TImageFormat decoded, const THooks& hooks,
                          const TChannelMasks* masks = nullptr)
{
  TImageFormatInfo info;
  info.Format = id;
  info.Name = name;
  info.BytesPerPixel = bytes;
  info.ChannelCount = channels;
  info.PaletteSize = palette;
  info.HasAlpha = flags & Alpha;
  info.IsIndexed = flags & Indexed;
  info.IsGray = flags & Gray;
  info.HasChannelMasks = flags & Masks;
  info.IsRedBlueSwapped = flags & Swapped;
  info.IsFloat = flags & FloatFlag;
  info.IsCompressed = flags & Compressed;
  info.RedBlueSwapFormat = swap;
  info.DecompressedFormat = decoded;
  info.ChannelMasks = masks;
  // The Compressed flag picks both functions together. Compressed rows have 0 bytes per pixel, so
  // PlainDataSize would report 0 for them.
  info.DataSize = info.IsCompressed ? CompressedDataSize : PlainDataSize;
  info.AdjustDimensions = info.IsCompressed ? CompressedAdjustDimensions : PlainAdjustDimensions;
  info.ReadPixel32 = hooks.ReadPixel32;
  info.WritePixel32 = hooks.WritePixel32;
  info.ReadPixelFloat = hooks.ReadPixelFloat;
  info.WritePixelFloat = hooks.WritePixelFloat;
  return info;
}

const std::vector<TImageFormatInfo>& FormatRecords()
{
  namespace F = ImageFormat;
  // The vector is constant and never grows, so the addresses of its elements are stable. Row order
  // does not matter, since the slot comes from the id. Formats with a red-blue partner must name
  // each other, and each compressed row names the plain format it decodes to.
  static const std::vector<TImageFormatInfo> records = {
      MakeInfo(F::Index8, "Index8", 1, 1, 256, Alpha | Indexed, 0, 0, CommonHooks),
      MakeInfo(F::Gray8, "Gray8", 1, 1, 0, Gray, 0, 0, ByteChannelHooks),
      MakeInfo(F::A8Gray8, "A8Gray8", 2, 2, 0, Gray | Alpha, 0, 0, ByteChannelHooks),
      MakeInfo(F::Gray16, "Gray16", 2, 1, 0, Gray, 0, 0, CommonHooks),
      MakeInfo(F::Gray32, "Gray32", 4, 1, 0, Gray, 0, 0, CommonHooks),
      MakeInfo(F::Gray64, "Gray64", 8, 1, 0, Gray, 0, 0, CommonHooks),
      MakeInfo(F::A16Gray16, "A16Gray16", 4, 2, 0, Gray | Alpha, 0, 0, CommonHooks),
      MakeInfo(F::X5R1G1B1, "X5R1G1B1", 1, 3, 0, Masks, 0, 0, CommonHooks, &X5R1G1B1Masks),
      MakeInfo(F::R3G3B2, "R3G3B2", 1, 3, 0, Masks, 0, 0, CommonHooks, &R3G3B2Masks),
      MakeInfo(F::R5G6B5, "R5G6B5", 2, 3, 0, Masks, 0, 0, CommonHooks, &R5G6B5Masks),
      MakeInfo(F::A1R5G5B5, "A1R5G5B5", 2, 4, 0, Alpha | Masks, 0, 0, CommonHooks, &A1R5G5B5Masks),
      MakeInfo(F::A4R4G4B4, "A4R4G4B4", 2, 4, 0, Alpha | Masks, 0, 0, CommonHooks, &A4R4G4B4Masks),
      MakeInfo(F::X1R5G5B5, "X1R5G5B5", 2, 3, 0, Masks, 0, 0, CommonHooks, &X1R5G5B5Masks),
      MakeInfo(F::X4R4G4B4, "X4R4G4B4", 2, 3, 0, Masks, 0, 0, CommonHooks, &X4R4G4B4Masks),
      MakeInfo(F::R8G8B8, "R8G8B8", 3, 3, 0, 0, 0, 0, ByteChannelHooks),
      MakeInfo(F::A8R8G8B8, "A8R8G8B8", 4, 4, 0, Alpha, 0, 0, A8R8G8B8Hooks),
      MakeInfo(F::X8R8G8B8, "X8R8G8B8", 4, 3, 0, 0, 0, 0, ByteChannelHooks),
      MakeInfo(F::R16G16B16, "R16G16B16", 6, 3, 0, 0, F::B16G16R16, 0, CommonHooks),
      MakeInfo(F::A16R16G16B16, "A16R16G16B16", 8, 4, 0, Alpha, F::A16B16G16R16, 0, CommonHooks),
      MakeInfo(F::B16G16R16, "B16G16R16", 6, 3, 0, Swapped, F::R16G16B16, 0, CommonHooks),
      MakeInfo(F::A16B16G16R16, "A16B16G16R16", 8, 4, 0, Alpha | Swapped, F::A16R16G16B16, 0, CommonHooks),
      MakeInfo(F::R32F, "R32F", 4, 1, 0, FloatFlag, 0, 0, Float32Hooks),
      MakeInfo(F::A32R32G32B32F, "A32R32G32B32F", 16, 4, 0, Alpha | FloatFlag, F::A32B32G32R32F, 0, Float32Hooks),
      MakeInfo(F::A32B32G32R32F, "A32B32G32R32F", 16, 4, 0, Alpha | FloatFlag | Swapped, F::A32R32G32B32F, 0,
               Float32Hooks),
      MakeInfo(F::R16F, "R16F", 2, 1, 0, FloatFlag, 0, 0, CommonHooks),
      MakeInfo(F::A16R16G16B16F, "A16R16G16B16F", 8, 4, 0, Alpha | FloatFlag, F::A16B16G16R16F, 0, CommonHooks),
      MakeInfo(F::A16B16G16R16F, "A16B16G16R16F", 8, 4, 0, Alpha | FloatFlag | Swapped, F::A16R16G16B16F, 0,
               CommonHooks),
      MakeInfo(F::DXT1, "DXT1", 0, 4, 0, Alpha | Compressed, 0, F::A8R8G8B8, NoHooks),
      MakeInfo(F::DXT3, "DXT3", 0, 4, 0, Alpha | Compressed, 0, F::A8R8G8B8, NoHooks),
      MakeInfo(F::DXT5, "DXT5", 0, 4, 0, Alpha | Compressed, 0, F::A8R8G8B8, NoHooks),
      MakeInfo(F::BTC, "BTC", 0, 1, 0, Compressed, 0, F::Gray8, NoHooks),
      MakeInfo(F::ATI1N, "ATI1N", 0, 1, 0, Compressed, 0, F::Gray8, NoHooks),
      MakeInfo(F::ATI2N, "ATI2N", 0, 2, 0, Compressed, 0, F::A8R8G8B8, NoHooks),
  };
  return records;
}
} // namespace

void FillImageFormatTable(TImageFormatTable& table)
{
  // The caller's array may be uninitialised, and ids without a record must read as null.
  table.fill(nullptr);
  for (const TImageFormatInfo& info : FormatRecords())
  {
    table[info.Format] = &info;
    // A lookup of Default yields the A8R8G8B8 record itself, so its Format field differs from the
    // id that was asked for.
    if (info.Format == ImageFormat::A8R8G8B8)
      table[ImageFormat::Default] = &info;
  }
}

const TImageFormatTable& ImageFormatTable()
{
  // The static is initialised once even if several threads arrive together, and is only read
  // afterwards.
  static const TImageFormatTable table = [] {
    TImageFormatTable filled;
    FillImageFormatTable(filled);
    return filled;
  }();
  return table;
}

const TImageFormatInfo* FindImageFormatInfo(TImageFormat format)
{
  // The range check has to come first, because the table has no slot beyond Last.
  return format <= ImageFormat::Last ? ImageFormatTable()[format] : nullptr;
}

// Default counts as existing, since its slot is filled too.
bool ImageFormatExists(TImageFormat format)
{
  return FindImageFormatInfo(format) != nullptr;
}
