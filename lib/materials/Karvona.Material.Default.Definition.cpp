// Reading a default material source from a material definition and writing
// it back.
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Shader.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Texture names by colour channel; they are also the bitmap-entry and
// sampler names.
constexpr std::array<const char*, ColorChannelDefCount> ChannelTextureNames = {
  "Texture0",         "AmbientTexture",    "EmissiveTexture",    "SpecularMapTexture",     "NormalMapTexture",
  "OpacityTexture",   "ReflectionTexture", "RefractionTexture",  "EnvironmentTexture",     "LightMap",
  "DisplacementMapTexture", "MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "HeightMap",
  "POMTexture",       "DepthTexture",      "UserTexture"};

TColorChannelDef ChannelOfName(const std::string& name)
{
  for (size_t i = 0; i + 1 < ChannelTextureNames.size(); ++i)
    if (name == ChannelTextureNames[i])
      return static_cast<TColorChannelDef>(i);
  return TColorChannelDef::UserSpecific;
}

// The "Maps" extension: one key per texture-map switch of the material.
using TGetter = bool (TKarvonaDefaultMaterial::*)() const;
using TSetter = void (TKarvonaDefaultMaterial::*)(bool);
struct TMapProperty
{
  const char* Key;
  TGetter Get;
  TSetter Set;
};
#define KARVONA_MAP_PROPERTY(Name) {#Name, &TKarvonaDefaultMaterial::Get##Name, &TKarvonaDefaultMaterial::Set##Name}
const TMapProperty MapProperties[] = {
  KARVONA_MAP_PROPERTY(UseNormalMapping),      KARVONA_MAP_PROPERTY(UseSpecularMapping),
  KARVONA_MAP_PROPERTY(UseEmissiveTexture),    KARVONA_MAP_PROPERTY(UseDepthMap),
  KARVONA_MAP_PROPERTY(UseDisplacementMapping), KARVONA_MAP_PROPERTY(UsePBRAlbedoTexture),
  KARVONA_MAP_PROPERTY(UsePBRMetallicTexture), KARVONA_MAP_PROPERTY(UsePBRRoughnessTexture),
  KARVONA_MAP_PROPERTY(UsePBRAOTexture),       KARVONA_MAP_PROPERTY(UsePBREmissiveTexture),
  KARVONA_MAP_PROPERTY(UsePBRSpecularTexture),
};
#undef KARVONA_MAP_PROPERTY

const TValue* Find(const TExtensionDef* extension, const char* key)
{
  if (extension == nullptr)
    return nullptr;
  const TProperties& properties = extension->Properties();
  return properties.ContainsKey(key) ? &properties.Items(key) : nullptr;
}

float ShininessOfSpecPow(float specPow)
{
  if (specPow < 1)
    return specPow;
  return std::clamp(std::ceil(specPow), 1.0f, 100.0f);
}
} // namespace

TKarvonaDefaultMaterialSource* TKarvonaDefaultMaterialSource::CreateFromDefinition(TComponent* owner, TCustomDef* def)
{
  if (dynamic_cast<TMaterialDef*>(def) == nullptr)
    return nullptr;
  auto* source = new TKarvonaDefaultMaterialSource(owner);
  try
  {
    source->LoadFromDefinition(def);
  }
  catch (...)
  {
    source->Free();
    throw;
  }
  return source;
}

TComponent* TKarvonaDefaultMaterialSource::FindModel()
{
  return FindComponentUpwards(this, "Karvona.Model.TKarvonaModel");
}

void TKarvonaDefaultMaterialSource::LoadFromDefinition(TCustomDef* value)
{
  auto* def = dynamic_cast<TMaterialDef*>(value);
  if (def == nullptr)
    return;
  TKarvonaDefaultMaterial& m = *DefaultMaterial();
  SetTagObject(def);
  m.SetShadingModel(def->ShadingModel);
  m.SetUseTexturing(def->UseTexturing);
  SetUseTexture0(def->UseTexture0);
  m.SetUseLighting(def->UseLighting);
  m.SetUseVertexColor(def->UseVertexColor);
  m.SetUseSpecular(def->UseSpecular);
  m.SetUseColorClipping(def->UseClipping);
  m.SetClippingColor(def->Clipping);
  m.SetUseAlphaCutoff(def->UseAlphaCutoff);
  m.SetAlphaCutoff(def->AlphaCutoff);
  m.SetParallaxLevels(def->ParallaxLevels);
  m.SetNormalIntensity(def->NormalIntensity);
  m.SetTonemapping(def->Tonemapping);
  m.SetTonemappingExposure(def->TonemappingExposure);
  m.SetDiffuse(def->Diffuse);
  m.SetAmbient(def->Ambient);
  m.SetEmissive(def->Emissive);
  m.SetSpecular(def->Specular);
  m.SetShininess(ShininessOfSpecPow(def->SpecPow));
  m.SetBrightness(def->Brightness);
  m.SetReflectionPower(def->ReflectionPower);
  m.SetReflections(def->UseReflection);
  m.SetRefractionPower(def->RefractionPower);
  m.SetRefractions(def->UseRefraction);
  m.SetMetallicBias(def->Metallic);
  m.SetRoughnessBias(def->Roughness);
  m.SetAOBias(def->AO);

  if (const auto* shaders = def->Shaders())
    for (const auto& shader : *shaders)
    {
      if (shader->Kind == TContextShaderKindEx::VertexShader)
        SetVertexShader(&shader->SourceCode());
      else if (shader->Kind == TContextShaderKindEx::PixelShader)
        SetSurfaceShader(&shader->SourceCode());
    }

  const auto* textures = def->Textures();
  if (textures && !textures->empty())
  {
    m.SetUseTexturing(true);
    m.SetUseDisplacementMapping(false);
    m.SetUseNormalMapping(false);
    m.SetUseSpecularMapping(false);
    m.SetUseEmissiveTexture(false);
    m.SetUseDepthMap(false);
    m.SetUseParallaxOcclusion(false);
    m.SetUsePBRAlbedoTexture(false);
    m.SetUsePBRMetallicTexture(false);
    m.SetUsePBRRoughnessTexture(false);
    m.SetUsePBRAOTexture(false);
    m.SetUsePBREmissiveTexture(false);
    m.SetUsePBRSpecularTexture(false);
    const bool pbr = def->ShadingModel == TKarvonaShadingModel::smPBR;
    // Each user texture keeps its own entry: the k-th takes the texture
    // count plus k.
    int userTextures = 0;
    for (const auto& texture : *textures)
    {
      if (!texture)
        continue;
      const TColorChannelDef channel = texture->Channel;
      const std::string name =
        channel == TColorChannelDef::UserSpecific
          ? Format("Texture%d", {static_cast<int>(textures->size()) + userTextures++})
          : ChannelTextureNames[static_cast<size_t>(channel)];
      const TSamplerDef& sampler = texture->Sampler();
      TKarvonaBitmapPoolEntry* entry =
        AddBitmap(name, sampler.InternalFormat, sampler.Format, sampler.DataType, texture->IsDynamic,
                  texture->IgnoreInArray, true, texture->Destination, sampler.TextureKind);
      switch (channel)
      {
      case TColorChannelDef::Diffuse:
        if (pbr)
          m.SetUsePBRAlbedoTexture(true);
        break;
      case TColorChannelDef::Emissive:
        pbr ? m.SetUsePBREmissiveTexture(true) : m.SetUseEmissiveTexture(true);
        break;
      case TColorChannelDef::Specular:
        if (pbr)
          m.SetUsePBRSpecularTexture(true);
        else
        {
          m.SetUseSpecular(true);
          m.SetUseSpecularMapping(true);
        }
        break;
      case TColorChannelDef::Normal: m.SetUseNormalMapping(true); break;
      case TColorChannelDef::Environment: m.SetEnvironment(true); break;
      case TColorChannelDef::Displacement: m.SetUseDisplacementMapping(true); break;
      case TColorChannelDef::Metalness: m.SetUsePBRMetallicTexture(true); break;
      case TColorChannelDef::Roughness: m.SetUsePBRRoughnessTexture(true); break;
      case TColorChannelDef::AO: m.SetUsePBRAOTexture(true); break;
      case TColorChannelDef::POM: m.SetUseParallaxOcclusion(true); break;
      case TColorChannelDef::Depth: m.SetUseDepthMap(true); break;
      default: break;
      }
      entry->LoadFromDefinition(texture.get());
    }
    UpdateDefaultBitmaps();
  }

  if (const auto* refs = def->BehaviourRefs())
  {
    if (TComponent* model = FindModel())
      for (const auto& ref : *refs)
      {
        if (ref->Reference() == nullptr)
          Log.d(Format("failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition",
                       {ref->Id(), ref->DisplayName}));
        const std::string id = ref->Id();
        TComponent* found = FindComponentDeepSearchByFilter(model, [&id](TComponent* c) {
          auto* behaviour = dynamic_cast<TKarvonaMaterialBehaviour*>(c);
          return behaviour && behaviour->Def() && behaviour->Def()->Id() == id;
        });
        if (auto* behaviour = dynamic_cast<TKarvonaMaterialBehaviour*>(found))
          AttachMaterialBehaviour(behaviour);
      }
  }

  if (const TExtensionDef* shading = def->GetExtension("Shading"))
  {
    if (const TValue* v = Find(shading, "ShadingIntensity"))
      m.SetShadingIntensity(v->AsType<float>());
    if (const TValue* v = Find(shading, "Shadows"))
      SetShadows(v->AsBoolean());
    if (const TValue* v = Find(shading, "ShadowMethod"))
      SetShadowMethod(static_cast<TKarvonaShadowMethod>(v->AsInteger()));
  }
  if (const TExtensionDef* maps = def->GetExtension("Maps"))
    for (const TMapProperty& property : MapProperties)
      if (const TValue* v = Find(maps, property.Key))
        (m.*property.Set)(v->AsBoolean());
  if (const TExtensionDef* displacement = def->GetExtension("Displacement"))
  {
    if (const TValue* v = Find(displacement, "UseDisplacementMapping"))
      m.SetUseDisplacementMapping(v->AsBoolean());
    if (const TValue* v = Find(displacement, "Displacement"))
    {
      const auto d = v->AsType<TVector3D>();
      SetDisplacement({d.X, d.Y, d.Z, d.W});
    }
  }
}

void TKarvonaDefaultMaterialSource::StoreToDefinition(TCustomDef* value)
{
  auto* def = dynamic_cast<TMaterialDef*>(value);
  if (def == nullptr)
    return;
  TKarvonaDefaultMaterial& m = *DefaultMaterial();
  def->TypeName = ClassInfo().QualifiedClassName();
  def->ShadingModel = m.GetShadingModel();
  def->UseTexturing = m.GetUseTexturing();
  def->UseTexture0 = m.GetUseTexture0();
  def->UseLighting = m.GetUseLighting();
  def->UseVertexColor = m.GetUseVertexColor();
  def->UseSpecular = m.GetUseSpecular();
  def->UseClipping = m.GetUseColorClipping();
  def->Clipping = m.GetClippingColor();
  def->UseAlphaCutoff = m.GetUseAlphaCutoff();
  def->AlphaCutoff = m.GetAlphaCutoff();
  def->ParallaxLevels = m.GetParallaxLevels();
  def->NormalIntensity = m.GetNormalIntensity();
  def->Tonemapping = m.GetTonemapping();
  def->TonemappingExposure = m.GetTonemappingExposure();
  def->Diffuse = m.GetDiffuse();
  def->Ambient = m.GetAmbient();
  def->Emissive = m.GetEmissive();
  def->Specular = m.GetSpecular();
  def->SpecPow = m.GetShininess();
  def->Brightness = m.GetBrightness();
  def->ReflectionPower = m.GetReflectionPower();
  def->UseReflection = m.Reflections();
  def->RefractionPower = m.GetRefractionPower();
  def->UseRefraction = m.Refractions();
  def->Metallic = m.GetMetallicBias();
  def->Roughness = m.GetRoughnessBias();
  def->AO = m.GetAOBias();

  auto storeShader = [def](const TStringList* lines, const char* id, TContextShaderKindEx kind) {
    if (lines == nullptr || lines->Count() == 0)
      return;
    if (TShaderDef* shader = def->GetShader(kind))
      shader->SetSourceCode(*lines);
    else
      def->AddShader(id, kind, lines->Text(), TShaderLanguage::GLSL);
  };
  storeShader(VertexShader(), "VertexShader", TContextShaderKindEx::VertexShader);
  storeShader(SurfaceShader(), "PixelShader", TContextShaderKindEx::PixelShader);

  def->ClearTextures();
  for (int i = 0; FBitmaps && i < FBitmaps->Count(); ++i)
  {
    TKarvonaBitmapPoolEntry* entry = FBitmaps->Items(i);
    const TColorChannelDef channel = ChannelOfName(entry->Name());
    // Shadow-map entries are pass outputs without pixels of their own; the
    // "Shading" extension brings them back. Stored as user textures they
    // would read back as eight more entries and overflow the pool.
    if (entry->IsDynamic() && channel == TColorChannelDef::UserSpecific)
      continue;
    // The asset gets its own copy, so later edits of the entry stay out of
    // the stored definition.
    auto pixels = std::make_shared<TKarvonaTextureBitmap>();
    pixels->Assign(*entry->Bitmap());
    auto* asset = new TKarvonaTextureAsset(nullptr);
    asset->ImportFromCachedBitmap(entry->Name(), pixels);
    asset->SetIsStandalone(true);
    TTextureDef* texture = def->AddTexture(channel, asset, true);
    entry->StoreToDefinition(texture);
  }

  for (int i = 0; m.Behaviours() && i < m.Behaviours()->Count(); ++i)
  {
    TKarvonaMaterialBehaviourItem* item = m.Behaviours()->Items(i);
    if (item->Behaviour())
      def->AddMaterialBehaviourRef(item->DisplayName(), item->Behaviour()->Def());
  }

  TExtensionDef* shading = def->GetExtension("Shading");
  if (shading == nullptr)
    shading = def->AddExtension("Shading");
  shading->Properties().AddOrSetValue("ShadingIntensity", TValue(m.GetShadingIntensity()));
  shading->Properties().AddOrSetValue("Shadows", TValue(m.Shadows()));
  shading->Properties().AddOrSetValue("ShadowMethod", TValue(static_cast<int32_t>(m.ShadowMethod())));
  TExtensionDef* maps = def->GetExtension("Maps");
  if (maps == nullptr)
    maps = def->AddExtension("Maps");
  for (const TMapProperty& property : MapProperties)
    maps->Properties().AddOrSetValue(property.Key, TValue((m.*property.Get)()));
  TExtensionDef* displacement = def->GetExtension("Displacement");
  if (displacement == nullptr)
    displacement = def->AddExtension("Displacement");
  displacement->Properties().AddOrSetValue("UseDisplacementMapping", TValue(m.GetUseDisplacementMapping()));
  const TAlphaColorF d = Displacement();
  displacement->Properties().AddOrSetValue("Displacement", TValue::From(TVector3D{d.R, d.G, d.B, d.A}));
  // A source without the entry writes false instead of failing the save.
  const TKarvonaTextureBitmap* map = FindBitmapByName("DisplacementMapTexture");
  displacement->Properties().AddOrSetValue("DisplacementMap", TValue(map != nullptr && !map->IsEmpty()));
}
