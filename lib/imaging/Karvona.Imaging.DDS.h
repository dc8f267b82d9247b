// DirectDraw Surface files: plain, grey, float and block-compressed
// surfaces with mip maps, cube maps and volumes.
#pragma once

#include "lib/imaging/Karvona.Imaging.FileFormat.h"

class TDDSFileFormat : public TImageFileFormat
{
public:
  TDDSFileFormat();
  ~TDDSFileFormat() override;

  bool TestFormat(TImagingHandle handle) override;
  void CheckOptionsValidity() override;

  // Width and height of the image at an index of the file order.
  static void SubImageSize(int32_t index, int32_t width, int32_t height, int32_t mipMapCount, int32_t depth,
                           bool isCubeMap, bool isVolume, int32_t& outWidth, int32_t& outHeight);

  // Booleans are int32: non-zero is true, loads store -1.
  int32_t LoadedCubeMap() const { return FLoadedCubeMap; }
  int32_t LoadedVolume() const { return FLoadedVolume; }
  int32_t LoadedMipMapCount() const { return FLoadedMipMapCount; }
  int32_t LoadedDepth() const { return FLoadedDepth; }
  int32_t SaveCubeMap = 0;
  int32_t SaveVolume = 0;
  int32_t SaveMipMapCount = 1;
  int32_t SaveDepth = 1;

  // Binds options 14 to 21 to this object.
  void BindOptions();

protected:
  bool ReadImages(TImagingHandle handle, TDynImageDataArray& images, bool onlyFirstLevel) override;
  bool WriteImages(TImagingHandle handle, const TDynImageDataArray& images, int32_t index) override;
  void ConvertForSaving(TImageData& image, const TImageFormatInfo& info) const override;

private:
  int32_t FLoadedCubeMap = 0;
  int32_t FLoadedVolume = 0;
  int32_t FLoadedMipMapCount = 0;
  int32_t FLoadedDepth = 0;
};
