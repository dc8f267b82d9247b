/*
 * Checks how components are owned, named, told of removals and freed, mostly by building a small
 * owner tree and looking at what is left after one part goes. Probes write notices and their own
 * end into a journal that outlives them, so order and repetition can be checked after the objects
 * have gone. Other helpers raise, free their owner or start a move while being told, which strains
 * a removal from inside. Finders and the uniqueness hook are global state, so the tests that set
 * them also take them out again.
 */
#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Forms.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Records every notification and its own destruction in a shared journal.
class TProbe : public TFmxObject
{
  KARVONA_CLASS(TProbe, TFmxObject, "Tests")

public:
  TProbe(TComponent* owner, std::string label, std::vector<std::string>* journal)
    : TFmxObject(owner), FLabel(std::move(label)), FJournal(journal)
  {
  }
  // Leaves FJournal null, so a probe made this way writes nothing: the destructor and Notification
  // both test the pointer first.
  explicit TProbe(TComponent* owner) : TFmxObject(owner) {}
  ~TProbe() override
  {
    if (FJournal)
      FJournal->push_back("free " + FLabel);
  }

  void Notification(TComponent* component, TOperation operation) override
  {
    // The line is written before the inherited call, so a probe's own entry stands ahead of
    // anything that call leads to. Insertions are not recorded.
    if (FJournal && operation == opRemove && component)
      FJournal->push_back(FLabel + " told " + static_cast<TProbe*>(component)->FLabel);
    TFmxObject::Notification(component, operation);
  }

  std::string FLabel;
  std::vector<std::string>* FJournal = nullptr;
};

// Compares whole lines, so a notice that arrives twice gives 2 and fails a test that expects
// exactly 1.
int Count(const std::vector<std::string>& journal, const std::string& line)
{
  return static_cast<int>(std::count(journal.begin(), journal.end(), line));
}

// A component that raises the first time it is told of a removal.
struct TRaises : TComponent
{
  using TComponent::TComponent;
  void Notification(TComponent* component, TOperation operation) override
  {
    // The inherited handling comes first, so the raise interrupts the caller and not this
    // component's own bookkeeping.
    TComponent::Notification(component, operation);
    // The exchange runs only for a removal, because && stops before it otherwise; an insertion
    // leaves Raise armed. The first removal reads true and stores false, so later ones, such as
    // those while the owner is torn down at the end of a test, pass quietly.
    if (operation == opRemove && std::exchange(Raise, false))
      throw EComponentError("raised while told");
  }
  bool Raise = true;
};
} // namespace

TEST(Component, Ownership)
{
  {
    SCOPED_TRACE("freeing an owner frees its owned components, last first");
    // Declared before the object pointers: locals are destroyed in reverse order, and a probe
    // still writes to the journal from its destructor.
    std::vector<std::string> journal;
    TObjectPtr<TProbe> owner(new TProbe(nullptr, "owner", &journal));
    // The raw pointer is dropped on purpose, since the owner frees the probe. Holding it in a
    // TObjectPtr as well would give it two owners.
    new TProbe(owner.get(), "a", &journal);
    new TProbe(owner.get(), "b", &journal);
    new TProbe(owner.get(), "c", &journal);
    owner.reset();
    std::vector<std::string> frees;
    // The journal also holds the "told" lines of the same teardown. Searching backwards from
    // position 0 can match only at the start, so this keeps the lines that begin with "free ".
    for (auto& line : journal)
      if (line.rfind("free ", 0) == 0)
        frees.push_back(line);
    // The owner's line comes last although a derived destructor body runs before those of its
    // bases. The owned components must therefore be gone before ~TProbe of the owner is entered,
    // not be freed from a base destructor.
    EXPECT_EQ(frees, (std::vector<std::string>{"free c", "free b", "free a", "free owner"}));
  }
  {
    SCOPED_TRACE("each component that asked for free notification is told once");
    std::vector<std::string> journal;
    TObjectPtr<TProbe> ownerA(new TProbe(nullptr, "ownerA", &journal));
    TObjectPtr<TProbe> ownerB(new TProbe(nullptr, "ownerB", &journal));
    TObjectPtr<TProbe> loose(new TProbe(nullptr, "loose", &journal));
    // The target, the watcher and the loose probe have no owner in common, so the two watchers can
    // hear of the target only through the free notification they are given below.
    auto* target = new TProbe(ownerA.get(), "target", &journal);
    auto* watcher = new TProbe(ownerB.get(), "watcher", &journal);
    target->FreeNotification(watcher);
    target->FreeNotification(loose.get());
    // Asking a second time must not add a second entry, or the count for "loose" below would be 2.
    target->FreeNotification(loose.get());
    target->Free();
    EXPECT_EQ(Count(journal, "watcher told target"), 1);
    EXPECT_EQ(Count(journal, "loose told target"), 1);
    EXPECT_EQ(Count(journal, "ownerA told target"), 1);
    EXPECT_EQ(ownerA->ComponentCount(), 0);
    // The watcher's own free must not reach the freed target.
    journal.clear();
    // Asking links both sides, so the target's free has to take it out of the watcher's list too.
    // A link left behind would make this call notify an object that no longer exists.
    watcher->Free();
    EXPECT_EQ(Count(journal, "target told watcher"), 0);
  }
  {
    SCOPED_TRACE("a freed child leaves both its parent and its owner");
    TObjectPtr<TRootObject> owner(new TRootObject(nullptr));
    auto* parent = new TFmxObject(owner.get());
    auto* child = new TFmxObject(owner.get());
    // The child now hangs in two structures, the parent's children and the owner's components, and
    // its free has to undo both.
    child->SetParent(parent);
    child->Free();
    EXPECT_EQ(parent->ChildrenCount(), 0);
    // The owner had two components, parent and child; the parent is the one left.
    EXPECT_EQ(owner->ComponentCount(), 1);
  }
  {
    SCOPED_TRACE("freeing a parent leaves the children it does not own alive");
    TObjectPtr<TFmxObject> owner(new TFmxObject(nullptr));
    auto* parent = new TFmxObject(owner.get());
    auto* child = new TFmxObject(owner.get());
    // Owned by the parent and also placed under it, unlike the child, which is only placed there.
    // Freeing the parent takes this one along and merely detaches the other.
    auto* owned = new TFmxObject(parent);
    child->SetParent(parent);
    owned->SetParent(parent);
    parent->Free();
    EXPECT_EQ(child->Parent(), nullptr);
    // Of the owner's two components, the parent went and the child stayed. The owned object was
    // never in this list.
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(owner->Components(0), child);
  }
  {
    SCOPED_TRACE("InsertComponent moves a component to a new owner");
    std::vector<std::string> journal;
    TObjectPtr<TProbe> first(new TProbe(nullptr, "first", &journal));
    TObjectPtr<TProbe> second(new TProbe(nullptr, "second", &journal));
    auto* moved = new TProbe(first.get(), "moved", &journal);
    // The component still has an owner here, so the insertion must first take it out of that
    // owner, which is told of a removal even though nothing is freed.
    second->InsertComponent(moved);
    EXPECT_EQ(moved->Owner(), second.get());
    EXPECT_EQ(first->ComponentCount(), 0);
    EXPECT_EQ(second->Components(0), moved);
    EXPECT_EQ(Count(journal, "first told moved"), 1);
    // Freeing the former owner shows that it kept no entry for the moved component; a leftover one
    // would free it here and again with the second owner.
    first.reset();
    EXPECT_EQ(Count(journal, "free moved"), 0);
    second.reset();
    EXPECT_EQ(Count(journal, "free moved"), 1);
  }
}

TEST(Component, FreeingTheOwnerTellsWatchersOfTheSameOwner)
{
  // Components of one owner keep no free-notification lists for each other:
  // the owner passes the notice on, also while it frees them itself.
  // Asking works both ways, so it does not matter which side asked.
  for (bool targetAsks : {true, false})
  {
    SCOPED_TRACE(targetAsks ? "target->FreeNotification(watcher)" : "watcher->FreeNotification(target)");
    std::vector<std::string> journal;
    TObjectPtr<TProbe> owner(new TProbe(nullptr, "owner", &journal));
    auto* watcher = new TProbe(owner.get(), "watcher", &journal);
    // Made after the watcher, because owned components go last first: the watcher must still be
    // alive to be told.
    auto* target = new TProbe(owner.get(), "target", &journal); // freed first
    if (targetAsks)
      target->FreeNotification(watcher);
    else
      watcher->FreeNotification(target);
    owner.reset();
    EXPECT_EQ(Count(journal, "watcher told target"), 1);
    EXPECT_EQ(Count(journal, "owner told target"), 1);
    const auto told = std::find(journal.begin(), journal.end(), "watcher told target");
    // The notice has to come while the target still exists, so it must precede the line its
    // destructor writes. A line that is missing gives the journal's size as its position, so a
    // lost notice fails here too.
    EXPECT_LT(told - journal.begin(), std::find(journal.begin(), journal.end(), "free target") - journal.begin());
  }
}

TEST(Component, DestroyingStateIsSetBeforeAnyNotification)
{
  // Looks at the freed component from inside the notice, the one moment when the state can be seen
  // from outside before the object has gone.
  struct TWatcher : TComponent
  {
    using TComponent::TComponent;
    void Notification(TComponent* component, TOperation operation) override
    {
      // Reading Components(0) needs the owned component to be still attached, so this checks two
      // things: the state has reached what the target owns, and none of that has been freed yet.
      if (operation == opRemove)
        seenDestroying = component->IsDestroying() && component->Components(0)->IsDestroying();
      TComponent::Notification(component, operation);
    }
    bool seenDestroying = false;
  };
  TObjectPtr<TWatcher> watcher(new TWatcher(nullptr));
  // Has no owner and no TObjectPtr, so the explicit Free below is what ends it and its owned
  // component.
  auto* target = new TComponent(nullptr);
  new TComponent(target);
  target->FreeNotification(watcher.get());
  target->Free();
  EXPECT_TRUE(watcher->seenDestroying);
}

// A component told that another leaves their owner may free the owner (a
// level whose scene it is): the owner's free takes the leaving component
// along, and the removal stops there, whichever way the component leaves.
TEST(Component, AComponentToldOfARemovalMayFreeTheOwner)
{
  // Frees the common owner from inside the notice, which destroys this object, the owner and the
  // leaving component while their methods are still on the call stack.
  struct TFreesItsOwner : TComponent
  {
    using TComponent::TComponent;
    void Notification(TComponent* component, TOperation operation) override
    {
      // The inherited call must come before the free: once Owner()->Free() returns, this object is
      // gone and no member of it may be touched.
      TComponent::Notification(component, operation);
      if (operation == opRemove && component == Leaving && Owner())
        Owner()->Free();
    }
    TComponent* Leaving = nullptr;
  };
  using TLeave = std::function<void(TComponent& owner, TComponent& leaving, TComponent& elsewhere)>;
  // Each row starts the removal by another route. The expectations after the call are shared,
  // because the owner's free overtakes the removal in the same way each time.
  const std::pair<const char*, TLeave> rows[] = {
    {"the leaving component is freed", [](TComponent&, TComponent& leaving, TComponent&) { leaving.Free(); }},
    {"it is removed", [](TComponent& owner, TComponent& leaving, TComponent&) { owner.RemoveComponent(&leaving); }},
    {"it moves to another owner",
     [](TComponent&, TComponent& leaving, TComponent& elsewhere) { elsewhere.InsertComponent(&leaving); }},
  };
  for (const auto& [name, leave] : rows)
  {
    SCOPED_TRACE(name);
    TObjectPtr<TComponent> elsewhere(new TComponent(nullptr));
    // Held by a raw pointer because the test expects it to be freed from within; a TObjectPtr
    // would free it once more at the end of the row.
    auto* owner = new TComponent(nullptr);
    new TComponent(owner); // told after the one that frees the owner
    auto* leaving = new TComponent(owner);
    auto* told = new TFreesItsOwner(owner);
    told->Leaving = leaving;
    // The guards turn false when their object goes, which allows the question after the free. The
    // raw pointers could not be used for that.
    const TGuarded<TComponent> ownerAlive(owner), leavingAlive(leaving);
    leave(*owner, *leaving, *elsewhere);
    EXPECT_FALSE(ownerAlive);
    EXPECT_FALSE(leavingAlive);
    // Matters most for the third row: a move that went on after the nested free would put a
    // destroyed component into the new owner's list.
    EXPECT_EQ(elsewhere->ComponentCount(), 0);
  }
}

// A component told of a free that raises: the free ends all the same, every
// other component is told, and the raise reaches the caller of Free.
TEST(Component, AFreeEndsWhenAComponentToldOfItRaises)
{
  std::vector<std::string> journal;
  TObjectPtr<TProbe> owner(new TProbe(nullptr, "owner", &journal));
  new TProbe(owner.get(), "early", &journal); // told after the one that raises
  auto* leaving = new TProbe(owner.get(), "leaving", &journal);
  // Made last and so told first, which leaves "early" still to be told when the raise happens.
  new TRaises(owner.get());
  EXPECT_THROW(leaving->Free(), EComponentError);
  EXPECT_EQ(Count(journal, "free leaving"), 1);
  EXPECT_EQ(Count(journal, "early told leaving"), 1);
  // The owner had three components; "early" and the one that raised remain.
  EXPECT_EQ(owner->ComponentCount(), 2);
}

// A free whose removal from its owner raises still runs every later step:
// the freed form's own farewell, its leaving the tree, and the free of what
// it owns; then the raise reaches the caller.
TEST(Component, AFreeWhoseRemovalRaisesRunsEveryLaterStep)
{
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  auto* parent = new TFmxObject(owner.get());
  auto* leaving = new TForm(owner.get());
  leaving->SetParent(parent);
  auto* owned = new TForm(leaving);
  // Made last, so it raises as soon as the owner begins to tell its components, ahead of the
  // parent.
  new TRaises(owner.get());
  int farewells = 0;
  leaving->OnDestroy = [&farewells](TObject*) { ++farewells; };
  owned->OnDestroy = [&farewells](TObject*) { ++farewells; };
  const TGuarded<TComponent> leavingAlive(leaving), ownedAlive(owned);
  EXPECT_THROW(leaving->Free(), EComponentError);
  EXPECT_FALSE(leavingAlive);
  EXPECT_FALSE(ownedAlive);
  // One farewell from the freed form and one from the form it owns. A count of 1 would mean that
  // the raise cut the free short, 3 or more that a handler ran twice.
  EXPECT_EQ(farewells, 2);
  EXPECT_EQ(parent->ChildrenCount(), 0);
  // Started with three: parent, leaving and the one that raises. The owned form belongs to the
  // leaving one and is not counted here.
  EXPECT_EQ(owner->ComponentCount(), 2);
}

// A form leaves its parent before what it owns is freed, also when its
// OnDestroy raises: the free goes on as though the handler had returned.
TEST(Component, AFormLeavesTheTreeBeforeWhatItOwnsGoesWhateverItsOnDestroyDid)
{
  for (const bool raise : {false, true})
  {
    SCOPED_TRACE(raise ? "OnDestroy raises" : "OnDestroy returns");
    TObjectPtr<TComponent> owner(new TComponent(nullptr));
    auto* parent = new TFmxObject(owner.get());
    auto* form = new TForm(owner.get());
    form->SetParent(parent);
    auto* owned = new TForm(form);
    // No child count can be -1, so this value left unchanged would show that the owned form's
    // handler never ran.
    int seen = -1;
    // Takes the child count at the moment the owned form goes. It is 0 only if the outer form has
    // already left the parent, and 1 if the order were the other way round.
    owned->OnDestroy = [&seen, parent](TObject*) { seen = parent->ChildrenCount(); };
    form->OnDestroy = [raise](TObject*) {
      if (raise)
        throw EComponentError("raised by OnDestroy");
    };
    if (raise)
      EXPECT_THROW(form->Free(), EComponentError);
    else
      form->Free();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(parent->ChildrenCount(), 0);
  }
}

TEST(Component, InsertComponentWithClashingNameStaysWithItsOwner)
{
  TObjectPtr<TComponent> first(new TComponent(nullptr));
  TObjectPtr<TComponent> second(new TComponent(nullptr));
  auto* moving = new TComponent(first.get());
  moving->SetName("Body");
  (new TComponent(second.get()))->SetName("BODY");
  // The names differ only in case and still clash. The clash has to be found before the component
  // leaves its present owner, or a refused move would leave it with none.
  EXPECT_THROW(second->InsertComponent(moving), EComponentError);
  EXPECT_EQ(moving->Owner(), first.get());
  EXPECT_EQ(first->ComponentCount(), 1);
  // The first component owns the moving one, so accepting this would make each own the other, and
  // freeing either would go round in a circle.
  EXPECT_THROW(moving->InsertComponent(first.get()), EComponentError);
}

TEST(Component, Names)
{
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  auto* body = new TComponent(owner.get());
  body->SetName("Body");
  auto* other = new TComponent(owner.get());

  struct Case
  {
    const char* name;
    bool raises;
  };
  // The first two rows clash with the sibling "Body" in any case, "3D" starts with a digit and "a
  // b" holds a space. An empty name is allowed and a leading underscore too.
  const Case cases[] = {
    {"body", true}, {"BODY", true}, {"3D", true}, {"a b", true}, {"", false}, {"_x1", false}, {"Legs", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Starts each row from an empty name, so the check after a refusal shows that the old name was
    // kept and not half replaced.
    other->SetName("");
    if (c.raises)
    {
      EXPECT_THROW(other->SetName(c.name), EComponentError);
      EXPECT_EQ(other->Name(), "");
    }
    else
    {
      other->SetName(c.name);
      EXPECT_EQ(other->Name(), c.name);
    }
  }
  // The clash test has to leave out the component itself, or a change of case in its own name
  // would be refused.
  body->SetName("BODY"); // its own name in another case
  EXPECT_EQ(owner->FindComponent("body"), body);
  body->SetName("Body");
  EXPECT_EQ(owner->FindComponent("BODY"), body);
  EXPECT_EQ(owner->FindComponent(""), nullptr);
  EXPECT_EQ(owner->FindComponent("Nobody"), nullptr);
}

namespace
{
// A finder is a plain function that receives just the name, so the form to be found reaches it
// through this variable.
TComponent* GlobalForm = nullptr;
TComponent* FindForm(const std::string& name)
{
  return GlobalForm && SameText(GlobalForm->Name(), name) ? GlobalForm : nullptr;
}
// This hook and the next give a fixed answer whatever the name, so a result that contradicts the
// registered form can come only from the hook.
bool AlwaysUnique(const std::string&)
{
  return true;
}
bool NeverUnique(const std::string&)
{
  return false;
}
} // namespace

TEST(Component, UniqueGlobalNameHookDecidesAlone)
{
  TObjectPtr<TComponent> form(new TComponent(nullptr));
  form->SetName("MainForm");
  GlobalForm = form.get();
  RegisterFindGlobalComponentProc(FindForm);
  EXPECT_EQ(FindGlobalComponent("mainform"), form.get());

  struct Case
  {
    TIsUniqueGlobalComponentName hook;
    const char* name;
    bool unique;
  };
  // Without a hook the lookup decides: "MainForm" is found and so not unique, "Other" is not found
  // and so unique. With a hook each answer is the reverse of what the lookup would give.
  const Case cases[] = {
    {nullptr, "MainForm", false}, {nullptr, "Other", true},
    {AlwaysUnique, "MainForm", true}, {NeverUnique, "Other", false},
  };
  for (const Case& c : cases)
  {
    IsUniqueGlobalComponentNameProc = c.hook;
    EXPECT_EQ(IsUniqueGlobalComponentName(c.name), c.unique) << c.name;
  }
  // The hook and the finder are global and would otherwise change the name checks of tests that
  // run later in the same process.
  IsUniqueGlobalComponentNameProc = nullptr;
  UnregisterFindGlobalComponentProc(FindForm);
  // GlobalForm still points to the living form, so a null result shows that the finder was really
  // taken out.
  EXPECT_EQ(FindGlobalComponent("MainForm"), nullptr);
}

namespace
{
// Each N makes a separate function with its own address, so the instances count as different
// finders although they do the same.
template <int N>
TComponent* FindsNothing(const std::string&)
{
  return nullptr;
}

// Deduces the numbers from the sequence and expands them into one address per number: 0, 1, 2
// would give three finders.
template <int... N>
std::vector<TFindGlobalComponent> FindersOf(std::integer_sequence<int, N...>)
{
  return {&FindsNothing<N>...};
}

std::vector<TFindGlobalComponent> ManyFinders()
{
  return FindersOf(std::make_integer_sequence<int, 64>());
}
} // namespace

// A finder is a game's code: it may register another finder, or take
// itself out, while a lookup asks each in turn. The lookup asks every
// finder registered when it began and still registered, once each.
TEST(Component, AFinderThatChangesTheFindersLeavesTheLookupWhole)
{
  // Static, like the finders below, because a lambda that becomes a plain function cannot capture;
  // it can still name variables with static storage.
  static std::vector<std::string> asked;
  static const TFindGlobalComponent second = [](const std::string&) -> TComponent* {
    asked.push_back("second");
    return nullptr;
  };
  static const TFindGlobalComponent third = [](const std::string&) -> TComponent* {
    asked.push_back("third");
    return nullptr;
  };
  static const TFindGlobalComponent registersMore = [](const std::string&) -> TComponent* {
    asked.push_back("registers");
    // Enough new finders that the finders' storage moves.
    for (TFindGlobalComponent finder : ManyFinders())
      RegisterFindGlobalComponentProc(finder);
    // Registered while the lookup is running, so it must not be asked in this one. Its absence
    // from the first row's expected list is what proves that.
    RegisterFindGlobalComponentProc(third);
    return nullptr;
  };
  static const TFindGlobalComponent takesItselfOut = [](const std::string&) -> TComponent* {
    asked.push_back("takes itself out");
    // Can name its own variable because the body runs only after the initialisation is complete.
    // Removing the entry shifts those behind it, so a plain walk by index would step over
    // "second".
    UnregisterFindGlobalComponentProc(takesItselfOut);
    return nullptr;
  };
  struct TRow
  {
    const char* Name;
    TFindGlobalComponent First;
    std::vector<std::string> Asked;
  };
  const TRow rows[] = {
    {"one that registers more", registersMore, {"registers", "second"}},
    {"one that takes itself out", takesItselfOut, {"takes itself out", "second"}},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    asked.clear();
    RegisterFindGlobalComponentProc(row.First);
    RegisterFindGlobalComponentProc(second);
    EXPECT_EQ(FindGlobalComponent("anything"), nullptr);
    EXPECT_EQ(asked, row.Asked);
    // The clean-up is the same for both rows, so some of these calls name a finder that is not
    // registered: in the second row the first finder has already gone and the many were never
    // added.
    UnregisterFindGlobalComponentProc(row.First);
    UnregisterFindGlobalComponentProc(second);
    UnregisterFindGlobalComponentProc(third);
    for (TFindGlobalComponent finder : ManyFinders())
      UnregisterFindGlobalComponentProc(finder);
  }
}

TEST(Component, SetDesigningReachesOwnedComponents)
{
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  auto* child = new TComponent(owner.get());
  auto* grandChild = new TComponent(child);
  owner->SetDesigning(true);
  EXPECT_TRUE(grandChild->IsDesigning());
  // The second argument keeps the change to the owner itself, so the child stays in the designing
  // state and can pass it on below.
  owner->SetDesigning(false, false);
  EXPECT_FALSE(owner->IsDesigning());
  EXPECT_TRUE(child->IsDesigning());
  // Joins after the state was set and takes it from its direct owner, the child, although the
  // topmost owner has left it.
  auto* late = new TComponent(child);
  EXPECT_TRUE(late->IsDesigning());
  // The owner has one component, so 0 is its only valid index.
  EXPECT_THROW(owner->Components(1), EListError);
}

// A component being freed joins no owner: one told of its free that moves
// it elsewhere is refused, and the free goes on.
TEST(Component, AComponentBeingFreedJoinsNoOwner)
{
  // Tries to hand a component that is being freed to another owner. If that worked, the new owner
  // would hold a pointer to an object about to vanish.
  struct TMovesIt : TComponent
  {
    using TComponent::TComponent;
    void Notification(TComponent* component, TOperation operation) override
    {
      TComponent::Notification(component, operation);
      if (operation == opRemove && component == Watched && Elsewhere)
        Elsewhere->InsertComponent(component);
    }
    TComponent* Watched = nullptr;
    TComponent* Elsewhere = nullptr;
  };
  for (const bool watcherOwned : {false, true})
  {
    SCOPED_TRACE(watcherOwned ? "told as its sibling" : "told as its watcher");
    TObjectPtr<TComponent> owner(new TComponent(nullptr));
    TObjectPtr<TComponent> elsewhere(new TComponent(nullptr));
    auto* freed = new TComponent(owner.get());
    // Holds the mover only when no component owns it. In the other case it stays null, because the
    // owner frees the mover and a second holder would free it twice.
    TObjectPtr<TMovesIt> outside(watcherOwned ? nullptr : new TMovesIt(nullptr));
    TMovesIt* mover = watcherOwned ? new TMovesIt(owner.get()) : outside.get();
    mover->Watched = freed;
    mover->Elsewhere = elsewhere.get();
    // A sibling needs no request, since the common owner passes the notice on; a component outside
    // that owner hears nothing unless it is linked here.
    if (!watcherOwned)
      freed->FreeNotification(mover);
    const TGuarded<TComponent> alive(freed);
    // The error comes from the refused InsertComponent inside the notice. It reaches this caller
    // only after the free has run to its end, as the guard shows next.
    EXPECT_THROW(freed->Free(), EComponentError);
    EXPECT_FALSE(alive);
    EXPECT_EQ(elsewhere->ComponentCount(), 0);
    // As a sibling the mover is what remains with the owner; as an outside watcher it was never in
    // this list, which is then empty.
    EXPECT_EQ(owner->ComponentCount(), watcherOwned ? 1 : 0);
  }
}
