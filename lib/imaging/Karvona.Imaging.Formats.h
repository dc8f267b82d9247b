// The numeric core of the image codecs: the format table, single-pixel access,
// half floats, run converters, resampling, block codecs and colour reduction.
#pragma once

#include "lib/imaging/Karvona.Imaging.Types.h"

#include <array>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Format table (Karvona.Imaging.Formats.Table.cpp)

using TImageFormatTable = std::array<const TImageFormatInfo*, ImageFormat::Last + 1>;

// Stores every record in the slot of its id (A8R8G8B8 also in slot 1).
void FillImageFormatTable(TImageFormatTable& table);
// The module's own table, filled once on first use.
const TImageFormatTable& ImageFormatTable();
// The record of an id, or null for ids without one (0 and out of range too).
const TImageFormatInfo* FindImageFormatInfo(TImageFormat format);
bool ImageFormatExists(TImageFormat format);

// ---------------------------------------------------------------------------
// Pixel access (Karvona.Imaging.Formats.Pixels.cpp)

// Four 16-bit channels: the intermediate of the channel formats.
struct TColorWordRec
{
  uint16_t B = 0, G = 0, R = 0, A = 0;
};

float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);

TColorWordRec ReadChannelPixel(const uint8_t* bits, const TImageFormatInfo& info);
void WriteChannelPixel(uint8_t* bits, const TImageFormatInfo& info, TColorWordRec color);
// The grey intermediate: a 64-bit grey whose top 16 bits carry a 16-bit grey.
void ReadGrayPixel(const uint8_t* bits, const TImageFormatInfo& info, uint64_t& gray, uint16_t& alpha);
void WriteGrayPixel(uint8_t* bits, const TImageFormatInfo& info, uint64_t gray, uint16_t alpha);
TColorFPRec ReadFloatPixel(const uint8_t* bits, const TImageFormatInfo& info);
void WriteFloatPixel(uint8_t* bits, const TImageFormatInfo& info, TColorFPRec color);
uint32_t ReadIndexPixel(const uint8_t* bits, const TImageFormatInfo& info);
void WriteIndexPixel(uint8_t* bits, const TImageFormatInfo& info, uint32_t index);

// The hook sets a format's record points at.
TColor32Rec CommonReadPixel32(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette);
void CommonWritePixel32(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette, TColor32Rec color);
TColorFPRec CommonReadPixelFloat(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette);
void CommonWritePixelFloat(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette, TColorFPRec color);
TColor32Rec A8R8G8B8ReadPixel32(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette);
void A8R8G8B8WritePixel32(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette, TColor32Rec color);
TColorFPRec A8R8G8B8ReadPixelFloat(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette);
void A8R8G8B8WritePixelFloat(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette,
                             TColorFPRec color);
TColor32Rec ByteChannelReadPixel32(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette);
void ByteChannelWritePixel32(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette,
                             TColor32Rec color);
TColorFPRec ByteChannelReadPixelFloat(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette);
void ByteChannelWritePixelFloat(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette,
                                TColorFPRec color);
TColorFPRec Float32ReadPixelFloat(const uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette);
void Float32WritePixelFloat(uint8_t* bits, const TImageFormatInfo& info, const TColor32Rec* palette,
                            TColorFPRec color);

// Copies Height rows of Width pixels from rows SrcPitch bytes apart into
// tightly packed rows.
void CopyStridedRows(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t bytesPerPixel,
                     int64_t srcPitch);
// pixels: count little-endian 16-bit values, any alignment.
bool Has16BitAlphaBitSet(int64_t count, const uint8_t* pixels);

// ---------------------------------------------------------------------------
// Run converters (Karvona.Imaging.Formats.Converters.cpp)

// Converts numPixels pixels of src into dst, choosing the converter by the
// classes (indexed, grey, float, channel) of both formats. dstPal receives the
// palette of an indexed destination.
void ConvertPixels(int64_t numPixels, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& srcInfo,
                   const TImageFormatInfo& dstInfo, const TColor32Rec* srcPal, TColor32Rec* dstPal);

// ---------------------------------------------------------------------------
// Resampling (Karvona.Imaging.Formats.Resampling.cpp)

using TFilterFunction = float (*)(float x);

enum class TSamplingFilter
{
  Box,
  Triangle,
  Cosine,
  Hermite,
  Quadratic,
  Gaussian,
  BSpline,
  Lanczos,
  Mitchell,
  CatmullRom,
};

struct TPointRec
{
  int32_t Pos = 0;
  float Weight = 0;

  friend bool operator==(const TPointRec&, const TPointRec&) = default;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

TFilterFunction SamplingFilterFunction(TSamplingFilter filter);
float SamplingFilterRadius(TSamplingFilter filter);

// Rectangles are already clipped by the caller; both images have one format.
void ScaleNearest(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                  TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight);
void ScaleFiltered(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                   TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                   TSamplingFilter filter, bool wrapEdges = false);
void ScaleFilteredWith(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                       TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                       TFilterFunction kernel, float radius, bool wrapEdges);
TMappingTable ComputeMappingTable(int32_t dstLow, int32_t dstHigh, int32_t srcLow, int32_t srcHigh,
                                  int32_t srcImageSize, TFilterFunction kernel, float radius, bool wrapEdges);
void MappingTableBounds(const TMappingTable& table, int32_t& minPos, int32_t& maxPos);

// ---------------------------------------------------------------------------
// Block codecs (Karvona.Imaging.Formats.Blocks.cpp)

// Decodes a width x height image of a compressed format into the plain
// pixels of its DecompressedFormat (A8R8G8B8 or Gray8), skipping pixels
// outside the image; srcSize bounds the blocks read.
void DecodeCompressedBlocks(TImageFormat format, const uint8_t* src, int64_t srcSize, uint8_t* dst, int32_t width,
                            int32_t height);
// Encodes plain pixels of the format's DecompressedFormat into blocks; the
// width and height are whole blocks.
void EncodeCompressedBlocks(TImageFormat format, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// Converts a whole image when either format is compressed: through the
// decoded format, resizing to whole blocks (nearest) before encoding.
void ConvertCompressedImage(TImageData& image, const TImageFormatInfo& srcInfo, const TImageFormatInfo& dstInfo);

// ---------------------------------------------------------------------------
// Colour reduction (Karvona.Imaging.Formats.Reduction.cpp)

namespace ReduceAction
{
constexpr uint8_t ClearHistogram = 1;
constexpr uint8_t UpdateHistogram = 2;
constexpr uint8_t MakeColorMap = 4;
constexpr uint8_t MapPixels = 8;
constexpr uint8_t All = 15;
} // namespace ReduceAction

void ReduceColorsToPalette(int64_t numPixels, const uint8_t* src, uint8_t* dst, const TImageFormatInfo& srcInfo,
                           const TImageFormatInfo& dstInfo, int32_t maxColors, uint8_t channelMask,
                           TColor32Rec* dstPal, uint8_t actions);
