// tools/filter-image: the image it writes is the one the filter computes in
// process; bad names end it with a message naming them.
#include "tests/rendering/filters/FilterTestSupport.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{
using FilterTool = FilterTest;

// The arguments go to the shell as they are, so callers must quote paths and special characters
// themselves. Standard error is merged into the output because the tests search it for messages.
TCommandResult FilterImage(const std::string& arguments)
{
  return RunCommand(std::string("KARVONA_BUILD_DIR='") + KARVONA_BUILD_DIR + "' '" + KARVONA_SOURCE_DIR +
                    "/tools/filter-image' " + arguments + " 2>&1");
}

TEST_F(FilterTool, WritesTheImageTheFilterComputes)
{
  TTempFolder folder;
  auto input = MakeBitmap(32, 24, [](int x, int y) {
    // Opaque white diagonals over a half-transparent red ramp give the blur sharp edges and
    // partial alpha to work on. At x = 31 the ramp reaches 248, still within its byte.
    return (x + y) % 5 == 0 ? 0xFFFFFFFFu : 0x80000000u | static_cast<uint32_t>(x * 8) << 16;
  });
  input->SaveToFile(folder / "in.png");
  const TCommandResult run = FilterImage("GaussianBlur '" + folder / "in.png" + "' '" + folder / "out.png" + "' BlurAmount=1");
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;

  auto filter = Make<TKarvonaGaussianBlurFilter>();
  TBitmap reread;
  // The expected image starts from the same file the tool read, not from the bitmap in memory, so
  // any change that saving makes to half-transparent pixels affects both sides alike.
  reread.LoadFromFile(folder / "in.png");
  filter->SetValuesAsBitmap("Input", &reread);
  filter->SetValuesAsFloat("BlurAmount", 1);
  const TBitmap* expected = filter->ValuesAsBitmap("Output");
  TBitmap written;
  written.LoadFromFile(folder / "out.png");
  // Equal sizes are asserted first so that the loop, bounded by the written image, stays inside
  // the expected one.
  ASSERT_EQ(written.Width(), expected->Width());
  ASSERT_EQ(written.Height(), expected->Height());
  for (int y = 0; y < written.Height(); ++y)
    for (int x = 0; x < written.Width(); ++x)
      ASSERT_EQ(PixelOf(written, x, y), PixelOf(*expected, x, y)) << x << "," << y;
}

TEST_F(FilterTool, BadNamesAndValuesFailNamingThem)
{
  TTempFolder folder;
  auto input = MakeBitmap(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  input->SaveToFile(folder / "in.png");
  // The division binds tighter than the plus signs, so each path is complete before the quotes are
  // put around it.
  const std::string files = "'" + folder / "in.png" + "' '" + folder / "out.png" + "'";
  struct TCase
  {
    std::string Arguments;
    std::string Named;
  };
  // One case for each kind of mistake: unknown filter, unknown value, text for a number, bad
  // colour, a point with a single coordinate, missing input. The single quotes around Color=$GG
  // keep the shell from expanding $GG, which would remove the text the message must name.
  const TCase cases[] = {
    {"Sharpen " + files, "Sharpen"},
    {"GaussianBlur " + files + " Radius=2", "Radius"},
    {"GaussianBlur " + files + " BlurAmount=much", "much"},
    {"GlowFilter " + files + " 'Color=$GG'", "$GG"},
    {"Crop " + files + " LeftTop=3", "LeftTop"},
    {"Crop '" + folder / "missing.png" + "' '" + folder / "out.png" + "'", "missing.png"},
  };
  for (const TCase& c : cases)
  {
    const TCommandResult run = FilterImage(c.Arguments);
    EXPECT_EQ(run.ExitStatus, 1) << c.Arguments;
    EXPECT_NE(run.Output.find(c.Named), std::string::npos) << c.Arguments << " gave: " << run.Output;
  }
  // Checked once after the loop: the cases share this output path, so a file left by any of them
  // is found here.
  EXPECT_FALSE(std::filesystem::exists(folder / "out.png"));
}
} // namespace
