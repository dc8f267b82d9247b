#include "lib/utils/Karvona.Utils.Duplication.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{
// Makes its own helper in the constructor, as a model makes its animation
// manager; a copy adopts its own helper as the copy of the source's.
class TWithHelper : public TDummy, public IDuplicatable
{
  KARVONA_CLASS(TWithHelper, TDummy, "Tests.Utils")

public:
  explicit TWithHelper(TComponent* owner) : TDummy(owner), Helper(new TDummy(this)) { Helper->SetName("Helper"); }

  void DoDuplicate(TComponent* source, TKarvonaDuplicator*) override { FinishedFrom = source; }

  TDummy* Helper;
  TComponent* FinishedFrom = nullptr;
};

// A game's class whose handler frees what joins it while armed: a copy
// made into it is freed while it is being made.
class TFreesWhatJoins : public TDummy
{
  KARVONA_CLASS(TFreesWhatJoins, TDummy, "Tests.Utils")

public:
  using TDummy::TDummy;
  void Notification(TComponent* component, TOperation operation) override
  {
    TDummy::Notification(component, operation);
    if (Armed && operation == opInsert && component != this)
      component->Free();
  }
  static inline bool Armed = false;
};

// A game's node that hears its own moves: a copy hears the position the
// duplicator assigns it.
class THearsItsMoves : public TDummy
{
  KARVONA_CLASS(THearsItsMoves, TDummy, "Tests.Utils")

public:
  explicit THearsItsMoves(TComponent* owner) : TDummy(owner)
  {
    Position().OnChange = [this] {
      if (Moved)
        Moved(this);
    };
  }
  static inline std::function<void(THearsItsMoves*)> Moved;
};
} // namespace

KARVONA_FIELDS(TWithHelper)
{
  fields.Object("Helper", &TWithHelper::Helper, ffReference);
}

namespace
{
class KarvonaDuplicator : public ::testing::Test
{
protected:
  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
  TObjectPtr<TComponent> FHolder{new TComponent(nullptr)};
};

size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

TEST_F(KarvonaDuplicator, AdoptsSubObjectsTheConstructorMade)
{
  auto* source = new TWithHelper(FRoot.get());
  source->SetName("Source");
  auto* extra = new TDummy(source->Helper);
  extra->SetName("Extra");

  TKarvonaDuplicator duplicator;
  auto* copy = static_cast<TWithHelper*>(duplicator.Duplicate(source, FHolder.get(), {}));
  EXPECT_EQ(copy->FinishedFrom, source);
  // One helper, the copy's own, holding a copy of what the source's held.
  ASSERT_EQ(copy->ComponentCount(), 1);
  EXPECT_EQ(copy->Components(0), copy->Helper);
  EXPECT_NE(copy->Helper, source->Helper);
  EXPECT_EQ(duplicator.FindCopy(source->Helper), copy->Helper);
  ASSERT_EQ(copy->Helper->ComponentCount(), 1);
  EXPECT_EQ(copy->Helper->Components(0)->Name(), "Extra");
}

TEST_F(KarvonaDuplicator, IgnoredClassesAreSharedAndWalkedNoFurther)
{
  auto* top = new TDummy(FRoot.get());
  auto* material = new TColorMaterialSource(top);
  new TDummy(material); // owned by the material: never visited

  TLogCapture log;
  TKarvonaDuplicator duplicator;
  TComponent* copy = duplicator.Duplicate(top, FHolder.get(), {TDuplicationFlag::dfIgnoreMaterials});
  EXPECT_EQ(copy->ComponentCount(), 0);
  EXPECT_EQ(duplicator.FindCopy(material), material);
  EXPECT_EQ(material->Owner(), top);
  EXPECT_TRUE(duplicator.ClassIgnored(TColorMaterialSource::StaticClassInfo()));
  EXPECT_FALSE(duplicator.ClassIgnored(TDummy::StaticClassInfo()));
  EXPECT_EQ(duplicator.ObjectMap().Count(), 2);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"<WARNING> [RawDuplicate] Class ignored for duplication TColorMaterialSource"}));

  // Without the flag the material is copied like anything else.
  TKarvonaDuplicator plain;
  TComponent* full = plain.Duplicate(top, FHolder.get(), {TDuplicationFlag::dfAsReference});
  ASSERT_EQ(full->ComponentCount(), 1);
  EXPECT_NE(full->Components(0), material);
  EXPECT_EQ(full->Components(0)->ComponentCount(), 1);
}

TEST_F(KarvonaDuplicator, ParentsFollowTheCopies)
{
  auto* top = new TDummy(FRoot.get());
  top->SetName("Top");
  auto* scene = new TDummy(FRoot.get());
  top->SetParent(scene);
  // Owned by top, parented to a sibling copied later: resolved at the end.
  auto* early = new TDummy(top);
  early->SetName("Early");
  auto* late = new TDummy(top);
  late->SetName("Late");
  early->SetParent(late);
  // Parented to a sibling copied earlier: parented at once.
  auto* after = new TDummy(top);
  after->SetName("After");
  after->SetParent(late);

  TLogCapture log;
  TKarvonaDuplicator duplicator;
  auto* copy = static_cast<TDummy*>(duplicator.Duplicate(top, FHolder.get(), {}));
  auto* earlyCopy = static_cast<TDummy*>(duplicator.FindCopy(early));
  auto* lateCopy = static_cast<TDummy*>(duplicator.FindCopy(late));
  EXPECT_EQ(earlyCopy->Parent(), lateCopy);
  EXPECT_EQ(static_cast<TDummy*>(duplicator.FindCopy(after))->Parent(), lateCopy);
  EXPECT_EQ(copy->Parent(), nullptr);
  EXPECT_EQ(early->Parent(), late) << "the source keeps its parents";
  EXPECT_EQ(CountLines(log.Lines(), "<WARNING> failed to resolve parent object - duplicated object not found for TDummy.Top"),
            1u);
}

// A copy whose reference waits for a sibling copied later (a late
// resolve), and OnDuplicate freeing the waiting copy or the source it waits
// for before that sibling is copied: the wait is dropped, not carried out
// into freed memory, and the copy of the whole is whole.
TEST_F(KarvonaDuplicator, ALateReferenceAHandlerFreedAnEndOfIsDropped)
{
  const struct
  {
    const char* Name;
    bool FreeCopy, FreeTarget;
  } rows[] = {
    {"nothing freed: the reference reaches the later copy", false, false},
    {"the waiting copy freed", true, false},
    {"the source waited for freed before its copy", false, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    auto* top = new TDummy(FRoot.get());
    auto* waiting = new TWithHelper(top);
    waiting->SetName("Waiting");
    auto* later = new TDummy(top);
    later->SetName("Later");
    waiting->Helper = later;
    TKarvonaDuplicator duplicator;
    TGuarded<TComponent> waitingCopy;
    duplicator.OnDuplicate = [&](TComponent* source, TComponent* clone, TKarvonaDuplicator*) {
      if (source != waiting)
        return;
      waitingCopy = clone;
      if (row.FreeCopy)
        clone->Free();
      if (row.FreeTarget)
        later->Free();
    };
    TComponent* copy = duplicator.Duplicate(top, FHolder.get(), {});
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<bool>(waitingCopy), !row.FreeCopy);
    EXPECT_EQ(copy->ComponentCount(), 2 - (row.FreeCopy ? 1 : 0) - (row.FreeTarget ? 1 : 0));
    if (!row.FreeCopy)
    {
      auto* resolved = static_cast<TWithHelper*>(waitingCopy.Get());
      if (row.FreeTarget)
      {
        EXPECT_EQ(resolved->Helper->Owner(), resolved) << "the copy keeps its own helper";
      }
      else
      {
        EXPECT_EQ(resolved->Helper, duplicator.FindCopy(later));
      }
    }
    // The ordinary way: the copy copies again.
    TKarvonaDuplicator again;
    EXPECT_NE(again.Duplicate(copy, FHolder.get(), {}), nullptr);
    top->Free();
  }
}

TEST_F(KarvonaDuplicator, ObjectsCopiedBeforeAreNotCopiedAgain)
{
  auto* top = new TDummy(FRoot.get());
  top->SetName("Top");
  TKarvonaDuplicator duplicator;
  TComponent* first = duplicator.Duplicate(top, FHolder.get(), {});
  TLogCapture log;
  EXPECT_EQ(duplicator.Duplicate(top, FHolder.get(), {}), first);
  EXPECT_EQ(CountLines(log.Lines(), "<WARNING> [RawDuplicate] Component already duplicated TDummy.Top"), 1u);
  EXPECT_THROW(duplicator.AddObjectMap(top, first), EListError);
  EXPECT_EQ(FHolder->ComponentCount(), 1);

  // The warning goes to the log's sink, a game's code: a sink that frees
  // the copy leaves the duplicate with none.
  const TGuarded<TComponent> going(first);
  const TLogSink previous = Log.SetSink([&](const std::string&) {
    if (going)
      going->Free();
  });
  EXPECT_EQ(duplicator.Duplicate(top, FHolder.get(), {}), nullptr);
  (void)Log.SetSink(previous);
  EXPECT_FALSE(going);
  EXPECT_EQ(FHolder->ComponentCount(), 0);
}

TEST_F(KarvonaDuplicator, CopyIntoTheSourceItselfEnds)
{
  auto* top = new TDummy(FRoot.get());
  top->SetName("Top");
  new TDummy(top);
  TKarvonaDuplicator duplicator;
  TComponent* copy = duplicator.Duplicate(top, top, {});
  EXPECT_EQ(copy->Owner(), top);
  EXPECT_EQ(top->ComponentCount(), 2);
  EXPECT_EQ(copy->ComponentCount(), 1);
  EXPECT_THROW(duplicator.Duplicate(top, nullptr, {}), EArgumentException);
}

TEST_F(KarvonaDuplicator, OnDuplicateSeesEveryCopy)
{
  auto* top = new TDummy(FRoot.get());
  new TDummy(top);
  new TDummy(top);
  TKarvonaDuplicator duplicator;
  std::vector<std::pair<TComponent*, TComponent*>> seen;
  duplicator.OnDuplicate = [&](TComponent* source, TComponent* clone, TKarvonaDuplicator* d) {
    EXPECT_EQ(d, &duplicator);
    seen.emplace_back(source, clone);
  };
  TComponent* copy = duplicator.Duplicate(top, FHolder.get(), {});
  ASSERT_EQ(seen.size(), 3u);
  // Owned components finish before their owner.
  EXPECT_EQ(seen[0].first, top->Components(0));
  EXPECT_EQ(seen[2], std::make_pair(static_cast<TComponent*>(top), copy));
}
} // namespace

namespace
{
// OnDuplicate, at the first copy it hears of, doing what a game may do: the
// duplication goes on with what lives and answers the copy, or null once
// the copy of the whole or the duplicator went.
TEST_F(KarvonaDuplicator, OnDuplicateTimesEveryMove)
{
  struct TRow
  {
    const char* Name;
    bool CopyGoes;
    std::function<void(std::unique_ptr<TKarvonaDuplicator>&, TComponent* source, TComponent* clone)> Move;
  };
  const std::vector<TRow> rows = {
    {"free the copy", false, [](auto&, TComponent*, TComponent* clone) { clone->Free(); }},
    {"free its source", false, [](auto&, TComponent* source, TComponent*) { source->Free(); }},
    {"free a source not copied yet", false,
     [](auto&, TComponent* source, TComponent*) { source->Owner()->Components(1)->Free(); }},
    {"free the owner of the copies", true, [this](auto&, TComponent*, TComponent*) { FHolder.reset(); }},
    {"free the duplicator", true, [](auto& d, TComponent*, TComponent*) { d.reset(); }},
    {"clear the copy's owner", false,
     [](auto&, TComponent*, TComponent* clone) {
       TComponent* owner = clone->Owner();
       while (owner->ComponentCount() > 0)
         owner->Components(0)->Free();
     }},
    {"duplicate again", false,
     [this](auto& d, TComponent* source, TComponent*) {
       d->Duplicate(source->Owner()->Components(1), FHolder.get(), {});
     }},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    auto* top = new TDummy(FRoot.get());
    for (int i = 0; i < 3; ++i)
      new TDummy(top);
    auto duplicator = std::make_unique<TKarvonaDuplicator>();
    bool done = false;
    duplicator->OnDuplicate = [&, heard = std::string("x")](TComponent* source, TComponent* clone, TKarvonaDuplicator*) {
      if (std::exchange(done, true))
        return;
      row.Move(duplicator, source, clone);
      EXPECT_EQ(heard, "x");
    };
    TComponent* copy = duplicator->Duplicate(top, FHolder.get(), {});
    EXPECT_TRUE(done);
    if (row.CopyGoes)
    {
      EXPECT_EQ(copy, nullptr);
    }
    else
    {
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->Owner(), FHolder.get());
      for (int i = 0; i < copy->ComponentCount(); ++i)
        EXPECT_EQ(copy->Components(i)->Owner(), copy);
    }
    if (!FHolder)
      FHolder.reset(new TComponent(nullptr));
    top->Free();
  }
}
// A copy's part assigned from its source's (a position) tells the copy's
// handler, which may free the copy, its owner, the source, the source's
// owner or the duplicator, or raise: the copy of the fields stops there and
// the duplication goes on with what lives.
TEST_F(KarvonaDuplicator, ACopiedPartsHandlerTimesEveryMove)
{
  struct TWorld
  {
    std::unique_ptr<TKarvonaDuplicator> Duplicator = std::make_unique<TKarvonaDuplicator>();
    TGuarded<TComponent> Holder{new TComponent(nullptr)};
    TGuarded<TComponent> Top;
    TGuarded<TComponent> Source;
    ~TWorld()
    {
      for (TComponent* left : {Top.Get(), Holder.Get()})
        if (left != nullptr)
          left->Free();
    }
  };
  const struct
  {
    const char* Name;
    std::function<void(TWorld&, THearsItsMoves* copy)> Move;
    bool Raises = false;
  } rows[] = {
    {"free the copy", [](TWorld&, THearsItsMoves* copy) { copy->Free(); }},
    {"free the copy's owner", [](TWorld&, THearsItsMoves* copy) { copy->Owner()->Free(); }},
    {"free the source", [](TWorld& w, THearsItsMoves*) { w.Source->Free(); }},
    {"free the source's owner", [](TWorld& w, THearsItsMoves*) { w.Top->Free(); }},
    {"free the duplicator", [](TWorld& w, THearsItsMoves*) { w.Duplicator.reset(); }},
    {"raise", [](TWorld&, THearsItsMoves*) { throw Exception("raised"); }, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    TWorld world;
    world.Top = new TDummy(FRoot.get());
    auto* source = new THearsItsMoves(world.Top.Get());
    source->Position().SetPoint({1, 2, 3});
    new TDummy(world.Top.Get()); // copied after the source
    world.Source = source;
    int heard = 0;
    THearsItsMoves::Moved = [&](THearsItsMoves* moved) {
      if (moved != world.Source.Get() && heard++ == 0)
        row.Move(world, moved);
    };
    TComponent* copy = nullptr;
    if (row.Raises)
      EXPECT_THROW(world.Duplicator->Duplicate(world.Top.Get(), world.Holder.Get(), {}), Exception);
    else
      copy = world.Duplicator->Duplicate(world.Top.Get(), world.Holder.Get(), {});
    THearsItsMoves::Moved = nullptr;
    EXPECT_EQ(heard, 1);
    if (copy != nullptr)
    {
      EXPECT_EQ(copy->Owner(), world.Holder.Get());
    }
  }
}

// A copy freed while it is being made (by its new owner's handler) makes
// the duplication raise EComponentError, and OnDuplicate's raise at a part
// goes on to the caller: the copies made up to then stay with their new
// owners, whole, the duplicator hands out none that went, and the source is
// untouched.
TEST_F(KarvonaDuplicator, ACopyThatCannotBeFinishedRaisesAndKeepsWhatWasMade)
{
  enum TWhere { IntoAFreeingOwner, PartIntoAFreeingWhole, OnDuplicateOfAPartRaises };
  const struct
  {
    const char* Name;
    TWhere Where;
    // What the holder keeps: the copy of the whole, and how many parts it has.
    int Kept;
    int KeptParts;
  } rows[] = {{"the copy of the whole freed as it is made", IntoAFreeingOwner, 0, 0},
              {"the copy of a part freed as it is made", PartIntoAFreeingWhole, 1, 0},
              {"OnDuplicate of a part raises", OnDuplicateOfAPartRaises, 1, 1}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    auto* top = row.Where == PartIntoAFreeingWhole ? new TFreesWhatJoins(FRoot.get()) : new TDummy(FRoot.get());
    for (int i = 0; i < 3; ++i)
      new TDummy(top);
    TObjectPtr<TComponent> holder(row.Where == IntoAFreeingOwner ? new TFreesWhatJoins(nullptr)
                                                                 : new TComponent(nullptr));
    TKarvonaDuplicator duplicator;
    if (row.Where == OnDuplicateOfAPartRaises)
    {
      duplicator.OnDuplicate = [top](TComponent* source, TComponent*, TKarvonaDuplicator*) {
        if (source != top)
          throw EComponentError("refused by the game");
      };
      EXPECT_THROW(duplicator.Duplicate(top, holder.get(), {}), EComponentError);
    }
    else
    {
      TFreesWhatJoins::Armed = true;
      try
      {
        duplicator.Duplicate(top, holder.get(), {});
        ADD_FAILURE() << "no exception";
      }
      catch (const EComponentError& e)
      {
        EXPECT_EQ(e.Message(), "The component was freed while it was being created");
      }
      TFreesWhatJoins::Armed = false;
    }
    ASSERT_EQ(holder->ComponentCount(), row.Kept);
    EXPECT_EQ(duplicator.FindCopy(top), row.Kept ? holder->Components(0) : nullptr);
    if (row.Kept)
    {
      EXPECT_EQ(holder->Components(0)->ComponentCount(), row.KeptParts);
      // The kept copy is whole: it takes new parts and goes with its holder.
      new TDummy(holder->Components(0));
    }
    EXPECT_EQ(top->ComponentCount(), 3);
    top->Free();
  }
}
} // namespace
