// Shared types of the dialogue system: kinds, triggers, their file names,
// the variables and parameters maps, and by-name property writes.
#pragma once

#include "lib/utils/xml/Karvona.Utils.Maps.h"
#include "platform/rtl/Dictionary.h"

#include <cstdint>
#include <string>
#include <string_view>

class TObject;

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

// Named host objects; the map never owns them.
class TKarvonaDialogueVariables : public TDictionary<std::string, TObject*>
{
public:
  // Replaces the pairs with source's; null changes nothing.
  void Assign(const TKarvonaDialogueVariables* source);
};

using TKarvonaDialogueParameters = TKarvonaParametersMap;

// Sets the registered writable value member name of object (see the member
// tables). A name the class does not register does nothing; a read-only
// member or a value of the wrong type raises.
void SetPropertyValue(TObject* object, std::string_view name, const TValue& value);
