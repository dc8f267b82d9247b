#include "lib/imaging/Karvona.Imaging.Import.h"

#include "lib/imaging/Karvona.Imaging.h"

#include "platform/fmx/Bitmap.h"

#include <cstring>

void ImageDataToBitmap(const TImageData& image, TBitmap& bitmap)
{
  // Every format, the short-pixel ones included, becomes A8R8G8B8: the
  // bitmap's rows are always 4 bytes per pixel.
  TImageData converted;
  if (!CloneImageData(image, converted))
    return;
  ConvertImageData(converted, ImageFormat::A8R8G8B8);
  // Filled apart and handed over whole: the bitmap's change handler, which
  // may free it, hears of the image once, as the last step.
  TBitmap filled;
  filled.SetBitmapScale(bitmap.BitmapScale());
  try
  {
    filled.SetSize(converted.Width, converted.Height);
  }
  catch (...)
  {
    // A bitmap has a smaller size range than an image.
    RaiseImagingError("Error while transferring image to bitmap. %s", {DescribeImageData(image)});
  }
  TBitmapData data;
  if (filled.Map(TMapAccess::Write, data))
  {
    const size_t row = size_t(converted.Width) * 4;
    for (int32_t y = 0; y < converted.Height; ++y)
      std::memcpy(data.GetScanline(y), converted.Bits.get() + size_t(y) * row, row);
    filled.Unmap(data);
  }
  bitmap.Assign(filled);
}
