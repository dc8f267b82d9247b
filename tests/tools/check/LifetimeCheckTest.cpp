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
  // Each member of the fixture holding a raw pointer or reference, however
  // written and whatever it points at, unless owning, guarded or listed.
  const auto raw = [](const std::string& path, const std::string& member, const std::string& pointee,
                      const std::string& type) {
    return path + ": " + member + " holds a raw pointer or reference to " + pointee + " (" + type +
           ") that is neither owning nor guarded (own it, use TComponentRef or TGuarded, or list it with the rule "
           "that keeps it from dangling)\n";
  };
  const std::string h = "lib/Holder.h";
  const char* const plain = ", not a TEvent (so it could be called without FireEvent)\n";
  const char* const unlisted = ", not a TEvent (so it could be called without FireEvent; or list it with its reason)\n";
  const auto byValue = [](const std::string& type) {
    return " by value (hold it as TScoped<" + type + ">, so its end frees it as Free does)\n";
  };
  const char* const inPlace = " by value (hold a pointer it frees, or TScoped)\n";
  EXPECT_EQ(check.Output,
            raw(h, "THolder::FRaw", "TTarget", "TTarget*") + raw(h, "THolder::FDerived", "TDerivedTarget", "TDerivedTarget*") +
              raw(h, "THolder::FNotAComponent", "TObject", "TObject*") +
              raw(h, "THolder::FList", "TTarget", "std::vector<TTarget*>") +
              raw(h, "THolder::FByName", "TTarget", "TDictionary<std::string, TTarget*>") +
              raw(h, "THolder::FAliased", "TTarget", "TTargets") + raw(h, "THolder::FDerivedMap", "TTarget", "TTargetMap") +
              raw(h, "THolder::FObjects", "TObject", "std::vector<TObject*>") +
              raw(h, "TForms::FBraced", "TPlain", "TPlain*") + raw(h, "TForms::FMutable", "TPlain", "TPlain*") +
              raw(h, "TForms::FConstPointer", "TPlain", "TPlain* const") + raw(h, "TForms::FFirst", "TPlain", "TPlain *") +
              raw(h, "TForms::FSecond", "TPlain", "TPlain *") +
              raw(h, "TForms::FAliasedPointer", "TPlain", "TPlainPointer") +
              raw(h, "TForms::FTypedefPointer", "TTarget", "TTargetPointer") +
              raw(h, "TForms::FReference", "TPlain", "TPlain&") + raw(h, "TForms::FStatic", "TPlain", "TPlain*") +
              raw(h, "TForms::FArray", "TPlain", "TPlain*") + raw(h, "TForms::FQualified", "TPlain", "::TPlain*") +
              raw(h, "TForms::FHolder", "TPlain", "std::optional<TPlain*>") +
              raw(h, "TForms::FInterface", "IShape", "IShape*") +
              raw(h, "TForms::FShapes", "IShape", "std::map<std::string, IShape*>") +
              raw("lib/Source.cpp", "TLocal::FInSource", "TPlain", "TPlain*") +
              raw("lib/Source.cpp", "TEnd::Self", "TPlain", "TPlain&") +
              raw("lib/Views.h", "TViews::FSpan", "TPlain", "std::span<TPlain>") +
              raw("lib/Views.h", "TViews::FWrapped", "TPlain", "std::reference_wrapper<TPlain>") +
              raw("lib/Views.h", "TViews::FWrappedList", "TPlain", "std::vector<std::reference_wrapper<const TPlain>>") +
              raw("lib/Views.h", "TViews::FOwnedList", "TPlain", "std::unique_ptr<std::vector<TPlain*>>") +
              raw("app/Host.h", "THost::FInProgram", "TPlain", "TPlain*") +
              "lib/Holder.h: THolder::OnPlain is a stored handler of type TPlainEvent" + plain +
              "lib/Holder.h: THolder::FOnFunction is a stored handler of type std::function<void(int)>" + plain +
              "lib/Holder.h: TForms::OnChange is a stored handler of type std::function<void(TPlain*)>" + plain +
              "lib/Holder.h: TForms::FCallback is a stored callable of type std::function<void()>" + unlisted +
              "lib/Holder.h:50: FByValue holds a TTarget" + byValue("TTarget") +
              "lib/Holder.h:52: FArray holds a TTarget" + byValue("TTarget") +
              "app/Locals.cpp:7: bare holds a TTarget" + byValue("TTarget") +
              "app/Locals.cpp:8: kept holds a TDerivedTarget" + byValue("TDerivedTarget") +
              "app/Locals.cpp:15: aliased holds a TAliasTarget" + byValue("TAliasTarget") +
              // A qualified class, and one named through a typedef (the
              // typedef itself holds nothing).
              "app/Locals.cpp:21: named holds a TInNamespace" + byValue("TInNamespace") +
              "app/Locals.cpp:23: viaTypedef holds a TTypedefTarget" + byValue("TTypedefTarget") +
              "app/Locals.cpp:24: constant holds a TTarget" + byValue("TTarget") +
              "app/Locals.cpp:16: made holds a TTarget" + byValue("TTarget") +
              "app/Locals.cpp:17: bound holds a TDerivedTarget" + byValue("TDerivedTarget") +
              // Made in place through auto: braced, in parentheses, qualified.
              "app/Locals.cpp:18: braced holds a TTarget" + byValue("TTarget") +
              "app/Locals.cpp:19: parens holds a TDerivedTarget" + byValue("TDerivedTarget") +
              "app/Locals.cpp:20: qualified holds a TInNamespace" + byValue("TInNamespace") +
              "app/Locals.cpp:11: make_shared<TTarget> holds a TTarget" + inPlace +
              "app/Locals.cpp:12: optional<TDerivedTarget> holds a TDerivedTarget" + inPlace +
              "docs/ARCHITECTURE.md lists THolder::FGone, which no longer exists: drop it\n"
              "check-lifetime: 49 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}

TEST(LifetimeCheck, FlagsEveryStoredCallableThatIsNoEventWhateverItsName)
{
  const TCommandResult check = CheckLifetime(std::string(KARVONA_SOURCE_DIR) + "/tests/data/check/callables");
  const char* const plain = ", not a TEvent (so it could be called without FireEvent; or list it with its reason)\n";
  EXPECT_EQ(check.Output,
            // A handler named On... is told once, by the handler rule.
            // A source file's are told as a header's; its functions' locals are none.
            std::string("lib/Callables.cpp: TQueued::OnDone is a stored handler of type std::function<void()>, "
                        "not a TEvent (so it could be called without FireEvent)\n") +
              // A handler of a class written on one line.
              "lib/Callables.cpp: TOneLine::OnReady is a stored handler of type std::function<void()>, "
              "not a TEvent (so it could be called without FireEvent)\n" +
              "lib/Callables.h: THolder::OnNamed is a stored handler of type std::function<void()>, "
              "not a TEvent (so it could be called without FireEvent)\n" +
              "lib/Callables.cpp: TQueued::Proc is a stored callable of type std::function<void()>" + plain +
              "lib/Callables.cpp: SourceHook is a stored callable of type TListener" + plain +
              "lib/Callables.cpp: ThreadHook is a stored callable of type std::function<void()>" + plain +
              // Each of two declared together.
              "lib/Callables.cpp: FirstTogether is a stored callable of type std::function<void()>" + plain +
              "lib/Callables.cpp: SecondTogether is a stored callable of type std::function<void()>" + plain +
              // A member of a class written on one line.
              "lib/Callables.cpp: TOneLine::Work is a stored callable of type std::function<void()>" + plain +
              // After another declaration on its line.
              "lib/Callables.cpp: AfterAnother is a stored callable of type std::function<void()>" + plain +
              // A function's static, named after the function.
              "lib/Callables.cpp: Work::kept is a stored callable of type std::function<void()>" + plain +
              // A member of a class written on one line in a function body.
              "lib/Callables.cpp: TInBody::Job is a stored callable of type std::function<void()>" + plain +
              "lib/Callables.h: THolder::FCallback is a stored callable of type std::function<void()>" + plain +
              "lib/Callables.h: THolder::FListener is a stored callable of type TListener" + plain +
              "lib/Callables.h: THolder::FAliased is a stored callable of type TListenerAlias" + plain +
              "lib/Callables.h: THolder::FListeners is a stored callable of type std::vector<TListener>" + plain +
              "lib/Callables.h: THolder::FByKey is a stored callable of type "
              "std::map<int, std::function<bool(const std::string&)>>" + plain +
              "lib/Callables.h: TWrapper::FWrapped is a stored callable of type std::function<R(A...)>" + plain +
              "lib/Callables.h: GlobalHook is a stored callable of type TListener" + plain +
              "docs/ARCHITECTURE.md lists the callable THolder::FGone, which no longer exists: drop it\n"
              "check-lifetime: 20 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}

TEST(LifetimeCheck, TheProductSourcesKeepTheRule)
{
  const TCommandResult check = CheckLifetime(KARVONA_SOURCE_DIR);
  EXPECT_EQ(check.Output, "");
  EXPECT_EQ(check.ExitStatus, 0);
}
