// Every way a component goes runs its whole free, as Free does: the farewell
// while the object is whole (the derived part still answers), the links
// told, guarded references nil, the destruction once. A component by value
// is a TScoped; a bare one is refused by tools/check-lifetime (its fixture).
#include "platform/fmx/Application.h"
#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/Forms.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "tests/support/FreeWays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct TRecord
{
  int Farewells = 0;
  int Destructions = 0;
  // What the object answered in its farewell, through a virtual call.
  std::string KindInFarewell;
};

// Listed where it must leave in its own farewell, as a material source's
// users or an armature's skinned meshes are.
class TListed : public TComponent
{
public:
  TListed(TComponent* owner, std::vector<TListed*>& list, TRecord& record)
    : TComponent(owner), FList(list), FRecord(record)
  {
    FList.push_back(this);
  }
  ~TListed() override { ++FRecord.Destructions; }

  virtual std::string Kind() const { return "listed"; }

  bool Busy = false;

protected:
  void BeforeDestruction() override
  {
    ++FRecord.Farewells;
    FRecord.KindInFarewell = Kind();
    std::erase(FList, this);
    TComponent::BeforeDestruction();
  }
  // Busy: the free waits, as for a caching object during its run.
  bool DeferFree() override { return Busy || TComponent::DeferFree(); }

private:
  std::vector<TListed*>& FList;
  TRecord& FRecord;
};

class TWatcher : public TComponent
{
public:
  using TComponent::TComponent;
  void Notification(TComponent* component, TOperation operation) override
  {
    if (operation == opRemove && component->IsDestroying())
    {
      ++Told;
      if (FreeAgain)
        FreeAgain(component);
    }
    TComponent::Notification(component, operation);
  }
  TComponentRef<TListed> Ref{this};
  int Told = 0;
  // A handler told of the free that frees the component again.
  std::function<void(TComponent*)> FreeAgain;
};

struct TWay
{
  std::string Name;
  // Makes the component (with its owner where the way needs one) and frees it.
  std::function<void(std::vector<TListed*>&, TRecord&, TWatcher&)> MakeAndFree;
};

std::vector<TWay> Ways()
{
  std::vector<TWay> ways;
  for (const TFreeWay& way : FreeWays<TListed>())
    ways.push_back({way.Name, [way](std::vector<TListed*>& list, TRecord& record, TWatcher& watcher) {
                      auto* listed = new TListed(nullptr, list, record);
                      watcher.Ref = listed;
                      way.Free(listed);
                    }});
  ways.push_back({"its owner freed", [](std::vector<TListed*>& list, TRecord& record, TWatcher& watcher) {
                    auto* owner = new TComponent(nullptr);
                    watcher.Ref = new TListed(owner, list, record);
                    owner->Free();
                  }});
  ways.push_back({"a TObjectPtr that ends", [](std::vector<TListed*>& list, TRecord& record, TWatcher& watcher) {
                    TObjectPtr<TListed> held(new TListed(nullptr, list, record));
                    watcher.Ref = held.get();
                  }});
  ways.push_back({"the end of a TScoped's scope", [](std::vector<TListed*>& list, TRecord& record, TWatcher& watcher) {
                    TScoped<TListed> local(nullptr, list, record);
                    watcher.Ref = &local;
                  }});
  // Freed before its scope ends, it runs its farewell then; the scope's end
  // destroys it, once, and hands no memory back.
  for (const TFreeWay& way : FreeWays<TListed>())
    ways.push_back({std::string("a TScoped freed by ") + way.Name + " before its scope ends",
                    [way](std::vector<TListed*>& list, TRecord& record, TWatcher& watcher) {
                      TScoped<TListed> local(nullptr, list, record);
                      watcher.Ref = &local;
                      way.Free(&local);
                      EXPECT_EQ(record.Destructions, 0);
                    }});
  ways.push_back({"a TScoped whose owner is freed before its scope ends",
                  [](std::vector<TListed*>& list, TRecord& record, TWatcher& watcher) {
                    auto* owner = new TComponent(nullptr);
                    TScoped<TListed> local(owner, list, record);
                    watcher.Ref = &local;
                    owner->Free();
                    EXPECT_EQ(record.Destructions, 0);
                  }});
  ways.push_back({"the end of a TScoped member's holder",
                  [](std::vector<TListed*>& list, TRecord& record, TWatcher& watcher) {
                    struct THolder
                    {
                      TScoped<TListed> Member;
                    };
                    std::unique_ptr<THolder> holder(new THolder{{nullptr, list, record}});
                    watcher.Ref = &holder->Member;
                  }});
  return ways;
}
} // namespace

TEST(ComponentFree, EveryWayRunsTheWholeFreeWhileTheObjectIsWhole)
{
  for (const TWay& way : Ways())
  {
    SCOPED_TRACE(way.Name);
    std::vector<TListed*> list;
    TRecord record;
    TObjectPtr<TWatcher> watcher(new TWatcher(nullptr));
    way.MakeAndFree(list, record, *watcher);
    EXPECT_EQ(record.Farewells, 1);
    EXPECT_EQ(record.KindInFarewell, "listed");
    EXPECT_EQ(record.Destructions, 1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(watcher->Ref.Get(), nullptr);
    EXPECT_EQ(watcher->Told, 1);
  }
}

// A handler told of the free deletes the component again: that delete joins
// the free under way.
TEST(ComponentFree, ADeleteDuringItsOwnFreeJoinsIt)
{
  for (const TFreeWay& way : FreeWays<TListed>())
  {
    SCOPED_TRACE(way.Name);
    std::vector<TListed*> list;
    TRecord record;
    TObjectPtr<TWatcher> watcher(new TWatcher(nullptr));
    auto* listed = new TListed(nullptr, list, record);
    watcher->Ref = listed;
    watcher->FreeAgain = [](TComponent* freed) { delete freed; };
    way.Free(listed);
    EXPECT_EQ(watcher->Told, 1);
    EXPECT_EQ(record.Farewells, 1);
    EXPECT_EQ(record.Destructions, 1);
  }
}

TEST(ComponentFree, ADeleteWhileTheFreeIsDeferredWaitsForIt)
{
  for (const TFreeWay& way : FreeWays<TListed>())
  {
    SCOPED_TRACE(way.Name);
    std::vector<TListed*> list;
    TRecord record;
    auto* listed = new TListed(nullptr, list, record);
    listed->Busy = true;
    way.Free(listed);
    EXPECT_EQ(record.Destructions, 0);
    ASSERT_EQ(list.size(), 1u);
    listed->Busy = false;
    listed->Free();
    EXPECT_EQ(record.Farewells, 1);
    EXPECT_EQ(record.Destructions, 1);
  }
}

// A raising constructor's memory goes back (the sanitizer build's leak check
// says so), although delete of a component is a Free.
TEST(ComponentFree, ARaisingConstructorLeavesNoMemoryBehind)
{
  struct TRaising : TComponent
  {
    explicit TRaising(TComponent* owner) : TComponent(owner) { throw EComponentError("refused"); }
  };
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  EXPECT_THROW((void)new TRaising(owner.get()), EComponentError);
  EXPECT_EQ(owner->ComponentCount(), 0);
}

// A handler that raises during a free begun where nothing may throw (delete,
// an owning pointer, a scoped component's end): the free ends, the raise is
// logged, and the process goes on.
TEST(ComponentFree, ARaiseDuringAFreeThatCannotThrowIsLogged)
{
  struct TRaisesWhenTold : TComponent
  {
    using TComponent::TComponent;
    void Notification(TComponent* component, TOperation operation) override
    {
      TComponent::Notification(component, operation);
      if (operation == opRemove && component != this)
        throw EComponentError("raised while told");
    }
  };
  for (const std::string way : {"delete", "unique_ptr", "end of scope", "TObjectPtr"})
  {
    SCOPED_TRACE(way);
    TLogCapture log;
    TObjectPtr<TComponent> watcherOwner(new TComponent(nullptr));
    auto* watcher = new TRaisesWhenTold(watcherOwner.get());
    TGuarded<TComponent> alive;
    if (way == "end of scope")
    {
      TScoped<TComponent> scoped(nullptr);
      scoped.FreeNotification(watcher);
      alive = TGuarded<TComponent>(&scoped);
    }
    else
    {
      auto* freed = new TComponent(nullptr);
      freed->FreeNotification(watcher);
      alive = TGuarded<TComponent>(freed);
      if (way == "delete")
        delete freed;
      else if (way == "unique_ptr")
        std::unique_ptr<TComponent> owning(freed);
      else
        TObjectPtr<TComponent> owning(freed);
    }
    EXPECT_FALSE(alive);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("a handler raised while ") + (way == "TObjectPtr" ? "an object" : "a component") +
                          " was deleted: raised while told");
  }

  // The log's sink is a game's code too: one that raises as it is told
  // leaves the free ended, and nothing raises out of the delete.
  const TLogSink previous = Log.SetSink([](const std::string&) { throw EComponentError("the sink raised"); });
  TObjectPtr<TComponent> watcherOwner(new TComponent(nullptr));
  auto* freed = new TComponent(nullptr);
  freed->FreeNotification(new TRaisesWhenTold(watcherOwner.get()));
  const TGuarded<TComponent> alive(freed);
  delete freed;
  (void)Log.SetSink(previous);
  EXPECT_FALSE(alive);
}

namespace
{
// Frees the component it is told was inserted, by the way it is given.
class TFreesWhatJoins : public TComponent
{
public:
  using TComponent::TComponent;
  void Notification(TComponent* component, TOperation operation) override
  {
    TComponent::Notification(component, operation);
    if (operation == opInsert && component != this && OnJoined)
      OnJoined(component);
  }
  std::function<void(TComponent*)> OnJoined;
};

// Writes its own member after the base is made, and calls out from its own
// constructor when asked to; counts the farewells of its own part.
class TMadeAfterItsBase : public TComponent
{
public:
  TMadeAfterItsBase(TComponent* owner, const std::function<void(TComponent*)>& callOut) : TComponent(owner)
  {
    Label = "made";
    if (callOut)
      CallOutWhileCreating([this, &callOut] { callOut(this); });
    Label += " whole";
  }
  std::string Label;
  static inline int Farewells = 0;

protected:
  void BeforeDestruction() override
  {
    ++Farewells;
    TComponent::BeforeDestruction();
  }
};
} // namespace

// A component freed while it is being made, by a handler its owner's insert
// runs or by one its own constructor calls: the free's farewell runs (links
// told, guarded references nil, the owner's list without it), no derived
// constructor runs on it, and the making raises, which returns its memory.
// A handler there that raises leaves it the same way: the farewell of what
// was made runs (its own part's too, when its own constructor called out),
// and the raise goes on.
TEST(ComponentFree, OneFreedWhileItIsMadeRaisesFromItsConstructor)
{
  struct TRow
  {
    std::string Name;
    // Frees the new component, or what frees it, from the handler (or
    // raises).
    std::function<void(TComponent* made, TComponent* owner)> Free;
    bool OwnerLives;
  };
  std::vector<TRow> rows;
  // Known by its base: during the insert the derived part is not made yet.
  for (const TFreeWay& way : FreeWays<TComponent>())
    rows.push_back({way.Name, [way](TComponent* made, TComponent*) { way.Free(made); }, true});
  rows.push_back({"its owner freed", [](TComponent*, TComponent* owner) { owner->Free(); }, false});
  rows.push_back({"its owner cleared", [](TComponent*, TComponent* owner) {
                    while (owner->ComponentCount() > 0)
                      owner->Components(owner->ComponentCount() - 1)->Free();
                  }, true});
  rows.push_back({"it raises", [](TComponent*, TComponent*) { throw EComponentError("raised by the handler"); }, true});
  for (const bool fromItsConstructor : {false, true})
    for (const TRow& row : rows)
    {
      SCOPED_TRACE(row.Name + (fromItsConstructor ? ", from its constructor" : ", from the insert"));
      TObjectPtr<TComponent> root(new TComponent(nullptr));
      auto* owner = new TFreesWhatJoins(root.get());
      auto* sibling = new TComponent(owner);
      // Told only of what it is linked to.
      TObjectPtr<TWatcher> watcher(new TWatcher(nullptr));
      const TGuarded<TComponent> ownerAlive(owner), siblingAlive(sibling);
      TGuarded<TComponent> made;
      // The handler links the new component, then frees it.
      const auto freeIt = [&](TComponent* component) {
        made = TGuarded<TComponent>(component);
        component->FreeNotification(watcher.get());
        row.Free(component, owner);
      };
      TMadeAfterItsBase::Farewells = 0;
      if (fromItsConstructor)
        EXPECT_THROW((void)new TMadeAfterItsBase(owner, freeIt), EComponentError);
      else
      {
        owner->OnJoined = freeIt;
        EXPECT_THROW((void)new TMadeAfterItsBase(owner, nullptr), EComponentError);
      }
      // Its own part is made once its own constructor runs.
      EXPECT_EQ(TMadeAfterItsBase::Farewells, fromItsConstructor ? 1 : 0);
      EXPECT_FALSE(made);
      EXPECT_EQ(watcher->Told, 1);
      EXPECT_EQ(static_cast<bool>(ownerAlive), row.OwnerLives);
      if (row.OwnerLives)
      {
        EXPECT_EQ(owner->ComponentCount(), row.Name == "its owner cleared" ? 0 : 1);
      }
      // The engine goes on: the owner takes new components.
      if (ownerAlive)
      {
        owner->OnJoined = nullptr;
        auto* next = new TMadeAfterItsBase(owner, nullptr);
        EXPECT_EQ(next->Label, "made whole");
        EXPECT_EQ(next->Owner(), owner);
      }
    }
}

namespace
{
// A form the application makes: it counts its destructions and takes the
// OnCreate handler set for the next form made.
struct TAppForm : TForm
{
  explicit TAppForm(TComponent* owner) : TForm(owner) { OnCreate = std::exchange(NextOnCreate, nullptr); }
  ~TAppForm() override { ++Destructions; }
  static inline TNotifyEvent NextOnCreate;
  static inline int Destructions = 0;
};
} // namespace

// A form the application made and the game freed (any way, from its own
// OnCreate, or from another form's OnDestroy while the application frees
// the forms): the application forgets it, MainForm answers the first form
// still alive, and DestroyForms frees each form once.
TEST(ComponentFree, AnApplicationsFormFreedAnyWayIsForgotten)
{
  struct TRow
  {
    std::string Name;
    // Makes the main form M and then S through the application, freeing M
    // on the way or arranging its free.
    std::function<void(TAppForm*& m, TAppForm*& s)> Make;
    // M is gone before DestroyForms.
    bool MainGoesFirst;
  };
  std::vector<TRow> rows;
  for (const TFreeWay& way : FreeWays<TAppForm>())
    rows.push_back({way.Name, [way](TAppForm*& m, TAppForm*& s) {
                      Application.CreateForm(m);
                      Application.CreateForm(s);
                      way.Free(m);
                    }, true});
  rows.push_back({"its own OnCreate", [](TAppForm*& m, TAppForm*& s) {
                    TAppForm::NextOnCreate = [](TObject* sender) { sender->Free(); };
                    Application.CreateForm(m);
                    EXPECT_EQ(m, nullptr);
                    Application.CreateForm(s);
                  }, true});
  rows.push_back({"its own OnCreate raises", [](TAppForm*& m, TAppForm*& s) {
                    TAppForm::NextOnCreate = [](TObject*) { throw EComponentError("refused"); };
                    EXPECT_THROW(Application.CreateForm(m), EComponentError);
                    EXPECT_EQ(m, nullptr);
                    Application.CreateForm(s);
                  }, true});
  rows.push_back({"its own OnCreate frees it, then raises", [](TAppForm*& m, TAppForm*& s) {
                    TAppForm::NextOnCreate = [](TObject* sender) {
                      sender->Free();
                      throw EComponentError("refused");
                    };
                    EXPECT_THROW(Application.CreateForm(m), EComponentError);
                    EXPECT_EQ(m, nullptr);
                    // Freed by its handler: destroyed at the next safe point.
                    ProcessDeferredFrees();
                    EXPECT_EQ(TAppForm::Destructions, 1);
                    Application.CreateForm(s);
                  }, true});
  rows.push_back({"its own OnCreate raises, then its OnDestroy", [](TAppForm*& m, TAppForm*& s) {
                    TAppForm::NextOnCreate = [](TObject* sender) {
                      static_cast<TAppForm*>(sender)->OnDestroy = [](TObject*) { throw EComponentError("second"); };
                      throw EComponentError("refused");
                    };
                    const TLogCapture log;
                    try
                    {
                      Application.CreateForm(m);
                      ADD_FAILURE() << "the making raised nothing";
                    }
                    catch (const EComponentError& e)
                    {
                      EXPECT_EQ(e.Message(), "refused"); // the first raise, not its free's
                    }
                    EXPECT_EQ(m, nullptr);
                    EXPECT_EQ(log.Lines(), std::vector<std::string>{"a handler raised while a form was deleted: second"});
                    Application.CreateForm(s);
                  }, true});
  rows.push_back({"another form's OnDestroy during DestroyForms", [](TAppForm*& m, TAppForm*& s) {
                    Application.CreateForm(m);
                    Application.CreateForm(s);
                    s->OnDestroy = [main = TGuarded<TForm>(m)](TObject*) {
                      if (main)
                        main->Free();
                    };
                  }, false});
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    Application.DestroyForms();
    TAppForm::Destructions = 0;
    TAppForm* m = nullptr;
    TAppForm* s = nullptr;
    row.Make(m, s);
    EXPECT_EQ(Application.MainForm(), row.MainGoesFirst ? static_cast<TForm*>(s) : m);
    Application.DestroyForms();
    EXPECT_EQ(TAppForm::Destructions, 2);
    EXPECT_EQ(Application.MainForm(), nullptr);
  }
}
