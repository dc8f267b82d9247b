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
  const bool zipped = header.Options.Contains(TKarvonaKMFOption::Zipped);
  switch (header.Format)
  {
    case static_cast<int32_t>(TKarvonaKMFFormat::BSONFormat):
    {
      // A plain body is read where it lies; the reader checks every length
      // against the bytes the stream has.
      TBytesStream inflated(zipped ? Inflate(stream) : TBytes());
      TStream& body = zipped ? inflated : stream;
      std::unique_ptr<TJSONValue> value;
      if (body.Size() > body.Position())
      {
        TBsonReader reader(body);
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
      auto value = TJSONObject::ParseJSONValue(zipped ? Inflate(stream) : ReadRest(stream));
      if (!value)
        throw Exception("failed to read json data");
      return AsObject(std::move(value));
    }
  }
  throw Exception("invalid KMF format set");
}
