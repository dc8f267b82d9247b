// Asset packages: the manager's packages and groups, the manifests stored in
// the archive, round trips through files, group order, lookups and events,
// and packages crafted to make the engine touch files it was not asked to.
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Log.h"
#include "tests/assets/ModelFileSupport.h"
#include "tests/assets/ZipTestSupport.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/UmlautModel.h"
#include "tests/support/MadeUnderANamedLock.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

using namespace ziptest;

namespace
{
// These fixed ids let the manifest tests spell out the expected JSON and archive paths by hand.
// kGuidA also serves as an id that no package holds, where a removal must find nothing, and as the
// shared id of two assets where a duplicate is wanted.
const TGUID kGuidA = StringToGUID("{11111111-2222-3333-4444-555555555555}");
const TGUID kGuidT = StringToGUID("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

// Gives an archive entry's content as text. The buffer is cut at Size(), so bytes the stream may
// hold beyond its content never reach the comparison.
std::string EntryText(TKarvonaArchiveReference& archive, const std::string& name)
{
  TBytesStream stream;
  TZipHeader header;
  archive.ReadToStream(name, &stream, header);
  return std::string(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size());
}

// Exports the model as JSON without options and drops the first 32 bytes, so two models compare by
// their content and not by the header. The format and option values that the round trip test reads
// at offsets 24 and 28 lie in the dropped part.
std::string KmfBody(TModelDef& model)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(TKarvonaKMFFormat::JSONFormat);
  exporter.SetOptions({});
  TBytesStream stream;
  exporter.SaveToStream(model, stream);
  return std::string(stream.Bytes().begin() + 32, stream.Bytes().begin() + stream.Size());
}

// Paints a pattern in which neighbouring pixels differ in both directions, so swapped rows,
// columns or sizes show up when pixels are compared. The values fit a byte up to 7 columns (6 * 40
// = 240) and 5 rows (4 * 60 = 240); larger images would wrap and repeat values less predictably.
void WritePng(const std::string& fileName, int width, int height)
{
  TBitmap bitmap(width, height);
  TBitmapData data;
  bitmap.Map(TMapAccess::Write, data);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
    {
      uint8_t* p = data.GetScanline(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x * 40);
      p[1] = static_cast<uint8_t>(y * 60);
      p[2] = 200;
      p[3] = 255;
    }
  // The mapping ends before the save, because Unmap is what hands the written pixels back to the
  // bitmap.
  bitmap.Unmap(data);
  bitmap.SaveToFile(fileName);
}

// Reads the image row by row, so pixel (x, y) lands at y * width + x: a 5 by 3 image gives 15
// values, with (2, 1) at index 7. A bitmap that cannot be mapped gives an empty list.
std::vector<uint32_t> Pixels(TBitmap& bitmap)
{
  std::vector<uint32_t> pixels;
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Read, data))
    return pixels;
  for (int y = 0; y < data.Height; ++y)
    for (int x = 0; x < data.Width; ++x)
      pixels.push_back(data.GetPixel(x, y));
  bitmap.Unmap(data);
  return pixels;
}

class AssetPackage : public ZipTest
{
protected:
  // Members are destroyed in reverse order, so the manager and the archives it keeps go before the
  // folder their files lie in. Swapping the two fields would take the folder away under a live
  // manager.
  TempFolder FDir;
  TKarvonaAssetsManager FManager;
};

// The order matters as much as the names: the tests address groups by bare number, so 0 is MODEL,
// 1 TEXTURE, 4 MISC and 9 SKILLS, and 12 is used where no group may match.
const std::vector<std::string> kStandardGroups = {"MODEL",    "TEXTURE",   "AUDIO",  "VIDEO",  "MISC",
                                                  "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};

// A new package has its groups at once but its archive only on demand: the registry stays empty
// until GetArchive is called. With no file name set, the archive is then registered under the
// package's display name.
TEST_F(AssetPackage, EmptyPackageHasStandardGroupsAndNoArchiveYet)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("In-Memory");
  ASSERT_EQ(10, package->GroupCount());
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(kStandardGroups[static_cast<size_t>(i)], package->GetGroup(i)->DisplayName());
  EXPECT_EQ("", package->Filename());
  EXPECT_FALSE(package->HasArchive());
  EXPECT_EQ(0, FManager.ArchiveReferences().Count());
  // The id's value cannot be foretold here, so only its form is checked: braces around upper-case
  // hex digits in groups of 8, 4, 4, 4 and 12.
  EXPECT_TRUE(std::regex_match(GUIDToString(package->GUID()), std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})")));
  package->GetArchive();
  EXPECT_TRUE(FManager.ArchiveReferences().ArchiveExists("In-Memory"));
  EXPECT_EQ(package, FManager.GetPackage("In-Memory"));
}

// A package's constructor calls no handler (none can be set yet), which the
// sanitizer build's lock check shows by stopping at any call out under a
// named lock; the package still starts with the standard groups.
TEST_F(AssetPackage, ItsConstructorCallsNoHandler)
{
#if !KARVONA_CALLOUT_LOCK_CHECK
  // Without the lock check nothing would stop a call out made under the lock, so a pass would
  // prove nothing; the test is skipped instead.
  GTEST_SKIP() << "the sanitizer build checks";
#endif
  // The package is constructed directly and not through AddEmptyPackage, so the constructor alone
  // runs inside the lock, without the manager's own steps around it.
  const auto package = MadeUnderANamedLock([this] { return std::make_unique<TKarvonaAssetsPackage>(&FManager); });
  ASSERT_EQ(10, package->GroupCount());
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(kStandardGroups[static_cast<size_t>(i)], package->GetGroup(i)->DisplayName());
  EXPECT_NE(GUIDToString(package->GUID()), GUIDToString(TGUID{}));
}

// Notes the display names in the order the manager tells of removals. The name has to be copied
// during the call, as the package is on its way out.
struct RemovalWatcher : IKarvonaAssetsManagerUser
{
  std::vector<std::string> Removed;
  void AssetsPackageRemoved(TKarvonaAssetsPackage& package) override { Removed.push_back(package.DisplayName()); }
  void AssetsManagerFreed(TKarvonaAssetsManager&) override {}
};

TEST_F(AssetPackage, RemovePackageByGuidFreesOnlyThatPackageAndItsArchive)
{
  RemovalWatcher watcher;
  FManager.AddUser(&watcher);
  TKarvonaAssetsPackage* first = FManager.AddEmptyPackage("First");
  TKarvonaAssetsPackage* second = FManager.AddEmptyPackage("Second");
  // Only the first package gets an archive, so the check below can see that the archive goes with
  // its package.
  first->GetArchive();
  // Both ids are copied while the packages live; after the removal the first pointer must not be
  // used any more, not even to ask for its id.
  const TGUID firstGuid = first->GUID();
  const TGUID secondGuid = second->GUID();

  FManager.RemovePackage(kGuidA); // no package has it
  EXPECT_EQ(2, FManager.PackageCount());
  EXPECT_TRUE(watcher.Removed.empty());

  FManager.RemovePackage(firstGuid);
  EXPECT_EQ(std::vector<std::string>{"First"}, watcher.Removed);
  ASSERT_EQ(1, FManager.PackageCount());
  EXPECT_EQ(-1, FManager.GetPackageIndex(firstGuid));
  // The remaining package moves up from index 1 to 0, so an index kept from before a removal no
  // longer names the same package.
  EXPECT_EQ(0, FManager.GetPackageIndex(secondGuid));
  EXPECT_FALSE(FManager.ArchiveReferences().ArchiveExists("First"));
  // The manager belongs to the fixture and outlives this local watcher, so the watcher has to sign
  // off before it goes out of scope.
  FManager.RemoveUser(&watcher);
}

// Users that, told of a package's removal, remove packages themselves: the
// package asked for goes, every package removed is told of once, and the
// others stay.
TEST_F(AssetPackage, UsersRemovingPackagesWhileTold)
{
  // Reacts to a removal from within the removal. Each nested RemovePackage or ClearPackages comes
  // back to this same user before the outer call returns, so Told shows the nesting order: if
  // Level's entry names Hud, the list reads Level, Hud.
  struct TUser : IKarvonaAssetsManagerUser
  {
    TKarvonaAssetsManager* Manager = nullptr;
    std::map<std::string, std::string> Then; // told of the key: remove the value (none: clear them all)
    std::vector<std::string> Told;
    void AssetsPackageRemoved(TKarvonaAssetsPackage& package) override
    {
      Told.push_back(package.DisplayName());
      if (const auto then = Then.find(package.DisplayName()); then != Then.end() && then->second.empty())
        Manager->ClearPackages();
      else if (then != Then.end())
        Manager->RemovePackage(std::string(then->second));
    }
    void AssetsManagerFreed(TKarvonaAssetsManager&) override {}
  };
  struct TRow
  {
    std::string Name;
    std::function<void(TKarvonaAssetsManager&)> Do;
    std::map<std::string, std::string> Then;
    std::vector<std::string> Told, Left;
  };
  const auto removeLevel = [](TKarvonaAssetsManager& m) { m.RemovePackage("Level"); };
  const auto clear = [](TKarvonaAssetsManager& m) { m.ClearPackages(); };
  // Clearing runs from the front. In the third row Hud is told of first, its reaction removes
  // Menu, and Level is left for last. In the fourth, Level asks for its own removal while it is
  // going: that nested request adds no second telling, so the order stays Hud, Level, Menu.
  const std::vector<TRow> rows = {
    {"a lower one while Level goes", removeLevel, {{"Level", "Hud"}}, {"Level", "Hud"}, {"Menu"}},
    {"Level again while it goes", removeLevel, {{"Level", "Level"}}, {"Level"}, {"Hud", "Menu"}},
    {"a later one while the packages clear", clear, {{"Hud", "Menu"}}, {"Hud", "Menu", "Level"}, {}},
    {"the same one while the packages clear", clear, {{"Level", "Level"}}, {"Hud", "Level", "Menu"}, {}},
    {"all while Level goes", removeLevel, {{"Level", ""}}, {"Level", "Hud", "Menu"}, {}},
  };
  for (const TRow& row : rows)
  {
    // Declared before the holder of the manager, so it is destroyed after it: if the row is left
    // early, the manager is freed while the user registered with it still exists.
    TUser user;
    // On the heap, as a game's manager is, so that a handler may free it;
    // freed at the end of the row unless a handler did, also on a raise.
    struct THeld
    {
      TGuarded<TKarvonaAssetsManager> Manager{new TKarvonaAssetsManager};
      ~THeld()
      {
        if (Manager)
          Manager->Free();
      }
    } const held;
    TKarvonaAssetsManager& manager = *held.Manager;
    // Every package gets its archive here, so that afterwards a missing archive can only mean that
    // it went with its package.
    for (const char* name : {"Hud", "Level", "Menu"})
      manager.AddEmptyPackage(name)->GetArchive();
    user.Manager = &manager;
    user.Then = row.Then;
    manager.AddUser(&user);

    row.Do(manager);

    // The manager reference below is usable only while the guarded pointer still holds, so a
    // manager freed during the row has to end the test here.
    ASSERT_TRUE(held.Manager) << row.Name;
    EXPECT_EQ(row.Told, user.Told) << row.Name;
    std::vector<std::string> left;
    for (int i = 0; i < manager.PackageCount(); ++i)
      left.push_back(manager.Packages(i)->DisplayName());
    EXPECT_EQ(row.Left, left) << row.Name;
    // Package and archive must share one fate: for each name either both are still there or both
    // are gone. A nested removal that dropped only one of them shows up as a mismatch.
    for (const char* name : {"Hud", "Level", "Menu"})
      EXPECT_EQ(manager.GetPackage(name) != nullptr, manager.ArchiveReferences().ArchiveExists(name)) << row.Name;
    manager.RemoveUser(&user);
  }
}

// A user that raises stops a package's removal; the package can be removed
// again afterwards.
TEST_F(AssetPackage, ARemovalAUserStoppedCanBeDoneAgain)
{
  struct TUser : IKarvonaAssetsManagerUser
  {
    bool Raise = true;
    void AssetsPackageRemoved(TKarvonaAssetsPackage&) override
    {
      // std::exchange returns the old flag and clears it in one step, so the first telling raises
      // and the second goes through.
      if (std::exchange(Raise, false))
        throw Exception("not now");
    }
    void AssetsManagerFreed(TKarvonaAssetsManager&) override {}
  } user;
  FManager.AddEmptyPackage("Level");
  FManager.AddUser(&user);
  EXPECT_THROW(FManager.RemovePackage("Level"), Exception);
  // The raise must leave the package listed and not marked as going. A request for a package
  // already being removed is ignored, as the rows of the test above show, so a mark left behind
  // would turn the second RemovePackage into a call without effect.
  ASSERT_EQ(1, FManager.PackageCount());
  FManager.RemovePackage("Level");
  EXPECT_EQ(0, FManager.PackageCount());
  FManager.RemoveUser(&user);
}

// A package's reload may tell a handler that removes another package: the
// refresh goes on without it.
TEST_F(AssetPackage, RefreshSkipsAPackageAHandlerRemoved)
{
  TKarvonaAssetsPackage* first = FManager.AddEmptyPackage("first");
  first->SetFilename(FDir / "first.pack");
  TKarvonaAssetsPackage* second = FManager.AddEmptyPackage("second");
  second->SetFilename(FDir / "second.pack");
  int secondLoads = 0;
  // The handlers are attached after both file names are set, so events from SetFilename can
  // neither remove the second package early nor add to its count. Only the loads of the Refresh
  // below are seen.
  first->OnModifyBefore = [this](TObject*, TKarvonaPackageEvent e, TObject*) {
    if (e == TKarvonaPackageEvent::PackageLoad)
      FManager.RemovePackage("second");
  };
  second->OnModifyBefore = [&secondLoads](TObject*, TKarvonaPackageEvent e, TObject*) {
    secondLoads += e == TKarvonaPackageEvent::PackageLoad ? 1 : 0;
  };

  FManager.Refresh();

  ASSERT_EQ(1, FManager.PackageCount());
  EXPECT_EQ(first, FManager.Packages(0));
  // The first package's load removes the second before its turn comes, so the second must not have
  // begun a load at all; starting one and dropping it would count here.
  EXPECT_EQ(0, secondLoads);
}

TEST_F(AssetPackage, GroupManifestTextIsExact)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaArchiveReference& archive = package->GetArchive();
  package->GetGroup(0)->WriteToArchive(archive);
  // The whole text is compared, so the order of the keys is part of the format as well. Slashes in
  // the path value are escaped as \/, and the class name carries its unit in front.
  EXPECT_EQ("{\"Id\":0,\"Descr\":\"MODEL\",\"Version\":\"1.3\",\"AssetClass\":\"Karvona.AssetsManager."
            "TKarvonaModelAsset\",\"path\":\"MODEL\\/group.json\"}",
            EntryText(archive, "MODEL/group.json"));
}

// File names are stored URL-encoded in UTF-8: the space becomes + and ä, the bytes C3 A4, becomes
// %C3%A4. The braces of the id stay as they are, in the value and in the entry's path.
TEST_F(AssetPackage, AssetManifestsMatchHandWrittenTexts)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaArchiveReference& archive = package->GetArchive();
  TKarvonaAsset* misc = package->GetGroup(4)->AddEmptyAsset(kGuidA);
  misc->SetFilename("wood grain ä.txt");
  misc->SetExtension(".txt");
  misc->WriteToArchive(archive, "MISC");
  EXPECT_EQ("{\"Type\":\"Karvona.AssetsManager.TKarvonaMiscAsset\",\"Id\":\"{11111111-2222-3333-4444-555555555555}\","
            "\"Version\":\"1.3\",\"Filename\":\"wood+grain+%C3%A4.txt\",\"Extension\":\".txt\","
            "\"path\":\"MISC\\/{11111111-2222-3333-4444-555555555555}\\/asset.json\"}",
            EntryText(archive, "MISC/{11111111-2222-3333-4444-555555555555}/asset.json"));

  // The extension is not derived from the file name: it was never set here, so it is written empty
  // although the name ends in .jpg. A texture also writes OriginalFilename, which the other
  // asset's manifest lacks.
  TKarvonaAsset* texture = package->GetGroup(1)->AddEmptyAsset(kGuidT);
  texture->SetFilename("wood grain ä.jpg");
  auto json = texture->ToJSON();
  // The path key comes from the entry name given to WriteManifest and not from the asset, which is
  // why the made-up folder x appears in the expected text.
  WriteManifest(archive, *json, "TEXTURE/x/asset.json");
  EXPECT_EQ("{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\",\"Id\":\"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\","
            "\"Version\":\"1.3\",\"Filename\":\"wood+grain+%C3%A4.jpg\",\"Extension\":\"\","
            "\"OriginalFilename\":\"wood+grain+%C3%A4.jpg\",\"path\":\"TEXTURE\\/x\\/asset.json\"}",
            EntryText(archive, "TEXTURE/x/asset.json"));

  // The package has no file name, so its archive is the in-memory kind and the cast holds. A
  // separate zip reader goes over the same bytes from position 0 and checks how each entry was
  // packed, which the archive's own reads would not show.
  auto& memory = static_cast<TKarvonaInMemoryArchiveReference&>(archive).Stream();
  TKarvonaZipFile zip;
  memory.SetPosition(0);
  zip.Open(memory, TZipMode::zmRead);
  for (const TZipHeader& h : zip.FileInfos())
    EXPECT_EQ(zcDeflate, h.CompressionMethod);
  zip.Close();
}

TEST_F(AssetPackage, RoundTripThroughFileKeepsGroupsAssetsAndContent)
{
  const std::string png = FDir / "wood grain ä.png";
  WritePng(png, 5, 3);
  const std::string txt = FDir / "notes.txt";
  WriteFile(txt, Bytes("plain notes"));
  const std::string saved = FDir / "saved.pack";
  std::shared_ptr<TModelDef> def = MakeUmlautModel();
  // The ids are kept as text, because they are needed twice later on: to find the assets in the
  // loaded package and to build the name of the model's archive entry.
  std::string modelGuid, textureGuid, miscGuid;
  std::vector<uint32_t> pixels;
  {
    TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("In-Memory");
    auto* model = static_cast<TKarvonaModelAsset*>(package->GetGroup(0)->AddEmptyAsset("c.dae", false));
    model->SetModel(def);
    TKarvonaAsset* texture = model->GetSubAssetFromFile(1, png);
    TKarvonaAsset* misc = package->AddAssetFromFile(txt);
    modelGuid = GUIDToString(model->Id());
    textureGuid = GUIDToString(texture->Id());
    miscGuid = GUIDToString(misc->Id());
    pixels = Pixels(*static_cast<TKarvonaTextureAsset*>(texture)->Bitmap());
    package->SaveToFile(saved);
  }
  fs::remove(png); // the copy must come from the archive

  // A second manager with its own archive registry reads the file, so nothing the first manager
  // still holds in memory can stand in for content missing from the file.
  TKarvonaAssetsManager other;
  TKarvonaAssetsPackage* loaded = other.LoadPackageFromFile(saved);
  EXPECT_EQ("saved.pack", loaded->DisplayName());
  ASSERT_EQ(10, loaded->GroupCount());
  auto* model = dynamic_cast<TKarvonaModelAsset*>(loaded->GetGroup(0)->FindAsset(StringToGUID(modelGuid)));
  ASSERT_NE(nullptr, model);
  EXPECT_EQ("c.dae", model->Filename());
  // The asset keeps the name c.dae it was added under, while the extension tells what its data
  // really is: the model is stored as KMF.
  EXPECT_EQ(".kmf", model->Extension());
  ASSERT_TRUE(model->Model());
  // Equal to the same definition read straight through the KMF loader.
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(TKarvonaKMFFormat::JSONFormat);
  exporter.SetOptions({});
  TBytesStream original;
  exporter.SaveToStream(*def, original);
  original.SetPosition(0);
  // The definition is exported and loaded once more without any package. Comparing with that
  // result, and not with the original definition, leaves out whatever the KMF format itself may
  // change and shows only what the package does to the model.
  auto direct = TKarvonaLoader::LoadUndefinedModelDefFromStream(original, nullptr, "c.kmf", "");
  EXPECT_EQ(KmfBody(*direct), KmfBody(*model->Model()));
  auto* texture = dynamic_cast<TKarvonaTextureAsset*>(model->GetSubGroup(1)->FindAsset(StringToGUID(textureGuid)));
  ASSERT_NE(nullptr, texture);
  EXPECT_EQ("wood grain ä.png", texture->Filename());
  EXPECT_EQ(pixels, Pixels(*texture->Bitmap()));
  auto* misc = dynamic_cast<TKarvonaMiscAsset*>(loaded->GetGroup(4)->FindAsset(StringToGUID(miscGuid)));
  ASSERT_NE(nullptr, misc);
  EXPECT_EQ(".txt", misc->Extension());
  TBytesStream copy;
  // A count of 0 makes CopyFrom take the whole source from its start, wherever the stream's
  // position was.
  copy.CopyFrom(misc->Stream(), 0);
  EXPECT_EQ(Bytes("plain notes"), TBytes(copy.Bytes().begin(), copy.Bytes().begin() + copy.Size()));

  // The model's data entry: a KMF with format 1 (JSON) and no options.
  TKarvonaArchiveReference& archive = loaded->GetArchive();
  TBytesStream kmf;
  TZipHeader header;
  // The data lies beside the manifest in the folder named by the asset's id, under the asset's
  // file name. The entry is therefore called c.dae although its bytes are KMF.
  archive.ReadToStream("MODEL/" + modelGuid + "/c.dae", &kmf, header);
  EXPECT_EQ(1, Get32(kmf.Bytes(), 24));
  EXPECT_EQ(0, kmf.Bytes()[28]);
}

TEST_F(AssetPackage, GroupsFollowArchiveOrderAndIdsStillFindTheirGroup)
{
  const std::string saved = FDir / "order.pack";
  {
    TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("src");
    TKarvonaArchiveReference& archive = package->GetArchive();
    package->GetGroup(1)->WriteToArchive(archive);
    package->GetGroup(0)->WriteToArchive(archive);
    package->SaveToFile(saved);
  }
  // Rebuild with TEXTURE's entries first.
  TKarvonaAssetsManager other;
  // The archive is written by hand, since the order of its entries is the point: TEXTURE's
  // manifest comes before MODEL's, the reverse of the standard order.
  TKarvonaArchiveReference* file = other.ArchiveReferences().CreateArchiveByFilename(FDir / "t.pack");
  TBytesStream text(Bytes("{\"Id\":1,\"Descr\":\"TEXTURE\",\"AssetClass\":\"Karvona.AssetsManager.TKarvonaTextureAsset\"}"));
  file->AddFromStream(text, "TEXTURE/group.json");
  TBytesStream model(Bytes("{\"Id\":0,\"Descr\":\"MODEL\",\"AssetClass\":\"Karvona.AssetsManager.TKarvonaModelAsset\"}"));
  file->AddFromStream(model, "MODEL/group.json");
  // Gives back the reference that came with creating the archive, so the file is no longer held by
  // this code when the package is loaded from it.
  file->DecRef();

  TKarvonaAssetsPackage* loaded = other.LoadPackageFromFile(FDir / "t.pack");
  // The archive names only two groups; the load adds the eight missing ones behind them in
  // standard order. TEXTURE and MODEL thus take positions 0 and 1, AUDIO follows at 2 and SKILLS
  // ends at 9.
  ASSERT_EQ(10, loaded->GroupCount());
  TLogCapture log;
  // Number 0 is MODEL's id, yet position 0 holds TEXTURE. The look-up notices the mismatch, logs
  // it and still answers with the group the id stands for, so callers may go on using the standard
  // numbers whatever the archive's order.
  EXPECT_EQ("MODEL", loaded->GetGroup(0)->DisplayName());
  EXPECT_EQ(std::vector<std::string>{"invalid group id <> name correlation found for \"MODEL\""}, log.Lines());
  EXPECT_EQ(0, loaded->GetGroupIndex("TEXTURE"));
  EXPECT_EQ(1, loaded->GetGroupIndex("MODEL"));
  EXPECT_EQ(2, loaded->GetGroupIndex("AUDIO"));
  EXPECT_EQ(9, loaded->GetGroupIndex("SKILLS"));

  // The log's sink is a game's code: one that frees the package leaves the
  // look-up with no group.
  const TGuarded<TKarvonaAssetsPackage> going(loaded);
  // The mismatch is logged in the middle of the look-up, so the sink runs before the group is
  // returned. Handing out a group of the freed package would give the caller a dangling pointer;
  // the look-up has to answer null.
  const TLogSink previous = Log.SetSink([&](const std::string&) {
    if (going)
      going->Free();
  });
  EXPECT_EQ(nullptr, loaded->GetGroup(0));
  (void)Log.SetSink(previous);
  EXPECT_FALSE(going);

  // A model load into the package looks its asset up there first: a sink
  // that frees the package then refuses the load.
  WriteModelFile(FDir / "cube.kmf");
  TBytesStream kmf(ReadFile(FDir / "cube.kmf"));
  // The package above is gone, so the same file is loaded again. Its groups are still out of
  // order, which makes the model's look-up in group 0 log once more and so reach the sink below.
  const TGuarded<TKarvonaAssetsPackage> loadingInto(other.LoadPackageFromFile(FDir / "t.pack"));
  (void)Log.SetSink([&](const std::string&) {
    if (loadingInto)
      loadingInto->Free();
  });
  TKarvonaLoaderKMF loader;
  EXPECT_EQ("model \"cube.kmf\" not loaded: a handler freed its package", MessageOf([&] {
              (void)loader.LoadModelDefFromStream(kmf, TKarvonaLoadOptions("cube.kmf", loadingInto.Get(), nullptr));
            }));
  (void)Log.SetSink(previous);
  EXPECT_FALSE(loadingInto);
}

TEST_F(AssetPackage, LookupErrorsAndDuplicates)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  // Number 12 lies beyond the ten groups and is refused with an error. The number itself appears
  // in the message where a group name would stand.
  EXPECT_EQ("invalid group name \"12\" for asset \"x.png\"",
            MessageOf([&] { package->GetAssetFromFile(12, "x.png"); }));
  EXPECT_EQ("no valid asset group for this media type found: a.xyz [\".xyz\"]",
            MessageOf([&] { package->AddAssetFromFile("a.xyz"); }));

  TKarvonaAssetsGroup* misc = package->GetGroup(4);
  std::unique_ptr<TKarvonaAsset> first(new TKarvonaMiscAsset(misc));
  first->SetId(kGuidA);
  first->SetFilename("first.txt");
  ASSERT_TRUE(misc->AddAsset(first));
  std::unique_ptr<TKarvonaAsset> second(new TKarvonaMiscAsset(misc));
  second->SetId(kGuidA);
  second->SetFilename("second.txt");
  TLogCapture log;
  // The id alone decides what a duplicate is: second.txt has another name but the same id, so it
  // is turned away. This is reported by a false result and a log line, not by an error, and the
  // asset that was there first stays.
  EXPECT_FALSE(misc->AddAsset(second));
  EXPECT_EQ(std::vector<std::string>{"asset \"second.txt\" already exists in group \"MISC\" - could be an asset "
                                     "loaded implicitly by another asset (maybe a texture autoloaded by a model)"},
            log.Lines());
  EXPECT_EQ("first.txt", misc->FindAsset(kGuidA)->Filename());

  // A group accepts only the class it was set up with. Unlike a duplicate, an asset of another
  // class is a mistake of the caller and raises.
  TKarvonaAssetsGroup streams(package, nullptr, TKarvonaAssetClass::Of<TKarvonaStreamAsset>());
  std::unique_ptr<TKarvonaAsset> audio(new TKarvonaAudioAsset(&streams));
  EXPECT_EQ("failed to add existing asset - invalid group class Karvona.AssetsManager.TKarvonaStreamAsset <> "
            "Karvona.AssetsManager.TKarvonaAudioAsset",
            MessageOf([&] { streams.AddAsset(audio); }));
}

TEST_F(AssetPackage, ManagerKeepsTheLevelOfDetail)
{
  using L = TKarvonaLevelOfDetail;
  EXPECT_EQ(L::LowQuality, FManager.LOD());
  // The level starts as LowQuality, so the list visits the others first and returns to it last;
  // that way each step is a real change.
  for (L lod : {L::MediumQuality, L::HighQuality, L::ExcellentQuality, L::LowQuality})
  {
    FManager.SetLOD(lod);
    EXPECT_EQ(lod, FManager.LOD());
  }
}

TEST_F(AssetPackage, AddAssetFromFileNeedsTheGroupOfTheFilesKind)
{
  // The group named after the kind holds another class: no group takes the
  // file and none of its kind can be added.
  for (const char* className : {"TNoSuchAsset", "TKarvonaMiscAsset"})
  {
    TKarvonaAssetsPackage* package = FManager.AddEmptyPackage(className);
    package->GetGroup(1)->SetAssetClassName(className);
    // The wording tells two cases apart. An extension of no known kind, such as .xyz, gives
    // "found"; a known kind whose group does not hold the matching class gives "added". No a.png
    // is written here, so the refusal must come before any read of the file.
    EXPECT_EQ("no valid asset group for this media type added: a.png [\".png\"]",
              MessageOf([&] { package->AddAssetFromFile("a.png"); }))
      << className;
    EXPECT_EQ(0, package->GetGroup(1)->Count());
  }
}

TEST_F(AssetPackage, LogIndentsAndAddEmptyAssetEvents)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  std::vector<std::pair<TKarvonaPackageEvent, TObject*>> before, after;
  package->OnModifyBefore = [&](TObject*, TKarvonaPackageEvent e, TObject* item) { before.emplace_back(e, item); };
  package->OnModifyAfter = [&](TObject*, TKarvonaPackageEvent e, TObject* item) { after.emplace_back(e, item); };
  TKarvonaAsset* model = package->GetGroup(0)->AddEmptyAsset(kGuidA);
  ASSERT_EQ(1u, before.size());
  EXPECT_EQ(TKarvonaPackageEvent::AssetAdd, before[0].first);
  // Before the add there is no asset to show yet, so the handler gets a null item; only the event
  // after the add carries the new asset. Handlers of the earlier event must be ready for null.
  EXPECT_EQ(nullptr, before[0].second);
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(model, after[0].second);

  model->SetFilename("c.dae");
  const std::string log = package->Log();
  // The indent grows with the depth: 4 spaces for a group, 8 for its asset and 16 for the asset's
  // own sub-groups. The brackets after c.dae are empty, as no extension was set. Only this stretch
  // is searched for, since the log holds the other groups too.
  EXPECT_NE(std::string::npos, log.find("\r\n    MODEL (TKarvonaModelAsset)\r\n        c.dae ()\r\n                MODEL ("));
}

TEST_F(AssetPackage, CraftedManifestsOpenNoOutsideFile)
{
  const std::string outside = FDir / "x.png";
  const std::string pack = FDir / "bad.pack";
  struct Case
  {
    std::string Manifest;
  };
  // Each manifest fails in its own way: a class that is no asset, a name that decodes to ../x.png,
  // one that decodes to the absolute /abs/x.png, and text that is not JSON. The names are
  // percent-encoded, %2F being the slash, so a check made before decoding would miss them.
  const std::vector<Case> cases = {
    {"{\"Type\":\"System.Classes.TComponent\",\"Id\":\"{11111111-2222-3333-4444-555555555555}\",\"Filename\":\"x.png\"}"},
    {"{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\",\"Id\":\"{11111111-2222-3333-4444-555555555555}\","
     "\"Filename\":\"..%2Fx.png\"}"},
    {"{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\",\"Id\":\"{11111111-2222-3333-4444-555555555555}\","
     "\"Filename\":\"%2Fabs%2Fx.png\"}"},
    {"not json at all"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.Manifest);
    // Every case starts without the previous pack, so only its own three entries are in the
    // archive.
    fs::remove(pack);
    {
      TKarvonaArchiveReferences registry;
      TKarvonaArchiveReference* file = registry.CreateArchiveByFilename(pack);
      TBytesStream group(
        Bytes("{\"Id\":1,\"Descr\":\"TEXTURE\",\"AssetClass\":\"Karvona.AssetsManager.TKarvonaTextureAsset\"}"));
      file->AddFromStream(group, "TEXTURE/group.json");
      TBytesStream asset(Bytes(c.Manifest));
      file->AddFromStream(asset, "TEXTURE/{11111111-2222-3333-4444-555555555555}/asset.json");
      TBytesStream data(Bytes("data"));
      file->AddFromStream(data, "TEXTURE/{11111111-2222-3333-4444-555555555555}/x.png");
      file->DecRef();
    }
    const TBytes before = ReadFile(pack);
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* loaded = manager.LoadPackageFromFile(pack);
    // A bad asset manifest does not fail the whole load: the package opens and its TEXTURE group
    // is there, but the asset is left out. The data entry x.png beside the manifest must not end
    // up on disk, and the pack must not be rewritten.
    EXPECT_EQ(0, loaded->GetGroup("TEXTURE")->Count());
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(before, ReadFile(pack));
  }
}

TEST_F(AssetPackage, MalformedGuidFailsTheLoadAndChangesNothing)
{
  const std::string pack = FDir / "guid.pack";
  {
    TKarvonaArchiveReferences registry;
    TKarvonaArchiveReference* file = registry.CreateArchiveByFilename(pack);
    TBytesStream group(Bytes("{\"Id\":4,\"Descr\":\"MISC\",\"AssetClass\":\"Karvona.AssetsManager.TKarvonaMiscAsset\"}"));
    file->AddFromStream(group, "MISC/group.json");
    TBytesStream asset(Bytes("{\"Type\":\"Karvona.AssetsManager.TKarvonaMiscAsset\",\"Id\":\"{nope}\",\"Filename\":\"a.txt\"}"));
    file->AddFromStream(asset, "MISC/g/asset.json");
    TBytesStream data(Bytes("data"));
    file->AddFromStream(data, "MISC/g/a.txt");
    file->DecRef();
  }
  const TBytes before = ReadFile(pack);
  TKarvonaAssetsManager manager;
  // Here the id cannot be read as a GUID, and unlike the bad manifests in the test above this
  // error leaves the load. The pack must still be byte for byte what it was before.
  EXPECT_THROW(manager.LoadPackageFromFile(pack), EConvertError);
  EXPECT_EQ(before, ReadFile(pack));
}

TEST_F(AssetPackage, ReadOnlyFolderLoadsAndBytesStayTheSame)
{
  const std::string folder = FDir / "ro";
  fs::create_directory(folder);
  const std::string pack = folder + "/p.pack";
  {
    TKarvonaAssetsManager writer;
    TKarvonaAssetsPackage* package = writer.AddEmptyPackage("w");
    package->GetArchive();
    package->GetGroup(4)->GetAssetFromStream("a.txt", nullptr, false);
    auto* model = static_cast<TKarvonaModelAsset*>(package->GetGroup(0)->AddEmptyAsset("c.dae", false));
    model->SetModel(MakeUmlautModel());
    package->SaveToFile(pack);
  }
  // Without write permission on the folder no new file can be made beside the pack. The pack's own
  // bytes are compared as well, because a write into the existing file would not need that
  // permission.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const TBytes before = ReadFile(pack);
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* loaded = manager.LoadPackageFromFile(pack);
  // The asset was added with a null stream, so it has no data, but its manifest is enough to bring
  // it back on load.
  EXPECT_EQ(1, loaded->GetGroup(4)->Count());
  EXPECT_NE(nullptr, loaded->FindAsset("a.txt", false));
  // Reading the model hands it its definition (SetModel), which must not
  // write the asset back.
  ASSERT_EQ(1, loaded->GetGroup(0)->Count());
  auto* model = static_cast<TKarvonaModelAsset*>(loaded->GetGroup(0)->Assets()[0]);
  EXPECT_TRUE(model->Model());
  // A blank asset's size plus two bytes for each character of the name, 10 for c.dae, would be the
  // size without any model. The result has to be larger, so the definition itself is counted.
  EXPECT_GT(model->GetSize(), TKarvonaAsset().GetSize() + 2 * static_cast<int64_t>(model->Filename().size()));
  EXPECT_EQ(before, ReadFile(pack));
  // Write permission is put back so that the folder's content can be deleted when the fixture goes
  // away.
  fs::permissions(folder, fs::perms::owner_all);
}
} // namespace

namespace
{
// The macro stands for the folder with its closing slash, so {docs}p.pack becomes /docs/p.pack.
// Its case does not matter and backslashes turn into slashes. An unknown macro is left in place
// but comes out in upper case: {x} becomes {X}.
TEST_F(AssetPackage, PathMacrosExpand)
{
  setenv("XDG_DOCUMENTS_DIR", "/docs", 1);
  EXPECT_EQ("/docs/folder/p.pack", TKarvonaAssetsPackage::ExpandPath("{DOCS}folder\\p.pack"));
  EXPECT_EQ("/docs/p.pack", TKarvonaAssetsPackage::ExpandPath("{docs}p.pack"));
  EXPECT_EQ("{X}/{Y}/p", TKarvonaAssetsPackage::ExpandPath("{x}/{y}/p"));
  // The environment belongs to the whole process, so the variable must not stay set for the tests
  // that run after this one.
  unsetenv("XDG_DOCUMENTS_DIR");
}

TEST_F(AssetPackage, FilenameInAFolderWithoutWriteAccessIsRefusedAtOnce)
{
  // The tests may run with every permission: a folder below a plain file, a
  // missing folder and a probe file already there fail all the same.
  WriteFile(FDir / "plain", TBytes{1});
  fs::create_directory(FDir / "busy");
  WriteFile(FDir / "busy/chk.tmp", TBytes{1});
  // SetFilename tests a folder by making a probe file, chk.tmp, in it. Each of the three folders
  // defeats that in another way: no folder can exist below a file, missing is not there, and in
  // busy the probe's name is taken.
  for (const std::string& folder : {FDir / "plain/", FDir / "missing/", FDir / "busy/"})
  {
    TKarvonaAssetsPackage* package = FManager.AddEmptyPackage(folder);
    EXPECT_EQ("Failed to read/write package - missing write-access in folder: " + folder,
              MessageOf([&] { package->SetFilename(folder + "p.pack"); }));
    // The refusal comes before the package changes: it keeps its empty file name and has opened no
    // archive, so another name can be tried on it.
    EXPECT_EQ("", package->Filename());
    EXPECT_FALSE(package->HasArchive()) << "nothing loaded";
  }
  EXPECT_TRUE(fs::exists(FDir / "busy/chk.tmp")) << "someone else's file stays";

  TKarvonaAssetsPackage* writable = FManager.AddEmptyPackage("w");
  writable->SetFilename(FDir / "w.pack");
  EXPECT_FALSE(fs::exists(FDir / "chk.tmp")) << "the probe is gone again";
}

// Naming a file that does not exist yet is no error. The package loads as an empty one with the
// ten standard groups, and the disk stays untouched until an asset is stored.
TEST_F(AssetPackage, FilenameInExistingFolderLoadsWithoutCreatingTheFile)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  const std::string name = FDir / "new.pack";
  package->SetFilename(name);
  EXPECT_EQ(name, package->Filename());
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(10, package->GroupCount());
  package->GetAssetFromStream(4, "a.txt", nullptr);
  EXPECT_TRUE(fs::exists(name)); // the first write makes it
}
} // namespace

TEST_F(AssetPackage, OwnerLookupsFindOrImportInTheOwnersSubGroup)
{
  const std::string png = FDir / "wood.png";
  WritePng(png, 2, 2);
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAsset* owner = package->GetGroup(0)->AddEmptyAsset("c.dae", false);

  EXPECT_FALSE(package->AssetExists(png));
  // With no owner the look-up works on the package's own groups, and a file not found there is
  // imported.
  TKarvonaAsset* shared = package->GetOwnerAssetFromFile(nullptr, 1, png);
  EXPECT_EQ(package->GetGroup(1)->Assets(), std::vector<TKarvonaAsset*>{shared});
  EXPECT_TRUE(package->AssetExists("/elsewhere/wood.png")) << "the file-name part is compared";

  // With an owner only its sub-group is searched. The package's TEXTURE group already holds the
  // same file, yet the owner gets an asset of its own, so the two can be removed independently.
  TKarvonaAsset* own = package->GetOwnerAssetFromFile(owner, 1, png);
  EXPECT_NE(own, shared);
  EXPECT_EQ(owner->GetSubGroup(1)->Assets(), std::vector<TKarvonaAsset*>{own});
  EXPECT_EQ(package->GetOwnerAssetFromFile(owner, 1, png), own) << "found, not imported again";
  EXPECT_EQ(package->GetOwnerAssetFromId(owner, 1, own->Id()), own);

  TBytesStream notes(Bytes("notes"));
  TKarvonaAsset* misc = package->GetOwnerAssetFromStream(owner, 4, "n.txt", &notes);
  EXPECT_EQ(owner->GetSubGroup(4)->Assets(), std::vector<TKarvonaAsset*>{misc});
  TBytesStream more(Bytes("more"));
  EXPECT_EQ(package->GetOwnerAssetFromStream(nullptr, 4, "m.txt", &more)->Group(), package->GetGroup(4));

  // Number 12 fits neither a group nor a sub-group. All the look-ups report it in the same form,
  // naming what was asked for: the file as it was given, the stream's name or the id in braces.
  const struct
  {
    std::function<void()> Lookup;
    std::string Message;
  } failures[] = {
      {[&] { package->GetOwnerAssetFromFile(owner, 12, png); }, "invalid group name \"12\" for asset \"" + png + "\""},
      {[&] { package->GetOwnerAssetFromStream(owner, 12, "s.txt", &notes); },
       "invalid group name \"12\" for asset \"s.txt\""},
      {[&] { package->GetOwnerAssetFromId(owner, 12, kGuidA); },
       "invalid group name \"12\" for asset \"{11111111-2222-3333-4444-555555555555}\""},
      {[&] { package->GetOwnerAssetFromStream(nullptr, 12, "s.txt", &notes); },
       "invalid group name \"12\" for asset \"s.txt\""},
  };
  for (const auto& f : failures)
    EXPECT_EQ(f.Message, MessageOf(f.Lookup));

  package->ClearGroup(1, false);
  EXPECT_EQ(0, package->GetGroup(1)->Count());
  EXPECT_EQ(1, owner->GetSubGroup(1)->Count()) << "sub-groups are not the package's groups";
  package->ClearGroup(99, false); // no such group: nothing
}

TEST_F(AssetPackage, AssetFromFileByGroupName)
{
  const std::string png = FDir / "wood.png";
  WritePng(png, 2, 2);
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  // An unknown group name gives null, whereas an unknown group number raises; callers that pass
  // names have to check the result.
  EXPECT_EQ(nullptr, package->GetAssetFromFile(std::string("NOPE"), png));
  TKarvonaAsset* texture = package->GetAssetFromFile(std::string("TEXTURE"), png);
  ASSERT_NE(nullptr, texture);
  EXPECT_EQ(package->GetGroup(1), texture->Group());

  // The name is found at a position whose id check answers with another
  // group (2) or with none (1).
  TKarvonaAssetsPackage* reordered = FManager.AddEmptyPackage("r");
  reordered->Clear(false);
  reordered->AddGroup(TKarvonaAssetClass::Of<TKarvonaTextureAsset>());
  // Only TEXTURE exists, at position 0. The name is found there, but number 0 stands for MODEL,
  // which the package lacks, so the check gets no group and the message ends in (1).
  EXPECT_EQ("invalid group name \"TEXTURE\" for asset \"a.png\" (1)",
            MessageOf([&] { reordered->GetAssetFromFile(std::string("TEXTURE"), "a.png"); }));
  reordered->Initialize(); // MODEL now follows TEXTURE
  // Initialize has added the missing groups behind TEXTURE. Number 0 now leads to MODEL at
  // position 1, which is not the group found by name, so the message ends in (2).
  EXPECT_EQ("invalid group name \"TEXTURE\" for asset \"a.png\" (2)",
            MessageOf([&] { reordered->GetAssetFromFile(std::string("TEXTURE"), "a.png"); }));
}

TEST_F(AssetPackage, SubGroupAndSubAssetOperations)
{
  const std::string png = FDir / "wood.png";
  WritePng(png, 2, 2);
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAsset* owner = package->GetGroup(0)->AddEmptyAsset("c.dae", false);
  TKarvonaAssetsGroup* textures = owner->GetSubGroup(1);

  EXPECT_EQ(1, owner->GetSubGroupIndex("TEXTURE"));
  EXPECT_EQ(-1, owner->GetSubGroupIndex("TEXTURES"));
  EXPECT_EQ(1, owner->GetSubGroupIndex(textures));
  // A group is looked up by identity, not by name: the package's TEXTURE group has the same name
  // as the owner's sub-group but is not one of them.
  EXPECT_EQ(-1, owner->GetSubGroupIndex(package->GetGroup(1)));
  EXPECT_EQ(textures, owner->GetSubGroupByExtension(".PNG"));
  EXPECT_EQ(nullptr, owner->GetSubGroupByExtension(".xyz"));

  EXPECT_FALSE(owner->SubAssetExists(png, false));
  TKarvonaAsset* added = owner->AddSubAssetFromFile(png);
  EXPECT_EQ(textures, added->Group());
  // Adding the same file twice gives back the asset that is already there, so callers need not ask
  // first.
  EXPECT_EQ(added, owner->AddSubAssetFromFile(png));
  EXPECT_EQ(added, owner->FindSubAsset("/elsewhere/wood.png", false));
  EXPECT_EQ(nullptr, owner->FindSubAsset(png, true)) << "strict: the stored name is the file-name part";
  EXPECT_TRUE(owner->SubAssetExists("wood.png", true));
  EXPECT_EQ(added, owner->GetSubAssetFromId(1, added->Id()));
  // The id exists, but under sub-group 1. A look-up by id searches only the sub-group it is given
  // and answers null for the others.
  EXPECT_EQ(nullptr, owner->GetSubAssetFromId(2, added->Id()));
  TBytesStream notes(Bytes("notes"));
  EXPECT_EQ(owner->GetSubGroup(4), owner->GetSubAssetFromStream(4, "n.txt", &notes)->Group());

  EXPECT_EQ("no valid asset subgroup for this media type found: a.xyz [\".xyz\"]",
            MessageOf([&] { owner->AddSubAssetFromFile("a.xyz"); }));
  EXPECT_EQ("invalid group name \"12\" for asset \"{11111111-2222-3333-4444-555555555555}\"",
            MessageOf([&] { owner->GetSubAssetFromId(12, kGuidA); }));
  EXPECT_EQ("invalid group name \"12\" for asset \"n.txt\"",
            MessageOf([&] { owner->GetSubAssetFromStream(12, "n.txt", &notes); }));

  owner->ClearSubGroup(1);
  EXPECT_EQ(0, textures->Count());
  owner->ClearSubGroup(42); // none: nothing
  // Number 9 is SKILLS, and PREFAB goes by its name. The unknown name and number 42 are passed
  // over, so ten sub-groups become eight.
  owner->RemoveSubGroup(9);
  owner->RemoveSubGroup("PREFAB");
  owner->RemoveSubGroup("NOPE");
  owner->RemoveSubGroup(42);
  EXPECT_EQ(8, owner->SubGroupCount());
  EXPECT_EQ(-1, owner->GetSubGroupIndex("SKILLS"));

  // A missing sub-group of the file's kind is added; a sub-group that holds
  // the kind's name with another class cannot take it.
  owner->RemoveSubGroup("TEXTURE");
  // With TEXTURE removed, seven sub-groups are left at positions 0 to 6, so the one made for this
  // file is appended at 7. It is a new group: the textures pointer from above must not be used
  // from here on.
  TKarvonaAsset* again = owner->AddSubAssetFromFile(png);
  EXPECT_EQ("TEXTURE", again->Group()->DisplayName());
  EXPECT_EQ(7, owner->GetSubGroupIndex(again->Group()));
  again->Group()->SetAssetClassName("TKarvonaMiscAsset");
  EXPECT_EQ("no valid asset subgroup for this media type added: b.png [\".png\"]",
            MessageOf([&] { owner->AddSubAssetFromFile("b.png"); }));
}

TEST_F(AssetPackage, ManifestPathsAndGroupOwners)
{
  EXPECT_EQ("MODEL/{A}/asset.json", TKarvonaAsset::GetJSONPath("MODEL/{A}"));
  EXPECT_EQ("MODEL/{A}/TEXTURE/group.json", TKarvonaAssetsGroup::GetJSONPath("MODEL/{A}/TEXTURE"));

  // Sub-group events reach the package of the owner's group.
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAsset* owner = package->GetGroup(0)->AddEmptyAsset("c.dae", false);
  std::vector<TKarvonaPackageEvent> events;
  package->OnModifyAfter = [&](TObject*, TKarvonaPackageEvent e, TObject*) { events.push_back(e); };
  // The sub-group is owned by an asset and not by the package. Its event climbs from the owner
  // asset to that asset's group and from there to the package.
  owner->GetSubGroup(1)->AddEmptyAsset("a.png", false);
  EXPECT_EQ(std::vector<TKarvonaPackageEvent>{TKarvonaPackageEvent::AssetAdd}, events);
  EXPECT_EQ(package, owner->GetSubGroup(1)->Package());

  // A group that reaches no package cannot tell one.
  TKarvonaModelAsset standalone;
  TKarvonaAssetsGroup orphan(nullptr, nullptr, TKarvonaAssetClass::Of<TKarvonaTextureAsset>());
  // The chain to a package can break in two places: the owner asset exists but sits in no group,
  // or the group has no owner at all. Each has its own message.
  const struct
  {
    TKarvonaAssetsGroup* Group;
    std::string Message;
  } cases[] = {
      {standalone.GetSubGroup(1), "Unexpected group collection owner. Asset owner set, but group not assigned"},
      {&orphan, "Unexpected group collection owner. Only package or asset allowed, but not assigned"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(nullptr, c.Group->Package());
    EXPECT_EQ(c.Message, MessageOf([&] { c.Group->AddEmptyAsset("a.png", false); }));
    EXPECT_EQ(c.Message, MessageOf([&] { c.Group->Clear(false); }));
    // Adding and clearing both raise, and the add must fail before it takes anything in, so the
    // group is still empty.
    EXPECT_EQ(0, c.Group->Count());
  }
}

TEST_F(AssetPackage, ModelFilesImportThroughTheirLoaderIntoTheFirstGroup)
{
  const std::string kmf = FDir / "cube.kmf";
  WriteModelFile(kmf);
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  std::vector<std::pair<TKarvonaPackageEvent, TObject*>> after;
  package->OnModifyAfter = [&](TObject*, TKarvonaPackageEvent e, TObject* item) { after.emplace_back(e, item); };
  auto* asset = dynamic_cast<TKarvonaModelAsset*>(package->AddAssetFromFile(kmf));
  ASSERT_NE(nullptr, asset);
  EXPECT_EQ(package->GetGroup(0)->Assets(), std::vector<TKarvonaAsset*>{asset});
  EXPECT_EQ("cube.kmf", asset->Filename());
  ASSERT_TRUE(asset->Model());
  // The link runs both ways: the asset holds the definition and the definition names its asset.
  EXPECT_EQ(asset, asset->Model()->Asset());
  ASSERT_FALSE(after.empty());
  // The read may raise events of its own, so only the last one is fixed: the model's own add comes
  // at the end.
  EXPECT_EQ((std::pair<TKarvonaPackageEvent, TObject*>{TKarvonaPackageEvent::AssetAdd, asset}), after.back());
  EXPECT_TRUE(package->GetArchive().FileExists(asset->GetArchivePath() + "/cube.kmf"));
  EXPECT_EQ(asset, package->GetAssetFromFile(0, kmf)) << "found, not loaded again";
  // A strict import looks for the file-name part the loader filed it under.
  EXPECT_EQ(asset, package->GetGroup(0)->GetAssetFromFile(kmf, true));
  EXPECT_EQ(1, package->GetGroup(0)->Count());

  // Anywhere else the loader's asset is not where the import looks.
  EXPECT_EQ("autocreated asset not found for " + kmf,
            MessageOf([&] { package->GetOwnerAssetFromFile(asset, 0, kmf); }));
}

// A model whose texture names a package asset: its read adds the asset to
// the package the model is imported into, telling the package's handlers,
// a game's code. One that frees the package there ends the import with the
// read's error, and nothing is kept.
TEST_F(AssetPackage, AModelImportWhoseReadFreesThePackageKeepsNothing)
{
  const std::string kmf = FDir / "cube.kmf";
  // The image lies beside the model file under the name the texture's asset carries, so that the
  // read can find it and add the asset.
  WritePng(FDir / "x.png", 2, 2);
  {
    // The model registers the texture's asset without freeing it.
    const TObjectPtr<TKarvonaTextureAsset> texture(new TKarvonaTextureAsset(nullptr));
    texture->SetId(StringToGUID("{00000000-0000-0000-0000-0000000000A1}"));
    texture->SetFilename("x.png");
    auto model = MakeUmlautModel();
    auto material = TMaterialDef::Create(model.get(), "m");
    material->AddTexture(TColorChannelDef::Diffuse, texture.get(), false);
    TKarvonaKMFExporter exporter;
    exporter.SetFormat(TKarvonaKMFFormat::JSONFormat);
    exporter.SetOptions({});
    TBytesStream stream;
    exporter.SaveToStream(*model, stream);
    WriteFile(kmf, TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size()));
  }
  const TGuarded<TKarvonaAssetsPackage> package(FManager.AddEmptyPackage("p"));
  int adds = 0;
  package->OnModifyAfter = [&](TObject*, TKarvonaPackageEvent event, TObject* item) {
    // The conditions are tested from left to right, so adds counts only textures that were added,
    // and the package is freed at the first of them. The event for the model itself would not
    // count.
    if (event == TKarvonaPackageEvent::AssetAdd && dynamic_cast<TKarvonaTextureAsset*>(item) != nullptr && ++adds == 1)
      package->Free();
  };
  TKarvonaAsset* added = nullptr;
  const std::string message = MessageOf([&] { added = package->AddAssetFromFile(kmf); });
  // The message names the handler's step, so the import must have noticed the freed package right
  // there, before touching it again. The error also skips the assignment, which leaves added null.
  EXPECT_EQ("failed to load asset - an AssetAdd handler removed the texture asset, its group or package", message);
  EXPECT_EQ(1, adds) << "the read added the texture's asset";
  EXPECT_FALSE(package) << "the handler freed the package";
  EXPECT_EQ(nullptr, added);
  EXPECT_EQ(0, FManager.PackageCount());
}

// A model's store stamps its manifests and its data file with the clock, a
// hook a game may set: a clock that frees the package at any of those
// stamps ends the store there, and the import reports it.
TEST_F(AssetPackage, AClockThatFreesThePackageWhileAModelIsStoredEndsTheStore)
{
  const std::string kmf = FDir / "cube.kmf";
  WriteModelFile(kmf);
  TGuarded<TKarvonaAssetsPackage> package;
  // freeAt stays 0 during the first import. The counter is raised before it is compared, so it
  // never equals 0 and that run only counts.
  int stamp = 0, freeAt = 0;
  // Declared after the variables its function refers to, so the override is taken back before they
  // are destroyed.
  const TClockOverride clock([&] {
    // Other readings of the clock do not count, only those made while the model's asset is being
    // stored. The order of the tests matters: the guard is empty once the package is freed, and
    // front() needs a group that is not empty.
    const bool storing = package && package->GetGroup(0)->Count() > 0 &&
                         package->GetGroup(0)->Assets().front()->State() == TAssetState::asStoring;
    if (storing && ++stamp == freeAt)
      package->Free();
    return EncodeDate(2026, 1, 2);
  });
  // The stamps of a store no clock interrupts.
  package = FManager.AddEmptyPackage("counted");
  ASSERT_NE(nullptr, package->AddAssetFromFile(kmf));
  const int stamps = stamp;
  EXPECT_GE(stamps, 2) << "the manifests' and the data file's stamps";
  package->Free();
  // One run for each stamp counted above, with the package freed one stamp later each time, so the
  // store is cut short at every place where it reads the clock.
  for (freeAt = 1; freeAt <= stamps; ++freeAt)
  {
    SCOPED_TRACE(freeAt);
    stamp = 0;
    package = FManager.AddEmptyPackage("p");
    // The archive had no file name and is known by its package's name, hence the p in the message.
    // The same error is expected wherever the store is cut off, so no part of it may go on after
    // the package is gone.
    EXPECT_EQ("archive \"p\" closed while it was written: nothing of the write is kept",
              MessageOf([&] { package->AddAssetFromFile(kmf); }));
    EXPECT_FALSE(package);
    EXPECT_EQ(0, FManager.PackageCount());
  }
}

// A texture imported with its image cached decodes the image, which tells
// its change, a call out (the image is the import's own: the switch stands
// in for a game's code there, freeing the object it was shown). The import
// stops with the package or the asset it imports into, and hands out
// nothing.
TEST_F(AssetPackage, ATextureImportWhoseDecodedImageFreesWhatItImportsIntoKeepsNothing)
{
  // The place is named by a piece of Bitmap.cpp's own text, so rewording that statement there
  // means changing this string too.
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "OnChange, *this);");
  const struct
  {
    const char* Name;
    bool IntoAnAddedAsset; // else an add from a stream
    bool FreesThePackage;  // else the asset
  } rows[] = {
    {"an add from a stream, its package freed", false, true},
    {"an added asset's import, its package freed", true, true},
    {"an added asset's import, the asset freed", true, false},
  };
  const TEvent<void()> none;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    const TGuarded<TKarvonaAssetsPackage> package(FManager.AddEmptyPackage("p"));
    const TGuarded<TKarvonaAsset> asset(row.IntoAnAddedAsset ? package->GetGroup(1)->AddEmptyAsset("t.png", false)
                                                             : nullptr);
    TMemoryStream image;
    TBitmap(2, 2).SaveToStream(image);
    // Saving leaves the position at the end of the stream, so it is set back to the start for the
    // import to find the image.
    image.SetPosition(0);
    callout::SetMove(change, 1, "o1");
    // Shown as an engine call out shows it, the latest object shown.
    if (row.FreesThePackage)
      (void)FireEvent(TCallOutSite({package.Get()}, "lib/assets/Shown.cpp", 1), none);
    else
      (void)FireEvent(TCallOutSite({asset.Get()}, "lib/assets/Shown.cpp", 1), none);
    TKarvonaAsset* added = nullptr;
    // The import works on an asset that is already in its group, while the other branch has the
    // group create one. Only that branch returns an asset, so added says something there and stays
    // null here.
    if (row.IntoAnAddedAsset)
      dynamic_cast<TKarvonaTextureAsset&>(*asset).ImportFromStream("t.png", &image, {TAssetImportFlag::Cached});
    else
      added = package->GetAssetFromStream(1, "t.png", &image);
    // The switch goes off before the checks and the clean-up, so that a call out made by these
    // cannot free something as well.
    callout::Off();
    EXPECT_EQ(nullptr, added);
    EXPECT_FALSE(asset);
    // Freeing the package takes its asset along, so the asset is gone in every row, but the
    // package survives where only the asset was freed. It must then no longer list the texture.
    EXPECT_EQ(static_cast<bool>(package), !row.FreesThePackage);
    if (package)
    {
      EXPECT_EQ(nullptr, package->FindAsset("t.png", false));
      package->Free();
    }
    EXPECT_EQ(0, FManager.PackageCount());
  }
}

// A package event shows a game the item it names, as it shows the package:
// the call-out switch's other-object move frees the asset just added there,
// as a handler given it may. The add hands out nothing and the group, which
// stays, holds nothing.
TEST_F(AssetPackage, APackageEventShowsItsItemToTheSwitch)
{
  const TSwitchOff switchOff;
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  // The group is guarded so that the checks below can tell whether it survived before they look
  // into it.
  const TGuarded<TKarvonaAssetsGroup> group(package->GetGroup(4));
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/assets/Karvona.AssetsManager.Package.cpp",
                                 "OnModifyAfter, this, event, item"),
                   1, "o1");
  // The asset is freed after it was added but before the add returns. Passing its pointer on would
  // leave the caller with a dead object, so the result has to be null.
  EXPECT_EQ(group->AddEmptyAsset("d.txt", false), nullptr);
  callout::Off();
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->Assets().empty());
  EXPECT_EQ(FManager.PackageCount(), 1);
}
