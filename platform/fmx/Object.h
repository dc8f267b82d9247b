// TObject, its per-class TClassInfo and the class registry.
//
// There is no run-time reflection: each class states its name, unit and base
// with KARVONA_CLASS, which gives it a static TClassInfo holding a factory.
// Creating a class by name goes through the registry, so only registered
// classes can be made from names read in files.
#pragma once

#include "platform/rtl/Lifetime.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

class TObject;
class TComponent;

// Specialised per class in its .cpp to declare the class's field table; a
// friend of every class so it can name private fields.
template <class T>
struct TFieldTableOf;

// Makes an instance; owner is given to components and ignored by other classes.
using TClassFactory = TObject* (*)(TComponent* owner);

class TClassInfo
{
public:
  TClassInfo(std::string className, std::string unitName, const TClassInfo* parent, TClassFactory factory)
    : FClassName(std::move(className)), FUnitName(std::move(unitName)), FParent(parent), FFactory(factory)
  {
  }
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& ClassName() const { return FClassName; }
  const std::string& UnitName() const { return FUnitName; }
  // "Unit.ClassName", or the class name alone without a unit.
  std::string QualifiedClassName() const;
  const TClassInfo* ClassParent() const { return FParent; }
  // True for this class and for every class derived from it.
  bool InheritsFrom(const TClassInfo& ancestor) const;

  // Null for abstract classes.
  TClassFactory Factory() const { return FFactory; }
  // A new instance: a component with an owner belongs to the owner; anything
  // else belongs to the caller (see TObjectPtr). Raises EInvalidOperation for
  // an abstract class.
  TObject* Create(TComponent* owner = nullptr) const;

private:
  std::string FClassName;
  std::string FUnitName;
  const TClassInfo* FParent;
  TClassFactory FFactory;
};

// The factory of T: T(owner) for components, T() for others, none for
// abstract classes or classes that need other arguments.
template <class T>
TClassFactory MakeClassFactory()
{
  if constexpr (std::is_abstract_v<T>)
    return nullptr;
  else if constexpr (std::is_constructible_v<T, TComponent*>)
    return [](TComponent* owner) -> TObject* { return new T(owner); };
  else if constexpr (std::is_default_constructible_v<T>)
    return [](TComponent*) -> TObject* { return new T(); };
  else
    return nullptr;
}

// Inside a class body: gives the class its TClassInfo, e.g.
//   KARVONA_CLASS(TMeshDef, TCustomDef, "Karvona.DefTypes")
#define KARVONA_CLASS(Class, Base, Unit)                                                      \
public:                                                                                        \
  using inherited = Base;                                                                      \
  static const TClassInfo& StaticClassInfo()                                                   \
  {                                                                                            \
    static const TClassInfo info(#Class, Unit, &Base::StaticClassInfo(), MakeClassFactory<Class>()); \
    return info;                                                                               \
  }                                                                                            \
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }                   \
  template <class>                                                                             \
  friend struct TFieldTableOf;                                                                 \
                                                                                               \
private:

class TObject
{
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static const TClassInfo& StaticClassInfo();
  virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }

  const std::string& ClassName() const { return ClassInfo().ClassName(); }
  std::string QualifiedClassName() const { return ClassInfo().QualifiedClassName(); }
  bool InheritsFrom(const TClassInfo& ancestor) const { return ClassInfo().InheritsFrom(ancestor); }

  // Destroys the object. BeforeDestruction runs first, while the object is
  // still whole, so overrides there still dispatch. A Free that DeferFree
  // takes over does nothing here. Inside a call out (a game's code run by
  // an engine call, platform/rtl/DeferredFree.h) only BeforeDestruction
  // runs now: the destructor and the memory wait for the thread's next safe
  // point, and any later free of the object does nothing.
  void Free();

  // delete, whatever the pointer's static type, and so std::unique_ptr and
  // std::shared_ptr: outside every call out the destructor and the memory,
  // as a plain delete; inside one, the farewell (BeforeDestruction) now and
  // the rest at the safe point, as for Free. Components and collection
  // items make it their Free (Deleted).
  void operator delete(TObject* object, std::destroying_delete_t) noexcept { object->Deleted(); }

  // Whether the object's free waits for a safe point (its farewell has run).
  bool FreeWaits() const noexcept { return FFreeWaits; }

protected:
  virtual void BeforeDestruction() {}
  // Free's last step, once BeforeDestruction ran: the destructor, then the
  // memory (not delete, which is a free again).
  virtual void Destroy();
  // Asked by Free first: true when the free must not run now, because one
  // is under way already (a handler it runs asked again) or because the
  // object frees itself once the call that cannot survive it returns.
  virtual bool DeferFree() { return false; }
  // An object whose storage is not its own heap block (a component held by
  // value): its free never waits, since its scope ends it.
  virtual bool HeldInPlace() const noexcept { return false; }
  // Runs at the safe point before Destroy, for an object whose free waited:
  // it leaves what it joined since its farewell (an engine call up the stack
  // went on with it).
  virtual void LeaveWhatWasJoined() {}
  // What delete does, whatever the pointer's static type.
  virtual void Deleted() noexcept;

private:
  // The safe point's step for an object whose free waited.
  static void DestroyWaiting(void* object) noexcept;

  bool FFreeWaits = false;
};

// Runs a free begun where nothing may throw (a destroying operator delete, a
// destructor): a handler's raise is logged once the free has ended, as "a
// handler raised while <what> was deleted: <message>".
void LogRaiseDuringDelete(const char* what, const std::exception_ptr& raised) noexcept;
template <class F>
void FreeWithoutRaising(const char* what, F&& free) noexcept
{
  try
  {
    free();
  }
  catch (...)
  {
    LogRaiseDuringDelete(what, std::current_exception());
  }
}

// Frees through TObject::Free, never a plain delete. An owning pointer
// frees where nothing may throw (its reset and destructor are noexcept): a
// handler's raise there is logged.
struct TObjectDeleter
{
  void operator()(TObject* object) const noexcept
  {
    FreeWithoutRaising("an object", [object] { object->Free(); });
  }
};

// Holds an object that has no owner.
template <class T>
using TObjectPtr = std::unique_ptr<T, TObjectDeleter>;

// Owns an object a game may still free itself (one it was handed through an
// accessor or as a handler's sender): the holder frees it at its own end or
// reset while it is alive, and reads nil once it has gone. T carries a
// TLifetime.
template <class T>
class TOwnedGuarded
{
public:
  TOwnedGuarded() = default;
  TOwnedGuarded(const TOwnedGuarded&) = delete;
  TOwnedGuarded& operator=(const TOwnedGuarded&) = delete;
  ~TOwnedGuarded() { Reset(); }

  // Holds value, then frees the object held before if it is still alive.
  void Reset(T* value = nullptr) noexcept
  {
    T* old = FObject.Get();
    FObject = TGuarded<T>(value);
    if (old && old != value)
      TObjectDeleter()(old);
  }
  T* Get() const noexcept { return FObject.Get(); }
  T* operator->() const noexcept { return Get(); }
  explicit operator bool() const noexcept { return Get() != nullptr; }

private:
  TGuarded<T> FObject;
};

// Registry of classes by qualified name. Registering the same class again
// does nothing; another class under a taken name raises EFilerError.
void RegisterClass(const TClassInfo& info);
void UnregisterClass(const TClassInfo& info);
// The class registered under the qualified name (exact spelling), else null.
const TClassInfo* FindClass(const std::string& qualifiedName);
