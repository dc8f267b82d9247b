// The blur pass: settings, the uniforms its programs get, and its three
// kernels checked against CPU references on small images.
#include "tests/rendering/PassTestSupport.h"

#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"
#include "platform/fmx/MessageManager.h"
#include "platform/rtl/Log.h"

namespace
{
class BlurPass : public RenderingTest
{
protected:
  // A blur pass of the viewport, drawing w x h.
  TKarvonaRenderPassBlur* MakeBlur(int w, int h)
  {
    TKarvonaViewport* viewport = MakeViewport();
    auto* blur = TKarvonaRenderPassController::Create<TKarvonaRenderPassBlur>(viewport);
    blur->SetViewportSize({w, h});
    return blur;
  }

  // A quad in the viewport and a blur pass "blur" of it, not yet linked.
  TKarvonaRenderPassBlur* BlurOverAQuad(TKarvonaViewport* viewport)
  {
    (new TFillControl(Form.get(), -1, 0, 0, 1, 1, 0, 0))->SetParent(viewport);
    auto* blur = TKarvonaRenderPassController::Create<TKarvonaRenderPassBlur>(viewport);
    blur->SetId("blur");
    return blur;
  }

  TKarvonaContext& ContextOf(TKarvonaRenderPassController& pass)
  {
    return *dynamic_cast<TKarvonaContext*>(pass.Renderer()->SharedContext());
  }
};

// The fast kernel: offsets -8..8, +k weighted like -k, normalised.
std::vector<double> FastWeights()
{
  const double listed[9] = {0.03887254,  0.0431734808, 0.0473619401, 0.051319249, 0.0549249202,
                            0.058062654, 0.0606265292, 0.0625268966, 0.0636955872};
  std::vector<double> weights;
  for (int k = -8; k <= 8; ++k)
    weights.push_back(listed[8 - std::abs(k)]);
  double total = 0;
  for (double w : weights)
    total += w;
  for (double& w : weights)
    w /= total;
  return weights;
}

// One fast-blur draw over the whole image: taps at k / width in uv, the
// coordinate clamped to 0..1.
TImage FastBlurReference(const TImage& in, bool horizontal, double width)
{
  const std::vector<double> weights = FastWeights();
  TImage out(in.Width, in.Height);
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x)
    {
      TRgba sum{};
      for (int k = -8; k <= 8; ++k)
      {
        double u = (x + 0.5) / in.Width, v = (y + 0.5) / in.Height;
        (horizontal ? u : v) += k / width;
        const TRgba s = in.Sample(std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0));
        for (size_t c = 0; c < 4; ++c)
          sum[c] += s[c] * weights[size_t(k + 8)];
      }
      out.At(x, y) = sum;
    }
  return out;
}

// The red-weighted column centre of each row.
double Centroid(const TImage& image, int row)
{
  double mass = 0, moment = 0;
  for (int x = 0; x < image.Width; ++x)
  {
    mass += image.At(x, row)[0];
    moment += image.At(x, row)[0] * x;
  }
  return mass > 0 ? moment / mass : -1;
}
} // namespace

TEST_F(BlurPass, SettingsClampAndIterationsFollowTheType)
{
  TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
  EXPECT_FLOAT_EQ(blur->BlurAmount(), 3);
  for (auto [set, read] : {std::pair{-1.0f, 0.0f}, {20.0f, 15.0f}, {7.5f, 7.5f}})
  {
    blur->SetBlurAmount(set);
    EXPECT_FLOAT_EQ(blur->BlurAmount(), read) << set;
  }
  EXPECT_EQ(blur->_Type(), TRenderPassType::Post);
  EXPECT_EQ(blur->Method(), TRenderPassMethod::RectToFBO);
  EXPECT_TRUE(blur->PingPongMode());
  blur->SetIterations(5);
  EXPECT_EQ(blur->Iterations(), 1);
  blur->SetBlurType(TPassBlurType::FastBlur);
  EXPECT_EQ(blur->Iterations(), 2);
  blur->SetBlurType(TPassBlurType::RadialBlur);
  EXPECT_EQ(blur->Iterations(), 1);
  EXPECT_EQ(blur->GetFinalOutputTexture(), blur->Renderer()->CompositeTexture()->Texture());
  RegisterViewportClasses();
  EXPECT_EQ(FindClass("Karvona.Controller.Passes.CustomBlur.TKarvonaRenderPassBlur"), &blur->ClassInfo());
}

TEST_F(BlurPass, WidthFollowsTheModeAndRadiusTheInputSize)
{
  TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
  TKarvonaTexture input;
  input.SetSize(640, 360);
  blur->BlurMaterial().SetInputTexture(&input);
  struct TCase
  {
    TPassBlurType Type;
    TPassBlurMode Mode;
    float Amount;
    const char* Uniform;
    std::vector<float> Expected;
  } cases[] = {
    // The even (first) iteration draws with the H program; the width
    // still follows the mode.
    {TPassBlurType::FastBlur, TPassBlurMode::Vertical, 3, "_Width", {120}},
    {TPassBlurType::GaussianBlur, TPassBlurMode::Horizontal, 3, "_Width", {640.0f / 3}},
    {TPassBlurType::FastBlur, TPassBlurMode::Horizontal, 0, "_Width", {32}},
    {TPassBlurType::RadialBlur, TPassBlurMode::Horizontal, 2, "_Radius", {8.0f / 640, 8.0f / 360}},
    {TPassBlurType::RadialBlur, TPassBlurMode::Horizontal, 0, "_Radius", {0, 0}},
  };
  for (const TCase& c : cases)
  {
    blur->SetBlurType(c.Type);
    blur->SetBlurMode(c.Mode);
    blur->SetBlurAmount(c.Amount);
    blur->BlurMaterial().Apply(ContextOf(*blur));
    std::vector<float> values = CurrentUniform(c.Uniform, int(c.Expected.size()));
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(values[i], c.Expected[i], 1e-4) << c.Uniform << " amount " << c.Amount << " [" << i << "]";
    blur->BlurMaterial().Reset(ContextOf(*blur));
  }
  EXPECT_NEAR(640.0f / 3, 213.33f, 0.01f);
}

TEST_F(BlurPass, RadialBlurWithoutRadiusScalesAndToneMapsTheColour)
{
  TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
  const TRgba colour{0.2, 0.4, 0.6, 0.5};
  TImage image(16, 4, colour);
  auto input = MakeInputTexture(image);
  blur->BlurMaterial().SetInputTexture(input.get());
  blur->SetBlurAmount(0);
  RunPass(*blur);
  const TRgba c = image.Quantized().At(0, 0);
  const double scale = 257.0 / 241.0;
  const TRgba expected{ToneMap(c[0] * scale, 1), ToneMap(c[1] * scale, 1), ToneMap(c[2] * scale, 1), c[3] * scale};
  TImage result = ReadTexture(blur->GetFinalOutputTexture());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x)
      for (size_t i = 0; i < 4; ++i)
        ASSERT_NEAR(result.At(x, y)[i], expected[i], 1.0 / 255 + 1e-6) << x << "," << y << " channel " << i;
}

TEST_F(BlurPass, SeparableKernelsKeepAnImpulseOnItsColumn)
{
  // Amounts that keep every tap inside the image, so no edge texel is
  // repeated on one side only.
  for (auto [type, amount] : {std::pair{TPassBlurType::FastBlur, 0.5f}, {TPassBlurType::GaussianBlur, 0.25f}})
  {
    SCOPED_TRACE(int(type));
    TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
    TImage image(16, 4, {0, 0, 0, 1});
    for (int y = 0; y < 4; ++y)
      image.At(8, y) = {1, 1, 1, 1};
    auto input = MakeInputTexture(image);
    blur->BlurMaterial().SetInputTexture(input.get());
    blur->SetBlurType(type);
    blur->SetBlurAmount(amount);
    RunPass(*blur);
    TImage result = ReadTexture(blur->GetFinalOutputTexture());
    for (int y = 0; y < 4; ++y)
    {
      EXPECT_NEAR(Centroid(result, y), 8.0, 0.05) << "row " << y;
      EXPECT_GT(result.At(7, y)[0], 0) << "row " << y;
      EXPECT_LT(result.At(8, y)[0], 0.5) << "row " << y;
    }
  }
}

TEST_F(BlurPass, PingPongRunsHorizontalThenVerticalWhateverTheMode)
{
  TImage image(16, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x)
      image.At(x, y) = {(x * 37 + y * 91) % 256 / 255.0, (x * 13 + y * 57) % 256 / 255.0, x < 8 ? 1.0 : 0.0, 1};
  image = image.Quantized();
  // Amount 4 puts every tap on a texel centre, so filtering adds no error.
  for (TPassBlurMode mode : {TPassBlurMode::Horizontal, TPassBlurMode::Vertical})
  {
    SCOPED_TRACE(int(mode));
    TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
    auto input = MakeInputTexture(image);
    blur->BlurMaterial().SetInputTexture(input.get());
    blur->SetBlurType(TPassBlurType::FastBlur);
    blur->SetBlurMode(mode);
    blur->SetBlurAmount(4);
    const double width = mode == TPassBlurMode::Horizontal ? 16.0 / 4 : 4.0 / 4;
    TImage expected = FastBlurReference(FastBlurReference(image, true, width).Quantized(), false, width);
    // Separable passes commute; what shows is that each axis ran once.
    TImage twiceH = FastBlurReference(FastBlurReference(image, true, width).Quantized(), true, width);
    TImage twiceV = FastBlurReference(FastBlurReference(image, false, width).Quantized(), false, width);
    ASSERT_GT(MaxDifference(expected, twiceH), 4.0 / 255);
    ASSERT_GT(MaxDifference(expected, twiceV), 4.0 / 255);
    // Twice: the second frame starts again from the captured base texture.
    for (int frame = 0; frame < 2; ++frame)
    {
      RunPass(*blur);
      EXPECT_LE(MaxDifference(ReadTexture(blur->GetFinalOutputTexture()), expected), 1.0 / 255 + 1e-6)
        << "frame " << frame;
    }
    EXPECT_EQ(blur->BaseTexture(), input.get());
  }
}

TEST_F(BlurPass, WithoutInputItBlursTheImageOfTheRendererItFollows)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* blur = BlurOverAQuad(viewport);
  blur->SetBlurAmount(0);
  blur->SetViewport(viewport);
  Form->PaintRects();
  const auto red = uint8_t(std::lround(ToneMap(257.0 / 241.0, 1) * 255));
  const TAlphaColor shown = FormPixel(4, 4);
  EXPECT_NEAR(int((shown >> 16) & 0xFF), red, 1);
  EXPECT_EQ(shown & 0xFFFF, 0u);
  EXPECT_EQ(FormPixel(20, 20) & 0xFFFFFF, 0u);
  EXPECT_EQ(FormPixel(4, 20) & 0xFFFFFF, 0u);
}

TEST_F(BlurPass, EveryFrameBlursTheFollowedImageAfresh)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* blur = BlurOverAQuad(viewport);
  blur->SetBlurType(TPassBlurType::FastBlur);
  blur->SetBlurAmount(0.25f);
  blur->SetViewport(viewport);
  std::vector<TAlphaColor> frames[2];
  for (auto& pixels : frames)
  {
    Form->PaintRects();
    for (int x = 12; x < 20; ++x)
      pixels.push_back(FormPixel(x, 4));
  }
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_EQ(frames[0].front(), 0xFFFF0000u);
  EXPECT_NE(frames[0][4], 0xFF000000u) << "the edge is blurred";
}

TEST_F(BlurPass, ContextResetHandsTheInputPassOutputAgain)
{
  TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
  auto* feeder = TKarvonaRenderPassController::Create<TKarvonaRenderPassBlur>(blur->Viewport());
  blur->PassShader()->SetInputPass(feeder);
  ASSERT_NE(feeder->GetOutputTexture(), nullptr);
  EXPECT_EQ(blur->BlurMaterial().InputTexture(), feeder->GetOutputTexture());
  blur->BlurMaterial().SetInputTexture(nullptr);
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(blur->BlurMaterial().InputTexture(), feeder->GetOutputTexture());
}

// A freed input pass takes its output texture with it: the material lets go
// of both, whichever setter named the pass, and the next frame draws.
TEST_F(BlurPass, AFreedInputPassLeavesNoTextureBehind)
{
  for (bool throughShader : {false, true})
  {
    SCOPED_TRACE(throughShader ? "the source's setter" : "the pass's setter");
    TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
    // Owned elsewhere, so only free notification tells the pass.
    auto* feeder = TKarvonaRenderPassController::Create<TKarvonaRenderPassBlur>(nullptr);
    feeder->SetViewport(blur->Viewport());
    if (throughShader)
      blur->PassShader()->SetInputPass(feeder);
    else
      blur->SetInputPass(feeder);
    blur->BlurMaterial().ResolveInputTexture(ContextOf(*blur));
    ASSERT_EQ(blur->BlurMaterial().InputTexture(), feeder->GetOutputTexture());
    feeder->Free();
    EXPECT_EQ(blur->PassShader()->InputPass(), nullptr);
    EXPECT_EQ(blur->BlurMaterial().InputTexture(), nullptr);
    Form->PaintRects();
  }
}

TEST_F(BlurPass, FlatImageStaysFlatForEveryTypeModeAndIterationCount)
{
  const TRgba colour{0.2, 0.6, 0.982, 1};
  const TImage image(16, 4, colour);
  const TRgba c = image.Quantized().At(0, 0);
  // The radial blur scales by 257/241 and tone-maps each iteration; the
  // separable kernels sum to 1 and return the colour itself.
  const auto radial = [](const TRgba& in)
  {
    const double scale = 257.0 / 241.0;
    return TRgba{ToneMap(in[0] * scale, 1), ToneMap(in[1] * scale, 1), ToneMap(in[2] * scale, 1),
                 std::min(in[3] * scale, 1.0)};
  };
  for (TPassBlurType type : {TPassBlurType::FastBlur, TPassBlurType::GaussianBlur, TPassBlurType::RadialBlur})
    for (TPassBlurMode mode : {TPassBlurMode::Horizontal, TPassBlurMode::Vertical})
      for (int iterations : {1, 2})
      {
        SCOPED_TRACE(testing::Message() << "type " << int(type) << " mode " << int(mode) << " iterations "
                                        << iterations);
        TKarvonaRenderPassBlur* blur = MakeBlur(16, 4);
        auto input = MakeInputTexture(image);
        blur->BlurMaterial().SetInputTexture(input.get());
        blur->SetBlurType(type);
        blur->SetBlurMode(mode);
        blur->SetBlurAmount(3);
        // The radial blur keeps one iteration through its own setter.
        blur->TKarvonaRenderPassController::SetIterations(iterations);
        TRgba expected = c;
        if (type == TPassBlurType::RadialBlur)
        {
          expected = radial(c);
          if (iterations == 2)
            expected = radial(TImage(1, 1, expected).Quantized().At(0, 0));
        }
        RunPass(*blur);
        const TImage result = ReadTexture(blur->GetFinalOutputTexture());
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 16; ++x)
            for (size_t i = 0; i < 4; ++i)
              ASSERT_NEAR(result.At(x, y)[i], expected[i], 1.0 / 255 + 1e-6) << x << "," << y << " channel " << i;
      }
}

// A pass larger than its viewport, resized after it was registered: the
// resize rebuilds its context (often at the old address, so the record is
// kept), and the frame's screen quad must cover the whole new target, not
// the 32 x 32 of the viewport context that runs the pass.
TEST_F(BlurPass, ResizedAfterRegistrationBlursAtTheNewSize)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* blur = TKarvonaRenderPassController::Create<TKarvonaRenderPassBlur>(viewport);
  blur->SetId("blur");
  blur->SetBlurType(TPassBlurType::FastBlur);
  blur->SetViewportSize({32, 32});
  const TImage image(16, 4, {0.2, 0.6, 0.8, 1});
  auto input = MakeInputTexture(image);
  blur->BlurMaterial().SetInputTexture(input.get());
  blur->SetViewport(viewport);
  Form->PaintRects();
  blur->SetViewportSize({128, 128});
  Form->PaintRects();
  TTexture* output = blur->GetFinalOutputTexture();
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(output->Width(), 128);
  const TImage result = ReadTexture(output);
  const TRgba expected = image.Quantized().At(0, 0);
  for (int y = 0; y < 128; y += 9)
    for (int x = 0; x < 128; x += 9)
      for (size_t i = 0; i < 4; ++i)
        ASSERT_NEAR(result.At(x, y)[i], expected[i], 1.0 / 255 + 1e-6) << x << "," << y << " channel " << i;
}

// A post pass drawing at another size than its viewport (a size set while
// linked) cannot hand its image to the viewport's bitmap: every paint shows
// the viewport's own image, and nothing is logged.
TEST_F(BlurPass, APassOfAnotherSizeLeavesEveryPaintQuietAndShowsTheViewportImage)
{
  TKarvonaViewport* viewport = MakeViewport();
  auto* blur = BlurOverAQuad(viewport);
  blur->SetViewportSize({16, 4});
  blur->SetViewport(viewport);
  ASSERT_EQ(blur->Renderer()->Size(), (TPoint{16, 4}));
  TLogCapture log;
  for (int paint = 0; paint < 3; ++paint)
  {
    Form->PaintRects();
    EXPECT_EQ(FormPixel(4, 4), 0xFFFF0000u) << "paint " << paint;
  }
  EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}
