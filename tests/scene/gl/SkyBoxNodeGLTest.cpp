// The sky box node drawn by the OpenGL engine context with the camera
// inside: the face upload at the draw, the cube-map faces along the six
// axes, and the procedural and blank skies.
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/scene/Karvona.SkyBox.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/ShaderManager.h"
#include "tests/platform/fmx/FakeContext3D.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>
#include <vector>

namespace
{
constexpr int Size = 32;
using TRgb = std::array<int, 3>;

class SkyBoxNodeGL : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FTarget.SetSize(Size, Size);
    FTarget.SetPixelFormat(TPixelFormat::BGRA);
    FTarget.SetStyle({TTextureStyle::RenderTarget});
    FContext.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
      TContextManager::CreateFromTexture(&FTarget, TMultisample::None, true)));
    ASSERT_NE(FContext, nullptr);
    FContext->SetProjectionMatrix(TMatrix3D::CreatePerspectiveFovRH(1.0f, 1.0f, 0.1f, 5000.0f));
    FContext->Fog().Enabled = false;
    TKarvonaShaderLight light{};
    light.Enabled = 1;
    light.Intensity = 1;
    FContext->AddLight(light);
    FViewport.Context = FContext.get();
    Sky = new TKarvonaSkyBox(FRoot.get());
    Sky->SetNewViewport(&FViewport);
  }

  void TearDown() override
  {
    if (Sky)
      Sky->SetNewViewport(nullptr);
    FRoot.reset();
    FContext.reset();
    TShaderManager::UnregisterShaders();
    StopKarvonaContextOpenGL();
  }

  // The colour at the centre with the camera at the origin looking along
  // direction.
  TRgb Look(const TPoint3D& direction)
  {
    const TPoint3D up = direction.Y != 0 ? TPoint3D{0, 0, 1} : TPoint3D{0, 1, 0};
    FContext->SetCameraMatrix(TMatrix3D::CreateLookAtDirRH({0, 0, 0}, direction, up));
    EXPECT_TRUE(FContext->BeginSceneRendering());
    FContext->Clear(0xFF000000);
    Sky->RenderInternal();
    FContext->EndSceneRendering();
    FBits.assign(Size * Size * 4, 0);
    FContext->CopyToBits(FBits.data(), Size * 4, TRect{0, 0, Size, Size});
    const size_t at = (16 * Size + 16) * 4;
    return {FBits[at + 2], FBits[at + 1], FBits[at]};
  }

  void SetFaces(const std::array<TAlphaColor, 6>& colours, int side = 4)
  {
    for (int face = 0; face < 6; ++face)
    {
      TBitmap bitmap(side, side);
      bitmap.Clear(colours[static_cast<size_t>(face)]);
      Sky->SetTexture(static_cast<TKarvonaCubeMapFace>(face), bitmap);
    }
  }

  TTexture FTarget;
  TObjectPtr<TKarvonaContextOpenGLES> FContext;
  TFakeViewport FViewport;
  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
  TKarvonaSkyBox* Sky = nullptr;
  std::vector<uint8_t> FBits;
};

const TPoint3D Axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

TEST_F(SkyBoxNodeGL, LookingAlongTheSixAxesShowsTheSixFaces)
{
  const std::array<TAlphaColor, 6> colours = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                             0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
  SetFaces(colours);
  Sky->SetMode(TKarvonaSkyBoxMode::CubeMapSkyBox);
  std::set<TRgb> expected;
  for (TAlphaColor c : colours)
    expected.insert({static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)});
  std::set<TRgb> seen;
  for (const TPoint3D& axis : Axes)
  {
    const TRgb colour = Look(axis);
    EXPECT_TRUE(expected.count(colour)) << axis.X << " " << axis.Y << " " << axis.Z << ": " << colour[0] << ", "
                                        << colour[1] << ", " << colour[2];
    seen.insert(colour);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(SkyBoxNodeGL, FacesUploadAtTheDrawAndMustShareOneSize)
{
  SetFaces({0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040, 0xFF505050, 0xFF606060}, 512);
  Sky->SetMode(TKarvonaSkyBoxMode::CubeMapSkyBox);
  EXPECT_NO_THROW(Look({0, 0, -1}));
  EXPECT_EQ(Sky->MaterialSourceOfSky().CubeMap().Width(), 512);

  TBitmap small(256, 256);
  Sky->SetTexture(TKarvonaCubeMapFace::NegativeZ, small);
  EXPECT_EQ(MessageOf([&] { Sky->UpdateCubeMap(); }),
            "All cubemap textures must have equal dimensions! (width 512 <> 256 or height 512 <> 256)");
  // The flag was cleared: the next draw tries again only after a change.
  EXPECT_NO_THROW(Sky->UpdateCubeMap());
}

// At the draw the cube map takes the faces' size, telling its change
// handler, which may free the sky's material or the sky box, or raise: the
// upload and the draw stop there, touching nothing freed, and a sky box
// left whole draws again.
TEST_F(SkyBoxNodeGL, ACubeMapHandlerAtTheUploadTimesEveryMove)
{
  enum class TMove { FreeMaterial, FreeSky, Raise };
  for (const TMove move : {TMove::FreeMaterial, TMove::FreeSky, TMove::Raise})
  {
    SCOPED_TRACE(static_cast<int>(move));
    if (Sky == nullptr)
      Sky = new TKarvonaSkyBox(FRoot.get());
    Sky->SetNewViewport(&FViewport);
    SetFaces({0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040, 0xFF505050, 0xFF606060}, 8);
    Sky->SetMode(TKarvonaSkyBoxMode::CubeMapSkyBox);
    const TGuarded<TKarvonaSkyBox> sky(Sky);
    int told = 0;
    Sky->MaterialSourceOfSky().CubeMap().OnChange = [&, move, heard = std::string("x")](TBitmap&) {
      ++told;
      switch (move)
      {
      case TMove::FreeMaterial: Sky->MaterialSourceOfSky().Free(); break;
      case TMove::FreeSky: Sky->Free(); break;
      case TMove::Raise: throw Exception("raised");
      }
      EXPECT_EQ(heard, "x");
    };
    if (move == TMove::Raise)
    {
      EXPECT_THROW(Look({0, 0, -1}), Exception);
      FContext->EndSceneRendering();
    }
    else
      Look({0, 0, -1});
    EXPECT_EQ(told, 1);
    EXPECT_EQ(static_cast<bool>(sky), move != TMove::FreeSky);
    if (!sky)
    {
      Sky = nullptr;
      continue;
    }
    if (move == TMove::Raise)
      Sky->MaterialSourceOfSky().CubeMap().OnChange = nullptr;
    EXPECT_NO_THROW(Look({0, 0, -1}));
    Sky->Free();
    Sky = nullptr;
  }
}

// A face whose texture differs in size from it (one it borrows) resizes the
// cube map a second time, inside the face's copy; a handler there that
// frees the sky box ends the update, touching none of its faces.
TEST_F(SkyBoxNodeGL, ACubeMapHandlerAtTheResizeInsideTheCopyFreesTheSky)
{
  SetFaces({0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040, 0xFF505050, 0xFF606060}, 8);
  // Float texels keep a buffer of their own, so the copy takes the texture.
  auto& face = dynamic_cast<TKarvonaTextureBitmap&>(Sky->GetTexture(static_cast<TKarvonaCubeMapFace>(0)));
  face.BeginSetup();
  face.SetDataType(TKarvonaTextureDataType::dtFloat);
  face.EndSetup();
  ASSERT_NE(face.Buffer(), nullptr);
  TKarvonaTexture wider;
  wider.SetSize(16, 16);
  face.BorrowTexture(&wider);
  const TGuarded<TKarvonaSkyBox> sky(Sky);
  std::vector<int> told;
  TKarvonaTextureBitmap& cube = Sky->MaterialSourceOfSky().CubeMap();
  cube.OnChange = [&](TBitmap& changed) {
    told.push_back(changed.Width());
    if (changed.Width() == 16)
      Sky->Free();
  };
  Sky->UpdateCubeMap();
  EXPECT_EQ(told, (std::vector<int>{8, 16}));
  EXPECT_FALSE(sky);
  Sky = nullptr;
}

TEST_F(SkyBoxNodeGL, ProceduralSkyIsLitAndBlankIsTheDiffuse)
{
  Sky->SetStarsEnabled(false);
  for (const TPoint3D& axis : {TPoint3D{1, 0, 0}, TPoint3D{0, 0, -1}, TPoint3D{0, -1, 0}})
  {
    Look(axis);
    int lit = 0;
    for (size_t i = 0; i < FBits.size(); i += 4)
      lit += FBits[i] + FBits[i + 1] + FBits[i + 2] > 0;
    EXPECT_EQ(lit, Size * Size) << axis.X << " " << axis.Y << " " << axis.Z;
  }

  Sky->SetMode(TKarvonaSkyBoxMode::Blank);
  Sky->SetDiffuse(0xFF4080C0);
  Look({0, 0, -1});
  for (size_t i = 0; i < FBits.size(); i += 4)
  {
    ASSERT_LE(std::abs(FBits[i + 2] - 0x40), 1);
    ASSERT_LE(std::abs(FBits[i + 1] - 0x80), 1);
    ASSERT_LE(std::abs(FBits[i] - 0xC0), 1);
  }
}
} // namespace
