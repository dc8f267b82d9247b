// The blur pass: a post pass that blurs one input texture into its own
// renderer's composite texture with a radial (tone-mapped), a separable
// 17-tap "fast" or a separable 35-tap Gaussian program. It is the base of
// the global-illumination, emissive and variance-shadow-map blurs, which
// change only where the input comes from and a few defaults.
#pragma once

#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"

#include <cstdint>
#include <memory>

class TKarvonaRenderPassBlur;
class TKarvonaTexture;

enum class TPassBlurType : uint8_t
{
  RadialBlur,
  FastBlur,
  GaussianBlur,
};

enum class TPassBlurMode : uint8_t
{
  Horizontal,
  Vertical,
};

class TBlurMaterialSource;

class TBlurMaterial : public TKarvonaRenderPassMaterial
{
public:
  // Made through TMaterial::Create<T>(source); the programs are built in
  // DoInitialize.
  explicit TBlurMaterial(TKarvonaRenderPassMaterialSource* source);

  TPassBlurType BlurType() const { return FBlurType; }
  virtual void SetBlurType(TPassBlurType value) { FBlurType = value; }
  TPassBlurMode BlurMode() const { return FBlurMode; }
  void SetBlurMode(TPassBlurMode value) { FBlurMode = value; }
  float BlurAmount() const { return FBlurAmount; }
  // Kept within 0..15.
  virtual void SetBlurAmount(float value);
  // Not owned: reads nil once the texture goes. Setting signals a material
  // change in every case.
  TTexture* InputTexture() const { return FInputTexture.Get(); }
  void SetInputTexture(TTexture* value);
  float Exposure() const { return FExposure; }
  void SetExposure(float value) { FExposure = value; }

  // The texture to blur at this draw: the input pass's output when the
  // source has an input pass, else a texture handed in, else the image of
  // the renderer the pass follows. An odd ping-pong iteration reads what
  // the pass handed in (its previous result) as it stands.
  virtual TTexture* ResolveInputTexture(TContext3D& context);

  // The registered programs: vertex, radial, fast H/V, Gaussian H/V.
  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* RadialShader() const { return FPixelShader; }
  TContextShader* FastBlurH() const { return FFastBlurH; }
  TContextShader* FastBlurV() const { return FFastBlurV; }
  TContextShader* GaussBlurH() const { return FGaussBlurH; }
  TContextShader* GaussBlurV() const { return FGaussBlurV; }
  // The pixel program the next apply uses.
  TContextShader* ChoosePixelShader() const;

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;

  TBlurMaterialSource* BlurSource() const;
  TKarvonaRenderPassBlur* OwnerBlurPass() const;
  // Whether the owner pass draws an odd ping-pong iteration now.
  bool ReadsPreviousResult() const;

private:
  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr; // the radial program
  TPassBlurType FBlurType = TPassBlurType::RadialBlur;
  TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
  TContextShader* FFastBlurH = nullptr;
  TContextShader* FFastBlurV = nullptr;
  TContextShader* FGaussBlurH = nullptr;
  TContextShader* FGaussBlurV = nullptr;
  float FBlurAmount = 3;
  TGuarded<TTexture> FInputTexture;
  float FExposure = 1;
};

class TBlurMaterialSource : public TKarvonaRenderPassMaterialSource
{
  KARVONA_CLASS(TBlurMaterialSource, TKarvonaRenderPassMaterialSource, "Karvona.Controller.Passes.CustomBlur")

public:
  explicit TBlurMaterialSource(TKarvonaRenderPassController* ownerPass);

  TBlurMaterial& BlurMaterial() { return static_cast<TBlurMaterial&>(*Material()); }
  TPassBlurType BlurType() { return BlurMaterial().BlurType(); }
  void SetBlurType(TPassBlurType value) { BlurMaterial().SetBlurType(value); }
  float Exposure() { return BlurMaterial().Exposure(); }
  void SetExposure(float value) { BlurMaterial().SetExposure(value); }
  int Iteration() const { return FIteration; }
  void SetIteration(int value) { FIteration = value; }

  // Hands the input pass's output to the material; nothing without one.
  void UpdateInputTexture(TObject* sender) override;

protected:
  TMaterial* CreateMaterial() override;
  void DropInputPassTexture(TTexture* texture) override;

private:
  TContextResetSubscription FContextReset;
  int FIteration = 0;
};

class TKarvonaRenderPassBlur : public TKarvonaRenderPassController
{
  KARVONA_CLASS(TKarvonaRenderPassBlur, TKarvonaRenderPassController, "Karvona.Controller.Passes.CustomBlur")

public:
  explicit TKarvonaRenderPassBlur(TComponent* owner, const std::string& id = "");
  ~TKarvonaRenderPassBlur() override;

  TBlurMaterial& BlurMaterial() const;
  TPassBlurType BlurType() const { return BlurMaterial().BlurType(); }
  // Radial blurs run one iteration, separable ones two (H then V).
  void SetBlurType(TPassBlurType value);
  TPassBlurMode BlurMode() const { return BlurMaterial().BlurMode(); }
  void SetBlurMode(TPassBlurMode value) { BlurMaterial().SetBlurMode(value); }
  float BlurAmount() const { return BlurMaterial().BlurAmount(); }
  void SetBlurAmount(float value) { BlurMaterial().SetBlurAmount(value); }
  float Exposure() const { return BlurMaterial().Exposure(); }
  void SetExposure(float value) { BlurMaterial().SetExposure(value); }
  bool PingPongMode() const { return FPingPongMode; }
  void SetPingPongMode(bool value) { FPingPongMode = value; }

  // With a radial blur the pass always runs once.
  void SetIterations(int value) override;
  // The finished image: the renderer's composite texture with ping-pong on.
  virtual TTexture* GetFinalOutputTexture();
  TTexture* GetOutputTexture() override { return TKarvonaRenderPassController::GetOutputTexture(); }

  // The texture that even iterations blur; null until captured.
  TTexture* BaseTexture() const { return FBaseTexture.Get(); }
  void SetBaseTexture(TTexture* value) { FBaseTexture = value; }

  virtual TKarvonaRenderPassMaterialSource* CreateMaterialSource();

protected:
  void InitDefaults() override;
  void CreateRenderer() override;
  void BeginSetup(int count, TRenderPass& pass) override;
  void EndSetup(int count, TRenderPass& pass) override;
  void BeforeDestruction() override;

private:
  bool FPingPongMode = true;
  // Another pass's or renderer's image, which a resize replaces.
  TGuarded<TTexture> FBaseTexture;
  TPassPingPong FTargets;
};
