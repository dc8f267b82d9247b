/*
 * Runs the inherited blur on a texture handed in from outside: the pass's setter stores it as the
 * blur material's input, and the material resolves to it unchanged.
 */
#include "lib/rendering/Karvona.Controller.Passes.EmissiveBlur.h"

TTexture* TEmissiveBlurMaterial::ResolveInputTexture(TContext3D&)
{
  return InputTexture();
}

TMaterial* TEmissiveBlurMaterialSource::CreateMaterial()
{
  // Set before Create, so the flag already holds while the material is being built.
  FHasMaterial = true;
  return TMaterial::Create<TEmissiveBlurMaterial>(this);
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassEmissiveBlur::CreateMaterialSource()
{
  return new TEmissiveBlurMaterialSource(this);
}

TTexture* TKarvonaRenderPassEmissiveBlur::GetEmissiveTexture() const
{
  return PassShader() != nullptr ? BlurMaterial().InputTexture() : nullptr;
}

void TKarvonaRenderPassEmissiveBlur::SetEmissiveTexture(TTexture* value)
{
  if (PassShader() == nullptr)
    return;
  SetBaseTexture(nullptr);
  BlurMaterial().SetInputTexture(value);
}
