/*
 * Destroys components and plain objects in different orders and checks that whatever still points
 * at them reads nil. The component cases link a holder to a target, free or move one of them, then
 * read the reference and the holder's count of frees. The plain-object case ends a lifetime member
 * and reads the guards taken on its object. The event cases run handlers that may free watched
 * objects, then ask the returned result who survived. Owning pointers clean up what a case leaves
 * alive, so ownership has to be given up wherever a case frees by hand.
 */
#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/FireEvent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace
{
// A component holding two references and counting what it is told.
class THolder : public TComponent
{
public:
  explicit THolder(TComponent* owner) : TComponent(owner) {}

  // A move of the watched component leaves Told unchanged because IsDestroying is false then;
  // moved and later freed, it counts 1, not 2.
  void Notification(TComponent* component, TOperation operation) override
  {
    // opRemove also tells of a move to another owner; only frees count.
    if (operation == opRemove && component == Watched && component->IsDestroying())
      ++Told;
    TComponent::Notification(component, operation);
  }

  TComponentRef<TComponent> First{this};
  TComponentRef<TComponent> Second{this};
  // Compared by address in the handler above, so it may keep its value after the target is gone.
  const TComponent* Watched = nullptr;
  int Told = 0;
};

// A plain engine object that others may point at.
struct TThing
{
  // Ends the lifetime in the destructor body, before the members are destroyed, so guards read nil
  // from then on.
  ~TThing() { FLifetime.End(); }
  const TLifetime& Lifetime() const { return FLifetime; }
  TLifetime FLifetime;
};
} // namespace

TEST(ComponentRef, ACountedLinkHoldsWhileAnyReferenceDoes)
{
  // Two references to one target: dropping one keeps the other watched.
  for (bool sameOwner : {false, true})
  {
    SCOPED_TRACE(sameOwner ? "holder and target share an owner" : "different owners");
    TObjectPtr<TComponent> root(new TComponent(nullptr));
    auto* holder = new THolder(root.get());
    auto* target = new TComponent(sameOwner ? static_cast<TComponent*>(root.get()) : nullptr);
    // Holds the target just when no owner does, so a failing ASSERT below, which returns early,
    // still frees it.
    TObjectPtr<TComponent> keep(sameOwner ? nullptr : target);
    holder->Watched = target;
    holder->First = target;
    holder->Second = target;
    holder->First.Reset();
    ASSERT_EQ(holder->Second.Get(), target);
    // The target is freed by hand, so keep has to let go of its pointer afterwards or it would
    // delete the target a second time.
    target->Free();
    (void)keep.release();
    EXPECT_EQ(holder->Second.Get(), nullptr);
    // Two references were made and one dropped, yet the free must be told once, also when holder
    // and target share an owner.
    EXPECT_EQ(holder->Told, 1);
  }
}

TEST(ComponentRef, ReadsNilHoweverItsTargetGoes)
{
  // The enumerator Free does not clash with target->Free(), which is looked up as a member.
  enum TPath
  {
    Free,
    OwnerFreed,
    MovedThenFreed,
    HolderMovedThenFreed,
    OtherHolderDroppedFirst,
    HolderDroppedAnotherRef,
  };
  const struct
  {
    const char* name;
    TPath path;
  } cases[] = {
    {"Free", Free},
    {"its owner freed", OwnerFreed},
    {"moved to another owner, then freed", MovedThenFreed},
    {"the holder moved to another owner, then the target freed", HolderMovedThenFreed},
    {"another holder's reference dropped first", OtherHolderDroppedFirst},
    {"the holder's other reference dropped first", HolderDroppedAnotherRef},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TObjectPtr<TComponent> ownerA(new TComponent(nullptr));
    TObjectPtr<TComponent> ownerB(new TComponent(nullptr));
    // Holder and target start under one owner, the case links once skipped.
    auto* holder = new THolder(ownerA.get());
    auto* other = new THolder(ownerA.get());
    auto* target = new TComponent(ownerA.get());
    holder->Watched = target;
    holder->First = target;
    other->First = target;
    switch (c.path)
    {
    case Free:
      target->Free();
      break;
    // Both holders move to ownerB first, so that resetting ownerA takes the target with it and
    // leaves the holders to be checked.
    case OwnerFreed:
      ownerB->InsertComponent(holder);
      ownerB->InsertComponent(other);
      ownerA.reset();
      break;
    // The move must not cut the link: First still has to turn nil at the later free, and Told to
    // end at 1.
    case MovedThenFreed:
      ownerB->InsertComponent(target);
      target->Free();
      break;
    case HolderMovedThenFreed:
      ownerB->InsertComponent(holder);
      target->Free();
      break;
    case OtherHolderDroppedFirst:
      other->First.Reset();
      target->Free();
      break;
    // For a moment the holder has two references to the target; dropping Second must leave First
    // linked.
    case HolderDroppedAnotherRef:
      holder->Second = target;
      holder->Second.Reset();
      target->Free();
      break;
    }
    EXPECT_EQ(holder->First.Get(), nullptr);
    EXPECT_FALSE(holder->First);
    EXPECT_EQ(holder->Told, 1);
  }
}

TEST(ComponentRef, AFreedHolderLeavesNoLinkBehind)
{
  // The target outlives the holder; freeing it later tells nobody gone.
  TObjectPtr<TComponent> target(new TComponent(nullptr));
  // Has no owner, so the case alone decides when it goes: before the target, with both references
  // still set.
  auto* holder = new THolder(nullptr);
  holder->First = target.get();
  holder->Second = target.get();
  holder->Free();
  target.reset(); // under the sanitizers: no call into the freed holder
  SUCCEED();
}

TEST(ComponentRef, ALinkAskedForWhileBeingFreedIsRefused)
{
  // A handler told of a free that points a reference back at the component
  // being freed gets nil, not a link to freed memory.
  struct TRelinker : THolder
  {
    using THolder::THolder;
    // The base handler runs first, so the free is counted before Second is pointed at the dying
    // component.
    void Notification(TComponent* component, TOperation operation) override
    {
      THolder::Notification(component, operation);
      if (operation == opRemove && component == Watched)
        Second = const_cast<TComponent*>(Watched);
    }
  };
  TObjectPtr<TRelinker> holder(new TRelinker(nullptr));
  auto* target = new TComponent(nullptr);
  holder->Watched = target;
  holder->First = target;
  target->Free();
  EXPECT_EQ(holder->Second.Get(), nullptr);
  EXPECT_EQ(holder->Told, 1);
}

TEST(ComponentRef, ReadsNilWhileItsTargetFreesWhatItOwns)
{
  // A component's owned components go after everyone was told; code they
  // run on their way out already finds the reference empty.
  struct TReporter : TComponent
  {
    using TComponent::TComponent;
    // OnGone runs while the member still exists. It must be assigned before the object goes, since
    // calling an empty std::function throws, and a throw out of a destructor ends the program.
    ~TReporter() override { OnGone(); }
    std::function<void()> OnGone;
  };
  TObjectPtr<THolder> holder(new THolder(nullptr));
  auto* target = new TComponent(nullptr);
  auto* owned = new TReporter(target);
  holder->First = target;
  // Starts as non-null, so the check below also fails if OnGone never runs.
  const TComponent* seen = target;
  owned->OnGone = [&] { seen = holder->First.Get(); };
  target->Free();
  EXPECT_EQ(seen, nullptr);
}

TEST(Guarded, ReadsNilOnceAPlainObjectEnds)
{
  auto* thing = new TThing;
  TGuarded<TThing> a = thing;
  TGuarded<TThing> copy = a;
  EXPECT_EQ(a.Get(), thing);
  delete thing;
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(copy.Get(), nullptr);
  // A copied object is another object: its guard does not follow the first.
  TThing original;
  TThing duplicate = original;
  TGuarded<TThing> toDuplicate = &duplicate;
  // Ends the lifetime while the object itself still stands; its destructor calls End a second time
  // at the end of the scope.
  original.FLifetime.End();
  EXPECT_EQ(toDuplicate.Get(), &duplicate);
}

TEST(FireEvent, SaysWhichWatchedObjectsOutlivedTheHandler)
{
  // Checked at compile time: calling the event directly with an int must not be possible.
  static_assert(!std::is_invocable_v<TEvent<void(int)>&, int>, "a stored handler is called only through FireEvent");

  const struct
  {
    const char* name;
    bool freeSender;
    bool freeOther;
  } cases[] = {
    {"the handler frees nothing", false, false},
    {"the handler frees its sender", true, false},
    {"the handler frees another watched component", false, true},
    {"the handler frees both", true, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto* sender = new TComponent(nullptr);
    auto* other = new TComponent(nullptr);
    // The handler frees by resetting these; one it leaves alone frees its component at the end of
    // the round.
    TObjectPtr<TComponent> senderGuard(sender), otherGuard(other);
    std::string seen;
    TEvent<void(TObject*, const std::string&)> event = [&](TObject*, const std::string& text) {
      seen = text;
      if (c.freeSender)
        senderGuard.reset();
      if (c.freeOther)
        otherGuard.reset();
    };
    const TFired fired = FireEvent({sender, other}, event, sender, std::string("hello"));
    EXPECT_EQ(seen, "hello");
    EXPECT_EQ(fired.Survived(sender), !c.freeSender);
    EXPECT_EQ(fired.Survived(other), !c.freeOther);
    // Without an argument the answer covers the whole watch list: with just the sender freed,
    // Survived(other) is true but this is false.
    EXPECT_EQ(fired.Survived(), !c.freeSender && !c.freeOther);
    EXPECT_FALSE(fired.Survived(&seen)) << "an object not watched never reads as alive";
  }
}

TEST(FireEvent, AHandlerFreeingItsHolderKeepsItsCaptures)
{
  struct TSender : TComponent
  {
    using TComponent::TComponent;
    TEvent<void()> OnPing;
  };
  auto* sender = new TSender(nullptr);
  auto text = std::make_shared<std::string>("captured");
  std::string afterFree;
  // The text is captured by value as a shared pointer, while the handler itself is stored in the
  // sender it frees.
  sender->OnPing = [sender, text, &afterFree] {
    sender->Free();
    afterFree = *text; // the stored handler is gone with its holder by now
  };
  // Leaves the handler's captures as the owners of the string, so reading it after the free
  // depends on those captures outliving the sender.
  text.reset();
  const TFired fired = FireEvent({sender}, sender->OnPing);
  EXPECT_FALSE(fired.Survived());
  EXPECT_EQ(afterFree, "captured");
}

TEST(FireEvent, AnUnassignedEventOrAResultGivesTheFallback)
{
  TEvent<bool(int)> accept;
  // A null in the watch list does not count as a lost object, and with no handler assigned the
  // fallback true comes back.
  auto [fired, accepted] = FireEventFor({nullptr}, true, accept, 1);
  EXPECT_TRUE(fired.Survived());
  EXPECT_TRUE(accepted);
  // For the argument 1 this returns false, the opposite of the fallback, so the result must come
  // from the handler.
  accept = [](int value) { return value > 1; };
  auto [fired2, accepted2] = FireEventFor({nullptr}, true, accept, 1);
  EXPECT_TRUE(fired2.Survived());
  EXPECT_FALSE(accepted2);
}
