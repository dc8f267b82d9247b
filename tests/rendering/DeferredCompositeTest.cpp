// The deferred composite's merge against a CPU reference, and its settings.
#include "tests/rendering/PassTestSupport.h"

#include "lib/rendering/Karvona.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Karvona.Controller.Passes.FXAA.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"

#include <functional>
#include <memory>

namespace
{
// A pass whose output is a texture handed to it.
class TFixedOutputPass : public TKarvonaRenderPassController
{
public:
  using TKarvonaRenderPassController::TKarvonaRenderPassController;
  // Not owned: the test that sets it must keep the texture alive for as long as the pass may be
  // asked for its output.
  TTexture* Output = nullptr;
  TTexture* GetOutputTexture() override { return Output; }

protected:
  // Left empty because the output comes from outside, so this pass needs no renderer of its own.
  void CreateRenderer() override {}
};

class DeferredComposite : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    Viewport = MakeViewport();
    Renderer = TRenderer::Create<TForwardRenderer>("F", Viewport, TRendererFlags{}, nullptr);
    // The targets are 4 x 4 like the reference images, so each texel of the result has exactly one
    // counterpart.
    Renderer->Rebuild({4, 4}, 1);
    Composite = dynamic_cast<TKarvonaRenderPassDeferredComposite*>(Renderer->DeferredCompositeCtrl());
    // A fatal failure here makes the test body be skipped, so the tests can use Composite without
    // a check of their own.
    ASSERT_NE(Composite, nullptr);
  }
  void TearDown() override
  {
    // The renderer was made on the viewport, so it goes before the base fixture is torn down.
    // Composite was obtained from the renderer and must not be used after this.
    Renderer.reset();
    RenderingTest::TearDown();
  }

  // Runs the composite into the renderer's composite texture and reads it.
  TImage Run()
  {
    auto* context = dynamic_cast<TKarvonaContext*>(Renderer->SharedContext());
    // The composite texture must be attached before the pass runs, since the result is read back
    // from that same texture.
    context->AttachTextureToDefaultBuffer(Renderer->CompositeTexture()->Texture(), TRenderTarget::Color_0);
    RunPass(*Composite);
    return ReadTexture(Renderer->CompositeTexture()->Texture());
  }

  TKarvonaViewport* Viewport = nullptr;
  std::unique_ptr<TForwardRenderer> Renderer;
  TKarvonaRenderPassDeferredComposite* Composite = nullptr;
};

// Moves a colour away from or towards its own grey: 0 gives grey, 1 changes nothing, more than 1
// strengthens the colour and can leave 0..1. The weights add up to 1, so greys stay as they are.
// Pure red with s = 0.5 has grey 0.2125 and becomes 0.60625, 0.10625, 0.10625. Alpha passes
// through.
TRgba Saturate(const TRgba& c, double s)
{
  const double grey = c[0] * 0.2125 + c[1] * 0.7154 + c[2] * 0.0721;
  return {grey + (c[0] - grey) * s, grey + (c[1] - grey) * s, grey + (c[2] - grey) * s, c[3]};
}

struct TTargets
{
  TImage Albedo{4, 4}, Accum{4, 4}, Alpha{4, 4}, Emissive{4, 4}, Illum{4, 4};
};

// Computes each texel on its own in the order the merge must keep: opaque colour, translucent
// blend, emissive, illumination. Emissive and illumination come after every saturation step, so
// saturation never affects them.
TImage MergeReference(const TTargets& t, const TPoint3D& saturation, int emissiveBlur, bool illum)
{
  TImage out(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
    {
      TRgba c = t.Albedo.At(x, y);
      // A saturation of 0 means "leave the colour alone", not "make it grey"; the same threshold
      // guards all three settings.
      if (saturation.X > 0.001)
        c = Saturate(c, saturation.X);
      const TRgba accum = t.Accum.At(x, y);
      // The accumulated alpha is the divisor below, so a texel without coverage has to be skipped.
      // That also skips the third saturation, which applies only where something translucent was
      // blended in.
      if (accum[3] > 1e-8)
      {
        const double a = t.Alpha.At(x, y)[0];
        TRgba translucent{accum[0] / accum[3], accum[1] / accum[3], accum[2] / accum[3], 1};
        if (saturation.Y > 0.001)
          translucent = Saturate(translucent, saturation.Y);
        // An ordinary blend by the alpha texture's red channel: 0.4 under 0.8 with a = 0.25 gives
        // 0.3 + 0.2 = 0.5.
        for (size_t i = 0; i < 3; ++i)
          c[i] = c[i] * (1 - a) + translucent[i] * a;
        if (saturation.Z > 0.001)
          c = Saturate(c, saturation.Z);
      }
      // The blur setting acts only as a switch here: any value above 0 adds the emissive image at
      // full strength.
      if (emissiveBlur > 0)
        for (size_t i = 0; i < 3; ++i)
          c[i] += t.Emissive.At(x, y)[i];
      if (illum)
      {
        const TRgba g = t.Illum.At(x, y);
        // The light is added before the shadow factor is applied, so shadow darkens it too. With c
        // = 0.5, g = 0.03 and a shadow of 0.3 the result is 0.53 * 0.7 = 0.371. The clamp keeps at
        // least a tenth of the colour.
        for (size_t i = 0; i < 3; ++i)
          c[i] = (c[i] + g[i] * 1.0) * std::clamp(1 - g[3], 0.1, 1.0);
      }
      out.At(x, y) = {c[0], c[1], c[2], 1};
    }
  // Only the finished image is quantized; rounding between the steps would add errors of its own.
  return out.Quantized();
}
} // namespace

TEST_F(DeferredComposite, MergeMatchesTheCpuReference)
{
  TTargets t;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
    {
      // Runs from 0 to 15, so red falls from 0.9 to 0.15 while green rises from 0.2 to 0.8. No two
      // texels are alike, and a flipped or shifted image cannot pass.
      const int i = y * 4 + x;
      t.Albedo.At(x, y) = {0.9 - 0.05 * i, 0.2 + 0.04 * i, 0.5, 1};
      // Column 0 has no translucent coverage; its alpha texture must not count.
      t.Accum.At(x, y) = {0.3, 0.1 * y, 0.05 * x, x == 0 ? 0.0 : 0.25 * x};
      t.Alpha.At(x, y) = {0.2 * (y + 1), 0, 0, 1};
      t.Emissive.At(x, y) = {0.05 * x, 0.1, 0.02 * y, 1};
      // Row 3 is in full shadow: 10 % remains.
      t.Illum.At(x, y) = {0.02 * x, 0.03, 0.01 * y, y == 3 ? 1.0 : 0.3 * y};
    }
  // The inputs are quantized in place before they are uploaded, so the reference starts from the
  // values the textures hold.
  for (TImage* image : {&t.Albedo, &t.Accum, &t.Alpha, &t.Emissive, &t.Illum})
    *image = image->Quantized();
  // The composite is handed plain pointers, so these locals have to keep the textures alive
  // through all the runs.
  auto albedo = MakeInputTexture(t.Albedo), accum = MakeInputTexture(t.Accum), alpha = MakeInputTexture(t.Alpha);
  auto emissive = MakeInputTexture(t.Emissive), illumination = MakeInputTexture(t.Illum);
  auto* illum = TKarvonaRenderPassController::Create<TFixedOutputPass>(Viewport);
  illum->Output = illumination.get();
  Composite->SetAlbedo(albedo.get());
  Composite->SetTranslucentAlbedo(accum.get());
  Composite->SetAlpha(alpha.get());
  Composite->SetEmissive(emissive.get());
  struct TCase
  {
    // The five cases cover every pairing of emissive and illumination on and off, with saturations
    // of 0, below 1 and above 1.
    TPoint3D Saturation;
    int EmissiveBlur;
    bool Illum;
  } cases[] = {
    {{0, 0, 0}, 0, false},     {{0.5f, 0.5f, 0.5f}, 2, false}, {{1.5f, 1.5f, 1.5f}, 0, true},
    {{0.5f, 1.5f, 0}, 2, true}, {{1.5f, 0, 0.5f}, 0, false},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.Saturation.X << " " << c.Saturation.Y << " " << c.Saturation.Z << " e"
                                    << c.EmissiveBlur << " gi" << c.Illum);
    Composite->SetSaturation(c.Saturation);
    Composite->SetEmissiveBlur(c.EmissiveBlur);
    // A null pass is how illumination is switched off; the flag handed to the shader must follow
    // in both directions.
    Composite->SetGlobalIllumPass(c.Illum ? illum : nullptr);
    const TImage result = Run();
    // Allows one step of an 8-bit channel for rounding, plus a little for floating-point noise.
    EXPECT_LE(MaxDifference(result, MergeReference(t, c.Saturation, c.EmissiveBlur, c.Illum)), 1.0 / 255 + 1e-6);
    EXPECT_EQ(Composite->CompositeMaterial().ShaderData().GlobalIllum, c.Illum ? 1 : 0);
  }
}

TEST_F(DeferredComposite, SettingsAndTheIlluminationSource)
{
  // Values outside 0..15 are brought to the nearer end, 20 to 15 and -3 to 0, while 2 is kept.
  for (auto [set, read] : {std::pair{20, 15}, {-3, 0}, {2, 2}})
  {
    Composite->SetEmissiveBlur(set);
    EXPECT_EQ(Composite->EmissiveBlur(), read) << set;
  }
  const TCompositeShaderData& data = Composite->CompositeMaterial().ShaderData();
  EXPECT_FLOAT_EQ(data.ShadowLimit, 0.1f);
  EXPECT_FLOAT_EQ(data.Reflection, 1.0f);
  EXPECT_TRUE(Composite->IsInternalRenderPass());
  EXPECT_EQ(Composite->Renderer(), Renderer.get());
  EXPECT_EQ(Composite->GetOutputTexture(), Renderer->CompositeTexture()->Texture());

  auto* blur = TKarvonaRenderPassController::Create<TKarvonaRenderPassGlobalIllumBlur>(Viewport);
  Composite->SetGlobalIllumPass(blur);
  EXPECT_EQ(Composite->GlobalIllumTexture(), blur->GetFinalOutputTexture());
  // Declared before the pass that points at it and still alive when that pass is freed below, so
  // the pass never holds a dangling output.
  TKarvonaTexture output;
  auto* plain = TKarvonaRenderPassController::Create<TFixedOutputPass>(Viewport);
  plain->Output = &output;
  Composite->SetGlobalIllumPass(plain);
  EXPECT_EQ(Composite->GlobalIllumTexture(), &output);
  plain->Free();
  EXPECT_EQ(Composite->GlobalIllumPass(), nullptr);
}

// Each image the composite reads and does not own (the renderer's targets,
// another pass's output, a game's texture) reads nil once it goes, by each
// path; the next run draws without it and reads nothing freed.
TEST_F(DeferredComposite, AnImageThatWentReadsNilAndTheNextRunDrawsWithoutIt)
{
  using T = TKarvonaRenderPassDeferredComposite;
  const struct
  {
    const char* Name;
    // Pointers to the setter and getter let one loop put every image slot through the same steps.
    void (T::*Set)(TTexture*);
    TTexture* (T::*Get)() const;
  } slots[] = {
    {"albedo", &T::SetAlbedo, &T::Albedo},
    {"translucent albedo", &T::SetTranslucentAlbedo, &T::TranslucentAlbedo},
    {"alpha", &T::SetAlpha, &T::Alpha},
    {"position", &T::SetPosition, &T::Position},
    {"normals", &T::SetNormals, &T::Normals},
    {"emissive", &T::SetEmissive, &T::Emissive},
  };
  // A texture together with the action that ends it. Go must be called only after the texture has
  // been set and used.
  struct TGoing
  {
    TTexture* Texture;
    std::function<void()> Go;
  };
  auto feeder = [](TKarvonaViewport* viewport) {
    auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassFXAA>(viewport);
    pass->SetViewport(viewport);
    return pass;
  };
  const struct
  {
    const char* Name;
    std::function<TGoing(TKarvonaViewport*)> Make;
  } ways[] = {
    {"a game's texture, deleted",
     [](TKarvonaViewport*) {
       // Shared ownership because std::function needs a callable that can be copied. Once this
       // function returns, the stored action holds the only reference, so its reset really deletes
       // the texture.
       std::shared_ptr<TKarvonaTexture> texture = MakeInputTexture(TImage(4, 4, {1, 0, 0, 1}));
       return TGoing{texture.get(), [texture]() mutable { texture.reset(); }};
     }},
    {"another pass's output, that pass freed",
     [feeder](TKarvonaViewport* viewport) {
       auto* pass = feeder(viewport);
       return TGoing{pass->GetOutputTexture(), [pass] { pass->Free(); }};
     }},
    {"another pass's output, that pass resized",
     [feeder](TKarvonaViewport* viewport) {
       auto* pass = feeder(viewport);
       // Here the pass itself lives on and only its output goes, so watching for the pass to be
       // freed would not be enough.
       return TGoing{pass->GetOutputTexture(), [pass] { pass->SetViewportSize({24, 20}); }};
     }},
  };
  for (const auto& slot : slots)
    for (const auto& way : ways)
    {
      SCOPED_TRACE(std::string(slot.Name) + ", " + way.Name);
      TGoing going = way.Make(Viewport);
      ASSERT_NE(going.Texture, nullptr);
      (Composite->*slot.Set)(going.Texture);
      // The first run draws with the image in place, so whatever the pass keeps from a draw is
      // there when the image goes. The check after it shows that the run alone does not drop the
      // image.
      Run();
      ASSERT_EQ((Composite->*slot.Get)(), going.Texture);
      going.Go();
      EXPECT_EQ((Composite->*slot.Get)(), nullptr);
      Run();
      // Reading null once is not enough: the run in between must not bring the old pointer back.
      EXPECT_EQ((Composite->*slot.Get)(), nullptr);
    }
}
