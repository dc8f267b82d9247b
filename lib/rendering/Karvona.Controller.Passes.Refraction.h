// The refraction pass for transparent surfaces such as water: before the
// main pass it draws the render list, with the objects' own materials and
// from the current camera, into its renderer, optionally clipped at the
// refracting surface. Besides the colour image it hands out the renderer's
// position target as a depth source.
#pragma once

#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.h"
#include "platform/fmx/Position3D.h"

#include <set>
#include <string>

class TKarvonaRenderPassRefraction : public TKarvonaRenderPassController, public IKarvonaPassMatrixSource
{
  KARVONA_CLASS(TKarvonaRenderPassRefraction, TKarvonaRenderPassController, "Karvona.Controller.Passes.Refraction")

public:
  TKarvonaRenderPassRefraction(TComponent* owner, const std::string& id = "");

  bool ClippingEnabled() const { return FClippingEnabled; }
  void SetClippingEnabled(bool value) { FClippingEnabled = value; }
  // A point of the surface plane.
  TPosition3D& SurfacePosition() { return FSurfacePosition; }
  void SetSurfacePosition(const TPoint3D& value) { FSurfacePosition.SetPoint(value); }
  // The surface's normal; every write is normalised.
  TPosition3D& SurfaceNormal() { return FSurfaceNormal; }
  void SetSurfaceNormal(const TPoint3D& value) { FSurfaceNormal.SetPoint(value); }
  // Added to the plane's distance term.
  float SurfaceCutOff() const { return FSurfaceCutOff; }
  void SetSurfaceCutOff(float value) { FSurfaceCutOff = value; }
  // The clip plane the surface gives: n and -(p . n) + cut-off.
  TPlaneF SurfacePlane() const;

  // The composite renderer's position target; null without a renderer or
  // with a legacy renderer.
  TTexture* OutputDepthTexture() const { return GetOutputDepthTexture(); }
  virtual TTexture* GetOutputDepthTexture() const;
  // The bias matrix whatever useBias says: the material projects with the
  // camera it draws with.
  TMatrix3D GetTextureMatrix(TContext3D& context, bool useBias) override;
  // IKarvonaPassMatrixSource: the controller's own input pass.
  IRenderPassController* GetInputPass() override { return TKarvonaRenderPassController::GetInputPass(); }
  // The viewport camera's view and the base projection into the pass and
  // the context. Nothing without an engine context.
  virtual void SetupMatrices(TContext3D& context);

protected:
  void InitDefaults() override;
  void BeginSetup(int count, TRenderPass& pass) override;
  void EndSetup(int count, TRenderPass& pass) override;

private:
  bool FClippingEnabled = true;
  TPosition3D FSurfacePosition;
  TPosition3D FSurfaceNormal{TPoint3D(0, 1, 0)};
  float FSurfaceCutOff = 0;
  // Errors already logged: a failing setup repeats every frame.
  std::set<std::string> FReportedErrors;
};
