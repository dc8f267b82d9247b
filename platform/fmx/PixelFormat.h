// Pixel formats a bitmap can be tagged with. The engine's texture formats
// continue this numbering from 24 on and hand such values to bitmaps too, so
// the type is an open integer enumeration: any value is kept as given.
#pragma once

#include <cstdint>

enum class TPixelFormat : int
{
  None = 0,
  RGB = 1,
  RGBA = 2,
  BGR = 3,
  BGRA = 4,
  RGBA16 = 5,
  BGR_565 = 6,
  BGRA4 = 7,
  BGR4 = 8,
  BGR5_A1 = 9,
  BGR5 = 10,
  BGR10_A2 = 11,
  RGB10_A2 = 12,
  L = 13,
  LA = 14,
  LA4 = 15,
  L16 = 16,
  A = 17,
  R16F = 18,
  RG16F = 19,
  RGBA16F = 20,
  R32F = 21,
  RG32F = 22,
  RGBA32F = 23,
};
