// Views and owning wrappers that still point at what they do not own.
#pragma once

#include "lib/Holder.h"

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TPlainDeleter
{
  void operator()(TPlain* plain) const { delete plain; }
};

template <class Kept>
struct TKeeper
{
  Kept Held;
};

inline auto KeepCapture(TPlain* plain)
{
  const auto kept = [plain] { (void)plain; };
  return TKeeper<decltype(kept)>{kept};
}

struct TViews
{
  std::span<TPlain> FSpan;
  std::reference_wrapper<TPlain> FWrapped;
  std::vector<std::reference_wrapper<const TPlain>> FWrappedList;
  std::unique_ptr<std::vector<TPlain*>> FOwnedList;
  std::unique_ptr<TPlain, TPlainDeleter> FOwnedWithDeleter;
  std::shared_ptr<const TPlain> FShared;
  // A view of text it does not own; an iterator of a node-based container
  // points at a node; a lambda held by value keeps what it captured.
  std::string_view FText;
  std::list<TPlain>::iterator FAt;
  std::map<int, TPlain>::const_iterator FFound;
  std::set<int>::iterator FMember;
  std::unordered_map<int, TPlain>::iterator FHashed;
  decltype(KeepCapture(nullptr)) FKept;
  static constexpr std::string_view Name = "views";
};

namespace other
{
// Not the listed one: another namespace's class of the same name.
struct THolder
{
  TPlain* FListed = nullptr;
};
} // namespace other
