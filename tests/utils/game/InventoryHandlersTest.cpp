// Every inventory report times every move a game makes from its handler:
// free the item reported, its template, another item or the whole
// inventory; collect again or act on another item; clear the collection.
// Nothing freed is touched or handed back (the sanitizer build checks, and
// every handler reads what it is handed), and the move's outcome holds.
#include "lib/utils/game/Karvona.Utils.ImageList.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "HandlerMoves.h"

#include "platform/fmx/Bitmap.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using N = TInventoryNotification;
using Action = std::function<void()>;
using Item = TKarvonaInventoryCollectable;

class InventoryHandlers : public ::testing::Test
{
protected:
  // iron stacks, wood and gem are single items; two of wood are held.
  void Build()
  {
    inventory.reset(new TKarvonaInventory(nullptr));
    TKarvonaInventoryCollectState state;
    iron = inventory->AddItemTemplate("iron");
    wood = inventory->AddItemTemplate("wood");
    wood->SetIsPooled(false);
    TKarvonaInventoryItemTemplate* gemTemplate = inventory->AddItemTemplate("gem");
    gemTemplate->SetIsPooled(false);
    ironStack = inventory->Collect(iron, 5, state);
    woods[0] = inventory->Collect(wood, state);
    woods[1] = inventory->Collect(wood, state);
    woods[1]->SetId("wood2");
    gem = inventory->Collect(gemTemplate, state);
    TKarvonaInventoryManufacturer* forge = inventory->AddManufacturer("forge");
    forge->AddIngredient(wood, 1);
    forge->AddResultItem(wood, 1);
  }

  std::shared_ptr<std::vector<std::string>> reports = std::make_shared<std::vector<std::string>>();
  TObjectPtr<TKarvonaInventory> inventory;
  TKarvonaInventoryItemTemplate *iron = nullptr, *wood = nullptr;
  Item *ironStack = nullptr, *gem = nullptr;
  Item* woods[2]{};
};

TEST_F(InventoryHandlers, EveryItemReportSurvivesEveryMove)
{
  const struct
  {
    const char* name;
    N action;
    const char* templateId; // of the item reported
    std::function<Item*()> trigger; // the item it hands back, if any
    // What the call has done once a handler returned (or raised).
    std::function<bool()> done;
    bool handsTemplate; // false: the template is being freed
  } events[] = {
    {"cnAdded of Collect", N::cnAdded, "wood", [this] { return inventory->Collect("wood"); },
     [this] { return inventory->FindCollectedItems(wood).size() == 3; }, true},
    {"cnExtracted of a partial drop", N::cnExtracted, "iron",
     [this] {
       inventory->DropCollectedItem(ironStack, 1);
       return nullptr;
     },
     [this] { return ironStack->Quantity() == 4; }, true},
    {"cnRemoved of a whole drop", N::cnRemoved, "wood",
     [this] {
       inventory->DropCollectedItem(woods[0], -1);
       return nullptr;
     },
     [this] { return woods[0]->Collection() == nullptr; }, true},
    {"cnRemoved of dropping a template's items", N::cnRemoved, "wood",
     [this] {
       inventory->DropCollectedItem(wood, true);
       return nullptr;
     },
     [this] { return inventory->FindCollectedItems(wood).empty(); }, true},
    {"cnRemoved of RemoveItemTemplate", N::cnRemoved, "wood",
     [this] {
       inventory->RemoveItemTemplate(wood);
       return nullptr;
     },
     [this] { return wood->Collection() == nullptr && inventory->FindCollectedItems("wood").empty(); }, true},
    {"cnRemoved of a template's farewell", N::cnRemoved, "wood",
     [this] {
       inventory->ItemTemplates().Delete(wood->Index());
       return nullptr;
     },
     [this] { return !inventory->FindItemTemplate("wood") && inventory->FindCollectedItems("wood").empty(); }, false},
  };

  for (const auto& event : events)
    for (const THandlerMove& move : kHandlerMoves)
    {
      SCOPED_TRACE(std::string(event.name) + ", " + move.name);
      Build();
      TGuarded<Item> sender, sibling(gem), again, other(woods[1]);
      TGuarded<TKarvonaInventoryItemTemplate> owner(inventory->FindItemTemplate(event.templateId));
      std::string templateId;
      bool templateListed = false;
      std::vector<TGuarded<Item>> cleared, dropped;
      const Action act[] = {
        [&] { sender->Free(); },
        // By Free: the template may already have left its collection.
        [&] { owner->Free(); },
        [&] { gem->Free(); },
        [&] { inventory.reset(); },
        [&] { again = inventory->Collect(templateId); },
        // Another item of the same template, which the call may be walking.
        [&] { inventory->DropCollectedItem(other, -1); },
        [&] {
          for (Item* item : inventory->CollectedItems().ToArray())
            cleared.emplace_back(item);
          inventory->CollectedItems().Clear();
        },
        [&] { inventory->DropCollectedItem(sender, -1); },
        RaiseFromHandler,
      };
      auto once = std::make_shared<bool>(false);
      inventory->OnItemNotify = [&, once, reports = reports](TKarvonaInventory*, Item* item, N action) {
        reports->push_back(item->Id()); // what a handler is handed is there
        if (action == N::cnRemoved)
        {
          reports->push_back("removed " + std::to_string(reinterpret_cast<uintptr_t>(item)));
          dropped.emplace_back(item);
        }
        if (action != event.action || std::exchange(*once, true))
          return;
        sender = item;
        if (!event.handsTemplate)
        {
          EXPECT_EQ(item->Template(), nullptr) << "handed the template being freed";
        }
        templateId = event.templateId;
        templateListed = item->Template() && item->Template()->Index() >= 0;
        act[move.Index()]();
      };
      Item* handedBack = nullptr;
      // The farewell's trigger is a free.
      TriggerFor(move, [&] { handedBack = event.trigger(); }, !event.handsTemplate);
      ASSERT_TRUE(*once) << "the handler was not called";

      EXPECT_EQ(handedBack, handedBack ? sender.Get() : nullptr) << "a freed item was handed back";
      for (size_t i = 0; i < reports->size(); ++i)
        if ((*reports)[i].rfind("removed ", 0) == 0)
        {
          EXPECT_EQ(std::count(reports->begin(), reports->end(), (*reports)[i]), 1) << "reported removed twice";
        }
      switch (move.move)
      {
      case Move::FreeSender:
        EXPECT_EQ(sender.Get(), nullptr);
        break;
      case Move::FreeOwner:
        EXPECT_EQ(owner.Get(), nullptr);
        break;
      case Move::FreeSibling:
        EXPECT_EQ(sibling.Get(), nullptr);
        EXPECT_TRUE(event.done());
        break;
      case Move::FreeSystem:
        EXPECT_EQ(inventory.get(), nullptr);
        break;
      case Move::Restart:
        // Unless the template was already on its way out, the item is there.
        EXPECT_EQ(again ? again->Id() : std::string(), templateListed ? templateId : "");
        break;
      case Move::Redirect:
        EXPECT_NE(woods[1]->Collection(), &inventory->CollectedItems());
        break;
      case Move::Clear:
        for (const auto& item : cleared)
          EXPECT_EQ(item.Get(), nullptr);
        break;
      case Move::Stop:
        EXPECT_TRUE(!sender || sender->Collection() != &inventory->CollectedItems());
        break;
      case Move::Raise:
        EXPECT_TRUE(event.done()) << "the call stopped at the raise";
        break;
      }
      ExpectSaveLoadsBack(inventory.get());
      // What was dropped or removed outlives the inventory: it is the game's.
      inventory.reset();
      FreeDetached(dropped);
      FreeDetached(std::vector{owner});
      reports->clear();
    }
}

// A report's handler that frees the inventory or one of its members while
// the call that reported still works on it: what went reads nil at once,
// inside the handler, and its memory stays whole for the call until the
// safe point, which destroys it.
TEST_F(InventoryHandlers, WhatAReportsHandlerFreesWaitsForTheSafePoint)
{
  const struct
  {
    const char* name;
    std::function<TObject*(Item* reported)> pick;
    bool byDelete; // else its Free (the inventory: its owning pointer)
  } rows[] = {
    {"the inventory", [this](Item*) -> TObject* { return inventory.get(); }, false},
    {"the item reported", [](Item* reported) -> TObject* { return reported; }, false},
    {"a template", [this](Item*) -> TObject* { return iron; }, false},
    {"another item, by delete", [this](Item*) -> TObject* { return gem; }, true},
    {"a group", [this](Item*) -> TObject* { return inventory->FindGroup("tools"); }, false},
    {"a manufacturer", [this](Item*) -> TObject* { return inventory->FindManufacturer("mill"); }, false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    Build();
    inventory->AddGroup("tools");
    inventory->AddManufacturer("mill");
    TObject* freed = nullptr;
    size_t waits = 0; // the object freed, and what goes with it
    TGuarded<Item> reported;
    std::vector<TGuarded<Item>> dropped; // by a template's free: the game's
    inventory->OnItemNotify = [&](TKarvonaInventory*, Item* item, N action) {
      if (action == N::cnRemoved)
        dropped.emplace_back(item);
      if (action != N::cnAdded || freed)
        return;
      reported = item;
      freed = row.pick(item);
      auto* member = dynamic_cast<TKarvonaInventoryCustomItem*>(freed);
      const TGuarded<TKarvonaInventoryCustomItem> watchMember(member);
      const TGuarded<TKarvonaInventory> watchInventory(member ? nullptr : inventory.get());
      waits = 1;
      if (!member)
        waits += static_cast<size_t>(inventory->ItemTemplates().Count() + inventory->CollectedItems().Count() +
                                     inventory->Manufacturers().Count() + inventory->Groups().Count());
      if (!member)
        inventory.reset();
      else if (row.byDelete)
        delete member;
      else
        member->Free();
      EXPECT_FALSE(watchMember || watchInventory) << "read alive after its free";
    };
    Item* added = inventory->Collect("wood");
    ASSERT_NE(freed, nullptr);
    EXPECT_TRUE(added == nullptr || added == reported.Get()) << "handed out what was freed";
    // Still whole for the call that reported: it waits, with the members
    // of a freed inventory.
    EXPECT_EQ(deferred_free::Waiting(), waits);
    if (deferred_free::Waiting() == waits)
    {
      EXPECT_TRUE(freed->FreeWaits());
    }
    ProcessDeferredFrees();
    EXPECT_EQ(deferred_free::Waiting(), 0u);
    if (inventory)
    {
      inventory->OnItemNotify = {};
      ExpectSaveLoadsBack(inventory.get());
    }
    inventory.reset();
    for (const TGuarded<Item>& item : dropped)
      if (item)
        item->Free();
  }
}

// The resource handler may free the inventory, change the visual items or
// ask for the list again; the list given back is never a stale or freed one.
TEST_F(InventoryHandlers, TheResourceHandlerMayChangeWhatIsBeingBuilt)
{
  const struct
  {
    const char* name;
    std::function<void(TKarvonaInventory&, TKarvonaInventoryVisualItem*)> act;
    bool inventoryGoes;
  } rows[] = {
    {"free the visual item", [](TKarvonaInventory&, TKarvonaInventoryVisualItem* item) { item->Free(); }, false},
    {"free another visual item", [](TKarvonaInventory& i, TKarvonaInventoryVisualItem*) { i.RemoveVisualItem("b"); },
     false},
    {"free the inventory", [this](TKarvonaInventory&, TKarvonaInventoryVisualItem*) { inventory.reset(); }, true},
    {"ask for the list again", [](TKarvonaInventory& i, TKarvonaInventoryVisualItem*) { i.GetImageList(0); }, false},
    {"change the items and ask again",
     [](TKarvonaInventory& i, TKarvonaInventoryVisualItem*) {
       i.AddVisualItem(-1, "c", "", "", "", "");
       i.GetImageList(0);
     },
     false},
    {"clear the visual items", [](TKarvonaInventory& i, TKarvonaInventoryVisualItem*) { i.ClearVisualItems(); },
     false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    inventory.reset(new TKarvonaInventory(nullptr));
    inventory->AddVisualItem(-1, "a", "", "", "", "");
    inventory->AddVisualItem(-1, "b", "", "", "", "");
    auto once = std::make_shared<bool>(false);
    inventory->OnLoadResource = [&, once](TKarvonaInventory* i, int, const std::string& resource,
                                          TKarvonaInventoryVisualItem* item, TBitmap&) {
      EXPECT_EQ(resource, "");
      if (!std::exchange(*once, true))
        row.act(*i, item);
    };
    TKarvonaImageList* list = inventory->GetImageList(0);
    if (row.inventoryGoes)
    {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr);
    // Asked again, the list holds one picture per visual item now.
    list = inventory->GetImageList(0);
    ASSERT_EQ(list->Count(), inventory->VisualItems().Count());
    for (int i = 0; i < list->Count(); ++i)
      EXPECT_EQ(list->Name(i), inventory->VisualItems().Items(i)->DisplayName());
  }
}
} // namespace

// No lock of the inventory's is held while a game's handler runs: a handler
// may wait on another thread that takes the inventory, a template, the
// manufacturer or the run (it would wait for ever if the firing thread kept
// it).
TEST_F(InventoryHandlers, AHandlerMayWaitOnAThreadThatTakesWhatFiredIt)
{
  Build();
  TKarvonaInventoryManufacturer* forge = inventory->FindManufacturer("forge");
  std::vector<std::string> held;
  std::vector<std::string> fired;
  const auto probe = [&](const char* event, std::vector<const void*> objects) {
    if (std::find(fired.begin(), fired.end(), event) == fired.end())
      fired.push_back(event);
    std::thread([&] {
      for (const void* object : objects)
        if (TMonitor::TryEnter(object, 0, "the probe"))
          TMonitor::Exit(object);
        else
          held.push_back(event);
    }).join();
  };
  inventory->OnItemNotify = [&](TKarvonaInventory* i, Item* item, N) {
    probe("an item report", {i, item->Template(), forge});
  };
  inventory->OnAddManufacturing = [&](TKarvonaInventory* i, TKarvonaInventoryManufacturingProcess* p) {
    probe("a run's start", {i, forge, p});
  };
  forge->OnNotify = [&](TKarvonaInventoryManufacturer* m, TKarvonaInventoryManufacturingProcess* p,
                        TManufacturingNotificationType) { probe("a run's report", {inventory.get(), m, p}); };
  forge->OnProduced = [&](TKarvonaInventoryManufacturer* m, TKarvonaInventoryManufacturingProcess* p, Item*) {
    probe("a product", {inventory.get(), m, p});
  };
  ASSERT_NE(wood->Build(), nullptr);                   // cnAdded under the template's call
  inventory->DropCollectedItem(ironStack, 1);          // cnExtracted
  inventory->DropCollectedItem(gem, -1);               // cnRemoved
  ASSERT_NE(inventory->Manufacture(forge, {woods[0]}), nullptr); // start, cnRemoved, completed, produced
  EXPECT_EQ(held, std::vector<std::string>{});
  EXPECT_EQ(fired, (std::vector<std::string>{"an item report", "a run's start", "a run's report"}));
  // The farewells of the inventory's end come after the probe's.
  inventory->OnItemNotify = {};
  inventory->OnAddManufacturing = {};
  forge->OnNotify = {};
  forge->OnProduced = {};
  const std::vector<TGuarded<Item>> dropped{TGuarded<Item>(gem)};
  inventory.reset();
  FreeDetached(dropped); // a dropped item is the game's
}
