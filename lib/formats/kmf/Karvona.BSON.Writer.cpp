#include "lib/formats/kmf/Karvona.BSON.Writer.h"

#include "platform/rtl/Json.h"

#include <charconv>
#include <cstring>

namespace
{

// The value's bits, little-endian.
template <typename T>
void LittleEndian(T value, uint8_t* out)
{
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  for (size_t i = 0; i < sizeof value; ++i)
    out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

struct TNumber
{
  enum { Double, Int32, Int64 } Kind;
  double D = 0;
  int32_t I = 0;
  int64_t I64 = 0;
};

// Beyond this magnitude a double no longer holds every integer.
constexpr int64_t ExactIntegerLimit = int64_t{1} << 53;

// A number's text as BSON holds it: a double whenever the text reads as one
// (every decimal number does), else a 32- or 64-bit integer. Integer text
// too large for a double to hold exactly but within 64 bits is written as a
// 64-bit integer, since the double would change its value; smaller integers
// stay doubles, as every stored file has them.
TNumber NumberOf(const std::string& text, const TFormatSettings& format)
{
  TNumber number{TNumber::Double};
  const char* const first = text.data();
  const char* const last = first + text.size();
  const auto integer = std::from_chars(first, last, number.I64);
  if (integer.ec == std::errc() && integer.ptr == last &&
      (number.I64 > ExactIntegerLimit || number.I64 < -ExactIntegerLimit))
  {
    number.Kind = TNumber::Int64;
    return number;
  }
  // Number text is nearly always plain decimal; from_chars reads that
  // directly, the general conversion takes the rest.
  const auto [end, error] = std::from_chars(first, last, number.D);
  if ((error == std::errc() && end == last) || TryStrToFloat(text, number.D, format))
    return number;
  if (TryStrToInt(text, number.I))
    number.Kind = TNumber::Int32;
  else if (TryStrToInt64(text, number.I64))
    number.Kind = TNumber::Int64;
  else
    throw Exception("failed to read number value");
  return number;
}

}  // namespace

TKarvonaBSONWriter::TKarvonaBSONWriter(TStream& stream) : TBsonWriter(stream)
{
  FFormat.DecimalSeparator = '.';
  FFormat.ThousandSeparator = '\0';
}

void TKarvonaBSONWriter::WriteJsonObject(const TJSONObject& object)
{
  WriteStartObject();
  try
  {
    for (const TJSONPair& pair : object)
    {
      WritePropertyName(pair.JsonString());
      WriteJsonValue(pair.JsonValue());
    }
  }
  catch (...)
  {
    // The container is closed also when a value fails, as the caller's
    // document stays consistent up to the failure.
    try
    {
      WriteEndObject();
    }
    catch (...)
    {
    }
    throw;
  }
  WriteEndObject();
}

void TKarvonaBSONWriter::WriteJsonArray(const TJSONArray& array)
{
  WriteStartArray();
  try
  {
    for (const auto& item : array)
      WriteJsonValue(*item);
  }
  catch (...)
  {
    try
    {
      WriteEndArray();
    }
    catch (...)
    {
    }
    throw;
  }
  WriteEndArray();
}

void TKarvonaBSONWriter::WriteJsonValue(const TJSONValue& value)
{
  switch (value.Kind())
  {
    case TJSONKind::Object: WriteJsonObject(value.As<TJSONObject>()); return;
    case TJSONKind::Null: WriteNull(); return;
    case TJSONKind::Array: WriteJsonArray(value.As<TJSONArray>()); return;
    case TJSONKind::Number: {
      const TNumber number = NumberOf(value.As<TJSONNumber>().Value(), FFormat);
      switch (number.Kind)
      {
        case TNumber::Double: WriteValue(number.D); return;
        case TNumber::Int32: WriteValue(number.I); return;
        case TNumber::Int64: WriteValue(number.I64); return;
      }
      return;
    }
    case TJSONKind::True:
    case TJSONKind::False: WriteValue(value.As<TJSONBool>().AsBoolean()); return;
    case TJSONKind::String: WriteValue(value.As<TJSONString>().Value()); return;
  }
}

void TKarvonaBSONWriter::WriteRawJsonValue(const TJSONValue& value)
{
  switch (value.Kind())
  {
    case TJSONKind::Object: throw Exception("raw bson for json-object not supported");
    case TJSONKind::Array: throw Exception("raw bson for json-array not supported");
    case TJSONKind::Null: return;
    case TJSONKind::Number: {
      const TNumber number = NumberOf(value.As<TJSONNumber>().Value(), FFormat);
      uint8_t bytes[8];
      switch (number.Kind)
      {
        case TNumber::Double: LittleEndian(number.D, bytes); break;
        case TNumber::Int32:
          LittleEndian(number.I, bytes);
          WriteRawBytes(bytes, 4);
          return;
        case TNumber::Int64: LittleEndian(number.I64, bytes); break;
      }
      WriteRawBytes(bytes, 8);
      return;
    }
    case TJSONKind::True:
    case TJSONKind::False: {
      const uint8_t b = value.As<TJSONBool>().AsBoolean() ? 1 : 0;
      WriteRawBytes(&b, 1);
      return;
    }
    case TJSONKind::String: WriteRawString(value.As<TJSONString>().Value()); return;
  }
}
