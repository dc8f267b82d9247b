// The global-illumination blur: the composite renderer's blur of the
// global-illumination pass's output, which it takes from that pass instead
// of from an input pass.
#pragma once

#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"

class TGlobalIllumBlurMaterial : public TBlurMaterial
{
public:
  // BlurAmount starts at 1.
  explicit TGlobalIllumBlurMaterial(TKarvonaRenderPassMaterialSource* source);
  // The texture handed in, as it stands.
  TTexture* ResolveInputTexture(TContext3D& context) override;
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource
{
  KARVONA_CLASS(TGlobalIllumBlurMaterialSource, TBlurMaterialSource, "Karvona.Controller.Passes.GlobalIllumBlur")

public:
  using TBlurMaterialSource::TBlurMaterialSource;

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassGlobalIllumBlur : public TKarvonaRenderPassBlur
{
  KARVONA_CLASS(TKarvonaRenderPassGlobalIllumBlur, TKarvonaRenderPassBlur,
                "Karvona.Controller.Passes.GlobalIllumBlur")

public:
  using TKarvonaRenderPassBlur::TKarvonaRenderPassBlur;

  TKarvonaRenderPassController* GetGlobalIllumPass() const { return FGlobalIllumPass.Get(); }
  // Stores the pass and hands its output to the material.
  void SetGlobalIllumPass(TKarvonaRenderPassController* value);
  // Hands the global-illumination pass's output to the material (with a
  // shader source and a pass) and clears the captured base texture.
  void ApplyGlobalIllumTexture();
  // The next begin setup fetches the pass's output again.
  void UpdateTexture() { FDoUpdateTexture = true; }
  bool IsInternalRenderPass() const override { return true; }
  TKarvonaRenderPassMaterialSource* CreateMaterialSource() override;
  void Notification(TComponent* component, TOperation operation) override;

protected:
  void BeginSetup(int count, TRenderPass& pass) override;

private:
  TComponentRef<TKarvonaRenderPassController> FGlobalIllumPass{this};
  bool FDoUpdateTexture = false;
};
