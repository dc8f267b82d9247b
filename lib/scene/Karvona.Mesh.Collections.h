// The read-only collections a mesh keeps of its tree: the distinct material
// sources (Materials), the distinct behaviours of its default materials
// (Behaviours) and its direct sub-meshes (MeshCollection). They are derived
// data, rebuilt by the mesh after loading and on every notification; an
// item's reference reads null once its object is freed, however it went.
#pragma once

#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/rtl/Lifetime.h"

#include <string>

class TKarvonaMaterialBehaviour;
class TKarvonaMesh;
class TMaterialSource;

class TKarvonaReadOnlyCollection : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaReadOnlyCollection, TOwnedCollection, "Karvona.Mesh")

public:
  using TOwnedCollection::TOwnedCollection;
};

class TKarvonaMeshMaterialCollectionItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaMeshMaterialCollectionItem, TCollectionItem, "Karvona.Mesh")

public:
  using TCollectionItem::TCollectionItem;
  // The source's Name; empty without one. Setting it does nothing.
  std::string DisplayName() const override;
  void SetDisplayName(const std::string&) override {}
  TMaterialSource* Material() const { return FMaterial; }
  void SetMaterial(TMaterialSource* value);
  // Nothing to do: the reference reads null by itself.
  virtual void Notification(TComponent*, TOperation) {}
  void Assign(const TPersistent* source) override;

private:
  TGuarded<TMaterialSource> FMaterial;
};

class TKarvonaMeshMaterialCollection : public TKarvonaReadOnlyCollection
{
  KARVONA_CLASS(TKarvonaMeshMaterialCollection, TKarvonaReadOnlyCollection, "Karvona.Mesh")

public:
  explicit TKarvonaMeshMaterialCollection(TPersistent* owner);
  TKarvonaMeshMaterialCollectionItem& Item(int index) const
  {
    return static_cast<TKarvonaMeshMaterialCollectionItem&>(*Items(index));
  }
  // The platform's begin-update; False (no rebuild) while one runs.
  virtual bool BeginUpdate();
  virtual void EndUpdate();
  // Appends the sources of mesh's tree that are missing, depth first.
  static void Update(TKarvonaMeshMaterialCollection* collection, TKarvonaMesh* mesh);
  virtual bool MaterialExists(const TMaterialSource* material) const;
  virtual void Notification(TComponent* component, TOperation operation);

private:
  int FUpdating = 0;
};

class TKarvonaMeshCollectionItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaMeshCollectionItem, TCollectionItem, "Karvona.Mesh")

public:
  using TCollectionItem::TCollectionItem;
  // The mesh's Name, or its QualifiedName when that is empty.
  std::string DisplayName() const override;
  void SetDisplayName(const std::string&) override {}
  TKarvonaMesh* Mesh() const { return FMesh; }
  void SetMesh(TKarvonaMesh* value);
  // Nothing to do: the reference reads null by itself.
  virtual void Notification(TComponent*, TOperation) {}
  void Assign(const TPersistent* source) override;

private:
  TGuarded<TKarvonaMesh> FMesh;
};

class TKarvonaMeshCollection : public TKarvonaReadOnlyCollection
{
  KARVONA_CLASS(TKarvonaMeshCollection, TKarvonaReadOnlyCollection, "Karvona.Mesh")

public:
  explicit TKarvonaMeshCollection(TPersistent* owner);
  TKarvonaMeshCollectionItem& Item(int index) const { return static_cast<TKarvonaMeshCollectionItem&>(*Items(index)); }
  void BeginUpdate();
  void EndUpdate();
  // Appends mesh's direct sub-meshes that are missing, in order.
  static void Update(TKarvonaMeshCollection* collection, TKarvonaMesh* mesh);
  virtual bool MeshExists(const TKarvonaMesh* mesh) const;
  virtual void Notification(TComponent* component, TOperation operation);

private:
  int FUpdating = 0;
};

class TKarvonaMeshBehaviourCollectionItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaMeshBehaviourCollectionItem, TCollectionItem, "Karvona.Mesh")

public:
  using TCollectionItem::TCollectionItem;
  // The behaviour's Name, or its UniqueID when that is empty.
  std::string DisplayName() const override;
  void SetDisplayName(const std::string&) override {}
  TKarvonaMaterialBehaviour* Behaviour() const { return FBehaviour; }
  // Detaches the old behaviour from the owning mesh's tree and attaches the
  // new one (EInvalidCast when the collection's owner is no mesh).
  virtual void SetBehaviour(TKarvonaMaterialBehaviour* value);
  // Stores the reference only (the rebuild lists what is attached).
  void SetBehaviourReference(TKarvonaMaterialBehaviour* value);
  // Nothing to do: the reference reads null by itself.
  virtual void Notification(TComponent*, TOperation) {}
  void Assign(const TPersistent* source) override;

private:
  TGuarded<TKarvonaMaterialBehaviour> FBehaviour;
};

class TKarvonaMeshBehaviourCollection : public TKarvonaReadOnlyCollection
{
  KARVONA_CLASS(TKarvonaMeshBehaviourCollection, TKarvonaReadOnlyCollection, "Karvona.Mesh")

public:
  explicit TKarvonaMeshBehaviourCollection(TPersistent* owner);
  TKarvonaMeshBehaviourCollectionItem& Item(int index) const
  {
    return static_cast<TKarvonaMeshBehaviourCollectionItem&>(*Items(index));
  }
  virtual bool BeginUpdate();
  virtual void EndUpdate();
  // Appends the behaviours of the default sources of mesh's tree that are
  // missing, depth first.
  static void Update(TKarvonaMeshBehaviourCollection* collection, TKarvonaMesh* mesh);
  virtual bool BehaviourExists(const TKarvonaMaterialBehaviour* behaviour) const;
  virtual void Notification(TComponent* component, TOperation operation);

private:
  int FUpdating = 0;
};
