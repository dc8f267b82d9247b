#include "Textures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

// A fixed integer hash, so the noise is the same on every run and machine.
float Lattice(int x, int y, uint32_t seed)
{
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xffffu) / 65535.0f;
}

// Smooth value noise in [0, 1], periodic over the texture so it tiles.
float Noise(float x, float y, int periodX, int periodY, uint32_t seed)
{
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const auto wrap = [](int v, int period) { return ((v % period) + period) % period; };
  const auto at = [&](int dx, int dy) { return Lattice(wrap(x0 + dx, periodX), wrap(y0 + dy, periodY), seed); };
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
  const float bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

// Noise over `cellsX` x `cellsY` cells of the texture plus two finer octaves.
float Fractal(int x, int y, int cellsX, int cellsY, uint32_t seed)
{
  float sum = 0, amplitude = 1, total = 0;
  for (int octave = 0; octave < 3; ++octave)
  {
    const int cx = cellsX << octave, cy = cellsY << octave;
    sum += amplitude * Noise(static_cast<float>(x) * static_cast<float>(cx) / TextureSize,
                             static_cast<float>(y) * static_cast<float>(cy) / TextureSize, cx, cy, seed + static_cast<uint32_t>(octave));
    total += amplitude;
    amplitude /= 2;
  }
  return sum / total;
}

uint8_t Channel(float value)
{
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(value)), 0, 255));
}

}  // namespace

std::vector<uint8_t> WoodPixels()
{
  // Grain runs along y: rings across x, bent by coarse noise, with fine
  // fibres; dark and light brown keep red above green above blue.
  const float dark[3] = {92, 52, 24}, light[3] = {172, 114, 62};
  std::vector<uint8_t> rgb;
  rgb.reserve(TextureSize * TextureSize * 3);
  for (int y = 0; y < TextureSize; ++y)
    for (int x = 0; x < TextureSize; ++x)
    {
      const float bend = Fractal(x, y, 4, 2, 1) * 36.0f;
      const float rings = 0.5f + 0.5f * std::sin((static_cast<float>(x) + bend) * 2 * std::numbers::pi_v<float> / 24);
      const float fibre = Fractal(x, y, 128, 8, 7);
      const float mix = std::clamp(0.15f + 0.55f * rings * rings + 0.3f * fibre, 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c)
        rgb.push_back(Channel(dark[c] + (light[c] - dark[c]) * mix));
    }
  return rgb;
}

std::vector<uint8_t> CandyCanePixels()
{
  // Stripes at 45 degrees, 8 red-and-white pairs across the width; each
  // pixel averages 4 x 4 samples, so the edges are smooth.
  constexpr int period = TextureSize / 8;
  constexpr int samples = 4;
  const float red[3] = {204, 18, 34}, white[3] = {246, 242, 238};
  std::vector<uint8_t> rgb;
  rgb.reserve(TextureSize * TextureSize * 3);
  for (int y = 0; y < TextureSize; ++y)
    for (int x = 0; x < TextureSize; ++x)
    {
      int redSamples = 0;
      for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx)
        {
          const int u = (x * samples + sx) + (y * samples + sy);  // in quarter pixels
          if (u % (period * samples) < period * samples / 2)
            ++redSamples;
        }
      const float f = static_cast<float>(redSamples) / (samples * samples);
      for (int c = 0; c < 3; ++c)
        rgb.push_back(Channel(white[c] + (red[c] - white[c]) * f));
    }
  return rgb;
}
