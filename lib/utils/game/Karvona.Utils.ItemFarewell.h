// The farewell of a game utility's collection item that others point at.
#pragma once

#include "platform/rtl/Lifetime.h"

// Runs the base class's farewell (the item leaves its collection, its
// handlers run), then ends the item's own lifetime, also where one of those
// handlers raises: its guarded references read nil either way.
template <class FBaseFarewell>
void FarewellThenEnd(TLifetime& lifetime, FBaseFarewell&& baseFarewell)
{
  try
  {
    baseFarewell();
  }
  catch (...)
  {
    lifetime.End();
    throw;
  }
  lifetime.End();
}
