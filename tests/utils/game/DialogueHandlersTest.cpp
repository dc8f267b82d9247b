// Every dialogue event times every move a game makes from its handler: free
// the sender, its owner, a sibling or the whole system, restart or redirect
// the dialogue, clear the collection the sender sits in. Nothing freed is
// touched again (the sanitizer build checks), nothing hangs (time is
// virtual), the move's outcome holds, and a dialogue that stays never keeps
// a current item that is not running.
#include "DialogueTestSupport.h"
#include "HandlerMoves.h"

#include <functional>

namespace
{
using DialogueHandlers = DialogueFixture;
using Action = std::function<void()>;
using Ref = TGuarded<TKarvonaDialogueCustomItem>;

// A with its child A1 is a flow item of 100 ms carrying two events; B and C
// are questions, the targets of restart and redirect.
struct World
{
  TKarvonaDialogue *d, *other;
  TKarvonaDialogueItem *a, *a1, *b, *c;
  TKarvonaDialogueItemEvent *e1, *e2;
};

enum class Sender
{
  Dialogue,
  Item,
  Event
};

struct EventRow
{
  const char* name;
  Sender sender;
  // Installs the handler that makes the move (once) when the sender calls.
  std::function<void(TKarvonaDialogueSystem&, World&, Action)> hook;
  std::function<void(World&)> setup, trigger;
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
  auto* d = static_cast<TKarvonaDialogue*>(dialogue.Get());
  if (TKarvonaDialogueItem* current = d ? d->CurrentItem() : nullptr)
  {
    EXPECT_TRUE(current->Started()) << "current " << current->Ident() << " is not running";
  }
}

TEST_F(DialogueHandlers, EveryEventSurvivesEveryMove)
{
  auto onA = [](TKarvonaDialogueItem* i, World& w) { return i == w.a; };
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
       s.OnEndItemTimeout = [&w, move, onA](TKarvonaDialogueItem* i) {
         if (onA(i, w))
           move();
       };
     },
     StartA, [this](World&) { AdvanceMs(100); }},
    {"OnBeginDialogueItemEvent", Sender::Event,
     [](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnBeginDialogueItemEvent = [&w, move](TKarvonaDialogueItemEvent* e, TObject*, bool&) {
         if (e == w.e1)
           move();
       };
     },
     Start, [](World& w) { w.d->StartItem(w.a); }},
    {"OnEndDialogueItemEvent", Sender::Event,
     [](TKarvonaDialogueSystem& s, World& w, Action move) {
       s.OnEndDialogueItemEvent = [&w, move](TKarvonaDialogueItemEvent* e, TObject*) {
         if (e == w.e1)
           move();
       };
     },
     StartA, [](World& w) { w.d->StartItem(w.a1); }},
  };

  for (const EventRow& event : events)
    for (const THandlerMove& move : kHandlerMoves)
    {
      SCOPED_TRACE(std::string(event.name) + ", " + move.name);
      system.reset(new TKarvonaDialogueSystem(nullptr));
      World w{};
      w.d = AddDialogue("d");
      w.other = AddDialogue("other");
      AddItem(*w.other, "X");
      w.a = AddItem(*w.d, "A", TKarvonaDialogueItemKind::Flow, 100);
      w.a1 = AddItem(*w.a, "A1", TKarvonaDialogueItemKind::Question);
      w.b = AddItem(*w.d, "B", TKarvonaDialogueItemKind::Question);
      w.c = AddItem(*w.d, "C", TKarvonaDialogueItemKind::Question);
      w.e1 = w.a->Events().Add();
      w.e2 = w.a->Events().Add();
      event.setup(w);

      TKarvonaDialogueCustomItem* sender = event.sender == Sender::Dialogue ? static_cast<TKarvonaDialogueCustomItem*>(w.d)
                                           : event.sender == Sender::Item  ? static_cast<TKarvonaDialogueCustomItem*>(w.a)
                                                                           : w.e1;
      TKarvonaDialogueCustomItem* owner = event.sender == Sender::Dialogue ? nullptr
                                          : event.sender == Sender::Item   ? static_cast<TKarvonaDialogueCustomItem*>(w.d)
                                                                           : w.a;
      TKarvonaDialogueCustomItem* sibling = event.sender == Sender::Dialogue ? static_cast<TKarvonaDialogueCustomItem*>(w.other)
                                            : event.sender == Sender::Item ? static_cast<TKarvonaDialogueCustomItem*>(w.c)
                                                                           : w.e2;
      const Ref dialogue(w.d), senderRef(sender), ownerRef(owner), siblingRef(sibling), b(w.b), c(w.c), a(w.a);
      auto freeSystem = [this] { system.reset(); };
      const std::function<void()> act[] = {
        [&] { sender->Free(); },
        [&] { owner ? owner->Free() : freeSystem(); },
        [&] { sibling->Free(); },
        freeSystem,
        [&] {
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
      };
      auto once = std::make_shared<bool>(false);
      event.hook(*system, w, [once, &act, m = static_cast<size_t>(move.move)] {
        if (!std::exchange(*once, true))
          act[m]();
      });
      event.trigger(w);
      ASSERT_TRUE(*once) << "the handler was not called";

      auto expectOutcome = [&] {
        switch (move.move)
        {
        case Move::FreeSender:
          EXPECT_EQ(senderRef.Get(), nullptr);
          break;
        case Move::FreeOwner:
          EXPECT_EQ(ownerRef.Get(), nullptr);
          EXPECT_EQ(owner ? nullptr : system.get(), nullptr);
          break;
        case Move::FreeSibling:
          EXPECT_EQ(siblingRef.Get(), nullptr);
          EXPECT_NE(senderRef.Get(), nullptr);
          break;
        case Move::FreeSystem:
          EXPECT_EQ(system.get(), nullptr);
          EXPECT_EQ(dialogue.Get(), nullptr);
          break;
        case Move::Restart:
        case Move::Redirect:
        {
          const Ref& wanted = move.move == Move::Restart ? b : c;
          ASSERT_NE(dialogue.Get(), nullptr);
          EXPECT_TRUE(w.d->Started());
          EXPECT_EQ(w.d->CurrentItem(), wanted.Get());
          EXPECT_TRUE(static_cast<TKarvonaDialogueItem*>(wanted.Get())->Started());
          EXPECT_FALSE(a && w.a->Started()) << "A runs beside the item asked for";
          break;
        }
        case Move::Clear:
          if (event.sender == Sender::Dialogue)
            EXPECT_EQ(system->Dialogues().Count(), 0);
          else if (event.sender == Sender::Item)
          {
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
      // Timers of whatever is left run on; the outcome stays.
      AdvanceMs(1000);
      expectOutcome();
    }
}
} // namespace
