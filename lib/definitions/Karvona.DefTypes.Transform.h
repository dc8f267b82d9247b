// TTransformDef: one node of a model's scene tree, with an owner, a local
// matrix, free properties and the child nodes it owns, read and written as
// JSON with its children created by their "Type".
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "lib/definitions/Karvona.DefTypes.Properties.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TTransformDef;

// Called with the parent, the child's index and the child; false stops the
// loop over that parent's children (levels above go on).
using TTransformTraverseProc = std::function<bool(TTransformDef* parent, int32_t index, TTransformDef* child)>;

// Tag of the transform family's owner constructor, through which readers
// create child elements: it runs the transform part only, so a class's own
// constructor (its defaults, its registration with the model) is skipped.
struct TTransformChildTag
{
};
inline constexpr TTransformChildTag TransformChild{};

class TTransformDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TTransformDef, TCustomDef)

public:
  using TChildren = std::vector<std::unique_ptr<TTransformDef>>;

  // The owner constructor of the whole family: identity transform, empty
  // properties, no children list; the owner is set but the node is not added
  // to the owner's children.
  explicit TTransformDef(TCustomDef* owner = nullptr);
  ~TTransformDef() override;

  // Sets the owner and its Id. An owner whose own owner chain reaches this
  // node (the node itself or a descendant) raises Exception and changes
  // nothing. Does not touch any children list.
  virtual void DoSetOwner(TCustomDef* value);
  // The owner as a transform; EInvalidCast for an owner of another class.
  virtual TTransformDef* GetOwner() const;
  virtual void SetOwner(TTransformDef* value);
  // The name of a scene component made from this node: the Id made a valid,
  // unique component name, then "_Copy" and the copy count once copied.
  virtual std::string GetQualifiedComponentName() const;
  // The model the node belongs to through its owners, or null.
  virtual TModelDef* GetModel() const;
  // The owner unchecked; nil once it went (a node moved to another model
  // outlives the owner it had).
  virtual TCustomDef* GetOwnerRef() const { return FOwner.Get(); }
  virtual void SetOwnerRef(TCustomDef* value);

  // Takes ownership of a node it does not hold yet and returns its index;
  // -1 for a node already in the list (which keeps its one owner). Does not
  // set the child's owner.
  virtual int32_t AddChild(std::unique_ptr<TTransformDef> transform);
  // Frees the child; nothing when it is not one.
  virtual void RemoveChild(TTransformDef* transform);
  // Releases the child to the caller; null when it is not one.
  virtual std::unique_ptr<TTransformDef> ExtractChild(TTransformDef* transform);
  // Frees all children; the empty list stays.
  virtual void ClearChildren();
  // Searches the subtree (never this node) for the Id, or "#" and the Id,
  // ignoring letter case; when several match, the last one visited. Null, or
  // Exception "transform with id "<id>" not found" when asked to raise.
  virtual TTransformDef* FindChildById(const std::string& id, bool throwException);

  // Owner's absolute transformation × local, the owner on the left.
  virtual TMatrix3D GetAbsoluteTransformation() const;
  // The local transform; joints include their parent joints.
  virtual TMatrix3D EvaluateGlobalTransformation() const;

  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  // Depth first, each child before its next sibling when deep.
  void Traverse(bool deepTraverse, const TTransformTraverseProc& proc);
  // The engine's own walk of every node below this one, in Traverse's
  // order, for a visitor of the engine's that adds or removes no node: it
  // runs no game's code, so it passes no switch (Traverse is a game's walk).
  template <class F>
  void ForEachDescendant(F&& visit)
  {
    if (FChildren)
      for (const auto& child : *FChildren)
      {
        visit(*child);
        child->ForEachDescendant(visit);
      }
  }
  void IncCopyCount() { ++FCopyCount; }

  const std::string& OwnerId() const { return FOwnerId; }
  const TMatrix3D& Transform() const { return FTransform; }
  void SetTransform(const TMatrix3D& value) { FTransform = value; }
  TProperties& Properties() { return FProperties; }
  const TProperties& Properties() const { return FProperties; }
  // Null until the first child is added.
  const TChildren* Children() const { return FChildren.get(); }
  int32_t CopyCount() const { return FCopyCount; }

protected:
  // The owner object alone, after the same cycle test; the Id stays.
  void AssignOwnerObject(TCustomDef* value);
  void SetOwnerId(std::string id) { FOwnerId = std::move(id); }
  // Creates every element of the array as a child by its "Type" (the
  // child-type table), reads it and adds it. Each call is one level of
  // nesting; reading deeper than a parsed document can be raises Exception.
  void ReadChildrenFromJSON(TModelDef* model, const TJSONArray& children);
  // A node its owner's children list holds is freed by taking it out of
  // that list: the list would keep the freed node and free it again.
  bool DeferFree() override;

private:
  std::string FOwnerId;
  TGuarded<TCustomDef> FOwner;
  TMatrix3D FTransform = TMatrix3D::Identity();
  TProperties FProperties;
  std::unique_ptr<TChildren> FChildren;
  int32_t FCopyCount = 0;
};

// The child-type table: the class of a child element by its "Type", found in
// the class registry and created through the owner constructor. Any other
// type (TGroupDef and TModelDef among them) is a mesh definition. A class
// that is not registered raises Exception.
std::unique_ptr<TTransformDef> CreateTransformChild(std::string_view typeName, TCustomDef* owner);

// Registers the definition classes of this folder under their qualified
// names; later calls do nothing. Reading calls it before the first lookup.
void RegisterDefTypesClasses();
