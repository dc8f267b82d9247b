/*
 * Sets up a two-iteration blur over the two-channel map of a store-depth pass. The input pass held
 * by the material source supplies the moments, and the result goes into a map of the same
 * half-float format, so no precision is lost between the two passes.
 */
#include "lib/rendering/Karvona.Controller.Passes.VSMBlur.h"

#include "lib/rendering/Karvona.Controller.Passes.CustomDepth.h"

TVSMBlurMaterial::TVSMBlurMaterial(TKarvonaRenderPassMaterialSource* source) : TBlurMaterial(source)
{
  SetBlurAmount(5.0f);
}

TMaterial* TVSMBlurMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  return TMaterial::Create<TVSMBlurMaterial>(this);
}

TKarvonaRenderPassController* TKarvonaRenderPassVSMBlur::VSMStoreDepth() const
{
  return PassShader() != nullptr ? PassShader()->InputPass() : nullptr;
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassVSMBlur::CreateMaterialSource()
{
  return new TVSMBlurMaterialSource(this);
}

void TKarvonaRenderPassVSMBlur::InitDefaults()
{
  TKarvonaRenderPassBlur::InitDefaults();
  // These values replace what the base defaults set, so they must follow the base call.
  Set_Type(TRenderPassType::Pre);
  SetMethod(TRenderPassMethod::RectToFBO);
  SetViewportSize({1024, 1024});
  SetOverwriteViewportSize(true);
  // Two iterations whatever the blur type: horizontal then vertical for the
  // separable blurs, the radial blur over its own result otherwise.
  TKarvonaRenderPassController::SetIterations(2);
  SetPingPongMode(true);
}

void TKarvonaRenderPassVSMBlur::CreateCompositeTexture(TObject*, const TPoint& size, float scale,
                                                       TKarvonaTextureBitmap*& texture)
{
  // Two channels suffice, one for each moment.
  texture = CreateDepthMapTexture(size, scale, TPixelFormatEx::RG16F, TPixelFormatEx::RG);
}
