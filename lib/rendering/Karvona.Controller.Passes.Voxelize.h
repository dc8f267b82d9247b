// The voxelization pass: rasterises the scene's triangles into a cascaded
// voxel grid, one 3D image texture of V x V x 8V texels holding eight
// stacked cubes (levels) around the same centre at growing scene scales.
// Every voxel gets the light reaching a white surface there plus a small
// emissive term; the global-illumination pass cone-traces the grid.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "lib/rendering/Karvona.Controller.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TContextShader;
class TKarvonaTexture;
class TKarvonaTextureBitmap;

// The surface every voxel is lit as (std140, 48 bytes).
struct TVoxelMaterial
{
  TVector3D DiffuseColor{1, 1, 1, 1};
  TVector3D SpecularColor{0.5f, 0.5f, 0.5f, 1};
  float DiffuseReflectivity = 0.75f;
  float SpecularReflectivity = 0.5f;
  float Emissivity = 0.1f;
  float Transparency = 0;
};
static_assert(sizeof(TVoxelMaterial) == 48);

// The uniform block "VoxelizeShaderData" (std140, 1216 bytes).
struct TVoxelizeShaderData
{
  TVoxelMaterial Material;
  TPoint3D TextureOffset;
  int32_t NumberOfLights = 0;
  std::array<TKarvonaShaderLight, 8> Lights{};
};
static_assert(sizeof(TVoxelizeShaderData) == 1216);
static_assert(offsetof(TVoxelizeShaderData, TextureOffset) == 48);
static_assert(offsetof(TVoxelizeShaderData, NumberOfLights) == 60);
static_assert(offsetof(TVoxelizeShaderData, Lights) == 64);

class TKarvonaRenderPassVoxelize;

class TVoxelizeMaterial : public TKarvonaRenderPassMaterial
{
  KARVONA_CLASS(TVoxelizeMaterial, TKarvonaRenderPassMaterial, "Karvona.Controller.Passes.Voxelize")

public:
  explicit TVoxelizeMaterial(TKarvonaRenderPassMaterialSource* source);

  float SceneScale() const { return FSceneScale; }
  void SetSceneScale(float value) { FSceneScale = value; }
  const TPoint3D& TextureOffset() const { return FVoxelizeParams.TextureOffset; }
  void SetTextureOffset(const TPoint3D& value) { FVoxelizeParams.TextureOffset = value; }
  // The grid centre of the last apply.
  const TPoint3D& VoxelCenter() const { return FVoxelCenter; }
  float FocalLength() const { return FFocalLength; }
  void SetFocalLength(float value) { FFocalLength = value; }
  // The block as it was last uploaded.
  const TVoxelizeShaderData& VoxelizeParams() const { return FVoxelizeParams; }

  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* GeometryShader() const { return FGeometryShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

  // P + D x min(focalLength, |P|): the grid follows the camera, but never
  // further ahead than the camera is from the origin.
  static TPoint3D ComputeVoxelCenter(const TPoint3D& cameraPosition, const TPoint3D& viewDirection,
                                     float focalLength);

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;

private:
  TContextShader* FVertexShader = nullptr;
  TContextShader* FGeometryShader = nullptr;
  TContextShader* FTessEvalShader = nullptr;
  TContextShader* FPixelShader = nullptr;
  float FSceneScale = 64;
  TPoint3D FVoxelCenter;
  float FFocalLength = 10;
  bool FParamsInitialized = false;
  TVoxelizeShaderData FVoxelizeParams;
};

class TVoxelizeMaterialSource : public TKarvonaRenderPassMaterialSource
{
  KARVONA_CLASS(TVoxelizeMaterialSource, TKarvonaRenderPassMaterialSource, "Karvona.Controller.Passes.Voxelize")

public:
  using TKarvonaRenderPassMaterialSource::TKarvonaRenderPassMaterialSource;
  void UpdateInputTexture(TObject*) override {}

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassVoxelize : public TKarvonaRenderPassController
{
  KARVONA_CLASS(TKarvonaRenderPassVoxelize, TKarvonaRenderPassController, "Karvona.Controller.Passes.Voxelize")

public:
  // Edge length of one level for the detail levels 1..7 (any other: 64).
  static int VoxelSizeOfDetail(int detail);
  // The size of detail; with a context, lowers detail until eight stacked
  // levels fit the largest 3D texture (detail 0 and size 32 when none fits).
  static int GetVoxelSizeFromDetail(TContext3D* context, int& detail);
  // The same against a given largest 3D texture size.
  static int GetVoxelSizeFromDetail(int maxTexture3DSize, int& detail);
  // The z offset (in voxels) and scene scale of level i.
  static float LevelSceneScale(int level);

  TKarvonaRenderPassVoxelize(TComponent* owner, const std::string& id = "");

  int VoxelSize() const { return FVoxelSize; }
  // Rounded down to a multiple of 32, within 32..512; recreates the renderer
  // and with it the voxel texture.
  void SetVoxelSize(int value);
  float FocalLength() const;
  // Kept within 1..50.
  void SetFocalLength(float value);
  TPoint3D VoxelCenter() const;
  TVoxelizeMaterial* VoxelizeMaterial() const;

  // The voxel texture, null before the pass has a renderer. The grid (V x V
  // x 8V x 4 bytes, 64 MiB at V = 128) is allocated on first use at the size
  // current then, so a pass that never runs (global illumination off) and
  // the size changes made while it is set up cost no memory.
  TKarvonaTexture* GetTexture3D() const;
  TKarvonaTextureBitmap* Voxels() const;

  bool IsPrimitivesKindSupported(TPrimitivesKind kind) override;
  TTexture* GetOutputTexture() override;
  TMatrix3D GetProjectionMatrix(TContext3D* context) override;
  using TKarvonaRenderPassController::GetProjectionMatrix;
  virtual void SetupMatrices(TContext3D& context);
  void EndRenderPassRendering(TContext3D& context) override;
  // Always one grid edge square, whatever size an owner handed down since.
  TPoint ComputeRenderingSize(TContext3D& context, int width, int height) override;

protected:
  void BeforeDestruction() override;
  void InitDefaults() override;
  void CreateRenderer() override;
  void CreateCompositeTexture(TObject* sender, const TPoint& size, float scale,
                              TKarvonaTextureBitmap*& texture) override;
  void ConfigureRenderPass(TRenderPass& pass) override;
  void BeginSetup(int count, TRenderPass& pass) override;
  virtual TKarvonaRenderPassMaterialSource* CreateMaterialSource();

private:
  // Whether this pass outlived the grid's build (its changes call out).
  [[nodiscard]] bool AllocateGrid() const;

  // Made on demand from the const getters, hence mutable.
  mutable std::unique_ptr<TKarvonaTextureBitmap> FVoxels;
  bool FGridWanted = false;
  float FGridScale = 1;
  int FVoxelSize = 128;
};

// The composite renderer's own voxelization: never enters the context's
// pass table and runs only when its renderer executes it.
class TKarvonaRenderPassEmbeddedVoxelize : public TKarvonaRenderPassVoxelize
{
  KARVONA_CLASS(TKarvonaRenderPassEmbeddedVoxelize, TKarvonaRenderPassVoxelize,
                "Karvona.Controller.Passes.Voxelize")

public:
  using TKarvonaRenderPassVoxelize::TKarvonaRenderPassVoxelize;
  bool IsInternalRenderPass() const override { return true; }
};
