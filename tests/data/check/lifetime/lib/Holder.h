// What the lifetime check must tell apart: guarded, listed and plain
// references to components, TEvent and plain stored handlers, and
// components held by value with and without TScoped.
#pragma once

#include "platform/fmx/Component.h"
#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Lifetime.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TTarget : public TComponent
{
public:
  using TComponent::TComponent;
};

class TDerivedTarget : public TTarget
{
public:
  using TTarget::TTarget;
};

namespace ns
{
class TInNamespace : public TComponent
{
public:
  using TComponent::TComponent;
};
} // namespace ns

using TNotifyEvent = TEvent<void(TObject*)>;
using TAliasedNotify = TNotifyEvent;
using TPlainEvent = std::function<void()>;
using TTargets = std::vector<TTarget*>;

// The raw pointers come in through the base class, so a field of this type names no pointer in its
// own declaration.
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
  // The alias stands for a vector of raw TTarget pointers, just as FList spells out.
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
  // Held by value, so it is destroyed with the holder as an ordinary member; FScoped below wraps
  // the same type in TScoped.
  TTarget FByValue{nullptr};
  TScoped<TTarget> FScoped{nullptr};
  TTarget FArray[2]{TTarget(nullptr), TTarget(nullptr)};

public:
  using TComponent::TComponent;
  // Named like an event but a member function, so it stores no handler.
  void OnSomething(TObject* sender);
  bool OnQuery() const;
};

// Every way of writing a raw pointer or reference member, to any pointee,
// and what holds nothing that can dangle.
class IShape
{
public:
  virtual ~IShape() = default;
};
struct TPlain
{
  TLifetime& Lifetime();
};
using TPlainPointer = TPlain*;
typedef TTarget* TTargetPointer;

struct TForms
{
  TPlain* FBraced{nullptr};
  mutable TPlain* FMutable = nullptr;
  // Only the pointer is const; the TPlain it points to can still be changed through it.
  TPlain* const FConstPointer = nullptr;
  // The star is repeated for each name, so both are pointers.
  TPlain *FFirst, *FSecond;
  TPlainPointer FAliasedPointer;
  TTargetPointer FTypedefPointer;
  // A reference must be bound at initialization, so TForms has no usable default constructor.
  TPlain& FReference;
  static TPlain* FStatic;
  TPlain* FArray[4];
  ::TPlain* FQualified;
  // The optional owns only the pointer value, not the TPlain behind it.
  std::optional<TPlain*> FHolder;
  IShape* FInterface = nullptr;
  std::map<std::string, IShape*> FShapes;
  std::function<void()> FCallback;
  std::unique_ptr<TPlain> FOwned;
  TGuarded<TPlain> FGuardedPlain;
  // Points to a function; TPlain appears only as its parameter type, so no object is referred to.
  void (*FFunction)(TPlain*) = nullptr;
  // A string literal lives as long as the program, so this pointer cannot dangle.
  static constexpr const char* Name = "forms";
  TPlain* Find(int index) const;
  std::function<void(TPlain*)> OnChange;
  int Count() const
  {
    // A local ends with the call and is no member; being null, it makes Count return 0.
    TPlain* local = nullptr;
    return local ? 1 : 0;
  }
};

TPlain* TForms::FStatic = nullptr;
