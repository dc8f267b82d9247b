// Running dialogues: item timers on the timer service, flow, questions,
// references, answers, skip and pause, with every callback recorded.
#include "DialogueTestSupport.h"

#include "platform/rtl/Exceptions.h"

#include <functional>
#include <memory>
#include <utility>

namespace
{
using DialogueRuntime = DialogueFixture;
using V = std::vector<std::string>;

// True on its first call only, also through the copies the system makes of
// a handler before calling it.
std::function<bool()> Once()
{
  // The flag lives behind a shared pointer because copying the function copies its captures; a
  // plain flag would start anew in each copy. exchange returns the old value: false the first
  // time, so the result is true, and true afterwards, so the result is false.
  return [done = std::make_shared<bool>(false)] { return !std::exchange(*done, true); };
}

TEST_F(DialogueRuntime, FlowItemAdvancesToItsFirstChildAfterItsDisplayTime)
{
  // The recording callbacks must be in place before the start, or the first reports would be
  // missing from the log.
  Record();
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* f = AddItem(*dialogue, "F", TKarvonaDialogueItemKind::Flow, 500);
  TKarvonaDialogueItem* c1 = AddItem(*f, "C1", TKarvonaDialogueItemKind::Question);
  AddItem(*f, "C2");
  dialogue->Start();
  dialogue->StartItem(f);
  // The number after the dialogue is its count of enabled top-level items, here just F. The item's
  // begin comes before its timeout's begin, and the skip report closes the sequence.
  EXPECT_EQ(log, (V{"StartDialogue d 1", "BeginItem F", "BeginTimeout F 500", "SkipAvailable F true"}));
  log.clear();
  // The step stops 1 ms short of the 500, so the pair of steps pins the timeout to the exact
  // millisecond.
  AdvanceMs(499);
  EXPECT_TRUE(log.empty());
  AdvanceMs(1);
  // The old item ends before the child begins. C1 has no display time and so reports no timeout,
  // and C2 is left alone because a flow item moves on to its first child only.
  EXPECT_EQ(log, (V{"EndTimeout F", "EndItem F", "BeginItem C1", "SkipAvailable C1 false"}));
  EXPECT_EQ(dialogue->CurrentItem(), c1);
  EXPECT_FALSE(f->Started());
}

TEST_F(DialogueRuntime, StartReportsOnlyEnabledTopLevelItemsAndStartsNothing)
{
  Record();
  TKarvonaDialogue* empty = AddDialogue("empty");
  // With no items there is nothing to start: the dialogue stays stopped and, as the full log below
  // shows, reports nothing.
  empty->Start();
  EXPECT_FALSE(empty->Started());
  TKarvonaDialogue* dialogue = AddDialogue();
  AddItem(*dialogue, "a");
  AddItem(*dialogue, "b")->SetEnabled(false);
  dialogue->Start();
  // The count is 1 because b is disabled. No BeginItem follows: Start only makes the dialogue
  // ready, and StartItem has to choose the item.
  EXPECT_EQ(log, (V{"StartDialogue d 1"}));
  EXPECT_EQ(dialogue->CurrentItem(), nullptr);
}

TEST_F(DialogueRuntime, ChildlessFlowItemStopsTheDialogueButDisabledChildrenDoNot)
{
  Record();
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* withDisabled = AddItem(*dialogue, "W", TKarvonaDialogueItemKind::Flow, 10);
  // W has a child, but not one that can be started. Its timeout therefore has nowhere to go, yet
  // it does not count as the end of the dialogue.
  AddItem(*withDisabled, "off")->SetEnabled(false);
  TKarvonaDialogueItem* last = AddItem(*dialogue, "L", TKarvonaDialogueItemKind::Flow, 10);
  dialogue->Start();
  dialogue->StartItem(withDisabled);
  AdvanceMs(10);
  EXPECT_TRUE(dialogue->Started());
  // L has no children at all, which marks an end: its timeout ends the item and then the dialogue.
  dialogue->StartItem(last);
  log.clear();
  AdvanceMs(10);
  EXPECT_EQ(log, (V{"EndTimeout L", "EndItem L", "StopDialogue d"}));
  EXPECT_FALSE(dialogue->Started());
  EXPECT_EQ(dialogue->CurrentItem(), nullptr);

  // Moved away from, it stops the dialogue too, and the item asked for
  // still becomes current and runs.
  dialogue->Start();
  dialogue->StartItem(last);
  log.clear();
  dialogue->StartItem(withDisabled);
  EXPECT_EQ(log, (V{"EndItem L", "StopDialogue d", "BeginItem W", "BeginTimeout W 10", "SkipAvailable W true"}));
  // An item may run and be current while its dialogue counts as stopped, so neither state can be
  // derived from the other.
  EXPECT_FALSE(dialogue->Started());
  EXPECT_EQ(dialogue->CurrentItem(), withDisabled);
  EXPECT_TRUE(withDisabled->Started());
}

TEST_F(DialogueRuntime, QuestionStopsItselfAndStaysCurrent)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* q = AddItem(*dialogue, "Q", TKarvonaDialogueItemKind::Question, 100);
  dialogue->Start();
  dialogue->StartItem(q);
  AdvanceMs(100);
  // The question's time is up but it remains current, since the dialogue still needs to know where
  // it stands when an answer is selected.
  EXPECT_FALSE(q->Started());
  EXPECT_EQ(dialogue->CurrentItem(), q);
}

TEST_F(DialogueRuntime, StartItemChecksAndResolvesReferences)
{
  Record();
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* target = AddItem(*dialogue, "T", TKarvonaDialogueItemKind::Question);
  TKarvonaDialogueItem* ref = AddItem(*dialogue, "R", TKarvonaDialogueItemKind::Reference);
  ref->SetReference("T");
  TKarvonaDialogueItem* broken = AddItem(*dialogue, "B", TKarvonaDialogueItemKind::Reference);
  broken->SetReference("nowhere");
  TKarvonaDialogueItem* foreign = AddItem(*AddDialogue("other"), "X");
  // The helper turns the outcome into a string: the message of the exception, or an empty one when
  // the start went through.
  auto message = [&](TKarvonaDialogueItem* item) {
    try
    {
      dialogue->StartItem(item);
    }
    catch (const Exception& e)
    {
      return e.Message();
    }
    return std::string();
  };
  EXPECT_EQ(message(nullptr), "invalid dialogue item - empty");
  // X exists in the same system but under another dialogue, so belonging is checked against the
  // dialogue and not the system.
  EXPECT_EQ(message(foreign), "invalid dialogue item - not belonging to this dialogue");
  EXPECT_EQ(message(broken), "invalid dialogue item - reference not found");
  // The checks come before the first report, so a refused start leaves no trace in the callbacks.
  EXPECT_TRUE(log.empty());

  // StartItem follows the reference at once: T becomes current and R itself never runs. The
  // dialogue was not started before, and the item starts all the same.
  dialogue->StartItem(ref);
  EXPECT_EQ(dialogue->CurrentItem(), target);
  EXPECT_FALSE(ref->Started());
  log.clear();
  // T is already current and running, so asking for it again is no restart and reports nothing.
  dialogue->StartItem(target);
  EXPECT_TRUE(log.empty());
}

TEST_F(DialogueRuntime, ReferenceTimeoutStartsItsTarget)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* target = AddItem(*dialogue, "T", TKarvonaDialogueItemKind::Question);
  TKarvonaDialogueItem* ref = AddItem(*dialogue, "R", TKarvonaDialogueItemKind::Reference, 50);
  ref->SetReference("T");
  dialogue->Start();
  // Started this way the reference is not resolved, unlike through StartItem. R runs its own 50 ms
  // first and only its timeout moves on to T.
  ref->Start(); // started directly: the dialogue had no current item
  EXPECT_EQ(dialogue->CurrentItem(), ref);
  AdvanceMs(50);
  EXPECT_EQ(dialogue->CurrentItem(), target);
}

TEST_F(DialogueRuntime, SkipFollowsFlowChains)
{
  struct Case
  {
    bool single;
    const char* expectedCurrent;
    const char* expectedLog;
  };
  // The chain is F, F1, F2, Q. A full skip passes every flow item and lands on the question; a
  // single one goes to the next item, F1.
  for (const Case& c : {Case{false, "Q", "Skipped F Q"}, Case{true, "F1", "Skipped F F1"}})
  {
    system.reset(new TKarvonaDialogueSystem(nullptr));
    // The callbacks belong to the system, so each new system has to be given them again.
    Record();
    TKarvonaDialogue* dialogue = AddDialogue();
    TKarvonaDialogueItem* f = AddItem(*dialogue, "F");
    AddItem(*AddItem(*AddItem(*f, "F1"), "F2"), "Q", TKarvonaDialogueItemKind::Question);
    dialogue->Start();
    dialogue->StartItem(f);
    log.clear();
    dialogue->Skip(c.single);
    // The assertion protects the line below, which reads the ident of the current item.
    ASSERT_NE(dialogue->CurrentItem(), nullptr);
    EXPECT_EQ(dialogue->CurrentItem()->Ident(), c.expectedCurrent);
    // The last entry names where the skip began and where it landed. The ends and begins on the
    // way come before it, so only the end of the log is compared.
    EXPECT_EQ(log.back(), c.expectedLog);
  }
  // A chain ending in a childless flow item stops the dialogue.
  system.reset(new TKarvonaDialogueSystem(nullptr));
  Record();
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* f = AddItem(*dialogue, "F");
  AddItem(*f, "F1");
  dialogue->Start();
  dialogue->StartItem(f);
  dialogue->Skip(false);
  EXPECT_FALSE(dialogue->Started());
  // F1 is a flow item without children, so the skip runs off the end of the chain and reports none
  // as its target.
  EXPECT_EQ(log.back(), "Skipped F none");
}

TEST_F(DialogueRuntime, SelectItemStartsTheAnswersChildOrStops)
{
  Record();
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* q = AddItem(*dialogue, "Q", TKarvonaDialogueItemKind::Question);
  TKarvonaDialogueItem* yes = AddItem(*q, "yes", TKarvonaDialogueItemKind::Answer);
  TKarvonaDialogueItem* no = AddItem(*q, "no", TKarvonaDialogueItemKind::Answer);
  TKarvonaDialogueItem* next = AddItem(*yes, "next", TKarvonaDialogueItemKind::Question);
  dialogue->Start();
  dialogue->StartItem(q);
  // Starting the question does not start its answers. They are started by hand here, so that the
  // later checks can see them stop.
  yes->Start();
  no->Start();
  // An item of another kind and a null are both ignored without an exception, and the running
  // answers stay running.
  dialogue->SelectItem(q); // not an answer
  dialogue->SelectItem(nullptr);
  EXPECT_TRUE(yes->Started());
  // Selecting one answer stops all the answers of the question, not only the chosen one, and then
  // starts the first child of the chosen one.
  dialogue->SelectItem(yes);
  EXPECT_FALSE(yes->Started());
  EXPECT_FALSE(no->Started());
  EXPECT_EQ(dialogue->CurrentItem(), next);
  // The answer is accepted although it no longer runs and the dialogue has moved on to next. It
  // has no child, so the dialogue stops.
  dialogue->SelectItem(no);
  EXPECT_FALSE(dialogue->Started());
}

TEST_F(DialogueRuntime, PauseTwiceRestoresTheSuspendedTimers)
{
  Record();
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* q = AddItem(*dialogue, "Q", TKarvonaDialogueItemKind::Question, 100);
  TKarvonaDialogueItem* a = AddItem(*q, "A", TKarvonaDialogueItemKind::Answer, 100);
  dialogue->Start();
  dialogue->StartItem(q);
  // The answer runs beside the current question with a timer of its own, so the pause has two
  // timers to suspend and not just that of the current item.
  a->Start();
  log.clear();
  dialogue->Pause();
  EXPECT_TRUE(dialogue->Paused());
  EXPECT_FALSE(q->ExecTimer().Enabled());
  EXPECT_FALSE(a->ExecTimer().Enabled());
  // Five times the display time passes without a timeout, so the timers are suspended and not
  // merely unreported.
  AdvanceMs(500);
  EXPECT_EQ(log, (V{"Pause d"}));
  dialogue->Pause();
  EXPECT_FALSE(dialogue->Paused());
  // No time had passed before the pause, so both timers need their full 100 ms after the resume.
  AdvanceMs(100);
  // The answer reports its timeout without an end, while the question goes on to end itself.
  EXPECT_EQ(log, (V{"Pause d", "EndTimeout A", "EndTimeout Q", "EndItem Q"}));
}

TEST_F(DialogueRuntime, ZeroDisplayTimeNeverTimesOut)
{
  TKarvonaDialogue* dialogue = AddDialogue();
  TKarvonaDialogueItem* f = AddItem(*dialogue, "F");
  TKarvonaDialogueItemEvent* onTimeout = f->Events().Add();
  onTimeout->SetTrigger(TKarvonaDialogueEventTrigger::OnTimeout);
  // The event could run several times, but its trigger is the timeout, so a count of zero shows
  // that no timeout took place.
  onTimeout->SetIterations(5);
  dialogue->Start();
  dialogue->StartItem(f);
  // An hour of timer time is far past any delay a zero might be mistaken for.
  AdvanceMs(3600000);
  EXPECT_EQ(onTimeout->IterationCount(), 0);
  EXPECT_TRUE(f->Started());
}

// Handlers may free, restart or redirect what called them; their request
// wins and nothing they freed is touched again. The world: A (flow, 100 ms)
// with a question A1, a question B and a childless flow C (100 ms).
TEST_F(DialogueRuntime, HandlersMayFreeRestartOrRedirectTheDialogue)
{
  struct World
  {
    TKarvonaDialogue* d;
    TKarvonaDialogueItem *a, *b, *c;
  };
  using Step = std::function<void(World&)>;
  // Leaves B for C; B stays current and running when a handler starts it again.
  const Step leaveBForC = [](World& w) {
    // Starting C makes B end, and B's end callbacks are where the rows using this step interfere.
    w.d->StartItem(w.b);
    w.d->StartItem(w.c);
  };
  const Step bStaysCurrent = [](World& w) {
    EXPECT_EQ(w.d->CurrentItem(), w.b);
    EXPECT_TRUE(w.b->Started());
  };
  // In each row handlers changes the callbacks before the dialogue starts, act drives it, log is
  // the full list of reports, and check looks at the state left. The log is as much the point as
  // the state: a report that is missing shows what was given up after a handler stepped in.
  const struct
  {
    const char* name;
    Step handlers;
    Step act;
    V log;
    Step check;
  } rows[] = {
    {"stop frees the dialogue",
     [&](World&) {
       // Most rows wrap a callback this way: the recording one is copied into record before the
       // new one replaces it, and is called first. The report is therefore in the log before the
       // handler frees or redirects anything.
       system->OnStopDialogue = [&, record = system->OnStopDialogue](TKarvonaDialogue* d) {
         static_cast<void>(FireEvent({}, record, d));
         // The dialogue is freed while its own Stop is still running, so Stop must not use it once
         // the report returns.
         d->Free();
       };
     },
     [](World& w) {
       w.d->StartItem(w.b);
       w.d->Stop();
     },
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B", "StopDialogue d"},
     [&](World&) { EXPECT_EQ(system->Dialogues().Count(), 0); }},
    {"the last timeout frees the dialogue",
     [&](World&) {
       system->OnStopDialogue = [&, record = system->OnStopDialogue](TKarvonaDialogue* d) {
         static_cast<void>(FireEvent({}, record, d));
         d->Free();
       };
     },
     [&](World& w) {
       // C has no children, so its timeout also stops the dialogue, and the free happens inside
       // the timer's call. The way back passes the item and the dialogue, both gone by then.
       w.d->StartItem(w.c);
       AdvanceMs(100);
     },
     {"StartDialogue d 3", "BeginItem C", "BeginTimeout C 100", "SkipAvailable C true", "EndTimeout C", "EndItem C",
      "StopDialogue d"},
     [&](World&) { EXPECT_EQ(system->Dialogues().Count(), 0); }},
    {"the item a timeout starts frees the dialogue",
     [&](World& w) {
       system->OnBeginDialogueItem = [&, record = system->OnBeginDialogueItem](TKarvonaDialogueItem* i,
                                                                                const TKarvonaDialogueItems& items) {
         static_cast<void>(FireEvent({}, record, i, items));
         // A's own begin must pass, since the timeout needs a running item; the free comes with
         // the begin of A1. The log ends there, without the skip report that would otherwise
         // follow.
         if (i != w.a)
           w.d->Free();
       };
     },
     [&](World& w) {
       w.d->StartItem(w.a);
       AdvanceMs(100);
     },
     {"StartDialogue d 3", "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true", "EndTimeout A", "EndItem A",
      "BeginItem A1"},
     [&](World&) { EXPECT_EQ(system->Dialogues().Count(), 0); }},
    {"stop starts the dialogue again",
     [&](World&) {
       system->OnStopDialogue = [&, record = system->OnStopDialogue, once = true](TKarvonaDialogue* d) mutable {
         static_cast<void>(FireEvent({}, record, d));
         // The restart is done for one stop only, and the dialogue is left running although Stop
         // was the last thing asked for.
         if (std::exchange(once, false))
           d->Start();
       };
     },
     [](World& w) {
       w.d->StartItem(w.b);
       w.d->Stop();
     },
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B", "StopDialogue d",
      "StartDialogue d 3"},
     [](World& w) {
       EXPECT_TRUE(w.d->Started());
       EXPECT_FALSE(w.b->Started());
     }},
    {"stop starts an item again",
     [&](World& w) {
       // The handler starts the dialogue and a different item before Stop has returned. The rest
       // of that Stop must leave the new current item and its timer alone.
       system->OnStopDialogue = [&, record = system->OnStopDialogue, once = true](TKarvonaDialogue* d) mutable {
         static_cast<void>(FireEvent({}, record, d));
         if (std::exchange(once, false))
         {
           d->Start();
           d->StartItem(w.a);
         }
       };
     },
     [](World& w) {
       w.d->StartItem(w.b);
       w.d->Stop();
     },
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B", "StopDialogue d", "StartDialogue d 3",
      "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true"},
     [](World& w) {
       EXPECT_TRUE(w.d->Started());
       EXPECT_EQ(w.d->CurrentItem(), w.a);
       EXPECT_TRUE(w.a->Started());
     }},
    {"a one-shot event frees itself and the next",
     [&](World& w) {
       // All three events have the default trigger and run as B begins. The first removes itself
       // and its neighbour during that pass, so the pass must step over what has gone and still
       // reach the last one, exactly once.
       w.b->Events().Add()->SetIdent("once");
       w.b->Events().Add()->SetIdent("next");
       w.b->Events().Add()->SetIdent("every");
       system->OnBeginDialogueItemEvent = [&](TKarvonaDialogueItemEvent* e, TObject*, bool&) {
         log.push_back("Event " + e->Ident());
         if (e->Ident() == "once")
         {
           w.b->FindEventById("next")->Free();
           e->Free();
         }
       };
     },
     [](World& w) { w.d->StartItem(w.b); },
     {"StartDialogue d 3", "BeginItem B", "Event once", "Event every", "SkipAvailable B false"},
     [](World& w) {
       // The assertion keeps the next line from reading an event that is not there.
       ASSERT_EQ(w.b->Events().Count(), 1);
       EXPECT_EQ(w.b->Events().Items(0)->Ident(), "every");
     }},
    {"begin redirects",
     [&](World& w) {
       system->OnBeginDialogueItem = [&, record = system->OnBeginDialogueItem](TKarvonaDialogueItem* i,
                                                                                const TKarvonaDialogueItems& items) {
         static_cast<void>(FireEvent({}, record, i, items));
         // A is left in the middle of its own begin. It ends at once, so its timeout never begins,
         // and the 100 ms that follow bring no report.
         if (i == w.a)
           w.d->StartItem(w.b);
       };
     },
     [&](World& w) {
       w.d->StartItem(w.a);
       AdvanceMs(100);
     },
     {"StartDialogue d 3", "BeginItem A", "EndItem A", "BeginItem B", "SkipAvailable B false"},
     [](World& w) {
       EXPECT_EQ(w.d->CurrentItem(), w.b);
       EXPECT_TRUE(w.b->Started());
       EXPECT_FALSE(w.a->Started());
     }},
    {"a timeout redirects",
     [&](World& w) {
       system->OnEndItemTimeout = [&, record = system->OnEndItemTimeout](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         // The report comes before the flow item moves on. As the handler has already chosen B,
         // the usual step to A1 is dropped.
         w.d->StartItem(w.b);
       };
     },
     [&](World& w) {
       w.d->StartItem(w.a);
       AdvanceMs(100);
     },
     {"StartDialogue d 3", "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true", "EndTimeout A", "EndItem A",
      "BeginItem B", "SkipAvailable B false"},
     [](World& w) { EXPECT_EQ(w.d->CurrentItem(), w.b); }},
    {"the item skipped from is freed",
     [&](World& w) {
       system->OnEndDialogueItem = [&, record = system->OnEndDialogueItem](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         // A1 is A's child and goes with it, so the skip loses both its origin and its target;
         // that is why the report says none twice.
         if (i == w.a)
           w.a->Free();
       };
     },
     [](World& w) {
       w.d->StartItem(w.a);
       w.d->Skip(true);
     },
     {"StartDialogue d 3", "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true", "EndItem A",
      "Skipped none none"},
     [](World& w) {
       EXPECT_EQ(w.d->CurrentItem(), nullptr);
       EXPECT_EQ(w.d->Items().Count(), 2);
     }},
    {"the end of the item left redirects",
     [&](World& w) {
       system->OnEndDialogueItem = [&, record = system->OnEndDialogueItem](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         // Two requests compete: A from the outer call and C from the handler. The later one wins,
         // so A never begins and the outer call ends quietly.
         if (i == w.b)
           w.d->StartItem(w.c);
       };
     },
     [](World& w) {
       w.d->StartItem(w.b);
       w.d->StartItem(w.a);
     },
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B", "BeginItem C", "BeginTimeout C 100",
      "SkipAvailable C true"},
     [](World& w) {
       EXPECT_EQ(w.d->CurrentItem(), w.c);
       EXPECT_FALSE(w.a->Started());
     }},
    {"the item left starts itself again as it ends",
     [&](World& w) {
       system->OnEndDialogueItem = [&, record = system->OnEndDialogueItem, once = Once()](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         // B is started directly and not through the dialogue, so it reports its begin without a
         // skip report. Its restart also cancels the move to C.
         if (i == w.b && once())
           w.b->Start();
       };
     },
     leaveBForC,
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B", "BeginItem B"},
     [](World& w) {
       EXPECT_EQ(w.d->CurrentItem(), w.b);
       EXPECT_TRUE(w.b->Started());
       EXPECT_FALSE(w.c->Started());
     }},
    {"the end of the item left frees the item asked for",
     [&](World& w) {
       system->OnEndDialogueItem = [&, record = system->OnEndDialogueItem](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         // The item asked for is gone before it could begin. Nothing takes its place: no item is
         // current, yet the dialogue goes on running.
         if (i == w.b)
           w.c->Free();
       };
     },
     leaveBForC,
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B"},
     [](World& w) {
       EXPECT_EQ(w.d->CurrentItem(), nullptr);
       EXPECT_TRUE(w.d->Started());
       EXPECT_EQ(w.d->Items().Count(), 2);
     }},
    {"the child a timeout starts makes the flow item current again",
     [&](World& w) {
       system->OnBeginDialogueItem = [&, record = system->OnBeginDialogueItem, once = Once()](
                                       TKarvonaDialogueItem* i, const TKarvonaDialogueItems& items) {
         static_cast<void>(FireEvent({}, record, i, items));
         // A1 sends the dialogue back to A while A's timeout is still being handled. The timeout
         // must not then clear the timer of the new run. The handler acts once, so the second
         // round stays at A1.
         if (i != w.a && once())
           w.d->StartItem(w.a);
       };
     },
     [&](World& w) {
       w.d->StartItem(w.a);
       AdvanceMs(100);
       // Current and running again, with its timer: the dialogue moves on.
       EXPECT_EQ(w.d->CurrentItem(), w.a);
       EXPECT_TRUE(w.a->Started());
       EXPECT_TRUE(w.a->ExecTimer().Enabled());
       AdvanceMs(100);
     },
     {"StartDialogue d 3", "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true", "EndTimeout A", "EndItem A",
      "BeginItem A1", "EndItem A1", "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true", "EndTimeout A",
      "EndItem A", "BeginItem A1", "SkipAvailable A1 false"},
     [](World& w) { EXPECT_EQ(w.d->CurrentItem()->Ident(), "A1"); }},
    {"stop starts again with the item that was current, twice",
     [&](World& w) {
       system->OnStopDialogue = [&, record = system->OnStopDialogue, restarts = std::make_shared<int>(2)](
                                  TKarvonaDialogue* d) {
         static_cast<void>(FireEvent({}, record, d));
         // The counter is shared by all copies of the handler and allows two restarts, one for
         // each Stop below. B is current both before the stop and after the restart, so a Stop
         // that only compared the current item could not tell that a new run had begun.
         if ((*restarts)-- > 0)
         {
           d->Start();
           d->StartItem(w.b);
         }
       };
     },
     [](World& w) {
       w.d->StartItem(w.b);
       w.d->Stop();
       EXPECT_EQ(w.d->CurrentItem(), w.b);
       EXPECT_TRUE(w.b->Started());
       w.d->Stop();
     },
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B", "StopDialogue d", "StartDialogue d 3",
      "BeginItem B", "SkipAvailable B false", "EndItem B", "StopDialogue d", "StartDialogue d 3", "BeginItem B",
      "SkipAvailable B false"},
     [](World& w) {
       EXPECT_TRUE(w.d->Started());
       EXPECT_EQ(w.d->CurrentItem(), w.b);
       EXPECT_TRUE(w.b->Started());
     }},
    {"stopping: an item's end redirects",
     [&](World& w) {
       system->OnEndDialogueItem = [&, record = system->OnEndDialogueItem](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         // The redirect arrives while the whole dialogue is stopping and calls the stop off: there
         // is no StopDialogue report and the dialogue stays started.
         if (i == w.b)
           w.d->StartItem(w.a->Items().Items(0));
       };
     },
     [](World& w) {
       w.d->StartItem(w.b);
       w.d->Stop();
     },
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndItem B", "BeginItem A1",
      "SkipAvailable A1 false"},
     [](World& w) {
       EXPECT_TRUE(w.d->Started());
       EXPECT_EQ(w.d->CurrentItem()->Ident(), "A1");
       EXPECT_TRUE(w.d->CurrentItem()->Started());
     }},
    {"stopping: an item's end frees the next item",
     [&](World& w) {
       system->OnEndDialogueItem = [&, record = system->OnEndDialogueItem](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         if (i == w.a)
           w.b->Free();
       };
     },
     [](World& w) {
       w.d->StartItem(w.a);
       // B is started directly beside the current A, so the stop has two running top-level items
       // to end. A's end frees B, and the stop must pass over it, so no end of B is reported.
       w.b->Start();
       w.d->Stop();
     },
     {"StartDialogue d 3", "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true", "BeginItem B", "EndItem A",
      "StopDialogue d"},
     [](World& w) {
       EXPECT_FALSE(w.d->Started());
       EXPECT_EQ(w.d->Items().Count(), 2);
     }},
    {"skip stops the dialogue, whose stop frees it",
     [&](World&) {
       system->OnStopDialogue = [&, record = system->OnStopDialogue](TKarvonaDialogue* d) {
         static_cast<void>(FireEvent({}, record, d));
         d->Free();
       };
     },
     [](World& w) {
       w.d->StartItem(w.c);
       // C has no child, so the skip turns into a stop, and that frees the dialogue. The closing
       // Skipped report is left out because there is nothing left to report on.
       w.d->Skip(false);
     },
     {"StartDialogue d 3", "BeginItem C", "BeginTimeout C 100", "SkipAvailable C true", "EndItem C",
      "StopDialogue d"},
     [&](World&) { EXPECT_EQ(system->Dialogues().Count(), 0); }},
    {"a timeout's begin report redirects before the begin events run",
     [&](World& w) {
       w.a->Events().Add()->SetIdent("ev");
       system->OnBeginDialogueItemEvent = [&](TKarvonaDialogueItemEvent* e, TObject*, bool&) {
         log.push_back("Event " + e->Ident());
       };
       system->OnBeginItemTimeout = [&, record = system->OnBeginItemTimeout](TKarvonaDialogueItem* i, int32_t ms) {
         static_cast<void>(FireEvent({}, record, i, ms));
         // The item is left between the report of its timeout and the run of its begin events. The
         // event ev therefore never begins, though its end is still reported as A ends, and there
         // is no skip report for A.
         w.d->StartItem(w.b);
       };
     },
     [](World& w) { w.d->StartItem(w.a); },
     {"StartDialogue d 3", "BeginItem A", "BeginTimeout A 100", "EndEvent ev", "EndItem A", "BeginItem B",
      "SkipAvailable B false"},
     [](World& w) { EXPECT_EQ(w.d->CurrentItem(), w.b); }},
    {"a timeout report redirects before the timeout events run",
     [&](World& w) {
       TKarvonaDialogueItemEvent* late = w.a->Events().Add();
       late->SetIdent("late");
       // The event waits for the timeout, which is reported before such events run. The handler
       // leaves A in that gap, so the log has the end of late but never its begin.
       late->SetTrigger(TKarvonaDialogueEventTrigger::OnTimeout);
       system->OnBeginDialogueItemEvent = [&](TKarvonaDialogueItemEvent* e, TObject*, bool&) {
         log.push_back("Event " + e->Ident());
       };
       system->OnEndItemTimeout = [&, record = system->OnEndItemTimeout](TKarvonaDialogueItem* i) {
         static_cast<void>(FireEvent({}, record, i));
         w.d->StartItem(w.b);
       };
     },
     [&](World& w) {
       w.d->StartItem(w.a);
       AdvanceMs(100);
     },
     {"StartDialogue d 3", "BeginItem A", "BeginTimeout A 100", "SkipAvailable A true", "EndTimeout A",
      "EndEvent late", "EndItem A", "BeginItem B", "SkipAvailable B false"},
     [](World& w) { EXPECT_EQ(w.d->CurrentItem(), w.b); }},
    {"an end event starts its item again",
     [&](World& w) {
       TKarvonaDialogueItemEvent* end = w.b->Events().Add();
       end->SetIdent("end");
       // The event runs as part of B's ending, before the end of B is reported. The restart
       // overtakes the ending, so the log has no EndItem B and C is never begun.
       end->SetTrigger(TKarvonaDialogueEventTrigger::OnEnd);
       system->OnBeginDialogueItemEvent = [&, once = Once()](TKarvonaDialogueItemEvent* e, TObject*, bool&) {
         log.push_back("Event " + e->Ident());
         if (once())
           w.b->Start();
       };
     },
     leaveBForC,
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "Event end", "BeginItem B"},
     bStaysCurrent},
    {"an end-event report starts its item again",
     [&](World& w) {
       w.b->Events().Add()->SetIdent("ev");
       system->OnEndDialogueItemEvent = [&, once = Once()](TKarvonaDialogueItemEvent* e, TObject*) {
         log.push_back("EndEvent " + e->Ident());
         // The restart comes from the report that an event has ended, which also precedes the
         // item's own end report. The outcome is the same as for an end event: B goes on and C is
         // not begun.
         if (once())
           w.b->Start();
       };
     },
     leaveBForC,
     {"StartDialogue d 3", "BeginItem B", "SkipAvailable B false", "EndEvent ev", "BeginItem B"},
     bStaysCurrent},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaDialogueSystem(nullptr));
    // The log belongs to the fixture and not to the system, so it outlasts the reset and has to be
    // emptied for each row.
    log.clear();
    Record();
    World w{AddDialogue(), nullptr, nullptr, nullptr};
    w.a = AddItem(*w.d, "A", TKarvonaDialogueItemKind::Flow, 100);
    AddItem(*w.a, "A1", TKarvonaDialogueItemKind::Question);
    w.b = AddItem(*w.d, "B", TKarvonaDialogueItemKind::Question);
    w.c = AddItem(*w.d, "C", TKarvonaDialogueItemKind::Flow, 100);
    // This has to follow Record, since the rows wrap the recording callbacks, and come before
    // Start, so that they are in force from the first report.
    row.handlers(w);
    // A, B and C are enabled top-level items, which is the 3 in the first entry of every log; A1
    // is nested and does not count.
    w.d->Start();
    row.act(w);
    EXPECT_EQ(log, row.log);
    row.check(w);
  }
}

// Stops walk the children and answers they started with, across handlers
// that free the parent, a sibling or the answer chosen.
TEST_F(DialogueRuntime, StopsPassOverMembersAHandlerFreed)
{
  using Act = std::function<void(TKarvonaDialogue*, TKarvonaDialogueItem* q, TKarvonaDialogueItem* a1)>;
  // The logs show the order of a deep stop: children end before their parent, as a1 does before Q.
  // A freed member reports no end. In the last row the chosen answer is gone by the time its child
  // would be looked up, so a2 still ends but the dialogue is not stopped.
  const struct
  {
    const char* name;
    Act act;
    const char* freeOnEnd; // the item whose end report frees another
    const char* freed;
    V log;
  } rows[] = {
    {"a child's end frees its parent during a deep stop",
     [](TKarvonaDialogue* d, TKarvonaDialogueItem*, TKarvonaDialogueItem*) { d->Stop(); }, "a1", "Q",
     {"EndItem a1", "StopDialogue d"}},
    {"a child's end frees its sibling during a deep stop",
     [](TKarvonaDialogue* d, TKarvonaDialogueItem*, TKarvonaDialogueItem*) { d->Stop(); }, "a1", "a2",
     {"EndItem a1", "EndItem Q", "StopDialogue d"}},
    {"an answer's end frees its sibling answer",
     [](TKarvonaDialogue* d, TKarvonaDialogueItem*, TKarvonaDialogueItem* a1) { d->SelectItem(a1); }, "a1", "a2",
     {"EndItem a1", "EndItem Q", "StopDialogue d"}},
    {"an answer's end frees the answer",
     [](TKarvonaDialogue* d, TKarvonaDialogueItem*, TKarvonaDialogueItem* a1) { d->SelectItem(a1); }, "a1", "a1",
     {"EndItem a1", "EndItem a2"}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaDialogueSystem(nullptr));
    log.clear();
    TKarvonaDialogue* d = AddDialogue();
    TKarvonaDialogueItem* q = AddItem(*d, "Q", TKarvonaDialogueItemKind::Question);
    TKarvonaDialogueItem* a1 = AddItem(*q, "a1", TKarvonaDialogueItemKind::Answer);
    AddItem(*q, "a2", TKarvonaDialogueItemKind::Answer);
    d->Start();
    d->StartItem(q);
    // The answers do not start with their question, and one that is not running would have no end
    // to report.
    for (int i = 0; i < q->Items().Count(); ++i)
      q->Items().Items(i)->Start();
    // Recording begins only after everything runs, so the logs hold just the reports of the stop
    // itself.
    Record();
    system->OnEndDialogueItem = [&, record = system->OnEndDialogueItem, once = Once()](TKarvonaDialogueItem* i) {
      static_cast<void>(FireEvent({}, record, i));
      if (i->Ident() == row.freeOnEnd && once())
        d->FindItem(row.freed)->Free();
    };
    row.act(d, q, a1);
    EXPECT_EQ(log, row.log);
    EXPECT_EQ(d->FindItem(row.freed), nullptr);
  }
}
} // namespace
