// TFmxObject: a component with a parent and an ordered list of children.
//
// Parents free nothing: ownership alone decides lifetime. When a parent is
// freed its children are detached (Parent becomes null) and their owners
// free them later.
#pragma once

#include "platform/fmx/Component.h"
#include "platform/math/Vectors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TFmxObject;

// Marks the top of a tree that is shown (a form, or TRootObject).
class IRoot
{
public:
  virtual ~IRoot() = default;
};

class TObject;
class IControl;

// What a drag carries: the object it started from and, from outside the
// program, the dropped files.
struct TDragObject
{
  TObject* Source = nullptr;
  std::vector<std::string> Files;
};

// How a drop target takes a drag; None refuses the drop.
enum class TDragOperation : uint8_t
{
  None = 0,
  Move = 1,
  Copy = 2,
  Link = 3,
};

// Manual: the program starts drags itself; Automatic: a press and a move
// past the drag threshold start one.
enum class TDragMode : uint8_t
{
  dmManual = 0,
  dmAutomatic = 1,
};

// Drag events; point is where the pointer is, in the coordinates the
// control's mouse events use.
using TDragEnterEvent = TEvent<void(TObject* sender, const TDragObject& data, const TPointF& point)>;
using TDragOverEvent =
  TEvent<void(TObject* sender, const TDragObject& data, const TPointF& point, TDragOperation& operation)>;
using TDragDropEvent = TDragEnterEvent;

// What the object model asks of a visible control.
class IControl
{
public:
  virtual ~IControl() = default;
  virtual bool Visible() const = 0;
  // The control that takes a drop of data at the form point: this one or
  // one below it; null when none does (the default).
  virtual IControl* FindTarget(const TPointF& /*formPoint*/, const TDragObject& /*data*/) { return nullptr; }
};

class TFmxObject : public TComponent
{
  KARVONA_CLASS(TFmxObject, TComponent, "Platform.Types")

public:
  explicit TFmxObject(TComponent* owner);
  ~TFmxObject() override;

  TFmxObject* Parent() const { return FParent; }
  // Moves this object to the end of value's children; null detaches it.
  virtual void SetParent(TFmxObject* value);

  const std::vector<TFmxObject*>& Children() const { return FChildren; }
  int ChildrenCount() const { return static_cast<int>(FChildren.size()); }
  // Appends child, taking it from its current parent. A child that is this
  // object or one of its parents raises EInvalidOperation.
  void AddObject(TFmxObject* child);
  // Inserts child at index (clamped to 0..ChildrenCount).
  void InsertObject(int index, TFmxObject* child);
  void RemoveObject(TFmxObject* child);
  void RemoveObject(int index);
  // Position among the parent's children; -1 without parent.
  int Index() const;
  // The IRoot at the top of the parent chain (this object included), else null.
  IRoot* Root() const;
  // The IControl interface of this object, when it has one.
  IControl* AsControl() { return dynamic_cast<IControl*>(this); }

  // Not owned.
  TObject* TagObject() const { return FTagObject; }
  void SetTagObject(TObject* value) { FTagObject = value; }
  const std::string& StyleName() const { return FStyleName; }
  void SetStyleName(const std::string& value) { FStyleName = value; }

protected:
  // The engine's own walk of the children (a paint, a resize): calls proc
  // on each child, in order, that is still alive and a child of this object
  // when its turn comes; stops once this object is freed. proc may run
  // handlers that free, move or add children, or free this object.
  template <class Proc>
  void ForEachChild(Proc&& proc)
  {
    std::vector<TGuarded<TFmxObject>> children(FChildren.begin(), FChildren.end());
    const TGuarded<TFmxObject> self(this);
    for (const TGuarded<TFmxObject>& child : children)
    {
      if (!self)
        return;
      if (TFmxObject* c = child.Get(); c && c->FParent == this)
        proc(*c);
    }
  }

  // Tree hooks; the base does the bookkeeping, overrides call it.
  virtual void DoAddObject(TFmxObject* child);
  virtual void DoInsertObject(int index, TFmxObject* child);
  virtual void DoRemoveObject(TFmxObject* child);
  // Called on the child after its parent changed.
  virtual void ParentChanged() {}

  void DetachFromTree() override;

private:
  void CheckNewChild(TFmxObject* child) const;

  TFmxObject* FParent = nullptr;
  std::vector<TFmxObject*> FChildren;
  TObject* FTagObject = nullptr;
  std::string FStyleName;
};

// A minimal root for trees without a form (tests, windowless hosts).
class TRootObject : public TFmxObject, public IRoot
{
  KARVONA_CLASS(TRootObject, TFmxObject, "Platform.Types")

public:
  using TFmxObject::TFmxObject;
};
