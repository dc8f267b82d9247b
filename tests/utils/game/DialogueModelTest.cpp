// The dialogue model: defaults, ids, display names, texts, search,
// character references and copying.
#include "DialogueTestSupport.h"

#include "HandlerMoves.h"

#include "platform/rtl/Exceptions.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <utility>

namespace
{
using DialogueModel = DialogueFixture;

TEST_F(DialogueModel, NewMembersHaveTheirDefaults)
{
  // A new dialogue is not needed for its own sake here: the item must sit inside one, because
  // members refuse to be made outside the system's own kinds of collection.
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* item = dialogue->Items().Add();
  EXPECT_EQ(item->Kind(), TKarvonaDialogueItemKind::Flow);
  EXPECT_TRUE(item->Enabled());
  EXPECT_EQ(item->DisplayTime(), 0);
  EXPECT_FALSE(item->ExecTimer().Enabled());
  // regex_match has to match the whole string, so the ident is exactly the class name, an
  // underscore and one to four digits. The streamed ident shows what was generated when the match
  // fails.
  EXPECT_TRUE(std::regex_match(item->Ident(), std::regex("TKarvonaDialogueItem_[0-9]{1,4}"))) << item->Ident();
  TKarvonaDialogueItemEvent* event = item->Events().Add();
  EXPECT_EQ(event->Kind(), TKarvonaDialogueEventKind::Misc);
  EXPECT_EQ(event->Trigger(), TKarvonaDialogueEventTrigger::OnBegin);
  // Zero is the starting value of the setting, not a count of runs; the runs are counted apart, in
  // IterationCount.
  EXPECT_EQ(event->Iterations(), 0);
  EXPECT_TRUE(std::regex_match(system->Id(), std::regex("TKarvonaDialogueSystem_[0-9]{1,4}")));
  EXPECT_EQ(system->LanguageName(), "en-us");
}

TEST_F(DialogueModel, MembersRefuseForeignCollections)
{
  // The collection is a plain one with the right item class, so only the type of the collection
  // can be the reason for the refusal.
  TOwnedCollection plain(nullptr, TCollectionItemClass::Of<TKarvonaDialogueItem>());
  try
  {
    plain.Add();
    // FAIL records the failure and leaves the test, so an Add that raises nothing never gets to
    // the message check in the handler below.
    FAIL() << "no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "invalid collection type - TKarvonaDialogueSystemCollection expected, but "
                           "TOwnedCollection found");
  }
  // The item is refused while it is being made, and the failed Add must leave no half-made member
  // behind in the collection.
  EXPECT_EQ(plain.Count(), 0);
}

TEST_F(DialogueModel, DisplayNameFallsBackToCharacterThenClassName)
{
  // The three checks climb the order of preference from its bottom: with nothing set the class
  // name shows, a character's name beats that, and the item's own display name beats both.
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* item = AddItem(*dialogue, "i");
  EXPECT_EQ(item->DisplayName(), "TKarvonaDialogueItem");
  TKarvonaDialogueCharacter* anna = dialogue->Characters().Add();
  anna->SetIdent("c1");
  anna->SetName("Anna");
  // The reference is given by ident, c1, while the name shown is the character's name, Anna. The
  // two differ so that the test can tell which one is used where.
  item->SetCharacter("c1");
  EXPECT_EQ(item->DisplayName(), "Anna");
  item->SetDisplayName("Narrator");
  EXPECT_EQ(item->DisplayName(), "Narrator");
  // A name works as the reference too.
  TKarvonaDialogueItem* other = AddItem(*dialogue, "j");
  // No character has the ident Anna, so the lookup has to go on to the names to find c1.
  other->SetCharacter("Anna");
  EXPECT_EQ(other->CharacterRef(), anna);
}

TEST_F(DialogueModel, CurrentTextFallsBackToStarThenEnglish)
{
  TKarvonaDialogueItem* item = AddItem(*AddDialogue(), "i");
  item->Text().AddOrSetValue("en-us", "hello");
  item->Text().AddOrSetValue("*", "any");
  // The language is switched to one for which the item has no text yet, so both reads below must
  // fall back. The star entry is tried first and en-us only once the star entry is gone.
  system->SetLanguage(2);
  EXPECT_EQ(item->GetCurrentText(), "any");
  item->Text().Remove("*");
  EXPECT_EQ(item->GetCurrentText(), "hello");
  // An entry that exists but is empty wins over the English text. The fallback depends on the key
  // being absent, not on the text being empty, so a translator can blank a line on purpose.
  item->Text().AddOrSetValue("de-de", "");
  EXPECT_EQ(item->GetCurrentText(), "");
}

TEST_F(DialogueModel, FindItemIsPreOrderAtAnyDepth)
{
  // The ident x is used three times: by the dialogue, by an item two levels below a, and by a
  // top-level item. The search must pass over the dialogue itself and choose between the two items
  // by order.
  TKarvonaDialogue* dialogue = AddDialogue("x");
  TKarvonaDialogueItem* a = AddItem(*dialogue, "a");
  TKarvonaDialogueItem* deep = AddItem(*AddItem(*a, "b"), "x");
  AddItem(*dialogue, "x");
  // The walk goes a, b, the x below b, and only then the top-level x, so the deep one is found
  // first although the other is nearer the top.
  EXPECT_EQ(dialogue->FindItem("x"), deep);
  EXPECT_EQ(dialogue->FindItem("missing"), nullptr);
  // The index search looks at the top level only: a is 0 and x is 1, while b exists but is nested
  // and so gives -1.
  EXPECT_EQ(dialogue->FindItemIndex("x"), 1);
  EXPECT_EQ(dialogue->FindItemIndex("b"), -1);
}

TEST_F(DialogueModel, DestroyingACharacterClearsTheItemsThatCachedIt)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueCharacter* anna = dialogue->Characters().Add();
  anna->SetIdent("c1");
  // The item lies two levels down, so clearing the references has to walk the whole tree and not
  // just the dialogue's top level.
  TKarvonaDialogueItem* cached = AddItem(*AddItem(*dialogue, "outer"), "inner");
  cached->SetCharacter("c1");
  TKarvonaDialogueItem* unresolved = AddItem(*dialogue, "late");
  // This item is given the character object itself instead of its ident; both ways of referring
  // must be cleared alike.
  unresolved->SetCharacterRef(anna);
  // A second dialogue without characters or items makes the system's pass over its dialogues meet
  // one that has nothing to clear.
  AddDialogue("second");
  anna->Free();
  // The stored ident is emptied along with the pointer. Were the ident kept, a later character
  // with the ident c1 would silently be picked up by the item.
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
  // This second system has no link to the fixture's one, so the item's own system hears nothing
  // when it goes.
  TObjectPtr<TKarvonaDialogueSystem> other(new TKarvonaDialogueSystem(nullptr));
  auto* foreign = static_cast<TKarvonaDialogue*>(other->Dialogues().Add());
  TKarvonaDialogueCharacter* bob = foreign->Characters().Add();
  bob->SetName("Bob");
  item->SetCharacterRef(bob);
  EXPECT_EQ(item->DisplayName(), "Bob");
  // Bob goes with the dialogue and the system that own him, without being freed by name.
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
  // The pause suspends the item's running timer and the dialogue has to remember it for the
  // resume. Freeing the item in between takes that timer away, and the second Pause then has
  // nothing to restore.
  dialogue->Pause();
  item->Free();
  EXPECT_EQ(dialogue->CurrentItem(), nullptr);
  dialogue->Pause(); // resume touches no freed timer
  // This is twice the item's 100 ms, so a timer still registered for the freed item would come due
  // here.
  AdvanceMs(200);
}

TEST_F(DialogueModel, FreeingADetachedBranchIsSafe)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* parent = AddItem(*dialogue, "p");
  AddItem(*AddItem(*parent, "c"), "g");
  // Leaving the collection cuts the branch from its dialogue while c and g stay below it. Their
  // destruction then runs with no dialogue and no system above them, which any clean-up that asks
  // for either must allow for.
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
  // The character is added before the item refers to it, and both are there before the clone, so
  // the copy has a reference to carry over.
  dialogue->Characters().Add()->SetIdent("c1");
  item->SetCharacter("c1");
  TObjectPtr<TKarvonaDialogueSystem> host(new TKarvonaDialogueSystem(nullptr));
  // The variable holds an outside object, not a member. A copy takes over the pointer, so both
  // systems name the same host.
  system->AddVariable("host", host.get());
  // The source is running when it is cloned; otherwise the check that the copy is not started
  // would prove nothing.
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
  // Events and character references must point inside the copy. A pointer carried over as it was
  // would lead back to the source and dangle once that is freed.
  EXPECT_EQ(copiedItem->FindEventById("e1")->DialogueItem(), copiedItem);
  EXPECT_EQ(copiedItem->CharacterRef(), copied->Characters().Items(0));
  EXPECT_EQ(copy->GetVariable("host"), host.get());

  // Assign replaces what the target held.
  copy->Assign(system.get());
  // The copy held one dialogue before the Assign, so a result of one shows replacement; appending
  // would give two.
  EXPECT_EQ(copy->Dialogues().Count(), 1);
  // The source is renamed after the copying, and the copy still finds the old ident, so the two
  // share no item.
  item->SetIdent("changed");
  EXPECT_NE(copy->Dialogues().Items(0)->FindItem("i1"), nullptr);
}

// The members of a collection, each as outline gives it, apart, in
// brackets; nothing for an empty collection.
template <class TCollectionOf, class F>
std::string Bracketed(const TCollectionOf& collection, const char* brackets, F outline)
{
  if (collection.Count() == 0)
    return {};
  // The opening character comes first in brackets and the closing one second: items A and B with
  // "()" give "(A B)", and a single c1 with "<>" gives "<c1>".
  std::string text(1, brackets[0]);
  for (int i = 0; i < collection.Count(); ++i)
  {
    if (i > 0)
      text += ' ';
    text += outline(*collection.Items(i));
  }
  return text + brackets[1];
}

// A member as ident, "+" and each parameter, "=" and its text.
std::string MemberOutline(const TKarvonaDialogueParameterizedItem& member, const std::string& text)
{
  std::string outline = member.Ident();
  // Only the keys are shown, so an outline tells that a parameter was copied but not with which
  // value. A character c1 with parameter p and name Anna gives "c1+p=Anna".
  for (const auto& pair : member.Parameters())
    outline += "+" + pair.Key;
  // An empty text drops the equals sign too, so an outline cannot tell an empty text from a
  // missing one.
  return text.empty() ? outline : outline + "=" + text;
}

// An item with its current text, its events in braces and its children in
// parentheses.
std::string ItemOutline(const TKarvonaDialogueItem& item)
{
  // The function hands itself to Bracketed for the children, so the outline follows the tree to
  // its leaves. An item A with parameter p, text a, an event eA and a child A1 starts "A+p=a{eA"
  // and ends with the child in parentheses.
  return MemberOutline(item, item.GetCurrentText()) +
         Bracketed(item.Events(), "{}",
                   [](const TKarvonaDialogueItemEvent& e) { return MemberOutline(e, e.GetCurrentData()); }) +
         Bracketed(item.Items(), "()", ItemOutline);
}

// Each dialogue with "@" and its current item, its characters in angle
// brackets and its items in parentheses.
std::string SystemOutline(const TKarvonaDialogueSystem& system)
{
  // A dialogue has no text of its own, so its outline goes from the ident and parameters straight
  // to the current item: d running B begins "d@B". No "@" means that no item is current.
  auto dialogue = [](const TKarvonaDialogue& d) {
    return MemberOutline(d, "") + (d.CurrentItem() ? "@" + d.CurrentItem()->Ident() : std::string()) +
           Bracketed(d.Characters(), "<>",
                     [](const TKarvonaDialogueCharacter& c) { return MemberOutline(c, c.Name()); }) +
           Bracketed(d.Items(), "()", ItemOutline);
  };
  // Bracketed needs a pair of brackets, which are cut off again: "[d(A) o(X)]" becomes "d(A)
  // o(X)". An empty system gives an empty string, which must skip the cut because its size minus
  // two would wrap around.
  const std::string all = Bracketed(system.Dialogues(), "[]", dialogue);
  return all.empty() ? all : all.substr(1, all.size() - 2);
}

// A copy whose source is its target changes nothing, its members staying
// the ones they were; one whose source lies inside it or holds it gives
// what a copy of the source as it was gives. What is left saves and loads
// back. The world: d with a character c1 and items A (with A1, which has
// A1x) and B, and a dialogue o with X; d runs B.
TEST_F(DialogueModel, ACopyFromItselfOrFromInsideItCopiesTheSourceAsItWas)
{
  struct World
  {
    TKarvonaDialogue* d;
    TKarvonaDialogueItem *a, *a1, *a1x;
  };
  // Each row makes one copy and names the whole outline it must leave. Setting d's items to A's,
  // for instance, gives "d<...>(A1...)": A and B are gone, and with B gone the "@B" goes too.
  // Where a holder is copied into what it holds, the source is taken once, as it stood, so A
  // inside A appears one time and does not nest without end.
  const struct
  {
    const char* name;
    std::function<void(TKarvonaDialogueSystem&, World&)> copy;
    const char* outline;
    bool changesNothing = false;
  } rows[] = {
    {"the dialogues set to themselves", [](TKarvonaDialogueSystem& s, World&) { s.SetDialogues(s.Dialogues()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"a dialogue's items set to themselves", [](TKarvonaDialogueSystem&, World& w) { w.d->SetItems(w.d->Items()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"a dialogue's characters set to themselves",
     [](TKarvonaDialogueSystem&, World& w) { w.d->SetCharacters(w.d->Characters()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"an item's events set to themselves", [](TKarvonaDialogueSystem&, World& w) { w.a->SetEvents(w.a->Events()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"an item's parameters set to themselves",
     [](TKarvonaDialogueSystem&, World& w) { w.a->SetParameters(w.a->Parameters()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"the system assigned from itself", [](TKarvonaDialogueSystem& s, World&) { s.Assign(&s); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"the variables set to themselves", [](TKarvonaDialogueSystem& s, World&) { s.SetVariables(s.Variables()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"a dialogue assigned from itself", [](TKarvonaDialogueSystem&, World& w) { w.d->Assign(w.d); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"an item assigned from itself", [](TKarvonaDialogueSystem&, World& w) { w.a->Assign(w.a); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"an event assigned from itself",
     [](TKarvonaDialogueSystem&, World& w) { w.a->Events().Items(0)->Assign(w.a->Events().Items(0)); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"a character assigned from itself",
     [](TKarvonaDialogueSystem&, World& w) { w.d->Characters().Items(0)->Assign(w.d->Characters().Items(0)); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"a dialogue's items set to its item's", [](TKarvonaDialogueSystem&, World& w) { w.d->SetItems(w.a->Items()); },
     "d<c1+p=Anna>(A1=a1{eA1}(A1x)) o(X)"},
    {"a dialogue's items set to a grandchild's",
     [](TKarvonaDialogueSystem&, World& w) { w.d->SetItems(w.a1->Items()); },
     "d<c1+p=Anna>(A1x) o(X)"},
    {"an item's items set to its dialogue's", [](TKarvonaDialogueSystem&, World& w) { w.a->SetItems(w.d->Items()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) B) o(X)"},
    {"an item assigned from its child", [](TKarvonaDialogueSystem&, World& w) { w.a->Assign(w.a1); },
     "d@B<c1+p=Anna>(A1=a1{eA1}(A1x) B) o(X)"},
    {"an item assigned from its grandchild", [](TKarvonaDialogueSystem&, World& w) { w.a->Assign(w.a1x); },
     "d@B<c1+p=Anna>(A1x B) o(X)"},
    {"an item assigned from its parent", [](TKarvonaDialogueSystem&, World& w) { w.a1->Assign(w.a); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A+p=a{eA+p=go}(A1=a1{eA1}(A1x))) B) o(X)"},
    {"an item cloned into its own items", [](TKarvonaDialogueSystem&, World& w) { w.a->Clone(&w.a->Items()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x) A+p=a{eA+p=go}(A1=a1{eA1}(A1x))) B) o(X)"},
    {"a dialogue assigned from its item", [](TKarvonaDialogueSystem&, World& w) { w.d->Assign(w.a); },
     "A+p<c1+p=Anna>(A1=a1{eA1}(A1x)) o(X)"},
    {"an item's items assigned from the collection holding it",
     [](TKarvonaDialogueSystem&, World& w) { w.a->Items().Assign(&w.d->Items()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) B) o(X)"},
    {"a sub-item's items assigned from the collection holding its parent",
     [](TKarvonaDialogueSystem&, World& w) { w.a1->Items().Assign(&w.d->Items()); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B)) B) o(X)"},
    {"an item moved into its own child's items, refused",
     [](TKarvonaDialogueSystem&, World& w) { EXPECT_THROW(w.a->SetCollection(&w.a1->Items()), EInvalidOperation); },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
    {"a variable removed by its own key",
     [](TKarvonaDialogueSystem& s, World&) {
       // The extra variable is put in and taken out again within the step, so the row still counts
       // as one that changes nothing.
       s.AddVariable("extra", nullptr);
       for (const auto& pair : s.Variables())
         if (pair.Key == "extra")
         {
           // The key passed is a reference into the very entry being removed, so the removal must
           // not read it after the entry has gone.
           s.RemoveVariable(pair.Key);
           // The loop has to end here, since its iterator pointed at the entry just removed.
           break;
         }
       EXPECT_FALSE(s.Variables().ContainsKey("extra"));
     },
     "d@B<c1+p=Anna>(A+p=a{eA+p=go}(A1=a1{eA1}(A1x)) B) o(X)", true},
  };
  const TObjectPtr<TComponent> host(new TComponent(nullptr));
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The copies change or replace members, so every row gets a new system. It must be in place
    // before AddDialogue, which builds in the current one.
    system.reset(new TKarvonaDialogueSystem(nullptr));
    World w{AddDialogue("d"), nullptr, nullptr, nullptr};
    w.d->Characters().Add()->SetIdent("c1");
    w.d->Characters().Items(0)->SetName("Anna");
    w.d->Characters().Items(0)->AddParameter("p", 1);
    w.a = AddItem(*w.d, "A");
    w.a->AddParameter("p", 1);
    w.a->Text().AddOrSetValue("en-us", "a");
    TKarvonaDialogueItemEvent* event = w.a->Events().Add();
    event->SetIdent("eA");
    event->AddParameter("p", 2);
    event->Data().AddOrSetValue("en-us", "go");
    w.a1 = AddItem(*w.a, "A1");
    // This text sits under the star key, unlike A's, so the a1 in the outlines shows that a copy
    // keeps the fallback entry as well.
    w.a1->Text().AddOrSetValue("*", "a1");
    w.a1->Events().Add()->SetIdent("eA1");
    w.a1x = AddItem(*w.a1, "A1x");
    TKarvonaDialogueItem* b = AddItem(*w.d, "B", TKarvonaDialogueItemKind::Question);
    AddItem(*AddDialogue("o"), "X");
    w.d->Start();
    // B is running during every copy, which is what tests whether a copy keeps or forgets the
    // current item.
    w.d->StartItem(b);
    system->AddVariable("host", host.get());
    // The guards are taken before the copy and read null once their member is freed. An equal
    // outline cannot tell a kept member from an identical replacement; these can.
    const TGuarded<TKarvonaDialogueCustomItem> members[] = {w.d, w.a, w.a1x, w.d->Characters().Items(0), event};
    row.copy(*system, w);
    EXPECT_EQ(SystemOutline(*system), row.outline);
    EXPECT_EQ(system->GetVariable("host"), host.get());
    for (const auto& member : members)
      if (row.changesNothing)
      {
        // Only the rows that must change nothing are held to this; the others are free to destroy
        // members of the old tree.
        EXPECT_NE(member.Get(), nullptr) << "a member was replaced";
      }
    ExpectSaveLoadsBack(system.get());
  }
}

// Runs act on another thread and ends the program when it has not returned
// within a generous bound, so a hang fails the run instead of stalling it.
void FailOnHang(const char* what, const std::function<void()>& act)
{
  // The launch policy is named because a deferred call would run only on the waiting thread, and
  // the wait could then never time out.
  std::future<void> done = std::async(std::launch::async, act);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout)
  {
    // The message goes to stderr because the exit below may leave other buffered streams
    // unflushed.
    std::fprintf(stderr, "hang: %s did not return\n", what);
    // Returning is no way out: the destructor of a future made by async waits for its thread,
    // which is the thread that hangs. _Exit ends the process without running destructors.
    std::_Exit(3);
  }
  // Anything act threw on its thread is rethrown here, so it fails the calling test in the usual
  // way.
  done.get();
}

// A collection a game makes, naming the system or a member as its owner,
// hands to that owner's setter and keeps: once what it names went, it has
// no owner, and a member added to it or freed from it (a character's free
// asks its system to drop it) touches nothing that went.
TEST_F(DialogueModel, AGamesCollectionOutlivesTheOwnerItNames)
{
  struct World
  {
    TKarvonaDialogue* d;
    TKarvonaDialogueItem* i;
  };
  // The rows pair each kind of collection with each kind of owner it can name, and say whether the
  // owner goes by itself or together with its system.
  const struct
  {
    const char* name;
    // Makes the collection with one member and hands it to the setter;
    // answers it and the owner it names.
    std::function<std::pair<TCollection*, TPersistent*>(TKarvonaDialogueSystem&, World&)> make;
    bool freesTheSystem; // else the named member
    // A child item with no dialogue above it raises when asked for its
    // system; other members answer none.
    bool systemRaises = false;
  } rows[] = {
    {"dialogues naming the system",
     [](TKarvonaDialogueSystem& s, World&) {
       // The collection stays the caller's after the setter has had it; the loop below takes it
       // over and frees it.
       auto* c = new TKarvonaDialogueCollection(&s);
       c->Add();
       s.SetDialogues(*c);
       return std::pair<TCollection*, TPersistent*>{c, &s};
     },
     true},
    {"characters naming a dialogue",
     [](TKarvonaDialogueSystem&, World& w) {
       auto* c = new TKarvonaDialogueCharacterCollection(w.d);
       c->Add();
       w.d->SetCharacters(*c);
       return std::pair<TCollection*, TPersistent*>{c, w.d};
     },
     false},
    {"characters naming a dialogue whose system goes",
     [](TKarvonaDialogueSystem&, World& w) {
       // The named owner is the dialogue but the system is what gets freed, so the dialogue goes
       // indirectly, by the destruction of its holder.
       auto* c = new TKarvonaDialogueCharacterCollection(w.d);
       c->Add();
       w.d->SetCharacters(*c);
       return std::pair<TCollection*, TPersistent*>{c, w.d};
     },
     true},
    {"items naming a dialogue",
     [](TKarvonaDialogueSystem&, World& w) {
       auto* c = new TKarvonaDialogueItemCollection(w.d);
       c->Add();
       w.d->SetItems(*c);
       return std::pair<TCollection*, TPersistent*>{c, w.d};
     },
     false, true},
    {"items naming an item",
     [](TKarvonaDialogueSystem&, World& w) {
       // The way from a member to the system is longest here: collection, item, dialogue, system.
       // Freeing the item breaks it in the middle, although dialogue and system live on.
       auto* c = new TKarvonaDialogueItemCollection(w.i);
       c->Add();
       w.i->SetItems(*c);
       return std::pair<TCollection*, TPersistent*>{c, w.i};
     },
     false, true},
    {"events naming an item",
     [](TKarvonaDialogueSystem&, World& w) {
       auto* c = new TKarvonaDialogueItemEventCollection(w.i);
       c->Add();
       w.i->SetEvents(*c);
       return std::pair<TCollection*, TPersistent*>{c, w.i};
     },
     false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaDialogueSystem(nullptr));
    World w{AddDialogue("d"), nullptr};
    w.i = AddItem(*w.d, "i");
    auto [made, named] = row.make(*system, w);
    // Ownership is taken at once, so the collection is freed even when a later assertion leaves
    // the test.
    const TObjectPtr<TCollection> kept(made);
    EXPECT_EQ(kept->GetOwner(), named);
    // Dialogues, characters, items and events share this base, which lets one set of checks serve
    // all the rows.
    auto* member = static_cast<TKarvonaDialogueCustomItem*>(kept->Items(0));
    // While the owner lives, the member finds its system through it; this is the state that the
    // checks after the free are compared with.
    EXPECT_EQ(member->DialogueSystem(), system.get());
    if (row.freesTheSystem)
      system.reset();
    else
      static_cast<TCollectionItem*>(named)->Free();
    // From here on the pointer in named is stale; only the collection may be asked about its
    // owner.
    EXPECT_EQ(kept->GetOwner(), nullptr);
    if (row.systemRaises)
      EXPECT_THROW(member->DialogueSystem(), Exception);
    else
      EXPECT_EQ(member->DialogueSystem(), nullptr);
    // The member must leave the collection by its own free even though neither owner nor system is
    // there to help, hence the count of zero.
    member->Free();
    EXPECT_EQ(kept->Count(), 0);
    // The assertion stops the test on a null result, because the next line uses the new member.
    ASSERT_NE(kept->Add(), nullptr);
    kept->Items(0)->Free();
    EXPECT_EQ(kept->Count(), 0);
    EXPECT_NE(kept->Add(), nullptr); // left to the collection's own free
  }
}

// A take moves every dialogue of the source behind the target's own; its
// own dialogues are where they would go, so a take from itself changes
// nothing.
TEST_F(DialogueModel, TakingDialoguesMovesThemBehindTheOwnOnce)
{
  const struct
  {
    const char* name;
    bool fromItself;
    const char* outline;
    const char* sourceOutline;
  } rows[] = {
    {"from another system", false, "d(A) o(X) e(Y)", ""},
    {"from itself", true, "d(A) o(X)", "d(A) o(X)"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaDialogueSystem(nullptr));
    AddItem(*AddDialogue("d"), "A");
    AddItem(*AddDialogue("o"), "X");
    TObjectPtr<TKarvonaDialogueSystem> other(new TKarvonaDialogueSystem(nullptr));
    auto* e = static_cast<TKarvonaDialogue*>(other->Dialogues().Add());
    e->SetIdent("e");
    AddItem(*e, "Y");
    // The source is a reference to either system, so the same call and the same checks serve both
    // rows.
    TKarvonaDialogueSystem& source = row.fromItself ? *system : *other;
    // Moving dialogues until the source is empty would never end if source and target were the
    // same, so the call runs under the time bound.
    FailOnHang(row.name, [&] { system->TakeDialogues(source); });
    EXPECT_EQ(SystemOutline(*system), row.outline);
    // The row from another system must leave the source empty, which shows a move and not a copy.
    // In the other row the source is the target, so both outlines are equal.
    EXPECT_EQ(SystemOutline(source), row.sourceOutline);
    ExpectSaveLoadsBack(system.get());
  }
}
} // namespace
