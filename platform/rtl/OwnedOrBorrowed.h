// A pointer that either owns its object or only borrows it. Replacing or
// resetting frees the object only when it was owned, so a borrowed object can
// never be freed through the holder; a borrowed object is held guarded and
// reads nil once it goes, so T carries a TLifetime.
#pragma once

#include "platform/rtl/Lifetime.h"

#include <memory>
#include <utility>

template <class T>
class TOwnedOrBorrowed
{
public:
  TOwnedOrBorrowed() = default;
  TOwnedOrBorrowed(const TOwnedOrBorrowed&) = delete;
  TOwnedOrBorrowed& operator=(const TOwnedOrBorrowed&) = delete;

  // Takes ownership; the previous object goes (freed only if owned).
  void Own(std::unique_ptr<T> value)
  {
    FOwned = std::move(value);
    FBorrowed.Reset();
  }
  // Refers to value without owning it. The object it owns stays owned: it
  // would go before it could be borrowed.
  void Borrow(T* value)
  {
    if (value && value == FOwned.get())
      return;
    FOwned.reset();
    FBorrowed = value;
  }
  void Reset() { Own(nullptr); }

  T* Get() const { return FOwned ? FOwned.get() : FBorrowed.Get(); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  bool IsBorrowed() const { return !FOwned && FBorrowed.Get() != nullptr; }

private:
  std::unique_ptr<T> FOwned;
  TGuarded<T> FBorrowed;
};
