// Detached members an owner keeps alive, for callers and handlers that still
// hold them, until the owner goes. What a game holds after a removal is
// also the game's: a kept member that the game frees, or puts into a
// collection, leaves the list first, so it is freed once, by whichever path
// comes first, before or after the owner goes.
#pragma once

#include "platform/rtl/Lifetime.h"

#include <algorithm>
#include <vector>

template <class TMember>
class TKeptMembers;

// A member's side: the list that keeps it, if any. The member calls Leave
// first thing in its free, in its destructor and when it joins a
// collection.
template <class TMember>
class TKeptLink
{
public:
  void Leave(TMember* member)
  {
    if (TKeptMembers<TMember>* keeper = FKeeper.Get())
      std::erase(keeper->FMembers, member);
    FKeeper.Reset();
  }

private:
  friend class TKeptMembers<TMember>;
  TGuarded<TKeptMembers<TMember>> FKeeper;
};

// TMember has a TKeptLink<TMember> KeptLink() reachable from here.
template <class TMember>
class TKeptMembers
{
public:
  TKeptMembers() = default;
  ~TKeptMembers() { FreeAll(); }
  TKeptMembers(const TKeptMembers&) = delete;
  TKeptMembers& operator=(const TKeptMembers&) = delete;

  void Keep(TMember* member)
  {
    TKeptLink<TMember>& link = member->KeptLink();
    link.Leave(member);
    link.FKeeper = this;
    FMembers.push_back(member);
  }
  // Frees each kept member; one that a handler frees meanwhile has left.
  void FreeAll()
  {
    while (!FMembers.empty())
    {
      TMember* member = FMembers.back();
      FMembers.pop_back();
      member->KeptLink().FKeeper.Reset();
      member->Free();
    }
  }
  bool Empty() const { return FMembers.empty(); }
  // A copy, for a walk across calls that may free some.
  std::vector<TMember*> Members() const { return FMembers; }
  const TLifetime& Lifetime() const { return FLifetime; }

private:
  friend class TKeptLink<TMember>;
  std::vector<TMember*> FMembers;
  TLifetime FLifetime;
};
