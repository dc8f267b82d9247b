// A game's code stored otherwise than as a TEvent (a sink, work a game
// queues) and called through FireEvent; a game's interface (a user told of
// changes); hooks and finders a game registers.
#pragma once

#include "platform/fmx/Component.h"
#include "platform/fmx/FireEvent.h"

#include <functional>
#include <string>
#include <vector>

struct TLogState
{
  std::function<void(const std::string&)> Sink;
  std::function<void(const std::string&)> Default;
};

namespace other
{
// Not the listed one: another namespace's class of the same name.
struct TLogState
{
  std::function<void()> Sink;
};
} // namespace other

class IUser
{
public:
  virtual ~IUser() = default;
  virtual void Changed() = 0;
};

class TSource : public TComponent
{
public:
  using TComponent::TComponent;
  void Tell();
  void Log(TLogState& state);

private:
  std::vector<IUser*> FUsers;
};

using TFinder = TComponent* (*)(const std::string& name);
void RegisterFinder(TFinder finder);
TComponent* Find(const std::string& name);

using TUniqueName = bool (*)(const std::string& name);
extern TUniqueName UniqueNameProc;
bool IsUnique(const std::string& name);
