#include "platform/fmx/Component.h"

#include "platform/fmx/FieldTable.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

namespace
{
std::vector<TFindGlobalComponent>& GlobalFinders()
{
  static std::vector<TFindGlobalComponent> finders;
  return finders;
}

void EraseOne(std::vector<TComponent*>& list, TComponent* item)
{
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end())
    list.erase(it);
}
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
  for (TFindGlobalComponent finder : GlobalFinders())
    if (TComponent* found = finder(name))
      return found;
  return nullptr;
}

bool IsUniqueGlobalComponentName(const std::string& name)
{
  if (IsUniqueGlobalComponentNameProc)
    return IsUniqueGlobalComponentNameProc(name);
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
  if (owner)
    owner->InsertComponent(this);
}

TComponent::~TComponent()
{
  // Reached without Free only through a plain delete; the derived parts are
  // gone, but nobody may keep a pointer to this object.
  if (!FFreeing)
    TComponent::BeforeDestruction();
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
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TComponent::InsertComponent(TComponent* component)
{
  if (!component || component->FOwner == this)
    return;
  for (const TComponent* o = this; o; o = o->FOwner)
    if (o == component)
      throw EComponentError("A component cannot own itself or its owners");
  // Checked before the component leaves its current owner, so a clash leaves
  // it owned where it was.
  ValidateRename(component, "", component->FName);
  if (component->FOwner)
    component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
  if (IsDesigning())
    component->SetDesigning(true);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
  if (!component || component->FOwner != this)
    return;
  Notification(component, opRemove);
  EraseOne(FComponents, component);
  component->FOwner = nullptr;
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
  if (operation == opRemove && component)
    Forget(component);
  // Handlers may free components of this list, so the index is clamped.
  for (int i = ComponentCount() - 1; i >= 0; --i)
  {
    if (i >= ComponentCount())
    {
      i = ComponentCount();
      continue;
    }
    FComponents[static_cast<size_t>(i)]->Notification(component, operation);
  }
}

void TComponent::FreeNotification(TComponent* component)
{
  if (!component || component == this)
    return;
  // Both sides: either may be freed first, and a component its owner frees
  // without the flag is not announced to the owner's other components.
  FFreeNotification = true;
  component->FFreeNotification = true;
  if (FOwner && component->FOwner == FOwner)
    return; // the common owner passes the notice on anyway
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
  {
    FFreeNotifies.push_back(component);
    component->FreeNotification(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
  if (!component)
    return;
  Forget(component);
  component->Forget(this);
}

void TComponent::Forget(TComponent* component)
{
  EraseOne(FFreeNotifies, component);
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
  while (!FFreeNotifies.empty())
  {
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Forgotten first, so an override that skips the base keeps no pointer.
    c->Forget(this);
    c->Notification(this, opRemove);
  }
}

void TComponent::DestroyComponents()
{
  while (!FComponents.empty())
  {
    TComponent* c = FComponents.back();
    // Watchers of the same owner rely on the owner to pass the notice on;
    // the others need none, and skipping them keeps this linear.
    if (c->FFreeNotification)
      RemoveComponent(c);
    else
    {
      FComponents.pop_back();
      c->FOwner = nullptr;
    }
    c->Free();
  }
}

void TComponent::BeforeDestruction()
{
  if (FFreeing)
    return;
  FFreeing = true;
  SetDestroyingState();
  RemoveFreeNotifications();
  if (FOwner)
    FOwner->RemoveComponent(this);
  DetachFromTree();
  DestroyComponents();
}

KARVONA_FIELDS(TComponent)
{
  fields.Value("FName", &TComponent::FName).Value("FTag", &TComponent::FTag);
}
