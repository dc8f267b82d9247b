// GL test fixtures on a 32 x 32 engine texture context: identity camera and
// projection, fog off, one white directional light along -z, and read-back
// with CopyToBits. EngineQuad adds a quad over the whole target in the
// engine vertex format, facing the light, and reads its centre pixel.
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

class EngineTarget : public ::testing::Test
{
protected:
  static constexpr int Size = 32;
  static constexpr TAlphaColor ClearColour = 0xFF000000;
  using TRgba = std::array<int, 4>;
  using TRgb = std::array<int, 3>;

  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FTexture.SetSize(Size, Size);
    FTexture.SetPixelFormat(TPixelFormat::BGRA);
    FTexture.SetStyle({TTextureStyle::RenderTarget});
    MakeContext();
  }
  // The context over FTexture with the camera, projection, fog and light
  // above; a test that freed it makes it again.
  void MakeContext()
  {
    FContext.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
      TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false)));
    ASSERT_NE(FContext, nullptr);
    FContext->SetProjectionMatrix(TMatrix3D::Identity());
    FContext->SetCameraMatrix(TMatrix3D::Identity());
    FContext->Fog().Enabled = false;
    TKarvonaShaderLight light{};
    light.LightType = 0;
    light.Direction = {0, 0, -1, 1};
    light.Diffuse = {1, 1, 1, 1};
    light.Ambient = {0, 0, 0, 1};
    light.Specular = {0, 0, 0, 1};
    light.ConstantAttenuation = 1;
    light.Intensity = 1;
    light.Enabled = 1;
    FContext->AddLight(light);
  }
  void TearDown() override
  {
    FContext.reset();
    TShaderManager::UnregisterShaders();
    StopKarvonaContextOpenGL();
  }

  // The target's BGRA bytes.
  std::vector<uint8_t> ReadBack()
  {
    std::vector<uint8_t> bits(Size * Size * 4);
    FContext->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
    return bits;
  }

  // Red, green, blue and alpha of pixel (x, y) of ReadBack's bytes.
  static TRgba PixelAt(const std::vector<uint8_t>& bits, int x, int y)
  {
    const size_t at = (static_cast<size_t>(y) * Size + static_cast<size_t>(x)) * 4;
    return {bits[at + 2], bits[at + 1], bits[at], bits[at + 3]};
  }

  static void ExpectNear(const TRgba& actual, const TRgb& expected, int tolerance = 2, const char* where = "")
  {
    for (int i = 0; i < 3; ++i)
      EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance)
        << where << " channel " << i << ": " << actual[0] << ", " << actual[1] << ", " << actual[2];
  }

  TTexture FTexture;
  TObjectPtr<TKarvonaContextOpenGLES> FContext;
};

class EngineQuad : public EngineTarget
{
protected:
  // depth: the quad's z in clip space.
  explicit EngineQuad(float depth = 0) : FDepth(depth) {}

  void SetUp() override
  {
    EngineTarget::SetUp();
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                            TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                           4);
    const TPoint3D corners[4] = {{-1, -1, FDepth}, {1, -1, FDepth}, {1, 1, FDepth}, {-1, 1, FDepth}};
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

  // The centre pixel after one frame of the quad drawn with material.
  TRgba Centre(TMaterial* material)
  {
    EXPECT_TRUE(FContext->BeginSceneRendering());
    FContext->Clear(ClearColour);
    FMesh.Render(*FContext, material, 1);
    FContext->EndSceneRendering();
    return PixelAt(ReadBack(), Size / 2, Size / 2);
  }

  TMeshData FMesh;

private:
  float FDepth;
};
