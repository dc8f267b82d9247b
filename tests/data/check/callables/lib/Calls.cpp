/*
 * Calls callables in the ways a check must tell apart: stored ones called directly or through
 * FireEvent, and parameters called, copied or handed on to helpers.
 */
#include "lib/Calls.h"

namespace
{
std::function<void()> GHook;

std::function<void()>& Hook()
{
  // Built on the first call and shared by later ones, so the reference stays valid.
  static std::function<void()> hook;
  return hook;
}
} // namespace

void TCaller::Direct()
{
  FProc();
  FPointer();
  (*FPointer)();
  GHook();
  Hook()();
  for (const auto& hook : FHooks)
    hook();
  FComparator();
  Helper([] {});
}

void TCaller::Fired()
{
  (void)FireEvent({this}, OnChange);
  (void)FireEvent({this}, FProc);
  (void)FireEvent({this}, [this] { FProc(); });
  // The lambda is local, but the hook it calls is stored.
  const auto step = [this] { GHook(); };
  (void)FireEvent({this}, step);
}

void TCaller::Visit(const std::function<void(int)>& visit)
{
  visit(1);
}

void TCaller::Copied(std::function<void()> work)
{
  const std::function<void()> copy = work;
  copy();
}

void TCaller::Sorted(bool (*less)(int, int))
{
  (void)less(1, 2);
}

void TCaller::FiredParameter(const std::function<void()>& work)
{
  (void)FireEvent({this}, work);
}

void TCaller::Helper(const std::function<void()>& step)
{
  step();
}

void Visits(TCaller& caller)
{
  caller.Each([](int) {});
}

namespace
{
// A helper a game cannot call, handed a game's callable: its call of it is
// the public call's.
void Walk(const std::function<void(int)>& visit, int depth)
{
  // Recursing before the call makes the order ascending: depth 2 visits 0, 1, 2.
  if (depth > 0)
    Walk(visit, depth - 1);
  visit(depth);
}
} // namespace

void TCaller::HandsOn(const std::function<void(int)>& visit)
{
  Walk(visit, 2);
}
