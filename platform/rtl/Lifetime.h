// Lifetimes and guarded references.
//
// An object that others point at without owning it carries a TLifetime and
// answers it from a public Lifetime() member. A TGuarded<T> pointing at it
// reads nil once that lifetime has ended, however the object went: nothing
// has to remember to clear it. Components end their lifetime when their
// free has told everyone (platform/fmx/Component.h); other objects end it
// first thing in their destructor, so a handler run from the destructor
// already sees them gone.
#pragma once

#include <memory>
#include <vector>

class TLifetime
{
public:
  TLifetime() : FToken(std::make_shared<char>(0)) {}
  // A copy is another object with a lifetime of its own.
  TLifetime(const TLifetime&) : TLifetime() {}
  TLifetime& operator=(const TLifetime&) { return *this; }

  // Expires when the lifetime ends. Empty (so expired) once ended.
  std::weak_ptr<const void> Token() const { return FToken; }
  bool Ended() const { return FToken == nullptr; }
  void End() { FToken.reset(); }

private:
  std::shared_ptr<const void> FToken;
};

// A pointer to an object the holder does not own. Get reads nil once the
// object's lifetime has ended; the pointer is never handed out after that.
// T needs to be complete only where a TGuarded is set.
template <typename T>
class TGuarded
{
public:
  TGuarded() = default;
  TGuarded(T* object) : FObject(object)
  {
    if (object)
      FToken = object->Lifetime().Token();
  }

  T* Get() const noexcept { return FToken.expired() ? nullptr : FObject; }
  T* operator->() const noexcept { return Get(); }
  operator T*() const noexcept { return Get(); }
  explicit operator bool() const noexcept { return Get() != nullptr; }
  void Reset() noexcept
  {
    FObject = nullptr;
    FToken.reset();
  }

private:
  T* FObject = nullptr;
  std::weak_ptr<const void> FToken;
};

// Guards each of a list of objects, for a walk across handlers that may free
// some of them.
template <typename T>
std::vector<TGuarded<T>> GuardEach(const std::vector<T*>& objects)
{
  return {objects.begin(), objects.end()};
}
