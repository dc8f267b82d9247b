// The layered material: draws a mesh once with a small shader pair of its
// own that writes only position and depth, then once per layer with that
// layer's material blended over it. Applying it marks the context's next
// draw as layered; the context's draw path walks the layers.
#pragma once

#include "lib/context/Karvona.Context.LayeredMaterial.h"
#include "lib/materials/Karvona.Material.DefTag.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/rtl/Lifetime.h"

#include <string>

class TKarvonaLayeredMaterialSource;

// One layer: a name and a material source owned elsewhere, which the layer
// reads as null once it is freed.
class TKarvonaLayeredMaterialItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaLayeredMaterialItem, TCollectionItem, "Karvona.Material.Layered")

public:
  explicit TKarvonaLayeredMaterialItem(TCollection* collection) : TCollectionItem(collection) {}

  std::string DisplayName() const override { return FName; }
  void SetDisplayName(const std::string& value) override { FName = value; }
  TMaterialSource* Material() const { return FMaterial.Get(); }
  void SetMaterial(TMaterialSource* value);

  // Another layer's name and material; anything else as the base.
  void Assign(const TPersistent* source) override;

private:
  std::string FName;
  TGuarded<TMaterialSource> FMaterial;
};

// The layers, in drawing order.
class TKarvonaLayeredMaterialCollection : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaLayeredMaterialCollection, TOwnedCollection, "Karvona.Material.Layered")

public:
  explicit TKarvonaLayeredMaterialCollection(TPersistent* owner)
    : TOwnedCollection(owner, TCollectionItemClass::Of<TKarvonaLayeredMaterialItem>())
  {
  }

  TKarvonaLayeredMaterialItem* Add() { return static_cast<TKarvonaLayeredMaterialItem*>(TCollection::Add()); }
  TKarvonaLayeredMaterialItem* Items(int index) const
  {
    return static_cast<TKarvonaLayeredMaterialItem*>(TCollection::Items(index));
  }
};

class TKarvonaLayeredMaterial : public TCustomMaterial, public ILayeredMaterial
{
  KARVONA_CLASS(TKarvonaLayeredMaterial, TCustomMaterial, "Karvona.Material.Layered")

public:
  // Made through TMaterial::Create<TKarvonaLayeredMaterial>(source).
  explicit TKarvonaLayeredMaterial(TKarvonaLayeredMaterialSource* source) : FSource(source) {}

  TKarvonaLayeredMaterialSource* Source() const { return FSource; }
  int GetMaterialsCount() const override;
  // The layer at index, or null outside 0..count-1.
  TKarvonaLayeredMaterialItem* GetMaterialItem(int index) const;
  // The layer's material source, or null; what the draw path asks.
  TMaterialSource* GetMaterialItem(TContext3D* context, int index) const override;

protected:
  // Registers the depth-only pair under "Layered-<n>.fvs" and ".fps".
  void DoInitialize() override;
  // Sets the pair and marks the next draw as layered. EInvalidCast, with
  // nothing changed, on a context that is not the engine's.
  void DoApply(TContext3D& context) override;

private:
  TKarvonaLayeredMaterialSource* FSource;
};

class TKarvonaLayeredMaterialSource : public TMaterialSource
{
  KARVONA_CLASS(TKarvonaLayeredMaterialSource, TMaterialSource, "Karvona.Material.Layered")

public:
  explicit TKarvonaLayeredMaterialSource(TComponent* owner);
  ~TKarvonaLayeredMaterialSource() override;

  TKarvonaLayeredMaterialCollection* Materials() const { return FMaterials.get(); }
  // Copies value's layers into this source's.
  void SetMaterials(const TKarvonaLayeredMaterialCollection* value) { FMaterials->Assign(value); }
  // A new last layer.
  TKarvonaLayeredMaterialItem* AddLayer(const std::string& name, TMaterialSource* material);
  // The material definition this source was made for (the platform
  // TagObject); null for none, and once it went. Not owned.
  TMaterialDef* TagDefinition() const { return FDefinition.Get(*this); }
  void SetTagDefinition(TMaterialDef* def) { FDefinition.Set(*this, def); }

protected:
  TMaterial* CreateMaterial() override;

private:
  TMaterialDefTag FDefinition;
  TObjectPtr<TKarvonaLayeredMaterialCollection> FMaterials;
};
