// What the lifetime check must tell apart: guarded, listed and plain
// references to components, TEvent and plain stored handlers, and
// components held by value with and without TScoped.
#pragma once

class TTarget : public TComponent
{
};

class TDerivedTarget : public TTarget
{
};

using TNotifyEvent = TEvent<void(TObject*)>;
using TAliasedNotify = TNotifyEvent;
using TPlainEvent = std::function<void()>;
using TTargets = std::vector<TTarget*>;

class TTargetMap : public TObject, public TDictionary<std::string, TTarget*>
{
};

class THolder : public TComponent
{
  TTarget* FRaw = nullptr;
  TDerivedTarget* FDerived{};
  TComponentRef<TTarget> FGuarded{this};
  TTarget* FListed = nullptr;
  TObject* FNotAComponent = nullptr;
  // TTarget* FInAComment;
  std::vector<TTarget*> FList;
  TDictionary<std::string, TTarget*> FByName;
  TTargets FAliased;
  TTargetMap FDerivedMap;
  std::vector<TComponentRef<TTarget>> FGuardedList;
  std::vector<TObject*> FObjects;
  std::vector<TTarget*> FListedList;
  TEvent<void()> OnGood;
  TNotifyEvent FOnAliased;
  TAliasedNotify OnAliasOfAlias;
  TPlainEvent OnPlain;
  std::function<void(int)> FOnFunction;
  TTarget FByValue{nullptr};
  TScoped<TTarget> FScoped{nullptr};
  TTarget FArray[2];

public:
  void OnSomething(TObject* sender);
  bool OnQuery() const;
};
