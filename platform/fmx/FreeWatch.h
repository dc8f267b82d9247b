// Telling whether a handler freed a component.
#pragma once

#include "platform/fmx/FireEvent.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class TComponent;

// Watches components across a call out to a user's handler, which may free
// any of them: Freed then tells which went. Kept while callers move to the
// watched FireEvent, which does the same.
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
  std::vector<std::pair<const TComponent*, std::weak_ptr<const void>>> FWatched;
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
