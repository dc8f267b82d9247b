#include "platform/fmx/Object.h"

#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FirstRaise.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NamedLock.h"

#include <cstdio>
#include <map>
#include <mutex>

std::string TClassInfo::QualifiedClassName() const
{
  return FUnitName.empty() ? FClassName : FUnitName + "." + FClassName;
}

bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const
{
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &ancestor)
      return true;
  return false;
}

TObject* TClassInfo::Create(TComponent* owner) const
{
  if (!FFactory)
    throw EInvalidOperation("Cannot create an instance of the abstract class " + FClassName);
  return FFactory(owner);
}

const TClassInfo& TObject::StaticClassInfo()
{
  static const TClassInfo info("TObject", "System", nullptr, MakeClassFactory<TObject>());
  return info;
}

void TObject::Free()
{
  if (FFreeWaits || DeferFree())
    return;
  const bool waits = deferred_free::InsideCallOut() && !HeldInPlace();
  // Marked first: a free asked for again by a handler the farewell runs
  // does nothing.
  FFreeWaits = waits;
  // A handler the free runs may raise: the free ends all the same (the
  // steps that tell others go on past a raise), then the raise goes on.
  TFirstRaise raised;
  raised.Run([this] { BeforeDestruction(); });
  if (waits)
    deferred_free::Defer(this, &TObject::DestroyWaiting);
  else
    Destroy();
  raised.Rethrow();
}

void TObject::Deleted() noexcept
{
  if (FFreeWaits)
    return;
  if (!deferred_free::InsideCallOut() || HeldInPlace())
  {
    // As a plain delete: the destructor tells whoever listens.
    Destroy();
    return;
  }
  FFreeWaits = true;
  FreeWithoutRaising("an object", [this] { BeforeDestruction(); });
  deferred_free::Defer(this, &TObject::DestroyWaiting);
}

void TObject::Destroy()
{
  // The most derived object may start elsewhere than this base.
  void* block = dynamic_cast<void*>(this);
  this->~TObject();
  ::operator delete(block);
}

void TObject::DestroyWaiting(void* object) noexcept
{
  auto* waiting = static_cast<TObject*>(object);
  FreeWithoutRaising("an object", [waiting] { waiting->LeaveWhatWasJoined(); });
  waiting->Destroy();
}

void LogRaiseDuringDelete(const char* what, const std::exception_ptr& raised) noexcept
{
  std::string line = std::string("a handler raised while ") + what + " was deleted";
  try
  {
    std::rethrow_exception(raised);
  }
  catch (const std::exception& e)
  {
    line += std::string(": ") + e.what();
  }
  catch (...)
  {
  }
  // The log's sink is a game's code and may raise too, where nothing may:
  // the line then goes to the error output.
  try
  {
    Log.d(line);
  }
  catch (...)
  {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

namespace
{
// Registration happens from static initialisers of any unit and lookups from
// loader threads, so the map sits behind a function-local static and a lock.
struct TRegistry
{
  TNamedMutex Lock{"the class registry's lock"};
  std::map<std::string, const TClassInfo*> Classes;
};

TRegistry& Registry()
{
  static TRegistry registry;
  return registry;
}
} // namespace

void RegisterClass(const TClassInfo& info)
{
  TRegistry& r = Registry();
  std::scoped_lock lock(r.Lock);
  const std::string name = info.QualifiedClassName();
  auto [it, inserted] = r.Classes.emplace(name, &info);
  if (!inserted && it->second != &info)
    throw EFilerError("A class named " + name + " already exists");
}

void UnregisterClass(const TClassInfo& info)
{
  TRegistry& r = Registry();
  std::scoped_lock lock(r.Lock);
  auto it = r.Classes.find(info.QualifiedClassName());
  if (it != r.Classes.end() && it->second == &info)
    r.Classes.erase(it);
}

const TClassInfo* FindClass(const std::string& qualifiedName)
{
  TRegistry& r = Registry();
  std::scoped_lock lock(r.Lock);
  auto it = r.Classes.find(qualifiedName);
  return it == r.Classes.end() ? nullptr : it->second;
}
