// What the lifetime check must tell apart among stored callables of any
// name: TEvents, listed ones, parameters, and plain callables stored as
// members, aliases, lists and globals.
#pragma once

#include "platform/fmx/Component.h"
#include "platform/fmx/FireEvent.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using TNotifyEvent = TEvent<void(TObject*)>;
using TListener = std::function<void(int)>;
using TListenerAlias = TListener;
typedef std::function<void()> THook;

class THolder : public TComponent
{
  std::function<void()> FCallback;
  TListener FListener;
  TListenerAlias FAliased;
  std::vector<TListener> FListeners;
  std::map<int, std::function<bool(const std::string&)>> FByKey;
  TEvent<void()> FGood;
  TNotifyEvent FAlsoGood;
  std::function<void()> FListed;
  // std::function<void()> FInAComment;
  std::function<void()> OnNamed;
  // The spellings a reader by pattern missed.
  THook FThroughTypedef;
  std::function<void()> const FConstAfter;
  [[maybe_unused]] std::function<void()> FBehindAttribute;

public:
  using TComponent::TComponent;
  void Run(std::function<void()> work);
  void Visit(const TListener& visit) const;
};

template <typename Signature>
class TWrapper;

template <typename R, typename... A>
class TWrapper<R(A...)>
{
  std::function<R(A...)> FWrapped;
};

extern TListener GlobalHook;
