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
  static Moments At(const std::vector<float>& texels, int x, int y, int size = 32)
  {
    return {texels[size_t(y * size + x) * 2], texels[size_t(y * size + x) * 2 + 1]};
  }

  // The blur's two iterations on the CPU over a size x size map of moments:
  // horizontal then vertical, taps k = -17..17 weighted gauss(k, 7) and
  // normalised, amount texels apart (whole texels here, so no filtering),
  // reading the maps' white border (1, 1) beyond the edge.
  static std::vector<float> GaussianReference(const std::vector<float>& moments, int size, float amount)
  {
    std::vector<double> weights;
    double total = 0;
    for (int k = -17; k <= 17; ++k)
    {
      weights.push_back(std::exp(-double(k * k) / (2 * 7.0 * 7.0)));
      total += weights.back();
    }
    auto pass = [&](const std::vector<float>& in, bool horizontal) {
      std::vector<float> out(in.size());
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          for (size_t c = 0; c < 2; ++c)
          {
            double sum = 0;
            for (int k = -17; k <= 17; ++k)
            {
              const int offset = int(std::lround(k * amount));
              const int sx = horizontal ? x + offset : x, sy = horizontal ? y : y + offset;
              const bool inside = sx >= 0 && sx < size && sy >= 0 && sy < size;
              sum += weights[size_t(k + 17)] * (inside ? in[size_t(sy * size + sx) * 2 + c] : 1.0);
            }
            out[size_t(y * size + x) * 2 + c] = float(sum / total);
          }
      return out;
    };
    return pass(pass(moments, true), false);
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

TEST_F(VSMPasses, BlurRegisteredBeforeItsStoreDepthPassBlursThisFramesMoments)
{
  View->SetNearPlane(1);
  View->SetFarPlane(20);
  auto* blur = MakePass<TKarvonaRenderPassVSMBlur>("Blur");
  auto* store = MakePass<TKarvonaRenderPassVSMStoreDepth>("VSM");
  blur->SetVSMStoreDepth(store);
  EXPECT_EQ(blur->VSMStoreDepth(), store);
  // 64 x 64, so that at amount 1 the centre's 35 taps stay inside the map.
  constexpr int size = 64;
  blur->SetViewportSize({size, size});
  store->SetViewportSize({size, size});
  // The radial blur tone-maps; a separable one keeps the moments.
  blur->SetBlurType(TPassBlurType::GaussianBlur);
  // A flat quad over the whole map, moved between frames: if the blur ran
  // before the store-depth pass it would blur the previous frame's map.
  TQuadControl* quad = AddQuad(TQuadControl::Square(20), TPoint3D(0, 0, -5));
  float previousDepth = 0;
  // At amount 1 the flat moments survive at the centre as they are; at
  // amount 5 every texel also reads the white border, in both iterations.
  for (const float amount : {1.0f, 5.0f})
    for (const float z : {-5.0f, 5.0f})
    {
      SCOPED_TRACE(testing::Message() << "amount " << amount << ", quad at z " << z);
      blur->SetBlurAmount(amount);
      quad->Position().SetPoint(TPoint3D(0, 0, z));
      Form->PaintRects();
      const std::vector<float> stored = ReadTexels(*store, 2);
      const std::vector<float> blurred = ReadTexels(*blur, 2);
      ASSERT_EQ(stored.size(), size_t(size * size * 2));
      ASSERT_EQ(blurred.size(), stored.size());
      const float depth = At(stored, size / 2, size / 2, size).M1;
      EXPECT_GT(std::fabs(depth - previousDepth), 0.01f);
      previousDepth = depth;
      const std::vector<float> expected = GaussianReference(stored, size, amount);
      for (const auto& [x, y] : {std::pair{32, 32}, {0, 0}, {63, 32}, {5, 50}, {63, 63}, {20, 40}})
      {
        EXPECT_NEAR(At(blurred, x, y, size).M1, At(expected, x, y, size).M1, 2e-3f) << x << "," << y;
        EXPECT_NEAR(At(blurred, x, y, size).M2, At(expected, x, y, size).M2, 2e-3f) << x << "," << y;
      }
      if (amount == 1.0f)
      {
        EXPECT_NEAR(At(blurred, size / 2, size / 2, size).M1, depth, 2e-3f);
        EXPECT_NEAR(At(blurred, size / 2, size / 2, size).M2, depth * depth, 2e-3f);
      }
    }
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
