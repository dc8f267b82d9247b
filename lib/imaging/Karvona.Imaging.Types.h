// The in-memory image record of the image codecs, its colour records and the
// per-format description that every image routine looks formats up in.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

KARVONA_DECLARE_EXCEPTION(EImagingError, Exception);

// Image format ids. Only ids with a table record are usable; 1 stands for the
// default format and is replaced by A8R8G8B8 wherever a target is accepted.
using TImageFormat = uint32_t;

namespace ImageFormat
{
constexpr TImageFormat Unknown = 0;
constexpr TImageFormat Default = 1;
constexpr TImageFormat Index8 = 10;
constexpr TImageFormat Gray8 = 40;
constexpr TImageFormat A8Gray8 = 41;
constexpr TImageFormat Gray16 = 42;
constexpr TImageFormat Gray32 = 43;
constexpr TImageFormat Gray64 = 44;
constexpr TImageFormat A16Gray16 = 45;
constexpr TImageFormat X5R1G1B1 = 80;
constexpr TImageFormat R3G3B2 = 81;
constexpr TImageFormat R5G6B5 = 82;
constexpr TImageFormat A1R5G5B5 = 83;
constexpr TImageFormat A4R4G4B4 = 84;
constexpr TImageFormat X1R5G5B5 = 85;
constexpr TImageFormat X4R4G4B4 = 86;
constexpr TImageFormat R8G8B8 = 87;
constexpr TImageFormat A8R8G8B8 = 88;
constexpr TImageFormat X8R8G8B8 = 89;
constexpr TImageFormat R16G16B16 = 90;
constexpr TImageFormat A16R16G16B16 = 91;
constexpr TImageFormat B16G16R16 = 92;
constexpr TImageFormat A16B16G16R16 = 93;
constexpr TImageFormat R32F = 170;
constexpr TImageFormat A32R32G32B32F = 171;
constexpr TImageFormat A32B32G32R32F = 172;
constexpr TImageFormat R16F = 173;
constexpr TImageFormat A16R16G16B16F = 174;
constexpr TImageFormat A16B16G16R16F = 175;
constexpr TImageFormat DXT1 = 220;
constexpr TImageFormat DXT3 = 221;
constexpr TImageFormat DXT5 = 222;
constexpr TImageFormat BTC = 223;
constexpr TImageFormat ATI1N = 224;
constexpr TImageFormat ATI2N = 225;
// Table slots are 0..Last.
constexpr TImageFormat Last = 225;
} // namespace ImageFormat

// Bytes B, G, R in memory order.
struct TColor24Rec
{
  uint8_t B = 0, G = 0, R = 0;

  uint8_t* Channels() { return &B; }
  friend bool operator==(const TColor24Rec&, const TColor24Rec&) = default;
};

// A little-endian ARGB value: bytes B, G, R, A in memory order.
struct TColor32Rec
{
  uint8_t B = 0, G = 0, R = 0, A = 0;

  static TColor32Rec FromColor(uint32_t color)
  {
    return {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)};
  }
  uint32_t Color() const { return uint32_t(B) | uint32_t(G) << 8 | uint32_t(R) << 16 | uint32_t(A) << 24; }
  // Channel numbers: 0 blue, 1 green, 2 red, 3 alpha.
  uint8_t& Channel(int index) { return (&B)[index]; }
  uint8_t Channel(int index) const { return (&B)[index]; }
  // The first three bytes (B, G, R); setting them leaves A alone.
  TColor24Rec Color24Rec() const { return {B, G, R}; }
  void SetColor24Rec(const TColor24Rec& value)
  {
    B = value.B;
    G = value.G;
    R = value.R;
  }
  friend bool operator==(const TColor32Rec&, const TColor32Rec&) = default;
};
static_assert(sizeof(TColor32Rec) == 4);

struct TColorFPRec
{
  float B = 0, G = 0, R = 0, A = 0;

  float& Channel(int index) { return (&B)[index]; }
  float Channel(int index) const { return (&B)[index]; }
};
static_assert(sizeof(TColorFPRec) == 16);

// One image. Copies share the pixel and palette blocks; a block goes with its
// last holder, so a copy stays readable after FreeImageData of the original.
struct TImageData
{
  int32_t Width = 0;
  int32_t Height = 0;
  TImageFormat Format = ImageFormat::Unknown;
  int32_t Size = 0;
  std::shared_ptr<uint8_t[]> Bits;
  std::shared_ptr<TColor32Rec[]> Palette;
};

using TDynImageDataArray = std::vector<TImageData>;

// Channel layout of a packed 8- or 16-bit format.
struct TChannelMasks
{
  uint8_t ABits = 0, RBits = 0, GBits = 0, BBits = 0;
  uint32_t AMask = 0, RMask = 0, GMask = 0, BMask = 0;
  uint8_t AShift = 0, RShift = 0, GShift = 0, BShift = 0;
  uint8_t AMax = 0, RMax = 0, GMax = 0, BMax = 0;
};

struct TImageFormatInfo;

// Sizes are computed in 64 bits so that no claimed size can wrap.
using TFormatGetDataSize = int64_t (*)(TImageFormat format, int64_t width, int64_t height);
using TFormatAdjustDimensions = void (*)(TImageFormat format, int32_t& width, int32_t& height);
using TFormatReadPixel32 = TColor32Rec (*)(const uint8_t* bits, const TImageFormatInfo& info,
                                           const TColor32Rec* palette);
using TFormatReadPixelFP = TColorFPRec (*)(const uint8_t* bits, const TImageFormatInfo& info,
                                           const TColor32Rec* palette);
using TFormatWritePixel32 = void (*)(uint8_t* bits, const TImageFormatInfo& info,
                                     const TColor32Rec* palette, TColor32Rec color);
using TFormatWritePixelFP = void (*)(uint8_t* bits, const TImageFormatInfo& info,
                                     const TColor32Rec* palette, TColorFPRec color);

struct TImageFormatInfo
{
  TImageFormat Format = ImageFormat::Unknown;
  std::string Name;
  int32_t BytesPerPixel = 0;
  int32_t ChannelCount = 0;
  int32_t PaletteSize = 0;
  bool IsGray = false;
  bool HasAlpha = false;
  bool IsFloat = false;
  bool HasChannelMasks = false;
  bool IsRedBlueSwapped = false;
  TImageFormat RedBlueSwapFormat = ImageFormat::Unknown;
  bool IsIndexed = false;
  bool IsCompressed = false;
  const TChannelMasks* ChannelMasks = nullptr;
  TFormatGetDataSize DataSize = nullptr;
  TFormatAdjustDimensions AdjustDimensions = nullptr;
  TFormatReadPixel32 ReadPixel32 = nullptr;
  TFormatReadPixelFP ReadPixelFloat = nullptr;
  TFormatWritePixel32 WritePixel32 = nullptr;
  TFormatWritePixelFP WritePixelFloat = nullptr;
  TImageFormat DecompressedFormat = ImageFormat::Unknown;
};
