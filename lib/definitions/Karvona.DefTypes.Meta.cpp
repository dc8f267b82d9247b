/*
 * Keeps named values in a dictionary and carries them to and from JSON. SetTag is the gate for
 * writing: the typed setters and FromJSON go through it, so a value that is not a string, number
 * or Boolean is refused before it is stored. The typed getters read through GetTag and convert
 * what they find, an empty value included. FromJSON replaces the contents, and ToJSON adds the
 * tags to what the base class writes.
 */
#include "lib/definitions/Karvona.DefTypes.Meta.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

namespace
{
// A name written in double quotes loses them; inside, a quote keeps the
// character after it, so a doubled quote becomes one.
std::string TagName(const std::string& name)
{
  // A lone quote is both front and back, so its size has to be tested before the two ends are cut
  // off.
  if (name.size() < 2 || name.front() != '"' || name.back() != '"')
    return Trim(name);
  std::string result;
  const std::string_view inner(name.data() + 1, name.size() - 2);
  // The name "a""b" loses its outer quotes, and a""b then gives a"b. A single quote left at the
  // end is dropped.
  for (size_t i = 0; i < inner.size(); ++i)
  {
    if (inner[i] == '"')
    {
      if (++i >= inner.size())
        break;
    }
    result += inner[i];
  }
  return Trim(result);
}

// These are the kinds that ToJSON has a case for; one added here without a case there would be
// missing from the JSON.
bool IsTagKind(TValueKind kind)
{
  return kind == TValueKind::Integer || kind == TValueKind::Int64 || kind == TValueKind::Float ||
         kind == TValueKind::String || kind == TValueKind::Boolean;
}
} // namespace

TValue TMetaDef::GetTag(const std::string& index) const
{
  TValue value;
  FTags.TryGetValue(index, value);
  return value;
}

void TMetaDef::SetTag(const std::string& index, const TValue& value)
{
  if (!IsTagKind(value.Kind()))
    throw Exception("TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
  FTags.AddOrSetValue(index, value);
}

std::string TMetaDef::GetTagAsString(const std::string& index) const
{
  return GetTag(index).AsString();
}

int64_t TMetaDef::GetTagAsInt(const std::string& index) const
{
  return GetTag(index).AsInt64();
}

double TMetaDef::GetTagAsFloat(const std::string& index) const
{
  return GetTag(index).AsExtended();
}

bool TMetaDef::GetTagAsBool(const std::string& index) const
{
  return GetTag(index).AsBoolean();
}

void TMetaDef::SetTagAsString(const std::string& index, const std::string& value)
{
  SetTag(index, TValue(value));
}

void TMetaDef::SetTagAsInt(const std::string& index, int64_t value)
{
  SetTag(index, TValue(value));
}

void TMetaDef::SetTagAsFloat(const std::string& index, double value)
{
  SetTag(index, TValue(value));
}

void TMetaDef::SetTagAsBool(const std::string& index, bool value)
{
  SetTag(index, TValue(value));
}

std::unique_ptr<TJSONObject> TMetaDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  for (const auto& tag : FTags)
  {
    const TValue& v = tag.Value;
    switch (v.Kind())
    {
    case TValueKind::Integer:
    case TValueKind::Int64:
      // In full: polygon and vertex counts may pass 32 bits.
      json->AddPair(tag.Key, v.AsInt64());
      break;
    case TValueKind::String:
      json->AddPair(tag.Key, v.AsString());
      break;
    case TValueKind::Boolean:
      json->AddPair(tag.Key, v.AsBoolean());
      break;
    case TValueKind::Float:
      json->AddPair(tag.Key, v.AsExtended());
      break;
    default:
      break;
    }
  }
  return json;
}

void TMetaDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  // Tags from before the read do not survive it.
  Clear();
  TCustomDef::FromJSON(model, value);
  for (const TJSONPair& pair : value)
  {
    const std::string name = TagName(pair.JsonString());
    const TJSONValue& item = pair.JsonValue();
    if (const TJSONNumber* number = item.TryAs<TJSONNumber>())
    {
      const std::string& text = number->Value();
      // 1.5 and 1e3 are stored as floats and 42 as a 64-bit integer; a whole number too large for
      // 64 bits becomes 0.
      if (text.find_first_of(".,eE") != std::string::npos)
        SetTag(name, TValue(StrToFloat(text)));
      else
        SetTag(name, TValue(StrToInt64Def(text, 0)));
    }
    else if (const TJSONBool* boolean = item.TryAs<TJSONBool>())
      SetTag(name, TValue(boolean->AsBoolean()));
    else if (const TJSONString* string = item.TryAs<TJSONString>())
      SetTag(name, TValue(string->Value()));
  }
}
