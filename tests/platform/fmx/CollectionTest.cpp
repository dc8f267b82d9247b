#include "platform/fmx/Collection.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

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

protected:
  void Update(TCollectionItem*) override { ++updates; }
  void Notify(TCollectionItem*, TCollectionNotification action) override { notices.push_back(action); }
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
