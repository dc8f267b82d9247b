// The language codes and the two small maps the game-logic classes embed:
// texts in several languages (XML and JSON forms) and named typed
// parameters (JSON form). Both keep their entries in insertion order.
#pragma once

#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Value.h"

#include <memory>
#include <string>
#include <string_view>

class TJSONObject;
class TVq_XmlElement;
struct TPointF;

// 0 "en-us", 1 "en-uk", 2 "de-de", 3 "de-at", 4 "de-ch"; compared
// case-sensitively. An unknown code gives 0, an index outside the table
// "en-us".
int GetLanguageIndex(std::string_view name);
std::string GetLanguageName(int index);
inline constexpr int kLanguageCount = 5;

// One text per language code. The map is its own monitor while it reads or
// writes its XML form and while Assign copies; the JSON conversions take no
// lock.
class TKarvonaLanguageMap : public TDictionary<std::string, std::string>
{
public:
  virtual ~TKarvonaLanguageMap() = default;

  // An element without children is one entry (key from "id", else "lang";
  // text = its raw value), added to what is there. Otherwise the map is
  // replaced by the "lang" children that have an "id": their own raw value
  // followed by the text of each of their CDATA sections, in order (a text
  // holding "]]>" is written over two); one with children but neither text
  // nor a section adds nothing.
  // An id that reads as a number or a Boolean raises EInvalidCast.
  virtual void FromXml(TVq_XmlElement* node);
  // Under a new element tagName (type="multilingual") below parent, or
  // directly below parent: one "lang" element with "id" and a CDATA section
  // per entry. Returns the container. A null parent raises
  // EArgumentException.
  virtual TVq_XmlElement* ToXml(std::string_view tagName, bool createTag, TVq_XmlElement* parent);
  // Replaces the entries with those of source (none for null).
  virtual void Assign(const TKarvonaLanguageMap* source);

  // {"Values":[{"Key":code,"Value":text},...]}.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Replaces the entries; malformed members are skipped.
  void FromJSON(const TJSONObject* data);

  // The streamed form: the JSON text. Reading empties the map and fills it
  // from text that parses as a JSON object; other text leaves it empty.
  std::string StreamText() const;
  void ReadStreamText(std::string_view text);
};

// Named typed values. Numbers, Booleans, texts and the records TPoint,
// TPointF, TPoint3D, TVector3D, TQuaternion3D, TMatrix, TMatrix3D and
// TAlphaColorF ({"Class":name,"FloatArrayValue":[...]}) keep their values
// through JSON; other kinds are written as null.
class TKarvonaParametersMap : public TDictionary<std::string, TValue>
{
public:
  virtual ~TKarvonaParametersMap() = default;

  virtual void Assign(const TKarvonaParametersMap* source);

  std::unique_ptr<TJSONObject> ToJSON() const;
  // Replaces the entries. A number with "." or "," reads as a Double, other
  // numbers as an Integer, beyond 32 bits an Int64, with an exponent or
  // beyond 64 bits a Double; a record with too few numbers, null and arrays
  // read as the empty value.
  void FromJSON(const TJSONObject* data);

  // As the language map's.
  std::string StreamText() const;
  void ReadStreamText(std::string_view text);
};

// The members that embed these maps stream them under these names, beside
// their position.
inline constexpr const char* kStreamedPosition = "Position";
inline constexpr const char* kStreamedParameterMap = "ParameterMap";
inline constexpr const char* kStreamedTextMap = "TextMap";
inline constexpr const char* kStreamedDataMap = "DataMap";

// "(x,y)", both in the general "en-US" float form.
std::string PositionStreamText(const TPointF& position);
// The text split at "(", "," and ")": the part before the first is dropped,
// the next is x, the one after it y, converted with the "en-US" rules, x
// first. A part that is missing or does not convert ends the reading, so a
// bad x changes nothing and a bad y keeps the new x.
void ReadPositionStreamText(std::string_view text, TPointF& position);

