// Runs steps that must all run even when one raises (a free telling every
// watcher, a hover telling the left and the entered control), keeping the
// first raise to hand on once they all ran; later raises are dropped.
#pragma once

#include <exception>

class TFirstRaise
{
public:
  template <class F>
  void Run(F&& step)
  {
    try
    {
      step();
    }
    catch (...)
    {
      if (!FRaised)
        FRaised = std::current_exception();
    }
  }
  void Rethrow() const
  {
    if (FRaised)
      std::rethrow_exception(FRaised);
  }

private:
  std::exception_ptr FRaised;
};
