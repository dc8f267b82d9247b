// Headless mode: the demo form rendered frame by frame on the manual clock,
// with no window and no display; the last frame is saved as PNG. The same
// frame count gives the same image.
#pragma once

#include <optional>
#include <string>
#include <vector>

class TForm1;
class TManualClock;

// Seconds the manual clock advances before each frame.
inline constexpr double HeadlessFrameStep = 1.0 / 60.0;

struct THeadlessOptions
{
  int Frames = 0;
  std::string Output;
};

// The command line after the program name: nullopt without "--headless";
// a malformed headless command line raises EArgumentException.
std::optional<THeadlessOptions> ParseHeadlessOptions(const std::vector<std::string>& args);

// Lays the form out and switches its viewport to manual frames; the timer
// thread stays off, so frames come only from RenderFrames. False when the
// form went meanwhile (a handler of its layout freed it).
bool PrepareManualFrames(TForm1& form);
// Renders frames: each advances the clock by HeadlessFrameStep, runs what
// is due on the main thread and renders through the viewport. A form that
// goes meanwhile (freed by a timer, a handler or the game) ends the frames:
// false, and nothing of it is touched after.
bool RenderFrames(TForm1& form, TManualClock& clock, int frames);
