// Every inventory report times every move a game makes from its handler:
// free the item reported, its template, another item or the whole
// inventory; collect again or act on another item; clear the collection.
// Nothing freed is touched or handed back (the sanitizer build checks, and
// every handler reads what it is handed), and the move's outcome holds.
#include "lib/utils/game/Karvona.Utils.ImageList.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "HandlerMoves.h"

#include "platform/fmx/Bitmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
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
    std::function<Item*()> trigger; // the item it hands back, if any
  } events[] = {
    {"cnAdded of Collect", N::cnAdded, [this] { return inventory->Collect("wood"); }},
    {"cnExtracted of a partial drop", N::cnExtracted,
     [this] {
       inventory->DropCollectedItem(ironStack, 1);
       return nullptr;
     }},
    {"cnRemoved of a whole drop", N::cnRemoved,
     [this] {
       inventory->DropCollectedItem(woods[0], -1);
       return nullptr;
     }},
    {"cnRemoved of dropping a template's items", N::cnRemoved,
     [this] {
       inventory->DropCollectedItem(wood, true);
       return nullptr;
     }},
    {"cnRemoved of RemoveItemTemplate", N::cnRemoved,
     [this] {
       inventory->RemoveItemTemplate(wood);
       return nullptr;
     }},
    {"cnRemoved of a template's farewell", N::cnRemoved,
     [this] {
       inventory->ItemTemplates().Delete(wood->Index());
       return nullptr;
     }},
  };

  for (const auto& event : events)
    for (const THandlerMove& move : kHandlerMoves)
    {
      SCOPED_TRACE(std::string(event.name) + ", " + move.name);
      Build();
      TGuarded<Item> sender, sibling(gem), again;
      TGuarded<TKarvonaInventoryItemTemplate> owner;
      std::string templateId;
      bool templateListed = false;
      std::vector<TGuarded<Item>> cleared;
      const Action act[] = {
        [&] { sender->Free(); },
        [&] {
          // A template already on its way out has left the collection.
          owner = sender->Template();
          if (const int index = owner->Index(); index >= 0)
            inventory->ItemTemplates().Delete(index);
        },
        [&] { gem->Free(); },
        [&] { inventory.reset(); },
        [&] { again = inventory->Collect(templateId); },
        [&] { inventory->DropCollectedItem(gem, -1); },
        [&] {
          for (Item* item : inventory->CollectedItems().ToArray())
            cleared.emplace_back(item);
          inventory->CollectedItems().Clear();
        },
      };
      auto once = std::make_shared<bool>(false);
      inventory->OnItemNotify = [&, once, reports = reports](TKarvonaInventory*, Item* item, N action) {
        reports->push_back(item->Id()); // what a handler is handed is there
        if (action != event.action || std::exchange(*once, true))
          return;
        sender = item;
        templateId = item->Template() ? item->Template()->Id() : "";
        templateListed = item->Template() && item->Template()->Index() >= 0;
        act[move.Index()]();
      };
      Item* handedBack = event.trigger();
      ASSERT_TRUE(*once) << "the handler was not called";

      EXPECT_EQ(handedBack, handedBack ? sender.Get() : nullptr) << "a freed item was handed back";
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
        break;
      case Move::FreeSystem:
        EXPECT_EQ(inventory.get(), nullptr);
        break;
      case Move::Restart:
        // Unless the template was already on its way out, the item is there.
        EXPECT_EQ(again ? again->Id() : std::string(), templateListed ? templateId : "");
        break;
      case Move::Redirect:
        EXPECT_NE(gem->Collection(), &inventory->CollectedItems());
        break;
      case Move::Clear:
        for (const auto& item : cleared)
          EXPECT_EQ(item.Get(), nullptr);
        break;
      }
      // Freeing the inventory frees each detached item once.
      inventory.reset();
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
