// The Lambert material: diffuse lighting without a specular term, textured.
// The demonstration program draws with it.
// The shading model reaches the shaders through the defines the default
// material sets at every generation; the variant adds none of its own.
#pragma once

#include "lib/materials/Karvona.Material.Default.Source.h"

class TKarvonaLambertMaterial : public TKarvonaDefaultMaterial
{
  KARVONA_CLASS(TKarvonaLambertMaterial, TKarvonaDefaultMaterial, "Karvona.Material.Lambert")

public:
  using TKarvonaDefaultMaterial::TKarvonaDefaultMaterial;

protected:
  void AfterConstruction() override;
};

class TKarvonaLambertMaterialSource : public TKarvonaDefaultMaterialSource
{
  KARVONA_CLASS(TKarvonaLambertMaterialSource, TKarvonaDefaultMaterialSource, "Karvona.Material.Lambert")

public:
  explicit TKarvonaLambertMaterialSource(TComponent* owner)
    : TKarvonaDefaultMaterialSource(owner, &MakeMaterial<TKarvonaLambertMaterial>)
  {
  }
};
