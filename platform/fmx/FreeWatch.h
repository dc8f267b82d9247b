// Telling whether a handler freed a component.
#pragma once

#include "platform/fmx/FireEvent.h"

#include <initializer_list>
#include <utility>

class TComponent;

// Watches components across a call out to a user's handler, which may free
// any of them: Freed then tells which went. It rides on free notification,
// so make one only where a handler is assigned and nothing is paid
// otherwise.
class TFreeWatch
{
public:
  explicit TFreeWatch(std::initializer_list<TComponent*> components);
  ~TFreeWatch();
  TFreeWatch(const TFreeWatch&) = delete;
  TFreeWatch& operator=(const TFreeWatch&) = delete;

  // Whether component (one of the watched) was freed since the watch began.
  bool Freed(const TComponent* component) const;

private:
  class TWatcher;
  TWatcher* FWatcher;
};

// Fires event through FireEvent and answers whether holder (the component
// that fires it, usually) outlived the handler.
template <typename Event, typename... Args>
[[nodiscard]] bool FireEventSurvived(TComponent* holder, const Event& event, Args&&... args)
{
  if (!event)
    return true;
  TFreeWatch watch{holder};
  FireEvent(event, std::forward<Args>(args)...);
  return !watch.Freed(holder);
}
