/*
 * Supplies GLSL pixel filters for affine and perspective transforms, cropping, blur, glow,
 * reflection and a page-fold transition, and registers them with the filter manager. Constructors
 * assemble program text and look it up or register it by name, while FilterAttr declares the
 * parameters that later code reads back by the same names. For the transform and swipe filters
 * CalcSize stores the geometry in fields and LoadShaders uploads those fields, so CalcSize has to
 * run first. Geometry is held in unit coordinates, 0 to 1 across the image, and the transform
 * programs map an output texel back to an input point through the inverse matrix.
 */
#include "lib/rendering/Karvona.Filter.Custom.h"

#include "lib/context/Karvona.Context.Texturing.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>

// ---------------------------------------------------------------------------
// TAffineMatrix

namespace
{
using TRows = std::array<std::array<float, 3>, 3>;

// Lays the members out for row vectors, where a point is (x, y, 1) times this array. The
// translation m13, m23 therefore forms the third row and the perspective terms m31, m32 the third
// column, so the digits in the member names do not give row and column there. FromRows has to
// mirror this layout exactly.
TRows RowsOf(const TAffineMatrix& m) { return {{{m.m11, m.m12, m.m31}, {m.m21, m.m22, m.m32}, {m.m13, m.m23, m.m33}}}; }

TAffineMatrix FromRows(const TRows& r)
{
  TAffineMatrix m;
  m.m11 = r[0][0], m.m12 = r[0][1], m.m31 = r[0][2];
  m.m21 = r[1][0], m.m22 = r[1][1], m.m32 = r[1][2];
  m.m13 = r[2][0], m.m23 = r[2][1], m.m33 = r[2][2];
  return m;
}
} // namespace

TAffineMatrix TAffineMatrix::Identity()
{
  // Only the diagonal is written, so this relies on a default-constructed matrix having zeros
  // everywhere else. Translation, Scaling and Rotation build on the result and depend on the same
  // thing.
  TAffineMatrix m;
  m.m11 = m.m22 = m.m33 = 1;
  return m;
}

TAffineMatrix TAffineMatrix::Translation(float x, float y)
{
  TAffineMatrix m = Identity();
  m.m13 = x;
  m.m23 = y;
  return m;
}

TAffineMatrix TAffineMatrix::Scaling(float x, float y)
{
  TAffineMatrix m = Identity();
  m.m11 = x;
  m.m22 = y;
  return m;
}

// Takes degrees; the factor is pi / 180. With row vectors, 90 degrees takes (1, 0) to (0, 1),
// which is clockwise on screen when y points down.
TAffineMatrix TAffineMatrix::Rotation(float angle)
{
  const float a = angle * 0.0174533f;
  TAffineMatrix m = Identity();
  m.m11 = std::cos(a);
  m.m12 = std::sin(a);
  m.m21 = -std::sin(a);
  m.m22 = std::cos(a);
  return m;
}

// With row vectors the left operand acts first, so products read from left to right.
// Translation(1, 0) * Scaling(2, 2) takes (0, 0) to (2, 0), while the reverse order gives (1, 0).
TAffineMatrix TAffineMatrix::operator*(const TAffineMatrix& b) const
{
  const TRows x = RowsOf(*this), y = RowsOf(b);
  TRows r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j];
  return FromRows(r);
}

// Divides the adjugate by the determinant. The limit 1E-40 lies below the smallest normal float,
// so in practice only a zero or vanishing determinant takes the early exit. A collapsed transform,
// such as one CalcSize scaled by 0, then yields the identity instead of infinities.
TAffineMatrix TAffineMatrix::Inverse() const
{
  const TRows a = RowsOf(*this);
  const float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                    a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                    a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (std::fabs(det) < 1E-40f)
    return Identity();
  TRows r{};
  r[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  r[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  r[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  r[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  r[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  r[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  r[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  r[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  r[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  for (auto& row : r)
    for (float& v : row)
      v /= det;
  return FromRows(r);
}

// Multiplies the row vector (x, y, 1) by the matrix and divides by w. The constant 1 in w takes
// the place of m33, so the matrix must keep m33 at 1 for the result to hold. A w of 0 has no
// finite image point, and the undivided x and y are returned to avoid dividing by zero.
TPointF TAffineMatrix::Transform(TPointF p) const
{
  const float x = p.X * m11 + p.Y * m21 + m13;
  const float y = p.X * m12 + p.Y * m22 + m23;
  const float w = p.X * m31 + p.Y * m32 + 1;
  if (w == 0 || w == 1)
    return {x, y};
  return {x / w, y / w};
}

// ---------------------------------------------------------------------------
// Shared program pieces

namespace
{
// The program registered under name; registered on first use only, so a
// new filter never releases the compiled program that living ones share.
TContextShader* PixelProgram(const std::string& name, const std::string& text,
                             std::vector<TContextShaderVariable> variables)
{
  // The name alone is the key: when it is already registered, text and variables are ignored. Two
  // different programs must therefore never share a name, and the horizontal and vertical passes
  // each need their own.
  if (TContextShader* shader = TShaderManager::FindShader(name))
    return shader;
  for (TContextShaderVariable& v : variables)
    v.ShaderKind = PixelShaderKind;
  return TShaderManager::RegisterShaderFromData(
    name, PixelShaderKind, "",
    {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(text), std::move(variables))});
}

// Describes one uniform under its bare name; the GLSL text spells the same uniform with a leading
// underscore, so Var("Width", Float) belongs to _Width. The shader kind is left for PixelProgram
// to fill in.
TContextShaderVariable Var(const std::string& name, TContextShaderVariableKind kind, int index = 0)
{
  TContextShaderVariable v;
  v.Name = name;
  v.Kind = kind;
  v.Index = index;
  v.Size = kind == TContextShaderVariableKind::Texture ? 0 : 1;
  return v;
}

constexpr auto Texture = TContextShaderVariableKind::Texture;
constexpr auto Float = TContextShaderVariableKind::Float;
constexpr auto Float2 = TContextShaderVariableKind::Float2;
constexpr auto Float3 = TContextShaderVariableKind::Float3;
constexpr auto Vector = TContextShaderVariableKind::Vector;

void SetFloat(TContext3D& context, const std::string& name, float value)
{
  // The value is repeated in all four components, so a scalar uniform gets it whichever component
  // is read.
  const TVector3D v{value, value, value, value};
  context.SetShaderVariable(name, std::span<const TVector3D>(&v, 1));
}

void SetVector(TContext3D& context, const std::string& name, float x, float y, float z, float w = 0)
{
  const TVector3D v{x, y, z, w};
  context.SetShaderVariable(name, std::span<const TVector3D>(&v, 1));
}

// A float literal GLSL 1.10 reads: always with "." or an exponent.
std::string Literal(double value)
{
  // GLSL 1.10 does not convert integers to floats implicitly, so a tap offset of -8 has to appear
  // as -8.0 in the program. Text with an exponent is already a float literal and must not get a
  // suffix.
  std::string text = FloatToStr(value);
  if (text.find_first_of(".eE") == std::string::npos)
    text += ".0";
  return text;
}

// The blur kernel as its taps are listed for offsets -8..0; offset +k takes
// the weight of -k, so the kernel is centred. Normalised to sum 1.
std::array<double, 17> GaussianKernel()
{
  const double listed[9] = {0.03887254, 0.0431734808, 0.0473619401, 0.051319249, 0.0549249202,
                            0.058062654, 0.0606265292, 0.0625268966, 0.0636955872};
  std::array<double, 17> taps{};
  double sum = 0;
  for (int k = -8; k <= 8; ++k)
  {
    // The index runs from the tail to the peak: k = -8 and k = 8 both read listed[0], and k = 0
    // reads listed[8], the largest weight.
    taps[static_cast<size_t>(k + 8)] = listed[8 - std::abs(k)];
    sum += taps[static_cast<size_t>(k + 8)];
  }
  // The mirrored weights add up to about 0.897. Without this division each pass would fade the
  // picture by about a tenth; with it the centre weight rises from 0.0637 to about 0.0710.
  for (double& w : taps)
    w /= sum;
  return taps;
}

// The glow's alpha kernel, offsets -7..+7, kept as listed (sum about 1.069).
constexpr std::array<double, 15> GlowKernel = {0.034537863, 0.0481169038, 0.0599573553, 0.0717819855, 0.082568936,
                                               0.0912527889, 0.0968955457, 0.0988529697, 0.0968955457, 0.0912527889,
                                               0.082568936,  0.0717819855, 0.0599573553, 0.0481169038, 0.034537863};

// Sum of weighted samples of _Input along x (horizontal) or y, at offsets
// first.. in steps of one _Width-th, each coordinate clamped to [0, 1].
std::string TapSum(std::span<const double> weights, int first, bool horizontal, const std::string& swizzle)
{
  // Emits one statement per weight into a variable named sum that the caller's text must declare,
  // as vec4 for an empty swizzle and as float for ".a". For first = -8 the first horizontal sample
  // is at TEX0.xy + vec2(-8.0 / _Width, 0.0). Clamping makes taps beyond the border repeat the
  // edge texel, so the border does not fade towards empty space.
  std::string text;
  for (size_t i = 0; i < weights.size(); ++i)
  {
    const std::string offset = Literal(first + static_cast<int>(i)) + " / _Width";
    const std::string shift = horizontal ? "vec2(" + offset + ", 0.0)" : "vec2(0.0, " + offset + ")";
    text += "  sum += texture2D(_Input, clamp(TEX0.xy + " + shift + ", 0.0, 1.0))" + swizzle + " * " +
            Literal(weights[i]) + ";\n";
  }
  return text;
}

const char* const Header = "varying vec4 TEX0;\nuniform sampler2D _Input;\n";

// A geometry filter's program: body finds the input point `point` of the
// output texel; where that point lies outside the input the texel is
// transparent, else the input is sampled at `sampleAt`.
std::string GeometryText(const std::string& uniforms, const std::string& body, const std::string& point,
                         const std::string& sampleAt)
{
  // The body must declare the variables that point and sampleAt use and must end with a newline,
  // because the if statement is appended directly. The comparisons in outside are strict, so
  // points exactly on 0 or 1 still sample the input.
  return std::string(Header) + uniforms +
         "bool outside(vec2 c) { return c.x < 0.0 || c.y < 0.0 || c.x > 1.0 || c.y > 1.0; }\n"
         "void main()\n{\n" +
         body + "  if (outside(" + point + "))\n    gl_FragColor = vec4(0.0);\n" +
         "  else\n    gl_FragColor = texture2D(_Input, " + sampleAt + ");\n}\n";
}

std::string BlurText(bool horizontal)
{
  const auto kernel = GaussianKernel();
  return std::string(Header) + "uniform float _Width;\nvoid main()\n{\n  vec4 sum = vec4(0.0);\n" +
         TapSum(kernel, -8, horizontal, "") + "  gl_FragColor = sum;\n}\n";
}

// Pass 0 of both glows: the blurred alpha along x (inverted for the inner glow).
std::string GlowHorizontalText(bool inner)
{
  // Only alpha carries information to the second pass, which reads nothing but .a, so the colour
  // channels stay 0. Under fully opaque input the sum is about 1.069, which takes the inverted
  // value slightly below 0: deep inside a shape there is no inner glow.
  return std::string(Header) + "uniform float _Width;\nvoid main()\n{\n  float sum = 0.0;\n" +
         TapSum(GlowKernel, -7, true, ".a") +
         (inner ? "  gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0 - sum);\n}\n" : "  gl_FragColor = vec4(0.0, 0.0, 0.0, sum);\n}\n");
}

// Pass 1: the blurred alpha along y times the fill colour (and, for the
// inner glow, the original's alpha).
std::string GlowVerticalText(bool inner)
{
  return std::string(Header) + "uniform float _Width;\nuniform vec4 _FillColor;\n" +
         (inner ? "uniform sampler2D _Original;\n" : "") + "void main()\n{\n  float sum = 0.0;\n" +
         TapSum(GlowKernel, -7, false, ".a") +
         (inner ? "  gl_FragColor = _FillColor * sum * texture2D(_Original, TEX0.xy).a;\n}\n"
                : "  gl_FragColor = _FillColor * sum;\n}\n");
}

TPointF MaxPoint() { return {65535, 65535}; }

// An output extent in pixels: rounded half to even, an inside-out extent is
// 0, and one beyond int is kept there (the bitmap refuses it with a clear
// error instead of a wrapped size).
int PixelExtent(float value)
{
  // The clamp works on 64 bits before the narrowing cast. An extent of 2.5 gives 2, 3.5 gives 4
  // and -10 gives 0.
  return static_cast<int>(std::clamp<int64_t>(Round(static_cast<double>(value)), 0, INT32_MAX));
}
} // namespace

// ---------------------------------------------------------------------------
// Affine and perspective

void TKarvonaTransformFilter::CalcSize(int& width, int& height)
{
  const int iw = InputWidth();
  const int ih = InputHeight();
  if (iw <= 0 || ih <= 0)
  {
    // No division by an empty size: nothing to map.
    width = height = 0;
    return;
  }
  // Passing the input size makes FMatrix map the unit square of the input to its transformed
  // shape, still measured in input widths and heights.
  ComputeMatrix(iw, ih);
  const TPointF corners[4] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
  const TPointF first = FMatrix.Transform(corners[0]);
  // The limits of 100 matter only when all corners lie beyond them; otherwise the bounds are
  // simply those of the corners. If every x were below -100, for example, maxX would stay at -100.
  float maxX = std::max(first.X, -100.0f), minX = std::min(first.X, 100.0f);
  float maxY = std::max(first.Y, -100.0f), minY = std::min(first.Y, 100.0f);
  for (int i = 1; i < 4; ++i)
  {
    const TPointF p = FMatrix.Transform(corners[i]);
    maxX = std::max(maxX, p.X), minX = std::min(minX, p.X);
    maxY = std::max(maxY, p.Y), minY = std::min(minY, p.Y);
  }
  width = PixelExtent((maxX - minX) * static_cast<float>(iw));
  height = PixelExtent((maxY - minY) * static_cast<float>(ih));
  // Moves the bounding box to the origin and rescales it to the unit square of the output. An
  // image of 100 by 50 at scale 2 has corners from 0 to 2, so the output is 200 by 100, n.m11 is
  // 100 / 200 = 0.5, and FMatrix * n becomes the identity. It must be multiplied on the right, as
  // it acts after the transform.
  TAffineMatrix n = TAffineMatrix::Identity();
  // An extent that rounds to 0 gets a factor of 0 rather than a division by zero. The product is
  // then singular, and Inverse answers with the identity.
  n.m11 = width != 0 ? static_cast<float>(iw) / static_cast<float>(width) : 0;
  n.m22 = height != 0 ? static_cast<float>(ih) / static_cast<float>(height) : 0;
  n.m13 = -minX * n.m11;
  n.m23 = -minY * n.m22;
  FMatrix = FMatrix * n;
  FInvMatrix = FMatrix.Inverse();
}

void TKarvonaTransformFilter::LoadShaders()
{
  TContext3D* context = UseShaders(FShaders[0]);
  if (context == nullptr)
    return;
  const TAffineMatrix& inv = FInvMatrix;
  // Each vector holds the coefficients of x, y and 1 for one output coordinate, in the order
  // Transform uses them. That is a column of the RowsOf layout, hence m11, m21, m13 and not m11,
  // m12, m13.
  SetVector(*context, "Matrix1", inv.m11, inv.m21, inv.m13);
  SetVector(*context, "Matrix2", inv.m12, inv.m22, inv.m23);
}

TKarvonaAffineFilter::TKarvonaAffineFilter()
{
  FAntiAlise = true;
  // The matrix works with y pointing down while the texture is sampled with y pointing up. The
  // program therefore flips y before applying the matrix and flips it back for sampling; the
  // outside test gives the same answer in either orientation.
  FShaders[0] = PixelProgram("affine.fps",
                             GeometryText("uniform vec3 _Matrix1;\nuniform vec3 _Matrix2;\n",
                                          "  vec2 c = vec2(TEX0.x, 1.0 - TEX0.y);\n"
                                          "  vec2 p = vec2(c.x * _Matrix1.x + c.y * _Matrix1.y + _Matrix1.z,\n"
                                          "                c.x * _Matrix2.x + c.y * _Matrix2.y + _Matrix2.z);\n",
                                          "p", "vec2(p.x, 1.0 - p.y)"),
                             {Var("Input", Texture), Var("Matrix1", Float3), Var("Matrix2", Float3)});
}

TFilterRec TKarvonaAffineFilter::FilterAttr()
{
  // These parameter names are the keys ComputeMatrix uses to fetch the values, so a rename has to
  // be made in both places. The lower limit of 0.05 for Scale keeps the scaling matrix invertible.
  return {"AffineTransform",
          "Applies an affine transform to an image.",
          {TFilterValueRec::Point("Center", "The center point of the rotation.", {150, 150}, {0, 0}, MaxPoint()),
           TFilterValueRec::Float("Rotation", "Rotation angle in degrees.", 0, -180, 180),
           TFilterValueRec::Float("Scale", "Scale value as floating.", 1, 0.05f, 4)}};
}

void TKarvonaAffineFilter::ComputeMatrix(int width, int height)
{
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float iw = static_cast<float>(InputWidth()), ih = static_cast<float>(InputHeight());
  const TPointF center = ValuesAsPoint("Center");
  const float scale = ValuesAsFloat("Scale");
  // The rotation is done in pixels, because rotating unit coordinates of an image that is not
  // square would shear it. Read from left to right: centre to origin, to pixels, rotate, back to
  // unit coordinates, centre back, scale. A 200 by 100 image turned 90 degrees about (100, 50)
  // spans x from 0.25 to 0.75 and y from -0.5 to 1.5, so CalcSize makes it 100 by 200.
  FMatrix = TAffineMatrix::Translation(-center.X / iw, -center.Y / ih) * TAffineMatrix::Scaling(w, h) *
            TAffineMatrix::Rotation(ValuesAsFloat("Rotation")) * TAffineMatrix::Scaling(1 / w, 1 / h) *
            TAffineMatrix::Translation(center.X / iw, center.Y / ih) * TAffineMatrix::Scaling(scale, scale);
}

TKarvonaPerspectiveFilter::TKarvonaPerspectiveFilter()
{
  FAntiAlise = true;
  // Here the mapped point has to be divided by z, which varies over the image and gives the
  // foreshortening. The test for 1.0 skips a division that would change nothing.
  FShaders[0] =
    PixelProgram("projective.fps",
                 GeometryText("uniform vec3 _Matrix1;\nuniform vec3 _Matrix2;\nuniform vec3 _Matrix3;\n",
                              "  vec2 t = TEX0.xy;\n"
                              "  float z = _Matrix3.x * t.x + _Matrix3.y * t.y + _Matrix3.z;\n"
                              "  vec2 p = vec2(t.x * _Matrix1.x + t.y * _Matrix1.y + _Matrix1.z,\n"
                              "                t.x * _Matrix2.x + t.y * _Matrix2.y + _Matrix2.z);\n"
                              "  if (z != 1.0)\n    p = p / z;\n",
                              "p", "p"),
                 {Var("Input", Texture), Var("Matrix1", Float3), Var("Matrix2", Float3), Var("Matrix3", Float3)});
}

TFilterRec TKarvonaPerspectiveFilter::FilterAttr()
{
  return {"PerspectiveTransform",
          "Applies an perspective transform to an image.",
          {TFilterValueRec::Point("TopLeft", "Top left point of result transformation.", {0, 0}, {0, 0}, MaxPoint()),
           TFilterValueRec::Point("TopRight", "Top right point of result transformation.", {300, 0}, {0, 0},
                                  MaxPoint()),
           TFilterValueRec::Point("BottomRight", "Bottom right point of result transformation.", {350, 300}, {0, 0},
                                  MaxPoint()),
           TFilterValueRec::Point("BottomLeft", "Bottom left point of result transformation.", {0, 300}, {0, 0},
                                  MaxPoint())}};
}

void TKarvonaPerspectiveFilter::ComputeMatrix(int width, int height)
{
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  auto corner = [&](const char* name) {
    const TPointF p = ValuesAsPoint(name);
    return TPointF(p.X / w, p.Y / h);
  };
  const TPointF p0 = corner("TopLeft"), p1 = corner("TopRight"), p2 = corner("BottomRight"),
                p3 = corner("BottomLeft");
  // Solves for the projective map that takes the unit square to the four corners. The vector (sx,
  // sy) measures how far they are from a parallelogram; when it is zero, g and hh are zero and the
  // map is affine.
  const float dx1 = p1.X - p2.X, dx2 = p3.X - p2.X, dy1 = p1.Y - p2.Y, dy2 = p3.Y - p2.Y;
  const float sx = p0.X - p1.X + p2.X - p3.X, sy = p0.Y - p1.Y + p2.Y - p3.Y;
  const float den = dx1 * dy2 - dx2 * dy1;
  FMatrix = TAffineMatrix();
  // A zero den means that the top right, bottom right and bottom left corners lie on one line, so
  // no such map exists. FMatrix then keeps its default value and no quotient is formed.
  if (den == 0)
    return;
  const float g = (sx * dy2 - sy * dx2) / den;
  const float hh = (dx1 * sy - dy1 * sx) / den;
  // With the default corners and a 300 by 300 image, g is 0 and hh is about -0.143. The corner (1,
  // 1) gets w = 0.857, and the division takes it to (1.167, 1), which is the pixel (350, 300).
  FMatrix.m11 = p1.X - p0.X + g * p1.X;
  FMatrix.m12 = p1.Y - p0.Y + g * p1.Y;
  FMatrix.m13 = p0.X;
  FMatrix.m21 = p3.X - p0.X + hh * p3.X;
  FMatrix.m22 = p3.Y - p0.Y + hh * p3.Y;
  FMatrix.m23 = p0.Y;
  FMatrix.m31 = g;
  FMatrix.m32 = hh;
  FMatrix.m33 = 1;
}

void TKarvonaPerspectiveFilter::LoadShaders()
{
  // The base's compile report may free this filter.
  const TGuarded<TFilter> self(this);
  inherited::LoadShaders();
  // The third component is sent explicitly because inverting a projective matrix does not in
  // general leave m33 at 1. The guard is tested before FilterContext is called or FInvMatrix is
  // read, since both belong to the filter.
  if (TContext3D* context = self ? FilterContext() : nullptr)
    SetVector(*context, "Matrix3", FInvMatrix.m31, FInvMatrix.m32, FInvMatrix.m33);
}

// ---------------------------------------------------------------------------
// Crop

TKarvonaCropFilter::TKarvonaCropFilter()
{
  // The program tests its point against 0 to 1, so LeftTop and RightBottom must reach it in unit
  // coordinates, although CalcSize treats the same parameters as pixels. The row TEX0.y = 1 shows
  // the top of the rectangle, at LeftTop.y.
  FShaders[0] = PixelProgram("crop.fps",
                             GeometryText("uniform vec2 _LeftTop;\nuniform vec2 _RightBottom;\n",
                                          "  vec2 size = _RightBottom - _LeftTop;\n"
                                          "  vec2 c = vec2(TEX0.x, 1.0 - TEX0.y) * size + _LeftTop;\n"
                                          "  c = vec2(c.x, 1.0 - c.y);\n",
                                          "c", "c"),
                             {Var("Input", Texture), Var("LeftTop", Float2), Var("RightBottom", Float2)});
}

TFilterRec TKarvonaCropFilter::FilterAttr()
{
  return {"Crop",
          "The size and shape of the cropped image depend on the rectangle you specify.",
          {TFilterValueRec::Point("LeftTop", "Left-top corner of cropping rect", {0, 0}, {0, 0}, MaxPoint()),
           TFilterValueRec::Point("RightBottom", "Left-top corner of cropping rect", {150, 150}, {0, 0}, MaxPoint())}};
}

void TKarvonaCropFilter::CalcSize(int& width, int& height)
{
  // The rectangle is not limited to the image. The output keeps the full requested size, and the
  // program leaves the part outside the input transparent.
  const TPointF leftTop = ValuesAsPoint("LeftTop");
  const TPointF rightBottom = ValuesAsPoint("RightBottom");
  // A rectangle turned inside out crops nothing.
  width = PixelExtent(rightBottom.X - leftTop.X);
  height = PixelExtent(rightBottom.Y - leftTop.Y);
}

// ---------------------------------------------------------------------------
// Gaussian blur, glow, inner glow, reflection

TKarvonaGaussianBlurFilter::TKarvonaGaussianBlurFilter()
{
  // The blur is separable: 17 samples along x followed by 17 along y do the work of 289 samples
  // per texel. FPass picks the program, so the order in FShaders has to agree with the sizes
  // chosen in LoadShaders.
  FPassCount = 2;
  FShaders[0] = PixelProgram("gaussianblurh.fps", BlurText(true), {Var("Input", Texture), Var("Width", Float)});
  FShaders[1] = PixelProgram("gaussianblurv.fps", BlurText(false), {Var("Input", Texture), Var("Width", Float)});
}

TFilterRec TKarvonaGaussianBlurFilter::FilterAttr()
{
  return {"GaussianBlur",
          "An effect that GaussianBlurs.",
          {TFilterValueRec::Float("BlurAmount", "The GaussianBlur factor.", 1, 0.01f, 10)}};
}

void TKarvonaGaussianBlurFilter::LoadShaders()
{
  TContext3D* context = UseShaders(FShaders[static_cast<size_t>(FPass)]);
  if (context == nullptr)
    return;
  // The taps are 1 / Width apart, which makes BlurAmount the tap spacing in texels. For 200 pixels
  // and an amount of 2, Width is 100, the step is 0.01 or 2 texels, and the eight taps on each
  // side reach 16 texels.
  const float size = static_cast<float>(FPass == 0 ? InputWidth() : InputHeight());
  SetFloat(*context, "Width", size / ValuesAsFloat("BlurAmount"));
}

namespace
{
TFilterRec GlowAttr(const char* name)
{
  return {name,
          "An effect that add glow.",
          {TFilterValueRec::Float("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
           TFilterValueRec::Color("Color", "The glow color.", 0xFFFFD700)}};
}

// Both glows: "Width" per pass, and the fill colour in pass 1.
void LoadGlowShaders(TContext3D& context, int pass, int inputWidth, int inputHeight, float blurAmount,
                     TAlphaColor color)
{
  // Dividing by 1.5 spreads the taps to 1.5 times the blur amount in texels. With 210 pixels and
  // the default 0.7, Width is 200, a step is 1.05 texels and the seven taps on each side reach
  // about 7.35 texels. FillColor is sent only in pass 1, as the first program does not declare it.
  const float size = static_cast<float>(pass == 0 ? inputWidth : inputHeight);
  SetFloat(context, "Width", size / blurAmount / 1.5f);
  if (pass == 1)
    context.SetShaderVariable("FillColor", color);
}
} // namespace

TKarvonaGlowFilter::TKarvonaGlowFilter()
{
  FPassCount = 2;
  FShaders[0] = PixelProgram("glowh.fps", GlowHorizontalText(false), {Var("Input", Texture), Var("Width", Float)});
  FShaders[1] = PixelProgram("glowv.fps", GlowVerticalText(false),
                             {Var("Input", Texture), Var("Width", Float), Var("FillColor", Vector)});
}

TFilterRec TKarvonaGlowFilter::FilterAttr() { return GlowAttr("GlowFilter"); }

void TKarvonaGlowFilter::LoadShaders()
{
  TContext3D* context = UseShaders(FShaders[static_cast<size_t>(FPass)]);
  if (context == nullptr)
    return;
  LoadGlowShaders(*context, FPass, InputWidth(), InputHeight(), ValuesAsFloat("BlurAmount"), ValuesAsColor("Color"));
}

TKarvonaInnerGlowFilter::TKarvonaInnerGlowFilter()
{
  FPassCount = 2;
  FShaders[0] =
    PixelProgram("innerglowh.fps", GlowHorizontalText(true), {Var("Input", Texture), Var("Width", Float)});
  FShaders[1] = PixelProgram(
    "innerglowv.fps", GlowVerticalText(true),
    {Var("Input", Texture), Var("Original", Texture), Var("Width", Float), Var("FillColor", Vector)});
}

TFilterRec TKarvonaInnerGlowFilter::FilterAttr() { return GlowAttr("InnerGlowFilter"); }

void TKarvonaInnerGlowFilter::LoadShaders()
{
  TContext3D* context = UseShaders(FShaders[static_cast<size_t>(FPass)]);
  if (context == nullptr)
    return;
  LoadGlowShaders(*context, FPass, InputWidth(), InputHeight(), ValuesAsFloat("BlurAmount"), ValuesAsColor("Color"));
  // In this pass _Input supplies the inverted, blurred alpha, so the shape's own alpha needs a
  // second texture. Multiplying by it keeps the glow inside the shape.
  if (FPass == 1)
    context->SetShaderVariable("Original", InputTexture());
}

TKarvonaReflectionFilter::TKarvonaReflectionFilter()
{
  // Samples the image upside down and fades it away from the edge TEX0.y = 1. With Opacity 1 and
  // Length 0.5 the factor is 1 at that edge, 0.5 at TEX0.y = 0.75 and 0 from 0.5 downwards. All
  // four channels are scaled together.
  FShaders[0] = PixelProgram("Reflection.fps",
                             std::string(Header) + "uniform float _Opacity;\nuniform float _Length;\n"
                                                   "void main()\n{\n"
                                                   "  vec4 color = texture2D(_Input, vec2(TEX0.x, 1.0 - TEX0.y));\n"
                                                   "  float x = clamp((1.0 - TEX0.y) / _Length, 0.0, 1.0);\n"
                                                   "  gl_FragColor = color * ((1.0 - x) * _Opacity);\n}\n",
                             {Var("Input", Texture), Var("Opacity", Float), Var("Length", Float)});
}

TFilterRec TKarvonaReflectionFilter::FilterAttr()
{
  return {"ReflectionFilter",
          "An reflection effect.",
          {TFilterValueRec::Float("Opacity", "The opacity of result image.", 1, 0, 1),
           TFilterValueRec::Float("Length", "The length of reflection.", 0.5f, 0, 1)}};
}

// ---------------------------------------------------------------------------
// Swipe

TKarvonaSwipeFilter::TKarvonaSwipeFilter()
{
  // The triangle A, B, C is the turned flap and shows _Back mirrored across the fold; the triangle
  // A1, B, C is the uncovered corner and shows _Target; elsewhere _Input stays. Mirroring first
  // multiplies x by _K, since a reflection is only correct where both axes have the same scale.
  // Between the lines LineAB and LineAB1 the point is shifted by 0.1 * _Len * (l / _Len)^4 before
  // it is classified, which bends the flap near the fold. Within 0.001 of LineAB1 the unshifted
  // point is used.
  FShaders[0] = PixelProgram(
    "SwipeFlatTransition.fps",
    std::string(Header) +
      "uniform sampler2D _Target;\nuniform sampler2D _Back;\n"
      "uniform vec2 _APoint;\nuniform vec2 _A1Point;\nuniform vec2 _BPoint;\nuniform vec2 _CPoint;\n"
      "uniform vec2 _LineAB;\nuniform vec2 _LineAB1;\nuniform float _K;\nuniform float _Len;\n"
      "float cross2(vec2 u, vec2 v) { return u.x * v.y - v.x * u.y; }\n"
      "bool inside(vec2 p, vec2 p1, vec2 p2, vec2 p3)\n{\n"
      "  float c1 = cross2(p1 - p, p2 - p);\n"
      "  float c2 = cross2(p2 - p, p3 - p);\n"
      "  float c3 = cross2(p3 - p, p1 - p);\n"
      "  return c1 * c2 > 0.0 && c2 * c3 > 0.0;\n}\n"
      "vec4 back(vec2 p)\n{\n"
      "  float k = _K;\n"
      "  vec2 a = vec2(_APoint.x * k, _APoint.y);\n"
      "  vec2 a1 = vec2(_A1Point.x * k, _A1Point.y);\n"
      "  vec2 q = vec2(p.x * k, p.y);\n"
      "  vec2 n = normalize(a - a1);\n"
      "  q = q - 2.0 * n * dot(n, q);\n"
      "  vec2 r = a1 - 2.0 * n * dot(n, a1);\n"
      "  q = q - (r - a);\n"
      "  q.y = 1.0 - q.y;\n"
      "  q.x = q.x / k;\n"
      "  return texture2D(_Back, q);\n}\n"
      "vec4 classify(vec2 p, vec2 t)\n{\n"
      "  if (inside(p, _APoint, _BPoint, _CPoint))\n    return back(p);\n"
      "  if (inside(p, _A1Point, _BPoint, _CPoint))\n    return texture2D(_Target, t);\n"
      "  return texture2D(_Input, p);\n}\n"
      "void main()\n{\n"
      "  vec2 t = TEX0.xy;\n"
      "  vec4 result;\n"
      "  float l0 = _LineAB.x * t.x + _LineAB.y;\n"
      "  float l1 = _LineAB1.x * t.x + _LineAB1.y;\n"
      "  if ((l0 <= t.y && t.y <= l1) || (l0 >= t.y && t.y >= l1))\n  {\n"
      "    float cx = (t.y - _LineAB1.y) / _LineAB1.x;\n"
      "    float kx = length(_APoint - _A1Point) / (_CPoint - _A1Point).x;\n"
      "    float l = kx * (cx - t.x);\n"
      "    float bend = l / _Len * l / _Len * l / _Len * l / _Len * _Len * 0.1;\n"
      "    vec2 p1 = t + bend * normalize(_A1Point - _APoint);\n"
      "    if (p1.x < 0.0 || p1.y < 0.0 || p1.x > 1.0 || p1.y > 1.0)\n"
      "      result = texture2D(_Target, t);\n"
      "    else\n      result = classify(p1, t);\n  }\n"
      "  else\n    result = classify(t, t);\n"
      "  if (abs(t.x * _LineAB1.x + _LineAB1.y - t.y) < 0.001)\n    result = classify(t, t);\n"
      "  gl_FragColor = result;\n}\n",
    {Var("APoint", Float2), Var("A1Point", Float2), Var("BPoint", Float2), Var("CPoint", Float2),
     Var("LineAB", Float2), Var("LineAB1", Float2), Var("K", Float), Var("Len", Float), Var("Input", Texture, 0),
     Var("Target", Texture, 1), Var("Back", Texture, 2)});
  // No extra noise texture: the program reads only its three images.
  FSecondTextureName.clear();
}

TFilterRec TKarvonaSwipeFilter::FilterAttr()
{
  return {"SwipeTransition",
          "A swipe transition effect.",
          {TFilterValueRec::Point("MousePoint", "The point of coursor", {5, 5}, {0, 0}, MaxPoint()),
           TFilterValueRec::Point("CornerPoint", "The point of corner", {0, 0}, {0, 0}, MaxPoint()),
           TFilterValueRec::Float("Deep", "The deep of fold", 50, 0, 100),
           TFilterValueRec::Bitmap("Target", "Target desription"),
           TFilterValueRec::Bitmap("Back", "Back page texture")}};
}

void TKarvonaSwipeFilter::CalcSize(int& width, int& height)
{
  width = InputWidth();
  height = InputHeight();
  if (width == 0 || height == 0)
    return;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  TPointF a = ValuesAsPoint("MousePoint");
  const TPointF corner = ValuesAsPoint("CornerPoint");
  // Keep the cursor off the edges, where the fold would degenerate.
  if (a.X == w)
    a.X = w - 0.1f;
  if (a.X == 0)
    a.X = 0.1f;
  if (a.Y == h)
    a.Y = h - 0.1f;
  if (a.Y == 0)
    a.Y = 0.1f;
  // Snaps CornerPoint to a corner of the page. On a 300 by 200 page, (200, 10) selects (300, 0); a
  // value exactly in the middle selects 0.
  const TPointF a1{corner.X - w / 2 > 0 ? w : 0, corner.Y - h / 2 > 0 ? h : 0};
  // The result is not needed here: when Fold returns false, its fields keep the last fold and
  // LoadShaders uploads that one.
  Fold(w, h, a, a1);
}

bool TKarvonaSwipeFilter::Fold(float w, float h, TPointF a, TPointF a1)
{
  // Every degenerate case returns before any field changes: the previous
  // image stays.
  const float deep = ValuesAsFloat("Deep");
  // The fold is the perpendicular bisector of the line from the corner a1 to the cursor a, so it
  // passes through their midpoint m.
  TPointF m = (a + a1) * 0.5f;
  if (m.X < 0 || m.Y < 0 || m.X > w || m.Y > h)
  {
    // Reflect the cursor so that the fold's middle lies on the page.
    TPointF s;
    if (a1.X > m.X && m.X < 0)
      s.X = w;
    if (a1.Y > m.Y && m.Y < 0)
      s.Y = h;
    if (m.X > a1.X && m.X > w)
      s.X = -w;
    if (m.Y > a1.Y && m.Y > h)
      s.Y = -h;
    const TPointF b = a1 + s;
    const float dx = m.X - a1.X, dy = m.Y - a1.Y;
    // Both slopes below divide by one of these differences.
    if (dx == 0 || dy == 0)
      return false;
    // f is the slope of the fold through m and e the slope at right angles to it through b. They
    // have opposite signs, so e - f cannot be zero.
    const float f = -dx / dy, e = dy / dx, g = b.Y - b.X * e;
    const float x = (m.Y - m.X * f - g) / (e - f);
    const TPointF meet{x, e * x + g};
    // Makes a the mirror image of b across the fold, with meet as the midpoint. The fold line
    // itself is unchanged; only the pair of points that defines it moves.
    a = b - (b - meet) * 2;
    a1 = b;
    m = (a + a1) * 0.5f;
  }
  const TPointF half = (a - a1) * 0.5f;
  // A zero half.Y would make the fold vertical, without a finite slope. This check also rules out
  // a == a1, so length below is greater than zero.
  if (half.Y == 0)
    return false;
  const float slope = -half.X / half.Y;
  // A horizontal fold never crosses the line y = a1.Y, and computing c would divide by zero.
  if (slope == 0)
    return false;
  const float intercept = m.Y - m.X * slope;
  // b and c are where the fold meets the vertical and the horizontal line through the corner. On a
  // 300 by 200 page with a = (100, 100) and a1 = (0, 0), the slope is -1 and the intercept 100,
  // which gives b = (0, 100) and c = (100, 0).
  const TPointF b{a1.X, slope * a1.X + intercept};
  const TPointF c{(a1.Y - intercept) / slope, a1.Y};
  const float length = std::sqrt(half.X * half.X + half.Y * half.Y);
  // Lies deep pixels from the fold on the cursor's side. The line through it parallel to the fold
  // is the far edge of the bent strip.
  const TPointF e = m + half * (deep / length);

  FAPoint = {a.X / w, a.Y / h};
  FA1Point = {a1.X / w, a1.Y / h};
  FBPoint = {b.X / w, b.Y / h};
  FCPoint = {c.X / w, c.Y / h};
  // Slopes change with the unit scaling because x is divided by w and y by h. On the 300 by 200
  // page a slope of -1 becomes -1.5, and the intercept of 100 becomes 0.5.
  const float scaledSlope = slope * w / h;
  FLineAB = {scaledSlope, intercept / h};
  FLineAB1 = {scaledSlope, (e.Y - e.X * slope) / h};
  FK = w / h;
  FLength = deep / w;
  return true;
}

void TKarvonaSwipeFilter::LoadShaders()
{
  TContext3D* context = UseShaders(FShaders[0]);
  if (context == nullptr)
    return;
  // These are the values the last successful Fold stored, already in unit coordinates.
  const std::pair<const char*, TPointF> points[6] = {{"APoint", FAPoint}, {"A1Point", FA1Point},
                                                     {"BPoint", FBPoint}, {"CPoint", FCPoint},
                                                     {"LineAB", FLineAB}, {"LineAB1", FLineAB1}};
  for (const auto& [name, p] : points)
    SetVector(*context, name, p.X, p.Y, 0);
  SetVector(*context, "K", FK, 0, 0);
  SetVector(*context, "Len", FLength, 0, 0);
  // The base implementation runs last, after the fold uniforms are set, and no member is used once
  // it returns.
  TFilter::LoadShaders();
}

// ---------------------------------------------------------------------------
// Registration

void TFilterManagerHack::ReregisterFilters()
{
  // Has to come before the registrations, which it would otherwise discard.
  TFilterManager::UnInitialize();
  TFilterManager::RegisterFilter("Geometry", FilterClassOf<TKarvonaAffineFilter>());
  TFilterManager::RegisterFilter("Geometry", FilterClassOf<TKarvonaPerspectiveFilter>());
  TFilterManager::RegisterFilter("Geometry", FilterClassOf<TKarvonaCropFilter>());
  TFilterManager::RegisterFilter("Blur", FilterClassOf<TKarvonaGaussianBlurFilter>());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TKarvonaGlowFilter>());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TKarvonaInnerGlowFilter>());
  TFilterManager::RegisterFilter("Style", FilterClassOf<TKarvonaReflectionFilter>());
  TFilterManager::RegisterFilter("Transition", FilterClassOf<TKarvonaSwipeFilter>());
}

void RegisterKarvonaFilters()
{
  TFilterManager::SetTextureFactory([](TFilterTextureEdge edge) {
    std::unique_ptr<TTexture, TObjectDeleter> texture(new TKarvonaTexture());
    // The cast is valid because the object was created as a TKarvonaTexture just above.
    auto& engine = static_cast<TKarvonaTexture&>(*texture);
    const TKarvonaTextureWrap wrap =
      edge == TFilterTextureEdge::TransparentBorder ? TKarvonaTextureWrap::ClampToBorder : TKarvonaTextureWrap::ClampToEdge;
    engine.WrapS = wrap;
    engine.WrapT = wrap;
    // Transparent black counts only with ClampToBorder, where samples outside the image return it;
    // ClampToEdge repeats the edge texel instead.
    engine.BorderColor = {0, 0, 0, 0};
    return texture;
  });
  // The texture factory is already in place when the filters are registered.
  TFilterManagerHack::ReregisterFilters();
}
