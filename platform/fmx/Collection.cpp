#include "platform/fmx/Collection.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

TCollectionItem::TCollectionItem(TCollection* collection)
{
  SetCollection(collection);
}

TCollectionItem::~TCollectionItem()
{
  TCollectionItem::SetCollection(nullptr); // a no-op after Free
}

bool TCollectionItem::DeferFree()
{
  if (FFreeing)
    return true;
  FFreeing = true;
  return false;
}

void TCollectionItem::FreeFromDelete(TCollectionItem* item) noexcept
{
  FreeWithoutRaising("a collection item", [item] { item->Free(); });
}

void TCollectionItem::Destroy()
{
  // The most derived object may start elsewhere than this base (a second
  // base class before it).
  void* block = dynamic_cast<void*>(this);
  this->~TCollectionItem();
  ::operator delete(block);
}

void TCollectionItem::BeforeDestruction()
{
  SetCollection(nullptr);
}

void TCollectionItem::SetCollection(TCollection* value)
{
  if (value == FCollection)
    return;
  if (FCollection)
    FCollection->RemoveItem(this);
  if (value)
    value->InsertItem(this);
}

int TCollectionItem::Index() const
{
  if (!FCollection)
    return -1;
  auto& items = FCollection->FItems;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int value)
{
  const int current = Index();
  if (current < 0 || value == current)
    return;
  auto& items = FCollection->FItems;
  value = std::clamp(value, 0, static_cast<int>(items.size()) - 1);
  items.erase(items.begin() + current);
  items.insert(items.begin() + value, this);
  Changed(true);
}

TPersistent* TCollectionItem::GetOwner() const
{
  return FCollection;
}

void TCollectionItem::Changed(bool allItems)
{
  if (FCollection && FCollection->FUpdateCount == 0)
    FCollection->Update(allItems ? nullptr : this);
}

TCollection::TCollection(TCollectionItemClass itemClass) : FItemClass(itemClass) {}

TCollection::~TCollection()
{
  FLifetime.End();
  // Reached without Free only through a plain delete of the collection (not
  // of an item, which is a Free): items must not point here.
  for (TCollectionItem* item : FItems)
    item->FCollection = nullptr;
  for (TCollectionItem* item : FItems)
    item->Free();
}

void TCollection::BeforeDestruction()
{
  FLifetime.End();
  FUpdateCount = 1; // no change reports while going away
  Clear();
}

TCollectionItem* TCollection::Add()
{
  // The item's constructor joins this collection; a derived constructor may
  // then run a user's code that frees the item or this collection. The
  // item is looked up again by its ID, which is never reused.
  const TGuarded<TCollection> self(this);
  const int id = FNextID;
  TCollectionItem* item = FItemClass.Create(this);
  if (!self)
    return nullptr;
  return FindItemID(id) == item ? item : nullptr;
}

TCollectionItem* TCollection::Insert(int index)
{
  if (index < 0 || index > Count())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  TCollectionItem* item = Add();
  if (item)
    item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index)
{
  CheckIndex(index);
  TCollectionItem* item = FItems[static_cast<size_t>(index)];
  // Notify is a derived collection's code: it may free the item, move it
  // away or free this collection. The item is looked up again by its ID,
  // which is never reused.
  const TGuarded<TCollection> self(this);
  const int id = item->FID;
  Notify(item, cnDeleting);
  if (self && FindItemID(id) == item)
    item->Free();
}

void TCollection::Clear()
{
  if (FItems.empty())
    return;
  BeginUpdate();
  try
  {
    for (;;)
    {
      const auto next =
        std::find_if(FItems.rbegin(), FItems.rend(), [](const TCollectionItem* item) { return !item->FFreeing; });
      if (next == FItems.rend())
        break;
      (*next)->Free();
    }
  }
  catch (...)
  {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::CheckIndex(int index) const
{
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", {index}));
}

TCollectionItem* TCollection::Items(int index) const
{
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::FindItemID(int id) const
{
  for (TCollectionItem* item : FItems)
    if (item->FID == id)
      return item;
  return nullptr;
}

void TCollection::EndUpdate()
{
  if (FUpdateCount > 0 && --FUpdateCount == 0)
    Changed();
}

void TCollection::Changed()
{
  if (FUpdateCount == 0)
    Update(nullptr);
}

void TCollection::Assign(const TPersistent* source)
{
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (!other)
  {
    TPersistent::Assign(source);
    return;
  }
  if (other == this)
    return;
  // A new item's constructor may free it, this collection or the source.
  const TGuarded<TCollection> self(this);
  const TGuarded<const TCollection> from(other);
  BeginUpdate();
  try
  {
    Clear();
    // The copy stops where a new item or the source went.
    for (size_t i = 0; from && i < other->FItems.size(); ++i)
    {
      TCollectionItem* added = Add();
      if (!self)
        return;
      if (!added || !from || i >= other->FItems.size())
        break;
      added->Assign(other->FItems[i]);
    }
  }
  catch (...)
  {
    if (self)
      EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::InsertItem(TCollectionItem* item)
{
  FItems.push_back(item);
  item->FCollection = this;
  item->FID = FNextID++;
  Notify(item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item)
{
  Notify(item, cnExtracting);
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end())
    FItems.erase(it);
  item->FCollection = nullptr;
  Changed();
}
