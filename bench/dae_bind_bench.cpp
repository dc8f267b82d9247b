// Loading a COLLADA document through LoadColladaStream and walking its
// geometries through the bindings, against a bare pugixml parse of the same
// bytes with the same flags.
//
// The input is a generated document of 200 geometries, each with position,
// normal and texcoord sources of 10,000 vertices; DAE_BENCH_FILE names any
// other file to use instead.
//
// The MathML case loads a generated formula library (2,000 formulas, each an
// apply tree six deep beside a presentation branch) and walks every node
// through ChildNodes, against a pugixml parse and plain walk that read the
// same names and texts. Every child of a MathML container is looked up in a
// table of 166 to 168 registrations, which is what this case weighs.
//
// The element-heavy case and the corpus cases load a document and walk its
// whole bound tree the same way, against a bare pugixml parse of the same
// bytes: a generated scene of 200,000 small elements (40,000 nodes of five
// elements each), and each of the 20 largest documents of the COLLADA corpus
// (../shared/corpus/collada beside the source tree, or DAE_CORPUS), ranked
// by size as BM_Corpus.../<rank>; a rank the corpus lacks is not registered.
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Geometry.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Mesh.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Param.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"
#include "platform/rtl/StringStream.h"

#include "PageFaults.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The same flags as the layer: comments and PIs kept, blank text dropped.
constexpr unsigned kLayerFlags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

void AppendSource(std::string& xml, const std::string& id, int vertices, int stride, const char* const* names,
                  uint32_t& seed)
{
  const int64_t count = int64_t{vertices} * stride;
  xml += "<source id=\"" + id + "\"><float_array id=\"" + id + "-array\" count=\"" + std::to_string(count) + "\">";
  for (int64_t i = 0; i < count; ++i)
  {
    seed = seed * 1664525u + 1013904223u;
    xml += static_cast<char>('0' + (seed >> 24) % 10);
    xml += ' ';
  }
  xml += "</float_array><technique_common><accessor source=\"#" + id + "-array\" count=\"" +
         std::to_string(vertices) + "\" stride=\"" + std::to_string(stride) + "\">";
  for (int k = 0; k < stride; ++k)
    xml += std::string("<param name=\"") + names[k] + "\" type=\"float\"/>";
  xml += "</accessor></technique_common></source>";
}

std::string GeneratedDocument()
{
  static const char* const kXYZ[] = {"X", "Y", "Z"};
  static const char* const kST[] = {"S", "T"};
  uint32_t seed = 1;
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
                    "<library_geometries>";
  for (int g = 0; g < 200; ++g)
  {
    const std::string id = "geom" + std::to_string(g);
    xml += "<geometry id=\"" + id + "\"><mesh>";
    AppendSource(xml, id + "-positions", 10000, 3, kXYZ, seed);
    AppendSource(xml, id + "-normals", 10000, 3, kXYZ, seed);
    AppendSource(xml, id + "-texcoords", 10000, 2, kST, seed);
    xml += "<vertices id=\"" + id + "-vertices\"><input semantic=\"POSITION\" source=\"#" + id +
           "-positions\"/></vertices></mesh></geometry>";
  }
  xml += "</library_geometries></COLLADA>";
  return xml;
}

const std::string& Input()
{
  static const std::string bytes = [] {
    if (const char* file = std::getenv("DAE_BENCH_FILE"))
    {
      std::ifstream in(file, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return GeneratedDocument();
  }();
  return bytes;
}

void BM_PugixmlLoad(benchmark::State& state)
{
  const std::string& bytes = Input();
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size(), kLayerFlags, pugi::encoding_utf8));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

int64_t WalkGeometries(IXMLCOLLADA& root)
{
  int64_t checksum = 0;
  std::shared_ptr<IXMLLibrary_geometries_typeList> libraries = root.Get_Library_geometries();
  for (int32_t l = 0; l < libraries->Count(); ++l)
  {
    std::shared_ptr<IXMLGeometry_typeList> geometries = libraries->Get_Item(l)->Get_Geometry();
    for (int32_t g = 0; g < geometries->Count(); ++g)
    {
      std::shared_ptr<IXMLSource_typeList> sources = geometries->Get_Item(g)->Get_Mesh()->Get_Source();
      for (int32_t s = 0; s < sources->Count(); ++s)
      {
        std::shared_ptr<IXMLSource_type> source = sources->Get_Item(s);
        checksum += static_cast<int64_t>(source->Get_Id().size());
        std::shared_ptr<IXMLFloat_array_type> array = source->Get_Float_array();
        checksum += array->Get_Count();
        checksum += static_cast<int64_t>(array->Text().size());
        std::shared_ptr<IXMLAccessor_type> accessor = source->Get_Technique_common()->Get_Accessor();
        checksum += accessor->Get_Stride();
        for (int32_t p = 0; p < accessor->Count(); ++p)
          checksum += static_cast<int64_t>(accessor->Get_Param(p)->Get_Name().size());
      }
    }
  }
  return checksum;
}

// The byte path: any stream but a string stream is read from byte 0 and
// decoded by the document.
void BM_LoadAndWalk(benchmark::State& state)
{
  const std::string& bytes = Input();
  TBytesStream stream(TBytes(bytes.begin(), bytes.end()));
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(WalkGeometries(*LoadColladaStream(stream)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The text path: a string stream is read as its decoded text.
void BM_LoadAndWalkText(benchmark::State& state)
{
  const std::string& bytes = Input();
  TStringStream stream(bytes);
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(WalkGeometries(*LoadColladaStream(stream)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// An apply tree of the given depth: each apply holds an operator and two
// operands; the leaves alternate between identifiers and numbers.
void AppendApply(std::string& xml, int depth, uint32_t& seed)
{
  static const char* const kOperators[] = {"plus", "times", "minus", "divide", "power", "max"};
  seed = seed * 1664525u + 1013904223u;
  if (depth == 0)
  {
    const std::string value = std::to_string((seed >> 8) % 1000);
    xml += (seed >> 20) % 2 ? "<ci>x" + value + "</ci>" : "<cn>" + value + "</cn>";
    return;
  }
  xml += std::string("<apply><") + kOperators[(seed >> 24) % 6] + "/>";
  AppendApply(xml, depth - 1, seed);
  AppendApply(xml, depth - 1, seed);
  xml += "</apply>";
}

std::string GeneratedFormulas()
{
  uint32_t seed = 7;
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" version=\"1.5.0\">"
                    "<library_formulas>";
  for (int f = 0; f < 2000; ++f)
  {
    xml += "<formula id=\"f" + std::to_string(f) + "\"><technique_common>"
           "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
    AppendApply(xml, 6, seed);
    xml += "<mrow><msub><mi>a</mi><mn>" + std::to_string(f) + "</mn></msub><mo>+</mo>"
           "<mfrac><mi>b</mi><msqrt><mn>2</mn></msqrt></mfrac>"
           "<mmultiscripts><mi>c</mi><none/><mprescripts/><mi>d</mi><none/></mmultiscripts></mrow>";
    xml += "</math></technique_common></formula>";
  }
  xml += "</library_formulas></COLLADA>";
  return xml;
}

const std::string& FormulaInput()
{
  static const std::string bytes = GeneratedFormulas();
  return bytes;
}

bool IsTokenWithText(std::string_view name) { return name == "ci" || name == "cn"; }

// Every element below root through ChildNodes: its class, its name and the
// text of each "ci" and "cn". Returns the elements met.
int64_t WalkBound(const std::shared_ptr<TXMLNode>& root, int64_t& checksum)
{
  int64_t elements = 0;
  std::vector<std::shared_ptr<TXMLNode>> open{root};
  while (!open.empty())
  {
    std::shared_ptr<TXMLNode> node = std::move(open.back());
    open.pop_back();
    ++elements;
    checksum += static_cast<int64_t>(std::string_view(node->NodeClass().Name).size());
    const std::string name = node->NodeName();
    checksum += static_cast<int64_t>(name.size());
    if (IsTokenWithText(name))
      checksum += static_cast<int64_t>(node->Text().size());
    std::shared_ptr<TXMLNodeList> children = node->ChildNodes();
    for (int i = children->Count() - 1; i >= 0; --i)
    {
      std::shared_ptr<TXMLNode> child = children->Nodes(i);
      if (child->NodeType() == TNodeType::ntElement)
        open.push_back(std::move(child));
    }
  }
  return elements;
}

int64_t WalkPugixml(pugi::xml_node root, int64_t& checksum)
{
  int64_t elements = 0;
  std::vector<pugi::xml_node> open{root};
  while (!open.empty())
  {
    const pugi::xml_node node = open.back();
    open.pop_back();
    ++elements;
    const std::string_view name = node.name();
    checksum += static_cast<int64_t>(name.size());
    if (IsTokenWithText(name))
      checksum += static_cast<int64_t>(std::string_view(node.child_value()).size());
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
      if (child.type() == pugi::node_element)
        open.push_back(child);
  }
  return elements;
}

void ReportElements(benchmark::State& state, int64_t elements, size_t bytes)
{
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  // Seconds per element, shown in the unit that fits (ns).
  state.counters["per_element"] = benchmark::Counter(
    static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MathMLPugixmlWalk(benchmark::State& state)
{
  const std::string& bytes = FormulaInput();
  int64_t elements = 0;
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    pugi::xml_document doc;
    doc.load_buffer(bytes.data(), bytes.size(), kLayerFlags, pugi::encoding_utf8);
    int64_t checksum = 0;
    elements = WalkPugixml(doc.document_element(), checksum);
    benchmark::DoNotOptimize(checksum);
  }
  ReportElements(state, elements, bytes.size());
}

// Load through the bindings and walk every element of the bound tree.
void LoadAndWalkWhole(benchmark::State& state, const std::string& bytes)
{
  TBytesStream stream(TBytes(bytes.begin(), bytes.end()));
  int64_t elements = 0;
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    std::shared_ptr<IXMLCOLLADA> root = LoadColladaStream(stream);
    int64_t checksum = 0;
    elements = WalkBound(root, checksum);
    benchmark::DoNotOptimize(checksum);
  }
  ReportElements(state, elements, bytes.size());
}

void BM_MathMLLoadAndWalk(benchmark::State& state) { LoadAndWalkWhole(state, FormulaInput()); }

// A visual scene of 40,000 nodes, each with a translation, a rotation, a
// scale and a geometry instance: 200,000 small elements below the scene.
std::string ElementHeavyDocument()
{
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
                    "<library_visual_scenes><visual_scene id=\"scene\">";
  for (int i = 0; i < 40000; ++i)
  {
    const std::string n = std::to_string(i);
    xml += "<node id=\"n" + n + "\"><translate>" + std::to_string(i % 200) + " 0 " + std::to_string(i / 200) +
           "</translate><rotate>0 1 0 " + std::to_string(i % 360) + "</rotate><scale>1 1 1</scale>"
           "<instance_geometry url=\"#g" + std::to_string(i % 16) + "\"/></node>";
  }
  xml += "</visual_scene></library_visual_scenes></COLLADA>";
  return xml;
}

void PugixmlParse(benchmark::State& state, const std::string& bytes)
{
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size(), kLayerFlags, pugi::encoding_utf8));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

const std::string& ElementHeavyInput()
{
  static const std::string bytes = ElementHeavyDocument();
  return bytes;
}

void BM_ElementsPugixmlLoad(benchmark::State& state) { PugixmlParse(state, ElementHeavyInput()); }
void BM_ElementsLoadAndWalk(benchmark::State& state) { LoadAndWalkWhole(state, ElementHeavyInput()); }

std::filesystem::path CorpusFolder()
{
  const char* configured = std::getenv("DAE_CORPUS");
  return configured ? std::filesystem::path(configured)
                    : std::filesystem::path(KARVONA_SOURCE_DIR) / ".." / "shared" / "corpus" / "collada";
}

// The 20 largest .dae files of the corpus, largest first (ties by path).
std::vector<std::filesystem::path> LargestCorpusFiles()
{
  std::vector<std::pair<uintmax_t, std::filesystem::path>> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(CorpusFolder(), error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file() && it->path().extension() == ".dae")
      found.emplace_back(it->file_size(), it->path());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::filesystem::path> files;
  for (size_t i = 0; i < found.size() && i < 20; ++i)
    files.push_back(found[i].second);
  return files;
}

// Registered before main runs; each case holds its document's bytes.
const bool kCorpusRegistered = [] {
  const std::vector<std::filesystem::path> files = LargestCorpusFiles();
  for (size_t rank = 0; rank < files.size(); ++rank)
  {
    std::ifstream in(files[rank], std::ios::binary);
    auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string suffix = "/" + std::to_string(rank);
    benchmark::RegisterBenchmark(("BM_CorpusPugixmlLoad" + suffix).c_str(),
                                 [bytes](benchmark::State& state) { PugixmlParse(state, *bytes); })
      ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_CorpusLoadAndWalk" + suffix).c_str(),
                                 [bytes](benchmark::State& state) { LoadAndWalkWhole(state, *bytes); })
      ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

} // namespace

BENCHMARK(BM_PugixmlLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndWalkText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MathMLPugixmlWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MathMLLoadAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementsPugixmlLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementsLoadAndWalk)->Unit(benchmark::kMillisecond);
