// The shadow passes with their consumer, the default material: a cube
// casts its shadow on a plane under a light shining straight down.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/rendering/Karvona.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Karvona.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.VSMStoreDepth.h"
#include "lib/scene/Karvona.Cube.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Plane.h"
#include "platform/fmx/ShaderManager.h"

#include <cmath>
#include <numbers>

namespace
{
class ShadowIntegration : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    RegisterViewportClasses();
    View = MakeViewport(TRendererType::LegacyRenderer);
    View->SetNearPlane(1);
    View->SetFarPlane(50);

    // Above and in front of the cube, looking at it (-Y is up).
    auto* target = new TDummy(Form.get());
    target->SetParent(View);
    target->Position().SetPoint(TPoint3D(0, -3, 0));
    Camera = new TCamera(Form.get());
    Camera->SetParent(View);
    Camera->Position().SetPoint(TPoint3D(0, -14, -7));
    Camera->SetTarget(target);
    Camera->SetAngleOfView(60);
    View->SetCamera(Camera);
    View->SetUsingDesignCamera(false);

    // Straight down onto the cube: a light shines along its local +Z,
    // turned here to +Y.
    Light = new TKarvonaLight(Form.get());
    Light->SetParent(View);
    Light->SetLightType(TLightType::Directional);
    Light->Position().SetPoint(TPoint3D(0, -9, 0));
    Light->RotationAngle().SetX(-90);

    Material = new TKarvonaDefaultMaterialSource(Form.get());
    TKarvonaDefaultMaterial& m = *Material->DefaultMaterial();
    m.SetShadingModel(TKarvonaShadingModel::smLambert);
    m.SetUseLighting(true);
    m.SetDiffuse({0.6f, 0.6f, 0.6f, 1});
    m.SetAmbient({0, 0, 0, 1});
    // Keeps an unlit scene visible.
    m.SetEmissive({0.1f, 0.1f, 0.1f, 1});

    auto* plane = new TKarvonaPlane(Form.get());
    plane->SetParent(View);
    plane->RotationAngle().SetX(90);
    plane->SetSize(10, 10, 1);
    plane->SetMaterialSource(Material);
    auto* cube = new TKarvonaCube(Form.get());
    cube->SetParent(View);
    cube->Position().SetPoint(TPoint3D(0, -3, 0));
    cube->SetSize(2, 2, 2);
    cube->SetMaterialSource(Material);
  }
  void TearDown() override
  {
    Form.reset();
    TShaderManager::UnregisterShaders();
    TKarvonaContext::FreePrograms();
    RenderingTest::TearDown();
  }

  template <class T>
  T* MakeShadowPass(const std::string& id)
  {
    T* pass = TKarvonaRenderPassController::Create<T>(Form.get(), id);
    pass->SetViewport(View);
    pass->SetMapSize({32, 32});
    pass->SetLight(Light);
    return pass;
  }

  // The green channel of the pixel that shows world point p.
  int Shade(const TPoint3D& p)
  {
    const TMatrix3D projection =
      TMatrix3D::CreatePerspectiveFovRH(Camera->AngleOfView() * std::numbers::pi_v<float> / 180, 1, 1, 50);
    const TVector3D clip = TVector3D(p.X, p.Y, p.Z, 1) * Camera->CameraMatrix() * projection;
    const int x = int((clip.X / clip.W + 1) / 2 * 32);
    const int y = int((1 - clip.Y / clip.W) / 2 * 32);
    EXPECT_TRUE(x >= 0 && x < 32 && y >= 0 && y < 32) << x << "," << y;
    return int((FormPixel(std::clamp(x, 0, 31), std::clamp(y, 0, 31)) >> 8) & 0xFF);
  }

  // In the cube's shadow, seen past its front face; and out of it.
  const TPoint3D Shadowed{0, 0, -0.6f};
  const TPoint3D Lit{0, 0, -3.5f};

  TKarvonaViewport* View = nullptr;
  TCamera* Camera = nullptr;
  TKarvonaLight* Light = nullptr;
  TKarvonaDefaultMaterialSource* Material = nullptr;
};

TEST_F(ShadowIntegration, LightShinesStraightDown)
{
  EXPECT_NEAR(Light->LightDescription().Direction.Y, 1, 1e-5f);
}

TEST_F(ShadowIntegration, ShadowMapDarkensThePlaneUnderTheCube)
{
  auto* pass = MakeShadowPass<TKarvonaRenderPassSMStoreDepth>("Shadow");
  Material->SetShadowMethod(TKarvonaShadowMethod::ShadowMapping);
  Material->SetMainShadowMapPass(pass);
  Material->SetShadows(true);
  Form->PaintRects();
  const int shadowed = Shade(Shadowed), lit = Shade(Lit);
  EXPECT_LT(shadowed + 10, lit);

  Light->SetEnabled(false);
  Form->PaintRects();
  EXPECT_EQ(Shade(Shadowed), Shade(Lit));
  EXPECT_GT(Shade(Lit), 0);
}

// A light from the -X side, slanting down at 45 degrees: the cube (2 above
// the plane) throws its shadow onto the plane's +X half, the half away from
// the light, and leaves the mirrored point on the light's side lit.
TEST_F(ShadowIntegration, ShadowFallsOnTheSideAwayFromTheLight)
{
  Light->Position().SetPoint(TPoint3D(-6, -9, 0));
  // Local +Z turned to (1, 1, 0) / sqrt(2): down and towards +X.
  Light->RotationAngle().SetPoint(TPoint3D(-45, 90, 0));
  const TPoint3D direction = Light->LightDescription().Direction;
  ASSERT_NEAR(direction.X, std::sqrt(0.5f), 1e-4f);
  ASSERT_NEAR(direction.Y, std::sqrt(0.5f), 1e-4f);

  const TPoint3D awayFromLight{3, 0, 0}, towardsLight{-3, 0, 0};
  for (const bool variance : {false, true})
  {
    SCOPED_TRACE(variance ? "variance shadow map" : "shadow map");
    TKarvonaRenderPassController* pass = nullptr;
    if (variance)
    {
      auto* store = MakeShadowPass<TKarvonaRenderPassVSMStoreDepth>("VSM");
      store->SetMapSize({128, 128});
      pass = store;
    }
    else
      pass = MakeShadowPass<TKarvonaRenderPassSMStoreDepth>("Shadow");
    Material->SetShadowMethod(variance ? TKarvonaShadowMethod::VarianceShadowMapping
                                       : TKarvonaShadowMethod::ShadowMapping);
    Material->SetMainShadowMapPass(pass);
    Material->SetShadows(true);
    Form->PaintRects();
    EXPECT_LT(Shade(awayFromLight) + 10, Shade(towardsLight));
    Material->SetMainShadowMapPass(nullptr);
    pass->Free();
  }
}

TEST_F(ShadowIntegration, VarianceShadowMapDarkensThePlaneUnderTheCube)
{
  auto* store = MakeShadowPass<TKarvonaRenderPassVSMStoreDepth>("VSM");
  // Finer than the blur's target, so the blur does not carry the map's
  // black edge (where nothing was drawn) onto the lit point.
  store->SetMapSize({128, 128});
  Material->SetShadowMethod(TKarvonaShadowMethod::VarianceShadowMapping);
  Material->SetMainShadowMapPass(store);
  Material->SetShadows(true);
  Form->PaintRects();
  EXPECT_LT(Shade(Shadowed) + 10, Shade(Lit));

  // Through the blur, which the material reads with the store pass's matrix.
  auto* blur = TKarvonaRenderPassController::Create<TKarvonaRenderPassVSMBlur>(Form.get(), "Blur");
  blur->SetViewport(View);
  blur->SetViewportSize({32, 32});
  blur->SetBlurType(TPassBlurType::FastBlur);
  blur->SetBlurAmount(1);
  blur->SetVSMStoreDepth(store);
  Material->SetMainShadowMapPass(blur);
  Form->PaintRects();
  EXPECT_LT(Shade(Shadowed) + 10, Shade(Lit));

  Light->SetEnabled(false);
  Form->PaintRects();
  EXPECT_EQ(Shade(Shadowed), Shade(Lit));
}
} // namespace
