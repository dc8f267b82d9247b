// Editing a package's groups after it exists: copying packages and group
// lists, removing groups, naming a group's class, and reloading from file.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/assets/ZipTestSupport.h"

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
  EXPECT_EQ((TEvents{{TKarvonaPackageEvent::GroupRemove, nullptr}, {TKarvonaPackageEvent::GroupRemove, nullptr}}),
            FBefore);
  EXPECT_EQ(FBefore, FAfter);

  // Nothing to remove: no change and no event.
  package->RemoveGroup("MISC");
  package->RemoveGroup(42);
  EXPECT_EQ(8, package->GroupCount());
  EXPECT_EQ(2u, FBefore.size());
}

// SetGroups tells about the whole list with the package as item (it has no
// list object), and about each new group through that group's Assign, once
// the group is in the package.
TEST_F(AssetGroupEdit, SetGroupsEventsNameThePackageAroundEachGroupAssign)
{
  TKarvonaAssetsPackage* source = FManager.AddEmptyPackage("s");
  const std::vector<TKarvonaAssetsGroup*> groups = {source->GetGroup("AUDIO"), source->GetGroup("MODEL")};
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  package->GetGroup(1)->AddEmptyAsset(kGuidA);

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
  const std::vector<TStep> expected = {
    {false, G, package, false},
    {false, G, audio, true},  {false, C, audio, true}, {true, C, audio, true}, {true, G, audio, true},
    {false, G, model, true},  {false, C, model, true}, {true, C, model, true}, {true, G, model, true},
    {true, G, package, false},
  };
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
