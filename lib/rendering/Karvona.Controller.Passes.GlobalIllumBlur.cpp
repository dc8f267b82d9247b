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
  // The freed pass's texture goes with it: the blur lets go of it.
  if (operation == opRemove && component == FGlobalIllumPass.Get() && component->IsDestroying())
  {
    FDoUpdateTexture = false;
    SetBaseTexture(nullptr);
    if (PassShader() != nullptr)
      BlurMaterial().SetInputTexture(nullptr);
  }
}

void TKarvonaRenderPassGlobalIllumBlur::BeginSetup(int count, TRenderPass& pass)
{
  // The base fires the setup handler, which may free this pass.
  const TGuarded<TKarvonaRenderPassController> self(this);
  TKarvonaRenderPassBlur::BeginSetup(count, pass);
  if (!self)
    return;
  // The pass's output goes with a resize of it: fetched again.
  if (FDoUpdateTexture || (PassShader() != nullptr && BlurMaterial().InputTexture() == nullptr))
    ApplyGlobalIllumTexture();
}
