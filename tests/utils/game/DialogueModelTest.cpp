// The dialogue model: defaults, ids, display names, texts, search,
// character references and copying.
#include "DialogueTestSupport.h"

#include "platform/rtl/Exceptions.h"

#include <regex>

namespace
{
using DialogueModel = DialogueFixture;

TEST_F(DialogueModel, NewMembersHaveTheirDefaults)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* item = dialogue->Items().Add();
  EXPECT_EQ(item->Kind(), TKarvonaDialogueItemKind::Flow);
  EXPECT_TRUE(item->Enabled());
  EXPECT_EQ(item->DisplayTime(), 0);
  EXPECT_FALSE(item->ExecTimer().Enabled());
  EXPECT_TRUE(std::regex_match(item->Ident(), std::regex("TKarvonaDialogueItem_[0-9]{1,4}"))) << item->Ident();
  TKarvonaDialogueItemEvent* event = item->Events().Add();
  EXPECT_EQ(event->Kind(), TKarvonaDialogueEventKind::Misc);
  EXPECT_EQ(event->Trigger(), TKarvonaDialogueEventTrigger::OnBegin);
  EXPECT_EQ(event->Iterations(), 0);
  EXPECT_TRUE(std::regex_match(system->Id(), std::regex("TKarvonaDialogueSystem_[0-9]{1,4}")));
  EXPECT_EQ(system->LanguageName(), "en-us");
}

TEST_F(DialogueModel, MembersRefuseForeignCollections)
{
  TOwnedCollection plain(nullptr, TCollectionItemClass::Of<TKarvonaDialogueItem>());
  try
  {
    plain.Add();
    FAIL() << "no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "invalid collection type - TKarvonaDialogueSystemCollection expected, but "
                           "TOwnedCollection found");
  }
  EXPECT_EQ(plain.Count(), 0);
}

TEST_F(DialogueModel, DisplayNameFallsBackToCharacterThenClassName)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* item = AddItem(*dialogue, "i");
  EXPECT_EQ(item->DisplayName(), "TKarvonaDialogueItem");
  TKarvonaDialogueCharacter* anna = dialogue->Characters().Add();
  anna->SetIdent("c1");
  anna->SetName("Anna");
  item->SetCharacter("c1");
  EXPECT_EQ(item->DisplayName(), "Anna");
  item->SetDisplayName("Narrator");
  EXPECT_EQ(item->DisplayName(), "Narrator");
  // A name works as the reference too.
  TKarvonaDialogueItem* other = AddItem(*dialogue, "j");
  other->SetCharacter("Anna");
  EXPECT_EQ(other->CharacterRef(), anna);
}

TEST_F(DialogueModel, CurrentTextFallsBackToStarThenEnglish)
{
  TKarvonaDialogueItem* item = AddItem(*AddDialogue(), "i");
  item->Text().AddOrSetValue("en-us", "hello");
  item->Text().AddOrSetValue("*", "any");
  system->SetLanguage(2);
  EXPECT_EQ(item->GetCurrentText(), "any");
  item->Text().Remove("*");
  EXPECT_EQ(item->GetCurrentText(), "hello");
  item->Text().AddOrSetValue("de-de", "");
  EXPECT_EQ(item->GetCurrentText(), "");
}

TEST_F(DialogueModel, FindItemIsPreOrderAtAnyDepth)
{
  TKarvonaDialogue* dialogue = AddDialogue("x");
  TKarvonaDialogueItem* a = AddItem(*dialogue, "a");
  TKarvonaDialogueItem* deep = AddItem(*AddItem(*a, "b"), "x");
  AddItem(*dialogue, "x");
  EXPECT_EQ(dialogue->FindItem("x"), deep);
  EXPECT_EQ(dialogue->FindItem("missing"), nullptr);
  EXPECT_EQ(dialogue->FindItemIndex("x"), 1);
  EXPECT_EQ(dialogue->FindItemIndex("b"), -1);
}

TEST_F(DialogueModel, DestroyingACharacterClearsTheItemsThatCachedIt)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueCharacter* anna = dialogue->Characters().Add();
  anna->SetIdent("c1");
  TKarvonaDialogueItem* cached = AddItem(*AddItem(*dialogue, "outer"), "inner");
  cached->SetCharacter("c1");
  TKarvonaDialogueItem* unresolved = AddItem(*dialogue, "late");
  unresolved->SetCharacterRef(anna);
  AddDialogue("second");
  anna->Free();
  EXPECT_EQ(cached->Character(), "");
  EXPECT_EQ(cached->CharacterRef(), nullptr);
  EXPECT_EQ(unresolved->Character(), "");
  // Freeing the rest, characters included, is safe.
  system.reset();
}

// Freeing a character tells only its own system; an item of another system
// that refers to it reads nil by itself and falls back as without one.
TEST_F(DialogueModel, ACharacterOfAnotherSystemReadsNilOnceFreed)
{
  TKarvonaDialogueItem* item = AddItem(*AddDialogue(), "i");
  TObjectPtr<TKarvonaDialogueSystem> other(new TKarvonaDialogueSystem(nullptr));
  auto* foreign = static_cast<TKarvonaDialogue*>(other->Dialogues().Add());
  TKarvonaDialogueCharacter* bob = foreign->Characters().Add();
  bob->SetName("Bob");
  item->SetCharacterRef(bob);
  EXPECT_EQ(item->DisplayName(), "Bob");
  other.reset();
  EXPECT_EQ(item->CharacterRef(), nullptr);
  EXPECT_EQ(item->DisplayName(), "TKarvonaDialogueItem");
}

TEST_F(DialogueModel, FreeingTheCurrentItemForgetsIt)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* item = AddItem(*dialogue, "q", TKarvonaDialogueItemKind::Question, 100);
  dialogue->Start();
  dialogue->StartItem(item);
  dialogue->Pause();
  item->Free();
  EXPECT_EQ(dialogue->CurrentItem(), nullptr);
  dialogue->Pause(); // resume touches no freed timer
  AdvanceMs(200);
}

TEST_F(DialogueModel, FreeingADetachedBranchIsSafe)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* parent = AddItem(*dialogue, "p");
  AddItem(*AddItem(*parent, "c"), "g");
  parent->SetCollection(nullptr);
  parent->Free();
  EXPECT_EQ(dialogue->Items().Count(), 0);
}

TEST_F(DialogueModel, CloneGivesIndependentDialoguesSharingVariables)
{
  TKarvonaDialogue* dialogue = AddDialogue("d1");
  TKarvonaDialogueItem* item = AddItem(*dialogue, "i1");
  item->Text().AddOrSetValue("en-us", "hi");
  item->Events().Add()->SetIdent("e1");
  dialogue->Characters().Add()->SetIdent("c1");
  item->SetCharacter("c1");
  TObjectPtr<TKarvonaDialogueSystem> host(new TKarvonaDialogueSystem(nullptr));
  system->AddVariable("host", host.get());
  dialogue->Start();

  TObjectPtr<TKarvonaDialogueSystem> copy(system->Clone(nullptr));
  EXPECT_EQ(copy->Id(), system->Id());
  ASSERT_EQ(copy->Dialogues().Count(), 1);
  TKarvonaDialogue* copied = copy->Dialogues().Items(0);
  EXPECT_NE(copied, dialogue);
  EXPECT_FALSE(copied->Started());
  TKarvonaDialogueItem* copiedItem = copied->FindItem("i1");
  ASSERT_NE(copiedItem, nullptr);
  EXPECT_NE(copiedItem, item);
  EXPECT_EQ(copiedItem->GetCurrentText(), "hi");
  EXPECT_EQ(copiedItem->FindEventById("e1")->DialogueItem(), copiedItem);
  EXPECT_EQ(copiedItem->CharacterRef(), copied->Characters().Items(0));
  EXPECT_EQ(copy->GetVariable("host"), host.get());

  // Assign replaces what the target held.
  copy->Assign(system.get());
  EXPECT_EQ(copy->Dialogues().Count(), 1);
  item->SetIdent("changed");
  EXPECT_NE(copy->Dialogues().Items(0)->FindItem("i1"), nullptr);
}
} // namespace
