// tools/callout-sweep decides whose a report is from two stacks: the one the
// switch printed at its move and the report's own. Only the engine's reports
// fail the sweep, so a wrong judgement either hides a fault or fails the test
// command on a game's own code.
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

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

// What an expression of the sweep's functions (the module "sweep") says,
// "text" being the given text.
std::string Sweep(const std::string& expression, const std::string& text)
{
  const fs::path file = fs::temp_directory_path() / ("callout-judge-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << text;
  const std::string script =
    "import importlib.machinery, importlib.util, sys\n"
    "loader = importlib.machinery.SourceFileLoader('sweep', sys.argv[1])\n"
    "spec = importlib.util.spec_from_loader('sweep', loader)\n"
    "sweep = importlib.util.module_from_spec(spec)\n"
    "loader.exec_module(sweep)\n"
    "text = open(sys.argv[2]).read()\n"
    "print(" + expression + ")\n";
  const TCommandResult result = RunCommand("python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" '" +
                                           KARVONA_SOURCE_DIR + "/tools/callout-sweep' '" + file.string() + "'");
  fs::remove(file);
  std::string verdict = result.Output;
  while (!verdict.empty() && verdict.back() == '\n')
    verdict.pop_back();
  return verdict;
}

// What the sweep's judge says of an output.
std::string Judge(const std::string& output)
{
  return Sweep("sweep.judge(text)[0]", output);
}

const std::string AtTheMove = "call-out switch: the stack at the move:\n" +
                              Stack({"FireEvent platform/fmx/FireEvent.h:80:3",
                                     "TPosition3D::SetPoint platform/fmx/Position3D.cpp:28:3",
                                     "TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:603:5",
                                     "Runner tests/scene/MeshTest.cpp:40:3"});

std::string Report(std::initializer_list<const char*> frames, const std::string& atTheMove = AtTheMove,
                   const char* thread = "T0")
{
  return atTheMove + "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n" +
         "READ of size 8 at 0x000000000001 thread " + thread + "\n" + Stack(frames);
}

// A move made in an item's Assign that the collection's Assign, called by
// the case, runs.
const std::string InACollectionsAssign = "call-out switch: the stack at the move:\n" +
                                         Stack({"FireEvent platform/fmx/FireEvent.h:80:3",
                                                "TItem::Assign ../../lib/scene/Karvona.Mesh.Collections.cpp:160:3",
                                                "TCollection::Assign platform/fmx/Collection.cpp:310:7",
                                                "Runner tests/scene/MeshTest.cpp:40:3"});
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
    {"the demo's form went on after the engine call it made returned",
     Report({"TForm1::FormCreate ../../app/Unit1.cpp:122:3", "Runner tests/app/Form1Test.cpp:20:3"},
            "call-out switch: the stack at the move:\n" +
              Stack({"FireEvent platform/fmx/FireEvent.h:80:3",
                     "TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:603:5",
                     "TForm1::FormCreate ../../app/Unit1.cpp:109:3", "Runner tests/app/Form1Test.cpp:20:3"})),
     "case"},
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
    {"the collection's Assign the case called went on",
     Report({"TCollection::Assign platform/fmx/Collection.cpp:318:9", "Runner tests/scene/MeshTest.cpp:40:3"},
            InACollectionsAssign),
     "engine"},
    {"the collection's Assign, still running, frees what went",
     Report({"TObject::Free platform/fmx/Object.cpp:12:3", "TCollection::Assign platform/fmx/Collection.cpp:325:9",
             "Runner tests/scene/MeshTest.cpp:40:3"},
            InACollectionsAssign),
     "engine"},
    {"a game's handler the running engine call called after the move",
     Report({"Handler tests/scene/MeshTest.cpp:30:5", "FireEvent platform/fmx/FireEvent.h:80:3",
             "TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:610:5", "Runner tests/scene/MeshTest.cpp:40:3"}),
     "engine"},
    {"one of the engine's own threads",
     Report({"TLoadThread::Execute ../../lib/assets/Karvona.AssetsManager.cpp:50:5",
             "ThreadProc ../../platform/rtl/Threads.cpp:100:3"},
            AtTheMove, "T2"),
     "engine"},
    {"a game's own thread",
     Report({"TWorker::Execute tests/scene/MeshTest.cpp:20:5", "ThreadProc ../../platform/rtl/Threads.cpp:100:3"},
            AtTheMove, "T2"),
     "case"},
    {"a later engine call the case made",
     Report({"TKarvonaMesh::Render ../../lib/scene/Karvona.Mesh.cpp:700:5", "Runner tests/scene/MeshTest.cpp:44:3"}),
     "later"},
    {"a game's handler a later engine call ran, touching what that call handed it",
     Report({"Handler tests/scene/MeshTest.cpp:30:5",
             "std::function<void ()>::operator()() const /usr/include/c++/12/bits/std_function.h:591:9",
             "FireEvent platform/fmx/FireEvent.h:80:3",
             "TKarvonaMesh::Render ../../lib/scene/Karvona.Mesh.cpp:700:5", "Runner tests/scene/MeshTest.cpp:44:3"}),
     "later"},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Judge(row.output), row.verdict) << row.name;
}

// The runs print their stacks unsymbolized (the sanitizer would read the
// program's debug information again in every run); the sweep writes each
// frame as the sanitizer does, an inlined call a frame of its own, so the
// judge reads the same stacks.
TEST(CalloutSweep, AnUnsymbolizedStackIsReadAsTheSanitizerWritesIt)
{
  const std::string raw = "call-out switch: the stack at the move:\n"
                          "    #0 0x55c0  (/b/tests_scene+0x10) (BuildId: 3c)\n"
                          "    #1 0x55c1  (/b/tests_scene+0x20) (BuildId: 3c)\n"
                          "    #2 0x55c2  (/b/tests_scene+0x50) (BuildId: 3c)\n"
                          "    #3 0x55c3  (/lib/libc.so.6+0x30) (BuildId: 93)\n"
                          "    #4 0x55c4  (/b/tests_scene+0x99) (BuildId: 3c)\n"
                          "\n"
                          "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n"
                          "READ of size 8 at 0x000000000001 thread T0\n"
                          "    #0 0x55d0  (/b/tests_scene+0x40) (BuildId: 3c)\n"
                          "    #1 0x55c2  (/b/tests_scene+0x50) (BuildId: 3c)\n"
                          "\n"
                          "SUMMARY: AddressSanitizer: heap-use-after-free (/b/tests_scene+0x40) (BuildId: 3c)\n";
  // What is at each offset: 0x20 is the mesh's load with a position's
  // setter inlined into it; libc's frame has no file; 0x99 is unknown.
  const std::string symbolized =
    "sweep.symbolized(text, lambda module, offset: {"
    "'10': [('FireEvent', 'platform/fmx/FireEvent.h:80:3')],"
    "'20': [('TPosition3D::SetPoint', 'platform/fmx/Position3D.cpp:28:3'),"
    "       ('TKarvonaMesh::Load', '../../lib/scene/Karvona.Mesh.cpp:603:5')],"
    "'50': [('Runner', 'tests/scene/MeshTest.cpp:40:3')],"
    "'30': [('__libc_start_main', None)],"
    "'40': [('TKarvonaMesh::Load', '../../lib/scene/Karvona.Mesh.cpp:604:5')]}.get(offset, []))";
  // The load the case called went on to another line: only the inlined
  // frame shows the load was running at the move.
  EXPECT_EQ(Sweep("sweep.judge(" + symbolized + ")[0]", raw), "engine");
  const std::string text = Sweep(symbolized, raw);
  for (const char* line : {"    #1 0x55c1 in TPosition3D::SetPoint platform/fmx/Position3D.cpp:28:3\n"
                           "    #1 0x55c1 in TKarvonaMesh::Load ../../lib/scene/Karvona.Mesh.cpp:603:5\n",
                           "    #3 0x55c3 in __libc_start_main (/lib/libc.so.6+0x30)\n",
                           "    #4 0x55c4  (/b/tests_scene+0x99) (BuildId: 3c)\n",
                           "SUMMARY: AddressSanitizer: heap-use-after-free ../../lib/scene/Karvona.Mesh.cpp:604:5 in "
                           "TKarvonaMesh::Load"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A frame is the project's when its file is named from the source folder, or
// from a build folder below it, or absolutely in any clone's folder (a
// compiler cache keeps the folder of the build that filled it); a library's
// or the sanitizer runtime's sources are not, whatever their folders' names.
TEST(CalloutSweep, AFrameIsTheProjectsByItsPathFromTheSourceFolder)
{
  struct TRow
  {
    const char* Path;
    const char* Project;
  };
  const TRow rows[] = {
    {"platform/fmx/Bitmap.cpp", "platform/fmx/Bitmap.cpp"},
    {"../../lib/scene/Karvona.Mesh.cpp", "lib/scene/Karvona.Mesh.cpp"},
    {"/elsewhere/clone/build/asan/../../platform/fmx/Bitmap.cpp", "platform/fmx/Bitmap.cpp"},
    {"/elsewhere/clone/tests/platform/fmx/CallOutTest.cpp", "tests/platform/fmx/CallOutTest.cpp"},
    {"/build/llvm-toolchain-14/compiler-rt/lib/asan/asan_new_delete.cpp", "None"},
    {"/usr/lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/bits/std_function.h", "None"},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Sweep("sweep.project_path(text)", row.Path), row.Project) << row.Path;
}

// --- The sweep as a whole --------------------------------------------------

namespace
{
// A build folder of three cases, Fake.ByValue (the cheapest), Fake.OnHeap
// and Fake.Alone (one that must run alone), each run by
// tests/tools/check/callout/fake_case.py, which ends as its site's name says
// and logs each move it was asked; and a listing of the sites each reached.
struct TFakeSweep
{
  struct TReached
  {
    const char* Case;
    const char* Site;
    int Chain;
    int Others = 0;
    // Whether one of the other objects held what the case handed in.
    bool Holder = false;
  };

  explicit TFakeSweep(std::initializer_list<TReached> reached)
  {
    Folder = fs::temp_directory_path() / ("callout-sweep-" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder / "listing");
    const std::string fake = std::string(KARVONA_SOURCE_DIR) + "/tests/tools/check/callout/fake_case.py";
    std::ofstream tests(Folder / "CTestTestfile.cmake");
    int calls = 1;
    for (const char* name : {"Fake.ByValue", "Fake.OnHeap", "Fake.Alone"})
    {
      tests << "add_test([=[fake." << name << "]=] \"" << fake << "\" \"--gtest_filter=" << name << "\")\n"
            << "set_tests_properties([=[fake." << name << "]=] PROPERTIES WORKING_DIRECTORY \"" << Folder.string()
            << "\"" << (std::string(name) == "Fake.Alone" ? " RUN_SERIAL TRUE" : "") << ")\n";
      std::ofstream listing(Folder / "listing" / (std::to_string(calls) + ".sites"));
      listing << "case\t" << name << "\n";
      for (const TReached& r : reached)
        if (std::string(r.Case) == name)
          listing << r.Site << "\t" << r.Chain << "\t1\t" << r.Others << "\t" << r.Holder << "\n";
      listing << "calls\t" << calls << "\n";
      calls += 8;
    }
  }
  ~TFakeSweep() { fs::remove_all(Folder); }

  // deadline: the seconds a run may take.
  TCommandResult Run(int deadline) const
  {
    return RunCommand("FAKE_CASE_LOG='" + (Folder / "moves.log").string() + "' '" + KARVONA_SOURCE_DIR +
                      "/tools/callout-sweep' '" + Folder.string() + "' --listing '" + (Folder / "listing").string() +
                      "' --deadline " + std::to_string(deadline) + " -j 4 2>&1");
  }

  // Each case and move the cases were asked, one a line.
  std::string Asked() const
  {
    std::ifstream in(Folder / "moves.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path Folder;
};
} // namespace

// What the sweep runs, what it reports and its exit status: only an engine's
// report, a leak or a hang fails it; a case that cannot make a move gives way
// to the next; a report from a later call is decided by the move made again.
// No row depends on the machine's load: the hang never ends by itself, and
// every other run has a deadline no load reaches.
TEST(CalloutSweep, RunsEveryMoveAndFailsOnWhatTheEngineDid)
{
  constexpr int NoLoadReaches = 600;
  struct TRow
  {
    const char* Name;
    std::initializer_list<TFakeSweep::TReached> Reached;
    int Exit;
    std::vector<std::string> Says;
    std::vector<std::string> Asked;
    int Deadline = NoLoadReaches;
  };
  const TRow rows[] = {
    {"every link up to the last, every other object shown, and the raise",
     {{"Fake.OnHeap", "lib/clean.cpp:1", 3, 2}},
     0,
     {"1 sites, 1 paths, 2 other objects, 6 runs, 0 found"},
     {"Fake.OnHeap a\n", "Fake.OnHeap up1\n", "Fake.OnHeap up2\n", "Fake.OnHeap o1\n", "Fake.OnHeap o2\n",
      "Fake.OnHeap raise\n"}},
    {"the holder of what a case handed in is freed by a case that had one",
     {{"Fake.ByValue", "lib/clean.cpp:1", 0, 1}, {"Fake.OnHeap", "lib/clean.cpp:1", 0, 1, true}},
     0,
     {"1 other objects, 3 runs, 0 found", "move h: 1 runs, 1 made"},
     {"Fake.ByValue o1\n", "Fake.OnHeap h\n"}},
    {"a report while the engine call runs",
     {{"Fake.OnHeap", "lib/found.cpp:1", 1}},
     1,
     {"FOUND", "lib/found.cpp:1 move a: AddressSanitizer"},
     {}},
    {"a leak", {{"Fake.OnHeap", "lib/leak.cpp:1", 1}}, 1, {"FOUND", "lib/leak.cpp:1 move a: leak"}, {}},
    {"a hang", {{"Fake.OnHeap", "lib/hang.cpp:1", 0}}, 1, {"FOUND", "lib/hang.cpp:1 move raise: hang"}, {}, 2},
    {"a refused free gives way to the next case",
     {{"Fake.ByValue", "lib/held.cpp:1", 1}, {"Fake.OnHeap", "lib/held.cpp:1", 1}},
     0,
     {"move a: 1 runs, 1 made"},
     {"Fake.ByValue a\n", "Fake.OnHeap a\n"}},
    {"a move no case can make is printed with its reasons",
     {{"Fake.ByValue", "lib/unmade.cpp:1", 1}, {"Fake.OnHeap", "lib/unmade.cpp:1", 1}},
     0,
     {"1 (path, move) no case can make", "lib/unmade.cpp:1 move a:",
      "fake.Fake.ByValue: the case holds TThing by value", "fake.Fake.OnHeap: the case holds TThing by value"},
     {}},
    {"a later report the teardown repeats: the engine kept what went",
     {{"Fake.OnHeap", "lib/kept.cpp:1", 1}},
     1,
     {"FOUND", "lib/kept.cpp:1 move a: AddressSanitizer"},
     {"Fake.OnHeap a+raise\n"}},
    {"a later report the teardown does not repeat: the case handed in what went",
     {{"Fake.OnHeap", "lib/handed.cpp:1", 1}},
     0,
     {"0 found", "1 in the case's own code"},
     {"Fake.OnHeap a+raise\n"}},
    {"a report in a game's handler a later engine call ran, which the teardown's call repeats: the engine kept "
     "what went and handed it over",
     {{"Fake.OnHeap", "lib/handler.cpp:1", 1}},
     1,
     {"FOUND", "lib/handler.cpp:1 move a: AddressSanitizer"},
     {"Fake.OnHeap a+raise\n"}},
    {"a report in a game's handler a later engine call ran, which the teardown does not repeat",
     {{"Fake.OnHeap", "lib/ownhandler.cpp:1", 1}},
     0,
     {"0 found", "1 in the case's own code"},
     {"Fake.OnHeap a+raise\n"}},
    {"the case went on past the switch's raise (a call caught it) and raised its own: undecided",
     {{"Fake.OnHeap", "lib/caught.cpp:1", 1}},
     0,
     {"0 found, 1 from a later call undecided", "could not decide", "lib/caught.cpp:1 move a: AddressSanitizer"},
     {"Fake.OnHeap a+raise\n"}},
    {"a case that must run alone is run after the rest",
     {{"Fake.Alone", "lib/clean.cpp:1", 1}, {"Fake.OnHeap", "lib/found.cpp:1", 0}},
     1,
     {"move a: 1 runs, 1 made", "lib/found.cpp:1 move raise: AddressSanitizer"},
     {"Fake.Alone a\n", "Fake.Alone raise\n", "Fake.OnHeap raise\n"}},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    const TFakeSweep sweep(row.Reached);
    const TCommandResult result = sweep.Run(row.Deadline);
    EXPECT_EQ(result.ExitStatus, row.Exit) << result.Output;
    for (const std::string& says : row.Says)
      EXPECT_NE(result.Output.find(says), std::string::npos) << says << "\n" << result.Output;
    const std::string asked = sweep.Asked();
    for (const std::string& move : row.Asked)
      EXPECT_NE(asked.find(move), std::string::npos) << move << "\n" << asked;
  }
}

// A path is the site and the engine lines that called the function making
// the call out, resolved from the offsets the switch listed: up to a game's
// code, past the switch's own frames, a library's and the site's own lines;
// past the depth, the engine call the game made that led there ("<..<").
TEST(CalloutSweep, APathIsTheSiteAndTheEngineLinesThatLedThere)
{
  // Offsets 1.. in the program: what each call resolved to.
  const std::string frames = "{'1': ('Intercept', 'platform/fmx/CallOut.cpp', '300'),"
                             " '2': ('FireEvent', 'platform/fmx/FireEvent.h', '250'),"
                             " '3': ('TBitmap::Changed', 'platform/fmx/Bitmap.cpp', '77'),"
                             " '4': ('TBitmap::SetSize', 'platform/fmx/Bitmap.cpp', '40'),"
                             " '5': ('std::function', None, '590'),"
                             " '6': ('ImageDataToBitmap', 'lib/imaging/Karvona.Imaging.Import.cpp', '19'),"
                             " '7': ('LoadTexture', 'lib/materials/Karvona.Material.cpp', '88'),"
                             " '8': ('Runner', 'tests/imaging/ImportTest.cpp', '30'),"
                             " '9': ('TPosition3D::SetX', 'platform/fmx/Position3D.cpp', '28'),"
                             " '10': ('TKarvonaMesh::Load', 'lib/scene/Karvona.Mesh.cpp', '603')}";
  struct TRow
  {
    const char* Listed;
    int Depth;
    const char* Path;
    bool Entry = true;
  };
  const TRow rows[] = {
    {"platform/fmx/Bitmap.cpp:77@1.2.3.4.5.6.7.8", 3,
     "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40<lib/imaging/Karvona.Imaging.Import.cpp:19"
     "<lib/materials/Karvona.Material.cpp:88"},
    {"platform/fmx/Bitmap.cpp:77@1.2.3.4.5.6.7.8", 2,
     "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40<lib/imaging/Karvona.Imaging.Import.cpp:19"
     "<..<lib/materials/Karvona.Material.cpp:88"},
    {"platform/fmx/Bitmap.cpp:77@1.2.3.4.6.7.8", 1,
     "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40<..<lib/materials/Karvona.Material.cpp:88"},
    {"platform/fmx/Bitmap.cpp:77@1.2.3.4.6.8", 1,
     "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40<..<lib/imaging/Karvona.Imaging.Import.cpp:19"},
    {"platform/fmx/Bitmap.cpp:77@1.2.3.4.5.6.7.8", 0, "platform/fmx/Bitmap.cpp:77"},
    {"platform/fmx/Bitmap.cpp:77@1.2.3.-.4.8.6", 3, "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40"},
    {"platform/fmx/Bitmap.cpp:77@1.2.3.8.4", 2, "platform/fmx/Bitmap.cpp:77"},
    {"lib/scene/Karvona.Mesh.cpp:603@1.2.9.10.7.8", 2,
     "lib/scene/Karvona.Mesh.cpp:603<lib/materials/Karvona.Material.cpp:88"},
    {"lib/scene/Karvona.Mesh.cpp:603", 2, "lib/scene/Karvona.Mesh.cpp:603"},
    // Without the entry, a path ends at the depth.
    {"platform/fmx/Bitmap.cpp:77@1.2.3.4.5.6.7.8", 2,
     "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40<lib/imaging/Karvona.Imaging.Import.cpp:19", false},
    {"platform/fmx/Bitmap.cpp:77@1.2.3.4.6.8", 1, "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40", false},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Sweep("sweep.path_name(text, " + frames + ", " + std::to_string(row.Depth) + ", " +
                      (row.Entry ? "True" : "False") + ")",
                    row.Listed),
              row.Path)
      << row.Listed << " at depth " << row.Depth << (row.Entry ? " with" : " without") << " the entry";
}

// The entry is named on every path (--entry), nowhere, or only where no case
// reaching the path without it had a sender (--entry-where-no-sender): one
// case with a sender there keeps all the path's ways in one.
TEST(CalloutSweep, TheEntryIsNamedWhereTheRunAsksForIt)
{
  const std::string frames = "{'1': ('FireEvent', 'platform/fmx/FireEvent.h', '250'),"
                             " '2': ('TBitmap::Changed', 'platform/fmx/Bitmap.cpp', '77'),"
                             " '3': ('TBitmap::SetSize', 'platform/fmx/Bitmap.cpp', '40'),"
                             " '4': ('ImageDataToBitmap', 'lib/imaging/Karvona.Imaging.Import.cpp', '19'),"
                             " '5': ('LoadTexture', 'lib/materials/Karvona.Material.cpp', '88'),"
                             " '6': ('Runner', 'tests/imaging/ImportTest.cpp', '30')}";
  // Case A reaches the bitmap's change from a texture's load and from an
  // import the test made itself; case B from a texture's load, with a
  // sender or without.
  const std::string fromALoad = "platform/fmx/Bitmap.cpp:77@1.2.3.4.5.6";
  const std::string fromTheTest = "platform/fmx/Bitmap.cpp:77@1.2.3.4.6";
  const std::string path = "platform/fmx/Bitmap.cpp:77<platform/fmx/Bitmap.cpp:40<lib/imaging/Karvona.Imaging.Import.cpp:19";
  const std::string withTheEntry = path + "<..<lib/materials/Karvona.Material.cpp:88";
  struct TRow
  {
    const char* Entry;
    int SenderInB;
    std::string Names;
  };
  const TRow rows[] = {
    {"all", 1, "['" + path + "', '" + withTheEntry + "']"},
    {"unsent", 0, "['" + path + "', '" + withTheEntry + "']"},
    {"unsent", 1, "['" + path + "']"},
    {"none", 0, "['" + path + "']"},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Sweep("sorted(set(sweep.name_paths({'A': {'" + fromALoad + "': [(0, 1, 2)], '" + fromTheTest +
                      "': [(0, 1, 2)]}, 'B': {'" + fromALoad + "': [(" + std::to_string(row.SenderInB) +
                      ", 1, 2)]}}, lambda case: " + frames + ", 2, '" + row.Entry + "').values()))",
                    ""),
              row.Names)
      << row.Entry << (row.SenderInB ? " with a sender in B" : " without a sender");
}

// --- The real switch -------------------------------------------------------

namespace
{
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif
#else
constexpr bool SanitizerBuild = false;
#endif

// The site the switch names by the line of file holding text.
std::string SiteOf(const char* file, const char* text)
{
  std::ifstream in(fs::path(KARVONA_SOURCE_DIR) / file);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos)
      return std::string(file) + ":" + std::to_string(n);
  ADD_FAILURE() << text << " is not in " << file;
  return {};
}

// One case of tests/tools/check/callout/CalloutProbe.cpp run with the
// switch set as given: what it wrote, both streams in one.
std::string RunProbe(const std::string& probeCase, const std::string& setting)
{
  return RunCommand("KARVONA_CALLOUT='" + setting + "' '" + KARVONA_CALLOUT_PROBE + "' --gtest_filter=Probe." +
                    probeCase + " 2>&1")
    .Output;
}

const char* const MaterialSource = "platform/fmx/MaterialSource.cpp";
const char* const ToldOfAChange = "user->MaterialChanged(*this)";
} // namespace

// Each stored callable a game sets is called through the call-out path, so
// the listing has its path and the sweep tries its moves there: one called
// directly drops out of the listing, and out of the sweep.
TEST(CalloutSweep, AGamesStoredCodeIsListedWhereTheEngineCallsIt)
{
  struct TRow
  {
    const char* Case;
    const char* File;
    const char* Text;
  };
  const TRow rows[] = {
    {"LogSink", "platform/rtl/Log.cpp", "FireEvent({}, *sink, text)"},
    {"SourceOnHeap", MaterialSource, ToldOfAChange},
    {"SourceOnHeap", MaterialSource, "user->MaterialSourceFreed(*this)"},
    {"TimerWork", "platform/fmx/Timer.cpp", "FireEvent({}, proc)"},
    {"GLErrorSource", "lib/context/opengl/Karvona.Context.GLErrors.cpp",
     "FireEventFor({}, uint32_t{GL_NO_ERROR}, read)"},
  };
  const fs::path folder = fs::temp_directory_path() / ("callout-probe-" + std::to_string(::getpid()));
  for (const TRow& row : rows)
  {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string output = RunProbe(row.Case, "list:" + folder.string());
    const std::string listed =
      Sweep("' '.join(sorted({path.partition('@')[0] for paths in sweep.read_listing(text)[0].values() "
            "for path in paths}))",
            folder.string());
    const std::string site = SiteOf(row.File, row.Text);
    EXPECT_NE((" " + listed + " ").find(" " + site + " "), std::string::npos)
      << row.Case << ": " << site << " is not among " << listed << "\n" << output;
  }
  fs::remove_all(folder);
}

// The sweep reads what the switch writes: a move "MOVE+raise" raises after
// the move, which the case's test framework reports and the sweep takes as
// the case giving way; and, in the sanitizer build, a free of what the case
// holds in its own storage is refused, which the sweep takes as a move the
// case cannot make.
TEST(CalloutSweep, ReadsTheSwitchsOwnLines)
{
  const std::string site = SiteOf(MaterialSource, ToldOfAChange);
  const std::string gaveWay = RunProbe("SourceOnHeap", "move:" + site + ":1:a+raise");
  EXPECT_EQ(Sweep("sweep.refusal(text, 'a+raise')", gaveWay), "None") << gaveWay;
  EXPECT_EQ(Sweep("sweep.gave_way(text)", gaveWay), "True") << gaveWay;
  const std::string made = RunProbe("SourceOnHeap", "move:" + site + ":1:a");
  EXPECT_EQ(Sweep("sweep.refusal(text, 'a')", made), "None") << made;
  EXPECT_EQ(Sweep("sweep.gave_way(text)", made), "False") << made;
  if (!SanitizerBuild)
    return;
  const std::string refused = RunProbe("SourceInPlace", "move:" + site + ":1:a");
  EXPECT_EQ(Sweep("sweep.refusal(text, 'a')", refused), "the case holds TColorMaterialSource by value") << refused;
}
