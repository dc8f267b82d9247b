// DirectDraw Surface files through the format object (see ImageFuzzHarness.h).
#include "fuzz/ImageFuzzHarness.h"

#include "lib/imaging/Karvona.Imaging.DDS.h"

const TFuzzTarget kFuzzTarget{
  .Extensions = ".dds",
  .MaxLength = 256 * 1024,
  .Read = image_fuzz::ReadImages<TDDSFileFormat>,
  .IsExpectedFailure = FuzzFailureOf<EImagingError>,
};
