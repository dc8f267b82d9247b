// Editing a package's groups after it exists: copying packages and group
// lists, removing groups, naming a group's class, and reloading from file.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/assets/ZipTestSupport.h"

#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

using namespace ziptest;

namespace
{
// One fixed id serves most of the tests below; wherever it is added, the package holds no other
// asset with that id at that moment.
const TGUID kGuidA = StringToGUID("{11111111-2222-3333-4444-555555555555}");

using TEvents = std::vector<std::pair<TKarvonaPackageEvent, TObject*>>;

class AssetGroupEdit : public ZipTest
{
protected:
  // Before and after events go to separate lists and the sender is dropped, so the order between a
  // before and an after event can't be read back. Tests that need that order set handlers of their
  // own that write to one list.
  void Record(TKarvonaAssetsPackage& package)
  {
    package.OnModifyBefore = [this](TObject*, TKarvonaPackageEvent e, TObject* item) { FBefore.emplace_back(e, item); };
    package.OnModifyAfter = [this](TObject*, TKarvonaPackageEvent e, TObject* item) { FAfter.emplace_back(e, item); };
  }
  // The names come in the package's own group order, so comparing two results checks the number of
  // groups and their order as well as the names.
  static std::vector<std::string> Names(const TKarvonaAssetsPackage& package)
  {
    std::vector<std::string> names;
    for (TKarvonaAssetsGroup* g : package.Groups())
      names.push_back(g->DisplayName());
    return names;
  }
  // The text stored is the name itself, so an asset added as "a.txt" carries five bytes of data.
  // Group 4 is MISC.
  static void AddText(TKarvonaAssetsPackage& package, const std::string& name)
  {
    TMemoryStream data;
    data.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
    // Writing leaves the position at the end, where a read from the current position would get no
    // bytes.
    data.SetPosition(0);
    package.GetAssetFromStream(4, name, &data);
  }

  // Declared before the manager and so destroyed after it, which keeps the folder there for as
  // long as packages may use files in it.
  TempFolder FDir;
  TKarvonaAssetsManager FManager;
  TEvents FBefore, FAfter;
};

TEST_F(AssetGroupEdit, AssignCopiesGuidNameAndGroupsButNoAssets)
{
  TKarvonaAssetsPackage* source = FManager.AddEmptyPackage("source");
  source->GetGroup(0)->AddEmptyAsset(kGuidA);
  // Makes the two group lists differ: the source is left with nine groups while the target still
  // has all ten, so equal names afterwards prove that the list was taken over.
  source->RemoveGroup("AUDIO");
  TKarvonaAssetsPackage* target = FManager.AddEmptyPackage("target");
  target->GetGroup(4)->AddEmptyAsset(kGuidA);
  // Recording starts after the setup, so the first event heard belongs to the Assign.
  Record(*target);

  target->Assign(*source);

  EXPECT_EQ(source->GUID(), target->GUID());
  EXPECT_EQ("source", target->DisplayName());
  EXPECT_EQ(Names(*source), Names(*target));
  // Equal class but no assets and the target as owner: the groups are new objects made for the
  // target, not the source's groups shared.
  for (int i = 0; i < target->GroupCount(); ++i)
  {
    EXPECT_EQ(source->Groups()[size_t(i)]->AssetClass(), target->Groups()[size_t(i)]->AssetClass());
    EXPECT_EQ(0, target->Groups()[size_t(i)]->Count());
    EXPECT_EQ(target, target->Groups()[size_t(i)]->Package());
  }
  EXPECT_EQ(1, source->GetGroup(0)->Count()); // the source keeps its assets
  ASSERT_FALSE(FBefore.empty());
  // PackageAssign is the outermost pair, the first thing told before and the last told after, and
  // its item is the source, not the package being changed.
  EXPECT_EQ(std::make_pair(TKarvonaPackageEvent::PackageAssign, static_cast<TObject*>(source)), FBefore.front());
  EXPECT_EQ(std::make_pair(TKarvonaPackageEvent::PackageAssign, static_cast<TObject*>(source)), FAfter.back());
  // The copied groups still take assets of their class.
  EXPECT_NE(nullptr, target->GetGroup(0)->AddEmptyAsset(kGuidA));
}

TEST_F(AssetGroupEdit, SetGroupsFromOwnListAndRemoveGroup)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  package->GetGroup(4)->AddEmptyAsset(kGuidA);
  // Taken by value before the groups are replaced, so it can still be compared once the old ones
  // are gone.
  const std::vector<std::string> names = Names(*package);
  Record(*package);

  package->SetGroups(package->Groups()); // its own list: copied before the old groups go
  EXPECT_EQ(names, Names(*package));
  // The group at this place has the old name but is a new one; the asset added above went with its
  // predecessor.
  EXPECT_EQ(0, package->GetGroup(4)->Count());
  EXPECT_EQ(TKarvonaPackageEvent::GroupAssign, FBefore.front().first);
  EXPECT_EQ(TKarvonaPackageEvent::GroupAssign, FAfter.back().first);

  // Drops what SetGroups told, so that the lists below hold the two removals alone.
  FBefore.clear();
  FAfter.clear();
  package->RemoveGroup("MISC");
  package->RemoveGroup(0);
  // Ten standard groups less MISC, removed by name, and MODEL, removed by its id 0.
  EXPECT_EQ(8, package->GroupCount());
  EXPECT_EQ(nullptr, package->GetGroup("MISC"));
  EXPECT_EQ(nullptr, package->GetGroup("MODEL"));
  // Removing a group also tells of its clearing, so the other events are filtered out before the
  // comparison.
  const auto removals = [](const TEvents& events) {
    TEvents found;
    for (const auto& e : events)
      if (e.first == TKarvonaPackageEvent::GroupRemove)
        found.push_back(e);
    return found;
  };
  // GroupRemove names no item, neither before nor after; a listener that wants the group has to
  // take it from the GroupClear in between.
  EXPECT_EQ((TEvents{{TKarvonaPackageEvent::GroupRemove, nullptr}, {TKarvonaPackageEvent::GroupRemove, nullptr}}),
            removals(FBefore));
  EXPECT_EQ(removals(FBefore), removals(FAfter));

  // Nothing to remove: no change and no event.
  const size_t told = FBefore.size();
  package->RemoveGroup("MISC");
  package->RemoveGroup(42);
  EXPECT_EQ(8, package->GroupCount());
  // Both calls miss: MISC went above, and 42 is the id of no group.
  EXPECT_EQ(told, FBefore.size());
}

// SetGroups tells about the whole list with the package as item (it has no
// list object), and about each new group through that group's Assign, once
// the group is in the package.
TEST_F(AssetGroupEdit, SetGroupsEventsNameThePackageAroundEachGroupAssign)
{
  TKarvonaAssetsPackage* source = FManager.AddEmptyPackage("s");
  // AUDIO stands before MODEL, the reverse of the standard order, so the result shows that the
  // order of the given list counts. The groups belong to another package, which must keep them.
  const std::vector<TKarvonaAssetsGroup*> groups = {source->GetGroup("AUDIO"), source->GetGroup("MODEL")};
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TKarvonaAsset* held = package->GetGroup(1)->AddEmptyAsset(kGuidA);
  // A copy of the pointers, since SetGroups frees these groups. Afterwards they, like the held
  // asset, serve as addresses to compare and are not dereferenced.
  const std::vector<TKarvonaAssetsGroup*> old = package->Groups();

  struct TStep
  {
    bool After;
    TKarvonaPackageEvent Event;
    TObject* Item;
    bool InPackage; // a group item is one of the package's groups right then
    // The defaulted comparison takes in all four fields, so comparing the two vectors checks
    // event, item, side and membership at once.
    bool operator==(const TStep&) const = default;
  };
  std::vector<TStep> steps;
  // Builds the handler for either side. The flag is captured by value because the parameter is
  // gone once this returns, while the steps are shared by reference so that both sides land in one
  // ordered list.
  const auto record = [&](bool after) {
    return [&steps, package, after](TObject*, TKarvonaPackageEvent e, TObject* item) {
      // The cast gives null for an asset, for the package and for a null item, so InPackage is
      // false for all of these. It reads the item, which therefore has to be alive when the event
      // comes.
      auto* group = dynamic_cast<TKarvonaAssetsGroup*>(item);
      steps.push_back({after, e, item, group != nullptr && package->GetGroupIndex(group) >= 0});
    };
  };
  package->OnModifyBefore = record(false);
  package->OnModifyAfter = record(true);

  package->SetGroups(groups);

  // Stops the test here if the count is wrong, as the next lines index both groups.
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
    // The events nest: GroupClear opens, AssetClear opens inside it, and they close in the
    // opposite order below.
    expected.insert(expected.end(), {{false, GC, *g, true}, {false, C, *g, true}});
    // Only the second old group held an asset. Its removal falls inside the AssetClear pair, and
    // the after event carries null because the asset is gone by then.
    if (*g == old[1])
      expected.insert(expected.end(), {{false, R, held, false}, {true, R, nullptr, false}});
    expected.insert(expected.end(), {{true, C, *g, true}, {true, GC, *g, true}});
  }
  // Each new group is announced by its own GroupAssign around an AssetClear, told even though
  // there is nothing to clear; the last step closes the pair opened for the whole list.
  expected.insert(expected.end(), {
    {false, G, audio, true},  {false, C, audio, true}, {true, C, audio, true}, {true, G, audio, true},
    {false, G, model, true},  {false, C, model, true}, {true, C, model, true}, {true, G, model, true},
    {true, G, package, false},
  });
  // Ten old groups with four steps each, two steps for the held asset, one opening step and these
  // nine make 52, compared in order.
  EXPECT_EQ(expected, steps);
  // The source list is untouched.
  EXPECT_EQ(10, source->GroupCount());
  EXPECT_EQ("AUDIO", groups[0]->DisplayName());
}

TEST_F(AssetGroupEdit, RemoveGroupByStandardIdFindsItInAReorderedPackage)
{
  TKarvonaAssetsPackage* source = FManager.AddEmptyPackage("s");
  std::vector<TKarvonaAssetsGroup*> groups = source->Groups();
  // Swaps entries in a copy of the list, so the source package keeps its order.
  std::swap(groups[0], groups[1]); // TEXTURE, MODEL, ...
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  package->SetGroups(groups);
  package->RemoveGroup(0); // standard id 0 is MODEL, wherever it stands
  // MODEL stood at position 1 here. Had the 0 been taken as a position, TEXTURE would have gone
  // and MODEL would be first.
  EXPECT_EQ("TEXTURE", package->Groups()[0]->DisplayName());
  EXPECT_EQ(nullptr, package->GetGroup("MODEL"));
}

TEST_F(AssetGroupEdit, AssetClassNameByPositionAndByName)
{
  TKarvonaAssetsPackage bare; // no manager: no standard groups
  TKarvonaAssetsGroup* first = bare.AddGroup(TKarvonaAssetClass());
  TKarvonaAssetsGroup* second = bare.AddGroup(TKarvonaAssetClass());
  // With no class of its own, a group takes the one that belongs to its position: 1 gives the
  // texture class, and 0 gives the model class below. The second group is asked first, so the
  // answer does not hang on the order of asking.
  EXPECT_EQ("TKarvonaTextureAsset", second->AssetClassName());
  EXPECT_EQ(TKarvonaAssetClass::Of<TKarvonaTextureAsset>(), second->AssetClass()); // kept
  EXPECT_EQ("TKarvonaModelAsset", first->AssetClassName());

  // Nine more make eleven groups, so the last one, at index 10, lies past the ten standard
  // positions and falls back to the base class.
  for (int i = 0; i < 9; ++i)
    bare.AddGroup(TKarvonaAssetClass());
  TKarvonaAssetsGroup* eleventh = bare.GetGroup(10);
  EXPECT_EQ("TKarvonaAsset", eleventh->AssetClassName());
  EXPECT_EQ(nullptr, eleventh->AssetClass().Info); // not stored

  // Pairs of the name set and the name read back. A name that is not found reads back as the base
  // class and raises nothing.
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
    // The name has to be set before the class name is first asked for, since a class found by that
    // lookup is stored in the sub-group. "ELSEWHERE" matches no group of the package and gives the
    // base class.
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
  // One list for both sides, so the way the pairs nest can be checked.
  std::vector<std::tuple<std::string, E, TObject*>> events;
  package->OnModifyBefore = [&](TObject*, E e, TObject* item) { events.emplace_back("before", e, item); };
  package->OnModifyAfter = [&](TObject*, E e, TObject* item) { events.emplace_back("after", e, item); };
  misc->Clear(false);
  // Assets go one at a time in the order they were added, each with a full before and after pair.
  // The before event names the asset; the after event can only carry null.
  const std::vector<std::tuple<std::string, E, TObject*>> expected = {
    {"before", E::GroupClear, misc},  {"before", E::AssetClear, misc}, {"before", E::AssetRemove, a},
    {"after", E::AssetRemove, nullptr}, {"before", E::AssetRemove, b}, {"after", E::AssetRemove, nullptr},
    {"after", E::AssetClear, misc},   {"after", E::GroupClear, misc},
  };
  EXPECT_EQ(expected, events);
  EXPECT_EQ(0, misc->Count());
}

// A package whose MISC group holds "owner.txt", with a TEXTURE sub-group of
// two assets, and "other.txt"; MODEL holds one asset. The listener keeps
// exactly the assets it heard added and not yet removed, and reads each one
// as it hears of its removal (so the sanitizer sees an asset told of late).
struct TTrackedPackage
{
  // The handlers are set before any asset is added, so all five additions are heard: owner.txt,
  // its two sub-assets, other.txt and the one in MODEL.
  explicit TTrackedPackage(TKarvonaAssetsPackage& package) : Package(package)
  {
    using E = TKarvonaPackageEvent;
    package.OnModifyAfter = [this](TObject*, E e, TObject* item) {
      if (e == E::AssetAdd)
        Tracked.insert(item);
    };
    // The handler's own state (the closure) is read after the move, which
    // may free the package and with it the stored handler.
    package.OnModifyBefore = [this, counted = std::string("heard")](TObject* sender, E e, TObject* item) {
      // These checks read the item, so they must come before Move, which may free it.
      if (e == E::AssetRemove)
      {
        EXPECT_EQ("TKarvona", static_cast<TKarvonaAsset*>(item)->ClassName().substr(0, 8)); // still there
        // The erase gives 1 for a tracked asset and 0 when the same address is told of a second
        // time or was never heard added.
        EXPECT_EQ(1u, Tracked.erase(item)); // told once
      }
      if (e == E::GroupClear)
        ++Cleared[item];
      // The member is emptied before the call, so events fired by the move itself do not start it
      // again. The callable lives on as a temporary until it returns, and it may store a new Move
      // for the next event.
      if (Move)
        std::exchange(Move, nullptr)(*static_cast<TKarvonaAssetsPackage*>(sender), e, item);
      Heard[counted] += 1;
    };
    TKarvonaAsset* owner = package.GetGroup(4)->AddEmptyAsset("owner.txt", false);
    TKarvonaAssetsGroup* sub = owner->AddSubGroup(TKarvonaAssetClass::Of<TKarvonaTextureAsset>());
    sub->AddEmptyAsset("a.png", false);
    sub->AddEmptyAsset("b.png", false);
    package.GetGroup(4)->AddEmptyAsset("other.txt", false);
    package.GetGroup(0)->AddEmptyAsset(kGuidA);
  }

  // Valid only while MISC and owner.txt are still in the package; the rows below call it before
  // their removal begins.
  static TKarvonaAsset* Owner(const TKarvonaAssetsPackage& package)
  {
    return package.GetGroup("MISC")->FindAssetByFilename("owner.txt", false);
  }

  // Every asset and group the package holds, sub-groups included.
  void Collect(std::set<TObject*>& assets, std::set<TObject*>& groups) const
  {
    // A std::function, because the lambda has to call itself by name to go down into sub-groups of
    // any depth.
    std::function<void(TKarvonaAssetsGroup&)> walk = [&](TKarvonaAssetsGroup& group) {
      groups.insert(&group);
      for (TKarvonaAsset* a : group.Assets())
      {
        assets.insert(a);
        for (int i = 0; i < a->SubGroupCount(); ++i)
          walk(*a->GetSubGroup(i));
      }
    };
    for (TKarvonaAssetsGroup* g : Package.Groups())
      walk(*g);
  }

  // Dangles once the package is freed, so Collect may be called only after checking that the
  // package is still there.
  TKarvonaAssetsPackage& Package;
  std::set<TObject*> Tracked;
  // The keys may be addresses of groups already freed. They are compared and counted, never read.
  std::map<TObject*, int> Cleared; // GroupClear heard per group
  std::map<std::string, int> Heard;
  // Done once, at the first "before" event it is given.
  std::function<void(TKarvonaAssetsPackage&, TKarvonaPackageEvent, TObject*)> Move;
};

using TRemoval = std::pair<std::string, std::function<void(TKarvonaAssetsPackage&)>>;

const std::vector<TRemoval>& Removals()
{
  static const std::vector<TRemoval> removals = {
    {"RemoveGroup by id", [](TKarvonaAssetsPackage& p) { p.RemoveGroup(4); }},
    {"RemoveGroup by name", [](TKarvonaAssetsPackage& p) { p.RemoveGroup("MISC"); }},
    {"Clear(false)", [](TKarvonaAssetsPackage& p) { p.Clear(false); }},
    {"Clear(true)", [](TKarvonaAssetsPackage& p) { p.Clear(true); }},
    {"SetGroups", [](TKarvonaAssetsPackage& p) { p.SetGroups(p.Groups()); }},
    {"RemoveSubGroup", [](TKarvonaAssetsPackage& p) { TTrackedPackage::Owner(p)->RemoveSubGroup("TEXTURE"); }},
    {"RemoveAsset of the owner",
     [](TKarvonaAssetsPackage& p) { p.GetGroup("MISC")->RemoveAsset(TTrackedPackage::Owner(p)->Id()); }},
  };
  return removals;
}

// A listener that tracks assets through AssetAdd and AssetRemove must hold
// exactly the assets still in the package after any removal of groups or
// assets, sub-assets included.
TEST_F(AssetGroupEdit, GroupsFreedWhileThePackageLivesTellOfEachAsset)
{
  for (const auto& [name, remove] : Removals())
  {
    TKarvonaAssetsPackage* package = FManager.AddEmptyPackage(name);
    package->GetArchive();
    // Lives until the end of the loop body, past RemovePackage, because the package's handlers
    // point into it.
    TTrackedPackage tracked(*package);
    ASSERT_EQ(5u, tracked.Tracked.size());

    remove(*package);

    std::set<TObject*> assets, groups;
    tracked.Collect(assets, groups);
    // Removing MISC takes four of the five assets and leaves the one in MODEL; removing the
    // sub-group takes two and leaves three; removing the owner takes three and leaves two.
    EXPECT_EQ(assets, tracked.Tracked) << name;
    FManager.RemovePackage(name);
  }
}

// Handlers that, hearing of an asset's removal or of a group's assets being
// cleared, free that group, another one, the whole package's groups or the
// package: every removal ends with each group freed once, after its one
// GroupClear, and the listener still holding exactly the live assets (or,
// with the package freed, the removal stops there).
TEST_F(AssetGroupEdit, HandlersFreeingGroupsDuringARemoval)
{
  using E = TKarvonaPackageEvent;
  // A sub-group is no entry of the package's own list, so it has to be removed through the asset
  // that owns it.
  const auto removeGroup = [](TKarvonaAssetsPackage& p, TKarvonaAssetsGroup* group) {
    if (TKarvonaAsset* owner = group->OwnerAsset())
      owner->RemoveSubGroup(owner->GetSubGroupIndex(group));
    else
      p.RemoveGroup(group->DisplayName());
  };
  // The item's real type depends on the event: an asset for AssetRemove, a group for AssetClear
  // and GroupClear. A wrong pairing would make the static_cast invalid.
  const auto groupOf = [](E e, TObject* item) {
    return e == E::AssetRemove ? static_cast<TKarvonaAsset*>(item)->Group() : static_cast<TKarvonaAssetsGroup*>(item);
  };
  using TMove = std::pair<std::string, std::function<void(TKarvonaAssetsPackage&, TKarvonaAssetsGroup* heard)>>;
  const std::vector<TMove> moves = {
    {"its group", removeGroup},
    {"another group",
     [](TKarvonaAssetsPackage& p, TKarvonaAssetsGroup* heard) {
       // Picks a group other than the one heard of; when that one is MODEL itself, AUDIO goes
       // instead.
       p.RemoveGroup(heard->DisplayName() == "MODEL" ? "AUDIO" : "MODEL");
     }},
    {"the package's groups", [](TKarvonaAssetsPackage& p, TKarvonaAssetsGroup*) { p.Clear(false); }},
    {"the package",
     [this](TKarvonaAssetsPackage& p, TKarvonaAssetsGroup*) { FManager.RemovePackage(p.DisplayName()); }},
  };
  const std::vector<std::pair<std::string, E>> heardOn = {
    {"AssetRemove", E::AssetRemove}, {"AssetClear", E::AssetClear}, {"GroupClear", E::GroupClear}};
  // Seven removals, four moves and three events make 84 rows, each with a fresh package named
  // after its row so that it can be looked up afterwards.
  for (const auto& [name, remove] : Removals())
    for (const TMove& move : moves)
      for (const auto& heard : heardOn)
      {
        const std::string row = name + ", freeing " + move.first + " on " + heard.first;
        const E on = heard.second;
        TKarvonaAssetsPackage* package = FManager.AddEmptyPackage(row);
        TTrackedPackage tracked(*package);
        bool done = false;
        std::function<void(TKarvonaAssetsPackage&, E, TObject*)> wait = [&](TKarvonaAssetsPackage& p, E e,
                                                                             TObject* item) {
          // Move was emptied before this call, so on any other event the function puts itself back
          // and waits for the next one.
          if (e != on)
          {
            tracked.Move = wait; // not yet
            return;
          }
          // Set before the move, as proof that the awaited event came at all; without it a row
          // whose event never fires would pass unnoticed.
          done = true;
          move.second(p, groupOf(e, item));
        };
        tracked.Move = wait;

        remove(*package);

        EXPECT_TRUE(done) << row;
        if (FManager.GetPackage(row) == nullptr)
        {
          // The package may be missing only if the move was the one that frees it. The row ends
          // here, because the tracker's reference to the package is no longer valid.
          EXPECT_EQ("the package", move.first) << row;
          continue;
        }
        std::set<TObject*> assets, groups;
        tracked.Collect(assets, groups);
        EXPECT_EQ(assets, tracked.Tracked) << row;
        // Exactly one GroupClear per group heard of, and none of those groups may still be found
        // in the package.
        for (const auto& [group, count] : tracked.Cleared)
        {
          EXPECT_EQ(1, count) << row;
          EXPECT_EQ(0u, groups.count(group)) << row;
        }
        FManager.RemovePackage(row);
      }
}

// A handler that frees the package on hearing an operation begin ends the
// operation there.
TEST_F(AssetGroupEdit, AHandlerFreeingThePackageEndsTheOperation)
{
  using E = TKarvonaPackageEvent;
  const std::vector<std::tuple<std::string, E, std::function<void(TKarvonaAssetsPackage&)>>> rows = {
    {"Clear", E::PackageClear, [](TKarvonaAssetsPackage& p) { p.Clear(false); }},
    {"RemoveGroup", E::GroupRemove, [](TKarvonaAssetsPackage& p) { p.RemoveGroup("MISC"); }},
    {"SetGroups", E::GroupAssign, [](TKarvonaAssetsPackage& p) { p.SetGroups(p.Groups()); }},
    {"a group's Assign", E::GroupAssign, [](TKarvonaAssetsPackage& p) { p.GetGroup(4)->Assign(*p.GetGroup(2)); }},
    {"LoadFromStream",
     E::PackageLoad,
     [](TKarvonaAssetsPackage& p) {
       TMemoryStream empty;
       p.LoadFromStream(empty);
     }},
  };
  for (const auto& [name, on, operation] : rows)
  {
    TKarvonaAssetsPackage* package = FManager.AddEmptyPackage(name);
    package->GetGroup(4)->AddEmptyAsset("a.txt", false);
    // Declared outside the handler and captured by reference, so it can still be counted in after
    // the package is gone.
    std::map<std::string, int> heard;
    const E event = on;
    // The handler's own state (the closure) is read after it freed the package.
    package->OnModifyBefore = [this, event, &heard, counted = std::string("heard")](TObject* sender, E e, TObject*) {
      if (e == event)
        FManager.RemovePackage(static_cast<TKarvonaAssetsPackage*>(sender)->DisplayName());
      heard[counted] += 1;
    };
    operation(*package);
    EXPECT_EQ(nullptr, FManager.GetPackage(name)) << name;
    // One before event in all: after the handler freed the package, the operation went no further
    // and told nothing more.
    EXPECT_EQ(1, heard["heard"]) << name;
  }
}

// A handler that raises stops a group's removal; the group can be removed
// again afterwards.
TEST_F(AssetGroupEdit, ARemovalAHandlerStoppedCanBeDoneAgain)
{
  using E = TKarvonaPackageEvent;
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  package->GetGroup(4)->AddEmptyAsset("a.txt", false);
  bool raise = true;
  package->OnModifyBefore = [&raise](TObject*, E e, TObject*) {
    // The exchange runs only on a GroupClear, thanks to the short circuit, and turns the flag off,
    // so the handler raises once and lets the second removal through.
    if (e == E::GroupClear && std::exchange(raise, false))
      throw Exception("not now");
  };
  EXPECT_THROW(package->RemoveGroup("MISC"), Exception);
  // The failed removal must leave the group listed, or there would be nothing to remove again.
  ASSERT_NE(nullptr, package->GetGroup("MISC"));
  package->RemoveGroup("MISC");
  EXPECT_EQ(nullptr, package->GetGroup("MISC"));
}

TEST_F(AssetGroupEdit, ASubGroupOfAnAssetOutsideAnyPackageGoesQuietly)
{
  // Made with no group and no package, so there is nobody to tell when its sub-group goes.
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
  // Four pairs nested in one another: GroupRemove, GroupClear, AssetClear, AssetRemove. The group
  // is named by the two clearing pairs, while GroupRemove carries null on both sides.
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
  // The expected size is built up by hand: the group object itself, then 16 plus the asset's own
  // size for each asset, so the two texts add 32 beyond their own sizes.
  int64_t groupSize = sizeof(TKarvonaAssetsGroup);
  for (TKarvonaAsset* a : misc->Assets())
    groupSize += 16 + a->GetSize();
  EXPECT_EQ(groupSize, misc->GetSize());
  // An empty group still counts its own object, and that is why the package sum below goes over
  // all groups and not just MISC.
  EXPECT_EQ(int64_t(sizeof(TKarvonaAssetsGroup)), package->GetGroup(2)->GetSize());

  int64_t packageSize = sizeof(TKarvonaAssetsPackage);
  for (const TKarvonaAssetsGroup* g : package->Groups())
    packageSize += g->GetSize();
  EXPECT_EQ(packageSize, package->GetSize());
  // This is the manager's only package, so its size is added once to the manager's own.
  EXPECT_EQ(int64_t(sizeof(TKarvonaAssetsManager)) + packageSize, FManager.GetSize());
}

// An asset counts its own class's size and two bytes per UTF-16 unit of its
// file name: "木.txt" is seven bytes in UTF-8 and five units in UTF-16.
TEST_F(AssetGroupEdit, SizeCountsTheAssetsOwnClassAndItsNameInUtf16)
{
  const std::string name = "木.txt";
  ASSERT_EQ(7u, name.size());
  const int64_t nameSize = 2 * 5;
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  AddText(*package, name); // its bytes are the name's seven
  TKarvonaAsset* stream = package->GetGroup(4)->FindAssetByFilename(name, false);
  TKarvonaAssetsGroup* plainGroup = package->AddGroup(TKarvonaAssetClass::Of<TKarvonaAsset>());
  std::unique_ptr<TKarvonaAsset> made = std::make_unique<TKarvonaAsset>(plainGroup);
  made->SetFilename(name);
  // AddAsset is handed the unique_ptr itself and may take the asset out of it, so a plain pointer
  // is kept for the checks below.
  TKarvonaAsset* plain = made.get();
  ASSERT_TRUE(plainGroup->AddAsset(made));

  // Ten bytes of name and seven of data come on top of the object. The plain asset has no data and
  // adds the ten bytes alone.
  const int64_t streamSize = int64_t(sizeof(TKarvonaMiscAsset)) + nameSize + 7;
  const int64_t plainSize = int64_t(sizeof(TKarvonaAsset)) + nameSize;
  EXPECT_EQ(streamSize, stream->GetSize());
  EXPECT_EQ(plainSize, plain->GetSize());
  EXPECT_EQ(int64_t(sizeof(TKarvonaAssetsGroup)) + 16 + streamSize, package->GetGroup(4)->GetSize());
  EXPECT_EQ(int64_t(sizeof(TKarvonaAssetsGroup)) + 16 + plainSize, plainGroup->GetSize());
  ASSERT_EQ(11, package->GroupCount());
  // Ten standard groups and the added one make eleven, and the 32 is 16 for each of the two
  // assets.
  EXPECT_EQ(int64_t(sizeof(TKarvonaAssetsPackage)) + 11 * int64_t(sizeof(TKarvonaAssetsGroup)) + 32 + streamSize +
              plainSize,
            package->GetSize());
}

TEST_F(AssetGroupEdit, DeleteDropsAssetsAndTheirArchiveEntries)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  AddText(*package, "a.txt");
  TMemoryStream script;
  script.WriteBuffer("x", 1);
  script.SetPosition(0);
  package->GetAssetFromStream(7, "s.pas", &script);
  // Searching backwards from position 0 can match only at the very start of the name, and the
  // added slash keeps a longer folder name with the same beginning from counting.
  const auto entriesUnder = [&](const std::string& folder) {
    int n = 0;
    for (const std::string& name : package->GetArchive().GetFileNames())
      n += name.rfind(folder + "/", 0) == 0 ? 1 : 0;
    return n;
  };
  // Without entries here, the zero expected after the Delete would prove nothing.
  ASSERT_GT(entriesUnder("MISC"), 0);

  package->GetGroup(4)->Delete();
  // Deleting a group empties it but leaves it in the package, whereas deleting the package below
  // takes the groups as well.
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
  // A handler set through one name shows up under the other, and clearing it through the second
  // clears the first: both stand for the same handler.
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
  // The file is set before the text is added, and no save is called; the second manager must still
  // find the asset in the file.
  writer->SetFilename(name);
  AddText(*writer, "a.txt");

  TKarvonaAssetsManager other;
  TKarvonaAssetsPackage* reader = other.AddEmptyPackage("r");
  reader->SetFilename(name);
  // Setting the name of an existing file loads it, so the reader starts with the one asset written
  // so far.
  ASSERT_EQ(1, reader->GetGroup(4)->Count());
  TKarvonaAssetsPackage* memory = other.AddEmptyPackage("m");
  memory->GetGroup(4)->AddEmptyAsset(kGuidA);

  AddText(*writer, "b.txt");
  other.Refresh();
  // The reader learns of the second text only through the Refresh, which loads the file anew and
  // keeps its name.
  EXPECT_EQ(2, reader->GetGroup(4)->Count());
  EXPECT_NE(nullptr, reader->GetGroup(4)->FindAssetByFilename("b.txt", false));
  EXPECT_EQ(name, reader->Filename());
  EXPECT_EQ(1, memory->GetGroup(4)->Count()); // no file: untouched
}
} // namespace
