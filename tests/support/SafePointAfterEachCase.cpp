// Linked into every test program: the end of each case is a safe point, so
// what a case's handlers freed is destroyed before the next case runs (in a
// whole-program run too) and none of it is left for the leak check.
#include "platform/rtl/DeferredFree.h"

#include <gtest/gtest.h>

namespace
{
class TSafePointAfterEachCase : public ::testing::EmptyTestEventListener
{
  void OnTestEnd(const ::testing::TestInfo&) override { ProcessDeferredFrees(); }
};

const bool GInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TSafePointAfterEachCase);
  return true;
}();
} // namespace
