/*
 * Merges the layers of a deferred render into one opaque image by drawing a rectangle with a
 * single pixel program. The pass clears its target and resets the camera in BeginSetup; the
 * material's DoApply then binds the layer textures, fills the uniform block from its own fields
 * and pushes it. Global illumination comes from another pass that this one refers to, and its
 * texture is looked up again at each apply. InitDefaults must have installed the material source
 * before the pass's material settings are used.
 */
#include "lib/rendering/Karvona.Controller.Passes.Deferred.Composite.h"

#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Objects3D.h"

#include <algorithm>

namespace
{
// Must equal the block name in the shader text, and FShaderData must match that block's std140
// layout. There an int or float fills the gap after a vec3: _VoxelCenter is at byte 0,
// _GlobalIllum at 12, _Saturation at 16, _EmissiveBlur at 28, and the light array starts at 48.
constexpr const char* BlockName = "CompositeShaderData";

// Follows PassLightStructText.
const char* const CompositePixelText =
  "layout(std140, binding = 0) uniform CompositeShaderData\r\n"
  "{\r\n"
  "  vec3 _VoxelCenter;\r\n"
  "  int _GlobalIllum;\r\n"
  "  vec3 _Saturation;\r\n"
  "  int _EmissiveBlur;\r\n"
  "  int _VoxelSize;\r\n"
  "  float _ShadowLimit;\r\n"
  "  float _Reflection;\r\n"
  "  int _NumberOfLights;\r\n"
  "  Light _Lights[MAX_LIGHTS];\r\n"
  "};\r\n"
  "uniform sampler2D _AlbedoTexture;\r\n"
  "uniform sampler2D _TranslucentAlbedoTexture;\r\n"
  "uniform sampler2D _AlphaTexture;\r\n"
  "uniform sampler2D _PositionTexture;\r\n"
  "uniform sampler2D _NormalsTexture;\r\n"
  "uniform sampler2D _EmissiveTexture;\r\n"
  "uniform sampler2D _GlobalIllumination;\r\n"
  "in vec4 TEX0;\r\n"
  "layout(location = 0) out vec4 o_FragColor;\r\n";

// Translucent colour arrives as a weighted sum with the weight in its alpha. A sum of (0.6, 0.3,
// 0) with weight 1.5 gives (0.4, 0.2, 0); at alpha 0.25 over white the result is (0.85, 0.8,
// 0.75). A weight near zero returns the opaque colour and avoids the division. A saturation of 1
// changes nothing, and values up to 0.001 mean no adjustment, not grey. Emissive light is added
// before global illumination, so the shadow factor darkens it too.
const char* const CompositeMergeText =
  "const vec3 LUMINANCE = vec3(0.2125, 0.7154, 0.0721);\r\n"
  "vec3 saturateColor(vec3 color, float saturation)\r\n"
  "{\r\n"
  "  return mix(vec3(dot(color, LUMINANCE)), color, saturation);\r\n"
  "}\r\n"
  "vec3 mergeLayers(vec2 uv)\r\n"
  "{\r\n"
  "  vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);\r\n"
  "  float weight = accum.a;\r\n"
  "  vec3 color = tex2D(_AlbedoTexture, uv).rgb;\r\n"
  "  if (_Saturation.x > 0.001)\r\n"
  "    color = saturateColor(color, _Saturation.x);\r\n"
  "  if (weight <= 0.00000001)\r\n"
  "    return color;\r\n"
  "  float alpha = tex2D(_AlphaTexture, uv).r;\r\n"
  "  vec3 translucent = accum.rgb / weight;\r\n"
  "  if (_Saturation.y > 0.001)\r\n"
  "    translucent = saturateColor(translucent, _Saturation.y);\r\n"
  "  color = color * (1.0 - alpha) + translucent * alpha;\r\n"
  "  if (_Saturation.z > 0.001)\r\n"
  "    color = saturateColor(color, _Saturation.z);\r\n"
  "  return color;\r\n"
  "}\r\n"
  "void main()\r\n"
  "{\r\n"
  "  vec2 uv = TEX0.xy;\r\n"
  "  vec3 color = mergeLayers(uv);\r\n"
  "  if (_EmissiveBlur > 0)\r\n"
  "    color += tex2D(_EmissiveTexture, uv).rgb;\r\n"
  "  if (_GlobalIllum > 0)\r\n"
  "  {\r\n"
  "    vec4 gi = tex2D(_GlobalIllumination, uv);\r\n"
  "    color += gi.rgb * _Reflection;\r\n"
  "    color *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);\r\n"
  "  }\r\n"
  "  o_FragColor = vec4(color, 1.0);\r\n"
  "}\r\n";

// The position in this list is the sampler index, and the first six must keep the order of the
// array in DoApply. The last is bound separately, because it depends on the global-illumination
// pass.
const char* const TextureNames[] = {"AlbedoTexture", "TranslucentAlbedoTexture", "AlphaTexture", "PositionTexture",
                                    "NormalsTexture", "EmissiveTexture", "GlobalIllumination"};
} // namespace

// --- material ---------------------------------------------------------------

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TKarvonaRenderPassMaterialSource* source)
  : TKarvonaRenderPassMaterial(source)
{
  // With a limit of 0.1, an occlusion of 0.95 darkens to 0.1 instead of 0.05, so full shadow never
  // turns the image black by itself. A reflection of 1 adds the bounced light unscaled.
  FShaderData.ShadowLimit = 0.1f;
  FShaderData.Reflection = 1.0f;
}

TDeferredCompositeMaterial::~TDeferredCompositeMaterial() = default;

void TDeferredCompositeMaterial::DoInitialize()
{
  const uint64_t id = NextPassMaterialIdentity();
  std::vector<TContextShaderVariable> textures;
  for (int i = 0; i < 7; ++i)
    textures.push_back(PassTextureVariable(TextureNames[i], i));
  FVertexShader = RegisterPassProgram(PassProgramName("deferred.composite-%d.fvs", id), VertexShaderKind,
                                      PassScreenQuadVertexText, {PassMatrixVariable()});
  // GLSL needs declarations before use, so the light struct precedes the block that holds an array
  // of it, and the helper functions precede the merge code. The std::string at the front is what
  // lets + join the texts.
  FPixelShader = RegisterPassProgram(PassProgramName("deferred.composite-%d.fps", id), PixelShaderKind,
                                     std::string(PassLightStructText) + CompositePixelText + PassTextureFunctionsText +
                                       CompositeMergeText,
                                     std::move(textures));
}

void TDeferredCompositeMaterial::SetTexture(TGuarded<TTexture>& field, TTexture* value)
{
  // Setting the same texture again skips the assignment but still signals a change.
  if (value != field.Get())
    field = value;
  DoChange();
}

void TDeferredCompositeMaterial::DoApply(TContext3D& context)
{
  context.SetShaders(FVertexShader, FPixelShader);
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  // The current program is the one SetShaders has just bound, so this lookup cannot move above
  // that call.
  TShaderProgram* program = engine != nullptr ? TKarvonaContext::GetCurrentProgram() : nullptr;
  // The block is registered only if this program does not have it yet; later applies go straight
  // to filling the fields.
  if (program != nullptr && program->IndexOfUniformBuffer(BlockName) < 0)
    program->RegisterUniformBuffer(BlockName, &FShaderData, sizeof(FShaderData));
  // Without an owner pass of this type the programs stay bound, but no textures, matrix or block
  // data are sent.
  auto* pass = Source() != nullptr ? dynamic_cast<TKarvonaRenderPassDeferredComposite*>(Source()->OwnerPass()) : nullptr;
  if (pass == nullptr || engine == nullptr)
    return;
  FShaderData.NumberOfLights = CopyEnabledPassLights(engine->ShaderLights(), FShaderData.Lights);
  engine->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
  TTexture* const textures[] = {FAlbedoTexture.Get(),   FTranslucentAlbedoTexture.Get(), FAlphaTexture.Get(),
                                FPositionTexture.Get(), FNormalsTexture.Get(),           FEmissiveTexture.Get()};
  for (int i = 0; i < 6; ++i)
    context.SetShaderVariable(TextureNames[i], textures[i]);
  // The flag tells the shader whether to sample the global-illumination texture, so that sampler
  // is left alone when there is no pass.
  if (pass->GlobalIllumPass() != nullptr)
  {
    FShaderData.GlobalIllum = 1;
    context.SetShaderVariable("GlobalIllumination", pass->GlobalIllumTexture());
  }
  else
  {
    FShaderData.VoxelCenter = TPoint3D(0, 0, 0);
    FShaderData.GlobalIllum = 0;
  }
  // Comes last so that the light count and the flag written above are part of what is pushed.
  if (program != nullptr)
    program->PushUniformBuffers();
}

// --- material source --------------------------------------------------------

TMaterial* TDeferredCompositeMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  return TMaterial::Create<TDeferredCompositeMaterial>(this);
}

// --- controller -------------------------------------------------------------

TKarvonaRenderPassDeferredComposite::TKarvonaRenderPassDeferredComposite(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
}

TKarvonaRenderPassDeferredComposite::~TKarvonaRenderPassDeferredComposite() = default;

void TKarvonaRenderPassDeferredComposite::BeforeDestruction()
{
  // The material source goes first, while the controller's own parts still exist.
  FreePassShader(*this);
  TKarvonaRenderPassController::BeforeDestruction();
}

TDeferredCompositeMaterial& TKarvonaRenderPassDeferredComposite::CompositeMaterial() const
{
  // Needs an installed source whose material is of this type; neither is checked. The emissive
  // setter below relies on it as well.
  return static_cast<TDeferredCompositeMaterial&>(*PassShader()->Material());
}

void TKarvonaRenderPassDeferredComposite::InitDefaults()
{
  TKarvonaRenderPassController::InitDefaults();
  Set_Type(TRenderPassType::Post);
  // Clears every blending slot before slot 0 gets the screen blending below; the order matters.
  Blendings() = {};
  SetLentRenderer(nullptr);
  SetMethod(TRenderPassMethod::RectToFBO);
  Blendings()[0] = ScreenPassBlending();
  SetShader(CreateMaterialSource());
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassDeferredComposite::CreateMaterialSource()
{
  // An installed source is handed back, so running InitDefaults again does not create a second
  // one.
  return PassShader() != nullptr ? PassShader() : new TDeferredCompositeMaterialSource(this);
}

void TKarvonaRenderPassDeferredComposite::SetEmissiveBlur(int value)
{
  // Values outside the range are pulled in: 20 becomes 15 and -3 becomes 0. The shader only tests
  // for more than 0, so 0 switches the emissive layer off.
  CompositeMaterial().SetEmissiveBlur(std::clamp(value, 0, 15));
}

void TKarvonaRenderPassDeferredComposite::SetGlobalIllumPass(TKarvonaRenderPassController* value)
{
  FGlobalIllumPass = value;
}

TTexture* TKarvonaRenderPassDeferredComposite::GlobalIllumTexture() const
{
  TKarvonaRenderPassController* pass = FGlobalIllumPass.Get();
  if (pass == nullptr)
    return nullptr;
  // A blur pass is asked for its finished image, which it may keep apart from its ordinary output
  // texture. Other passes give their plain output.
  if (auto* blur = dynamic_cast<TKarvonaRenderPassGlobalIllumBlur*>(pass))
    return blur->GetFinalOutputTexture();
  return pass->GetOutputTexture();
}

void TKarvonaRenderPassDeferredComposite::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  if (TFrameBufferObject* fbo = Renderer()->DefaultFrameBuf())
  {
    // Starts from opaque black and the far depth 1.0.
    fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF(0, 0, 0, 1), 1.0f, 0, false);
    fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
  }
  // The rectangle is not part of the scene, so the scene camera's position must not move it. Only
  // the angle of view is taken over, if there is a camera.
  context->SetCameraMatrix(TMatrix3D::Identity());
  if (Viewport() != nullptr)
    if (TCamera* camera = Viewport()->GetCurrentCamera())
      context->SetCameraAngleOfView(camera->AngleOfView());
}
