// Event actions: scope, the host's Handled flag, the iteration gate, and
// by-name calls and writes that reach only registered members.
#include "DialogueTestSupport.h"
#include "HandlerMoves.h"

#include "platform/fmx/MemberTable.h"
#include "platform/rtl/Log.h"

namespace
{
// A plain object as action target. Calls records what was invoked and in which order; Flag starts
// true so that a written false is visible.
class TActionHost : public TObject
{
  KARVONA_CLASS(TActionHost, TObject, "Tests.Dialogue")

public:
  std::vector<std::string> Calls;
  bool Flag = true;
  int Hidden = 0; // never registered: files cannot reach it
};

// A host that is a component: the dialogue watches it.
class TActionComponent : public TComponent
{
  KARVONA_CLASS(TActionComponent, TComponent, "Tests.Dialogue")

public:
  using TComponent::TComponent;
  bool Flag = true;
};

KARVONA_MEMBERS(TActionComponent)
{
  members.Value<bool>(
    "Flag", [](TActionComponent& h) { return h.Flag; }, [](TActionComponent& h, bool v) { h.Flag = v; });
}

KARVONA_MEMBERS(TActionHost)
{
  // The names and parameter lists registered here are what an event can reach. The body reads
  // args[0] and args[1] without a check and relies on the declared count being enforced before the
  // call.
  members.Method("Say", {"string", "string"}, [](TActionHost& h, std::span<const TValue> args) {
    h.Calls.push_back(args[0].ToString() + "=" + args[1].ToString());
    return TValue();
  });
  // Declares one argument more than a Method event passes, so calling it by name fails before the
  // body runs.
  members.Method("Three", {"string", "string", "string"}, [](TActionHost& h, std::span<const TValue>) {
    h.Calls.push_back("three");
    return TValue();
  });
  members.Value<bool>(
    "Flag", [](TActionHost& h) { return h.Flag; }, [](TActionHost& h, bool v) { h.Flag = v; });
}

class DialogueActions : public DialogueFixture
{
protected:
  void SetUp() override
  {
    // The base fixture goes first because the lines below already use the system and its helpers.
    // "host" is registered last under the name AddEvent uses as its default scope.
    DialogueFixture::SetUp();
    dialogue = AddDialogue();
    item = AddItem(*dialogue, "I", TKarvonaDialogueItemKind::Question);
    sibling = AddItem(*dialogue, "S", TKarvonaDialogueItemKind::Question);
    system->AddVariable("host", &host);
  }

  // Adds an event to item "I"; earlier events stay, so repeated calls build up a list. The meaning
  // of data depends on the kind: a method name for Method, an item name for Redirect. ObjProperty
  // tests leave it empty and name the property in a parameter.
  TKarvonaDialogueItemEvent* AddEvent(TKarvonaDialogueEventKind kind, const std::string& data,
                                      const std::string& scope = "host")
  {
    TKarvonaDialogueItemEvent* event = item->Events().Add();
    event->SetKind(kind);
    event->SetScope(scope);
    event->Data().AddOrSetValue("en-us", data);
    return event;
  }

  TActionHost host;
  TKarvonaDialogue* dialogue = nullptr;
  TKarvonaDialogueItem* item = nullptr;
  TKarvonaDialogueItem* sibling = nullptr;
};

TEST_F(DialogueActions, ScopeSelectsTheTarget)
{
  TObject ui;
  item->SetUIElement(&ui);
  // "S" now names both a variable and the sibling item, and the table expects the item to win.
  // Scope words ignore case ("SELF", "Ui"), an empty scope means the event itself, and an unknown
  // name gives nullptr.
  system->AddVariable("S", &host);
  TKarvonaDialogueItemEvent* event = item->Events().Add();
  const struct
  {
    const char* scope;
    TObject* expected;
  } cases[] = {{"", event}, {"SELF", event}, {"Ui", &ui}, {"S", sibling}, {"host", &host}, {"none", nullptr}};
  for (const auto& c : cases)
  {
    event->SetScope(c.scope);
    EXPECT_EQ(event->GetScopeObject(), c.expected) << c.scope;
  }
}

TEST_F(DialogueActions, IterationGateCountsEvenWhenTheHostHandles)
{
  TKarvonaDialogueItemEvent* event = AddEvent(TKarvonaDialogueEventKind::ObjProperty, "");
  event->AddParameter("Flag", false);
  // The action runs on the third execution. The first is handled by the host and still counts (1),
  // the second counts but is short of the limit (2), and the third writes Flag (3).
  event->SetIterations(3);
  bool handle = true;
  int reported = 0;
  system->OnBeginDialogueItemEvent = [&](TKarvonaDialogueItemEvent*, TObject* scope, bool& handled) {
    EXPECT_EQ(scope, &host);
    ++reported;
    handled = handle;
  };
  event->Execute();
  EXPECT_EQ(event->IterationCount(), 1);
  handle = false;
  event->Execute();
  EXPECT_TRUE(host.Flag);
  event->Execute();
  EXPECT_FALSE(host.Flag);
  EXPECT_EQ(event->IterationCount(), 3);

  // A disabled event stops before the handler and the counter, so both stay at 3.
  event->SetEnabled(false);
  event->Execute();
  EXPECT_EQ(reported, 3);
  EXPECT_EQ(event->IterationCount(), 3);
}

// The host's handler may free or replace the target: the action goes to
// what the scope names after the handler.
TEST_F(DialogueActions, TheTargetIsLookedUpAgainAfterTheHostsHandler)
{
  TActionHost replacement;
  TKarvonaDialogueItemEvent* event = AddEvent(TKarvonaDialogueEventKind::ObjProperty, "");
  event->AddParameter("Flag", false);
  system->OnBeginDialogueItemEvent = [&](TKarvonaDialogueItemEvent*, TObject* scope, bool&) {
    EXPECT_EQ(scope, &host);
    // Adding a variable under an existing name replaces it, so the lookup after the handler finds
    // replacement while the handler was given host.
    system->AddVariable("host", &replacement);
  };
  event->Execute();
  EXPECT_TRUE(host.Flag);
  EXPECT_FALSE(replacement.Flag);
}

// A component, or an item of another dialogue, named as a variable or a UI
// element and then freed, by each way it can go (its Free, its owner freed,
// from the host's handler, its dialogue's ClearItems): the event's scope
// reads nil, the handler is handed nil, nothing is written into it, and a
// copy of the variables made after holds nil too.
TEST_F(DialogueActions, AFreedComponentHostIsNoTarget)
{
  const struct
  {
    const char* Scope;
    const char* Way;
    bool Item = false; // an item of another dialogue, else a component
  } rows[] = {
    {"host", "Free"},
    {"host", "its owner freed"},
    {"host", "from the handler"},
    {"ui", "Free"},
    {"ui", "its owner freed"},
    {"ui", "from the handler"},
    {"host", "its dialogue's ClearItems", true},
    {"ui", "its dialogue's ClearItems", true},
    {"ui", "from the handler", true},
  };
  TKarvonaDialogue* other = AddDialogue("other");
  for (const auto& row : rows)
  {
    SCOPED_TRACE(std::string(row.Scope) + ", " + row.Way + (row.Item ? ", an item" : ""));
    TObjectPtr<TComponent> owner(new TComponent(nullptr));
    TObject* hostObject = nullptr;
    // These guards turn empty when their object is freed. They let freeIt choose the right kind of
    // target and later prove that it is really gone.
    TGuarded<TComponent> watched;
    TGuarded<TCollectionItem> watchedItem;
    if (row.Item)
    {
      TKarvonaDialogueItem* target = AddItem(*other, "T");
      hostObject = target;
      watchedItem = target;
    }
    else
    {
      auto* component = new TActionComponent(owner.get());
      hostObject = component;
      watched = component;
    }
    if (std::string(row.Scope) == "ui")
      item->SetUIElement(hostObject);
    else
      system->AddVariable("host", hostObject);
    TKarvonaDialogueItemEvent* event = AddEvent(TKarvonaDialogueEventKind::ObjProperty, "", row.Scope);
    // Both parameters are set for both kinds of target: Flag is registered on the component,
    // Enabled on dialogue items. A write to a stale target would thus have a member to hit.
    event->AddParameter("Flag", false);
    event->AddParameter("Enabled", false);
    const auto freeIt = [&] {
      if (std::string(row.Way) == "its owner freed")
        owner.reset();
      else if (std::string(row.Way) == "its dialogue's ClearItems")
        other->ClearItems();
      else if (watchedItem)
        watchedItem->Free();
      else if (watched)
        watched->Free();
    };
    std::vector<TObject*> handed;
    system->OnBeginDialogueItemEvent = [&](TKarvonaDialogueItemEvent*, TObject* scope, bool&) {
      handed.push_back(scope);
      // The handler records before it tests the count, so the target is freed during the first
      // execution only, after the handler has received it alive. The action that follows must then
      // find no target.
      if (std::string(row.Way) == "from the handler" && handed.size() == 1)
        freeIt();
    };
    if (std::string(row.Way) != "from the handler")
      freeIt();
    event->Execute();
    EXPECT_FALSE(watched);
    EXPECT_FALSE(watchedItem);
    EXPECT_EQ(event->GetScopeObject(), nullptr);
    // The second execution starts with the target gone in every row, whichever way it went, so
    // handed[1] can be checked the same way for all of them.
    event->Execute();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1], nullptr);
    TObjectPtr<TKarvonaDialogueSystem> copy(new TKarvonaDialogueSystem(nullptr));
    copy->SetVariables(system->Variables());
    // In the "ui" rows the variable was not touched and must still copy as the fixture's host; in
    // the "host" rows the copy must hold nil.
    EXPECT_EQ(copy->GetVariable("host"), std::string(row.Scope) == "host" ? nullptr : &host);
    // The handler captures this row's locals by reference, so it is removed before they go out of
    // scope. UI element and variable are then reset for the next row.
    system->OnBeginDialogueItemEvent = nullptr;
    item->SetUIElement(nullptr);
    system->AddVariable("host", &host);
    ExpectSaveLoadsBack(system.get());
  }
}

TEST_F(DialogueActions, MethodIsCalledWithPropertyAndValueInOrder)
{
  // The lower-case name still finds "Say". Both "property" and "value" must be present; with one
  // missing the call is skipped, and with both they arrive in that order, giving "colour=red".
  TKarvonaDialogueItemEvent* event = AddEvent(TKarvonaDialogueEventKind::Method, "say");
  event->AddParameter("property", "colour");
  event->Execute();
  EXPECT_TRUE(host.Calls.empty()); // no "value"
  event->AddParameter("value", "red");
  event->Execute();
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"colour=red"}));
}

TEST_F(DialogueActions, FailingCallsAreLoggedAndUnknownNamesIgnored)
{
  TLogCapture capture;
  TKarvonaDialogueItemEvent* three = AddEvent(TKarvonaDialogueEventKind::Method, "Three");
  three->AddParameter("property", "a");
  three->AddParameter("value", "b");
  three->Execute();
  ASSERT_EQ(capture.Lines().size(), 1u);
  // A result of 0 from rfind with start 0 means the line begins with this text. What follows the
  // dash is left open.
  EXPECT_EQ(capture.Lines()[0].rfind("failure in event.execute(method) on calling method: \"Three\" - ", 0), 0u)
    << capture.Lines()[0];
  EXPECT_TRUE(host.Calls.empty());

  // Unregistered names are skipped without a log line, as method and as property alike, so the
  // count stays at 1. Hidden is a real C++ field, yet its value does not change.
  TKarvonaDialogueItemEvent* unknown = AddEvent(TKarvonaDialogueEventKind::Method, "Hidden");
  unknown->AddParameter("property", "a");
  unknown->AddParameter("value", "b");
  unknown->Execute();
  TKarvonaDialogueItemEvent* property = AddEvent(TKarvonaDialogueEventKind::ObjProperty, "");
  property->AddParameter("Hidden", 5);
  property->Execute();
  EXPECT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(host.Hidden, 0);

  // Here the name is known but the text does not convert to bool, so the write fails and adds the
  // second log line.
  TKarvonaDialogueItemEvent* wrongType = AddEvent(TKarvonaDialogueEventKind::ObjProperty, "");
  wrongType->AddParameter("Flag", "text");
  wrongType->Execute();
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(capture.Lines()[1].rfind("failure in event.execute(method) on setting property: \"Flag\" - ", 0), 0u);
}

TEST_F(DialogueActions, EnabledOfEngineMembersIsReachable)
{
  TKarvonaDialogueItemEvent* event = AddEvent(TKarvonaDialogueEventKind::ObjProperty, "", "S");
  // Nothing in this file registers "enabled" for items, yet it can be written by name, again
  // without regard to case.
  event->AddParameter("enabled", false);
  event->Execute();
  EXPECT_FALSE(sibling->Enabled());
}

// The owner's events after the redirect still run: the redirect is the
// event's own action, no handler's request.
TEST_F(DialogueActions, RedirectMakesTheSiblingCurrentAndStopsTheOwner)
{
  Record();
  // The redirect takes its target from the data "S", so its scope can stay empty. The property
  // event is added after it and runs second.
  TKarvonaDialogueItemEvent* redirect = AddEvent(TKarvonaDialogueEventKind::Redirect, "S", "");
  AddEvent(TKarvonaDialogueEventKind::ObjProperty, "")->AddParameter("Flag", false);
  dialogue->Start();
  dialogue->StartItem(item);
  EXPECT_EQ(dialogue->CurrentItem(), sibling);
  EXPECT_FALSE(item->Started());
  EXPECT_TRUE(sibling->Started());
  // The redirect has clearly run, since the sibling is current, yet its count reads 0 afterwards.
  EXPECT_EQ(redirect->IterationCount(), 0);
  EXPECT_FALSE(host.Flag) << "the event after the redirect did not run";
}
} // namespace
