// Dialogue, inventory and skills assets: their bytes become the game-logic
// object on first request, which the asset then keeps.
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/utils/game/Karvona.Utils.Dialogue.System.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "lib/utils/game/Karvona.Utils.SkillSystem.h"
#include "platform/rtl/MemoryStream.h"

#include <gtest/gtest.h>

namespace
{
// The stream is rewound before it is returned because saving leaves the position behind the last
// byte, where a reader would find nothing.
template <class TSource> TBytesStream Saved(const TSource& source)
{
  TBytesStream stream;
  source.SaveToStream(stream);
  stream.SetPosition(0);
  return stream;
}

TBytesStream Text(const std::string& text)
{
  return TBytesStream(TBytes(text.begin(), text.end()));
}

TBytesStream DialogueFile()
{
  TScoped<TKarvonaDialogueSystem> source(nullptr);
  source.SetId("quests");
  // Add gives back a general item type, so the cast relies on the collection making
  // TKarvonaDialogue items.
  static_cast<TKarvonaDialogue*>(source.Dialogues().Add())->SetIdent("intro");
  return Saved(source);
}
} // namespace

TEST(GameLogicAssets, EmptyAssetsGiveNil)
{
  // Nothing is imported into these three, so there are no bytes to parse. That case gives nil,
  // unlike rejected bytes, which raise.
  TKarvonaDialogueAsset dialogue;
  TKarvonaInventoryAsset inventory;
  TKarvonaSkillsAsset skills;
  EXPECT_EQ(nullptr, dialogue.DialogueSystem());
  EXPECT_EQ(nullptr, inventory.Inventory());
  EXPECT_EQ(nullptr, skills.SkillSystem());
}

TEST(GameLogicAssets, DialogueAssetReadsItsSystemOnceAndKeepsIt)
{
  TKarvonaDialogueAsset asset;
  TBytesStream file = DialogueFile();
  asset.ImportFromStream("Quest.dlg", &file, {});
  TKarvonaDialogueSystem* system = asset.DialogueSystem();
  ASSERT_NE(nullptr, system);
  EXPECT_EQ("quests", system->Id());
  ASSERT_EQ(1, system->Dialogues().Count());
  EXPECT_NE(nullptr, system->FindDialogue("intro"));
  // The system has no owner, so its lifetime hangs on the asset that keeps it.
  EXPECT_EQ(nullptr, system->Owner());
  EXPECT_EQ(system, asset.DialogueSystem());
  // New bytes do not reach the object already made.
  TBytesStream other = Text("<dialogues/>");
  // Reading these bytes again would give a system without dialogues, so the count of 1 below shows
  // that the first object is untouched.
  asset.ImportFromStream("Quest.dlg", &other, {});
  EXPECT_EQ(system, asset.DialogueSystem());
  EXPECT_EQ(1, system->Dialogues().Count());
}

TEST(GameLogicAssets, InventoryAssetReadsItsInventoryOnceAndKeepsIt)
{
  TScoped<TKarvonaInventory> source(nullptr);
  source.AddGroup("tools");
  source.AddGroup("food");
  TBytesStream file = Saved(source);
  TKarvonaInventoryAsset asset;
  asset.ImportFromStream("Bag.iff", &file, {});
  TKarvonaInventory* inventory = asset.Inventory();
  ASSERT_NE(nullptr, inventory);
  EXPECT_EQ(2, inventory->Groups().Count());
  // Looking up the second group shows that reading went on past the first one.
  EXPECT_NE(nullptr, inventory->FindGroup("food"));
  EXPECT_EQ(inventory, asset.Inventory());
}

TEST(GameLogicAssets, SkillsAssetReadsItsSystemOnceAndKeepsIt)
{
  TScoped<TKarvonaSkillSystem> source(nullptr);
  source.AddGroup();
  // Two groups let the count below tell a full read from one that stopped after the first.
  source.AddGroup();
  TBytesStream file = Saved(source);
  TKarvonaSkillsAsset asset;
  asset.ImportFromStream("Hero.ssf", &file, {});
  TKarvonaSkillSystem* system = asset.SkillSystem();
  ASSERT_NE(nullptr, system);
  EXPECT_EQ(2, system->Groups().Count());
  EXPECT_EQ(system, asset.SkillSystem());
}

// A file its reader rejects raises on every request and holds nothing, so
// fixed bytes are read afterwards.
TEST(GameLogicAssets, RejectedFileRaisesAndHoldsNothing)
{
  TKarvonaDialogueAsset asset;
  TBytesStream bad = Text("<notes/>");
  // The import takes the bytes without parsing them. The fault shows only when the object is
  // requested.
  asset.ImportFromStream("Quest.dlg", &bad, {});
  EXPECT_ANY_THROW(asset.DialogueSystem());
  // A half-read object kept from the first request would be returned here instead of raising.
  EXPECT_ANY_THROW(asset.DialogueSystem());
  TBytesStream good = DialogueFile();
  // No object was made yet, so this import does take effect, in contrast to an import after a
  // successful request.
  asset.ImportFromStream("Quest.dlg", &good, {});
  ASSERT_NE(nullptr, asset.DialogueSystem());
  EXPECT_EQ("quests", asset.DialogueSystem()->Id());

  TKarvonaSkillsAsset skills;
  // This text breaks off inside its first tag, while the dialogue case above is complete but has
  // another root element.
  TBytesStream cut = Text("<skillsystem");
  skills.ImportFromStream("Hero.ssf", &cut, {});
  EXPECT_ANY_THROW(skills.SkillSystem());
}
