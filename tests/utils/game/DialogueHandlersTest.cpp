// Every dialogue event times every move a game makes from its handler: free
// the sender, its owner, a sibling or the whole system, restart or redirect
// the dialogue, clear the collection the sender sits in. Nothing freed is
// touched again (the sanitizer build checks), nothing hangs (time is
// virtual), the move's outcome holds, and a dialogue that stays never keeps
// a current item that is not running.
#include "DialogueTestSupport.h"
#include "HandlerMoves.h"

#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include <functional>

namespace
{
using DialogueHandlers = DialogueFixture;
using Action = std::function<void()>;
using Ref = TGuarded<TKarvonaDialogueCustomItem>;

// A with its child A1 is a flow item of 100 ms carrying two events; B and C
// are questions, the targets of restart and redirect; B has the answers B1,
// which leads to the question B1a, and B2, which leads nowhere. F is a
// childless flow item of 100 ms, the last of its dialogue's flow.
struct World
{
  // These are plain pointers, not cleared when a move frees what they point at, so code that runs
  // after a move asks a guard before it follows one. The dialogue other is there to be freed as
  // the sibling of d.
  TKarvonaDialogue *d, *other;
  TKarvonaDialogueItem *a, *a1, *b, *b1, *b2, *c, *f;
  TKarvonaDialogueItemEvent *e1, *e2;
};

// Whether the dialogue runs, its current item and which items run.
std::string StateOf(const World& w, const TGuarded<TKarvonaDialogueCustomItem>& dialogue)
{
  // The guard must be one on w.d: it is what allows w.d to be followed below.
  if (!dialogue)
    return "gone";
  std::string state = w.d->Started() ? "started" : "stopped";
  state += std::string(" current ") + (w.d->CurrentItem() ? w.d->CurrentItem()->Ident() : "none");
  // Just the dialogue's own items are listed, not their children. With A current and running the
  // text reads "started current A A".
  for (int i = 0; i < w.d->Items().Count(); ++i)
    if (w.d->Items().Items(i)->Started())
      state += " " + w.d->Items().Items(i)->Ident();
  return state;
}

enum class Sender
{
  Dialogue,
  Item,
  Event
};

struct EventRow
{
  const char* name;
  // Decides which objects the moves free as sender, owner and sibling, and which collection they
  // clear.
  Sender sender;
  // Installs the handler that makes the move (once) when the sender calls.
  std::function<void(TKarvonaDialogueSystem&, World&, Action)> hook;
  // The setup runs before the hook is installed, so the handler answers to nothing but what the
  // trigger causes.
  std::function<void(World&)> setup, trigger;
  // The item that calls, for an item's event.
  TKarvonaDialogueItem* World::*item = &World::a;
};

void StartA(World& w)
{
  w.d->Start();
  w.d->StartItem(w.a);
}

void Start(World& w)
{
  w.d->Start();
}

// A current item is a running one.
void ExpectCurrentRuns(const Ref& dialogue)
{
  // The guard holds the base type; the cast is right because callers pass the guard on the
  // dialogue. A freed dialogue gives null and there is nothing to check.
  auto* d = static_cast<TKarvonaDialogue*>(dialogue.Get());
  if (TKarvonaDialogueItem* current = d ? d->CurrentItem() : nullptr)
  {
    EXPECT_TRUE(current->Started()) << "current " << current->Ident() << " is not running";
  }
}

TEST_F(DialogueHandlers, EveryEventSurvivesEveryMove)
{
  // The dialogue's state right after the trigger and 1000 ms later, recorded for each event in the
  // round where the handler does nothing, and compared in the round where it raises.
  std::string returned, returnedLater;
  auto onA = [](TKarvonaDialogueItem* i, World& w) { return i == w.a; };
  // Takes a pointer to a member of World and not an item, because the items are made anew in each
  // round, long after the table is built.
  auto endOf = [](TKarvonaDialogueItem* World::*item) {
    return [item](TKarvonaDialogueSystem& s, World& w, Action move) {
      s.OnEndDialogueItem = [&w, move, item](TKarvonaDialogueItem* i) {
        if (i == w.*item)
          move();
      };
    };
  };
  auto startF = [](World& w) {
    w.d->Start();
    w.d->StartItem(w.f);
  };
  auto beginEvent = [](TKarvonaDialogueSystem& s, World& w, Action move) {
    // A carries e1 and e2, and the move is made at e1, with e2 behind it in the same collection.
    // Freeing the sibling thus takes away the event that comes next.
    s.OnBeginDialogueItemEvent = [&w, move](TKarvonaDialogueItemEvent* e, TObject*, bool&) {
      if (e == w.e1)
        move();
    };
  };
  // An event that redirects the dialogue to F as its own action.
  auto redirecting = [](TKarvonaDialogueItemEvent* e, TKarvonaDialogueEventTrigger trigger) {
    e->SetKind(TKarvonaDialogueEventKind::Redirect);
    e->SetTrigger(trigger);
    e->Data().AddOrSetValue("*", "F");
  };
  // The two answers are started here by hand, so that both are running when the trigger selects
  // one of them.
  auto askB = [](World& w) {
    w.d->Start();
    w.d->StartItem(w.b);
    w.b1->Start();
    w.b2->Start();
  };
  // A row reads name, sender, hook, setup, trigger and, where the item that calls is not A, that
  // item. An item missing there would make the moves free A while another item is calling.
  const EventRow events[] = {
    {"OnStartDialogue", Sender::Dialogue,
     [](TKarvonaDialogueSystem& s, World&, Action move) {
       s.OnStartDialogue = [move](TKarvonaDialogue*, const TKarvonaDialogueItems&) { move(); };
     },
     [](World&) {}, Start},
    {"OnStopDialogue", Sender::Dialogue,
     [](TKarvonaDialogueSystem& s, World&, Action move) { s.OnStopDialogue = [move](TKarvonaDialogue*) { move(); }; },
     StartA, [](World& w) { w.d->Stop(); }},
    {"OnPauseDialogue", Sender::Dialogue,
     [](TKarvonaDialogueSystem& s, World&, Action move) { s.OnPauseDialogue = [move](TKarvonaDialogue*) { move(); }; },
     StartA, [](World& w) { w.d->Pause(); }},
    {"OnSkippedDialogue", Sender::Dialogue,
     [](TKarvonaDialogueSystem& s, World&, Action move) {
       s.OnSkippedDialogue = [move](TKarvonaDialogue*, TKarvonaDialogueItem*, TKarvonaDialogueItem*) { move(); };
     },
     StartA, [](World& w) { w.d->Skip(true); }},
    {"OnSkipAvailability", Sender::Dialogue,
     [](TKarvonaDialogueSystem& s, World&, Action move) {
       // The availability is reported as an item starts, so the trigger is a StartItem and nothing
       // is skipped.
       s.OnSkipAvailability = [move](TKarvonaDialogue*, TKarvonaDialogueItem*, bool) { move(); };
     },
     Start, [](World& w) { w.d->StartItem(w.a); }},
    {"OnBeginDialogueItem", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnBeginDialogueItem = [&w, move, onA](TKarvonaDialogueItem* i, const TKarvonaDialogueItems&) {
         if (onA(i, w))
           move();
       };
     },
     Start, [](World& w) { w.d->StartItem(w.a); }},
    {"OnEndDialogueItem", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       // Starting the child A1 ends A, and that brings this call.
       s.OnEndDialogueItem = [&w, move, onA](TKarvonaDialogueItem* i) {
         if (onA(i, w))
           move();
       };
     },
     StartA, [](World& w) { w.d->StartItem(w.a1); }},
    {"OnBeginItemTimeout", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnBeginItemTimeout = [&w, move, onA](TKarvonaDialogueItem* i, int32_t) {
         if (onA(i, w))
           move();
       };
     },
     Start, [](World& w) { w.d->StartItem(w.a); }},
    {"OnEndItemTimeout", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       // A is shown for 100 ms, so advancing the clock by 100 just reaches its timeout.
       s.OnEndItemTimeout = [&w, move, onA](TKarvonaDialogueItem* i) {
         if (onA(i, w))
           move();
       };
     },
     StartA, [this](World&) { AdvanceMs(100); }},
    {"OnBeginDialogueItemEvent", Sender::Event, beginEvent, Start, [](World& w) { w.d->StartItem(w.a); }},
    {"OnBeginDialogueItemEvent, the next event redirecting", Sender::Event, beginEvent,
     [redirecting](World& w) {
       // With e2 set to redirect to F as A begins, a move made at e1 has to win over it: after
       // Redirect the current item must be C, not F.
       redirecting(w.e2, TKarvonaDialogueEventTrigger::OnBegin);
       w.d->Start();
     },
     [](World& w) { w.d->StartItem(w.a); }},
    {"OnBeginDialogueItemEvent of a redirecting event", Sender::Event, beginEvent,
     [redirecting](World& w) {
       // Here the calling event has the redirect itself. The handler runs before that action,
       // which must not carry the dialogue on to F once the move has sent it elsewhere or stopped
       // it.
       redirecting(w.e1, TKarvonaDialogueEventTrigger::OnBegin);
       w.d->Start();
     },
     [](World& w) { w.d->StartItem(w.a); }},
    {"OnBeginDialogueItemEvent of an end event, the next one redirecting", Sender::Event, beginEvent,
     [redirecting](World& w) {
       // Both events are moved to A's end before A starts, so they come up when the trigger starts
       // A1.
       w.e1->SetTrigger(TKarvonaDialogueEventTrigger::OnEnd);
       redirecting(w.e2, TKarvonaDialogueEventTrigger::OnEnd);
       StartA(w);
     },
     [](World& w) { w.d->StartItem(w.a1); }},
    {"OnEndDialogueItemEvent", Sender::Event,
     [](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnEndDialogueItemEvent = [&w, move](TKarvonaDialogueItemEvent* e, TObject*) {
         if (e == w.e1)
           move();
       };
     },
     StartA, [](World& w) { w.d->StartItem(w.a1); }},
    {"OnEndDialogueItem of a childless flow item that timed out", Sender::Item, endOf(&World::f), startF,
     [this](World&) { AdvanceMs(100); }, &World::f},
    {"OnEndDialogueItem of a childless flow item the host moved from", Sender::Item, endOf(&World::f), startF,
     [](World& w) { w.d->StartItem(w.a); }, &World::f},
    {"OnStopDialogue as a childless flow item the host moved from ends", Sender::Dialogue,
     [](TKarvonaDialogueSystem& s, World&, Action move) { s.OnStopDialogue = [move](TKarvonaDialogue*) { move(); }; },
     startF, [](World& w) { w.d->StartItem(w.a); }},
    {"OnEndDialogueItem of a childless flow item the host stopped", Sender::Item, endOf(&World::f), startF,
     [](World& w) { w.d->Stop(); }, &World::f},
    {"OnEndDialogueItem of the answer the host selected", Sender::Item, endOf(&World::b1), askB,
     [](World& w) { w.d->SelectItem(w.b1); }, &World::b1},
    {"OnEndDialogueItem of the childless answer the host selected", Sender::Item, endOf(&World::b2), askB,
     [](World& w) { w.d->SelectItem(w.b2); }, &World::b2},
    // The game frees the item's timer, then makes the move: the item goes
    // on timing with a new one, or stops, is freed, paused and resumed.
    {"OnBeginDialogueItem freeing the item's timer", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnBeginDialogueItem = [&w, move, onA](TKarvonaDialogueItem* i, const TKarvonaDialogueItems&) {
         if (onA(i, w))
         {
           i->ExecTimer().Free();
           move();
         }
       };
     },
     Start, [](World& w) { w.d->StartItem(w.a); }},
    {"OnBeginItemTimeout freeing the item's timer", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnBeginItemTimeout = [&w, move, onA](TKarvonaDialogueItem* i, int32_t) {
         if (onA(i, w))
         {
           i->ExecTimer().Free();
           move();
         }
       };
     },
     Start, [](World& w) { w.d->StartItem(w.a); }},
    {"OnEndItemTimeout freeing the timer calling", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnEndItemTimeout = [&w, move, onA](TKarvonaDialogueItem* i) {
         if (onA(i, w))
         {
           // The timer freed is the one whose call is still running, so nothing on the way out of
           // that call may use it again.
           i->ExecTimer().Free();
           move();
         }
       };
     },
     StartA, [this](World&) { AdvanceMs(100); }},
    {"OnEndDialogueItem freeing the item's timer", Sender::Item,
     [onA](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnEndDialogueItem = [&w, move, onA](TKarvonaDialogueItem* i) {
         if (onA(i, w))
         {
           i->ExecTimer().Free();
           move();
         }
       };
     },
     StartA, [](World& w) { w.d->StartItem(w.a1); }},
    {"OnPauseDialogue freeing the current item's timer, then resumed", Sender::Dialogue,
     [](TKarvonaDialogueSystem& s, World&, Action move) {
       // Pause toggles, and the trigger calls it twice. Checking Paused keeps the timer's free to
       // the pausing call; on resuming, the timer is left alone.
       s.OnPauseDialogue = [move](TKarvonaDialogue* d) {
         if (d->Paused())
           if (TKarvonaDialogueItem* current = d->CurrentItem())
             current->ExecTimer().Free();
         move();
       };
     },
     StartA,
     [](World& w) {
       // The move made in the first Pause may free the dialogue, so the guard decides whether
       // there is still something to resume.
       const TGuarded<TKarvonaDialogue> d(w.d);
       w.d->Pause();
       if (d)
         d->Pause();
     }},
  };

  for (const EventRow& event : events)
    // Nothing done, as the state a raising handler must leave, then each move.
    for (int row = -1; row < static_cast<int>(kHandlerMoves.size()); ++row)
    {
      // The round without a move borrows Raise just to fill the struct; it ends at the continue
      // below, before any outcome is looked at.
      const THandlerMove none{"return", Move::Raise};
      const THandlerMove& move = row < 0 ? none : kHandlerMoves[static_cast<size_t>(row)];
      SCOPED_TRACE(std::string(event.name) + ", " + move.name);
      // A new system for each round, so nothing that one move leaves behind, handlers included,
      // reaches the next.
      system.reset(new TKarvonaDialogueSystem(nullptr));
      World w{};
      w.d = AddDialogue("d");
      w.other = AddDialogue("other");
      AddItem(*w.other, "X");
      w.a = AddItem(*w.d, "A", TKarvonaDialogueItemKind::Flow, 100);
      w.a1 = AddItem(*w.a, "A1", TKarvonaDialogueItemKind::Question);
      w.b = AddItem(*w.d, "B", TKarvonaDialogueItemKind::Question);
      w.b1 = AddItem(*w.b, "B1", TKarvonaDialogueItemKind::Answer);
      AddItem(*w.b1, "B1a", TKarvonaDialogueItemKind::Question);
      w.b2 = AddItem(*w.b, "B2", TKarvonaDialogueItemKind::Answer);
      w.c = AddItem(*w.d, "C", TKarvonaDialogueItemKind::Question);
      w.f = AddItem(*w.d, "F", TKarvonaDialogueItemKind::Flow, 100);
      w.e1 = w.a->Events().Add();
      w.e2 = w.a->Events().Add();
      event.setup(w);

      TKarvonaDialogueItem* senderItem = w.*event.item;
      // The three roles follow the sender's level: d, the system and other for a dialogue; the
      // item, d and C for an item; e1, A and e2 for an event. The common base type lets one list
      // of moves free them all.
      TKarvonaDialogueCustomItem* sender = event.sender == Sender::Dialogue ? static_cast<TKarvonaDialogueCustomItem*>(w.d)
                                           : event.sender == Sender::Item  ? static_cast<TKarvonaDialogueCustomItem*>(senderItem)
                                                                           : w.e1;
      // Null means that the owner is the system, which the move frees through the fixture's own
      // pointer.
      TKarvonaDialogueCustomItem* owner = event.sender == Sender::Dialogue ? nullptr
                                          : event.sender == Sender::Item   ? static_cast<TKarvonaDialogueCustomItem*>(w.d)
                                                                           : w.a;
      TKarvonaDialogueCustomItem* sibling = event.sender == Sender::Dialogue ? static_cast<TKarvonaDialogueCustomItem*>(w.other)
                                            : event.sender == Sender::Item ? static_cast<TKarvonaDialogueCustomItem*>(w.c)
                                                                           : w.e2;
      // The guards are taken while everything is alive. After the trigger they alone tell whether
      // the plain pointers may still be followed.
      const Ref dialogue(w.d), senderRef(sender), ownerRef(owner), siblingRef(sibling), b(w.b), c(w.c), a(w.a);
      auto freeSystem = [this] { system.reset(); };
      // The order must match the indexes of the moves in kHandlerMoves, as the handler picks its
      // entry by move.Index(); a new move needs an entry here at the same place.
      const std::function<void()> act[] = {
        [&] { sender->Free(); },
        [&] { owner ? owner->Free() : freeSystem(); },
        [&] { sibling->Free(); },
        freeSystem,
        [&] {
          // These calls run inside the handler and can bring the same event again, which the once
          // flag below turns into a plain return.
          w.d->Stop();
          w.d->Start();
          w.d->StartItem(w.b);
        },
        [&] { w.d->StartItem(w.c); },
        [&] {
          if (event.sender == Sender::Dialogue)
            system->ClearDialogues();
          else if (event.sender == Sender::Item)
            w.d->ClearItems();
          else
            w.a->Events().Clear();
        },
        [&] { w.d->Stop(); },
        RaiseFromHandler,
      };
      // The flag is set before the move is made: exchange gives false on the first call and true
      // on later ones, so a move that triggers its own event does not repeat itself. It is shared
      // because the handler that holds it may be freed with the system, while the test still reads
      // it afterwards. In the round without a move the index is past the end, so the flag is set
      // and nothing else happens.
      auto once = std::make_shared<bool>(false);
      event.hook(*system, w, [once, &act, m = row < 0 ? kHandlerMoves.size() : move.Index()] {
        if (!std::exchange(*once, true) && m < kHandlerMoves.size())
          act[m]();
      });
      if (row < 0)
      {
        event.trigger(w);
        // Without this a trigger that never reaches the handler would let the whole row pass with
        // nothing tested.
        ASSERT_TRUE(*once) << "the handler was not called";
        returned = StateOf(w, dialogue);
        // 1000 ms is well past the 100 ms of A and F, so a timer left running has its effect
        // before the state is read again.
        AdvanceMs(1000);
        returnedLater = StateOf(w, dialogue);
        continue;
      }
      TriggerFor(move, [&] { event.trigger(w); });
      ASSERT_TRUE(*once) << "the handler was not called";

      // Checked twice, right after the move and once the timers have run. A failing ASSERT leaves
      // just this lambda, not the test, so the steps after it still run.
      auto expectOutcome = [&] {
        switch (move.move)
        {
        case Move::FreeSender:
          EXPECT_EQ(senderRef.Get(), nullptr);
          break;
        case Move::FreeOwner:
          EXPECT_EQ(ownerRef.Get(), nullptr);
          // For a dialogue the owner guard was null from the start and proves nothing, so the
          // system itself is checked. The old owner pointer is only compared with null here, not
          // followed.
          EXPECT_EQ(owner ? nullptr : system.get(), nullptr);
          break;
        case Move::FreeSibling:
          EXPECT_EQ(siblingRef.Get(), nullptr);
          // Freeing the sibling must not take the sender along.
          EXPECT_NE(senderRef.Get(), nullptr);
          break;
        case Move::FreeSystem:
          EXPECT_EQ(system.get(), nullptr);
          EXPECT_EQ(dialogue.Get(), nullptr);
          break;
        case Move::Restart:
        case Move::Redirect:
        {
          // Restart ends by starting B and Redirect starts C, so these must be current even where
          // an event wanted to go to F.
          const Ref& wanted = move.move == Move::Restart ? b : c;
          ASSERT_NE(dialogue.Get(), nullptr);
          EXPECT_TRUE(w.d->Started());
          EXPECT_EQ(w.d->CurrentItem(), wanted.Get());
          EXPECT_TRUE(static_cast<TKarvonaDialogueItem*>(wanted.Get())->Started());
          EXPECT_FALSE(a && w.a->Started()) << "A runs beside the item asked for";
          break;
        }
        case Move::Stop:
          ASSERT_NE(dialogue.Get(), nullptr);
          EXPECT_FALSE(w.d->Started());
          // Neither the selection of an answer nor a move away from an item
          // whose end stopped the dialogue goes on with an item.
          EXPECT_EQ(w.d->CurrentItem(), nullptr) << "the stopped dialogue goes on with an item";
          break;
        // What a raise leaves depends on the event, so it has no fixed outcome here; it is
        // compared below with the state recorded when the handler just returned.
        case Move::Raise:
          break;
        case Move::Clear:
          if (event.sender == Sender::Dialogue)
            EXPECT_EQ(system->Dialogues().Count(), 0);
          else if (event.sender == Sender::Item)
          {
            // Clearing the items leaves the dialogue itself in place, so w.d can still be asked.
            EXPECT_EQ(w.d->Items().Count(), 0);
            EXPECT_EQ(w.d->CurrentItem(), nullptr);
          }
          else
            EXPECT_EQ(a ? w.a->Events().Count() : 0, 0);
          break;
        }
        ExpectCurrentRuns(dialogue);
      };
      expectOutcome();
      if (move.move == Move::Raise)
      {
        EXPECT_EQ(StateOf(w, dialogue), returned) << "not left as though the handler had returned";
      }
      // Timers of whatever is left run on; the outcome stays.
      AdvanceMs(1000);
      expectOutcome();
      if (move.move == Move::Raise)
      {
        // Compared after the same 1000 ms as the recorded state, so items that time out in between
        // do so in both rounds.
        EXPECT_EQ(StateOf(w, dialogue), returnedLater);
      }
      ExpectSaveLoadsBack(system.get());
    }
}

// A handler makes an engine call of its own, whose handler raises: the
// error comes out of that call, into the handler that made it, once the
// call's work is done. A free raises nothing, so what its handlers raise
// goes to the call the freeing handler runs in. Either engine is left as though the handler
// had returned.
TEST_F(DialogueHandlers, ARaiseReachesTheInnermostCallTheGameMade)
{
  const struct
  {
    const char* name;
    bool dialogueOutside; // else the drop is the outer call
    // Empty in the third row, where the nested call is the StartItem written into the drop's
    // handler below; it must not be called there.
    std::function<void(TKarvonaInventory&, TKarvonaInventoryCollectable* gem)> nested;
    bool caughtInside; // the error came out of the nested call
    bool outerRaises;  // the error came out of the outer call
  } rows[] = {
    {"a drop in OnBeginDialogueItem, its report raises",
     true, [](TKarvonaInventory& i, TKarvonaInventoryCollectable* gem) { i.DropCollectedItem(gem, -1); }, true, false},
    {"a free in OnBeginDialogueItem, its drop report raises", true,
     [](TKarvonaInventory& i, TKarvonaInventoryCollectable*) { i.FindItemTemplate("gem")->Free(); }, false, true},
    {"a StartItem in a drop's report, OnBeginDialogueItem raises", false, {}, true, false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaDialogueSystem(nullptr));
    TKarvonaDialogue* d = AddDialogue();
    TKarvonaDialogueItem* a = AddItem(*d, "A", TKarvonaDialogueItemKind::Question);
    d->Start();
    TObjectPtr<TKarvonaInventory> inventory(new TKarvonaInventory(nullptr));
    inventory->AddItemTemplate("gem")->SetIsPooled(false);
    // A guard, as the second row frees the gem's template while the gem is still needed for the
    // checks.
    TGuarded<TKarvonaInventoryCollectable> gem(inventory->Collect("gem"));
    bool caughtInside = false;
    // The game's own try/catch around the call it makes.
    const auto guardedCall = [&](const std::function<void()>& call) {
      // Catches nothing but the error that RaiseFromHandler throws; another one passes through and
      // fails the row.
      try
      {
        call();
      }
      catch (const THandlerRaised&)
      {
        caughtInside = true;
      }
    };
    // The two lambdas have different types, so one is turned into a std::function to give the
    // conditional a common type.
    const std::function<void()> trigger = row.dialogueOutside ? std::function<void()>([&] { d->StartItem(a); })
                                                              : [&] { inventory->DropCollectedItem(gem, -1); };
    if (row.dialogueOutside)
    {
      inventory->OnItemNotify = [](TKarvonaInventory*, TKarvonaInventoryCollectable*, TInventoryNotification) {
        RaiseFromHandler();
      };
      system->OnBeginDialogueItem = [&](TKarvonaDialogueItem*, const TKarvonaDialogueItems&) {
        // In the first row StartItem calls this handler, the drop's report raises, and the error
        // comes out of the drop into guardedCall, so StartItem returns normally. In the second row
        // Free lets nothing out, guardedCall sees no error, and it comes out of StartItem instead.
        guardedCall([&] { row.nested(*inventory, gem); });
      };
    }
    else
    {
      system->OnBeginDialogueItem = [](TKarvonaDialogueItem*, const TKarvonaDialogueItems&) { RaiseFromHandler(); };
      inventory->OnItemNotify = [&](TKarvonaInventory*, TKarvonaInventoryCollectable*, TInventoryNotification) {
        // The reverse nesting: the drop is the outer call, the error comes out of StartItem into
        // guardedCall, and the drop ends without one.
        guardedCall([&] { d->StartItem(a); });
      };
    }
    if (row.outerRaises)
      EXPECT_THROW(trigger(), THandlerRaised);
    else
      EXPECT_NO_THROW(trigger());
    EXPECT_EQ(caughtInside, row.caughtInside);
    // These hold in all the rows, wherever the error came out: the item was started and the gem
    // has left its collection.
    EXPECT_EQ(d->CurrentItem(), a);
    EXPECT_TRUE(a->Started());
    EXPECT_TRUE(gem && gem->Collection() == nullptr) << "the drop was not done";
    // Both handlers are taken off first, since one of them raises: neither the saving and loading
    // nor the end of the inventory may call them.
    system->OnBeginDialogueItem = nullptr;
    inventory->OnItemNotify = nullptr;
    ExpectSaveLoadsBack(system.get());
    ExpectSaveLoadsBack(inventory.get());
    inventory.reset();
    // What was dropped is the game's.
    if (gem)
      gem->Free();
  }
}
} // namespace
