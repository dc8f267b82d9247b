// Helpers of the post-pass tests: input textures filled directly, texture
// read-back, running one pass record on its renderer's context, reading a
// uniform of the program in use, and the CPU side of the comparisons.
#pragma once

#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/rendering/Karvona.Controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The rendering fixture, freeing the compiled programs while the shared
// context still lives.
class PassTest : public RenderingTest
{
protected:
  void TearDown() override
  {
    Form.reset();
    TKarvonaContext::FreePrograms();
    RenderingTest::TearDown();
  }
};

// An RGBA colour with channels 0..1.
using TRgba = std::array<double, 4>;

// A w x h image, row 0 at v = 0 (the bottom of a bound texture).
struct TImage
{
  int Width = 0, Height = 0;
  std::vector<TRgba> Pixels;

  TImage(int w, int h, TRgba fill = {0, 0, 0, 0}) : Width(w), Height(h), Pixels(size_t(w * h), fill) {}
  TRgba& At(int x, int y) { return Pixels[size_t(y * Width + x)]; }
  const TRgba& At(int x, int y) const { return Pixels[size_t(y * Width + x)]; }
  // Each channel rounded to 8 bits, as an RGBA8 texture stores it.
  TImage Quantized() const
  {
    TImage result = *this;
    for (TRgba& p : result.Pixels)
      for (double& c : p)
        c = std::round(std::clamp(c, 0.0, 1.0) * 255) / 255;
    return result;
  }
  // Bilinear filtering at (u, v) with clamp to edge, as GL samples.
  TRgba Sample(double u, double v) const
  {
    const double x = u * Width - 0.5, y = v * Height - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto texel = [&](int tx, int ty) -> const TRgba& {
      return At(std::clamp(tx, 0, Width - 1), std::clamp(ty, 0, Height - 1));
    };
    TRgba result{};
    for (int c = 0; c < 4; ++c)
      result[size_t(c)] = (1 - fy) * ((1 - fx) * texel(x0, y0)[size_t(c)] + fx * texel(x0 + 1, y0)[size_t(c)]) +
                          fy * ((1 - fx) * texel(x0, y0 + 1)[size_t(c)] + fx * texel(x0 + 1, y0 + 1)[size_t(c)]);
    return result;
  }
};

// An RGBA8 engine texture holding the image, clamped to its edges.
inline std::unique_ptr<TKarvonaTexture> MakeInputTexture(const TImage& image)
{
  auto texture = std::make_unique<TKarvonaTexture>();
  texture->SetPixelFormat(TPixelFormat::BGRA);
  texture->SetSize(image.Width, image.Height);
  texture->Components = TPixelFormatEx::RGBA8;
  texture->Format = TPixelFormatEx::BGRA;
  texture->DataType = TKarvonaTextureDataType::dtUnsignedByte;
  texture->WrapS = TKarvonaTextureWrap::ClampToEdge;
  texture->WrapT = TKarvonaTextureWrap::ClampToEdge;
  std::vector<uint8_t> bgra;
  for (const TRgba& p : image.Quantized().Pixels)
    for (int c : {2, 1, 0, 3})
      bgra.push_back(uint8_t(std::lround(p[size_t(c)] * 255)));
  texture->UpdateTexture(bgra.data(), image.Width * 4);
  return texture;
}

// The texture's level 0 as 8-bit RGBA, row 0 first.
inline TImage ReadTexture(TTexture* texture)
{
  TImage image(texture->Width(), texture->Height());
  std::vector<uint8_t> bytes(size_t(image.Width * image.Height * 4));
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, GLuint(texture->Handle()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  for (size_t i = 0; i < image.Pixels.size(); ++i)
    for (size_t c = 0; c < 4; ++c)
      image.Pixels[i][c] = bytes[i * 4 + c] / 255.0;
  return image;
}

// The largest channel difference between two images of one size.
inline double MaxDifference(const TImage& a, const TImage& b)
{
  double worst = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i)
    for (size_t c = 0; c < 4; ++c)
      worst = std::max(worst, std::abs(a.Pixels[i][c] - b.Pixels[i][c]));
  return worst;
}

// Runs the controller once through a pass record on its renderer's context.
inline void RunPass(TKarvonaRenderPassController& controller)
{
  auto* context = dynamic_cast<TKarvonaContext*>(controller.Renderer()->SharedContext());
  ASSERT_NE(context, nullptr);
  std::unique_ptr<TRenderPass> record = controller.CreateRenderPassInstance(context);
  ASSERT_NE(record, nullptr);
  TRenderContext renderContext;
  context->ExecuteRenderPass(record.get(), &renderContext);
}

// The floats of a uniform (by its GLSL name) of the program in use.
inline std::vector<float> CurrentUniform(const char* name, int count)
{
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  std::vector<float> values(size_t(count), -1.0f);
  const GLint location = glGetUniformLocation(GLuint(program), name);
  if (location >= 0)
    glGetUniformfv(GLuint(program), location, values.data());
  return values;
}

// The blur's tone mapping: exposure, the Narkowicz fit, then gamma 1/2.2.
inline double ToneMap(double c, double exposure)
{
  c *= exposure;
  c = std::clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
  return std::pow(c, 1 / 2.2);
}
