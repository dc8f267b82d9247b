// Truevision Targa files through the format object (see ImageFuzzHarness.h).
#include "fuzz/ImageFuzzHarness.h"

#include "lib/imaging/Karvona.Imaging.TGA.h"

const TFuzzTarget kFuzzTarget{
  .Extensions = ".tga",
  .MaxLength = 256 * 1024,
  .Read = image_fuzz::ReadImages<TTargaFileFormat>,
  .IsExpectedFailure = FuzzFailureOf<EImagingError>,
};
