// The table of handler moves: for every event a room fires, a handler that
// frees the sender, frees its owner or parent, frees a sibling, stops or
// restarts the sender, clears the container it sits in, or raises. Each row
// builds a fresh world, fires the event the ordinary way and checks that what
// was freed reads nil and the rest lives on (a raise reaches the caller and
// frees nothing); then fires again, which must be harmless.
#pragma once

#include "platform/fmx/Component.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace HandlerMoves
{
enum class TMove { FreeSender, FreeOwner, FreeSibling, Stop, Restart, ClearContainer, Raise };

// What the raise move throws: the caller of the engine must see it.
struct EHandlerRaised : std::runtime_error
{
  EHandlerRaised() : std::runtime_error("raised by a handler") {}
};

// A handler's body that raises, for tables of their own.
inline void RaiseFromHandler()
{
  throw EHandlerRaised();
}

inline const char* NameOf(TMove move)
{
  switch (move)
  {
  case TMove::FreeSender:
    return "free the sender";
  case TMove::FreeOwner:
    return "free its owner or parent";
  case TMove::FreeSibling:
    return "free a sibling";
  case TMove::Stop:
    return "stop the sender";
  case TMove::Restart:
    return "restart the sender";
  case TMove::ClearContainer:
    return "clear the container";
  case TMove::Raise:
    return "raise";
  }
  return "?";
}

using TMoveAction = std::function<void()>;

// One row's world. Owner owns the sender and the sibling (and is the
// container the last move clears).
struct TWorld
{
  TWorld(TComponent* sender, TComponent* owner, TComponent* sibling) : Sender(sender), Owner(owner), Sibling(sibling)
  {
  }

  TComponent* Sender = nullptr;
  TComponent* Owner = nullptr;
  TComponent* Sibling = nullptr;
  // Installs the handler under test; it runs the action.
  std::function<void(TMoveAction)> Handle;
  // Fires the event the ordinary way; harmless once things are gone.
  std::function<void()> Fire;
  // Empty for a sender that has nothing to stop.
  std::function<void()> Stop, Restart;
  std::function<bool()> Running;
  // Firing frees the sender itself (a destroy event).
  bool FiringFreesSender = false;
  // False where a restart from the handler does not hold: a switch under
  // way wins, or the call that fired stops the sender after it.
  bool RestartWins = true;
  // After a raise reached the caller: checks that the engine was left as
  // though the handler had returned (a flag cleared, nothing half-applied).
  std::function<void()> Whole;
};

struct TRoom
{
  std::string Event;
  std::function<TWorld()> Make;
};

// The top owner of a row's components; a handler may free it.
class TRootHolder
{
public:
  TRootHolder() { Renew(); }
  ~TRootHolder() { Reset(); }
  TRootHolder(const TRootHolder&) = delete;
  TRootHolder& operator=(const TRootHolder&) = delete;

  TComponent* Get() const { return FRoot.Get(); }
  void Reset()
  {
    if (TComponent* root = FRoot.Get())
      root->Free();
    FRoot.Reset();
  }
  void Renew()
  {
    Reset();
    FRoot = new TComponent(nullptr);
  }

private:
  TGuarded<TComponent> FRoot;
};

inline TMoveAction ActionOf(TMove move, const TWorld& world)
{
  const TGuarded<TComponent> sender(world.Sender), owner(world.Owner), sibling(world.Sibling);
  const auto free = [](const TGuarded<TComponent>& target) {
    return [target] {
      if (target)
        target->Free();
    };
  };
  switch (move)
  {
  case TMove::FreeSender:
    return free(sender);
  case TMove::FreeOwner:
    return free(owner);
  case TMove::FreeSibling:
    return free(sibling);
  case TMove::Stop:
    return world.Stop;
  case TMove::Restart:
    return world.Restart;
  case TMove::ClearContainer:
    return [owner] {
      while (owner && owner->ComponentCount() > 0)
        owner->Components(owner->ComponentCount() - 1)->Free();
    };
  case TMove::Raise:
    return RaiseFromHandler;
  }
  return {};
}

// Runs every room times every move; renew gives the next row a clean top
// owner (and frees what the row left).
inline void RunRooms(const std::vector<TRoom>& rooms, const std::function<void()>& renew)
{
  const TMove moves[] = {TMove::FreeSender, TMove::FreeOwner,      TMove::FreeSibling, TMove::Stop,
                         TMove::Restart,    TMove::ClearContainer, TMove::Raise};
  for (const TRoom& room : rooms)
    for (TMove move : moves)
    {
      renew();
      TWorld world = room.Make();
      if ((move == TMove::Stop || move == TMove::Restart) && !world.Stop)
        continue;
      SCOPED_TRACE(room.Event + ": " + NameOf(move));
      const TGuarded<TComponent> sender(world.Sender), owner(world.Owner), sibling(world.Sibling);
      int calls = 0;
      const TMoveAction action = ActionOf(move, world);
      world.Handle([&calls, action] {
        if (calls++ == 0)
          action();
      });
      if (move == TMove::Raise)
        EXPECT_THROW(world.Fire(), EHandlerRaised) << "the raise did not reach the caller";
      else
        world.Fire();
      EXPECT_GE(calls, 1) << "the event was not fired";
      switch (move)
      {
      case TMove::FreeSender:
        EXPECT_FALSE(sender);
        EXPECT_TRUE(owner);
        EXPECT_TRUE(sibling);
        break;
      case TMove::FreeOwner:
        EXPECT_FALSE(sender);
        EXPECT_FALSE(owner);
        break;
      case TMove::FreeSibling:
        EXPECT_EQ(static_cast<bool>(sender), !world.FiringFreesSender);
        EXPECT_FALSE(sibling);
        break;
      case TMove::Stop:
        EXPECT_FALSE(world.Running());
        break;
      case TMove::Restart:
        EXPECT_EQ(world.Running(), world.RestartWins);
        break;
      case TMove::ClearContainer:
        EXPECT_FALSE(sender);
        EXPECT_FALSE(sibling);
        EXPECT_TRUE(owner);
        break;
      case TMove::Raise:
        EXPECT_EQ(static_cast<bool>(sender), !world.FiringFreesSender);
        EXPECT_TRUE(owner);
        EXPECT_TRUE(sibling);
        if (world.Whole)
          world.Whole();
        break;
      }
      world.Fire();
      // The handler counts into this scope: its holders go before it ends.
      renew();
    }
}
} // namespace HandlerMoves
