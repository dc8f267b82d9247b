// TKarvonaBSONWriter: writes a TJSONValue tree as BSON. Numbers become
// doubles (every decimal number text reads as one), except integer text
// beyond 2^53 in magnitude that fits 64 bits: a double would round it, so it
// is written as a 64-bit integer and comes back unchanged.
#pragma once

#include "lib/formats/kmf/Karvona.JSON.BSON.h"

#include "platform/rtl/TextFormat.h"

class TJSONArray;
class TJSONObject;
class TJSONValue;

class TKarvonaBSONWriter : public TBsonWriter
{
public:
  // Writes at the stream's position.
  explicit TKarvonaBSONWriter(TStream& stream);

  void WriteJsonObject(const TJSONObject& object);
  void WriteJsonArray(const TJSONArray& array);
  void WriteJsonValue(const TJSONValue& value);
  // Only the value's bytes, without type and name; objects and arrays have
  // no such form and raise.
  void WriteRawJsonValue(const TJSONValue& value);

private:
  TFormatSettings FFormat;
};
