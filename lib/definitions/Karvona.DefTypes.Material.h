// TMaterialDef: one material of a model: the kind of material built from
// it, shading settings, texture slots, shader sources, behaviour references,
// extensions and, for layered materials, sub-materials. Materials are held
// through shared pointers: a sub-material read from a file sits both in its
// layered material and in the model's dictionary.
#pragma once

#include "lib/context/Karvona.Context.Types.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Shader.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TMaterialDefKind : uint8_t
{
  mkDefault,
  mkColor,
  mkLambert,
  mkPhong,
  mkBlinnPhong,
  mkNormalMap,
  mkBumpMap,
  mkLayered,
  mkVertexColor,
  mkCustom,
  mkPBR,
};
inline constexpr int MaterialDefKindCount = 11;

enum class TKarvonaShadingModel : uint8_t
{
  smLambert,
  smPhong,
  smBlinnPhong,
  smPBR,
};
inline constexpr int KarvonaShadingModelCount = 4;

enum class TKarvonaTonemapping : uint8_t
{
  tmNone,
  tmExposure,
  tmNarkowicz,
  tmHill,
  tmHillBoost,
  tmReinhard,
  tmLumaBasedReinhard,
  tmWhitePreservingLumaBasedReinhard,
  tmRomBinDaHouse,
  tmFilmic,
  tmUncharted2,
};
inline constexpr int KarvonaTonemappingCount = 11;

class TMaterialDef : public TCustomDef, public std::enable_shared_from_this<TMaterialDef>
{
  KARVONA_DEF_CLASS(TMaterialDef, TCustomDef)

  struct TCreateKey
  {
    explicit TCreateKey() = default;
  };

public:
  template <class T>
  using TOwnedList = std::vector<std::unique_ptr<T>>;
  using TMaterialList = std::vector<std::shared_ptr<TMaterialDef>>;

  // A material of model with the defaults; with a model and an Id it is
  // registered in the model under that Id (EListError for an Id the model
  // holds already).
  static std::shared_ptr<TMaterialDef> Create(TModelDef* model, const std::string& id);
  TMaterialDef(TCreateKey, TModelDef* model);
  ~TMaterialDef() override;

  // Nil once the model definition went; the material may outlive it.
  TModelDef* Model() const { return FModel.Get(); }

  // Textures; the list exists from the first addition.
  TTextureDef* AddTexture(std::unique_ptr<TTextureDef> texture);
  TTextureDef* AddTexture(TColorChannelDef channel, TKarvonaTextureAsset* asset, bool isAssetOwner);
  // The first texture of the channel, or null.
  TTextureDef* GetTexture(TColorChannelDef channel) const;
  bool TextureChannelExists(TColorChannelDef channel) const { return GetTexture(channel) != nullptr; }
  void ClearTextures();
  const TOwnedList<TTextureDef>* Textures() const { return FTextures.get(); }

  // Shaders; sourceCode is split into lines.
  TShaderDef* AddShader(const std::string& id, TContextShaderKindEx kind, const std::string& sourceCode,
                        TShaderLanguage language);
  // The first match, or null.
  TShaderDef* GetShader(const std::string& id) const;
  TShaderDef* GetShader(TContextShaderKindEx kind) const;
  // Free every match.
  void RemoveShader(const std::string& id);
  void RemoveShaders(TContextShaderKindEx kind);
  void ClearShaders();
  const TOwnedList<TShaderDef>* Shaders() const { return FShaders.get(); }

  // Null, adding nothing, for an empty name or no behaviour.
  TBehaviourRefDef* AddMaterialBehaviourRef(const std::string& displayName, TBehaviourDef* behaviour);
  // The last match, or null.
  TBehaviourRefDef* GetMaterialBehaviourRef(const std::string& uniqueId) const;
  TBehaviourRefDef* GetMaterialBehaviourRef(const TBehaviourDef* behaviour) const;
  TBehaviourRefDef* GetMaterialBehaviourRefByDisplayName(const std::string& displayName) const;
  // Free every match.
  void RemoveMaterialBehaviourRef(const std::string& id);
  void RemoveMaterialBehaviourRef(const TBehaviourDef* behaviour);
  void ClearMaterialBehaviourRefs();
  const TOwnedList<TBehaviourRefDef>* BehaviourRefs() const { return FBehaviourRefs.get(); }

  TExtensionDef* AddExtension(const std::string& id);
  // The last with that Id, or null.
  TExtensionDef* GetExtension(const std::string& id) const;
  // Frees every extension with that Id.
  void RemoveExtension(const std::string& id);
  void ClearExtensions();
  const TExtensionDefList* Extensions() const { return FExtensions.get(); }

  // Sub-materials, only while Kind is mkLayered; the other kinds raise
  // Exception before doing anything.
  void AddLayeredMaterial(std::shared_ptr<TMaterialDef> material);
  TMaterialDef* GetLayeredMaterial(const std::string& id) const;
  // Null outside 0..count-1.
  TMaterialDef* GetLayeredMaterialByIndex(int32_t index) const;
  // Works for every kind.
  void ClearLayeredMaterials() { FMaterials.reset(); }
  const TMaterialList* Materials() const { return FMaterials.get(); }

  int64_t GetSize() const override;
  // A second "Type" pair holds TypeName.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Registers the material in model under the Id it reads. TypeName comes
  // from the last "Type" pair. Ordinals outside their enumerations raise
  // Exception.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  std::string TypeName;
  TMaterialDefKind Kind = TMaterialDefKind::mkDefault;
  TKarvonaShadingModel ShadingModel = TKarvonaShadingModel::smLambert;
  bool UseTexturing = true;
  bool UseTexture0 = true;
  bool UseLighting = true;
  bool UseVertexColor = false;
  bool UseSpecular = false;
  TAlphaColorF Diffuse{0.75f, 0.75f, 0.75f, 1};
  TAlphaColorF Ambient{0.35f, 0.35f, 0.35f, 1};
  TAlphaColorF Emissive{0, 0, 0, 1};
  TAlphaColorF Specular{0.15f, 0.15f, 0.15f, 1};
  float SpecPow = 0.5f;
  float Brightness = 1;
  TAlphaColorF ReflectionColor{1, 1, 1, 1};
  float ReflectionPower = 0;
  bool UseReflection = false;
  TAlphaColorF RefractionColor{1, 1, 1, 1};
  float RefractionPower = 0;
  bool UseRefraction = false;
  float Metallic = 1;
  float Roughness = 1;
  float AO = 1;
  bool UseClipping = false;
  // The four components of the clipping plane.
  TAlphaColorF Clipping{0, 0, 0, 0};
  bool UseAlphaCutoff = false;
  float AlphaCutoff = 0;
  bool ParallaxOcclusionMapping = false;
  int32_t ParallaxLevels = 0;
  float NormalIntensity = 0;
  TKarvonaTonemapping Tonemapping = TKarvonaTonemapping::tmNone;
  float TonemappingExposure = 0;
  bool UseOpacity = false;
  float Opacity = 1;
  bool DoubleSided = false;

private:
  void CheckLayered(const char* message) const;

  TGuarded<TModelDef> FModel;
  std::unique_ptr<TOwnedList<TTextureDef>> FTextures;
  std::unique_ptr<TOwnedList<TShaderDef>> FShaders;
  std::unique_ptr<TOwnedList<TBehaviourRefDef>> FBehaviourRefs;
  std::unique_ptr<TExtensionDefList> FExtensions;
  std::unique_ptr<TMaterialList> FMaterials;
};
