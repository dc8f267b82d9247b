// The ways a user frees a component through a pointer: Free, delete through
// the component's own type or a base, and the standard owning pointers,
// which delete. Each must free it as Free does: the farewell while the
// object is whole, then the destruction, and nothing left pointing at it.
#pragma once

#include "platform/fmx/Component.h"

#include <functional>
#include <memory>
#include <vector>

struct TFreeWay
{
  const char* Name;
  std::function<void(TComponent*)> Free;
};

// T: the most derived type the caller knows the component by.
template <class T = TComponent>
std::vector<TFreeWay> FreeWays()
{
  return {
    {"Free", [](TComponent* c) { c->Free(); }},
    {"delete", [](TComponent* c) { delete static_cast<T*>(c); }},
    {"delete through a TObject pointer", [](TComponent* c) { delete static_cast<TObject*>(c); }},
    {"a std::unique_ptr that ends", [](TComponent* c) { std::unique_ptr<T> held(static_cast<T*>(c)); }},
    {"a std::shared_ptr<TObject> that ends", [](TComponent* c) { std::shared_ptr<TObject> held(c); }},
  };
}
