// Packed colours: 0xAARRGGBB in a uint32; in memory the bytes are B, G, R, A,
// the same order as a bitmap pixel.
#pragma once

#include <cstdint>

using TAlphaColor = uint32_t;
