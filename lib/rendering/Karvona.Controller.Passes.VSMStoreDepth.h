// The variance shadow map's store-depth pass: from one light, the first two
// moments of the depth into a two-channel half-float map, which a material
// samples to estimate how much of a fragment is lit.
#pragma once

#include "lib/rendering/Karvona.Controller.Passes.SMStoreDepth.h"

class TVSMStoreDepthMaterial : public TCustomDepthMaterial
{
public:
  using TCustomDepthMaterial::TCustomDepthMaterial;

protected:
  // Only the moments program pair; the depth method has no effect.
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;
};

class TVSMStoreDepthMaterialSource : public TCustomDepthMaterialSource, public TShadowLightHolder
{
  KARVONA_CLASS(TVSMStoreDepthMaterialSource, TCustomDepthMaterialSource, "Karvona.Controller.Passes.VSMStoreDepth")

public:
  using TCustomDepthMaterialSource::TCustomDepthMaterialSource;

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassVSMStoreDepth : public TKarvonaRenderPassCustomDepth
{
  KARVONA_CLASS(TKarvonaRenderPassVSMStoreDepth, TKarvonaRenderPassCustomDepth,
                "Karvona.Controller.Passes.VSMStoreDepth")

public:
  using TKarvonaRenderPassCustomDepth::TKarvonaRenderPassCustomDepth;

  // Null without a shader source; writes are then ignored.
  TLight* Light() const { return ShadowPassLight(*this); }
  void SetLight(TLight* value) { SetShadowPassLight(*this, value); }

  // The pass takes no input pass.
  void SetInputPass(TKarvonaRenderPassController*) override {}
  // The light's view, as the shadow-map pass computes it.
  TMatrix3D GetViewMatrix(TContext3D* context) override;
  using TKarvonaRenderPassCustomDepth::GetViewMatrix;

protected:
  void InitDefaults() override;
  TKarvonaRenderPassMaterialSource* CreateMaterialSource() override;
  void CreateCompositeTexture(TObject* sender, const TPoint& size, float scale,
                              TKarvonaTextureBitmap*& texture) override;
  void BeginSetup(int count, TRenderPass& pass) override;
  // Leaves depth test and depth write off for what follows.
  void EndSetup(int count, TRenderPass& pass) override;
};
