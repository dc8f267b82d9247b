// Callables stored in a source file are checked as a header's are; a
// function's locals are not stored.
#include "lib/Callables.h"

namespace
{
struct TQueued
{
  std::function<void()> Proc;
  std::function<void()> OnDone;
};

TListener SourceHook;
} // namespace

void Work()
{
  std::function<void()> local = [] {};
  TListener alsoLocal;
  local();
}
