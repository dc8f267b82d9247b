/*
 * Turns the scene's triangles into a lit voxel grid around a point in front of the camera, at
 * eight scales. Each iteration draws the scene for one level: BeginSetup gives the material that
 * level's scale and depth offset, the geometry program turns each triangle to its broadest side,
 * and the pixel program stores its colour in a 3D image instead of the render target. All levels
 * share one texture, which is cleared at the first. The pass owns this grid and makes it on first
 * request, with the edge length FVoxelSize holds at that moment.
 */
#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"

#include "lib/context/Karvona.Context.Capabilities.h"
#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Log.h"

#include <algorithm>
#include <cmath>

namespace
{
// The levels are cubes of V x V x V voxels stacked along z in one texture. With V = 128 the
// texture is 128 x 128 x 1024.
constexpr int LevelCount = 8;
// Half the edge of each level's cube in world units, as the vertex program divides by it. Level 0
// reaches 2 units to either side of the centre, so with V = 128 a voxel is 4 / 128 = 0.03125 units
// wide; at the last level it is 256 / 128 = 2 units.
constexpr float LevelScales[LevelCount] = {2, 4, 8, 16, 32, 48, 64, 128};

// The texture-kind value of a writable 3D image variable.
constexpr auto ImageVariableKind = static_cast<TContextShaderVariableKind>(9);
constexpr auto GeometryShaderKind = static_cast<TContextShaderKind>(TContextShaderKindEx::GeometryShader);

// Moves world positions into the level's cube, where -1 to 1 is inside. With the centre at the
// origin and scale 4, a vertex at x = 2 becomes 0.5. The geometry program writes gl_Position anew
// from these values, so the position set here does not reach the rasteriser.
const char* const VertexProgram = R"(in vec3 a_Position;
in vec3 a_Normal;
in mat4 a_ModelMatrix;
uniform mat4 _ModelViewProjectionMatrix;
uniform float _SceneScale;
uniform vec3 _VoxelCenter;
out vec3 v_WorldPositionGeom;
out vec3 v_NormalGeom;
void main()
{
  v_WorldPositionGeom = ((a_ModelMatrix * vec4(a_Position, 1.0)).xyz - _VoxelCenter) / _SceneScale;
  v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;
  gl_Position = _ModelViewProjectionMatrix * vec4(a_Position, 1.0);
}
)";

// Each triangle is rasterised along the axis its face is most turned to,
// so it covers as many voxels as possible; ties go to x, then y.
const char* const GeometryProgram = R"(layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 v_WorldPositionGeom[];
in vec3 v_NormalGeom[];
out vec3 v_WorldPositionFrag;
out vec3 v_NormalFrag;
void main()
{
  vec3 n = abs(cross(v_WorldPositionGeom[1] - v_WorldPositionGeom[0], v_WorldPositionGeom[2] - v_WorldPositionGeom[0]));
  for (int i = 0; i < 3; i++)
  {
    vec3 p = v_WorldPositionGeom[i];
    v_WorldPositionFrag = p;
    v_NormalFrag = v_NormalGeom[i];
    if (n.x >= n.y && n.x >= n.z)
      gl_Position = vec4(p.z, p.y, p.x, 1.0);
    else if (n.y >= n.z)
      gl_Position = vec4(p.x, p.z, p.y, 1.0);
    else
      gl_Position = vec4(p.x, p.y, p.z, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}
)";

// The pixel program: PassLightStructText, then these declarations, then
// PassLightFunctionsText, then the lighting and the image store.
const char* const PixelDeclarations = R"(struct VoxelMaterial
{
  vec4 _DiffuseColor;
  vec4 _SpecularColor;
  float _DiffuseReflectivity;
  float _SpecularReflectivity;
  float _Emissivity;
  float _Transparency;
};
layout(binding = 0, std140) uniform VoxelizeShaderData
{
  VoxelMaterial _Material;
  vec3 _TextureOffset;
  int _NumberOfLights;
  Light _Lights[MAX_LIGHTS];
};
layout(rgba8) writeonly restrict uniform image3D _Texture3D;
in vec3 v_WorldPositionFrag;
in vec3 v_NormalFrag;
)";

// The image's z size covers all levels, so it is replaced by the edge length before the position
// is scaled. With V = 128 and level 3, p.z = 0 gives 64 and lands in slice 64 + 384 = 448; p.z = 1
// gives 128, is clamped to 127 and lands in slice 511, the last of that level. Without the clamp
// it would spill into level 4.
const char* const PixelLighting = R"(vec3 lightContribution(in Light light, in vec3 p, in vec3 normal)
{
  vec4 direction;
  vec3 halfVector;
  float distance;
  GetLightDir(light, p, direction, halfVector, distance);
  float attenuation = getAttenuation(light, halfVector, distance);
  return max(dot(normalize(normal), direction.xyz), 0.0) * attenuation * light._Diffuse.rgb;
}

void main()
{
  vec3 p = v_WorldPositionFrag;
  vec3 sum = vec3(0.0);
  int count = min(_NumberOfLights, MAX_LIGHTS);
  for (int i = 0; i < count; i++)
    sum += lightContribution(_Lights[i], p, v_NormalFrag);
  vec3 color = (_Material._DiffuseReflectivity * _Material._DiffuseColor.rgb +
                _Material._SpecularReflectivity * _Material._SpecularColor.rgb) * sum +
               clamp(_Material._Emissivity, 0.0, 1.0) * _Material._DiffuseColor.rgb;
  ivec3 size = imageSize(_Texture3D);
  size.z = size.x;
  // A point on the cube's far faces stays in its own level.
  ivec3 location = clamp(ivec3(0.5 * (p + 1.0) * vec3(size)), ivec3(0), size - 1) + ivec3(_TextureOffset);
  imageStore(_Texture3D, location, vec4(color, 1.0));
}
)";
} // namespace

// --- material -------------------------------------------------------------

TVoxelizeMaterial::TVoxelizeMaterial(TKarvonaRenderPassMaterialSource* source) : TKarvonaRenderPassMaterial(source)
{
}

void TVoxelizeMaterial::DoInitialize()
{
  // One identity serves all three names, so the programs of one material belong together and
  // differ from another material's.
  const uint64_t id = NextPassMaterialIdentity();
  FVertexShader =
    RegisterPassProgram(PassProgramName("Voxelize-%d.fvs", id), VertexShaderKind, VertexProgram,
                        {{"ModelViewProjectionMatrix", TContextShaderVariableKind::Matrix, 0, 4},
                         PassValueVariable("SceneScale", TContextShaderVariableKind::Float, 1),
                         PassValueVariable("VoxelCenter", TContextShaderVariableKind::Float3, 2)});
  FGeometryShader =
    RegisterPassProgram(PassProgramName("Voxelize-%d.fgs", id), GeometryShaderKind, GeometryProgram, {});
  FPixelShader = RegisterPassProgram(PassProgramName("Voxelize-%d.fps", id), PixelShaderKind,
                                     std::string(PassLightStructText) + PixelDeclarations + PassLightFunctionsText +
                                       PixelLighting,
                                     {{"Texture3D", ImageVariableKind, 1, 0}});
}

// The centre lies ahead of the camera by the focal length, but no farther than the camera is from
// the world origin. With focal length 10 and unit direction (0, 0, 1), a camera at (0, 0, -5)
// gives the origin, and one at (0, 0, -20) gives (0, 0, -10). A camera at the origin is its own
// centre.
TPoint3D TVoxelizeMaterial::ComputeVoxelCenter(const TPoint3D& cameraPosition, const TPoint3D& viewDirection,
                                               float focalLength)
{
  const float distance = std::min(focalLength, cameraPosition.Length());
  return cameraPosition + viewDirection * distance;
}

void TVoxelizeMaterial::DoApply(TContext3D& context)
{
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    return;
  engine->SetShaders(FVertexShader, FGeometryShader, FTessEvalShader, nullptr, FPixelShader);
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  // A program linked anew (the next GL session's) lacks the block.
  if (program != nullptr && (!FParamsInitialized || program->IndexOfUniformBuffer("VoxelizeShaderData") < 0))
  {
    program->RegisterUniformBuffer("VoxelizeShaderData", &FVoxelizeParams, sizeof(FVoxelizeParams));
    FParamsInitialized = true;
  }
  // Hidden and back-facing surfaces need voxels too, so neither depth nor facing may reject a
  // fragment. Colour writes are off because the result leaves through the image store;
  // EndRenderPassRendering turns them on again.
  engine->SetContextStates({TContextState::csZTestOff, TContextState::csAlphaBlendOff,
                            TContextState::csColorWriteOff, TContextState::csAllFace});
  // The vertex program places vertices with the model matrix attribute;
  // a plain draw feeds it as one instance.
  if (engine->InstanceCount() == 0)
  {
    const TMatrix3D model = context.CurrentMatrix();
    engine->SetInstances(1, &model);
  }
  engine->SetShaderVariable("ModelViewProjectionMatrix", context.CurrentModelViewProjectionMatrix(), true);

  const TKarvonaFrustum frustum = engine->GetFrustum();
  // Kept in the material as well as sent to the program, since the pass's VoxelCenter() reports
  // this value to those who read the grid.
  FVoxelCenter = ComputeVoxelCenter(frustum.FPos, frustum.FDir, FFocalLength);
  const TVector3D center(FVoxelCenter, 1);
  context.SetShaderVariable("VoxelCenter", std::span<const TVector3D>(&center, 1));
  const TVector3D scale(FSceneScale, 0, 0, 0);
  context.SetShaderVariable("SceneScale", std::span<const TVector3D>(&scale, 1));

  FVoxelizeParams.NumberOfLights = CopyEnabledPassLights(engine->ShaderLights(), FVoxelizeParams.Lights);

  auto* pass = Source() != nullptr ? dynamic_cast<TKarvonaRenderPassVoxelize*>(Source()->OwnerPass()) : nullptr;
  // GetTexture3D makes the grid if it does not exist yet. Without a viewport GetOutputTexture is
  // null and no image is bound.
  if (pass != nullptr && pass->GetOutputTexture() != nullptr)
    if (TKarvonaTexture* voxels = pass->GetTexture3D())
    {
      // Unset, the context also binds the texture as a writable image.
      voxels->ImageAccessable = false;
      context.SetShaderVariable("Texture3D", voxels);
    }
  // Comes last, after the lights and their number have been written into the block's data.
  if (program != nullptr)
    program->PushUniformBuffers();
}

TMaterial* TVoxelizeMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  return TMaterial::Create<TVoxelizeMaterial>(this);
}

// --- controller -----------------------------------------------------------

int TKarvonaRenderPassVoxelize::VoxelSizeOfDetail(int detail)
{
  constexpr int Sizes[] = {32, 64, 128, 192, 256, 384, 512};
  // Details run from 1 to 7; detail 5 gives 256, while 0 or 8 falls back to 64.
  return detail >= 1 && detail <= 7 ? Sizes[detail - 1] : 64;
}

int TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D* context, int& detail)
{
  // Without a context the texture limit is not asked for, and detail stays as it was.
  if (context == nullptr)
    return VoxelSizeOfDetail(detail);
  return GetVoxelSizeFromDetail(TKarvonaContextClass::MaxTexture3DSize(), detail);
}

// Lowers detail until all levels stacked along z fit the limit, and hands the detail reached back
// to the caller. With a limit of 2048 and detail 7, 8 * 512 = 4096 and 8 * 384 = 3072 are too
// deep, 8 * 256 = 2048 fits: the result is 256 with detail 5. If not even 8 * 32 = 256 fits, the
// result is 32 with detail 0.
int TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(int maxTexture3DSize, int& detail)
{
  int size = VoxelSizeOfDetail(detail);
  while (detail > 0)
  {
    size = VoxelSizeOfDetail(detail);
    if (int64_t(LevelCount) * size <= maxTexture3DSize)
      return size;
    --detail;
  }
  // Nothing fitted: the last size taken, the one of detail 1.
  return size;
}

float TKarvonaRenderPassVoxelize::LevelSceneScale(int level)
{
  // A level outside the table, negative ones included, gets the widest scale, 128.
  return level >= 0 && level < LevelCount ? LevelScales[level] : LevelScales[LevelCount - 1];
}

TKarvonaRenderPassVoxelize::TKarvonaRenderPassVoxelize(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
}

void TKarvonaRenderPassVoxelize::InitDefaults()
{
  // Set before the base defaults, because CreateRenderer and ComputeRenderingSize both take their
  // size from it.
  FVoxelSize = 128;
  TKarvonaRenderPassController::InitDefaults();
  // One iteration per level: the count BeginSetup receives is the level it prepares.
  SetIterations(LevelCount);
  SetMethod(TRenderPassMethod::RenderListToFBO);
  SetRenderProc(TRenderPassRenderingProc::ListRendering);
  SetShader(CreateMaterialSource());
}

void TKarvonaRenderPassVoxelize::BeforeDestruction()
{
  FarewellFreeingPassShader(*this, [this] { TKarvonaRenderPassController::BeforeDestruction(); });
  FVoxels.reset();
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassVoxelize::CreateMaterialSource()
{
  return new TVoxelizeMaterialSource(this);
}

TVoxelizeMaterial* TKarvonaRenderPassVoxelize::VoxelizeMaterial() const
{
  return dynamic_cast<TVoxelizeMaterial*>(TMaterialSource::ValidMaterial(PassShader()));
}

// Rounds down to a multiple of 32 and then limits the edge to 32 to 512: 200 becomes 192, 20
// becomes 0 and then 32, 600 becomes 576 and then 512. The renderer is rebuilt even when the edge
// stays the same.
void TKarvonaRenderPassVoxelize::SetVoxelSize(int value)
{
  // A grid below one block of 32 would divide the tracing steps by zero.
  int size = value - value % 32;
  size = std::clamp(size, 32, 512);
  FVoxelSize = size;
  // The renderer takes the new edge as its viewport, which also flags the
  // view and projection for recalculation.
  const TGuarded<TKarvonaRenderPassController> self(this);
  CreateRenderer();
  if (!self)
    return;
  // A registered pass record still points at the old renderer's context.
  if (!IsInternalRenderPass() && Viewport() != nullptr)
  {
    RemoveFromViewport(Id(), Id());
    UpdateRenderPass();
  }
}

float TKarvonaRenderPassVoxelize::FocalLength() const
{
  TVoxelizeMaterial* material = VoxelizeMaterial();
  // 10 stands in while there is no material to ask.
  return material != nullptr ? material->FocalLength() : 10;
}

void TKarvonaRenderPassVoxelize::SetFocalLength(float value)
{
  // Without a material the value is dropped, not kept for later.
  if (TVoxelizeMaterial* material = VoxelizeMaterial())
    material->SetFocalLength(std::clamp(value, 1.0f, 50.0f));
}

TPoint3D TKarvonaRenderPassVoxelize::VoxelCenter() const
{
  TVoxelizeMaterial* material = VoxelizeMaterial();
  return material != nullptr ? material->VoxelCenter() : TPoint3D();
}

bool TKarvonaRenderPassVoxelize::IsPrimitivesKindSupported(TPrimitivesKind kind)
{
  // The geometry program declares triangles as its input, so no other kind can be drawn with it.
  return kind == TPrimitivesKind::Triangles;
}

TKarvonaTexture* TKarvonaRenderPassVoxelize::GetTexture3D() const
{
  TKarvonaTextureBitmap* voxels = Voxels();
  return voxels != nullptr ? dynamic_cast<TKarvonaTexture*>(voxels->Texture()) : nullptr;
}

TTexture* TKarvonaRenderPassVoxelize::GetOutputTexture()
{
  if (Viewport() == nullptr)
    return nullptr;
  TTexture* texture = GetTexture3D();
  if (texture == nullptr)
    Log.d("<WARNING> " + ClassName() + " - Output-Texture not assigned, maybe because Viewport not linked");
  return texture;
}

TMatrix3D TKarvonaRenderPassVoxelize::GetProjectionMatrix(TContext3D*)
{
  // Places no voxel, since the geometry program sets its own positions. It enters the texture
  // matrix that SetupMatrices stores.
  return TMatrix3D::CreateOrthoRH(float(FVoxelSize), float(FVoxelSize), 0.1f, 1000.0f);
}

void TKarvonaRenderPassVoxelize::SetupMatrices(TContext3D& context)
{
  if (Renderer() == nullptr || Renderer()->SharedContext() == nullptr)
    return;
  const TMatrix3D projection = GetProjectionMatrix(&context);
  const TMatrix3D view = GetViewMatrix(&context);
  // The camera goes to the renderer's shared context, not to the context passed in, which only
  // serves the two matrix calls.
  TContext3D& shared = *Renderer()->SharedContext();
  shared.SetCameraMatrix(view);
  if (Viewport() != nullptr && Viewport()->GetCurrentCamera() != nullptr)
    shared.SetCameraAngleOfView(Viewport()->GetCurrentCamera()->AngleOfView());
  FTextureMatrix = view * projection;
}

void TKarvonaRenderPassVoxelize::CreateRenderer()
{
  // Size and flags are set before the base call, which builds the renderer from them.
  SetViewportWidth(FVoxelSize);
  SetViewportHeight(FVoxelSize);
  SetOverwriteViewportSize(true);
  SetRendererFlags({TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                    TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
  // The build may free this pass (its composite-texture step).
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::CreateRenderer();
  // Colour alone is enough, since the material draws with the depth test off.
  if (self && Renderer() != nullptr)
    Renderer()->SetRenderTargets({TRenderTarget::Color_0});
}

TPoint TKarvonaRenderPassVoxelize::ComputeRenderingSize(TContext3D& context, int width, int height)
{
  // The composite renderer hands its own size to its passes; a coarser
  // raster than the grid would leave voxels out.
  if (ViewportWidth() != FVoxelSize || ViewportHeight() != FVoxelSize)
  {
    SetViewportWidth(FVoxelSize);
    SetViewportHeight(FVoxelSize);
  }
  SetOverwriteViewportSize(true);
  return TKarvonaRenderPassController::ComputeRenderingSize(context, width, height);
}

void TKarvonaRenderPassVoxelize::CreateCompositeTexture(TObject*, const TPoint&, float scale,
                                                        TKarvonaTextureBitmap*&)
{
  // The renderer keeps its own V x V target; the grid is this pass's and is
  // only made when first asked for, at the size current then.
  FVoxels.reset();
  // Marks that a grid may be made. Until this has run once, Voxels() returns null instead of
  // allocating.
  FGridWanted = true;
  FGridScale = scale;
}

TKarvonaTextureBitmap* TKarvonaRenderPassVoxelize::Voxels() const
{
  // When AllocateGrid returns false this pass is gone, so the method must leave without touching
  // FVoxels again.
  if (!FVoxels && FGridWanted && !AllocateGrid())
    return nullptr;
  return FVoxels.get();
}

bool TKarvonaRenderPassVoxelize::AllocateGrid() const
{
  // The grid tells of its changes as it is set up, and what is told may free
  // this pass: the set-up reads nothing of it, and a grid built for a pass
  // gone goes too.
  const TGuarded<const TKarvonaRenderPassVoxelize> self(this);
  // Copied to locals up front, because the members can no longer be read if the pass is freed
  // during the set-up.
  const int size = FVoxelSize;
  const float scale = FGridScale;
  auto voxels = std::make_unique<TKarvonaTextureBitmap>();
  voxels->KeepPrivate();
  voxels->BeginSetup();
  try
  {
    voxels->Kind = TKarvonaTextureKind::ImageTexture3D;
    voxels->Style = {};
    voxels->SetSize(size, size);
    // Room for all levels: an edge of 256 makes 2048 slices. GetVoxelSizeFromDetail checks this
    // same product against the texture limit.
    voxels->Depth = LevelCount * size;
    voxels->SetBitmapScale(scale);
    voxels->SetDataType(TKarvonaTextureDataType::dtUnsignedByte);
    voxels->SetComponents(TPixelFormatEx::RGBA8);
    voxels->SetFormat(TPixelFormatEx::RGBA);
    voxels->MinFilter = TTextureFilter::Linear;
    voxels->MagFilter = TTextureFilter::Linear;
    voxels->WrapS = TKarvonaTextureWrap::ClampToBorder;
    voxels->WrapT = TKarvonaTextureWrap::ClampToBorder;
    voxels->WrapR = TKarvonaTextureWrap::ClampToBorder;
  }
  catch (...)
  {
    // Pairs with BeginSetup on the failing path too; the unique pointer then frees the unfinished
    // grid.
    voxels->EndSetup();
    throw;
  }
  voxels->EndSetup();
  if (TTexture* texture = voxels->Texture())
    texture->SetTextureScale(scale);
  if (!self)
    return false;
  // Stored only when complete, so a raise during the set-up leaves FVoxels empty and the next
  // request tries again.
  FVoxels = std::move(voxels);
  return true;
}

void TKarvonaRenderPassVoxelize::ConfigureRenderPass(TRenderPass& pass)
{
  // The pass material replaces every draw's own; nothing is exchanged.
  pass.OnApplyMaterial = [](TMaterial*, TMaterial*) {};
}

void TKarvonaRenderPassVoxelize::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  TVoxelizeMaterial* material = VoxelizeMaterial();
  if (context == nullptr || material == nullptr)
    return;
  const int level = std::clamp(count, 0, LevelCount - 1);
  material->SetSceneScale(LevelSceneScale(count));
  // The offset is the first slice of the level: level 3 with an edge of 128 starts at 384. The
  // pixel program adds it after clamping to the level.
  material->SetTextureOffset({0, 0, float(level * FVoxelSize)});
  SetupMatrices(*context);
  // Only the first level clears, because the texture holds all of them; clearing later would wipe
  // the levels already written.
  if (count == 0)
    if (TKarvonaTexture* voxels = GetTexture3D())
      voxels->Clear();
}

void TKarvonaRenderPassVoxelize::EndRenderPassRendering(TContext3D& context)
{
  TKarvonaRenderPassController::EndRenderPassRendering(context);
  TKarvonaContext* engine = RendererContext();
  if (engine == nullptr)
    return;
  engine->SetContextState(TContextState::csColorWriteOn);
  // Image stores are not ordered with later shader access by themselves; the barrier makes the
  // voxels written here visible to image reads that follow.
  engine->SetMemoryBarrierBit(TMemoryBarrierFlag::ShaderImageAccessBarrierBit);
  if (TKarvonaTexture* voxels = GetTexture3D())
    voxels->ImageAccessable = true;
  // In the designer, frames whose count is a multiple of 30, such as 30 and 60, go without the
  // SkipRendering call.
  if (IsDesigning() && FrameCount() % 30 != 0)
    SkipRendering();
}
