/*
 * Holds each component's address with a weak lifetime token, so its end shows without reading its
 * memory.
 */
#include "platform/fmx/FreeWatch.h"

#include "platform/fmx/Component.h"

#include <algorithm>

TFreeWatch::TFreeWatch(std::initializer_list<TComponent*> components)
{
  for (TComponent* component : components)
    if (component != nullptr)
      FWatched.emplace_back(component, component->Lifetime().Token());
}

TFreeWatch::~TFreeWatch() = default;

bool TFreeWatch::Freed(const TComponent* component) const
{
  // Compares addresses only, as component may already dangle.
  auto it = std::find_if(FWatched.begin(), FWatched.end(), [&](const auto& w) { return w.first == component; });
  // Null or never watched answers false.
  return component != nullptr && it != FWatched.end() && it->second.expired();
}
