// The pixels of the demo's two textures, 512 x 512 RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int TextureSize = 512;

// Rows from the top, three bytes per pixel.
std::vector<uint8_t> WoodPixels();
std::vector<uint8_t> CandyCanePixels();
