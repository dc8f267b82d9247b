/*
 * Draws a screen quad whose pixel program traces cones through a voxel grid, starting at the
 * positions and normals of two input textures. The controller forwards its settings to the
 * material, which keeps them in a CPU copy of the shader's uniform block. BeginSetup prepares the
 * context and the target; DoApply then binds the shaders, fills the block from the lights, the
 * voxel pass and the context, and pushes it last. Without a voxel pass the grid size is 0, so both
 * traces return nothing and just the light scattering remains.
 */
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumination.h"

#include "lib/context/Karvona.Context.Buffers.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"
#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Objects3D.h"

namespace
{
// The pixel program: PassLightStructText, these declarations,
// PassTextureFunctionsText, PassLightFunctionsText, then the cone tracing.
const char* const PixelDeclarations = R"(layout(binding = 0, std140) uniform GlobalIllumShaderData
{
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _CanvasSize;
  vec3 _VoxelCenter;
  int _GlobalIllum;
  int _VoxelSize;
  float _ShadowStrength;
  float _Reflection;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler3D _VoxelGeometry;
in vec4 TEX0;
layout(location = 0) out vec4 o_FragColor;
)";

// The 3D texture stacks eight levels along z, each one eighth deep and covering a wider area
// around the grid centre. A point 20 units along x has level 4 with scale 32, so its x coordinate
// is (20 / 32 + 1) / 2 = 0.8125 and its z is 0.5 / 8 + 4 / 8 = 0.5625. A step is at least one
// level scale divided by the grid size, with a small floor: 2 / 128 = 0.0156 at level 0. In the
// shadow cone steps grow with distance once t exceeds about 2.5. Leaving the grid ends a trace.
const char* const PixelTracing = R"(#define VOXEL_LEVEL_HARDCAP 7
const vec3 VOXEL_SIZE = vec3(1.0, 1.0, 1.0 / 8.0);
const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);

int voxelLevel(vec3 p)
{
  float d = length(p);
  if (d > 64.0) return 7;
  if (d > 48.0) return 6;
  if (d > 32.0) return 5;
  if (d > 16.0) return 4;
  if (d > 8.0) return 3;
  if (d > 4.0) return 2;
  if (d > 2.0) return 1;
  return 0;
}

vec3 biasedCoord(vec3 p, int level) { return (p / SCALINGS[level] + 1.0) / 2.0; }

bool isInside(vec3 b) { return abs(b.x) < 1.0 && abs(b.y) < 1.0 && abs(b.z) < 1.0; }

vec4 voxelSample(int level, vec3 b)
{
  return tex3D(_VoxelGeometry, b * VOXEL_SIZE + vec3(0.0, 0.0, float(level) / 8.0));
}

float traceShadowCone(vec3 o, vec3 dir, float m)
{
  // Without a grid there is nothing to trace through.
  if (_VoxelSize <= 0)
    return 0.0;
  dir = normalize(dir);
  float occlusion = 0.0;
  float t = 0.1;
  const float c = tan(0.75 * 0.5);
  const float strength = 8.0;
  m = min(128.0, m);
  o -= _VoxelCenter;
  float f[8];
  for (int L = 0; L <= VOXEL_LEVEL_HARDCAP; L++)
    f[L] = max(0.015, SCALINGS[L] / float(_VoxelSize));
  while (t < m && occlusion < 0.95)
  {
    vec3 q = o + dir * t;
    int L = voxelLevel(q);
    vec3 b = biasedCoord(q, L);
    if (!isInside(b))
      break;
    float v = voxelSample(L, b).a * smoothstep(0.0, m, sqrt(t) * strength);
    occlusion += (1.0 - occlusion) * v;
    t += max(f[L], f[L] * t * c);
  }
  return occlusion * _ShadowStrength;
}

vec3 traceReflectionCone(vec3 o, vec3 dir)
{
  if (_VoxelSize <= 0)
    return vec3(0.0);
  dir = normalize(dir);
  vec3 color = vec3(0.0);
  float t = 0.1;
  const float maxDistance = 128.0;
  const float c = tan(0.65 * 0.5);
  const float strength = 4.0;
  o -= _VoxelCenter;
  float f[8];
  for (int L = 0; L <= VOXEL_LEVEL_HARDCAP; L++)
    f[L] = max(0.025, SCALINGS[L] / float(_VoxelSize));
  float a = 0.0;
  while (t < maxDistance && a < 1.0)
  {
    vec3 q = o + dir * t;
    int L = voxelLevel(q);
    float diameter = 0.5 * t * c;
    vec3 b = biasedCoord(q, L);
    if (!isInside(b))
      break;
    float w = smoothstep(0.0, maxDistance, sqrt(t) * strength);
    vec4 s = voxelSample(L, b) * w;
    color += s.rgb;
    a += s.a;
    t += max(f[L], f[L] * diameter);
  }
  return clamp(color, 0.0, 1.0);
}

vec3 desaturate(vec3 c, float f)
{
  float luma = dot(c, vec3(0.299, 0.587, 0.114));
  return mix(c, vec3(luma), f);
}

vec3 scattering(in Light light, in vec4 dir, in float distance, in float attenuation)
{
  float intensity = light._Scattering.x;
  if (intensity < 0.0001)
    return vec3(0.0);
  float exposure = light._Scattering.y;
  float decay = light._Scattering.z;
  float density = light._Scattering.w;
  const float weight = 5.56;
  const int samples = 100;
  mat4 viewProj = _ProjMatrix * _ViewMatrix;
  vec2 screenDir;
  if (light._LightType == 1)
  {
    vec4 s = vec4(light._Position.xyz, 1.0) * viewProj;
    vec2 lightPos = clamp((s.xy / s.w) * 0.5 + 0.5, 0.0, 1.0);
    screenDir = TEX0.xy - lightPos;
  }
  else
    screenDir = ((-dir) * viewProj).xy;
  vec2 stepSize = screenDir * (1.0 / float(samples)) * density;
  vec2 tc = TEX0.xy;
  float decayFactor = 1.0;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < samples; i++)
  {
    tc -= stepSize;
    sum += abs(tex2D(_NormalsTexture, tc).rgb) * decayFactor * weight;
    decayFactor *= decay;
  }
  return (1.0 - desaturate(sum, 1.0) * exposure) * light._Diffuse.rgb * light._Intensity * attenuation * intensity;
}

void main()
{
  vec4 color = vec4(0.0);
  vec3 p = tex2D(_PositionTexture, TEX0.xy).xyz;
  if (_Reflection > 0.0001)
    color.rgb += traceReflectionCone(p, tex2D(_NormalsTexture, TEX0.xy).xyz) * _Reflection;
  float shadow = 0.0;
  vec3 scatter = vec3(0.0);
  int count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < count; i++)
  {
    vec4 direction;
    vec3 halfVector;
    float distance;
    GetLightDir(_Lights[i], p, direction, halfVector, distance);
    float attenuation = getAttenuation(_Lights[i], halfVector, distance);
    shadow += traceShadowCone(p, direction.xyz, distance);
    scatter += scattering(_Lights[i], direction, distance, attenuation);
  }
  color.rgb += scatter;
  color.a = clamp(shadow * 0.4, 0.0, 1.0);
  o_FragColor = color;
}
)";
} // namespace

// --- material -------------------------------------------------------------

TGlobalIllumMaterial::TGlobalIllumMaterial(TKarvonaRenderPassMaterialSource* source)
  : TKarvonaRenderPassMaterial(source)
{
}

void TGlobalIllumMaterial::DoInitialize()
{
  // One identity serves both names, so the vertex and pixel programs of a material carry the same
  // number.
  const uint64_t id = NextPassMaterialIdentity();
  FVertexShader = RegisterPassProgram(PassProgramName("global.illum-%d.fvs", id), VertexShaderKind,
                                      PassScreenQuadVertexText, {PassMatrixVariable()});
  // The order of the pieces matters: the uniform block has an array of Light, so the struct comes
  // first, and the tracing code calls the light and texture helpers, so it comes last. Texture
  // names are registered without the leading underscore the program text uses, and DoApply sets
  // them by those names.
  FPixelShader = RegisterPassProgram(PassProgramName("global.illum-%d.fps", id), PixelShaderKind,
                                     std::string(PassLightStructText) + PixelDeclarations + PassTextureFunctionsText +
                                       PassLightFunctionsText + PixelTracing,
                                     {PassTextureVariable("PositionTexture", 1),
                                      PassTextureVariable("NormalsTexture", 2),
                                      PassTextureVariable("VoxelGeometry", 3)});
}

void TGlobalIllumMaterial::SetPositionTexture(TTexture* value)
{
  FPositionTexture = value;
  DoChange();
}

void TGlobalIllumMaterial::SetNormalsTexture(TTexture* value)
{
  FNormalsTexture = value;
  DoChange();
}

void TGlobalIllumMaterial::DoApply(TContext3D& context)
{
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    return;
  // Must come before GetCurrentProgram, which is then asked for the program of these two shaders.
  engine->SetShaders(FVertexShader, FPixelShader);
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  // A program linked anew (the next GL session's) lacks the block.
  if (program != nullptr && (!FShaderDataRegistered || program->IndexOfUniformBuffer("GlobalIllumShaderData") < 0))
  {
    // The block is registered by address and its fields are filled in afterwards, so FShaderData
    // has to stay where it is for as long as the program can push it.
    program->RegisterUniformBuffer("GlobalIllumShaderData", &FShaderData, sizeof(FShaderData));
    FShaderDataRegistered = true;
  }
  TKarvonaRenderPassController* owner = Source() != nullptr ? Source()->OwnerPass() : nullptr;
  // The matrix and the voxel grid come from the pass, so under any other owner the material stops
  // here with its shaders bound and no values pushed.
  auto* pass = dynamic_cast<TKarvonaRenderPassGlobalIllum*>(owner);
  if (pass == nullptr)
    return;
  // The count bounds the shader's light loop, so entries left in the array from an earlier frame
  // beyond it are not read.
  FShaderData.NumberOfLights = CopyEnabledPassLights(engine->ShaderLights(), FShaderData.Lights);
  engine->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
  FShaderData.CanvasSize = TVector3D(float(context.Width()), float(context.Height()), 0, 0);
  context.SetShaderVariable("PositionTexture", FPositionTexture.Get());
  context.SetShaderVariable("NormalsTexture", FNormalsTexture.Get());
  if (auto* voxels = dynamic_cast<TKarvonaRenderPassVoxelize*>(pass->VoxelGeometry()))
  {
    FShaderData.GlobalIllum = 1;
    context.SetShaderVariable("VoxelGeometry", voxels->GetTexture3D());
    // The shader subtracts this centre from the cone's origin before it picks a level. With the
    // centre at x = 10, a pixel at x = 15 starts 5 units out, which is level 2.
    FShaderData.VoxelCenter = voxels->VoxelCenter();
    FShaderData.VoxelSize = voxels->VoxelSize();
    // BeginSetup sets the context's camera matrix to identity, so the view that scattering
    // projects the lights with is taken from the voxel pass.
    FShaderData.ViewMatrix = voxels->GetViewMatrix();
    FShaderData.ProjMatrix = context.CurrentProjectionMatrix();
  }
  else
  {
    FShaderData.ViewMatrix = context.CurrentCameraMatrix();
    FShaderData.ProjMatrix = context.CurrentProjectionMatrix();
    // The block outlives a frame, so the values of a voxel pass that has since been removed are
    // overwritten here.
    FShaderData.VoxelCenter = TPoint3D();
    FShaderData.GlobalIllum = 0;
    // No grid to trace: the cones see an empty scene.
    FShaderData.VoxelSize = 0;
  }
  // Comes after the last field is written; pushed earlier, the quad would be drawn with the values
  // of the previous apply.
  if (program != nullptr)
    program->PushUniformBuffers();
}

TGlobalIllumMaterial* TGlobalIllumMaterialSource::GlobalIllumMaterial()
{
  // Gives null if the source's material is of another class, which the controller's accessors
  // allow for.
  return dynamic_cast<TGlobalIllumMaterial*>(Material());
}

TMaterial* TGlobalIllumMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  // An existing material is handed back, so its textures and strengths are not lost to a second
  // one.
  if (TMaterial* existing = CurrentMaterial())
    return existing;
  return TMaterial::Create<TGlobalIllumMaterial>(this);
}

// --- controller -----------------------------------------------------------

TKarvonaRenderPassGlobalIllum::TKarvonaRenderPassGlobalIllum(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
}

void TKarvonaRenderPassGlobalIllum::InitDefaults()
{
  TKarvonaRenderPassController::InitDefaults();
  Set_Type(TRenderPassType::Post);
  // Alpha carries shadowing, not opacity, so the result must replace the target's content and not
  // be blended with it. BeginSetup turns alpha blending off for the same reason.
  Blendings() = {};
  SetMethod(TRenderPassMethod::RectToFBO);
  SetRendererFlags(ScreenPassRendererFlags());
  SetIterations(1);
  // CreateMaterialSource returns the current source if the pass has one, so running the defaults
  // again keeps the material and its settings.
  SetShader(CreateMaterialSource());
}

void TKarvonaRenderPassGlobalIllum::BeforeDestruction()
{
  // The reference to the voxel pass is dropped before teardown starts.
  SetVoxelGeometry(nullptr);
  // The base teardown goes in as a callback, so the helper settles its order relative to freeing
  // the shader.
  FarewellFreeingPassShader(*this, [this] { TKarvonaRenderPassController::BeforeDestruction(); });
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassGlobalIllum::CreateMaterialSource()
{
  if (PassShader() != nullptr)
    return PassShader();
  return new TGlobalIllumMaterialSource(this);
}

// Null without a shader source of the right class. The getters below then return null or 0, and
// the setters drop the value without keeping it for later, so a source has to be in place before
// the pass is configured.
TGlobalIllumMaterial* TKarvonaRenderPassGlobalIllum::GlobalIllumMaterial() const
{
  auto* source = dynamic_cast<TGlobalIllumMaterialSource*>(PassShader());
  return source != nullptr ? source->GlobalIllumMaterial() : nullptr;
}

TTexture* TKarvonaRenderPassGlobalIllum::Position() const
{
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  return material != nullptr ? material->PositionTexture() : nullptr;
}

void TKarvonaRenderPassGlobalIllum::SetPosition(TTexture* value)
{
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
    material->SetPositionTexture(value);
}

TTexture* TKarvonaRenderPassGlobalIllum::Normals() const
{
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  return material != nullptr ? material->NormalsTexture() : nullptr;
}

void TKarvonaRenderPassGlobalIllum::SetNormals(TTexture* value)
{
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
    material->SetNormalsTexture(value);
}

void TKarvonaRenderPassGlobalIllum::SetVoxelGeometry(TKarvonaRenderPassController* value)
{
  // A pass of another class also clears the one stored before. DoApply then takes its branch
  // without a grid.
  if (dynamic_cast<TKarvonaRenderPassVoxelize*>(value) == nullptr)
    value = nullptr;
  FVoxelGeometryPass = value;
}

float TKarvonaRenderPassGlobalIllum::ShadowStrength() const
{
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  return material != nullptr ? material->ShaderData().ShadowStrength : 0;
}

void TKarvonaRenderPassGlobalIllum::SetShadowStrength(float value)
{
  // Written straight into the block without signalling a material change; it reaches the shader
  // with the next DoApply. The shader multiplies each light's occlusion by it, then scales the sum
  // by 0.4: one fully blocked light at strength 0.4 gives an alpha of about 0.16.
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
    material->ShaderData().ShadowStrength = value;
}

float TKarvonaRenderPassGlobalIllum::ReflectionStrength() const
{
  TGlobalIllumMaterial* material = GlobalIllumMaterial();
  return material != nullptr ? material->ShaderData().Reflection : 0;
}

void TKarvonaRenderPassGlobalIllum::SetReflectionStrength(float value)
{
  // At 0.0001 or below the shader skips the reflection cone altogether, which saves its march
  // through the grid.
  if (TGlobalIllumMaterial* material = GlobalIllumMaterial())
    material->ShaderData().Reflection = value;
}

void TKarvonaRenderPassGlobalIllum::CreateRenderer()
{
  // Set again just before the renderer is made, so it gets the screen pass flags even if they were
  // changed after InitDefaults.
  SetRendererFlags(ScreenPassRendererFlags());
  TKarvonaRenderPassController::CreateRenderer();
}

void TKarvonaRenderPassGlobalIllum::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // The quad covers the screen and has no depth of its own to compare, so depth testing and
  // writing are off, as are stencil and scissor, which could cut parts of it away.
  context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                             TContextState::csAlphaBlendOff, TContextState::csStencilOff,
                             TContextState::csScissorOff, TContextState::csFrontFace});
  if (TFrameBufferObject* fbo = Renderer()->DefaultFrameBuf())
  {
    // Colour and depth are both cleared, but drawing is then prepared for the colour target alone.
    fbo->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF(0, 0, 0, 1), 1.0f, 0,
               false);
    fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
  }
  // The quad is drawn without the scene's camera. DoApply reads this context later, so a change
  // here also affects the matrices it puts in the block.
  context->SetCameraMatrix(TMatrix3D::Identity());
  // The projection matrix that DoApply reads should match the scene's view, so the angle of the
  // viewport's camera is carried over. Without a viewport or camera the context keeps the angle it
  // has.
  if (Viewport() != nullptr && Viewport()->GetCurrentCamera() != nullptr)
    context->SetCameraAngleOfView(Viewport()->GetCurrentCamera()->AngleOfView());
}
