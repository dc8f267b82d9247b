#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"

TGlobalIllumBlurMaterial::TGlobalIllumBlurMaterial(TKarvonaRenderPassMaterialSource* source) : TBlurMaterial(source)
{
  SetBlurAmount(1);
}

TTexture* TGlobalIllumBlurMaterial::ResolveInputTexture(TContext3D&)
{
  return InputTexture();
}

TMaterial* TGlobalIllumBlurMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  return TMaterial::Create<TGlobalIllumBlurMaterial>(this);
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassGlobalIllumBlur::CreateMaterialSource()
{
  return new TGlobalIllumBlurMaterialSource(this);
}

void TKarvonaRenderPassGlobalIllumBlur::SetGlobalIllumPass(TKarvonaRenderPassController* value)
{
  FGlobalIllumPass = value;
  if (value != nullptr)
    FreeNotification(value);
  ApplyGlobalIllumTexture();
}

void TKarvonaRenderPassGlobalIllumBlur::ApplyGlobalIllumTexture()
{
  FDoUpdateTexture = false;
  if (PassShader() == nullptr || FGlobalIllumPass == nullptr)
    return;
  SetBaseTexture(nullptr);
  BlurMaterial().SetInputTexture(FGlobalIllumPass->GetOutputTexture());
}

void TKarvonaRenderPassGlobalIllumBlur::Notification(TComponent* component, TOperation operation)
{
  TKarvonaRenderPassBlur::Notification(component, operation);
  if (operation == opRemove && component == FGlobalIllumPass)
    SetGlobalIllumPass(nullptr);
}

void TKarvonaRenderPassGlobalIllumBlur::BeginSetup(int count, TRenderPass& pass)
{
  TKarvonaRenderPassBlur::BeginSetup(count, pass);
  if (FDoUpdateTexture)
    ApplyGlobalIllumTexture();
}
