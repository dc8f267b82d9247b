// The normal-map material: textured Blinn-Phong with normal, bump and
// displacement mapping switched on in both builders when they are created.
#pragma once

#include "lib/materials/Karvona.Material.Default.Source.h"

class TKarvonaNormalMapMaterial : public TKarvonaDefaultMaterial
{
  KARVONA_CLASS(TKarvonaNormalMapMaterial, TKarvonaDefaultMaterial, "Karvona.Material.NormalMap")

public:
  using TKarvonaDefaultMaterial::TKarvonaDefaultMaterial;

protected:
  void AfterConstruction() override;
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
};

class TKarvonaNormalMapMaterialSource : public TKarvonaDefaultMaterialSource
{
  KARVONA_CLASS(TKarvonaNormalMapMaterialSource, TKarvonaDefaultMaterialSource, "Karvona.Material.NormalMap")

public:
  explicit TKarvonaNormalMapMaterialSource(TComponent* owner)
    : TKarvonaNormalMapMaterialSource(owner, &MakeMaterial<TKarvonaNormalMapMaterial>)
  {
  }

  // DisplacementX, Y, Z (0 to 2) scale per axis; DisplacementDir (3, and
  // any other index) is the overall factor.
  using TKarvonaDefaultMaterialSource::GetIndexedDisplacement;
  using TKarvonaDefaultMaterialSource::SetIndexedDisplacement;

protected:
  TKarvonaNormalMapMaterialSource(TComponent* owner, TMaterialMaker maker)
    : TKarvonaDefaultMaterialSource(owner, maker)
  {
  }
};
