// Truevision Targa files: colour-mapped, true-colour and grey images, raw
// or run-length encoded.
#pragma once

#include "lib/imaging/Karvona.Imaging.FileFormat.h"

#include <vector>

class TTargaFileFormat : public TImageFileFormat
{
public:
  TTargaFileFormat();
  ~TTargaFileFormat() override;

  bool TestFormat(TImagingHandle handle) override;

  // Non-zero: the encoder writes run-length packets. Bound to option 13.
  int32_t UseRLE = 0;
  void BindOptions();

  // Run-length packets of width x height pixels of bytesPerPixel bytes; a
  // packet never spans two rows.
  static std::vector<uint8_t> EncodeRLE(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerPixel);

protected:
  bool ReadImages(TImagingHandle handle, TDynImageDataArray& images, bool onlyFirstLevel) override;
  bool WriteImages(TImagingHandle handle, const TDynImageDataArray& images, int32_t index) override;
  void ConvertForSaving(TImageData& image, const TImageFormatInfo& info) const override;
};
