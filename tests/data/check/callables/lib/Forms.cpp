/*
 * Calls stored and passed-in callables in many forms: directly, through the library's invoking
 * helpers and algorithms, from a lambda's own copy and through pointers to member functions.
 */
#include "lib/Forms.h"

#include <algorithm>
#include <ranges>
#include <tuple>
#include <variant>

void TInvoker::Invoked(const std::function<void(int)>& visit, std::vector<int>& values)
{
  std::invoke(FPointer);
  std::invoke(visit, 1);
  std::for_each(values.begin(), values.end(), visit);
  std::ranges::for_each(values, visit);
  std::apply(visit, std::tuple<int>(1));
  std::visit(visit, std::variant<int>(1));
  // FOnce belongs to the invoker, so this call reaches FPointer once per invoker, while the
  // std::invoke above repeats on every run.
  std::call_once(FOnce, FPointer);
  std::bind(visit, 1)();
  const auto copy = [kept = visit] { kept(2); };
  copy();
  (FGame->*FAct)();
  FDerived();
  FTask();
  // The library's calls of the engine's own callables call no game's code.
  std::for_each(values.begin(), values.end(), [](int) {});
}

void TInvoker::Ordered(std::vector<int>& values, bool (*before)(int, int))
{
  // The comparison must be a strict weak ordering, so it returns false for equal values; std::sort
  // is undefined otherwise.
  std::sort(values.begin(), values.end(), before);
}

void TInvoker::Member(TGameObject& game, void (TGameObject::*act)())
{
  (game.*act)();
}
