// Gaussian blur, glow, inner glow and reflection: the per-pass "Width", and
// outputs against CPU references of the same kernels.
#include "platform/fmx/Context3D.h"
#include "tests/rendering/filters/FilterTestSupport.h"

#include <epoxy/gl.h>

#include <cmath>
#include <vector>

namespace
{
using FilterGaussianBlur = FilterTest;
using FilterGlow = FilterTest;
using FilterInnerGlow = FilterTest;
using FilterReflection = FilterTest;

// Runs the shader setup of one pass and reads a float uniform back.
template <class T>
class TPassProbe : public T
{
public:
  // Returns the first component of the uniform as LoadShaders leaves it for the given pass;
  // nothing is drawn. If the program has no such uniform, the -1 put into value beforehand comes
  // back, since glGetUniformfv writes nothing for location -1.
  float UniformAfterSetup(int pass, const char* uniform)
  {
    // The 8 x 8 size only provides a context to bind programs in. The widths the tests expect
    // follow the input bitmap instead, such as 256 for a 256 pixel wide input.
    TFilterManager::ResizeContext(8, 8);
    TFilterManager::SetCurrentContext(0);
    TContext3D* context = TFilterManager::FilterContext();
    EXPECT_TRUE(context->BeginScene());
    // LoadShaders depends on FPass, so it is set first and put back to 0 afterwards, which lets
    // one filter be probed for several passes in turn. The "this->" is required because the
    // members come from the template parameter.
    this->FPass = pass;
    this->LoadShaders();
    this->FPass = 0;
    GLint program = 0;
    // The program is asked of GL while the scene is still open, as the one LoadShaders has just
    // made current.
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    float value[4] = {-1, -1, -1, -1};
    glGetUniformfv(static_cast<GLuint>(program), glGetUniformLocation(static_cast<GLuint>(program), uniform), value);
    context->EndScene();
    return value[0];
  }
};

// A grid of channel values 0..1, [y][x][channel] with channels B, G, R, A.
using TImage = std::vector<std::vector<std::array<double, 4>>>;

TImage ImageOf(const TBitmap& bitmap)
{
  TImage image(static_cast<size_t>(bitmap.Height()), std::vector<std::array<double, 4>>(static_cast<size_t>(bitmap.Width())));
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
    {
      const TAlphaColor c = PixelOf(bitmap, x, y);
      // Channel 0 is the lowest byte: 0xFF3060A0 becomes {160/255, 96/255, 48/255, 1}, that is B,
      // G, R, A.
      for (int ch = 0; ch < 4; ++ch)
        image[static_cast<size_t>(y)][static_cast<size_t>(x)][static_cast<size_t>(ch)] = ((c >> (8 * ch)) & 0xFF) / 255.0;
    }
  return image;
}

// What an 8-bit render target keeps of a value.
double Stored(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255) / 255; }

// One separable pass over every channel: taps at whole texels, reads past
// an edge take the edge texel (the programs clamp their coordinates).
TImage Convolve(const TImage& in, const std::vector<double>& weights, int first, bool horizontal)
{
  // The width comes from the first row, so the image must have at least one.
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size());
  TImage out = in;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (size_t ch = 0; ch < 4; ++ch)
      {
        double sum = 0;
        for (size_t i = 0; i < weights.size(); ++i)
        {
          // Tap i reads the texel at offset first + i. With first = -8 and x = 3, tap 0 aims at -5
          // and is clamped to 0, while tap 16 reads x = 11.
          const int k = first + static_cast<int>(i);
          const int sx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
          const int sy = horizontal ? y : std::clamp(y + k, 0, h - 1);
          sum += weights[i] * in[static_cast<size_t>(sy)][static_cast<size_t>(sx)][ch];
        }
        // The sum is left unrounded. A caller that feeds it to a second pass applies Stored in
        // between, as the filter's first pass goes through an 8-bit target.
        out[static_cast<size_t>(y)][static_cast<size_t>(x)][ch] = sum;
      }
  return out;
}

// Builds 17 taps for offsets -8 to 8 from one listed half, which runs from the outermost tap to
// the centre: k = -8 and k = 8 both take listed[0], k = 0 takes listed[8]. The raw taps add up to
// about 0.897, so each is divided by the sum; otherwise a flat image would darken.
std::vector<double> SymmetricGaussian()
{
  const double listed[9] = {0.03887254, 0.0431734808, 0.0473619401, 0.051319249, 0.0549249202,
                            0.058062654, 0.0606265292, 0.0625268966, 0.0636955872};
  std::vector<double> taps;
  double sum = 0;
  for (int k = -8; k <= 8; ++k)
    sum += listed[8 - std::abs(k)], taps.push_back(listed[8 - std::abs(k)]);
  for (double& t : taps)
    t /= sum;
  return taps;
}

// Fifteen taps for offsets -7 to 7, used unnormalised. They add up to about 1.069, so a fully
// opaque stretch of 15 texels exceeds 1 and is cut back by Stored.
const std::vector<double> GlowTaps = {0.034537863, 0.0481169038, 0.0599573553, 0.0717819855, 0.082568936,
                                      0.0912527889, 0.0968955457, 0.0988529697, 0.0968955457, 0.0912527889,
                                      0.082568936,  0.0717819855, 0.0599573553, 0.0481169038, 0.034537863};

// Gives the largest ChannelDistance over the output's pixels. The expected image must be at least
// as large as the output, and its B, G, R, A order is turned round for ColourOf, which takes alpha
// first.
int WorstDistance(const TBitmap& output, const TImage& expected)
{
  int worst = 0;
  for (int y = 0; y < output.Height(); ++y)
    for (int x = 0; x < output.Width(); ++x)
    {
      const auto& e = expected[static_cast<size_t>(y)][static_cast<size_t>(x)];
      worst = std::max(worst, ChannelDistance(PixelOf(output, x, y), ColourOf(Stored(e[3]), Stored(e[2]), Stored(e[1]),
                                                                              Stored(e[0]))));
    }
  return worst;
}

// Pass 0 takes the input's width and pass 1 its height, each divided by BlurAmount. The first two
// checks rely on the default amount; with 2, 256 becomes 128.
TEST_F(FilterGaussianBlur, OneTapIsOneTexelAtBlurAmountOne)
{
  auto filter = Make<TPassProbe<TKarvonaGaussianBlurFilter>>();
  auto input = MakeBitmap(256, 16, [](int, int) { return 0xFFFFFFFFu; });
  filter->SetValuesAsBitmap("Input", input.get());
  EXPECT_FLOAT_EQ(filter->UniformAfterSetup(0, "_Width"), 256);
  EXPECT_FLOAT_EQ(filter->UniformAfterSetup(1, "_Width"), 16);
  filter->SetValuesAsFloat("BlurAmount", 2);
  EXPECT_FLOAT_EQ(filter->UniformAfterSetup(0, "_Width"), 128);
}

TEST_F(FilterGaussianBlur, AnImpulseKeepsItsCentroid)
{
  auto filter = Make<TKarvonaGaussianBlurFilter>();
  // A full-height column, not a single dot: the vertical pass then averages equal values, and row
  // 4 shows the horizontal kernel alone.
  auto input = MakeBitmap(64, 8, [](int x, int) { return x == 30 ? 0xFFFFFFFFu : 0u; });
  filter->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  double mass = 0, moment = 0;
  for (int x = 0; x < 64; ++x)
  {
    const double a = PixelOf(*output, x, 4) >> 24;
    mass += a;
    moment += a * x;
  }
  // Also guards the division by mass below.
  ASSERT_GT(mass, 0);
  EXPECT_NEAR(moment / mass, 30.0, 0.05);
  // The kernel reaches 8 texels, so the ninth on either side must be untouched.
  EXPECT_EQ(PixelOf(*output, 30 - 9, 4), 0u);
  EXPECT_EQ(PixelOf(*output, 30 + 9, 4), 0u);
}

TEST_F(FilterGaussianBlur, MatchesTheSymmetricKernelOnTheCPU)
{
  auto filter = Make<TKarvonaGaussianBlurFilter>();
  auto input = MakeBitmap(32, 24, [](int x, int y) {
    const uint32_t v = static_cast<uint32_t>((x * 37 + y * 91 + x * y * 13) % 256);
    return 0xFF000000u | v << 16 | (255 - v) << 8 | static_cast<uint32_t>((x * 8) & 0xFF);
  });
  filter->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  TImage pass0 = Convolve(ImageOf(*input), SymmetricGaussian(), -8, true);
  for (auto& row : pass0)
    for (auto& texel : row)
      for (double& v : texel)
        v = Stored(v);
  EXPECT_LE(WorstDistance(*output, Convolve(pass0, SymmetricGaussian(), -8, false)), 1);
}

// The expected widths are the input's size over 1.05: 210 gives 200 and 105 gives 100. With the
// factor 1.5 used by the glow's CPU comparison, that corresponds to a default BlurAmount of 0.7.
TEST_F(FilterGlow, WidthPerPassFollowsBlurAmount)
{
  auto filter = Make<TPassProbe<TKarvonaGlowFilter>>();
  auto input = MakeBitmap(210, 105, [](int, int) { return 0u; });
  filter->SetValuesAsBitmap("Input", input.get());
  EXPECT_NEAR(filter->UniformAfterSetup(0, "_Width"), 200, 1e-3);
  EXPECT_NEAR(filter->UniformAfterSetup(1, "_Width"), 100, 1e-3);
}

TEST_F(FilterGlow, ATransparentInputStaysTransparent)
{
  auto filter = Make<TKarvonaGlowFilter>();
  // White with zero alpha, so colour that leaked into the glow would show up.
  auto input = MakeBitmap(32, 32, [](int, int) { return 0x00FFFFFFu; });
  filter->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(PixelOf(*output, x, y), 0u) << x << "," << y;
}

// An opaque 6 x 6 square in the middle of 32 x 32 transparent pixels.
std::unique_ptr<TBitmap> Square()
{
  // The square covers 13 to 18 both ways. The glow's reach of 7 texels ends at 6 and 25, so edge
  // clamping plays no part in the comparison.
  return MakeBitmap(32, 32, [](int x, int y) { return x >= 13 && x < 19 && y >= 13 && y < 19 ? 0xFF3060A0u : 0u; });
}

TEST_F(FilterGlow, MatchesTwoAlphaPassesTimesTheFillColour)
{
  auto filter = Make<TKarvonaGlowFilter>();
  auto input = Square();
  filter->SetValuesAsBitmap("Input", input.get());
  // 1 / 1.5 makes one tap one texel, so the reference needs no filtering.
  filter->SetValuesAsFloat("BlurAmount", 1 / 1.5f);
  const TBitmap* output = filter->ValuesAsBitmap("Output");

  // Only alpha is carried from the first pass to the second, rounded to 8 bits in between; the
  // colour comes in after both.
  TImage alpha = Convolve(ImageOf(*input), GlowTaps, -7, true);
  for (auto& row : alpha)
    for (auto& texel : row)
      texel = {0, 0, 0, Stored(texel[3])};
  alpha = Convolve(alpha, GlowTaps, -7, false);
  // The test sets no colour, so this has to equal the filter's default.
  const TAlphaColorF fill = TAlphaColorF::Create(0xFFFFD700);
  for (auto& row : alpha)
    for (auto& texel : row)
    {
      const double a = texel[3];
      // The fill is scaled by the blurred alpha in its colour channels too, so an alpha of 0.5
      // halves red, green and blue as well.
      texel = {fill.B * a, fill.G * a, fill.R * a, fill.A * a};
    }
  EXPECT_LE(WorstDistance(*output, alpha), 1);
  // Column 10 lies three texels left of the square, within the reach of 7.
  EXPECT_GT(PixelOf(*output, 10, 16) >> 24, 0u) << "the glow reaches past the square";
}

TEST_F(FilterInnerGlow, TransparentInputGivesTransparentOutput)
{
  auto filter = Make<TKarvonaInnerGlowFilter>();
  auto input = Square();
  filter->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  // One glowing pixel inside the square is enough, whereas each pixel outside must be exactly 0.
  bool glows = false;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
    {
      const bool inside = PixelOf(*input, x, y) >> 24 != 0;
      if (!inside)
        ASSERT_EQ(PixelOf(*output, x, y), 0u) << x << "," << y;
      else
        glows = glows || PixelOf(*output, x, y) >> 24 != 0;
    }
  EXPECT_TRUE(glows) << "the square's edges glow inwards";
}

// With BlurAmount 1 the divisor is 1.5: 30 gives 20 for the horizontal pass, 15 gives 10 for the
// vertical one.
TEST_F(FilterInnerGlow, WidthPerPassFollowsBlurAmount)
{
  auto filter = Make<TPassProbe<TKarvonaInnerGlowFilter>>();
  auto input = MakeBitmap(30, 15, [](int, int) { return 0u; });
  filter->SetValuesAsBitmap("Input", input.get());
  filter->SetValuesAsFloat("BlurAmount", 1);
  EXPECT_NEAR(filter->UniformAfterSetup(0, "_Width"), 20, 1e-4);
  EXPECT_NEAR(filter->UniformAfterSetup(1, "_Width"), 10, 1e-4);
}

TEST_F(FilterReflection, MirrorsTheBottomEdgeAndFadesOut)
{
  auto filter = Make<TKarvonaReflectionFilter>();
  auto input = MakeBitmap(16, 64, [](int x, int y) {
    // Red encodes the row and green the column, with maxima of 252 and 240 that stay within their
    // bytes. Neighbouring rows differ by 4 in red, so mirroring the wrong row would exceed the
    // tolerance of 1.
    return 0xFF000000u | static_cast<uint32_t>(y * 4) << 16 | static_cast<uint32_t>(x * 16) << 8 | 0xC0;
  });
  filter->SetValuesAsBitmap("Input", input.get());
  filter->SetValuesAsFloat("Length", 0.5f);
  filter->SetValuesAsFloat("Opacity", 1);
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  ASSERT_EQ(output->Height(), 64);
  // Length 0.5 of 64 rows leaves the reflection 32 rows; from row 32 on the output is empty.
  for (int y = 32; y < 64; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(PixelOf(*output, x, y), 0u) << x << "," << y;
  // The top row's centre lies half a row below the edge: strength 1 - 1/64.
  const double strength = 1 - 1.0 / 64;
  for (int x = 0; x < 16; ++x)
  {
    // Row 63 has red 252, so the top output row should hold about 252 * 63/64 = 248. Alpha fades
    // by the same strength as the colours.
    const TAlphaColorF bottom = TAlphaColorF::Create(PixelOf(*input, x, 63));
    EXPECT_LE(ChannelDistance(PixelOf(*output, x, 0), ColourOf(bottom.A * strength, bottom.R * strength,
                                                               bottom.G * strength, bottom.B * strength)),
              1)
      << x;
  }
}
} // namespace
