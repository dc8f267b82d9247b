// The moves a game makes from a handler, which the handler tables of the
// game utilities run against every event, and what each row checks last:
// a raised error reaches the caller, and what is left saves and loads back.
#pragma once

#include "platform/fmx/Object.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/StringStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

enum class Move
{
  FreeSender,
  FreeOwner,
  FreeSibling,
  FreeSystem,
  Restart,
  Redirect,
  Clear,
  Stop,
  Raise
};

struct THandlerMove
{
  const char* name;
  Move move;
  // Index into a table of actions laid out in this order.
  std::size_t Index() const { return static_cast<std::size_t>(move); }
};

inline constexpr std::array<THandlerMove, 9> kHandlerMoves{{{"free the sender", Move::FreeSender},
                                                           {"free its owner", Move::FreeOwner},
                                                           {"free a sibling", Move::FreeSibling},
                                                           {"free the whole system", Move::FreeSystem},
                                                           {"restart", Move::Restart},
                                                           {"redirect", Move::Redirect},
                                                           {"clear the collection", Move::Clear},
                                                           {"stop", Move::Stop},
                                                           {"raise", Move::Raise}}};

// What the raise move throws.
struct THandlerRaised : std::runtime_error
{
  THandlerRaised() : std::runtime_error("a handler raised") {}
};

inline void RaiseFromHandler()
{
  throw THandlerRaised();
}

// Runs the call that fires the event: the raise move's error reaches it,
// and no other move raises. A free raises nothing (it is logged), so a
// trigger that frees gets no error.
inline void TriggerFor(const THandlerMove& move, const std::function<void()>& trigger, bool triggerFrees = false)
{
  if (move.move == Move::Raise && !triggerFrees)
    EXPECT_THROW(trigger(), THandlerRaised);
  else
    EXPECT_NO_THROW(trigger());
}

// What a row leaves saves, loads into a fresh object of its class and
// writes the same text again.
template <class T>
void ExpectSaveLoadsBack(const T* saved)
{
  if (!saved)
    return;
  TStringStream first;
  saved->SaveToStream(first);
  TObjectPtr<T> fresh(new T(nullptr));
  TStringStream in(first.DataString());
  ASSERT_NO_THROW(fresh->LoadFromStream(in)) << first.DataString();
  TStringStream second;
  fresh->SaveToStream(second);
  EXPECT_EQ(second.DataString(), first.DataString());
}

// A member a row detached (dropped, removed) is the game's: once its owner
// went, the game frees each one still there.
template <class T>
void FreeDetached(const std::vector<TGuarded<T>>& members)
{
  for (const TGuarded<T>& member : members)
    if (member)
      member->Free();
}
