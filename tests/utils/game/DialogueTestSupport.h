// A small dialogue world for the dialogue tests: a system under a manual
// clock, helpers to add members, and a recorder of every callback.
#pragma once

#include "lib/utils/game/Karvona.Utils.Dialogue.System.h"
#include "platform/fmx/Application.h"
#include "platform/fmx/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Runs a dialogue system on time that moves when a test says so. SetUp hands the manual clock to
// the shared timer service; a test then fills the system through the Add helpers, calls Record if
// it wants a log, and steps time with AdvanceMs. What the system reports lands in log as text, in
// the order the callbacks came. Because the timer service outlives the fixture, TearDown has to
// take the clock out again.
class DialogueFixture : public ::testing::Test
{
protected:
  void SetUp() override { TTimerService::Instance().SetClock(clock); }
  void TearDown() override
  {
    // The system goes first, while the manual clock is still installed and log still exists. Left
    // to member destruction it would outlive log, which is declared after it, and a recorder
    // called during its end would write to a destroyed vector.
    system.reset();
    TTimerService::Instance().SetClock(nullptr);
  }

  // Advances virtual time and runs the main loop once.
  void AdvanceMs(int ms)
  {
    // The clock counts in seconds, so 250 becomes 0.25; an integer division would give 0. The
    // whole span passes in one jump.
    clock->Advance(ms / 1000.0);
    Application.ProcessMessages();
  }

  TKarvonaDialogue* AddDialogue(const std::string& id = "d")
  {
    TKarvonaDialogue* dialogue = system->Dialogues().Items(system->Dialogues().Add()->Index());
    dialogue->SetIdent(id);
    return dialogue;
  }

  static TKarvonaDialogueItem* AddItem(TKarvonaDialogueParentItem& parent, const std::string& id,
                                       TKarvonaDialogueItemKind kind = TKarvonaDialogueItemKind::Flow,
                                       int displayTime = 0)
  {
    TKarvonaDialogueItem* item = parent.Items().Add();
    item->SetIdent(id);
    item->SetKind(kind);
    item->SetDisplayTime(displayTime);
    return item;
  }

  // Records every callback as one line, e.g. "BeginItem F".
  void Record()
  {
    system->OnStartDialogue = [this](TKarvonaDialogue* d, const TKarvonaDialogueItems& items) {
      log.push_back("StartDialogue " + d->Ident() + " " + std::to_string(items.size()));
    };
    system->OnStopDialogue = [this](TKarvonaDialogue* d) { log.push_back("StopDialogue " + d->Ident()); };
    system->OnPauseDialogue = [this](TKarvonaDialogue* d) { log.push_back("Pause " + d->Ident()); };
    system->OnBeginDialogueItem = [this](TKarvonaDialogueItem* i, const TKarvonaDialogueItems&) {
      log.push_back("BeginItem " + i->Ident());
    };
    system->OnEndDialogueItem = [this](TKarvonaDialogueItem* i) { log.push_back("EndItem " + i->Ident()); };
    system->OnBeginItemTimeout = [this](TKarvonaDialogueItem* i, int32_t ms) {
      log.push_back("BeginTimeout " + i->Ident() + " " + std::to_string(ms));
    };
    system->OnEndItemTimeout = [this](TKarvonaDialogueItem* i) { log.push_back("EndTimeout " + i->Ident()); };
    system->OnSkipAvailability = [this](TKarvonaDialogue*, TKarvonaDialogueItem* i, bool available) {
      log.push_back("SkipAvailable " + i->Ident() + (available ? " true" : " false"));
    };
    // Either item may be null and is then written as none, e.g. "Skipped F none".
    system->OnSkippedDialogue = [this](TKarvonaDialogue*, TKarvonaDialogueItem* b, TKarvonaDialogueItem* e) {
      log.push_back("Skipped " + (b ? b->Ident() : std::string("none")) + " " + (e ? e->Ident() : std::string("none")));
    };
    system->OnEndDialogueItemEvent = [this](TKarvonaDialogueItemEvent* e, TObject*) {
      log.push_back("EndEvent " + e->Ident());
    };
  }

  std::shared_ptr<TManualClock> clock = std::make_shared<TManualClock>();
  TObjectPtr<TKarvonaDialogueSystem> system{new TKarvonaDialogueSystem(nullptr)};
  std::vector<std::string> log;
};
