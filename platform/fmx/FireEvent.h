// Firing a control's event handler safely.
#pragma once

#include <utility>

// Calls an event handler through a copy of it: the handler may free the
// component that stores it, and with it the stored handler and its state.
template <typename Event, typename... Args>
void FireEvent(const Event& event, Args&&... args)
{
  if (!event)
    return;
  Event handler = event;
  handler(std::forward<Args>(args)...);
}
