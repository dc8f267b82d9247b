/*
 * Saves model definitions as KMF and loads them back as whole definitions. A model with umlauts in
 * its names passes through each body form and through files on disk. Bad input has to raise
 * without leaving a mark on the thread's loader state, the package or the counter that numbers
 * models without an Id. That counter runs on from load to load, so the tests compare its values
 * with each other and expect no fixed number.
 */
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/loader/Karvona.Exporter.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include "tests/assets/ZipTestSupport.h"
#include "tests/support/UmlautModel.h"

#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>

namespace
{

TBytes Save(TModelDef& model, TKarvonaKMFFormat format, TKarvonaKMFOptions options)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(format);
  exporter.SetOptions(options);
  TBytesStream stream;
  exporter.SaveToStream(model, stream);
  return stream.Bytes();
}

// A KMF with a JSON body under the zipped bit, compressed with windowBits.
TBytes ZippedJson(const std::string& text, int windowBits)
{
  // Byte 24 is the body format, 1 for JSON, and byte 28 the option bits, where 0x02 marks a zipped
  // body. The loader accepts zeros in the rest.
  TBytes header(32, 0);
  header[24] = 1;
  header[28] = 0x02;
  TBytesStream out(header);
  // A stream made from bytes starts at position 0, so without this the compressed data would
  // overwrite the header.
  out.SetPosition(32);
  TZCompressionStream zip(out, TZCompressionLevel::zcDefault, windowBits);
  zip.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  zip.Finish();
  return out.Bytes();
}

std::shared_ptr<TModelDef> Load(const TBytes& bytes, TKarvonaAssetsPackage* package = nullptr)
{
  TBytesStream stream(bytes);
  TKarvonaLoaderKMF loader;
  return loader.LoadModelDefFromStream(stream, TKarvonaLoadOptions("m.kmf", package, nullptr));
}

// Reads the digits after the eight letters of the prefix: KMFModel12 gives 12.
int32_t CounterOf(const std::string& id)
{
  EXPECT_EQ(id.rfind("KMFModel", 0), 0u) << id;
  return std::stoi(id.substr(8));
}

}  // namespace

TEST(KmfModel, EveryBodyFormLoadsTheSameDefinition)
{
  const auto model = MakeUmlautModel();
  using O = TKarvonaKMFOption;
  const TBytes bodies[] = {
    Save(*model, TKarvonaKMFFormat::BSONFormat, {O::Zipped}),
    Save(*model, TKarvonaKMFFormat::BSONFormat, {}),
    Save(*model, TKarvonaKMFFormat::JSONFormat, {}),
    Save(*model, TKarvonaKMFFormat::JSONFormat, {O::Beautified, O::Zipped, O::MaxCompression}),
    ZippedJson(model->ToJSON()->ToJSON(), 31),  // gzip
  };
  // Each form is compared with the first one loaded; the Id and the vertex checked below tie that
  // common result to the model itself.
  const std::string expected = Load(bodies[0])->ToJSON()->ToJSON();
  for (const TBytes& body : bodies)
  {
    const auto loaded = Load(body);
    EXPECT_EQ(loaded->ToJSON()->ToJSON(), expected);
    EXPECT_EQ(loaded->Id(), "Würfel");
    ASSERT_NE(loaded->FindDefById("Grün"), nullptr);
    EXPECT_EQ(dynamic_cast<TMeshDef&>(*loaded->FindDefById("Grün")).GetVertexSource()->Vertices(2),
              TPoint3D(0, 1, 0.25f));
  }
}

TEST(KmfModel, DefinitionsWithoutIdAreNumbered)
{
  const TBytes noId = ZippedJson(R"({"Type":"Karvona.DefTypes.TModelDef"})", 15);
  // Other loads may have taken numbers before, so only the distance counts. If this is 5, the load
  // with its own Id uses up 6 and the next one gets 7.
  const int32_t first = CounterOf(Load(noId)->Id());
  EXPECT_EQ(Load(ZippedJson(R"({"Type":"Karvona.DefTypes.TModelDef","Id":"own"})", 15))->Id(), "own");
  EXPECT_EQ(CounterOf(Load(noId)->Id()), first + 2) << "a load with an Id takes a number too";
}

TEST(KmfModel, BadInputRaisesAndChangesNothing)
{
  // Lowered to 1 MiB and put back below. The checks in between are EXPECT macros, which go on
  // after a failure, so the reset is reached.
  const int64_t limit = TKarvonaZipFile::MaxReadSize();
  TKarvonaZipFile::SetMaxReadSize(1 << 20);
  const auto model = MakeUmlautModel();
  const TBytes bson = Save(*model, TKarvonaKMFFormat::BSONFormat, {});
  const TBytes zipped = Save(*model, TKarvonaKMFFormat::BSONFormat, {TKarvonaKMFOption::Zipped});
  std::vector<std::pair<std::string, TBytes>> inputs;
  // Every length short of a full header, and 32 itself, which is a header without a body.
  for (size_t n = 0; n <= 32; ++n)
    inputs.emplace_back(std::to_string(n) + " bytes", TBytes(bson.begin(), bson.begin() + n));
  // A zlib stream ends in a four-byte checksum, so taking off six bytes also cuts into the
  // compressed data.
  inputs.emplace_back("cut zlib", TBytes(zipped.begin(), zipped.end() - 6));
  inputs.emplace_back("zlib bomb", ZippedJson(std::string(64 << 20, ' '), 15));
  inputs.emplace_back("cut BSON", TBytes(bson.begin(), bson.end() - 5));

  const TBytes noId = ZippedJson(R"({"Type":"Karvona.DefTypes.TModelDef"})", 15);
  int32_t counter = CounterOf(Load(noId)->Id());
  TKarvonaAssetsPackage package;
  for (const auto& [what, bytes] : inputs)
  {
    TKarvonaLoader::SetCurrentThreadLoader(nullptr, TKarvonaLoadOptions("before", nullptr, nullptr));
    EXPECT_THROW(Load(bytes, &package), Exception) << what;
    const TKarvonaLoaderThreadInfo info = TKarvonaLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(info.Loader, nullptr) << what;
    EXPECT_EQ(package.GroupCount(), 0) << what;
    // A good load takes exactly the next number, which shows that the failed load before it used
    // none.
    EXPECT_EQ(CounterOf(Load(noId)->Id()), ++counter) << what;
  }
  TKarvonaZipFile::SetMaxReadSize(limit);

  // Only a package may be named as one: the options hold it guarded as one.
  static_assert(!std::is_constructible_v<TKarvonaLoadOptions, std::string, TModelDef*, TKarvonaAsset*>);
  EXPECT_EQ(TKarvonaLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
  EXPECT_EQ(Load(zipped, &package)->Package(), &package);
}

TEST(KmfModel, FilesAreReplacedWhole)
{
  RegisterKarvonaFormats();
  EXPECT_NE(dynamic_cast<TKarvonaLoaderKMF*>(TKarvonaLoader::GetLoaderByExtension(".KMF")), nullptr);
  auto* exporter = dynamic_cast<TKarvonaKMFExporter*>(TKarvonaExporter::GetExporter(".kmf"));
  ASSERT_NE(exporter, nullptr);

  ziptest::TempFolder dir;
  const std::string path = dir / "model.kmf";
  ziptest::WriteFile(path, ziptest::Bytes("old contents"));
  const auto model = MakeUmlautModel();
  exporter->SaveToFile(*model, path);
  EXPECT_EQ(TKarvonaLoader::LoadUndefinedModelDefFromFile(nullptr, path)->ToJSON()->ToJSON(),
            Load(Save(*model, TKarvonaKMFFormat::JSONFormat, {}))->ToJSON()->ToJSON());

  TKarvonaKMFExporter::SaveModelDefToFile(*model, path, TKarvonaKMFFormat::BSONFormat, {TKarvonaKMFOption::Zipped});
  const TBytes bytes = ziptest::ReadFile(path);
  // 32 bytes of KMF header and two of zlib header come before any compressed data.
  ASSERT_GT(bytes.size(), 34u);
  EXPECT_EQ(bytes[24], 0);
  EXPECT_EQ(bytes[28], 0x02);
  EXPECT_EQ(Load(bytes)->Id(), "Würfel");

  EXPECT_THROW(exporter->SaveToFile(*model, dir / "missing/model.kmf"), EStreamError);
  int files = 0;
  // After two good saves and a failed one, model.kmf must be the only file in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left";
}
