// The parallax-occlusion material: normal, bump and displacement mapping
// plus parallax occlusion, whose shifted texture edges are cut by default.
// Its source reads and writes the "ParallaxOcclusionMapping" extension of
// material definitions.
#pragma once

#include "lib/materials/Karvona.Material.Default.Source.h"

class TKarvonaPOMMaterial : public TKarvonaDefaultMaterial
{
  KARVONA_CLASS(TKarvonaPOMMaterial, TKarvonaDefaultMaterial, "Karvona.Material.POM")

public:
  using TKarvonaDefaultMaterial::TKarvonaDefaultMaterial;

  // Whether texels shifted past the texture's edges are discarded
  // (POM_DISCARD).
  bool GetParallaxDiscardEdges() const;
  void SetParallaxDiscardEdges(bool value);

protected:
  void AfterConstruction() override;
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
};

class TKarvonaPOMMaterialSource : public TKarvonaDefaultMaterialSource
{
  KARVONA_CLASS(TKarvonaPOMMaterialSource, TKarvonaDefaultMaterialSource, "Karvona.Material.POM")

public:
  explicit TKarvonaPOMMaterialSource(TComponent* owner);

  TKarvonaPOMMaterial* POMMaterial() { return static_cast<TKarvonaPOMMaterial*>(DefaultMaterial()); }

  // The "POMTexture" entry's bitmap; see EntryBitmap.
  TBitmap* GetParallaxOcclusionMap() const;
  void SetParallaxOcclusionMap(const TBitmap* value);
  bool GetParallaxDiscardEdges() { return POMMaterial()->GetParallaxDiscardEdges(); }
  void SetParallaxDiscardEdges(bool value) { POMMaterial()->SetParallaxDiscardEdges(value); }
  // DisplacementX, Y, Z (0 to 2) scale per axis; DisplacementDir (3, and
  // any other index) is the overall factor.
  using TKarvonaDefaultMaterialSource::GetIndexedDisplacement;
  using TKarvonaDefaultMaterialSource::SetIndexedDisplacement;

  void UpdateDefaultBitmapEntries() override;
  void LoadFromDefinition(TCustomDef* def) override;
  void StoreToDefinition(TCustomDef* def) override;

protected:
  TKarvonaPOMMaterialSource(TComponent* owner, TMaterialMaker maker);
};
