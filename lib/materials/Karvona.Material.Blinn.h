// The Blinn-Phong material: textured, lit, with a Blinn-Phong specular term.
// The shading model reaches the shaders through the defines the default
// material sets at every generation; the variant adds none of its own.
#pragma once

#include "lib/materials/Karvona.Material.Default.Source.h"

class TKarvonaBlinnMaterial : public TKarvonaDefaultMaterial
{
  KARVONA_CLASS(TKarvonaBlinnMaterial, TKarvonaDefaultMaterial, "Karvona.Material.Blinn")

public:
  using TKarvonaDefaultMaterial::TKarvonaDefaultMaterial;

protected:
  void AfterConstruction() override;
};

class TKarvonaBlinnMaterialSource : public TKarvonaDefaultMaterialSource
{
  KARVONA_CLASS(TKarvonaBlinnMaterialSource, TKarvonaDefaultMaterialSource, "Karvona.Material.Blinn")

public:
  explicit TKarvonaBlinnMaterialSource(TComponent* owner)
    : TKarvonaDefaultMaterialSource(owner, &MakeMaterial<TKarvonaBlinnMaterial>)
  {
  }
};
