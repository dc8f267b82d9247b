/*
 * Walks component trees in two directions: up the parent links for viewports and ancestors, and
 * down the ownership links for searches, collection and the text dump. The downward walks share
 * the recursive DeepSearch, except the dump and the filter search, which runs caller code and so
 * guards components against being freed. The rest generates and checks component names and
 * forwards design and control calls to the platform.
 */
#include "lib/utils/Karvona.Control.Helpers.h"

#include "platform/fmx/Control3D.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

namespace
{
// Pre-order over the ownership tree; stops at the first component the test
// accepts.
template <class Test>
TComponent* DeepSearch(TComponent* component, const Test& test)
{
  if (!component)
    return nullptr;
  if (test(component))
    return component;
  for (int i = 0; i < component->ComponentCount(); ++i)
    if (TComponent* found = DeepSearch(component->Components(i), test))
      return found;
  return nullptr;
}

void AppendHierarchy(TComponent* component, const std::string& indent, std::string& text)
{
  text += indent;
  text += Format("%s (%s)", {component->Name(), component->ClassName()});
  text += "\r\n";
  // Two spaces of indent become four and then eight; an empty indent stays empty, so every level
  // then starts at the margin.
  const std::string below = indent + indent;
  for (int i = 0; i < component->ComponentCount(); ++i)
    AppendHierarchy(component->Components(i), below, text);
}
} // namespace

TFmxObject* FindComponentUpwards(TComponent* component, const TClassInfo& searchedClass)
{
  auto* self = dynamic_cast<TFmxObject*>(component);
  if (!self)
    return nullptr;
  TFmxObject* current = self->Parent();
  if (!current)
    current = dynamic_cast<TFmxObject*>(self->Owner());
  // An owner used as the start may itself sit below self, so the chain can pass through self,
  // which is skipped rather than returned.
  for (; current; current = current->Parent())
    if (current != self && current->InheritsFrom(searchedClass))
      return current;
  return nullptr;
}

TFmxObject* FindComponentUpwards(TComponent* component, const std::string& qualifiedClassName)
{
  const TClassInfo* searched = FindClass(qualifiedClassName);
  return searched ? FindComponentUpwards(component, *searched) : nullptr;
}

TFmxObject* FindViewport(TComponent* component)
{
  return FindComponentUpwards(component, KarvonaViewportClassName);
}

TFmxObject* FindTopOwner(TComponent* component)
{
  // Follows parents only; unlike in FindComponentUpwards, an object with an owner but no parent
  // gives null.
  auto* self = dynamic_cast<TFmxObject*>(component);
  TFmxObject* top = nullptr;
  for (TFmxObject* p = self ? self->Parent() : nullptr; p; p = p->Parent())
    top = p;
  return top;
}

TComponent* FindComponentDeepSearch(TComponent* component, const std::string& name)
{
  return DeepSearch(component, [&](TComponent* c) { return c->Name() == name; });
}

TComponent* FindComponentDeepSearchByClass(TComponent* component, const TClassInfo& searchedClass)
{
  return DeepSearch(component, [&](TComponent* c) { return c->InheritsFrom(searchedClass); });
}

namespace
{
// The filter is a game's code: it may free the component it is shown, its
// owner or any other. The owned components are walked as they were before
// the filter saw their owner, each guarded: one that went is passed by, its
// live siblings are still visited, and a component freed by the filter is
// never the answer.
TComponent* FilteredSearch(TComponent* component, const TComponentSearchFunc& filter)
{
  if (!component)
    return nullptr;
  const auto [fired, accepted] = FireEventFor({component}, false, filter, component);
  // Survival is checked before the answer: a component the filter accepted and freed must not be
  // returned, nor its owned list read.
  if (!fired.Survived(component))
    return nullptr;
  if (accepted)
    return component;
  // Guards are collected before any child is shown, since the filter can alter the ownership list
  // and shift its indices. The loop below uses these guards and not component, which may be freed
  // meanwhile.
  std::vector<TGuarded<TComponent>> owned;
  owned.reserve(static_cast<size_t>(component->ComponentCount()));
  for (int i = 0; i < component->ComponentCount(); ++i)
    owned.emplace_back(component->Components(i));
  for (const TGuarded<TComponent>& child : owned)
    if (TComponent* live = child.Get())
      if (TComponent* found = FilteredSearch(live, filter))
        return found;
  return nullptr;
}
} // namespace

TComponent* FindComponentDeepSearchByFilter(TComponent* component, const TComponentSearchFunc& filter)
{
  if (!filter)
    return nullptr;
  // A copy: the filter may free whatever holds the one given.
  const TComponentSearchFunc own = filter;
  return FilteredSearch(component, own);
}

void FindAllComponentsByClass(TComponent* component, const TClassInfo& searchedClass,
                              std::vector<TComponent*>& result)
{
  DeepSearch(component, [&](TComponent* c) {
    if (c->InheritsFrom(searchedClass))
      result.push_back(c);
    // Rejecting each component keeps DeepSearch going through the whole tree; its null return is
    // of no use here.
    return false;
  });
}

std::string LogComponentHierarchy(TComponent* component, const std::string& indent)
{
  std::string text;
  if (component)
    AppendHierarchy(component, indent, text);
  return text;
}

void EnableDesigning(TComponent* component)
{
  // The component must not be null here, unlike in the searches above.
  component->SetDesigning(true, true);
}

void DisableDesigning(TComponent* component)
{
  component->SetDesigning(false, true);
}

bool IsUsableComponentName(const TComponent* owner, const std::string& name)
{
  if (!IsUniqueGlobalComponentName(name))
    return false;
  // With no owner, the global check alone decides.
  return !owner || !owner->FindComponent(name);
}

std::string GenerateComponentName(const TClassInfo& componentClass)
{
  std::string name = componentClass.ClassName();
  // Only the first letter goes: "TText" gives "Text".
  if (!name.empty() && name.front() == 'T')
    name.erase(0, 1);
  std::string guid = LowerCase(GUIDToString(TGUID::NewGuid()));
  // Braces and hyphens are not allowed in a component name; dropping them cuts the 38-character
  // GUID text to 32 digits.
  guid.erase(std::remove_if(guid.begin(), guid.end(), [](char c) { return c == '{' || c == '}' || c == '-'; }),
             guid.end());
  return name + "_" + guid;
}

void ClearRenderingList(TControl3D* control)
{
  // A null control is skipped, so callers can pass the result of a cast unchecked.
  if (control)
    control->ClearRenderingList();
}

void RecalcLocalMatrix(TControl3D* control)
{
  if (control)
    control->RecalcLocalMatrix();
}
