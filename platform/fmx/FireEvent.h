// Calling a user's handler: the one way to do it.
//
// A handler may free or restart anything it reaches, the object that fires
// it included. FireEvent calls it through a copy (the stored handler and its
// captures may go with its holder) and answers which of the objects the
// caller named outlived the call, so the caller looks again before it goes
// on. The answer cannot be ignored silently.
//
// Every call out passes here, so the call-out switch (CallOut.h) can stand
// in for the handler at one chosen call, and the sanitizer build checks that
// the calling thread holds none of the engine's locks (HeldLocks.h).
#pragma once

#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/HeldLocks.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KARVONA_CALLOUT_LOCK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARVONA_CALLOUT_LOCK_CHECK 1
#endif
#endif
#ifndef KARVONA_CALLOUT_LOCK_CHECK
#define KARVONA_CALLOUT_LOCK_CHECK 0
#endif

class TPersistent;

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
  // Plain callables (handlers handed in for one call) are copied as they
  // are; one that cannot be copied (or a function) is called where it is.
  template <typename F>
  static auto Copy(const F& handler)
  {
    if constexpr (std::is_copy_constructible_v<F> && !std::is_function_v<F>)
      return F(handler);
    else
      return std::cref(handler);
  }
};
} // namespace fire_detail

// One object watched across a handler call: anything with a Lifetime().
// It also tells the call-out switch how to free the object: as a
// persistent (a component or collection item; CallOut.cpp walks its owners)
// or through its own Free().
class TWatched
{
public:
  TWatched(std::nullptr_t) noexcept {}
  template <typename T>
  TWatched(T* object) : FObject(object)
  {
    if (!object)
      return;
    FToken = object->Lifetime().Token();
    if constexpr (std::is_base_of_v<TPersistent, std::remove_cv_t<T>>)
      FPersistent = object;
    else if constexpr (requires(std::remove_cv_t<T>* o) { o->Free(); })
      FFree = [](const void* o) { const_cast<std::remove_cv_t<T>*>(static_cast<const T*>(o))->Free(); };
  }
  // The owner of a part that fires events of its own (a position, a
  // bitmap), named for the call-out switch only: it is not watched, and
  // counts as alive. Null names nothing.
  static TWatched OwnerOfPart(const TPersistent* owner) noexcept
  {
    TWatched watched(nullptr);
    watched.FPersistent = owner;
    return watched;
  }

  // An object a game frees through a public call other than its own Free
  // (a filter context, through its manager): free says how, for the
  // call-out switch.
  template <typename T>
  static TWatched FreedThrough(const T* object, void (*free)(const void*))
  {
    TWatched watched(object);
    watched.FPersistent = nullptr;
    watched.FFree = free;
    return watched;
  }

  const void* Object() const noexcept { return FObject; }
  bool Alive() const noexcept { return FObject == nullptr || !FToken.expired(); }
  // For the call-out switch: the object as a persistent, else its Free.
  const TPersistent* Persistent() const noexcept { return FPersistent; }
  void (*Free() const noexcept)(const void*) { return FFree; }

private:
  const void* FObject = nullptr;
  std::weak_ptr<const void> FToken;
  const TPersistent* FPersistent = nullptr;
  void (*FFree)(const void*) = nullptr;
};

// A call-out site: the objects watched across the call (the first is the
// sender) and where in the source the call is, filled in by the compiler
// at the caller: FireEvent({this, Parent()}, ...) names the line it is on.
class TCallOutSite
{
public:
  TCallOutSite(std::initializer_list<TWatched> watched, const char* file = __builtin_FILE(),
               unsigned line = __builtin_LINE()) noexcept
    : Watched(watched), File(file), Line(line)
  {
  }

  // Lives as long as the full expression of the call, as the list does.
  std::initializer_list<TWatched> Watched;
  const char* File;
  unsigned Line;
};

namespace callout_detail
{
// Set once at start-up from KARVONA_CALLOUT (CallOut.h), or by a test.
extern bool GArmed;
// The slow path: the lock check and the switch. True when the switch
// performed a move in place of the handler (which is then not called);
// raises for the raise move.
bool Intercept(const TCallOutSite& site);

inline bool Watching() noexcept
{
#if KARVONA_CALLOUT_LOCK_CHECK
  return GArmed || held_locks::GCount != 0;
#else
  return GArmed;
#endif
}

// A stored handler or a std::function tests whether it is set; any other
// callable always is.
template <typename F>
bool Assigned(const F& handler) noexcept
{
  if constexpr (std::is_constructible_v<bool, const F&>)
    return static_cast<bool>(handler);
  else
    return true;
}
} // namespace callout_detail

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
// Event is a TEvent or any callable (a callback handed in for one call).
template <typename Event, typename... Args>
[[nodiscard]] TFired FireEvent(TCallOutSite site, const Event& event, Args&&... args)
{
  if (callout_detail::Watching()) [[unlikely]]
    if (callout_detail::Intercept(site))
      return TFired(site.Watched);
  if (!callout_detail::Assigned(event))
    return TFired::NothingCalled();
  TFired fired(site.Watched);
  auto handler = fire_detail::TAccess::Copy(event);
  const deferred_free::TCallOutScope inGamesCode;
  handler(std::forward<Args>(args)...);
  return fired;
}

// Calls event and hands back its result (or fallback when it is not
// assigned) beside what survived: auto [fired, accepted] = FireEventFor(...).
template <typename Result, typename Event, typename... Args>
[[nodiscard]] std::pair<TFired, Result> FireEventFor(TCallOutSite site, Result fallback, const Event& event,
                                                     Args&&... args)
{
  if (callout_detail::Watching()) [[unlikely]]
    if (callout_detail::Intercept(site))
      return {TFired(site.Watched), std::move(fallback)};
  if (!callout_detail::Assigned(event))
    return {TFired::NothingCalled(), std::move(fallback)};
  TFired fired(site.Watched);
  auto handler = fire_detail::TAccess::Copy(event);
  Result result = [&] {
    const deferred_free::TCallOutScope inGamesCode;
    return handler(std::forward<Args>(args)...);
  }();
  return {fired, std::move(result)};
}
