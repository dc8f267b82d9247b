#include "lib/materials/Karvona.Material.BumpMap.h"

namespace
{
constexpr const char* SpecularMapFeature = "TKarvonaBumpMapMaterialSource.GetSpecularMap";
} // namespace

void TKarvonaBumpMapMaterial::CreateVertexShaderNode()
{
  TKarvonaNormalMapMaterial::CreateVertexShaderNode();
  SetDefine(StageV, "SPECULARMAP", true);
}

void TKarvonaBumpMapMaterial::CreateFragmentShaderNode()
{
  TKarvonaNormalMapMaterial::CreateFragmentShaderNode();
  SetDefine(StageF, "SPECULARMAP", true);
}

TKarvonaBumpMapMaterialSource::TKarvonaBumpMapMaterialSource(TComponent* owner)
  : TKarvonaNormalMapMaterialSource(owner, &MakeMaterial<TKarvonaBumpMapMaterial>)
{
  // The base constructor ran the base's entry update; add this class's. Its
  // change calls out as the base's does, so a free there fails the making.
  CallOutWhileCreating([this] {
    if (!IsLoading())
      RebuildMaterial();
  });
}

TBitmap* TKarvonaBumpMapMaterialSource::GetSpecularMap() const
{
  return EntryBitmap("SpecularMapTexture", SpecularMapFeature);
}

void TKarvonaBumpMapMaterialSource::SetSpecularMap(const TBitmap* value)
{
  SetEntryBitmap("SpecularMapTexture", SpecularMapFeature, value);
}

void TKarvonaBumpMapMaterialSource::UpdateDefaultBitmapEntries()
{
  // One change with the base's, told to the users last: one may free this
  // source.
  DefaultMaterial()->Changing([&] {
    AddBitmap("SpecularMapTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
              TKarvonaTextureDataType::dtUnsignedByte, false, true, true, TContextShaderKind::PixelShader,
              TKarvonaTextureKind::Texture2D);
    TKarvonaNormalMapMaterialSource::UpdateDefaultBitmapEntries();
  });
}
