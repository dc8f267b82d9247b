// JSON parse (with the object model built) at 1, 10 and 100 MB and compact
// write, ours against RapidJSON on the same generated document, each side
// doing the same work. Bytes per second are counted in bytes of the
// document.
#include "bench/PageFaults.h"
#include "platform/rtl/Json.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

// A model document of about megabytes MB, made once per size.
const std::string& Document(int64_t megabytes)
{
  static std::map<int64_t, std::string> documents;
  std::string& out = documents[megabytes];
  if (!out.empty())
    return out;
  const size_t size = static_cast<size_t>(megabytes) << 20;
  out.reserve(size + (1 << 20));
  TGenerator random;
  out += R"({"Type":"Karvona.DefTypes.TModelDef","Id":"Model_1","Owner":null,"Children":[)";
  for (int i = 0; out.size() < size; ++i)
  {
    if (i)
      out += ',';
    AppendMesh(out, random, i);
  }
  out += R"(],"MetaData":{"Type":"Karvona.DefTypes.TModelMetaDef","Id":"Meta","Author":"bench"}})";
  return out;
}

void SetBytes(benchmark::State& state, size_t bytes)
{
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Parse: the argument is the document's size in MB.
void OurParse(benchmark::State& state)
{
  const std::string& text = Document(state.range(0));
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
    if (!value)
      state.SkipWithError("document did not parse");
    benchmark::DoNotOptimize(value.get());
  }
  SetBytes(state, text.size());
}

void RapidJsonParse(benchmark::State& state)
{
  const std::string& text = Document(state.range(0));
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError())
      state.SkipWithError("document did not parse");
    benchmark::DoNotOptimize(&document);
  }
  SetBytes(state, text.size());
}

// Writing what was read: both sides hold every number as its text and write
// it back as it stands.
void OurWrite(benchmark::State& state)
{
  const std::string& text = Document(10);
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
  if (!value || value->ToJSON() != text)
    state.SkipWithError("document does not write back unchanged");
  for (auto _ : state)
  {
    std::string written = value->ToJSON();
    benchmark::DoNotOptimize(written.data());
  }
  SetBytes(state, text.size());
}

// RapidJSON's DOM has no number-text value, so the peer's document holds
// number texts as strings and remembers, in document order, which scalars
// were numbers; its walk writes those as raw number values (RapidJSON
// 1.1.0's Writer::RawNumber quotes its text, so RawValue stands in).
class TRawNumberDocument
{
public:
  explicit TRawNumberDocument(const std::string& text) : FText(text)
  {
    FText.push_back('\0');
    // Populate takes the root off the document's own stack when done.
    auto generate = [this](rapidjson::Document& document) {
      TRecorder recorder{document, FNumbers};
      rapidjson::Reader reader;
      rapidjson::InsituStringStream stream(FText.data());
      return !reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, recorder)
                .IsError();
    };
    FDocument.Populate(generate);
  }

  template <class TWriter>
  void Write(TWriter& writer) const
  {
    size_t scalar = 0;
    Write(FDocument, writer, scalar);
  }

private:
  // The document's own handler, noting for each string whether it was a number.
  struct TRecorder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TRecorder>
  {
    rapidjson::Document& Document;
    std::vector<bool>& Numbers;
    TRecorder(rapidjson::Document& document, std::vector<bool>& numbers) : Document(document), Numbers(numbers) {}
    bool Null() { return Document.Null(); }
    bool Bool(bool b) { return Document.Bool(b); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy)
    {
      Numbers.push_back(true);
      return Document.String(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy)
    {
      Numbers.push_back(false);
      return Document.String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return Document.Key(s, n, copy); }
    bool StartObject() { return Document.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { return Document.EndObject(n); }
    bool StartArray() { return Document.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return Document.EndArray(n); }
  };

  template <class TWriter>
  void Write(const rapidjson::Value& value, TWriter& writer, size_t& scalar) const
  {
    switch (value.GetType())
    {
    case rapidjson::kObjectType:
      writer.StartObject();
      for (const auto& member : value.GetObject())
      {
        writer.Key(member.name.GetString(), member.name.GetStringLength());
        Write(member.value, writer, scalar);
      }
      writer.EndObject();
      break;
    case rapidjson::kArrayType:
      writer.StartArray();
      for (const auto& item : value.GetArray())
        Write(item, writer, scalar);
      writer.EndArray();
      break;
    case rapidjson::kStringType:
      if (FNumbers[scalar++])
        writer.RawValue(value.GetString(), value.GetStringLength(), rapidjson::kNumberType);
      else
        writer.String(value.GetString(), value.GetStringLength());
      break;
    case rapidjson::kNullType:
      writer.Null();
      break;
    default:
      writer.Bool(value.IsTrue());
      break;
    }
  }

  std::string FText;
  rapidjson::Document FDocument;
  std::vector<bool> FNumbers;
};

void RapidJsonWrite(benchmark::State& state)
{
  const std::string& text = Document(10);
  const TRawNumberDocument document(text);
  {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Write(writer);
    if (text != buffer.GetString())
      state.SkipWithError("peer does not write the document back unchanged");
  }
  for (auto _ : state)
  {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Write(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  SetBytes(state, text.size());
}

// Formatting doubles: an array of a million doubles to JSON text. Ours makes
// each number's shortest text as the value is added, then writes the array.
std::vector<double> Doubles()
{
  TGenerator random;
  std::vector<double> values(1000000);
  for (double& value : values)
    value = (static_cast<double>(random.Next()) - 8388608.0) / 1024.0 / 3.0;
  return values;
}

void OurWriteDoubles(benchmark::State& state)
{
  const std::vector<double> values = Doubles();
  for (auto _ : state)
  {
    TJSONArray array;
    for (double value : values)
      array.Add(value);
    std::string written = array.ToJSON();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void RapidJsonWriteDoubles(benchmark::State& state)
{
  const std::vector<double> values = Doubles();
  for (auto _ : state)
  {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (double value : values)
      writer.Double(value);
    writer.EndArray();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

}  // namespace

BENCHMARK(OurParse)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonParse)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(OurWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(OurWriteDoubles)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJsonWriteDoubles)->Unit(benchmark::kMillisecond);
