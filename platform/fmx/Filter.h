// The filter manager as the viewport uses it: when the viewport's image
// size changes it forgets its current context, counts no contexts and
// resizes its off-screen context. The screen-filter framework replaces this
// file with the full one.
#pragma once

class TContext3D;

class TFilterManager
{
public:
  static void SetCurrentContext(TContext3D* context) { State().Context = context; }
  static void SetContextCount(int count) { State().Count = count; }
  static void ResizeContext(int width, int height)
  {
    State().Width = width;
    State().Height = height;
  }

private:
  struct TState
  {
    TContext3D* Context = nullptr;
    int Count = 0;
    int Width = 0;
    int Height = 0;
  };
  static TState& State()
  {
    static TState state;
    return state;
  }
};
