// The Phong material: textured, lit, with a Phong specular term.
// The shading model reaches the shaders through the defines the default
// material sets at every generation; the variant adds none of its own.
#pragma once

#include "lib/materials/Karvona.Material.Default.Source.h"

class TKarvonaPhongMaterial : public TKarvonaDefaultMaterial
{
  KARVONA_CLASS(TKarvonaPhongMaterial, TKarvonaDefaultMaterial, "Karvona.Material.Phong")

public:
  using TKarvonaDefaultMaterial::TKarvonaDefaultMaterial;

protected:
  void AfterConstruction() override;
};

class TKarvonaPhongMaterialSource : public TKarvonaDefaultMaterialSource
{
  KARVONA_CLASS(TKarvonaPhongMaterialSource, TKarvonaDefaultMaterialSource, "Karvona.Material.Phong")

public:
  explicit TKarvonaPhongMaterialSource(TComponent* owner)
    : TKarvonaDefaultMaterialSource(owner, &MakeMaterial<TKarvonaPhongMaterial>)
  {
  }
};
