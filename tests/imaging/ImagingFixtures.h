// The small image files in tests/data/imaging: each is made here, by the
// project's own encoders, from a deterministic pattern. The fixture test
// checks that the encoders still write them byte for byte.
#pragma once

#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.DDS.h"
#include "lib/imaging/Karvona.Imaging.TGA.h"

#include "platform/rtl/MemoryStream.h"

#include <string>
#include <vector>

// Colours in runs and steps, so that run-length packets of both kinds occur.
inline TImageData PatternImage(int32_t width, int32_t height, TImageFormat format)
{
  // The pattern is written as four bytes per pixel, whatever format is asked for; the conversion
  // comes last, so fixtures in different formats start from the same bytes.
  TImageData image = MakeImage(width, height, ImageFormat::A8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
    {
      uint8_t* p = image.Bits.get() + (size_t(y) * size_t(width) + size_t(x)) * 4;
      // The left half of a row shares one blue value: at width 7, columns 0 to 2 of row 0 hold 0
      // and column 3 jumps to 3 * 29 = 87.
      const int32_t run = x < width / 2 ? 0 : x;
      // The cast wraps larger sums modulo 256: at width 16, x = 15 in row 0 gives 435, stored as
      // 179.
      p[0] = uint8_t(run * 29 + y * 7);
      p[1] = uint8_t(255 - y * 40);
      p[2] = uint8_t(x * 50);
      p[3] = uint8_t(y == 0 ? 255 : 64 + x * 20);
    }
  ConvertImageData(image, format);
  return image;
}

// Make is a plain function pointer, so the lambdas in the table must capture nothing. Compressed
// gives a file a tolerance of 2 in the ImageMagick comparison, where the others must match
// exactly.
struct TImagingFixture
{
  const char* Name;
  bool Compressed;
  std::vector<uint8_t> (*Make)();
};

inline std::vector<uint8_t> StreamBytes(TMemoryStream& stream)
{
  const uint8_t* p = static_cast<const uint8_t*>(stream.Memory());
  // Copied out, since the memory belongs to the caller's local stream and goes with it.
  return {p, p + stream.Size()};
}

inline std::vector<uint8_t> SaveDds(const TDynImageDataArray& images)
{
  TDDSFileFormat dds;
  TMemoryStream stream;
  dds.SaveToStream(stream, images);
  return StreamBytes(stream);
}

inline std::vector<uint8_t> SaveTga(const TImageData& image, bool rle)
{
  TTargaFileFormat tga;
  tga.UseRLE = rle ? -1 : 0;
  TMemoryStream stream;
  tga.SaveToStream(stream, {image});
  return StreamBytes(stream);
}

inline const std::vector<TImagingFixture>& ImagingFixtures()
{
  namespace F = ImageFormat;
  // Built once, on the first call; an image is encoded only when its Make is called.
  static const std::vector<TImagingFixture> fixtures = {
      {"argb_5x3.dds", false, [] { return SaveDds({PatternImage(5, 3, F::A8R8G8B8)}); }},
      {"rgb_6x4.dds", false, [] { return SaveDds({PatternImage(6, 4, F::R8G8B8)}); }},
      {"gray_3x2.dds", false, [] { return SaveDds({PatternImage(3, 2, F::Gray8)}); }},
      {"dxt1_chain_16.dds", true,
       [] {
         TDynImageDataArray chain;
         // Levels of 16, 8, 4, 2 and 1, largest first; 1 / 2 is 0, which ends the loop.
         for (int size = 16; size >= 1; size /= 2)
           chain.push_back(PatternImage(size, size, F::DXT1));
         return SaveDds(chain);
       }},
      {"dxt5_8x8.dds", true, [] { return SaveDds({PatternImage(8, 8, F::DXT5)}); }},
      {"rgb_raw_7x5.tga", false, [] { return SaveTga(PatternImage(7, 5, F::R8G8B8), false); }},
      {"argb_rle_7x5.tga", false, [] { return SaveTga(PatternImage(7, 5, F::A8R8G8B8), true); }},
      {"gray_rle_9x2.tga", false, [] { return SaveTga(PatternImage(9, 2, F::Gray8), true); }},
      {"index8_4x4.tga", false, [] { return SaveTga(PatternImage(4, 4, F::Index8), false); }},
  };
  return fixtures;
}

inline std::string ImagingFixturePath(const char* name)
{
  return std::string(KARVONA_TEST_DATA_DIR) + "/imaging/" + name;
}
