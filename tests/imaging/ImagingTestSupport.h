// Small builders for image records in the imaging tests.
#pragma once

#include "lib/imaging/Karvona.Imaging.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A width x height image of the format holding the given bytes (as many as
// the record's size).
inline TImageData MakeImage(int32_t width, int32_t height, TImageFormat format, const std::vector<uint8_t>& bytes = {})
{
  TImageData image;
  CreateImageData(width, height, format, image);
  if (!bytes.empty())
    std::memcpy(image.Bits.get(), bytes.data(), std::min<size_t>(bytes.size(), size_t(image.Size)));
  return image;
}

inline std::vector<uint8_t> BytesOf(const TImageData& image)
{
  return {image.Bits.get(), image.Bits.get() + image.Size};
}
