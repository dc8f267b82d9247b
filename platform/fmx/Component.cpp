#include "platform/fmx/Component.h"

#include "platform/fmx/FieldTable.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FirstRaise.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace
{
std::vector<TFindGlobalComponent>& GlobalFinders()
{
  static std::vector<TFindGlobalComponent> finders;
  return finders;
}

void EraseOne(std::vector<TComponent*>& list, TComponent* item)
{
  // From the back: the link dropped is usually the one added last.
  auto it = std::find(list.rbegin(), list.rend(), item);
  if (it != list.rend())
    list.erase(std::next(it).base());
}

void EraseAll(std::vector<TComponent*>& list, TComponent* item)
{
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Whether a component outlived a call out. One whose free is under way
// already (its lifetime over) stays until that free ends: a Free asked for
// meanwhile joins it.
class TOutlives
{
public:
  explicit TOutlives(TComponent* component) : FGuard(component), FFreeing(component->Lifetime().Ended()) {}
  explicit operator bool() const { return FFreeing || FGuard; }

private:
  TGuarded<TComponent> FGuard;
  bool FFreeing;
};
} // namespace

TIsUniqueGlobalComponentName IsUniqueGlobalComponentNameProc = nullptr;

void RegisterFindGlobalComponentProc(TFindGlobalComponent proc)
{
  auto& finders = GlobalFinders();
  if (proc && std::find(finders.begin(), finders.end(), proc) == finders.end())
    finders.push_back(proc);
}

void UnregisterFindGlobalComponentProc(TFindGlobalComponent proc)
{
  auto& finders = GlobalFinders();
  finders.erase(std::remove(finders.begin(), finders.end(), proc), finders.end());
}

TComponent* FindGlobalComponent(const std::string& name)
{
  // A finder is a game's code: it may register or take out finders, so the
  // walk goes over a copy, asking only those still registered.
  const std::vector<TFindGlobalComponent> finders = GlobalFinders();
  const std::string sought = name;
  for (TFindGlobalComponent finder : finders)
  {
    const auto& registered = GlobalFinders();
    if (std::find(registered.begin(), registered.end(), finder) == registered.end())
      continue;
    if (TComponent* found = FireEventFor({}, static_cast<TComponent*>(nullptr), finder, sought).second)
      return found;
  }
  return nullptr;
}

bool IsUniqueGlobalComponentName(const std::string& name)
{
  if (const TIsUniqueGlobalComponentName hook = IsUniqueGlobalComponentNameProc)
  {
    const std::string sought = name;
    return FireEventFor({}, true, hook, sought).second;
  }
  return FindGlobalComponent(name) == nullptr;
}

bool IsValidIdent(const std::string& name)
{
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || !alpha(name[0]))
    return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return alpha(c) || digit(c); });
}

TComponent::TComponent(TComponent* owner)
{
  // A component told of this one may raise or free it: the raise then
  // leaves the constructor, the component's farewell run (it leaves its
  // owner and whoever linked to it meanwhile), so it never was.
  if (owner)
    CallOutWhileCreating([this, owner] { owner->InsertComponent(this); });
}

bool TComponent::DeferFree()
{
  // While a constructor calls out, the object cannot go yet: the free's
  // farewell runs now, and the constructor's raise returns the memory.
  if (FCreating && !FFreeing)
    BeforeDestruction();
  return FFreeing;
}

void TComponent::RaiseFreedWhileCreating()
{
  throw EComponentError("The component was freed while it was being created");
}

TComponent::~TComponent()
{
  // Reached without a free only at the end of a bare by-value component's
  // scope; the derived parts are gone, but nobody may keep a pointer to it.
  if (!FFreeing)
    TComponent::BeforeDestruction();
}

void TComponent::FreeFromDelete(TComponent* component) noexcept
{
  FreeWithoutRaising("a component", [component] { component->Free(); });
}

void TComponent::EndOfScope() noexcept
{
  FreeWithoutRaising("a component", [this] {
    if (!FFreeing)
      BeforeDestruction();
  });
}

void TComponent::Destroy()
{
  // The most derived object may start elsewhere than this base (a second
  // base class before it).
  void* block = dynamic_cast<void*>(this);
  this->~TComponent();
  ::operator delete(block);
}

TComponent* TComponent::Components(int index) const
{
  if (index < 0 || index >= ComponentCount())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return FComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const
{
  if (!FOwner)
    return -1;
  auto& list = FOwner->FComponents;
  const auto it = std::find(list.begin(), list.end(), this);
  // Not listed once its free has begun.
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::InsertComponent(TComponent* component)
{
  if (!component || component->FOwner == this)
    return;
  // One told of the free may try to keep it: the free goes on all the same.
  if (component->IsDestroying())
    throw EComponentError("A component being freed cannot join an owner");
  for (const TComponent* o = this; o; o = o->FOwner)
    if (o == component)
      throw EComponentError("A component cannot own itself or its owners");
  // Checked before the component leaves its current owner, so a clash leaves
  // it owned where it was.
  ValidateRename(component, "", component->FName);
  const auto adopt = [this, component] {
    FComponents.push_back(component);
    component->FOwner = this;
    if (IsDesigning())
      component->SetDesigning(true);
  };
  if (component->FOwner)
  {
    // The old owner's notification may free it, this owner or the
    // component, or give it another owner, which then keeps it. One that
    // raises leaves it removed: the move is done all the same (the component
    // is not left without an owner), then the first raise goes on.
    const TOutlives self(this), moved(component);
    TFirstRaise raised;
    raised.Run([component] { component->FOwner->RemoveComponent(component); });
    if (self && moved && component->FOwner == nullptr)
    {
      adopt();
      raised.Run([this, component] { Notification(component, opInsert); });
    }
    raised.Rethrow();
    return;
  }
  adopt();
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
  if (!component || component->FOwner != this)
    return;
  // A component told of the removal may free this owner: its free has then
  // let the component go (or freed it, when it was not being freed); or it
  // may free the component, whose free has then taken it out of the list.
  // One that raises leaves the component removed.
  const TOutlives self(this), removed(component);
  const auto release = [&] {
    if (!self || !removed)
      return;
    EraseOne(FComponents, component);
    component->FOwner = nullptr;
  };
  try
  {
    Notification(component, opRemove);
  }
  catch (...)
  {
    release();
    throw;
  }
  release();
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
  if (name.empty())
    return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name))
      return c;
  return nullptr;
}

void TComponent::ValidateRename(TComponent* component, const std::string& currentName,
                                const std::string& newName) const
{
  if (newName.empty() || SameText(currentName, newName))
    return;
  TComponent* found = FindComponent(newName);
  if (found && found != component)
    throw EComponentError(Format("A component named %s already exists", {newName}));
}

void TComponent::SetName(const std::string& name)
{
  if (FName == name)
    return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError(Format("'%s' is not a valid component name", {name}));
  if (FOwner)
    FOwner->ValidateRename(this, FName, name);
  FName = name;
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
  // A removal may only be a move to another owner, so links stay; a freed
  // component's links are gone before anyone is told (RemoveFreeNotifications).
  // Handlers may free components of this list, so the index is clamped, or
  // this owner, which ends the broadcast. One that raises keeps no other
  // from being told; the first raise goes on afterwards.
  const TOutlives self(this);
  TFirstRaise raised;
  for (int i = ComponentCount() - 1; i >= 0 && self; --i)
  {
    if (i >= ComponentCount())
    {
      i = ComponentCount();
      continue;
    }
    raised.Run([&] { FComponents[static_cast<size_t>(i)]->Notification(component, operation); });
  }
  raised.Rethrow();
}

void TComponent::FreeNotification(TComponent* component)
{
  // No links to or from a component whose free has begun: nobody would be
  // told of the free under way.
  if (!component || component == this || IsDestroying() || component->IsDestroying())
    return;
  // Both sides: either may be freed first.
  FFreeNotification = true;
  component->FFreeNotification = true;
  FFreeNotifies.push_back(component);
  component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
  if (!component || component == this)
    return;
  auto& mine = FFreeNotifies;
  if (std::find(mine.begin(), mine.end(), component) == mine.end())
    return; // not linked (any more): the other side may be gone
  EraseOne(mine, component);
  EraseOne(component->FFreeNotifies, this);
}

void TComponent::Forget(TComponent* component)
{
  EraseAll(FFreeNotifies, component);
}

void TComponent::SetDesigning(bool value, bool recursive)
{
  if (value)
    FState.Include(csDesigning);
  else
    FState.Exclude(csDesigning);
  if (recursive)
    for (TComponent* c : FComponents)
      c->SetDesigning(value, true);
}

void TComponent::SetDestroyingState()
{
  FState.Include(csDestroying);
  for (TComponent* c : FComponents)
    c->SetDestroyingState();
}

void TComponent::RemoveFreeNotifications()
{
  // Each linked component is told once, however many links it holds. A
  // handler may link or free components meanwhile, so the list is read
  // afresh each round.
  while (!FFreeNotifies.empty())
  {
    TComponent* c = FFreeNotifies.back();
    // Forgotten first, so an override that skips the base keeps no pointer.
    Forget(c);
    c->Forget(this);
    // A component of the same owner hears it from the owner, next step.
    if (FOwner == nullptr || c->FOwner != FOwner)
      c->Notification(this, opRemove);
  }
}

void TComponent::DestroyComponents()
{
  while (!FComponents.empty())
  {
    TComponent* c = FComponents.back();
    // A linked component is freed while still owned, so its free tells its
    // links and then, through this owner, the owned components once each;
    // the others need no notice, and skipping it keeps this linear.
    if (!c->FFreeNotification || c->FFreeing)
    {
      FComponents.pop_back();
      c->FOwner = nullptr;
    }
    // One whose free is under way (a handler it told freed this owner)
    // finishes that free itself.
    if (!c->FFreeing)
      c->Free();
  }
}

void TComponent::BeforeDestruction()
{
  if (FFreeing)
    return;
  FFreeing = true;
  SetDestroyingState();
  // A component whose free has begun is no longer one of its owner's
  // components, though the owner still tells the others of its removal
  // below: a handler that frees the owner's components one by one does not
  // find it again (freeing it again would do nothing).
  // A handler told of the free may free the owner too, which then knows
  // nothing of this component: the owner is looked at again before it is
  // told.
  std::optional<TOutlives> owner;
  if (FOwner)
  {
    EraseOne(FOwner->FComponents, this);
    owner.emplace(FOwner);
  }
  // A handler told of the free may raise: every step still runs to its end
  // (each one resumes where a raise left it), then the first raise goes on.
  TFirstRaise raised;
  raised.Run([this] { FreeBegun(); });
  while (!FFreeNotifies.empty())
    raised.Run([this] { RemoveFreeNotifications(); });
  if (FOwner && !*owner)
    FOwner = nullptr;
  if (FOwner)
    raised.Run([this] { FOwner->RemoveComponent(this); });
  raised.Run([this] { DetachFromTree(); });
  // Links made while being told are dropped unannounced; guarded references
  // read nil from here on.
  FLifetime.End();
  while (!FFreeNotifies.empty())
  {
    TComponent* c = FFreeNotifies.back();
    Forget(c);
    c->Forget(this);
  }
  while (!FComponents.empty())
    raised.Run([this] { DestroyComponents(); });
  raised.Rethrow();
}

KARVONA_FIELDS(TComponent)
{
  fields.Value("FName", &TComponent::FName).Value("FTag", &TComponent::FTag);
}
