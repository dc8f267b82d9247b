// The BSON reader (KMF bodies) and its token copy into a JSON tree. A read
// tree is written back as BSON, read again and must be the same tree, its
// numbers compared by value (BSON writes every number as a double).
#include "fuzz/JsonTreeCheck.h"

#include "lib/formats/kmf/Karvona.BSON.Writer.h"
#include "lib/formats/kmf/Karvona.JSON.BSON.h"

#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"

namespace
{

std::unique_ptr<TJSONValue> ReadBson(TStream& stream)
{
  TBsonReader reader(stream);
  TJsonObjectWriter writer;
  if (reader.Read())
    writer.WriteToken(reader);
  return writer.ExtractJSON();
}

std::string Read(const uint8_t* data, size_t size)
{
  TBytesStream stream(TBytes(data, data + size));
  const std::unique_ptr<TJSONValue> value = ReadBson(stream);
  if (!value)
    return "root=none";
  TBytesStream written;
  TKarvonaBSONWriter(written).WriteJsonObject(value->As<TJSONObject>());
  written.SetPosition(0);
  std::unique_ptr<TJSONValue> again;
  try
  {
    again = ReadBson(written);
  }
  catch (const EJsonReaderException& error)
  {
    FuzzFinding(std::string("written BSON does not read: ") + error.what());
  }
  if (!again)
    FuzzFinding("written BSON reads as nothing");
  TJsonTreeFacts facts;
  CheckSameJson(*value, *again, true, facts);
  return std::string("root=") + JsonKindName(value->Kind()) + " values=" + std::to_string(facts.Values) +
         " depth=" + std::to_string(facts.Depth) + " bytes=" + std::to_string(stream.Position());
}

}  // namespace

const TFuzzTarget kFuzzTarget{
  .Extensions = ".bson",
  .MaxLength = 64 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<EJsonReaderException>,
};
