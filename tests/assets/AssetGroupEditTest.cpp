// Editing a package's groups after it exists: copying packages and group
// lists, removing groups, naming a group's class, and reloading from file.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/assets/ZipTestSupport.h"

#include <functional>
#include <set>
#include <tuple>

using namespace ziptest;

namespace
{
const TGUID kGuidA = StringToGUID("{11111111-2222-3333-4444-555555555555}");

using TEvents = std::vector<std::pair<TKarvonaPackageEvent, TObject*>>;

class AssetGroupEdit : public ZipTest
{
protected:
  void Record(TKarvonaAssetsPackage& package)
  {
    package.OnModifyBefore = [this](TObject*, TKarvonaPackageEvent e, TObject* item) { FBefore.emplace_back(e, item); };
    package.OnModifyAfter = [this](TObject*, TKarvonaPackageEvent e, TObject* item) { FAfter.emplace_back(e, item); };
  }
  static std::vector<std::string> Names(const TKarvonaAssetsPackage& package)
  {
    std::vector<std::string> names;
    for (TKarvonaAssetsGroup* g : package.Groups())
      names.push_back(g->DisplayName());
    return names;
  }
  static void AddText(TKarvonaAssetsPackage& package, const std::string& name)
  {
    TMemoryStream data;
    data.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
    data.SetPosition(0);
    package.GetAssetFromStream(4, name, &data);
  }

  TempFolder FDir;
  TKarvonaAssetsManager FManager;
  TEvents FBefore, FAfter;
};

TEST_F(AssetGroupEdit, AssignCopiesGuidNameAndGroupsButNoAssets)
{
  TKarvonaAssetsPackage* source = FManager.AddEmptyPackage("source");
  source->GetGroup(0)->AddEmptyAsset(kGuidA);
  source->RemoveGroup("AUDIO");
  TKarvonaAssetsPackage* target = FManager.AddEmptyPackage("target");
  target->GetGroup(4)->AddEmptyAsset(kGuidA);
  Record(*target);

  target->Assign(*source);

  EXPECT_EQ(source->GUID(), target->GUID());
  EXPECT_EQ("source", target->DisplayName());
  EXPECT_EQ(Names(*source), Names(*target));
  for (int i = 0; i < target->GroupCount(); ++i)
  {
    EXPECT_EQ(source->Groups()[size_t(i)]->AssetClass(), target->Groups()[size_t(i)]->AssetClass());
    EXPECT_EQ(0, target->Groups()[size_t(i)]->Count());
    EXPECT_EQ(target, target->Groups()[size_t(i)]->Package());
  }
  EXPECT_EQ(1, source->GetGroup(0)->Count()); // the source keeps its assets
  ASSERT_FALSE(FBefore.empty());
  EXPECT_EQ(std::make_pair(TKarvonaPackageEvent::PackageAssign, static_cast<TObject*>(source)), FBefore.front());
  EXPECT_EQ(std::make_pair(TKarvonaPackageEvent::PackageAssign, static_cast<TObject*>(source)), FAfter.back());
  // The copied groups still take assets of their class.
  EXPECT_NE(nullptr, target->GetGroup(0)->AddEmptyAsset(kGuidA));
}

TEST_F(AssetGroupEdit, SetGroupsFromOwnListAndRemoveGroup)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  package->GetGroup(4)->AddEmptyAsset(kGuidA);
  const std::vector<std::string> names = Names(*package);
  Record(*package);

  package->SetGroups(package->Groups()); // its own list: copied before the old groups go
  EXPECT_EQ(names, Names(*package));
  EXPECT_EQ(0, package->GetGroup(4)->Count());
  EXPECT_EQ(TKarvonaPackageEvent::GroupAssign, FBefore.front().first);
  EXPECT_EQ(TKarvonaPackageEvent::GroupAssign, FAfter.back().first);

  FBefore.clear();
  FAfter.clear();
  package->RemoveGroup("MISC");
  package->RemoveGroup(0);
  EXPECT_EQ(8, package->GroupCount());
  EXPECT_EQ(nullptr, package->GetGroup("MISC"));
  EXPECT_EQ(nullptr, package->GetGroup("MODEL"));
  const auto removals = [](const TEvents& events) {
    TEvents found;
    for (const auto& e : events)
      if (e.first == TKarvonaPackageEvent::GroupRemove)
        found.push_back(e);
    return found;
  };
  EXPECT_EQ((TEvents{{TKarvonaPackageEvent::GroupRemove, nullptr}, {TKarvonaPackageEvent::GroupRemove, nullptr}}),
            removals(FBefore));
  EXPECT_EQ(removals(FBefore), removals(FAfter));

  // Nothing to remove: no change and no event.
  const size_t told = FBefore.size();
  package->RemoveGroup("MISC");
  package->RemoveGroup(42);
  EXPECT_EQ(8, package->GroupCount());
  EXPECT_EQ(told, FBefore.size());
}

// SetGroups tells about the whole list with the package as item (it has no
// list object), and about each new group through that group's Assign, once
// the group is in the package.
TEST_F(AssetGroupEdit, SetGroupsEventsNameThePackageAroundEachGroupAssign)
{
  TKarvonaAssetsPackage* source = FManager.AddEmptyPackage("s");
  const std::vector<TKarvonaAssetsGroup*> groups = {source->GetGroup("AUDIO"), source->GetGroup("MODEL")};
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAsset* held = package->GetGroup(1)->AddEmptyAsset(kGuidA);
  const std::vector<TKarvonaAssetsGroup*> old = package->Groups();

  struct TStep
  {
    bool After;
    TKarvonaPackageEvent Event;
    TObject* Item;
    bool InPackage; // a group item is one of the package's groups right then
    bool operator==(const TStep&) const = default;
  };
  std::vector<TStep> steps;
  const auto record = [&](bool after) {
    return [&steps, package, after](TObject*, TKarvonaPackageEvent e, TObject* item) {
      auto* group = dynamic_cast<TKarvonaAssetsGroup*>(item);
      steps.push_back({after, e, item, group != nullptr && package->GetGroupIndex(group) >= 0});
    };
  };
  package->OnModifyBefore = record(false);
  package->OnModifyAfter = record(true);

  package->SetGroups(groups);

  ASSERT_EQ(2, package->GroupCount());
  TKarvonaAssetsGroup* audio = package->Groups()[0];
  TKarvonaAssetsGroup* model = package->Groups()[1];
  EXPECT_EQ("AUDIO", audio->DisplayName());
  EXPECT_EQ("MODEL", model->DisplayName());
  const auto G = TKarvonaPackageEvent::GroupAssign;
  const auto C = TKarvonaPackageEvent::AssetClear;
  const auto R = TKarvonaPackageEvent::AssetRemove;
  const auto GC = TKarvonaPackageEvent::GroupClear;
  std::vector<TStep> expected = {{false, G, package, false}};
  // The old groups go last first, each cleared while still in the package.
  for (auto g = old.rbegin(); g != old.rend(); ++g)
  {
    expected.insert(expected.end(), {{false, GC, *g, true}, {false, C, *g, true}});
    if (*g == old[1])
      expected.insert(expected.end(), {{false, R, held, false}, {true, R, nullptr, false}});
    expected.insert(expected.end(), {{true, C, *g, true}, {true, GC, *g, true}});
  }
  expected.insert(expected.end(), {
    {false, G, audio, true},  {false, C, audio, true}, {true, C, audio, true}, {true, G, audio, true},
    {false, G, model, true},  {false, C, model, true}, {true, C, model, true}, {true, G, model, true},
    {true, G, package, false},
  });
  EXPECT_EQ(expected, steps);
  // The source list is untouched.
  EXPECT_EQ(10, source->GroupCount());
  EXPECT_EQ("AUDIO", groups[0]->DisplayName());
}

TEST_F(AssetGroupEdit, RemoveGroupByStandardIdFindsItInAReorderedPackage)
{
  TKarvonaAssetsPackage* source = FManager.AddEmptyPackage("s");
  std::vector<TKarvonaAssetsGroup*> groups = source->Groups();
  std::swap(groups[0], groups[1]); // TEXTURE, MODEL, ...
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  package->SetGroups(groups);
  package->RemoveGroup(0); // standard id 0 is MODEL, wherever it stands
  EXPECT_EQ("TEXTURE", package->Groups()[0]->DisplayName());
  EXPECT_EQ(nullptr, package->GetGroup("MODEL"));
}

TEST_F(AssetGroupEdit, AssetClassNameByPositionAndByName)
{
  TKarvonaAssetsPackage bare; // no manager: no standard groups
  TKarvonaAssetsGroup* first = bare.AddGroup(TKarvonaAssetClass());
  TKarvonaAssetsGroup* second = bare.AddGroup(TKarvonaAssetClass());
  EXPECT_EQ("TKarvonaTextureAsset", second->AssetClassName());
  EXPECT_EQ(TKarvonaAssetClass::Of<TKarvonaTextureAsset>(), second->AssetClass()); // kept
  EXPECT_EQ("TKarvonaModelAsset", first->AssetClassName());

  for (int i = 0; i < 9; ++i)
    bare.AddGroup(TKarvonaAssetClass());
  TKarvonaAssetsGroup* eleventh = bare.GetGroup(10);
  EXPECT_EQ("TKarvonaAsset", eleventh->AssetClassName());
  EXPECT_EQ(nullptr, eleventh->AssetClass().Info); // not stored

  const std::vector<std::pair<std::string, std::string>> cases = {
    {"TKarvonaAudioAsset", "TKarvonaAudioAsset"},
    {"TKarvonaStreamAsset", "TKarvonaStreamAsset"},
    {"TKarvonaAsset", "TKarvonaAsset"},
    {"Karvona.AssetsManager.TKarvonaAudioAsset", "TKarvonaAsset"}, // plain names only
    {"TNotAnAsset", "TKarvonaAsset"},
  };
  for (const auto& [name, expected] : cases)
  {
    eleventh->SetAssetClassName(name);
    EXPECT_EQ(expected, eleventh->AssetClassName()) << name;
  }
  eleventh->SetAssetClassName("TKarvonaMiscAsset");
  EXPECT_NE(nullptr, eleventh->AddEmptyAsset(kGuidA)); // the named class makes the assets

  // A sub-group without a class goes by the package group of its name.
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAsset* owner = package->GetGroup(4)->AddEmptyAsset(kGuidA);
  for (const auto& [descr, expected] : std::vector<std::pair<std::string, std::string>>{
         {"TEXTURE", "TKarvonaTextureAsset"}, {"SKILLS", "TKarvonaSkillsAsset"}, {"ELSEWHERE", "TKarvonaAsset"}})
  {
    TKarvonaAssetsGroup* sub = owner->AddSubGroup(TKarvonaAssetClass());
    sub->SetDisplayName(descr);
    EXPECT_EQ(expected, sub->AssetClassName()) << descr;
  }
  EXPECT_EQ(TKarvonaAssetClass::Of<TKarvonaTextureAsset>(), owner->GetSubGroup("TEXTURE")->AssetClass()); // kept
}

TEST_F(AssetGroupEdit, ClearingAGroupTellsOfEachAssetItFrees)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAssetsGroup* misc = package->GetGroup(4);
  TKarvonaAsset* a = misc->AddEmptyAsset("a.txt", false);
  TKarvonaAsset* b = misc->AddEmptyAsset("b.txt", false);
  using E = TKarvonaPackageEvent;
  std::vector<std::tuple<std::string, E, TObject*>> events;
  package->OnModifyBefore = [&](TObject*, E e, TObject* item) { events.emplace_back("before", e, item); };
  package->OnModifyAfter = [&](TObject*, E e, TObject* item) { events.emplace_back("after", e, item); };
  misc->Clear(false);
  const std::vector<std::tuple<std::string, E, TObject*>> expected = {
    {"before", E::GroupClear, misc},  {"before", E::AssetClear, misc}, {"before", E::AssetRemove, a},
    {"after", E::AssetRemove, nullptr}, {"before", E::AssetRemove, b}, {"after", E::AssetRemove, nullptr},
    {"after", E::AssetClear, misc},   {"after", E::GroupClear, misc},
  };
  EXPECT_EQ(expected, events);
  EXPECT_EQ(0, misc->Count());
}

// A listener that tracks assets through AssetAdd and AssetRemove must hold
// exactly the assets still in the package after any removal of groups.
TEST_F(AssetGroupEdit, GroupsFreedWhileThePackageLivesTellOfEachAsset)
{
  using E = TKarvonaPackageEvent;
  const std::vector<std::pair<std::string, std::function<void(TKarvonaAssetsPackage&)>>> removals = {
    {"RemoveGroup by id", [](TKarvonaAssetsPackage& p) { p.RemoveGroup(4); }},
    {"RemoveGroup by name", [](TKarvonaAssetsPackage& p) { p.RemoveGroup("MISC"); }},
    {"Clear(false)", [](TKarvonaAssetsPackage& p) { p.Clear(false); }},
    {"Clear(true)", [](TKarvonaAssetsPackage& p) { p.Clear(true); }},
    {"SetGroups", [](TKarvonaAssetsPackage& p) { p.SetGroups(p.Groups()); }},
    {"RemoveSubGroup",
     [](TKarvonaAssetsPackage& p) {
       TKarvonaAsset* owner = p.GetGroup(4)->FindAssetByFilename("owner.txt", false);
       owner->AddSubGroup(TKarvonaAssetClass::Of<TKarvonaTextureAsset>())->AddEmptyAsset(kGuidA);
       owner->RemoveSubGroup("TEXTURE");
     }},
  };
  for (const auto& [name, remove] : removals)
  {
    TKarvonaAssetsPackage* package = FManager.AddEmptyPackage(name);
    std::set<TObject*> tracked;
    package->OnModifyAfter = [&](TObject*, E e, TObject* item) {
      if (e == E::AssetAdd)
        tracked.insert(item);
    };
    package->OnModifyBefore = [&](TObject*, E e, TObject* item) {
      if (e == E::AssetRemove)
        tracked.erase(item);
    };
    package->GetGroup(4)->AddEmptyAsset("owner.txt", false);
    package->GetGroup(4)->AddEmptyAsset("other.txt", false);
    package->GetGroup(0)->AddEmptyAsset(kGuidA);

    remove(*package);

    std::set<TObject*> held;
    std::function<void(const TKarvonaAssetsGroup&)> collect = [&](const TKarvonaAssetsGroup& group) {
      for (TKarvonaAsset* a : group.Assets())
      {
        held.insert(a);
        for (int i = 0; i < a->SubGroupCount(); ++i)
          collect(*a->GetSubGroup(i));
      }
    };
    for (const TKarvonaAssetsGroup* g : package->Groups())
      collect(*g);
    EXPECT_EQ(held, tracked) << name;
    FManager.RemovePackage(name);
  }
}

TEST_F(AssetGroupEdit, ASubGroupOfAnAssetOutsideAnyPackageGoesQuietly)
{
  TKarvonaMiscAsset standalone;
  standalone.AddSubGroup(TKarvonaAssetClass::Of<TKarvonaTextureAsset>());
  EXPECT_NO_THROW(standalone.RemoveSubGroup("TEXTURE"));
  EXPECT_EQ(0, standalone.SubGroupCount());
}

TEST_F(AssetGroupEdit, RemoveGroupClearsTheGroupInsideItsRemoveEvents)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAssetsGroup* misc = package->GetGroup(4);
  TKarvonaAsset* a = misc->AddEmptyAsset("a.txt", false);
  using E = TKarvonaPackageEvent;
  std::vector<std::tuple<std::string, E, TObject*>> events;
  package->OnModifyBefore = [&](TObject*, E e, TObject* item) { events.emplace_back("before", e, item); };
  package->OnModifyAfter = [&](TObject*, E e, TObject* item) { events.emplace_back("after", e, item); };
  package->RemoveGroup("MISC");
  const std::vector<std::tuple<std::string, E, TObject*>> expected = {
    {"before", E::GroupRemove, nullptr}, {"before", E::GroupClear, misc},   {"before", E::AssetClear, misc},
    {"before", E::AssetRemove, a},       {"after", E::AssetRemove, nullptr}, {"after", E::AssetClear, misc},
    {"after", E::GroupClear, misc},      {"after", E::GroupRemove, nullptr},
  };
  EXPECT_EQ(expected, events);
}

TEST_F(AssetGroupEdit, SizeIsOwnDataPlusKeyAndSizeOfEachAsset)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  AddText(*package, "a.txt");
  AddText(*package, "a longer text.txt");
  TKarvonaAssetsGroup* misc = package->GetGroup(4);
  int64_t groupSize = sizeof(TKarvonaAssetsGroup);
  for (TKarvonaAsset* a : misc->Assets())
    groupSize += 16 + a->GetSize();
  EXPECT_EQ(groupSize, misc->GetSize());
  EXPECT_EQ(int64_t(sizeof(TKarvonaAssetsGroup)), package->GetGroup(2)->GetSize());

  int64_t packageSize = sizeof(TKarvonaAssetsPackage);
  for (const TKarvonaAssetsGroup* g : package->Groups())
    packageSize += g->GetSize();
  EXPECT_EQ(packageSize, package->GetSize());
  EXPECT_EQ(int64_t(sizeof(TKarvonaAssetsManager)) + packageSize, FManager.GetSize());
}

TEST_F(AssetGroupEdit, DeleteDropsAssetsAndTheirArchiveEntries)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  AddText(*package, "a.txt");
  TMemoryStream script;
  script.WriteBuffer("x", 1);
  script.SetPosition(0);
  package->GetAssetFromStream(7, "s.pas", &script);
  const auto entriesUnder = [&](const std::string& folder) {
    int n = 0;
    for (const std::string& name : package->GetArchive().GetFileNames())
      n += name.rfind(folder + "/", 0) == 0 ? 1 : 0;
    return n;
  };
  ASSERT_GT(entriesUnder("MISC"), 0);

  package->GetGroup(4)->Delete();
  EXPECT_EQ(0, package->GetGroup(4)->Count());
  EXPECT_EQ(0, entriesUnder("MISC"));
  EXPECT_GT(entriesUnder("SCRIPT"), 0); // other groups keep theirs

  package->Delete();
  EXPECT_EQ(0, package->GroupCount());
  EXPECT_TRUE(package->GetArchive().GetFileNames().empty());
}

TEST_F(AssetGroupEdit, OnModifyIsTheAfterHandler)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  std::vector<TKarvonaPackageEvent> seen;
  package->OnModify = [&](TObject*, TKarvonaPackageEvent e, TObject*) { seen.push_back(e); };
  ASSERT_TRUE(package->OnModifyAfter);
  package->SetDisplayName("q");
  EXPECT_EQ(std::vector<TKarvonaPackageEvent>{TKarvonaPackageEvent::PackageName}, seen);
  package->OnModifyAfter = nullptr;
  EXPECT_FALSE(package->OnModify);
}

TEST_F(AssetGroupEdit, RefreshReloadsFromTheFile)
{
  const std::string name = FDir / "shared.pack";
  TKarvonaAssetsPackage* writer = FManager.AddEmptyPackage("w");
  writer->SetFilename(name);
  AddText(*writer, "a.txt");

  TKarvonaAssetsManager other;
  TKarvonaAssetsPackage* reader = other.AddEmptyPackage("r");
  reader->SetFilename(name);
  ASSERT_EQ(1, reader->GetGroup(4)->Count());
  TKarvonaAssetsPackage* memory = other.AddEmptyPackage("m");
  memory->GetGroup(4)->AddEmptyAsset(kGuidA);

  AddText(*writer, "b.txt");
  other.Refresh();
  EXPECT_EQ(2, reader->GetGroup(4)->Count());
  EXPECT_NE(nullptr, reader->GetGroup(4)->FindAssetByFilename("b.txt", false));
  EXPECT_EQ(name, reader->Filename());
  EXPECT_EQ(1, memory->GetGroup(4)->Count()); // no file: untouched
}
} // namespace
