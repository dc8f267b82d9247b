// The global-illumination pass: for every pixel of the deferred position
// and normal targets it cone-traces the voxel grid of the voxelization pass
// (one reflection cone along the normal, one shadow cone towards each
// light) and adds screen-space light scattering. Its output holds the
// indirect colour in rgb and the shadowing in alpha.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "lib/rendering/Karvona.Controller.h"

#include <array>
#include <cstdint>

class TContextShader;

// The uniform block "GlobalIllumShaderData" (std140, 1328 bytes).
struct TGlobalIllumShaderData
{
  TMatrix3D ViewMatrix = TMatrix3D::Identity();
  TMatrix3D ProjMatrix = TMatrix3D::Identity();
  TVector3D CanvasSize{0, 0, 0, 0};
  TPoint3D VoxelCenter;
  int32_t GlobalIllum = 0;
  int32_t VoxelSize = 0;
  float ShadowStrength = 0.4f;
  float Reflection = 0;
  int32_t NumberOfLights = 0;
  std::array<TKarvonaShaderLight, 8> Lights{};
};
static_assert(sizeof(TGlobalIllumShaderData) == 1328);
static_assert(offsetof(TGlobalIllumShaderData, VoxelCenter) == 144);
static_assert(offsetof(TGlobalIllumShaderData, GlobalIllum) == 156);
static_assert(offsetof(TGlobalIllumShaderData, NumberOfLights) == 172);
static_assert(offsetof(TGlobalIllumShaderData, Lights) == 176);

class TGlobalIllumMaterial : public TKarvonaRenderPassMaterial
{
  KARVONA_CLASS(TGlobalIllumMaterial, TKarvonaRenderPassMaterial, "Karvona.Controller.Passes.GlobalIllumination")

public:
  explicit TGlobalIllumMaterial(TKarvonaRenderPassMaterialSource* source);

  // Not owned: nil once the target's owner frees it.
  TTexture* PositionTexture() const { return FPositionTexture.Get(); }
  // Both setters signal a material change, also when the texture is the same.
  virtual void SetPositionTexture(TTexture* value);
  TTexture* NormalsTexture() const { return FNormalsTexture.Get(); }
  virtual void SetNormalsTexture(TTexture* value);
  TGlobalIllumShaderData& ShaderData() { return FShaderData; }
  const TGlobalIllumShaderData& ShaderData() const { return FShaderData; }

  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;

private:
  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr;
  TGuarded<TTexture> FPositionTexture;
  TGuarded<TTexture> FNormalsTexture;
  TGlobalIllumShaderData FShaderData;
  bool FShaderDataRegistered = false;
};

class TGlobalIllumMaterialSource : public TKarvonaRenderPassMaterialSource
{
  KARVONA_CLASS(TGlobalIllumMaterialSource, TKarvonaRenderPassMaterialSource,
                "Karvona.Controller.Passes.GlobalIllumination")

public:
  using TKarvonaRenderPassMaterialSource::TKarvonaRenderPassMaterialSource;
  void UpdateInputTexture(TObject*) override {}
  // The material, made on first request.
  TGlobalIllumMaterial* GlobalIllumMaterial();

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassGlobalIllum : public TKarvonaRenderPassController
{
  KARVONA_CLASS(TKarvonaRenderPassGlobalIllum, TKarvonaRenderPassController,
                "Karvona.Controller.Passes.GlobalIllumination")

public:
  TKarvonaRenderPassGlobalIllum(TComponent* owner, const std::string& id = "");

  // The deferred position and normal targets the cones start from.
  TTexture* Position() const;
  void SetPosition(TTexture* value);
  TTexture* Normals() const;
  void SetNormals(TTexture* value);
  // Only a voxelization pass is kept; anything else stores null.
  TKarvonaRenderPassController* VoxelGeometry() const { return FVoxelGeometryPass.Get(); }
  void SetVoxelGeometry(TKarvonaRenderPassController* value);
  // Stored as given (the renderer clamps its own settings).
  float ShadowStrength() const;
  void SetShadowStrength(float value);
  float ReflectionStrength() const;
  void SetReflectionStrength(float value);
  TGlobalIllumMaterial* GlobalIllumMaterial() const;

  bool IsInternalRenderPass() const override { return true; }

protected:
  void BeforeDestruction() override;
  void InitDefaults() override;
  void CreateRenderer() override;
  void BeginSetup(int count, TRenderPass& pass) override;
  virtual TKarvonaRenderPassMaterialSource* CreateMaterialSource();

private:
  TComponentRef<TKarvonaRenderPassController> FVoxelGeometryPass{this};
};

// The composite renderer's own global-illumination pass.
class TKarvonaRenderPassEmbeddedGlobalIllum : public TKarvonaRenderPassGlobalIllum
{
  KARVONA_CLASS(TKarvonaRenderPassEmbeddedGlobalIllum, TKarvonaRenderPassGlobalIllum,
                "Karvona.Controller.Passes.GlobalIllumination")

public:
  using TKarvonaRenderPassGlobalIllum::TKarvonaRenderPassGlobalIllum;
};
