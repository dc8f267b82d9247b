// The program's headless mode: no display, frames on the manual clock, the
// last one saved as PNG; the same frame count gives the same file.
#include "Form1RenderSupport.h"

#include "platform/rtl/Exceptions.h"
#include "tests/support/TempFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
namespace fs = std::filesystem;

// Runs the program headless with DISPLAY and WAYLAND_DISPLAY removed; the exit code, or -1.
int RunHeadless(int frames, const fs::path& output)
{
  const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + TROUPEVIEW_EXE +
                              " --headless --frames " + std::to_string(frames) + " --output " + output.string();
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, not an error, so callers must rule that out
// before comparing two results.
std::string Bytes(const fs::path& file)
{
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

class Headless : public Form1Render
{
protected:
  // Temp must stay declared before Folder: members are initialised in declaration order, and
  // Folder refers to what Temp.Dir() returns.
  const TTempFolder Temp{"troupeview-headless"};
  const fs::path& Folder = Temp.Dir();
};

TEST_F(Headless, ThirtyFramesGiveTheSamePngTwiceWithFloorAndFigures)
{
  ASSERT_EQ(RunHeadless(30, Folder / "a.png"), 0);
  ASSERT_EQ(RunHeadless(30, Folder / "b.png"), 0);
  const std::string a = Bytes(Folder / "a.png");
  // Without this, two unreadable files would compare as equal below.
  ASSERT_FALSE(a.empty());
  // The eight bytes are the PNG signature.
  EXPECT_EQ(a.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  EXPECT_EQ(a, Bytes(Folder / "b.png"));

  TBitmap bitmap;
  bitmap.LoadFromFile((Folder / "a.png").string());
  // Pixel indexes worked out from the form's own render are used on this picture, so the sizes
  // must agree.
  ASSERT_EQ(bitmap.Width(), 640);
  ASSERT_EQ(bitmap.Height(), 480);
  const TImage image = ImageOf(bitmap);

  // The form here renders the same scene; it maps the floor points and finds Copy1.
  const double t = 30 * HeadlessFrameStep;
  // A render with no figure is the background that Copy1's pixels are told apart from.
  ShowOnly(nullptr);
  const TImage none = RenderAt(t);
  for (const TPoint3D& world : {TPoint3D{-20, 0, 20}, TPoint3D{20, 0, 20}, TPoint3D{0, 0, -15}})
  {
    const TAlphaColor c = image[Index(world)];
    // Brown wood has red above green above blue, as 160, 120, 80 would.
    EXPECT_TRUE(R(c) > G(c) && G(c) > B(c)) << std::hex << c;
  }
  // The mask marks where Copy1 changes the form's picture; the colours are then read from the
  // program's picture at those pixels. Other figures may cover some of them there, so one red
  // pixel is enough.
  ShowOnly(Form->Characters().front());
  const TMask copy1 = Differs(RenderAt(t), none);
  size_t red = 0;
  for (size_t i = 0; i < copy1.size(); ++i)
    red += copy1[i] && R(image[i]) > 1.5 * G(image[i]);
  EXPECT_GT(red, 0u);
}

TEST_F(Headless, FifteenFramesGiveAnotherImage)
{
  ASSERT_EQ(RunHeadless(30, Folder / "a.png"), 0);
  ASSERT_EQ(RunHeadless(15, Folder / "c.png"), 0);
  // Fails if the frame count has no effect on the picture or the scene stands still.
  EXPECT_NE(Bytes(Folder / "a.png"), Bytes(Folder / "c.png"));
}

TEST(HeadlessOptions, ParsesAndRefusesMalformedCommandLines)
{
  // No arguments is a normal start, so the result is empty and nothing is thrown.
  EXPECT_FALSE(ParseHeadlessOptions({}).has_value());
  const auto options = ParseHeadlessOptions({"--headless", "--frames", "30", "--output", "a.png"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->Frames, 30);
  EXPECT_EQ(options->Output, "a.png");
  // Covers missing options, a zero count, trailing text after a number, an option without its
  // value, frames and output without --headless, and an unknown option.
  const std::vector<std::vector<std::string>> bad = {
    {"--headless"},
    {"--headless", "--frames", "30"},
    {"--headless", "--output", "a.png"},
    {"--headless", "--frames", "0", "--output", "a.png"},
    {"--headless", "--frames", "3x", "--output", "a.png"},
    {"--headless", "--frames", "30", "--output"},
    {"--frames", "30", "--output", "a.png"},
    {"--bogus"},
  };
  for (const auto& args : bad)
    EXPECT_THROW(ParseHeadlessOptions(args), EArgumentException) << args.size();
}
