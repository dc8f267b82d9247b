/*
 * Renders the scene's depth into a one-channel texture by drawing the render list with a material
 * that replaces each object's own. InitDefaults configures the pass and installs a material
 * source; the source makes the material, and the material registers its programs in DoInitialize.
 * For a frame, BeginSetup clears the target and calls SetupMatrices, which puts the pass's view
 * into the context. DoApply then binds the program pair for the chosen depth method and reads the
 * matrices back from the pass and the context, so the setup has to come before the drawing.
 * CreateDepthMapTexture builds the texture that receives the result.
 */
#include "lib/rendering/Karvona.Controller.Passes.CustomDepth.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/ShaderManager.h"

namespace
{
const char* const DefaultVertexBody = "layout(location = 0) in vec3 a_Position;\n"
                                      "uniform mat4 _ModelViewProjMatrix;\n"
                                      "void main() {\n"
                                      "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\n"
                                      "}\n";

// The product is written for column vectors, so the model matrix acts first and the view matrix
// second. The resulting z is a distance in scene units, not a value scaled to 0..1.
const char* const ModelViewVertexBody = "layout(location = 0) in vec3 a_Position;\n"
                                        "uniform mat4 _ModelViewProjMatrix;\n"
                                        "uniform mat4 _ModelMatrix;\n"
                                        "uniform mat4 _ViewMatrix;\n"
                                        "out vec4 v_Position;\n"
                                        "void main() {\n"
                                        "  v_Position = (_ViewMatrix * _ModelMatrix) * vec4(a_Position, 1.0);\n"
                                        "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\n"
                                        "}\n";

// The z handed on is the one before the division by w. A vertex with z 5 and w 10 passes on 5,
// where the default program would end up with 0.75 under GL's default depth conventions.
const char* const ClipSpaceVertexBody = "layout(location = 0) in vec3 a_Position;\n"
                                        "uniform mat4 _ModelViewProjMatrix;\n"
                                        "out vec4 v_Position;\n"
                                        "void main() {\n"
                                        "  v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\n"
                                        "  gl_Position = v_Position;\n"
                                        "}\n";

const char* const DefaultPixelBody = "layout(location = 0) out float o_FragColor;\n"
                                     "void main() {\n"
                                     "  o_FragColor = gl_FragCoord.z;\n"
                                     "}\n";

// Serves both z methods: it writes whichever z the vertex program put into v_Position. The name
// and type of that variable must therefore stay the same in both vertex bodies.
const char* const InterpolatedZPixelBody = "in vec4 v_Position;\n"
                                           "layout(location = 0) out float o_FragColor;\n"
                                           "void main() {\n"
                                           "  o_FragColor = v_Position.z;\n"
                                           "}\n";

// One program serves every depth material; registering it again would
// release the compiled program that living materials share.
const char* const InterpolatedZPixelName = "CustomDepthZ.fps";
} // namespace

// --- material -------------------------------------------------------------

TCustomDepthMaterial::TCustomDepthMaterial(TKarvonaRenderPassMaterialSource* source)
  : TKarvonaRenderPassMaterial(source), FIdentity(NextPassMaterialIdentity())
{
  // The programs take their matrices under their own names.
  SetModelViewProjection("");
}

// The identity number in the names keeps one material's registration from replacing the programs
// of another.
void TCustomDepthMaterial::DoInitialize()
{
  // Takes everything but the name and index from PassMatrixVariable. The names go without the
  // leading underscore that the GLSL text uses.
  auto matrix = [](const char* name, int index) {
    TContextShaderVariable v = PassMatrixVariable();
    v.Name = name;
    v.Index = index;
    return v;
  };
  FVertexShader = RegisterPassProgram(PassProgramName("CustomDepth-%d.fvs", FIdentity), VertexShaderKind,
                                      DefaultVertexBody, {PassMatrixVariable()});
  FVertexShaderMVZ =
    RegisterPassProgram(PassProgramName("CustomDepthMVZ-%d.fvs", FIdentity), VertexShaderKind, ModelViewVertexBody,
                        {PassMatrixVariable(), matrix("ModelMatrix", 1), matrix("ViewMatrix", 2)});
  FVertexShaderMVPZ = RegisterPassProgram(PassProgramName("CustomDepthMVPZ-%d.fvs", FIdentity), VertexShaderKind,
                                          ClipSpaceVertexBody, {PassMatrixVariable()});
  FPixelShader =
    RegisterPassProgram(PassProgramName("CustomDepth-%d.fps", FIdentity), PixelShaderKind, DefaultPixelBody, {});
  // This name carries no identity number, so the first depth material registers the program and
  // later ones find it here.
  FPixelShaderZ = TShaderManager::FindShader(InterpolatedZPixelName);
  if (FPixelShaderZ == nullptr)
    FPixelShaderZ = RegisterPassProgram(InterpolatedZPixelName, PixelShaderKind, InterpolatedZPixelBody, {});
}

TKarvonaRenderPassController* TCustomDepthMaterial::OwnerPass() const
{
  return Source() != nullptr ? Source()->OwnerPass() : nullptr;
}

void TCustomDepthMaterial::ApplyDepthStates(TKarvonaContext& context)
{
  // Depth is stored, never blended: the object's own material may have
  // left blending on.
  context.SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csAlphaBlendOff,
                            TContextState::csFrontFace});
  // A material with no owner pass falls back to the context's own matrix and so draws from the
  // context's current viewpoint.
  TKarvonaRenderPassController* pass = OwnerPass();
  const TMatrix3D mvp =
    pass != nullptr ? pass->GetCurrentModelViewProjectionMatrix() : context.CurrentModelViewProjectionMatrix();
  context.SetShaderVariable("ModelViewProjMatrix", mvp, true);
}

void TCustomDepthMaterial::DoApply(TContext3D& context)
{
  // The programs are bound before any variable is set, because shader variables go to the programs
  // that are current.
  switch (FDepthMethod)
  {
  case TDepthMethod::dmMVPPosZ:
    context.SetShaders(FVertexShaderMVPZ, FPixelShaderZ);
    break;
  case TDepthMethod::dmModelViewPosZ:
    context.SetShaders(FVertexShaderMVZ, FPixelShaderZ);
    break;
  // This branch uses the two protected program fields, so a derived material that stores its own
  // programs there has them bound as long as the method is dmDefault.
  default:
    context.SetShaders(FVertexShader, FPixelShader);
    break;
  }
  // On any other kind of context the programs are bound, but no states or matrices are set.
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    return;
  ApplyDepthStates(*engine);
  // Only the view-space vertex program declares these two matrices. The view is the one
  // SetupMatrices made the context's camera.
  if (FDepthMethod == TDepthMethod::dmModelViewPosZ)
  {
    engine->SetShaderVariable("ModelMatrix", engine->CurrentMatrix(), true);
    engine->SetShaderVariable("ViewMatrix", engine->CurrentCameraMatrix(), true);
  }
}

// --- material source ------------------------------------------------------

TDepthMethod TCustomDepthMaterialSource::DepthMethod()
{
  // The cast is unchecked, so a derived source must create a material that descends from
  // TCustomDepthMaterial.
  return static_cast<TCustomDepthMaterial*>(Material())->DepthMethod();
}

void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod value)
{
  static_cast<TCustomDepthMaterial*>(Material())->SetDepthMethod(value);
}

TMaterial* TCustomDepthMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  return TMaterial::Create<TCustomDepthMaterial>(this);
}

// --- controller -----------------------------------------------------------

TDepthMethod TKarvonaRenderPassCustomDepth::DepthMethod() const
{
  auto* source = dynamic_cast<TCustomDepthMaterialSource*>(PassShader());
  return source != nullptr ? source->DepthMethod() : TDepthMethod::dmDefault;
}

void TKarvonaRenderPassCustomDepth::SetDepthMethod(TDepthMethod value)
{
  if (auto* source = dynamic_cast<TCustomDepthMaterialSource*>(PassShader()))
    source->SetDepthMethod(value);
}

void TKarvonaRenderPassCustomDepth::InitDefaults()
{
  // The base defaults come first so that the settings below override them.
  TKarvonaRenderPassController::InitDefaults();
  Set_Type(TRenderPassType::Pre);
  SetMethod(TRenderPassMethod::RenderListToFBO);
  SetRenderProc(TRenderPassRenderingProc::ListRendering);
  SetRendererFlags({TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
  FDefaultColor = 0xFF000000;
  FDefaultDepth = 1.0f;
  // A source that is already installed is kept. Otherwise the virtual call lets a derived pass
  // supply its own.
  if (PassShader() == nullptr)
    SetShader(CreateMaterialSource());
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassCustomDepth::CreateMaterialSource()
{
  return new TCustomDepthMaterialSource(this);
}

void TKarvonaRenderPassCustomDepth::BeforeDestruction()
{
  // The source is the pass's own: it goes before the controller's parts.
  TKarvonaRenderPassMaterialSource* source = PassShader();
  // Detached before it is freed, so that the base teardown finds no shader instead of a dangling
  // pointer.
  SetShader(nullptr);
  if (source != nullptr)
    source->Free();
  TKarvonaRenderPassController::BeforeDestruction();
}

void TKarvonaRenderPassCustomDepth::CreateRenderer()
{
  // The build may free this pass (its composite-texture step).
  const TGuarded<TKarvonaRenderPassController> self(this);
  // The pixel programs write a single output at location 0, so the renderer is limited to that
  // colour target, which can only be done once the base has built it.
  TKarvonaRenderPassController::CreateRenderer();
  if (self && Renderer() != nullptr)
    Renderer()->SetRenderTargets({TRenderTarget::Color_0});
}

TKarvonaTextureBitmap* CreateDepthMapTexture(const TPoint& size, float scale, TPixelFormatEx components,
                                             TPixelFormatEx format)
{
  // Held by the smart pointer until the end, so an exception in the setup frees the bitmap. On
  // success the caller owns it.
  auto bitmap = std::make_unique<TKarvonaTextureBitmap>();
  bitmap->KeepPrivate();
  bitmap->BeginSetup();
  try
  {
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->SetSize(size.X, size.Y);
    bitmap->SetBitmapScale(scale);
    // Half floats can hold values outside 0..1, which the two z methods need. Precision is
    // limited: just below 1.0 neighbouring values lie about 0.0005 apart.
    bitmap->SetDataType(TKarvonaTextureDataType::dtHalfFloat);
    bitmap->SetComponents(components);
    bitmap->SetFormat(format);
    bitmap->MinFilter = TTextureFilter::Linear;
    bitmap->MagFilter = TTextureFilter::Linear;
    bitmap->WrapS = TKarvonaTextureWrap::ClampToBorder;
    bitmap->WrapT = TKarvonaTextureWrap::ClampToBorder;
    bitmap->BorderColor = {1, 1, 1, 1};
  }
  catch (...)
  {
    // Balances BeginSetup on the failure path too, before the bitmap is destroyed.
    bitmap->EndSetup();
    throw;
  }
  bitmap->EndSetup();
  // The texture gets the scale as well as the bitmap, after EndSetup, when size and format are
  // settled.
  if (auto* engine = dynamic_cast<TKarvonaTexture*>(bitmap->Texture()))
    engine->SetTextureScale(scale);
  return bitmap.release();
}

void TKarvonaRenderPassCustomDepth::CreateCompositeTexture(TObject*, const TPoint& size, float scale,
                                                           TKarvonaTextureBitmap*& texture)
{
  // One channel is enough, as the pixel programs output a single float.
  texture = CreateDepthMapTexture(size, scale, TPixelFormatEx::R16F, TPixelFormatEx::R);
}

void TKarvonaRenderPassCustomDepth::SetupMatrices(TContext3D& context)
{
  const TMatrix3D view = GetViewMatrix(&context);
  const TMatrix3D projection = GetProjectionMatrix(&context);
  // Platform matrices act on row vectors, so the view applies first and the projection second, the
  // reverse of the order in the shader text. No bias is included here.
  FTextureMatrix = view * projection;
  context.SetCameraMatrix(view);
  if (Viewport() != nullptr && Viewport()->GetCurrentCamera() != nullptr)
    context.SetCameraAngleOfView(Viewport()->GetCurrentCamera()->AngleOfView());
}

void TKarvonaRenderPassCustomDepth::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // Depth writes must be on before the clear, since GL leaves the depth buffer untouched while its
  // write mask is off.
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  context->ClearEx({TRenderTarget::Color_0, TRenderTarget::Depth}, FDefaultColor, FDefaultDepth, 0);
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf())
    buffer->Prepare({TRenderTarget::Color_0});
  // Runs last and is virtual, so a derived pass can put its own viewpoint in place before the list
  // is drawn.
  SetupMatrices(*context);
}
