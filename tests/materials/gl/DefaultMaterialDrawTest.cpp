// The default material drawn for real: a textured Lambert quad on a 32 x 32
// engine texture context, read back with CopyToBits.
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int Size = 32;

class DefaultMaterialDraw : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FTexture.SetSize(Size, Size);
    FTexture.SetPixelFormat(TPixelFormat::BGRA);
    FTexture.SetStyle({TTextureStyle::RenderTarget});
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

    // A quad over the whole target, facing the light.
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                            TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                           4);
    const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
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

    FSource.reset(new TKarvonaDefaultMaterialSource(nullptr));
    TKarvonaDefaultMaterial& m = *FSource->DefaultMaterial();
    m.SetShadingModel(TKarvonaShadingModel::smLambert);
    m.SetUseLighting(true);
    m.SetUseTexturing(true);
    FSource->SetUseTexture0(true);
    m.SetDiffuse({1, 1, 1, 1});
    m.SetAmbient({0, 0, 0, 1});
    m.SetEmissive({0, 0, 0, 1});
    TBitmap pixels(2, 2);
    pixels.Clear(0xFF804000); // (128, 64, 0)
    FSource->SetTexture(&pixels);
  }
  void TearDown() override
  {
    FSource.reset();
    FContext.reset();
    TShaderManager::UnregisterShaders();
    StopKarvonaContextOpenGL();
  }

  // Red, green, blue at the centre after one frame.
  std::array<int, 3> Centre()
  {
    EXPECT_TRUE(FContext->BeginSceneRendering());
    FContext->Clear(0xFF000000);
    FMesh.Render(*FContext, FSource->Material(), 1);
    FContext->EndSceneRendering();
    std::vector<uint8_t> bits(Size * Size * 4);
    FContext->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
    const size_t at = (16 * Size + 16) * 4;
    return {bits[at + 2], bits[at + 1], bits[at]};
  }

  static void ExpectNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected)
  {
    for (int i = 0; i < 3; ++i)
      EXPECT_LE(std::abs(actual[i] - expected[i]), 2) << "channel " << i << ": " << actual[0] << ", " << actual[1]
                                                      << ", " << actual[2];
  }

  TTexture FTexture;
  TObjectPtr<TKarvonaContextOpenGLES> FContext;
  TMeshData FMesh;
  TObjectPtr<TKarvonaDefaultMaterialSource> FSource;
};

TEST_F(DefaultMaterialDraw, DiffuseIsTheBaseColourAndTheLitFactor)
{
  ExpectNear(Centre(), {128, 64, 0});
  FSource->SetDiffuse(0xFF808080);
  ExpectNear(Centre(), {64, 32, 0});
  FSource->SetUseTexture0(false);
  ExpectNear(Centre(), {64, 64, 64});
}

TEST_F(DefaultMaterialDraw, RegistersTheBlockOncePerProgram)
{
  Centre();
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->UniformBufferCount(), 1);
  EXPECT_GE(program->IndexOfUniformBuffer("ShaderData"), 0);
  EXPECT_FALSE(FSource->DefaultMaterial()->ShaderProgramPending());
  Centre();
  EXPECT_EQ(program->UniformBufferCount(), 1);
}

// Hands out a new block at every registration.
class TBlockBehaviour : public TKarvonaMaterialBehaviour
{
public:
  using TKarvonaMaterialBehaviour::TKarvonaMaterialBehaviour;
  bool DoOnRegisterUniformBuffer(std::string& name, void*& ubo, int32_t& size) override
  {
    name = "Extra";
    size = 16;
    ubo = AllocateBehaviourBlock(size);
    return true;
  }
  void DoOnCreateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnUpdateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnRemoveShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void Apply(TMaterial&, TContext3D&, TKarvonaMaterialBehaviourItem& item) override
  {
    static_cast<float*>(item.UBO())[0] = 1;
  }
};

TEST_F(DefaultMaterialDraw, ReRegisteredBehaviourBlockLeavesNoProgramOnFreedMemory)
{
  Centre();
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  TObjectPtr<TBlockBehaviour> behaviour(new TBlockBehaviour(nullptr));
  TKarvonaMaterialBehaviourItem* item = FSource->DefaultMaterial()->Behaviours()->Add();
  item->SetBehaviour(behaviour.get());
  item->OnRegisterUniformBuffer(*FSource->DefaultMaterial(), *FContext, program);
  void* first = item->UBO();
  ASSERT_NE(program->GetUniformBufferByName("Extra"), nullptr);
  EXPECT_EQ(program->GetUniformBufferByName("Extra")->Data, first);
  // The behaviour hands out new memory; the program keeps valid memory.
  item->OnRegisterUniformBuffer(*FSource->DefaultMaterial(), *FContext, program);
  EXPECT_EQ(item->UBO(), first);
  EXPECT_EQ(program->GetUniformBufferByName("Extra")->Data, item->UBO());
  // The generated shaders declare no "Extra" block: take it out before the
  // next push.
  program->UnregisterUniformBufferByName("Extra");
}

TEST_F(DefaultMaterialDraw, SpecularAndParallaxMapsDrawOnTheDefaultSource)
{
  FSource->DefaultMaterial()->SetUseSpecularMapping(true);
  FSource->DefaultMaterial()->SetUseParallaxOcclusion(true);
  FSource->UpdateDefaultBitmaps();
  EXPECT_NO_THROW(Centre());
}

TEST_F(DefaultMaterialDraw, DesignTimeCompileErrorIsShownOnceAndStopsDrawing)
{
  std::vector<std::string> titles;
  SetMaterialErrorReporter([&](const std::string& title, const std::string&, bool) { titles.push_back(title); });
  FSource->SetDesigning(true);
  TStringList broken;
  broken.Add("this is not GLSL;");
  FSource->SetSurfaceShader(&broken);
  Centre();
  Centre();
  SetMaterialErrorReporter(nullptr);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], "? (TKarvonaDefaultMaterialSource) - failed to compile shader ...");
  EXPECT_TRUE(FSource->DefaultMaterial()->ErrorOnBuildingShader());
}
} // namespace
