/*
 * Drives animations by hand through the shared animation timer and checks the exact sequence of
 * hooks and events they raise. The fixture hangs probe animations under a parent that can be
 * hidden; its tick helper adds to a running time and passes that to the timer's Step, and what the
 * step causes lands in a text log the tests compare. Since the timer is one shared instance, an
 * animation left running would be advanced by later blocks too, so blocks end or free theirs
 * before the next begins. Easing curves are checked as plain functions, and a final table lets
 * handlers free or restart animations during a step.
 */
#include "platform/fmx/Animation.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Position3D.h"
#include "platform/fmx/ValueTypes.h"
#include "tests/support/ManualClockScope.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A parent that can be hidden.
class TShowable : public TFmxObject, public IControl
{
public:
  using TFmxObject::TFmxObject;
  // Hiding is a plain assignment to the flag with no notification, so an animation finds out only
  // when it asks, at Start or on a tick.
  bool Visible() const override { return shown; }
  bool shown = true;
};

// Records hooks and events as "name@time".
class TProbeAnimation : public TAnimation
{
public:
  using TAnimation::TAnimation;
  // Holds the hooks below and the events that Make attaches, in call order, so one comparison
  // checks their order as well.
  std::vector<std::string> log;

  void FirstFrame() override { log.push_back("first@" + Time()); }
  void ProcessAnimation() override { log.push_back("process@" + Time()); }
  // Keeps the first four characters of six decimals: 0.25 gives "0.25", and 0.0005 gives "0.00".
  // It cuts rather than rounds, which suits the quarter-second ticks because they are exact in
  // binary.
  std::string Time() const { return std::to_string(CurrentTime()).substr(0, 4); }
};

class AnimationFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The timer outlives each test, so both its enabled flag and its last time are put into a
    // known state here.
    timer.SetEnabled(true);
    timer.Step(0); // the last time becomes 0
    root.reset(new TRootObject(nullptr));
    parent = new TShowable(root.get());
    parent->SetParent(root.get());
  }
  void TearDown() override { root.reset(); }

  // Returns an animation that is set up but not started. The suffixes record Running() at the
  // moment of the event: " stopped" marks an OnProcess raised after the flag was cleared, and "
  // running" an OnFinish raised before that.
  TProbeAnimation* Make(float duration)
  {
    auto* a = new TProbeAnimation(root.get());
    a->SetParent(parent);
    a->SetDuration(duration);
    a->OnProcess = [a](TObject*) { a->log.push_back("OnProcess@" + a->Time() + (a->Running() ? "" : " stopped")); };
    a->OnFinish = [a](TObject*) { a->log.push_back(std::string("OnFinish") + (a->Running() ? " running" : "")); };
    return a;
  }
  // Steps the animation timer n times by dt seconds.
  void Ticks(int n, double dt)
  {
    // The timer takes absolute times, so the sum carries on across calls and across the blocks of
    // one test.
    for (int i = 0; i < n; ++i)
    {
      now += dt;
      timer.Step(now);
    }
  }
  // Matches only at the start of a line and by case: "On" selects OnProcess and OnFinish but
  // leaves out the hooks "first" and "process".
  std::vector<std::string> Events(const TProbeAnimation* a, const std::string& prefix)
  {
    std::vector<std::string> out;
    for (const auto& line : a->log)
      if (line.rfind(prefix, 0) == 0)
        out.push_back(line);
    return out;
  }

  // Declared first: the animation timer below creates its step timer on the
  // clock in place when it is first used.
  TManualClockScope clock;
  TAnimationTimer& timer = TAnimationTimer::Instance();
  TObjectPtr<TRootObject> root;
  TShowable* parent = nullptr;
  // Starts at 0 in each test, matching the Step(0) in SetUp, so the first tick has a delta of
  // exactly dt.
  double now = 0;
};

using Animation = AnimationFixture;
using Strings = std::vector<std::string>;
} // namespace

TEST_F(Animation, Runs)
{
  {
    SCOPED_TRACE("1.0 s in ticks of 0.25 s");
    auto* a = Make(1.0f);
    a->Start();
    // Start logs 0.00 itself and four ticks reach 1.00; the two ticks left over must add nothing.
    Ticks(6, 0.25);
    EXPECT_EQ(Events(a, "OnProcess"), (Strings{"OnProcess@0.00", "OnProcess@0.25", "OnProcess@0.50",
                                               "OnProcess@0.75", "OnProcess@1.00 stopped"}));
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(Events(a, "OnFinish"), (Strings{"OnFinish"}));
    EXPECT_TRUE(timer.Animations().empty());
  }
  {
    SCOPED_TRACE("Loop wraps from 1.0 to 0 and never finishes");
    auto* a = Make(1.0f);
    a->SetLoop(true);
    a->Start();
    Ticks(10, 0.25);
    // Entry 0 comes from Start and entries 1 to 3 are 0.25 to 0.75, so entry 4 is the fourth tick,
    // which shows 0.00 in place of 1.00.
    EXPECT_EQ(Events(a, "OnProcess")[4], "OnProcess@0.00");
    EXPECT_TRUE(a->Running());
    EXPECT_TRUE(Events(a, "OnFinish").empty());
    a->Free();
    EXPECT_TRUE(timer.Animations().empty());
  }
  {
    SCOPED_TRACE("AutoReverse without Loop runs there and back");
    auto* a = Make(1.0f);
    a->SetAutoReverse(true);
    a->Start();
    // Four ticks up and four down complete the run; the ninth must add nothing.
    Ticks(9, 0.25);
    EXPECT_EQ(Events(a, "OnProcess"),
              (Strings{"OnProcess@0.00", "OnProcess@0.25", "OnProcess@0.50", "OnProcess@0.75", "OnProcess@1.00",
                       "OnProcess@0.75", "OnProcess@0.50", "OnProcess@0.25", "OnProcess@0.00 stopped"}));
    EXPECT_EQ(Events(a, "OnFinish").size(), 1u);
    // The way back must not leave the direction reversed, or the next Start would run from the
    // end.
    EXPECT_FALSE(a->Inverse());
  }
  {
    SCOPED_TRACE("Delay 0.5");
    auto* a = Make(1.0f);
    a->SetDelay(0.5f);
    a->Start();
    EXPECT_TRUE(a->log.empty());
    Ticks(1, 0.25);
    EXPECT_TRUE(a->log.empty());
    EXPECT_EQ(a->NormalizedTime(), 0.0f);
    // The two ticks use up the delay exactly, and the animation then begins at 0.00 instead of
    // moving on within that tick.
    Ticks(1, 0.25);
    EXPECT_EQ(a->log, (Strings{"first@0.00", "process@0.00", "OnProcess@0.00"}));
  }
}

TEST_F(Animation, JumpsToTheEnd)
{
  struct Case
  {
    const char* name;
    float duration;
    // False takes the parent off the root, which leaves the animation in a tree without one.
    bool rooted;
    bool inverse;
    const char* end;
  };
  const Case cases[] = {
    {"Duration 0.0005", 0.0005f, true, false, "OnProcess@0.00 stopped"},
    {"no root", 1.0f, false, false, "OnProcess@1.00 stopped"},
    {"no root, inverse", 1.0f, false, true, "OnProcess@0.00 stopped"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto* a = Make(c.duration);
    a->SetInverse(c.inverse);
    if (!c.rooted)
      parent->SetParent(nullptr);
    a->Start();
    // No tick has been given: Start alone must raise one OnProcess at the end position and then
    // OnFinish.
    EXPECT_EQ(Events(a, "On"), (Strings{c.end, "OnFinish"}));
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(a->Duration(), c.duration);
    EXPECT_TRUE(timer.Animations().empty());
    // The parent is shared by the cases, so it goes back under the root for the next one.
    parent->SetParent(root.get());
  }
}

TEST_F(Animation, Control)
{
  {
    SCOPED_TRACE("invisible parent: Start does nothing");
    auto* a = Make(1.0f);
    parent->shown = false;
    a->Start();
    EXPECT_TRUE(a->log.empty());
    EXPECT_FALSE(a->Running());
    parent->shown = true;
  }
  {
    SCOPED_TRACE("a running animation whose parent turns invisible stops on the next tick");
    auto* a = Make(1.0f);
    a->Start();
    parent->shown = false;
    // Hiding the parent does not stop the animation by itself; the check happens in the step.
    Ticks(1, 0.25);
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(Events(a, "OnFinish").size(), 1u);
    parent->shown = true;
  }
  {
    SCOPED_TRACE("Stop while running");
    for (bool inverse : {false, true})
    {
      auto* a = Make(1.0f);
      a->SetInverse(inverse);
      a->Start();
      Ticks(1, 0.25);
      a->log.clear();
      a->Stop();
      const std::string end = inverse ? "0.00" : "1.00";
      // Stop jumps to the end of the direction in use, whatever time has passed. The missing "
      // stopped" shows that the animation still counts as running during this last OnProcess,
      // unlike at a natural end; by OnFinish it no longer does.
      EXPECT_EQ(a->log, (Strings{"process@" + end, "OnProcess@" + end, "OnFinish"}));
      EXPECT_TRUE(timer.Animations().empty());
      a->Stop(); // not running: nothing
      EXPECT_EQ(a->log.size(), 3u);
    }
  }
  {
    SCOPED_TRACE("Enabled := True twice starts once; while loading nothing happens");
    auto* a = Make(1.0f);
    a->SetEnabled(true);
    a->SetEnabled(true);
    EXPECT_EQ(Events(a, "first"), (Strings{"first@0.00"}));
    EXPECT_TRUE(a->Running());
    a->SetEnabled(false);
    EXPECT_FALSE(a->Running());
    auto* b = Make(1.0f);
    // While loading, the flag is stored but nothing starts, so Enabled and Running differ.
    b->Loading();
    b->SetEnabled(true);
    EXPECT_TRUE(b->Enabled());
    EXPECT_FALSE(b->Running());
    EXPECT_TRUE(b->log.empty());
  }
  {
    SCOPED_TRACE("Pause: ticks change nothing");
    auto* a = Make(1.0f);
    a->Start();
    a->SetPause(true);
    a->log.clear();
    Ticks(3, 0.25);
    EXPECT_TRUE(a->log.empty());
    EXPECT_EQ(a->CurrentTime(), 0.0f);
    a->Free();
  }
  {
    SCOPED_TRACE("animation timer disabled: Start stops the animation at once");
    auto* a = Make(1.0f);
    // Enabled again before the checks, because the setting would otherwise carry over into later
    // blocks.
    timer.SetEnabled(false);
    a->Start();
    timer.SetEnabled(true);
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(Events(a, "OnFinish").size(), 1u);
    EXPECT_TRUE(timer.Animations().empty());
  }
}

TEST_F(Animation, TimerStep)
{
  {
    SCOPED_TRACE("walks from last to first; a finishing animation makes no other skip");
    std::vector<std::string> order;
    std::vector<TProbeAnimation*> all;
    for (const char* name : {"a", "b", "c"})
    {
      // With 0.2 s, c ends within the first tick of 0.25 s while a and b go on.
      auto* x = Make(name[0] == 'c' ? 0.2f : 1.0f);
      x->OnProcess = [&order, name](TObject*) { order.push_back(name); };
      x->Start();
      all.push_back(x);
    }
    // Start raises OnProcess too; those entries are dropped so that only the walk of the step
    // remains.
    order.clear();
    Ticks(1, 0.25); // c finishes during this step
    EXPECT_EQ(order, (Strings{"c", "b", "a"}));
    EXPECT_EQ(timer.Animations().size(), 2u);
    order.clear();
    Ticks(1, 0.25);
    EXPECT_EQ(order, (Strings{"b", "a"}));
    for (auto* x : all)
      x->Free();
  }
  {
    SCOPED_TRACE("\"caret\" ticks only at steps 12 and 24");
    auto* a = Make(100.0f);
    a->SetStyleName("Caret");
    std::vector<int> at;
    int step = 0;
    // Captures the loop counter by reference, so each entry is the number of the step being made.
    // The mixed-case style name above must match as well.
    a->OnProcess = [&](TObject*) { at.push_back(step); };
    a->Start();
    at.clear();
    for (step = 1; step <= 25; ++step)
      Ticks(1, 0.01);
    EXPECT_EQ(at, (std::vector<int>{12, 24}));
    a->Free();
  }
  {
    SCOPED_TRACE("a delta <= 0 does nothing");
    auto* a = Make(1.0f);
    a->Start();
    a->log.clear();
    timer.Step(now);
    timer.Step(now - 1);
    EXPECT_TRUE(a->log.empty());
    // A step back in time ticks nothing but is still recorded, so the next delta is measured from
    // the earlier time.
    EXPECT_EQ(timer.LastTime(), now - 1);
    EXPECT_EQ(timer.DeltaTime(), -1);
    a->Free();
  }
}

TEST_F(Animation, TimerRunsOnTheMainLoopEvery16Ms)
{
  auto* a = Make(1.0f);
  a->Start();
  // One millisecond before the interval is over nothing may fire. At 0.016 the step measures its
  // delta from the 0 set in SetUp.
  clock->SetNow(0.015);
  TTimerService::Instance().FireDueTimers();
  EXPECT_EQ(a->CurrentTime(), 0.0f);
  clock->SetNow(0.016);
  TTimerService::Instance().FireDueTimers();
  EXPECT_NEAR(a->CurrentTime(), 0.016, 1e-6);
  a->Free();
}

TEST(AnimationEasing, Curves)
{
  using I = TInterpolationType;
  using A = TAnimationType;
  // Walks the kinds by number, which relies on Bounce being the last enumerator.
  for (int kind = 0; kind <= static_cast<int>(I::Bounce); ++kind)
    for (A type : {A::In, A::Out, A::InOut})
    {
      EXPECT_NEAR(InterpolateEasing(0, I(kind), type), 0, 1e-9) << kind;
      EXPECT_NEAR(InterpolateEasing(1, I(kind), type), 1, 1e-9) << kind;
    }
  struct Case
  {
    I kind;
    A type;
    double t, expected;
  };
  // Values follow from the usual formulas: Cubic Out is 1 - 0.5^3 = 0.875, Quartic InOut at 0.25
  // is 8 * 0.25^4 = 0.03125, and Exponential In is 2^-5. Back is negative because it first swings
  // below the start.
  const Case cases[] = {
    {I::Linear, A::InOut, 0.3, 0.3},       {I::Quadratic, A::In, 0.5, 0.25},
    {I::Cubic, A::Out, 0.5, 0.875},        {I::Quartic, A::InOut, 0.25, 0.03125},
    {I::Sinusoidal, A::Out, 0.5, 0.70710678}, {I::Bounce, A::Out, 0.5, 0.765625},
    {I::Back, A::In, 0.5, -0.0876975},     {I::Exponential, A::In, 0.5, 0.03125},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(InterpolateEasing(c.t, c.kind, c.type), c.expected, 1e-6) << static_cast<int>(c.kind);
}

namespace
{
// A property animation of its parent's Opacity that only resolves it.
class TPropertyProbe : public TCustomPropertyAnimation
{
public:
  using TCustomPropertyAnimation::TCustomPropertyAnimation;
  void ProcessAnimation() override { FindProperty(); }
};
} // namespace

// Any handler may free or restart its own animation or another one: what a
// handler freed gets no more events and is not touched, the others tick
// once a step.
TEST_F(Animation, HandlersMayFreeOrRestartAnimations)
{
  auto* target = new TDummy(root.get());
  target->SetParent(root.get());
  Strings log;
  // Maps a name to its animation, or to null once a handler has freed it.
  std::map<std::string, TPropertyProbe*> live;
  const auto make = [&](const std::string& name, float duration) {
    auto* x = new TPropertyProbe(root.get());
    x->SetParent(target);
    x->SetPropertyName("Opacity");
    x->SetDuration(duration);
    x->OnProcess = [&log, name](TObject*) { log.push_back(name + ".process"); };
    x->OnFinish = [&log, name](TObject*) { log.push_back(name + ".finish"); };
    live[name] = x;
    return x;
  };
  // Frees the animation once; the handler goes on with its own captures.
  const auto freeing = [&](const std::string& name, const std::string& victim) {
    return [&log, &live, name, victim](TObject*) {
      // The entry is cleared before Free, so a handler that runs again, as c does on its second
      // tick, only logs and frees nothing twice.
      if (TPropertyProbe* x = std::exchange(live[victim], nullptr))
        x->Free();
      log.push_back(name + " freed " + victim);
    };
  };
  struct TRow
  {
    const char* name;
    std::function<void()> act;
    Strings log;
    std::string alive;
  };
  // The actions capture by reference and look animations up when they run, after the loop below
  // has made a fresh a, b and c. Ticks walk c, b, a.
  const TRow rows[] = {
    {"OnFinish frees its animation, reached through Stop",
     [&] {
       live["a"]->OnFinish = freeing("a", "a");
       live["a"]->Stop();
     },
     {"a.process", "a freed a"}, "bc"},
    {"OnProcess frees its animation on a tick",
     [&] {
       live["a"]->OnProcess = freeing("a", "a");
       Ticks(2, 0.25);
     },
     {"c.process", "b.process", "a freed a", "c.process", "b.process"}, "bc"},
    {"OnFinish frees its animation at its end",
     [&] {
       live["b"]->SetDuration(0.2f);
       live["b"]->OnFinish = freeing("b", "b");
       Ticks(2, 0.25);
     },
     {"c.process", "b.process", "b freed b", "a.process", "c.process", "a.process"}, "ac"},
    {"OnProcess frees an animation not yet ticked",
     [&] {
       live["c"]->OnProcess = freeing("c", "a");
       Ticks(2, 0.25);
     },
     {"c freed a", "b.process", "c freed a", "b.process"}, "bc"},
    {"OnFinish frees an animation not yet ticked",
     [&] {
       live["b"]->SetDuration(0.2f);
       live["b"]->OnFinish = freeing("b", "a");
       Ticks(1, 0.25);
     },
     {"c.process", "b.process", "b freed a"}, "bc"},
    {"OnProcess frees its animation as it starts",
     [&] {
       TPropertyProbe* a = make("d", 1.0f);
       a->OnProcess = freeing("d", "d");
       // Start raises OnProcess at once, so d is gone when Start returns and the local pointer
       // must not be used again.
       a->Start();
       Ticks(1, 0.25);
     },
     {"d freed d", "c.process", "b.process", "a.process"}, "abc"},
    {"OnFinish starts its animation again, which keeps running on its property",
     [&] {
       TPropertyProbe* a = live["a"];
       a->OnFinish = [a](TObject*) { a->Start(); };
       // Start runs inside Stop here, so Stop must not clear the running state or the resolved
       // property after the handler returns.
       a->Stop();
       EXPECT_TRUE(a->Running());
       EXPECT_NE(a->Instance(), nullptr);
       log.clear();
     },
     {}, "abc"},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    live.clear();
    for (const char* name : {"a", "b", "c"})
      make(name, 1.0f)->Start();
    log.clear();
    row.act();
    EXPECT_EQ(log, row.log);
    std::string alive;
    // The map iterates in key order, so the survivors always spell their names alphabetically.
    for (const auto& [name, x] : live)
      if (x != nullptr)
      {
        alive += name;
        x->Free();
      }
    EXPECT_EQ(alive, row.alive);
  }
}
