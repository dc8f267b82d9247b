// What a game does from a handler of the assets room - free the package that
// tells, the manager owning it, another package, restart the package, clear
// the manager, or raise - done at every event a package and the manager fire:
// each operation ends at once without touching what went, hands out nothing
// that went, and leaves what lives whole.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"
#include "tests/assets/ModelFileSupport.h"
#include "tests/assets/ZipTestSupport.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/HandlerMoves.h"
#include "tests/support/UmlautModel.h"

#include <algorithm>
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
  SetProperty,
  Raise,
};

const std::vector<std::pair<TMove, const char*>> kMoves = {
  {TMove::FreeSender, "free the package"},
  {TMove::FreeOwner, "free the manager"},
  {TMove::FreeSibling, "free another package"},
  {TMove::Restart, "restart the package (Clear)"},
  {TMove::ClearContainer, "clear the manager"},
  {TMove::SetProperty, "do the operation again (set what is being applied)"},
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
    Fill();
    Sibling->GetGroup(4)->AddEmptyAsset("s.txt", false);
  }

  // The package's own assets, added again after it took a file (which
  // loads it anew).
  void Fill()
  {
    TKarvonaAsset* a = Package->GetGroup(4)->AddEmptyAsset("a.txt", false);
    a->AddSubGroup(TKarvonaAssetClass::Of<TKarvonaTextureAsset>())->AddEmptyAsset("t.png", false);
    Package->GetGroup(4)->AddEmptyAsset("b.txt", false);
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
    case TMove::SetProperty: break; // the row's own operation, run by the handler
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

// A package archive holding MISC/x.txt with a sub-asset y.pas, and a
// model, for the loads.
TBytes SavedPackage(const std::string& modelFile)
{
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("saved");
  TMemoryStream data;
  data.WriteBuffer("x", 1);
  data.SetPosition(0);
  TKarvonaAsset* x = package->GetAssetFromStream(4, "x.txt", &data);
  x->AddSubGroup(TKarvonaAssetClass::Of<TKarvonaScriptAsset>());
  data.SetPosition(0);
  x->GetSubAssetFromStream(0, "y.pas", &data);
  package->AddAssetFromFile(modelFile);
  TBytesStream stream;
  package->SaveToStream(stream);
  return TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size());
}

// Loads the package from the archive file, read into memory first or
// straight from the file, with the handler the row set; then takes the
// handler off.
void LoadListening(TWorld& w, const std::string& fileName, bool inMemory)
{
  if (inMemory)
  {
    TBytesStream stream(ReadFile(fileName));
    w.Package->LoadFromStream(stream);
  }
  else
    w.Package->LoadFromFile(fileName);
  if (w.Package)
    w.Package->OnModifyAfter = nullptr;
}

// An operation of the package and the event it fires; it answers what it
// hands out (null for none).
struct TOperation
{
  TOperation(const char* name, E event, std::function<TObject*(TWorld&)> run, std::string itemClass = {})
    : Name(name), Event(event), Run(std::move(run)), ItemClass(std::move(itemClass))
  {
  }

  const char* Name;
  E Event;
  std::function<TObject*(TWorld&)> Run;
  // The handler acts only on an item of this class (empty: on any).
  std::string ItemClass;
};

// Runs work with the package's handlers taken off: the row's setup.
void Quietly(TWorld& w, const std::function<void()>& work)
{
  const TOnPackageEvent before = std::exchange(w.Package->OnModifyBefore, nullptr);
  const TOnPackageEvent after = std::exchange(w.Package->OnModifyAfter, nullptr);
  work();
  w.Package->OnModifyBefore = before;
  w.Package->OnModifyAfter = after;
}

// A fresh copy of the saved package archive, one file per row: a row's
// writes go to its own file.
std::string SavedFile(const std::string& dir, const TBytes& saved)
{
  static int next = 0;
  const std::string fileName = dir + "/saved" + std::to_string(++next) + ".pkg";
  WriteFile(fileName, saved);
  return fileName;
}

// What a game does next with what lives, handlers off: lists the packages,
// adds a file to the package, saves it and loads it again into another
// package, and duplicates it (Assign); each gives what a user expects.
void UseNormally(TWorld& w, const std::string& textFile)
{
  if (!w.Manager)
    return;
  for (int i = 0; i < w.Manager->PackageCount(); ++i)
    EXPECT_FALSE(w.Manager->Packages(i)->Log().empty());
  if (!w.Package)
    return;
  w.Package->OnModifyBefore = nullptr;
  w.Package->OnModifyAfter = nullptr;
  TKarvonaAsset* added = w.Package->AddAssetFromFile(textFile);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(w.Holds(added));
  TBytesStream saved;
  w.Package->GetArchive();
  w.Package->SaveToStream(saved);
  TBytesStream stream(TBytes(saved.Bytes().begin(), saved.Bytes().begin() + saved.Size()));
  TGuarded<TKarvonaAssetsPackage> copy(w.Manager->AddEmptyPackage("copy"));
  copy->LoadFromStream(stream);
  EXPECT_NE(copy->FindAsset(textFile, false), nullptr) << "the saved package lacks the file added";
  TGuarded<TKarvonaAssetsPackage> duplicate(w.Manager->AddEmptyPackage("duplicate"));
  duplicate->Assign(*w.Package);
  EXPECT_EQ(duplicate->GroupCount(), w.Package->GroupCount());
  w.Remove(*copy);
  w.Remove(*duplicate);
  EXPECT_FALSE(copy);
  EXPECT_FALSE(duplicate);
}

std::vector<TOperation> Operations(const TBytes& saved, const std::string& textFile, const std::string& modelFile,
                                   const std::string& dir)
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
       // Done again from its own handler, the asset has left already.
       TKarvonaAssetsGroup* misc = w.Package->GetGroup(4);
       if (TKarvonaAsset* a = misc->FindAssetByFilename("a.txt", false))
         misc->RemoveAsset(a->Id());
       return nullptr;
     }},
    {"a group's Clear, its assets", E::AssetClear,
     [](TWorld& w) -> TObject* { w.Package->GetGroup(4)->Clear(true); return nullptr; }},
    // Indirect call-outs: setters, refreshes and reads that fire the
    // package's events on the way.
    {"TKarvonaAssetsPackage::SetFilename (loads the file)", E::PackageLoad,
     [dir, saved](TWorld& w) -> TObject* {
       w.Package->SetFilename(SavedFile(dir, saved));
       return nullptr;
     }},
    {"TKarvonaAssetsPackage::LoadFromFile", E::PackageLoad,
     [dir, saved](TWorld& w) -> TObject* {
       w.Package->LoadFromFile(SavedFile(dir, saved));
       return nullptr;
     }},
    {"TKarvonaAssetsPackage::LoadFromFile, an asset read", E::AssetAdd,
     [dir, saved](TWorld& w) -> TObject* {
       w.Package->LoadFromFile(SavedFile(dir, saved));
       return nullptr;
     }},
    {"TKarvonaAssetsPackage::Refresh", E::PackageLoad,
     [dir, saved](TWorld& w) -> TObject* {
       Quietly(w, [&] { w.Package->SetFilename(SavedFile(dir, saved)); });
       w.Package->Refresh();
       return nullptr;
     }},
    {"TKarvonaAssetsManager::Refresh", E::PackageLoad,
     [dir, saved](TWorld& w) -> TObject* {
       Quietly(w, [&] { w.Package->SetFilename(SavedFile(dir, saved)); });
       w.Manager->Refresh();
       return nullptr;
     }},
    {"TKarvonaModelAsset::ReadFromArchive (LoadFromStream of a package with a model)", E::AssetAdd, load,
     "TKarvonaModelAsset"},
    {"TKarvonaAsset::LoadFromArchive of a sub-asset", E::AssetAdd, load, "TKarvonaScriptAsset"},
    {"TKarvonaAsset::AddSubAssetFromFile", E::AssetAdd,
     [textFile](TWorld& w) -> TObject* {
       return w.Package->GetGroup(4)->FindAssetByFilename("a.txt", false)->AddSubAssetFromFile(textFile);
     }},
    {"TKarvonaAsset::GetSubAssetFromStream", E::AssetAdd,
     [](TWorld& w) -> TObject* {
       TKarvonaAsset* a = w.Package->GetGroup(4)->FindAssetByFilename("a.txt", false);
       a->AddSubGroup(TKarvonaAssetClass::Of<TKarvonaMiscAsset>());
       TMemoryStream data;
       data.WriteBuffer("u", 1);
       data.SetPosition(0);
       return a->GetSubAssetFromStream(1, "u.txt", &data);
     }},
    {"TKarvonaAsset::RemoveSubGroup", E::GroupClear,
     [](TWorld& w) -> TObject* {
       w.Package->GetGroup(4)->FindAssetByFilename("a.txt", false)->RemoveSubGroup(0);
       return nullptr;
     }},
    {"TKarvonaAsset::ClearSubGroup", E::AssetRemove,
     [](TWorld& w) -> TObject* {
       w.Package->GetGroup(4)->FindAssetByFilename("a.txt", false)->ClearSubGroup(0);
       return nullptr;
     }},
    {"TKarvonaAssetsPackage::ClearGroup", E::AssetClear,
     [](TWorld& w) -> TObject* {
       w.Package->ClearGroup(4, false);
       return nullptr;
     }},
    {"TKarvonaAssetsPackage::Delete, a sub-asset's removal", E::AssetRemove,
     [](TWorld& w) -> TObject* {
       Quietly(w, [&] { w.Package->GetArchive(); });
       w.Package->Delete();
       return nullptr;
     }},
    {"a group's Clear(true), a sub-asset's removal", E::AssetRemove,
     [](TWorld& w) -> TObject* {
       Quietly(w, [&] { w.Package->GetArchive(); });
       w.Package->GetGroup(4)->Clear(true);
       return nullptr;
     }},
  };
}

// A game's deflate method for as long as it lives: it deflates and
// inflates as the standard one does (what it writes reads back once it is
// gone) and, on the first entry whose name ends in "/" + entry that it
// writes (or, onRead, reads) after passing over `skip` such entries, runs
// act first.
class TDeflateCallOut
{
public:
  TDeflateCallOut(const std::string& entry, std::function<void()> act, bool onRead = false, int skip = 0)
  {
    const auto callOut = [suffix = "/" + entry, act = std::move(act), seen = std::make_shared<int>(0),
                          skip](const TZipHeader& header) {
      const std::string name(header.FileName.begin(), header.FileName.end());
      if (name.ends_with(suffix) && (*seen)++ == skip)
        act();
    };
    TKarvonaZipFile::RegisterCompressionHandler(
      zcDeflate,
      [callOut, onRead](TStream& stream, TKarvonaZipFile&, const TZipHeader& header) -> std::unique_ptr<TStream> {
        if (!onRead)
          callOut(header);
        return std::make_unique<TZCompressionStream>(stream, TZCompressionLevel::zcDefault, -15);
      },
      [callOut, onRead](TStream& stream, TKarvonaZipFile&, const TZipHeader& header) -> std::unique_ptr<TStream> {
        if (onRead)
          callOut(header);
        return std::make_unique<TZDecompressionStream>(stream, -15);
      });
  }
  ~TDeflateCallOut() { RegisterZipCompressionHandlers(); }
  TDeflateCallOut(const TDeflateCallOut&) = delete;
  TDeflateCallOut& operator=(const TDeflateCallOut&) = delete;
};

// An asset changed and stored (its compression handler runs), outside any
// package operation but the row's own: the kinds that store through
// TKarvonaAsset::Store, each as a game reaches it.
struct TStoreRow
{
  const char* Name;
  std::function<TKarvonaAsset*(TKarvonaAssetsPackage&)> Add;
  // Changes the asset and stores it.
  std::function<void(TKarvonaAssetsPackage&, TKarvonaAsset&)> ChangeAndStore;
  // The change, in the package saved after and loaded again.
  std::function<void(TKarvonaAssetsPackage& reloaded)> Check;
};

std::vector<TStoreRow> StoreRows(const std::string& modelFile)
{
  const auto png = [](TMemoryStream& stream) {
    TBitmap image(3, 2);
    image.Clear(0xFF336699);
    image.SaveToStream(stream);
    stream.SetPosition(0);
  };
  const auto checkText = [](TKarvonaAssetsPackage& reloaded) {
    auto* asset = dynamic_cast<TKarvonaStreamAsset*>(reloaded.FindAsset("c.txt", false));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Stream().Size(), 5);
  };
  const auto addText = [](TKarvonaAssetsPackage& package) {
    TMemoryStream data;
    data.WriteBuffer("old", 3);
    data.SetPosition(0);
    return package.GetAssetFromStream(4, "c.txt", &data);
  };
  const auto checkTexture = [](TKarvonaAssetsPackage& reloaded) {
    auto* asset = dynamic_cast<TKarvonaTextureAsset*>(reloaded.FindAsset("t.png", false));
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(asset->Bitmap(), nullptr);
    EXPECT_EQ(asset->Bitmap()->Width(), 3);
  };
  return {
    {"a stream asset's data changed, then its package saved", addText,
     [](TKarvonaAssetsPackage& package, TKarvonaAsset& asset) {
       TStream& data = static_cast<TKarvonaStreamAsset&>(asset).Stream();
       data.SetSize(0);
       data.WriteBuffer("newer", 5);
       TBytesStream saved;
       package.SaveToStream(saved);
     },
     checkText},
    {"a stream asset's ImportFromStream", addText,
     [](TKarvonaAssetsPackage&, TKarvonaAsset& asset) {
       TMemoryStream data;
       data.WriteBuffer("newer", 5);
       data.SetPosition(0);
       static_cast<TKarvonaStreamAsset&>(asset).ImportFromStream("c.txt", &data, {});
     },
     checkText},
    {"a model asset given another model",
     [modelFile](TKarvonaAssetsPackage& package) { return package.AddAssetFromFile(modelFile); },
     [](TKarvonaAssetsPackage&, TKarvonaAsset& asset) {
       auto model = std::make_shared<TModelDef>();
       model->SetId("Ersatz");
       static_cast<TKarvonaModelAsset&>(asset).SetModel(model);
     },
     [](TKarvonaAssetsPackage& reloaded) {
       auto* asset = dynamic_cast<TKarvonaModelAsset*>(reloaded.FindAsset("cube.kmf", false));
       ASSERT_NE(asset, nullptr);
       ASSERT_NE(asset->Model(), nullptr);
       EXPECT_EQ(asset->Model()->Id(), "Ersatz");
     }},
    {"an empty model asset's ImportFromStream",
     [](TKarvonaAssetsPackage& package) { return package.GetGroup(0)->AddEmptyAsset("cube.kmf", false); },
     [modelFile](TKarvonaAssetsPackage&, TKarvonaAsset& asset) {
       TBytesStream data(ReadFile(modelFile));
       asset.ImportFromStream(modelFile, &data, {});
     },
     [](TKarvonaAssetsPackage& reloaded) {
       auto* asset = dynamic_cast<TKarvonaModelAsset*>(reloaded.FindAsset("cube.kmf", false));
       ASSERT_NE(asset, nullptr);
       ASSERT_NE(asset->Model(), nullptr);
       EXPECT_EQ(asset->Model()->Id(), "Würfel");
     }},
    // The loader stores the asset (the one its options name) and then
    // reaches it again once the store returns.
    {"an empty model asset's model loaded by the loader with the asset's load options",
     [](TKarvonaAssetsPackage& package) { return package.GetGroup(0)->AddEmptyAsset("cube.kmf", false); },
     [modelFile](TKarvonaAssetsPackage&, TKarvonaAsset& asset) {
       TBytesStream data(ReadFile(modelFile));
       TKarvonaLoader::LoadUndefinedModelDefFromStream(data, static_cast<TKarvonaModelAsset&>(asset).GetLoadOptions());
     },
     [](TKarvonaAssetsPackage& reloaded) {
       auto* asset = dynamic_cast<TKarvonaModelAsset*>(reloaded.FindAsset("cube.kmf", false));
       ASSERT_NE(asset, nullptr);
       ASSERT_NE(asset->Model(), nullptr);
       EXPECT_EQ(asset->Model()->Id(), "Würfel");
     }},
    {"a texture asset's ImportFromStream (its image cached)",
     [](TKarvonaAssetsPackage& package) { return package.GetGroup(1)->AddEmptyAsset("t.png", false); },
     [png](TKarvonaAssetsPackage&, TKarvonaAsset& asset) {
       TMemoryStream image;
       png(image);
       static_cast<TKarvonaTextureAsset&>(asset).ImportFromStream("t.png", &image, {TAssetImportFlag::Cached});
     },
     checkTexture},
  };
}

class AssetHandlerMoves : public ZipTest
{
protected:
  // The text file and the model file the rows add, written into the
  // test's folder.
  std::string TextFile() const
  {
    const std::string fileName = FDir.Path() + "/d.txt";
    WriteFile(fileName, Bytes("d"));
    return fileName;
  }
  std::string ModelFile() const
  {
    const std::string fileName = FDir.Path() + "/cube.kmf";
    WriteModelFile(fileName);
    return fileName;
  }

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
  WriteModelFile(modelFile);
  const TBytes saved = SavedPackage(modelFile);
  for (const TOperation& op : Operations(saved, textFile, modelFile, FDir.Path()))
    for (const bool after : {false, true})
      for (const auto& [move, moveName] : kMoves)
      {
        const std::string row = std::string(op.Name) + (after ? ", after: " : ", before: ") + moveName;
        SCOPED_TRACE(row);
        TWorld world;
        bool done = false;
        // The handler's own state is read after the move freed its holder.
        TOnPackageEvent handler = [&, on = op.Event, m = move, heard = std::string("x")](TObject*, E e, TObject* item) {
          if (e != on || done || (!op.ItemClass.empty() && (item == nullptr || item->ClassName() != op.ItemClass)))
            return;
          done = true;
          if (m == TMove::SetProperty)
            op.Run(world);
          else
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
        case TMove::SetProperty:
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
        UseNormally(world, textFile);
        if (move == TMove::Raise)
        {
          // No operation is left holding the package: it goes at once.
          EXPECT_TRUE(world.Sibling);
          world.Remove(*world.Package);
          EXPECT_FALSE(world.Package);
        }
      }
}

// A handler told of an event may delete the asset or group the event names
// (before its removal, its group's clear or its add by a load, after its
// add): the item leaves the package at once, its memory waits for the safe
// point, the operation under way reads it whole and frees it no second
// time, and what lives is used as usual.
TEST_F(AssetHandlerMoves, AnEventsItemDeletedByItsHandlerGoesOnce)
{
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  WriteModelFile(modelFile);
  const TBytes saved = SavedPackage(modelFile);
  int deleted = 0;
  for (const TOperation& op : Operations(saved, textFile, modelFile, FDir.Path()))
    for (const bool after : {false, true})
    {
      SCOPED_TRACE(std::string(op.Name) + (after ? ", after" : ", before"));
      TWorld world;
      const TObject* gone = nullptr;
      TOnPackageEvent handler = [&, on = op.Event](TObject*, E e, TObject* item) {
        if (e != on || gone != nullptr ||
            (dynamic_cast<TKarvonaAsset*>(item) == nullptr && dynamic_cast<TKarvonaAssetsGroup*>(item) == nullptr))
          return;
        gone = item;
        delete item;
      };
      (after ? world.Package->OnModifyAfter : world.Package->OnModifyBefore) = handler;
      TObject* result = op.Run(world);
      if (gone == nullptr)
        continue;
      ++deleted;
      ASSERT_TRUE(world.Package);
      EXPECT_FALSE(world.Holds(gone));
      EXPECT_NE(result, gone);
      EXPECT_TRUE(result == nullptr || world.Holds(result));
      ProcessDeferredFrees();
      UseNormally(world, textFile);
    }
  // The removal, the clear and the load's add were among them.
  EXPECT_GE(deleted, 3);
}

// A handler told of an asset read while the package loads may load the
// package from another archive: its load wins, and the load it interrupted
// adds nothing of the archive it was reading (which stays whole meanwhile:
// asan).
TEST_F(AssetHandlerMoves, AReloadFromAnAssetReadWins)
{
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  WriteModelFile(modelFile);
  const std::string first = SavedFile(FDir.Path(), SavedPackage(modelFile));
  WriteFile(FDir.Path() + "/x.txt", Bytes("x"));
  const std::string second = FDir.Path() + "/second.pkg";
  {
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* package = manager.AddEmptyPackage("second");
    TMemoryStream data;
    data.WriteBuffer("b", 1);
    data.SetPosition(0);
    package->GetAssetFromStream(4, "b.txt", &data);
    TBytesStream stream;
    package->SaveToStream(stream);
    WriteFile(second, TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size()));
  }
  for (const bool inMemory : {false, true})
  {
    SCOPED_TRACE(inMemory ? "LoadFromStream" : "LoadFromFile");
    TWorld world;
    int reads = 0;
    world.Package->OnModifyAfter = [&](TObject*, E e, TObject* item) {
      if (e == E::AssetAdd && item != nullptr && reads++ == 0)
        world.Package->LoadFromFile(second);
    };
    LoadListening(world, first, inMemory);
    ASSERT_TRUE(world.Package);
    EXPECT_NE(world.Package->FindAsset("b.txt", false), nullptr);
    EXPECT_EQ(world.Package->FindAsset("x.txt", false), nullptr);
    EXPECT_EQ(world.Package->FindAsset("y.pas", false), nullptr);
    EXPECT_EQ(world.Package->FindAsset("cube.kmf", false), nullptr);
    EXPECT_EQ(world.Package->Filename(), second);
  }
  // Closed by the handler of a sub-asset read, the package's archive stays
  // whole until the read returns; the read stops there.
  for (const bool inMemory : {false, true})
  {
    SCOPED_TRACE(inMemory ? "Close from LoadFromStream" : "Close from LoadFromFile");
    TWorld world;
    world.Package->OnModifyAfter = [&](TObject*, E e, TObject* item) {
      if (e == E::AssetAdd && item != nullptr && item->ClassName() == "TKarvonaScriptAsset")
        world.Package->Close();
    };
    LoadListening(world, first, inMemory);
    ASSERT_TRUE(world.Package);
    EXPECT_FALSE(world.Package->HasArchive());
    EXPECT_NE(world.Package->FindAsset("x.txt", false), nullptr);
    UseNormally(world, FDir.Path() + "/x.txt");
  }
}

// A game's compression handler that raises while an asset is stored (its
// package saved, a model set): the raise reaches the caller, and the asset
// is left as it was, so the next save stores it with the change the raising
// store was for.
TEST_F(AssetHandlerMoves, AnAssetWhoseStoreRaisedIsStoredByTheNextSave)
{
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  WriteModelFile(modelFile);
  for (const TStoreRow& row : StoreRows(modelFile))
  {
    SCOPED_TRACE(row.Name);
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* package = manager.AddEmptyPackage("level");
    TKarvonaAsset* asset = row.Add(*package);
    ASSERT_NE(asset, nullptr);
    {
      const TDeflateCallOut raising(asset->Filename(), HandlerMoves::RaiseFromHandler);
      EXPECT_THROW(row.ChangeAndStore(*package, *asset), HandlerMoves::EHandlerRaised);
    }
    TBytesStream saved;
    package->SaveToStream(saved);
    TBytesStream stream(TBytes(saved.Bytes().begin(), saved.Bytes().begin() + saved.Size()));
    TKarvonaAssetsPackage* reloaded = manager.AddEmptyPackage("reloaded");
    reloaded->LoadFromStream(stream);
    row.Check(*reloaded);
  }
}

// The same stores, their compression handler removing the asset or freeing
// it with its group (a Clear), removing or closing its package, or freeing
// the manager: the store touches nothing that went. Removing the package is
// refused, and closing it or freeing the manager ends the write, with a
// clear error; an asset that lives is left as it was, so the next save
// stores its change; what lives adds, saves and loads as usual.
TEST_F(AssetHandlerMoves, AnAssetsStoreSurvivesWhatItsCompressionHandlerFrees)
{
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  WriteModelFile(modelFile);
  struct TMoveRow
  {
    const char* Name;
    std::function<void(TWorld&, TKarvonaAsset&)> Act;
    const char* Error; // what the store raises; null when it completes
    bool PackageLives, AssetLives;
  };
  const TMoveRow moves[] = {
    {"remove the asset", [](TWorld&, TKarvonaAsset& asset) { asset.Group()->RemoveAsset(asset.Id()); }, nullptr,
     true, false},
    {"clear the package", [](TWorld& w, TKarvonaAsset&) { w.Package->Clear(false); }, nullptr, true, false},
    {"remove the package", [](TWorld& w, TKarvonaAsset&) { w.Remove(*w.Package); },
     "its archive is being written", true, true},
    {"close the package", [](TWorld& w, TKarvonaAsset&) { w.Package->Close(); }, "closed while it was written",
     true, true},
    {"free the manager", [](TWorld& w, TKarvonaAsset&) { w.Manager.reset(); }, "closed while it was written", false,
     false},
  };
  // Where the handler acts: at the asset's manifest, the write going on
  // after, or at its data, the write's last step.
  const std::pair<const char*, std::function<std::string(const TKarvonaAsset&)>> entries[] = {
    {"its manifest", [](const TKarvonaAsset& asset) { return GUIDToString(asset.Id()) + "/asset.json"; }},
    {"its data", [](const TKarvonaAsset& asset) { return asset.Filename(); }},
  };
  for (const TStoreRow& row : StoreRows(modelFile))
    for (const auto& [where, entry] : entries)
      for (const TMoveRow& move : moves)
      {
        SCOPED_TRACE(std::string(row.Name) + ", at " + where + ": " + move.Name);
        TWorld w;
        const TGuarded<TKarvonaAsset> asset(row.Add(*w.Package));
        ASSERT_TRUE(asset);
        std::string error;
        int acted = 0;
        {
          const TDeflateCallOut callOut(entry(*asset), [&] {
            ++acted;
            move.Act(w, *asset);
          });
          try
          {
            row.ChangeAndStore(*w.Package, *asset);
          }
          catch (const EKarvonaAssetsException& e)
          {
            error = e.Message();
          }
        }
        EXPECT_EQ(acted, 1);
        EXPECT_EQ(static_cast<bool>(w.Package), move.PackageLives);
        EXPECT_EQ(static_cast<bool>(asset), move.AssetLives);
        if (move.Error != nullptr)
        {
          EXPECT_NE(error.find(move.Error), std::string::npos) << error;
        }
        else
        {
          EXPECT_EQ(error, "");
        }
        if (asset)
        {
          EXPECT_NE(asset->State(), TAssetState::asStoring);
          TBytesStream saved;
          w.Package->GetArchive();
          w.Package->SaveToStream(saved);
          TBytesStream stream(TBytes(saved.Bytes().begin(), saved.Bytes().begin() + saved.Size()));
          TGuarded<TKarvonaAssetsPackage> reloaded(w.Manager->AddEmptyPackage("reloaded"));
          reloaded->LoadFromStream(stream);
          row.Check(*reloaded);
          w.Remove(*reloaded);
        }
        UseNormally(w, textFile);
      }
}

// A model asset's store whose compression handler, at the asset's manifest
// (its model's data still to come), gives the asset another model, clears
// its model or raises: the store writes the model the asset holds once the
// handler returned, and none when it holds none; a raise reaches the caller
// and leaves the asset as it was, so the next save stores it.
TEST_F(AssetHandlerMoves, AModelsStoreWritesTheModelItsManifestsHandlerLeaves)
{
  const std::string textFile = TextFile();
  const std::string modelFile = ModelFile();
  const auto model = [](const char* id) {
    auto def = std::make_shared<TModelDef>();
    def->SetId(id);
    return def;
  };
  const auto save = [](TWorld& w) {
    TBytesStream stored;
    w.Package->SaveToStream(stored);
  };
  // The id of the asset's model; empty for none.
  const auto heldId = [](const TKarvonaAsset* asset) {
    const auto* held = dynamic_cast<const TKarvonaModelAsset*>(asset);
    return held != nullptr && held->Model() ? held->Model()->Id() : std::string();
  };
  struct TStore
  {
    const char* Name;
    bool Filled; // the asset holds the model file's model before
    std::function<void(TWorld&, TKarvonaModelAsset&)> Run;
    std::string Holds; // the model the store is for
  };
  const TStore stores[] = {
    {"SetModel", true, [&](TWorld&, TKarvonaModelAsset& asset) { asset.SetModel(model("Ersatz")); }, "Ersatz"},
    {"the package saved", true, [&](TWorld& w, TKarvonaModelAsset&) { save(w); }, "Würfel"},
    {"an empty model asset's package saved", false, [&](TWorld& w, TKarvonaModelAsset&) { save(w); }, ""},
  };
  struct TMoveRow
  {
    const char* Name;
    std::function<void(TKarvonaModelAsset&)> Act;
    bool Raises;
    std::string Holds; // the model the asset holds after; unused for a raise
  };
  const TMoveRow moves[] = {
    {"give it another model", [&](TKarvonaModelAsset& asset) { asset.SetModel(model("Handler")); }, false, "Handler"},
    {"clear its model", [](TKarvonaModelAsset& asset) { asset.SetModel(nullptr); }, false, ""},
    {"raise", [](TKarvonaModelAsset&) { HandlerMoves::RaiseFromHandler(); }, true, ""},
  };
  for (const TStore& store : stores)
    for (const TMoveRow& move : moves)
    {
      if (!store.Filled && !move.Raises && move.Holds.empty())
        continue; // no model to clear
      SCOPED_TRACE(std::string(store.Name) + ": " + move.Name);
      TWorld w;
      auto* asset = dynamic_cast<TKarvonaModelAsset*>(store.Filled ? w.Package->AddAssetFromFile(modelFile)
                                                                   : w.Package->GetGroup(0)->AddEmptyAsset("cube.kmf", false));
      ASSERT_NE(asset, nullptr);
      w.Package->GetArchive();
      int acted = 0;
      bool raised = false;
      {
        const TDeflateCallOut callOut(GUIDToString(asset->Id()) + "/asset.json", [&] {
          ++acted;
          move.Act(*asset);
        });
        try
        {
          store.Run(w, *asset);
        }
        catch (const HandlerMoves::EHandlerRaised&)
        {
          raised = true;
        }
      }
      EXPECT_EQ(acted, 1);
      EXPECT_EQ(raised, move.Raises);
      EXPECT_NE(asset->State(), TAssetState::asStoring);
      const std::string holds = move.Raises ? store.Holds : move.Holds;
      EXPECT_EQ(heldId(asset), holds);
      if (move.Raises)
        save(w);
      if (!holds.empty())
      {
        // The package's archive as the store left it.
        auto& archive = dynamic_cast<TKarvonaInMemoryArchiveReference&>(w.Package->GetArchive());
        const auto* bytes = static_cast<const uint8_t*>(archive.Stream().Memory());
        TBytesStream stream(TBytes(bytes, bytes + archive.Stream().Size()));
        TGuarded<TKarvonaAssetsPackage> reloaded(w.Manager->AddEmptyPackage("reloaded"));
        reloaded->LoadFromStream(stream);
        EXPECT_EQ(heldId(reloaded->FindAsset("cube.kmf", false)), holds);
        w.Remove(*reloaded);
      }
      UseNormally(w, textFile);
    }
}

// A model set on a model asset from the compression handler of that asset's
// data, while a save writes it: that write stores the model it began with,
// the asset holds the new one, and the package's next save stores that.
TEST_F(AssetHandlerMoves, AModelSetWhileItsDataIsWrittenIsStoredByTheNextSave)
{
  const std::string modelFile = ModelFile();
  // The id of the model the package's archive holds for the asset.
  const auto archivedId = [](TWorld& w) {
    auto& archive = dynamic_cast<TKarvonaInMemoryArchiveReference&>(w.Package->GetArchive());
    const auto* bytes = static_cast<const uint8_t*>(archive.Stream().Memory());
    TBytesStream stream(TBytes(bytes, bytes + archive.Stream().Size()));
    TGuarded<TKarvonaAssetsPackage> reloaded(w.Manager->AddEmptyPackage("reloaded"));
    reloaded->LoadFromStream(stream);
    const auto* held = dynamic_cast<const TKarvonaModelAsset*>(reloaded->FindAsset("cube.kmf", false));
    std::string id = held != nullptr && held->Model() ? held->Model()->Id() : std::string();
    w.Remove(*reloaded);
    return id;
  };
  const auto save = [](TWorld& w) {
    TBytesStream stored;
    w.Package->SaveToStream(stored);
  };
  TWorld w;
  auto* asset = dynamic_cast<TKarvonaModelAsset*>(w.Package->AddAssetFromFile(modelFile));
  ASSERT_NE(asset, nullptr);
  ASSERT_TRUE(asset->Model());
  const std::string before = asset->Model()->Id();
  w.Package->GetArchive();
  int acted = 0;
  {
    const TDeflateCallOut callOut(asset->Filename(), [&] {
      if (++acted > 1)
        return;
      auto replacement = std::make_shared<TModelDef>();
      replacement->SetId("SetWhileWritten");
      asset->SetModel(replacement);
    });
    save(w);
  }
  ASSERT_GE(acted, 1);
  EXPECT_EQ(asset->Model()->Id(), "SetWhileWritten");
  EXPECT_NE(asset->State(), TAssetState::asStoring);
  EXPECT_EQ(archivedId(w), before) << "the write under way stores the model it began with";
  save(w);
  EXPECT_EQ(archivedId(w), "SetWhileWritten") << "the next save stores the model set meanwhile";
}

// A model file imported into a group straight through the model asset's
// import (TKarvonaModelAsset::ImportIntoGroup): the loader stores the asset
// it files, and the import stores it once more. The compression handler of
// either store removes the asset or the package's models group: the import
// touches nothing that went and hands out no asset (null, or a clear error
// when the asset it looks for went first); then the package adds, saves and
// loads as usual.
TEST_F(AssetHandlerMoves, AModelImportIntoAGroupHandsOutNothingItsStoresRemoved)
{
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  WriteModelFile(modelFile);
  const std::pair<const char*, std::function<void(TWorld&)>> moves[] = {
    {"remove the asset",
     [](TWorld& w) {
       TKarvonaAsset* asset = w.Package->FindAsset("cube.kmf", false);
       asset->Group()->RemoveAsset(asset->Id());
     }},
    {"remove the models group", [](TWorld& w) { w.Package->RemoveGroup(0); }},
  };
  for (const int store : {0, 1})
    for (const auto& move : moves)
    {
      SCOPED_TRACE(std::string(store == 0 ? "the loader's store" : "the import's store") + ": " + move.first);
      const auto& act = move.second;
      TWorld w;
      TBytesStream data(ReadFile(modelFile));
      TKarvonaAsset* imported = nullptr;
      std::string error;
      int acted = 0;
      {
        const TDeflateCallOut callOut(
          "cube.kmf",
          [&] {
            ++acted;
            act(w);
          },
          false, store);
        try
        {
          imported = TKarvonaModelAsset::ImportIntoGroup(*w.Package->GetGroup(0), modelFile, data, {});
        }
        catch (const Exception& e)
        {
          error = e.Message();
        }
      }
      EXPECT_EQ(acted, 1);
      EXPECT_EQ(imported, nullptr);
      if (!error.empty())
      {
        EXPECT_EQ(error.rfind("autocreated asset not found", 0), 0u) << error;
      }
      EXPECT_EQ(w.Package->FindAsset("cube.kmf", false), nullptr);
      UseNormally(w, textFile);
    }
}

// A game's compression handler runs while a package's archive is written
// (an asset added, the package saved), the archive in memory or a file:
// removing that package, or clearing the manager, is refused then with a
// clear error before anything is told or freed; removing another package is
// not; freeing the manager, or closing the package, ends the write with a
// clear error and keeps nothing of it. The file then holds the write whole or not at all (a new
// manager opens it), and the package, while it lives, adds, saves and loads
// as usual.
TEST_F(AssetHandlerMoves, APackageIsNotRemovedWhileItsArchiveIsWritten)
{
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const auto addText = [](TWorld& w, const char* name) {
    TMemoryStream data;
    data.WriteBuffer(name, 1);
    data.SetPosition(0);
    w.Package->GetAssetFromStream(4, name, &data);
  };
  struct TOperation
  {
    const char* Name;
    std::function<void(TWorld&)> Prepare, Run;
    bool StoredBefore; // c.txt is in the archive before Run
  };
  // Each writes the data of c.txt.
  const TOperation operations[] = {
    {"GetAssetFromStream", [](TWorld&) {}, [&](TWorld& w) { addText(w, "c.txt"); }, false},
    {"SaveToStream", [&](TWorld& w) { addText(w, "c.txt"); },
     [](TWorld& w) {
       TBytesStream saved;
       w.Package->SaveToStream(saved);
     },
     true},
  };
  struct TMoveRow
  {
    const char* Name;
    std::function<void(TWorld&)> Act;
    const char* Error; // what the write raises; null when it completes
    bool PackageLives, SiblingLives;
  };
  const TMoveRow moves[] = {
    {"remove the package", [](TWorld& w) { w.Remove(*w.Package); }, "its archive is being written", true, true},
    {"clear the manager", [](TWorld& w) { w.Manager->ClearPackages(); }, "its archive is being written", true, true},
    {"remove another package", [](TWorld& w) { w.Remove(*w.Sibling); }, nullptr, true, false},
    {"free the manager", [](TWorld& w) { w.Manager.reset(); }, "closed while it was written", false, false},
    {"close the package", [](TWorld& w) { w.Package->Close(); }, "closed while it was written", true, true},
  };
  int files = 0;
  for (const bool inFile : {false, true})
    for (const TOperation& op : operations)
      for (const TMoveRow& move : moves)
      {
        SCOPED_TRACE(std::string(inFile ? "a file, " : "in memory, ") + op.Name + ": " + move.Name);
        TWorld w;
        const std::string fileName = FDir.Path() + "/written" + std::to_string(++files) + ".pkg";
        if (inFile)
          w.Package->SetFilename(fileName); // none yet: the package starts empty
        addText(w, "x.txt");
        op.Prepare(w);
        std::string error;
        int acted = 0;
        {
          const TDeflateCallOut callOut("c.txt", [&] {
            ++acted;
            move.Act(w);
          });
          try
          {
            op.Run(w);
          }
          catch (const EKarvonaAssetsException& e)
          {
            error = e.Message();
          }
        }
        EXPECT_EQ(acted, 1);
        EXPECT_EQ(static_cast<bool>(w.Package), move.PackageLives);
        EXPECT_EQ(static_cast<bool>(w.Sibling), move.SiblingLives);
        if (move.Error != nullptr)
        {
          EXPECT_NE(error.find(move.Error), std::string::npos) << error;
        }
        else
        {
          EXPECT_EQ(error, "");
        }
        if (inFile)
        {
          // The file as the write left it: whole, with c.txt only when the
          // write that stored it was kept.
          TKarvonaAssetsManager next;
          TKarvonaAssetsPackage* opened = next.LoadPackageFromFile(fileName);
          ASSERT_NE(opened, nullptr);
          EXPECT_NE(opened->FindAsset("x.txt", false), nullptr);
          EXPECT_EQ(opened->FindAsset("c.txt", false) != nullptr, op.StoredBefore || move.Error == nullptr);
        }
        UseNormally(w, textFile);
      }
}

// The game closes a package's archive in the registry (CloseArchive) or
// clears the registry (ClearArchives): between operations, or from a
// package's handler - one told of an asset read while the package loads
// from a stream or its file, a decompression handler while it loads, or a
// compression handler while the package is saved or an asset stored. The registry lists the archive no more, but the
// package still holds it and goes on with it: the operation under way
// completes, and what follows - an asset stored, the package saved, the
// manager freed - works as usual on that archive, which goes with its last
// holder (asan: nothing read after its free, nothing leaked).
TEST_F(AssetHandlerMoves, TheRegistryFreesNoArchiveAPackageStillHolds)
{
  const std::string textFile = TextFile();
  const std::string modelFile = ModelFile();
  const TBytes saved = SavedPackage(modelFile);
  const auto addText = [](TWorld& w, const char* name) {
    TMemoryStream data;
    data.WriteBuffer("text", 4);
    data.SetPosition(0);
    return w.Package->GetAssetFromStream(4, name, &data);
  };
  const std::pair<const char*, std::function<void(TWorld&)>> calls[] = {
    {"CloseArchive",
     [](TWorld& w) { w.Manager->ArchiveReferences().CloseArchive(w.Package->GetArchive().Id()); }},
    {"ClearArchives", [](TWorld& w) { w.Manager->ArchiveReferences().ClearArchives(); }},
  };
  using TCall = std::function<void()>;
  // Once told of an asset the load adds, the handler makes the call.
  const auto loading = [](TWorld& w, const TCall& call) {
    w.Package->OnModifyAfter = [&w, call](TObject*, E e, TObject* item) {
      if (e == E::AssetAdd && item != nullptr)
      {
        w.Package->OnModifyAfter = nullptr;
        call();
      }
    };
  };
  const std::pair<const char*, std::function<void(TWorld&, const TCall&)>> whens[] = {
    {"by the game",
     [](TWorld& w, const TCall& call) {
       w.Package->GetArchive();
       call();
     }},
    {"by a handler while the package loads from a stream",
     [&](TWorld& w, const TCall& call) {
       loading(w, call);
       TBytesStream stream(saved);
       w.Package->LoadFromStream(stream);
     }},
    {"by a handler while the package loads from its file",
     [&](TWorld& w, const TCall& call) {
       loading(w, call);
       w.Package->LoadFromFile(SavedFile(FDir.Path(), saved));
     }},
    {"by a decompression handler while the package loads",
     [&](TWorld& w, const TCall& call) {
       const TDeflateCallOut callOut("x.txt", call, true);
       TBytesStream stream(saved);
       w.Package->LoadFromStream(stream);
     }},
    {"by a compression handler while the package is saved",
     [](TWorld& w, const TCall& call) {
       w.Package->GetArchive();
       const TDeflateCallOut callOut("a.txt", call);
       TBytesStream stream;
       w.Package->SaveToStream(stream);
     }},
    {"by a compression handler while an asset is stored",
     [&](TWorld& w, const TCall& call) {
       const TDeflateCallOut callOut("c.txt", call);
       EXPECT_NE(addText(w, "c.txt"), nullptr);
     }},
  };
  const std::pair<const char*, std::function<void(TWorld&)>> nexts[] = {
    {"an asset stored",
     [&](TWorld& w) {
       ASSERT_NE(addText(w, "n.txt"), nullptr);
       const std::vector<std::string> names = w.Package->GetArchive().GetFileNames();
       EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with("/n.txt"); }))
         << "the package's archive lacks the asset stored";
     }},
    {"the package saved",
     [](TWorld& w) {
       TBytesStream stored;
       w.Package->SaveToStream(stored);
       TBytesStream stream(TBytes(stored.Bytes().begin(), stored.Bytes().begin() + stored.Size()));
       TGuarded<TKarvonaAssetsPackage> reloaded(w.Manager->AddEmptyPackage("reloaded"));
       reloaded->LoadFromStream(stream);
       for (TKarvonaAsset* asset : w.Package->GetGroup(4)->Assets())
         EXPECT_NE(reloaded->FindAsset(asset->Filename(), false), nullptr) << asset->Filename();
       w.Remove(*reloaded);
     }},
    {"the manager freed", [](TWorld& w) { w.Manager.reset(); }},
  };
  for (const auto& [when, run] : whens)
    for (const auto& [callName, call] : calls)
      for (const auto& [next, use] : nexts)
      {
        SCOPED_TRACE(std::string(callName) + " " + when + ", then " + next);
        TWorld w;
        int acted = 0;
        run(w, [&w, &acted, &call = call] {
          ++acted;
          call(w);
        });
        EXPECT_EQ(acted, 1);
        ASSERT_TRUE(w.Package);
        ASSERT_TRUE(w.Package->HasArchive());
        EXPECT_FALSE(w.Manager->ArchiveReferences().ArchiveExists(w.Package->GetArchive().Id()))
          << "the registry still lists the archive";
        use(w);
        EXPECT_EQ(static_cast<bool>(w.Package), static_cast<bool>(w.Manager));
        UseNormally(w, textFile);
      }
}

// A game's compression handler runs while the package is saved (into a
// stream, the archive in memory, or into its own file) and removes what is
// being written, or what comes next: the asset, the next asset, the asset's
// sub-group, its group, or every group (a Clear). The save goes on with
// what the package still holds and completes; what was removed stays out of
// the package, the saved archive loads with every asset the package holds,
// and the package goes on adding, saving and loading as usual.
TEST_F(AssetHandlerMoves, ASaveSurvivesWhatItsCompressionHandlerRemoves)
{
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const auto misc = [](TWorld& w) { return w.Package->GetGroup(4); };
  const auto find = [misc](TWorld& w, const char* name) { return misc(w)->FindAssetByFilename(name, false); };
  struct TMoveRow
  {
    const char* Name;
    const char* Entry; // the entry whose write runs the handler
    std::function<void(TWorld&)> Act;
  };
  const TMoveRow moves[] = {
    {"remove the asset being written", "a.txt", [&](TWorld& w) { misc(w)->RemoveAsset(find(w, "a.txt")->Id()); }},
    {"remove the next asset", "a.txt", [&](TWorld& w) { misc(w)->RemoveAsset(find(w, "b.txt")->Id()); }},
    {"remove the sub-group being written", "TEXTURE/group.json",
     [&](TWorld& w) { find(w, "a.txt")->RemoveSubGroup(0); }},
    {"remove the group being written", "a.txt", [](TWorld& w) { w.Package->RemoveGroup("MISC"); }},
    {"clear the package", "a.txt", [](TWorld& w) { w.Package->Clear(false); }},
  };
  int files = 0;
  for (const bool toFile : {false, true})
    for (const TMoveRow& move : moves)
    {
      SCOPED_TRACE(std::string(toFile ? "SaveToFile: " : "SaveToStream: ") + move.Name);
      TWorld w;
      const std::string fileName = FDir.Path() + "/saved-" + std::to_string(++files) + ".pkg";
      if (toFile)
      {
        w.Package->SetFilename(fileName); // none yet: the package starts empty
        w.Fill();
      }
      w.Package->GetArchive();
      TBytesStream saved;
      int acted = 0;
      {
        const TDeflateCallOut callOut(move.Entry, [&] {
          ++acted;
          move.Act(w);
        });
        if (toFile)
          w.Package->SaveToFile(fileName);
        else
          w.Package->SaveToStream(saved);
      }
      EXPECT_EQ(acted, 1);
      ASSERT_TRUE(w.Package);
      TBytesStream stream(toFile ? ReadFile(fileName)
                                 : TBytes(saved.Bytes().begin(), saved.Bytes().begin() + saved.Size()));
      TGuarded<TKarvonaAssetsPackage> reloaded(w.Manager->AddEmptyPackage("reloaded"));
      reloaded->LoadFromStream(stream);
      for (const char* name : {"a.txt", "b.txt"})
        if (w.Package->GetGroup(4) != nullptr && find(w, name) != nullptr)
        {
          EXPECT_NE(reloaded->FindAsset(name, false), nullptr) << name;
        }
      w.Remove(*reloaded);
      UseNormally(w, textFile);
    }
}

// A game's decompression handler runs while an entry of the package is
// read (its group's or an asset's manifest or a stream asset's data, the
// package loaded from a stream or its file, or a texture's image asked
// for) and frees the manager, removes the package or the asset read for,
// or raises. The read touches nothing that went: a load stops where its
// package went, a texture that went answers no image but a clear error, a
// raise goes on to the caller; what lives loads, adds and saves as usual.
TEST_F(AssetHandlerMoves, AReadSurvivesWhatItsDecompressionHandlerFrees)
{
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  WriteModelFile(modelFile);
  TBytes saved;
  {
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* package = manager.AddEmptyPackage("saved");
    TMemoryStream data;
    data.WriteBuffer("x", 1);
    data.SetPosition(0);
    package->GetAssetFromStream(4, "x.txt", &data);
    TBitmap image(3, 2);
    image.Clear(0xFF336699);
    TMemoryStream png;
    image.SaveToStream(png);
    png.SetPosition(0);
    package->GetAssetFromStream(1, "t.png", &png);
    package->AddAssetFromFile(modelFile);
    TBytesStream stream;
    package->SaveToStream(stream);
    saved.assign(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size());
  }
  const std::string savedFile = FDir.Path() + "/read.pkg";
  WriteFile(savedFile, saved);
  const auto loadFromStream = [&saved](TWorld& w) {
    TBytesStream stream(saved);
    w.Package->LoadFromStream(stream);
  };
  const auto texture = [](TWorld& w) { return static_cast<TKarvonaTextureAsset*>(w.Package->FindAsset("t.png", false)); };
  struct TRead
  {
    const char* Name;
    const char* Entry;
    const char* Asset; // the asset read for; null when none is yet
    std::function<void(TWorld&)> Prepare, Run;
    bool AnswersError; // a read that lost its object raises
  };
  const TRead reads[] = {
    {"LoadFromStream, a stream asset's data", "x.txt", "x.txt", [](TWorld&) {}, loadFromStream, false},
    {"LoadFromFile, a stream asset's data", "x.txt", "x.txt", [](TWorld&) {},
     [&savedFile](TWorld& w) { w.Package->LoadFromFile(savedFile); }, false},
    {"LoadFromStream, a model asset's data", "cube.kmf", "cube.kmf", [](TWorld&) {}, loadFromStream, false},
    {"LoadFromStream, an asset's manifest", "asset.json", nullptr, [](TWorld&) {}, loadFromStream, false},
    {"LoadFromStream, a group's manifest", "group.json", nullptr, [](TWorld&) {}, loadFromStream, false},
    {"a texture's Bitmap", "t.png", "t.png", loadFromStream, [texture](TWorld& w) { texture(w)->Bitmap(); }, true},
  };
  struct TMoveRow
  {
    const char* Name;
    std::function<void(TWorld&, const char* asset)> Act;
    bool PackageLives, AssetLives;
  };
  const TMoveRow moves[] = {
    {"free the manager", [](TWorld& w, const char*) { w.Manager.reset(); }, false, false},
    {"remove the package", [](TWorld& w, const char*) { w.Remove(*w.Package); }, false, false},
    {"remove the asset",
     [](TWorld& w, const char* name) {
       TKarvonaAsset* asset = w.Package->FindAsset(name, false);
       asset->Group()->RemoveAsset(asset->Id());
     },
     true, false},
    {"raise", [](TWorld&, const char*) { HandlerMoves::RaiseFromHandler(); }, true, true},
  };
  for (const TRead& read : reads)
    for (const TMoveRow& move : moves)
    {
      if (read.Asset == nullptr && move.PackageLives && !move.AssetLives)
        continue; // no asset to remove yet
      SCOPED_TRACE(std::string(read.Name) + ": " + move.Name);
      TWorld w;
      read.Prepare(w);
      std::string error;
      bool raised = false;
      int acted = 0;
      {
        const TDeflateCallOut callOut(
          read.Entry,
          [&] {
            ++acted;
            move.Act(w, read.Asset);
          },
          true);
        try
        {
          read.Run(w);
        }
        catch (const EKarvonaAssetsException& e)
        {
          error = e.Message();
        }
        catch (const HandlerMoves::EHandlerRaised&)
        {
          raised = true;
        }
      }
      EXPECT_EQ(acted, 1);
      EXPECT_EQ(static_cast<bool>(w.Package), move.PackageLives);
      EXPECT_EQ(raised, move.Name == std::string("raise"));
      if (read.AnswersError && !move.AssetLives)
      {
        EXPECT_NE(error.find("freed while its image was read"), std::string::npos) << error;
      }
      else
      {
        EXPECT_EQ(error, "");
      }
      if (w.Package && read.Asset != nullptr && move.AssetLives)
      {
        ASSERT_NE(w.Package->FindAsset(read.Asset, false), nullptr);
      }
      if (w.Package && texture(w) != nullptr)
      {
        EXPECT_EQ(texture(w)->Bitmap()->Width(), 3);
      }
      UseNormally(w, textFile);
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

// A call handed a name, a GUID, a stream or a class that the package's
// before-event handler frees (it removes the other package holding it, or
// the asset holding it): the call took what it was given before it called
// out, and gives what it gives when handed an equal copy held elsewhere.
TEST_F(AssetHandlerMoves, WhatACallWasGivenOutlivesTheBeforeHandlerThatFreesItsOwner)
{
  const std::string textFile = TextFile();
  const TBytes saved = SavedPackage(ModelFile());
  const std::string dir = FDir.Path();
  const auto removeSibling = [](TWorld& w) { w.Remove(*w.Sibling); };
  const auto siblingAsset = [](TWorld& w) -> TKarvonaStreamAsset& {
    return dynamic_cast<TKarvonaStreamAsset&>(*w.Sibling->GetGroup(4)->FindAssetByFilename("s.txt", false));
  };
  const auto data = [](TKarvonaAsset* asset) {
    auto* stream = dynamic_cast<TKarvonaStreamAsset*>(asset);
    if (stream == nullptr)
      return std::string("-");
    std::string text(static_cast<size_t>(stream->Stream().Size()), '\0');
    stream->Stream().SetPosition(0);
    stream->Stream().ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
  };
  const struct
  {
    const char* Name;
    // What the handler frees: the owner of what the call is handed.
    std::function<void(TWorld&)> FreeOwner;
    // Sets the world up, then makes the call, handing it what the owner
    // holds or an equal copy; describes the outcome.
    std::function<std::string(TWorld&, bool owned)> Call;
  } rows[] = {
    {"SetDisplayName of the other package's name", removeSibling,
     [](TWorld& w, bool owned) {
       Quietly(w, [&] { w.Sibling->SetDisplayName("the other package, by a name of some length"); });
       const std::string copy = w.Sibling->DisplayName();
       w.Package->SetDisplayName(owned ? w.Sibling->DisplayName() : copy);
       return w.Package->DisplayName();
     }},
    {"LoadFromFile of the other package's file name", removeSibling,
     [&](TWorld& w, bool owned) {
       w.Sibling->SetFilename(SavedFile(dir, saved));
       const std::string copy = w.Sibling->Filename();
       w.Package->LoadFromFile(owned ? w.Sibling->Filename() : copy);
       return w.Package->Log().substr(w.Package->Log().find(')'));
     }},
    {"SetFilename of the other package's file name", removeSibling,
     [&](TWorld& w, bool owned) {
       w.Sibling->SetFilename(SavedFile(dir, saved));
       const std::string copy = w.Sibling->Filename();
       w.Package->SetFilename(owned ? w.Sibling->Filename() : copy);
       return w.Package->Log().substr(w.Package->Log().find(')')) + std::to_string(w.Package->Filename() == copy);
     }},
    {"LoadFromFile of the file name one of the package's assets holds",
     [](TWorld& w) {
       TKarvonaAssetsGroup* misc = w.Package->GetGroup(4);
       for (TKarvonaAsset* asset : misc->Assets())
         if (asset->Filename().ends_with(".pkg"))
           misc->RemoveAsset(asset->Id());
     },
     [&](TWorld& w, bool owned) {
       TKarvonaAsset* named = nullptr;
       Quietly(w, [&] { named = w.Package->GetGroup(4)->AddEmptyAsset(SavedFile(dir, saved), true); });
       const std::string copy = named->Filename();
       w.Package->LoadFromFile(owned ? named->Filename() : copy);
       return w.Package->Log().substr(w.Package->Log().find(')')) + std::to_string(w.Package->Filename() == copy);
     }},
    {"AddGroup of the class of the other package's group", removeSibling,
     [](TWorld& w, bool owned) {
       const TKarvonaAssetClass copy = w.Sibling->GetGroup(4)->AssetClass();
       TKarvonaAssetsGroup* group = w.Package->AddGroup(owned ? w.Sibling->GetGroup(4)->AssetClass() : copy);
       return group ? group->DisplayName() + " " + std::to_string(w.Package->GetGroupIndex(group)) : "null";
     }},
    {"AddEmptyAsset with the GUID of the other package's asset", removeSibling,
     [&](TWorld& w, bool owned) {
       const TGUID copy = siblingAsset(w).Id();
       TKarvonaAsset* asset = w.Package->GetGroup(4)->AddEmptyAsset(owned ? siblingAsset(w).Id() : copy);
       return asset ? std::to_string(asset->Id() == copy) : "null";
     }},
    {"AddEmptyAsset by the name of the other package's asset", removeSibling,
     [&](TWorld& w, bool owned) {
       TKarvonaStreamAsset& s = siblingAsset(w);
       s.SetFilename("a name longer than a short string holds.txt");
       const std::string copy = s.Filename();
       TKarvonaAsset* asset = w.Package->GetGroup(4)->AddEmptyAsset(owned ? s.Filename() : copy, false);
       return asset ? asset->Filename() : "null";
     }},
    {"GetAssetFromStream of the other package's asset's data", removeSibling,
     [&](TWorld& w, bool owned) {
       TKarvonaStreamAsset& s = siblingAsset(w);
       s.Stream().WriteBuffer("the other package's data", 24);
       TBytesStream copy(Bytes("the other package's data"));
       s.Stream().SetPosition(0);
       TKarvonaAsset* asset = w.Package->GetAssetFromStream(4, "c.txt", owned ? &s.Stream() : &copy);
       return asset ? asset->Filename() + "=" + data(asset) : "null";
     }},
    {"GetAssetFromStream of the data of one of the package's assets",
     [](TWorld& w) {
       TKarvonaAssetsGroup* misc = w.Package->GetGroup(4);
       misc->RemoveAsset(misc->FindAssetByFilename("b.txt", false)->Id());
     },
     [&](TWorld& w, bool owned) {
       auto& b = dynamic_cast<TKarvonaStreamAsset&>(*w.Package->GetGroup(4)->FindAssetByFilename("b.txt", false));
       b.Stream().WriteBuffer("b's own data", 12);
       TBytesStream copy(Bytes("b's own data"));
       b.Stream().SetPosition(0);
       TKarvonaAsset* asset = w.Package->GetAssetFromStream(4, "c.txt", owned ? &b.Stream() : &copy);
       return asset ? asset->Filename() + "=" + data(asset) : "null";
     }},
    {"AddAssetFromFile of the file name the other package's asset holds", removeSibling,
     [&](TWorld& w, bool owned) {
       TKarvonaAsset* named = w.Sibling->GetGroup(4)->AddEmptyAsset(textFile, true);
       const std::string copy = named->Filename();
       TKarvonaAsset* asset = w.Package->AddAssetFromFile(owned ? named->Filename() : copy);
       return asset ? asset->Filename() + "=" + data(asset) : "null";
     }},
    {"a group's GetAssetFromFile of the file name the other package's asset holds", removeSibling,
     [&](TWorld& w, bool owned) {
       TKarvonaAsset* named = w.Sibling->GetGroup(4)->AddEmptyAsset(textFile, true);
       const std::string copy = named->Filename();
       TKarvonaAsset* asset = w.Package->GetGroup(4)->GetAssetFromFile(owned ? named->Filename() : copy, false);
       return asset ? asset->Filename() + "=" + data(asset) : "null";
     }},
  };
  for (const auto& row : rows)
  {
    std::string outcome[2];
    for (const bool owned : {false, true})
    {
      SCOPED_TRACE(std::string(row.Name) + (owned ? "" : ", an equal copy handed"));
      TWorld world;
      bool done = false;
      world.Package->OnModifyBefore = [&](TObject*, E, TObject*) {
        if (!std::exchange(done, true))
          row.FreeOwner(world);
      };
      outcome[owned] = row.Call(world, owned);
      EXPECT_TRUE(done);
      ASSERT_TRUE(world.Package);
      UseNormally(world, textFile);
    }
    EXPECT_EQ(outcome[1], outcome[0]) << row.Name;
    EXPECT_NE(outcome[0], "null") << row.Name;
  }
}

// A handler told of the removals a load's own clearing makes (of an asset,
// a group's assets, a group, the package's groups; before or after) that
// loads the package again: that load wins, whole (every standard group
// once, the archive it took held), and the load it interrupted stops. No
// archive stays counted once the package is removed.
TEST_F(AssetHandlerMoves, AReloadFromTheClearingOfALoadWins)
{
  const std::string textFile = TextFile();
  const std::string first = SavedFile(FDir.Path(), SavedPackage(ModelFile()));
  const std::string second = FDir.Path() + "/second.pkg";
  {
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* package = manager.AddEmptyPackage("second");
    TBytesStream data(Bytes("z"));
    package->GetAssetFromStream(4, "z.txt", &data);
    TBytesStream stream;
    package->SaveToStream(stream);
    WriteFile(second, TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size()));
  }
  const struct
  {
    const char* Name;
    std::function<void(TKarvonaAssetsPackage&)> Load;
  } loads[] = {
    {"LoadFromFile", [&](TKarvonaAssetsPackage& p) { p.LoadFromFile(first); }},
    {"LoadFromStream",
     [&](TKarvonaAssetsPackage& p) {
       TBytesStream stream(ReadFile(first));
       p.LoadFromStream(stream);
     }},
    {"SetFilename", [&](TKarvonaAssetsPackage& p) { p.SetFilename(first); }},
  };
  for (const auto& load : loads)
    for (const E event : {E::AssetRemove, E::AssetClear, E::GroupClear, E::PackageClear})
      for (const bool after : {false, true})
      {
        SCOPED_TRACE(std::string(load.Name) + ", event " + std::to_string(static_cast<int>(event)) +
                     (after ? " after" : " before"));
        TWorld world;
        bool done = false;
        (after ? world.Package->OnModifyAfter : world.Package->OnModifyBefore) = [&](TObject*, E e, TObject*) {
          if (e == event && !std::exchange(done, true))
            world.Package->LoadFromFile(second);
        };
        load.Load(*world.Package);
        EXPECT_TRUE(done);
        if (!world.Package)
        {
          ADD_FAILURE() << "the package went";
          continue;
        }
        world.Package->OnModifyBefore = nullptr;
        world.Package->OnModifyAfter = nullptr;
        EXPECT_EQ(world.Package->Filename(), second);
        EXPECT_NE(world.Package->FindAsset("z.txt", false), nullptr);
        for (const char* gone : {"a.txt", "x.txt", "y.pas", "cube.kmf"})
          EXPECT_EQ(world.Package->FindAsset(gone, false), nullptr) << gone;
        EXPECT_EQ(world.Package->GroupCount(), 10);
        for (int i = 0; i < world.Package->GroupCount(); ++i)
          EXPECT_EQ(world.Package->GetGroupIndex(world.Package->GetGroup(i)->DisplayName()), i);
        TKarvonaArchiveReferences& registry = world.Manager->ArchiveReferences();
        EXPECT_EQ(registry.Count(), 1);
        EXPECT_TRUE(registry.ArchiveExists(second));
        UseNormally(world, textFile);
        world.Remove(*world.Package);
        EXPECT_EQ(registry.Count(), 0);
      }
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

// A user freed without taking itself off (RemoveUser), before the call or
// by the user told before it: whether the manager tells of a removal, clears
// its packages or ends, it passes that user by and tells the rest; then it
// is used the ordinary way.
TEST_F(AssetHandlerMoves, AUserFreedWithoutTakingItselfOffIsPassedBy)
{
  struct TUser : IKarvonaAssetsManagerUser
  {
    TUser(std::string name, std::vector<std::string>& heard) : Name(std::move(name)), Heard(heard) {}
    void AssetsPackageRemoved(TKarvonaAssetsPackage& package) override { Tell("removed " + package.DisplayName()); }
    void AssetsManagerFreed(TKarvonaAssetsManager&) override { Tell("end"); }
    void Tell(const std::string& what)
    {
      Heard.push_back(Name + ": " + what);
      if (Then)
        std::exchange(Then, nullptr)();
    }
    std::string Name;
    std::vector<std::string>& Heard;
    std::function<void()> Then;
  };
  const struct
  {
    const char* Call;
    std::function<void(TWorld&)> Do;
    std::vector<std::string> Heard;
  } calls[] = {
    {"RemovePackage", [](TWorld& w) { w.Manager->RemovePackage("level"); },
     {"first: removed level", "last: removed level"}},
    {"ClearPackages", [](TWorld& w) { w.Manager->ClearPackages(); },
     {"first: removed level", "last: removed level", "first: removed other", "last: removed other"}},
    {"the manager's end", [](TWorld& w) { w.Manager.reset(); }, {"first: end", "last: end"}},
  };
  for (const auto& call : calls)
    for (const bool byAnother : {false, true})
    {
      SCOPED_TRACE(std::string(call.Call) + (byAnother ? ", the user freed by the one told before it" : ", the user freed before"));
      TWorld world;
      std::vector<std::string> heard;
      auto first = std::make_unique<TUser>("first", heard);
      auto gone = std::make_unique<TUser>("gone", heard);
      auto last = std::make_unique<TUser>("last", heard);
      for (TUser* user : {first.get(), gone.get(), last.get()})
        world.Manager->AddUser(user);
      if (byAnother)
        first->Then = [&gone] { gone.reset(); };
      else
        gone.reset();
      call.Do(world);
      EXPECT_EQ(gone, nullptr);
      EXPECT_EQ(heard, call.Heard);
      if (!world.Manager)
        continue;
      heard.clear();
      TKarvonaAssetsPackage* added = world.Manager->AddEmptyPackage("next");
      ASSERT_NE(added, nullptr);
      world.Manager->RemovePackage("next");
      EXPECT_EQ(heard, (std::vector<std::string>{"first: removed next", "last: removed next"}));
      world.Manager->RemoveUser(first.get());
      world.Manager->RemoveUser(last.get());
    }
}

// The manager's users are a game's code too (IKarvonaAssetsManagerUser, a
// virtual it overrides): each move from AssetsPackageRemoved, told by
// RemovePackage, ClearPackages and the manager's end, and from
// AssetsManagerFreed; then the manager is used the ordinary way.
TEST_F(AssetHandlerMoves, ManagerUserCallOutsTimesEveryMove)
{
  struct TUser : IKarvonaAssetsManagerUser
  {
    std::function<void()> OnRemoved, OnFreed;
    int Removed = 0;
    TGuarded<TKarvonaAssetsPackage> Told;
    void AssetsPackageRemoved(TKarvonaAssetsPackage& package) override
    {
      ++Removed;
      Told = TGuarded<TKarvonaAssetsPackage>(&package);
      if (OnRemoved)
        std::exchange(OnRemoved, nullptr)();
    }
    void AssetsManagerFreed(TKarvonaAssetsManager&) override
    {
      if (OnFreed)
        std::exchange(OnFreed, nullptr)();
    }
  };
  struct TRow
  {
    const char* Move;
    std::function<void(TWorld&, std::unique_ptr<TUser>&)> Do;
    bool Raises = false;
  };
  const std::vector<TRow> moves = {
    {"free the user told (the sender)", [](TWorld& w, std::unique_ptr<TUser>& user) {
       w.Manager->RemoveUser(user.get());
       user.reset();
     }},
    {"free the manager", [](TWorld& w, std::unique_ptr<TUser>&) { w.Manager.reset(); }},
    {"delete the package told of", [](TWorld&, std::unique_ptr<TUser>& user) { delete user->Told.Get(); }},
    {"free another package", [](TWorld& w, std::unique_ptr<TUser>&) { w.Manager->RemovePackage("other"); }},
    {"restart: a new package of the same name", [](TWorld& w, std::unique_ptr<TUser>&) {
       w.Manager->AddEmptyPackage("level");
     }},
    {"clear the manager", [](TWorld& w, std::unique_ptr<TUser>&) { w.Manager->ClearPackages(); }},
    {"remove the same package again", [](TWorld& w, std::unique_ptr<TUser>&) { w.Manager->RemovePackage("level"); }},
    {"raise", [](TWorld&, std::unique_ptr<TUser>&) { HandlerMoves::RaiseFromHandler(); }, true},
  };
  const std::string textFile = FDir.Path() + "/d.txt";
  WriteFile(textFile, Bytes("d"));
  const std::vector<std::pair<const char*, std::function<void(TWorld&)>>> callers = {
    {"RemovePackage", [](TWorld& w) { w.Manager->RemovePackage("level"); }},
    {"ClearPackages", [](TWorld& w) { w.Manager->ClearPackages(); }},
  };
  for (const auto& [caller, call] : callers)
    for (const TRow& row : moves)
    {
      SCOPED_TRACE(std::string("AssetsPackageRemoved from ") + caller + ": " + row.Move);
      TWorld world;
      auto user = std::make_unique<TUser>();
      auto other = std::make_unique<TUser>();
      world.Manager->AddUser(user.get());
      world.Manager->AddUser(other.get());
      user->OnRemoved = [&world, &user, &row = row] { row.Do(world, user); };
      if (row.Raises)
      {
        EXPECT_THROW(call(world), HandlerMoves::EHandlerRaised);
        // The removal did not happen: the package is still listed, and the
        // next removal tells every user again and frees it.
        ASSERT_TRUE(world.Package);
        EXPECT_EQ(other->Removed, 0);
        call(world);
        EXPECT_GE(other->Removed, 1);
      }
      else
        call(world);
      EXPECT_FALSE(world.Package) << "the package told of its removal lives on";
      if (!world.Manager)
        continue;
      // The ordinary way: list, add, load, remove; the users left hear of it.
      for (int i = 0; i < world.Manager->PackageCount(); ++i)
        EXPECT_NE(world.Manager->Packages(i), nullptr);
      const int heard = other->Removed;
      TKarvonaAssetsPackage* added = world.Manager->AddEmptyPackage("next");
      ASSERT_NE(added, nullptr);
      EXPECT_NE(added->AddAssetFromFile(textFile), nullptr);
      world.Manager->RemovePackage("next");
      EXPECT_EQ(world.Manager->GetPackage("next"), nullptr);
      EXPECT_EQ(other->Removed, heard + 1);
      world.Manager->RemoveUser(other.get());
      if (user)
        world.Manager->RemoveUser(user.get());
    }
  // Told of the manager's end, a user may do the same; a raise there (the
  // manager is going, by a delete or an owning pointer that cannot throw)
  // is logged and the rest of the end goes on: every user told, every
  // package freed.
  for (const TRow& row : moves)
  {
    if (std::string(row.Move) == "free the manager")
      continue;
    SCOPED_TRACE(std::string("AssetsManagerFreed: ") + row.Move);
    TWorld world;
    auto user = std::make_unique<TUser>();
    bool otherTold = false;
    struct TOther : IKarvonaAssetsManagerUser
    {
      bool* Told;
      explicit TOther(bool* told) : Told(told) {}
      void AssetsPackageRemoved(TKarvonaAssetsPackage&) override {}
      void AssetsManagerFreed(TKarvonaAssetsManager&) override { *Told = true; }
    } other(&otherTold);
    world.Manager->AddUser(user.get());
    world.Manager->AddUser(&other);
    TKarvonaAssetsManager* manager = world.Manager.get();
    user->OnFreed = [&user, manager, &row = row] {
      // The world's owning pointer is let go first: the manager is going.
      struct TView : TWorld
      {
        explicit TView(TKarvonaAssetsManager* going) { Manager.reset(going); }
        ~TView() { (void)Manager.release(); }
      } view(manager);
      row.Do(view, user);
    };
    world.Manager.reset();
    EXPECT_TRUE(otherTold);
    EXPECT_FALSE(world.Package);
    EXPECT_FALSE(world.Sibling);
  }
}
} // namespace

// A user told of the manager's end may free one of its packages, by its
// Free or a delete: the package leaves the list, and the end frees the
// rest, each once.
TEST_F(AssetHandlerMoves, APackageFreedByAUserToldOfItsManagersEndIsFreedOnce)
{
  struct TFreeing : IKarvonaAssetsManagerUser
  {
    TGuarded<TKarvonaAssetsPackage> Target;
    bool ByDelete = false;
    void AssetsPackageRemoved(TKarvonaAssetsPackage&) override {}
    void AssetsManagerFreed(TKarvonaAssetsManager&) override
    {
      if (TKarvonaAssetsPackage* package = Target; package && ByDelete)
        delete package;
      else if (package)
        package->Free();
    }
  };
  for (const bool byDelete : {false, true})
  {
    SCOPED_TRACE(byDelete ? "delete" : "Free");
    TWorld world;
    TFreeing user;
    user.Target = world.Sibling;
    user.ByDelete = byDelete;
    world.Manager->AddUser(&user);
    world.Manager.reset();
    EXPECT_FALSE(world.Package);
    EXPECT_FALSE(world.Sibling);
  }
}

// However an owned object goes - its own Free or a delete, by the game or
// from a handler of the package (the AssetAdd or GroupAdd that made it, an
// event of the package itself) - it leaves its owner's list: the manager's
// packages, a package's groups, an asset's sub-groups, a group's assets. An
// add whose item went answers null, and the owner is then used normally.
// Each used to stay listed, freed.
TEST_F(AssetHandlerMoves, AnOwnedObjectLeavesItsOwnersListHoweverItGoes)
{
  const std::string textFile = TextFile();
  const std::pair<const char*, std::function<void(TObject*)>> ways[] = {
    {"its own Free", [](TObject* o) { o->Free(); }},
    {"delete", [](TObject* o) { delete o; }},
  };
  const auto packageListed = [](TWorld& w, const TObject* o) {
    for (int i = 0; i < w.Manager->PackageCount(); ++i)
      if (w.Manager->Packages(i) == o)
        return true;
    return false;
  };
  const auto held = [](TWorld& w, const TObject* o) { return w.Package && w.Holds(o); };
  const auto textAsset = [](TWorld& w) { return w.Package->GetGroup(4)->FindAssetByFilename("a.txt", false); };
  const struct
  {
    const char* Name;
    std::function<TObject*(TWorld&)> Pick;
    std::function<bool(TWorld&, const TObject*)> Listed;
  } byTheGame[] = {
    {"a package", [](TWorld& w) -> TObject* { return w.Package.Get(); }, packageListed},
    {"a package's group", [](TWorld& w) -> TObject* { return w.Package->GetGroup(4); }, held},
    {"an asset's sub-group", [=](TWorld& w) -> TObject* { return textAsset(w)->GetSubGroup(0); }, held},
    {"a group's asset", [=](TWorld& w) -> TObject* { return textAsset(w); }, held},
    {"a sub-group's asset",
     [=](TWorld& w) -> TObject* { return textAsset(w)->GetSubGroup(0)->FindAssetByFilename("t.png", false); }, held},
  };
  for (const auto& [way, free] : ways)
    for (const auto& row : byTheGame)
    {
      SCOPED_TRACE(std::string(row.Name) + ", freed by the game by " + way);
      TWorld world;
      TObject* object = row.Pick(world);
      ASSERT_TRUE(row.Listed(world, object));
      free(object);
      EXPECT_FALSE(row.Listed(world, object));
      EXPECT_EQ(world.Manager->PackageCount(), world.Package ? 2 : 1);
      UseNormally(world, textFile);
    }
  // From a handler: the item of the add that made it, or the package that
  // tells of its own change.
  const struct
  {
    const char* Name;
    E Event;
    bool Before;
    std::function<TObject*(TWorld&)> Run; // answers what the call answered
  } fromAHandler[] = {
    {"an asset, from AssetAdd", E::AssetAdd, false,
     [](TWorld& w) -> TObject* { return w.Package->GetGroup(4)->AddEmptyAsset("c.txt", false); }},
    {"a group, from GroupAdd", E::GroupAdd, false,
     [](TWorld& w) -> TObject* { return w.Package->AddGroup(TKarvonaAssetClass::Of<TKarvonaStreamAsset>()); }},
    {"the package, from its PackageName", E::PackageName, true,
     [](TWorld& w) -> TObject* {
       w.Package->SetDisplayName("renamed");
       return nullptr;
     }},
  };
  for (const auto& wayRow : ways)
    for (const auto& row : fromAHandler)
    {
      const std::function<void(TObject*)>& free = wayRow.second;
      SCOPED_TRACE(std::string(row.Name) + ", by " + wayRow.first);
      TWorld world;
      const int groups = world.Package->GroupCount();
      const TObject* freed = nullptr;
      (row.Before ? world.Package->OnModifyBefore : world.Package->OnModifyAfter) =
        [&, on = row.Event](TObject* sender, E e, TObject* item) {
          if (e != on || freed != nullptr)
            return;
          freed = item != nullptr ? item : sender;
          free(const_cast<TObject*>(freed));
        };
      EXPECT_EQ(row.Run(world), nullptr);
      ASSERT_NE(freed, nullptr);
      EXPECT_FALSE(packageListed(world, freed));
      EXPECT_FALSE(held(world, freed));
      if (world.Package)
      {
        EXPECT_EQ(world.Package->GroupCount(), groups);
        EXPECT_EQ(world.Package->GetGroup(4)->FindAssetByFilename("c.txt", false), nullptr);
      }
      EXPECT_EQ(world.Manager->PackageCount(), world.Package ? 2 : 1);
      UseNormally(world, textFile);
    }
}

// An owner a handler frees (its own Free or a delete) takes what it owns
// with it at once: a package its groups, a group its assets, an asset its
// sub-groups, at any depth. Each reads nil inside the handler already,
// while its memory waits for the safe point like its owner's; what lives
// is then used normally. Each used to read alive until the safe point.
TEST_F(AssetHandlerMoves, AnOwnerFreedByAHandlerTakesItsPartsAtOnce)
{
  const std::string textFile = TextFile();
  const std::pair<const char*, std::function<void(TObject*)>> ways[] = {
    {"its own Free", [](TObject* o) { o->Free(); }},
    {"delete", [](TObject* o) { delete o; }},
  };
  const auto textAsset = [](TWorld& w) { return w.Package->GetGroup(4)->FindAssetByFilename("a.txt", false); };
  // The owner, and how deep in it the parts watched start.
  const struct
  {
    const char* Name;
    std::function<TObject*(TWorld&)> Pick;
    int Depth; // 0: the package's group, 1: the text asset, 2: its sub-group
  } owners[] = {
    {"the package", [](TWorld& w) -> TObject* { return w.Package.Get(); }, 0},
    {"a package's group", [](TWorld& w) -> TObject* { return w.Package->GetGroup(4); }, 1},
    {"an asset", [=](TWorld& w) -> TObject* { return textAsset(w); }, 2},
    {"an asset's sub-group", [=](TWorld& w) -> TObject* { return textAsset(w)->GetSubGroup(0); }, 3},
  };
  for (const auto& wayRow : ways)
    for (const auto& owner : owners)
    {
      const std::function<void(TObject*)>& free = wayRow.second;
      SCOPED_TRACE(std::string(owner.Name) + ", freed by a handler by " + wayRow.first);
      TWorld world;
      TKarvonaAsset* text = textAsset(world);
      const TGuarded<TKarvonaAssetsGroup> group(world.Package->GetGroup(4));
      const TGuarded<TKarvonaAsset> asset(text);
      const TGuarded<TKarvonaAsset> sibling(world.Package->GetGroup(4)->FindAssetByFilename("b.txt", false));
      const TGuarded<TKarvonaAssetsGroup> subGroup(text->GetSubGroup(0));
      const TGuarded<TKarvonaAsset> subAsset(text->GetSubGroup(0)->FindAssetByFilename("t.png", false));
      const auto partsGone = [&] {
        EXPECT_EQ(group.Get() == nullptr, owner.Depth <= 1);
        EXPECT_EQ(sibling.Get() == nullptr, owner.Depth <= 1);
        EXPECT_EQ(asset.Get() == nullptr, owner.Depth <= 2);
        EXPECT_FALSE(subGroup);
        EXPECT_FALSE(subAsset);
      };
      TObject* freed = owner.Pick(world);
      int ran = 0;
      world.Sibling->OnModifyAfter = [&](TObject*, E e, TObject*) {
        if (e != E::PackageName || ran++ != 0)
          return;
        free(freed);
        partsGone();
      };
      world.Sibling->SetDisplayName("told");
      EXPECT_EQ(ran, 1);
      partsGone();
      ProcessDeferredFrees();
      EXPECT_EQ(deferred_free::Waiting(), 0u);
      UseNormally(world, textFile);
    }
  // What a removal under way still keeps (a group and an asset the handler
  // removed) goes with its package too.
  for (const auto& wayRow : ways)
  {
    const std::function<void(TObject*)>& free = wayRow.second;
    SCOPED_TRACE(std::string("kept by a removal, the package freed by ") + wayRow.first);
    TWorld world;
    TKarvonaAssetsGroup* texts = world.Package->GetGroup(4);
    const TGuarded<TKarvonaAsset> removedAsset(texts->FindAssetByFilename("b.txt", false));
    const TGuarded<TKarvonaAssetsGroup> removedGroup(world.Package->GetGroup(5));
    int ran = 0;
    world.Package->OnModifyBefore = [&](TObject*, E e, TObject*) {
      if (e != E::PackageClear || ran++ != 0)
        return;
      texts->RemoveAsset(removedAsset->Id());
      world.Package->RemoveGroup(5);
      ASSERT_TRUE(removedAsset && removedGroup); // kept until the clear returns
      free(world.Package.Get());
      EXPECT_FALSE(removedAsset);
      EXPECT_FALSE(removedGroup);
    };
    world.Package->Clear(false);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(world.Package);
    EXPECT_FALSE(removedAsset);
    EXPECT_FALSE(removedGroup);
    ProcessDeferredFrees();
    UseNormally(world, textFile);
  }
}

namespace
{
// A game frees a group while an operation of its package runs: by its own
// Free from a handler of that operation, or through the call-out switch,
// which stands in for a game's code at the event that shows the new group.
// Either way the group leaves the package at once with its assets (each
// reads nil, also those a removal under way still kept), the operation
// hands out nothing that went, the memory waits for the safe point, and the
// package is then used normally. A game's Free used to be kept alive until
// the operation returned, and no switch move could free a group.
TEST_F(AssetHandlerMoves, AGroupAGameFreesInsideACallOutLeavesAtOnce)
{
  const std::string textFile = TextFile();
  const std::string site = CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/assets/Karvona.AssetsManager.Package.cpp",
                                         "OnModifyAfter, this, event, item");
  const auto streams = TKarvonaAssetClass::Of<TKarvonaStreamAsset>();
  const struct
  {
    const char* Name;
    bool BySwitch; // else by a handler's Free of the texts group
  } rows[] = {
    {"its Free, from the GroupAdd of another group", false},
    {"the call-out switch, at the GroupAdd showing it", true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    const TSwitchOff switchOff;
    TWorld world;
    const int groups = world.Package->GroupCount();
    TKarvonaAssetsGroup* texts = world.Package->GetGroup(4);
    const TGuarded<TKarvonaAssetsGroup> group(texts);
    const TGuarded<TKarvonaAsset> asset(texts->FindAssetByFilename("a.txt", false));
    const TGuarded<TKarvonaAssetsGroup> subGroup(asset->GetSubGroup(0));
    int ran = 0;
    if (!row.BySwitch)
      world.Package->OnModifyAfter = [&](TObject*, E e, TObject*) {
        if (e != E::GroupAdd || ran++ != 0)
          return;
        texts->Free();
        EXPECT_FALSE(group);
        EXPECT_FALSE(asset);
        EXPECT_FALSE(subGroup);
        EXPECT_EQ(world.Package->GetGroupIndex(texts), -1);
      };
    else
      callout::SetMove(site, 1, "o1");
    TKarvonaAssetsGroup* added = world.Package->AddGroup(streams);
    callout::Off();
    if (row.BySwitch)
    {
      EXPECT_EQ(added, nullptr);
      EXPECT_EQ(world.Package->GroupCount(), groups);
    }
    else
    {
      EXPECT_EQ(ran, 1);
      EXPECT_NE(added, nullptr);
      EXPECT_FALSE(group);
      EXPECT_EQ(world.Package->GroupCount(), groups);
    }
    EXPECT_GE(deferred_free::Waiting(), 1u);
    ProcessDeferredFrees();
    EXPECT_EQ(deferred_free::Waiting(), 0u);
    UseNormally(world, textFile);
  }
}

// An asset handed to AddAsset that the AssetAdd before-handler frees (its
// Free or a delete; made for the group or for none): the free took it, so
// the add files nothing and answers false, the caller's pointer lets go of
// it, and its memory waits for the safe point. The add used to file it: a
// Free of one made for the group did nothing, and one made for no group
// stayed filed once freed.
TEST_F(AssetHandlerMoves, AnAssetFreedByItsAddsBeforeHandlerIsNotFiled)
{
  const std::string textFile = TextFile();
  const struct
  {
    const char* Name;
    bool ForTheGroup;
    bool ByDelete;
  } rows[] = {
    {"made for the group, its Free", true, false},
    {"made for the group, a delete", true, true},
    {"made for no group, its Free", false, false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    TWorld world;
    TKarvonaAssetsGroup* misc = world.Package->GetGroup(4);
    const int count = misc->Count();
    std::unique_ptr<TKarvonaAsset> made(new TKarvonaMiscAsset(row.ForTheGroup ? misc : nullptr));
    made->SetFilename("c.txt");
    const TGuarded<TKarvonaAsset> given(made.get());
    int ran = 0;
    world.Package->OnModifyBefore = [&](TObject*, E e, TObject* item) {
      if (e != E::AssetAdd || item == nullptr || ran++ != 0)
        return;
      if (row.ByDelete)
        delete item;
      else
        item->Free();
      EXPECT_FALSE(given);
    };
    EXPECT_FALSE(misc->AddAsset(made));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(made, nullptr) << "the caller still holds what went";
    EXPECT_FALSE(given);
    EXPECT_EQ(misc->Count(), count);
    EXPECT_EQ(misc->FindAssetByFilename("c.txt", false), nullptr);
    EXPECT_GE(deferred_free::Waiting(), 1u);
    ProcessDeferredFrees();
    UseNormally(world, textFile);
  }
}
} // namespace
