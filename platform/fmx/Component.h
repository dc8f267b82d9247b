// TComponent: ownership, names, free notifications and component state.
//
// Lifetime: a component is freed by its owner or through Free; delete and
// std::unique_ptr free it the same way (the destroying operator delete below),
// and one held by value is a TScoped, whose end of scope does too (or only
// destroys it, when it was freed before). Free runs,
// while the object is still whole:
//   1. csDestroying on the component and everything it owns; it leaves its
//      owner's list of components (ComponentCount no longer counts it);
//   2. Notification(this, opRemove) to its free-notification list and to its
//      owner (which passes it on to the components it still owns);
//   3. the tree step of derived classes (TFmxObject leaves its parent);
//   4. the component's lifetime ends (TGuarded references to it read nil);
//   5. the owned components are freed, last first;
// and then the C++ destructor. A component without owner is held in a
// TObjectPtr, whose deleter calls Free.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Persistent.h"

#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint32_t
{
  csLoading = 1u << 0,
  csDesigning = 1u << 1,
  csDestroying = 1u << 2,
};

// A set of TComponentStateFlag.
class TComponentState
{
public:
  constexpr TComponentState() = default;
  constexpr bool Contains(TComponentStateFlag flag) const { return (FBits & flag) != 0; }
  constexpr void Include(TComponentStateFlag flag) { FBits |= flag; }
  constexpr void Exclude(TComponentStateFlag flag) { FBits &= ~static_cast<uint32_t>(flag); }

private:
  uint32_t FBits = 0;
};

class TComponent;

// Event handler with a sender.
using TNotifyEvent = TEvent<void(TObject* sender)>;

// Where the class library looks up process-wide components (forms) by name.
using TFindGlobalComponent = TComponent* (*)(const std::string& name);
void RegisterFindGlobalComponentProc(TFindGlobalComponent proc);
void UnregisterFindGlobalComponentProc(TFindGlobalComponent proc);
// The first answer of the registered lookups, else null.
TComponent* FindGlobalComponent(const std::string& name);

// The hook for unique global component names; when set its answer decides.
using TIsUniqueGlobalComponentName = bool (*)(const std::string& name);
extern TIsUniqueGlobalComponentName IsUniqueGlobalComponentNameProc;
// The hook's answer when it is set, else whether no global component has the name.
bool IsUniqueGlobalComponentName(const std::string& name);

// A letter or "_" followed by letters, digits and "_" (ASCII).
bool IsValidIdent(const std::string& name);

class TComponent : public TPersistent
{
  KARVONA_CLASS(TComponent, TPersistent, "System.Classes")

public:
  // With an owner, the owner frees the component. A component told of the
  // insert may free the new one (or its owner): the free's farewell runs
  // then, and the constructor raises EComponentError once the insert is
  // done, so no derived constructor runs on a component already gone.
  explicit TComponent(TComponent* owner);
  // Reached without a free only by a component held by value outside a
  // TScoped (which tools/check-lifetime refuses): then only this base's
  // part of the farewell runs.
  ~TComponent() override;

  // delete, whatever the pointer's static type, and so std::unique_ptr, is
  // Free: the farewell runs while the object is whole, a free under way is
  // joined and a deferred one waits. (A raising constructor's memory goes
  // back through the global deallocation, as for any class.)
  // A deallocation cannot throw, so a handler that raises during a free
  // begun by delete is logged, after the free has ended.
  void operator delete(TComponent* component, std::destroying_delete_t) noexcept { FreeFromDelete(component); }

  TComponent* Owner() const { return FOwner; }
  TPersistent* GetOwner() const override { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises EListError for an index outside 0..ComponentCount-1.
  TComponent* Components(int index) const;
  // Index in the owner's list; -1 without owner or once its free has begun.
  int ComponentIndex() const;

  // Takes component from its current owner. A name clash in this owner
  // raises EComponentError and leaves the component where it was.
  void InsertComponent(TComponent* component);
  // Releases component; it then has no owner and belongs to the caller.
  void RemoveComponent(TComponent* component);
  // The owned component of that name, ignoring case; null for the empty name.
  TComponent* FindComponent(const std::string& name) const;

  const std::string& Name() const { return FName; }
  // Requires a valid identifier or the empty name (EComponentError), and a
  // name no other component of the owner has, ignoring case.
  virtual void SetName(const std::string& name);

  // Told when a component is inserted into or removed from this owner, and
  // when a linked component (FreeNotification) is freed. The base passes the
  // notice on to the owned components.
  virtual void Notification(TComponent* component, TOperation operation);
  // Links this component and component, so that whichever is freed first
  // tells the other (Notification(freed, opRemove)). Links are counted: each
  // call adds one, each RemoveFreeNotification drops one, and the pair stays
  // linked while any remains. Owners play no part, so a component moved to
  // another owner stays linked. TComponentRef keeps one link per reference;
  // prefer it to calling these directly.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Ends when the component's free has told its links and its owner.
  const TLifetime& Lifetime() const { return FLifetime; }

  TComponentState ComponentState() const { return FState; }
  bool IsLoading() const { return FState.Contains(csLoading); }
  bool IsDesigning() const { return FState.Contains(csDesigning); }
  bool IsDestroying() const { return FState.Contains(csDestroying); }
  void SetDesigning(bool value, bool recursive = true);
  // Marks the component as being loaded; Loaded ends it.
  void Loading() { FState.Include(csLoading); }
  virtual void Loaded() { FState.Exclude(csLoading); }

  int64_t Tag() const { return FTag; }
  void SetTag(int64_t value) { FTag = value; }
  // Whether the component belongs in a stored form; True by default.
  bool Stored() const { return FStored; }
  void SetStored(bool value) { FStored = value; }
  bool IsSubComponent() const { return FSubComponent; }
  void SetSubComponent(bool value) { FSubComponent = value; }

protected:
  void BeforeDestruction() override;
  bool DeferFree() override;
  // For a derived constructor's call that can run a game's code (a setter
  // that fires, joining a tree): a free asked for meanwhile runs its
  // farewell at once, and the constructor raises EComponentError once the
  // call returns, as for a free during the owner's insert. The memory then
  // goes back with the raise. A call that raises runs the farewell of what
  // is made so far (this class's BeforeDestruction: it leaves its parent,
  // owner and listeners; a second raise meanwhile is dropped), then the
  // raise goes on.
  template <class F>
  void CallOutWhileCreating(F&& call)
  {
    const bool outer = !FCreating;
    FCreating = true;
    try
    {
      call();
    }
    catch (...)
    {
      if (outer)
        FCreating = false;
      if (!FFreeing)
      {
        try
        {
          BeforeDestruction();
        }
        catch (...)
        {
        }
      }
      throw;
    }
    if (outer)
      FCreating = false;
    if (FFreeing)
      RaiseFreedWhileCreating();
  }
  static void FreeFromDelete(TComponent* component) noexcept;
  // Components made with this one as owner, and a parent joined, after its
  // farewell go with it.
  void LeaveWhatWasJoined() override;
  // delete through a base's pointer is Free too.
  void Deleted() noexcept override { FreeFromDelete(this); }
  // The farewell of a TScoped at the end of its scope, unless freed already.
  // A handler that raises then is logged, as for delete.
  void EndOfScope() noexcept;
  // Step 1 of Free, once the free is under way (a Free asked for from here
  // on joins it) and before any component is told: an object that tells
  // others than components of its end (a material source its users) does
  // so here.
  virtual void FreeBegun() {}
  // Step 3 of Free; TFmxObject leaves its tree here.
  virtual void DetachFromTree() {}
  // Checks a rename of one of this owner's components.
  void ValidateRename(TComponent* component, const std::string& currentName, const std::string& newName) const;

private:
  void SetDestroyingState();
  void DestroyComponents();
  [[noreturn]] static void RaiseFreedWhileCreating();
  void RemoveFreeNotifications();
  void Forget(TComponent* component);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  // One entry per link; a component appears once per link it holds.
  std::vector<TComponent*> FFreeNotifies;
  TLifetime FLifetime;
  std::string FName;
  TComponentState FState;
  int64_t FTag = 0;
  bool FStored = true;
  bool FSubComponent = false;
  bool FFreeing = false;
  // A constructor's call out is under way: a free runs its farewell and
  // leaves the memory to the constructor's raise.
  bool FCreating = false;
  // The component was linked once, so its owner announces its free to the
  // owned components.
  bool FFreeNotification = false;
};

// A component held by value (a local, a member): the end of its scope frees
// it as Free does, the farewell running while the object is whole, since
// this is the most derived class. Freed before that (Free, delete, its
// owner's free, a handler freeing its sender), it runs its farewell then and
// stays, inert, until its scope ends: its storage is not the heap's, and
// its destructor runs once, there.
template <class T>
class TScoped final : public T
{
public:
  using T::T;
  ~TScoped() override { this->EndOfScope(); }

protected:
  void Destroy() override {}
  bool HeldInPlace() const noexcept override { return true; }
};
