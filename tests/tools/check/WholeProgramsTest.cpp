// tools/run-whole-programs.py runs each test program under the environment
// of the test preset that tests the build folder it is given, so the
// sanitizer stage runs whole with the sanitizer options it runs cases with.
// A copy of the tool and of the presets in a folder of its own stands for
// the source tree; its build folder lists one program that prints what it
// was given and fails, so the tool shows its output.
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
void WriteText(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

TEST(WholePrograms, EachProgramRunsUnderItsPresetsSanitizerOptions)
{
  const struct
  {
    const char* preset;
    const char* variable;
    // Part of the value the program must see; the tool's own caller has
    // none of these variables.
    std::string value;
  } rows[] = {
    {"asan", "ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"},
    {"asan", "UBSAN_OPTIONS", "halt_on_error=1"},
    // ${sourceDir} is the source tree the tool belongs to.
    {"tsan", "TSAN_OPTIONS", "suppressions=<source>/tools/sanitizers/tsan.supp"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(std::string(row.preset) + " " + row.variable);
    TTempFolder source("whole-programs");
    namespace fs = std::filesystem;
    fs::create_directories(source.Dir() / "tools");
    fs::copy_file(std::string(KARVONA_SOURCE_DIR) + "/tools/run-whole-programs.py",
                  source / "tools/run-whole-programs.py");
    fs::copy_file(std::string(KARVONA_SOURCE_DIR) + "/CMakePresets.json", source / "CMakePresets.json");
    const fs::path build = source.Dir() / "build" / row.preset;
    fs::create_directories(build);
    const std::string program = source / "show-environment";
    WriteText(program, std::string("#!/bin/sh\necho \"seen ") + row.variable + "=$" + row.variable + "\"\nexit 1\n");
    fs::permissions(program, fs::perms::owner_all);
    WriteText((build / "CTestTestfile.cmake").string(),
              "add_test([=[Shown.Case]=] \"" + program + "\" \"--gtest_filter=Shown.Case\")\n");
    const TCommandResult run =
      RunCommand("env -u ASAN_OPTIONS -u UBSAN_OPTIONS -u TSAN_OPTIONS python3 " + source / "tools/run-whole-programs.py" +
                 " " + build.string() + " 2>&1");
    EXPECT_EQ(run.ExitStatus, 1) << run.Output;
    std::string value = row.value;
    if (const size_t at = value.find("<source>"); at != std::string::npos)
      value.replace(at, 8, source.Path());
    const size_t line = run.Output.find(std::string("\nseen ") + row.variable + "=");
    ASSERT_NE(line, std::string::npos) << run.Output;
    const std::string shown = run.Output.substr(line + 1, run.Output.find('\n', line + 1) - line - 1);
    EXPECT_NE(shown.find(value), std::string::npos) << shown;
  }
}
