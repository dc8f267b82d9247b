/*
 * Converts the dialogue kinds and triggers to and from their file names, and keeps host objects by
 * name without owning them. The conversions share two templates that treat an enum value as an
 * index into a name table. The variables map keeps two containers in step: the dictionary holds
 * raw pointers, and FHosts holds a guarded reference under the same key, which Live consults
 * before handing a pointer out.
 */
#include "lib/utils/game/Karvona.Utils.Dialogue.Types.h"

#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/fmx/MemberTable.h"
#include "platform/rtl/TextFormat.h"

#include <array>

namespace
{
constexpr std::array<const char*, 5> kItemKindNames = {"none", "question", "answer", "flow", "reference"};
// The position is the enum value, so both must keep the same order: "property" at index 6 is
// ObjProperty.
constexpr std::array<const char*, 10> kEventKindNames = {"text",      "image",  "audio",    "video", "animation",
                                                         "method",    "property", "redirect", "timer", "misc"};
constexpr std::array<const char*, 4> kTriggerNames = {"undefined", "onBegin", "onEnd", "onTimeout"};

template <class TEnum, size_t N>
TEnum Lookup(const std::array<const char*, N>& names, std::string_view text, TEnum fallback)
{
  // Both sides are lowered because the tables hold mixed case: "ONBEGIN" matches "onBegin" and
  // gives index 1.
  const std::string lower = LowerCase(text);
  for (size_t i = 0; i < N; ++i)
    if (lower == LowerCase(names[i]))
      return static_cast<TEnum>(i);
  return fallback;
}

template <class TEnum, size_t N>
std::string Name(const std::array<const char*, N>& names, TEnum value)
{
  const auto index = static_cast<size_t>(value);
  return index < N ? names[index] : std::string();
}
} // namespace

TKarvonaDialogueItemKind StrToDialogueItemKind(std::string_view text)
{
  return Lookup(kItemKindNames, text, TKarvonaDialogueItemKind::None);
}

std::string DialogueItemKindToStr(TKarvonaDialogueItemKind kind)
{
  return Name(kItemKindNames, kind);
}

TKarvonaDialogueEventKind StrToDialogueEventKind(std::string_view text)
{
  return Lookup(kEventKindNames, text, TKarvonaDialogueEventKind::Misc);
}

std::string DialogueEventKindToStr(TKarvonaDialogueEventKind kind)
{
  return Name(kEventKindNames, kind);
}

TKarvonaDialogueEventTrigger StrToDialogueEventTrigger(std::string_view text)
{
  return Lookup(kTriggerNames, text, TKarvonaDialogueEventTrigger::Undefined);
}

std::string DialogueEventTriggerToStr(TKarvonaDialogueEventTrigger trigger)
{
  return Name(kTriggerNames, trigger);
}

TKarvonaHostRef::TKarvonaHostRef(TObject* object) : FObject(object)
{
  // FWatched lets Get tell a freed host from an object that never had a guard. Null fails both
  // casts and stays unwatched.
  if (auto* component = dynamic_cast<TComponent*>(object))
  {
    FWatched = true;
    FComponent = component;
  }
  else if (auto* item = dynamic_cast<TCollectionItem*>(object))
  {
    FWatched = true;
    FItem = item;
  }
}

void TKarvonaDialogueVariables::Assign(const TKarvonaDialogueVariables* source)
{
  if (!source || source == this)
    return;
  Clear();
  // Live instead of pair.Value, so that a freed host arrives as null and no cast is tried on a
  // dangling pointer.
  for (const auto& pair : *source)
    AddOrSetValue(pair.Key, source->Live(pair.Key));
}

void TKarvonaDialogueVariables::Add(const std::string& key, TObject* value)
{
  TBase::Add(key, value);
  FHosts.insert_or_assign(key, TKarvonaHostRef(value));
}

void TKarvonaDialogueVariables::AddOrSetValue(const std::string& key, TObject* value)
{
  TBase::AddOrSetValue(key, value);
  FHosts.insert_or_assign(key, TKarvonaHostRef(value));
}

void TKarvonaDialogueVariables::Remove(const std::string& key)
{
  // Copied first: the key may be the removed pair's own.
  const std::string name = key;
  TBase::Remove(name);
  FHosts.erase(name);
}

void TKarvonaDialogueVariables::Clear()
{
  TBase::Clear();
  FHosts.clear();
}

TObject* TKarvonaDialogueVariables::Live(const std::string& name) const
{
  TObject* object = nullptr;
  if (!TryGetValue(name, object))
    return nullptr;
  const auto host = FHosts.find(name);
  // The guard counts only if it was set to the pointer the dictionary holds now; otherwise the
  // pair was changed past the setters and its pointer is returned unchecked.
  return host != FHosts.end() && host->second.Names(object) ? host->second.Get() : object;
}

void SetPropertyValue(TObject* object, std::string_view name, const TValue& value)
{
  if (!object)
    return;
  const TMemberEntry* member = FindMember(object->ClassInfo(), name);
  if (!member || member->Kind != TMemberKind::Value)
    return;
  member->Write(*object, value);
}
