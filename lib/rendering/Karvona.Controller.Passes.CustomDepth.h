// The depth pass: draws the render list into a one-channel half-float
// texture of per-pixel depth, every primitive with the pass's own material.
// It is also the base of the shadow-map passes, which replace the viewpoint,
// the texture format and the programs.
#pragma once

#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.h"

#include <cstdint>

class TContextShader;
class TKarvonaContext;

// A half-float render target of the given channels, sampled linearly, with a
// white border, so that a lookup outside the map reads the far depth 1.0.
TKarvonaTextureBitmap* CreateDepthMapTexture(const TPoint& size, float scale, TPixelFormatEx components,
                                             TPixelFormatEx format);

// What the depth texture stores.
enum class TDepthMethod : uint8_t
{
  dmDefault,       // window-space depth, gl_FragCoord.z
  dmMVPPosZ,       // clip-space z before the perspective division
  dmModelViewPosZ, // view-space z
};

class TCustomDepthMaterial : public TKarvonaRenderPassMaterial
{
public:
  explicit TCustomDepthMaterial(TKarvonaRenderPassMaterialSource* source);

  TDepthMethod DepthMethod() const { return FDepthMethod; }
  void SetDepthMethod(TDepthMethod value) { FDepthMethod = value; }

  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }
  TContextShader* VertexShaderMVZ() const { return FVertexShaderMVZ; }
  TContextShader* VertexShaderMVPZ() const { return FVertexShaderMVPZ; }
  TContextShader* PixelShaderZ() const { return FPixelShaderZ; }

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;
  // The pass that owns this material's source, or null.
  TKarvonaRenderPassController* OwnerPass() const;
  // Depth test and writes on, blending off, front faces, and the owner
  // pass's model-view-projection matrix as "ModelViewProjMatrix".
  void ApplyDepthStates(TKarvonaContext& context);
  // Distinct for every material instance, so each one has programs of its own.
  uint64_t Identity() const { return FIdentity; }

  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr;

private:
  TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
  TContextShader* FVertexShaderMVZ = nullptr;
  TContextShader* FVertexShaderMVPZ = nullptr;
  TContextShader* FPixelShaderZ = nullptr;
  uint64_t FIdentity;
};

class TCustomDepthMaterialSource : public TKarvonaRenderPassMaterialSource
{
  KARVONA_CLASS(TCustomDepthMaterialSource, TKarvonaRenderPassMaterialSource, "Karvona.Controller.Passes.CustomDepth")

public:
  explicit TCustomDepthMaterialSource(TKarvonaRenderPassController* ownerPass)
    : TKarvonaRenderPassMaterialSource(ownerPass)
  {
  }

  TDepthMethod DepthMethod();
  void SetDepthMethod(TDepthMethod value);
  // The pass draws the scene; it reads no input image.
  void UpdateInputTexture(TObject*) override {}

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassCustomDepth : public TKarvonaRenderPassController, public IKarvonaPassMatrixSource
{
  KARVONA_CLASS(TKarvonaRenderPassCustomDepth, TKarvonaRenderPassController, "Karvona.Controller.Passes.CustomDepth")

public:
  TKarvonaRenderPassCustomDepth(TComponent* owner, const std::string& id = "")
    : TKarvonaRenderPassController(owner, id)
  {
  }

  // dmDefault without a shader source; writes are then ignored.
  TDepthMethod DepthMethod() const;
  void SetDepthMethod(TDepthMethod value);
  TPoint MapSize() const { return ViewportSize(); }
  void SetMapSize(const TPoint& value) { SetViewportSize(value); }
  TMatrix3D BiasMatrix() const { return FBiasMatrix; }
  float DefaultDepth() const { return FDefaultDepth; }
  void SetDefaultDepth(float value) { FDefaultDepth = value; }
  TAlphaColor DefaultColor() const { return FDefaultColor; }
  void SetDefaultColor(TAlphaColor value) { FDefaultColor = value; }

  // Stores view x projection as the texture matrix and makes the view the
  // context's camera, with the current camera's angle of view.
  virtual void SetupMatrices(TContext3D& context);

  // IKarvonaPassMatrixSource: the controller's own answers.
  TMatrix3D GetTextureMatrix(TContext3D& context, bool useBias) override
  {
    return TKarvonaRenderPassController::GetTextureMatrix(context, useBias);
  }
  IRenderPassController* GetInputPass() override { return TKarvonaRenderPassController::GetInputPass(); }

protected:
  void InitDefaults() override;
  void CreateRenderer() override;
  void CreateCompositeTexture(TObject* sender, const TPoint& size, float scale,
                              TKarvonaTextureBitmap*& texture) override;
  void BeginSetup(int count, TRenderPass& pass) override;
  void BeforeDestruction() override;
  // A new source owned by the pass; the shadow passes make their own.
  virtual TKarvonaRenderPassMaterialSource* CreateMaterialSource();

private:
  TAlphaColor FDefaultColor = 0xFF000000;
  float FDefaultDepth = 1.0f;
};
