/*
 * Prepares the renderer's context for each iteration of the refraction image and puts it back
 * afterwards. BeginSetup sets the render states and clip plane 0, then lets SetupMatrices load the
 * current view; EndSetup releases the plane again. Both call the base first and go on only if the
 * pass has survived its handler. A failure while preparing the context is logged once per message
 * and does not stop the frame.
 */
#include "lib/rendering/Karvona.Controller.Passes.Refraction.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

TKarvonaRenderPassRefraction::TKarvonaRenderPassRefraction(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
  FSurfacePosition.SetOwner(this);
  FSurfaceNormal.SetOwner(this);
  // Every write of the normal, also one axis at a time, keeps it a unit vector.
  FSurfaceNormal.OnChange = [this] { FSurfaceNormal.SetPointNoChange(FSurfaceNormal.Point().Normalize()); };
}

void TKarvonaRenderPassRefraction::InitDefaults()
{
  // The base defaults come first, so that the values below win over them.
  TKarvonaRenderPassController::InitDefaults();
  Set_Type(TRenderPassType::Pre);
  SetMethod(TRenderPassMethod::RenderListToFBO);
  FClippingEnabled = true;
  SetSurfacePosition(TPoint3D(0, 0, 0));
  SetSurfaceNormal(TPoint3D(0, 1, 0));
  FSurfaceCutOff = 0;
}

TPlaneF TKarvonaRenderPassRefraction::SurfacePlane() const
{
  const TPoint3D n = FSurfaceNormal.Point();
  // With the plane read as n.x + d = 0, position (0, 2, 0), normal (0, 1, 0) and cut-off 0.5 give
  // d = -1.5, a plane at y = 1.5. A positive cut-off therefore shifts the plane against the
  // normal, by exactly that distance because the normal has unit length.
  return TPlaneF::Create(n, -FSurfacePosition.Point().DotProduct(n) + FSurfaceCutOff);
}

TTexture* TKarvonaRenderPassRefraction::GetOutputDepthTexture() const
{
  // The cast yields null for a missing renderer as well as for one of another kind, so one test
  // covers both.
  auto* composite = dynamic_cast<TCompositeRenderer*>(Renderer());
  return composite != nullptr ? composite->PositionTexture() : nullptr;
}

TMatrix3D TKarvonaRenderPassRefraction::GetTextureMatrix(TContext3D&, bool)
{
  return FBiasMatrix;
}

void TKarvonaRenderPassRefraction::SetupMatrices(TContext3D& context)
{
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    return;
  const TMatrix3D projection = GetProjectionMatrix(engine);
  const TMatrix3D view = GetViewMatrix(engine);
  engine->SetCameraMatrix(view);
  // Without a viewport or a camera the context keeps the angle of view it already has.
  TCamera* camera = Viewport() != nullptr ? Viewport()->GetCurrentCamera() : nullptr;
  if (camera != nullptr)
    engine->SetCameraAngleOfView(camera->AngleOfView());
  // Row-vector order: a point is multiplied by the view first, then by the projection.
  FTextureMatrix = view * projection;
}

void TKarvonaRenderPassRefraction::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::BeginSetup(count, pass);
  if (!self)
    return;
  TKarvonaContext* context = RendererContext();
  if (context == nullptr)
    return;
  // The base call above lies outside this block, so an exception from it still reaches the caller.
  try
  {
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                               TContextState::csScissorOff, TContextState::csFrontFace});
    // Plane 0 is switched off explicitly when clipping is disabled, since one left active earlier
    // would cut this image as well.
    if (FClippingEnabled)
      context->ActivateClipPlane(0, SurfacePlane());
    else
      context->DeactivateClipPlane(0);
    SetupMatrices(*context);
  }
  catch (const Exception& error)
  {
    // The frame goes on; a dialog here would block every frame, and a log
    // line per frame would bury everything else.
    if (FReportedErrors.insert(error.Message()).second)
      Log.d("TKarvonaRenderPassRefraction.DoOnRenderPass: " + error.Message());
  }
}

void TKarvonaRenderPassRefraction::EndSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassController::EndSetup(count, pass);
  if (!self)
    return;
  // Fetched only after the base call, whose handler may have changed what the renderer offers.
  if (TKarvonaContext* context = RendererContext())
  {
    if (FClippingEnabled)
      context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
  }
}
