// What a game keeps across a teardown of the GL modules (the next level, a
// second window) draws and runs in every later session: its GL names died
// with the old context and are made again, never taken for the new
// context's objects that got the same numbers.
#include "tests/rendering/PassTestSupport.h"
#include "tests/support/EngineQuadHarness.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"

namespace
{
// The engine quad's fixture, torn down and set up again without letting go
// of what a test keeps; the target texture (FTexture) is kept too.
class ContextSessionsQuad : public EngineQuad
{
protected:
  void NextSession()
  {
    FContext.reset();
    StopKarvonaContextOpenGL();
    EngineQuad::SetUp();
  }
  void TearDown() override
  {
    FContext.reset();
    StopKarvonaContextOpenGL();
  }

  // A lit Lambert source whose texture is one colour.
  static TObjectPtr<TKarvonaDefaultMaterialSource> TexturedSource(TAlphaColor texel)
  {
    TObjectPtr<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(nullptr));
    TKarvonaDefaultMaterial& m = *source->DefaultMaterial();
    m.SetShadingModel(TKarvonaShadingModel::smLambert);
    m.SetUseLighting(true);
    m.SetUseTexturing(true);
    source->SetUseTexture0(true);
    m.SetDiffuse({1, 1, 1, 1});
    m.SetAmbient({0, 0, 0, 1});
    m.SetEmissive({0, 0, 0, 1});
    TBitmap pixels(2, 2);
    pixels.Clear(texel);
    source->SetTexture(&pixels);
    return source;
  }
};

// A viewport on a form that the game keeps, with its passes, across the
// teardown.
class ContextSessions : public RenderingTest
{
protected:
  static void NextSession()
  {
    StopKarvonaContextOpenGL();
    StartKarvonaContextOpenGL();
  }
};
} // namespace

// Each later session first makes objects of its own, which take the lowest
// names of the new context, then draws with the kept ones.
TEST_F(ContextSessionsQuad, AKeptSourceTextureAndMeshBufferDrawInEverySession)
{
  TObjectPtr<TKarvonaDefaultMaterialSource> kept = TexturedSource(0xFFFF0000);
  std::unique_ptr<TMeshBufferObject> keptBuffer = CreateMeshBufferObject(nullptr);
  keptBuffer->PushData(TMeshBufferComponent::All, &FMesh.VertexBuffer());
  keptBuffer->PushData(TMeshBufferComponent::Indices, FMesh.IndexBuffer().Buffer(),
                       static_cast<int64_t>(FMesh.IndexBuffer().Size()));
  keptBuffer->SetStaticBuffer(keptBuffer.get());
  for (int session = 1; session <= 3; ++session)
  {
    SCOPED_TRACE(testing::Message() << "session " << session);
    if (session > 1)
      NextSession();
    TObjectPtr<TKarvonaDefaultMaterialSource> fresh = TexturedSource(0xFF0000FF);
    ExpectNear(Centre(fresh->Material()), {0, 0, 255}, 2, "a new source");
    ExpectNear(Centre(kept->Material()), {255, 0, 0}, 2, "the kept source");
    FContext->SetCurrentCache(keptBuffer.get());
    ExpectNear(Centre(kept->Material()), {255, 0, 0}, 2, "the kept mesh buffer");
    EXPECT_FALSE(keptBuffer->ComponentLost(TMeshBufferComponent::All));
    EXPECT_FALSE(keptBuffer->ComponentLost(TMeshBufferComponent::Indices));
  }
  kept.reset();
  keptBuffer.reset();
}

// A kept name is forgotten, not deleted: the new context's object that got
// its number stays whole.
TEST_F(ContextSessionsQuad, FreeingAKeptTextureLeavesTheNewContextsTexturesAlone)
{
  TObjectPtr<TKarvonaDefaultMaterialSource> kept = TexturedSource(0xFFFF0000);
  ExpectNear(Centre(kept->Material()), {255, 0, 0});
  NextSession();
  TObjectPtr<TKarvonaDefaultMaterialSource> fresh = TexturedSource(0xFF0000FF);
  ExpectNear(Centre(fresh->Material()), {0, 0, 255});
  kept.reset();
  ExpectNear(Centre(fresh->Material()), {0, 0, 255});
}

TEST_F(ContextSessions, AKeptViewportAndItsPassDrawAndRunInEverySession)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 1, 0, 0);
  quad->SetParent(viewport);
  auto* blur = TKarvonaRenderPassController::Create<TKarvonaRenderPassBlur>(viewport);
  blur->SetViewportSize({16, 4});
  blur->SetBlurType(TPassBlurType::FastBlur);
  // The pass's input, a texture its bitmap fills: kept too.
  TKarvonaTextureBitmap input(16, 4);
  input.Clear(0xFF3399FA);
  blur->BlurMaterial().SetInputTexture(input.Texture());
  const TImage flat(16, 4, {0x33 / 255.0, 0x99 / 255.0, 0xFA / 255.0, 1});
  for (int session = 1; session <= 3; ++session)
  {
    SCOPED_TRACE(testing::Message() << "session " << session);
    if (session > 1)
      NextSession();
    Form->PaintRects();
    EXPECT_EQ(FormPixel(16, 16), 0xFFFF0000u);
    // A flat image stays flat through the blur.
    RunPass(*blur);
    EXPECT_LE(MaxDifference(ReadTexture(blur->GetFinalOutputTexture()), flat), 1.0 / 255 + 1e-6);
  }
  blur->Free();
}

// The window-system module torn down on its own (the shared context gone,
// its objects' frees not bringing it back): a viewport made afterwards ends
// the teardown itself and draws, the module not set up again by anyone else.
TEST_F(ContextSessions, AViewportMadeAfterATeardownDraws)
{
  ASSERT_TRUE(TKarvonaContextClass::IsContextAvailable());
  UnregisterContextOpenGLWindows();
  ASSERT_TRUE(TCustomContextWindows::ContextDestroying());
  TKarvonaViewport* viewport = MakeViewport();
  ASSERT_NE(viewport->Context(), nullptr);
  (new TFillControl(Form.get(), -1, -1, 1, 1, 0, 0, 1))->SetParent(viewport);
  Form->PaintRects();
  EXPECT_EQ(FormPixel(16, 16), 0xFF0000FFu);
}
