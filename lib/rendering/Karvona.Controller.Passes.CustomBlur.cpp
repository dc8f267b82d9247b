/*
 * Blurs an image as a screen pass, with a radial shader, a fast 17-tap one or a 35-tap Gaussian
 * one. The pass stores the iteration number in its material source and picks the input texture;
 * the material reads both when it is applied, so BeginSetup has to run first. In ping-pong mode
 * even iterations blur horizontally and odd ones vertically, each odd one reading the result
 * before it, which is why a separable blur takes two iterations. The shader texts are joined from
 * shared pieces when the material initialises.
 */
#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"

#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace
{
std::string FloatText(double value)
{
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 10);
  return std::string(buffer, result.ptr);
}

// The uniforms carry a leading underscore that the names registered in DoInitialize and set in
// DoApply lack.
const char* const RadialDeclarations =
  "uniform sampler2D _Input;\r\n"
  "uniform vec2 _Radius;\r\n"
  "uniform float _Exposure;\r\n"
  "in vec4 v_Position;\r\n"
  "in vec4 TEX0;\r\n"
  "layout(location = 0) out vec4 o_FragColor;\r\n";

// _Width sets the tap spacing: neighbouring taps lie 1 / _Width of the image apart. It equals the
// image size only at a blur amount of 1.
const char* const SeparableDeclarations =
  "uniform sampler2D _Input;\r\n"
  "uniform float _Width;\r\n"
  "in vec4 v_Position;\r\n"
  "in vec4 TEX0;\r\n"
  "layout(location = 0) out vec4 o_FragColor;\r\n";

// toneMap scales by the exposure, applies the Narkowicz curve and encodes with gamma 2.2. The
// curve's clamp to 0..1 must come before the gamma step, since pow of a negative base is undefined
// in GLSL. At exposure 1 a channel of 1.0 becomes 2.54 / 3.16, about 0.80, and then about 0.91.
const char* const ColorFunctions =
  "const float GAMMA = 2.2;\r\n"
  "const float INV_GAMMA = 1.0 / GAMMA;\r\n"
  "const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, "
  "0.83777);\r\n"
  "const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, "
  "1.07602);\r\n"
  "vec3 linearTosRGB(vec3 color) { return pow(color, vec3(INV_GAMMA)); }\r\n"
  "vec3 sRGBToLinear(vec3 srgbIn) { return vec3(pow(srgbIn.xyz, vec3(GAMMA))); }\r\n"
  "vec4 sRGBToLinear(vec4 srgbIn) { return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w); }\r\n"
  "float sFloatToLinear(float value) { return pow(value, GAMMA); }\r\n"
  "vec3 toneMapACES_Narkowicz(vec3 color)\r\n"
  "{\r\n"
  "  const float A = 2.51;\r\n"
  "  const float B = 0.03;\r\n"
  "  const float C = 2.43;\r\n"
  "  const float D = 0.59;\r\n"
  "  const float E = 0.14;\r\n"
  "  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);\r\n"
  "}\r\n"
  "vec3 RRTAndODTFit(vec3 color)\r\n"
  "{\r\n"
  "  vec3 a = color * (color + 0.0245786) - 0.000090537;\r\n"
  "  vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;\r\n"
  "  return a / b;\r\n"
  "}\r\n"
  "vec3 toneMapACES_Hill(vec3 color)\r\n"
  "{\r\n"
  "  color = ACESInputMat * color;\r\n"
  "  color = RRTAndODTFit(color);\r\n"
  "  color = ACESOutputMat * color;\r\n"
  "  return clamp(color, 0.0, 1.0);\r\n"
  "}\r\n"
  "vec3 toneMap(vec3 color, float exposure)\r\n"
  "{\r\n"
  "  color *= exposure;\r\n"
  "  color = toneMapACES_Narkowicz(color);\r\n"
  "  return linearTosRGB(color);\r\n"
  "}\r\n";

// 32 directions x 8 rings plus the centre: 257 samples over integer
// counters (a float angle accumulated in steps could run a 33rd direction).
// The sum is divided by 241, as the blur has always done.
const char* const RadialMain =
  "void main()\r\n"
  "{\r\n"
  "  vec2 uv = TEX0.xy;\r\n"
  "  vec4 color = tex2D(_Input, uv);\r\n"
  "  for (int d = 0; d < 32; d++)\r\n"
  "  {\r\n"
  "    float angle = float(d) * (6.28318530718 / 32.0);\r\n"
  "    vec2 direction = vec2(cos(angle), sin(angle)) * _Radius;\r\n"
  "    for (int ring = 1; ring <= 8; ring++)\r\n"
  "      color += tex2D(_Input, uv + direction * (float(ring) / 8.0));\r\n"
  "  }\r\n"
  "  color /= float(8 * 32 - 15);\r\n"
  "  o_FragColor = vec4(toneMap(color.rgb, _Exposure), color.a);\r\n"
  "}\r\n";

// The weights of offsets -8..0; +k takes the weight of -k, so the kernel is
// centred on its texel and moves no image, and the sum is normalised to 1.
constexpr std::array<double, 9> FastWeights = {0.03887254,   0.0431734808, 0.0473619401, 0.051319249, 0.0549249202,
                                               0.058062654,  0.0606265292, 0.0625268966, 0.0636955872};

// Unrolls the loop into text, one block per tap, with the weights written in as literals.
std::string FastMain(bool horizontal)
{
  // The centre counts once and the other eight weights twice, about 0.897 in all. Dividing by that
  // raises the centre from 0.0637 to about 0.0710 and keeps an evenly coloured image at its
  // brightness.
  double total = FastWeights[8];
  for (int i = 0; i < 8; ++i)
    total += 2 * FastWeights[size_t(i)];
  std::string text = "void main()\r\n{\r\n  vec4 sum = vec4(0.0);\r\n  vec2 uv;\r\n";
  for (int offset = -8; offset <= 8; ++offset)
  {
    // Offsets -8 and 8 both read index 0, offset 0 reads index 8.
    const double weight = FastWeights[size_t(8 - std::abs(offset))] / total;
    // Each block starts again from TEX0, so offsets do not add up from tap to tap. A negative
    // offset gives "+ -8.0000000000 / _Width", which GLSL reads as a unary minus. The clamp keeps
    // taps near an edge from leaving the image.
    text += std::string("  uv = TEX0.xy;\r\n  uv.") + (horizontal ? "x" : "y") + " = TEX0." +
            (horizontal ? "x" : "y") + " + " + FloatText(offset) + " / _Width;\r\n" +
            "  sum += tex2D(_Input, clamp(uv, 0.0, 1.0)) * " + FloatText(weight) + ";\r\n";
  }
  return text + "  o_FragColor = sum;\r\n}\r\n";
}

// KERNEL_SIZE / 2 is an integer division, so k runs from -17 to 17, 35 taps. The outermost weight
// is still exp(-289 / 98), about 5% of the centre's, so the cut-off sum has to be divided by its
// own total. That division also cancels the constant factor in gauss.
const char* const GaussFunctions =
  "const float PI = 3.14159265;\r\n"
  "const int KERNEL_SIZE = 35;\r\n"
  "const float SIGMA = 7.0;\r\n"
  "float gauss(float x, float s) { return 1.0 / (2.0 * PI * s * s) * exp(-(x * x) / (2.0 * s * s)); }\r\n"
  "float gauss(float x, float y, float s)\r\n"
  "{\r\n"
  "  return 1.0 / (2.0 * PI * s * s) * exp(-(x * x + y * y) / (2.0 * s * s));\r\n"
  "}\r\n"
  // Each offset takes its own weight, so the kernel stays centred on its
  // texel.
  "vec4 GaussianBlur(sampler2D tex, vec2 uv, vec2 direction)\r\n"
  "{\r\n"
  "  vec2 texel = 1.0 / vec2(_Width, _Width);\r\n"
  "  vec4 sum = vec4(0.0);\r\n"
  "  float total = 0.0;\r\n"
  "  for (int k = -(KERNEL_SIZE / 2); k <= KERNEL_SIZE / 2; k++)\r\n"
  "  {\r\n"
  "    float weight = gauss(float(k), SIGMA);\r\n"
  "    sum += tex2D(tex, uv + float(k) * texel * direction) * weight;\r\n"
  "    total += weight;\r\n"
  "  }\r\n"
  "  return sum / total;\r\n"
  "}\r\n";

// The zero component of the direction holds the other axis still.
std::string GaussMain(bool horizontal)
{
  return std::string("void main()\r\n{\r\n  o_FragColor = GaussianBlur(_Input, TEX0.xy, ") +
         (horizontal ? "vec2(1.0, 0.0)" : "vec2(0.0, 1.0)") + ");\r\n}\r\n";
}

} // namespace

// --- material ---------------------------------------------------------------

TBlurMaterial::TBlurMaterial(TKarvonaRenderPassMaterialSource* source) : TKarvonaRenderPassMaterial(source) {}

// All programs are registered up front, so changing the blur type or mode later only changes which
// one ChoosePixelShader returns. The id goes into each name to keep this material's programs apart
// from another's. The order of the text pieces matters, because GLSL wants names declared before
// use: GaussFunctions reads _Width, and RadialMain calls toneMap.
void TBlurMaterial::DoInitialize()
{
  const uint64_t id = NextPassMaterialIdentity();
  const TContextShaderVariable input = PassTextureVariable("Input", 0);
  const TContextShaderVariable width = PassValueVariable("Width", TContextShaderVariableKind::Float, 1);
  const std::string separable = std::string(SeparableDeclarations) + PassTextureFunctionsText;
  FVertexShader = RegisterPassProgram(PassProgramName("CustomBlur-%d.fvs", id), VertexShaderKind,
                                      PassScreenQuadVertexText, {PassMatrixVariable()});
  FPixelShader = RegisterPassProgram(
    PassProgramName("CustomRadialBlurH-%d.fps", id), PixelShaderKind,
    std::string(RadialDeclarations) + PassTextureFunctionsText + ColorFunctions + RadialMain,
    {input, PassValueVariable("Radius", TContextShaderVariableKind::Float2, 1),
     PassValueVariable("Exposure", TContextShaderVariableKind::Float, 2)});
  FFastBlurH = RegisterPassProgram(PassProgramName("CustomFastBlurH-%d.fps", id), PixelShaderKind,
                                   separable + FastMain(true), {input, width});
  FFastBlurV = RegisterPassProgram(PassProgramName("CustomFastBlurV-%d.fps", id), PixelShaderKind,
                                   separable + FastMain(false), {input, width});
  FGaussBlurH = RegisterPassProgram(PassProgramName("CustomGaussBlurH-%d.fps", id), PixelShaderKind,
                                    separable + GaussFunctions + GaussMain(true), {input, width});
  FGaussBlurV = RegisterPassProgram(PassProgramName("CustomGaussBlurV-%d.fps", id), PixelShaderKind,
                                    separable + GaussFunctions + GaussMain(false), {input, width});
}

// Limits the amount to 0..15; 20 is stored as 15. It notifies nobody by itself.
void TBlurMaterial::SetBlurAmount(float value)
{
  if (value < 0)
    FBlurAmount = 0;
  else if (value > 15)
    FBlurAmount = 15;
  else
    FBlurAmount = value;
}

void TBlurMaterial::SetInputTexture(TTexture* value)
{
  if (value != FInputTexture.Get())
    FInputTexture = value;
  // Runs even when the same texture is handed in again.
  DoChange();
}

TBlurMaterialSource* TBlurMaterial::BlurSource() const
{
  return dynamic_cast<TBlurMaterialSource*>(Source());
}

// Null when the material has no source or belongs to another kind of pass; callers then behave as
// if ping-pong were off.
TKarvonaRenderPassBlur* TBlurMaterial::OwnerBlurPass() const
{
  return Source() != nullptr ? dynamic_cast<TKarvonaRenderPassBlur*>(Source()->OwnerPass()) : nullptr;
}

// On odd ping-pong iterations BeginSetup has already handed in the previous iteration's texture,
// which the input pass must not replace. Iteration 0 is never such a case.
bool TBlurMaterial::ReadsPreviousResult() const
{
  const TKarvonaRenderPassBlur* pass = OwnerBlurPass();
  const TBlurMaterialSource* source = BlurSource();
  return pass != nullptr && source != nullptr && pass->PingPongMode() && source->Iteration() % 2 == 1;
}

// The order of choice is the texture handed in on odd ping-pong iterations, then the input pass's
// texture, then any texture handed in, and last the image of the followed renderer. The result can
// be null, which DoApply deals with.
TTexture* TBlurMaterial::ResolveInputTexture(TContext3D& context)
{
  TKarvonaRenderPassMaterialSource* source = Source();
  if (source == nullptr || ReadsPreviousResult())
    return FInputTexture.Get();
  if (source->InputPass() != nullptr)
  {
    // Stored as well as returned, so that DropInputPassTexture can recognise the texture and clear
    // it.
    FInputTexture = source->TakeInputPassTexture();
    return FInputTexture.Get();
  }
  // Without an input pass and a texture handed in, the pass blurs the image
  // of the renderer it follows; its own target would be read while drawn.
  return FInputTexture != nullptr ? FInputTexture.Get() : FollowedImage(*this, context);
}

// In ping-pong mode the parity of the iteration overrides FBlurMode: 0 is horizontal, 1 vertical.
// The radial blur has one shader and ignores both.
TContextShader* TBlurMaterial::ChoosePixelShader() const
{
  if (FBlurType == TPassBlurType::RadialBlur)
    return FPixelShader;
  bool vertical = FBlurMode == TPassBlurMode::Vertical;
  const TKarvonaRenderPassBlur* pass = OwnerBlurPass();
  if (pass != nullptr && pass->PingPongMode())
    vertical = BlurSource() != nullptr && BlurSource()->Iteration() % 2 == 1;
  if (FBlurType == TPassBlurType::FastBlur)
    return vertical ? FFastBlurV : FFastBlurH;
  return vertical ? FGaussBlurV : FGaussBlurH;
}

void TBlurMaterial::DoApply(TContext3D& context)
{
  // The shaders come first, since the variables set below are meant for the ones now in use.
  context.SetShaders(FVertexShader, ChoosePixelShader());
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  TKarvonaRenderPassController* pass = Source() != nullptr ? Source()->OwnerPass() : nullptr;
  if (engine != nullptr && pass != nullptr)
    engine->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
  TTexture* texture = ResolveInputTexture(context);
  // While designing, a missing input is tolerated and null is bound; otherwise it raises.
  if (texture == nullptr && !(Source() != nullptr && Source()->IsDesigning()))
    throw Exception("blur pass - input texture empty");
  context.SetShaderVariable("Input", texture);
  const TVector3D exposure(FExposure, 0, 0, 0);
  context.SetShaderVariable("Exposure", std::span<const TVector3D>(&exposure, 1));
  // Also guards the division by FBlurAmount below.
  const bool sized = texture != nullptr && FBlurAmount > 0;
  if (FBlurType == TPassBlurType::RadialBlur)
  {
    // The outer ring lies four times the amount in pixels from the centre. Amount 15 on a 1200 x
    // 600 texture gives 60 pixels, a radius of (0.05, 0.1) in texture coordinates; dividing by
    // each side separately keeps the disc round on the image.
    const float a = float(double(FBlurAmount) * 4.0);
    const float w = sized ? float(texture->Width()) : float(context.Width());
    const float h = sized ? float(texture->Height()) : float(context.Height());
    const TVector3D radius(a / w, a / h, 0, 0);
    context.SetShaderVariable("Radius", std::span<const TVector3D>(&radius, 1));
  }
  else
  {
    // Without a texture, or at amount 0, the taps lie a fixed 1/32 of the image apart.
    float width = 32;
    // A side of 1024 at amount 4 gives 256, so neighbouring taps are 4 texels apart: a larger
    // amount spreads the same number of taps wider.
    if (sized)
      width = float(FBlurMode == TPassBlurMode::Horizontal ? texture->Width() : texture->Height()) / FBlurAmount;
    const TVector3D value(width, 0, 0, 0);
    context.SetShaderVariable("Width", std::span<const TVector3D>(&value, 1));
  }
}

// --- material source --------------------------------------------------------

TBlurMaterialSource::TBlurMaterialSource(TKarvonaRenderPassController* ownerPass)
  : TKarvonaRenderPassMaterialSource(ownerPass), FContextReset([this] { UpdateInputTexture(this); })
{
}

TMaterial* TBlurMaterialSource::CreateMaterial()
{
  // Lets DropInputPassTexture return without reaching for a material that was never asked for.
  FHasMaterial = true;
  return TMaterial::Create<TBlurMaterial>(this);
}

// Also runs from the FContextReset callback, to take the input pass's texture again. Without an
// input pass a texture handed in stays as it is.
void TBlurMaterialSource::UpdateInputTexture(TObject*)
{
  if (InputPass() != nullptr)
    BlurMaterial().SetInputTexture(TakeInputPassTexture());
}

// Clears the material's input only if it is this very texture; one set in the meantime stays.
void TBlurMaterialSource::DropInputPassTexture(TTexture* texture)
{
  if (FHasMaterial && BlurMaterial().InputTexture() == texture)
    BlurMaterial().SetInputTexture(nullptr);
}

// --- controller -------------------------------------------------------------

TKarvonaRenderPassBlur::TKarvonaRenderPassBlur(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
}

TKarvonaRenderPassBlur::~TKarvonaRenderPassBlur() = default;

void TKarvonaRenderPassBlur::BeforeDestruction()
{
  // The targets are released with the renderer at hand, so this runs before the base class's
  // teardown.
  FTargets.Release(Renderer());
  FreePassShader(*this);
  TKarvonaRenderPassController::BeforeDestruction();
}

// Needs a shader to be set. The cast relies on that shader being a TBlurMaterialSource, whose
// CreateMaterial makes a TBlurMaterial; a source of another kind would break it.
TBlurMaterial& TKarvonaRenderPassBlur::BlurMaterial() const
{
  return static_cast<TBlurMaterial&>(*PassShader()->Material());
}

void TKarvonaRenderPassBlur::InitDefaults()
{
  TKarvonaRenderPassController::InitDefaults();
  InitScreenPassDefaults(*this);
  // Any shader set so far goes before its replacement is installed. One iteration is the start;
  // SetBlurType raises it to two for the separable types.
  FreePassShader(*this);
  SetShader(CreateMaterialSource());
  SetIterations(1);
  FPingPongMode = true;
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassBlur::CreateMaterialSource()
{
  return new TBlurMaterialSource(this);
}

void TKarvonaRenderPassBlur::CreateRenderer()
{
  // The flags have to be in place before the base step creates the renderer.
  SetRendererFlags(ScreenPassRendererFlags());
  TKarvonaRenderPassController::CreateRenderer();
}

void TKarvonaRenderPassBlur::SetBlurType(TPassBlurType value)
{
  // The type must be stored first: SetIterations checks it and would hold the count at 1 while the
  // old type was still radial.
  BlurMaterial().SetBlurType(value);
  SetIterations(value == TPassBlurType::RadialBlur ? 1 : 2);
}

void TKarvonaRenderPassBlur::SetIterations(int value)
{
  // A radial blur stays at one iteration whatever is asked. Before a shader is set there is no
  // blur type to check, and the value passes unchanged.
  if (PassShader() != nullptr && BlurType() == TPassBlurType::RadialBlur)
    value = 1;
  TKarvonaRenderPassController::SetIterations(value);
}

TTexture* TKarvonaRenderPassBlur::GetFinalOutputTexture()
{
  // With ping-pong on but no renderer yet, the output texture is returned instead.
  if (FPingPongMode && Renderer() != nullptr)
    return RendererCompositeTexture(Renderer());
  return GetOutputTexture();
}

void TKarvonaRenderPassBlur::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  // If the handler freed this pass, not even a member may be read from here on.
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  context->SetMemoryBarrierBits(AllMemoryBarriers());
  BeginScreenPassIteration(*context, Viewport());
  auto* source = dynamic_cast<TBlurMaterialSource*>(PassShader());
  // The number must be stored before the material is applied, because its parity decides both the
  // shader and the input.
  if (source != nullptr)
    source->SetIteration(count);
  // Called with ping-pong off as well; only its result goes unused then.
  TTexture* previous = FTargets.BeginIteration(*Renderer(), count, Iterations(), FPingPongMode);
  if (!FPingPongMode || source == nullptr)
    return;
  TBlurMaterial& material = BlurMaterial();
  // An odd iteration reads the target drawn before it or, if there is none, the output texture.
  // Even ones take their input through StartFromBase.
  if (count % 2 == 1)
    material.SetInputTexture(previous != nullptr ? previous : GetOutputTexture());
  else
    FTargets.StartFromBase(*Renderer(), FBaseTexture, material);
}

void TKarvonaRenderPassBlur::EndSetup(int count, TRenderPass& pass)
{
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // The reverse of BeginSetup: the screen iteration ends before the base step, as it began after
  // it.
  EndScreenPassIteration(*context);
  TKarvonaRenderPassController::EndSetup(count, pass);
}
