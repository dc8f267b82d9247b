// tools/check-lifetime: what it flags in a small tree that holds every kind of
// member it must tell apart, and that the product's own sources pass it.
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TCommandResult CheckLifetime(const std::string& root)
{
  return RunCommand(std::string(KARVONA_SOURCE_DIR) + "/tools/check-lifetime --root " + root + " 2>&1");
}

}  // namespace

TEST(LifetimeCheck, FlagsWhatIsNeitherGuardedNorListed)
{
  const TCommandResult check = CheckLifetime(std::string(KARVONA_SOURCE_DIR) + "/tests/data/check/lifetime");
  const char* const guard = " without a guard (use TComponentRef or TGuarded, or list it with its reason)\n";
  const char* const held = " pointers without a guard (hold TComponentRef or TGuarded, or list it with its reason)\n";
  const char* const plain = ", not a TEvent (so it could be called without FireEvent)\n";
  const auto byValue = [](const std::string& type) {
    return " by value (hold it as TScoped<" + type + ">, so its end frees it as Free does)\n";
  };
  const char* const inPlace = " by value (hold a pointer it frees, or TScoped)\n";
  EXPECT_EQ(check.Output, std::string("lib/Holder.h: THolder::FRaw points at a TTarget") + guard +
                            "lib/Holder.h: THolder::FDerived points at a TDerivedTarget" + guard +
                            "lib/Holder.h: THolder::FList holds TTarget" + held +
                            "lib/Holder.h: THolder::FByName holds TTarget" + held +
                            "lib/Holder.h: THolder::FAliased holds TTarget" + held +
                            "lib/Holder.h: THolder::FDerivedMap holds TTarget" + held +
                            "lib/Holder.h: THolder::OnPlain is a stored handler of type TPlainEvent" + plain +
                            "lib/Holder.h: THolder::FOnFunction is a stored handler of type std::function<void(int)>" +
                            plain + "lib/Holder.h:43: FByValue holds a TTarget" + byValue("TTarget") +
                            "lib/Holder.h:45: FArray holds a TTarget" + byValue("TTarget") +
                            "app/Locals.cpp:7: bare holds a TTarget" + byValue("TTarget") +
                            "app/Locals.cpp:8: kept holds a TDerivedTarget" + byValue("TDerivedTarget") +
                            "app/Locals.cpp:11: make_shared<TTarget> holds a TTarget" + inPlace +
                            "app/Locals.cpp:12: optional<TDerivedTarget> holds a TDerivedTarget" + inPlace +
                            "docs/ARCHITECTURE.md lists THolder::FGone, which no longer exists: drop it\n"
                            "check-lifetime: 15 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}

TEST(LifetimeCheck, TheProductSourcesKeepTheRule)
{
  const TCommandResult check = CheckLifetime(KARVONA_SOURCE_DIR);
  EXPECT_EQ(check.Output, "");
  EXPECT_EQ(check.ExitStatus, 0);
}
