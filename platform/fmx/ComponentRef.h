// A component's reference to a component it does not own.
#pragma once

#include "platform/fmx/Component.h"

// Holds one counted free-notification link between its holder and its
// target: the holder is told (Notification(target, opRemove)) when the
// target is freed, and the reference reads nil from the end of that free,
// even where the holder's Notification does nothing about it. Setting
// another target, or the reference's end, drops its one link and no other.
// T needs to be complete only where the reference is set.
class TComponentLink
{
public:
  explicit TComponentLink(TComponent* holder) : FHolder(holder) {}
  ~TComponentLink() { Unlink(); }
  TComponentLink(const TComponentLink&) = delete;
  TComponentLink& operator=(const TComponentLink&) = delete;

  TComponent* Holder() const noexcept { return FHolder; }

protected:
  // Whether target is what the reference already holds (alive).
  bool Holds(const TComponent* target) const noexcept { return target == FTarget.Get(); }
  void Link(TComponent* target)
  {
    Unlink();
    if (target && FHolder)
    {
      FHolder->FreeNotification(target);
      FTarget = target;
    }
  }
  void Unlink() noexcept
  {
    if (TComponent* target = FTarget.Get())
      FHolder->RemoveFreeNotification(target);
    FTarget.Reset();
  }

private:
  TComponent* FHolder;
  TGuarded<TComponent> FTarget;
};

template <typename T>
class TComponentRef : private TComponentLink
{
public:
  explicit TComponentRef(TComponent* holder) : TComponentLink(holder) {}

  TComponentRef& operator=(T* value)
  {
    Set(value);
    return *this;
  }
  void Set(T* value)
  {
    if (value != nullptr && Holds(value))
      return;
    Link(value);
    FTyped = value != nullptr && Holds(value) ? TGuarded<T>(value) : TGuarded<T>();
  }
  void Reset() { Set(nullptr); }

  T* Get() const noexcept { return FTyped.Get(); }
  T* operator->() const noexcept { return Get(); }
  operator T*() const noexcept { return Get(); }
  explicit operator bool() const noexcept { return Get() != nullptr; }

private:
  TGuarded<T> FTyped;
};
