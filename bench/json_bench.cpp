// JSON parse (with the object model built) and compact write, ours against
// RapidJSON's own DOM on the same generated document. Bytes per second are
// counted in bytes of the document.
#include "platform/rtl/Json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>


#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

class TGenerator
{
public:
  uint32_t Next()
  {
    FState = FState * 1664525u + 1013904223u;
    return FState >> 8;
  }

  // A float with seven decimals, as definition text forms write them.
  void Float(std::string& out)
  {
    char buffer[32];
    const double value = (static_cast<double>(Next() % 2000000) - 1000000.0) / 1000.0;
    out.append(buffer, std::snprintf(buffer, sizeof buffer, "%.7f", value));
  }

private:
  uint32_t FState = 12345;
};

void AppendMesh(std::string& out, TGenerator& random, int index)
{
  const std::string id = std::to_string(index);
  out += R"({"Type":"Karvona.DefTypes.TMeshDef","Id":"Mesh_)" + id + R"(","Owner":"Model_1",)";
  out += R"("Properties":[{"Name":"Comment","Value":"line one\nline \"two\"\tC:\\assets\\mesh_)" + id +
         R"(.dae"},{"Name":"Visible","Value":true},{"Name":"Weight","Value":null}],)";
  out += R"("Transform":"1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 )"
         R"(0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000",)";
  out += R"("Behaviours":[{"Type":"Karvona.DefTypes.TMaterialBehaviourDef","Id":"B)" + id +
         R"(","Type":"TMaterialBehaviourDef","Enabled":false}],)";
  out += R"("Positions":[)";
  for (int i = 0; i < 600; ++i)
  {
    if (i)
      out += ',';
    random.Float(out);
  }
  out += R"(],"Indices":[)";
  for (int i = 0; i < 300; ++i)
  {
    if (i)
      out += ',';
    out += std::to_string(random.Next() % 65536);
  }
  out += R"(],"Material":{"Type":"Karvona.DefTypes.TMaterialRefDef","Id":"Material_)" + id +
         R"(","Diffuse":"0.8000 0.8000 0.8000 1.0000","Name":"Stahl gebürstet"}})";
}

const std::string& Document()
{
  static const std::string document = [] {
    std::string out;
    out.reserve(11 << 20);
    TGenerator random;
    out += R"({"Type":"Karvona.DefTypes.TModelDef","Id":"Model_1","Owner":null,"Children":[)";
    for (int i = 0; out.size() < (10u << 20); ++i)
    {
      if (i)
        out += ',';
      AppendMesh(out, random, i);
    }
    out += R"(],"MetaData":{"Type":"Karvona.DefTypes.TModelMetaDef","Id":"Meta","Author":"bench"}})";
    return out;
  }();
  return document;
}

void OurParse(benchmark::State& state)
{
  const std::string& text = Document();
  for (auto _ : state)
  {
    std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
    if (!value)
      state.SkipWithError("document did not parse");
    benchmark::DoNotOptimize(value.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void RapidJsonParse(benchmark::State& state)
{
  const std::string& text = Document();
  for (auto _ : state)
  {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError())
      state.SkipWithError("document did not parse");
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void OurWrite(benchmark::State& state)
{
  const std::string& text = Document();
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
  if (!value || value->ToJSON() != text)
    state.SkipWithError("document does not write back unchanged");
  for (auto _ : state)
  {
    std::string written = value->ToJSON();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void RapidJsonWrite(benchmark::State& state)
{
  const std::string& text = Document();
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  for (auto _ : state)
  {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(OurParse)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(OurWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonWrite)->Unit(benchmark::kMillisecond);
