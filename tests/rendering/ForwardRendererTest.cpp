// The default forward renderer end to end: the picture it composes, the
// order of its internal passes, and what each setting switches.
#include "tests/rendering/PassTestSupport.h"

#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.Deferred.Composite.h"

#include <array>
#include <string>
#include <vector>

namespace
{
// Paints a small form through the forward renderer and checks the pixels shown, the order of the
// internal passes and the contents of the geometry textures. MakeScene builds the viewport and its
// quad, and TraceInternalPasses hooks the passes so that painting fills Trace, which a test
// compares with the expected list. The hooks only append, so a test that paints several times must
// clear Trace before each round. Renderer reaches into the viewport's main renderer for checks
// that the picture alone cannot make.
class ForwardRenderer : public RenderingTest
{
protected:
  // The spine's scene: a red quad over the top-left quarter. The fill
  // clears every draw buffer, so it writes all five targets.
  TKarvonaViewport* MakeScene(TRendererType type)
  {
    TKarvonaViewport* viewport = MakeViewport(type);
    auto* quad = new TFillControl(Form.get(), -1, 0, 0, 1, 1, 0, 0);
    quad->SetParent(viewport);
    return viewport;
  }

  std::vector<TAlphaColor> Picture()
  {
    // Pixels go in row by row, so (x, y) lands at index y * 32 + x and two pictures can be
    // compared as plain vectors.
    std::vector<TAlphaColor> pixels;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        pixels.push_back(FormPixel(x, y));
    return pixels;
  }

  // Records the first iteration of every internal pass by its id suffix.
  void TraceInternalPasses(TKarvonaViewport& viewport)
  {
    // The handler is assigned rather than added, so calling this again on the same passes does not
    // record them twice. The closing underscore in each suffix matters: "_GlobalIllum_" does not
    // match an id that holds "_GlobalIllumBlur_".
    for (int i = 0; i < viewport.ComponentCount(); ++i)
      if (auto* pass = dynamic_cast<TKarvonaRenderPassController*>(viewport.Components(i)))
        for (const char* suffix : {"_Voxelize_", "_GlobalIllum_", "_GlobalIllumBlur_", "_EmissiveBlur_",
                                   "_DeferredComposite_", "_FXAA_"})
          if (pass->Id().find(suffix) != std::string::npos)
            pass->OnBeginRender = [this, suffix](TObject*, TContext3D*, int count, TRenderPass*) {
              // Later iterations are ignored, so a pass that runs several times still gives one
              // entry.
              if (count == 0)
                Trace.push_back(suffix);
            };
  }

  TCompositeRenderer& Renderer(TKarvonaViewport& viewport)
  {
    // The cast result is dereferenced unchecked, so this may be called only while the main
    // renderer is a TCompositeRenderer.
    return *dynamic_cast<TCompositeRenderer*>(viewport.MainPassRenderer());
  }

  std::vector<std::string> Trace;
};
} // namespace

TEST_F(ForwardRenderer, ComposesTheSceneAndMatchesTheLegacyPictureWithoutFXAA)
{
  TKarvonaViewport* viewport = MakeScene(TRendererType::ForwardRenderer);
  Form->PaintRects();
  for (auto [x, y] : {std::pair{4, 4}, {11, 11}})
    EXPECT_EQ(FormPixel(x, y), 0xFFFF0000u) << x << "," << y;
  for (auto [x, y] : {std::pair{20, 4}, {4, 20}, {27, 27}})
    EXPECT_EQ(FormPixel(x, y), 0xFF000000u) << x << "," << y;

  // FXAA is off for both pictures, and the viewport and quad stay the same, so the renderer type
  // is the only thing that differs in this exact comparison.
  viewport->SetFXAA(0);
  Form->PaintRects();
  const std::vector<TAlphaColor> forward = Picture();
  viewport->SetRendererType(TRendererType::LegacyRenderer);
  Form->PaintRects();
  EXPECT_EQ(forward, Picture());
}

TEST_F(ForwardRenderer, RunsItsInternalPassesInOrderBeforeThePostPasses)
{
  TKarvonaViewport* viewport = MakeScene(TRendererType::ForwardRenderer);
  // Each of the four settings is above zero because zero takes its pass out of the frame, as the
  // cases of EachSettingSwitchesItsStep show.
  viewport->SetGlobalIllumDetail(1);
  viewport->SetGlobalIllumSoftness(1);
  viewport->SetEmissiveBlur(2);
  viewport->SetFXAA(1);
  auto* post = TKarvonaRenderPassController::Create<TKarvonaRenderPassBlur>(viewport);
  post->SetId("post");
  post->SetViewport(viewport);
  // This handler has no iteration check, so the single "post" expected below also shows that the
  // pass began just once.
  post->OnBeginRender = [this](TObject*, TContext3D*, int, TRenderPass*) { Trace.push_back("post"); };
  TraceInternalPasses(*viewport);
  Form->PaintRects();
  EXPECT_EQ(Trace, (std::vector<std::string>{"_Voxelize_", "_GlobalIllum_", "_GlobalIllumBlur_", "_EmissiveBlur_",
                                             "_DeferredComposite_", "_FXAA_", "post"}));
}

TEST_F(ForwardRenderer, EachSettingSwitchesItsStep)
{
  // Runs is the full expected trace. In the first row softness is 1 but detail is 0, so the blur
  // goes together with the voxelization and the illumination it would have softened.
  struct TCase
  {
    const char* Name;
    int Detail;
    float Softness;
    int Emissive;
    int FXAA;
    std::vector<std::string> Runs;
  } cases[] = {
    {"detail 0", 0, 1, 2, 1, {"_EmissiveBlur_", "_DeferredComposite_", "_FXAA_"}},
    {"softness 0", 1, 0, 0, 1, {"_Voxelize_", "_GlobalIllum_", "_DeferredComposite_", "_FXAA_"}},
    {"emissive blur 0", 0, 1, 0, 1, {"_DeferredComposite_", "_FXAA_"}},
    {"fxaa 0", 0, 1, 0, 0, {"_DeferredComposite_"}},
  };
  // One viewport serves all the rows, so each row also tests the switch from the state before it:
  // the second must bring voxelization back and drop the emissive blur.
  TKarvonaViewport* viewport = MakeScene(TRendererType::ForwardRenderer);
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // All four settings are written in each round, as the viewport still has those of the previous
    // row.
    viewport->SetGlobalIllumDetail(c.Detail);
    viewport->SetGlobalIllumSoftness(c.Softness);
    viewport->SetEmissiveBlur(c.Emissive);
    viewport->SetFXAA(c.FXAA);
    Trace.clear();
    TraceInternalPasses(*viewport);
    Form->PaintRects();
    EXPECT_EQ(Trace, c.Runs);
    TCompositeRenderer& renderer = Renderer(*viewport);
    auto* composite = dynamic_cast<TKarvonaRenderPassDeferredComposite*>(renderer.DeferredCompositeCtrl());
    ASSERT_NE(composite, nullptr);
    if (c.Detail == 0)
    {
      EXPECT_EQ(composite->GlobalIllumPass(), nullptr);
    }
    else if (c.Softness == 0)
    {
      // Without softness the composite reads the illumination pass directly instead of a blurred
      // copy.
      EXPECT_EQ(composite->GlobalIllumPass(), renderer.GlobalIllumCtrl());
    }
    if (c.Emissive == 0)
    {
      // With no blur pass in between, the composite takes the renderer's raw emissive texture.
      EXPECT_EQ(composite->Emissive(), renderer.EmissiveTexture());
    }
    // The picture shown is the composite renderer's own when FXAA is off.
    EXPECT_EQ(FormPixel(4, 4), 0xFFFF0000u);
  }
}

TEST_F(ForwardRenderer, DrawsPositionsAndNormalsOnlyWhileSomethingReadsThem)
{
  TKarvonaViewport* viewport = MakeViewport(TRendererType::ForwardRenderer);
  auto* quad = new TFillControl(Form.get(), -1, 0, 0, 1, 1, 0, 0);
  quad->SetParent(viewport);
  // The renderer and its textures are looked up anew and read back on each call, so the images
  // show the state after the latest paint.
  auto geometryTargets = [&] {
    TCompositeRenderer& renderer = Renderer(*viewport);
    return std::vector<TImage>{ReadTexture(renderer.PositionTexture()), ReadTexture(renderer.NormalsTexture())};
  };
  // Texture rows run bottom up: (4, 27) lies under the quad, (27, 4) not.
  auto rgb = [](const TImage& image, int x, int y) {
    const TRgba& p = image.At(x, y);
    return std::array<double, 3>{p[0], p[1], p[2]};
  };
  const std::array<double, 3> red{1, 0, 0}, cleared{0, 0, 0};

  viewport->SetEmissiveBlur(1);
  Form->PaintRects();
  for (const TImage& image : geometryTargets())
  {
    // The fill writes its red to every target, so red here means "drawn" and is not a real
    // position or normal.
    EXPECT_EQ(rgb(image, 4, 27), red);
    EXPECT_EQ(rgb(image, 27, 4), cleared);
  }

  // Without a reader the frame leaves them as they were; the picture is
  // unchanged.
  viewport->SetEmissiveBlur(0);
  // Hiding the quad makes the two outcomes differ: a redrawn target would be cleared, an untouched
  // one keeps the old red.
  quad->SetVisible(false);
  Form->PaintRects();
  // The black pixel proves that the frame itself was drawn without the quad.
  EXPECT_EQ(FormPixel(4, 4), 0xFF000000u);
  for (const TImage& image : geometryTargets())
    EXPECT_EQ(rgb(image, 4, 27), red);

  // A reader again: they hold this frame's scene, not the old one.
  viewport->SetEmissiveBlur(1);
  // The quad is still hidden, so a target drawn in this frame must be cleared where the red was.
  Form->PaintRects();
  for (const TImage& image : geometryTargets())
    EXPECT_EQ(rgb(image, 4, 27), cleared);
}

TEST_F(ForwardRenderer, WithoutItsCompositeControllerCompositeRaises)
{
  TKarvonaViewport* viewport = MakeViewport();
  // The flag makes the renderer come up without its internal controllers, which leaves Composite
  // nothing to run and forces the error path.
  auto renderer =
    TRenderer::Create<TForwardRenderer>("F", viewport, TRendererFlags{TRendererFlag::IgnoreCompositeCtrl}, nullptr);
  renderer->Rebuild({16, 16}, 1);
  EXPECT_EQ(renderer->DeferredCompositeCtrl(), nullptr);
  EXPECT_EQ(renderer->InternalController(TCompositeInternalPass::FXAA), nullptr);
  TRenderContext renderContext;
  try
  {
    renderer->Composite(&renderContext);
    FAIL() << "no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "renderer do not contain composite render-pass");
  }
}
