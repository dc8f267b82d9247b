// The planar-mirror pass: before the main pass it draws the render list,
// with the objects' own materials, from the mirror image of the camera in a
// plane, clipped at that plane, into its renderer's composite texture. A
// reflective material samples that texture through the pass's texture
// matrix.
#pragma once

#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.h"
#include "platform/fmx/Position3D.h"

class TCamera;
class TControl3D;
class TKarvonaCamera;
class TKarvonaContext;

class TKarvonaRenderPassReflection : public TKarvonaRenderPassController, public IKarvonaPassMatrixSource
{
  KARVONA_CLASS(TKarvonaRenderPassReflection, TKarvonaRenderPassController, "Karvona.Controller.Passes.Reflection")

public:
  TKarvonaRenderPassReflection(TComponent* owner, const std::string& id = "");
  ~TKarvonaRenderPassReflection() override;

  // The camera that is mirrored; when unset it becomes the viewport's
  // current camera at the first begin setup.
  TCamera* Camera() const { return FOrigCamera.Get(); }
  void SetCamera(TCamera* value);
  // When set, the mirror plane follows its (local) position every frame.
  TControl3D* Target() const { return FTarget.Get(); }
  void SetTarget(TControl3D* value);
  // A point of the mirror plane.
  TPosition3D& MirrorPosition() { return FMirrorPosition; }
  void SetMirrorPosition(const TPoint3D& value) { FMirrorPosition.SetPoint(value); }
  // The plane's normal, towards the side the mirror is seen from; every
  // write is normalised.
  TPosition3D& MirrorNormal() { return FMirrorNormal; }
  void SetMirrorNormal(const TPoint3D& value) { FMirrorNormal.SetPoint(value); }
  // The mirror's extent, which sets the angle of view of the mirrored camera.
  float MirrorSize() const { return FMirrorSize; }
  void SetMirrorSize(float value) { FMirrorSize = value; }
  // The angle of view (degrees) handed to the context while the pass draws.
  float AngleOfView() const { return FAngleOfView; }
  // The camera that stands at the mirrored position while the pass draws.
  TKarvonaCamera* PassCamera() const { return FPassCamera.get(); }

  // The mirrored view, recomputed once per iteration.
  TMatrix3D GetViewMatrix(TContext3D* context) override;
  using TKarvonaRenderPassController::GetViewMatrix;
  // The projection stored with the mirrored view; the context's current
  // projection before the first one.
  TMatrix3D GetProjectionMatrix(TContext3D* context) override;
  using TKarvonaRenderPassController::GetProjectionMatrix;
  TMatrix3D GetCurrentModelViewProjectionMatrix() override;
  // View, angle and projection into the pass and the context; the texture
  // matrix becomes view x projection. Nothing without an engine context.
  virtual void SetupMatrices(TContext3D& context);

  // Gives the viewport its camera back also when a draw raised between
  // begin and end setup.
  void EndRenderPassRendering(TContext3D& context) override;
  void Notification(TComponent* component, TOperation operation) override;

  // IKarvonaPassMatrixSource: the controller's own answers.
  TMatrix3D GetTextureMatrix(TContext3D& context, bool useBias) override
  {
    return TKarvonaRenderPassController::GetTextureMatrix(context, useBias);
  }
  IRenderPassController* GetInputPass() override { return TKarvonaRenderPassController::GetInputPass(); }

protected:
  void InitDefaults() override;
  void BeginSetup(int count, TRenderPass& pass) override;
  void EndSetup(int count, TRenderPass& pass) override;

private:
  // The mirrored eye for a camera at eye looking along direction; false when
  // the mirror is seen from behind or edge-on.
  bool ComputeMirrorCamera(const TPoint3D& eye, const TPoint3D& direction, TContext3D* context,
                           TPoint3D& mirroredEye);
  // The matrix the viewport's frame started with (the main context holds it).
  TMatrix3D FrameCameraMatrix(TContext3D* context) const;
  float CurrentCameraAngle() const;
  void RestoreViewportCamera();

  TObjectPtr<TKarvonaCamera> FPassCamera;
  TComponentRef<TCamera> FOrigCamera{this};
  TComponentRef<TControl3D> FTarget{this};
  // The viewport's Camera before the pass put its own camera there.
  TComponentRef<TCamera> FSavedViewportCamera{this};
  bool FSwappedViewportCamera = false;
  float FAngleOfView = 45;
  TPosition3D FMirrorPosition;
  TPosition3D FMirrorNormal{TPoint3D(0, -1, 0)};
  float FMirrorSize = 10;
  TMatrix3D FMirrorView = TMatrix3D::Identity();
  TMatrix3D FMirrorProjection = TMatrix3D::Identity();
  bool FHasMirrorProjection = false;
  bool FRecalcMirrorView = true;
};
