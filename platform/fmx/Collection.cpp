#include "platform/fmx/Collection.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FirstRaise.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <vector>

TCollectionItem::TCollectionItem(TCollection* collection)
{
  if (!collection)
    return;
  // Joining runs the collection's Notify and Update, a game's code, which
  // may free this item (also by freeing or clearing the collection) before
  // a derived constructor has run: that free runs the item's farewell at
  // once (DeferFree), and this constructor raises, which returns the memory.
  FCreating = true;
  try
  {
    SetCollection(collection);
  }
  catch (...)
  {
    // The item never was: it leaves the collection by its farewell (which
    // leaves it also when a second raise comes, dropped here; a free asked
    // for meanwhile joins it), before the raise goes on.
    FCreating = false;
    if (!FFreeing)
    {
      FFreeing = true;
      try
      {
        TCollectionItem::BeforeDestruction();
      }
      catch (...)
      {
      }
    }
    throw;
  }
  FCreating = false;
  if (FFreeing)
    throw EInvalidOperation("The item was freed while it was being created");
}

TCollectionItem::~TCollectionItem()
{
  FLifetime.End();
  TCollectionItem::SetCollection(nullptr); // a no-op after Free
}

bool TCollectionItem::DeferFree()
{
  if (FFreeing)
    return true;
  FFreeing = true;
  if (!FCreating)
    return false;
  // While the base constructor joins the collection the object cannot go
  // yet: the farewell runs now, and the constructor's raise returns the
  // memory.
  TCollectionItem::BeforeDestruction();
  return true;
}

void TCollectionItem::Unlink() noexcept
{
  if (!FCollection)
    return;
  auto& items = FCollection->FItems;
  items.erase(std::remove(items.begin(), items.end(), this), items.end());
  FCollection = nullptr;
}

void TCollectionItem::FreeFromDelete(TCollectionItem* item) noexcept
{
  FreeWithoutRaising("a collection item", [item] { item->Free(); });
}

void TCollectionItem::BeforeDestruction()
{
  try
  {
    SetCollection(nullptr);
  }
  catch (...)
  {
    // The collection's Notify raised before the item left: the free goes on
    // all the same, so the item must not stay listed.
    Unlink();
    FLifetime.End();
    throw;
  }
  // Gone for every guarded reference now, though a free asked for inside a
  // call out keeps the memory until a safe point.
  FLifetime.End();
}

void TCollectionItem::SetCollection(TCollection* value)
{
  // An item whose free is under way joins no collection (a handler its
  // leave reaches moving it): the free goes on.
  if (value == FCollection || (value && FFreeing))
    return;
  // A collection inside the item would leave it owned by itself, out of
  // every tree.
  for (const TPersistent* at = value; at; at = at->GetOwner())
    if (at == this)
      throw EInvalidOperation("An item cannot join a collection of its own");
  if (FCollection)
  {
    // The collection's Notify and Update, a game's code, may free this
    // item, free value or put the item elsewhere: the move ends there.
    const TGuarded<TCollectionItem> self(this);
    const TGuarded<TCollection> target(value);
    FCollection->RemoveItem(this);
    if (!self || FCollection || (value && !target))
      return;
  }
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
  // Each leave runs Notify, a derived collection's code, which may free
  // this collection: the clear ends there. (During this collection's own
  // free, its lifetime ended first, it stays whole until the items are
  // gone.)
  const bool going = FLifetime.Ended();
  const TGuarded<TCollection> self(this);
  const auto stays = [&] { return going || self; };
  BeginUpdate();
  try
  {
    while (stays())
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
    if (stays())
      EndUpdate();
    throw;
  }
  if (stays())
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
  // Its own items are what it would copy.
  if (other == this)
    return;
  // Into a collection inside the source, each copy would join the source
  // too: the source is copied as it was into a collection apart first.
  for (const TPersistent* at = GetOwner(); at; at = at->GetOwner())
    if (at == other)
    {
      const TGuarded<TCollection> self(this);
      TCollection snapshot(FItemClass);
      snapshot.Assign(other);
      if (self)
        Assign(&snapshot);
      return;
    }
  // The copies join before the items they replace go: the source may lie
  // inside one of those (an item's own collection), which their free would
  // free first. A new item's constructor and Assign, and the leaves, run a
  // game's code, which may free this collection or the source: the copy
  // stops where either went.
  const TGuarded<TCollection> self(this);
  const TGuarded<const TCollection> from(other);
  const std::vector<TGuarded<TCollectionItem>> replaced = GuardEach(FItems);
  std::vector<TGuarded<TCollectionItem>> made;
  // Frees those of items still here, last first, while this collection
  // stays; a raise lets the rest go and is kept.
  TFirstRaise raised;
  const auto freeListed = [&](const std::vector<TGuarded<TCollectionItem>>& items) {
    for (auto it = items.rbegin(); it != items.rend() && self; ++it)
      if (TCollectionItem* item = it->Get(); item && item->FCollection == this && !item->FFreeing)
        raised.Run([item] { item->Free(); });
  };
  BeginUpdate();
  try
  {
    // A copy's Assign may tell an event (a pool entry's update) whose
    // handler frees this collection or the source.
    for (size_t i = 0; self && from && i < other->FItems.size(); ++i)
    {
      TCollectionItem* added = Add();
      if (!self)
        return;
      if (!added)
        break;
      made.emplace_back(added);
      if (!from || i >= other->FItems.size())
        break;
      added->Assign(other->FItems[i]);
    }
  }
  catch (...)
  {
    // A raise while the copies are made takes them out again: the items
    // stay as they were.
    freeListed(made);
    if (self)
      EndUpdate();
    throw;
  }
  // A raise while the replaced items go lets the others go too, then goes on.
  freeListed(replaced);
  if (self)
    raised.Run([this] { EndUpdate(); });
  raised.Rethrow();
}

void TCollection::InsertItem(TCollectionItem* item)
{
  FItems.push_back(item);
  item->FCollection = this;
  item->FID = FNextID++;
  // Notify is a derived collection's code: it may free this collection.
  const TGuarded<TCollection> self(this);
  Notify(item, cnAdded);
  if (self)
    Changed();
}

void TCollection::RemoveItem(TCollectionItem* item)
{
  // Notify is a derived collection's code: it may free the item, move it
  // away or free this collection (which frees the item too, or, when the
  // item's own free is under way, leaves it without a collection): the
  // item has left then.
  const TGuarded<TCollectionItem> live(item);
  Notify(item, cnExtracting);
  if (!live || item->FCollection != this)
    return;
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end())
    FItems.erase(it);
  item->FCollection = nullptr;
  Changed();
}
