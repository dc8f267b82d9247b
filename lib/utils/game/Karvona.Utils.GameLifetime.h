// How the game utilities hold what they do not own and call a game's
// handlers. Templates, groups, skills, characters, items, manufacturers and
// processes are no components: each carries a liveness token, and a
// reference to one held elsewhere is a TLiveRef, which reads nil once its
// object is gone. A stored handler is called only through FireGameEvent.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/FreeWatch.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class TComponent;

// Cleared when its holder goes; a TLiveRef keeps the token to tell.
class TLiveness
{
public:
  TLiveness() = default;
  ~TLiveness() { *FAlive = false; }
  TLiveness(const TLiveness&) = delete;
  TLiveness& operator=(const TLiveness&) = delete;

  std::weak_ptr<bool> Token() const { return FAlive; }

private:
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

inline bool IsAlive(const std::weak_ptr<bool>& token)
{
  const std::shared_ptr<bool> alive = token.lock();
  return alive && *alive;
}

// A reference to an object another owner frees; T gives its token through
// Liveness(). It converts to T* (nil once the object went), so it reads and
// is assigned like a plain pointer.
template <class T>
class TLiveRef
{
public:
  TLiveRef() = default;
  TLiveRef(T* object) { *this = object; } // NOLINT(google-explicit-constructor): a pointer's stand-in
  TLiveRef& operator=(T* object)
  {
    FObject = object;
    FToken = object ? object->Liveness() : std::weak_ptr<bool>();
    return *this;
  }

  T* Get() const { return FObject && IsAlive(FToken) ? FObject : nullptr; }
  operator T*() const { return Get(); } // NOLINT(google-explicit-constructor)
  T* operator->() const { return Get(); }

private:
  T* FObject = nullptr;
  std::weak_ptr<bool> FToken;
};

// A list to walk across handlers: each entry reads nil once a handler freed
// it.
template <class T>
std::vector<TLiveRef<T>> LiveRefs(const std::vector<T*>& objects)
{
  return {objects.begin(), objects.end()};
}

// The one way the game utilities call a game's stored handler: through the
// engine's firing helper, answering whether sender outlived the handler. A
// component sender is watched through free notification, any other through
// its liveness token. The caller looks again at what it tracks afterwards.
template <class Sender, typename Event, typename... Args>
[[nodiscard]] bool FireGameEvent(Sender* sender, const Event& event, Args&&... args)
{
  if constexpr (std::is_base_of_v<TComponent, Sender>)
    return FireEventSurvived(sender, event, std::forward<Args>(args)...);
  else
  {
    const TLiveRef<Sender> watched(sender);
    FireEvent(event, std::forward<Args>(args)...);
    return watched.Get() != nullptr;
  }
}
