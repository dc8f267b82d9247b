// A free asked for while a game's code runs inside an engine call takes the
// object out at once (it leaves its lists, guarded references read nil) and
// keeps its memory whole until a safe point, where it is destroyed once. A
// free outside every call out is immediate.
#include "platform/fmx/Application.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Component.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Lifetime.h"
#include "tests/support/FreeWays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
int GDestroyed = 0;

class TCounted : public TComponent
{
public:
  using TComponent::TComponent;
  ~TCounted() override { ++GDestroyed; }
  int Payload = 42;
};

// Runs game's code as an engine call does.
void InAHandler(const std::function<void()>& code)
{
  const TEvent<void()> handler = code;
  static_cast<void>(FireEvent({}, handler));
}

class DeferredFree : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ProcessDeferredFrees();
    GDestroyed = 0;
  }
};

TEST_F(DeferredFree, EveryWayOfFreeingInAHandlerTakesTheObjectOutAtOnceAndDestroysItAtTheSafePoint)
{
  for (const TFreeWay& way : FreeWays<TCounted>())
  {
    SCOPED_TRACE(way.Name);
    GDestroyed = 0;
    TObjectPtr<TComponent> owner(new TComponent(nullptr));
    auto* freed = new TCounted(owner.get());
    auto* sibling = new TCounted(owner.get());
    const TGuarded<TComponent> watch(freed);
    InAHandler([&] {
      way.Free(freed);
      // Out at once: guarded references read nil, its owner lists it no more.
      EXPECT_EQ(watch.Get(), nullptr);
      EXPECT_EQ(owner->ComponentCount(), 1);
      EXPECT_EQ(owner->Components(0), sibling);
      EXPECT_EQ(GDestroyed, 0);
    });
    // An engine call up the stack still reads it whole.
    EXPECT_EQ(GDestroyed, 0);
    EXPECT_EQ(freed->Payload, 42);
    EXPECT_EQ(deferred_free::Waiting(), 1u);
    ProcessDeferredFrees();
    EXPECT_EQ(GDestroyed, 1);
    EXPECT_EQ(deferred_free::Waiting(), 0u);
  }
}

TEST_F(DeferredFree, AnOwnersFreeOrAnOwningPointerInAHandlerWaitsForEveryPart)
{
  struct TCase
  {
    const char* Name;
    std::function<void(TObjectPtr<TComponent>&)> Free;
  };
  const TCase cases[] = {
    {"the owner's Free", [](TObjectPtr<TComponent>& owner) { owner.release()->Free(); }},
    {"the owning pointer's reset", [](TObjectPtr<TComponent>& owner) { owner.reset(); }},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    GDestroyed = 0;
    TObjectPtr<TComponent> owner(new TCounted(nullptr));
    auto* part = new TCounted(owner.get());
    const TGuarded<TComponent> watchPart(part);
    InAHandler([&] {
      c.Free(owner);
      EXPECT_EQ(watchPart.Get(), nullptr);
    });
    EXPECT_EQ(GDestroyed, 0);
    EXPECT_EQ(part->Payload, 42);
    ProcessDeferredFrees();
    EXPECT_EQ(GDestroyed, 2);
  }
}

TEST_F(DeferredFree, AWaitingObjectFreedAgainIsDestroyedOnce)
{
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  auto* freed = new TCounted(owner.get());
  InAHandler([&] {
    freed->Free();
    freed->Free();
    delete freed;
    // Its former owner goes too, outside the handler's own code path.
    owner.reset();
  });
  delete freed;
  ProcessDeferredFrees();
  EXPECT_EQ(GDestroyed, 1);
}

TEST_F(DeferredFree, ASafePointInsideAHandlerDestroysNothing)
{
  auto* freed = new TCounted(nullptr);
  InAHandler([&] {
    freed->Free();
    ProcessDeferredFrees();
    Application.ProcessMessages();
    EXPECT_EQ(GDestroyed, 0);
  });
  EXPECT_EQ(GDestroyed, 0);
  Application.ProcessMessages();
  EXPECT_EQ(GDestroyed, 1);
}

TEST_F(DeferredFree, AFreeOutsideEveryCallOutIsImmediate)
{
  for (const TFreeWay& way : FreeWays<TCounted>())
  {
    SCOPED_TRACE(way.Name);
    GDestroyed = 0;
    way.Free(new TCounted(nullptr));
    EXPECT_EQ(GDestroyed, 1);
    EXPECT_EQ(deferred_free::Waiting(), 0u);
  }
}

TEST_F(DeferredFree, WhatAWaitingComponentJoinedGoesWithIt)
{
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  auto* freed = new TCounted(owner.get());
  InAHandler([&] { freed->Free(); });
  // An engine call up the stack goes on with the detached component and
  // makes a part of it.
  new TCounted(freed);
  ProcessDeferredFrees();
  EXPECT_EQ(GDestroyed, 2);
}

TEST_F(DeferredFree, AGameFreeingFromHandlersFrameAfterFrameHoldsOneFramesWorth)
{
  std::size_t mostWaiting = 0;
  for (int frame = 0; frame < 1000; ++frame)
  {
    InAHandler([] {
      (new TCounted(nullptr))->Free();
      delete new TCounted(nullptr);
    });
    mostWaiting = std::max(mostWaiting, deferred_free::Waiting());
    Application.ProcessMessages();
  }
  EXPECT_EQ(mostWaiting, 2u);
  EXPECT_EQ(deferred_free::Waiting(), 0u);
  EXPECT_EQ(GDestroyed, 2000);
}

TEST_F(DeferredFree, AnObjectThatIsNoComponentWaitsToo)
{
  // A bitmap a game made: its handler's delete ends its lifetime at once.
  auto* bitmap = new TBitmap(4, 4);
  const TGuarded<TBitmap> watch(bitmap);
  InAHandler([&] {
    delete bitmap;
    EXPECT_EQ(watch.Get(), nullptr);
    delete bitmap;
  });
  EXPECT_EQ(bitmap->Width(), 4);
  EXPECT_EQ(deferred_free::Waiting(), 1u);
  ProcessDeferredFrees();
  EXPECT_EQ(deferred_free::Waiting(), 0u);

  // A definition shared by std::shared_ptr: the last reference dropped in a
  // handler.
  auto shared = std::shared_ptr<TObject>(new TCounted(nullptr));
  TObject* raw = shared.get();
  InAHandler([&] { shared.reset(); });
  EXPECT_EQ(GDestroyed, 0);
  EXPECT_TRUE(static_cast<TCounted*>(raw)->FreeWaits());
  ProcessDeferredFrees();
  EXPECT_EQ(GDestroyed, 1);
}

TEST_F(DeferredFree, AThreadsEndIsASafePoint)
{
  std::thread worker([] { InAHandler([] { (new TCounted(nullptr))->Free(); }); });
  worker.join();
  EXPECT_EQ(GDestroyed, 1);
}

class TSaysWhenDestroyed : public TComponent
{
public:
  using TComponent::TComponent;
  ~TSaysWhenDestroyed() override
  {
    std::fputs("destroyed at the program's end\n", stderr);
    std::fflush(stderr);
  }
};

TEST_F(DeferredFree, NothingWaitsPastTheProgramsEnd)
{
  EXPECT_EXIT(
    {
      InAHandler([] { (new TSaysWhenDestroyed(nullptr))->Free(); });
      std::exit(0);
    },
    ::testing::ExitedWithCode(0), "destroyed at the program's end");
}
} // namespace
