// The engine's own XML model: parsing one 8 MB document of the shape of an
// inventory file (nested elements with attributes, texts, CDATA sections and
// comments) from memory into its node tree, and storing it again, against
// pugixml's load_buffer and save on the same bytes. Bytes per second count
// the document's bytes.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdint>
#include <string>

namespace
{

// The size is a floor, not an exact length: the loop tests it before it appends a whole template,
// so the text ends past 8388608 bytes by at most one template, plus the closing tag.
constexpr size_t kDocumentSize = 8 << 20;

// Built once, on the first call, and then shared by reference, so the parsers and writers all work
// from the same bytes. Callers must not need it modified.
const TBytes& Document()
{
  static const TBytes document = [] {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory version=\"1.0\">\r\n";
    uint32_t state = 11;
    for (int item = 0; text.size() < kDocumentSize; ++item)
    {
      // A linear congruential step that wraps modulo 2^32. The seed is fixed, so each run measures
      // the same document: the first step gives 1032213998, hence max-quantity 98 and image-index
      // 4.
      state = state * 1664525u + 1013904223u;
      const std::string id = std::to_string(item);
      text += "\t<template id=\"item-" + id + "\" max-quantity=\"" + std::to_string(state % 100) +
              "\" weight=\"0.100000001490116\" pooled=\"True\" image-index=\"" + std::to_string(state % 7) + "\">\r\n";
      text += "\t\t<!-- template " + id + " -->\r\n";
      text += "\t\t<name type=\"multilingual\">\r\n"
              "\t\t\t<lang id=\"en-us\"><![CDATA[Iron sword of the north]]></lang>\r\n"
              "\t\t\t<lang id=\"de-de\"><![CDATA[Eisenschwert des Nordens]]></lang>\r\n"
              "\t\t</name>\r\n";
      text += "\t\t<description>A plain blade, forged in the mountains.</description>\r\n";
      text += "\t\t<visual lod=\"1\" resource=\"icons/sword-" + id + ".png\" />\r\n";
      text += "\t</template>\r\n";
    }
    text += "</inventory>\r\n";
    return TBytes(text.begin(), text.end());
  }();
  return document;
}

void BM_VqXmlParse(benchmark::State& state)
{
  const TBytes& bytes = Document();
  for (auto _ : state)
  {
    // Constructed inside the loop, so the time includes building the tree and freeing it again.
    TVq_XmlDocument document;
    document.loadFromBytes(bytes);
    benchmark::DoNotOptimize(document.root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_VqXmlParse)->Unit(benchmark::kMillisecond);

void BM_PugixmlParse(benchmark::State& state)
{
  const TBytes& bytes = Document();
  for (auto _ : state)
  {
    pugi::xml_document document;
    // parse_default drops comments; the extra flag makes pugixml build nodes for them too.
    // load_buffer parses a private copy, so the shared bytes stay unchanged for the next
    // iteration.
    benchmark::DoNotOptimize(document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_comments));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

void BM_VqXmlStore(benchmark::State& state)
{
  TVq_XmlDocument document;
  // Parsed once before the timed loop, so that only the storing is measured.
  document.loadFromBytes(Document());
  for (auto _ : state)
  {
    const TBytes written = document.saveToBytes(true);
    benchmark::DoNotOptimize(written.data());
  }
  // Counts the source document's size, not the size written, so that both store benchmarks divide
  // by the same number of bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_VqXmlStore)->Unit(benchmark::kMillisecond);

// pugixml's writer into memory, indented with one TAB.
struct TStringWriter : pugi::xml_writer
{
  // Collects the output, which pugixml hands over in chunks, so each write must append.
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

void BM_PugixmlStore(benchmark::State& state)
{
  pugi::xml_document document;
  document.load_buffer(Document().data(), Document().size(), pugi::parse_default | pugi::parse_comments);
  for (auto _ : state)
  {
    // A new writer each time, so the string's growth is part of the measured cost.
    TStringWriter writer;
    // Without format_no_declaration pugixml would write a declaration of its own, as parse_default
    // does not keep the document's.
    document.save(writer, "\t", pugi::format_default | pugi::format_no_declaration);
    benchmark::DoNotOptimize(writer.Text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_PugixmlStore)->Unit(benchmark::kMillisecond);

}  // namespace
