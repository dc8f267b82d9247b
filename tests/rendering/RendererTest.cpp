// Render targets, blending and lifetime of the renderers.
#include "tests/rendering/PassTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.h"

namespace
{
class Renderers : public RenderingTest
{
};

// The render-pass controllers the viewport owns.
int OwnedControllers(TKarvonaViewport& viewport)
{
  // Counts the direct components of the viewport, so a controller owned by something else is not
  // included.
  int count = 0;
  for (int i = 0; i < viewport.ComponentCount(); ++i)
    if (dynamic_cast<TKarvonaRenderPassController*>(viewport.Components(i)) != nullptr)
      ++count;
  return count;
}
} // namespace

TEST_F(Renderers, ForwardRendererTargetsHaveTheirFormats)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto renderer = TRenderer::Create<TForwardRenderer>("F", viewport, TRendererFlags{}, nullptr);
  // A size other than the viewport's 32 by 32, so the width checked below can come from this call
  // alone.
  renderer->Rebuild({16, 16}, 1);
  ASSERT_NE(renderer->AlbedoTexture(), nullptr);
  using D = TKarvonaTextureDataType;
  // The expected storage of each target: how GL keeps it, the channel order and the type of the
  // data.
  struct TCase
  {
    TKarvonaTexture* Texture;
    TPixelFormatEx Components, Format;
    D DataType;
  } cases[] = {
    {renderer->AlbedoTexture(), TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, D::dtUnsignedByte},
    {renderer->TranslucentAlbedoTexture(), TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, D::dtHalfFloat},
    {renderer->AlphaTexture(), TPixelFormatEx::R16F, TPixelFormatEx::Alpha, D::dtHalfFloat},
    {renderer->PositionTexture(), TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, D::dtHalfFloat},
    {renderer->NormalsTexture(), TPixelFormatEx::RGB16F, TPixelFormatEx::BGR, D::dtHalfFloat},
    {renderer->EmissiveTexture(), TPixelFormatEx::RGB8, TPixelFormatEx::BGR, D::dtUnsignedByte},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
  {
    EXPECT_EQ(cases[i].Texture->Components, cases[i].Components) << i;
    EXPECT_EQ(cases[i].Texture->Format, cases[i].Format) << i;
    EXPECT_EQ(cases[i].Texture->DataType, cases[i].DataType) << i;
    EXPECT_EQ(cases[i].Texture->Width(), 16) << i;
  }
  EXPECT_EQ(renderer->PositionTexture()->WrapS, TKarvonaTextureWrap::ClampToEdge);
  EXPECT_EQ(renderer->PositionTexture()->WrapT, TKarvonaTextureWrap::ClampToEdge);
  // The scale is kept apart from the size: the loop above found a width of 16 for the emissive
  // texture as well.
  EXPECT_FLOAT_EQ(renderer->EmissiveTexture()->TextureScale(), 0.25f);
  EXPECT_FLOAT_EQ(renderer->AlbedoTexture()->TextureScale(), 1);
  // Six textures but five targets, because the opaque and the translucent albedo both belong to
  // Color_0, each in its own frame buffer.
  EXPECT_EQ(renderer->RenderTargets(), (TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1,
                                                        TRenderTarget::Color_2, TRenderTarget::Color_3,
                                                        TRenderTarget::Color_4}));
}

TEST_F(Renderers, TranslucentPhaseBlendsEachBuffer)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto renderer = TRenderer::Create<TForwardRenderer>("F", viewport, TRendererFlags{}, nullptr);
  renderer->Rebuild({16, 16}, 1);
  // The blend state belongs to the translucent phase, so it is read between this call and
  // EndTranslucentRendering. If the phase cannot begin, the rest would be meaningless.
  ASSERT_TRUE(renderer->BeginTranslucentRendering());
  struct TCase
  {
    GLuint Buffer;
    // ONE and ONE simply add up. Buffer 1 differs: with an additive equation it keeps src + dst *
    // (1 - src), so 0.5 drawn over 0.5 gives 0.75, and values within 0..1 never exceed 1.
    GLint SrcRGB, DstRGB, SrcAlpha, DstAlpha;
  } cases[] = {
    {0, GL_ONE, GL_ONE, GL_ONE, GL_ONE},
    {1, GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    {2, GL_ONE, GL_ONE, GL_ONE, GL_ONE},
    {3, GL_ONE, GL_ONE, GL_ONE, GL_ONE},
    {4, GL_ONE, GL_ONE, GL_ONE, GL_ONE},
  };
  for (const auto& c : cases)
  {
    GLint values[4];
    // The indexed query is needed because the plain one reports draw buffer 0 only, while the
    // factors differ between buffers.
    glGetIntegeri_v(GL_BLEND_SRC_RGB, c.Buffer, &values[0]);
    glGetIntegeri_v(GL_BLEND_DST_RGB, c.Buffer, &values[1]);
    glGetIntegeri_v(GL_BLEND_SRC_ALPHA, c.Buffer, &values[2]);
    glGetIntegeri_v(GL_BLEND_DST_ALPHA, c.Buffer, &values[3]);
    EXPECT_EQ(values[0], c.SrcRGB) << c.Buffer;
    EXPECT_EQ(values[1], c.DstRGB) << c.Buffer;
    EXPECT_EQ(values[2], c.SrcAlpha) << c.Buffer;
    EXPECT_EQ(values[3], c.DstAlpha) << c.Buffer;
    EXPECT_TRUE(glIsEnabledi(GL_BLEND, c.Buffer)) << c.Buffer;
  }
  renderer->EndTranslucentRendering();
}

TEST_F(Renderers, RebuildAtTheSameSizeKeepsTheContext)
{
  TKarvonaViewport* viewport = MakeViewport();
  TRenderer* renderer = viewport->MainPassRenderer();
  TContext3D* context = renderer->SharedContext();
  // The viewport is 32 by 32 already, so this asks for the size the renderer has, and the context
  // must be the very same object.
  renderer->Rebuild({32, 32}, 1);
  EXPECT_EQ(renderer->SharedContext(), context);
  renderer->Rebuild({16, 32}, 1);
  // The context is fetched anew, since after a change of size the old pointer may no longer be
  // valid.
  EXPECT_EQ(renderer->SharedContext()->Width(), 16);
}

TEST_F(Renderers, RendererSwitchesLeaveNoInternalController)
{
  TKarvonaViewport* viewport = MakeViewport();
  // The second round shows that the controllers can be made again after a switch, and that
  // leftovers do not pile up.
  for (int round = 0; round < 2; ++round)
  {
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    renderer->Rebuild({16, 16}, 1);
    EXPECT_NE(renderer->InternalController(TCompositeInternalPass::DeferredComposite), nullptr);
    ASSERT_NE(renderer->InternalController(TCompositeInternalPass::FXAA), nullptr);
    const std::string& id = renderer->InternalController(TCompositeInternalPass::FXAA)->Id();
    // Searching backwards from position 0 can match at the start only, so a result of 0 means that
    // the id begins with this prefix. What follows the prefix is left open.
    EXPECT_EQ(id.rfind(renderer->Id() + "_FXAA_", 0), 0u) << id;
    EXPECT_EQ(renderer->InternalController(TCompositeInternalPass::FXAA)->Name(), "");
    // The internal controllers belong to the viewport and not to the renderer, so the renderer has
    // to remove them when it goes.
    EXPECT_EQ(OwnedControllers(*viewport), 6);
    // This replaces the renderer, so the pointer fetched above must not be used from here on. The
    // next round fetches a new one.
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_EQ(OwnedControllers(*viewport), 0);
  }
}

TEST_F(Renderers, LegacyRendererImageIsItsCompositeTexture)
{
  TKarvonaViewport* viewport = MakeViewport();
  // Covers the whole view in blue, so the pixel checked at the end does not depend on an exact
  // position.
  auto* quad = new TFillControl(Form.get(), -1, -1, 1, 1, 0, 0, 1);
  quad->SetParent(viewport);
  Form->PaintRects();
  TRenderer* renderer = viewport->MainPassRenderer();
  EXPECT_EQ(renderer->RenderTargets(), TRenderTargets{TRenderTarget::Color_0});
  auto* context = dynamic_cast<TKarvonaContext*>(renderer->SharedContext());
  ASSERT_NE(context, nullptr);
  // Both must be the same texture object: the legacy renderer draws straight into its composite
  // texture, with no copy in between.
  EXPECT_EQ(context->DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0),
            renderer->CompositeTexture()->Texture());
  // Read from the form, so it also proves that the image got from the renderer through the
  // viewport onto the form.
  EXPECT_EQ(FormPixel(20, 20), 0xFF0000FFu);
}

TEST_F(Renderers, ForwardViewportAttachesTargetsWithTheirGLFormats)
{
  TKarvonaViewport* viewport = MakeViewport(TRendererType::ForwardRenderer);
  auto* renderer = dynamic_cast<TForwardRenderer*>(viewport->MainPassRenderer());
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(renderer->AlbedoTexture(), nullptr);
  struct TCase
  {
    TKarvonaTexture* Texture;
    GLint Format;
    TRenderTarget Target;
  } cases[] = {
    {renderer->AlbedoTexture(), GL_RGBA8, TRenderTarget::Color_0},
    {renderer->TranslucentAlbedoTexture(), GL_RGBA16F, TRenderTarget::Color_0},
    {renderer->AlphaTexture(), GL_R16F, TRenderTarget::Color_1},
    {renderer->PositionTexture(), GL_RGBA16F, TRenderTarget::Color_2},
    {renderer->NormalsTexture(), GL_RGB16F, TRenderTarget::Color_3},
    {renderer->EmissiveTexture(), GL_RGB8, TRenderTarget::Color_4},
  };
  // The loop binds one texture after another, so the binding found here is remembered and put back
  // at the end.
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  for (size_t i = 0; i < std::size(cases); ++i)
  {
    // The viewport alone must have created the GL textures, as no frame is painted in this test.
    ASSERT_NE(cases[i].Texture->Handle(), 0u) << i;
    glBindTexture(GL_TEXTURE_2D, GLuint(cases[i].Texture->Handle()));
    GLint format = 0;
    // Asks GL for the format it really uses, where the engine's own fields would only tell what
    // was requested.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, cases[i].Format) << i;
    // Albedo goes to the opaque buffer only, translucent albedo to the other.
    TFrameBufferObject* buffer = i == 1 ? renderer->TranslucentBuf() : renderer->DefaultFrameBuf();
    // Index 1 is the translucent albedo, the one texture looked up in the translucent buffer here.
    EXPECT_EQ(buffer->GetTextureByRenderTarget(cases[i].Target), cases[i].Texture) << i;
    // From index 2 on, alpha, position, normals and emissive are attached to both frame buffers,
    // so the opaque and the translucent phase write into the same textures.
    if (i >= 2)
    {
      EXPECT_EQ(renderer->TranslucentBuf()->GetTextureByRenderTarget(cases[i].Target), cases[i].Texture) << i;
    }
  }
  glBindTexture(GL_TEXTURE_2D, GLuint(renderer->PositionTexture()->Handle()));
  GLint wrapS = 0, wrapT = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
  EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

// The renderer's composite-texture event is a handler like any other: one
// that frees the renderer leaves the build touching nothing of it.
TEST_F(Renderers, ARendererFreedByItsCompositeTextureEventBuildsNothing)
{
  // Declared before the event is made, because the handler captures this pointer by reference and
  // empties it.
  std::unique_ptr<TLegacyRenderer> renderer;
  int asked = 0;
  renderer = TRenderer::Create<TLegacyRenderer>(
    "R", nullptr, TRendererFlags{}, [&](TObject*, const TPoint&, float, TKarvonaTextureBitmap*& texture) {
      ++asked;
      texture = nullptr;
      // Destroys the renderer while its own BuildCompositeTexture is still running. After the
      // event returns, that method may not read or write a member.
      renderer.reset();
    });
  EXPECT_EQ(renderer->BuildCompositeTexture(), nullptr);
  // One call in total, so creating the renderer had not asked the event before.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(renderer, nullptr);
}

// A rebuild asks the event for the texture before it makes the context:
// an event that frees the renderer ends the rebuild there, for either kind.
TEST_F(Renderers, ARendererFreedByItsCompositeTextureEventInARebuild)
{
  for (const bool forward : {false, true})
  {
    SCOPED_TRACE(forward ? "forward" : "legacy");
    std::unique_ptr<TRenderer> renderer;
    int asked = 0;
    // One handler serves both kinds. It offers no texture, and its second call destroys the
    // renderer from within the rebuild that asked.
    const auto event = [&](TObject*, const TPoint&, float, TKarvonaTextureBitmap*& texture) {
      texture = nullptr;
      // The first call must leave the renderer alone: it may come during creation, when the
      // pointer is not assigned yet.
      if (++asked == 2)
        renderer.reset();
    };
    if (forward)
      renderer = TRenderer::Create<TForwardRenderer>("R", nullptr, TRendererFlags{}, event);
    else
      renderer = TRenderer::Create<TLegacyRenderer>("R", nullptr, TRendererFlags{}, event);
    ASSERT_NE(renderer, nullptr);
    // Brings the count to 1 for a kind that does not ask while it is created. The next rebuild
    // then makes the second request in either case.
    if (asked == 0)
      renderer->Rebuild({8, 8}, 1);
    // The size differs from the 8 by 8 used before, so the rebuild has work to do and asks the
    // event again.
    renderer->Rebuild({16, 16}, 1);
    // Exactly two requests: once the renderer is gone, the rebuild must stop without asking again.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(renderer, nullptr);
  }
}
