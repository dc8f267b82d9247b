/*
 * Turns the command line into headless options and then steps a form through a fixed count of
 * frames. PrepareManualFrames must come before RenderFrames, because it switches the viewport from
 * running by itself to rendering on request. Both watch the form through a guard, since layout,
 * timers and message handlers can free it.
 */
#include "app/Troupeview.Headless.h"

#include "app/Unit1.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Application.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"

#include <charconv>

namespace
{
int ParseFrameCount(const std::string& text)
{
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use: the end test rejects "12x", the error
  // test an empty text or a number too large for int.
  if (error != std::errc() || end != text.data() + text.size() || value < 1)
    throw EArgumentException("--frames needs a whole number of at least 1, not \"" + text + "\"");
  return value;
}
} // namespace

std::optional<THeadlessOptions> ParseHeadlessOptions(const std::vector<std::string>& args)
{
  bool headless = false;
  std::optional<int> frames;
  std::optional<std::string> output;
  for (size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size())
        throw EArgumentException(arg + " needs a value");
      // Moves the loop's own index, so the value is not read again as an argument.
      return args[++i];
    };
    if (arg == "--headless")
      headless = true;
    else if (arg == "--frames")
      frames = ParseFrameCount(value());
    else if (arg == "--output")
      output = value();
    else
      throw EArgumentException("unknown argument \"" + arg + "\"");
  }
  if (!headless)
  {
    if (frames || output)
      throw EArgumentException("--frames and --output belong to --headless");
    return std::nullopt;
  }
  if (!frames || !output || output->empty())
    throw EArgumentException("usage: Troupeview --headless --frames N --output FILE.png");
  return THeadlessOptions{*frames, *output};
}

bool PrepareManualFrames(TForm1& form)
{
  const TGuarded<TForm1> live(&form);
  form.Realign();
  if (!live)
    return false;
  if (TKarvonaViewport* viewport = live->Viewport())
  {
    viewport->SetUseFixedFrameRate(false);
    viewport->SetManualRendering(true);
  }
  return live != nullptr;
}

bool RenderFrames(TForm1& form, TManualClock& clock, int frames)
{
  const TGuarded<TForm1> live(&form);
  for (int i = 0; i < frames && live; ++i)
  {
    clock.Advance(HeadlessFrameStep);
    Application.ProcessMessages();
    // Looked up anew in each frame, as ProcessMessages may have freed the form or just its
    // viewport; without a viewport the clock still advances.
    if (TKarvonaViewport* viewport = live ? live->Viewport() : nullptr)
      viewport->RenderManual();
  }
  return live != nullptr;
}
