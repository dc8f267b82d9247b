// TKarvonaBSONWriter: writes a TJSONValue tree as BSON. Numbers become
// doubles (every decimal number text reads as one), so 2^53 + 1 comes back
// as 2^53.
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
