// The harness the image codecs' targets share: a file loaded from memory as a
// texture asset loads it. On success every image is decoded (converted to
// A8R8G8B8) and the first is transferred into a bitmap.
#pragma once

#include "fuzz/FuzzTarget.h"

#include "lib/imaging/Karvona.Imaging.FileFormat.h"
#include "lib/imaging/Karvona.Imaging.Import.h"
#include "lib/imaging/Karvona.Imaging.h"

#include "platform/fmx/Bitmap.h"

namespace image_fuzz
{

// The option table is process-wide: every input starts from the defaults.
inline void ResetImagingOptions()
{
  SetImagingOption(ImagingOption::ColorReductionMask, 255);
  SetImagingOption(ImagingOption::LoadOverrideFormat, 0);
  SetImagingOption(ImagingOption::SaveOverrideFormat, 0);
  SetImagingOption(ImagingOption::MipMapFilter, 1);
}

template <class TFormat>
std::string ReadImages(const uint8_t* data, size_t size)
{
  ResetImagingOptions();
  TFormat format;
  TDynImageDataArray images;
  if (!format.LoadFromMemory(data, int32_t(size), images))
    throw EImagingError("unsupported");
  if (!AreImagesValid(images))
    FuzzFinding("a successful load gave an invalid image");
  for (const TImageData& image : images)
  {
    TImageData decoded;
    CloneImageData(image, decoded);
    if (!ConvertImageData(decoded, ImageFormat::A8R8G8B8) || !IsImageDataValid(decoded))
      FuzzFinding("a loaded image does not decode");
  }
  TBitmap bitmap;
  ImageDataToBitmap(images[0], bitmap);
  if (bitmap.Width() != images[0].Width || bitmap.Height() != images[0].Height)
    FuzzFinding("the bitmap does not have the image's size");
  return Format("%s %dx%d images=%d", {format.Name(), images[0].Width, images[0].Height, int(images.size())});
}

}  // namespace image_fuzz
