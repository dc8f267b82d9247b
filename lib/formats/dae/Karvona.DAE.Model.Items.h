// The items of a binding list, taken once. Reading elements creates absent
// ones, and every change to a document makes each list gather its items
// again on the next access; walking a long list by index while reading its
// items would so cost the square of its length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

template <class TList>
auto ItemsOf(TList& list)
{
  std::vector<decltype(list.Get_Item(0))> items;
  const int count = list.Count();
  items.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    items.push_back(list.Get_Item(i));
  return items;
}

// An element's "count": a typed read of an absent attribute raises, and an
// absent count counts nothing.
template <class TElement>
int64_t CountAttribute(TElement& element)
{
  return element.HasAttribute("count") ? element.Get_Count() : 0;
}
