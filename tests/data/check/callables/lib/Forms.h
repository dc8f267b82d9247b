// The forms a call of a game's code takes besides a plain call: through the
// library's calls and wrappers, a capture's copy, a pointer to a member
// function, a forwarding template, a class deriving from std::function.
#pragma once

#include "lib/Callables.h"

#include <functional>
#include <future>
#include <mutex>
#include <vector>

class TGameObject
{
public:
  void Act();
};

struct THookFunction : std::function<void()>
{
};

class TInvoker : public TComponent
{
public:
  using TComponent::TComponent;
  void Invoked(const std::function<void(int)>& visit, std::vector<int>& values);
  void Ordered(std::vector<int>& values, bool (*before)(int, int));
  void Member(TGameObject& game, void (TGameObject::*act)());
  template <class F>
  void Forwarded(F&& each)
  {
    std::forward<F>(each)(1);
  }

private:
  void (*FPointer)() = nullptr;
  void (TGameObject::*FAct)() = nullptr;
  TGameObject* FGame = nullptr;
  THookFunction FDerived;
  std::packaged_task<void()> FTask;
  std::once_flag FOnce;
};
