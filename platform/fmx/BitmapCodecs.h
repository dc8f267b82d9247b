// Image file codecs behind TBitmap: PNG through libpng, JPEG through
// libjpeg-turbo, and an uncompressed BMP writer. Decoder errors never leave
// the C libraries by exit or longjmp; they come back as exceptions.
#pragma once

#include "platform/fmx/Canvas.h"
#include "platform/rtl/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct TBitmapStoreDeleter
{
  void operator()(TBitmapHandle store) const { TCanvas::FinalizeBitmap(store); }
};
using TBitmapStorePtr = std::unique_ptr<TBitmapStore, TBitmapStoreDeleter>;

// Decodes a PNG or JPEG recognised by its leading bytes into BGRA. Raises
// EBitmapLoadingFailed naming `name` on any failure, and refuses images beyond
// TCanvas's size limits before allocating their pixels.
TBitmapStorePtr DecodeImage(const uint8_t* data, size_t size, const std::string& name);

// Encoders of a non-empty store; they raise EWriteError when the library fails.
TBytes EncodePng(const TBitmapStore& store);
TBytes EncodeJpeg(const TBitmapStore& store, int quality);
// Uncompressed 32-bit BI_RGB with bottom-up rows and the alpha byte kept.
TBytes EncodeBmp(const TBitmapStore& store);
