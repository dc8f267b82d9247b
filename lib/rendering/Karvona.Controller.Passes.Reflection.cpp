#include "lib/rendering/Karvona.Controller.Passes.Reflection.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Camera.h"
#include "platform/fmx/Objects3D.h"
#include "platform/math/Scalars.h"

#include <cmath>

namespace
{
const TMatrix3D FlipY = TMatrix3D::CreateScaling(TPoint3D(1, -1, 1));
} // namespace

TKarvonaRenderPassReflection::TKarvonaRenderPassReflection(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
  FMirrorPosition.SetOwner(this);
  FMirrorNormal.SetOwner(this);
  // Every write of the normal, also one axis at a time, keeps it a unit vector.
  FMirrorNormal.OnChange = [this] { FMirrorNormal.SetPointNoChange(FMirrorNormal.Point().Normalize()); };
}

TKarvonaRenderPassReflection::~TKarvonaRenderPassReflection() = default;

void TKarvonaRenderPassReflection::InitDefaults()
{
  TKarvonaRenderPassController::InitDefaults();
  if (!FPassCamera)
  {
    FPassCamera.reset(new TKarvonaCamera(nullptr));
    FPassCamera->SetStored(false);
    FreeNotification(FPassCamera.get());
  }
  Set_Type(TRenderPassType::Pre);
  SetMethod(TRenderPassMethod::RenderListToFBO);
  SetMirrorPosition(TPoint3D(0, 0, 0));
  SetMirrorNormal(TPoint3D(0, -1, 0));
  FMirrorSize = 10;
  FAngleOfView = 45;
}

void TKarvonaRenderPassReflection::SetCamera(TCamera* value)
{
  FOrigCamera = value;
}

void TKarvonaRenderPassReflection::SetTarget(TControl3D* value)
{
  FTarget = value;
}

void TKarvonaRenderPassReflection::Notification(TComponent* component, TOperation operation)
{
  TKarvonaRenderPassController::Notification(component, operation);
  if (operation != opRemove)
    return;
  if (FPassCamera && component == FPassCamera.get())
    (void)FPassCamera.release(); // freed by whoever removes it
}

// Matrices.

TMatrix3D TKarvonaRenderPassReflection::FrameCameraMatrix(TContext3D* context) const
{
  // The viewport stores the frame's camera on its main context; the pass's
  // own context never receives it.
  if (Viewport() != nullptr && Viewport()->MainPassRenderer() != nullptr)
    if (auto* main = dynamic_cast<TKarvonaContext*>(Viewport()->MainPassRenderer()->SharedContext()))
      return main->OriginalCameraMatrix();
  if (auto* engine = dynamic_cast<TKarvonaContext*>(context))
    return engine->OriginalCameraMatrix();
  return TMatrix3D::Identity();
}

float TKarvonaRenderPassReflection::CurrentCameraAngle() const
{
  TCamera* current = Viewport() != nullptr ? Viewport()->GetCurrentCamera() : nullptr;
  return current != nullptr ? current->AngleOfView() : FAngleOfView;
}

bool TKarvonaRenderPassReflection::ComputeMirrorCamera(const TPoint3D& eye, const TPoint3D& direction,
                                                       TContext3D* context, TPoint3D& mirroredEye)
{
  const TPoint3D p = FMirrorPosition.Point();
  const TPoint3D n = FMirrorNormal.Point();
  const TPoint3D d = direction.Normalize();
  // Aim at the point where the view ray meets the plane, else at the mirror's
  // own point.
  TPoint3D hit = p;
  const float q = d.DotProduct(n);
  if (std::fabs(q) > 1e-30f)
  {
    const float t = (p - eye).DotProduct(n) / q;
    if (t > 0)
      hit = eye + d * t;
  }
  TPoint3D toHit = hit - eye;
  const float distance = toHit.Length();
  toHit = toHit.Normalize();
  const TPoint3D unitNormal = n.Normalize();
  // Seen from behind, edge-on, or from a point on the plane.
  if ((-unitNormal).DotProduct(toHit) <= 0)
    return false;
  const TPoint3D reflected = toHit - unitNormal * (2 * toHit.DotProduct(unitNormal));
  mirroredEye = hit - reflected * distance;
  FAngleOfView = RadToDeg(2 * std::atan((FMirrorSize / 2) / distance));
  if (context != nullptr)
  {
    FMirrorProjection = context->CurrentProjectionMatrix();
    FHasMirrorProjection = true;
  }
  FMirrorView = TMatrix3D::CreateLookAtRH(mirroredEye, hit, TPoint3D(0, 1, 0));
  return true;
}

TMatrix3D TKarvonaRenderPassReflection::GetViewMatrix(TContext3D* context)
{
  // Once per iteration: the computation moves the pass camera, so a second
  // run would mirror the mirrored camera back.
  if (!FRecalcMirrorView)
    return FMirrorView;
  FRecalcMirrorView = false;
  if (FPassCamera)
  {
    const TPoint3D eye = FPassCamera->AbsolutePosition();
    const TPoint3D direction = FPassCamera->Target() != nullptr ? FPassCamera->Target()->AbsolutePosition() - eye
                                                                : FPassCamera->AbsoluteDirection();
    TPoint3D mirroredEye;
    if (ComputeMirrorCamera(eye, direction, context, mirroredEye))
    {
      // The camera's position handler may free this pass: the view stands.
      const TMatrix3D view = FMirrorView;
      const TGuarded<TKarvonaRenderPassController> self(this);
      FPassCamera->SetAbsolutePosition(mirroredEye);
      if (!self)
        return view;
    }
    else
    {
      FMirrorView = FrameCameraMatrix(context) * FlipY;
      FAngleOfView = CurrentCameraAngle();
    }
  }
  else
  {
    FMirrorView = FlipY * FrameCameraMatrix(context);
    FAngleOfView = CurrentCameraAngle();
  }
  return FMirrorView;
}

TMatrix3D TKarvonaRenderPassReflection::GetProjectionMatrix(TContext3D* context)
{
  if (FHasMirrorProjection)
    return FMirrorProjection;
  if (context != nullptr)
    return context->CurrentProjectionMatrix();
  if (TKarvonaContext* own = RendererContext())
    return own->CurrentProjectionMatrix();
  return TMatrix3D::Identity();
}

TMatrix3D TKarvonaRenderPassReflection::GetCurrentModelViewProjectionMatrix()
{
  TKarvonaContext* context = RendererContext();
  return context != nullptr ? context->CurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

void TKarvonaRenderPassReflection::SetupMatrices(TContext3D& context)
{
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    return;
  // Placing the pass camera tells its handlers, which may free this pass or
  // the context (with the viewport).
  const TGuarded<TKarvonaRenderPassController> self(this);
  const TGuarded<TKarvonaContext> live(engine);
  const TMatrix3D view = GetViewMatrix(engine);
  if (!self || !live)
    return;
  const TMatrix3D projection = GetProjectionMatrix(engine);
  engine->SetCameraMatrix(view);
  engine->SetCameraAngleOfView(FAngleOfView);
  // The image is drawn with the projection the texture matrix maps with, so
  // a material samples the mirror where it was drawn.
  engine->SetProjectionMatrix(projection);
  FTextureMatrix = view * projection;
}

// Per iteration.

void TKarvonaRenderPassReflection::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  FRecalcMirrorView = true;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  if (FTarget != nullptr)
  {
    // The plane's handler may free this pass or the viewport.
    SetMirrorPosition(FTarget->Position().Point());
    if (!self)
      return;
    context = RendererContext();
    if (context == nullptr)
      return;
  }
  // Taking and swapping cameras tells their handlers, which may free this
  // pass, the viewport or the context.
  const auto gone = [&] { return !self || (context = RendererContext()) == nullptr || Viewport() == nullptr; };
  if (TKarvonaViewport* viewport = Viewport())
  {
    if (FOrigCamera == nullptr && viewport->GetCurrentCamera() != FPassCamera.get())
      SetCamera(viewport->GetCurrentCamera());
    if (FOrigCamera != nullptr && FPassCamera)
    {
      FPassCamera->AssignFrom(FOrigCamera);
      if (gone())
        return;
      if (!FSwappedViewportCamera)
      {
        FSavedViewportCamera = viewport->GetCamera();
        FSwappedViewportCamera = true;
      }
      viewport->ExchangeCamera(FPassCamera.get());
      if (gone())
        return;
    }
  }
  if (FPassCamera)
  {
    context->SetCameraMatrix(FPassCamera->CameraMatrix());
    context->SetCameraAngleOfView(FPassCamera->AngleOfView());
  }
  context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
  const TPoint3D p = FMirrorPosition.Point();
  const TPoint3D n = FMirrorNormal.Point();
  context->ActivateClipPlane(0, TPlaneF::Create(n, -p.DotProduct(n)));
  SetupMatrices(*context);
}

void TKarvonaRenderPassReflection::EndSetup(int count, TRenderPass& pass)
{
  if (TKarvonaContext* context = RendererContext())
  {
    context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
    RestoreViewportCamera();
  }
  TKarvonaRenderPassController::EndSetup(count, pass);
}

void TKarvonaRenderPassReflection::RestoreViewportCamera()
{
  if (FSwappedViewportCamera && Viewport() != nullptr)
    Viewport()->ExchangeCamera(FSavedViewportCamera);
  FSwappedViewportCamera = false;
  FSavedViewportCamera.Reset();
}

void TKarvonaRenderPassReflection::EndRenderPassRendering(TContext3D& context)
{
  RestoreViewportCamera();
  TKarvonaRenderPassController::EndRenderPassRendering(context);
}
