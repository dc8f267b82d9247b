// The variance shadow map's store-depth and blur passes.
#include "tests/rendering/DepthPassTestSupport.h"

#include "lib/rendering/Karvona.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.VSMStoreDepth.h"

#include <cmath>

namespace
{
class VSMPasses : public DepthPassTest
{
protected:
  // A store-depth pass that sees through the camera (no light) with near and
  // far planes at 1 and 20, so depth spreads over the whole range.
  TKarvonaRenderPassVSMStoreDepth* MakeStoreDepth()
  {
    View->SetNearPlane(1);
    View->SetFarPlane(20);
    return MakePass<TKarvonaRenderPassVSMStoreDepth>("VSM");
  }

  struct Moments
  {
    float M1, M2;
  };
  static Moments At(const std::vector<float>& texels, int x, int y)
  {
    return {texels[size_t(y * 32 + x) * 2], texels[size_t(y * 32 + x) * 2 + 1]};
  }
};

TEST_F(VSMPasses, NewStoreDepthPassReadsItsDefaults)
{
  auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassVSMStoreDepth>(View, "Fresh");
  EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(pass->Method(), TRenderPassMethod::RenderListToFBO);
  EXPECT_EQ(pass->RendererFlags(),
            (TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                            TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum}));
  EXPECT_EQ(pass->ViewportSize(), (TPoint{1024, 1024}));
  EXPECT_TRUE(pass->OverwriteViewportSize());
  EXPECT_EQ(pass->Light(), nullptr);
  TTexture* texture = pass->GetOutputTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_RG16F);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
  EXPECT_EQ(BorderColor(texture), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(VSMPasses, QuadFacingTheViewStoresTheSquareAsSecondMoment)
{
  auto* pass = MakeStoreDepth();
  AddQuad(TQuadControl::Square(20), TPoint3D(0, 0, -5));
  Form->PaintRects();
  const Moments m = At(ReadTexels(*pass, 2), 16, 16);
  EXPECT_GT(m.M1, 0.5f);
  EXPECT_LT(m.M1, 1.0f);
  EXPECT_NEAR(m.M2, m.M1 * m.M1, 1e-3f);
}

TEST_F(VSMPasses, SlopedQuadAddsAQuarterOfTheSquaredSlopeToTheSecondMoment)
{
  auto* pass = MakeStoreDepth();
  // Just beyond the near plane, where half floats resolve small values, and
  // turned by 45 degrees about Y: depth changes by a few hundredths a texel.
  TQuadControl* quad = AddQuad(TQuadControl::Square(2), TPoint3D(0, 0, -10 + 1.05f));
  quad->RotationAngle().SetY(45);
  Form->PaintRects();
  const std::vector<float> texels = ReadTexels(*pass, 2);
  const Moments m = At(texels, 16, 16);
  // Depth is affine across a plane in window space, so the neighbours give
  // the slope the shader's derivatives see.
  const float dx = At(texels, 17, 16).M1 - m.M1;
  const float dy = At(texels, 16, 17).M1 - m.M1;
  const float expected = 0.25f * (dx * dx + dy * dy);
  ASSERT_GT(std::fabs(dx), 0.005f);
  EXPECT_NEAR(m.M2 - m.M1 * m.M1, expected, expected * 0.1f);
}

TEST_F(VSMPasses, FragmentAtTheFarPlaneStoresOne)
{
  auto* pass = MakeStoreDepth();
  AddQuad(TQuadControl::Square(100), TPoint3D(0, 0, -10 + 19.99f));
  Form->PaintRects();
  const Moments m = At(ReadTexels(*pass, 2), 16, 16);
  // Within one half-float step below 1.
  EXPECT_NEAR(m.M1, 1.0f, 1e-3f);
  EXPECT_NEAR(m.M2, 1.0f, 1e-3f);
}

TEST_F(VSMPasses, DepthTestAndDepthWriteAreOffAfterTheStoreDepthPass)
{
  auto* pass = MakeStoreDepth();
  AddQuad(TQuadControl::Square(1), TPoint3D(0, 0, -5));
  GLboolean depthTest = GL_TRUE, depthWrite = GL_TRUE;
  int ends = 0;
  pass->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) {
    ++ends;
    depthTest = glIsEnabled(GL_DEPTH_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
  };
  Form->PaintRects();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(depthTest, GL_FALSE);
  EXPECT_EQ(depthWrite, GL_FALSE);
}
TEST_F(VSMPasses, NewBlurPassReadsItsDefaults)
{
  auto* blur = TKarvonaRenderPassController::Create<TKarvonaRenderPassVSMBlur>(View, "Blur");
  EXPECT_EQ(blur->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(blur->Method(), TRenderPassMethod::RectToFBO);
  EXPECT_EQ(blur->Iterations(), 2);
  EXPECT_TRUE(blur->PingPongMode());
  EXPECT_EQ(blur->ViewportSize(), (TPoint{1024, 1024}));
  EXPECT_TRUE(blur->OverwriteViewportSize());
  EXPECT_EQ(blur->BlurAmount(), 5.0f);
  EXPECT_EQ(blur->BlurType(), TPassBlurType::RadialBlur);
  EXPECT_EQ(blur->VSMStoreDepth(), nullptr);
  // The blurred moments stay two half-float channels, sampled like the map.
  TTexture* texture = blur->GetOutputTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_RG16F);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
  EXPECT_EQ(BorderColor(texture), (std::array<float, 4>{1, 1, 1, 1}));
  // Setting the type afterwards follows the blur pass's rule.
  blur->SetBlurType(TPassBlurType::RadialBlur);
  EXPECT_EQ(blur->Iterations(), 1);
  blur->SetBlurType(TPassBlurType::GaussianBlur);
  EXPECT_EQ(blur->Iterations(), 2);
}

TEST_F(VSMPasses, BlurRegisteredBeforeItsStoreDepthPassReadsThisFramesMap)
{
  View->SetNearPlane(1);
  View->SetFarPlane(20);
  auto* blur = MakePass<TKarvonaRenderPassVSMBlur>("Blur");
  auto* store = MakePass<TKarvonaRenderPassVSMStoreDepth>("VSM");
  blur->SetVSMStoreDepth(store);
  EXPECT_EQ(blur->VSMStoreDepth(), store);
  // The radial blur tone-maps; a separable one keeps depth differences.
  blur->SetBlurType(TPassBlurType::GaussianBlur);
  TQuadControl* quad = AddQuad(TQuadControl::Square(20), TPoint3D(0, 0, -5));
  Form->PaintRects();
  const float first = At(ReadTexels(*blur, 2), 16, 16).M1;
  // Moved between frames: if the blur ran first it would show the old map
  // in the frame after the move and the new one only a frame later.
  quad->Position().SetPoint(TPoint3D(0, 0, 5));
  Form->PaintRects();
  const float afterMove = At(ReadTexels(*blur, 2), 16, 16).M1;
  Form->PaintRects();
  const float settled = At(ReadTexels(*blur, 2), 16, 16).M1;
  EXPECT_GT(std::fabs(afterMove - first), 0.01f);
  EXPECT_EQ(afterMove, settled);
}

TEST_F(VSMPasses, FreeingTheStoreDepthPassClearsTheBlursInput)
{
  auto* blur = MakePass<TKarvonaRenderPassVSMBlur>("Blur");
  auto* store = MakePass<TKarvonaRenderPassVSMStoreDepth>("VSM");
  blur->SetVSMStoreDepth(store);
  store->Free();
  EXPECT_EQ(blur->VSMStoreDepth(), nullptr);
  EXPECT_EQ(blur->GetInputPass(), nullptr);
  Form->PaintRects();
}
} // namespace
