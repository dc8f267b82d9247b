// Texture slots of a material: the channel a texture feeds, its sampler
// settings, the texture asset holding the image, flipping and tiling, and
// the shader stage that samples it.
#pragma once

#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/Karvona.Context.Types.h"
#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <memory>

class TBitmap;
class TMaterialDef;
class TKarvonaTextureAsset;

enum class TColorChannelDef : uint8_t
{
  Diffuse,
  Ambient,
  Emissive,
  Specular,
  Normal,
  Opacity,
  Reflection,
  Refraction,
  Environment,
  Lightmap,
  Displacement,
  Metalness,
  Roughness,
  AO,
  HeightMap,
  POM,
  Depth,
  UserSpecific,
};
inline constexpr int ColorChannelDefCount = 18;

class TSamplerDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TSamplerDef, TCustomDef)

public:
  TSamplerDef() = default;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Names ignore letter case; the wrap names are "clamp", "clamptoedge",
  // "clamptoborder", "repeated" and "mirroredrepeat". Ordinals outside
  // their enumeration raise Exception.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  TKarvonaTextureKind TextureKind = TKarvonaTextureKind::Texture2D;
  TPixelFormatEx InternalFormat = TPixelFormatEx::RGBA8;
  TPixelFormatEx Format = TPixelFormatEx::BGRA;
  TKarvonaTextureDataType DataType = TKarvonaTextureDataType::dtUnsignedByte;
  TAlphaColorF BorderColor{0, 0, 0, 0};
  TTextureFilter MinFilter = TTextureFilter::Linear;
  TTextureFilter MagFilter = TTextureFilter::Linear;
  TKarvonaTextureWrap WrapS = TKarvonaTextureWrap::ClampToEdge;
  TKarvonaTextureWrap WrapT = TKarvonaTextureWrap::ClampToEdge;
  TKarvonaTextureWrap WrapR = TKarvonaTextureWrap::ClampToEdge;
};

class TTextureDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TTextureDef, TCustomDef)

public:
  TTextureDef() : TTextureDef(nullptr, TColorChannelDef::Diffuse, nullptr, false) {}
  // The asset is stored through SetAssetRef before isAssetOwner is set, so
  // it is registered with the model but not marked standalone.
  TTextureDef(TMaterialDef* material, TColorChannelDef channel, TKarvonaTextureAsset* asset, bool isAssetOwner);
  ~TTextureDef() override;

  TMaterialDef* Material() const { return FMaterial; }
  void SetMaterial(TMaterialDef* value) { FMaterial = value; }
  TSamplerDef& Sampler() { return *FSampler; }
  const TSamplerDef& Sampler() const { return *FSampler; }
  // The flips already applied to the asset's shared bitmap.
  TTextureFlippings FlipState() const { return FFlipState; }
  // Null also once the asset is freed (its package removed, say).
  TKarvonaTextureAsset* AssetRef() const { return FAssetRef.Get(); }
  // When the material belongs to a model: marks the asset standalone when
  // the texture owns it, and registers it with the model.
  void SetAssetRef(TKarvonaTextureAsset* value);

  TKarvonaTextureWrap WrapS() const { return FSampler->WrapS; }
  TKarvonaTextureWrap WrapT() const { return FSampler->WrapT; }
  TKarvonaTextureWrap WrapR() const { return FSampler->WrapR; }
  void SetWrapS(TKarvonaTextureWrap value) { FSampler->WrapS = value; }
  void SetWrapT(TKarvonaTextureWrap value) { FSampler->WrapT = value; }
  void SetWrapR(TKarvonaTextureWrap value) { FSampler->WrapR = value; }

  // Null without asset. A copy (a texture bitmap the caller holds alone)
  // when doClone, or when the asset is cached and standalone; otherwise the
  // asset's shared bitmap, given the texture's wrap modes and flipped once
  // to match Flipping. Raises Exception for an asset with an empty bitmap.
  std::shared_ptr<TBitmap> GetAssetBitmapInstance(bool doClone);

  // The package of the material's model; Exception without material.
  TKarvonaAssetsPackage* GetAssetsPackage() override;
  int64_t GetSize() const override;

  TExtensionDef* AddExtension(const std::string& id);
  // The first with that Id, or null.
  TExtensionDef* GetExtension(const std::string& id) const;
  // Frees the first with that Id.
  void RemoveExtension(const std::string& id);
  void ClearExtensions();
  const TExtensionDefList* Extensions() const { return FExtensions.get(); }

  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Needs the material and its model. A missing "Flipping" clears the
  // flips. Relative asset file names are taken from the model's folder.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  TColorChannelDef Channel;
  bool IsAssetOwner;
  TTextureFlippings Flipping{TTextureFlipping::Vertical};
  TPointF Tiling{1, 1};
  bool IsDynamic = false;
  bool IgnoreInArray = false;
  TContextShaderKind Destination = TContextShaderKind::PixelShader;

private:
  void ReadAsset(TModelDef* model, const TJSONObject& value);

  TTextureFlippings FFlipState;
  TMaterialDef* FMaterial; // not owned
  std::unique_ptr<TSamplerDef> FSampler;
  // Owned by the model's asset list when it has one, else by its package,
  // or by this definition (IsAssetOwner without model).
  TGuarded<TKarvonaTextureAsset> FAssetRef;
  // An owned asset that no model took over (a material without a model) is
  // freed by this definition.
  bool FAssetHeldByModel = false;
  std::unique_ptr<TExtensionDefList> FExtensions;
};
