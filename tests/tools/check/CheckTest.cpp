// tools/check, the one sweep command: its lines, tally and exit status over
// the COLLADA fixtures and over a folder whose files name their outcome.
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

TCommandResult Check(const std::string& arguments)
{
  return RunCommand(std::string(KARVONA_SOURCE_DIR) + "/tools/check --build " + KARVONA_BUILD_DIR + " " + arguments +
                    " 2>/dev/null");
}

std::string ReadText(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string kData = std::string(KARVONA_SOURCE_DIR) + "/tests/data";

// The conformance documents: the folder DAE_CORPUS names, else the shared
// corpus beside the source tree, as CI has it.
std::string DaeCorpus()
{
  const char* configured = std::getenv("DAE_CORPUS");
  return configured ? configured : std::string(KARVONA_SOURCE_DIR) + "/../shared/corpus/collada";
}

// The value of "key=value" in a sweep line, or "" without one.
std::string FactOf(const std::string& line, const std::string& key)
{
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos)
    return {};
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

TEST(Check, SweepsTheColladaFixturesAsListed)
{
  const TCommandResult sweep = Check("dae_bind " + kData + "/dae");
  EXPECT_EQ(sweep.Output, ReadText(kData + "/check/dae_bind-dae.txt"));
  EXPECT_EQ(sweep.ExitStatus, 0);
}

TEST(Check, ACrashIsOneLineAndTheSweepGoesOn)
{
  const TCommandResult sweep = Check("--timeout 10 check_marker " + kData + "/check/marker");
  EXPECT_EQ(sweep.Output,
            "ok   a-ok.txt  bytes=6\n"
            "CRASH b-crash.txt  SIGABRT\n"
            "FAIL c-fail.MARK  EArgumentException: marker says fail over two lines\n"
            "TIMEOUT sub/d-hang.txt\n"
            "ok   sub/f-ok.txt  bytes=16\n"
            "files=5 ok=2 fail=1 crash=1 timeout=1\n");
  EXPECT_EQ(sweep.ExitStatus, 3);
}

TEST(Check, ExitStatusTellsFailuresFromBadUse)
{
  const struct
  {
    const char* Arguments;
    int ExitStatus;
  } cases[] = {
    {"check_marker /tests/data/check/marker/sub/f-ok.txt", 2},  // not a folder
    {"no_such_target /tests/data/dae", 2},
    {"check_marker", 2},
    {"dae_bind /tests/data/check/marker", 0},                  // nothing to sweep
    {"check_marker /tests/data/check/failing", 1},
  };
  for (const auto& c : cases)
  {
    std::string arguments = c.Arguments;
    if (const size_t at = arguments.find(" /"); at != std::string::npos)
      arguments.insert(at + 1, KARVONA_SOURCE_DIR);
    EXPECT_EQ(Check(arguments).ExitStatus, c.ExitStatus) << c.Arguments;
  }
}

// The COLLADA import over the project's fixtures: every document gets its
// line; the one with a bogus input semantic fails, and so do the figures,
// whose animation keys an angle where the import needs matrices.
TEST(DaeImportFixtures, MatchTheListing)
{
  const TCommandResult sweep = Check("dae_import " + kData + "/dae");
  EXPECT_EQ(sweep.Output, ReadText(kData + "/check/dae_import-dae.txt"));
  EXPECT_EQ(sweep.ExitStatus, 1);
}

// The image codecs over the fixtures their encoders wrote: every file loads.
TEST(ImageFixtures, MatchTheListing)
{
  for (const std::string name : {"dds", "tga"})
  {
    const TCommandResult sweep = Check(name + " " + kData + "/imaging");
    EXPECT_EQ(sweep.Output, ReadText(kData + "/check/" + name + "-imaging.txt")) << name;
    EXPECT_EQ(sweep.ExitStatus, 0) << name;
  }
}

// The conformance documents beside the source tree (see the corpus README):
// one line per document, a summary that adds up, and no crash or hang.
TEST(DaeImportCorpus, EveryDocumentGetsALine)
{
  const std::string corpus = DaeCorpus();
  if (!std::filesystem::is_directory(corpus))
    GTEST_SKIP() << "no corpus at " << corpus;
  const TCommandResult sweep = Check("dae_import " + corpus);
  ASSERT_TRUE(sweep.ExitStatus == 0 || sweep.ExitStatus == 1) << sweep.Output;
  std::istringstream lines(sweep.Output);
  std::string line;
  int ok = 0;
  int fail = 0;
  std::string summary;
  while (std::getline(lines, line))
  {
    if (line.rfind("ok   ", 0) == 0)
      ++ok;
    else if (line.rfind("FAIL ", 0) == 0)
      ++fail;
    else
      summary = line;
  }
  EXPECT_GE(ok + fail, 16);
  EXPECT_EQ(summary, "files=" + std::to_string(ok + fail) + " ok=" + std::to_string(ok) +
                         " fail=" + std::to_string(fail) + " crash=0 timeout=0");
  // The shared corpus as stored: every skin links its joints, and the
  // animation documents load with their scalar channel skipped.
  EXPECT_EQ(sweep.Output, ReadText(kData + "/check/dae_import-corpus.txt"));
}

// Every COLLADA 1.5 document of the corpus loads and binds: each element has
// the class its parent registers (a mismatch is a CRASH line), and every
// element of its formulas is bound.
TEST(DaeBindCorpus, Version15DocumentsBindDownToTheirMathML)
{
  const std::string corpus = DaeCorpus();
  if (!std::filesystem::is_directory(corpus))
    GTEST_SKIP() << "no corpus at " << corpus;
  const TCommandResult sweep = Check("dae_bind " + corpus);
  EXPECT_EQ(sweep.ExitStatus, 0) << sweep.Output;
  std::istringstream lines(sweep.Output);
  std::string line;
  int version15 = 0;
  int64_t mathml = 0;
  while (std::getline(lines, line))
  {
    if (FactOf(line, "ns1.5") != "yes")
      continue;
    ++version15;
    EXPECT_EQ(line.rfind("ok   ", 0), 0u) << line;
    EXPECT_EQ(FactOf(line, "version"), "1.5.0") << line;
    const std::string counts = FactOf(line, "mathml");
    const size_t slash = counts.find('/');
    ASSERT_NE(slash, std::string::npos) << line;
    EXPECT_EQ(counts.substr(0, slash), counts.substr(slash + 1)) << line;
    mathml += std::stoll(counts.substr(slash + 1));
  }
  EXPECT_EQ(version15, 5);
  EXPECT_GT(mathml, 0);
}
