// The message of the Exception a call raises, for tests that assert exact
// error texts. A call that raises nothing fails the test.
#pragma once

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

template <class TCall>
std::string MessageOf(TCall&& call)
{
  try
  {
    call();
  }
  catch (const Exception& e)
  {
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return "(no exception)";
}
