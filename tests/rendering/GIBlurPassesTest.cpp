// The global-illumination and emissive blurs: their defaults, where their
// input comes from, and their errors.
#include "tests/rendering/PassTestSupport.h"

#include "lib/rendering/Karvona.Controller.Passes.EmissiveBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"

namespace
{
// Runs the two blur passes on small textures and checks which texture each one ends up reading.
// The illumination blur gets its input from another pass, while the emissive blur is handed a
// texture directly. MakePass creates the viewport on its first call and shares it within a test,
// so it must run before a test uses FViewport itself. The two helper classes stand in for a source
// pass with a replaceable output and for a blur that has lost its shader.
class GIBlurPasses : public RenderingTest
{
protected:
  template <class T>
  T* MakePass(int w, int h)
  {
    if (FViewport == nullptr)
      FViewport = MakeViewport();
    auto* pass = TKarvonaRenderPassController::Create<T>(FViewport);
    pass->SetViewportSize({w, h});
    return pass;
  }

  TKarvonaViewport* FViewport = nullptr;
};

// A pass whose output is a texture handed to it.
class TFixedOutputPass : public TKarvonaRenderPassController
{
public:
  using TKarvonaRenderPassController::TKarvonaRenderPassController;
  // Replaced without notifying anyone, which is how the test shows that the blur keeps the texture
  // it fetched earlier. The pass does not own it.
  TTexture* Output = nullptr;
  TTexture* GetOutputTexture() override { return Output; }

protected:
  // Left empty because this pass only hands out a texture and is not rendered in these tests.
  void CreateRenderer() override {}
};

// An emissive blur whose shader source is gone.
class TSourcelessEmissiveBlur : public TKarvonaRenderPassEmissiveBlur
{
public:
  using TKarvonaRenderPassEmissiveBlur::TKarvonaRenderPassEmissiveBlur;

protected:
  void InitDefaults() override
  {
    TKarvonaRenderPassEmissiveBlur::InitDefaults();
    // The pointer is fetched first because it is needed after the shader link is cut, and the link
    // is cut before the source is freed.
    TKarvonaRenderPassMaterialSource* source = PassShader();
    SetShader(nullptr);
    source->Free();
  }
};
} // namespace

TEST_F(GIBlurPasses, DefaultsAndKind)
{
  auto* illum = MakePass<TKarvonaRenderPassGlobalIllumBlur>(16, 4);
  auto* emissive = MakePass<TKarvonaRenderPassEmissiveBlur>(16, 4);
  EXPECT_FLOAT_EQ(illum->BlurAmount(), 1.0f);
  EXPECT_FLOAT_EQ(emissive->BlurAmount(), 3.0f);
  // The list type is spelled out because the two pointers have different types and none could be
  // deduced.
  for (TKarvonaRenderPassBlur* pass : std::initializer_list<TKarvonaRenderPassBlur*>{illum, emissive})
  {
    EXPECT_TRUE(pass->IsInternalRenderPass());
    EXPECT_EQ(pass->BlurType(), TPassBlurType::RadialBlur);
    EXPECT_EQ(pass->Iterations(), 1);
    EXPECT_EQ(pass->_Type(), TRenderPassType::Post);
  }
}

TEST_F(GIBlurPasses, GlobalIllumBlurTakesItsPassOutput)
{
  auto* blur = MakePass<TKarvonaRenderPassGlobalIllumBlur>(16, 4);
  TImage first(16, 4, {0.2, 0.2, 0.2, 1}), second(16, 4, {0.6, 0.6, 0.6, 1});
  auto firstTexture = MakeInputTexture(first), secondTexture = MakeInputTexture(second);
  auto* illum = TKarvonaRenderPassController::Create<TFixedOutputPass>(FViewport);
  illum->Output = firstTexture.get();
  blur->SetGlobalIllumPass(illum);
  EXPECT_EQ(blur->BlurMaterial().InputTexture(), firstTexture.get());
  blur->SetGlobalIllumPass(nullptr);
  EXPECT_EQ(blur->BlurMaterial().InputTexture(), firstTexture.get()) << "nil leaves the input as it was";

  blur->SetGlobalIllumPass(illum);
  RunPass(*blur);
  // The new output alone changes nothing: the next run still reads the first texture until
  // UpdateTexture is called.
  illum->Output = secondTexture.get();
  RunPass(*blur);
  EXPECT_EQ(blur->BlurMaterial().InputTexture(), firstTexture.get()) << "only UpdateTexture fetches again";
  blur->UpdateTexture();
  RunPass(*blur);
  EXPECT_EQ(blur->BlurMaterial().InputTexture(), secondTexture.get());
  blur->SetBlurAmount(0);
  RunPass(*blur);
  // Alpha must survive the blur, within one 8-bit step.
  EXPECT_NEAR(ReadTexture(blur->GetFinalOutputTexture()).At(3, 1)[3], 1.0, 1.0 / 255);

  illum->Free();
  // Freeing the source pass clears the link, so the blur holds no dangling pointer.
  EXPECT_EQ(blur->GetGlobalIllumPass(), nullptr);
}

TEST_F(GIBlurPasses, EmissiveBlurTakesTheTextureHandedIn)
{
  auto* blur = MakePass<TKarvonaRenderPassEmissiveBlur>(16, 4);
  try
  {
    // No texture was handed in yet, so running must raise instead of drawing from nothing.
    RunPass(*blur);
    FAIL() << "no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "blur pass - input texture empty");
  }
  TImage glow(16, 4, {0.5, 0.25, 0, 1});
  auto texture = MakeInputTexture(glow);
  blur->SetEmissiveTexture(texture.get());
  EXPECT_EQ(blur->GetEmissiveTexture(), texture.get());
  // With the amount at zero the uniform input can be followed through by hand: quantized, scaled,
  // then tone mapped.
  blur->SetBlurAmount(0);
  RunPass(*blur);
  const TImage result = ReadTexture(blur->GetFinalOutputTexture());
  const double scale = 257.0 / 241.0;
  EXPECT_NEAR(result.At(5, 2)[0], ToneMap(glow.Quantized().At(0, 0)[0] * scale, 1), 1.0 / 255 + 1e-6);

  auto* sourceless = TKarvonaRenderPassController::Create<TSourcelessEmissiveBlur>(FViewport);
  sourceless->SetEmissiveTexture(texture.get());
  // Without a shader source the texture is dropped quietly and the getter gives null; neither call
  // raises.
  EXPECT_EQ(sourceless->GetEmissiveTexture(), nullptr);
}
