// A key animation's copy of another's keys and elements asks a callback for
// the copy of each element: a game's code, which may free the animation
// copied into, the source, an element not yet asked for or a copy it gave
// earlier, or raise. The copy stops where the animation or the source went,
// passes over what went, and holds nothing freed.
#include "lib/animation/Karvona.Animation.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/HandlerMoves.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
struct TWorld
{
  TGuarded<TComponent> Root{new TComponent(nullptr)};
  TGuarded<TComponent> E1{new TComponent(Root.Get())}, E2{new TComponent(Root.Get())};
  TGuarded<TComponent> C1{new TComponent(Root.Get())}, C2{new TComponent(Root.Get())};
  TGuarded<TPoint3DKeyAnimation> Source{new TPoint3DKeyAnimation(Root.Get())};
  TGuarded<TPoint3DKeyAnimation> Target{new TPoint3DKeyAnimation(Root.Get())};

  TWorld()
  {
    Source->AddElement(E1.Get(), true);
    Source->AddElement(E2.Get(), false);
    for (float time : {0.0f, 1.0f})
    {
      TPoint3DKeyAnimation::TKeyType* key = Source->AddKey(time);
      key->SetDefaultValue({time, 0, 0});
      key->SetValue(E1.Get(), {time, 1, 0});
      key->SetValue(E2.Get(), {time, 2, 0});
    }
  }
  ~TWorld()
  {
    if (Root)
      Root->Free();
  }

  // The target's elements and, per key, the elements its values name
  // ("*" for the value every element shares).
  std::string Outline() const
  {
    const auto name = [this](const TComponent* c) {
      return !c ? "*" : c == C1.Get() ? "c1" : c == C2.Get() ? "c2" : "?";
    };
    std::string text = "elements";
    for (const auto& pair : Target->Elements())
      text += std::string(" ") + name(pair.Key);
    for (const auto& key : Target->Keys())
    {
      text += " |";
      for (const auto& pair : key->Values())
        text += std::string(" ") + name(pair.Key);
    }
    return text;
  }
};
} // namespace

TEST(AnimationCopyCallbackMoves, ACopyCallbackTimesEveryMove)
{
  struct TRow
  {
    const char* Move;
    std::function<void(TWorld&)> Act; // at the callback's first call
    const char* Outline;              // empty: the target went
  };
  const TRow rows[] = {
    {"free the animation copied into", [](TWorld& w) { w.Target->Free(); }, ""},
    {"free the source", [](TWorld& w) { w.Source->Free(); }, "elements"},
    {"free an element not yet asked for", [](TWorld& w) { w.E2->Free(); },
     "elements c1 | * c1 | * c1"},
    {"free the copy it gives", [](TWorld& w) { w.C1->Free(); }, "elements c2 | * c2 | * c2"},
    {"nothing", [](TWorld&) {}, "elements c1 c2 | * c1 c2 | * c1 c2"},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Move);
    TWorld w;
    int calls = 0;
    const TPropertyKeyAnimation::TCopyOf copyOf = [&](TComponent* original) -> TComponent* {
      if (calls++ == 0)
        row.Act(w);
      return original == w.E1.Get() ? w.C1.Get() : original == w.E2.Get() ? w.C2.Get() : nullptr;
    };
    w.Target->CopyKeysAndElements(*w.Source, copyOf);
    if (*row.Outline == '\0')
    {
      EXPECT_FALSE(w.Target);
      continue;
    }
    ASSERT_TRUE(w.Target);
    EXPECT_EQ(w.Outline(), row.Outline);
  }

  // A raise reaches the caller and leaves the target as it was.
  TWorld w;
  EXPECT_THROW(w.Target->CopyKeysAndElements(
                 *w.Source, [](TComponent*) -> TComponent* { throw HandlerMoves::EHandlerRaised(); }),
               HandlerMoves::EHandlerRaised);
  EXPECT_EQ(w.Outline(), "elements");
}
