#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include "lib/formats/Karvona.Utils.Zip.h"
#include "lib/formats/kmf/Karvona.JSON.BSON.h"
#include "lib/formats/kmf/Karvona.KMF.Types.h"

#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"

namespace
{

constexpr int64_t kBlock = int64_t{1} << 20;

// Everything a zlib or gzip stream inflates to, in blocks; more than the
// zip archive's read limit raises.
TBytes Inflate(TStream& source)
{
  TZDecompressionStream zip(source, 32, TKarvonaZipFile::MaxReadSize());
  TBytes body;
  for (;;)
  {
    const size_t at = body.size();
    body.resize(at + kBlock);
    const int64_t n = zip.Read(body.data() + at, kBlock);
    body.resize(at + static_cast<size_t>(n));
    if (n == 0)
      return body;
  }
}

TBytes ReadRest(TStream& source)
{
  const int64_t count = source.Size() - source.Position();
  TBytes body(static_cast<size_t>(std::max<int64_t>(count, 0)));
  source.ReadBuffer(body.data(), static_cast<int64_t>(body.size()));
  return body;
}

std::unique_ptr<TJSONObject> AsObject(std::unique_ptr<TJSONValue> value)
{
  auto& object = value->As<TJSONObject>();
  value.release();
  return std::unique_ptr<TJSONObject>(&object);
}

}  // namespace

std::unique_ptr<TJSONObject> TKarvonaLoaderKMF::ReadJSON(TStream& stream)
{
  const TKarvonaKMFHeader header = TKarvonaKMFHeader::ReadFrom(stream);
  TBytes body = header.Options.Contains(TKarvonaKMFOption::Zipped) ? Inflate(stream) : ReadRest(stream);
  switch (header.Format)
  {
    case static_cast<int32_t>(TKarvonaKMFFormat::BSONFormat):
    {
      std::unique_ptr<TJSONValue> value;
      if (!body.empty())
      {
        TBytesStream bson(std::move(body));
        TBsonReader reader(bson);
        TJsonObjectWriter writer;
        reader.Read();
        writer.WriteToken(reader);
        value = writer.ExtractJSON();
      }
      if (!value)
        throw Exception("failed to read bson data");
      return AsObject(std::move(value));
    }
    case static_cast<int32_t>(TKarvonaKMFFormat::JSONFormat):
    {
      auto value = TJSONObject::ParseJSONValue(body);
      if (!value)
        throw Exception("failed to read json data");
      return AsObject(std::move(value));
    }
  }
  throw Exception("invalid KMF format set");
}
