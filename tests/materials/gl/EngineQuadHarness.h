// A 32 x 32 engine texture context with one white directional light along
// the normal of a quad that covers the whole target, and the quad in the
// engine vertex format. Draws it with a material and reads the centre pixel
// back with CopyToBits.
#pragma once

#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

// Builds a fresh context, light and mesh for each derived test in SetUp and releases them in
// TearDown. Centre runs one whole frame through that shared state and returns a single pixel,
// which ExpectNear compares within a tolerance. The context renders into FTexture, so the texture
// gets its size, format and style before the context is created from it. A derived fixture that
// overrides SetUp calls this one first, and one that overrides TearDown frees its own objects
// before calling this one.
class EngineQuad : public ::testing::Test
{
protected:
  static constexpr int Size = 32;
  static constexpr TAlphaColor ClearColour = 0xFF000000;

  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FTexture.SetSize(Size, Size);
    FTexture.SetPixelFormat(TPixelFormat::BGRA);
    FTexture.SetStyle({TTextureStyle::RenderTarget});
    // The cast gives null for a context of another class, and the ASSERT then leaves SetUp before
    // the first dereference.
    FContext.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
      TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false)));
    ASSERT_NE(FContext, nullptr);
    FContext->SetProjectionMatrix(TMatrix3D::Identity());
    FContext->SetCameraMatrix(TMatrix3D::Identity());
    FContext->Fog().Enabled = false;
    TKarvonaShaderLight light{};
    light.LightType = 0;
    // The light travels against the quad's normal (0, 0, 1), so the Lambert factor is 1 and a base
    // colour arrives unscaled.
    light.Direction = {0, 0, -1, 1};
    light.Diffuse = {1, 1, 1, 1};
    light.Ambient = {0, 0, 0, 1};
    light.Specular = {0, 0, 0, 1};
    light.ConstantAttenuation = 1;
    light.Intensity = 1;
    light.Enabled = 1;
    FContext->AddLight(light);

    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                            TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                           4);
    const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    // V runs downwards: the corners at y = -1 get v = 1.
    const TPointF uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i)
    {
      vertices.SetVertices(i, corners[i]);
      vertices.SetNormals(i, {0, 0, 1});
      vertices.SetColorF0(i, {1, 1, 1, 1});
      vertices.SetTexCoord0(i, uv[i]);
      vertices.SetTangents(i, {1, 0, 0});
      vertices.SetBiNormals(i, {0, 1, 0});
    }
    FMesh.VertexBuffer().Assign(vertices);
    FMesh.IndexBuffer().SetLength(6);
    const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
      FMesh.IndexBuffer().SetIndices(i, quad[i]);
  }
  void TearDown() override
  {
    FContext.reset();
    TShaderManager::UnregisterShaders();
    StopKarvonaContextOpenGL();
  }

  // Red, green, blue and alpha at the centre after one frame drawn with
  // material.
  std::array<int, 4> Centre(TMaterial* material)
  {
    EXPECT_TRUE(FContext->BeginSceneRendering());
    FContext->Clear(ClearColour);
    FMesh.Render(*FContext, material, 1);
    FContext->EndSceneRendering();
    std::vector<uint8_t> bits(Size * Size * 4);
    FContext->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
    // Pixel (16, 16) starts at byte (16 * 32 + 16) * 4 = 2112; the bytes lie as blue, green, red,
    // alpha, so red is at + 2.
    const size_t at = (16 * Size + 16) * 4;
    return {bits[at + 2], bits[at + 1], bits[at], bits[at + 3]};
  }

  static void ExpectNear(const std::array<int, 4>& actual, const std::array<int, 3>& expected)
  {
    // Alpha is not compared. An expected 64 accepts 62 to 66.
    for (int i = 0; i < 3; ++i)
      EXPECT_LE(std::abs(actual[i] - expected[i]), 2) << "channel " << i << ": " << actual[0] << ", " << actual[1]
                                                      << ", " << actual[2];
  }

  TTexture FTexture;
  TObjectPtr<TKarvonaContextOpenGLES> FContext;
  TMeshData FMesh;
};
