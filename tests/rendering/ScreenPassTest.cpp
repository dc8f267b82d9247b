// What the screen passes share and no single pass's tests reach.
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"
#include "tests/support/CallOutSite.h"

#include "platform/fmx/MessageManager.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
TEST(ScreenPass, ContextResetSubscriptionListensOnlyWhileItLives)
{
  int resets = 0;
  std::optional<TContextResetSubscription> subscription;
  subscription.emplace([&resets] { ++resets; });
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(resets, 1);
  subscription.reset();
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(resets, 1) << "a freed source must not be called";
}

// What a subscription is handed may be a game's code: it is called as one,
// so the call-out switch stands in for it there, and a raise in its place
// reaches whoever sent the reset and leaves the subscription listening.
TEST(ScreenPass, ContextResetSubscriptionCallsWhatItWasHandedAsAGamesCode)
{
  int resets = 0;
  TContextResetSubscription subscription([&resets] { ++resets; });
  {
    const TSwitchOff off;
    callout::SetMove(
      CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/rendering/Karvona.Controller.Passes.Screen.cpp", "FireEvent({}, onReset)"),
      1, "raise");
    EXPECT_THROW(TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage()), Exception);
  }
  EXPECT_EQ(resets, 0) << "the switch's move stands in for the call";
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(resets, 1);
}
} // namespace
