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
      const std::string& text = value.As<TJSONNumber>().Value();
      double d;
      int32_t i;
      int64_t i64;
      // Number text is nearly always plain decimal; from_chars reads that
      // directly, the general conversion takes the rest.
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
      if ((error == std::errc() && end == text.data() + text.size()) || TryStrToFloat(text, d, FFormat))
        WriteValue(d);
      else if (TryStrToInt(text, i))
        WriteValue(i);
      else if (TryStrToInt64(text, i64))
        WriteValue(i64);
      else
        throw Exception("failed to read number value");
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
      const std::string& text = value.As<TJSONNumber>().Value();
      double d;
      int32_t i;
      int64_t i64;
      uint8_t bytes[8];
      if (TryStrToFloat(text, d, FFormat))
        LittleEndian(d, bytes);
      else if (TryStrToInt(text, i))
      {
        LittleEndian(i, bytes);
        WriteRawBytes(bytes, 4);
        return;
      }
      else if (TryStrToInt64(text, i64))
        LittleEndian(i64, bytes);
      else
        throw Exception("failed to read number value");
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
