// Decoders of the older image formats behind DecodeImage (internal to the
// codecs). Each raises EBitmapLoadingFailed naming `name` and checks the image
// size against TCanvas's limits before allocating pixels.
#pragma once

#include "platform/fmx/BitmapCodecs.h"

// Raises unless width x height is a positive size within TCanvas's limits.
void CheckDecodedImageSize(int64_t width, int64_t height, const std::string& name);

// BMP/DIB (Windows, OS/2 1 and 2 headers): 1, 4, 8, 16, 24 and 32 bits per
// pixel, uncompressed, with bit fields or run-length coded (4 and 8 bits),
// bottom-up or top-down rows.
TBitmapStorePtr DecodeBmp(const uint8_t* data, size_t size, const std::string& name);
// GIF: the first image, placed on its logical screen (transparent elsewhere).
TBitmapStorePtr DecodeGif(const uint8_t* data, size_t size, const std::string& name);
// TIFF: the first directory through libtiff's RGBA reader, turned upright by
// its orientation tag.
TBitmapStorePtr DecodeTiff(const uint8_t* data, size_t size, const std::string& name);
