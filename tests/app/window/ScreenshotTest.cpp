// The program in a real window on a virtual X display: size, content, and a
// crowd that moves. Without Xvfb the tests report themselves skipped.
#include "tests/app/Form1RenderSupport.h"

#include "lib/scene/Karvona.Model.Animation.h"
#include "tests/support/RunCommand.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
namespace fs = std::filesystem;

bool HaveXvfb()
{
  return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

std::string ReadText(const fs::path& file)
{
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True where the folder is the top of a git work tree; not where sources were
// unpacked from an archive, even inside some other repository.
bool IsTheTopOfAGitWorkTree(const fs::path& sources)
{
  const TCommandResult top = RunCommand("git -C '" + sources.string() + "' rev-parse --show-toplevel 2>/dev/null");
  if (top.ExitStatus != 0)
    return false;
  std::string folder = top.Output;
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
    folder.pop_back();
  std::error_code error;
  return fs::equivalent(folder, sources, error);
}
} // namespace

class Screenshot : public Form1Render
{
protected:
  void SetUp() override
  {
    if (!HaveXvfb())
      GTEST_SKIP() << "Xvfb is not installed";
    Form1Render::SetUp();
    Folder = fs::temp_directory_path() / ("troupeview-window-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override
  {
    if (!Folder.empty())
      fs::remove_all(Folder);
    if (Form != nullptr)
      Form1Render::TearDown();
  }

  // Starts the program on a virtual display, records xwininfo of "Form1",
  // captures the window after 3 s (or once it shows more than one colour)
  // and 0.5 s later (again until it differs), then ends the program
  // with SIGTERM and records its exit status in exit.txt.
  int CaptureTwice()
  {
    // Sanitizer builds preload their run-time (and the GL driver) into the
    // GL tests. Only the program is built with it: the shell, the X server
    // and the capture tools run without, as they would fail its leak check.
    const char* preload = std::getenv("LD_PRELOAD");
    std::string programEnvironment;
    if (preload != nullptr && *preload != '\0')
      programEnvironment = std::string("LD_PRELOAD='") + preload + "' LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}" +
                           "suppressions=" + KARVONA_SOURCE_DIR + "/tools/sanitizers/window-leaks.supp\" ";
    const fs::path script = Folder / "capture.sh";
    std::ofstream(script) << "set -e\n"
                          << programEnvironment << "'" << TROUPEVIEW_EXE << "' & pid=$!\n"
                          // A program that outlives its display would hold the test's
                          // pipes open: it gets 2 s to end, then it is killed.
                          // Nothing in it may fail, so the script keeps its own status.
                          << "trap 'kill $pid 2>/dev/null || true; "
                             "for i in $(seq 1 20); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
                             "kill -9 $pid 2>/dev/null || true' EXIT\n"
                          // A busy machine may take long to start the program; without a
                          // window the capture would wait for a click on the display.
                          // A program that ends first fails the wait at once. Each step
                          // notes when it finished, so that a failure shows where the
                          // time went.
                          << "until xwininfo -name Form1 > info.txt 2>/dev/null; do "
                             "kill -0 $pid 2>/dev/null || { s=0; wait $pid || s=$?; "
                             "echo \"Troupeview ended with status $s before its window appeared\" >&2; exit 3; }; "
                             "[ $SECONDS -lt 120 ] || { echo 'the window Form1 never appeared' >&2; "
                             // Where the program stands, for the report.
                             "command -v gdb >/dev/null && timeout 60 gdb -p $pid -batch "
                             "-ex 'thread apply all bt' >&2 2>&1 || true; exit 3; }; "
                             "sleep 0.1; done\n"
                          << "id=$(awk '/Window id:/ {print $4}' info.txt)\n"
                          << "echo \"capture: window $id after $SECONDS s\" >&2\n"
                          // A sanitized build on a busy machine may show its first frame
                          // later: the first capture is taken again until it has content.
                          << "sleep 3; for i in $(seq 1 60); do import -window \"$id\" one.png || true; "
                             "[ \"$(identify -format %k one.png)\" -gt 1 ] && break; sleep 1; done\n"
                          << "echo \"capture: first picture after $SECONDS s\" >&2\n"
                          // A loaded machine may show one frame for longer than 0.5 s:
                          // the second capture is taken again until the picture moves.
                          << "for i in $(seq 1 60); do sleep 0.5; import -window \"$id\" two.png || true; "
                             "cmp -s one.png two.png || break; done\n"
                          << "echo \"capture: second picture after $SECONDS s\" >&2\n"
                          // A sanitized program takes longer to end, so 10 s here.
                          << "kill $pid 2>/dev/null || true\n"
                          << "for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
                          << "kill -0 $pid 2>/dev/null && kill -9 $pid\n"
                          << "status=0; wait $pid || status=$?; echo $status > exit.txt\n";
    const std::string command = "cd '" + Folder.string() + "' && env -u WAYLAND_DISPLAY -u LD_PRELOAD " +
                                "'" + KARVONA_SOURCE_DIR + "/tools/virtual-display.sh' bash capture.sh";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TImage Load(const char* name)
  {
    TBitmap bitmap;
    bitmap.LoadFromFile((Folder / name).string());
    EXPECT_EQ(bitmap.Width(), 640);
    EXPECT_EQ(bitmap.Height(), 480);
    return ImageOf(bitmap);
  }

  fs::path Folder;
};

TEST_F(Screenshot, WindowShowsTheRunningCrowd)
{
  ASSERT_EQ(CaptureTwice(), 0);
  // SIGTERM ends the main loop like closing the window: a clean exit.
  EXPECT_EQ(ReadText(Folder / "exit.txt"), "0\n");
  const std::string info = ReadText(Folder / "info.txt");
  EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;

  const TImage one = Load("one.png"), two = Load("two.png");
  ASSERT_EQ(one.size(), 640u * 480u);
  EXPECT_NE(std::count(one.begin(), one.end(), one.front()), std::ptrdiff_t(one.size()));

  // Where the figures are, from the same scene rendered here.
  ShowOnly(nullptr);
  const TImage none = RenderAt(3);
  for (TKarvonaModel* figure : Figures())
    figure->SetVisible(true);
  const TMask figures = Differs(RenderAt(3), none);
  // Whatever the figures sweep over a whole cycle, with a margin for the
  // smoothed edges: the far floor is compared only where no figure reaches.
  TMask swept = figures;
  for (int k = 1; k <= 12; ++k)
  {
    const TMask mask = Differs(RenderAt(3 + k / 12.0), none);
    for (size_t i = 0; i < mask.size(); ++i)
      swept[i] = swept[i] || mask[i];
  }
  const auto clearOfFigures = [&](size_t index) {
    const int x0 = int(index % 640), y0 = int(index / 640);
    for (int y = std::max(0, y0 - 4); y <= std::min(479, y0 + 4); ++y)
      for (int x = std::max(0, x0 - 4); x <= std::min(639, x0 + 4); ++x)
        if (swept[size_t(y) * 640 + size_t(x)])
          return false;
    return true;
  };
  const size_t floorPoint = Index({20, 0, 20});
  EXPECT_TRUE(R(one[floorPoint]) > G(one[floorPoint]) && G(one[floorPoint]) > B(one[floorPoint]));
  size_t red = 0, changedInFigures = 0;
  for (size_t i = 0; i < figures.size(); ++i)
    if (figures[i])
    {
      red += R(one[i]) > 1.5 * G(one[i]);
      changedInFigures += one[i] != two[i];
    }
  EXPECT_GT(red, 0u);
  for (const TPoint3D& world : {TPoint3D{-20, 0, 40}, TPoint3D{20, 0, 40}})
  {
    const size_t farFloor = Index(world);
    ASSERT_TRUE(clearOfFigures(farFloor)) << "a figure reaches the far floor point " << world.X;
    EXPECT_TRUE(Near(one[farFloor], two[farFloor], 0)) << world.X;
  }
  if (ModelAnimationServices() != nullptr)
  {
    EXPECT_GT(changedInFigures, 0u);
  }
}

TEST(RunDemo, WithoutDisplayLeavesTheCapture)
{
  if (!HaveXvfb())
    GTEST_SKIP() << "Xvfb is not installed";
  const fs::path folder = fs::temp_directory_path() / ("troupeview-rundemo-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path capture = fs::path(KARVONA_SOURCE_DIR) / "build" / "troupeview.png";
  fs::remove(capture);
  // The script builds and runs the default build: no sanitizer preload.
  const std::string command = "cd '" + folder.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u LD_PRELOAD '" +
                              KARVONA_SOURCE_DIR + "/tools/run-demo.sh' > out.txt 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadText(folder / "out.txt");
  // Nothing lands where the script was started; the capture lands in the
  // checkout, where git ignores it.
  const bool leftBehind = fs::exists(folder / "troupeview.png");
  fs::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_FALSE(leftBehind);
  EXPECT_NE(output.find(capture.string()), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(capture)) << output;
  // Sources unpacked from an archive are no git work tree: nothing there
  // tracks the capture, so the ignore check applies to a checkout alone.
  if (!IsTheTopOfAGitWorkTree(KARVONA_SOURCE_DIR))
  {
    std::cout << "[   NOTE   ] the sources are no git work tree: the check that git ignores the capture is skipped\n";
    return;
  }
  const std::string ignored = "git -C '" + std::string(KARVONA_SOURCE_DIR) + "' check-ignore -q '" + capture.string() + "'";
  EXPECT_EQ(std::system(ignored.c_str()), 0) << capture;
}

// The capture's ignore check needs the sources' own work tree: an archive
// unpacked in a plain folder, or inside another repository, has none.
TEST(RunDemo, TheIgnoreCheckKnowsASourceArchiveFromACheckout)
{
  if (std::system("command -v git >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "git is not installed";
  const fs::path outer = fs::temp_directory_path() / ("troupeview-worktree-" + std::to_string(::getpid()));
  const fs::path unpacked = outer / "unpacked";
  fs::create_directories(unpacked);
  const bool plainFolder = IsTheTopOfAGitWorkTree(unpacked);
  const int init = std::system(("git init -q '" + outer.string() + "' >/dev/null 2>&1").c_str());
  const bool insideAnother = IsTheTopOfAGitWorkTree(unpacked);
  const bool top = IsTheTopOfAGitWorkTree(outer);
  fs::remove_all(outer);
  ASSERT_EQ(init, 0);
  EXPECT_FALSE(plainFolder);
  EXPECT_FALSE(insideAnother);
  EXPECT_TRUE(top);
}

// A display that does not answer is an error the user sees, not a program
// that runs on without a window (SDL would fall back to drawing nowhere).
TEST(RunDemo, AnUnreachableDisplayEndsTheProgramWithAnError)
{
  const std::string leaks =
      std::string("LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=") + KARVONA_SOURCE_DIR +
      "/tools/sanitizers/window-leaks.supp\" ";
  // The bound only guards against the old behaviour's endless run.
  const TCommandResult result = RunCommand("cd '" + fs::temp_directory_path().string() +
                                           "' && env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9999 " + leaks +
                                           "timeout 120 '" + TROUPEVIEW_EXE + "' 2>&1; echo \"status $?\"");
  EXPECT_NE(result.Output.find("SDL video: no display could be opened"), std::string::npos) << result.Output;
  EXPECT_NE(result.Output.find("status 1\n"), std::string::npos) << result.Output;
}

TEST(VirtualDisplay, DisplaysStartedAtOnceAreEachTheirOwnAndTheStatusComesBack)
{
  if (!HaveXvfb())
    GTEST_SKIP() << "Xvfb is not installed";
  // Six at the same moment: each command sees a display that answers, and
  // no two share a number. The command's own status is the script's.
  const std::string script = std::string("'") + KARVONA_SOURCE_DIR + "/tools/virtual-display.sh'";
  const TCommandResult result = RunCommand(
      "env -u LD_PRELOAD bash -c 'for k in 1 2 3 4 5 6; do " + script +
      " sh -c \"xdpyinfo >/dev/null 2>&1 && echo \\$DISPLAY\" & done; wait' | sort | uniq -c | wc -l; " +
      "env -u LD_PRELOAD " + script + " sh -c 'exit 7'; echo status $?");
  EXPECT_EQ(result.Output, "6\nstatus 7\n");
}

TEST(VirtualDisplay, TheServerDoesNotResetWhenItsLastClientLeaves)
{
  if (!HaveXvfb())
    GTEST_SKIP() << "Xvfb is not installed";
  // A reset after each leaving client would refuse a client connecting
  // meanwhile; it would also drop the root window's properties, which is
  // what this sees: one client sets a property and leaves, the next reads it.
  const TCommandResult result =
      RunCommand("env -u LD_PRELOAD '" + std::string(KARVONA_SOURCE_DIR) +
                 "/tools/virtual-display.sh' sh -c 'xprop -root -f KARVONA_MARK 8s -set KARVONA_MARK kept && "
                 "xprop -root KARVONA_MARK' 2>&1");
  EXPECT_EQ(result.Output, "KARVONA_MARK(STRING) = \"kept\"\n");
}
