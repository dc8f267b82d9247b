// Public calls that hand a game's callable to private helpers which call
// it: one defined inline here, where several units read it, one defined in
// another source file.
#pragma once

#include <functional>

class TWalker
{
public:
  void Walk(const std::function<void(int)>& visit);
  void WalkFar(const std::function<void(int)>& visit);
  int Count() const;
  int Sum() const;
  int Largest() const;

private:
  void Inline(const std::function<void(int)>& step)
  {
    step(FCount);
  }
  void Far(const std::function<void(int)>& step);
  int FCount = 0;
};
