// tools/callout-sweep decides whose a report is from two stacks: the one the
// switch printed at its move and the report's own. Only the engine's reports
// fail the sweep, so a wrong judgement either hides a fault or fails the test
// command on a game's own code.
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// One stack in the sanitizer's form, innermost first.
std::string Stack(std::initializer_list<const char*> frames)
{
  std::string text;
  int n = 0;
  for (const char* frame : frames)
    text += "    #" + std::to_string(n++) + " 0x4a3f10 in " + frame + "\n";
  return text + "\n";
}

// What the sweep's judge says of an output.
std::string Judge(const std::string& output)
{
  const fs::path file = fs::temp_directory_path() / ("callout-judge-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << output;
  const std::string script =
    "import importlib.machinery, importlib.util, sys\n"
    "loader = importlib.machinery.SourceFileLoader('sweep', sys.argv[1])\n"
    "spec = importlib.util.spec_from_loader('sweep', loader)\n"
    "sweep = importlib.util.module_from_spec(spec)\n"
    "loader.exec_module(sweep)\n"
    "print(sweep.judge(open(sys.argv[2]).read())[0])\n";
  const TCommandResult result = RunCommand("python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" +
                                           KARVONA_SOURCE_DIR + "/tools/callout-sweep' '" + file.string() + "'");
  fs::remove(file);
  std::string verdict = result.Output;
  while (!verdict.empty() && verdict.back() == '\n')
    verdict.pop_back();
  return verdict;
}

const std::string AtTheMove = "call-out switch: the stack at the move:\n" +
                              Stack({"FireEvent platform/fmx/FireEvent.h:80:3",
                                     "TPosition3D::SetPoint platform/fmx/Position3D.cpp:28:3",
                                     "TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:603:5",
                                     "Runner tests/scene/MeshTest.cpp:40:3"});

std::string Report(std::initializer_list<const char*> frames)
{
  return AtTheMove + "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n" + Stack(frames);
}
} // namespace

TEST(CalloutSweep, AReportIsJudgedByWhoseCodeTouchedWhatWent)
{
  struct TRow
  {
    const char* name;
    std::string output;
    const char* verdict;
  };
  const TRow rows[] = {
    {"the engine call running at the move went on to another line",
     Report({"TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:604:5", "Runner tests/scene/MeshTest.cpp:40:3"}),
     "engine"},
    {"a test held what went",
     Report({"Runner tests/scene/MeshTest.cpp:41:3"}), "case"},
    {"the free plumbing is passed over to the test that asked",
     Report({"TObject::Free platform/fmx/Object.cpp:12:3", "Runner tests/scene/MeshTest.cpp:41:3"}), "case"},
    {"a game utility's frame is the engine's, not the free plumbing",
     Report({"TKarvonaDialogueItem::Start ../../lib/utils/game/Karvona.Utils.Dialogue.System.cpp:450:5",
             "Runner tests/scene/MeshTest.cpp:41:3"}),
     "later"},
    {"the demo's form is a game's code",
     Report({"TForm1::FormCreate ../../app/Unit1.cpp:110:11", "Runner tests/app/Form1Test.cpp:20:3"}), "case"},
    {"the demo's window host is the engine's",
     Report({"TFormWindow::PumpEvents ../../app/Troupeview.Window.cpp:187:3",
             "TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:604:5", "Runner tests/scene/MeshTest.cpp:40:3"}),
     "engine"},
    {"the move's free of what the case holds by value",
     AtTheMove + "==1==ERROR: AddressSanitizer: attempting free on address which was not malloc()-ed: 0x60f0\n" +
       Stack({"operator delete(void*)", "TKarvonaAssetsManager::~TKarvonaAssetsManager ../../lib/assets/Package.cpp:776:1",
              "TObject::Free platform/fmx/Object.cpp:45:3", "TFreeable::Go ../../platform/fmx/CallOut.cpp:192:7",
              "callout_detail::Intercept ../../platform/fmx/CallOut.cpp:339:16",
              "TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:603:5", "Runner tests/scene/MeshTest.cpp:40:3"}),
     "case"},
    {"a free of the engine's own that was never allocated",
     AtTheMove + "==1==ERROR: AddressSanitizer: attempting free on address which was not malloc()-ed: 0x60f0\n" +
       Stack({"operator delete(void*)", "TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:604:5",
              "Runner tests/scene/MeshTest.cpp:40:3"}),
     "engine"},
    {"a later engine call the case made",
     Report({"TKarvonaMesh::Render ../../lib/scene/Karvona.Mesh.cpp:700:5", "Runner tests/scene/MeshTest.cpp:44:3"}),
     "later"},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Judge(row.output), row.verdict) << row.name;
}
