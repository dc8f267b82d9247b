// Constants and rounding helpers shared by the pixel routines, converters and
// resampling of Karvona.Imaging.Formats; not part of its interface.
#pragma once

#include "lib/imaging/Karvona.Imaging.Formats.h"

#include <cstdint>

// Luma weights and channel factors are single precision; luma sums are
// formed in double from them.
constexpr float LumaRed = 0.299f;
constexpr float LumaGreen = 0.587f;
constexpr float LumaBlue = 0.114f;
constexpr float Inv255 = 1.0f / 255;
constexpr float Inv65535 = 1.0f / 65535;

// Rounded to nearest (ties to even), then limited to 0..255 or 0..65535.
uint8_t Clamp8(float value);
uint16_t Clamp16(float value);
// rounded(0.299 R + 0.587 G + 0.114 B), never negative.
uint32_t RoundedLuma(double r, double g, double b);
