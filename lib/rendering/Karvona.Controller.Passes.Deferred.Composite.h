// The deferred composite: merges the composite renderer's targets (opaque
// albedo, weighted translucent accumulation and its alpha, the emissive
// glow and the global illumination) into the renderer's composite texture.
// The renderer lends itself to the pass and sets its inputs before each run.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "lib/rendering/Karvona.Controller.h"
#include "platform/fmx/Texture.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <cstddef>

// The std140 block "CompositeShaderData".
struct TCompositeShaderData
{
  // A std140 vec3 aligns to 16 bytes but fills only 12, so the int that follows each point takes
  // the fourth word: VoxelCenter covers bytes 0 to 11, GlobalIllum 12 to 15, and Saturation starts
  // at 16. Reordering these members would shift what the shader reads.
  TPoint3D VoxelCenter;
  int32_t GlobalIllum = 0;
  TPoint3D Saturation;
  int32_t EmissiveBlur = 0;
  // Four 4-byte scalars fill bytes 32 to 47, so the light array starts at 48, a multiple of 16 as
  // std140 asks, with no padding member.
  int32_t VoxelSize = 0;
  float ShadowLimit = 0;
  float Reflection = 0;
  int32_t NumberOfLights = 0;
  std::array<TKarvonaShaderLight, 8> Lights{};
};
// 48 bytes of header plus 8 lights of 144 bytes each make 1200. A change to TKarvonaShaderLight or
// to the number of slots stops the build here until the shader's block is brought in line.
static_assert(sizeof(TCompositeShaderData) == 1200);
static_assert(offsetof(TCompositeShaderData, Saturation) == 16);
static_assert(offsetof(TCompositeShaderData, VoxelSize) == 32);
static_assert(offsetof(TCompositeShaderData, Lights) == 48);

// Holds what one composite run reads: six guarded texture references and the uniform block.
// Textures go in through setters that signal a change, while the block's values are plain writes
// into FShaderData.
class TDeferredCompositeMaterial : public TKarvonaRenderPassMaterial
{
public:
  // Made through TMaterial::Create<TDeferredCompositeMaterial>(source).
  explicit TDeferredCompositeMaterial(TKarvonaRenderPassMaterialSource* source);
  ~TDeferredCompositeMaterial() override;

  // Not owned: the renderer's targets, another pass's output or a game's
  // texture, each read nil once it goes. Each setter signals a material
  // change in every case.
  TTexture* AlbedoTexture() const { return FAlbedoTexture.Get(); }
  virtual void SetAlbedoTexture(TTexture* value) { SetTexture(FAlbedoTexture, value); }
  TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture.Get(); }
  virtual void SetTranslucentAlbedoTexture(TTexture* value) { SetTexture(FTranslucentAlbedoTexture, value); }
  TTexture* AlphaTexture() const { return FAlphaTexture.Get(); }
  virtual void SetAlphaTexture(TTexture* value) { SetTexture(FAlphaTexture, value); }
  TTexture* PositionTexture() const { return FPositionTexture.Get(); }
  virtual void SetPositionTexture(TTexture* value) { SetTexture(FPositionTexture, value); }
  TTexture* NormalsTexture() const { return FNormalsTexture.Get(); }
  virtual void SetNormalsTexture(TTexture* value) { SetTexture(FNormalsTexture, value); }
  TTexture* EmissiveTexture() const { return FEmissiveTexture.Get(); }
  virtual void SetEmissiveTexture(TTexture* value) { SetTexture(FEmissiveTexture, value); }

  const TPoint3D& Saturation() const { return FShaderData.Saturation; }
  // Changes the block in memory only; unlike the texture setters it signals no material change.
  void SetSaturation(const TPoint3D& value) { FShaderData.Saturation = value; }
  int EmissiveBlur() const { return FShaderData.EmissiveBlur; }
  // Stores the value as given. The 0..15 range is kept by the pass's SetEmissiveBlur, so code that
  // writes to the material directly has to stay within it.
  void SetEmissiveBlur(int value) { FShaderData.EmissiveBlur = value; }
  // The block as it was last uploaded.
  const TCompositeShaderData& ShaderData() const { return FShaderData; }

  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;

private:
  // The one path behind all six texture setters; it takes the guarded field by reference, so a new
  // input needs only a field and a forwarding setter.
  void SetTexture(TGuarded<TTexture>& field, TTexture* value);

  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr;
  TGuarded<TTexture> FAlbedoTexture;
  TGuarded<TTexture> FTranslucentAlbedoTexture;
  TGuarded<TTexture> FAlphaTexture;
  TGuarded<TTexture> FPositionTexture;
  TGuarded<TTexture> FNormalsTexture;
  TGuarded<TTexture> FEmissiveTexture;
  TCompositeShaderData FShaderData;
};

class TDeferredCompositeMaterialSource : public TKarvonaRenderPassMaterialSource
{
  KARVONA_CLASS(TDeferredCompositeMaterialSource, TKarvonaRenderPassMaterialSource,
                "Karvona.Controller.Passes.Deferred.Composite")

public:
  using TKarvonaRenderPassMaterialSource::TKarvonaRenderPassMaterialSource;
  // The cast is unchecked and the pointer is dereferenced at once, so Material() must not be null
  // and CreateMaterial, in subclasses too, must make a TDeferredCompositeMaterial.
  TDeferredCompositeMaterial& CompositeMaterial()
  {
    return static_cast<TDeferredCompositeMaterial&>(*Material());
  }
  // Left empty because the inputs arrive one by one through the material's named setters, not as a
  // single input texture.
  void UpdateInputTexture(TObject*) override {}

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassDeferredComposite : public TKarvonaRenderPassController
{
  KARVONA_CLASS(TKarvonaRenderPassDeferredComposite, TKarvonaRenderPassController,
                "Karvona.Controller.Passes.Deferred.Composite")

public:
  explicit TKarvonaRenderPassDeferredComposite(TComponent* owner, const std::string& id = "");
  ~TKarvonaRenderPassDeferredComposite() override;

  // The pass keeps no copy of the inputs: the accessors below read and write the material through
  // this reference, so both always show the same values.
  TDeferredCompositeMaterial& CompositeMaterial() const;
  TTexture* Albedo() const { return CompositeMaterial().AlbedoTexture(); }
  void SetAlbedo(TTexture* value) { CompositeMaterial().SetAlbedoTexture(value); }
  TTexture* TranslucentAlbedo() const { return CompositeMaterial().TranslucentAlbedoTexture(); }
  void SetTranslucentAlbedo(TTexture* value) { CompositeMaterial().SetTranslucentAlbedoTexture(value); }
  TTexture* Alpha() const { return CompositeMaterial().AlphaTexture(); }
  void SetAlpha(TTexture* value) { CompositeMaterial().SetAlphaTexture(value); }
  TTexture* Position() const { return CompositeMaterial().PositionTexture(); }
  void SetPosition(TTexture* value) { CompositeMaterial().SetPositionTexture(value); }
  TTexture* Normals() const { return CompositeMaterial().NormalsTexture(); }
  void SetNormals(TTexture* value) { CompositeMaterial().SetNormalsTexture(value); }
  TTexture* Emissive() const { return CompositeMaterial().EmissiveTexture(); }
  void SetEmissive(TTexture* value) { CompositeMaterial().SetEmissiveTexture(value); }
  const TPoint3D& Saturation() const { return CompositeMaterial().Saturation(); }
  void SetSaturation(const TPoint3D& value) { CompositeMaterial().SetSaturation(value); }
  int EmissiveBlur() const { return CompositeMaterial().EmissiveBlur(); }
  // Kept within 0..15.
  void SetEmissiveBlur(int value);
  TKarvonaRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass.Get(); }
  void SetGlobalIllumPass(TKarvonaRenderPassController* value);
  // The image the pass reads from the global-illumination pass: a blur's
  // final output, any other pass's output.
  TTexture* GlobalIllumTexture() const;

  bool IsInternalRenderPass() const override { return true; }
  // A subclass may supply its own source, but its material must still derive from
  // TDeferredCompositeMaterial, since CompositeMaterial hands it out as one.
  virtual TKarvonaRenderPassMaterialSource* CreateMaterialSource();

protected:
  void InitDefaults() override;
  // The composite renderer lends itself; the pass makes none.
  void CreateRenderer() override {}
  // The base version fires the setup handler, which may free this pass, so an override must guard
  // itself before it touches members after the inherited call.
  void BeginSetup(int count, TRenderPass& pass) override;
  void BeforeDestruction() override;

private:
  // Keeps the pass and not its texture, because GlobalIllumTexture chooses the image by the kind
  // of pass.
  TComponentRef<TKarvonaRenderPassController> FGlobalIllumPass{this};
};
