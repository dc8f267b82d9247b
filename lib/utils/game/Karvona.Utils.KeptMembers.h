// Detached members an owner keeps track of. Those it detached for its own
// work (replaced ones) it keeps alive, for callers and handlers that still
// hold them, until it goes. Those it handed to the game (removed, dropped)
// are the game's: its end only lets go of them, and the game frees each
// once, by any path, before or after the owner goes. A kept member that is
// freed, or put into a collection, leaves the list first.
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

// Whose the kept members are, which decides what the list's end does.
enum class TKeptFor
{
  Owner, // freed with the list
  Game   // let go: the game frees them
};

// TMember has a TKeptLink<TMember> KeptLink() reachable from here.
template <class TMember>
class TKeptMembers
{
public:
  explicit TKeptMembers(TKeptFor keptFor = TKeptFor::Owner) : FFor(keptFor) {}
  ~TKeptMembers()
  {
    if (FFor == TKeptFor::Owner)
      FreeAll();
    else
      LetGo();
  }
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
  // Forgets every kept member without freeing it.
  void LetGo()
  {
    for (TMember* member : FMembers)
      member->KeptLink().FKeeper.Reset();
    FMembers.clear();
  }
  bool Empty() const { return FMembers.empty(); }
  // A copy, for a walk across calls that may free some.
  std::vector<TMember*> Members() const { return FMembers; }
  const TLifetime& Lifetime() const { return FLifetime; }

private:
  friend class TKeptLink<TMember>;
  TKeptFor FFor;
  std::vector<TMember*> FMembers;
  TLifetime FLifetime;
};
