// BSON write and read of a definition-like document (nested objects, float
// and integer arrays, strings), ours against nlohmann-json's to_bson and
// from_bson on the same values. Both readers read the same bytes, written by
// one writer (nlohmann's: integers as int32, decimals as doubles). Each
// writer writes by its own rules: ours writes every number text that reads
// as a double as a double, integers included (only integers beyond 2^53
// become int64, and this document has none), so its bytes are larger. OurJsonText reads the same
// model's JSON text into the DOM, the figure a BSON body must beat. Bytes per
// second count BSON bytes.
#include "bench/MeshDocument.h"
#include "bench/PageFaults.h"
#include "lib/formats/kmf/Karvona.BSON.Writer.h"
#include "lib/formats/kmf/Karvona.JSON.BSON.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

const std::string& DocumentText()
{
  static const std::string text = bench::MeshDocumentText("%.7f", "[0.8,0.8,0.8,1]");
  return text;
}

const TJSONObject& OurDocument()
{
  static const auto value = TJSONObject::ParseJSONValueOrRaise(DocumentText());
  return value->As<TJSONObject>();
}

const nlohmann::json& TheirDocument()
{
  static const nlohmann::json value = nlohmann::json::parse(DocumentText());
  return value;
}

void OurWrite(benchmark::State& state)
{
  const TJSONObject& document = OurDocument();
  int64_t size = 0;
  for (auto _ : state)
  {
    TBytesStream stream;
    TKarvonaBSONWriter writer(stream);
    writer.WriteJsonObject(document);
    size = stream.Size();
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void NlohmannWrite(benchmark::State& state)
{
  const nlohmann::json& document = TheirDocument();
  int64_t size = 0;
  for (auto _ : state)
  {
    const std::vector<uint8_t> bytes = nlohmann::json::to_bson(document);
    size = static_cast<int64_t>(bytes.size());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The bytes both readers read.
const std::vector<uint8_t>& SharedBson()
{
  static const std::vector<uint8_t> bson = nlohmann::json::to_bson(TheirDocument());
  return bson;
}

void OurRead(benchmark::State& state)
{
  const std::vector<uint8_t>& bson = SharedBson();
  TBytesStream stream(TBytes(bson.begin(), bson.end()));
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    stream.SetPosition(0);
    TBsonReader reader(stream);
    TJsonObjectWriter writer;
    reader.Read();
    writer.WriteToken(reader);
    auto value = writer.ExtractJSON();
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bson.size()));
}

void NlohmannRead(benchmark::State& state)
{
  const std::vector<uint8_t>& bson = SharedBson();
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    nlohmann::json value = nlohmann::json::from_bson(bson);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bson.size()));
}

void OurJsonText(benchmark::State& state)
{
  const std::string& text = DocumentText();
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    auto value = TJSONObject::ParseJSONValue(text);
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SharedBson().size()));
}

}  // namespace

BENCHMARK(OurWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(OurRead)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannRead)->Unit(benchmark::kMillisecond);
BENCHMARK(OurJsonText)->Unit(benchmark::kMillisecond);
