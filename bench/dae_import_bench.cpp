// Importing the COLLADA corpus: ours, the ".dae" loader's
// LoadModelDefFromFile with lights, cameras and animations on, against
// assimp's ReadFile with triangulation and vertex joining (our fan
// triangulation and de-duplication) and assimp without post-processing.
// The corpus is ../shared/corpus/collada beside the source tree, or
// DAE_CORPUS. A file either side refuses is listed and left out. After the
// runs a table gives per file and summed our time, assimp's and the ratio.
// Three generated documents follow the corpus, each with its own ratio: a
// skinned, animated tube, a plain polylist mesh and a flat scene of 20,000
// nodes (written to the temporary folder on the first run).
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/formats/dae/Karvona.DAE.Loader.h"

#include "DaeGeneratedDocuments.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr unsigned kPeerFlags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices;

std::filesystem::path CorpusFolder()
{
  const char* configured = std::getenv("DAE_CORPUS");
  return configured ? std::filesystem::path(configured)
                    : std::filesystem::path(KARVONA_SOURCE_DIR) / ".." / "shared" / "corpus" / "collada";
}

// The name of a document in the tables: its path inside the corpus.
std::string NameOf(const std::string& path)
{
  return std::filesystem::relative(path, CorpusFolder()).string();
}

std::vector<std::string> CorpusFiles()
{
  const std::filesystem::path folder = CorpusFolder();
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(folder))
    return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
  {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (entry.is_regular_file() && ext == ".dae")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool OursLoads(const std::string& path)
{
  try
  {
    TKarvonaLoaderDAE loader;
    return loader.LoadModelDefFromFile(TKarvonaLoadOptions(path, nullptr, nullptr)) != nullptr;
  }
  catch (const std::exception&)
  {
    return false;
  }
}

// Probed in a child process: assimp crashes on some conformance documents.
bool PeerLoads(const std::string& path)
{
  const pid_t child = fork();
  if (child == 0)
  {
    Assimp::Importer importer;
    const bool loaded = importer.ReadFile(path, kPeerFlags) != nullptr && importer.ReadFile(path, 0) != nullptr;
    _exit(loaded ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Ours(benchmark::State& state, const std::string& path)
{
  TKarvonaLoaderDAE loader;
  const TKarvonaLoadOptions options(path, nullptr, nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(loader.LoadModelDefFromFile(options));
}

void Peer(benchmark::State& state, const std::string& path, unsigned flags)
{
  for (auto _ : state)
  {
    Assimp::Importer importer;
    benchmark::DoNotOptimize(importer.ReadFile(path, flags));
  }
}

// Keeps each run's real time per iteration, by name, besides the console.
class TCollectingReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, double> Times; // nanoseconds

  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs)
      Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv)
{
  RegisterKarvonaFormats();
  RegisterDefTypesClasses();
  std::vector<std::string> files;
  std::map<std::string, std::string> names; // path → name in the tables
  const std::filesystem::path generated = std::filesystem::temp_directory_path() / "karvona_dae_import_bench";
  const std::string tube = bench::GeneratedDocument(generated / "skinned_tube.dae", bench::SkinnedTubeText);
  const std::string flat = bench::GeneratedDocument(generated / "flat_scene.dae", bench::FlatSceneText);
  const std::string plain = bench::GeneratedDocument(generated / "plain_polylist.dae", bench::PlainMeshText);
  names[tube] = "generated/skinned_tube.dae";
  names[flat] = "generated/flat_scene.dae";
  names[plain] = "generated/plain_polylist.dae";
  std::vector<std::string> candidates = CorpusFiles();
  candidates.push_back(tube);
  candidates.push_back(plain);
  candidates.push_back(flat);
  for (const std::string& path : candidates)
  {
    const bool ours = OursLoads(path);
    const bool peer = PeerLoads(path);
    if (!ours || !peer)
    {
      std::printf("left out (%s refuses): %s\n", !ours && !peer ? "both" : !ours ? "ours" : "assimp", path.c_str());
      continue;
    }
    files.push_back(path);
    if (!names.count(path))
      names[path] = NameOf(path);
    const std::string name = names[path];
    benchmark::RegisterBenchmark(("Ours/" + name).c_str(), Ours, path)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Assimp/" + name).c_str(), Peer, path, kPeerFlags)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("AssimpNoFlags/" + name).c_str(), Peer, path, 0u)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double ours = 0;
  double peer = 0;
  double bare = 0;
  std::printf("\n%-60s %12s %12s %8s %14s\n", "file", "ours us", "assimp us", "ratio", "assimp bare us");
  for (const std::string& path : files)
  {
    const std::string name = names[path];
    const double o = reporter.Times["Ours/" + name];
    const double p = reporter.Times["Assimp/" + name];
    const double b = reporter.Times["AssimpNoFlags/" + name];
    if (o == 0 || p == 0)
      continue; // filtered out on the command line
    if (!name.starts_with("generated/")) // the generated ones have goals of their own
    {
      ours += o;
      peer += p;
      bare += b;
    }
    std::printf("%-60s %12.1f %12.1f %8.2f %14.1f\n", name.substr(name.size() > 60 ? name.size() - 60 : 0).c_str(), o, p, o / p, b);
  }
  if (peer > 0)
    std::printf("%-60s %12.1f %12.1f %8.2f %14.1f\n", "corpus sum", ours, peer, ours / peer, bare);
  return 0;
}
