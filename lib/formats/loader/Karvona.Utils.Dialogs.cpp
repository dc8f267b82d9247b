/*
 * Logs report texts, runs a load's work while a form carries its progress text, and translates
 * load options into editor control values and back. Execute chains the two translations: options
 * become controls, the editor changes them, and confirmed controls are laid over a copy of the
 * options. Both directions read kLimits, which ties a control index to its pixel limit. The window
 * counters are process-wide atomics shared by the calls that open reports.
 */
#include "lib/formats/loader/Karvona.Utils.Dialogs.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Threads.h"

#include <array>
#include <atomic>

namespace
{
std::atomic<int> GWindows{0};
std::atomic<bool> GSharedOpen{false};
// The index is the TextureLimit control value, so the order must match TextureLimitTexts; entry 0
// means no limit.
constexpr std::array<int, 7> kLimits = {0, 128, 256, 512, 1024, 2048, 4096};
} // namespace

void TLoggingForm::Open(const std::string& title, const std::string& message, bool reuse)
{
  // exchange returns the old value, so just the first reuse call counts. Two calls with reuse and
  // one without give a count of 2.
  if (!reuse || !GSharedOpen.exchange(true))
    ++GWindows;
  Log.d(title + "\r\n" + message);
}

int TLoggingForm::WindowCount()
{
  return GWindows.load();
}

void TProgressForm::Open(const std::string& text, const std::function<void(TProgressForm&)>& proc)
{
  TProgressForm form;
  form.SetText(text);
  // An empty proc skips the work and goes straight to "Done".
  if (proc)
  {
    try
    {
      // The form is this call's own: nothing of it can go meanwhile.
      if (!FireEvent({}, proc, form))
        return;
    }
    catch (const Exception& e)
    {
      Log.d("<ERROR> " + e.Message());
      // A bare throw passes on the same object, so callers still see its own type.
      throw;
    }
    catch (const std::exception& e)
    {
      Log.d(std::string("<ERROR> ") + e.what());
      throw;
    }
  }
  form.SetText("Done");
}

const std::vector<std::string>& TLoadOptionsForm::TextureLimitTexts()
{
  static const std::vector<std::string> texts = {"Unlimited",      "128 x 128 px",   "256 x 256 px",  "512 x 512 px",
                                                 "1024 x 1024 px", "2048 x 2048 px", "4096 x 4096 px"};
  return texts;
}

const std::vector<std::string>& TLoadOptionsForm::CachingTexts()
{
  static const std::vector<std::string> texts = {"No Caching", "All Attributes", "VertexPosition Only"};
  return texts;
}

TLoadOptionsControls TLoadOptionsForm::ControlsFromOptions(const TKarvonaLoadOptions& options)
{
  TLoadOptionsControls c;
  c.Filename = options.FileInfo.PathOrUID;
  // A limit is preselected when both sides equal the same entry: 512 x 512 gives index 3, while
  // 512 x 256 keeps the default 0.
  for (size_t i = 1; i < kLimits.size(); ++i)
    if (options.TextureLimits.X == kLimits[i] && options.TextureLimits.Y == kLimits[i])
      c.TextureLimit = static_cast<int>(i);
  c.ImportLights = options.ImportLights;
  c.ImportCameras = options.ImportCameras;
  c.ImportAnimations = options.ImportAnimations;
  // AllAttributes wins when both flags are set.
  if (options.Caching.Contains(TAnimationCachingFlag::AllAttributes))
    c.Caching = 1;
  else if (options.Caching.Contains(TAnimationCachingFlag::VertexPosition))
    c.Caching = 2;
  c.CompressedCache = options.Caching.Contains(TAnimationCachingFlag::Compressed);
  c.AdditionalAnimations = options.AdditionalAnimations;
  return c;
}

TKarvonaLoadOptions TLoadOptionsForm::OptionsFromControls(const TKarvonaLoadOptions& options,
                                                          const TLoadOptionsControls& c)
{
  TKarvonaLoadOptions result = options;
  // An index outside the table means no limit: 4 gives 1024, while -1 or 7 gives 0.
  const int n = c.TextureLimit > 0 && c.TextureLimit < static_cast<int>(kLimits.size())
                  ? kLimits[static_cast<size_t>(c.TextureLimit)]
                  : 0;
  result.TextureLimits = TPoint{n, n};
  result.ImportLights = c.ImportLights;
  result.ImportCameras = c.ImportCameras;
  result.ImportAnimations = c.ImportAnimations;
  const bool compressed = c.CompressedCache;
  switch (c.Caching)
  {
    case 1:
      result.Caching = compressed ? TAnimationCachingFlags{TAnimationCachingFlag::AllAttributes,
                                                            TAnimationCachingFlag::Compressed}
                                  : TAnimationCachingFlags{TAnimationCachingFlag::AllAttributes};
      break;
    case 2:
      result.Caching = compressed ? TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition,
                                                            TAnimationCachingFlag::Compressed}
                                  : TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition};
      break;
    default:
      // Compressed is kept even without caching, so the check box survives a round trip through
      // ControlsFromOptions.
      result.Caching = compressed ? TAnimationCachingFlags{TAnimationCachingFlag::Compressed} : TAnimationCachingFlags{};
  }
  if (c.ImportAnimations)
    result.AdditionalAnimations = c.AdditionalAnimations;
  return result;
}

TKarvonaLoadOptions TLoadOptionsForm::Execute(const TKarvonaLoadOptions& options, const TEditor& editor)
{
  // The editor is a game's code: it may replace or free the options given,
  // so the call works on its own copy of them.
  const TKarvonaLoadOptions given = options;
  TLoadOptionsControls controls = ControlsFromOptions(given);
  // Edits made before a refusal are dropped with the controls.
  if (const auto [fired, confirmed] = FireEventFor({}, false, editor, controls); !fired || !confirmed)
    return given;
  return OptionsFromControls(given, controls);
}
