// The FXAA pass against a CPU port of its filter, its input and its errors.
#include "tests/rendering/PassTestSupport.h"

#include "lib/rendering/Karvona.Controller.Passes.FXAA.h"

namespace
{
class FXAAPass : public RenderingTest
{
protected:
  // The viewport owns the pass, so tests hold the returned pointer without freeing it.
  TKarvonaRenderPassFXAA* MakeFXAA(int w, int h)
  {
    TKarvonaViewport* viewport = MakeViewport();
    auto* fxaa = TKarvonaRenderPassController::Create<TKarvonaRenderPassFXAA>(viewport);
    fxaa->SetViewportSize({w, h});
    return fxaa;
  }
};

double Luma(const TRgba& c)
{
  // The weights add up to 1, so white has luma 1 and the result stays in the range of the
  // channels.
  return c[0] * 0.299 + c[1] * 0.587 + c[2] * 0.114;
}

// The filter, sampling bilinearly with clamp to edge.
TImage FXAAReference(const TImage& in)
{
  // Results go to a separate image, because each pixel must read unfiltered neighbours.
  TImage out(in.Width, in.Height);
  const double tx = 1.0 / in.Width, ty = 1.0 / in.Height;
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x)
    {
      // Samples start at texel centres: in an image 8 wide, x = 0 gives u = 0.0625.
      const double u = (x + 0.5) * tx, v = (y + 0.5) * ty;
      auto at = [&](double du, double dv) { return in.Sample(u + du, v + dv); };
      const double nw = Luma(at(-tx, -ty)), ne = Luma(at(tx, -ty)), sw = Luma(at(-tx, ty)), se = Luma(at(tx, ty));
      const double m = Luma(at(0, 0));
      const double lo = std::min({m, nw, ne, sw, se}), hi = std::max({m, nw, ne, sw, se});
      // This direction runs along the edge, across the luma gradient. With both upper corners at 1
      // and both lower at 0, dx is -2 and dy is 0, so a horizontal edge is blurred horizontally.
      double dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
      // The lower bound of 1/128 keeps the divisor above zero where the corners are black or dx or
      // dy vanishes. In the example above it is 2 * 0.25 / 8 = 0.0625, so the scale is 16.
      const double reduce = std::max((nw + ne + sw + se) * 0.25 / 8, 1.0 / 128);
      const double scale = 1 / (std::min(std::abs(dx), std::abs(dy)) + reduce);
      // The limit is 8 texels either way, applied before the conversion to texture coordinates:
      // the example's -32 becomes -8.
      dx = std::clamp(dx * scale, -8.0, 8.0) * tx;
      dy = std::clamp(dy * scale, -8.0, 8.0) * ty;
      TRgba a{}, b{};
      // The narrow pair lies a sixth of the direction to each side of the pixel, the wide pair
      // half of it: about 1.33 and 4 texels for a length of 8.
      const TRgba a1 = at(dx * (1.0 / 3 - 0.5), dy * (1.0 / 3 - 0.5)), a2 = at(dx * (2.0 / 3 - 0.5), dy * (2.0 / 3 - 0.5));
      const TRgba b1 = at(-dx * 0.5, -dy * 0.5), b2 = at(dx * 0.5, dy * 0.5);
      for (size_t c = 0; c < 4; ++c)
      {
        a[c] = (a1[c] + a2[c]) / 2;
        // Each of the four samples ends up with a quarter of the weight.
        b[c] = a[c] / 2 + (b1[c] + b2[c]) / 4;
      }
      const double lb = Luma(b);
      // A wide blur whose luma leaves the local range has picked up colours from beyond the edge,
      // so the narrow one is used instead.
      out.At(x, y) = lb < lo || lb > hi ? a : b;
    }
  return out;
}
} // namespace

TEST_F(FXAAPass, AFlatImagePassesUnchanged)
{
  TKarvonaRenderPassFXAA* fxaa = MakeFXAA(8, 8);
  TImage image(8, 8, {0.2, 0.6, 0.9, 1});
  auto input = MakeInputTexture(image);
  fxaa->SetCompositeInputTexture(input.get());
  RunPass(*fxaa);
  // Compared with the quantized image, since a channel such as 0.9 (229.5 of 255) has no exact
  // 8-bit value.
  EXPECT_EQ(MaxDifference(ReadTexture(fxaa->GetFinalOutputTexture()), image.Quantized()), 0);
}

TEST_F(FXAAPass, SmoothsADiagonalEdgeLikeTheCpuPort)
{
  TImage image(8, 8, {0, 0, 0, 1});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (x > y)
        image.At(x, y) = {1, 0.8, 0.2, 1};
  for (int steps : {1, 3})
  {
    SCOPED_TRACE(steps);
    TKarvonaRenderPassFXAA* fxaa = MakeFXAA(8, 8);
    auto input = MakeInputTexture(image);
    fxaa->SetCompositeInputTexture(input.get());
    fxaa->SetIterations(steps);
    TImage expected = image.Quantized();
    // Each step filters the rounded result of the one before, so rounding builds up in the port as
    // well.
    for (int i = 0; i < steps; ++i)
      expected = FXAAReference(expected).Quantized();
    // Without this check, a pass that merely copied its input could match the expected image.
    ASSERT_GT(MaxDifference(expected, image.Quantized()), 0.1) << "the edge must change";
    // The second frame starts from the composite image again.
    for (int frame = 0; frame < 2; ++frame)
      RunPass(*fxaa);
    // Allows two 8-bit steps of difference between GPU and CPU filtering.
    EXPECT_LE(MaxDifference(ReadTexture(fxaa->GetFinalOutputTexture()), expected), 2.0 / 255 + 1e-6);
    // Further iterations must not replace the base texture with an intermediate result.
    EXPECT_EQ(fxaa->BaseTexture(), input.get());
  }
}

TEST_F(FXAAPass, InputAndItsAbsence)
{
  TKarvonaRenderPassFXAA* fxaa = MakeFXAA(8, 8);
  EXPECT_TRUE(fxaa->IsInternalRenderPass());
  EXPECT_EQ(fxaa->_Type(), TRenderPassType::Post);
  EXPECT_EQ(fxaa->GetFinalOutputTexture(), fxaa->Renderer()->CompositeTexture()->Texture());
  // Without a viewport there is no image to follow: applying raises.
  auto* lone = TKarvonaRenderPassController::Create<TKarvonaRenderPassFXAA>(Form.get());
  ASSERT_EQ(lone->Viewport(), nullptr);
  try
  {
    lone->FXAAMaterial().Apply(*fxaa->Renderer()->SharedContext());
    FAIL() << "no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "fxaa pass - input texture empty");
  }
  // Reset is called even though Apply raised, so it has to cope with a material that was never
  // fully applied.
  lone->FXAAMaterial().Reset(*fxaa->Renderer()->SharedContext());
  // An input pass's output is taken and kept.
  auto* feeder = TKarvonaRenderPassController::Create<TKarvonaRenderPassFXAA>(fxaa->Viewport());
  fxaa->SetInputPass(feeder);
  // Resolving also stores the texture in the material, which the next check reads back.
  EXPECT_EQ(fxaa->FXAAMaterial().ResolveInputTexture(*fxaa->Renderer()->SharedContext()), feeder->GetOutputTexture());
  EXPECT_EQ(fxaa->FXAAMaterial().InputTexture(), feeder->GetOutputTexture());
}

// A freed input pass takes its output texture with it: the material lets go
// of both, whichever setter named the pass, and the next frame draws.
TEST_F(FXAAPass, AFreedInputPassLeavesNoTextureBehind)
{
  for (bool throughShader : {false, true})
  {
    SCOPED_TRACE(throughShader ? "the source's setter" : "the pass's setter");
    TKarvonaRenderPassFXAA* fxaa = MakeFXAA(8, 8);
    // Owned elsewhere, so only free notification tells the pass.
    auto* feeder = TKarvonaRenderPassController::Create<TKarvonaRenderPassFXAA>(nullptr);
    // The pass has no owner, so its viewport is linked by hand.
    feeder->SetViewport(fxaa->Viewport());
    if (throughShader)
      fxaa->PassShader()->SetInputPass(feeder);
    else
      fxaa->SetInputPass(feeder);
    // Makes the material hold the feeder's texture first; otherwise the null check after the
    // release would prove nothing.
    fxaa->FXAAMaterial().ResolveInputTexture(*fxaa->Renderer()->SharedContext());
    ASSERT_EQ(fxaa->FXAAMaterial().InputTexture(), feeder->GetOutputTexture());
    feeder->Free();
    EXPECT_EQ(fxaa->PassShader()->InputPass(), nullptr);
    EXPECT_EQ(fxaa->FXAAMaterial().InputTexture(), nullptr);
    // Painting would reach the freed texture if the material still held it.
    Form->PaintRects();
  }
}

// A pass whose shader source is gone ignores a handed-in texture.
class TSourcelessFXAA : public TKarvonaRenderPassFXAA
{
public:
  using TKarvonaRenderPassFXAA::TKarvonaRenderPassFXAA;

protected:
  void InitDefaults() override
  {
    TKarvonaRenderPassFXAA::InitDefaults();
    // The source is fetched before it is unlinked, because PassShader returns null afterwards, and
    // unlinked before it is freed, so the pass never points to a dead source.
    TKarvonaRenderPassMaterialSource* source = PassShader();
    SetShader(nullptr);
    source->Free();
  }
};

TEST_F(FXAAPass, CompositeInputBeforeAShaderSourceDoesNothing)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* fxaa = TKarvonaRenderPassController::Create<TSourcelessFXAA>(viewport);
  // This texture lives on the stack and dies before the pass does, so the pass must not keep its
  // address.
  TKarvonaTexture texture;
  fxaa->SetCompositeInputTexture(&texture);
  EXPECT_EQ(fxaa->PassShader(), nullptr);
  EXPECT_EQ(fxaa->BaseTexture(), nullptr);
}
