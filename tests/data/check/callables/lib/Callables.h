// What the lifetime check must tell apart among stored callables of any
// name: TEvents, listed ones, parameters, and plain callables stored as
// members, aliases, lists and globals.
#pragma once

using TNotifyEvent = TEvent<void(TObject*)>;
using TListener = std::function<void(int)>;
using TListenerAlias = TListener;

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

public:
  void Run(std::function<void()> work);
  void Visit(const TListener& visit) const;
};

template <typename R, typename... A>
class TWrapper<R(A...)>
{
  std::function<R(A...)> FWrapped;
};

extern TListener GlobalHook;
