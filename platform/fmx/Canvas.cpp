/*
 * Makes and frees the pixel stores behind bitmaps as raw handles: a size passes the limit check
 * before anything is allocated, and each non-null handle must be finalized once.
 */
#include "platform/fmx/Canvas.h"

#include "platform/rtl/Exceptions.h"

#include <new>
#include <string>

bool TCanvas::SizeWithinLimits(int64_t width, int64_t height)
{
  // The sides are tested first so the product cannot overflow; 16384 x 16384 x 4 is exactly 2^30
  // bytes and still passes.
  return width >= 0 && height >= 0 && width <= MaxBitmapSize && height <= MaxBitmapSize &&
         width * height * 4 <= MaxBitmapBytes;
}

TBitmapHandle TCanvas::InitializeBitmap(int width, int height, float scale,
                                        TPixelFormat pixelFormat)
{
  if (!SizeWithinLimits(width, height))
    throw EArgumentOutOfRangeException("Bitmap size " + std::to_string(width) + " x " +
                                       std::to_string(height) + " is out of range");
  // Tested after the limits, so 0 x 20000 raises instead of returning null.
  if (width == 0 || height == 0)
    return nullptr;
  auto store = std::make_unique<TBitmapStore>();
  store->Width = width;
  store->Height = height;
  store->Scale = scale;
  store->PixelFormat = pixelFormat;
  // calloc: large stores get zero pages lazily instead of a memset pass.
  store->Pixels.reset(static_cast<uint8_t*>(std::calloc(size_t(store->ByteSize()), 1)));
  // The throw frees the half-made store, still owned by the unique_ptr.
  if (!store->Pixels)
    throw std::bad_alloc();
  return store.release();
}

void TCanvas::FinalizeBitmap(TBitmapHandle handle)
{
  // The store's FreeDeleter releases the pixels with free, matching calloc.
  delete handle;
}
