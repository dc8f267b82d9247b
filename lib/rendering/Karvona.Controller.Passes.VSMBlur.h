// The variance shadow map's blur: the blur pass over the moments a
// store-depth pass wrote, softening the shadow's edge. The blurred moments
// stay half floats, since their difference (the variance) is usually far
// below what 8 bits per channel resolve.
#pragma once

#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"

class TVSMBlurMaterial : public TBlurMaterial
{
public:
  explicit TVSMBlurMaterial(TKarvonaRenderPassMaterialSource* source);
};

class TVSMBlurMaterialSource : public TBlurMaterialSource
{
  KARVONA_CLASS(TVSMBlurMaterialSource, TBlurMaterialSource, "Karvona.Controller.Passes.VSMBlur")

public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassVSMBlur : public TKarvonaRenderPassBlur, public IKarvonaPassMatrixSource
{
  KARVONA_CLASS(TKarvonaRenderPassVSMBlur, TKarvonaRenderPassBlur, "Karvona.Controller.Passes.VSMBlur")

public:
  using TKarvonaRenderPassBlur::TKarvonaRenderPassBlur;

  // The pass whose moments are blurred: the input pass. It runs before this
  // pass in a frame, and is forgotten when freed.
  TKarvonaRenderPassController* VSMStoreDepth() const;
  void SetVSMStoreDepth(TKarvonaRenderPassController* value) { SetInputPass(value); }

  TKarvonaRenderPassMaterialSource* CreateMaterialSource() override;

  // IKarvonaPassMatrixSource: the controller's own answers.
  TMatrix3D GetTextureMatrix(TContext3D& context, bool useBias) override
  {
    return TKarvonaRenderPassBlur::GetTextureMatrix(context, useBias);
  }
  IRenderPassController* GetInputPass() override { return TKarvonaRenderPassBlur::GetInputPass(); }

protected:
  void InitDefaults() override;
  void CreateCompositeTexture(TObject* sender, const TPoint& size, float scale,
                              TKarvonaTextureBitmap*& texture) override;
};
