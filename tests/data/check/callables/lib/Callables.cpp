// Callables stored in a source file are checked as a header's are; a
// function's locals are not stored, its statics are.
#include "lib/Callables.h"

TListener GlobalHook;

namespace
{
struct TQueued
{
  std::function<void()> Proc;
  std::function<void()> OnDone;
};

TListener SourceHook;
thread_local std::function<void()> ThreadHook;
std::function<void()> FirstTogether, SecondTogether = [] {};
struct TOneLine { std::function<void()> Work; std::function<void()> OnReady; };
int Count; std::function<void()> AfterAnother;
} // namespace

void Work()
{
  std::function<void()> local = [] {};
  TListener alsoLocal;
  static std::function<void()> kept;
  struct TInBody { std::function<void()> Job; };
  // Declared through an alias of the function's own.
  using TLocalHook = std::function<void()>;
  static TLocalHook throughLocalAlias;
  struct TLocalAliased { TLocalHook Hook; };
  local();
  (void)alsoLocal;
}
