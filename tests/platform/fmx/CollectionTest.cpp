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

// A game's collection runs its code from Notify (an item added, leaving or
// about to be deleted) and Update. There the handler frees the item the
// call is about, frees or clears the collection told, or raises, whichever
// call reached it: the call ends where its item or collection went (an
// item freed while its constructor joins raises from the constructor), no
// item stays in two collections or in a freed one, and what is left is
// used the ordinary way.
TEST(Collection, AGameCollectionsReportsMayFreeOrRaise)
{
  enum TReport { rAdded, rExtracting, rDeleting, rUpdate };
  enum TMove { mFreeItem, mFreeCollection, mClear, mRaise, mMoveItem, mFreeOther };
  struct TPlan
  {
    TReport When;
    TMove Move;
    bool Done = false;
    TGuarded<TCollectionItem> Subject;
    TGuarded<TCollection> Pair[2];
  };
  struct TPlannedCollection : TCountingCollection
  {
    TPlan* Plan = nullptr;
    void Notify(TCollectionItem* item, TCollectionNotification action) override
    {
      TCountingCollection::Notify(item, action);
      if (action == cnAdded && !Plan->Subject)
        Plan->Subject = item; // the item Add makes
      Run(action == cnAdded ? rAdded : action == cnExtracting ? rExtracting : rDeleting);
    }
    void Update(TCollectionItem* item) override
    {
      TCountingCollection::Update(item);
      Run(rUpdate);
    }
    void Run(TReport report)
    {
      if (Plan->Done || Plan->When != report)
        return;
      Plan->Done = true;
      TCollection* other = Plan->Pair[0].Get() == this ? Plan->Pair[1].Get() : Plan->Pair[0].Get();
      switch (Plan->Move)
      {
      case mFreeItem:
        if (Plan->Subject)
          Plan->Subject->Free();
        break;
      case mFreeCollection:
        Free();
        break;
      case mClear:
        Clear();
        break;
      case mRaise:
        throw Exception("raised by the handler");
      case mMoveItem:
        if (Plan->Subject && other)
          Plan->Subject->SetCollection(other);
        break;
      case mFreeOther:
        if (other)
          other->Free();
        break;
      }
    }
  };
  const char* reportNames[] = {"Notify(cnAdded)", "Notify(cnExtracting)", "Notify(cnDeleting)", "Update"};
  const char* moveNames[] = {"free the item", "free the collection", "clear it", "raise",
                             "move the item to the other collection", "free the other collection"};
  const struct
  {
    const char* Name;
    // Calls on the item "b" of a (a: "a", "b"; other: "x"); Add makes one.
    std::function<void(TPlannedCollection& a, TPlannedCollection& other, TCollectionItem* b)> Call;
    std::vector<TReport> Reaches;
  } calls[] = {
    {"Add", [](TPlannedCollection& a, TPlannedCollection&, TCollectionItem*) { a.Add(); }, {rAdded, rUpdate}},
    {"a move by SetCollection",
     [](TPlannedCollection&, TPlannedCollection& other, TCollectionItem* b) { b->SetCollection(&other); },
     {rAdded, rExtracting, rUpdate}},
    {"a detach", [](TPlannedCollection&, TPlannedCollection&, TCollectionItem* b) { b->SetCollection(nullptr); },
     {rExtracting, rUpdate}},
    {"Delete", [](TPlannedCollection& a, TPlannedCollection&, TCollectionItem* b) { a.Delete(b->Index()); },
     {rExtracting, rDeleting, rUpdate}},
    {"SetIndex", [](TPlannedCollection&, TPlannedCollection&, TCollectionItem* b) { b->SetIndex(0); }, {rUpdate}},
    {"Clear", [](TPlannedCollection& a, TPlannedCollection&, TCollectionItem*) { a.Clear(); },
     {rExtracting, rUpdate}},
  };
  for (const auto& call : calls)
    for (const TReport when : call.Reaches)
      for (const TMove move : {mFreeItem, mFreeCollection, mClear, mRaise, mMoveItem, mFreeOther})
      {
        const bool isAdd = std::string(call.Name) == "Add";
        SCOPED_TRACE(std::string(call.Name) + ", " + reportNames[when] + ": " + moveNames[move]);
        TPlan plan{when, move, false, {}, {}};
        auto* a = new TPlannedCollection;
        auto* other = new TPlannedCollection;
        TPlan quiet{rUpdate, mRaise, true, {}, {}};
        a->Plan = other->Plan = &quiet;
        AddNamed(*a, "a");
        TCollectionItem* b = AddNamed(*a, "b");
        AddNamed(*other, "x");
        a->Plan = other->Plan = &plan;
        if (!isAdd)
          plan.Subject = b;
        const TGuarded<TCollection> aLive(a), otherLive(other);
        plan.Pair[0] = aLive;
        plan.Pair[1] = otherLive;
        std::string raised;
        try
        {
          call.Call(*a, *other, b);
        }
        catch (const Exception& e)
        {
          raised = e.Message();
        }
        EXPECT_TRUE(plan.Done);
        // Add's new item goes while its constructor joins the collection.
        const std::string expected = move == mRaise                ? "raised by the handler"
                                     : isAdd && move <= mClear ? "The item was freed while it was being created"
                                                               : "";
        EXPECT_EQ(raised, expected);
        if (move == mFreeCollection)
        {
          EXPECT_FALSE(when == rAdded && !isAdd ? otherLive : aLive);
        }
        // A live item is where it says, once.
        const TGuarded<TCollectionItem> subject = plan.Subject;
        if (subject)
        {
          int seen = 0;
          for (TCollection* c : {aLive.Get(), otherLive.Get()})
            for (int i = 0; c && i < c->Count(); ++i)
              if (c->Items(i) == subject.Get())
              {
                ++seen;
                EXPECT_EQ(subject->Collection(), c);
                EXPECT_EQ(subject->Index(), i);
              }
          EXPECT_EQ(seen, subject->Collection() ? 1 : 0);
          if (!subject->Collection())
            subject->Free(); // detached: the test holds it
        }
        // The collections left are used the ordinary way.
        for (TCollection* c : {aLive.Get(), otherLive.Get()})
        {
          if (!c)
            continue;
          static_cast<TPlannedCollection*>(c)->Plan = &quiet;
          const int count = c->Count();
          for (int i = 0; i < count; ++i)
            EXPECT_EQ(c->Items(i)->Collection(), c);
          ASSERT_NE(c->Add(), nullptr);
          EXPECT_EQ(c->Count(), count + 1);
          c->Free();
        }
      }
}

// Notify raises as a new item joins; the item leaves with the raise, and the
// handler told of that leave frees it: the free joins the leave, and the
// memory goes back once, with the raise.
TEST(Collection, AnItemWhoseJoiningRaisedIsFreedAsItLeaves)
{
  struct TRaisingCollection : TCountingCollection
  {
    void Notify(TCollectionItem* item, TCollectionNotification action) override
    {
      TCountingCollection::Notify(item, action);
      if (action == cnAdded)
        throw Exception("raised by the handler");
      item->Free();
    }
  };
  TObjectPtr<TRaisingCollection> c(new TRaisingCollection);
  EXPECT_THROW(c->Add(), Exception);
  EXPECT_EQ(c->Count(), 0);
  EXPECT_EQ(c->notices, (std::vector<TCollectionNotification>{cnAdded, cnExtracting}));
}

namespace
{
// An item whose free reports after it left its collection, as a run it ends
// reports its abort; it counts the items alive.
class TReportingItem : public TNamedItem
{
public:
  explicit TReportingItem(TCollection* collection) : TNamedItem(collection) { ++Alive; }
  ~TReportingItem() override { --Alive; }
  static inline int Alive = 0;
  // Tells its collection it was copied into, as a bitmap pool entry's copy
  // tells its pool's update.
  void Assign(const TPersistent* source) override;

protected:
  void BeforeDestruction() override;
};

// A game's collection whose reports run one move, once, at one of them.
class TReportingCollection : public TOwnedCollection
{
public:
  enum TReport { rFarewell, rAdded, rExtracting, rUpdate, rCopied };
  explicit TReportingCollection(TPersistent* owner)
    : TOwnedCollection(owner, TCollectionItemClass::Of<TReportingItem>())
  {
  }
  TReport When = rUpdate;
  std::function<void()> Move;

  void Run(TReport report)
  {
    if (report == When && Move)
      std::exchange(Move, nullptr)();
  }

protected:
  void Notify(TCollectionItem*, TCollectionNotification action) override
  {
    if (action == cnAdded)
      Run(rAdded);
    else if (action == cnExtracting)
      Run(rExtracting);
  }
  void Update(TCollectionItem*) override { Run(rUpdate); }
};

void TReportingItem::Assign(const TPersistent* source)
{
  TNamedItem::Assign(source);
  if (auto* collection = static_cast<TReportingCollection*>(Collection()))
    collection->Run(TReportingCollection::rCopied);
}

void TReportingItem::BeforeDestruction()
{
  const TGuarded<TCollection> left(Collection());
  TNamedItem::BeforeDestruction();
  if (auto* collection = static_cast<TReportingCollection*>(left.Get()))
    collection->Run(TReportingCollection::rFarewell);
}

// The object that keeps the collection, as an inventory keeps its
// manufacturers.
struct TKeeper : TPersistent
{
  TObjectPtr<TReportingCollection> Items{new TReportingCollection(this)};
};
} // namespace

// Assign's own work runs a game's code: a replaced item's farewell (after it
// left), Notify as the copies join and the replaced items leave, a copy's
// own report as it is filled, and Update once at the end. There a handler frees the collection's keeper (and so the
// collection), frees the source, or raises: the copy stops where the
// collection went, touching nothing of it; a raise while the copies are made
// leaves the items as they were, one while the replaced items go leaves the
// copy whole; what is left is used the ordinary way.
TEST(Collection, AnAssignStopsWhereItsHandlersFreedTheCollectionAndARaiseLeavesItWhole)
{
  using TReport = TReportingCollection::TReport;
  enum TMove { mFreeKeeper, mFreeSource, mRaise };
  const char* reportNames[] = {"a replaced item's farewell", "Notify(cnAdded)", "Notify(cnExtracting)", "Update",
                               "a copy's report as it is filled"};
  const char* moveNames[] = {"free the keeper", "free the source", "raise"};
  const std::vector<std::string> before{"a", "b"}, copied{"x", "y"};
  const struct
  {
    TReport When;
    TMove Move;
    // What Assign raises, and the names left when the collection stays.
    std::string Raised;
    std::vector<std::string> Left;
  } rows[] = {
    {TReport::rFarewell, mFreeKeeper, "", {}},
    {TReport::rAdded, mFreeKeeper, "The item was freed while it was being created", {}},
    {TReport::rExtracting, mFreeKeeper, "", {}},
    {TReport::rUpdate, mFreeKeeper, "", {}},
    {TReport::rCopied, mFreeKeeper, "", {}},
    {TReport::rFarewell, mFreeSource, "", copied},
    {TReport::rAdded, mFreeSource, "", {""}},  // the first copy was made, not filled
    {TReport::rExtracting, mFreeSource, "", copied},
    {TReport::rUpdate, mFreeSource, "", copied},
    {TReport::rCopied, mFreeSource, "", {"x"}},
    {TReport::rFarewell, mRaise, "raised by the handler", copied},
    {TReport::rAdded, mRaise, "raised by the handler", before},
    {TReport::rExtracting, mRaise, "raised by the handler", copied},
    {TReport::rUpdate, mRaise, "raised by the handler", copied},
    {TReport::rCopied, mRaise, "raised by the handler", before},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(std::string(reportNames[row.When]) + ": " + moveNames[row.Move]);
    TReportingItem::Alive = 0;
    auto* keeper = new TKeeper;
    auto* source = new TCountingCollection;
    AddNamed(*keeper->Items, "a");
    AddNamed(*keeper->Items, "b");
    AddNamed(*source, "x");
    AddNamed(*source, "y");
    const TGuarded<TReportingCollection> items(keeper->Items.get());
    const TGuarded<TCollection> from(source);
    items->When = row.When;
    switch (row.Move)
    {
    case mFreeKeeper:
      items->Move = [keeper] { keeper->Free(); };
      break;
    case mFreeSource:
      items->Move = [from] { from->Free(); };
      break;
    case mRaise:
      items->Move = [] { throw Exception("raised by the handler"); };
      break;
    }
    std::string raised;
    try
    {
      items->Assign(source);
    }
    catch (const Exception& e)
    {
      raised = e.Message();
    }
    EXPECT_EQ(raised, row.Raised);
    if (row.Move == mFreeKeeper)
    {
      EXPECT_FALSE(items);
      EXPECT_EQ(TReportingItem::Alive, 0);
    }
    else
    {
      ASSERT_TRUE(items);
      std::vector<std::string> left;
      for (int i = 0; i < items->Count(); ++i)
      {
        EXPECT_EQ(items->Items(i)->Collection(), items.Get());
        left.push_back(items->Items(i)->DisplayName());
      }
      EXPECT_EQ(left, row.Left);
      EXPECT_EQ(TReportingItem::Alive, items->Count());
      // Used the ordinary way.
      AddNamed(*items, "z");
      items->Delete(0);
      EXPECT_EQ(items->Count(), static_cast<int>(row.Left.size()));
      keeper->Free();
    }
    if (from)
      from->Free();
    EXPECT_EQ(TReportingItem::Alive, 0);
  }
}
