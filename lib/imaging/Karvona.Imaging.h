// Operations on image records: create, validate, free, format lookups,
// palette helpers and the error reporting every codec uses.
#pragma once

#include "lib/imaging/Karvona.Imaging.Types.h"

#include "platform/rtl/TextFormat.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

void ClearImageData(TImageData& image);
bool CreateImageData(int32_t width, int32_t height, TImageFormat format, TImageData& image);
bool IsImageDataValid(const TImageData& image);
// Releases this record's hold on its blocks and clears it, valid or not.
void FreeImageData(TImageData& image);
void FreeImageDataArray(TDynImageDataArray& images);
bool AreImagesValid(const TDynImageDataArray& images);
// Whether any of the image's pixel bytes lie in the size bytes at data.
bool ImagePixelsOverlap(const TImageData& image, const void* data, int64_t size);

// Operations on valid images; an invalid input gives false and changes
// nothing. Filters: 0 nearest, 1 triangle, 2 Catmull-Rom.
bool CloneImageData(const TImageData& image, TImageData& clone);
bool ConvertImageData(TImageData& image, TImageFormat format);
bool FlipImageVertically(TImageData& image);
bool ResizeImageData(TImageData& image, int32_t newWidth, int32_t newHeight, int32_t filter);
// Channels: 0 blue, 1 green, 2 red, 3 alpha.
bool SwapImageChannels(TImageData& image, int32_t first, int32_t second);
bool CopyImageRect(const TImageData& src, int32_t srcX, int32_t srcY, int32_t width, int32_t height, TImageData& dst,
                   int32_t dstX, int32_t dstY);
bool StretchImageRect(const TImageData& src, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                      TImageData& dst, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                      int32_t filter);

// Copies the record of an id; false and a cleared record for an id without.
bool LookupImageFormatInfo(TImageFormat format, TImageFormatInfo& info);
std::string ImageFormatName(TImageFormat format);
std::string DescribeImageData(const TImageData& image);

int32_t FindPaletteColor(const TColor32Rec* palette, int32_t entries, TColor32Rec color);
void FillGrayPalette(TColor32Rec* palette, int32_t entries);
void SwapPaletteChannels(TColor32Rec* palette, int32_t entries, int32_t first, int32_t second);

// Raises EImagingError with the operation's text formatted by args; inside a
// handler the caught exception's message is appended as the cause, after
// formatting, so a "%" in the cause stays as it is.
[[noreturn]] void RaiseImagingError(std::string_view format, std::initializer_list<TFormatArg> args = {});

// Precondition failures raise EAssertionFailed naming this module's file and
// line, so that callers report them like any other cause.
[[noreturn]] void RaiseImagingAssertion(const char* file, int line);
#define KARVONA_IMAGING_ASSERT(condition)                \
  do                                                     \
  {                                                      \
    if (!(condition))                                    \
      RaiseImagingAssertion(__FILE__, __LINE__);         \
  } while (false)

// The process-wide imaging state (I/O set, options, colour reduction) is
// guarded by one re-entrant lock; hold it with
// TMonitorLock(ImagingLock(), "the imaging lock").
const void* ImagingLock();

// Option 128: the mask and-ed with every channel when colours are reduced to
// a palette (255 keeps colours exact).
int32_t& ImagingColorReductionMask();
