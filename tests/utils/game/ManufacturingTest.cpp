// Manufacturing: verification, consumption, the 100 ms countdown on the
// timer service, production, upgrades and aborts.
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "HandlerMoves.h"

#include "platform/fmx/Application.h"
#include "platform/fmx/Timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using N = TInventoryNotification;

// The fixture drives manufacturing on virtual time. Build makes a new inventory, the tests start
// runs and call Tick, and the handlers record what they are told in notes (items) and events (the
// run). Both vectors and the tick counter outlive a rebuild, so a test that loops clears what it
// compares.
class Manufacturing : public ::testing::Test
{
protected:
  // The loop in HandlersMayChangeWhatARunWalks also calls this directly to get a fresh forge and
  // stock for each row, so it has to work when called repeatedly.
  void SetUp() override
  {
    // The clock goes in before Build, so no run can start timing on real time.
    TTimerService::Instance().SetClock(clock);
    Build();
  }

  // An inventory with a forge of iron(2) + wood(1) => (sword(1)), holding
  // five iron and one wood.
  void Build()
  {
    // The old inventory goes before the detached items are freed, because until then it may still
    // own some of what held refers to.
    inventory.reset(new TKarvonaInventory(nullptr));
    FreeDetached(held);
    inventory->OnItemNotify = [this](TKarvonaInventory*, TKarvonaInventoryCollectable* item, N action) {
      // What is neither extracted nor removed is written as added.
      notes.push_back(item->Id() + (action == N::cnExtracted ? " extracted" : action == N::cnRemoved ? " removed" : " added"));
    };
    iron = inventory->AddItemTemplate("iron");
    wood = inventory->AddItemTemplate("wood");
    // Wood and swords are not pooled, so they stay separate items, which is why the tests expect
    // two swords as two finds and not as one stack.
    wood->SetIsPooled(false);
    sword = inventory->AddItemTemplate("sword");
    sword->SetIsPooled(false);
    forge = inventory->AddManufacturer("forge");
    forge->AddIngredient("iron", 2);
    forge->AddIngredient(wood, 1);
    forge->AddResultItem(sword, 1);
    // The reports are stored with the tick they came in, so a test can check when something
    // happened as well as in which order.
    forge->OnNotify = [this](TKarvonaInventoryManufacturer*, TKarvonaInventoryManufacturingProcess*,
                             TManufacturingNotificationType type) { events.push_back({tick, type}); };
    TKarvonaInventoryCollectState state;
    ironStack = inventory->Collect(iron, 5, state);
    woodItem = inventory->Collect(wood, state);
    held = {ironStack, woodItem};
    // Whatever stocking the inventory reported is dropped here, so notes starts with the test's
    // own actions.
    notes.clear();
  }
  void TearDown() override
  {
    // The order matters: runs still under way end with the inventory while the virtual clock is in
    // place, then the items left outside it are freed, and the clock is taken out last.
    inventory.reset();
    FreeDetached(held);
    TTimerService::Instance().SetClock(nullptr);
  }

  // One 100 ms tick of virtual time.
  void Tick()
  {
    // Counted before the messages are pumped, so reports from the first tick carry 1, while those
    // made inside Manufacture, before any tick, carry 0.
    ++tick;
    clock->Advance(0.1);
    Application.ProcessMessages();
  }

  // Adds up comparisons, each of which counts as 1 when the type matches, over all events since
  // they were last cleared.
  int Count(TManufacturingNotificationType type) const
  {
    int n = 0;
    for (const auto& e : events)
      n += e.second == type;
    return n;
  }

  // Shared with the timer service, which is handed the same clock that Tick advances.
  std::shared_ptr<TManualClock> clock = std::make_shared<TManualClock>();
  TObjectPtr<TKarvonaInventory> inventory;
  // These pointers do not own what they name: the objects belong to the inventory and dangle once
  // it is cleared or freed, until Build sets them again. The shield is set only by the test that
  // adds it.
  TKarvonaInventoryItemTemplate *iron = nullptr, *wood = nullptr, *sword = nullptr, *shield = nullptr;
  TKarvonaInventoryManufacturer* forge = nullptr;
  TKarvonaInventoryCollectable *ironStack = nullptr, *woodItem = nullptr;
  // What a drop may give the game, which frees it once the inventory went.
  std::vector<TGuarded<TKarvonaInventoryCollectable>> held;
  std::vector<std::string> notes;
  std::vector<std::pair<int, TManufacturingNotificationType>> events;
  int tick = 0;
};

TEST_F(Manufacturing, DescribesItsRecipe)
{
  // Ingredients appear in the order they were added, each with its quantity, and the results stand
  // together in one pair of parentheses.
  EXPECT_EQ(forge->GetDescriptionString(), "forge: iron(2) + wood(1) => (sword(1))");
}

TEST_F(Manufacturing, StartConsumesTheIngredientsOfTheOffer)
{
  TKarvonaInventoryManufacturingProcess* process = inventory->Manufacture({ironStack, woodItem});
  ASSERT_NE(process, nullptr);
  // The recipe takes 2 of the 5 iron, so the stack stays in the inventory with 3 and reports an
  // extraction. The single wood is used up whole and reports a removal.
  EXPECT_EQ(ironStack->Quantity(), 3);
  EXPECT_EQ(notes, (std::vector<std::string>{"iron extracted", "wood removed"}));
  EXPECT_EQ(inventory->CollectedItems().Count(), 1);
  // Only the wood moved into the process as an item; the iron stack stayed behind with a lower
  // quantity.
  EXPECT_EQ(process->Collectables().Count(), 1);
  // No processing report comes before the first tick, so the start at tick 0 stands alone.
  EXPECT_EQ(events, (decltype(events){{0, mntStarted}}));
}

TEST_F(Manufacturing, OffersThatDoNotVerifyConsumeNothing)
{
  // One iron is less than the 2 the recipe needs. The refusal must come before anything is taken,
  // so not even the wood, which would suffice, is reported.
  ironStack->SetQuantity(1);
  EXPECT_EQ(inventory->Manufacture({ironStack, woodItem}), nullptr);
  EXPECT_TRUE(notes.empty());
  TKarvonaInventoryManufacturer* empty = inventory->AddManufacturer("empty");
  // A manufacturer without ingredients accepts no offer, and the forge accepts no empty one.
  EXPECT_FALSE(empty->Verify({ironStack, woodItem}));
  EXPECT_FALSE(forge->Verify({}));
  // A dependency must be held but is not consumed.
  ironStack->SetQuantity(5);
  TKarvonaInventoryItemTemplate* anvil = inventory->AddItemTemplate("anvil");
  forge->AddDependency(anvil, 1);
  // The same offer would do without the dependency: iron is back at 5 and the wood was never
  // consumed.
  EXPECT_FALSE(forge->Verify({ironStack, woodItem}));
  TKarvonaInventoryCollectState state;
  // This local hides the fixture's held vector. The anvil has to be part of the offer, and it
  // remains in the inventory's collection after the run has started.
  TKarvonaInventoryCollectable* held = inventory->Collect(anvil, state);
  EXPECT_NE(inventory->Manufacture({ironStack, woodItem, held}), nullptr);
  EXPECT_EQ(held->Collection(), &inventory->CollectedItems());
}

TEST_F(Manufacturing, CountsDownInTicksOf100Ms)
{
  // One time is a multiple of 100 ms and one is not, to cover the rounding.
  for (int timeNeeded : {3000, 150})
  {
    events.clear();
    // Restarted so that the recorded ticks count from this run's start.
    tick = 0;
    forge->SetTimeNeeded(timeNeeded);
    TKarvonaInventoryCollectState state;
    TKarvonaInventoryCollectable* i = inventory->Collect(iron, 2, state);
    TKarvonaInventoryCollectable* w = inventory->Collect(wood, state);
    ASSERT_NE(inventory->Manufacture({i, w}), nullptr);
    // The count is rounded up, plus one tick for completion. 3000 ms gives 30 + 1 = 31 ticks, and
    // 150 ms gives 1 + 2 = 3: processing at ticks 1 and 2, completion at 3.
    const int ticks = timeNeeded / 100 + (timeNeeded % 100 ? 2 : 1);
    for (int t = 0; t < ticks; ++t)
      Tick();
    std::vector<int> processing;
    for (const auto& e : events)
      if (e.second == mntProcessing)
        processing.push_back(e.first);
    ASSERT_EQ(static_cast<int>(processing.size()), ticks - 1) << timeNeeded;
    EXPECT_EQ(processing.front(), 1);
    EXPECT_EQ(processing.back(), ticks - 1);
    EXPECT_EQ(events.back(), (std::pair<int, TManufacturingNotificationType>{ticks, mntCompleted})) << timeNeeded;
    EXPECT_EQ(Count(mntAborted), 0);
    // A run that completes on a tick leaves its manufacturer's list, unlike one that completes
    // inside Manufacture.
    EXPECT_EQ(forge->ProcessCount(), 0);
  }
  // One sword from each of the two runs.
  EXPECT_EQ(inventory->FindCollectedItems(sword).size(), 2u);
}

TEST_F(Manufacturing, ZeroTimeCompletesInsideStart)
{
  forge->SetTimeNeeded(0);
  std::vector<std::string> produced;
  forge->OnProduced = [&](TKarvonaInventoryManufacturer*, TKarvonaInventoryManufacturingProcess* p,
                          TKarvonaInventoryCollectable* item) {
    // The process already counts as completed when its products are reported.
    EXPECT_TRUE(p->Completed());
    produced.push_back(item->Id());
  };
  forge->ClearResultItems();
  // A result entry of 3 gives one item with quantity 3, hence a single OnProduced report, although
  // swords are not pooled.
  forge->AddResultItem(sword, 3);
  TKarvonaInventoryManufacturingProcess* process = inventory->Manufacture({ironStack, woodItem});
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->Completed());
  EXPECT_EQ(produced, (std::vector<std::string>{"sword"}));
  EXPECT_EQ(inventory->FindFirstCollectedItem(sword)->Quantity(), 3);
  // No tick has passed, and the process stays listed because Manufacture has just handed it to the
  // caller, who may still read it.
  EXPECT_EQ(forge->ProcessCount(), 1);
  inventory.reset(); // destroying a completed process reports no abort
  EXPECT_EQ(Count(mntAborted), 0);
}

TEST_F(Manufacturing, DestroyingARunningProcessAbortsWithoutProducing)
{
  TKarvonaInventoryManufacturingProcess* process = inventory->Manufacture({ironStack, woodItem});
  Tick();
  // Pausing first shows that a run which is not timing still reports its abort when it is removed.
  process->Pause();
  EXPECT_EQ(Count(mntPaused), 1);
  forge->RemoveProcess(process);
  EXPECT_EQ(Count(mntAborted), 1);
  // Forty ticks are four seconds of virtual time, in which a countdown that outlived its process
  // would show up as a sword.
  for (int t = 0; t < 40; ++t)
    Tick();
  EXPECT_TRUE(inventory->FindCollectedItems(sword).empty());
}

TEST_F(Manufacturing, UpgradeReusesItsManufacturer)
{
  TKarvonaInventoryItemTemplate* steel = inventory->AddItemTemplate("steel");
  iron->SetUpgradeItem(steel);
  TKarvonaInventoryCollectable* first = inventory->FindFirstCollectedItem(iron);
  ASSERT_NE(inventory->Upgrade(first), nullptr);
  // Taken after the first upgrade, which created the manufacturer, so the comparison below shows
  // that the second upgrade added none.
  const int manufacturers = inventory->Manufacturers().Count();
  TKarvonaInventoryManufacturer* upgrade = inventory->FindManufacturer("iron-Upgrade");
  ASSERT_NE(upgrade, nullptr);
  EXPECT_EQ(upgrade->Kind(), TManufacturingProcessKind::Upgrading);
  // An upgrade is an ordinary recipe that turns one item into one of its upgrade template.
  EXPECT_EQ(upgrade->GetDescriptionString(), "iron-Upgrade: iron(1) => (steel(1))");
  EXPECT_NE(inventory->Upgrade(first), nullptr);
  EXPECT_EQ(inventory->Manufacturers().Count(), manufacturers);
  // Iron was given an upgrade item but nothing to downgrade to.
  EXPECT_EQ(inventory->Downgrade(first), nullptr);
  // A disabled target stops the upgrade even though its manufacturer already exists.
  steel->SetEnabled(false);
  EXPECT_EQ(inventory->Upgrade(first), nullptr);
}

// Handlers may abort or remove the process that called them: each report
// comes once, and nothing runs on with a freed process.
TEST_F(Manufacturing, HandlersMayAbortOrRemoveTheirProcess)
{
  using P = TKarvonaInventoryManufacturingProcess;
  using Act = std::function<void(P*)>;
  // Indexed by the notification type's value, so the order here has to follow the enumeration.
  const char* names[] = {"started", "paused", "aborted", "completed", "processing"};
  // Each row acts from inside a report, through handler, or from outside after one tick. Removing
  // a process on completion still lets its product be reported, while an abort at any point leaves
  // no product.
  const struct
  {
    const char* name;
    TManufacturingNotificationType on; // the report whose handler acts
    Act handler;
    Act outside; // after the first tick
    std::vector<std::string> reports;
  } rows[] = {
    {"abort with destroy while processing", mntProcessing, [](P* p) { p->Abort(true); }, nullptr,
     {"started", "processing", "aborted"}},
    {"remove when completed", mntCompleted, [this](P* p) { forge->RemoveProcess(p); }, nullptr,
     {"started", "processing", "processing", "completed", "produced sword"}},
    {"remove when completed from outside", mntCompleted, [this](P* p) { forge->RemoveProcess(p); },
     [](P* p) { p->Complete(); }, {"started", "processing", "completed", "produced sword"}},
    {"abort with destroy from outside", mntStarted, nullptr, [](P* p) { p->Abort(true); },
     {"started", "processing", "aborted"}},
    {"abort, then remove", mntStarted, nullptr,
     [this](P* p) {
       // Abort(false) reports the abort but keeps the process listed, so p is still valid for the
       // removal, which must not report a second abort.
       p->Abort(false);
       forge->RemoveProcess(p);
     },
     {"started", "processing", "aborted"}},
  };
  // 200 ms means processing at ticks 1 and 2 and completion at tick 3. Each row ticks five times
  // in all, enough to expose a run that goes on after its end.
  forge->SetTimeNeeded(200);
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::vector<std::string> reports;
    forge->OnNotify = [&](TKarvonaInventoryManufacturer*, P* p, TManufacturingNotificationType type) {
      reports.push_back(names[type]);
      // Rows that act only from outside have an empty handler, which must not be called.
      if (type == row.on && row.handler)
        row.handler(p);
    };
    forge->OnProduced = [&](TKarvonaInventoryManufacturer*, P*, TKarvonaInventoryCollectable* item) {
      reports.push_back("produced " + item->Id());
    };
    TKarvonaInventoryCollectState state;
    TKarvonaInventoryCollectable* i = inventory->Collect(iron, 2, state);
    TKarvonaInventoryCollectable* w = inventory->Collect(wood, state);
    P* process = inventory->Manufacture({i, w});
    ASSERT_NE(process, nullptr);
    Tick();
    // The process may already be freed here, as after an abort with destroy in the first tick.
    // That row has no outside action, so the stale pointer is not used.
    if (row.outside)
      row.outside(process);
    for (int t = 0; t < 4; ++t)
      Tick();
    EXPECT_EQ(reports, row.reports);
    EXPECT_EQ(forge->ProcessCount(), 0);
  }
  // A process removed while it starts is not handed back.
  forge->SetTimeNeeded(0);
  // The old handler refers to the reports vector of a loop pass that has ended. A run of zero time
  // would produce inside Manufacture and write to it.
  forge->OnProduced = nullptr;
  forge->OnNotify = [this](TKarvonaInventoryManufacturer*, P* p, TManufacturingNotificationType type) {
    if (type == mntCompleted)
      forge->RemoveProcess(p);
  };
  TKarvonaInventoryCollectState state;
  TKarvonaInventoryCollectable* i = inventory->Collect(iron, 2, state);
  // The completion report comes while Manufacture is still running, so the caller gets null
  // instead of a pointer to the removed process.
  EXPECT_EQ(inventory->Manufacture({i, inventory->Collect(wood, state)}), nullptr);
  EXPECT_EQ(forge->ProcessCount(), 0);

  // An item report while the offer is consumed may end the run.
  std::vector<std::string> reports;
  forge->OnNotify = [&](TKarvonaInventoryManufacturer*, P*, TManufacturingNotificationType type) {
    reports.push_back(names[type]);
  };
  // The abort during consumption has to stop both a run that would wait for ticks and one that
  // would complete at once.
  for (int timeNeeded : {100, 0})
  {
    reports.clear();
    forge->SetTimeNeeded(timeNeeded);
    P* started = nullptr;
    // The process is announced before the offer is consumed, which gives the item handler below a
    // run to abort.
    inventory->OnAddManufacturing = [&](TKarvonaInventory*, P* p) { started = p; };
    inventory->OnItemNotify = [&](TKarvonaInventory*, TKarvonaInventoryCollectable*, TInventoryNotification) {
      // The pointer is cleared before the abort, so only the first item report of the run acts.
      // Reports from collecting the offer find it null and do nothing.
      if (started)
        std::exchange(started, nullptr)->Abort(false);
    };
    i = inventory->Collect(iron, 2, state);
    // Aborted without destroy, the process still exists and is handed back.
    ASSERT_NE(inventory->Manufacture({i, inventory->Collect(wood, state)}), nullptr);
    // Both handlers refer to started, which ends with this loop pass, so they are removed before
    // it goes.
    inventory->OnItemNotify = nullptr;
    inventory->OnAddManufacturing = nullptr;
    for (int t = 0; t < 3; ++t)
      Tick();
    // The run was aborted before it got to its start, so neither a start nor a completion is
    // reported.
    EXPECT_EQ(reports, (std::vector<std::string>{"aborted"})) << timeNeeded;
  }

  // A handler may clear the inventory, the manufacturer and the products
  // with it.
  forge->SetTimeNeeded(100);
  reports.clear();
  // Clear frees the forge whose handler is running, so the handler touches nothing afterwards. No
  // product is reported, and the two aborted runs still listed from the loop above go without a
  // second abort report.
  forge->OnNotify = [&](TKarvonaInventoryManufacturer*, P*, TManufacturingNotificationType type) {
    reports.push_back(names[type]);
    if (type == mntCompleted)
      inventory->Clear();
  };
  forge->OnProduced = [&](TKarvonaInventoryManufacturer*, P*, TKarvonaInventoryCollectable* item) {
    reports.push_back("produced " + item->Id());
  };
  i = inventory->Collect(iron, 2, state);
  ASSERT_NE(inventory->Manufacture({i, inventory->Collect(wood, state)}), nullptr);
  // At 100 ms the run is processing at tick 1 and completes at tick 2; the third tick shows that
  // nothing follows.
  for (int t = 0; t < 3; ++t)
    Tick();
  EXPECT_EQ(reports, (std::vector<std::string>{"started", "processing", "completed"}));
  EXPECT_EQ(inventory->Manufacturers().Count(), 0);
}
} // namespace

namespace
{
// The faults a game met: handlers of a run that change what the run walks.
// The forge makes a sword and a shield here; each row says what the run
// gives back and produces, and what the handlers were handed.
TEST_F(Manufacturing, HandlersMayChangeWhatARunWalks)
{
  using P = TKarvonaInventoryManufacturingProcess;
  using Hook = std::function<void()>;
  using Check = std::function<void(P*)>;
  // Returns a hook that installs the item handler only when it is called. The rows are built
  // before their inventories exist, and a handler set now would be lost with the present one.
  auto onItem = [this](N action, std::function<void(TKarvonaInventoryCollectable*)> act) {
    return [this, action, act] {
      // The flag is shared by pointer, so copies of the handler agree on whether the move was
      // made.
      inventory->OnItemNotify = [this, action, act, once = std::make_shared<bool>(false)](
                                  TKarvonaInventory*, TKarvonaInventoryCollectable* item, N a) {
        // Noted before the move, which may free the item.
        notes.push_back(item->Id() + (a == N::cnAdded ? " added" : a == N::cnRemoved ? " removed" : " extracted"));
        // The flag is set before act runs, because act can cause another report of the same kind:
        // dropping the wood reports a second removal, which must not drop it again.
        if (a == action && !std::exchange(*once, true))
          act(item);
      };
    };
  };
  const struct
  {
    const char* name;
    Hook hook;
    bool handedBack; // Manufacture gives the process back
    std::vector<std::string> notes;
    Check check;
  } rows[] = {
    {"mntStarted clears the inventory",
     [this] {
       // Replaces the zero set before the hook is called, so the run is still waiting for its
       // first tick when the inventory is cleared.
       forge->SetTimeNeeded(100);
       forge->OnNotify = [this](TKarvonaInventoryManufacturer*, P*, TManufacturingNotificationType type) {
         if (type == mntStarted)
           inventory->Clear();
       };
     },
     false, {"iron extracted", "wood removed"},
     [this](P*) { EXPECT_EQ(inventory->Manufacturers().Count(), 0); }},
    {"OnAddManufacturing frees the manufacturer",
     [this] {
       inventory->OnAddManufacturing = [this](TKarvonaInventory*, P*) { forge->Free(); };
     },
     false, {},
     [this](P*) {
       // The process is announced before anything is consumed, so a run that ends there leaves the
       // whole offer: 5 iron, and the wood still collected.
       EXPECT_EQ(ironStack->Quantity(), 5);
       EXPECT_EQ(woodItem->Collection(), &inventory->CollectedItems());
     }},
    {"OnAddManufacturing removes the process",
     [this] {
       inventory->OnAddManufacturing = [this](TKarvonaInventory*, P* p) { forge->RemoveProcess(p); };
     },
     false, {},
     [this](P*) {
       EXPECT_EQ(ironStack->Quantity(), 5);
       EXPECT_EQ(forge->ProcessCount(), 0);
     }},
    {"a product's report removes the next result entry",
     onItem(N::cnAdded, [this](TKarvonaInventoryCollectable*) { forge->RemoveResultItem("shield"); }),
     true, {"iron extracted", "wood removed", "sword added"},
     [this](P*) { EXPECT_TRUE(inventory->FindCollectedItems(shield).empty()); }},
    {"a product's report deletes the next entry's template",
     onItem(N::cnAdded,
            [this](TKarvonaInventoryCollectable*) { inventory->ItemTemplates().Delete(shield->Index()); }),
     true, {"iron extracted", "wood removed", "sword added"},
     [this](P*) { EXPECT_EQ(inventory->FindItemTemplate("shield"), nullptr); }},
    {"a product's report clears the inventory",
     onItem(N::cnAdded, [this](TKarvonaInventoryCollectable*) { inventory->Clear(); }), false,
     {"iron extracted", "wood removed", "sword added"},
     [this](P*) { EXPECT_EQ(inventory->CollectedItems().Count(), 0); }},
    {"the second product's report frees the first",
     [this] {
       // Both products are in the inventory before either is reported as produced. The sword freed
       // during the shield's report must therefore be skipped, leaving only the shield's
       // OnProduced.
       inventory->OnItemNotify = [this](TKarvonaInventory*, TKarvonaInventoryCollectable* item, N a) {
         notes.push_back(item->Id() + (a == N::cnAdded ? " added" : a == N::cnRemoved ? " removed" : " extracted"));
         if (item->Id() == "shield")
           inventory->FindFirstCollectedItem(sword)->Free();
       };
       forge->OnProduced = [this](TKarvonaInventoryManufacturer*, P*, TKarvonaInventoryCollectable* item) {
         notes.push_back("produced " + item->Id());
       };
     },
     true, {"iron extracted", "wood removed", "sword added", "shield added", "produced shield"},
     [this](P*) { EXPECT_TRUE(inventory->FindCollectedItems(sword).empty()); }},
    {"the first product's OnProduced frees the second",
     [this] {
       // The reverse case: the shield goes between the two OnProduced calls, so the second one
       // must not be made.
       forge->OnProduced = [this](TKarvonaInventoryManufacturer*, P*, TKarvonaInventoryCollectable* item) {
         notes.push_back("produced " + item->Id());
         if (item->Id() == "sword")
           inventory->FindFirstCollectedItem(shield)->Free();
       };
     },
     true, {"iron extracted", "wood removed", "sword added", "shield added", "produced sword"},
     [this](P*) { EXPECT_TRUE(inventory->FindCollectedItems(shield).empty()); }},
    {"completion's report removes the process and frees its manufacturer",
     [this] {
       forge->OnNotify = [this](TKarvonaInventoryManufacturer*, P* p, TManufacturingNotificationType type) {
         if (type != mntCompleted)
           return;
         // The process is removed while its forge still exists. After Free the handler's own owner
         // is gone, so that call comes last; the products stay added, but their OnProduced reports
         // go with the forge.
         forge->RemoveProcess(p);
         forge->Free();
       };
       forge->OnProduced = [this](TKarvonaInventoryManufacturer*, P*, TKarvonaInventoryCollectable* item) {
         notes.push_back("produced " + item->Id());
       };
     },
     false, {"iron extracted", "wood removed", "sword added", "shield added"},
     [this](P*) { EXPECT_EQ(inventory->FindManufacturer("forge"), nullptr); }},
    {"an offered item's report frees it",
     onItem(N::cnRemoved, [](TKarvonaInventoryCollectable* item) { item->Free(); }), true,
     {"iron extracted", "wood removed", "sword added", "shield added"},
     [](P* p) { EXPECT_EQ(p->Collectables().Count(), 0); }},
    {"an offered item's report drops it",
     onItem(N::cnRemoved,
            [this](TKarvonaInventoryCollectable* item) { inventory->DropCollectedItem(item, -1); }),
     true, {"iron extracted", "wood removed", "wood removed", "sword added", "shield added"},
     [this](P* p) {
       // Dropped, it stays where the drop put it, not in the process too.
       EXPECT_EQ(p->Collectables().Count(), 0);
       // The item is alive but in no collection, so the inventory will not free it; the held
       // vector does that at the next rebuild.
       EXPECT_EQ(woodItem->Collection(), nullptr);
     }},
    {"an offered item's report ends the run",
     onItem(N::cnExtracted, [this](TKarvonaInventoryCollectable*) { forge->Processes(0)->Abort(false); }),
     true, {"iron extracted"},
     [this](P*) {
       // The rest of the offer is left alone.
       EXPECT_EQ(woodItem->Collection(), &inventory->CollectedItems());
       // The iron's report comes first, so an abort there stops the run before the wood is taken
       // and before anything is made.
       EXPECT_TRUE(inventory->FindCollectedItems(sword).empty());
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    inventory.reset(new TKarvonaInventory(nullptr));
    // Rebuilds the forge and stock. The rows read the fixture's pointers through this, so their
    // hooks and checks see the new objects.
    SetUp();
    shield = inventory->AddItemTemplate("shield");
    shield->SetIsPooled(false);
    // Added after the sword, and the rows rely on that order: the sword is the first product and
    // the shield the next one.
    forge->AddResultItem(shield, 1);
    // With zero time the whole run happens inside Manufacture, so notes is complete when it
    // returns and no tick is needed.
    forge->SetTimeNeeded(0);
    forge->OnNotify = nullptr;
    notes.clear();
    // Called last, so a row can override the time and the handlers set above.
    row.hook();
    P* process = inventory->Manufacture({ironStack, woodItem});
    EXPECT_EQ(process != nullptr, row.handedBack);
    EXPECT_EQ(notes, row.notes);
    // Rows whose process is gone pass null here, and their checks do not use it.
    row.check(process);
  }
}

// A process holds an item it consumed while the item's template is deleted,
// or while the inventory the run started in goes (the forge removed and put
// into another first): what went reads nil, and the item still names
// itself, in the inventory's language while that one is there.
TEST_F(Manufacturing, ConsumedItemsOutliveTheirTemplateAndInventory)
{
  const struct
  {
    const char* name;
    // Takes away what the consumed item depends on; other is a second inventory that can take over
    // the forge.
    std::function<void(TKarvonaInventory& other)> act;
    const char* ownName;
    const char* nameAfter;
    bool keepsInventory;
  } rows[] = {
    {"the template deleted", [this](TKarvonaInventory&) { inventory->ItemTemplates().Delete(wood->Index()); }, "", "",
     true},
    {"the inventory freed after the forge moved",
     [this](TKarvonaInventory& other) {
       // Removing the forge only detaches it. Moved into the other inventory, it keeps its process
       // and the consumed wood alive when the first inventory is freed.
       inventory->RemoveManufacturer(forge);
       forge->SetCollection(&other.Manufacturers());
       inventory.reset();
     },
     "Log", "Log", false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    Build();
    inventory->SetLanguage(1);
    TObjectPtr<TKarvonaInventory> other(new TKarvonaInventory(nullptr));
    TKarvonaInventoryManufacturingProcess* process = inventory->Manufacture({ironStack, woodItem});
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(process->Collectables().Count(), 1);
    // The wood, which the process now holds in place of the inventory.
    TKarvonaInventoryCollectable* consumed = process->Collectables().Items(0);
    // The item's own name is stored under language 0 while the inventory uses language 1, so the
    // two sources can be told apart: Wood comes from the template, and Log from the item once both
    // template and inventory are gone.
    consumed->Name().AddOrSetValue(GetLanguageName(0), row.ownName);
    wood->Name().AddOrSetValue(GetLanguageName(1), "Wood");
    EXPECT_EQ(consumed->Inventory(), inventory.get());
    EXPECT_EQ(consumed->GetCurrentName(), "Wood");
    row.act(*other);
    // Holds in both rows, since freeing the inventory takes its templates along.
    EXPECT_EQ(consumed->Template(), nullptr);
    EXPECT_EQ(consumed->Inventory() != nullptr, row.keepsInventory);
    EXPECT_EQ(consumed->GetCurrentName(), row.nameAfter);
    // The id can still be read without the template.
    EXPECT_EQ(consumed->Id(), "wood");
    ExpectSaveLoadsBack(inventory.get());
    ExpectSaveLoadsBack(other.get());
  }
}
} // namespace
