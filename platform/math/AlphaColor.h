// Packed colours: 0xAARRGGBB in a uint32; in memory the bytes are B, G, R, A,
// the same order as a bitmap pixel.
#pragma once

#include "platform/rtl/ValueTypeName.h"

#include <bit>
#include <cmath>
#include <cstdint>

using TAlphaColor = uint32_t;

static_assert(std::endian::native == std::endian::little,
              "TAlphaColor's byte order B, G, R, A assumes a little-endian host");

// A colour as four floats R, G, B, A, nominally 0..1.
struct TAlphaColorF
{
  float R = 0, G = 0, B = 0, A = 0;

  constexpr TAlphaColorF() = default;
  constexpr TAlphaColorF(float r, float g, float b, float a = 1) : R(r), G(g), B(b), A(a) {}

  // Each byte / 255.
  static constexpr TAlphaColorF Create(TAlphaColor color)
  {
    return {((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
            ((color >> 24) & 0xFF) / 255.0f};
  }

  // Each channel clamped to 0..1 and rounded to the nearest of 256 steps, so a
  // byte survives the trip through Create and back.
  TAlphaColor ToAlphaColor() const
  {
    return (Channel(A) << 24) | (Channel(R) << 16) | (Channel(G) << 8) | Channel(B);
  }

  // Equal when every channel differs by at most 1.5259e-5 (about 1/65535).
  bool operator==(const TAlphaColorF& b) const
  {
    return std::fabs(R - b.R) <= Tolerance && std::fabs(G - b.G) <= Tolerance &&
           std::fabs(B - b.B) <= Tolerance && std::fabs(A - b.A) <= Tolerance;
  }

  static constexpr float Tolerance = 1.5259e-5f;

private:
  static uint32_t Channel(float v)
  {
    // NaN fails both tests and ends as 0.
    const float clamped = v > 1 ? 1.0f : (v > 0 ? v : 0.0f);
    return static_cast<uint32_t>(std::lround(clamped * 255.0f));
  }
};
KARVONA_VALUE_TYPE(TAlphaColorF, "TAlphaColorF");

static_assert(sizeof(TAlphaColorF) == 16);
