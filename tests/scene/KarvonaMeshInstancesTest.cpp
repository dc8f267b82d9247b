// Instance items and the matrix cache of a mesh.
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/math/Scalars.h"
#include "tests/scene/MeshTestSupport.h"

#include <cmath>

namespace
{
using KarvonaMeshInstances = SceneTest;

bool Near(const TMatrix3D& a, const TMatrix3D& b)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a.M[r][c] - b.M[r][c]) > 1e-5f)
        return false;
  return true;
}

const TMatrix3D Moved = TMatrix3D::CreateTranslation({1, 2, 3});

TEST_F(KarvonaMeshInstances, ACacheOnlyInstanceLastsUntilTheItemsRebuildTheCache)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  EXPECT_EQ(mesh->AddInstance(Moved), 1);
  EXPECT_EQ(mesh->Instances().CachedInstancesCount(), 2);
  EXPECT_TRUE(SameBits(mesh->GetInstance(0), TMatrix3D::Identity()));
  EXPECT_TRUE(SameBits(mesh->GetInstance(1), Moved));

  EXPECT_EQ(mesh->AddInstanceItem("a", TMatrix3D::CreateScaling({2, 2, 2})), 0);
  EXPECT_EQ(mesh->Instances().CachedInstancesCount(), 2);
  EXPECT_TRUE(Near(mesh->GetInstance(1), TMatrix3D::CreateScaling({2, 2, 2})));
}

TEST_F(KarvonaMeshInstances, AnItemAddedWithATransformIsCacheEntryOne)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  const TMatrix3D m = TMatrix3D::CreateRotationY(0.5f) * Moved;
  EXPECT_EQ(mesh->AddInstanceItem("a", m), 0);
  EXPECT_TRUE(SameBits(mesh->GetInstance(1), m));
  EXPECT_EQ(mesh->Instances().Item(0).DisplayName(), "a");
}

TEST_F(KarvonaMeshInstances, DeletingByCacheIndexWithoutItems)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  TKarvonaMeshInstances& instances = mesh->Instances();
  instances.AddInstance(Moved, false, "");
  instances.AddInstance(Moved * Moved, false, "");
  instances.SetInstance(0, Moved);
  EXPECT_TRUE(instances.DeleteInstance(0));
  EXPECT_EQ(instances.CachedInstancesCount(), 3);
  EXPECT_TRUE(SameBits(instances.GetInstance(0), TMatrix3D::Identity()));
  EXPECT_TRUE(instances.DeleteInstance(1));
  EXPECT_EQ(instances.CachedInstancesCount(), 2);
  EXPECT_TRUE(SameBits(instances.GetInstance(1), Moved * Moved));
  EXPECT_FALSE(instances.DeleteInstance(2));
  EXPECT_FALSE(mesh->DeleteInstance(0)); // the mesh deletes items only
}

TEST_F(KarvonaMeshInstances, BadIndicesRaise)
{
  TKarvonaMeshInstances instances(nullptr);
  EXPECT_EQ(MessageOf([&] { instances.SetInstance(1, Moved); }),
            "failed to set instance transformation - invalid instance index");
  EXPECT_EQ(instances.CachedInstancesCount(), 1);
  EXPECT_EQ(MessageOf([&] { instances.GetInstance(5); }),
            "failed to get instance transformation - invalid instance index");
}

TEST_F(KarvonaMeshInstances, AnglesWrapAndTurnByTheChange)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  TKarvonaMeshInstance* item = mesh->AddInstanceItem("a");
  item->RotationAngle().SetY(370);
  EXPECT_FLOAT_EQ(item->RotationAngle().Y(), 10);
  EXPECT_TRUE(Near(item->Transform(), static_cast<TMatrix3D>(TQuaternion3D::Create({0, 1, 0}, DegToRad(10.0f)))));

  // The old rotation first, then the change.
  item->RotationAngle().SetX(90);
  const TQuaternion3D expected =
    TQuaternion3D::Create({0, 1, 0}, DegToRad(10.0f)) * TQuaternion3D::Create({1, 0, 0}, DegToRad(90.0f));
  EXPECT_TRUE(Near(item->Transform(), static_cast<TMatrix3D>(expected)));
  item->RotationAngle().SetY(-350); // the same angle: no change
  EXPECT_TRUE(Near(item->Transform(), static_cast<TMatrix3D>(expected)));
}

TEST_F(KarvonaMeshInstances, RotationCentreAndPositionBuildTheMatrix)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  TKarvonaMeshInstance* item = mesh->AddInstanceItem("a");
  item->RotationAngle().SetZ(90);
  const TMatrix3D plain = item->Transform();
  item->RotationCenter().SetPoint({0.0005f, 0, 0}); // too close to count
  EXPECT_TRUE(SameBits(item->Transform(), plain));
  item->RotationCenter().SetPoint({1, 0, 0});
  // (1, 0, 0) is the centre and stays where it is.
  EXPECT_NEAR((TPoint3D(1, 0, 0) * item->Transform()).Distance({1, 0, 0}), 0, 1e-5f);
  item->Position().SetPoint({0, 0, 5});
  EXPECT_NEAR((TPoint3D(1, 0, 0) * item->Transform()).Distance({1, 0, 5}), 0, 1e-5f);
}

// An item reports to the collection it is in now: moved, both meshes
// rebuild their caches; detached, neither. A change after the first mesh
// went, or a detached item freed after it, reaches no freed collection.
TEST_F(KarvonaMeshInstances, AnItemReportsOnlyToTheCollectionItIsIn)
{
  auto* first = Make<TKarvonaMesh>("M1");
  auto* second = Make<TKarvonaMesh>("M2");
  first->AddInstanceItem("a", Moved);
  second->AddInstanceItem("b", Moved);
  TKarvonaMeshInstance* moved = first->AddInstanceItem("c");
  moved->SetCollection(&second->Instances());
  EXPECT_EQ(first->Instances().CachedInstancesCount(), 2);
  EXPECT_EQ(second->Instances().CachedInstancesCount(), 3);

  TKarvonaMeshInstance& detached = first->Instances().Item(0);
  detached.SetCollection(nullptr);
  EXPECT_EQ(first->Instances().CachedInstancesCount(), 1);
  first->Free();

  moved->Position().SetPoint({4, 0, 0});
  ASSERT_EQ(second->Instances().CachedInstancesCount(), 3);
  EXPECT_TRUE(Near(second->GetInstance(2), TMatrix3D::CreateTranslation({4, 0, 0})));
  detached.Free();
  moved->Free();
  EXPECT_EQ(second->Instances().CachedInstancesCount(), 2);
}

// A delete of an item is a Free: it leaves its collection while it can
// still report, and the mesh's cache drops it at once.
TEST_F(KarvonaMeshInstances, ADeletedItemLeavesTheCache)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->AddInstanceItem("a", Moved);
  TKarvonaMeshInstance* item = mesh->AddInstanceItem("b");
  ASSERT_EQ(mesh->Instances().CachedInstancesCount(), 3);
  delete item;
  EXPECT_EQ(mesh->Instances().Count(), 1);
  EXPECT_EQ(mesh->Instances().CachedInstancesCount(), 2);
  EXPECT_TRUE(Near(mesh->GetInstance(1), Moved));
}

TEST_F(KarvonaMeshInstances, SubMeshesReceiveTheParentsInstanceMatrices)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  auto* sub = Make<TKarvonaMesh>("M2");
  auto* grandChild = Make<TKarvonaMesh>("M3");
  sub->SetParent(mesh);
  grandChild->SetParent(sub);
  mesh->AddInstanceItem("a", Moved);
  ASSERT_EQ(grandChild->Instances().CachedInstancesCount(), 2);
  EXPECT_TRUE(Near(grandChild->GetInstance(1), Moved));
  mesh->Instances().Item(0).Position().SetPoint({4, 0, 0});
  EXPECT_TRUE(Near(sub->GetInstance(1), TMatrix3D::CreateTranslation({4, 0, 0})));
}

TEST_F(KarvonaMeshInstances, InstancesReachTheDrawWithEntryZeroTheModelMatrix)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->AddInstanceItem("a", Moved);
  mesh->SetInstance(0, Moved); // overwritten before every draw
  TKarvonaMeshInstances copy(nullptr);
  copy.Assign(&mesh->Instances());
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_TRUE(Near(copy.GetInstance(1), Moved));
}

// A game's instance collection frees the item, or itself, or raises when
// told the item leaves (for another collection, or by its free): the move
// ends there, the item is out of the collection it left, and each cache
// holds only its collection's own items.
TEST_F(KarvonaMeshInstances, AMoveEndsWhereTheLeftCollectionsNotifyFreedTheItemOrItself)
{
  enum TMove { FreeItem, FreeItself, Raise };
  struct TGameInstances : TKarvonaMeshInstances
  {
    using TKarvonaMeshInstances::TKarvonaMeshInstances;
    TMove Move = FreeItem;
    bool Armed = true;
    // Told of items leaving, or of items joining.
    TCollectionNotification When = cnExtracting;
    void Notify(TCollectionItem* item, TCollectionNotification action) override
    {
      if (action != When || !Armed)
        return;
      Armed = false;
      if (Move == Raise)
        throw Exception("raised by the game");
      if (Move == FreeItself)
        Free();
      else
        item->Free();
    }
  };
  const struct
  {
    const char* Name;
    TMove Move;
    // The item leaves by its free rather than by a move.
    bool ByFree;
    // The collection the item moves to raises as it joins.
    bool TargetRaises = false;
  } rows[] = {{"the collection frees the item", FreeItem, false},
              {"the collection frees itself", FreeItself, false},
              {"the collection raises as the item moves", Raise, false},
              {"the collection raises as the item is freed", Raise, true},
              {"the target raises as the item joins", Raise, false, true}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    auto* left = new TGameInstances(nullptr);
    left->Armed = false;
    left->AddInstance(Moved, true, "kept");
    left->Move = row.Move;
    TObjectPtr<TGameInstances> target(new TGameInstances(nullptr));
    target->Move = Raise;
    target->When = cnAdded;
    target->Armed = row.TargetRaises;
    if (row.TargetRaises)
      left->Move = FreeItem; // not armed below
    const TGuarded<TCollection> leftAlive(left);
    const TGuarded<TCollectionItem> moved(left->Add());
    ASSERT_TRUE(moved);
    ASSERT_EQ(left->CachedInstancesCount(), 3);
    left->Armed = !row.TargetRaises;
    const auto leave = [&] {
      if (row.ByFree)
        moved->Free();
      else
        moved->SetCollection(target.get());
    };
    if (row.Move == Raise)
    {
      EXPECT_THROW(leave(), Exception);
    }
    else
      leave();
    EXPECT_EQ(static_cast<bool>(moved), row.Move == Raise && !row.ByFree);
    // The item that joined despite the raise is drawn with its new
    // collection's, and only there.
    const int joined = row.TargetRaises ? 1 : 0;
    EXPECT_EQ(target->Count(), joined);
    target->AddInstance(Moved, true, "a");
    EXPECT_EQ(target->CachedInstancesCount(), 2 + joined);
    if (leftAlive)
    {
      // A move the raise stopped leaves the item where it was; an item that
      // left (by its free) is no longer drawn with the collection's.
      const bool stays = row.Move == Raise && !row.ByFree && !row.TargetRaises;
      EXPECT_EQ(left->Count(), stays ? 2 : 1);
      EXPECT_EQ(left->CachedInstancesCount(), stays ? 3 : 2);
      left->Free();
    }
    if (moved)
      moved->Free();
  }
}
} // namespace
