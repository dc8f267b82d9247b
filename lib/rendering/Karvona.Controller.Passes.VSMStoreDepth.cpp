/*
 * Draws the scene as seen from a light and writes two moments of each fragment's depth into a
 * square map. InitDefaults makes it a pre pass with a fixed 1024 x 1024 size, and
 * CreateCompositeTexture supplies the two-channel target. For each iteration BeginSetup turns
 * depth test and writes on and sets the matrices, the material draws with its own program pair,
 * and EndSetup turns depth off again. The light lives in the material source, not in the pass, so
 * the view falls back to the base's when no light is set.
 */
#include "lib/rendering/Karvona.Controller.Passes.VSMStoreDepth.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Viewport.h"

namespace
{
// The clip position is also handed on as v_Position, because the pixel program divides by w itself
// to get the depth.
const char* const MomentsVertexText = "layout(location = 0) in vec3 a_Position;\n"
                                      "uniform mat4 _ModelViewProjMatrix;\n"
                                      "out vec4 v_Position;\n"
                                      "void main() {\n"
                                      "  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\n"
                                      "  gl_Position = v_Position;\n"
                                      "}\n";

// The second moment takes the depth's slope within the pixel, so that a
// sloped surface does not shadow itself.
const char* const MomentsPixelText = "in vec4 v_Position;\n"
                                     "layout(location = 0) out vec2 o_FragColor;\n"
                                     "void main() {\n"
                                     "  float depth = v_Position.z / v_Position.w;\n"
                                     "  depth = depth * 0.5 + 0.5;\n"
                                     "  float moment1 = depth;\n"
                                     "  float moment2 = depth * depth;\n"
                                     "  float dx = dFdx(depth);\n"
                                     "  float dy = dFdy(depth);\n"
                                     "  moment2 += 0.25 * (dx * dx + dy * dy);\n"
                                     "  o_FragColor = vec2(moment1, moment2);\n"
                                     "}\n";
} // namespace

// Both program names carry the material's Identity(), which ties the pair to this material. The
// pixel program has no variables of its own, hence its empty list.
void TVSMStoreDepthMaterial::DoInitialize()
{
  FVertexShader = RegisterPassProgram(PassProgramName("VSMStoreDepth-%d.fvs", Identity()), VertexShaderKind,
                                      MomentsVertexText, {PassMatrixVariable()});
  FPixelShader = RegisterPassProgram(PassProgramName("VSMStoreDepth-%d.fps", Identity()), PixelShaderKind,
                                     MomentsPixelText, {});
}

void TVSMStoreDepthMaterial::DoApply(TContext3D& context)
{
  context.SetShaders(FVertexShader, FPixelShader);
  // Another context has no engine states or matrices to set: the programs
  // alone are all it takes.
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine != nullptr)
    ApplyDepthStates(*engine);
}

TMaterial* TVSMStoreDepthMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  return TMaterial::Create<TVSMStoreDepthMaterial>(this);
}

void TKarvonaRenderPassVSMStoreDepth::InitDefaults()
{
  // The base defaults come first, since the lines below override some of what a depth pass starts
  // with.
  TKarvonaRenderPassCustomDepth::InitDefaults();
  Set_Type(TRenderPassType::Pre);
  SetMethod(TRenderPassMethod::RenderListToFBO);
  SetRendererFlags({TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
  SetViewportSize({1024, 1024});
  SetOverwriteViewportSize(true);
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassVSMStoreDepth::CreateMaterialSource()
{
  return new TVSMStoreDepthMaterialSource(this);
}

void TKarvonaRenderPassVSMStoreDepth::CreateCompositeTexture(TObject*, const TPoint& size, float scale,
                                                             TKarvonaTextureBitmap*& texture)
{
  // Red holds the depth and green its square plus the slope term. A fragment with z / w = 0.5 has
  // depth 0.75, so on a surface facing the light squarely it stores 0.75 and 0.5625.
  texture = CreateDepthMapTexture(size, scale, TPixelFormatEx::RG16F, TPixelFormatEx::RG);
}

TMatrix3D TKarvonaRenderPassVSMStoreDepth::GetViewMatrix(TContext3D* context)
{
  TLight* light = Light();
  if (light == nullptr)
    return TKarvonaRenderPassCustomDepth::GetViewMatrix(context);
  // Without a viewport there is no frustum to fit, and the eye stays where the light puts it.
  return ShadowLightViewMatrix(*light, Viewport() != nullptr ? &Viewport()->CurrentFrustum() : nullptr);
}

void TKarvonaRenderPassVSMStoreDepth::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassCustomDepth::BeginSetup(count, pass);
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // Depth test and writes leave the surface nearest to the light in the map. They are set after
  // the base call, so that nothing its setup handler changes overrides them.
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                             TContextState::csFrontFace});
  SetupMatrices(*context);
}

void TKarvonaRenderPassVSMStoreDepth::EndSetup(int count, TRenderPass& pass)
{
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
  TKarvonaRenderPassCustomDepth::EndSetup(count, pass);
}
