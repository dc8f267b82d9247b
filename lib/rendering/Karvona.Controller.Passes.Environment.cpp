#include "lib/rendering/Karvona.Controller.Passes.Environment.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/fmx/Objects3D.h"
#include "platform/math/Scalars.h"

#include <algorithm>
#include <bit>

namespace
{
constexpr float FaceAngleOfView = 90;
constexpr float FaceNearPlane = 0.1f;
constexpr float FaceFarPlane = 1000;
// GL refuses storage with more levels than the size allows.
constexpr int MaxMipMapLevels = 9;

// One face per iteration: the camera's turn, the face it fills and the
// direction of its offset from the centre (scaled by that face's offset).
struct TFaceSetup
{
  TPoint3D Rotation;
  TKarvonaCubeMapFace Face;
  TPoint3D OffsetDirection;
};
const TFaceSetup FaceSetups[6] = {
  {{0, 180, 0}, TKarvonaCubeMapFace::NegativeZ, {0, 0, -1}},
  {{0, 0, 0}, TKarvonaCubeMapFace::PositiveZ, {0, 0, 1}},
  {{0, -90, 0}, TKarvonaCubeMapFace::NegativeX, {-1, 0, 0}},
  {{0, 90, 0}, TKarvonaCubeMapFace::PositiveX, {1, 0, 0}},
  {{90, 0, 0}, TKarvonaCubeMapFace::NegativeY, {0, -1, 0}},
  {{-90, 0, 0}, TKarvonaCubeMapFace::PositiveY, {0, 1, 0}},
};

int SquarePowerOfTwo(int value)
{
  return CeilToPowerOf(std::max(value, 1), 2);
}
} // namespace

TKarvonaRenderPassEnvironment::TKarvonaRenderPassEnvironment(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
  // A cube map that could not be made is not tried again at every frame:
  // the next map size or resize builds it.
  FRebuildAfterRaise = false;
}

// The camera (with its light) goes with the pass's components, the cube map
// with the renderer.
TKarvonaRenderPassEnvironment::~TKarvonaRenderPassEnvironment() = default;

void TKarvonaRenderPassEnvironment::InitDefaults()
{
  FMapSize = 128;
  TKarvonaRenderPassController::InitDefaults();
  Set_Type(TRenderPassType::Pre);
  SetMethod(TRenderPassMethod::RenderListToFBO);
  SetRenderProc(TRenderPassRenderingProc::DefaultRendering);
  SetRendererFlags(TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
  SetIterations(6);
  FRecalcProjection = true;
  if (FCamera == nullptr)
  {
    FCamera = new TKarvonaCamera(this);
    FCamera->SetStored(false);
    FLight = new TKarvonaLight(FCamera);
    FLight->SetParent(FCamera);
    FLight->SetStored(false);
  }
  FCamera->SetAngleOfView(FaceAngleOfView);
  FCamera->Position().SetPoint(TPoint3D(0, 0, 0));
  FLightIndex = -1;
  FLight->SetEnabled(false);
  FLight->SetLightType(TLightType::Point);
  FLight->Position().SetPoint(TPoint3D(0, 0, 0));
  FIsDynamic = true;
  FUseEmbeddedLight = true;
}

TCamera* TKarvonaRenderPassEnvironment::Camera() const
{
  return FCamera;
}

TLight* TKarvonaRenderPassEnvironment::EmbeddedLight() const
{
  return FLight;
}

// Placement.

TPoint3D TKarvonaRenderPassEnvironment::Position() const
{
  return FCamera != nullptr ? FCamera->AbsolutePosition() : TPoint3D(0, 0, 0);
}

void TKarvonaRenderPassEnvironment::SetPosition(const TPoint3D& value)
{
  // The camera's position handler may free the camera, this pass or its
  // owners.
  const TGuarded<TKarvonaRenderPassEnvironment> self(this);
  if (FCamera != nullptr)
    FCamera->SetAbsolutePosition(value);
  if (self)
    InvalidateEnvironment();
}

void TKarvonaRenderPassEnvironment::SetTarget(TControl3D* value)
{
  if (FTarget != nullptr && FTarget != value)
    ReleaseIgnored(FTarget);
  FTarget = value;
  if (value != nullptr)
    IgnoreControl(value);
}

void TKarvonaRenderPassEnvironment::ReleaseIgnored(TControl3D* control)
{
  IgnoredControls().Remove(control);
  for (int i = 0; i < control->ComponentCount(); ++i)
    if (auto* owned = dynamic_cast<TControl3D*>(control->Components(i)))
      ReleaseIgnored(owned);
}

void TKarvonaRenderPassEnvironment::SetCenterOffsets(float front, float back, float left, float right, float top,
                                                     float bottom)
{
  FCenterOffset = {front, back, left, right, top, bottom};
}

void TKarvonaRenderPassEnvironment::SetCenterOffsets(float offset)
{
  FCenterOffset.fill(offset);
}

void TKarvonaRenderPassEnvironment::InvalidateEnvironment()
{
  if (Renderer() != nullptr && Viewport() != nullptr && !GetEnabled())
    SetEnabled(true);
}

// Size and renderer.

void TKarvonaRenderPassEnvironment::SetMapSize(int value)
{
  SetViewportSize({value, value});
}

void TKarvonaRenderPassEnvironment::SetViewportSize(const TPoint& value)
{
  FMapSize = SquarePowerOfTwo(std::max(value.X, value.Y));
  FRecalcProjection = true;
  TKarvonaRenderPassController::SetViewportSize({FMapSize, FMapSize});
}

void TKarvonaRenderPassEnvironment::CreateRenderer()
{
  SetRendererFlags(TRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
  // Linking a viewport takes over its size; the faces keep theirs.
  SetViewportSizeAndScaleWithoutResize(nullptr, {FMapSize, FMapSize}, ViewportScale());
  SetOverwriteViewportSize(true);
  // The build may free this pass (its composite-texture step).
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::CreateRenderer();
  if (self && !FIsDynamic)
    InvalidateEnvironment();
}

void TKarvonaRenderPassEnvironment::ResizeRenderer(const TPoint& size, float scale)
{
  TContext3D* before = Renderer() != nullptr ? Renderer()->SharedContext() : nullptr;
  // A rebuild may free this pass (a subclass's composite-texture step).
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::ResizeRenderer(size, scale);
  if (!self)
    return;
  // A new size makes a new context; the viewport's pass record must not keep
  // the freed one.
  if (Renderer() != nullptr && Renderer()->SharedContext() != before && Viewport() != nullptr && !Id().empty())
  {
    RemoveFromViewport(Id(), Id());
    UpdateRenderPass();
  }
  if (!FIsDynamic)
    InvalidateEnvironment();
}

void TKarvonaRenderPassEnvironment::CreateCompositeTexture(TObject*, const TPoint& size, float scale,
                                                           TKarvonaTextureBitmap*& texture)
{
  auto* cube = new TKarvonaTextureBitmap(size.X, size.Y);
  cube->KeepPrivate();
  cube->BeginSetup();
  try
  {
    cube->Kind = TKarvonaTextureKind::CubeMap;
    const int edge = std::max(std::min(size.X, size.Y), 1);
    cube->MipMapLevels = std::min(MaxMipMapLevels, int(std::bit_width(unsigned(edge))));
    cube->Style = {TTextureStyle::MipMaps, TTextureStyle::RenderTarget};
    cube->MinFilter = TTextureFilter::Linear;
    cube->SetBitmapScale(scale);
  }
  catch (...)
  {
    cube->EndSetup();
    delete cube;
    throw;
  }
  cube->EndSetup();
  texture = cube;
  if (TTexture* engineTexture = cube->Texture())
    engineTexture->SetTextureScale(scale);
}

TKarvonaTextureBitmap* TKarvonaRenderPassEnvironment::CubeMap() const
{
  TKarvonaTextureBitmap* composite = Renderer() != nullptr ? Renderer()->CompositeTexture() : nullptr;
  return composite != nullptr && composite->Kind == TKarvonaTextureKind::CubeMap ? composite : nullptr;
}

TTexture* TKarvonaRenderPassEnvironment::GetOutputTexture()
{
  TKarvonaTextureBitmap* cube = CubeMap();
  return cube != nullptr ? cube->Texture() : nullptr;
}

// Matrices.

TMatrix3D TKarvonaRenderPassEnvironment::GetViewMatrix(TContext3D*)
{
  FView = FCamera != nullptr ? FCamera->CameraMatrix() : TMatrix3D::Identity();
  return FView;
}

TMatrix3D TKarvonaRenderPassEnvironment::GetProjectionMatrix(TContext3D*)
{
  if (!FRecalcProjection)
    return FProjection;
  if (OverwriteViewportSize())
  {
    const float angle = FCamera != nullptr ? FCamera->AngleOfView() : FaceAngleOfView;
    FProjection = TMatrix3D::CreatePerspectiveFovRH(DegToRad(angle), 1, FaceNearPlane, FaceFarPlane);
    FRecalcProjection = false;
  }
  else if (TKarvonaContext* own = RendererContext())
  {
    FProjection = own->CurrentProjectionMatrix();
    FRecalcProjection = false;
  }
  return FProjection;
}

void TKarvonaRenderPassEnvironment::SetupMatrices(TContext3D& context)
{
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    return;
  const TMatrix3D view = GetViewMatrix(engine);
  const TMatrix3D projection = GetProjectionMatrix(engine);
  engine->SetCameraMatrix(view);
  engine->SetCameraAngleOfView(FCamera != nullptr ? FCamera->AngleOfView() : FaceAngleOfView);
  engine->SetProjectionMatrix(projection);
  FTextureMatrix = view * projection;
}

// Per frame and per face.

void TKarvonaRenderPassEnvironment::BeginRenderPassRendering(TContext3D& context, TAlphaColor fill, float depth,
                                                            uint32_t stencil)
{
  TKarvonaContext* own = RendererContext();
  if (own == nullptr)
    return;
  FStoredCameraPos = FCamera != nullptr ? FCamera->Position().Point() : TPoint3D(0, 0, 0);
  FStoredTargetPos = FTarget != nullptr ? FStoredCameraPos + FTarget->AbsolutePosition() : FStoredCameraPos;
  // The frame start applies the viewport's lights, which replaces the
  // context's list: the embedded light joins afterwards.
  TKarvonaRenderPassController::BeginRenderPassRendering(context, fill, depth, stencil);
  if (FUseEmbeddedLight && FLight != nullptr)
  {
    FLight->SetEnabled(true);
    FLightIndex = own->AddLight(FLight->LightDescriptionEx());
  }
}

void TKarvonaRenderPassEnvironment::AttachCurrentFace(TKarvonaContext& context)
{
  TKarvonaTextureBitmap* cube = CubeMap();
  if (cube == nullptr)
    return;
  TTexture* texture = cube->Texture();
  // The frame buffer keeps an attached texture as it is; only a fresh
  // attachment takes the new face.
  TFrameBufferObject* fbo = context.DefaultFrameBuf();
  if (fbo == nullptr || fbo->GetTextureByRenderTarget(TRenderTarget::Color_0) != texture)
    return;
  fbo->DetachTexture(texture);
  context.AttachTextureToDefaultBuffer(texture, TRenderTarget::Color_0);
}

void TKarvonaRenderPassEnvironment::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  if (FCamera == nullptr || count < 0 || count > 5)
    return;
  const TFaceSetup& setup = FaceSetups[count];
  const TPoint3D at = FStoredTargetPos + setup.OffsetDirection * FCenterOffset[size_t(count)];
  // The camera's position handlers may free the camera, this pass or the
  // viewport.
  const TGuarded<TKarvonaCamera> camera(FCamera.Get());
  camera->BeginUpdate();
  try
  {
    camera->ResetRotationAngle();
    camera->RotationAngle().SetPoint(setup.Rotation);
    if (camera)
      camera->Position().SetPoint(at);
  }
  catch (...)
  {
    if (camera)
      camera->EndUpdate();
    throw;
  }
  if (camera)
    camera->EndUpdate();
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (TKarvonaTextureBitmap* cube = CubeMap())
  {
    cube->SetAttachedCubeMapFace(setup.Face);
    if (context != nullptr)
      AttachCurrentFace(*context);
  }
  if (context != nullptr)
    SetupMatrices(*context);
}

void TKarvonaRenderPassEnvironment::EndSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::EndSetup(count, pass);
  if (!self)
    return;
  // Disabling here would make the pass record skip the frame end (light,
  // camera, renderer binding, mip maps): it happens after the frame.
  if (!FIsDynamic && count > 4)
    FDisableAfterFrame = true;
}

void TKarvonaRenderPassEnvironment::EndRenderPassRendering(TContext3D& context)
{
  TKarvonaRenderPassController::EndRenderPassRendering(context);
  if (RendererContext() == nullptr)
    return;
  if (FCamera != nullptr)
  {
    // The camera's position handler may free this pass or the viewport.
    const TGuarded<TKarvonaRenderPassController> self(this);
    FCamera->Position().SetPoint(FStoredCameraPos);
    if (!self)
      return;
  }
  TKarvonaContext* own = RendererContext();
  if (own == nullptr)
    return;
  if (FUseEmbeddedLight && FLight != nullptr)
  {
    // The composite step of a forward renderer hands the pass's context the
    // viewport's state, lights included: the light may be gone already.
    if (FLightIndex >= 0 && FLightIndex < int(own->ShaderLights().size()))
      own->RemoveLight(FLightIndex);
    FLightIndex = -1;
    FLight->SetEnabled(false);
  }
  TMemoryBarrierFlags all;
  for (int i = 0; i <= int(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i)
    all.Include(TMemoryBarrierFlag(i));
  own->SetMemoryBarrierBits(all);
  if (TKarvonaTextureBitmap* cube = CubeMap())
    if (auto* engineTexture = dynamic_cast<TKarvonaTexture*>(cube->Texture()))
      engineTexture->GenerateMipMap();
  if (FDisableAfterFrame)
  {
    FDisableAfterFrame = false;
    SetEnabled(false);
  }
}
