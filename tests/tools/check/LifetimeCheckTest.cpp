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
  EXPECT_EQ(check.Output, std::string("lib/Holder.h: THolder::FRaw points at a TTarget") + guard +
                            "lib/Holder.h: THolder::FDerived points at a TDerivedTarget" + guard +
                            "lib/Holder.h: THolder::FList holds TTarget" + held +
                            "lib/Holder.h: THolder::FByName holds TTarget" + held +
                            "lib/Holder.h: THolder::FAliased holds TTarget" + held +
                            "lib/Holder.h: THolder::FDerivedMap holds TTarget" + held +
                            "lib/Holder.h: THolder::OnPlain is a stored handler of type TPlainEvent" + plain +
                            "lib/Holder.h: THolder::FOnFunction is a stored handler of type std::function<void(int)>" +
                            plain +
                            "docs/ARCHITECTURE.md lists THolder::FGone, which no longer exists: drop it\n"
                            "check-lifetime: 9 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}

TEST(LifetimeCheck, FlagsEveryStoredCallableThatIsNoEventWhateverItsName)
{
  const TCommandResult check = CheckLifetime(std::string(KARVONA_SOURCE_DIR) + "/tests/data/check/callables");
  const char* const plain = ", not a TEvent (so it could be called without FireEvent; or list it with its reason)\n";
  EXPECT_EQ(check.Output,
            std::string("lib/Callables.h: THolder::FCallback is a stored callable of type std::function<void()>") + plain +
              "lib/Callables.h: THolder::FListener is a stored callable of type TListener" + plain +
              "lib/Callables.h: THolder::FAliased is a stored callable of type TListenerAlias" + plain +
              "lib/Callables.h: THolder::FListeners is a stored callable of type std::vector<TListener>" + plain +
              "lib/Callables.h: THolder::FByKey is a stored callable of type "
              "std::map<int, std::function<bool(const std::string&)>>" + plain +
              "lib/Callables.h: TWrapper::FWrapped is a stored callable of type std::function<R(A...)>" + plain +
              "lib/Callables.h: GlobalHook is a stored callable of type TListener" + plain +
              "docs/ARCHITECTURE.md lists the callable THolder::FGone, which no longer exists: drop it\n"
              // A handler named On... is told once, by the handler rule.
              "lib/Callables.h: THolder::OnNamed is a stored handler of type std::function<void()>, not a TEvent "
              "(so it could be called without FireEvent)\n"
              "check-lifetime: 9 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}

TEST(LifetimeCheck, TheProductSourcesKeepTheRule)
{
  const TCommandResult check = CheckLifetime(KARVONA_SOURCE_DIR);
  EXPECT_EQ(check.Output, "");
  EXPECT_EQ(check.ExitStatus, 0);
}
