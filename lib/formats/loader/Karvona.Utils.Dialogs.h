// The loading dialogs, headless: there is no window system to show them, so
// each keeps its contract in a form the engine and tests can drive. The
// report window writes to the debug log, the progress window runs its work
// at once, and the load-options editor is a pure mapping between options and
// the state of its controls.
#pragma once

#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"

#include <functional>
#include <string>
#include <vector>

class TLoggingForm
{
public:
  // Writes "<title>\r\n<message>" to the debug log as the window's text.
  // With reuse the one shared window takes it; otherwise a new window does.
  static void Open(const std::string& title, const std::string& message, bool reuse);
  // How many report windows have been opened (the shared one counts once).
  static int WindowCount();
};

class TProgressForm
{
public:
  const std::string& Text() const { return FText; }
  void SetText(std::string value) { FText = std::move(value); }

  // Runs proc on the calling thread at once. An exception is logged as
  // "<ERROR> <message>" and passed on, so callers do not carry on after a
  // failed load.
  static void Open(const std::string& text, const std::function<void(TProgressForm&)>& proc);

private:
  std::string FText;
};

// The controls of the load-options editor.
struct TLoadOptionsControls
{
  std::string Filename;
  // 0 "Unlimited", then 128, 256, 512, 1024, 2048, 4096 px.
  int TextureLimit = 0;
  bool ImportLights = false;
  bool ImportCameras = false;
  bool ImportAnimations = false;
  // 0 "No Caching", 1 "All Attributes", 2 "VertexPosition Only".
  int Caching = 0;
  bool CompressedCache = false;
  std::vector<std::string> AdditionalAnimations;
};

class TLoadOptionsForm
{
public:
  static const std::vector<std::string>& TextureLimitTexts();
  static const std::vector<std::string>& CachingTexts();
  // The controls as the editor opens on options: limits and additional
  // animations preselected from them.
  static TLoadOptionsControls ControlsFromOptions(const TKarvonaLoadOptions& options);
  // The options that confirmed controls give, starting from options.
  static TKarvonaLoadOptions OptionsFromControls(const TKarvonaLoadOptions& options,
                                                 const TLoadOptionsControls& controls);

  // The user edits the controls; returning true is "OK". Without "OK" (or
  // without an editor) the options come back unchanged. The answer starts
  // from the options as they were given: an editor that changes, replaces
  // or frees them meanwhile changes nothing of it.
  using TEditor = std::function<bool(TLoadOptionsControls& controls)>;
  static TKarvonaLoadOptions Execute(const TKarvonaLoadOptions& options, const TEditor& editor = {});
};
