// Shared types of the dialogue system: kinds, triggers, their file names,
// the variables and parameters maps, and by-name property writes.
#pragma once

#include "lib/utils/xml/Karvona.Utils.Maps.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class TObject;
class TComponent;
class TCollectionItem;

// A host object the dialogue names and does not own (a UI element, a
// variable). A component or a collection item (a member of a dialogue, an
// inventory...) is guarded: it reads nil once freed. Any other object has
// no lifetime to watch and is the game's to clear before it goes.
class TKarvonaHostRef
{
public:
  TKarvonaHostRef() = default;
  TKarvonaHostRef(TObject* object);

  TObject* Get() const { return FWatched && !FComponent && !FItem ? nullptr : FObject; }
  // Whether it was set to object (compared by address only).
  bool Names(const TObject* object) const { return FObject == object; }

private:
  TObject* FObject = nullptr;
  bool FWatched = false;
  TGuarded<TComponent> FComponent;
  TGuarded<TCollectionItem> FItem;
};

enum class TKarvonaDialogueItemKind : uint8_t { None, Question, Answer, Flow, Reference };
enum class TKarvonaDialogueEventKind : uint8_t { Text, Image, Audio, Video, Animation, Method, ObjProperty, Redirect, Timer, Misc };
enum class TKarvonaDialogueEventTrigger : uint8_t { Undefined, OnBegin, OnEnd, OnTimeout };

// File names ("question", "property", "onBegin" ...); reading ignores case
// and falls back to None, Misc and Undefined.
TKarvonaDialogueItemKind StrToDialogueItemKind(std::string_view text);
std::string DialogueItemKindToStr(TKarvonaDialogueItemKind kind);
TKarvonaDialogueEventKind StrToDialogueEventKind(std::string_view text);
std::string DialogueEventKindToStr(TKarvonaDialogueEventKind kind);
TKarvonaDialogueEventTrigger StrToDialogueEventTrigger(std::string_view text);
std::string DialogueEventTriggerToStr(TKarvonaDialogueEventTrigger trigger);

// Named host objects; the map never owns them. What its own Add and
// AddOrSetValue store is watched: Live answers nil for a component or a
// collection item freed since.
class TKarvonaDialogueVariables : public TDictionary<std::string, TObject*>
{
  using TBase = TDictionary<std::string, TObject*>;

public:
  // Replaces the pairs with source's (a host freed since as nil); null
  // changes nothing.
  void Assign(const TKarvonaDialogueVariables* source);
  void Add(const std::string& key, TObject* value);
  void AddOrSetValue(const std::string& key, TObject* value);
  void Remove(const std::string& key);
  void Clear();
  // The object of name, nil when there is none or it was a component or a
  // collection item that went; one set past the map's own setters (Items,
  // FindValue) as set.
  TObject* Live(const std::string& name) const;

private:
  std::map<std::string, TKarvonaHostRef> FHosts;
};

using TKarvonaDialogueParameters = TKarvonaParametersMap;

// Sets the registered writable value member name of object (see the member
// tables). A name the class does not register does nothing; a read-only
// member or a value of the wrong type raises.
void SetPropertyValue(TObject* object, std::string_view name, const TValue& value);
