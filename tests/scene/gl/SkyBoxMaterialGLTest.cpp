// The sky material applied by the OpenGL engine context: stage pairs per
// mode, the block's registration, fog from the context, the cube map, and
// a default material drawn beside it.
#include "tests/support/EngineQuadHarness.h"

#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/scene/Karvona.SkyBox.Material.h"

#include <functional>
#include <memory>

namespace
{
class SkyBoxMaterialGL : public EngineQuad
{
protected:
  SkyBoxMaterialGL() : EngineQuad(-0.5f) {}

  void SetUp() override
  {
    EngineQuad::SetUp();
    FSky.reset(new TKarvonaSkyBoxMaterialSource(nullptr));
  }

  void TearDown() override
  {
    FLambert.reset();
    FSky.reset();
    EngineQuad::TearDown();
  }

  TKarvonaSkyBoxMaterial& Sky() { return FSky->SkyBoxMaterial(); }

  // A textured Lambert material with a (128, 64, 0) texel.
  TMaterial* Lambert()
  {
    if (!FLambert)
    {
      FLambert.reset(new TKarvonaDefaultMaterialSource(nullptr));
      TKarvonaDefaultMaterial& m = *FLambert->DefaultMaterial();
      m.SetShadingModel(TKarvonaShadingModel::smLambert);
      m.SetUseLighting(true);
      m.SetUseTexturing(true);
      FLambert->SetUseTexture0(true);
      m.SetDiffuse({1, 1, 1, 1});
      m.SetAmbient({0, 0, 0, 1});
      m.SetEmissive({0, 0, 0, 1});
      TBitmap pixels(2, 2);
      pixels.Clear(0xFF804000);
      FLambert->SetTexture(&pixels);
    }
    return FLambert->Material();
  }

  TObjectPtr<TKarvonaSkyBoxMaterialSource> FSky;
  TObjectPtr<TKarvonaDefaultMaterialSource> FLambert;
};

TEST_F(SkyBoxMaterialGL, BlankModeDrawsTheDiffuseThroughTheRegisteredBlock)
{
  FSky->SetMode(TKarvonaSkyBoxMode::Blank);
  FSky->SetDiffuse({0.25f, 0.5f, 0.75f, 1});
  ExpectNear(Centre(FSky->Material()), {64, 128, 191}, 1);
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->UniformBufferCount(), 1);
  EXPECT_EQ(program->GetUniformBufferByName("SkyBoxShaderData")->Data, &Sky().ShaderData());
  EXPECT_FLOAT_EQ(Sky().ShaderData().Resolution.X, Size);
  EXPECT_FLOAT_EQ(Sky().ShaderData().EyePos.W, 1);
}

TEST_F(SkyBoxMaterialGL, SwitchingToBlankKeepsTheVertexStageAndLeavesOtherProgramsTheirBlocks)
{
  ExpectNear(Centre(Lambert()), {128, 64, 0}, 2);
  TShaderProgram* lambert = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(lambert, nullptr);

  Centre(FSky->Material());
  TShaderProgram* procedural = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(procedural, nullptr);
  EXPECT_EQ(procedural->VS(), Sky().TexturedVertexShader()->Handle());
  EXPECT_EQ(procedural->PS(), Sky().ProceduralPixelShader()->Handle());

  FSky->SetMode(TKarvonaSkyBoxMode::Blank);
  Centre(FSky->Material());
  TShaderProgram* blank = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(blank, nullptr);
  EXPECT_NE(blank, procedural);
  EXPECT_EQ(blank->VS(), procedural->VS());
  EXPECT_EQ(blank->PS(), Sky().BlankPixelShader()->Handle());
  EXPECT_NE(blank->PS(), procedural->PS());
  EXPECT_GE(blank->IndexOfUniformBuffer("SkyBoxShaderData"), 0);

  // The default material's program still has its block and draws as before.
  EXPECT_GE(lambert->IndexOfUniformBuffer("ShaderData"), 0);
  EXPECT_GE(procedural->IndexOfUniformBuffer("SkyBoxShaderData"), 0);
  ExpectNear(Centre(Lambert()), {128, 64, 0}, 2);
}

TEST_F(SkyBoxMaterialGL, FogReachesTheBlockClampedWhileTheContextKeepsItsOwn)
{
  TKarvonaFogSettings& fog = FContext->Fog();
  fog.Enabled = true;
  fog.Mode = 4;
  fog.Density = 0.25f;
  fog.FogStart = 0.001f;
  fog.FogEnd = 1e6f;
  fog.Color = {0.5f, 0.25f, 0.125f, 1};
  FSky->SetMode(TKarvonaSkyBoxMode::Blank);
  Centre(FSky->Material());
  const TSkyBoxShaderData& data = Sky().ShaderData();
  EXPECT_EQ(data.FogMode, 5);
  EXPECT_FLOAT_EQ(data.FogDensity, 0.25f);
  EXPECT_FLOAT_EQ(data.FogStart, 0.01f);
  EXPECT_FLOAT_EQ(data.FogEnd, 100000);
  EXPECT_FLOAT_EQ(data.FogColor.G, 0.25f);
  EXPECT_FLOAT_EQ(fog.FogStart, 0.001f);
  EXPECT_FLOAT_EQ(fog.FogEnd, 1e6f);

  fog.FogStart = 5000;
  fog.FogEnd = 0.5f;
  Centre(FSky->Material());
  EXPECT_FLOAT_EQ(data.FogStart, 1000);
  EXPECT_FLOAT_EQ(data.FogEnd, 1);

  FSky->SetAllowFog(false);
  Centre(FSky->Material());
  EXPECT_EQ(data.FogMode, 0);
}

TEST_F(SkyBoxMaterialGL, CubeMapModeSamplesTheFaceTheVertexPositionPointsAt)
{
  // The quad lies at z = -0.5, so the object-space direction of the centre
  // pixel is -Z.
  const TAlphaColor colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
  for (int face = 0; face < 6; ++face)
  {
    TBitmap bitmap(4, 4);
    bitmap.Clear(colours[face]);
    FSky->CubeMap().UpdateCubeMapFace(static_cast<TKarvonaCubeMapFace>(face), bitmap);
  }
  ASSERT_NE(Sky().CubeMap(), nullptr);
  FSky->SetMode(TKarvonaSkyBoxMode::CubeMapSkyBox);
  ExpectNear(Centre(FSky->Material()), {0, 255, 255}, 1);
}

// A cube map the game hands in (SetCubeMap) and frees between frames reads
// nil: the next frame binds nothing freed, and the source's own cube map,
// set again, draws.
TEST_F(SkyBoxMaterialGL, ACubeMapTheGameFreesIsSampledNoMore)
{
  const auto fill = [](TKarvonaTextureBitmap& cube, TAlphaColor colour) {
    TBitmap bitmap(4, 4);
    bitmap.Clear(colour);
    for (int face = 0; face < 6; ++face)
      cube.UpdateCubeMapFace(static_cast<TKarvonaCubeMapFace>(face), bitmap);
  };
  auto game = std::make_unique<TKarvonaTextureBitmap>();
  game->BeginSetup();
  game->Kind = TKarvonaTextureKind::CubeMap;
  game->EndSetup();
  fill(*game, 0xFFFF0000);
  fill(FSky->CubeMap(), 0xFF0000FF);
  FSky->SetMode(TKarvonaSkyBoxMode::CubeMapSkyBox);
  Sky().SetCubeMap(game->Texture());
  ExpectNear(Centre(FSky->Material()), {255, 0, 0}, 1);
  game.reset();
  EXPECT_EQ(Sky().CubeMap(), nullptr);
  Centre(FSky->Material());
  Sky().SetCubeMap(FSky->CubeMap().Texture());
  ExpectNear(Centre(FSky->Material()), {0, 0, 255}, 1);
}

// A face upload that resizes the cube map tells the cube map's change
// handler first; a game's handler there that frees the cube map (the
// source's, by freeing the source; or one of the game's own) ends the
// upload: nothing freed is touched.
TEST_F(SkyBoxMaterialGL, AFaceUploadStopsWhereTheCubeMapsResizeHandlerFreedIt)
{
  std::unique_ptr<TKarvonaTextureBitmap> game;
  const struct
  {
    const char* name;
    std::function<TKarvonaTextureBitmap&()> cube;
    std::function<void()> free;
  } rows[] = {
    {"the source's cube map, the handler frees the source",
     [this]() -> TKarvonaTextureBitmap& { return FSky->CubeMap(); }, [this] { FSky.reset(); }},
    {"a game's cube map, the handler frees it",
     [&game]() -> TKarvonaTextureBitmap& {
       game = std::make_unique<TKarvonaTextureBitmap>();
       game->BeginSetup();
       game->Kind = TKarvonaTextureKind::CubeMap;
       game->EndSetup();
       return *game;
     },
     [&game] { game.reset(); }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    FSky.reset(new TKarvonaSkyBoxMaterialSource(nullptr));
    TKarvonaTextureBitmap& cube = row.cube();
    int told = 0;
    cube.OnChange = [&](TBitmap&) {
      ++told;
      row.free();
    };
    TBitmap face(4, 4);
    face.Clear(0xFFFF0000);
    cube.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveX, face);
    EXPECT_EQ(told, 1);
  }
  FSky.reset(new TKarvonaSkyBoxMaterialSource(nullptr));
}
} // namespace
