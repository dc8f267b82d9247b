/*
 * Smooths jagged edges by drawing a full-screen quad through a pixel program, where a further
 * iteration reads what the one before it wrote. The controller creates a material source, the
 * source creates the material, and the material holds the two programs and a guarded input
 * texture. BeginSetup picks the input: a base image for iteration 0, the previous target after
 * that. DoApply then binds the shaders before it sets the matrix and the texture. The material is
 * reached through the pass's shader source, so the pass checks for one before handing over a
 * texture.
 */
#include "lib/rendering/Karvona.Controller.Passes.FXAA.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"
#include "platform/rtl/Exceptions.h"

namespace
{
const char* const FXAADeclarations =
  "uniform sampler2D _Input;\r\n"
  "in vec4 v_Position;\r\n"
  "in vec4 TEX0;\r\n"
  "layout(location = 0) out vec4 o_FragColor;\r\n";

// Blurs along an edge, not across it. With the upper corners at luma 1 and the lower ones at 0,
// dir is (-2, 0), reduce is 2 * 0.03125 = 0.0625 and scale is 16, so dir.x becomes -32 and is
// clamped to -8 texels. The taps of a then lie 1.33 texels either side, the outer taps of b 4
// texels. If b leaves the luma range of the neighbourhood, it has reached past the edge and a is
// returned. On a flat area dir is 0 and the colour stays as it was.
const char* const FXAAFunction =
  "vec4 FXAA(sampler2D tex, vec2 uv)\r\n"
  "{\r\n"
  "  const float REDUCE_MIN = 1.0 / 128.0;\r\n"
  "  const float REDUCE_MUL = 1.0 / 8.0;\r\n"
  "  const float SPAN_MAX = 8.0;\r\n"
  "  const vec3 LUMA = vec3(0.299, 0.587, 0.114);\r\n"
  "  vec2 texel = 1.0 / vec2(textureSize(tex, 0));\r\n"
  "  float lumaNW = dot(tex2D(tex, uv + vec2(-1.0, -1.0) * texel).rgb, LUMA);\r\n"
  "  float lumaNE = dot(tex2D(tex, uv + vec2(1.0, -1.0) * texel).rgb, LUMA);\r\n"
  "  float lumaSW = dot(tex2D(tex, uv + vec2(-1.0, 1.0) * texel).rgb, LUMA);\r\n"
  "  float lumaSE = dot(tex2D(tex, uv + vec2(1.0, 1.0) * texel).rgb, LUMA);\r\n"
  "  float lumaM = dot(tex2D(tex, uv).rgb, LUMA);\r\n"
  "  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));\r\n"
  "  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));\r\n"
  "  vec2 dir;\r\n"
  "  dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));\r\n"
  "  dir.y = (lumaNW + lumaSW) - (lumaNE + lumaSE);\r\n"
  "  float reduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * REDUCE_MUL), REDUCE_MIN);\r\n"
  "  float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);\r\n"
  "  dir = clamp(dir * scale, vec2(-SPAN_MAX), vec2(SPAN_MAX)) * texel;\r\n"
  "  vec4 a = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - 0.5)));\r\n"
  "  vec4 b = a * 0.5 + 0.25 * (tex2D(tex, uv + dir * -0.5) + tex2D(tex, uv + dir * 0.5));\r\n"
  "  float lumaB = dot(b.rgb, LUMA);\r\n"
  "  if (lumaB < lumaMin || lumaB > lumaMax)\r\n"
  "    return a;\r\n"
  "  return b;\r\n"
  "}\r\n";

const char* const FXAAMain =
  "void main()\r\n"
  "{\r\n"
  "  o_FragColor = FXAA(_Input, TEX0.xy);\r\n"
  "}\r\n";
} // namespace

// --- material ---------------------------------------------------------------

TFXAAMaterial::TFXAAMaterial(TKarvonaRenderPassMaterialSource* source) : TKarvonaRenderPassMaterial(source) {}

void TFXAAMaterial::DoInitialize()
{
  const uint64_t id = NextPassMaterialIdentity();
  FVertexShader = RegisterPassProgram(PassProgramName("FXAA-%d.fvs", id), VertexShaderKind, PassScreenQuadVertexText,
                                      {PassMatrixVariable()});
  // GLSL needs a function declared before its first call, so the helper text comes before FXAA and
  // main comes last. The variable is registered as Input, the name DoApply sets, while the program
  // text spells it _Input.
  FPixelShader = RegisterPassProgram(PassProgramName("FXAA-%d.fps", id), PixelShaderKind,
                                     std::string(FXAADeclarations) + PassTextureFunctionsText + FXAAFunction + FXAAMain,
                                     {PassTextureVariable("Input", 0)});
}

void TFXAAMaterial::SetInputTexture(TTexture* value)
{
  if (value != FInputTexture.Get())
    FInputTexture = value;
  DoChange();
}

TTexture* TFXAAMaterial::ResolveInputTexture(TContext3D& context)
{
  if (FInputTexture != nullptr || Source() == nullptr)
    return FInputTexture.Get();
  if (Source()->InputPass() != nullptr)
  {
    // Stored in the field directly, not through SetInputTexture, so no material change is
    // signalled while the material is being applied.
    FInputTexture = Source()->TakeInputPassTexture();
    return FInputTexture.Get();
  }
  // Its own target would be read while drawn; the image of the renderer it
  // follows is what a user pass means.
  return FollowedImage(*this, context);
}

void TFXAAMaterial::DoApply(TContext3D& context)
{
  context.SetShaders(FVertexShader, FPixelShader);
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    return;
  // The quad is placed with the owning pass's matrix; without an owner the variable keeps its
  // earlier value.
  if (Source() != nullptr && Source()->OwnerPass() != nullptr)
    engine->SetShaderVariable("ModelViewProjMatrix", Source()->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                              true);
  TTexture* texture = ResolveInputTexture(context);
  if (texture == nullptr)
  {
    // A pass being designed may have no input yet, so it is tolerated there; at run time it raises
    // an exception.
    if (!(Source() != nullptr && Source()->IsDesigning()))
      throw Exception("fxaa pass - input texture empty");
    return;
  }
  context.SetShaderVariable("Input", texture);
}

// --- material source --------------------------------------------------------

TFXAAMaterialSource::TFXAAMaterialSource(TKarvonaRenderPassController* ownerPass)
  : TKarvonaRenderPassMaterialSource(ownerPass), FContextReset([this] { UpdateInputTexture(this); })
{
}

TMaterial* TFXAAMaterialSource::CreateMaterial()
{
  // DropInputPassTexture tests this flag first, so that clearing a texture does not create a
  // material just to empty it.
  FHasMaterial = true;
  return TMaterial::Create<TFXAAMaterial>(this);
}

void TFXAAMaterialSource::UpdateInputTexture(TObject*)
{
  if (InputPass() != nullptr)
    FXAAMaterial().SetInputTexture(TakeInputPassTexture());
}

void TFXAAMaterialSource::DropInputPassTexture(TTexture* texture)
{
  // Another texture set in the meantime is left alone; only the one being dropped is cleared.
  if (FHasMaterial && FXAAMaterial().InputTexture() == texture)
    FXAAMaterial().SetInputTexture(nullptr);
}

// --- controller -------------------------------------------------------------

TKarvonaRenderPassFXAA::TKarvonaRenderPassFXAA(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
}

TKarvonaRenderPassFXAA::~TKarvonaRenderPassFXAA() = default;

void TKarvonaRenderPassFXAA::BeforeDestruction()
{
  FTargets.Release(Renderer());
  FreePassShader(*this);
  TKarvonaRenderPassController::BeforeDestruction();
}

TFXAAMaterial& TKarvonaRenderPassFXAA::FXAAMaterial() const
{
  // The cast is unchecked: PassShader() must not be null, and an override of CreateMaterialSource
  // must give a source whose material is a TFXAAMaterial.
  return static_cast<TFXAAMaterial&>(*PassShader()->Material());
}

void TKarvonaRenderPassFXAA::InitDefaults()
{
  TKarvonaRenderPassController::InitDefaults();
  InitScreenPassDefaults(*this);
  SetIterations(1);
  FreePassShader(*this);
  SetShader(CreateMaterialSource());
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassFXAA::CreateMaterialSource()
{
  return new TFXAAMaterialSource(this);
}

void TKarvonaRenderPassFXAA::CreateRenderer()
{
  SetRendererFlags(ScreenPassRendererFlags());
  TKarvonaRenderPassController::CreateRenderer();
}

void TKarvonaRenderPassFXAA::SetCompositeInputTexture(TTexture* texture)
{
  if (PassShader() == nullptr)
    return;
  // The base image kept from the earlier input is let go, so that it does not outlast the change
  // of input.
  FBaseTexture.Reset();
  FXAAMaterial().SetInputTexture(texture);
}

TTexture* TKarvonaRenderPassFXAA::GetFinalOutputTexture()
{
  if (Renderer() != nullptr)
    return RendererCompositeTexture(Renderer());
  return GetOutputTexture();
}

void TKarvonaRenderPassFXAA::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  BeginScreenPassIteration(*context, Viewport());
  TTexture* previous = FTargets.BeginIteration(*Renderer(), count, Iterations(), true);
  if (PassShader() == nullptr)
    return;
  TFXAAMaterial& material = FXAAMaterial();
  // With three iterations, 0 reads the base image, 1 reads the output of 0 and 2 reads the output
  // of 1. If no earlier target is returned, the pass's own output texture stands in.
  if (count > 0)
    material.SetInputTexture(previous != nullptr ? previous : GetOutputTexture());
  else
    FTargets.StartFromBase(*Renderer(), FBaseTexture, material);
}

void TKarvonaRenderPassFXAA::EndSetup(int count, TRenderPass& pass)
{
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // Mirrors BeginSetup: the screen state was begun after the base setup, so it ends before the
  // base does.
  EndScreenPassIteration(*context);
  TKarvonaRenderPassController::EndSetup(count, pass);
}
