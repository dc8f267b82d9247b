// The default material over the render passes it reads: a pass freed while
// the material holds it (by each way of tests/support/FreeWays.h) is
// dropped, and the next frame draws without it.
#include "tests/rendering/RenderingTestSupport.h"
#include "tests/support/FreeWays.h"

#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/rendering/Karvona.Controller.Passes.SMStoreDepth.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Plane.h"
#include "platform/fmx/ShaderManager.h"

#include <string>

namespace
{
// Compares one pixel of a lit, shadowed plane with and without an extra shadow pass plugged into
// its material. The fixture puts light, plane and material in one form. The test takes its
// reference pixel with just the main shadow pass set, then for each way of freeing and each input
// makes a pass, paints, frees it and paints again.
class MaterialPassReferences : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    RegisterViewportClasses();
    View = MakeViewport(TRendererType::LegacyRenderer);
    Light = new TKarvonaLight(Form.get());
    Light->SetParent(View);
    Light->SetLightType(TLightType::Directional);
    Material = new TKarvonaDefaultMaterialSource(Form.get());
    Material->DefaultMaterial()->SetUseLighting(true);
    Material->SetShadowMethod(TKarvonaShadowMethod::ShadowMapping);
    Material->SetShadows(true);
    auto* plane = new TKarvonaPlane(Form.get());
    plane->SetParent(View);
    plane->SetSize(10, 10, 1);
    plane->SetMaterialSource(Material);
  }
  void TearDown() override
  {
    // The form goes first, taking the objects it owns, before the shaders and programs they draw
    // with are released.
    Form.reset();
    TShaderManager::UnregisterShaders();
    TKarvonaContext::FreePrograms();
    RenderingTest::TearDown();
  }

  TKarvonaRenderPassSMStoreDepth* MakeShadowPass(const std::string& id)
  {
    auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassSMStoreDepth>(Form.get(), id);
    pass->SetViewport(View);
    pass->SetMapSize({32, 32});
    pass->SetLight(Light);
    return pass;
  }

  // Guarded: a frame's call outs may free them before the case ends.
  TGuarded<TKarvonaViewport> View;
  TGuarded<TKarvonaLight> Light;
  TGuarded<TKarvonaDefaultMaterialSource> Material;
};

TEST_F(MaterialPassReferences, AFreedPassIsDroppedBeforeTheNextFrame)
{
  // Stays set throughout, so the reference pixel and the later ones share the same main shadow
  // map.
  Material->SetMainShadowMapPass(MakeShadowPass("Main"));
  Form->PaintRects();
  const TAlphaColor without = FormPixel(16, 16);
  for (const TFreeWay& way : FreeWays<TKarvonaRenderPassSMStoreDepth>())
    for (const char* input : {"ShadowMapTexture2", "CustomTexture"})
    {
      SCOPED_TRACE(std::string(input) + ", " + way.Name);
      TKarvonaRenderPassSMStoreDepth* pass = MakeShadowPass(std::string("Freed") + input);
      Material->SetInput(input, pass);
      // Draws once with the pass plugged in, so the material has really used it before it goes.
      Form->PaintRects();
      way.Free(pass);
      // Checked before the next paint: the free itself must clear the input, not the frame.
      EXPECT_EQ(Material->GetInput(input), nullptr);
      Form->PaintRects();
      EXPECT_EQ(FormPixel(16, 16), without);
    }
}
} // namespace
