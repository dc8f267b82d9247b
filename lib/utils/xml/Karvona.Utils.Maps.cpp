/*
 * Converts the language and parameter maps to and from JSON, the language map also to and from
 * XML, and a position to and from short text. Both maps share the templates that copy, write and
 * read pairs, and differ only in the converter passed in for a single value. The stream text is
 * that same JSON as a string, so whatever the converters accept also fixes what survives
 * streaming. Record values go through one table that pairs a type name with a writer and a reader,
 * and the table is searched by name in both directions. Reading is tolerant: unusable pairs are
 * skipped or become empty values.
 */
#include "lib/utils/xml/Karvona.Utils.Maps.h"

#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Rects.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

// ---------------------------------------------------------------------------
// Language codes

namespace
{

// The position in this list is the language index, so reordering changes the meaning of any index
// already held. A list shorter than kLanguageCount would still compile and leave empty codes at
// the end.
constexpr std::array<std::string_view, kLanguageCount> kLanguageCodes = {"en-us", "en-uk", "de-de", "de-at",
                                                                         "de-ch"};

// Both maps copy and convert their pairs alike; only the form of a value
// differs. The target is its own monitor while Assign copies; assigned
// from itself it keeps its pairs.
template <class Map>
void AssignPairs(Map& target, const Map* source)
{
  // Has to precede Clear, which would otherwise empty the source before it is copied. A null
  // source passes this test and leaves the target empty.
  if (source == &target)
    return;
  target.Clear();
  if (!source)
    return;
  TMonitorLock lock(&target);
  for (const auto& [key, value] : *source)
    target.AddOrSetValue(key, value);
}

// {"Values":[{"Key":key,"Value":valueToJSON(value)},...]}.
template <class Map, class ValueToJSON>
std::unique_ptr<TJSONObject> PairsToJSON(const Map& map, ValueToJSON valueToJSON)
{
  // An empty map still gives {"Values":[]}, which reads back as an empty map.
  auto values = std::make_unique<TJSONArray>();
  for (const auto& [key, value] : map)
  {
    auto entry = std::make_unique<TJSONObject>();
    entry->AddPair("Key", std::string_view(key));
    entry->AddPair("Value", valueToJSON(value));
    values->Add(std::move(entry));
  }
  auto result = std::make_unique<TJSONObject>();
  result->AddPair("Values", std::move(values));
  return result;
}

// Replaces the pairs with those of {"Values":[...]}; an entry without a text
// key, or whose value valueFromJSON refuses (nullopt), is skipped.
template <class Map, class ValueFromJSON>
void PairsFromJSON(Map& map, const TJSONObject* data, ValueFromJSON valueFromJSON)
{
  // Cleared before data is examined, so null data or a missing "Values" array leaves the map empty
  // rather than unchanged.
  map.Clear();
  const TJSONArray* values = data ? data->GetValue<TJSONArray>("Values") : nullptr;
  if (!values)
    return;
  for (const TJSONChild& element : *values)
  {
    const TJSONObject* entry = element->TryAs<TJSONObject>();
    if (!entry)
      continue;
    const TJSONValue* key = entry->GetValue("Key");
    const TJSONValue* value = entry->GetValue("Value");
    // A missing value skips the entry, but a JSON null is a value and goes on to valueFromJSON,
    // which decides its fate.
    if (!key || !value || key->Kind() != TJSONKind::String)
      continue;
    // With a repeated key the later entry replaces the earlier one.
    if (auto converted = valueFromJSON(*value))
      map.AddOrSetValue(key->As<TJSONString>().Value(), std::move(*converted));
  }
}

}  // namespace

// A caller can't tell an unknown code from "en-us", as both give 0. "DE-DE" also gives 0, not 2,
// because the comparison is exact.
int GetLanguageIndex(std::string_view name)
{
  for (size_t i = 0; i < kLanguageCodes.size(); ++i)
    if (kLanguageCodes[i] == name)
      return static_cast<int>(i);
  return 0;
}

std::string GetLanguageName(int index)
{
  // Tested while index is still signed; a negative number cast to size_t would become a huge
  // subscript.
  if (index < 0 || index >= kLanguageCount)
    return std::string(kLanguageCodes[0]);
  return std::string(kLanguageCodes[static_cast<size_t>(index)]);
}

// ---------------------------------------------------------------------------
// TKarvonaLanguageMap

void TKarvonaLanguageMap::FromXml(TVq_XmlElement* node)
{
  // A null node keeps the present entries, unlike a null argument to Assign or FromJSON, which
  // empties the map.
  if (!node)
    return;
  TMonitorLock lock(this);
  // No child list means a single entry, merged without clearing, so several such elements can be
  // read one after another into the same map.
  if (!node->nodes())
  {
    std::string key;
    if (node->getAttribute("id", key) || node->getAttribute("lang", key))
      AddOrSetValue(key, std::string(node->getRawValue()));
    return;
  }
  // Reached even when the child list exists but is empty; the map then ends up empty.
  Clear();
  for (TVq_XmlElement* child : *node->nodes())
  {
    std::string key;
    if (child->name() != "lang" || !child->getAttribute("id", key))
      continue;
    // The whole text: a text holding "]]>" was written over two sections.
    std::string text(child->getRawValue());
    // Tells an empty text from no text. A "lang" without children stores "", while one whose
    // children are all of other kinds, with no raw text of its own, is left out.
    bool found = !child->nodes() || child->nodes()->empty() || !text.empty();
    if (child->nodes())
      for (TVq_XmlElement* data : *child->nodes())
        if (data->kind() == vqData)
        {
          // Sections are joined without a separator, so "a]]" followed by ">b" gives "a]]>b"
          // again. Even an empty section counts as found.
          text += data->getRawValue();
          found = true;
        }
    if (found)
      AddOrSetValue(key, text);
  }
}

TVq_XmlElement* TKarvonaLanguageMap::ToXml(std::string_view tagName, bool createTag, TVq_XmlElement* parent)
{
  // Checked first because the document for the new elements is taken from parent.
  if (!parent)
    throw EArgumentException("Parameter AParent cannot be nil");
  TMonitorLock lock(this);
  TVq_XmlDocument& document = parent->document();
  TVq_XmlElement* container = parent;
  if (createTag)
  {
    container = TVq_XmlElement::Create(document, parent, "", tagName);
    container->setAttribute("type", "multilingual");
  }
  for (const auto& [code, text] : *this)
  {
    TVq_XmlElement* lang = TVq_XmlElement::Create(document, container, "", "lang");
    lang->setAttribute("id", code);
    // A nameless child turned into a data section, the kind FromXml looks for. An empty text gets
    // one too, so its entry is kept on reading.
    TVq_XmlElement* data = TVq_XmlElement::Create(document, lang, "", "");
    data->setKind(vqData);
    data->setRawValue(text);
  }
  return container;
}

void TKarvonaLanguageMap::Assign(const TKarvonaLanguageMap* source)
{
  AssignPairs(*this, source);
}

std::unique_ptr<TJSONObject> TKarvonaLanguageMap::ToJSON() const
{
  // Taking the text by reference matters: a view of a by-value parameter would dangle once the
  // lambda returns.
  return PairsToJSON(*this, [](const std::string& text) { return std::string_view(text); });
}

void TKarvonaLanguageMap::FromJSON(const TJSONObject* data)
{
  // Only JSON strings are accepted; a number, null or object is refused, so its key does not
  // appear in the map at all.
  PairsFromJSON(*this, data, [](const TJSONValue& value) -> std::optional<std::string> {
    if (value.Kind() != TJSONKind::String)
      return std::nullopt;
    return value.As<TJSONString>().Value();
  });
}

namespace
{

template <class Map>
std::string MapStreamText(const Map& map)
{
  // The inner call builds the JSON object and the outer one its text; the temporary object lives
  // until the text has been returned.
  return map.ToJSON()->ToJSON();
}

// Parsed before the map is cleared: the text may be one of its own values.
template <class Map>
void ReadMapStreamText(Map& map, std::string_view text)
{
  const std::unique_ptr<TJSONValue> parsed = TJSONObject::ParseJSONValue(text);
  // Needed for text that does not parse or is not an object, since FromJSON is not called then.
  map.Clear();
  if (const TJSONObject* object = parsed ? parsed->TryAs<TJSONObject>() : nullptr)
    map.FromJSON(object);
}

} // namespace

std::string TKarvonaLanguageMap::StreamText() const { return MapStreamText(*this); }

void TKarvonaLanguageMap::ReadStreamText(std::string_view text) { ReadMapStreamText(*this, text); }

// ---------------------------------------------------------------------------
// Parameter values

namespace
{

// The eight records a parameter keeps, each as its float array.
struct TRecordForm
{
  // Matched with the value's type name on writing and with "Class" on reading, so it is part of
  // the stored format.
  std::string_view Name;
  // How many floats Write returns, and the fewest numbers a stored record must have.
  size_t Count;
  std::vector<float> (*Write)(const TValue&);
  // Indexes the span without checking it; the caller must supply at least Count numbers. May
  // return an empty value when the numbers don't fit the type.
  TValue (*Read)(std::span<const double>);
};

float ToSingle(double value)
{
  // Out of range gives an infinity of the same sign, not undefined behaviour.
  if (std::fabs(value) > std::numeric_limits<float>::max())
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  // NaN gets here too, as it fails the comparison above, and stays NaN.
  return static_cast<float>(value);
}

const TRecordForm kRecordForms[] = {
  {"TPoint", 2,
   [](const TValue& v) {
     const TPoint p = v.AsType<TPoint>();
     return std::vector<float>{static_cast<float>(p.X), static_cast<float>(p.Y)};
   },
   [](std::span<const double> n) {
     // The nearest integer, halves to even; beyond 32 bits there is none.
     TPoint p;
     for (int i = 0; i < 2; ++i)
     {
       // Written as a negated "less than" so that NaN, for which every comparison is false, is
       // rejected as well. One bad coordinate makes the whole point empty. For the others, 2.5
       // gives 2 and 3.5 gives 4.
       if (!(std::fabs(n[i]) < 2147483647.0))
         return TValue();
       (i == 0 ? p.X : p.Y) = static_cast<int>(Round(n[i]));
     }
     return TValue::From(p);
   }},
  {"TPointF", 2,
   [](const TValue& v) {
     const TPointF p = v.AsType<TPointF>();
     return std::vector<float>{p.X, p.Y};
   },
   [](std::span<const double> n) { return TValue::From(TPointF(ToSingle(n[0]), ToSingle(n[1]))); }},
  {"TPoint3D", 3,
   [](const TValue& v) {
     const TPoint3D p = v.AsType<TPoint3D>();
     return std::vector<float>{p.X, p.Y, p.Z};
   },
   [](std::span<const double> n) {
     return TValue::From(TPoint3D(ToSingle(n[0]), ToSingle(n[1]), ToSingle(n[2])));
   }},
  {"TVector3D", 4,
   [](const TValue& v) {
     const TVector3D p = v.AsType<TVector3D>();
     return std::vector<float>{p.X, p.Y, p.Z, p.W};
   },
   [](std::span<const double> n) {
     return TValue::From(TVector3D(ToSingle(n[0]), ToSingle(n[1]), ToSingle(n[2]), ToSingle(n[3])));
   }},
  {"TQuaternion3D", 4,
   [](const TValue& v) {
     const TQuaternion3D q = v.AsType<TQuaternion3D>();
     // Imaginary part first, real part last; the reader relies on the same order.
     return std::vector<float>{q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
   },
   [](std::span<const double> n) {
     return TValue::From(
       TQuaternion3D(TPoint3D(ToSingle(n[0]), ToSingle(n[1]), ToSingle(n[2])), ToSingle(n[3])));
   }},
  {"TMatrix", 9,
   [](const TValue& v) {
     const TMatrix m = v.AsType<TMatrix>();
     // Reads the rows as one run of nine floats, row by row. The reader reverses this: number 5
     // goes to M[1][2].
     return std::vector<float>(&m.M[0][0], &m.M[0][0] + 9);
   },
   [](std::span<const double> n) {
     TMatrix m;
     for (int i = 0; i < 9; ++i)
       m.M[i / 3][i % 3] = ToSingle(n[static_cast<size_t>(i)]);
     return TValue::From(m);
   }},
  {"TMatrix3D", 16,
   [](const TValue& v) {
     const TMatrix3D m = v.AsType<TMatrix3D>();
     return std::vector<float>(&m.M[0][0], &m.M[0][0] + 16);
   },
   [](std::span<const double> n) {
     TMatrix3D m;
     // Four to a row here, so number 6 goes to M[1][2].
     for (int i = 0; i < 16; ++i)
       m.M[i / 4][i % 4] = ToSingle(n[static_cast<size_t>(i)]);
     return TValue::From(m);
   }},
  {"TAlphaColorF", 4,
   [](const TValue& v) {
     const TAlphaColorF c = v.AsType<TAlphaColorF>();
     return std::vector<float>{c.R, c.G, c.B, c.A};
   },
   [](std::span<const double> n) {
     TAlphaColorF c;
     c.R = ToSingle(n[0]);
     c.G = ToSingle(n[1]);
     c.B = ToSingle(n[2]);
     c.A = ToSingle(n[3]);
     return TValue::From(c);
   }},
};

// Returns a pointer into the static table, or null for a type not listed; the case of the name
// counts.
const TRecordForm* FindRecordForm(std::string_view name)
{
  for (const TRecordForm& form : kRecordForms)
    if (form.Name == name)
      return &form;
  return nullptr;
}

std::unique_ptr<TJSONValue> ParameterToJSON(const TValue& value)
{
  switch (value.Kind())
  {
  case TValueKind::Integer:
    return std::make_unique<TJSONNumber>(value.AsInteger());
  case TValueKind::Int64:
    return std::make_unique<TJSONNumber>(value.AsInt64());
  case TValueKind::Boolean:
    return TJSONBool::Create(value.AsBoolean());
  // Only the ordinal is stored, so an enumeration comes back as an Integer.
  case TValueKind::Enumeration:
    return std::make_unique<TJSONNumber>(value.AsOrdinal());
  case TValueKind::Float:
    return std::make_unique<TJSONNumber>(value.AsExtended());
  case TValueKind::String:
    return std::make_unique<TJSONString>(value.AsString());
  case TValueKind::Record:
    if (const TRecordForm* form = FindRecordForm(value.TypeName()))
    {
      auto numbers = std::make_unique<TJSONArray>();
      for (const float number : form->Write(value))
        numbers->Add(static_cast<double>(number));
      auto record = std::make_unique<TJSONObject>();
      record->AddPair("Class", form->Name);
      record->AddPair("FloatArrayValue", std::move(numbers));
      return record;
    }
    // The pair is still written, so the key survives a round trip with an empty value.
    return std::make_unique<TJSONNull>();
  default:
    return std::make_unique<TJSONNull>();
  }
}

// The type is chosen from the number's text, not its size alone: "3" gives an Integer,
// "3000000000" an Int64, "2.0" and "1e3" a Double. An Int64 small enough for 32 bits therefore
// comes back as an Integer.
TValue NumberFromJSON(const TJSONNumber& number)
{
  const std::string& text = number.Value();
  if (text.find_first_of(".,") == std::string::npos)
  {
    int64_t integer;
    if (TryStrToInt64(text, integer))
    {
      if (integer >= std::numeric_limits<int32_t>::min() && integer <= std::numeric_limits<int32_t>::max())
        return TValue(static_cast<int32_t>(integer));
      return TValue(integer);
    }
  }
  double real;
  if (TryStrToFloat(text, real))
    return TValue(real);
  return {};
}

TValue RecordFromJSON(const TJSONObject& object)
{
  const TJSONValue* className = object.GetValue("Class");
  const TJSONArray* numbers = object.GetValue<TJSONArray>("FloatArrayValue");
  if (!className || className->Kind() != TJSONKind::String || !numbers)
    return {};
  const TRecordForm* form = FindRecordForm(className->As<TJSONString>().Value());
  // Surplus numbers are ignored: a "TPointF" with [1,2,3] reads as (1,2). The null test must come
  // first, as Count is read through form.
  if (!form || static_cast<size_t>(numbers->Count()) < form->Count)
    return {};
  std::vector<double> values;
  for (size_t i = 0; i < form->Count; ++i)
  {
    // One element that is not a number rejects the whole record, so no half-filled one is
    // returned.
    const TJSONNumber* number = numbers->Items(static_cast<int>(i)).TryAs<TJSONNumber>();
    if (!number)
      return {};
    double real;
    if (!TryStrToFloat(number->Value(), real))
      return {};
    values.push_back(real);
  }
  return form->Read(values);
}

TValue ParameterFromJSON(const TJSONValue& value)
{
  switch (value.Kind())
  {
  case TJSONKind::Number:
    return NumberFromJSON(value.As<TJSONNumber>());
  case TJSONKind::True:
    return TValue(true);
  case TJSONKind::False:
    return TValue(false);
  case TJSONKind::String:
    return TValue(value.As<TJSONString>().Value());
  case TJSONKind::Object:
    return RecordFromJSON(value.As<TJSONObject>());
  default:
    return {};
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TKarvonaParametersMap

void TKarvonaParametersMap::Assign(const TKarvonaParametersMap* source)
{
  AssignPairs(*this, source);
}

std::unique_ptr<TJSONObject> TKarvonaParametersMap::ToJSON() const
{
  return PairsToJSON(*this, ParameterToJSON);
}

void TKarvonaParametersMap::FromJSON(const TJSONObject* data)
{
  // The optional is always filled, so no value is refused here; one that can't be converted keeps
  // its key with an empty value.
  PairsFromJSON(*this, data, [](const TJSONValue& value) { return std::optional<TValue>(ParameterFromJSON(value)); });
}

std::string TKarvonaParametersMap::StreamText() const { return MapStreamText(*this); }

void TKarvonaParametersMap::ReadStreamText(std::string_view text) { ReadMapStreamText(*this, text); }

// ---------------------------------------------------------------------------
// Position

std::string PositionStreamText(const TPointF& position)
{
  // The decimal point is essential, because a locale with a decimal comma would put the separator
  // inside the numbers.
  const TFormatSettings enUS;
  return "(" + FloatToStr(position.X, enUS) + "," + FloatToStr(position.Y, enUS) + ")";
}

void ReadPositionStreamText(std::string_view text, TPointF& position)
{
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so the last part is stored too; the size test comes first to keep
  // text[at] in range. "(1.5,-2)" splits into "", "1.5", "-2" and "", which puts x at 1 and y at
  // 2.
  for (size_t at = 0; at <= text.size(); ++at)
    if (at == text.size() || text[at] == '(' || text[at] == ',' || text[at] == ')')
    {
      parts.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  const TFormatSettings enUS;
  double value = 0;
  // Empty text yields a single part and stops here with position untouched.
  if (parts.size() < 2 || !TryStrToFloat(parts[1], value, enUS))
    return;
  position.X = ToSingle(value);
  if (parts.size() < 3 || !TryStrToFloat(parts[2], value, enUS))
    return;
  position.Y = ToSingle(value);
}
