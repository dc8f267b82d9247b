/*
 * Checks the path functions on two levels: tables of pure text cases, and calls that touch real
 * files, folders and environment variables. The tables fix how both kinds of slash, drive letters,
 * dots and empty text are treated. The fixture Paths supplies a fresh folder in FRoot, and At and
 * Touch build names and files below it. Environment changes have to go through SetEnv, because
 * TearDown restores only what was recorded there.
 */
#include "platform/rtl/Paths.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Refusal or result of the target-joining function, as text for tables.
std::string Target(const std::string& base, const std::string& name)
{
  // Only EArgumentException counts as a refusal; another exception passes through and fails the
  // test instead of looking like an expected result.
  try
  {
    return JoinTargetPath(base, name);
  }
  catch (const EArgumentException&)
  {
    return "refused";
  }
}

// Each test gets a fresh folder, removed with everything in it afterwards,
// and may set environment variables, which get their old values back.
class Paths : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "karvona-paths-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FRoot = pattern;
  }
  void TearDown() override
  {
    // An empty optional means that the variable did not exist before the test. It is removed again
    // then, since a variable set to empty text is not the same as a missing one.
    for (const auto& [name, value] : FSaved)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    // The public path is set through a static call and outlives the fixture, so it would carry
    // over into the next test in this process.
    TPath::SetPublicPath("");
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code error;
    fs::remove_all(FRoot, error);
  }
  std::string At(const std::string& name) const { return FRoot + "/" + name; }
  void Touch(const std::string& name) const { std::ofstream(At(name)) << "x"; }
  void SetEnv(const char* name, const char* value)
  {
    // Only the first change of a name records the old value. A test that sets XDG_CACHE_HOME twice
    // would otherwise save its own first value and restore that.
    if (FSaved.find(name) == FSaved.end())
    {
      const char* old = std::getenv(name);
      // The text is copied at once, because the pointer from getenv may become invalid when setenv
      // changes the variable.
      FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

  std::string FRoot;

private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

} // namespace

TEST_F(Paths, ExtensionsAndNamesTakenFromFiles)
{
  const struct
  {
    const char* what;
    std::string actual;
    std::string expected;
  } cases[] = {
    {"last extension only", ExtractFileExt("a.tar.gz"), ".gz"},
    {"refuses climbing out", Target("/base", "../x"), "refused"},
    {"refuses an absolute path", Target("/base", "/etc/passwd"), "refused"},
    {"refuses a drive letter", Target("/base", "C:\\x"), "refused"},
    {"refuses climbing out from inside", Target("/base", "a/../../b"), "refused"},
    {"maps backslashes under the base", Target("/base", "sub\\tex.png"), "/base/sub/tex.png"},
    {"reads one folder up", ResolveReferencedPath("/data/models", "../tex/a.png"), "/data/tex/a.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST_F(Paths, SplitsFileNames)
{
  // The path keeps its closing delimiter and the dir drops it, except at a root: "C:\tree.dae"
  // gives "C:\" for both. A dot counts for the extension only after the last delimiter of either
  // kind, so "dir.v1\file" has none, and a dot at the very end is an extension of its own.
  const struct
  {
    const char* input;
    const char* name;
    const char* path;
    const char* dir;
    const char* ext;
    const char* bare;
  } cases[] = {
    {"a/b/c.txt", "c.txt", "a/b/", "a/b", ".txt", "c"},
    {"a\\b\\c.txt", "c.txt", "a\\b\\", "a\\b", ".txt", "c"},
    {"C:\\models\\tree.dae", "tree.dae", "C:\\models\\", "C:\\models", ".dae", "tree"},
    {"C:\\tree.dae", "tree.dae", "C:\\", "C:\\", ".dae", "tree"},
    {"/tree.dae", "tree.dae", "/", "/", ".dae", "tree"},
    {"a.tar.gz", "a.tar.gz", "", "", ".gz", "a.tar"},
    {"dir.v1/file", "file", "dir.v1/", "dir.v1", "", "file"},
    {"dir.v1\\file", "file", "dir.v1\\", "dir.v1", "", "file"},
    {"folder/", "", "folder/", "folder", "", ""},
    {"name.", "name.", "", "", ".", "name"},
    {"", "", "", "", "", ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ExtractFileName(c.input), c.name);
    EXPECT_EQ(ExtractFilePath(c.input), c.path);
    EXPECT_EQ(ExtractFileDir(c.input), c.dir);
    EXPECT_EQ(ExtractFileExt(c.input), c.ext);
    EXPECT_EQ(TPath::GetFileNameWithoutExtension(c.input), c.bare);
  }
}

TEST_F(Paths, ChangesExtensions)
{
  // Only the last extension is replaced, and one is added where the name has none, even if a
  // folder contains a dot. An empty extension removes the old one together with its dot.
  const struct
  {
    const char* input;
    const char* extension;
    const char* expected;
  } cases[] = {
    {"a.tar.gz", ".zip", "a.tar.zip"},
    {"model.dae", ".kmf", "model.kmf"},
    {"model", ".kmf", "model.kmf"},
    {"dir.v1/model", ".kmf", "dir.v1/model.kmf"},
    {"dir.v1\\model", ".kmf", "dir.v1\\model.kmf"},
    {"model.dae", "", "model"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChangeFileExt(c.input, c.extension), c.expected) << c.input;
}

TEST_F(Paths, DelimitersRelativityAndCombining)
{
  // An added delimiter is "/" even after a path with backslashes, while one already there is kept
  // as it is. Empty text stays empty, since adding a slash would turn it into the root, and a root
  // keeps its only slash. A leading slash of either kind or a drive letter makes a path not
  // relative.
  const struct
  {
    const char* input;
    const char* included;
    const char* excluded;
    bool relative;
  } cases[] = {
    {"a/b", "a/b/", "a/b", true},
    {"a/b/", "a/b/", "a/b", true},
    {"a\\b\\", "a\\b\\", "a\\b", true},
    {"/", "/", "/", false},
    {"/usr", "/usr/", "/usr", false},
    {"\\share", "\\share/", "\\share", false},
    {"C:\\x", "C:\\x/", "C:\\x", false},
    {"c:", "c:/", "c:", false},
    {"", "", "", true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(IncludeTrailingPathDelimiter(c.input), c.included);
    EXPECT_EQ(ExcludeTrailingPathDelimiter(c.input), c.excluded);
    EXPECT_EQ(IsRelativePath(c.input), c.relative);
  }

  // A second part that is absolute, or starts with a drive, replaces the first altogether.
  // Otherwise one delimiter joins them, and none is added if the first already ends in one or if
  // either part is empty.
  const struct
  {
    const char* a;
    const char* b;
    const char* expected;
  } combined[] = {
    {"/models", "tex/a.png", "/models/tex/a.png"},
    {"/models/", "tex/a.png", "/models/tex/a.png"},
    {"C:\\models\\", "a.png", "C:\\models\\a.png"},
    {"/models", "/abs/a.png", "/abs/a.png"},
    {"/models", "D:\\a.png", "D:\\a.png"},
    {"", "a.png", "a.png"},
    {"/models", "", "/models"},
  };
  for (const auto& c : combined)
    EXPECT_EQ(TPath::Combine(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

TEST_F(Paths, TargetJoiningStaysInsideTheBase)
{
  // Accepted names come out with forward slashes and without empty or "." parts, so "./a//b/./c"
  // becomes "a/b/c" below the base. Any ".." part is refused, even in "a/../b", which would stay
  // inside. Names that start with a slash or a drive are refused too, as are those with nothing
  // left after cleaning, such as "./".
  const struct
  {
    const char* base;
    const char* name;
    const char* expected;
  } cases[] = {
    {"/base", "a.png", "/base/a.png"},
    {"/base/", "a/b/c.png", "/base/a/b/c.png"},
    {"C:\\out\\", "a.png", "C:/out/a.png"},
    {"/base", "./a//b/./c", "/base/a/b/c"},
    {"/base", "dir/", "/base/dir"},
    {"/base", "..a/b..", "/base/..a/b.."}, // dots inside a name are no climb
    {"", "a/b", "a/b"},
    {"/base", "..", "refused"},
    {"/base", "..\\x", "refused"},
    {"/base", "a/..", "refused"},
    {"/base", "a/../b", "refused"},
    {"/base", "\\x", "refused"},
    {"/base", "\\\\server\\share\\x", "refused"},
    {"/base", "c:x", "refused"},
    {"/base", "Z:/x", "refused"},
    {"/base", "", "refused"},
    {"/base", ".", "refused"},
    {"/base", "./", "refused"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Target(c.base, c.name), c.expected) << c.base << " + " << c.name;

  // Target reduces every refusal to one word, so the message is checked by a direct call, which
  // also shows that it quotes the name as given.
  try
  {
    JoinTargetPath("/base", "../x");
    FAIL() << "not refused";
  }
  catch (const EArgumentException& e)
  {
    EXPECT_EQ(e.Message(), "Refused file name \"../x\": \"..\" would leave the target folder");
  }
}

TEST_F(Paths, ReferencedFilesResolveForReading)
{
  // Unlike a target name, a name for reading may climb or be absolute. Each ".." removes one
  // folder: from "/data/models", "..\..\a.png" ends at "/a.png". With the relative base "models",
  // the first ".." of "../../a.png" uses up the base and the second stays, giving "../a.png". If
  // nothing is left, the result is ".".
  const struct
  {
    const char* base;
    const char* name;
    const char* expected;
  } cases[] = {
    {"/data/models", "a.png", "/data/models/a.png"},
    {"/data/models/", "./tex/../a.png", "/data/models/a.png"},
    {"/data/models", "..\\..\\a.png", "/a.png"},
    {"/data/models", "../../../../a.png", "/a.png"}, // the root has no parent
    {"C:\\data\\models", "..\\tex\\a.png", "C:/data/tex/a.png"},
    {"/data/models", "/abs/x/../a.png", "/abs/a.png"},
    {"/data/models", "D:\\tex\\a.png", "D:/tex/a.png"},
    {"models", "../../a.png", "../a.png"},
    {"", "a.png", "a.png"},
    {"models", "..", "."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveReferencedPath(c.base, c.name), c.expected) << c.base << " + " << c.name;
}

TEST_F(Paths, CreatesTestsAndDeletes)
{
  // The missing parents are created as well, and a backslash separates folders here; otherwise
  // "b\c" would become a single folder with a backslash in its name.
  EXPECT_TRUE(ForceDirectories(At("a/b\\c")));
  EXPECT_TRUE(DirectoryExists(At("a/b/c")));
  EXPECT_TRUE(DirectoryExists(At("a\\b")));
  EXPECT_TRUE(ForceDirectories(At("a/b/c"))); // exists already
  EXPECT_FALSE(ForceDirectories(""));

  // Touch opens the file directly, without converting delimiters, so it needs forward slashes and
  // a folder that exists already.
  Touch("a/b/f.txt");
  EXPECT_TRUE(FileExists(At("a/b/f.txt")));
  EXPECT_TRUE(FileExists(At("a\\b\\f.txt")));
  EXPECT_FALSE(FileExists(At("a/b")));       // a folder is no file
  EXPECT_FALSE(DirectoryExists(At("a/b/f.txt")));
  EXPECT_FALSE(ForceDirectories(At("a/b/f.txt/d"))); // a file in the way
  EXPECT_FALSE(FileExists(At("missing")));
  EXPECT_FALSE(FileExists(""));

  // DeleteFile is for files only: a folder is left in place and gives false, as does a file that
  // is already gone.
  EXPECT_FALSE(DeleteFile(At("a/b")));
  EXPECT_TRUE(DirectoryExists(At("a/b")));
  EXPECT_TRUE(DeleteFile(At("a\\b\\f.txt")));
  EXPECT_FALSE(FileExists(At("a/b/f.txt")));
  EXPECT_FALSE(DeleteFile(At("a/b/f.txt")));
}

TEST_F(Paths, FileTimesAreLocalDateTimes)
{
  Touch("f.bin");
  const TDateTime when = EncodeDateTime(2021, 6, 15, 10, 20, 30, 250);
  ASSERT_TRUE(FileSetDate(At("f.bin"), when));
  TDateTime age = 0;
  ASSERT_TRUE(FileAge(At("f.bin"), age));
  // Comparing formatted text checks the time down to the millisecond without depending on the
  // exact bits of a floating-point value.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", age), "2021-06-15 10:20:30.250");
  // The zip entry of this file would carry the same local time.
  EXPECT_EQ(DateTimeToFileDate(age), DateTimeToFileDate(when));

  EXPECT_FALSE(FileAge(At("missing"), age));
  EXPECT_FALSE(FileSetDate(At("missing"), when));

  // A file just written is dated between the readings around the write; a
  // second either way for the file system's coarser clock.
  const TDateTime before = Now();
  Touch("new.bin");
  const TDateTime after = Now();
  ASSERT_TRUE(FileAge(At("new.bin"), age));
  // A TDateTime counts in days, so 1.0 / 86400 is one second.
  EXPECT_GE(age, before - 1.0 / 86400);
  EXPECT_LE(age, after + 1.0 / 86400);
}

TEST_F(Paths, ListsFilesByMask)
{
  // The files are created out of order and with mixed case, so the table also shows that the
  // results are sorted and that "*.dae" finds "A.DAE".
  for (const char* name : {"b.dae", "A.DAE", "c.txt", "noext", "x.dae.bak", "a1.txt"})
    Touch(name);
  // The folder matches "*.dae" by name, and so does the file inside it. Neither may be listed:
  // only files directly in the given folder count.
  ASSERT_TRUE(ForceDirectories(At("folder.dae")));
  Touch("folder.dae/inner.dae");

  // "*.*" also takes names without a dot, such as "noext", and "?" stands for exactly one
  // character, so "?.txt" finds "c.txt" but not "a1.txt".
  const struct
  {
    const char* mask;
    std::vector<std::string> names;
  } cases[] = {
    {"*.dae", {"A.DAE", "b.dae"}},
    {"*.*", {"A.DAE", "a1.txt", "b.dae", "c.txt", "noext", "x.dae.bak"}},
    {"*", {"A.DAE", "a1.txt", "b.dae", "c.txt", "noext", "x.dae.bak"}},
    {"?.txt", {"c.txt"}},
    {"a*", {"A.DAE", "a1.txt"}},
    {"*.dae*", {"A.DAE", "b.dae", "x.dae.bak"}},
    {"*.png", {}},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> expected;
    for (const std::string& name : c.names)
      expected.push_back(FRoot + "/" + name);
    EXPECT_EQ(GetFiles(FRoot, c.mask), expected) << c.mask;
  }
  // A closing slash on the folder must not be doubled in the results, and a missing folder gives
  // an empty list instead of an exception.
  EXPECT_EQ(GetFiles(FRoot + "/", "*.txt"), (std::vector<std::string>{At("a1.txt"), At("c.txt")}));
  EXPECT_TRUE(GetFiles(At("missing"), "*.*").empty());
}

TEST_F(Paths, ExecutablePathNamesThisProgram)
{
  const std::string path = GetExecutablePath();
  EXPECT_FALSE(IsRelativePath(path));
  EXPECT_TRUE(FileExists(path));
  // This ties the test to the name of its program: renaming the executable means changing the text
  // here too.
  EXPECT_EQ(ExtractFileName(path), "tests_platform_rtl");
}

TEST_F(Paths, KnownFoldersFollowTheEnvironment)
{
  SetEnv("HOME", "/home/tester");
  SetEnv("XDG_CACHE_HOME", nullptr);
  SetEnv("XDG_DATA_HOME", nullptr);
  // A folder without a user-dirs.dirs file makes GetDocumentsPath fall back to the home folder,
  // whatever the machine running the test has configured.
  SetEnv("XDG_CONFIG_HOME", "/nonexistent-config");
  SetEnv("TMPDIR", nullptr);
  EXPECT_EQ(TPath::GetHomePath(), "/home/tester");
  EXPECT_EQ(TPath::GetCachePath(), "/home/tester/.cache");
  EXPECT_EQ(TPath::GetDataPath(), "/home/tester/.local/share");
  EXPECT_EQ(TPath::GetDocumentsPath(), "/home/tester"); // no user-dirs.dirs
  EXPECT_EQ(TPath::GetTempPath(), "/tmp");
  EXPECT_EQ(TPath::GetPublicPath(), "/home/tester/.local/share/karvona");

  // The variables change after the first round of calls, so a value remembered from that round
  // would fail here. The closing slash is dropped from the result.
  SetEnv("XDG_CACHE_HOME", "/var/cache/tester/");
  SetEnv("XDG_DATA_HOME", "relative/data"); // not absolute: ignored
  SetEnv("TMPDIR", "/scratch");
  EXPECT_EQ(TPath::GetCachePath(), "/var/cache/tester");
  EXPECT_EQ(TPath::GetDataPath(), "/home/tester/.local/share");
  EXPECT_EQ(TPath::GetTempPath(), "/scratch");

  // A path set explicitly wins over the one derived from the data folder until empty text clears
  // it.
  TPath::SetPublicPath("/srv/shared/");
  EXPECT_EQ(TPath::GetPublicPath(), "/srv/shared");
  TPath::SetPublicPath("");
  EXPECT_EQ(TPath::GetPublicPath(), "/home/tester/.local/share/karvona");
}

TEST_F(Paths, DocumentsComeFromUserDirs)
{
  const fs::path config = FRoot;
  SetEnv("HOME", "/home/tester");
  SetEnv("XDG_CONFIG_HOME", config.c_str());

  // $HOME is replaced only as a whole name, so "$HOMEWORK/x" is not read as the home folder
  // followed by "WORK/x". That entry and the relative one are ignored, which leaves the home
  // folder as the result.
  const struct
  {
    const char* file;
    const char* expected;
  } cases[] = {
    {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
     "/home/tester/Dokumente"},
    {"XDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
    {"XDG_DOCUMENTS_DIR=\"relative\"\n", "/home/tester"},
    {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", "/home/tester"},
  };
  for (const auto& c : cases)
  {
    // The temporary stream replaces the old content and closes at the end of this statement, so
    // the text is on file before GetDocumentsPath reads it.
    std::ofstream(config / "user-dirs.dirs") << c.file;
    EXPECT_EQ(TPath::GetDocumentsPath(), c.expected) << c.file;
  }
}
