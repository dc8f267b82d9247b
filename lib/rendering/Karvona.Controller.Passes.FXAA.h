// FXAA: fast approximate anti-aliasing of the deferred composite's image,
// repeated for a number of steps; the composite renderer's last pass.
#pragma once

#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"

class TFXAAMaterial : public TKarvonaRenderPassMaterial
{
public:
  // Made through TMaterial::Create<TFXAAMaterial>(source).
  explicit TFXAAMaterial(TKarvonaRenderPassMaterialSource* source);

  // Not owned: reads nil once the texture goes. Setting signals a material
  // change in every case.
  TTexture* InputTexture() const { return FInputTexture.Get(); }
  void SetInputTexture(TTexture* value);
  // The texture to smooth: the one set, else the input pass's output
  // (kept until it goes: a resize takes the new one), else the image of the
  // renderer the pass follows.
  virtual TTexture* ResolveInputTexture(TContext3D& context);

  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;

private:
  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr;
  TGuarded<TTexture> FInputTexture;
};

class TFXAAMaterialSource : public TKarvonaRenderPassMaterialSource
{
  KARVONA_CLASS(TFXAAMaterialSource, TKarvonaRenderPassMaterialSource, "Karvona.Controller.Passes.FXAA")

public:
  explicit TFXAAMaterialSource(TKarvonaRenderPassController* ownerPass);

  TFXAAMaterial& FXAAMaterial() { return static_cast<TFXAAMaterial&>(*Material()); }
  // Hands the input pass's output to the material; nothing without one.
  void UpdateInputTexture(TObject* sender) override;

protected:
  TMaterial* CreateMaterial() override;
  void DropInputPassTexture(TTexture* texture) override;

private:
  TContextResetSubscription FContextReset;
};

class TKarvonaRenderPassFXAA : public TKarvonaRenderPassController
{
  KARVONA_CLASS(TKarvonaRenderPassFXAA, TKarvonaRenderPassController, "Karvona.Controller.Passes.FXAA")

public:
  explicit TKarvonaRenderPassFXAA(TComponent* owner, const std::string& id = "");
  ~TKarvonaRenderPassFXAA() override;

  TFXAAMaterial& FXAAMaterial() const;
  // The composite image the first iteration smooths; nothing before the
  // pass has a shader source.
  void SetCompositeInputTexture(TTexture* texture);
  // The finished image: the renderer's composite texture.
  virtual TTexture* GetFinalOutputTexture();
  TTexture* BaseTexture() const { return FBaseTexture.Get(); }
  bool IsInternalRenderPass() const override { return true; }

  virtual TKarvonaRenderPassMaterialSource* CreateMaterialSource();

protected:
  void InitDefaults() override;
  void CreateRenderer() override;
  void BeginSetup(int count, TRenderPass& pass) override;
  void EndSetup(int count, TRenderPass& pass) override;
  void BeforeDestruction() override;

private:
  // Another pass's or renderer's image, which a resize replaces.
  TGuarded<TTexture> FBaseTexture;
  TPassPingPong FTargets;
};
