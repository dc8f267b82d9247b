// The emissive blur: the composite renderer's glow, a blur of the emissive
// render target handed to it.
#pragma once

#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"

class TEmissiveBlurMaterial : public TBlurMaterial
{
public:
  using TBlurMaterial::TBlurMaterial;
  // The texture handed in, as it stands.
  TTexture* ResolveInputTexture(TContext3D& context) override;
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource
{
  KARVONA_CLASS(TEmissiveBlurMaterialSource, TBlurMaterialSource, "Karvona.Controller.Passes.EmissiveBlur")

public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassEmissiveBlur : public TKarvonaRenderPassBlur
{
  KARVONA_CLASS(TKarvonaRenderPassEmissiveBlur, TKarvonaRenderPassBlur, "Karvona.Controller.Passes.EmissiveBlur")

public:
  using TKarvonaRenderPassBlur::TKarvonaRenderPassBlur;

  // The material's input; null without a shader source.
  TTexture* GetEmissiveTexture() const;
  // Hands value to the material and clears the captured base texture;
  // nothing without a shader source.
  void SetEmissiveTexture(TTexture* value);
  bool IsInternalRenderPass() const override { return true; }
  TKarvonaRenderPassMaterialSource* CreateMaterialSource() override;
};
