#include "platform/fmx/Collection.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
class TNamedItem : public TCollectionItem
{
  KARVONA_CLASS(TNamedItem, TCollectionItem, "Tests")

public:
  using TCollectionItem::TCollectionItem;
  std::string DisplayName() const override { return FName; }
  void SetDisplayName(const std::string& value) override
  {
    FName = value;
    Changed(false);
  }
  void Assign(const TPersistent* source) override
  {
    if (auto* item = dynamic_cast<const TNamedItem*>(source))
      FName = item->FName;
    else
      TCollectionItem::Assign(source);
  }
  std::string FName;
};

class TCountingCollection : public TOwnedCollection
{
public:
  explicit TCountingCollection(TPersistent* owner = nullptr)
    : TOwnedCollection(owner, TCollectionItemClass::Of<TNamedItem>())
  {
  }
  int updates = 0;
  std::vector<TCollectionNotification> notices;
  // The name of each item as it leaves, read through the item.
  std::vector<std::string> leaving;
  bool raiseOnUpdate = false;

protected:
  void Update(TCollectionItem*) override
  {
    ++updates;
    if (raiseOnUpdate)
      throw Exception("raised");
  }
  void Notify(TCollectionItem* item, TCollectionNotification action) override
  {
    notices.push_back(action);
    if (action == cnExtracting)
      leaving.push_back(item->DisplayName());
  }
};

TNamedItem* AddNamed(TCollection& c, const std::string& name)
{
  auto* item = static_cast<TNamedItem*>(c.Add());
  item->FName = name;
  return item;
}
} // namespace

TEST(Collection, Behaviour)
{
  {
    SCOPED_TRACE("IDs keep growing after a delete");
    TObjectPtr<TCountingCollection> c(new TCountingCollection);
    c->Add();
    c->Add();
    c->Delete(1);
    EXPECT_EQ(c->Add()->ID(), 2);
    EXPECT_EQ(c->FindItemID(1), nullptr);
    EXPECT_EQ(c->FindItemID(2), c->Items(1));
  }
  {
    SCOPED_TRACE("Items[5] of 3 raises EListError");
    TObjectPtr<TCountingCollection> c(new TCountingCollection);
    for (int i = 0; i < 3; ++i)
      c->Add();
    for (int bad : {5, 3, -1})
    {
      EXPECT_THROW(c->Items(bad), EListError) << bad;
      EXPECT_THROW(c->Delete(bad), EListError) << bad;
    }
    EXPECT_EQ(c->Count(), 3);
  }
  {
    SCOPED_TRACE("a nested BeginUpdate/EndUpdate calls Update once");
    TObjectPtr<TCountingCollection> c(new TCountingCollection);
    c->BeginUpdate();
    c->BeginUpdate();
    AddNamed(*c, "a")->SetDisplayName("b");
    c->Add();
    c->EndUpdate();
    EXPECT_EQ(c->updates, 0);
    c->EndUpdate();
    EXPECT_EQ(c->updates, 1);
  }
  {
    SCOPED_TRACE("Collection := nil detaches the item without freeing it");
    TObjectPtr<TCountingCollection> c(new TCountingCollection);
    TObjectPtr<TNamedItem> item(AddNamed(*c, "kept"));
    c->Add();
    item->SetCollection(nullptr);
    EXPECT_EQ(c->Count(), 1);
    EXPECT_EQ(item->Collection(), nullptr);
    EXPECT_EQ(item->Index(), -1);
    EXPECT_EQ(item->DisplayName(), "kept");
    EXPECT_EQ(c->notices, (std::vector<TCollectionNotification>{cnAdded, cnAdded, cnExtracting}));
  }
  {
    SCOPED_TRACE("Assign copies the items");
    TObjectPtr<TCountingCollection> source(new TCountingCollection);
    TObjectPtr<TCountingCollection> dest(new TCountingCollection);
    AddNamed(*source, "x");
    AddNamed(*source, "y");
    AddNamed(*dest, "old");
    dest->updates = 0;
    dest->Assign(source.get());
    ASSERT_EQ(dest->Count(), 2);
    EXPECT_EQ(dest->Items(0)->DisplayName(), "x");
    EXPECT_EQ(dest->Items(1)->DisplayName(), "y");
    EXPECT_NE(dest->Items(0), source->Items(0));
    EXPECT_EQ(dest->updates, 1);
  }
}

TEST(Collection, MovingAnItemBetweenCollections)
{
  TObjectPtr<TCountingCollection> a(new TCountingCollection);
  TObjectPtr<TCountingCollection> b(new TCountingCollection);
  b->Add();
  TNamedItem* item = AddNamed(*a, "moved");
  item->SetCollection(b.get());
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(b->Items(1), item);
  EXPECT_EQ(item->ID(), 1); // numbered by its new collection
  item->SetIndex(0);
  EXPECT_EQ(b->Items(0), item);
  TCollectionItem* inserted = b->Insert(1);
  EXPECT_EQ(inserted->Index(), 1);
  EXPECT_EQ(item->GetOwner(), b.get());
}

TEST(Collection, OwnerAndAssignErrors)
{
  TObjectPtr<TPersistent> owner(new TPersistent);
  TObjectPtr<TCountingCollection> c(new TCountingCollection(owner.get()));
  EXPECT_EQ(c->GetOwner(), owner.get());
  try
  {
    c->Assign(owner.get());
    FAIL() << "no error";
  }
  catch (const EConvertError& e)
  {
    EXPECT_EQ(e.Message(), "Cannot assign a TPersistent to a TOwnedCollection");
  }
  TNamedItem* item = AddNamed(*c, "a");
  EXPECT_THROW(item->Assign(nullptr), EConvertError);
  try
  {
    item->Assign(c.get());
    FAIL() << "no error";
  }
  catch (const EConvertError& e)
  {
    EXPECT_EQ(e.Message(), "Cannot assign a TOwnedCollection to a TNamedItem");
  }
}

// Each way a user frees an item through a pointer is a Free: the item
// leaves its collection while it is whole (the collection reads its name),
// once, and the others stay. A handler that raises during the leave raises
// from Free and is logged for the ways that cannot throw.
TEST(Collection, AnItemFreedByEveryWayLeavesWhole)
{
  const struct
  {
    const char* Name;
    std::function<void(TNamedItem*)> Free;
  } ways[] = {
    {"Free", [](TNamedItem* i) { i->Free(); }},
    {"delete", [](TNamedItem* i) { delete i; }},
    {"delete through a TCollectionItem pointer", [](TNamedItem* i) { delete static_cast<TCollectionItem*>(i); }},
    {"delete through a TObject pointer", [](TNamedItem* i) { delete static_cast<TObject*>(i); }},
    {"a std::unique_ptr that ends", [](TNamedItem* i) { std::unique_ptr<TNamedItem> held(i); }},
    {"a std::shared_ptr<TObject> that ends", [](TNamedItem* i) { std::shared_ptr<TObject> held(i); }},
  };
  for (const auto& way : ways)
    for (const bool raise : {false, true})
    {
      SCOPED_TRACE(std::string(way.Name) + (raise ? ", the collection's Update raises" : ""));
      TLogCapture log;
      TObjectPtr<TCountingCollection> c(new TCountingCollection);
      AddNamed(*c, "a");
      TNamedItem* freed = AddNamed(*c, "b");
      AddNamed(*c, "c");
      c->updates = 0;
      c->raiseOnUpdate = raise;
      const bool raisesToCaller = raise && std::string(way.Name) == "Free";
      if (raisesToCaller)
      {
        EXPECT_THROW(way.Free(freed), Exception);
      }
      else
        way.Free(freed);
      c->raiseOnUpdate = false;
      EXPECT_EQ(c->leaving, std::vector<std::string>{"b"});
      EXPECT_EQ(c->updates, 1);
      ASSERT_EQ(c->Count(), 2);
      EXPECT_EQ(c->Items(0)->DisplayName(), "a");
      EXPECT_EQ(c->Items(1)->DisplayName(), "c");
      if (raise && !raisesToCaller)
      {
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"a handler raised while a collection item was deleted: raised"});
      }
      else
        EXPECT_TRUE(log.Lines().empty());
      // The collection goes on as before.
      AddNamed(*c, "d");
      c->Delete(0);
      EXPECT_EQ(c->Count(), 2);
    }
}

// A handler told of an item's deletion (before its free) or of its leave
// (during the free) frees the item again or clears the collection: the free
// under way carries on, a deletion frees only an item still there, the item
// goes once and the others as asked.
TEST(Collection, AnItemFreedAgainAsItGoesGoesOnce)
{
  struct TTellingCollection : TCountingCollection
  {
    TCollectionNotification Told = cnExtracting;
    std::function<void(TCollectionItem*)> OnTold;
    void Notify(TCollectionItem* item, TCollectionNotification action) override
    {
      TCountingCollection::Notify(item, action);
      if (action == Told && OnTold)
        std::exchange(OnTold, nullptr)(item);
    }
  };
  const struct
  {
    const char* Move;
    std::function<void(TTellingCollection&, TCollectionItem*)> Run;
    std::vector<std::string> Left;
  } moves[] = {
    {"delete the item", [](TTellingCollection&, TCollectionItem* i) { delete i; }, {"a", "c"}},
    {"a std::unique_ptr of the item ends",
     [](TTellingCollection&, TCollectionItem* i) { std::unique_ptr<TCollectionItem> held(i); }, {"a", "c"}},
    {"Free the item", [](TTellingCollection&, TCollectionItem* i) { i->Free(); }, {"a", "c"}},
    {"clear the collection", [](TTellingCollection& c, TCollectionItem*) { c.Clear(); }, {}},
  };
  const struct
  {
    const char* Way;
    std::function<void(TTellingCollection&, TCollectionItem*)> Free;
    TCollectionNotification Told;
  } ways[] = {
    {"Free", [](TTellingCollection&, TCollectionItem* i) { i->Free(); }, cnExtracting},
    {"delete", [](TTellingCollection&, TCollectionItem* i) { delete i; }, cnExtracting},
    {"TCollection::Delete", [](TTellingCollection& c, TCollectionItem* i) { c.Delete(i->Index()); }, cnExtracting},
    {"TCollection::Delete, told of the deletion",
     [](TTellingCollection& c, TCollectionItem* i) { c.Delete(i->Index()); }, cnDeleting},
  };
  for (const auto& way : ways)
    for (const auto& move : moves)
    {
      SCOPED_TRACE(std::string(way.Way) + ": " + move.Move);
      TObjectPtr<TTellingCollection> c(new TTellingCollection);
      AddNamed(*c, "a");
      TNamedItem* freed = AddNamed(*c, "b");
      AddNamed(*c, "c");
      c->Told = way.Told;
      c->OnTold = [&c, &move](TCollectionItem* item) { move.Run(*c, item); };
      way.Free(*c, freed);
      EXPECT_EQ(std::count(c->leaving.begin(), c->leaving.end(), "b"), 1);
      std::vector<std::string> left;
      for (int i = 0; i < c->Count(); ++i)
        left.push_back(c->Items(i)->DisplayName());
      EXPECT_EQ(left, move.Left);
    }
}
