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
  // The index is the channel, so the table has to keep the order of the enumeration:
  // "NormalMapTexture" is found at 4 and gives channel 4. The bound leaves out the last name,
  // which like any unknown name, "Texture5" for one, ends as UserSpecific below.
  for (size_t i = 0; i + 1 < ChannelTextureNames.size(); ++i)
    if (name == ChannelTextureNames[i])
      return static_cast<TColorChannelDef>(i);
  return TColorChannelDef::UserSpecific;
}

// The "Maps" extension: one key per texture-map switch of the material.
using TGetter = bool (TKarvonaDefaultMaterialSource::*)();
using TSetter = void (TKarvonaDefaultMaterialSource::*)(bool);
// Joins a key to the getter and setter behind it, so that loading and storing walk the same table
// and cannot disagree about a key.
struct TMapProperty
{
  const char* Key;
  TGetter Get;
  TSetter Set;
};
// The key is the property's own name, so renaming a property here also changes the key that stored
// definitions are read by.
#define KARVONA_MAP_PROPERTY(Name) {#Name, &TKarvonaDefaultMaterialSource::Get##Name, &TKarvonaDefaultMaterialSource::Set##Name}
const TMapProperty MapProperties[] = {
  KARVONA_MAP_PROPERTY(UseNormalMapping),      KARVONA_MAP_PROPERTY(UseSpecularMapping),
  KARVONA_MAP_PROPERTY(UseEmissiveTexture),    KARVONA_MAP_PROPERTY(UseDepthMap),
  KARVONA_MAP_PROPERTY(UseDisplacementMapping), KARVONA_MAP_PROPERTY(UsePBRAlbedoTexture),
  KARVONA_MAP_PROPERTY(UsePBRMetallicTexture), KARVONA_MAP_PROPERTY(UsePBRRoughnessTexture),
  KARVONA_MAP_PROPERTY(UsePBRAOTexture),       KARVONA_MAP_PROPERTY(UsePBREmissiveTexture),
  KARVONA_MAP_PROPERTY(UsePBRSpecularTexture),
};
#undef KARVONA_MAP_PROPERTY

// Null for a missing extension or key alike; the loader then leaves that setting as it is.
const TValue* Find(const TExtensionDef* extension, const char* key)
{
  if (extension == nullptr)
    return nullptr;
  const TProperties& properties = extension->Properties();
  return properties.ContainsKey(key) ? &properties.Items(key) : nullptr;
}

float ShininessOfSpecPow(float specPow)
{
  // Values below 1 pass unchanged, so 0.4 stays 0.4. From 1 up the value is rounded up and held to
  // at most 100: 20.3 gives 21 and 250 gives 100.
  if (specPow < 1)
    return specPow;
  return std::clamp(std::ceil(specPow), 1.0f, 100.0f);
}
} // namespace

TKarvonaDefaultMaterialSource* TKarvonaDefaultMaterialSource::CreateFromDefinition(TComponent* owner, TCustomDef* def)
{
  // A null def or one of another class gives null before a source is made.
  if (dynamic_cast<TMaterialDef*>(def) == nullptr)
    return nullptr;
  auto* source = new TKarvonaDefaultMaterialSource(owner);
  try
  {
    source->LoadFromDefinition(def);
  }
  catch (...)
  {
    // A load that raises must not leave a half-loaded source behind with its owner.
    source->Free();
    throw;
  }
  return source;
}

TComponent* TKarvonaDefaultMaterialSource::FindModel()
{
  // Searched by class name, so the model's type need not be known here. Without a model, loading
  // attaches no behaviours.
  return FindComponentUpwards(this, "Karvona.Model.TKarvonaModel");
}

// The order decides which value wins: plain settings, shaders, textures, behaviours, then
// extensions. A normal texture, for example, turns UseNormalMapping on, but a false under that key
// in "Maps" turns it off again.
void TKarvonaDefaultMaterialSource::LoadFromDefinition(TCustomDef* value)
{
  auto* def = dynamic_cast<TMaterialDef*>(value);
  if (def == nullptr)
    return;
  // The settings as one change, told to the users once at its end, which
  // may free this source. A behaviour's OnAttached may free it mid-load: the
  // load stops there.
  const TGuarded<TKarvonaDefaultMaterialSource> self(this);
  DefaultMaterial()->Changing([&] {
    // The tag comes before the setters, so whatever they call already finds the definition on this
    // source.
    SetTagDefinition(def);
    SetShadingModel(def->ShadingModel);
    SetUseTexturing(def->UseTexturing);
    SetUseTexture0(def->UseTexture0);
    SetUseLighting(def->UseLighting);
    SetUseVertexColor(def->UseVertexColor);
    SetUseSpecular(def->UseSpecular);
    SetUseColorClipping(def->UseClipping);
    SetClippingColorF(def->Clipping);
    SetUseAlphaCutoff(def->UseAlphaCutoff);
    SetAlphaCutoff(def->AlphaCutoff);
    SetParallaxLevels(def->ParallaxLevels);
    SetNormalIntensity(def->NormalIntensity);
    SetTonemapping(def->Tonemapping);
    SetTonemappingExposure(def->TonemappingExposure);
    SetDiffuseF(def->Diffuse);
    SetAmbientF(def->Ambient);
    SetEmissiveF(def->Emissive);
    SetSpecularF(def->Specular);
    // The definition's power goes through the rounding above, so the material may start with a
    // slightly higher value than the one stored.
    SetShininess(ShininessOfSpecPow(def->SpecPow));
    SetBrightness(def->Brightness);
    SetReflectionPower(def->ReflectionPower);
    SetReflections(def->UseReflection);
    SetRefractionPower(def->RefractionPower);
    SetRefractions(def->UseRefraction);
    SetMetallicBias(def->Metallic);
    SetRoughnessBias(def->Roughness);
    SetAOBias(def->AO);

    if (const auto* shaders = def->Shaders())
      for (const auto& shader : *shaders)
      {
        // Shaders of other kinds are passed over, as the source takes just these two texts.
        if (shader->Kind == TContextShaderKindEx::VertexShader)
          SetVertexShader(&shader->SourceCode());
        else if (shader->Kind == TContextShaderKindEx::PixelShader)
          SetSurfaceShader(&shader->SourceCode());
      }

    const auto* textures = def->Textures();
    if (textures && !textures->empty())
    {
      // Overrides the definition's UseTexturing: having textures is enough to turn texturing on.
      SetUseTexturing(true);
      // The loop below only turns switches on. Without this reset, a source loaded a second time
      // would keep maps switched on for which the new definition has no texture.
      SetUseDisplacementMapping(false);
      SetUseNormalMapping(false);
      SetUseSpecularMapping(false);
      SetUseEmissiveTexture(false);
      SetUseDepthMap(false);
      SetUseParallaxOcclusion(false);
      SetUsePBRAlbedoTexture(false);
      SetUsePBRMetallicTexture(false);
      SetUsePBRRoughnessTexture(false);
      SetUsePBRAOTexture(false);
      SetUsePBREmissiveTexture(false);
      SetUsePBRSpecularTexture(false);
      const bool pbr = def->ShadingModel == TKarvonaShadingModel::smPBR;
      // Each user texture keeps its own entry: the k-th takes the texture
      // count plus k.
      int userTextures = 0;
      for (const auto& texture : *textures)
      {
        if (!texture)
          continue;
        const TColorChannelDef channel = texture->Channel;
        // With five textures, two of them user textures, those two become "Texture5" and
        // "Texture6". The list is not empty here, so the number is at least 1 and cannot meet
        // "Texture0" of the diffuse channel.
        const std::string name =
          channel == TColorChannelDef::UserSpecific
            ? Format("Texture%d", {static_cast<int>(textures->size()) + userTextures++})
            : ChannelTextureNames[static_cast<size_t>(channel)];
        const TSamplerDef& sampler = texture->Sampler();
        TKarvonaBitmapPoolEntry* entry =
          AddBitmap(name, sampler.InternalFormat, sampler.Format, sampler.DataType, texture->IsDynamic,
                    texture->IgnoreInArray, true, texture->Destination, sampler.TextureKind);
        // Diffuse, emissive and specular have a separate switch for the PBR model; metalness,
        // roughness and AO set their PBR switches under any model.
        switch (channel)
        {
        case TColorChannelDef::Diffuse:
          // Under other models nothing is switched here, and UseTexture0 from the definition
          // decides.
          if (pbr)
            SetUsePBRAlbedoTexture(true);
          break;
        case TColorChannelDef::Emissive:
          pbr ? SetUsePBREmissiveTexture(true) : SetUseEmissiveTexture(true);
          break;
        case TColorChannelDef::Specular:
          if (pbr)
            SetUsePBRSpecularTexture(true);
          else
          {
            // A specular map turns the specular term on too, even where the definition's
            // UseSpecular was false.
            SetUseSpecular(true);
            SetUseSpecularMapping(true);
          }
          break;
        case TColorChannelDef::Normal: SetUseNormalMapping(true); break;
        case TColorChannelDef::Environment: SetEnvironment(true); break;
        case TColorChannelDef::Displacement: SetUseDisplacementMapping(true); break;
        case TColorChannelDef::Metalness: SetUsePBRMetallicTexture(true); break;
        case TColorChannelDef::Roughness: SetUsePBRRoughnessTexture(true); break;
        case TColorChannelDef::AO: SetUsePBRAOTexture(true); break;
        case TColorChannelDef::POM: SetUseParallaxOcclusion(true); break;
        case TColorChannelDef::Depth: SetUseDepthMap(true); break;
        // The remaining channels get their bitmap entry but have no switch to set.
        default: break;
        }
        // The entry tells its pool as it loads, a call out that may free
        // this source: the load stops there.
        entry->LoadFromDefinition(texture.get());
        if (!self)
          return;
      }
      // Runs once, after all entries are loaded, and not at all for a definition without textures.
      UpdateDefaultBitmaps();
    }

    if (const auto* refs = def->BehaviourRefs())
    {
      if (const TGuarded<TComponent> model = FindModel())
        for (const auto& ref : *refs)
        {
          if (!model)
            break;
          // An unresolved reference is only logged. The search below goes by id and may still find
          // the behaviour in the model.
          if (ref->Reference() == nullptr)
            Log.d(Format("failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition",
                         {ref->Id(), ref->DisplayName}));
          // A copy, so the filter compares with the same text whatever its call outs do to the
          // reference.
          const std::string id = ref->Id();
          // The search's filter is a call out: what runs there may free
          // the model with this source.
          TComponent* found = FindComponentDeepSearchByFilter(model, [&id](TComponent* c) {
            auto* behaviour = dynamic_cast<TKarvonaMaterialBehaviour*>(c);
            // Def() reads null once the behaviour's definition is gone, so it is tested before its
            // id is read.
            return behaviour && behaviour->Def() && behaviour->Def()->Id() == id;
          });
          if (!self)
            return;
          if (auto* behaviour = dynamic_cast<TKarvonaMaterialBehaviour*>(found))
          {
            AttachMaterialBehaviour(behaviour);
            if (!self)
              return;
          }
        }
    }
    if (const TExtensionDef* shading = def->GetExtension("Shading"))
    {
      if (const TValue* v = Find(shading, "ShadingIntensity"))
        SetShadingIntensity(v->AsType<float>());
      if (const TValue* v = Find(shading, "Shadows"))
        SetShadows(v->AsBoolean());
      // StoreToDefinition writes the method as a plain integer, so the number of each enumerator
      // has to stay the same for stored definitions to read back.
      if (const TValue* v = Find(shading, "ShadowMethod"))
        SetShadowMethod(static_cast<TKarvonaShadowMethod>(v->AsInteger()));
    }
    if (const TExtensionDef* maps = def->GetExtension("Maps"))
      for (const TMapProperty& property : MapProperties)
        if (const TValue* v = Find(maps, property.Key))
          (this->*property.Set)(v->AsBoolean());
    if (const TExtensionDef* displacement = def->GetExtension("Displacement"))
    {
      // The same switch is also a key of "Maps". This one is read later, so it wins where the two
      // differ.
      if (const TValue* v = Find(displacement, "UseDisplacementMapping"))
        SetUseDisplacementMapping(v->AsBoolean());
      if (const TValue* v = Find(displacement, "Displacement"))
      {
        const auto d = v->AsType<TVector3D>();
        // The vector only carries the colour: X, Y, Z, W are R, G, B, A. StoreToDefinition packs
        // them in the same order, and the two must change together.
        SetDisplacement({d.X, d.Y, d.Z, d.W});
      }
    }
  });
}

void TKarvonaDefaultMaterialSource::StoreToDefinition(TCustomDef* value)
{
  auto* def = dynamic_cast<TMaterialDef*>(value);
  if (def == nullptr)
    return;
  // The texture assets are made before anything is written: an import that
  // raises (an entry without a name) frees those made so far and leaves the
  // definition, its textures too, as it was. Each copy of an entry's pixels
  // tells its change, a call out that may free this source or an entry: the
  // entries are walked as guarded copies, one that went is left out, and the
  // store stops, writing nothing, where the source went.
  struct TStoredTexture
  {
    TGuarded<TKarvonaBitmapPoolEntry> Entry;
    TColorChannelDef Channel;
    TObjectPtr<TKarvonaTextureAsset> Asset;
  };
  const TGuarded<TKarvonaDefaultMaterialSource> self(this);
  std::vector<TGuarded<TKarvonaBitmapPoolEntry>> entries;
  // Without a bitmap pool the list stays empty and the store goes on with the settings alone.
  for (int i = 0; FBitmaps && i < FBitmaps->Count(); ++i)
    entries.emplace_back(FBitmaps->Items(i));
  std::vector<TStoredTexture> textures;
  for (const TGuarded<TKarvonaBitmapPoolEntry>& entry : entries)
  {
    if (!entry)
      continue;
    const TColorChannelDef channel = ChannelOfName(entry->Name());
    // Shadow-map entries are pass outputs without pixels of their own; the
    // "Shading" extension brings them back. Stored as user textures they
    // would read back as eight more entries and overflow the pool.
    if (entry->IsDynamic() && channel == TColorChannelDef::UserSpecific)
      continue;
    // The asset gets its own copy, so later edits of the entry stay out of
    // the stored definition.
    auto pixels = std::shared_ptr<TKarvonaTextureBitmap>(new TKarvonaTextureBitmap());
    pixels->Assign(*entry->Bitmap());
    // The source is tested before the entry: with the source gone the whole store ends, while a
    // lost entry is merely skipped.
    if (!self)
      return;
    if (!entry)
      continue;
    TObjectPtr<TKarvonaTextureAsset> asset(new TKarvonaTextureAsset(nullptr));
    asset->ImportFromCachedBitmap(entry->Name(), pixels);
    asset->SetIsStandalone(true);
    textures.push_back({entry, channel, std::move(asset)});
  }

  def->TypeName = ClassInfo().QualifiedClassName();
  def->ShadingModel = GetShadingModel();
  def->UseTexturing = GetUseTexturing();
  def->UseTexture0 = GetUseTexture0();
  def->UseLighting = GetUseLighting();
  def->UseVertexColor = GetUseVertexColor();
  def->UseSpecular = GetUseSpecular();
  def->UseClipping = GetUseColorClipping();
  def->Clipping = GetClippingColorF();
  def->UseAlphaCutoff = GetUseAlphaCutoff();
  def->AlphaCutoff = GetAlphaCutoff();
  def->ParallaxLevels = GetParallaxLevels();
  def->NormalIntensity = GetNormalIntensity();
  def->Tonemapping = GetTonemapping();
  def->TonemappingExposure = GetTonemappingExposure();
  def->Diffuse = GetDiffuseF();
  def->Ambient = GetAmbientF();
  def->Emissive = GetEmissiveF();
  def->Specular = GetSpecularF();
  // The rounding done on loading is not undone: a power of 20.3 that was loaded as 21 is written
  // back as 21.
  def->SpecPow = GetShininess();
  def->Brightness = GetBrightness();
  def->ReflectionPower = GetReflectionPower();
  def->UseReflection = GetReflections();
  def->RefractionPower = GetRefractionPower();
  def->UseRefraction = GetRefractions();
  def->Metallic = GetMetallicBias();
  def->Roughness = GetRoughnessBias();
  def->AO = GetAOBias();

  auto storeShader = [def](const TStringList* lines, const char* id, TContextShaderKindEx kind) {
    // A missing or empty text writes nothing, so a shader of that kind already in the definition
    // stays there.
    if (lines == nullptr || lines->Count() == 0)
      return;
    // An existing shader of the kind is updated in place, so storing twice does not add a second
    // one.
    if (TShaderDef* shader = def->GetShader(kind))
      shader->SetSourceCode(*lines);
    else
      def->AddShader(id, kind, lines->Text(), TShaderLanguage::GLSL);
  };
  storeShader(GetVertexShader(), "VertexShader", TContextShaderKindEx::VertexShader);
  storeShader(GetSurfaceShader(), "PixelShader", TContextShaderKindEx::PixelShader);

  // Cleared only now that the new assets are all made; textures of an earlier store would
  // otherwise stay beside the new ones.
  def->ClearTextures();
  for (TStoredTexture& stored : textures)
  {
    // The asset is passed as a raw pointer and released on the next line. In this order it still
    // has an owner if making the definition raises, and afterwards it has just one.
    auto texture = std::make_unique<TTextureDef>(def, stored.Channel, stored.Asset.get(), true);
    stored.Asset.release(); // the texture definition owns it now
    stored.Entry->StoreToDefinition(def->AddTexture(std::move(texture)));
  }

  for (int i = 0; GetBehaviours() && i < GetBehaviours()->Count(); ++i)
  {
    TKarvonaMaterialBehaviourItem* item = GetBehaviours()->Items(i);
    // An item whose behaviour was freed has nothing to refer to and is left out.
    if (item->Behaviour())
      def->AddMaterialBehaviourRef(item->DisplayName(), item->Behaviour()->Def());
  }

  // Found or added, here and for the two extensions below, so a repeated store overwrites the
  // values in the same extension.
  TExtensionDef* shading = def->GetExtension("Shading");
  if (shading == nullptr)
    shading = def->AddExtension("Shading");
  shading->Properties().AddOrSetValue("ShadingIntensity", TValue(GetShadingIntensity()));
  shading->Properties().AddOrSetValue("Shadows", TValue(GetShadows()));
  shading->Properties().AddOrSetValue("ShadowMethod", TValue(static_cast<int32_t>(GetShadowMethod())));
  TExtensionDef* maps = def->GetExtension("Maps");
  if (maps == nullptr)
    maps = def->AddExtension("Maps");
  // Writes a value for each key of the table, false ones too, so a later load sets every one of
  // these switches explicitly.
  for (const TMapProperty& property : MapProperties)
    maps->Properties().AddOrSetValue(property.Key, TValue((this->*property.Get)()));
  TExtensionDef* displacement = def->GetExtension("Displacement");
  if (displacement == nullptr)
    displacement = def->AddExtension("Displacement");
  displacement->Properties().AddOrSetValue("UseDisplacementMapping", TValue(GetUseDisplacementMapping()));
  const TAlphaColorF d = GetDisplacement();
  displacement->Properties().AddOrSetValue("Displacement", TValue::From(TVector3D{d.R, d.G, d.B, d.A}));
  // A source without the entry writes false instead of failing the save.
  const TKarvonaTextureBitmap* map = FindBitmapByName("DisplacementMapTexture");
  // Tells whether there is a map with pixels, not merely an entry for one. LoadFromDefinition does
  // not read this key.
  displacement->Properties().AddOrSetValue("DisplacementMap", TValue(map != nullptr && !map->IsEmpty()));
}
