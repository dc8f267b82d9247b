/*
 * Checks how tree objects are linked as parent and child, which is separate from who owns them.
 * Each test gives its nodes one owner held by a TObjectPtr, so a node taken out of the tree stays
 * alive until the test ends. THooked overrides the tree hooks to log each call before passing it
 * to the base class, which does the actual linking.
 */
#include "platform/fmx/FmxObject.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Logs the tree hooks.
class THooked : public TFmxObject
{
public:
  using TFmxObject::TFmxObject;
  std::vector<std::string> log;
  int parentChanges = 0;

protected:
  void DoAddObject(TFmxObject* child) override
  {
    log.push_back("add");
    TFmxObject::DoAddObject(child);
  }
  void DoInsertObject(int index, TFmxObject* child) override
  {
    log.push_back("insert " + std::to_string(index));
    TFmxObject::DoInsertObject(index, child);
  }
  void DoRemoveObject(TFmxObject* child) override
  {
    log.push_back("remove");
    TFmxObject::DoRemoveObject(child);
  }
  void ParentChanged() override { ++parentChanges; }
};
} // namespace

TEST(FmxObject, ChildrenKeepTheirOrderAndIndex)
{
  TObjectPtr<THooked> parent(new THooked(nullptr));
  auto* a = new THooked(parent.get());
  auto* b = new THooked(parent.get());
  auto* c = new THooked(parent.get());
  parent->AddObject(a);
  parent->AddObject(b);
  parent->InsertObject(0, c);
  EXPECT_EQ(parent->Children(), (std::vector<TFmxObject*>{c, a, b}));
  EXPECT_EQ(b->Index(), 2);
  // AddObject runs the add hook and then the insert hook at the end position, giving "add",
  // "insert 0" for a and "add", "insert 1" for b. InsertObject runs the insert hook alone.
  EXPECT_EQ(parent->log, (std::vector<std::string>{"add", "insert 0", "add", "insert 1", "insert 0"}));
  EXPECT_EQ(a->parentChanges, 1);

  parent->RemoveObject(0);
  EXPECT_EQ(c->Parent(), nullptr);
  EXPECT_EQ(c->Index(), -1);
  // Once for joining the parent and once for leaving it.
  EXPECT_EQ(c->parentChanges, 2);
  // Only a and b are left, so index 5 is out of range.
  EXPECT_THROW(parent->RemoveObject(5), EListError);

  // SetParent moves a child between parents.
  b->SetParent(c);
  EXPECT_EQ(parent->Children(), (std::vector<TFmxObject*>{a}));
  EXPECT_EQ(c->Children(), (std::vector<TFmxObject*>{b}));
  b->SetParent(nullptr);
  EXPECT_EQ(c->ChildrenCount(), 0);
}

TEST(FmxObject, RefusesCycles)
{
  TObjectPtr<TFmxObject> top(new TFmxObject(nullptr));
  auto* middle = new TFmxObject(top.get());
  auto* leaf = new TFmxObject(top.get());
  middle->SetParent(top.get());
  leaf->SetParent(middle);
  // The chain is top, middle, leaf, so putting top under leaf would close a ring.
  EXPECT_THROW(leaf->AddObject(top.get()), EInvalidOperation);
  EXPECT_THROW(middle->SetParent(middle), EInvalidOperation);
  // A refused call leaves the links as they were.
  EXPECT_EQ(top->Parent(), nullptr);
  EXPECT_EQ(middle->Parent(), top.get());
}

TEST(FmxObject, RootIsTheIRootAtTheTop)
{
  TObjectPtr<TRootObject> root(new TRootObject(nullptr));
  auto* node = new TFmxObject(root.get());
  auto* leaf = new TFmxObject(root.get());
  EXPECT_EQ(root->Root(), static_cast<IRoot*>(root.get()));
  // Being owned by the root is not enough: leaf has no parent yet.
  EXPECT_EQ(leaf->Root(), nullptr);
  leaf->SetParent(node);
  EXPECT_EQ(leaf->Root(), nullptr);
  node->SetParent(root.get());
  // Found by walking up through node, though leaf itself was not touched when node joined.
  EXPECT_EQ(leaf->Root(), static_cast<IRoot*>(root.get()));
  EXPECT_EQ(leaf->AsControl(), nullptr);
}
