// Writes the fuzz targets' seeds with the project's own writers, and the
// hand-made hostile inputs that every build replays:
//
//   make_seeds <repository root>
//
// Seeds go to fuzz/corpus/<name>/ (each at most 16 KiB), hostile inputs to
// fuzz/regress/<name>/hostile-<what>. The output is the same on every run,
// so a regenerated folder shows only real changes.
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "platform/fmx/Bitmap.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/kmf/Karvona.BSON.Writer.h"
#include "lib/formats/kmf/Karvona.JSON.BSON.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"

#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Applies to seeds only. A seed above it stops the run with an error instead of being cut.
constexpr size_t kMaxSeed = 16 * 1024;

// Set once by main before any seed is made; Write builds its target paths from it and DaeSeeds
// finds its source files through it.
fs::path GRoot;

void Write(const std::string& folder, const std::string& name, const std::string& bytes, bool isSeed)
{
  // Checked before anything is created, so a seed that is too large leaves no file behind. Exactly
  // 16384 bytes still pass.
  if (isSeed && bytes.size() > kMaxSeed)
    throw std::runtime_error(folder + "/" + name + " is larger than 16 KiB");
  const fs::path dir = GRoot / "fuzz" / folder;
  fs::create_directories(dir);
  // Binary mode keeps line feeds in the data as they are on every platform. An existing file of
  // that name is replaced.
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Str(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void Seed(const std::string& target, const std::string& name, const std::string& bytes)
{
  Write("corpus/" + target, name, bytes, true);
}

// Not held to the seed limit, which several of these inputs exceed by far.
void Hostile(const std::string& target, const std::string& what, const std::string& bytes)
{
  Write("regress/" + target, "hostile-" + what, bytes, false);
}

std::unique_ptr<TJSONValue> ParseJSON(const std::string& text)
{
  return TJSONObject::ParseJSONValueOrRaise(text);
}

// Overwrites four bytes in place, lowest byte first: 0x01020304 becomes 04 03 02 01. The string
// must already reach to at + 3, since it is not extended.
void PutLE32(std::string& bytes, size_t at, uint32_t value)
{
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Texts that touch every kind of value, escape and number form.
const char* const kJsonTexts[][2] = {
  {"object.json", R"({"Type":"Karvona.DefTypes.TModelDef","Id":"m1","n":[0,-1,2.5,1E-7,-0.0,12345678901234567890],)"
                  R"("s":"Gr\u00fcn \"q\" \\ \/ \b\f\n\r\t \ud83d\ude00","t":true,"f":false,"z":null,"e":{},"a":[]})"},
  {"array.json", R"([[1,[2,[3,[4]]]],{"k":{"k":{"k":"v"}}},"",0])"},
  {"repeated-keys.json", R"({"a":1,"a":2,"b":{"a":[true,false,null]}})"},
  {"string.json", "\"plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
  {"number.json", "-12.5e+3"},
};

void JsonAndBsonSeeds()
{
  for (const auto& [name, text] : kJsonTexts)
  {
    const std::unique_ptr<TJSONValue> value = ParseJSON(text);
    // The seed is the parsed value written out again, so it has the form the project's writer
    // gives it, not the spelling in the table above.
    Seed("json", name, value->ToJSON());
    // The BSON writer is given an object at the top level, so of the five texts only object.json
    // and repeated-keys.json also become BSON seeds.
    if (value->Is<TJSONObject>())
    {
      TBytesStream bson;
      TKarvonaBSONWriter(bson).WriteJsonObject(value->As<TJSONObject>());
      Seed("bson", fs::path(name).replace_extension(".bson").string(), Str(bson.Bytes()));
    }
  }
  // Every BSON element kind, including those JSON text has no form for.
  TBytesStream stream;
  {
    // The inner scope ends the writer, after its flush, before the stream's bytes are used.
    TBsonWriter writer(stream);
    writer.WriteStartObject();
    writer.WritePropertyName("i32"); writer.WriteValue(int32_t{-7});
    // 2 to the power of 40 does not fit into 32 bits, so the value needs the 64-bit form.
    writer.WritePropertyName("i64"); writer.WriteValue(int64_t{1} << 40);
    // Above 2147483647, the largest signed 32-bit number, so a reader that took it for one would
    // see it as negative.
    writer.WritePropertyName("u32"); writer.WriteValue(uint32_t{4000000000u});
    writer.WritePropertyName("dbl"); writer.WriteValue(0.1);
    writer.WritePropertyName("str"); writer.WriteValue(std::string("text"));
    writer.WritePropertyName("yes"); writer.WriteValue(true);
    writer.WritePropertyName("nil"); writer.WriteNull();
    writer.WritePropertyName("undef"); writer.WriteUndefined();
    writer.WritePropertyName("min"); writer.WriteMinKey();
    writer.WritePropertyName("max"); writer.WriteMaxKey();
    writer.WritePropertyName("date"); writer.WriteDateTime(45000.5);
    writer.WritePropertyName("bin"); writer.WriteValue(TBytes{1, 2, 3}, 0);
    writer.WritePropertyName("oid"); writer.WriteValue(TJsonOid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    writer.WritePropertyName("re"); writer.WriteValue(TJsonRegEx{"a+b", "i"});
    writer.WritePropertyName("ref"); writer.WriteValue(TJsonDBRef{"coll", TJsonOid{}});
    writer.WritePropertyName("code"); writer.WriteCode("return 1;");
    writer.WritePropertyName("arr");
    writer.WriteStartArray();
    writer.WriteValue(int32_t{1});
    writer.WriteStartObject();
    writer.WriteEndObject();
    writer.WriteEndArray();
    writer.WriteEndObject();
    writer.Flush();
  }
  Seed("bson", "every-kind.bson", Str(stream.Bytes()));

  // Balanced and therefore well-formed JSON; only its depth is unusual.
  Hostile("json", "100000-nested-arrays.json", std::string(100000, '[') + std::string(100000, ']'));
  // F4 announces a UTF-8 sequence of four bytes, but the input ends right there, without the three
  // that should follow and without the closing quote.
  Hostile("json", "ends-after-4-byte-lead.json", "\"" + std::string(20, 'a') + "\xF4");
  // E2 82 are the first two bytes of a three-byte sequence, so the input ends one byte before the
  // character is complete.
  Hostile("json", "ends-inside-3-byte-sequence.json", "\"" + std::string(20, 'a') + "\xE2\x82");
  // The length 12 is passed because the literal contains zero bytes, at the first of which a plain
  // C string would end. The first four bytes are the document's little-endian length, 0x7FFFFFFF,
  // far more than the 12 bytes present.
  std::string huge("\xFF\xFF\xFF\x7F\x02s\x00\x01\x00\x00\x00\x00", 12);
  Hostile("bson", "length-7fffffff-in-12-bytes.bson", huge);
  const std::string full = Str(stream.Bytes());
  // The length at the front still names the full size, while only half of the bytes follow.
  Hostile("bson", "truncated-body.bson", full.substr(0, full.size() / 2));
}

// Builds an archive in memory and returns its bytes, with the entries in the order given. An empty
// comment is not set at all.
std::string Archive(const std::vector<std::pair<std::string, std::string>>& entries, TZipCompression compression,
                    const std::string& comment = "")
{
  TBytesStream stream;
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmWrite);
  for (const auto& [name, data] : entries)
    zip.Add(TBytes(data.begin(), data.end()), name, compression);
  if (!comment.empty())
    zip.SetComment(comment);
  // Closing writes the central directory, so the stream's bytes may only be taken after this.
  zip.Close();
  // The entries' modification times, so that every run writes the same
  // archive: zero in each local (offset 10) and central (offset 12) header.
  std::string bytes = Str(stream.Bytes());
  // Time and date are two bytes each and lie side by side, so one 32-bit zero clears both. The
  // signatures are searched for in the raw bytes, so the entries' own data must not contain them.
  for (const auto& [signature, at] : {std::pair{std::string("PK\x03\x04"), 10}, {std::string("PK\x01\x02"), 12}})
    for (size_t p = bytes.find(signature); p != std::string::npos; p = bytes.find(signature, p + 4))
      PutLE32(bytes, p + static_cast<size_t>(at), 0);
  return bytes;
}

void ZipSeeds()
{
  const std::string text = "The quick brown fox jumps over the lazy dog. The quick brown fox.";
  // The length 4 is given because the literal starts with a zero byte and would otherwise count as
  // empty.
  Seed("zip", "stored.zip", Archive({{"a.txt", text}, {"dir/b.bin", std::string("\0\1\2\3", 4)}}, zcStored));
  Seed("zip", "deflated.zip", Archive({{"a.txt", text}, {"model.dae", "<COLLADA/>"}}, zcDeflate, "a comment"));
  Seed("zip", "utf8-name.zip", Archive({{"Gr\xC3\xBCn/\xC3\xA4.json", "{}"}}, zcDeflate));
  // Without entries the archive consists of little more than its end record.
  Seed("zip", "empty.zip", Archive({}, zcStored));
  Seed("zip", "empty-entry.zip", Archive({{"empty", ""}}, zcDeflate));

  const std::string one = Archive({{"a.txt", text}}, zcDeflate);
  // PK 05 06 marks the end record and PK 01 02 a central header. Both are searched for from the
  // back; with a single entry there is just one central header to find.
  const size_t end = one.rfind("PK\x05\x06");
  const size_t central = one.rfind("PK\x01\x02");
  std::string past = one;
  // Offset 16 of the end record holds the position of the central directory, which now points 100
  // bytes beyond the end of the archive.
  PutLE32(past, end + 16, static_cast<uint32_t>(one.size() + 100));
  Hostile("zip", "directory-offset-past-end.zip", past);
  // Sizes changed in the local and the central header alike, so that the
  // archive opens and reading the entry meets them.
  const auto withSize = [&](uint32_t size) {
    std::string archive = one;
    // The uncompressed size is at offset 22 of the local header, which starts at byte 0 here, and
    // at offset 24 of the central one. The compressed data and its size stay as they were.
    PutLE32(archive, 22, size);
    PutLE32(archive, central + 24, size);
    return archive;
  };
  Hostile("zip", "entry-declares-4-gib.zip", withSize(0xFFFFFFFFu));
  // The data inflates to the 65 bytes of the text, while the headers declare 1065.
  Hostile("zip", "inflates-short-of-declared-size.zip", withSize(static_cast<uint32_t>(text.size() + 1000)));
}

// Builds a small model with one mesh: four corners of a unit square, two of them moved out of its
// plane, and two triangles. The identifiers contain umlauts, so what is written from it also
// carries multi-byte UTF-8.
std::unique_ptr<TModelDef> MakeModel()
{
  auto model = std::make_unique<TModelDef>();
  model->SetId("W\xC3\xBCrfel");
  auto mesh = std::make_unique<TMeshDef>(model.get());
  mesh->SetId("Gr\xC3\xBCn");
  std::vector<TVertexData> vertices(4);
  vertices[1].Position = TPoint3D(1, 0, 0);
  vertices[2].Position = TPoint3D(0, 1, 0.25f);
  vertices[3].Position = TPoint3D(1, 1, -0.5f);
  TVertexCache cache;
  cache.NormalsAvailable = cache.TangentsAvailable = cache.TexCoordsAvailable = true;
  // The triangles share the edge between vertices 1 and 2 and pass it in opposite directions,
  // which gives both the same winding.
  TKarvonaLoader::LoadDefFromData(mesh.get(), &cache, vertices, std::vector<TTriangleIndex>{{0, 1, 2}, {2, 1, 3}});
  // The mesh has to be filled before this, because the pointer is null once the model has taken it
  // over.
  model->AddMesh(std::move(mesh));
  return model;
}

// Exports the model in one format and clears bytes 16 to 23 of the result, so the exporter must
// have written at least 24 bytes.
std::string Kmf(TModelDef& model, TKarvonaKMFFormat format, TKarvonaKMFOptions options)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(format);
  exporter.SetOptions(options);
  TBytesStream stream;
  exporter.SaveToStream(model, stream);
  std::string bytes = Str(stream.Bytes());
  // The header's time stamp, so that every run writes the same seed.
  std::fill(bytes.begin() + 16, bytes.begin() + 24, '\0');
  return bytes;
}

void KmfSeeds()
{
  const std::unique_ptr<TModelDef> model = MakeModel();
  using enum TKarvonaKMFOption;
  Seed("kmf", "bson.kmf", Kmf(*model, TKarvonaKMFFormat::BSONFormat, {}));
  Seed("kmf", "bson-zipped.kmf", Kmf(*model, TKarvonaKMFFormat::BSONFormat, {Zipped}));
  Seed("kmf", "json.kmf", Kmf(*model, TKarvonaKMFFormat::JSONFormat, {}));
  Seed("kmf", "json-zipped.kmf", Kmf(*model, TKarvonaKMFFormat::JSONFormat, {Zipped}));
  Seed("kmf", "json-beautified.kmf", Kmf(*model, TKarvonaKMFFormat::JSONFormat, {Beautified}));
  // The same model also serves the plain JSON target, without the file header.
  Seed("json", "model.json", model->ToJSON()->ToJSON());

  // The header comes from an unzipped JSON file, so the text appended to it below is announced as
  // plain JSON.
  const std::string header = Kmf(*model, TKarvonaKMFFormat::JSONFormat, {}).substr(0, 32);
  Hostile("kmf", "header-without-body.kmf", header);
  // An intact header followed by a string that breaks off after the first byte of a four-byte
  // UTF-8 sequence.
  Hostile("kmf", "json-ends-inside-utf8.kmf", header + "\"" + std::string(20, 'a') + "\xF4");
}

void DaeSeeds()
{
  // The order in which the folder is listed does not matter, because each file becomes a seed
  // under its own name. Each has to keep to the seed limit, or the run stops.
  for (const fs::directory_entry& entry : fs::directory_iterator(GRoot / "tests" / "data" / "dae"))
  {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Seed("dae_bind", entry.path().filename().string(), bytes);
  }
  // Each level takes 3 bytes to open and 4 to close, so 200000 levels make about 1.4 MB.
  std::string deep;
  for (int i = 0; i < 200000; ++i)
    deep += "<a>";
  for (int i = 0; i < 200000; ++i)
    deep += "</a>";
  Hostile("dae_bind", "200000-nested-elements.dae", "<?xml version=\"1.0\"?>" + deep);
  // lol0 is three letters long and each later entity refers ten times to the one before. The
  // single &lol9; in the body therefore stands for 10 to the power of 9 copies, about 3 GB of text
  // from a very small file.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE COLLADA [\n  <!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i < 10; ++i)
    laughs += "  <!ENTITY lol" + std::to_string(i) + " \"" + [&] {
      // Ten references to the previous level: for i = 1 this is &lol0; ten times.
      std::string ten;
      for (int k = 0; k < 10; ++k)
        ten += "&lol" + std::to_string(i - 1) + ";";
      return ten;
    }() + "\">\n";
  laughs += "]>\n<COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" version=\"1.5.0\">"
            "<asset><contributor><author>&lol9;</author></contributor></asset></COLLADA>\n";
  Hostile("dae_bind", "entity-expansion.dae", laughs);
}

// Packages as the asset manager saves them, and the crafted ones that must
// not make the engine touch files outside the package.
void PackageSeeds()
{
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("In-Memory");
  // The cast is not checked at run time, so group 0 must be the one that creates model assets.
  auto* model = static_cast<TKarvonaModelAsset*>(package->GetGroup(0)->AddEmptyAsset("c.dae", false));
  model->SetModel(std::shared_ptr<TModelDef>(MakeModel()));
  TBitmap bitmap(4, 3);
  bitmap.Clear(0xFF336699);
  TBytesStream png;
  bitmap.SaveToStream(png);
  // Writing has left the position behind the last byte; without going back, reading would start at
  // the end and find no picture.
  png.SetPosition(0);
  // The picture is added to a group of the model itself, not of the package, so the seed contains
  // an asset nested in another.
  model->GetSubGroup(1)->GetAssetFromStream("wood grain \xC3\xA4.png", &png, false);
  TBytesStream text(TBytes{'n', 'o', 't', 'e', 's'});
  package->GetAssetFromStream(4, "notes.txt", &text);
  TBytesStream saved;
  package->SaveToStream(saved);
  // The copy is limited to Size(), so the seed holds the stream's content and nothing beyond it.
  Seed("package", "model-texture-misc.pack", Str(TBytes(saved.Bytes().begin(), saved.Bytes().begin() + saved.Size())));

  const std::string group = "{\"Id\":1,\"Descr\":\"TEXTURE\",\"AssetClass\":\"Karvona.AssetsManager.TKarvonaTextureAsset\"}";
  const std::string folder = "TEXTURE/{11111111-2222-3333-4444-555555555555}/";
  // All crafted packages share the same three entries and differ only in the text of asset.json,
  // so each one tests a single change in the manifest.
  const auto crafted = [&](const std::string& what, const std::string& manifest) {
    Hostile("package", what, Archive({{"TEXTURE/group.json", group}, {folder + "asset.json", manifest},
                                      {folder + "x.png", "not an image"}}, zcDeflate));
  };
  // The same GUID as in the folder name, so that the two agree wherever the identifier is not
  // itself the point of the case.
  const std::string id = "\"Id\":\"{11111111-2222-3333-4444-555555555555}\"";
  // Names a class that is not an asset type, while the rest of the manifest is well formed.
  crafted("type-outside-table.pack", "{\"Type\":\"System.Classes.TComponent\"," + id + ",\"Filename\":\"x.png\"}");
  // %2F is an encoded slash, so the name decodes to ../x.png, one folder up.
  crafted("parent-file-name.pack",
          "{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\"," + id + ",\"Filename\":\"..%2Fx.png\"}");
  // Decodes to /abs/x.png, a path that starts at the root.
  crafted("absolute-file-name.pack",
          "{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\"," + id + ",\"Filename\":\"%2Fabs%2Fx.png\"}");
  // Only the identifier in the manifest is malformed; the folder name still holds a proper GUID.
  crafted("malformed-guid.pack",
          "{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\",\"Id\":\"{nope}\",\"Filename\":\"x.png\"}");
  crafted("manifest-not-json.pack", "not json");
}

}  // namespace

int main(int argc, char** argv)
{
  // A wrong call returns 2, which keeps it apart from the 1 returned when making the seeds fails.
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: %s <repository root>\n", argv[0]);
    return 2;
  }
  GRoot = argv[1];
  // Both registrations come before the first seed, since the functions below create, write and
  // load the project's formats and classes.
  RegisterKarvonaFormats();
  RegisterDefTypesClasses();
  try
  {
    // The first failure ends the run; files written before it stay in place.
    JsonAndBsonSeeds();
    ZipSeeds();
    KmfSeeds();
    DaeSeeds();
    PackageSeeds();
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "make_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
