// The lights a viewport hands its context: engine lights with their full
// shader description, platform lights with theirs.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/scene/Karvona.Light.h"
#include "platform/fmx/Objects3D.h"

namespace
{
using ViewportLights = RenderingTest;

TEST_F(ViewportLights, EngineLightsBringTheirOwnShaderSettings)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* context = dynamic_cast<TKarvonaContext*>(viewport->Context());
  ASSERT_NE(context, nullptr);
  auto* engineLight = new TKarvonaLight(Form.get());
  engineLight->SetAmbient({0.25f, 0.5f, 0.75f, 1});
  engineLight->SetIntensity(3);
  engineLight->SetQuadraticAttenuation(0.5f);
  engineLight->SetScatteringDensity(2);
  engineLight->SetParent(viewport);
  auto* platformLight = new TLight(Form.get());
  platformLight->SetParent(viewport);

  viewport->ApplyLightSettings(context);
  const std::vector<TKarvonaShaderLight>& lights = context->ShaderLights();
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_EQ(lights[0].Ambient.G, 0.5f);
  EXPECT_EQ(lights[0].Intensity, 3.0f);
  EXPECT_EQ(lights[0].QuadraticAttenuation, 0.5f);
  EXPECT_EQ(lights[0].Scattering.W, 2.0f);
  const TKarvonaShaderLight plain = TKarvonaShaderLight::Create(platformLight->LightDescription());
  EXPECT_EQ(lights[1].Intensity, plain.Intensity);
  EXPECT_EQ(lights[1].Scattering.W, plain.Scattering.W);
}

// A light deleted without Free never runs its own farewell; the viewport
// watches it, so it hands the context no freed light.
TEST_F(ViewportLights, ALightDeletedWithoutFreeLeavesTheViewport)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* context = dynamic_cast<TKarvonaContext*>(viewport->Context());
  ASSERT_NE(context, nullptr);
  auto* kept = new TLight(Form.get());
  kept->SetParent(viewport);
  // Under a hidden group, so the render list does not watch it.
  auto* hidden = new TDummy(Form.get());
  hidden->SetVisible(false);
  hidden->SetParent(viewport);
  auto* deleted = new TLight(nullptr);
  deleted->SetParent(hidden);
  ASSERT_EQ(viewport->GetLightCount(), 2);
  delete deleted;
  ASSERT_EQ(viewport->GetLightCount(), 1);
  EXPECT_EQ(viewport->GetLight(0), kept);
  viewport->ApplyLightSettings(context);
  EXPECT_EQ(context->ShaderLights().size(), 1u);
  // Taking a light out drops the watch the viewport holds on it.
  kept->SetParent(nullptr);
  EXPECT_EQ(viewport->GetLightCount(), 0);
  delete kept;
  EXPECT_EQ(viewport->GetLightCount(), 0);
}
} // namespace
