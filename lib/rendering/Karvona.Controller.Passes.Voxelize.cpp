#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"

#include "lib/context/Karvona.Context.Texturing.h"

TVoxelizeMaterial::TVoxelizeMaterial(TKarvonaRenderPassMaterialSource* source) : TKarvonaRenderPassMaterial(source) {}
TPoint3D TVoxelizeMaterial::ComputeVoxelCenter(const TPoint3D&, const TPoint3D&, float) { return {}; }
int TVoxelizeMaterial::CopyEnabledLights(const std::vector<TKarvonaShaderLight>&, std::array<TKarvonaShaderLight, 8>&)
{
  return 0;
}
void TVoxelizeMaterial::DoInitialize() {}
void TVoxelizeMaterial::DoApply(TContext3D&) {}
TMaterial* TVoxelizeMaterialSource::CreateMaterial() { return TMaterial::Create<TVoxelizeMaterial>(this); }

int TKarvonaRenderPassVoxelize::VoxelSizeOfDetail(int) { return 64; }
int TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D*, int&) { return 64; }
int TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(int, int&) { return 64; }
float TKarvonaRenderPassVoxelize::LevelSceneScale(int) { return 128; }
TKarvonaRenderPassVoxelize::TKarvonaRenderPassVoxelize(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
}
void TKarvonaRenderPassVoxelize::SetVoxelSize(int value) { FVoxelSize = value; }
float TKarvonaRenderPassVoxelize::FocalLength() const { return 10; }
void TKarvonaRenderPassVoxelize::SetFocalLength(float) {}
TPoint3D TKarvonaRenderPassVoxelize::VoxelCenter() const { return {}; }
TVoxelizeMaterial* TKarvonaRenderPassVoxelize::VoxelizeMaterial() const { return nullptr; }
TKarvonaTexture* TKarvonaRenderPassVoxelize::GetTexture3D() const { return nullptr; }
bool TKarvonaRenderPassVoxelize::IsPrimitivesKindSupported(TPrimitivesKind kind)
{
  return kind == TPrimitivesKind::Triangles;
}
TTexture* TKarvonaRenderPassVoxelize::GetOutputTexture() { return nullptr; }
TMatrix3D TKarvonaRenderPassVoxelize::GetProjectionMatrix(TContext3D*) { return TMatrix3D::Identity(); }
void TKarvonaRenderPassVoxelize::SetupMatrices(TContext3D&) {}
void TKarvonaRenderPassVoxelize::EndRenderPassRendering(TContext3D& context)
{
  TKarvonaRenderPassController::EndRenderPassRendering(context);
}
void TKarvonaRenderPassVoxelize::BeforeDestruction() { TKarvonaRenderPassController::BeforeDestruction(); }
void TKarvonaRenderPassVoxelize::InitDefaults() { TKarvonaRenderPassController::InitDefaults(); }
void TKarvonaRenderPassVoxelize::CreateRenderer() { TKarvonaRenderPassController::CreateRenderer(); }
void TKarvonaRenderPassVoxelize::CreateCompositeTexture(TObject*, const TPoint&, float, TKarvonaTextureBitmap*&) {}
void TKarvonaRenderPassVoxelize::ConfigureRenderPass(TRenderPass&) {}
void TKarvonaRenderPassVoxelize::BeginSetup(int count, TRenderPass& pass)
{
  TKarvonaRenderPassController::BeginSetup(count, pass);
}
TKarvonaRenderPassMaterialSource* TKarvonaRenderPassVoxelize::CreateMaterialSource()
{
  return new TVoxelizeMaterialSource(this);
}
