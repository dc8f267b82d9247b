// The inventory model: defaults, the collect test, collecting and dropping
// with their notifications, and removal of templates and groups.
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "HandlerMoves.h"

#include "platform/rtl/StringStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using State = TKarvonaInventoryCollectState;
using N = TInventoryNotification;

// Gives each test a fresh inventory and logs its notifications as "id action" strings in notes.
// Drops and removals detach a member without freeing it, so such members gather in held. The
// handler puts removed collected items there by itself; a test that removes a template or a group
// has to add it by hand.
class InventoryFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Belongs to the inventory made with the fixture. A test that resets the pointer to a new
    // inventory loses this handler, so from then on nothing is logged and held is no longer
    // filled.
    inventory->OnItemNotify = [this](TKarvonaInventory*, TKarvonaInventoryCollectable* item, N action) {
      if (action == N::cnRemoved)
        held.emplace_back(item);
      // An action other than the three known ones is logged as "other", so it shows up in a
      // comparison of notes instead of passing unseen.
      notes.push_back(item->Id() + (action == N::cnAdded       ? " added"
                                    : action == N::cnExtracted ? " extracted"
                                    : action == N::cnRemoved   ? " removed"
                                                               : " other"));
    };
  }

  // What a test dropped or removed is its own: freed once the inventory went.
  void TearDown() override
  {
    // The inventory goes first, so that at its end it still meets detached members that are alive,
    // as it would in a game. Whatever it frees itself then reads as null through the guards.
    inventory.reset();
    FreeDetached(held);
  }

  TObjectPtr<TKarvonaInventory> inventory{new TKarvonaInventory(nullptr)};
  std::vector<std::string> notes;
  // Guards, not raw pointers: a guard reads null once its object is freed, which tells members
  // already gone from those still to be freed.
  std::vector<TGuarded<TKarvonaInventoryCustomItem>> held;
};

using Inventory = InventoryFixture;

TEST_F(Inventory, NewMembersHaveTheirDefaults)
{
  TKarvonaInventoryItemTemplate* t = inventory->AddItemTemplate("iron");
  EXPECT_EQ(t->MaxQuantity(), 10);
  EXPECT_FLOAT_EQ(t->Weight(), 0.5f);
  // The defaults agree with each other: ten pieces of 0.5 weigh 5.0.
  EXPECT_FLOAT_EQ(t->MaxWeight(), 5.0f);
  EXPECT_TRUE(t->IsPooled());
  EXPECT_EQ(t->ImageIndex(), -1);
  EXPECT_TRUE(t->Enabled());
  EXPECT_TRUE(inventory->AddGroup("g")->Enabled());
  // Collecting by id without a quantity takes one piece, and the item answers with its template's
  // id and weight.
  TKarvonaInventoryCollectable* item = inventory->Collect("iron");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Quantity(), 1);
  EXPECT_EQ(item->Id(), "iron");
  EXPECT_FLOAT_EQ(item->Weight(), 0.5f);
}

TEST_F(Inventory, PooledTemplatesStackAndOthersDoNot)
{
  TKarvonaInventoryItemTemplate* pooled = inventory->AddItemTemplate("coin");
  TKarvonaInventoryItemTemplate* single = inventory->AddItemTemplate("sword");
  // Templates are pooled by default, so only the sword has to be switched to one item per piece.
  single->SetIsPooled(false);
  State state;
  inventory->Collect(pooled, state);
  TKarvonaInventoryCollectable* stack = inventory->Collect(pooled, state);
  EXPECT_EQ(state, State::Collected);
  EXPECT_EQ(stack->Quantity(), 2);
  inventory->Collect(single, state);
  inventory->Collect(single, state);
  // Four pieces were collected, but the two coins share a stack: one stack and two swords make
  // three items.
  EXPECT_EQ(inventory->CollectedItems().Count(), 3);
  // Only a new item is reported as added. The second coin raised the quantity of a stack already
  // there and left no note.
  EXPECT_EQ(notes, (std::vector<std::string>{"coin added", "sword added", "sword added"}));
}

TEST_F(Inventory, CollectTestChecksEnabledLimitsAndDependencies)
{
  TKarvonaInventoryItemTemplate* t = inventory->AddItemTemplate("iron");
  State state;
  EXPECT_EQ(inventory->IsCollectable("missing", 1), State::NotFound);
  // A null template gives the same answer as an unknown id: no item, and NotFound in the state.
  EXPECT_EQ(inventory->Collect(nullptr, state), nullptr);
  EXPECT_EQ(state, State::NotFound);

  TKarvonaInventoryGroup* group = inventory->AddGroup("metal");
  t->SetGroup(group);
  // The template itself stays enabled; its group alone is enough to block it.
  group->SetEnabled(false);
  EXPECT_EQ(inventory->IsCollectable(t, 1), State::Disabled);
  // Needed for the rest of the test, since each later collect of iron would otherwise be refused
  // as Disabled before a limit is looked at.
  group->SetEnabled(true);

  // The held amount alone is compared: 9 of 10 plus 5 is allowed.
  inventory->Collect(t, 9, state);
  TKarvonaInventoryCollectable* stack = inventory->Collect(t, 5, state);
  EXPECT_EQ(stack->Quantity(), 14);
  // With 14 held the stack is no longer below 10, so even one more piece is refused. The null
  // result says only that nothing was collected; the reason is in the state.
  EXPECT_EQ(inventory->Collect(t, state), nullptr);
  EXPECT_EQ(state, State::QuantityExceeded);
  // 14 held is below the group's 20 but above the template's own 10, so the refusal that follows
  // can only come from the template's limit.
  group->SetMaxQuantity(20);
  EXPECT_EQ(inventory->IsCollectable(t, 1), State::QuantityExceeded); // smaller of 20 and 10

  TKarvonaInventoryItemTemplate* key = inventory->AddItemTemplate("key");
  // Unpooled, so the two keys become two items of one piece each. The door's dependency on 2 is
  // therefore met by adding up items, not by the size of one stack.
  key->SetIsPooled(false);
  TKarvonaInventoryItemTemplate* door = inventory->AddItemTemplate("door");
  door->AddDependency("key", 2);
  // A dependency on an id without a template is not stored for later; the call returns null.
  EXPECT_EQ(door->AddDependency("nothing", 1), nullptr);
  inventory->Collect(key, state);
  EXPECT_EQ(inventory->IsCollectable(door, 1), State::Missing);
  // Build obeys the dependencies too: with one key of two it makes nothing, and with the second
  // key it succeeds.
  EXPECT_EQ(door->Build(), nullptr);
  inventory->Collect(key, state);
  EXPECT_EQ(inventory->IsCollectable(door, 1), State::Allowed);
  EXPECT_NE(door->Build(), nullptr);
}

TEST_F(Inventory, DroppingReportsExtractedOrRemoved)
{
  TKarvonaInventoryItemTemplate* t = inventory->AddItemTemplate("iron");
  State state;
  TKarvonaInventoryCollectable* stack = inventory->Collect(t, 5, state);
  notes.clear();
  inventory->DropCollectedItem(stack, 0); // below 1: nothing
  // 3 of 5 leaves 2, so the stack stays in the inventory and the report is extracted, not removed.
  inventory->DropCollectedItem(stack, 3);
  EXPECT_EQ(stack->Quantity(), 2);
  EXPECT_EQ(notes, (std::vector<std::string>{"iron extracted"}));
  // Dropping exactly what is left empties the stack. The item then leaves the collection and the
  // report changes to removed.
  inventory->DropCollectedItem(stack, 2);
  EXPECT_EQ(notes.back(), "iron removed");
  EXPECT_EQ(inventory->CollectedItems().Count(), 0);
  EXPECT_EQ(stack->Id(), "iron"); // still alive for the caller

  TKarvonaInventoryCollectable* again = inventory->Collect(t, 5, state);
  // -1 drops the whole stack whatever its quantity, unlike the 0 above, which does nothing.
  inventory->DropCollectedItem(again, -1);
  EXPECT_EQ(inventory->CollectedItems().Count(), 0);
}

// A stack keeps an Integer: a collect, a manufacture or an upgrade that
// would take it past the Integer range is refused with QuantityExceeded and
// changes nothing; one that reaches the largest Integer is made. A drop
// that would take a stack below the range drops it whole. The world: gold
// and ore without limits, one ore collected, a forge making gold of one ore
// at once, and ore upgrading to gold at once.
TEST_F(Inventory, SumsPastTheIntegerRangeAreRefused)
{
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // The members a row's move works on. goldStack stays null in a row that starts without gold.
  struct World
  {
    TKarvonaInventoryItemTemplate *gold, *ore;
    TKarvonaInventoryManufacturer* forge;
    TKarvonaInventoryCollectable *goldStack, *oreItem;
  };
  const struct
  {
    const char* name;
    int32_t goldHeld; // the gold stack's quantity before the move; 0: none
    std::function<void(TKarvonaInventory&, World&)> move;
    int64_t goldAfter; // the first gold item's quantity afterwards; -1: none
  } rows[] = {
    {"a collect past the largest Integer", 2000000000,
     [](TKarvonaInventory& i, World& w) {
       // 2000000000 held plus 2000000000 is 4000000000, past the largest Integer, 2147483647. The
       // test and the collect itself must both refuse it.
       EXPECT_EQ(i.IsCollectable(w.gold, 2000000000), State::QuantityExceeded);
       State state = State::None;
       EXPECT_EQ(i.Collect(w.gold, 2000000000, state), nullptr);
       EXPECT_EQ(state, State::QuantityExceeded);
     },
     2000000000},
    {"a collect up to the largest Integer", kMax - 1,
     [](TKarvonaInventory& i, World& w) {
       State state = State::None;
       // kMax - 1 plus 1 is exactly kMax, which still fits. Gold is pooled, so the same stack
       // comes back.
       EXPECT_EQ(i.Collect(w.gold, 1, state), w.goldStack);
       EXPECT_EQ(state, State::Collected);
     },
     kMax},
    {"a manufacture whose product would pass it", kMax - 4,
     [](TKarvonaInventory& i, World& w) {
       // kMax - 4 plus 5 is one too many. Manufacture still returns a process, because the refusal
       // concerns the product, so only the unchanged gold quantity shows it.
       w.forge->AddResultItem(w.gold, 5);
       EXPECT_NE(i.Manufacture(w.forge, {w.oreItem}), nullptr);
     },
     kMax - 4},
    {"a manufacture whose product reaches it", kMax - 5,
     [](TKarvonaInventory& i, World& w) {
       // The counterpart of the row above: kMax - 5 plus 5 lands on kMax and is made.
       w.forge->AddResultItem(w.gold, 5);
       EXPECT_NE(i.Manufacture(w.forge, {w.oreItem}), nullptr);
     },
     kMax},
    {"an upgrade onto a full stack", kMax,
     [](TKarvonaInventory& i, World& w) { EXPECT_NE(i.Upgrade(w.oreItem), nullptr); }, kMax},
    {"a product whose report of its own took it to the largest Integer", 0,
     [](TKarvonaInventory& i, World& w) {
       // Three gold are due. The handler sets a gold item to kMax as soon as it is reported added,
       // in the middle of the manufacture, so anything still put on that item would pass the
       // range. The quantity has to be checked after the report, not before it.
       w.gold->SetIsPooled(false);
       i.OnItemNotify = [](TKarvonaInventory*, TKarvonaInventoryCollectable* item, N action) {
         if (action == N::cnAdded && item->Id() == "gold")
           item->SetQuantity(kMax);
       };
       w.forge->AddResultItem(w.gold, 3);
       EXPECT_NE(i.Manufacture(w.forge, {w.oreItem}), nullptr);
     },
     kMax},
    {"a drop below the least Integer", kMin,
     [this](TKarvonaInventory& i, World& w) {
       // This row's inventory is new and lacks the fixture's handler, so the stack has to be put
       // into held here, before the drop detaches it.
       held.emplace_back(w.goldStack);
       i.DropCollectedItem(w.goldStack, 1);
     },
     -1},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    inventory.reset(new TKarvonaInventory(nullptr));
    World w{inventory->AddItemTemplate("gold"), inventory->AddItemTemplate("ore"), nullptr, nullptr, nullptr};
    // 0 means no limit. With the default of 10, the large stacks would be refused for their limit
    // and the rows would say nothing about the Integer range.
    w.gold->SetMaxQuantity(0);
    w.ore->SetMaxQuantity(0);
    w.ore->SetUpgradeItem(w.gold);
    w.oreItem = inventory->Collect("ore");
    w.forge = inventory->AddManufacturer("forge");
    w.forge->AddIngredient(w.ore, 1);
    // With no time needed, the run ends inside the Manufacture call and the row can check the gold
    // right afterwards.
    w.forge->SetTimeNeeded(0);
    // The process behind the upgrade of ore: one ore becomes one gold at once. Onto a stack of
    // kMax that is one piece too many, so the stack must stay as it is.
    TKarvonaInventoryManufacturer* upgrade = inventory->AddManufacturer("ore-Upgrade");
    upgrade->SetKind(TManufacturingProcessKind::Upgrading);
    upgrade->AddIngredient(w.ore, 1);
    upgrade->AddResultItem(w.gold, 1);
    upgrade->SetTimeNeeded(0);
    if (row.goldHeld != 0)
    {
      w.goldStack = inventory->Collect("gold");
      // Set directly instead of collected, since a start such as kMin cannot be reached by
      // collecting.
      w.goldStack->SetQuantity(row.goldHeld);
    }
    row.move(*inventory, w);
    // Looks the gold up again instead of reading w.goldStack: a dropped stack is still alive and
    // would answer with its old quantity, although the inventory no longer has it.
    TKarvonaInventoryCollectable* gold = inventory->FindFirstCollectedItem(w.gold);
    EXPECT_EQ(gold ? int64_t{gold->Quantity()} : -1, row.goldAfter);
    ExpectSaveLoadsBack(inventory.get());
  }
}

TEST_F(Inventory, RemovingATemplateClearsEveryReferenceToIt)
{
  TKarvonaInventoryItemTemplate* ore = inventory->AddItemTemplate("ore");
  TKarvonaInventoryItemTemplate* bar = inventory->AddItemTemplate("bar");
  bar->SetDowngradeItem(ore);
  bar->AddDependency(ore, 1);
  TKarvonaInventoryManufacturer* smelter = inventory->AddManufacturer("smelter");
  smelter->AddIngredient(ore, 2);
  smelter->AddResultItem(bar, 1);
  State state;
  inventory->Collect(ore, state);
  // An unknown id is ignored and leaves both templates in place.
  inventory->RemoveItemTemplate("nothing");
  EXPECT_EQ(inventory->ItemTemplates().Count(), 2);
  // Removing a template detaches it without freeing it, and the handler guards collected items
  // only, so the test takes charge of the template here.
  held.emplace_back(ore);
  inventory->RemoveItemTemplate(ore);
  EXPECT_EQ(inventory->ItemTemplates().Count(), 1);
  // The collected ore leaves together with its template.
  EXPECT_EQ(inventory->CollectedItems().Count(), 0);
  EXPECT_EQ(bar->GetDowngradeItem(), nullptr);
  EXPECT_EQ(bar->Dependency().Count(), 0);
  EXPECT_EQ(smelter->Ingredients().Count(), 0);
  // The two spaces are the place of the ingredient list, which is now empty.
  EXPECT_EQ(smelter->GetDescriptionString(), "smelter:  => (bar(1))");
}

TEST_F(Inventory, RemovingAGroupUngroupsItsTemplatesAndCountsStacks)
{
  TKarvonaInventoryGroup* group = inventory->AddGroup("tools");
  TKarvonaInventoryItemTemplate* hammer = inventory->AddItemTemplate("hammer");
  hammer->SetIsPooled(false);
  hammer->SetGroup(group);
  TKarvonaInventoryItemTemplate* nail = inventory->AddItemTemplate("nail");
  nail->SetGroup(group);
  State state;
  inventory->Collect(hammer, state);
  inventory->Collect(hammer, state);
  inventory->Collect(nail, 5, state);
  // Counts items, not pieces: two single hammers and one stack of five nails make 3, not 7.
  EXPECT_EQ(group->CountCollectables(), 3);
  held.emplace_back(group);
  inventory->RemoveGroup("tools");
  EXPECT_EQ(inventory->Groups().Count(), 0);
  EXPECT_EQ(hammer->GetGroup(), nullptr);
  // The removed group is only detached, so it can still be read; the guard in held sees to its
  // end.
  EXPECT_EQ(group->Id(), "tools");
}

TEST_F(Inventory, CollectableWithoutTemplateIsASingleNamedItem)
{
  // Added straight to the collection, so it has no template to take an id, a name or limits from;
  // the lines below set them on the item. Add returns the general item type, hence the cast.
  auto* loose = static_cast<TKarvonaInventoryCollectable*>(inventory->CollectedItems().Add());
  loose->SetId("loose");
  loose->Name().AddOrSetValue("en-us", "Loose");
  loose->SetQuantity(4);
  EXPECT_FALSE(loose->IsUpgradable());
  EXPECT_EQ(loose->GetCurrentName(), "Loose");
  // From a stack, one of four would leave three. Without a template the item is not treated as
  // pooled, so it goes whole and is reported as removed.
  inventory->DropCollectedItem(loose, 1);
  EXPECT_EQ(notes, (std::vector<std::string>{"loose removed"}));
}

// However a template or group goes, nothing keeps naming it: the next save
// writes nothing of it and the detached members (a removed manufacturer, a
// dropped item) no longer reach it.
TEST_F(Inventory, MembersGoneByAnyPathAreNamedNoMore)
{
  // After a row's act, ore, bar and metal may already be freed. The checks therefore read only
  // removed, dropped and slag, which were detached earlier and which no row frees.
  struct World
  {
    TKarvonaInventoryGroup* metal;
    TKarvonaInventoryItemTemplate *ore, *bar;
    TKarvonaInventoryManufacturer* removed;
    TKarvonaInventoryCollectable* dropped;
    TKarvonaInventoryItemTemplate* slag; // removed, in the group
  };
  using Step = std::function<void(TKarvonaInventory&, World&)>;
  const struct
  {
    const char* name;
    // The quotes are part of the search, so a longer word that merely contains the id does not
    // match.
    const char* gone; // the id no save may name
    Step act;
    // What the removed manufacturer says of its recipe afterwards. A freed template vanishes from
    // it, a merely removed one stays. Where the templates are cleared, bar goes too and both sides
    // are empty.
    const char* removedRecipe;
    bool droppedKeepsOre; // the template was only removed, so it lives on
    // False in the two rows that free the group itself: the inventory's Clear and the groups'
    // Delete.
    bool slagKeepsMetal;
  } rows[] = {
    {"RemoveItemTemplate", "\"ore\"", [](TKarvonaInventory& i, World& w) { i.RemoveItemTemplate(w.ore); },
     "old: ore(1) => (bar(1))", true, true},
    {"the collection's Delete", "\"ore\"",
     [](TKarvonaInventory& i, World& w) { i.ItemTemplates().Delete(w.ore->Index()); }, "old:  => (bar(1))", false,
     true},
    {"the template's Free", "\"ore\"", [](TKarvonaInventory&, World& w) { w.ore->Free(); }, "old:  => (bar(1))",
     false, true},
    {"the collection's Clear", "\"ore\"", [](TKarvonaInventory& i, World&) { i.ItemTemplates().Clear(); },
     "old:  => ()", false, true},
    {"the inventory's Clear", "\"ore\"", [](TKarvonaInventory& i, World&) { i.Clear(); }, "old:  => ()", false,
     false},
    {"the groups' Delete", "\"metal\"",
     [](TKarvonaInventory& i, World& w) { i.Groups().Delete(w.metal->Index()); }, "old: ore(1) => (bar(1))", true,
     false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    inventory.reset(new TKarvonaInventory(nullptr));
    World w{};
    w.metal = inventory->AddGroup("metal");
    w.ore = inventory->AddItemTemplate("ore");
    w.ore->SetGroup(w.metal);
    w.slag = inventory->AddItemTemplate("slag");
    w.slag->SetGroup(w.metal);
    // Slag leaves the inventory but still names its group, so a row that frees the group must also
    // reach a template that is no longer in the collection.
    inventory->RemoveItemTemplate(w.slag);
    w.bar = inventory->AddItemTemplate("bar");
    // From here to the smelter's result, ore is named in each role a template can have here:
    // upgrade, downgrade, dependency, ingredient and product. A path that misses one leaves the id
    // in the save.
    w.bar->SetUpgradeItem(w.ore);
    w.bar->SetDowngradeItem(w.ore);
    w.bar->AddDependency(w.ore, 1);
    TKarvonaInventoryManufacturer* smelter = inventory->AddManufacturer("smelter");
    smelter->AddIngredient(w.ore, 2);
    smelter->AddDependency(w.ore, 1);
    smelter->AddResultItem(w.ore, 1);
    w.removed = inventory->AddManufacturer("old");
    w.removed->AddIngredient(w.ore, 1);
    w.removed->AddResultItem(w.bar, 1);
    inventory->RemoveManufacturer(w.removed);
    w.dropped = inventory->Collect("ore");
    // Takes the first ore out for good; the collect after it gives the inventory an ore of its
    // own. Bar depends on one ore held, so that second collect has to come before bar's.
    inventory->DropCollectedItem(w.dropped, -1);
    inventory->Collect("ore");
    State state;
    inventory->Collect(w.bar, 1, state);

    // The guards must be taken before the act, while all pointers are still valid. Afterwards they
    // tell which members are left to free.
    std::vector<TGuarded<TKarvonaInventoryCustomItem>> game{w.metal, w.ore, w.bar, w.removed, w.dropped, w.slag};
    for (TKarvonaInventoryCollectable* item : inventory->CollectedItems().ToArray())
      game.emplace_back(item);
    row.act(*inventory, w);
    TStringStream stream;
    inventory->SaveToStream(stream);
    EXPECT_EQ(stream.DataString().find(row.gone), std::string::npos) << stream.DataString();
    EXPECT_EQ(w.removed->GetDescriptionString(), row.removedRecipe);
    EXPECT_EQ(w.dropped->Template() != nullptr, row.droppedKeepsOre);
    EXPECT_EQ(w.slag->GetGroup() != nullptr, row.slagKeepsMetal);
    ExpectSaveLoadsBack(inventory.get());
    inventory.reset();
    FreeDetached(game);
  }
}
} // namespace

namespace
{
// A shared inventory's last owner deletes it (which is a Free): every member
// is freed, in an order in which no template's farewell finds a collected
// item left to report; a dropped one is the game's, and stays.
TEST(InventoryLifetime, APlainDeleteFreesTheMembersInOrder)
{
  // The default deleter is a plain delete, which is the path under test.
  std::shared_ptr<TKarvonaInventory> shared(new TKarvonaInventory(nullptr));
  TKarvonaInventoryGroup* metal = shared->AddGroup("metal");
  TKarvonaInventoryItemTemplate* iron = shared->AddItemTemplate("iron");
  iron->SetGroup(metal);
  TKarvonaInventoryItemTemplate* steel = shared->AddItemTemplate("steel");
  steel->SetDowngradeItem(iron);
  TKarvonaInventoryCollectable* held = shared->Collect("iron");
  TKarvonaInventoryCollectable* dropped = shared->Collect("steel");
  shared->DropCollectedItem(dropped, -1);
  TKarvonaInventoryManufacturer* forge = shared->AddManufacturer("forge");
  forge->AddIngredient(iron, 1);
  std::vector<std::string> reports;
  // Set after the drop of steel, so that the drop's own report is not counted. It writes to a
  // local vector, which is destroyed before shared would be, so the inventory has to go by the
  // reset below.
  shared->OnItemNotify = [&](TKarvonaInventory*, TKarvonaInventoryCollectable* item, N) {
    reports.push_back(item->Id());
  };
  const std::vector<TGuarded<TKarvonaInventoryCustomItem>> members{metal, iron, steel, held, forge};
  const TGuarded<TKarvonaInventoryCustomItem> game(dropped);
  shared.reset();
  for (const auto& member : members)
    EXPECT_EQ(member.Get(), nullptr);
  // A report here would mean that a template was freed while its collected item was still in the
  // inventory.
  EXPECT_TRUE(reports.empty());
  ASSERT_NE(game.Get(), nullptr);
  // Steel's template was freed with the inventory, so the dropped item must have let go of it; a
  // pointer left standing would dangle.
  EXPECT_EQ(dropped->Template(), nullptr);
  dropped->Free();
}

// A template's farewell reports its items as removed; the handler may clear
// or free the inventory, which then neither frees the template twice nor
// goes on with what is gone.
TEST(InventoryLifetime, ATemplatesFarewellMayClearOrFreeTheInventory)
{
  for (const bool free : {false, true})
  {
    SCOPED_TRACE(free ? "free" : "clear");
    TObjectPtr<TKarvonaInventory> inventory(new TKarvonaInventory(nullptr));
    TKarvonaInventoryItemTemplate* wood = inventory->AddItemTemplate("wood");
    // Gives two separate items, so one is still waiting to be reported when the handler clears or
    // frees the inventory.
    wood->SetIsPooled(false);
    const std::vector<TGuarded<TKarvonaInventoryCollectable>> game{inventory->Collect("wood"),
                                                                   inventory->Collect("wood")};
    inventory->AddManufacturer("saw")->AddIngredient(wood, 1);
    int reports = 0;
    inventory->OnItemNotify = [&](TKarvonaInventory* i, TKarvonaInventoryCollectable*, N) {
      // Acts on the first report only, so that its own Clear cannot set it off again. A further
      // report would still be counted and fail the check for 1.
      if (++reports > 1)
        return;
      if (free)
        inventory.reset();
      else
        i->Clear();
    };
    const TGuarded<TKarvonaInventoryItemTemplate> gone(wood);
    // Delete frees the template, unlike RemoveItemTemplate. The inventory may be gone when this
    // returns, so the checks below start from the guard and the pointer, not from the inventory.
    inventory->ItemTemplates().Delete(wood->Index());
    EXPECT_EQ(gone.Get(), nullptr);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(inventory.get() == nullptr, free);
    ExpectSaveLoadsBack(inventory.get());
    inventory.reset();
    FreeDetached(game);
  }
}

// A drop report whose handler hands the item to another inventory and frees
// this one: the drop neither detaches the item nor touches the freed one.
TEST(InventoryLifetime, ADropReportMayGiveTheItemAwayAndFreeTheInventory)
{
  // Stays alive throughout and ends up owning the item, which is why the test does not free the
  // item itself.
  TObjectPtr<TKarvonaInventory> other(new TKarvonaInventory(nullptr));
  TObjectPtr<TKarvonaInventory> inventory(new TKarvonaInventory(nullptr));
  TKarvonaInventoryCollectable* item = inventory->Collect(inventory->AddItemTemplate("gem")->Id());
  inventory->OnItemNotify = [&](TKarvonaInventory*, TKarvonaInventoryCollectable* given, N) {
    // The item moves before the reset, so the inventory's end no longer covers it.
    given->SetCollection(&other->CollectedItems());
    inventory.reset();
  };
  inventory->DropCollectedItem(item, -1);
  EXPECT_EQ(inventory.get(), nullptr);
  // After its handler returns, the drop has to notice that the item is no longer in its own
  // collection. Detaching it anyway would take it away from its new owner.
  EXPECT_EQ(item->Collection(), &other->CollectedItems());
}
} // namespace

namespace
{
// What a drop or a removal detaches is the game's: the inventory's end does
// not free it, so the game frees it once, by any path, before or after the
// inventory goes; put into another inventory, it goes with that one. A
// template freed meanwhile walks what the inventory still keeps.
TEST(InventoryLifetime, DetachedMembersAreFreedOnceByAnyPath)
{
  using Member = TKarvonaInventoryCustomItem;
  const struct
  {
    const char* name;
    // detach makes a member and takes it out of the inventory; home names the collection of the
    // same kind, where the member can be put in another inventory.
    std::function<Member*(TKarvonaInventory&)> detach;
    std::function<TCollection&(TKarvonaInventory&)> home;
  } members[] = {
    {"a dropped item",
     [](TKarvonaInventory& i) -> Member* {
       TKarvonaInventoryCollectable* item = i.Collect("ore");
       i.DropCollectedItem(item, -1);
       return item;
     },
     [](TKarvonaInventory& i) -> TCollection& { return i.CollectedItems(); }},
    {"a removed template",
     [](TKarvonaInventory& i) -> Member* {
       TKarvonaInventoryItemTemplate* slag = i.AddItemTemplate("slag");
       // Leaves the detached template naming ore, which is freed further down.
       slag->AddDependency("ore", 1);
       i.RemoveItemTemplate(slag);
       return slag;
     },
     [](TKarvonaInventory& i) -> TCollection& { return i.ItemTemplates(); }},
    {"a removed manufacturer with a run",
     [](TKarvonaInventory& i) -> Member* {
       TKarvonaInventoryManufacturer* smelter = i.AddManufacturer("smelter");
       smelter->AddIngredient("ore", 1);
       smelter->AddResultItem("ore", 1);
       // No time is set, so the run is still under way when the manufacturer is removed.
       EXPECT_NE(i.Manufacture(smelter, {i.Collect("ore")}), nullptr);
       i.RemoveManufacturer(smelter);
       return smelter;
     },
     [](TKarvonaInventory& i) -> TCollection& { return i.Manufacturers(); }},
    {"a removed group",
     [](TKarvonaInventory& i) -> Member* {
       TKarvonaInventoryGroup* metal = i.AddGroup("metal");
       i.RemoveGroup(metal);
       return metal;
     },
     [](TKarvonaInventory& i) -> TCollection& { return i.Groups(); }},
  };
  // FreedLast leaves the member alone until both inventories are gone, Freed frees it right after
  // detaching, and MovedToAnother hands it to the second inventory.
  enum class Path
  {
    FreedLast,
    Freed,
    MovedToAnother
  };
  // Four kinds of member, three paths and two orders of freeing make 24 runs, each with
  // inventories of its own.
  for (const auto& member : members)
    for (const Path path : {Path::FreedLast, Path::Freed, Path::MovedToAnother})
      for (const bool ownerFirst : {false, true})
      {
        SCOPED_TRACE(std::string(member.name) +
                     (path == Path::FreedLast ? ", freed last" : path == Path::Freed ? ", freed" : ", moved") +
                     (ownerFirst ? ", the inventory freed first" : ""));
        TObjectPtr<TKarvonaInventory> inventory(new TKarvonaInventory(nullptr));
        TObjectPtr<TKarvonaInventory> other(new TKarvonaInventory(nullptr));
        inventory->AddItemTemplate("ore");
        TKarvonaInventoryItemTemplate* bar = inventory->AddItemTemplate("bar");
        const TGuarded<Member> detached(member.detach(*inventory));
        ASSERT_NE(detached.Get(), nullptr);
        if (path == Path::Freed)
          detached->Free();
        else if (path == Path::MovedToAnother)
          detached->SetCollection(&member.home(*other));
        // A template freed now walks the members the inventory keeps.
        bar->Free();
        // With bar freed, ore is at index 0. Freeing it makes the inventory clear references to
        // it, also in detached members it still keeps; one that was freed above must no longer be
        // among them.
        inventory->ItemTemplates().Delete(0);
        TStringStream saved;
        inventory->SaveToStream(saved);
        EXPECT_EQ(saved.DataString().find("\"slag\""), std::string::npos);
        ExpectSaveLoadsBack(inventory.get());
        ExpectSaveLoadsBack(other.get());
        if (ownerFirst)
          inventory.reset();
        EXPECT_EQ(detached.Get() != nullptr, path != Path::Freed);
        other.reset();
        inventory.reset();
        // Now both inventories are gone. A moved member went with the second one, so only a member
        // left alone is still alive and has to be freed here.
        EXPECT_EQ(detached.Get() != nullptr, path == Path::FreedLast);
        if (detached)
          detached->Free();
        EXPECT_EQ(detached.Get(), nullptr);
      }
}
} // namespace

namespace
{
// A kept manufacturer freed by the game reports its run's end; the handler
// frees the inventory, which no longer keeps it.
TEST(InventoryLifetime, AKeptManufacturersEndMayFreeTheInventory)
{
  // A raw pointer, because the handler's Free is the inventory's one release; an owning pointer
  // would hold on to it as well.
  auto* inventory = new TKarvonaInventory(nullptr);
  TKarvonaInventoryManufacturer* smelter = inventory->AddManufacturer("smelter");
  smelter->AddIngredient(inventory->AddItemTemplate("ore")->Id(), 1);
  smelter->AddResultItem("ore", 1);
  ASSERT_NE(inventory->Manufacture(smelter, {inventory->Collect("ore")}), nullptr);
  inventory->RemoveManufacturer(smelter);
  const TGuarded<TKarvonaInventory> alive(inventory);
  int reports = 0;
  smelter->OnNotify = [&](TKarvonaInventoryManufacturer*, TKarvonaInventoryManufacturingProcess*,
                          TManufacturingNotificationType type) {
    // Only aborts are counted, and only the first frees the inventory, so a second report would
    // fail the count instead of freeing it twice.
    if (type == mntAborted && ++reports == 1)
      inventory->Free();
  };
  // Ends the unfinished run, whose report frees the inventory while the manufacturer is still in
  // the middle of its own Free.
  smelter->Free();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(alive.Get(), nullptr);
}
} // namespace

namespace
{
// A collection a game makes naming the inventory, hands to the inventory's
// setter and keeps: once the inventory went it has no owner, and a member
// added to it or freed from it touches nothing that went (a visual item's
// coming and going marks the inventory's image lists).
TEST(InventoryLifetime, AGamesCollectionOutlivesTheInventoryItNames)
{
  using Made = TCollection*;
  const struct
  {
    const char* name;
    // Makes the collection with one member and hands it to the setter.
    std::function<Made(TKarvonaInventory&)> make;
  } rows[] = {
    {"item templates",
     [](TKarvonaInventory& i) {
       // The game owns the collection it makes; the inventory passed in is only named as its
       // owner. The setter takes a reference, so the pointer stays with the game.
       auto* c = new TKarvonaInventoryItemCollection(&i);
       c->Add();
       i.SetItemTemplates(*c);
       return Made{c};
     }},
    {"groups",
     [](TKarvonaInventory& i) {
       auto* c = new TKarvonaInventoryGroupCollection(&i);
       c->Add();
       i.SetGroups(*c);
       return Made{c};
     }},
    {"manufacturers",
     [](TKarvonaInventory& i) {
       auto* c = new TKarvonaInventoryManufacturerCollection(&i);
       c->Add();
       i.SetManufacturers(*c);
       return Made{c};
     }},
    {"collected items",
     [](TKarvonaInventory& i) {
       auto* c = new TKarvonaInventoryCollectablesCollection(&i);
       c->Add();
       i.SetCollectedItems(*c);
       return Made{c};
     }},
    {"visual items",
     [](TKarvonaInventory& i) {
       auto* c = new TKarvonaInventoryVisualItemCollection(&i);
       c->Add();
       i.SetVisualItems(*c);
       return Made{c};
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    TObjectPtr<TKarvonaInventory> inventory(new TKarvonaInventory(nullptr));
    const TObjectPtr<TCollection> kept(row.make(*inventory));
    EXPECT_EQ(kept->GetOwner(), inventory.get());
    inventory.reset();
    // The inventory has to clear this on its way out, or the collection would keep pointing at
    // freed memory and reach it on the next add or free.
    EXPECT_EQ(kept->GetOwner(), nullptr);
    // A member made while the inventory was alive leaves first, then one added without an owner,
    // so both cases are covered.
    kept->Items(0)->Free();
    EXPECT_EQ(kept->Count(), 0);
    ASSERT_NE(kept->Add(), nullptr);
    kept->Items(0)->Free();
    EXPECT_EQ(kept->Count(), 0);
    EXPECT_NE(kept->Add(), nullptr); // left to the collection's own free
  }
}
} // namespace
