// Every event of a manufacturing run times every move a game makes from its
// handler: free the sender (the process, or the item reported), its owner
// (the manufacturer, or the item's template), a sibling, or the whole
// inventory; restart the manufacturer or start another one; clear the
// collection. Nothing freed is touched or handed to a handler again (the
// sanitizer build checks, and every handler reads what it is handed),
// nothing hangs (time is virtual), and the move's outcome holds.
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "HandlerMoves.h"

#include "platform/fmx/Application.h"
#include "platform/fmx/CallOut.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/StringStream.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using N = TInventoryNotification;
using P = TKarvonaInventoryManufacturingProcess;
using Action = std::function<void()>;

const char* const kTypes[] = {"started", "paused", "aborted", "completed", "processing"};

class ManufacturingHandlers : public ::testing::Test
{
protected:
  void SetUp() override { TTimerService::Instance().SetClock(clock); }
  void TearDown() override
  {
    inventory.reset();
    FreeDetached(held);
    TTimerService::Instance().SetClock(nullptr);
  }

  void Tick(int ticks = 1)
  {
    for (int t = 0; t < ticks; ++t)
    {
      clock->Advance(0.1);
      Application.ProcessMessages();
    }
  }

  // forge and anvil make a sword and a shield (anvil an axe) of 2 iron and
  // 1 wood in 200 ms; the inventory holds iron for three runs, wood for
  // three, and a gem nobody offers.
  void Build()
  {
    inventory.reset(new TKarvonaInventory(nullptr));
    FreeDetached(held);
    log.clear();
    TKarvonaInventoryCollectState state;
    iron = inventory->AddItemTemplate("iron");
    wood = inventory->AddItemTemplate("wood");
    wood->SetIsPooled(false);
    for (const char* id : {"sword", "shield", "axe", "gem"})
      inventory->AddItemTemplate(id)->SetIsPooled(false);
    forge = AddSmith("forge", {"sword", "shield"});
    anvil = AddSmith("anvil", {"axe"});
    ironStack = inventory->Collect(iron, 6, state);
    for (auto*& w : woods)
      w = inventory->Collect(wood, state);
    gem = inventory->Collect("gem");
    held = {ironStack, woods[0], woods[1], woods[2], gem};
  }

  TKarvonaInventoryManufacturer* AddSmith(const std::string& id, std::initializer_list<const char*> results)
  {
    TKarvonaInventoryManufacturer* m = inventory->AddManufacturer(id);
    m->AddIngredient("iron", 2);
    m->AddIngredient("wood", 1);
    for (const char* result : results)
      m->AddResultItem(result, 1);
    m->SetTimeNeeded(200);
    return m;
  }

  P* Run(TKarvonaInventoryManufacturer* m, int offer)
  {
    return inventory ? inventory->Manufacture(m, {ironStack, woods[offer]}) : nullptr;
  }

  // Records every report (reading what it is handed) and makes the move at
  // the first report that matches.
  void Hook(const std::function<bool(const std::string&)>& matches, Action move)
  {
    auto once = std::make_shared<bool>(false);
    auto record = [this, matches, move, once](const std::string& line) {
      log.push_back(line);
      if (matches(line) && !std::exchange(*once, true))
      {
        moveAt = log.size();
        move();
      }
    };
    inventory->OnAddManufacturing = [this, record](TKarvonaInventory*, P* p) {
      process = p;
      reported = woods[0]; // the single item every trigger offers
      record("add " + p->Manufacturer()->Id());
    };
    inventory->OnItemNotify = [this, record](TKarvonaInventory*, TKarvonaInventoryCollectable* item, N action) {
      reported = item;
      if (action == N::cnRemoved)
        held.emplace_back(item);
      record(std::string(action == N::cnAdded ? "added " : action == N::cnExtracted ? "extracted " : "removed ") +
             item->Id());
    };
    for (TKarvonaInventoryManufacturer* m : {forge, anvil})
    {
      m->OnNotify = [this, record](TKarvonaInventoryManufacturer* from, P* p, TManufacturingNotificationType type) {
        process = p;
        record(from->Id() + " " + kTypes[type]);
      };
      m->OnProduced = [this, record](TKarvonaInventoryManufacturer* from, P* p, TKarvonaInventoryCollectable* item) {
        process = p;
        reported = item;
        record(from->Id() + " produced " + item->Id());
      };
    }
  }

  // Whether line was recorded after the move.
  bool LoggedAfterMove(const std::string& line) const
  {
    return std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(moveAt, log.size())), log.end(), line) !=
           log.end();
  }

  std::shared_ptr<TManualClock> clock = std::make_shared<TManualClock>();
  TObjectPtr<TKarvonaInventory> inventory;
  TKarvonaInventoryItemTemplate *iron = nullptr, *wood = nullptr;
  TKarvonaInventoryManufacturer *forge = nullptr, *anvil = nullptr;
  TKarvonaInventoryCollectable *ironStack = nullptr, *gem = nullptr;
  TKarvonaInventoryCollectable* woods[3]{};
  // What a drop may give the game, which frees it once the inventory went.
  std::vector<TGuarded<TKarvonaInventoryCollectable>> held;
  // The process and the item of the report being handled.
  P* process = nullptr;
  TKarvonaInventoryCollectable* reported = nullptr;
  std::vector<std::string> log;
  size_t moveAt = 0;
};

TEST_F(ManufacturingHandlers, EveryEventSurvivesEveryMove)
{
  enum class Sender
  {
    Process,
    Item
  };
  // Which manufacturers the trigger itself frees.
  enum class Goes
  {
    None,
    Forge,
    All
  };
  const struct
  {
    const char* report; // the first report whose handler moves
    const char* how;
    Sender sender;
    std::function<void()> setup, trigger;
    Goes goes = Goes::None;
    int listedAfter = 0; // forge processes left once every run ended
    bool triggerFrees = false;
  } events[] = {
    {"add forge", "", Sender::Process, [] {}, [this] { Run(forge, 0); }},
    {"add forge", "(the offer moves)", Sender::Item, [] {}, [this] { Run(forge, 0); }},
    {"forge started", "", Sender::Process, [] {}, [this] { Run(forge, 0); }},
    {"forge processing", "", Sender::Process, [this] { Run(forge, 0); }, [this] { Tick(); }},
    {"forge paused", "", Sender::Process, [this] { Run(forge, 0); }, [this] { forge->Processes(0)->Pause(); },
     Goes::None, 1},
    {"forge aborted", "by Abort", Sender::Process, [this] { Run(forge, 0); },
     [this] { forge->Processes(0)->Abort(false); }, Goes::None, 1},
    {"forge aborted", "by removing the run", Sender::Process, [this] { Run(forge, 0); },
     [this] { forge->RemoveProcess(forge->Processes(0)); }},
    {"forge aborted", "by freeing the forge", Sender::Process, [this] { Run(forge, 0); }, [this] { forge->Free(); },
     Goes::Forge, 0, true},
    {"forge aborted", "by the inventory's Clear", Sender::Process, [this] { Run(forge, 0); },
     [this] { inventory->Clear(); }, Goes::All},
    {"forge aborted", "by clearing the manufacturers", Sender::Process, [this] { Run(forge, 0); },
     [this] { inventory->Manufacturers().Clear(); }, Goes::All},
    {"forge aborted", "by freeing the inventory", Sender::Process, [this] { Run(forge, 0); },
     [this] { inventory.reset(); }, Goes::All, 0, true},
    {"forge aborted", "by loading a file", Sender::Process, [this] { Run(forge, 0); },
     [this] {
       TStringStream empty;
       TObjectPtr<TKarvonaInventory>(new TKarvonaInventory(nullptr))->SaveToStream(empty);
       empty.SetPosition(0);
       inventory->LoadFromStream(empty);
     },
     Goes::All},
    {"forge completed", "", Sender::Process, [this] { Run(forge, 0); }, [this] { Tick(3); }},
    {"forge produced sword", "", Sender::Item, [this] { Run(forge, 0); }, [this] { Tick(3); }},
    {"extracted iron", "", Sender::Item, [] {}, [this] { Run(forge, 0); }},
    {"removed wood", "", Sender::Item, [] {}, [this] { Run(forge, 0); }},
    {"added sword", "", Sender::Item, [this] { Run(forge, 0); }, [this] { Tick(3); }},
  };

  for (const auto& event : events)
    for (const THandlerMove& move : kHandlerMoves)
    {
      SCOPED_TRACE(std::string(event.report) + " " + event.how + ", " + move.name);
      Build();
      event.setup();
      // Another run of the forge, the sibling of the process reporting.
      P* earlier = Run(forge, 2);
      ASSERT_NE(earlier, nullptr);
      TGuarded<P> senderProcess, siblingProcess(earlier), stopped;
      TGuarded<TKarvonaInventoryManufacturer> owner(forge), anvilRef(anvil);
      const TGuarded<TKarvonaInventory> inventoryRef(inventory.get());
      const TGuarded<TKarvonaInventoryCollectable> restartOffer(woods[1]);
      TGuarded<TKarvonaInventoryCollectable> senderItem, siblingItem(gem);
      TGuarded<TKarvonaInventoryItemTemplate> ownerTemplate;
      std::vector<TGuarded<TKarvonaInventoryCustomItem>> cleared;
      const Action act[] = {
        [&] {
          if (event.sender == Sender::Process)
          {
            senderProcess = process;
            forge->RemoveProcess(process);
          }
          else
          {
            senderItem = reported;
            reported->Free();
          }
        },
        [&] {
          if (event.sender == Sender::Process)
            forge->Free();
          else
          {
            ownerTemplate = reported->Template();
            reported->Template()->Free();
          }
        },
        [&] {
          if (event.sender == Sender::Process)
            forge->RemoveProcess(earlier);
          else
            gem->Free();
        },
        // Also while the trigger frees it.
        [&] {
          if (inventoryRef)
          {
            static_cast<void>(inventory.release());
            inventoryRef->Free();
          }
        },
        // The trigger may be freeing them.
        [&] {
          if (owner)
            Run(forge, 1);
        },
        [&] {
          if (anvilRef)
            Run(anvil, 1);
        },
        // The trigger may be freeing the inventory.
        [&] {
          if (!inventoryRef)
            return;
          if (event.sender == Sender::Process)
          {
            for (int i = 0; i < inventoryRef->Manufacturers().Count(); ++i)
              cleared.emplace_back(inventoryRef->Manufacturers().Items(i));
            inventoryRef->Manufacturers().Clear();
          }
          else
          {
            for (TKarvonaInventoryCollectable* item : inventoryRef->CollectedItems().ToArray())
              cleared.emplace_back(item);
            inventoryRef->CollectedItems().Clear();
          }
        },
        [&] {
          if (event.sender == Sender::Process)
          {
            stopped = process;
            process->Abort(false);
          }
          else
          {
            senderItem = reported;
            inventoryRef->DropCollectedItem(reported, -1);
          }
        },
        RaiseFromHandler,
      };
      Hook([&](const std::string& line) { return line == event.report; }, act[move.Index()]);
      TriggerFor(move, event.trigger, event.triggerFrees);
      ASSERT_NE(moveAt, 0u) << "the handler was not called";

      switch (move.move)
      {
      case Move::FreeSender:
        EXPECT_EQ(senderProcess.Get(), nullptr);
        EXPECT_EQ(senderItem.Get(), nullptr);
        break;
      case Move::FreeOwner:
        EXPECT_EQ(event.sender == Sender::Process ? owner.Get() : nullptr, nullptr);
        EXPECT_EQ(ownerTemplate.Get(), nullptr);
        break;
      case Move::FreeSibling:
        EXPECT_EQ(event.sender == Sender::Process ? static_cast<void*>(siblingProcess.Get()) : siblingItem.Get(),
                  nullptr);
        break;
      case Move::FreeSystem:
        EXPECT_EQ(inventory.get(), nullptr);
        break;
      case Move::Clear:
        // Unless the trigger cleared them all itself.
        EXPECT_EQ(cleared.empty(), event.sender == Sender::Process && event.goes == Goes::All);
        for (const auto& member : cleared)
          EXPECT_EQ(member.Get(), nullptr);
        break;
      default:
        break;
      }
      // Whatever runs on completes or has ended: no tick touches what went.
      Tick(10);
      if (move.move == Move::Restart && event.goes == Goes::None)
      {
        EXPECT_TRUE(LoggedAfterMove("forge completed"));
      }
      if (move.move == Move::Restart && event.goes == Goes::Forge)
      {
        // A forge being freed starts no run that would eat the offer.
        EXPECT_NE(restartOffer.Get(), nullptr);
      }
      if (move.move == Move::Redirect && event.goes != Goes::All)
      {
        EXPECT_TRUE(LoggedAfterMove("anvil completed"));
        EXPECT_TRUE(LoggedAfterMove("anvil produced axe"));
      }
      if (move.move == Move::Stop && event.sender == Sender::Process && event.goes == Goes::None &&
          event.listedAfter == 0 && std::string(event.report) != "forge completed" &&
          std::string(event.how) != "by removing the run")
      {
        // Aborted, the run stays listed and never completes.
        ASSERT_NE(stopped.Get(), nullptr);
        EXPECT_FALSE(stopped->Completed());
      }
      if (move.move == Move::Stop && event.sender == Sender::Item && senderItem)
      {
        EXPECT_NE(senderItem->Collection(), &inventory->CollectedItems());
      }
      if (move.move == Move::Raise && event.goes == Goes::None)
      {
        // Every run went on as though the handler had returned: each one
        // completed (and left) unless it was aborted.
        EXPECT_EQ(forge->ProcessCount(), event.listedAfter);
      }
      ExpectSaveLoadsBack(inventory.get());
    }
}

// A load ends the runs under way; an abort handler may raise, free the
// inventory, or both. The raise comes out of the load once it is done, and
// an inventory that stays holds the file's members and is named after it,
// as though the handler had returned.
TEST_F(ManufacturingHandlers, ALoadsEndingRunsMayRaiseAndFreeTheInventory)
{
  const TTempFolder folder;
  const std::string file = folder / "next.iff";
  {
    TObjectPtr<TKarvonaInventory> next(new TKarvonaInventory(nullptr));
    next->AddItemTemplate("mithril");
    next->SaveToFile(file);
  }
  const struct
  {
    const char* name;
    bool frees, raises;
  } moves[] = {{"raise", false, true}, {"free the inventory", true, false}, {"free the inventory and raise", true, true}};
  for (const auto& move : moves)
  {
    SCOPED_TRACE(move.name);
    Build();
    ASSERT_NE(Run(forge, 0), nullptr);
    ASSERT_NE(Run(forge, 1), nullptr);
    const TGuarded<TKarvonaInventory> alive(inventory.get());
    int aborts = 0;
    forge->OnNotify = [&](TKarvonaInventoryManufacturer*, P*, TManufacturingNotificationType type) {
      if (type != mntAborted || ++aborts > 1)
        return;
      // The inventory may have gone already (another handler freed it).
      if (move.frees && alive)
        inventory.release()->Free();
      if (move.raises)
        RaiseFromHandler();
    };
    TKarvonaInventory* target = inventory.get();
    if (move.raises)
      EXPECT_THROW(target->LoadFromFile(file), THandlerRaised);
    else
      EXPECT_NO_THROW(target->LoadFromFile(file));
    EXPECT_GE(aborts, 1);
    EXPECT_EQ(alive.Get() != nullptr, !move.frees);
    if (alive)
    {
      EXPECT_EQ(alive->FileName(), file);
      EXPECT_NE(alive->FindItemTemplate("mithril"), nullptr);
      EXPECT_EQ(alive->FindManufacturer("forge"), nullptr);
    }
    ExpectSaveLoadsBack(inventory.get());
  }
}

// The manufacturers replaced through the collection's own Assign end their
// runs; an abort handler that frees the inventory ends the copy, which
// touches neither the freed collection nor its source.
TEST_F(ManufacturingHandlers, ACopyOfTheManufacturersWhoseEndingRunFreesTheInventoryStops)
{
  Build();
  ASSERT_NE(Run(forge, 0), nullptr);
  TObjectPtr<TKarvonaInventory> other(new TKarvonaInventory(nullptr));
  other->AddManufacturer("loom");
  other->AddManufacturer("kiln");
  const TGuarded<TKarvonaInventory> alive(inventory.get());
  int aborts = 0;
  forge->OnNotify = [&](TKarvonaInventoryManufacturer*, P*, TManufacturingNotificationType type) {
    if (type == mntAborted && ++aborts == 1)
      inventory.release()->Free();
  };
  TKarvonaInventoryManufacturerCollection& manufacturers = alive->Manufacturers();
  manufacturers.Assign(&other->Manufacturers());
  EXPECT_EQ(aborts, 1);
  EXPECT_EQ(alive.Get(), nullptr);
  ASSERT_EQ(other->Manufacturers().Count(), 2);
  EXPECT_EQ(other->Manufacturers().Items(1)->Id(), "kiln");
}

// A game may free a run's timer, which it is shown as the sender of the
// run's tick: the run stops timing, and what the game does with it after
// touches no freed timer.
TEST_F(ManufacturingHandlers, ARunWhoseTimerAGameFreedStopsTimingAndGoesOn)
{
  const struct
  {
    const char* then;
    std::function<void(P*)> act;
    int listedAfter; // forge runs left
  } rows[] = {
    {"nothing", [](P*) {}, 1},
    {"pause", [](P* p) { p->Pause(); }, 1},
    {"pause twice", [](P* p) { p->Pause(); p->Pause(); }, 1},
    {"abort", [](P* p) { p->Abort(false); }, 1},
    {"remove the run", [this](P* p) { forge->RemoveProcess(p); }, 0},
    {"free the forge", [this](P*) { forge->Free(); }, 0},
  };
  const std::string notify = CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/utils/game/Karvona.Utils.Inventory.Manufacturing.cpp",
                                           "manufacturer->OnNotify, manufacturer, this, type");
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.then);
    Build();
    Hook([](const std::string&) { return false; }, [] {});
    P* run = Run(forge, 0);
    ASSERT_NE(run, nullptr);
    const TGuarded<TKarvonaInventoryManufacturer> owner(forge);
    // Its first tick's report frees the timer, the latest object shown.
    callout::SetMove(notify, 1, "o1");
    Tick();
    callout::Off();
    Tick(10);
    EXPECT_FALSE(run->Completed()) << "the run timed on without its timer";
    row.act(run);
    Tick(10);
    EXPECT_EQ(owner ? forge->ProcessCount() : 0, row.listedAfter);
    ExpectSaveLoadsBack(inventory.get());
  }
}
} // namespace
