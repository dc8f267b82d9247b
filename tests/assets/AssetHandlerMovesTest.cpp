// What a game does from a handler of the assets room - free the package that
// tells, the manager owning it, another package, restart the package, clear
// the manager, or raise - done at every event a package and the manager fire:
// each operation ends at once without touching what went, hands out nothing
// that went, and leaves what lives whole.
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/assets/ZipTestSupport.h"
#include "tests/support/HandlerMoves.h"
#include "tests/support/UmlautModel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ziptest;

namespace
{
using E = TKarvonaPackageEvent;

enum class TMove
{
  FreeSender,
  FreeOwner,
  FreeSibling,
  Restart,
  ClearContainer,
  Raise,
};

const std::vector<std::pair<TMove, const char*>> kMoves = {
  {TMove::FreeSender, "free the package"},
  {TMove::FreeOwner, "free the manager"},
  {TMove::FreeSibling, "free another package"},
  {TMove::Restart, "restart the package (Clear)"},
  {TMove::ClearContainer, "clear the manager"},
  {TMove::Raise, "raise"},
};

// A manager on the heap (a handler may free it) with the package that fires
// ("level": MISC holds a.txt and b.txt, the first with a texture sub-group)
// and another one ("other").
struct TWorld
{
  TWorld()
  {
    Package = Manager->AddEmptyPackage("level");
    Sibling = Manager->AddEmptyPackage("other");
    TKarvonaAsset* a = Package->GetGroup(4)->AddEmptyAsset("a.txt", false);
    a->AddSubGroup(TKarvonaAssetClass::Of<TKarvonaTextureAsset>())->AddEmptyAsset("t.png", false);
    Package->GetGroup(4)->AddEmptyAsset("b.txt", false);
    Sibling->GetGroup(4)->AddEmptyAsset("s.txt", false);
  }

  void Do(TMove move)
  {
    switch (move)
    {
    case TMove::FreeSender: Remove(*Package); break;
    case TMove::FreeOwner: Manager.reset(); break;
    case TMove::FreeSibling: Remove(*Sibling); break;
    case TMove::Restart: Package->Clear(false); break;
    case TMove::ClearContainer: Manager->ClearPackages(); break;
    case TMove::Raise: HandlerMoves::RaiseFromHandler(); break;
    }
  }

  // By a name of its own: an Assign gives the package the other's name and
  // GUID.
  void Remove(TKarvonaAssetsPackage& package)
  {
    const std::string name = "removed-" + std::to_string(reinterpret_cast<uintptr_t>(&package));
    package.SetDisplayName(name);
    Manager->RemovePackage(name);
  }

  // Whether object is one of the live package's groups or assets, at any depth.
  bool Holds(const TObject* object) const
  {
    std::function<bool(const TKarvonaAssetsGroup&)> in = [&](const TKarvonaAssetsGroup& group) {
      if (&group == object)
        return true;
      for (TKarvonaAsset* asset : group.Assets())
      {
        if (asset == object)
          return true;
        for (int i = 0; i < asset->SubGroupCount(); ++i)
          if (in(*asset->GetSubGroup(i)))
            return true;
      }
      return false;
    };
    for (TKarvonaAssetsGroup* group : Package->Groups())
      if (in(*group))
        return true;
    return false;
  }

  std::unique_ptr<TKarvonaAssetsManager> Manager = std::make_unique<TKarvonaAssetsManager>();
  TGuarded<TKarvonaAssetsPackage> Package;
  TGuarded<TKarvonaAssetsPackage> Sibling;
};

// A package archive holding MISC/x.txt and a model, for the loads.
TBytes SavedPackage(const std::string& modelFile)
{
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("saved");
  TMemoryStream data;
  data.WriteBuffer("x", 1);
  data.SetPosition(0);
  package->GetAssetFromStream(4, "x.txt", &data);
  package->AddAssetFromFile(modelFile);
  TBytesStream stream;
  package->SaveToStream(stream);
  return TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size());
}

// An operation of the package and the event it fires; it answers what it
// hands out (null for none).
struct TOperation
{
  const char* Name;
  E Event;
  std::function<TObject*(TWorld&)> Run;
};

std::vector<TOperation> Operations(const TBytes& saved, const std::string& textFile, const std::string& modelFile)
{
  const auto text = [](TWorld& w, const char* name) -> TObject* {
    TMemoryStream data;
    data.WriteBuffer("t", 1);
    data.SetPosition(0);
    return w.Package->GetAssetFromStream(4, name, &data);
  };
  const auto load = [saved](TWorld& w) -> TObject* {
    TBytesStream stream(saved);
    w.Package->LoadFromStream(stream);
    return nullptr;
  };
  return {
    {"SetDisplayName", E::PackageName, [](TWorld& w) -> TObject* { w.Package->SetDisplayName("renamed"); return nullptr; }},
    {"Initialize", E::PackageInitialize, [](TWorld& w) -> TObject* { w.Package->Initialize(); return nullptr; }},
    {"Clear", E::PackageClear, [](TWorld& w) -> TObject* { w.Package->Clear(false); return nullptr; }},
    {"LoadFromStream", E::PackageLoad, load},
    {"Assign from the other package", E::PackageAssign,
     [](TWorld& w) -> TObject* { w.Package->Assign(*w.Sibling); return nullptr; }},
    {"SetGroups", E::GroupAssign, [](TWorld& w) -> TObject* { w.Package->SetGroups(w.Package->Groups()); return nullptr; }},
    {"a group's Assign from the other package's", E::GroupAssign,
     [](TWorld& w) -> TObject* {
       w.Package->GetGroup(4)->Assign(*w.Sibling->GetGroup(4));
       return nullptr;
     }},
    {"AddGroup", E::GroupAdd,
     [](TWorld& w) -> TObject* { return w.Package->AddGroup(TKarvonaAssetClass::Of<TKarvonaStreamAsset>()); }},
    {"RemoveGroup", E::GroupRemove, [](TWorld& w) -> TObject* { w.Package->RemoveGroup("MISC"); return nullptr; }},
    {"a group's Clear", E::GroupClear, [](TWorld& w) -> TObject* { w.Package->GetGroup(4)->Clear(false); return nullptr; }},
    {"AddEmptyAsset by name", E::AssetAdd,
     [](TWorld& w) -> TObject* { return w.Package->GetGroup(4)->AddEmptyAsset("c.txt", false); }},
    {"AddEmptyAsset by GUID", E::AssetAdd,
     [](TWorld& w) -> TObject* { return w.Package->GetGroup(4)->AddEmptyAsset(TGUID::NewGuid()); }},
    {"GetAssetFromStream", E::AssetAdd, [text](TWorld& w) { return text(w, "c.txt"); }},
    {"AddAssetFromFile", E::AssetAdd, [textFile](TWorld& w) -> TObject* { return w.Package->AddAssetFromFile(textFile); }},
    {"AddAsset while loading", E::AssetAdd, load},
    // The loader adds the model's asset inside the group's add; a load
    // whose package a handler freed is refused with an exception.
    {"AddAssetFromFile of a model", E::AssetAdd,
     [modelFile](TWorld& w) -> TObject* {
       try
       {
         return w.Package->AddAssetFromFile(modelFile);
       }
       catch (const EKarvonaAssetsException&)
       {
         return nullptr;
       }
       catch (const Exception& e)
       {
         EXPECT_EQ(e.Message().rfind("autocreated asset not found", 0), 0u) << e.Message();
         return nullptr;
       }
     }},
    {"RemoveAsset", E::AssetRemove,
     [](TWorld& w) -> TObject* {
       TKarvonaAssetsGroup* misc = w.Package->GetGroup(4);
       misc->RemoveAsset(misc->FindAssetByFilename("a.txt", false)->Id());
       return nullptr;
     }},
    {"a group's Clear, its assets", E::AssetClear,
     [](TWorld& w) -> TObject* { w.Package->GetGroup(4)->Clear(true); return nullptr; }},
  };
}

class AssetHandlerMoves : public ZipTest
{
protected:
  TempFolder FDir;
};

// Every event a package fires (PackageModified, GroupsModified and
// AssetsModified are not fired by any operation), before and after, times
// every move. The rows of SetDisplayName, Assign and Initialize freeing the
// package, and of AssetAdd and GroupAdd freeing what is being added to, are
// the ones that used to end in freed memory.
TEST_F(AssetHandlerMoves, EveryPackageEventTimesEveryMove)
{
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  {
    TKarvonaKMFExporter exporter;
    exporter.SetFormat(TKarvonaKMFFormat::JSONFormat);
    exporter.SetOptions({});
    TBytesStream stream;
    exporter.SaveToStream(*MakeUmlautModel(), stream);
    WriteFile(modelFile, TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size()));
  }
  const TBytes saved = SavedPackage(modelFile);
  for (const TOperation& op : Operations(saved, textFile, modelFile))
    for (const bool after : {false, true})
      for (const auto& [move, moveName] : kMoves)
      {
        const std::string row = std::string(op.Name) + (after ? ", after: " : ", before: ") + moveName;
        SCOPED_TRACE(row);
        TWorld world;
        bool done = false;
        // The handler's own state is read after the move freed its holder.
        TOnPackageEvent handler = [&, on = op.Event, m = move, heard = std::string("x")](TObject*, E e, TObject*) {
          if (e != on || done)
            return;
          done = true;
          world.Do(m);
          EXPECT_EQ(heard, "x");
        };
        (after ? world.Package->OnModifyAfter : world.Package->OnModifyBefore) = handler;

        TObject* result = nullptr;
        if (move == TMove::Raise)
          EXPECT_THROW(op.Run(world), HandlerMoves::EHandlerRaised);
        else
          result = op.Run(world);

        EXPECT_TRUE(done);
        switch (move)
        {
        case TMove::FreeSender:
        case TMove::ClearContainer:
          EXPECT_FALSE(world.Package);
          EXPECT_EQ(result, nullptr);
          EXPECT_EQ(world.Manager->PackageCount(), move == TMove::FreeSender ? 1 : 0);
          break;
        case TMove::FreeOwner:
          EXPECT_FALSE(world.Package);
          EXPECT_FALSE(world.Sibling);
          EXPECT_EQ(result, nullptr);
          break;
        case TMove::FreeSibling:
        case TMove::Restart:
        case TMove::Raise:
          ASSERT_TRUE(world.Package);
          EXPECT_TRUE(result == nullptr || world.Holds(result));
          // What lives is whole: it saves, and lists what it holds.
          world.Package->GetSize();
          world.Package->Log();
          break;
        }
        if (move == TMove::FreeSibling)
        {
          EXPECT_FALSE(world.Sibling);
        }
        if (move == TMove::Raise)
        {
          // No operation is left holding the package: it goes at once.
          EXPECT_TRUE(world.Sibling);
          world.Remove(*world.Package);
          EXPECT_FALSE(world.Package);
        }
      }
}

// A handler that only frees another package lets an add finish: the add
// hands out what it added.
TEST_F(AssetHandlerMoves, AddsFinishWhenTheHandlerFreesAnotherPackage)
{
  for (const bool after : {false, true})
  {
    TWorld world;
    (after ? world.Package->OnModifyAfter : world.Package->OnModifyBefore) = [&](TObject*, E, TObject*) {
      if (world.Sibling)
        world.Do(TMove::FreeSibling);
    };
    TKarvonaAsset* added = world.Package->GetGroup(4)->AddEmptyAsset("c.txt", false);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(world.Holds(added));
    EXPECT_NE(world.Package->AddGroup(TKarvonaAssetClass::Of<TKarvonaStreamAsset>()), nullptr);
  }
}

// A handler that removes the very asset or group being added: the add
// answers null, and what the handler freed is gone once the add returns.
TEST_F(AssetHandlerMoves, AnAddWhoseObjectAHandlerRemovesAnswersNull)
{
  TWorld world;
  TGuarded<TKarvonaAsset> asset;
  world.Package->OnModifyAfter = [&](TObject*, E e, TObject* item) {
    if (e == E::AssetAdd && item != nullptr)
    {
      auto* added = static_cast<TKarvonaAsset*>(item);
      asset = added;
      added->Group()->RemoveAsset(added->Id());
    }
    if (e == E::GroupAdd && item != nullptr)
      world.Package->RemoveGroup(world.Package->GetGroupIndex(static_cast<TKarvonaAssetsGroup*>(item)));
  };
  EXPECT_EQ(world.Package->GetGroup(4)->AddEmptyAsset("c.txt", false), nullptr);
  EXPECT_FALSE(asset);
  const int groups = world.Package->GroupCount();
  EXPECT_EQ(world.Package->AddGroup(TKarvonaAssetClass::Of<TKarvonaStreamAsset>()), nullptr);
  EXPECT_EQ(world.Package->GroupCount(), groups);
}

// The manager tells its users of a removal and of its own end; a user may
// free the manager, remove another package, remove the same package again
// or clear the manager meanwhile.
TEST_F(AssetHandlerMoves, ManagerUsersTimesEveryMove)
{
  struct TUser : IKarvonaAssetsManagerUser
  {
    std::function<void()> OnRemoved, OnFreed;
    void AssetsPackageRemoved(TKarvonaAssetsPackage&) override
    {
      if (OnRemoved)
        std::exchange(OnRemoved, nullptr)();
    }
    void AssetsManagerFreed(TKarvonaAssetsManager&) override
    {
      if (OnFreed)
        std::exchange(OnFreed, nullptr)();
    }
  };
  const std::vector<std::pair<const char*, std::function<void(TWorld&)>>> moves = {
    {"free the manager", [](TWorld& w) { w.Manager.reset(); }},
    {"remove another package", [](TWorld& w) { w.Manager->RemovePackage("other"); }},
    {"remove the same package again", [](TWorld& w) { w.Manager->RemovePackage("level"); }},
    {"clear the manager", [](TWorld& w) { w.Manager->ClearPackages(); }},
  };
  for (const auto& [name, move] : moves)
  {
    SCOPED_TRACE(std::string("AssetsPackageRemoved: ") + name);
    TWorld world;
    TUser user;
    world.Manager->AddUser(&user);
    user.OnRemoved = [&world, &move = move] { move(world); };
    world.Manager->RemovePackage("level");
    EXPECT_FALSE(world.Package);
    if (world.Manager)
    {
      EXPECT_EQ(world.Manager->GetPackage("level"), nullptr);
      world.Manager->RemoveUser(&user);
    }
  }
  for (const char* name : {"remove another package", "clear the manager"})
  {
    SCOPED_TRACE(std::string("AssetsManagerFreed: ") + name);
    TWorld world;
    TUser user;
    world.Manager->AddUser(&user);
    TKarvonaAssetsManager* manager = world.Manager.get();
    user.OnFreed = [manager, clear = std::string(name) == "clear the manager"] {
      clear ? manager->ClearPackages() : manager->RemovePackage("other");
    };
    world.Manager.reset();
    EXPECT_FALSE(world.Package);
    EXPECT_FALSE(world.Sibling);
  }
}
} // namespace
