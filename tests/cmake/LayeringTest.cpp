// Library layering: karvona_library refuses a dependency on a library that
// is not defined yet, and the configured project's dependency graph
// (cmake --graphviz) has no cycle among the engine and platform libraries.
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The program path is quoted here, but the arguments go to the shell as they are, so callers quote
// their own paths. Error output is merged into Output, where the tests look for CMake's messages.
TCommandResult RunCMake(const std::string& arguments)
{
  return RunCommand(std::string("\"") + KARVONA_CMAKE_COMMAND + "\" " + arguments + " 2>&1");
}

// Creates the parent folders first. The temporary stream closes at the end of its statement, so
// the file is complete before CMake runs.
void WriteText(const fs::path& path, const std::string& text)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text.
std::string ReadText(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A folder of its own under the system's temporary folder, removed again.
class TScratchDir
{
public:
  // The process number keeps test programs running at the same time apart, and the name does so
  // for the tests within one program.
  explicit TScratchDir(const std::string& name)
    : FPath(fs::temp_directory_path() / ("karvona-layering-" + std::to_string(getpid()) + "-" + name))
  {
    // Process numbers come round again, so a folder left by an earlier run may exist. Clearing it
    // keeps an old CMake cache out of the new run.
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TScratchDir()
  {
    // The overload with an error code does not throw for a failed removal, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  const fs::path& Path() const { return FPath; }

private:
  fs::path FPath;
};

// --- karvona_library refuses upward dependencies -----------------------------

struct TLibrary
{
  std::string Name;
  // Pasted as it stands after DEPS in the library's CMake call; empty leaves the keyword out.
  std::string Deps;
};

struct TLayeringCase
{
  // Becomes part of the test's name and of its folder's name, so it should hold only letters and
  // digits.
  const char* Name;
  // Folders in the order the project adds them.
  std::vector<TLibrary> Libraries;
  // Empty: configuring succeeds.
  std::string Refusal;
};

// GoogleTest finds this by argument type and prints the case's name in messages instead of a dump
// of its bytes.
void PrintTo(const TLayeringCase& c, std::ostream* os)
{
  *os << c.Name;
}

class KarvonaLibrary : public testing::TestWithParam<TLayeringCase>
{
};

// Writes a small project with one folder for each library and configures it. Nothing is built,
// since a refusal has to come while CMake reads the project.
TEST_P(KarvonaLibrary, AcceptsOnlyDependenciesDefinedBefore)
{
  const TLayeringCase& c = GetParam();
  TScratchDir dir(std::string("library-") + c.Name);
  const fs::path source = dir.Path() / "src";
  std::string root = "cmake_minimum_required(VERSION 3.25)\n"
                     "project(layering_fixture LANGUAGES CXX)\n"
                     "list(APPEND CMAKE_MODULE_PATH \"" KARVONA_SOURCE_DIR "/cmake\")\n"
                     "include(KarvonaTargets)\n";
  for (const TLibrary& library : c.Libraries)
  {
    // The order of these lines decides the outcome: a library can depend only on one whose folder
    // was added before it.
    root += "add_subdirectory(" + library.Name + ")\n";
    // For "top" with the dependency "base" this gives karvona_library(top DEPS base), and for
    // "base" alone karvona_library(base).
    WriteText(source / library.Name / "CMakeLists.txt",
              "karvona_library(" + library.Name + (library.Deps.empty() ? "" : " DEPS " + library.Deps) + ")\n");
    WriteText(source / library.Name / (library.Name + ".cpp"), "int " + library.Name + "_value() { return 1; }\n");
  }
  WriteText(source / "CMakeLists.txt", root);

  const TCommandResult run = RunCMake("-S \"" + source.string() + "\" -B \"" + (dir.Path() / "build").string() + "\" -G \"" +
                            KARVONA_CMAKE_GENERATOR + "\"");
  if (c.Refusal.empty())
  {
    EXPECT_EQ(0, run.ExitStatus) << run.Output;
    EXPECT_EQ(std::string::npos, run.Output.find("upward dependency refused")) << run.Output;
  }
  else
  {
    // A failed configure alone could have other causes, such as a missing compiler, so the output
    // must also name the library and the refused dependency.
    EXPECT_NE(0, run.ExitStatus) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find(c.Refusal)) << run.Output;
    EXPECT_NE(std::string::npos, run.Output.find("upward dependency refused")) << run.Output;
  }
}

// The first two cases hold the same libraries with the same dependency. Just the order of the
// folders differs, and that turns acceptance into refusal.
INSTANTIATE_TEST_SUITE_P(
  TwoLibraries, KarvonaLibrary,
  testing::Values(
    TLayeringCase{"Downward", {{"base", ""}, {"top", "base"}}, ""},
    TLayeringCase{"Upward",
                  {{"top", "base"}, {"base", ""}},
                  "karvona_library(top): dependency \"base\" is not defined yet"},
    // A cycle cannot be written down at all: its first library already
    // names one added after it.
    TLayeringCase{"Cycle",
                  {{"base", "top"}, {"top", "base"}},
                  "karvona_library(base): dependency \"top\" is not defined yet"}),
  [](const testing::TestParamInfo<TLayeringCase>& info) { return std::string(info.param.Name); });

// --- the project's dependency graph ------------------------------------------

using TGraph = std::map<std::string, std::set<std::string>>;

// The project's own libraries in a graphviz text from cmake --graphviz,
// with the edges between them (external packages left out).
TGraph ProjectLibraryGraph(const std::string& dot)
{
  // Takes the node's id and its label, "node0" and "karvona_a" for example. The raw strings need
  // the delimiter "re" because the patterns themselves contain a bracket followed by a quote.
  static const std::regex node(R"re("(node\d+)" \[ label = "([^"]+)")re");
  static const std::regex edge(R"re("(node\d+)" -> "(node\d+)")re");
  const auto own = [](const std::string& name) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    return name.rfind("karvona_", 0) == 0 || name.rfind("platform_", 0) == 0 || name == "dae_schema";
  };
  // Edges name their ends by node id alone, so all labels are collected in a first pass, before
  // any edge is read.
  std::map<std::string, std::string> labels;
  for (std::sregex_iterator it(dot.begin(), dot.end(), node), end; it != end; ++it)
    labels[(*it)[1]] = (*it)[2];
  TGraph graph;
  // Naming the key is enough to create an empty set, so a library without dependencies is still in
  // the graph.
  for (const auto& [id, label] : labels)
    if (own(label))
      graph[label];
  for (std::sregex_iterator it(dot.begin(), dot.end(), edge), end; it != end; ++it)
  {
    // An id without a label gets an empty one here, which is not one of the project's names, so
    // its edge is dropped. The first reference stays valid when the second lookup inserts, as map
    // elements do not move.
    const std::string& from = labels[(*it)[1]];
    const std::string& to = labels[(*it)[2]];
    if (own(from) && own(to))
      graph[from].insert(to);
  }
  return graph;
}

// One cycle of the graph as "a -> b -> a", or empty when it has none.
std::string FindCycle(const TGraph& graph)
{
  // A depth-first search. OnPath marks the libraries between the start and the current one, so an
  // edge to one of them closes a cycle; Done marks those searched to the end without finding any.
  enum class TMark { Unseen, OnPath, Done };
  std::map<std::string, TMark> marks;
  std::vector<std::string> path;
  std::string cycle;
  // A lambda cannot call itself by name, so it is passed in as its own argument. True means a
  // cycle was found and ends the search at every level.
  const auto visit = [&](const auto& self, const std::string& library) -> bool {
    marks[library] = TMark::OnPath;
    path.push_back(library);
    if (const auto found = graph.find(library); found != graph.end())
      for (const std::string& dep : found->second)
      {
        if (marks[dep] == TMark::OnPath)
        {
          // Only the path from the repeated library onwards belongs to the cycle. With the path x,
          // a, b and an edge from b to a, the result is "a -> b -> a" without x.
          for (auto at = std::find(path.begin(), path.end(), dep); at != path.end(); ++at)
            cycle += *at + " -> ";
          cycle += dep;
          return true;
        }
        // A library already Done is not searched again, so two libraries that share a dependency
        // are not mistaken for a cycle.
        if (marks[dep] == TMark::Unseen && self(self, dep))
          return true;
      }
    path.pop_back();
    marks[library] = TMark::Done;
    return false;
  };
  // One start may not reach the whole graph, so each library not yet seen begins a search of its
  // own. The map's order makes the reported cycle the same on every run.
  for (const auto& entry : graph)
    if (marks[entry.first] == TMark::Unseen && visit(visit, entry.first))
      break;
  return cycle;
}

TEST(LibraryGraph, CycleFinderSeesACycleAndOnlyACycle)
{
  // ZLIB::ZLIB stands for an external package; its node and the edge to it must not reach the
  // graph.
  const std::string acyclic = R"("node0" [ label = "karvona_a", shape = octagon ];
    "node1" [ label = "karvona_b", shape = octagon ];
    "node2" [ label = "ZLIB::ZLIB", shape = septagon ];
    "node0" -> "node1"  // karvona_a -> karvona_b
    "node1" -> "node2"  // karvona_b -> ZLIB::ZLIB
)";
  EXPECT_EQ("", FindCycle(ProjectLibraryGraph(acyclic)));
  // One edge back from karvona_b closes the cycle. The search starts at karvona_a, the first name
  // in order, so the expected text starts there too.
  const std::string cyclic = acyclic + R"(    "node1" -> "node0"  // karvona_b -> karvona_a
)";
  EXPECT_EQ("karvona_a -> karvona_b -> karvona_a", FindCycle(ProjectLibraryGraph(cyclic)));
}

TEST(LibraryGraph, ProjectLibrariesFormNoCycle)
{
  TScratchDir dir("graph");
  const fs::path dot = dir.Path() / "libraries.dot";
  // Configures the real project into a scratch build folder, and CMake writes the graph as part of
  // that. The source tree's own build folder is not used.
  const TCommandResult run = RunCMake("-S \"" KARVONA_SOURCE_DIR "\" -B \"" + (dir.Path() / "build").string() + "\" -G \"" +
                            KARVONA_CMAKE_GENERATOR + "\" --graphviz=\"" + dot.string() + "\"");
  ASSERT_EQ(0, run.ExitStatus) << run.Output;
  const TGraph graph = ProjectLibraryGraph(ReadText(dot));

  EXPECT_EQ("", FindCycle(graph));
  // The formats split by direction around the definitions.
  const auto dependsOn = [&](const std::string& from, const std::string& to) {
    // Looks at direct edges only. A library that is not in the graph counts as having none.
    const auto found = graph.find(from);
    return found != graph.end() && found->second.count(to) != 0;
  };
  EXPECT_TRUE(dependsOn("karvona_definitions", "karvona_assets"));
  // The check above has shown that both libraries are in the graph, so false here means a missing
  // edge and not a misspelt name.
  EXPECT_FALSE(dependsOn("karvona_assets", "karvona_definitions"));
  EXPECT_TRUE(dependsOn("karvona_formats_loader", "karvona_definitions"));
  EXPECT_TRUE(dependsOn("karvona_formats_kmf", "karvona_formats_loader"));
  EXPECT_TRUE(dependsOn("karvona_formats_startup", "karvona_formats_kmf"));
  EXPECT_TRUE(dependsOn("karvona_formats_startup", "karvona_formats_dae"));
}
} // namespace
