/*
 * Keeps the two-way link of an object tree: a child's FParent and its place in the parent's
 * FChildren. Public calls check their arguments and pass on to DoInsertObject or DoRemoveObject,
 * which change both sides before calling ParentChanged. Destruction detaches the children without
 * freeing them.
 */
#include "platform/fmx/FmxObject.h"

#include "platform/fmx/FieldTable.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

TFmxObject::TFmxObject(TComponent* owner) : TComponent(owner) {}

TFmxObject::~TFmxObject()
{
  TFmxObject::DetachFromTree(); // a no-op after Free
}

void TFmxObject::SetParent(TFmxObject* value)
{
  if (value == FParent)
    return;
  // A null value here means FParent is set, since the two differ.
  if (value)
    value->AddObject(this);
  else
    FParent->RemoveObject(this);
}

void TFmxObject::CheckNewChild(TFmxObject* child) const
{
  for (const TFmxObject* p = this; p; p = p->FParent)
    if (p == child)
      throw EInvalidOperation("An object cannot be a child of itself or of its children");
}

void TFmxObject::AddObject(TFmxObject* child)
{
  if (!child || child->FParent == this)
    return;
  CheckNewChild(child);
  DoAddObject(child);
}

void TFmxObject::InsertObject(int index, TFmxObject* child)
{
  if (!child)
    return;
  CheckNewChild(child);
  // Taking the child out first makes index count the remaining siblings: with A, B, C, inserting A
  // at 2 gives B, C, A.
  if (child->FParent == this)
    DoRemoveObject(child);
  DoInsertObject(index, child);
}

void TFmxObject::RemoveObject(TFmxObject* child)
{
  if (child && child->FParent == this)
    DoRemoveObject(child);
}

void TFmxObject::RemoveObject(int index)
{
  if (index < 0 || index >= ChildrenCount())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  DoRemoveObject(FChildren[static_cast<size_t>(index)]);
}

int TFmxObject::Index() const
{
  if (!FParent)
    return -1;
  auto& list = FParent->FChildren;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

IRoot* TFmxObject::Root() const
{
  const TFmxObject* top = this;
  while (top->FParent)
    top = top->FParent;
  // Null when the topmost object does not implement IRoot.
  return dynamic_cast<IRoot*>(const_cast<TFmxObject*>(top));
}

void TFmxObject::DoAddObject(TFmxObject* child)
{
  DoInsertObject(ChildrenCount(), child);
}

void TFmxObject::DoInsertObject(int index, TFmxObject* child)
{
  if (child->FParent)
    child->FParent->RemoveObject(child);
  // Out-of-range positions are pulled in, not refused: with three children, -1 becomes 0 and 9
  // becomes 3.
  index = std::clamp(index, 0, ChildrenCount());
  FChildren.insert(FChildren.begin() + index, child);
  child->FParent = this;
  child->ParentChanged();
}

void TFmxObject::DoRemoveObject(TFmxObject* child)
{
  auto it = std::find(FChildren.begin(), FChildren.end(), child);
  if (it == FChildren.end())
    return;
  FChildren.erase(it);
  child->FParent = nullptr;
  child->ParentChanged();
}

void TFmxObject::DetachFromTree()
{
  if (FParent)
    FParent->RemoveObject(this);
  // Ends only if every listed child has this object as FParent; RemoveObject ignores others, so
  // the list would never shrink.
  while (!FChildren.empty())
    RemoveObject(FChildren.back());
}

KARVONA_FIELDS(TFmxObject)
{
  fields.Object("FParent", &TFmxObject::FParent, ffReference)
    .Object("FTagObject", &TFmxObject::FTagObject, ffReference);
}
