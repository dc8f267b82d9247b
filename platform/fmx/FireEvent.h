// Calling a user's handler: the one way to do it.
//
// A handler may free or restart anything it reaches, the object that fires
// it included. FireEvent calls it through a copy (the stored handler and its
// captures may go with its holder) and answers which of the objects the
// caller named outlived the call, so the caller looks again before it goes
// on. The answer cannot be ignored silently.
#pragma once

#include "platform/rtl/Lifetime.h"

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace fire_detail
{
struct TAccess;
}

// A stored handler. It can be assigned, cleared and tested, but not called:
// only FireEvent calls it, so every call out says what survived it.
template <typename Signature>
class TEvent;

template <typename R, typename... A>
class TEvent<R(A...)>
{
public:
  using THandler = std::function<R(A...)>;

  TEvent() = default;
  TEvent(std::nullptr_t) noexcept {}
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TEvent> &&
                                                    std::is_invocable_r_v<R, std::decay_t<F>&, A...>>>
  TEvent(F&& handler) : FHandler(std::forward<F>(handler))
  {
  }

  explicit operator bool() const noexcept { return static_cast<bool>(FHandler); }
  friend bool operator==(const TEvent& event, std::nullptr_t) noexcept { return !event; }
  // The stored handler when it is an F, else null: lets whoever installed
  // a handler of its own type recognise it (to take it out again).
  template <typename F>
  const F* Target() const noexcept
  {
    return FHandler.template target<F>();
  }

private:
  friend struct fire_detail::TAccess;
  THandler FHandler;
};

namespace fire_detail
{
struct TAccess
{
  template <typename Signature>
  static typename TEvent<Signature>::THandler Copy(const TEvent<Signature>& event)
  {
    return event.FHandler;
  }
  // Plain callables (handlers handed in for one call) are copied as they are.
  template <typename F>
  static F Copy(const F& handler)
  {
    return handler;
  }
};
} // namespace fire_detail

// One object watched across a handler call: anything with a Lifetime().
class TWatched
{
public:
  TWatched(std::nullptr_t) noexcept {}
  template <typename T>
  TWatched(T* object) : FObject(object)
  {
    if (object)
      FToken = object->Lifetime().Token();
  }

  const void* Object() const noexcept { return FObject; }
  bool Alive() const noexcept { return FObject == nullptr || !FToken.expired(); }

private:
  const void* FObject = nullptr;
  std::weak_ptr<const void> FToken;
};

// What outlived a handler call. True when every watched object did.
class [[nodiscard]] TFired
{
public:
  static constexpr std::size_t MaxWatched = 4;

  // Nothing was called, so everything survived.
  static TFired NothingCalled() noexcept { return TFired(); }

  explicit TFired(std::initializer_list<TWatched> watched)
  {
    if (watched.size() > MaxWatched)
      throw std::length_error("FireEvent watches at most four objects");
    std::size_t i = 0;
    for (const TWatched& w : watched)
      FWatched[i++] = w;
    FCount = i;
  }

  // Whether every watched object outlived the call (the first is usually
  // the sender).
  bool Survived() const noexcept
  {
    for (std::size_t i = 0; i < FCount; ++i)
      if (!FWatched[i].Alive())
        return false;
    return true;
  }
  // Whether object, one of the watched, outlived the call; an object not
  // watched counts as gone, so a typo cannot read as alive.
  bool Survived(const void* object) const noexcept
  {
    if (FNothingCalled)
      return true;
    for (std::size_t i = 0; i < FCount; ++i)
      if (FWatched[i].Object() == object)
        return FWatched[i].Alive();
    return false;
  }
  explicit operator bool() const noexcept { return Survived(); }

private:
  TFired() noexcept : FNothingCalled(true) {}

  std::array<TWatched, MaxWatched> FWatched{nullptr, nullptr, nullptr, nullptr};
  std::size_t FCount = 0;
  bool FNothingCalled = false;
};

// Calls event (when assigned) with args, through a copy, and answers which
// of watched outlived it: FireEvent({this, Parent()}, FOnChange, this).
template <typename Event, typename... Args>
[[nodiscard]] TFired FireEvent(std::initializer_list<TWatched> watched, const Event& event, Args&&... args)
{
  if (!event)
    return TFired::NothingCalled();
  TFired fired(watched);
  auto handler = fire_detail::TAccess::Copy(event);
  handler(std::forward<Args>(args)...);
  return fired;
}

// Calls event and hands back its result (or fallback when it is not
// assigned) beside what survived: auto [fired, accepted] = FireEventFor(...).
template <typename Result, typename Event, typename... Args>
[[nodiscard]] std::pair<TFired, Result> FireEventFor(std::initializer_list<TWatched> watched, Result fallback,
                                                     const Event& event, Args&&... args)
{
  if (!event)
    return {TFired::NothingCalled(), std::move(fallback)};
  TFired fired(watched);
  auto handler = fire_detail::TAccess::Copy(event);
  Result result = handler(std::forward<Args>(args)...);
  return {fired, std::move(result)};
}
