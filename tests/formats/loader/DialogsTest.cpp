// The headless loading dialogs: the report window's log records, the
// progress window's failure path, and the load-options editor's mapping.
#include "lib/formats/loader/Karvona.Utils.Dialogs.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
TEST(Dialogs, ReportsLogTheirTextAndReuseOneWindow)
{
  TLogCapture log;
  const int before = TLoggingForm::WindowCount();
  TLoggingForm::Open("m - failed to compile shader ...", "error 1", true);
  TLoggingForm::Open("m - failed to compile shader ...", "error 2", true);
  EXPECT_LE(TLoggingForm::WindowCount(), before + 1);
  const int shared = TLoggingForm::WindowCount();
  TLoggingForm::Open("a", "b", false);
  TLoggingForm::Open("a", "b", false);
  EXPECT_EQ(shared + 2, TLoggingForm::WindowCount());
  ASSERT_EQ(4u, log.Lines().size());
  EXPECT_EQ("m - failed to compile shader ...\r\nerror 2", log.Lines()[1]);
}

TEST(Dialogs, ProgressLogsErrorAndPassesItOn)
{
  TLogCapture log;
  EXPECT_EQ("x", MessageOf([] { TProgressForm::Open("Loading model ...", [](TProgressForm&) { throw Exception("x"); }); }));
  EXPECT_EQ(std::vector<std::string>{"<ERROR> x"}, log.Lines());
  bool ran = false;
  TProgressForm::Open("Please wait, loading package ...", [&](TProgressForm& form) {
    ran = true;
    EXPECT_EQ("Please wait, loading package ...", form.Text());
  });
  EXPECT_TRUE(ran);
}

TEST(Dialogs, ControlsMapToOptions)
{
  using F = TAnimationCachingFlag;
  struct Case
  {
    int Limit, Caching;
    bool Compressed;
    TPoint Limits;
    TAnimationCachingFlags Flags;
  };
  const Case cases[] = {
    {0, 0, false, {0, 0}, {}},
    {1, 1, false, {128, 128}, {F::AllAttributes}},
    {2, 2, true, {256, 256}, {F::VertexPosition, F::Compressed}},
    {6, 0, true, {4096, 4096}, {F::Compressed}},
    {3, 1, true, {512, 512}, {F::AllAttributes, F::Compressed}},
  };
  for (const Case& c : cases)
  {
    TLoadOptionsControls controls;
    controls.TextureLimit = c.Limit;
    controls.Caching = c.Caching;
    controls.CompressedCache = c.Compressed;
    const TKarvonaLoadOptions options = TLoadOptionsForm::OptionsFromControls(TKarvonaLoadOptions(), controls);
    EXPECT_EQ(c.Limits.X, options.TextureLimits.X);
    EXPECT_EQ(c.Limits.Y, options.TextureLimits.Y);
    EXPECT_TRUE(c.Flags == options.Caching) << c.Limit;
  }
}

TEST(Dialogs, OkKeepsPreselectedOptionsAndCancelReturnsInput)
{
  TKarvonaLoadOptions options;
  options.TextureLimits = TPoint{512, 512};
  options.ImportAnimations = true;
  options.AdditionalAnimations = {"run.dae", "walk.dae"};
  options.Caching = {TAnimationCachingFlag::AllAttributes, TAnimationCachingFlag::Compressed};

  const auto ok = TLoadOptionsForm::Execute(options, [](TLoadOptionsControls&) { return true; });
  EXPECT_EQ(512, ok.TextureLimits.X);
  EXPECT_EQ(512, ok.TextureLimits.Y);
  EXPECT_EQ(options.AdditionalAnimations, ok.AdditionalAnimations);
  EXPECT_TRUE(options.Caching == ok.Caching);

  const auto cancelled = TLoadOptionsForm::Execute(options, [](TLoadOptionsControls& c) {
    c.TextureLimit = 0;
    c.AdditionalAnimations.clear();
    return false;
  });
  EXPECT_EQ(512, cancelled.TextureLimits.X);
  EXPECT_EQ(options.AdditionalAnimations, cancelled.AdditionalAnimations);
}

// The editor is a game's code. Handed options a holder of its own owns, it
// replaces them (the ones given are freed), changes them in place, or
// raises; confirmed or not, the answer is the one an equal copy of the
// options held elsewhere gives.
TEST(Dialogs, AnEditorThatReplacesTheOptionsItWasGivenTimesEveryMove)
{
  const auto make = [] {
    TKarvonaLoadOptions options;
    options.FileInfo.PathOrUID = "level/model.dae";
    options.TextureLimits = TPoint{512, 512};
    options.ImportAnimations = true;
    options.AdditionalAnimations = {"run.dae", "walk.dae"};
    options.Caching = {TAnimationCachingFlag::AllAttributes};
    return options;
  };
  const auto other = [] {
    TKarvonaLoadOptions options;
    options.FileInfo.PathOrUID = "elsewhere/another-model-with-a-long-name.kmf";
    options.AdditionalAnimations = {"jump.dae"};
    return options;
  };
  const auto outline = [](const TKarvonaLoadOptions& o) {
    std::string text = o.FileInfo.PathOrUID + " " + std::to_string(o.TextureLimits.X) + " " +
                       std::to_string(o.ImportAnimations) + " " + std::to_string(o.Caching == TAnimationCachingFlags{});
    for (const std::string& a : o.AdditionalAnimations)
      text += " " + a;
    return text;
  };
  const struct
  {
    const char* Name;
    std::function<void(std::unique_ptr<TKarvonaLoadOptions>&)> Move;
  } moves[] = {
    {"replace them", [&](std::unique_ptr<TKarvonaLoadOptions>& held) { held = std::make_unique<TKarvonaLoadOptions>(other()); }},
    {"free them", [](std::unique_ptr<TKarvonaLoadOptions>& held) { held.reset(); }},
    {"change them in place", [&](std::unique_ptr<TKarvonaLoadOptions>& held) { *held = other(); }},
  };
  for (const bool confirm : {true, false})
    for (const auto& move : moves)
    {
      SCOPED_TRACE(std::string(move.Name) + (confirm ? ", OK" : ", cancelled"));
      const auto editor = [&](std::unique_ptr<TKarvonaLoadOptions>* held) {
        return [&, held](TLoadOptionsControls& controls) {
          if (held)
            move.Move(*held);
          controls.TextureLimit = 1;
          return confirm;
        };
      };
      const TKarvonaLoadOptions elsewhere = make();
      const std::string expected = outline(TLoadOptionsForm::Execute(elsewhere, editor(nullptr)));
      auto held = std::make_unique<TKarvonaLoadOptions>(make());
      const TKarvonaLoadOptions& given = *held;
      EXPECT_EQ(outline(TLoadOptionsForm::Execute(given, editor(&held))), expected);
    }
  // A raise reaches the caller.
  auto held = std::make_unique<TKarvonaLoadOptions>(make());
  EXPECT_THROW(TLoadOptionsForm::Execute(*held,
                                         [&](TLoadOptionsControls&) -> bool {
                                           held.reset();
                                           throw Exception("raised by the editor");
                                         }),
               Exception);
}
} // namespace
