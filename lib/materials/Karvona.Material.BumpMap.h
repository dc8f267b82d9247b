// The bump-map material: the normal-map material with a specular map.
#pragma once

#include "lib/materials/Karvona.Material.NormalMap.h"

// Adds a specular map to the normal-map material. Both shader stages get the SPECULARMAP define
// after the base has made its nodes, and the source adds the bitmap entry, rebuilding the material
// in its constructor because the base constructor runs only the base's entry update.
class TKarvonaBumpMapMaterial : public TKarvonaNormalMapMaterial
{
  KARVONA_CLASS(TKarvonaBumpMapMaterial, TKarvonaNormalMapMaterial, "Karvona.Material.BumpMap")

public:
  using TKarvonaNormalMapMaterial::TKarvonaNormalMapMaterial;

protected:
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
};

class TKarvonaBumpMapMaterialSource : public TKarvonaNormalMapMaterialSource
{
  KARVONA_CLASS(TKarvonaBumpMapMaterialSource, TKarvonaNormalMapMaterialSource, "Karvona.Material.BumpMap")

public:
  explicit TKarvonaBumpMapMaterialSource(TComponent* owner);

  // The "SpecularMapTexture" entry's bitmap; see EntryBitmap.
  TBitmap* GetSpecularMap() const;
  void SetSpecularMap(const TBitmap* value);

  void UpdateDefaultBitmapEntries() override;
};
