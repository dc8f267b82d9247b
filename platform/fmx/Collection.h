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
  // before derived constructors have run. A free meanwhile (of the item, or
  // of the collection, or a Clear) runs the item's farewell at once, and
  // the constructor then raises EInvalidOperation ("The item was freed
  // while it was being created"), which returns the memory; a raise from
  // Notify or Update leaves the item out of the collection and goes on.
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

  // Ends once the item has left its collection in its farewell (so at a
  // free, even one whose memory waits for a safe point), else first thing
  // in the destructor (a derived class's, by EndLifetime): Notify and
  // Update, a game's code, may free the item.
  const TLifetime& Lifetime() const { return FLifetime; }

  TCollection* Collection() const { return FCollection; }
  // Moves the item to value; null detaches it without freeing it (the
  // caller then holds it). The move ends where the collections' Notify or
  // Update freed the item or value, or put the item elsewhere; an item
  // whose free is under way stays where it is.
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
  // reaches) joins it; one asked for while the base constructor joins the
  // collection runs the farewell now and leaves the memory to the
  // constructor's raise. An override that defers a free of its own asks
  // this one when it does not.
  bool DeferFree() override;
  static void FreeFromDelete(TCollectionItem* item) noexcept;
  // delete through a base's pointer is Free too.
  void Deleted() noexcept override { FreeFromDelete(this); }
  // Reports a change of this item (or of all items) to the collection.
  void Changed(bool allItems);
  // For a derived destructor that runs a user's code before this one's.
  void EndLifetime() { FLifetime.End(); }

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  // Leaves the collection's list without telling it: for a farewell whose
  // leave raised.
  void Unlink() noexcept;

  int FID = 0;
  bool FFreeing = false;
  // The base constructor joins the collection: a free runs its farewell and
  // leaves the memory to the constructor's raise.
  bool FCreating = false;
  TLifetime FLifetime;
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
  // The new item, or null when a derived constructor (which may run a
  // user's code) freed it, moved it away or freed this collection. Raises
  // what the item's constructor raises: EInvalidOperation when Notify or
  // Update freed the item, or this collection, as it joined, or what they
  // raised.
  TCollectionItem* Add();
  // A new item at index (0..Count); null or a raise as for Add.
  TCollectionItem* Insert(int index);
  // Frees the item at index, unless Notify (cnDeleting) freed it, moved it
  // away or freed this collection.
  void Delete(int index);
  // Frees the items, last first, until Notify frees this collection. An
  // item whose free is under way (a handler its leave reached clears) is
  // left to that free.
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
  // filled by its Assign), made before the items they replace go, so a
  // source inside one of those is copied as it was; from itself it changes
  // nothing. It stops where Notify, Update or an item's code freed this
  // collection or the source. A raise while the copies are made frees them
  // and leaves the items as they were; one while the replaced items go lets
  // the rest go, then goes on.
  void Assign(const TPersistent* source) override;

protected:
  // Reports a change unless a batch is open.
  void Changed();
  // Called for changes: item, or null when all items may have changed.
  virtual void Update(TCollectionItem*) {}
  virtual void Notify(TCollectionItem*, TCollectionNotification) {}
  void BeforeDestruction() override;
  // A Free asked for while the collection goes (by a Notify its items'
  // leave reaches) joins that free.
  bool DeferFree() override { return FLifetime.Ended(); }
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
