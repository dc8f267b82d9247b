#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumination.h"

TGlobalIllumMaterial::TGlobalIllumMaterial(TKarvonaRenderPassMaterialSource* source) : TKarvonaRenderPassMaterial(source) {}
void TGlobalIllumMaterial::SetPositionTexture(TTexture* value) { FPositionTexture = value; }
void TGlobalIllumMaterial::SetNormalsTexture(TTexture* value) { FNormalsTexture = value; }
void TGlobalIllumMaterial::DoInitialize() {}
void TGlobalIllumMaterial::DoApply(TContext3D&) {}
TGlobalIllumMaterial* TGlobalIllumMaterialSource::GlobalIllumMaterial()
{
  return dynamic_cast<TGlobalIllumMaterial*>(Material());
}
TMaterial* TGlobalIllumMaterialSource::CreateMaterial() { return TMaterial::Create<TGlobalIllumMaterial>(this); }

TKarvonaRenderPassGlobalIllum::TKarvonaRenderPassGlobalIllum(TComponent* owner, const std::string& id)
  : TKarvonaRenderPassController(owner, id)
{
}
TTexture* TKarvonaRenderPassGlobalIllum::Position() const { return nullptr; }
void TKarvonaRenderPassGlobalIllum::SetPosition(TTexture*) {}
TTexture* TKarvonaRenderPassGlobalIllum::Normals() const { return nullptr; }
void TKarvonaRenderPassGlobalIllum::SetNormals(TTexture*) {}
void TKarvonaRenderPassGlobalIllum::SetVoxelGeometry(TKarvonaRenderPassController* value) { FVoxelGeometryPass = value; }
float TKarvonaRenderPassGlobalIllum::ShadowStrength() const { return 0.4f; }
void TKarvonaRenderPassGlobalIllum::SetShadowStrength(float) {}
float TKarvonaRenderPassGlobalIllum::ReflectionStrength() const { return 0; }
void TKarvonaRenderPassGlobalIllum::SetReflectionStrength(float) {}
TGlobalIllumMaterial* TKarvonaRenderPassGlobalIllum::GlobalIllumMaterial() const { return nullptr; }
void TKarvonaRenderPassGlobalIllum::Notification(TComponent* component, TOperation operation)
{
  TKarvonaRenderPassController::Notification(component, operation);
}
void TKarvonaRenderPassGlobalIllum::BeforeDestruction() { TKarvonaRenderPassController::BeforeDestruction(); }
void TKarvonaRenderPassGlobalIllum::InitDefaults() { TKarvonaRenderPassController::InitDefaults(); }
void TKarvonaRenderPassGlobalIllum::CreateRenderer() { TKarvonaRenderPassController::CreateRenderer(); }
void TKarvonaRenderPassGlobalIllum::BeginSetup(int count, TRenderPass& pass)
{
  TKarvonaRenderPassController::BeginSetup(count, pass);
}
TKarvonaRenderPassMaterialSource* TKarvonaRenderPassGlobalIllum::CreateMaterialSource()
{
  return new TGlobalIllumMaterialSource(this);
}
