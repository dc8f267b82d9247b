// Transfer of decoded images into platform bitmaps.
#pragma once

#include "lib/imaging/Karvona.Imaging.Types.h"

class TBitmap;

// Sizes the bitmap to the image and copies its pixels as BGRA, top row
// first. The image is left unchanged; a failed conversion, or an image
// larger than a bitmap can be, raises EImagingError and leaves the bitmap
// untouched. The bitmap takes the image as one change, told last, so its
// handler may free it.
void ImageDataToBitmap(const TImageData& image, TBitmap& bitmap);
