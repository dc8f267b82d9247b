/*
 * Calls code that a game has stored or registered: users told of changes, log sinks, and finders
 * asked in registration order until one returns a component.
 */
#include "lib/GameCode.h"

void TSource::Tell()
{
  for (IUser* user : FUsers)
    user->Changed();
  for (IUser* user : FUsers)
    (void)FireEvent({this}, [user] { user->Changed(); });
}

void TSource::Log(TLogState& state)
{
  state.Sink("line");
  (void)FireEvent({this}, state.Sink, "line");
  state.Default("line");
}

namespace
{
std::vector<TFinder>& Finders()
{
  // Built on first use, so a finder can be registered even during another file's static
  // initialization.
  static std::vector<TFinder> finders;
  return finders;
}
} // namespace

void RegisterFinder(TFinder finder)
{
  Finders().push_back(finder);
}

TComponent* Find(const std::string& name)
{
  for (TFinder finder : Finders())
    if (TComponent* found = finder(name))
      return found;
  return nullptr;
}

TUniqueName UniqueNameProc = nullptr;

bool IsUnique(const std::string& name)
{
  // A set hook replaces the finder search entirely.
  if (UniqueNameProc != nullptr)
    return UniqueNameProc(name);
  return Find(name) == nullptr;
}
