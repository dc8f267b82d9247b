// TCollection, TOwnedCollection and TCollectionItem: an owning, ordered list
// of items of one class, with running IDs and batched change reports.
#pragma once

#include "platform/fmx/Persistent.h"
#include "platform/rtl/Lifetime.h"

#include <new>
#include <string>
#include <vector>

class TCollection;
class TCollectionItem;

// How a collection makes its items: the class and a constructor taking the
// collection.
struct TCollectionItemClass
{
  const TClassInfo* Info;
  TCollectionItem* (*Create)(TCollection* collection);

  template <class T>
  static TCollectionItemClass Of()
  {
    return {&T::StaticClassInfo(), [](TCollection* c) -> TCollectionItem* { return new T(c); }};
  }
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent
{
  KARVONA_CLASS(TCollectionItem, TPersistent, "System.Classes")

public:
  // Joins collection when given; the collection's Notify sees the item
  // before derived constructors have run.
  explicit TCollectionItem(TCollection* collection);
  // Reached without a free only by an item held by value: it leaves its
  // collection then, the derived parts already gone.
  ~TCollectionItem() override;

  // delete, whatever the pointer's static type, and so std::unique_ptr, is
  // Free: the item leaves its collection while it is whole, and a free that
  // a class defers (an item still joining) waits as Free's does. (A raising
  // constructor's memory goes back through the global deallocation.) A
  // handler that raises during a free begun by delete is logged, after the
  // free has ended.
  void operator delete(TCollectionItem* item, std::destroying_delete_t) noexcept { FreeFromDelete(item); }

  TCollection* Collection() const { return FCollection; }
  // Moves the item to value; null detaches it without freeing it (the
  // caller then holds it).
  virtual void SetCollection(TCollection* value);
  int Index() const;
  virtual void SetIndex(int value);
  // A running number of its collection, never reused there.
  int ID() const { return FID; }
  // The class name unless a derived class keeps a name.
  virtual std::string DisplayName() const { return ClassName(); }
  virtual void SetDisplayName(const std::string&) { Changed(false); }
  TPersistent* GetOwner() const override;

protected:
  void BeforeDestruction() override;
  // A Free asked for while one is under way (by a handler the item's leave
  // reaches) joins it. An override that defers a free of its own asks this
  // one when it does not.
  bool DeferFree() override;
  static void FreeFromDelete(TCollectionItem* item) noexcept;
  // Not delete this, which is Free again (see operator delete).
  void Destroy() override;
  // Reports a change of this item (or of all items) to the collection.
  void Changed(bool allItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
  bool FFreeing = false;
};

class TCollection : public TPersistent
{
  KARVONA_CLASS(TCollection, TPersistent, "System.Classes")

public:
  explicit TCollection(TCollectionItemClass itemClass);
  ~TCollection() override;

  // Ends when the free begins (a plain delete: first thing in the
  // destructor): a new item's constructor may run a user's code that frees
  // the collection.
  const TLifetime& Lifetime() const { return FLifetime; }

  const TClassInfo& ItemClass() const { return *FItemClass.Info; }
  // The new item, or null when its own constructor freed it (a derived one
  // may run a user's code), moved it away or freed this collection.
  TCollectionItem* Add();
  // A new item at index (0..Count); null as for Add.
  TCollectionItem* Insert(int index);
  // Frees the item at index, unless Notify (cnDeleting) freed it, moved it
  // away or freed this collection.
  void Delete(int index);
  // Frees the items, last first. An item whose free is under way (a
  // handler its leave reached clears) is left to that free.
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside 0..Count-1.
  TCollectionItem* Items(int index) const;
  TCollectionItem* FindItemID(int id) const;

  // Update runs once when the outermost EndUpdate ends a batch.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Replaces the items with copies of source's items (each made by Add and
  // filled by its Assign).
  void Assign(const TPersistent* source) override;

protected:
  // Reports a change unless a batch is open.
  void Changed();
  // Called for changes: item, or null when all items may have changed.
  virtual void Update(TCollectionItem*) {}
  virtual void Notify(TCollectionItem*, TCollectionNotification) {}
  void BeforeDestruction() override;
  // For a derived destructor that runs a user's code before this one's.
  void EndLifetime() { FLifetime.End(); }

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);
  void CheckIndex(int index) const;

  TCollectionItemClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
  TLifetime FLifetime;
};

// A collection that reports an owner (the component that keeps it).
class TOwnedCollection : public TCollection
{
  KARVONA_CLASS(TOwnedCollection, TCollection, "System.Classes")

public:
  TOwnedCollection(TPersistent* owner, TCollectionItemClass itemClass) : TCollection(itemClass), FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }

private:
  TPersistent* FOwner;
};
