// A pointer that either owns its object or only borrows it from someone who
// outlives the holder. Replacing or resetting frees the object only when it
// was owned, so a borrowed object can never be freed through the holder.
#pragma once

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
    FPointer = FOwned.get();
  }
  // Refers to value without owning it.
  void Borrow(T* value)
  {
    FOwned.reset();
    FPointer = value;
  }
  void Reset() { Own(nullptr); }

  T* Get() const { return FPointer; }
  T* operator->() const { return FPointer; }
  T& operator*() const { return *FPointer; }
  explicit operator bool() const { return FPointer != nullptr; }
  bool IsBorrowed() const { return FPointer != nullptr && !FOwned; }

private:
  std::unique_ptr<T> FOwned;
  T* FPointer = nullptr;
};
