// The kind of a light source, shared by light components and definitions.
#pragma once

#include <cstdint>

enum class TLightType : uint8_t
{
  Directional,
  Point,
  Spot,
};
