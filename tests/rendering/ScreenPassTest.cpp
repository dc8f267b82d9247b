// What the screen passes share and no single pass's tests reach.
#include "lib/rendering/Karvona.Controller.Passes.Screen.h"

#include "platform/fmx/MessageManager.h"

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
} // namespace
