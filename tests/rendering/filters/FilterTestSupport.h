// Filter tests render on the engine's OpenGL context class: the shared
// context, the OpenGL modules and the engine's filters, for one test.
#pragma once

#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/rendering/Karvona.Filter.Custom.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/ShaderManager.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>

class FilterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    RegisterKarvonaFilters();
  }
  void TearDown() override
  {
    TFilterManager::UnInitialize();
    TFilterManager::SetTextureFactory(nullptr);
    TShaderManager::UnregisterShaders();
    StopKarvonaContextOpenGL();
  }

  template <class T>
  static std::unique_ptr<T> Make()
  {
    return TFilter::Create<T>();
  }
};

// A bitmap whose pixel (x, y), top row first, is colour(x, y).
inline std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const std::function<TAlphaColor(int, int)>& colour)
{
  auto bitmap = std::make_unique<TBitmap>(width, height);
  TBitmapData data;
  if (bitmap->Map(TMapAccess::Write, data))
  {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        data.SetPixel(x, y, colour(x, y));
    bitmap->Unmap(data);
  }
  return bitmap;
}

inline TAlphaColor PixelOf(const TBitmap& bitmap, int x, int y)
{
  TBitmapData data;
  auto& b = const_cast<TBitmap&>(bitmap);
  if (!b.Map(TMapAccess::Read, data))
    return 0;
  const TAlphaColor colour = data.GetPixel(x, y);
  b.Unmap(data);
  return colour;
}

// The largest difference of one channel between two colours.
inline int ChannelDistance(TAlphaColor a, TAlphaColor b)
{
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

// A colour from channels 0..1 (alpha, red, green, blue), rounded.
inline TAlphaColor ColourOf(double a, double r, double g, double b)
{
  auto byte = [](double v) { return static_cast<TAlphaColor>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}
