#include "lib/materials/Karvona.Material.PBR.h"

#include <utility>

namespace
{
constexpr const char* ExtensionName = "PBR";

// The PBR texture entries: entry name and the feature named when it is
// missing.
struct TPBREntry
{
  const char* Name;
  const char* Feature;
};
constexpr TPBREntry MetalnessEntry{"MetalnessTexture", "TKarvonaPBRMaterialSource.MetalnessTexture"};
constexpr TPBREntry RoughnessEntry{"RoughnessTexture", "TKarvonaPBRMaterialSource.RoughnessTexture"};
constexpr TPBREntry AOEntry{"AmbientOcclusionTexture", "TKarvonaPBRMaterialSource.AmbientOcclusionTexture"};
constexpr TPBREntry EmissiveEntry{"EmissiveTexture", "TKarvonaPBRMaterialSource.EmissiveTexture"};
constexpr TPBREntry SpecularEntry{"SpecularMapTexture", "TKarvonaPBRMaterialSource.GetSpecularMap"};
constexpr const TPBREntry* PBREntries[] = {&MetalnessEntry, &RoughnessEntry, &AOEntry, &EmissiveEntry,
                                           &SpecularEntry};

// The "PBR" extension's switches.
using TGetter = bool (TKarvonaDefaultMaterialSource::*)();
using TSetter = void (TKarvonaDefaultMaterialSource::*)(bool);
struct TPBRSwitch
{
  const char* Key;
  TGetter Get;
  TSetter Set;
};
#define KARVONA_PBR_SWITCH(Name) {#Name, &TKarvonaDefaultMaterialSource::Get##Name, &TKarvonaDefaultMaterialSource::Set##Name}
const TPBRSwitch PBRSwitches[] = {
  KARVONA_PBR_SWITCH(UsePBRAlbedoTexture), KARVONA_PBR_SWITCH(UsePBRMetallicTexture),
  KARVONA_PBR_SWITCH(UsePBRRoughnessTexture), KARVONA_PBR_SWITCH(UsePBRAOTexture),
  KARVONA_PBR_SWITCH(UsePBREmissiveTexture), KARVONA_PBR_SWITCH(UsePBRSpecularTexture),
};
#undef KARVONA_PBR_SWITCH

// The bitmaps whose presence the "PBR" extension records, by key and entry.
constexpr std::pair<const char*, const char*> StoredMaps[] = {
  {"NormalMap", "NormalMapTexture"},
  {"SpecularMap", "SpecularMapTexture"},
  {"MetalnessTexture", "MetalnessTexture"},
  {"RoughnessTexture", "RoughnessTexture"},
  {"AmbientOcclusionTexture", "AmbientOcclusionTexture"},
  {"EmissiveTexture", "EmissiveTexture"},
};

constexpr const char* PBRVertexDefines[] = {"PBR"};
constexpr const char* PBRFragmentDefines[] = {"PBR", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC",
                                              "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"};
} // namespace

void TKarvonaPBRMaterial::AfterConstruction()
{
  TKarvonaPOMMaterial::AfterConstruction();
  // Direct: no change is signalled; the setters below regenerate.
  FShaderData.Material.Ambient = {0.03f, 0.03f, 0.03f, 1.0f};
  TVector3D& displacement = FShaderData.Material.Displacement;
  displacement = {displacement.X * 0.5f, displacement.Y * 0.5f, displacement.Z * 0.5f, displacement.W * 0.5f};
  FShaderData.ShadingModel = static_cast<int32_t>(TKarvonaShadingModel::smPBR);
  SetNormalIntensity(0.1f);
  PresetLitTexturing(true);
  SetUsePBRAlbedoTexture(true);
  SetUsePBRMetallicTexture(true);
  SetUsePBRRoughnessTexture(true);
  SetUsePBRAOTexture(true);
}

void TKarvonaPBRMaterial::CreateVertexShaderNode()
{
  TKarvonaPOMMaterial::CreateVertexShaderNode();
  EnableDefines(StageV, PBRVertexDefines);
}

void TKarvonaPBRMaterial::CreateFragmentShaderNode()
{
  TKarvonaPOMMaterial::CreateFragmentShaderNode();
  EnableDefines(StageF, PBRFragmentDefines);
}

TKarvonaPBRMaterialSource::TKarvonaPBRMaterialSource(TComponent* owner)
  : TKarvonaPOMMaterialSource(owner, &MakeMaterial<TKarvonaPBRMaterial>)
{
  // The base constructor ran the base's entry update; add this class's. Its
  // change calls out as the base's does, so a free there fails the making.
  CallOutWhileCreating([this] {
    if (!IsLoading())
      RebuildMaterial();
  });
}

TBitmap* TKarvonaPBRMaterialSource::GetMetalnessTexture() const
{
  return EntryBitmap(MetalnessEntry.Name, MetalnessEntry.Feature);
}
void TKarvonaPBRMaterialSource::SetMetalnessTexture(const TBitmap* value)
{
  SetEntryBitmap(MetalnessEntry.Name, MetalnessEntry.Feature, value);
}
TBitmap* TKarvonaPBRMaterialSource::GetRoughnessTexture() const
{
  return EntryBitmap(RoughnessEntry.Name, RoughnessEntry.Feature);
}
void TKarvonaPBRMaterialSource::SetRoughnessTexture(const TBitmap* value)
{
  SetEntryBitmap(RoughnessEntry.Name, RoughnessEntry.Feature, value);
}
TBitmap* TKarvonaPBRMaterialSource::GetAmbientOcclusionTexture() const
{
  return EntryBitmap(AOEntry.Name, AOEntry.Feature);
}
void TKarvonaPBRMaterialSource::SetAmbientOcclusionTexture(const TBitmap* value)
{
  SetEntryBitmap(AOEntry.Name, AOEntry.Feature, value);
}
TBitmap* TKarvonaPBRMaterialSource::GetEmissiveTexture() const
{
  return EntryBitmap(EmissiveEntry.Name, EmissiveEntry.Feature);
}
void TKarvonaPBRMaterialSource::SetEmissiveTexture(const TBitmap* value)
{
  SetEntryBitmap(EmissiveEntry.Name, EmissiveEntry.Feature, value);
}
TBitmap* TKarvonaPBRMaterialSource::GetSpecularMap() const
{
  return EntryBitmap(SpecularEntry.Name, SpecularEntry.Feature);
}
void TKarvonaPBRMaterialSource::SetSpecularMap(const TBitmap* value)
{
  SetEntryBitmap(SpecularEntry.Name, SpecularEntry.Feature, value);
}

void TKarvonaPBRMaterialSource::UpdateDefaultBitmapEntries()
{
  // One change with the base's, told to the users last: one may free this
  // source.
  DefaultMaterial()->Changing([&] {
    TKarvonaPOMMaterialSource::UpdateDefaultBitmapEntries();
    for (const TPBREntry* entry : PBREntries)
      AddBitmap(entry->Name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                false, true, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
  });
}

void TKarvonaPBRMaterialSource::LoadFromDefinition(TCustomDef* value)
{
  // One change with the base load, told to the users once at its end; the
  // load stops where a behaviour the base load attaches freed this source.
  const TGuarded<TKarvonaPBRMaterialSource> self(this);
  DefaultMaterial()->Changing([&] {
    TKarvonaPOMMaterialSource::LoadFromDefinition(value);
    auto* def = dynamic_cast<TMaterialDef*>(value);
    const TExtensionDef* extension = self && def ? def->GetExtension(ExtensionName) : nullptr;
    if (extension == nullptr)
      return;
    TValue v;
    for (const TPBRSwitch& s : PBRSwitches)
      if (extension->Properties().TryGetValue(s.Key, v))
        (this->*s.Set)(v.AsBoolean());
  });
}

void TKarvonaPBRMaterialSource::StoreToDefinition(TCustomDef* value)
{
  // The base store stops, writing nothing, where a change it tells freed
  // this source: so does this one.
  const TGuarded<TKarvonaPBRMaterialSource> self(this);
  TKarvonaPOMMaterialSource::StoreToDefinition(value);
  auto* def = dynamic_cast<TMaterialDef*>(value);
  if (def == nullptr || !self)
    return;
  TExtensionDef* extension = def->GetExtension(ExtensionName);
  if (extension == nullptr)
    extension = def->AddExtension(ExtensionName);
  TProperties& properties = extension->Properties();
  for (const TPBRSwitch& s : PBRSwitches)
    properties.AddOrSetValue(s.Key, TValue((this->*s.Get)()));
  // A map whose feature is off has no entry: nothing to tell, and the save
  // goes on.
  for (const auto& [key, entryName] : StoredMaps)
    if (const TKarvonaTextureBitmap* map = FindBitmapByName(entryName))
      properties.AddOrSetValue(key, TValue(!map->IsEmpty()));
}
