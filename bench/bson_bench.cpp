// BSON write and read of a definition-like document (nested objects, float
// and integer arrays, strings), ours against nlohmann-json's to_bson and
// from_bson on the same values. Bytes per second count BSON bytes.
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

uint32_t GState = 12345;

uint32_t Next()
{
  GState = GState * 1664525u + 1013904223u;
  return GState >> 8;
}

// About 10 MB of BSON: meshes with vertex floats, indices and a material.
const std::string& DocumentText()
{
  static const std::string text = [] {
    std::string out = R"({"Type":"Karvona.DefTypes.TModelDef","Id":"Model","Meshes":[)";
    char buffer[32];
    for (int mesh = 0; mesh < 40; ++mesh)
    {
      out += mesh ? "," : "";
      out += R"({"Type":"Karvona.DefTypes.TMeshDef","Id":"Mesh)" + std::to_string(mesh) + R"(","Vertices":[)";
      for (int i = 0; i < 12000; ++i)
      {
        const double v = (static_cast<double>(Next() % 2000000) - 1000000.0) / 1000.0;
        out += i ? "," : "";
        out.append(buffer, std::snprintf(buffer, sizeof buffer, "%.7f", v));
      }
      out += R"(],"Indices":[)";
      for (int i = 0; i < 6000; ++i)
        out += (i ? "," : "") + std::to_string(Next() % 65536);
      out += R"(],"Material":{"Name":"Material )" + std::to_string(mesh) +
             R"(","Diffuse":[0.8,0.8,0.8,1],"Texture":"textures/wood.png","Shininess":32}})";
    }
    return out + "]}";
  }();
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
