// The physically based material: the parallax-occlusion material shaded with
// the PBR model, with albedo, metalness, roughness, ambient-occlusion,
// emissive and specular textures. Its source reads and writes the "PBR"
// extension of material definitions.
#pragma once

#include "lib/materials/Karvona.Material.POM.h"

class TKarvonaPBRMaterial : public TKarvonaPOMMaterial
{
  KARVONA_CLASS(TKarvonaPBRMaterial, TKarvonaPOMMaterial, "Karvona.Material.PBR")

public:
  using TKarvonaPOMMaterial::TKarvonaPOMMaterial;

protected:
  void AfterConstruction() override;
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
};

class TKarvonaPBRMaterialSource : public TKarvonaPOMMaterialSource
{
  KARVONA_CLASS(TKarvonaPBRMaterialSource, TKarvonaPOMMaterialSource, "Karvona.Material.PBR")

public:
  explicit TKarvonaPBRMaterialSource(TComponent* owner);

  // The bitmaps of the entries "MetalnessTexture", "RoughnessTexture",
  // "AmbientOcclusionTexture", "EmissiveTexture" and "SpecularMapTexture";
  // see EntryBitmap.
  TBitmap* GetMetalnessTexture() const;
  void SetMetalnessTexture(const TBitmap* value);
  TBitmap* GetRoughnessTexture() const;
  void SetRoughnessTexture(const TBitmap* value);
  TBitmap* GetAmbientOcclusionTexture() const;
  void SetAmbientOcclusionTexture(const TBitmap* value);
  TBitmap* GetEmissiveTexture() const;
  void SetEmissiveTexture(const TBitmap* value);
  TBitmap* GetSpecularMap() const;
  void SetSpecularMap(const TBitmap* value);

  void UpdateDefaultBitmapEntries() override;
  void LoadFromDefinition(TCustomDef* def) override;
  void StoreToDefinition(TCustomDef* def) override;
};
