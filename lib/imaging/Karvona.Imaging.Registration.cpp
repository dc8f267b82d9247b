/*
 * Hands the imaging library a factory for DDS and one for Targa; each call makes a fresh format
 * object.
 */
#include "lib/imaging/Karvona.Imaging.Registration.h"

#include "lib/imaging/Karvona.Imaging.DDS.h"
#include "lib/imaging/Karvona.Imaging.TGA.h"

void RegisterImagingFileFormats()
{
  RegisterImageFileFormat([]() -> std::unique_ptr<TImageFileFormat> { return std::make_unique<TDDSFileFormat>(); });
  RegisterImageFileFormat(
      []() -> std::unique_ptr<TImageFileFormat> { return std::make_unique<TTargaFileFormat>(); });
}
