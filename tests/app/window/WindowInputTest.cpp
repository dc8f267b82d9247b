// The window host's input on a virtual X display: a click pushed into SDL's
// event queue reaches the 3D control under it, and the viewport holds the
// refresh rate SDL reports for the window's display. The test runs itself
// again on a display of its own; without Xvfb it reports itself skipped.
#include "app/Troupeview.Window.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Cube.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MessageManager.h"
#include "platform/fmx/Timer.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
constexpr const char* OnDisplay = "KARVONA_WINDOW_INPUT_ON_DISPLAY";

// Runs this test program again, only the named test, on a virtual display;
// its exit status.
int RunOnVirtualDisplay(const std::string& test)
{
  const auto quote = [](const std::string& text) { return "'" + text + "'"; };
  std::string environment = "env " + quote(std::string(OnDisplay) + "=1");
  // Sanitizer builds preload their run-time into GL tests: the program gets
  // it, the X server does not (its leak check would fail).
  if (const char* preload = std::getenv("LD_PRELOAD"); preload != nullptr && *preload != '\0')
  {
    const char* options = std::getenv("LSAN_OPTIONS");
    environment += " " + quote(std::string("LD_PRELOAD=") + preload) + " " +
                   quote("LSAN_OPTIONS=" + std::string(options != nullptr && *options != '\0' ? options : "") +
                         (options != nullptr && *options != '\0' ? ":" : "") + "suppressions=" +
                         KARVONA_SOURCE_DIR + "/tools/sanitizers/window-leaks.supp");
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "env -u WAYLAND_DISPLAY -u LD_PRELOAD " +
                              quote(std::string(KARVONA_SOURCE_DIR) + "/tools/virtual-display.sh") + " " +
                              environment + " " + quote(self) + " " + quote("--gtest_filter=" + test);
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PushButton(SDL_Window* window, Uint32 type, float x, float y)
{
  SDL_Event event{};
  event.type = type;
  event.button.windowID = SDL_GetWindowID(window);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = int(x);
  event.button.y = int(y);
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}
} // namespace

TEST(WindowInput, AClickReachesTheCubeAndTheViewportHoldsTheDisplaysRate)
{
  if (std::getenv(OnDisplay) == nullptr)
  {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EQ(RunOnVirtualDisplay("WindowInput.AClickReachesTheCubeAndTheViewportHoldsTheDisplaysRate"), 0);
    return;
  }
  StartKarvonaContextOpenGL();
  TTimerService::Instance().SetClock(std::make_shared<TManualClock>());
  {
    // A rate no display has: the window must replace it with its own.
    constexpr int Unread = 7;
    SetDisplayRefreshRate(Unread);
    TObjectPtr<TForm> form(new TForm(nullptr));
    form->SetCaption("WindowInput");
    auto* view = new TKarvonaViewport(form.get());
    ASSERT_EQ(view->Diagnostics().DisplayRefreshRate, Unread);
    view->SetUseFixedFrameRate(false);
    view->SetRendererType(TRendererType::LegacyRenderer);
    form->SetClientSize(128, 128);
    auto* cube = new TKarvonaCube(form.get());
    cube->SetHitTest(true);
    cube->SetSize(4, 4, 4);
    cube->SetParent(view);
    int clicks = 0;
    cube->OnClick = [&](TObject* sender) {
      EXPECT_EQ(sender, cube);
      ++clicks;
    };

    TFormWindow window(*form);
    // The first frame leaves the camera matrices that picking reads.
    window.Present();
    const TPointF at = view->LocalToScreen(view->WorldToScreen({0, 0, 0}));
    PushButton(window.Window(), SDL_MOUSEBUTTONDOWN, at.X, at.Y);
    PushButton(window.Window(), SDL_MOUSEBUTTONUP, at.X, at.Y);
    EXPECT_TRUE(window.PumpEvents());
    EXPECT_EQ(clicks, 1);

    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window.Window()), &mode), 0) << SDL_GetError();
    ASSERT_NE(mode.refresh_rate, Unread);
    EXPECT_EQ(view->Diagnostics().DisplayRefreshRate, mode.refresh_rate);

    // A 50 Hz display paces a 60 Hz viewport with VSync at 20 ms a frame.
    view->SetVSync(true);
    SetDisplayRefreshRate(50);
    TDisplayChangedMessage changed;
    TMessageManager::DefaultManager().SendMessage(nullptr, changed);
    EXPECT_EQ(view->Diagnostics().DisplayRefreshRate, 50);
    EXPECT_EQ(view->FrameRateStep(), 20);
    SetDisplayRefreshRate(0);
  }
  TTimerService::Instance().SetClock(nullptr);
  StopKarvonaContextOpenGL();
}
