// Loading one large model from a KMF file with a BSON, a zipped BSON and a
// JSON body: to the JSON object the definitions are read from (Load*), and
// whole, into the model definition (LoadModel*). Bytes per second count the
// unzipped body.
#include "bench/MeshDocument.h"
#include "bench/PageFaults.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

using bench::Next;

// Parses the generated mesh document on the first call and keeps it for the whole run. The static
// owns the tree, so the returned reference stays valid and all the Load* files are exports of the
// same document.
const TJSONObject& Model()
{
  static const auto value = TJSONObject::ParseJSONValueOrRaise(bench::MeshDocumentText("%.7g", "\"0.8 0.8 0.8 1\""));
  return value->As<TJSONObject>();
}

// Exports Model() into memory and returns the complete file, including the 32 bytes in front of
// the body that callers subtract.
TBytes Kmf(TKarvonaKMFFormat format, TKarvonaKMFOptions options)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(format);
  exporter.SetOptions(options);
  TBytesStream stream;
  exporter.SaveJSONToStream(Model(), stream);
  return stream.Bytes();
}

// Times ReadJSON on one file held in memory. The body size is passed in because a zipped file's
// own length says nothing about the bytes it unpacks to; file_MB reports that stored length
// separately.
void Load(benchmark::State& state, const TBytes& kmf, int64_t bodyBytes)
{
  TBytesStream stream(kmf);
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    // Each read leaves the stream further on, so it has to be rewound before the next one.
    stream.SetPosition(0);
    auto json = TKarvonaLoaderKMF::ReadJSON(stream);
    benchmark::DoNotOptimize(json.get());
  }
  state.SetBytesProcessed(state.iterations() * bodyBytes);
  state.counters["file_MB"] = static_cast<double>(kmf.size()) / 1e6;
}

void LoadBson(benchmark::State& state)
{
  static const TBytes kmf = Kmf(TKarvonaKMFFormat::BSONFormat, {});
  Load(state, kmf, static_cast<int64_t>(kmf.size()) - 32);
}

// The plain export is made only for its length. Rating the zipped load by unzipped bytes puts its
// throughput on the same scale as LoadBson.
void LoadZippedBson(benchmark::State& state)
{
  static const TBytes plain = Kmf(TKarvonaKMFFormat::BSONFormat, {});
  static const TBytes kmf = Kmf(TKarvonaKMFFormat::BSONFormat, {TKarvonaKMFOption::Zipped});
  Load(state, kmf, static_cast<int64_t>(plain.size()) - 32);
}

// The plain BSON body and its zlib stream, for the bare inflates below.
struct TZippedBody
{
  TBytes Body;
  TBytes Zipped;
};

// Made once, on first use. It cuts the 32 leading bytes off a plain export and compresses the rest
// in a single zlib stream.
const TZippedBody& ZippedBody()
{
  static const TZippedBody zipped = [] {
    const TBytes plain = Kmf(TKarvonaKMFFormat::BSONFormat, {});
    TZippedBody result{TBytes(plain.begin() + 32, plain.end()), {}};
    // compressBound gives the worst-case size, so compress2 cannot run out of room. zippedSize
    // goes in as the capacity and comes back as the length written, to which the buffer is then
    // trimmed.
    result.Zipped.resize(compressBound(result.Body.size()));
    uLongf zippedSize = result.Zipped.size();
    compress2(result.Zipped.data(), &zippedSize, result.Body.data(), result.Body.size(), Z_DEFAULT_COMPRESSION);
    result.Zipped.resize(zippedSize);
    return result;
  }();
  return zipped;
}

// Inflates into a new buffer on each call, so its allocation and zero fill count towards the time.
// It succeeds only if zlib reports Z_OK and the output has exactly the length of the original
// body.
bool BareInflate(const TZippedBody& zipped)
{
  TBytes out(zipped.Body.size());
  uLongf outSize = out.size();
  const bool ok = uncompress(out.data(), &outSize, zipped.Zipped.data(), zipped.Zipped.size()) == Z_OK &&
                  outSize == zipped.Body.size();
  benchmark::DoNotOptimize(out.data());
  return ok;
}

// A bare zlib inflate of the plain BSON body, the floor under LoadZippedBson.
void InflateBody(benchmark::State& state)
{
  // Fetched ahead of the loop, which keeps the export and the compression out of the timing.
  const TZippedBody& zipped = ZippedBody();
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
    if (!BareInflate(zipped))
      state.SkipWithError("inflate failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(zipped.Body.size()));
}

// What a zipped load may cost at least: a bare inflate of the body, then the
// plain BSON load. LoadZippedBson over this is the zip's own overhead.
void InflateThenLoadBson(benchmark::State& state)
{
  static const TBytes kmf = Kmf(TKarvonaKMFFormat::BSONFormat, {});
  const TZippedBody& zipped = ZippedBody();
  TBytesStream stream(kmf);
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    // The inflated bytes are dropped; the load below reads the plain file. The two steps together
    // do the work of a zipped load without its streaming.
    if (!BareInflate(zipped))
      state.SkipWithError("inflate failed");
    stream.SetPosition(0);
    auto json = TKarvonaLoaderKMF::ReadJSON(stream);
    benchmark::DoNotOptimize(json.get());
  }
  // The body is counted once although it is passed over twice, which keeps the rate comparable
  // with LoadZippedBson.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(zipped.Body.size()));
}

// The bytes counted here are JSON text, whose length differs from that of the BSON body. Against
// LoadBson, compare the times and not the rates.
void LoadJson(benchmark::State& state)
{
  static const TBytes kmf = Kmf(TKarvonaKMFFormat::JSONFormat, {});
  Load(state, kmf, static_cast<int64_t>(kmf.size()) - 32);
}

// 40 meshes of 3000 triangles over 3000 vertices with normals and one
// texture set: about the body size of Model().
TModelDef& Definition()
{
  // Built once and then shared by every ModelKmf export.
  static const auto model = [] {
    auto def = std::make_unique<TModelDef>();
    def->SetId("Model");
    TVertexCache cache;
    cache.NormalsAvailable = cache.TangentsAvailable = cache.TexCoordsAvailable = true;
    for (int m = 0; m < 40; ++m)
    {
      std::vector<TVertexData> vertices(3000);
      for (TVertexData& v : vertices)
      {
        // Yields -1000 to 999.999 in steps of 0.001: 0 gives -1000 and 1999999 gives 999.999.
        // Whole numbers below 2000000 fit a float exactly, so only the division rounds.
        const auto f = [] { return (static_cast<float>(Next() % 2000000) - 1000000.0f) / 1000.0f; };
        v.Position = TPoint3D(f(), f(), f());
        v.Normal = TPoint3D(f(), f(), f());
        v.TexCoords = {TPointF(f(), f())};
      }
      std::vector<TTriangleIndex> triangles(3000);
      // The remainder keeps each index within 0 to 2999, inside the 3000 vertices made above.
      for (TTriangleIndex& t : triangles)
        t = {Next() % 3000, Next() % 3000, Next() % 3000};
      auto mesh = std::make_unique<TMeshDef>(def.get());
      mesh->SetId("Mesh" + std::to_string(m));
      // The mesh is filled before it is handed over, since the move into AddMesh leaves this
      // pointer empty.
      TKarvonaLoader::LoadDefFromData(mesh.get(), &cache, vertices, triangles);
      def->AddMesh(std::move(mesh));
    }
    return def;
  }();
  return *model;
}

// The counterpart of Kmf() that starts from the model definition, so the exporter has to turn the
// meshes into the body itself.
TBytes ModelKmf(TKarvonaKMFFormat format, TKarvonaKMFOptions options)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(format);
  exporter.SetOptions(options);
  TBytesStream stream;
  exporter.SaveToStream(Definition(), stream);
  return stream.Bytes();
}

// Like Load(), but goes on to build the whole model definition. Loader and options are made once
// outside the loop, while each definition is destroyed within its iteration and so adds its
// teardown to the time.
void LoadModel(benchmark::State& state, const TBytes& kmf, int64_t bodyBytes)
{
  TBytesStream stream(kmf);
  TKarvonaLoaderKMF loader;
  const TKarvonaLoadOptions options("model.kmf", nullptr, nullptr);
  for (auto _ : state)
  {
    stream.SetPosition(0);
    auto def = loader.LoadModelDefFromStream(stream, options);
    benchmark::DoNotOptimize(def.get());
  }
  state.SetBytesProcessed(state.iterations() * bodyBytes);
  state.counters["file_MB"] = static_cast<double>(kmf.size()) / 1e6;
}

void LoadModelBson(benchmark::State& state)
{
  static const TBytes kmf = ModelKmf(TKarvonaKMFFormat::BSONFormat, {});
  LoadModel(state, kmf, static_cast<int64_t>(kmf.size()) - 32);
}

void LoadModelZippedBson(benchmark::State& state)
{
  static const TBytes plain = ModelKmf(TKarvonaKMFFormat::BSONFormat, {});
  static const TBytes kmf = ModelKmf(TKarvonaKMFFormat::BSONFormat, {TKarvonaKMFOption::Zipped});
  LoadModel(state, kmf, static_cast<int64_t>(plain.size()) - 32);
}

void LoadModelJson(benchmark::State& state)
{
  static const TBytes kmf = ModelKmf(TKarvonaKMFFormat::JSONFormat, {});
  LoadModel(state, kmf, static_cast<int64_t>(kmf.size()) - 32);
}

// Uses the exporter as constructed, with no format or options set, and a new stream per pass, so
// growing the output is measured too. No byte count is set, so only times are reported.
void SaveBeautifiedJson(benchmark::State& state)
{
  TKarvonaKMFExporter exporter;
  for (auto _ : state)
  {
    TBytesStream stream;
    exporter.SaveJSONToStream(Model(), stream);
    benchmark::DoNotOptimize(stream.Bytes().data());
  }
}

}  // namespace

BENCHMARK(LoadBson)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadZippedBson)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadJson)->Unit(benchmark::kMillisecond);
// Read these two beside LoadZippedBson: the first is the inflate alone, the second adds the plain
// load.
BENCHMARK(InflateBody)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateThenLoadBson)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadModelBson)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadModelZippedBson)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadModelJson)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveBeautifiedJson)->Unit(benchmark::kMillisecond);
