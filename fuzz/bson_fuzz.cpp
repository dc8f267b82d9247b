// libFuzzer target: the BSON reader and the token copy into a JSON tree.
// Any input must either read or raise EJsonReaderException; anything else
// (a crash, a sanitizer report, another exception) is a fault. Not built by
// default; link with -fsanitize=fuzzer against karvona_formats_kmf.
#include "lib/formats/kmf/Karvona.JSON.BSON.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TBytesStream stream(TBytes(data, data + size));
  try
  {
    TBsonReader reader(stream);
    TJsonObjectWriter writer;
    if (reader.Read())
      writer.WriteToken(reader);
    if (auto value = writer.ExtractJSON())
      (void)value->ToJSON();
  }
  catch (const EJsonReaderException&)
  {
  }
  return 0;
}
