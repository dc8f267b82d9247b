// The moves a game makes from a handler, which the handler tables of the
// game utilities run against every event.
#pragma once

#include <array>
#include <cstddef>

enum class Move
{
  FreeSender,
  FreeOwner,
  FreeSibling,
  FreeSystem,
  Restart,
  Redirect,
  Clear
};

struct THandlerMove
{
  const char* name;
  Move move;
  // Index into a table of actions laid out in this order.
  std::size_t Index() const { return static_cast<std::size_t>(move); }
};

inline constexpr std::array<THandlerMove, 7> kHandlerMoves{{{"free the sender", Move::FreeSender},
                                                           {"free its owner", Move::FreeOwner},
                                                           {"free a sibling", Move::FreeSibling},
                                                           {"free the whole system", Move::FreeSystem},
                                                           {"restart", Move::Restart},
                                                           {"redirect", Move::Redirect},
                                                           {"clear the collection", Move::Clear}}};
