/*
 * Hands over one factory each for DDS and Targa; a factory call returns a new format object that
 * its caller owns.
 */
#include "lib/formats/imaging/Karvona.Imaging.Registration.h"

#include "lib/formats/imaging/Karvona.Imaging.DDS.h"
#include "lib/formats/imaging/Karvona.Imaging.TGA.h"

void RegisterImagingFileFormats()
{
  RegisterImageFileFormat([]() -> std::unique_ptr<TImageFileFormat> { return std::make_unique<TDDSFileFormat>(); });
  RegisterImageFileFormat(
      []() -> std::unique_ptr<TImageFileFormat> { return std::make_unique<TTargaFileFormat>(); });
}
