#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/kmf/Karvona.JSON.BSON.h"
#include "lib/formats/kmf/Karvona.KMF.Types.h"

#include "platform/fmx/CallOut.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/ZLib.h"

#include <atomic>
#include <vector>

namespace
{

// Numbers the definitions read without an "Id"; shared by all threads.
std::atomic<int32_t> GModelCounter{0};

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

std::unique_ptr<TJSONValue> ReadBsonDocument(TStream& body)
{
  TBsonReader reader(body);
  TJsonObjectWriter writer;
  reader.Read();
  writer.WriteToken(reader);
  return writer.ExtractJSON();
}

// A zipped body is read as it inflates, in the reader's own small steps, so
// the whole body never sits in memory beside its tree. The rest of the zlib
// stream is inflated too (and thrown away), so that a cut or corrupt stream
// or one beyond the read limit still fails the load.
std::unique_ptr<TJSONValue> ReadZippedBsonDocument(TStream& stream)
{
  TZDecompressionStream zip(stream, 32, TKarvonaZipFile::MaxReadSize());
  std::unique_ptr<TJSONValue> value;
  try
  {
    value = ReadBsonDocument(zip);
  }
  catch (const EJsonReaderException&)
  {
    if (zip.Position() == 0)
      return nullptr;  // nothing inflated: no body, as with a plain file
    throw;
  }
  std::vector<uint8_t> rest(64 << 10);
  while (zip.Read(rest.data(), static_cast<int64_t>(rest.size())) > 0)
  {
  }
  return value;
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
      std::unique_ptr<TJSONValue> value;
      if (zipped)
        value = ReadZippedBsonDocument(stream);
      else if (stream.Size() > stream.Position())
        value = ReadBsonDocument(stream);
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

// With a package, the package's model asset for the path returns the
// definition it holds unread, and a new definition is filed in a model
// asset of the package's first group (removed again when the load fails).
std::shared_ptr<TModelDef> TKarvonaLoaderKMF::LoadModelDefFromStream(TStream& stream,
                                                                    const TKarvonaLoadOptions& options)
{
  TCurrentLoaderScope current(this, options);
  // The stream may be one a package's asset holds, and the load tells the
  // package's handlers of the new asset: the call-out switch frees that
  // asset there too.
  const callout::THandedIn handed(&stream);
  std::unique_ptr<TJSONObject> json;
  // The read may run a game's code (the walks of the definitions it builds),
  // which may free the package.
  TGuarded<TKarvonaAssetsPackage> target;
  return LoadModelDefIntoPackage(
    options,
    [&](TKarvonaAssetsPackage* package) {
      target = package;
      json = ReadJSON(stream);
      return std::shared_ptr<TModelDef>(new TModelDef(nullptr, package));
    },
    [&](TModelDef& def) {
      def.SetFilename(options.FileInfo.PathOrUID);
      // A 32-bit counter that wraps as such.
      const uint32_t count = static_cast<uint32_t>(GModelCounter.fetch_add(1, std::memory_order_relaxed)) + 1u;
      def.SetId("KMFModel" + std::to_string(static_cast<int32_t>(count)));
      def.FromJSON(*json);
      if (target)
        def.SetPackage(target.Get());
    });
}
