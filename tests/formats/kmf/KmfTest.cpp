/*
 * Tests the KMF container with plain JSON objects: a 32-byte header followed by a JSON or BSON
 * body, which may be compressed. The exporter tests look at bytes at fixed offsets. The loader
 * tests read back what the exporter wrote or files put together by hand from Header, Compress and
 * Concat. Bad headers and bodies are told apart by their exact message, broken or oversized
 * compressed data by the exception type. Tests that lower the static read limit restore it before
 * they end.
 */
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/kmf/Karvona.JSON.BSON.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// Spelled just as ToJSON writes it, without blanks, with a bare slash and ü and with 1E-7, because
// one test compares a loaded body with this literal directly. Respelling a number here would break
// that test.
const char* const kModel =
  R"({"Type":"Karvona.DefTypes.TModelDef","Id":"m1","Materials":[{"Name":"Grün/Blau","Diffuse":"0.5 0.25 1 1"}],)"
  R"("Meshes":[{"Vertices":[0.5,-1,0.00225,1E-7],"Indices":[0,1,2],"Flag":true,"Empty":null,"Nested":{}}]})";

std::unique_ptr<TJSONObject> Parse(const std::string& json)
{
  auto value = TJSONObject::ParseJSONValueOrRaise(json);
  return std::unique_ptr<TJSONObject>(&value.release()->As<TJSONObject>());
}

TBytes Save(const TJSONObject& json, TKarvonaKMFFormat format, TKarvonaKMFOptions options)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(format);
  exporter.SetOptions(options);
  TBytesStream stream;
  exporter.SaveJSONToStream(json, stream);
  return stream.Bytes();
}

std::unique_ptr<TJSONObject> Load(TBytes bytes)
{
  TBytesStream stream(std::move(bytes));
  return TKarvonaLoaderKMF::ReadJSON(stream);
}

// Builds a header with another program text and odd values in bytes 12 and 23, so that a
// successful load depends on the format and option bytes alone.
TBytes Header(int32_t format, uint8_t options)
{
  TBytes header(32, 0);
  const std::string text = "Other 9.9!";
  std::copy(text.begin(), text.end(), header.begin());
  header[12] = 77;  // version and time are not checked
  header[23] = 0x7F;
  header[24] = static_cast<uint8_t>(format);
  header[28] = options;
  return header;
}

TBytes Concat(TBytes a, const TBytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// As in zlib, windowBits picks the wrapper: 15 gives a zlib stream and 31, that is 15 + 16, a gzip
// one.
TBytes Compress(const TBytes& data, int windowBits)
{
  TBytesStream out;
  TZCompressionStream zip(out, TZCompressionLevel::zcDefault, windowBits);
  zip.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  zip.Finish();
  return out.Bytes();
}

TBytes Text(const std::string& text)
{
  return TBytes(text.begin(), text.end());
}

// The whole message must match, and a call that throws nothing fails too. What isn't an Exception
// passes through uncaught.
void ExpectMessage(const std::function<void()>& load, const std::string& message, const std::string& what)
{
  try
  {
    load();
    ADD_FAILURE() << what << ": no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), message) << what;
  }
}

}  // namespace

TEST(KmfExporter, WritesTheHeader)
{
  // Pins the time stored in the header; otherwise its bytes would differ from run to run.
  TClockOverride clock([] { return 36526.0; });  // 2000-01-01 00:00
  const TBytes bytes = Save(*Parse("{}"), TKarvonaKMFFormat::JSONFormat, {TKarvonaKMFOption::Beautified});
  const TBytes header = {0x4B, 0x61, 0x72, 0x76, 0x6F, 0x6E, 0x61, 0x33, 0x44, 0x20, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0xC0, 0xD5, 0xE1, 0x40, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  // 32 bytes of header and the two of {}, which gets no line breaks even when beautified.
  ASSERT_EQ(bytes.size(), 34u);
  EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 32), header);
  EXPECT_EQ(std::string(bytes.begin() + 32, bytes.end()), "{}");
}

TEST(KmfExporter, DefaultsToBeautifiedJson)
{
  TKarvonaKMFExporter exporter;
  EXPECT_EQ(exporter.Format(), TKarvonaKMFFormat::JSONFormat);
  EXPECT_EQ(exporter.Options(), TKarvonaKMFOptions{TKarvonaKMFOption::Beautified});
  // Each setter touches its own option only: {Beautified} gains Zipped, then loses Beautified.
  exporter.SetZipped(true);
  exporter.SetBeautified(false);
  EXPECT_EQ(exporter.Options(), TKarvonaKMFOptions{TKarvonaKMFOption::Zipped});

  TBytesStream stream;
  TKarvonaKMFExporter().SaveJSONToStream(*Parse(R"({"a":[1,2]})"), stream);
  EXPECT_EQ(std::string(stream.Bytes().begin() + 32, stream.Bytes().end()),
            "{\r\n    \"a\": [\r\n        1,\r\n        2\r\n    ]\r\n}");
}

TEST(KmfExporter, CompressesAtTheChosenLevel)
{
  using O = TKarvonaKMFOption;
  struct TCase
  {
    TKarvonaKMFOptions Options;
    uint8_t Second;
  };
  // The second byte of a zlib stream reflects the level: 0x01 for the fastest, 0x9C for the
  // default, 0xDA for the best. With both options set, the fastest wins.
  const TCase cases[] = {
    {{O::Zipped, O::FastestCompression}, 0x01},
    {{O::Zipped}, 0x9C},
    {{O::Zipped, O::MaxCompression}, 0xDA},
    {{O::Zipped, O::FastestCompression, O::MaxCompression}, 0x01},
  };
  const auto json = Parse(kModel);
  for (const TCase& c : cases)
    for (auto format : {TKarvonaKMFFormat::BSONFormat, TKarvonaKMFFormat::JSONFormat})
    {
      const TBytes bytes = Save(*json, format, c.Options);
      ASSERT_GT(bytes.size(), 34u);
      EXPECT_EQ(bytes[28], c.Options.Value());
      EXPECT_EQ(bytes[32], 0x78);
      EXPECT_EQ(bytes[33], c.Second) << c.Options.Value();
    }
}

TEST(KmfLoader, EveryBodyFormReadsTheSameObject)
{
  using O = TKarvonaKMFOption;
  const auto json = Parse(kModel);
  const std::string expected = json->ToJSON();
  const TKarvonaKMFOptions optionSets[] = {{}, {O::Beautified}, {O::Zipped}, {O::Zipped, O::Beautified}};
  for (auto format : {TKarvonaKMFFormat::BSONFormat, TKarvonaKMFFormat::JSONFormat})
    for (const auto& options : optionSets)
    {
      const TBytes bytes = Save(*json, format, options);
      EXPECT_EQ(Load(bytes)->ToJSON(), expected) << static_cast<int>(format) << "/" << options.Value();
      // The ü of the model must appear as an escape here. Zipped and BSON bodies are binary, so
      // they are left out.
      if (format == TKarvonaKMFFormat::JSONFormat && !options.Contains(O::Zipped))
      {
        for (size_t i = 32; i < bytes.size(); ++i)
          ASSERT_LT(bytes[i], 0x80) << "JSON bodies are ASCII";
      }
    }

  // A gzip body with the zipped bit, under a header of another writer.
  const TBytes gzip = Concat(Header(1, 0x02), Compress(Text(json->ToJSON()), 31));
  EXPECT_EQ(Load(gzip)->ToJSON(), expected);
  EXPECT_EQ(Load(gzip)->GetValue<TJSONArray>("Materials")->Items(0).As<TJSONObject>().GetValue("Name")->Value(),
            "Grün/Blau");
}

TEST(KmfLoader, ReadsKmfEmbeddedInALargerStream)
{
  const TBytes kmf = Save(*Parse(kModel), TKarvonaKMFFormat::JSONFormat, {});
  TBytesStream stream(Concat(Text("prefix"), kmf));
  // Six bytes of prefix come first, so the loader has to read from the stream's current position
  // and not from 0.
  stream.SetPosition(6);
  EXPECT_EQ(TKarvonaLoaderKMF::ReadJSON(stream)->ToJSON(), Parse(kModel)->ToJSON());
}

TEST(KmfLoader, RefusesBadInput)
{
  const TBytes bson = Save(*Parse(kModel), TKarvonaKMFFormat::BSONFormat, {});
  const TBytes zipped = Save(*Parse(kModel), TKarvonaKMFFormat::JSONFormat, {TKarvonaKMFOption::Zipped});
  for (size_t n = 0; n < 32; ++n)
    ExpectMessage([&] { Load(TBytes(bson.begin(), bson.begin() + n)); }, "invalid KMF header", std::to_string(n));

  struct TCase
  {
    const char* What;
    TBytes Bytes;
    const char* Message;
  };
  // An empty body is reported by format, and JSON that breaks off gets the same message as no
  // JSON. A complete array passes the parser and fails only at the cast to an object. The string
  // ends in 0xF4, which opens a four-byte sequence, so the input stops where three more bytes are
  // due.
  const TCase cases[] = {
    {"format 2", Concat(Header(2, 0), Text("{}")), "invalid KMF format set"},
    {"format -1", Concat(Header(-1, 0), Text("{}")), "invalid KMF format set"},
    {"header only, BSON", Header(0, 0), "failed to read bson data"},
    {"header only, JSON", Header(1, 0), "failed to read json data"},
    {"bad JSON", Concat(Header(1, 0), Text("{\"a\":")), "failed to read json data"},
    {"JSON ending inside a UTF-8 sequence", Concat(Header(1, 0), Text("\"" + std::string(20, 'a') + "\xF4")),
     "failed to read json data"},
    {"JSON not an object", Concat(Header(1, 0), Text("[1]")), "Invalid JSON cast: TJSONArray is not a TJSONObject"},
    {"cut BSON", TBytes(bson.begin(), bson.end() - 9), "Unerwartetes Ende der BSON-Daten"},
  };
  for (const TCase& c : cases)
    ExpectMessage([&] { Load(c.Bytes); }, c.Message, c.What);

  EXPECT_THROW(Load(TBytes(zipped.begin(), zipped.end() - 7)), EZDecompressionError);
  EXPECT_THROW(Load(Concat(Header(1, 0x02), Text("not zlib at all"))), EZDecompressionError);
}

TEST(KmfLoader, StopsInflatingAtTheReadLimit)
{
  const int64_t limit = TKarvonaZipFile::MaxReadSize();
  TKarvonaZipFile::SetMaxReadSize(1 << 20);
  // 64 MiB of blanks pack into less than 100000 bytes, far below the limit of 1 MiB, so the limit
  // has to act on the inflated size and not on that of the file.
  const TBytes bomb = Concat(Header(1, 0x02), Compress(TBytes(64 << 20, ' '), 15));
  EXPECT_LT(bomb.size(), 100000u);
  EXPECT_THROW(Load(bomb), EZDecompressionError);
  TKarvonaZipFile::SetMaxReadSize(limit);
}

// A zipped BSON body is read while it inflates; the load still sees the
// whole zlib stream: an empty one, one cut after the document or one that
// inflates beyond the read limit fails as when the body was inflated first,
// and bytes after the document are ignored as in a plain body.
TEST(KmfLoader, ZippedBsonFailsAsAnInflatedBody)
{
  const TBytes file = Save(*Parse(kModel), TKarvonaKMFFormat::BSONFormat, {});
  const TBytes bson(file.begin() + 32, file.end());
  const auto zipped = [](const TBytes& body) { return Concat(Header(0, 0x02), Compress(body, 15)); };

  EXPECT_EQ(Load(zipped(bson))->ToJSON(), kModel);
  EXPECT_EQ(Load(zipped(Concat(bson, Text("trailing bytes"))))->ToJSON(), kModel);
  ExpectMessage([&] { Load(zipped(TBytes())); }, "failed to read bson data", "empty zipped body");
  // Cut before compressing, so the zlib stream is complete and it is the BSON reader that runs out
  // of data.
  ExpectMessage([&] { Load(zipped(TBytes(bson.begin(), bson.end() - 3))); }, "Unerwartetes Ende der BSON-Daten",
                "cut document");

  // Here the compressed bytes are cut instead. The long tail puts the damage behind the document,
  // so the load fails only if it reads the stream to its end.
  const TBytes withTail = zipped(Concat(bson, TBytes(100000, 7)));
  EXPECT_THROW(Load(TBytes(withTail.begin(), withTail.end() - 7)), EZDecompressionError) << "cut after the document";

  const int64_t limit = TKarvonaZipFile::MaxReadSize();
  TKarvonaZipFile::SetMaxReadSize(1 << 20);
  // The document alone is far below 1 MiB; the 2 MiB of zeros behind it go beyond the limit.
  EXPECT_THROW(Load(zipped(Concat(bson, TBytes(2 << 20, 0)))), EZDecompressionError) << "beyond the read limit";
  TKarvonaZipFile::SetMaxReadSize(limit);
}
