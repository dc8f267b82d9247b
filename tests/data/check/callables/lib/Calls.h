// Calls of a game's code: only FireEvent may make them.
#pragma once

#include "lib/Callables.h"

#include <functional>
#include <vector>

class TCaller : public TComponent
{
public:
  using TComponent::TComponent;
  void Direct();
  void Fired();
  // Callbacks a game hands in for one call.
  void Visit(const std::function<void(int)>& visit);
  void Copied(std::function<void()> work);
  void Sorted(bool (*less)(int, int));
  template <class F>
  void Each(F&& each)
  {
    for (int i = 0; i < 2; ++i)
      each(i);
  }
  void FiredParameter(const std::function<void()>& work);
  void HandsOn(const std::function<void(int)>& visit);
  TEvent<void()> OnChange;

private:
  void Helper(const std::function<void()>& step);
  std::function<void()> FProc;
  void (*FPointer)() = nullptr;
  std::function<void()> FComparator;
  std::vector<std::function<void()>> FHooks;
};
