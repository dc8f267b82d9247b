// A game event passes the call-out switch whether or not a handler is set,
// as every call out does: the sweep moves at every call the engine makes,
// not only at those a case happened to give a handler.
#include "lib/utils/game/Karvona.Utils.GameCalls.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/CallOutSite.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
constexpr unsigned EventLine = __LINE__ + 3;
TFired FireNothing(const TEvent<void()>& event)
{
  return FireGameEvent({}, event);
}
} // namespace

TEST(GameCallsSwitch, AnEventWithoutAHandlerStillPassesTheSwitch)
{
  const TSwitchOff off;
  const TEvent<void()> none;
  callout::SetMove(callout::SiteName(__FILE__, EventLine), 1, "raise");
  EXPECT_THROW(static_cast<void>(FireNothing(none)), Exception);
  // Once made, the move is not made again; the event calls nothing.
  EXPECT_TRUE(FireNothing(none).Survived());
}
