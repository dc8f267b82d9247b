// Material behaviours: components that extend the default materials they are
// attached to with shader nodes, a uniform block of their own and per-draw
// state, without subclassing the material.
#pragma once

#include "platform/fmx/Collection.h"
#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Types3D.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <memory>
#include <string>

class TContext3D;
class TCustomDef;
class TMaterial;
class TMaterialBehaviourDef;
class TKarvonaNodeBuilder;
class TKarvonaMaterialBehaviourItem;
class TShaderProgram;

// Block memory a behaviour hands to its item; the item frees it with
// FreeBehaviourBlock.
void* AllocateBehaviourBlock(int32_t size);
void FreeBehaviourBlock(void* block);

class TKarvonaMaterialBehaviour : public TFmxObject
{
  KARVONA_CLASS(TKarvonaMaterialBehaviour, TFmxObject, "Karvona.Material.Behaviour")

public:
  // UniqueID is a new GUID in its braced text form.
  explicit TKarvonaMaterialBehaviour(TComponent* owner);
  ~TKarvonaMaterialBehaviour() override;

  const std::string& UniqueID() const { return FUniqueID; }
  // Nil once the definition goes (removed from its model, the model freed).
  TMaterialBehaviourDef* Def() const { return FDef.Get(); }
  void SetDef(TMaterialBehaviourDef* value);
  bool Initialized() const { return FInitialized; }

  TNotifyEvent OnAttached;
  TNotifyEvent OnDetached;

  // The identity that this behaviour's uniform-block nodes carry.
  virtual uintptr_t GetReferenceID() const { return reinterpret_cast<uintptr_t>(this); }
  // True with the block's name, memory (from AllocateBehaviourBlock; the
  // caller takes it) and size; false registers nothing.
  virtual bool DoOnRegisterUniformBuffer(std::string& name, void*& ubo, int32_t& size) = 0;
  virtual void DoOnInitializeUniformBuffer(TMaterial& material, bool& initialized);
  // kind is VertexShader for the material's vertex builder, PixelShader for
  // its fragment builder.
  virtual void DoOnCreateShader(TKarvonaNodeBuilder& builder, TContextShaderKind kind) = 0;
  virtual void DoOnUpdateShader(TKarvonaNodeBuilder& builder, TContextShaderKind kind) = 0;
  virtual void DoOnRemoveShader(TKarvonaNodeBuilder& builder, TContextShaderKind kind) = 0;
  virtual void Apply(TMaterial& material, TContext3D& context, TKarvonaMaterialBehaviourItem& item) = 0;
  // EInvalidCast unless def is a TMaterialBehaviourDef.
  virtual void LoadFromDefinition(TCustomDef* def);
  virtual void StoreToDefinition(TCustomDef* def) const;

private:
  friend class TKarvonaMaterialBehaviourItem;
  TGuarded<TMaterialBehaviourDef> FDef;
  std::string FUniqueID;
  bool FInitialized = false;
};

class TKarvonaMaterialBehaviourItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaMaterialBehaviourItem, TCollectionItem, "Karvona.Material.Behaviour")

public:
  explicit TKarvonaMaterialBehaviourItem(TCollection* collection) : TCollectionItem(collection) {}
  ~TKarvonaMaterialBehaviourItem() override;

  std::string DisplayName() const override { return FName; }
  // No change notification.
  void SetDisplayName(const std::string& value) override { FName = value; }

  // Null once the behaviour is freed.
  TKarvonaMaterialBehaviour* Behaviour() const { return FBehaviour.Get(); }
  // Detaches the old behaviour (remove steps, OnDetached), attaches value
  // (create steps, OnAttached) and marks the material's shaders for
  // rebuilding. Nothing without a collection material; EInvalidCast when
  // that material is not a default material. A handler's own change wins:
  // one that frees the item, its material or value, or sets another
  // behaviour, ends the call there (a freed value is not attached).
  void SetBehaviour(TKarvonaMaterialBehaviour* value);

  void* UBO() const { return FUBO; }
  int32_t UBOSize() const { return FUBOSize; }
  // Frees the memory held, then keeps ubo.
  void SetUBO(void* ubo, int32_t size);

  // Registers the behaviour's block with program. The item keeps the first
  // block it was given and frees later hand-outs of the same size, so no
  // program that learnt the block earlier points at freed memory.
  void OnRegisterUniformBuffer(TMaterial& material, TContext3D& context, TShaderProgram* program);
  void OnUpdateShader(TKarvonaNodeBuilder& builder, TContextShaderKind kind);
  // Initialises the behaviour's block once, then applies the behaviour.
  void Apply(TMaterial& material, TContext3D& context);
  // Nothing to do: the item reads its behaviour as null once it is freed
  // (without the detach steps), and an owner move (opRemove too) keeps it.
  virtual void Notification(TComponent* component, TOperation operation);

protected:
  void AssignTo(TPersistent* dest) const override;

private:
  TMaterial* CollectionMaterial() const;

  std::string FName;
  TGuarded<TKarvonaMaterialBehaviour> FBehaviour;
  void* FUBO = nullptr;                            // owned
  int32_t FUBOSize = 0;
  // Ends with the block, so a program that learnt it stops reading it.
  std::unique_ptr<TLifetime> FUBOLifetime;
};

class TKarvonaMaterialBehaviourCollection : public TCollection
{
  KARVONA_CLASS(TKarvonaMaterialBehaviourCollection, TCollection, "Karvona.Material.Behaviour")

public:
  explicit TKarvonaMaterialBehaviourCollection(TMaterial* material)
    : TCollection(TCollectionItemClass::Of<TKarvonaMaterialBehaviourItem>()), FMaterial(material)
  {
  }
  ~TKarvonaMaterialBehaviourCollection() override { FLifetime.End(); }

  // Ends with the collection, which its material owns: an item watches it
  // across a behaviour's handlers.
  const TLifetime& Lifetime() const { return FLifetime; }

  TMaterial* Material() const { return FMaterial; }
  void SetMaterial(TMaterial* value) { FMaterial = value; }
  TKarvonaMaterialBehaviourItem* Items(int index) const
  {
    return static_cast<TKarvonaMaterialBehaviourItem*>(TCollection::Items(index));
  }
  TKarvonaMaterialBehaviourItem* Add() { return static_cast<TKarvonaMaterialBehaviourItem*>(TCollection::Add()); }
  // Passes the notice to every item in order.
  void Notification(TComponent* component, TOperation operation);
  // The source whose material holds it, if any: what frees that source (or
  // an owner of it) frees this collection too.
  TPersistent* GetOwner() const override;

private:
  TLifetime FLifetime;
  TMaterial* FMaterial;
};
