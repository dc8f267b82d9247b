// tools/check-lifetime: what it flags in small trees of real code that hold
// every kind of declaration and call it must tell apart, each read as the
// compiler reads it. The product's own sources are checked by
// tools/run-tests.sh, over the compile commands the preset exports.
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

// Compile commands for every .cpp file of a fixture tree, as a preset
// exports them: the fixture and the engine on the include path.
// One folder per process, so that both presets' runs may go at once.
std::string CompileCommandsFor(const std::string& root)
{
  const fs::path build = fs::temp_directory_path() / ("karvona-lifetime-check-" + fs::path(root).filename().string() +
                                                      "-" + std::to_string(getpid()));
  fs::create_directories(build);
  std::ofstream out(build / "compile_commands.json");
  out << "[\n";
  bool first = true;
  for (const auto& entry : fs::recursive_directory_iterator(root))
  {
    if (entry.path().extension() != ".cpp")
      continue;
    const std::string file = entry.path().string();
    out << (first ? "" : ",\n") << R"({"directory": ")" << root << R"(", "file": ")" << file
        << R"(", "arguments": ["c++", "-std=c++20", "-I)" << root << R"(", "-I)" << KARVONA_SOURCE_DIR
        << R"(", "-c", ")" << file << R"("]})";
    first = false;
  }
  out << "\n]\n";
  return build.string();
}

TCommandResult CheckLifetime(const std::string& fixture, int jobs = 2)
{
  const std::string root = std::string(KARVONA_SOURCE_DIR) + "/tests/data/check/" + fixture;
  const std::string build = CompileCommandsFor(root);
  // Standard error carries the figures and the time of the run.
  TCommandResult result = RunCommand(std::string(KARVONA_SOURCE_DIR) + "/tools/check-lifetime --root " + root +
                                     " --build " + build + " -j " + std::to_string(jobs) + " 2>/dev/null");
  fs::remove_all(build);
  return result;
}

std::string Raw(const std::string& where, const std::string& member, const std::string& pointee,
                const std::string& type)
{
  return where + ": " + member + " holds a raw pointer or reference to " + pointee + " (" + type +
         ") that is neither owning nor guarded (own it, use TComponentRef or TGuarded, or list it with the rule "
         "that keeps it from dangling)\n";
}

std::string ByValue(const std::string& where, const std::string& name, const std::string& type)
{
  return where + ": " + name + " holds a " + type + " by value (hold it as TScoped<" + type +
         ">, so its end frees it as Free does)\n";
}

std::string Held(const std::string& where, const std::string& name, const std::string& type,
                 const std::string& holder)
{
  return where + ": " + name + " holds a " + type + " by value in " + holder + " (hold a pointer it frees, or TScoped)\n";
}

std::string MadeShared(const std::string& where, const std::string& type)
{
  return where + ": make_shared<" + type + "> holds a " + type + " by value (hold a pointer it frees, or TScoped)\n";
}

std::string Handler(const std::string& where, const std::string& key, const std::string& type)
{
  return where + ": " + key + " is a stored handler of type " + type +
         ", not a TEvent (so it could be called without FireEvent)\n";
}

std::string Stored(const std::string& where, const std::string& key, const std::string& type)
{
  return where + ": " + key + " is a stored callable of type " + type +
         ", not a TEvent (so it could be called without FireEvent; or list it with its reason)\n";
}

std::string Call(const std::string& where, const std::string& what, const std::string& key)
{
  return where + ": calls " + what + " directly, not through FireEvent (call it through FireEvent, or list " + key +
         " with its reason)\n";
}

std::string GameCall(const std::string& where, const std::string& what)
{
  return where + ": calls " + what + " directly, not through FireEvent (it is a game's code: call it through FireEvent)\n";
}

}  // namespace

TEST(LifetimeCheck, FlagsWhatIsNeitherGuardedNorListed)
{
  const TCommandResult check = CheckLifetime("lifetime");
  // Each member holding a raw pointer or reference, however written and
  // whatever it points at, unless owning, guarded or listed; each component
  // held by value but as a TScoped. A typedef of a component, an
  // assignment whose name starts with "auto", a TScoped, an owning pointer
  // and a pointer to a pair holding one hold none.
  EXPECT_EQ(check.Output,
            Raw("app/Host.h:8", "THost::FInProgram", "TPlain", "TPlain *") +
              ByValue("app/Locals.cpp:14", "bare", "TTarget") +
              ByValue("app/Locals.cpp:15", "kept", "TDerivedTarget") +
              MadeShared("app/Locals.cpp:18", "TTarget") +
              Held("app/Locals.cpp:19", "maybe", "TDerivedTarget", "std::optional<TDerivedTarget>") +
              ByValue("app/Locals.cpp:22", "aliased", "TTarget") + ByValue("app/Locals.cpp:23", "made", "TTarget") +
              ByValue("app/Locals.cpp:24", "bound", "TDerivedTarget") +
              ByValue("app/Locals.cpp:25", "braced", "TTarget") +
              ByValue("app/Locals.cpp:26", "parens", "TDerivedTarget") +
              ByValue("app/Locals.cpp:27", "qualified", "ns::TInNamespace") +
              ByValue("app/Locals.cpp:28", "named", "ns::TInNamespace") +
              ByValue("app/Locals.cpp:30", "viaTypedef", "TTarget") +
              ByValue("app/Locals.cpp:31", "constant", "TTarget") +
              // The spellings a reader by pattern missed: const after the
              // class, auto const, decltype(auto), a map's value, a list an
              // owning pointer holds, a namespace inside a template.
              ByValue("app/Locals.cpp:41", "constAfter", "TTarget") +
              ByValue("app/Locals.cpp:42", "autoConst", "TTarget") +
              ByValue("app/Locals.cpp:43", "deduced", "TDerivedTarget") +
              Held("app/Locals.cpp:44", "byKey", "TTarget", "std::map<int, TTarget>") +
              Held("app/Locals.cpp:46", "ownedList", "TTarget", "std::vector<TTarget>") +
              Held("app/Locals.cpp:60", "maybe", "ns::TInNamespace", "std::optional<ns::TInNamespace>") +
              Held("app/Locals.cpp:61", "list", "ns::TInNamespace", "std::vector<ns::TInNamespace>") +
              MadeShared("app/Locals.cpp:62", "ns::TInNamespace") +
              Raw("lib/Holder.h:51", "THolder::FRaw", "TTarget", "TTarget *") +
              Raw("lib/Holder.h:52", "THolder::FDerived", "TDerivedTarget", "TDerivedTarget *") +
              Raw("lib/Holder.h:55", "THolder::FNotAComponent", "TObject", "TObject *") +
              Raw("lib/Holder.h:57", "THolder::FList", "TTarget", "std::vector<TTarget *>") +
              Raw("lib/Holder.h:58", "THolder::FByName", "TTarget", "TDictionary<std::string, TTarget *>") +
              Raw("lib/Holder.h:59", "THolder::FAliased", "TTarget", "TTargets") +
              Raw("lib/Holder.h:60", "THolder::FDerivedMap", "TTarget", "TTargetMap") +
              Raw("lib/Holder.h:62", "THolder::FObjects", "TObject", "std::vector<TObject *>") +
              Handler("lib/Holder.h:67", "THolder::OnPlain", "TPlainEvent") +
              Handler("lib/Holder.h:68", "THolder::FOnFunction", "std::function<void (int)>") +
              ByValue("lib/Holder.h:69", "FByValue", "TTarget") + ByValue("lib/Holder.h:71", "FArray", "TTarget") +
              Raw("lib/Holder.h:95", "TForms::FBraced", "TPlain", "TPlain *") +
              Raw("lib/Holder.h:96", "TForms::FMutable", "TPlain", "TPlain *") +
              Raw("lib/Holder.h:97", "TForms::FConstPointer", "TPlain", "TPlain *const") +
              Raw("lib/Holder.h:98", "TForms::FFirst", "TPlain", "TPlain *") +
              Raw("lib/Holder.h:98", "TForms::FSecond", "TPlain", "TPlain *") +
              Raw("lib/Holder.h:99", "TForms::FAliasedPointer", "TPlain", "TPlainPointer") +
              Raw("lib/Holder.h:100", "TForms::FTypedefPointer", "TTarget", "TTargetPointer") +
              Raw("lib/Holder.h:101", "TForms::FReference", "TPlain", "TPlain &") +
              Raw("lib/Holder.h:102", "TForms::FStatic", "TPlain", "TPlain *") +
              Raw("lib/Holder.h:103", "TForms::FArray", "TPlain", "TPlain *[4]") +
              Raw("lib/Holder.h:104", "TForms::FQualified", "TPlain", "::TPlain *") +
              Raw("lib/Holder.h:105", "TForms::FHolder", "TPlain", "std::optional<TPlain *>") +
              Raw("lib/Holder.h:106", "TForms::FInterface", "IShape", "IShape *") +
              Raw("lib/Holder.h:107", "TForms::FShapes", "IShape", "std::map<std::string, IShape *>") +
              Stored("lib/Holder.h:108", "TForms::FCallback", "std::function<void ()>") +
              Handler("lib/Holder.h:114", "TForms::OnChange", "std::function<void (TPlain *)>") +
              Raw("lib/Source.cpp:10", "TLocal::FInSource", "TPlain", "TPlain *") +
              Raw("lib/Source.cpp:20", "TEnd::Self", "TPlain", "TPlain &") +
              Raw("lib/Views.h:35", "TViews::FSpan", "TPlain", "std::span<TPlain>") +
              Raw("lib/Views.h:36", "TViews::FWrapped", "TPlain", "std::reference_wrapper<TPlain>") +
              Raw("lib/Views.h:37", "TViews::FWrappedList", "const TPlain",
                  "std::vector<std::reference_wrapper<const TPlain>>") +
              Raw("lib/Views.h:38", "TViews::FOwnedList", "TPlain", "std::unique_ptr<std::vector<TPlain *>>") +
              // A view of text, an iterator of a node-based container and a
              // lambda's capture held by value point at what they do not
              // own; a constexpr view points at a literal.
              Raw("lib/Views.h:43", "TViews::FText", "char", "std::string_view") +
              Raw("lib/Views.h:44", "TViews::FAt", "TPlain", "std::list<TPlain>::iterator") +
              Raw("lib/Views.h:45", "TViews::FFound", "std::pair<const int, TPlain>",
                  "std::map<int, TPlain>::const_iterator") +
              Raw("lib/Views.h:46", "TViews::FMember", "int", "std::set<int>::iterator") +
              Raw("lib/Views.h:47", "TViews::FHashed", "std::pair<const int, TPlain>",
                  "std::unordered_map<int, TPlain>::iterator") +
              Raw("lib/Views.h:48", "TViews::FKept", "TPlain", "decltype(KeepCapture(nullptr))") +
              // A listed name in another namespace is another member.
              Raw("lib/Views.h:57", "other::THolder::FListed", "TPlain", "TPlain *") +
              "docs/ARCHITECTURE.md lists THolder::FGone, which no longer exists: drop it\n"
              "check-lifetime: 64 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}

TEST(LifetimeCheck, FlagsEveryStoredCallableThatIsNoEventAndEveryDirectCall)
{
  const TCommandResult check = CheckLifetime("callables");
  const std::string function = "std::function<void ()>";
  const std::string visit = "the callable parameter visit of the public call TInvoker::Invoked";
  EXPECT_EQ(check.Output,
            // An extern global is told once, where it is declared first.
            Stored("lib/Callables.cpp:11", "TQueued::Proc", function) +
              Handler("lib/Callables.cpp:12", "TQueued::OnDone", function) +
              Stored("lib/Callables.cpp:15", "SourceHook", "TListener") +
              Stored("lib/Callables.cpp:16", "ThreadHook", function) +
              // Each of two declared together; a class written on one line.
              Stored("lib/Callables.cpp:17", "FirstTogether", function) +
              Stored("lib/Callables.cpp:17", "SecondTogether", function) +
              Handler("lib/Callables.cpp:18", "TOneLine::OnReady", function) +
              Stored("lib/Callables.cpp:18", "TOneLine::Work", function) +
              Stored("lib/Callables.cpp:19", "AfterAnother", function) +
              // A function's statics, named after it, and a class in its
              // body; also through an alias of the function's own.
              Stored("lib/Callables.cpp:26", "Work::kept", function) +
              Stored("lib/Callables.cpp:27", "TInBody::Job", function) +
              Stored("lib/Callables.cpp:30", "Work::throughLocalAlias", "TLocalHook") +
              Stored("lib/Callables.cpp:31", "TLocalAliased::Hook", "TLocalHook") +
              Stored("lib/Callables.h:21", "THolder::FCallback", function) +
              Stored("lib/Callables.h:22", "THolder::FListener", "TListener") +
              Stored("lib/Callables.h:23", "THolder::FAliased", "TListenerAlias") +
              Stored("lib/Callables.h:24", "THolder::FListeners", "std::vector<TListener>") +
              Stored("lib/Callables.h:25", "THolder::FByKey", "std::map<int, std::function<bool (const std::string &)>>") +
              Handler("lib/Callables.h:30", "THolder::OnNamed", function) +
              // Through a typedef, with const after its type, behind an
              // attribute.
              Stored("lib/Callables.h:32", "THolder::FThroughTypedef", "THook") +
              Stored("lib/Callables.h:33", "THolder::FConstAfter", "const " + function) +
              Stored("lib/Callables.h:34", "THolder::FBehindAttribute", function) +
              Stored("lib/Callables.h:48", "TWrapper::FWrapped", "std::function<R (A...)>") +
              Stored("lib/Callables.h:51", "GlobalHook", "TListener") + Stored("lib/Calls.cpp:5", "GHook", function) +
              Stored("lib/Calls.cpp:9", "Hook::hook", function) +
              // Calls made otherwise than through FireEvent: of a member, a
              // function pointer (also dereferenced), a global, a static a
              // function answers, each of a list, a public call's parameter
              // (also through a copy, also of a template's type). A call of
              // a listed comparator, of a private helper's parameter, and
              // inside a lambda handed to FireEvent (also through a local)
              // is none.
              Call("lib/Calls.cpp:16", "the stored callable TCaller::FProc of type " + function, "TCaller::FProc") +
              Call("lib/Calls.cpp:17", "the stored callable TCaller::FPointer of type void (*)()", "TCaller::FPointer") +
              Call("lib/Calls.cpp:18", "the stored callable TCaller::FPointer of type void (*)()", "TCaller::FPointer") +
              Call("lib/Calls.cpp:19", "the stored callable GHook of type " + function, "GHook") +
              Call("lib/Calls.cpp:20", "the stored callable Hook::hook of type " + function, "Hook::hook") +
              Call("lib/Calls.cpp:22",
                   "the stored callable TCaller::FHooks of type std::vector<" + function + ">, through the local hook",
                   "TCaller::FHooks") +
              Call("lib/Calls.cpp:38", "the callable parameter visit of the public call TCaller::Visit",
                   "TCaller::Visit::visit") +
              Call("lib/Calls.cpp:44", "the callable parameter work of the public call TCaller::Copied, through the local copy",
                   "TCaller::Copied::work") +
              // Handed on to a helper a game cannot call (which hands it on to
              // itself), which calls it.
              Call("lib/Calls.cpp:75", "the callable parameter visit of the public call TCaller::HandsOn, handed to Walk",
                   "TCaller::HandsOn::visit") +
              Call("lib/Calls.h:23", "the callable parameter each of the public call TCaller::Each", "TCaller::Each::each") +
              Stored("lib/Calls.h:31", "TCaller::FProc", function) +
              Stored("lib/Calls.h:34", "TCaller::FHooks", "std::vector<" + function + ">") +
              // Through std::invoke, the library's calls that take a
              // callable, std::bind, a lambda's init-capture, a pointer to a
              // member function, a class deriving from std::function, a
              // std::packaged_task, std::forward in a template. The library
              // calling a lambda of the engine's own is none.
              Call("lib/Forms.cpp:10", "the stored callable TInvoker::FPointer of type void (*)()", "TInvoker::FPointer") +
              Call("lib/Forms.cpp:11", visit, "TInvoker::Invoked::visit") +
              Call("lib/Forms.cpp:12", visit, "TInvoker::Invoked::visit") +
              Call("lib/Forms.cpp:13", visit, "TInvoker::Invoked::visit") +
              Call("lib/Forms.cpp:14", visit, "TInvoker::Invoked::visit") +
              Call("lib/Forms.cpp:15", visit, "TInvoker::Invoked::visit") +
              Call("lib/Forms.cpp:16", "the stored callable TInvoker::FPointer of type void (*)()", "TInvoker::FPointer") +
              Call("lib/Forms.cpp:17", visit, "TInvoker::Invoked::visit") +
              Call("lib/Forms.cpp:18", visit + ", through the local kept", "TInvoker::Invoked::visit") +
              Call("lib/Forms.cpp:20", "the stored callable TInvoker::FAct of type void (TGameObject::*)()",
                   "TInvoker::FAct") +
              Call("lib/Forms.cpp:21", "the stored callable TInvoker::FDerived of type THookFunction", "TInvoker::FDerived") +
              Call("lib/Forms.cpp:22", "the stored callable TInvoker::FTask of type std::packaged_task<void ()>",
                   "TInvoker::FTask") +
              Call("lib/Forms.cpp:29", "the callable parameter before of the public call TInvoker::Ordered",
                   "TInvoker::Ordered::before") +
              Call("lib/Forms.cpp:34", "the callable parameter act of the public call TInvoker::Member",
                   "TInvoker::Member::act") +
              Call("lib/Forms.h:33", "the callable parameter each of the public call TInvoker::Forwarded",
                   "TInvoker::Forwarded::each") +
              Stored("lib/Forms.h:40", "TInvoker::FDerived", "THookFunction") +
              Stored("lib/Forms.h:41", "TInvoker::FTask", "std::packaged_task<void ()>") +
              // A game's code: a listed interface's method, a callable
              // listed as a game's, each called otherwise than through
              // FireEvent, however listed; a list of finders a Register
              // call fills and a global hook, each called directly. The
              // engine's own default sink is listed as none.
              GameCall("lib/GameCode.cpp:6", "IUser::Changed of a game's IUser") +
              GameCall("lib/GameCode.cpp:13",
                       "the stored callable TLogState::Sink of type std::function<void (const std::string &)>") +
              Call("lib/GameCode.cpp:35",
                   "the stored callable Finders::finders of type std::vector<TFinder>, through the local finder",
                   "Finders::finders") +
              Call("lib/GameCode.cpp:45", "the stored callable UniqueNameProc of type TUniqueName", "UniqueNameProc") +
              // A listed name in another namespace is another callable.
              Stored("lib/GameCode.h:24", "other::TLogState::Sink", "std::function<void ()>") +
              "docs/ARCHITECTURE.md lists the interface IGone, which no longer exists: drop it\n"
              "docs/ARCHITECTURE.md lists the callable THolder::FGone, which is neither stored nor called directly: "
              "drop it\n"
              "check-lifetime: 62 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}

TEST(LifetimeCheck, ACallableHandedToAHelperIsNamedWhateverTheOrderOfTheUnits)
{
  // The helper in the header is read first in a unit that hands it nothing
  // (the larger units go first); the other is defined in another unit.
  const std::string expected =
    Call("lib/Far.cpp:5", "the callable parameter visit of the public call TWalker::WalkFar, handed to TWalker::Far",
         "TWalker::WalkFar::visit") +
    Call("lib/Walker.h:20", "the callable parameter visit of the public call TWalker::Walk, handed to TWalker::Inline",
         "TWalker::Walk::visit") +
    "check-lifetime: 2 finding(s)\n";
  for (const int jobs : {1, 2, 4})
  {
    const TCommandResult check = CheckLifetime("handed", jobs);
    EXPECT_EQ(check.Output, expected) << jobs << " jobs";
    EXPECT_EQ(check.ExitStatus, 1) << jobs << " jobs";
  }
}

TEST(LifetimeCheck, ATranslationUnitThatDoesNotParseFailsTheCheck)
{
  const TCommandResult check = CheckLifetime("unparsed");
  EXPECT_EQ(check.Output, "lib/Broken.cpp:4: cannot be read as the compiler reads it: unknown type name 'TMissing'\n"
                          "check-lifetime: 1 finding(s)\n");
  EXPECT_EQ(check.ExitStatus, 1);
}
