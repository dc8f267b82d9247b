// The vertex-colour material: lit, untextured, coloured by each vertex's
// colour. It puts its defines back after every text generation, so a
// property that drops them (texturing, lighting) holds for one generation.
#pragma once

#include "lib/materials/Karvona.Material.Default.Source.h"

class TKarvonaVertexColorMaterial : public TKarvonaDefaultMaterial
{
  KARVONA_CLASS(TKarvonaVertexColorMaterial, TKarvonaDefaultMaterial, "Karvona.Material.VertexColor")

public:
  using TKarvonaDefaultMaterial::TKarvonaDefaultMaterial;

protected:
  void AfterConstruction() override;
  void DoCreateVertexShader() override;
  void DoCreateFragmentShader() override;

private:
  void RestoreDefines(TStages stages);
};

class TKarvonaVertexColorMaterialSource : public TKarvonaDefaultMaterialSource
{
  KARVONA_CLASS(TKarvonaVertexColorMaterialSource, TKarvonaDefaultMaterialSource, "Karvona.Material.VertexColor")

public:
  explicit TKarvonaVertexColorMaterialSource(TComponent* owner)
    : TKarvonaDefaultMaterialSource(owner, &MakeMaterial<TKarvonaVertexColorMaterial>)
  {
  }
};
