// BSON write and read of a definition-like document (nested objects, float
// and integer arrays, strings), ours against nlohmann-json's to_bson and
// from_bson on the same values. Bytes per second count BSON bytes.
#include "bench/MeshDocument.h"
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

TBytes OurBson()
{
  TBytesStream stream;
  TKarvonaBSONWriter writer(stream);
  writer.WriteJsonObject(OurDocument());
  return stream.Bytes();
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

void OurRead(benchmark::State& state)
{
  const TBytes bson = OurBson();
  TBytesStream stream(bson);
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
  const std::vector<uint8_t> bson = nlohmann::json::to_bson(TheirDocument());
  for (auto _ : state)
  {
    nlohmann::json value = nlohmann::json::from_bson(bson);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bson.size()));
}

}  // namespace

BENCHMARK(OurWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(OurRead)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannRead)->Unit(benchmark::kMillisecond);
