#include "lib/materials/Karvona.Material.POM.h"

namespace
{
constexpr const char* POMDefines[] = {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT",
                                      "NORMALMAP", "BUMP",        "POM",          "POM_DISCARD"};
constexpr const char* ParallaxMapFeature = "TKarvonaPOMMaterialSource.ParallaxOcclusionMap";
constexpr const char* ExtensionName = "ParallaxOcclusionMapping";
} // namespace

void TKarvonaPOMMaterial::AfterConstruction()
{
  TKarvonaDefaultMaterial::AfterConstruction();
  PresetLitTexturing(true);
}

void TKarvonaPOMMaterial::CreateVertexShaderNode()
{
  TKarvonaDefaultMaterial::CreateVertexShaderNode();
  EnableDefines(StageV, POMDefines);
}

void TKarvonaPOMMaterial::CreateFragmentShaderNode()
{
  TKarvonaDefaultMaterial::CreateFragmentShaderNode();
  EnableDefines(StageF, POMDefines);
}

bool TKarvonaPOMMaterial::GetParallaxDiscardEdges() const { return IsDefined(StageF, "POM_DISCARD"); }

void TKarvonaPOMMaterial::SetParallaxDiscardEdges(bool value)
{
  SetDefine(StageBoth, "POM_DISCARD", value);
  DoChange();
}

TKarvonaPOMMaterialSource::TKarvonaPOMMaterialSource(TComponent* owner)
  : TKarvonaPOMMaterialSource(owner, &MakeMaterial<TKarvonaPOMMaterial>)
{
  // The base constructor ran the base's entry update; add this class's. Its
  // change calls out as the base's does, so a free there fails the making.
  CallOutWhileCreating([this] {
    if (!IsLoading())
      RebuildMaterial();
  });
}

TKarvonaPOMMaterialSource::TKarvonaPOMMaterialSource(TComponent* owner, TMaterialMaker maker)
  : TKarvonaDefaultMaterialSource(owner, maker)
{
}

TBitmap* TKarvonaPOMMaterialSource::GetParallaxOcclusionMap() const
{
  return EntryBitmap("POMTexture", ParallaxMapFeature);
}

void TKarvonaPOMMaterialSource::SetParallaxOcclusionMap(const TBitmap* value)
{
  SetEntryBitmap("POMTexture", ParallaxMapFeature, value);
}

void TKarvonaPOMMaterialSource::UpdateDefaultBitmapEntries()
{
  // One change with the base's, told to the users last: one may free this
  // source.
  DefaultMaterial()->Changing([&] {
    TKarvonaDefaultMaterialSource::UpdateDefaultBitmapEntries();
    AddBitmap("POMTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TKarvonaTextureDataType::dtUnsignedByte,
              false, true, true, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
  });
}

void TKarvonaPOMMaterialSource::LoadFromDefinition(TCustomDef* value)
{
  // One change with the base load, told to the users once at its end, which
  // may free this source; a behaviour the base load attaches may free it
  // before: the load stops there.
  const TGuarded<TKarvonaPOMMaterialSource> self(this);
  DefaultMaterial()->Changing([&] {
    TKarvonaDefaultMaterialSource::LoadFromDefinition(value);
    auto* def = dynamic_cast<TMaterialDef*>(value);
    const TExtensionDef* extension = self && def ? def->GetExtension(ExtensionName) : nullptr;
    if (extension == nullptr)
      return;
    TValue v;
    if (extension->Properties().TryGetValue("ParallaxLevels", v))
      SetParallaxLevels(v.AsInteger());
    if (extension->Properties().TryGetValue("UseParallaxOcclusion", v))
      SetUseParallaxOcclusion(v.AsBoolean());
  });
}

void TKarvonaPOMMaterialSource::StoreToDefinition(TCustomDef* value)
{
  // The base store stops, writing nothing, where a change it tells freed
  // this source: so does this one.
  const TGuarded<TKarvonaPOMMaterialSource> self(this);
  TKarvonaDefaultMaterialSource::StoreToDefinition(value);
  auto* def = dynamic_cast<TMaterialDef*>(value);
  if (def == nullptr || !self)
    return;
  TExtensionDef* extension = def->GetExtension(ExtensionName);
  if (extension == nullptr)
    extension = def->AddExtension(ExtensionName);
  TProperties& properties = extension->Properties();
  properties.AddOrSetValue("UseParallaxOcclusion", TValue(GetUseParallaxOcclusion()));
  properties.AddOrSetValue("ParallaxLevels", TValue(static_cast<int32_t>(GetParallaxLevels())));
  // Without the entry there is nothing to tell, and the save goes on.
  if (const TKarvonaTextureBitmap* map = FindBitmapByName("POMTexture"))
    properties.AddOrSetValue("ParallaxOcclusionMap", TValue(!map->IsEmpty()));
}
