// The window host's input on a virtual X display: every kind of SDL event
// the host forwards, pushed into SDL's event queue, reaches the form (and
// through the viewport the 3D control under the pointer), and the viewport
// holds the refresh rate SDL reports for the window's display; the window
// follows the form's size; a form that goes, a handler that frees the window,
// and a constructor that raises, leave nothing of the window. Each test
// runs itself again on a display of its own; without Xvfb it reports
// itself skipped.
#include "app/Troupeview.Window.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Cube.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MessageManager.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

void PushButton(SDL_Window* window, Uint32 type, float x, float y, Uint8 clicks = 1)
{
  SDL_Event event{};
  event.type = type;
  event.button.windowID = SDL_GetWindowID(window);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = clicks;
  event.button.x = int(x);
  event.button.y = int(y);
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

bool OnVirtualDisplay()
{
  return std::getenv(OnDisplay) != nullptr;
}

// The launching run: runs the current test again on a virtual display, or
// skips it without Xvfb.
void RunThisTestOnVirtualDisplay()
{
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Xvfb is not installed";
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  EXPECT_EQ(RunOnVirtualDisplay(std::string(test->test_suite_name()) + "." + test->name()), 0);
}

// The GL context the viewport renders with, for one run on the display.
struct TGLSession
{
  TGLSession() { StartKarvonaContextOpenGL(); }
  ~TGLSession() { StopKarvonaContextOpenGL(); }
  TGLSession(const TGLSession&) = delete;
  TGLSession& operator=(const TGLSession&) = delete;
};

// A form in a window on the virtual display: a 128 x 128 viewport with cube
// A on the left and cube B on the right; the cubes' clicks, double clicks,
// hover and wheel, and the viewport's keys, are noted in Log. B uses the
// wheel. Events are pushed into SDL's queue and handled at once.
class WindowScene
{
public:
  WindowScene() : Clock(std::make_shared<TManualClock>())
  {
    TTimerService::Instance().SetClock(Clock);
    Form.reset(new TForm(nullptr));
    Form->SetCaption("WindowInput");
    View = new TKarvonaViewport(Form.get());
    View->SetUseFixedFrameRate(false);
    View->SetRendererType(TRendererType::LegacyRenderer);
    Form->SetClientSize(128, 128);
    View->OnKeyDown = [this](TObject*, uint16_t& key, char32_t& keyChar, TShiftState) {
      Log.push_back("view keydown " + std::to_string(key) + " " + std::to_string(int(keyChar)));
    };
    View->OnKeyUp = [this](TObject*, uint16_t& key, char32_t&, TShiftState) {
      Log.push_back("view keyup " + std::to_string(key));
    };
    A = AddCube("A", {-3, 0, 0});
    B = AddCube("B", {3, 0, 0});
    Window = std::make_unique<TFormWindow>(*Form);
    // The first frame leaves the camera matrices that picking reads; the
    // window's own start-up events are handled before the test's.
    Window->Present();
    Window->PumpEvents();
    PA = View->LocalToScreen(View->WorldToScreen({-3, 0, 0}));
    PB = View->LocalToScreen(View->WorldToScreen({3, 0, 0}));
  }
  ~WindowScene()
  {
    Window.reset();
    Form.reset();
    TTimerService::Instance().SetClock(nullptr);
  }

  void Send(SDL_Event event)
  {
    event.common.timestamp = SDL_GetTicks();
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    EXPECT_TRUE(Window->PumpEvents());
  }
  void Click(TPointF p, Uint8 clicks = 1)
  {
    PushButton(Window->Window(), SDL_MOUSEBUTTONDOWN, p.X, p.Y, clicks);
    PushButton(Window->Window(), SDL_MOUSEBUTTONUP, p.X, p.Y, clicks);
    EXPECT_TRUE(Window->PumpEvents());
  }
  void Motion(TPointF p)
  {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(Window->Window());
    event.motion.x = int(p.X);
    event.motion.y = int(p.Y);
    Send(event);
  }
  void Wheel(int notches)
  {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = SDL_GetWindowID(Window->Window());
    event.wheel.y = notches;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    Send(event);
  }
  void Key(Uint32 type, SDL_Keycode sym)
  {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(Window->Window());
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    Send(event);
  }
  void Text(const char* utf8)
  {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(Window->Window());
    std::snprintf(event.text.text, sizeof event.text.text, "%s", utf8);
    Send(event);
  }
  void WindowEvent(SDL_WindowEventID id)
  {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(Window->Window());
    event.window.event = Uint8(id);
    Send(event);
  }
  // Gives the viewport the keys: a click on empty space.
  void FocusViewport() { Click(Empty); }

  std::shared_ptr<TManualClock> Clock;
  TObjectPtr<TForm> Form;
  TKarvonaViewport* View = nullptr;
  std::unique_ptr<TFormWindow> Window;
  TKarvonaCube* A = nullptr;
  TKarvonaCube* B = nullptr;
  TPointF PA, PB;
  const TPointF Empty{2, 2};
  std::vector<std::string> Log;

private:
  TKarvonaCube* AddCube(const std::string& name, const TPoint3D& position)
  {
    auto* cube = new TKarvonaCube(Form.get());
    cube->SetHitTest(true);
    cube->SetSize(2, 2, 2);
    cube->Position().SetPoint(position);
    cube->SetParent(View);
    auto note = [this, name](const std::string& what) { Log.push_back(name + " " + what); };
    cube->OnClick = [note](TObject*) { note("click"); };
    cube->OnDblClick = [note](TObject*) { note("dblclick"); };
    cube->OnMouseEnter = [note](TObject*) { note("enter"); };
    cube->OnMouseLeave = [note](TObject*) { note("leave"); };
    cube->OnMouseWheel = [note, name](TObject*, TShiftState, int delta, bool& handled) {
      note("wheel " + std::to_string(delta));
      handled = name == "B";
    };
    return cube;
  }
};
} // namespace

TEST(WindowInput, AClickReachesTheCubeAndTheViewportHoldsTheDisplaysRate)
{
  if (!OnVirtualDisplay())
    return RunThisTestOnVirtualDisplay();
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

TEST(WindowInput, EachForwardedEventReachesTheForm)
{
  if (!OnVirtualDisplay())
    return RunThisTestOnVirtualDisplay();
  TGLSession gl;
  using Steps = std::function<void(WindowScene&)>;
  struct Case
  {
    const char* name;
    Steps steps;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
    {"motion onto A, then B", [](WindowScene& t) { t.Motion(t.PA); t.Motion(t.PB); },
     {"A enter", "A leave", "B enter"}},
    {"the pointer leaves the window", [](WindowScene& t) { t.Motion(t.PA); t.WindowEvent(SDL_WINDOWEVENT_LEAVE); },
     {"A enter", "A leave"}},
    {"a wheel notch over B, two back", [](WindowScene& t) { t.Motion(t.PB); t.Wheel(1); t.Wheel(-2); },
     {"B enter", "B wheel 120", "B wheel -240"}},
    {"a letter and keypad Enter",
     [](WindowScene& t) {
       t.FocusViewport();
       t.Key(SDL_KEYDOWN, SDLK_g); t.Key(SDL_KEYUP, SDLK_g);
       t.Key(SDL_KEYDOWN, SDLK_KP_ENTER); t.Key(SDL_KEYUP, SDLK_KP_ENTER);
     },
     {"view keydown 71 0", "view keyup 71", "view keydown 13 0", "view keyup 13"}},
    {"keypad digits and a key without a code",
     [](WindowScene& t) {
       t.FocusViewport();
       t.Key(SDL_KEYDOWN, SDLK_KP_0); t.Key(SDL_KEYDOWN, SDLK_KP_7);
       t.Key(SDL_KEYDOWN, SDLK_CAPSLOCK); t.Key(SDL_KEYUP, SDLK_CAPSLOCK);
     },
     {"view keydown 96 0", "view keydown 103 0", "view keydown 0 0", "view keyup 0"}},
    {"keypad operators and point",
     [](WindowScene& t) {
       t.FocusViewport();
       for (SDL_Keycode key : {SDLK_KP_MULTIPLY, SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_KP_PERIOD, SDLK_KP_DIVIDE})
         t.Key(SDL_KEYDOWN, key);
     },
     {"view keydown 106 0", "view keydown 107 0", "view keydown 109 0", "view keydown 110 0",
      "view keydown 111 0"}},
    {"typed text beyond ASCII", [](WindowScene& t) { t.FocusViewport(); t.Text("\xC3\xA9\xE2\x82\xAC"); },
     {"view keydown 0 233", "view keydown 0 8364"}},
    {"the window loses the focus mid-press: no click",
     [](WindowScene& t) {
       PushButton(t.Window->Window(), SDL_MOUSEBUTTONDOWN, t.PA.X, t.PA.Y);
       EXPECT_TRUE(t.Window->PumpEvents());
       t.WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
       PushButton(t.Window->Window(), SDL_MOUSEBUTTONUP, t.PA.X, t.PA.Y);
       EXPECT_TRUE(t.Window->PumpEvents());
     },
     {}},
    // A second apart, only SDL's count pairs the presses; its third
    // press still starts a new pair.
    {"a triple click",
     [](WindowScene& t) {
       t.Click(t.PA, 1); t.Clock->Advance(1);
       t.Click(t.PA, 2); t.Clock->Advance(1);
       t.Click(t.PA, 3);
     },
     {"A click", "A dblclick", "A click"}},
    // SDL counts a second press within its own, wider radius as a double
    // click: the form's distance still decides.
    {"two quick presses 25 pixels apart, on A and on B",
     [](WindowScene& t) {
       // B moves beside A, its centre 25 pixels right of A's (the camera
       // looks straight at the cubes' plane).
       const float pixelsPerUnit = (t.PB.X - t.PA.X) / 6;
       t.B->Position().SetPoint({-3 + 25 / pixelsPerUnit, 0, 0});
       const TPointF a{std::floor(t.PA.X), std::floor(t.PA.Y)}, b{a.X + 25, a.Y};
       ASSERT_EQ(t.View->ObjectAtPoint3D(a), static_cast<IControl*>(t.A));
       ASSERT_EQ(t.View->ObjectAtPoint3D(b), static_cast<IControl*>(t.B));
       t.Click(a, 1);
       t.Click(b, 2);
     },
     {"A click", "B click"}},
    {"two quick presses on one point",
     [](WindowScene& t) { t.Click(t.PA, 1); t.Click(t.PA, 2); },
     {"A click", "A dblclick"}},
    {"left Alt down and up, as the design-time hit test sees them",
     [](WindowScene& t) {
       t.View->SetDesigning(true, false);
       const TPointF centre{64, 64};
       const auto hit = [&t, centre] { t.Log.push_back(t.Form->ObjectAtPoint(centre) == t.View ? "hit" : "no hit"); };
       hit();
       t.Key(SDL_KEYDOWN, SDLK_LALT);
       hit();
       t.Key(SDL_KEYUP, SDLK_LALT);
       hit();
       t.View->SetDesigning(false, false);
     },
     {"hit", "no hit", "hit"}},
    {"a display change reads the rate again",
     [](WindowScene& t) {
       // A rate no display has, announced: the change must replace it.
       constexpr int Unread = 7;
       SetDisplayRefreshRate(Unread);
       TDisplayChangedMessage announced;
       TMessageManager::DefaultManager().SendMessage(nullptr, announced);
       ASSERT_EQ(t.View->Diagnostics().DisplayRefreshRate, Unread);
       t.WindowEvent(SDL_WINDOWEVENT_DISPLAY_CHANGED);
       SDL_DisplayMode mode;
       ASSERT_EQ(SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(t.Window->Window()), &mode), 0) << SDL_GetError();
       ASSERT_NE(mode.refresh_rate, Unread);
       t.Log.push_back(t.View->Diagnostics().DisplayRefreshRate == mode.refresh_rate ? "rate read" : "rate kept");
     },
     {"rate read"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    WindowScene scene;
    c.steps(scene);
    EXPECT_EQ(scene.Log, c.expected);
    SetLeftAltDown(false);
  }
}

// The form freed while the window shows it, by a timer between pumps or by
// a handler within one: the loop ends, no later event or paint reaches the
// form, and the window closes.
TEST(WindowLifetime, TheLoopEndsOnAFormThatGoesWhoeverFreesIt)
{
  if (!OnVirtualDisplay())
    return RunThisTestOnVirtualDisplay();
  struct Case
  {
    const char* name;
    std::function<void(TForm&, TControl&)> arrange;
  };
  const Case cases[] = {
    {"a timer the form owns",
     [](TForm& form, TControl&) {
       auto* timer = new TTimer(&form);
       timer->SetInterval(1);
       timer->SetOnTimer([&form](TObject*) { form.Free(); });
     }},
    {"a press, with motion queued after it",
     [](TForm& form, TControl& control) {
       control.OnMouseDown = [&form](TObject*, TMouseButton, TShiftState, float, float) { form.Free(); };
       control.OnMouseMove = [](TObject*, TShiftState, float, float) { ADD_FAILURE() << "motion after the free"; };
     }},
    {"a paint handler", [](TForm& form, TControl& control) {
       control.OnPaint = [&form](TObject*, TCanvas&, const TRectF&) { form.Free(); };
     }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto* form = new TForm(nullptr);
    const TGuarded<TForm> live(form);
    form->SetClientSize(64, 64);
    auto* control = new TControl(form);
    control->SetParent(form);
    control->SetBounds(0, 0, 64, 64);
    c.arrange(*form, *control);
    // Pushed once, when the window is up. A form its handler left (the
    // call-out switch may stand in for that handler) is freed after as many
    // more turns of the loop as no handler needs, so that the loop ends.
    bool pushed = false, outlived = false;
    int turns = 0;
    TTimerService& timers = TTimerService::Instance();
    const TTimerHandle push = timers.CreateTimer(1, [&pushed, &outlived, &turns, &live] {
      if (std::exchange(pushed, true))
      {
        if (++turns == 1000 && live)
        {
          outlived = true;
          live->Free();
        }
        return;
      }
      SDL_Event event{};
      event.type = SDL_MOUSEBUTTONDOWN;
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = SDL_PRESSED;
      event.button.clicks = 1;
      event.button.x = event.button.y = 8;
      SDL_PushEvent(&event);
      event = {};
      event.type = SDL_MOUSEMOTION;
      event.motion.x = event.motion.y = 9;
      SDL_PushEvent(&event);
    });
    RunFormInWindow(*form);
    timers.DestroyTimer(push);
    EXPECT_FALSE(live);
    EXPECT_FALSE(outlived) << "the form outlived its handler";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    if (TForm* left = live)
      left->Free();
  }
}

// A listener of the window's display announcement that raises: the
// constructor closes the window, the renderer and its start of SDL video.
TEST(WindowLifetime, AConstructorThatRaisesClosesWhatItOpened)
{
  if (!OnVirtualDisplay())
    return RunThisTestOnVirtualDisplay();
  struct Case
  {
    const char* name;
    // SDL video started by another user too, which keeps it.
    bool videoHeldElsewhere;
  };
  const Case cases[] = {{"video started by the window alone", false}, {"video held elsewhere too", true}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    if (c.videoHeldElsewhere)
    {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    Uint32 windowId = 0;
    TMessageManager& messages = TMessageManager::DefaultManager();
    const int listener = messages.SubscribeToMessage<TDisplayChangedMessage>([&windowId](TObject*, const TMessage&) {
      // The window is up: its showing is the one window event queued.
      SDL_Event shown;
      if (SDL_PeepEvents(&shown, 1, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) == 1)
        windowId = shown.window.windowID;
      throw Exception("the listener raises");
    });
    TObjectPtr<TForm> form(new TForm(nullptr));
    form->SetClientSize(64, 64);
    EXPECT_THROW(TFormWindow window(*form), Exception);
    messages.Unsubscribe<TDisplayChangedMessage>(listener);
    if (c.videoHeldElsewhere)
    {
      ASSERT_NE(windowId, 0u);
      EXPECT_EQ(SDL_GetWindowFromID(windowId), nullptr);
      EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  }
}

namespace
{
// A form on the virtual display: a focusable control fills it and paints a
// blue square at its top left and a red one at its bottom right, on the
// form's white.
struct TShownForm
{
  TShownForm()
  {
    Form->SetClientSize(128, 128);
    Control = new TControl(Form.get());
    Control->SetParent(Form.get());
    Control->SetAlign(TAlignLayout::Client);
    Control->SetCanFocus(true);
    Control->OnPaint = [](TObject*, TCanvas& canvas, const TRectF& rect) {
      canvas.SetFillColor(0xFF0000FF);
      canvas.FillRect({rect.Left, rect.Top, rect.Left + 16, rect.Top + 16}, 1);
      canvas.SetFillColor(0xFFFF0000);
      canvas.FillRect({rect.Right - 16, rect.Bottom - 16, rect.Right, rect.Bottom}, 1);
    };
    Window = std::make_unique<TFormWindow>(*Form);
    EXPECT_TRUE(Window->Present());
    EXPECT_TRUE(Window->PumpEvents());
  }

  // The window's image as shown, each pixel as 0xRRGGBB.
  std::vector<uint32_t> Shown(int& width, int& height) const
  {
    SDL_Renderer* renderer = SDL_GetRenderer(Window->Window());
    EXPECT_EQ(SDL_GetRendererOutputSize(renderer, &width, &height), 0) << SDL_GetError();
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4), 0)
      << SDL_GetError();
    for (uint32_t& pixel : pixels)
      pixel &= 0xFFFFFF;
    return pixels;
  }
  // The form's canvas, each pixel as 0xRRGGBB.
  std::vector<uint32_t> Canvas() const
  {
    TBitmap& bitmap = Form->CanvasBitmap();
    std::vector<uint32_t> pixels;
    TBitmapData data;
    if (!bitmap.Map(TMapAccess::Read, data))
      return pixels;
    for (int y = 0; y < data.Height; ++y)
      for (int x = 0; x < data.Width; ++x)
        pixels.push_back(data.GetPixel(x, y) & 0xFFFFFF);
    bitmap.Unmap(data);
    return pixels;
  }

  void Press(int x, int y) const
  {
    PushButton(Window->Window(), SDL_MOUSEBUTTONDOWN, float(x), float(y));
    PushButton(Window->Window(), SDL_MOUSEBUTTONUP, float(x), float(y));
  }

  TObjectPtr<TForm> Form{new TForm(nullptr)};
  TControl* Control = nullptr;
  std::unique_ptr<TFormWindow> Window;
};
} // namespace

// The form's client size changed while the window shows it, by the game
// or by a handler: the next frame shows the form at its new size, in a
// window of that size.
TEST(WindowResize, TheWindowShowsTheFormAtTheSizeItHasNow)
{
  if (!OnVirtualDisplay())
    return RunThisTestOnVirtualDisplay();
  struct Case
  {
    const char* name;
    // Each size in turn, a frame after each.
    std::vector<std::pair<int, int>> sizes;
    bool byHandler;
  };
  const Case cases[] = {
    {"smaller", {{64, 40}}, false},
    {"larger", {{300, 200}}, false},
    {"larger, then smaller than at first", {{256, 160}, {48, 96}}, false},
    {"narrower and taller", {{40, 200}}, false},
    {"smaller, by a press handler", {{72, 56}}, true},
    {"larger, by a press handler", {{200, 240}}, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TShownForm shown;
    for (const auto& [width, height] : c.sizes)
    {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      if (c.byHandler)
      {
        shown.Control->OnMouseDown = [&shown, width = width, height = height](TObject*, TMouseButton, TShiftState,
                                                                              float, float) {
          shown.Form->SetClientSize(width, height);
        };
        shown.Press(4, 4);
        EXPECT_TRUE(shown.Window->PumpEvents());
        shown.Control->OnMouseDown = nullptr;
      }
      else
        shown.Form->SetClientSize(width, height);
      ASSERT_EQ(shown.Form->ClientWidth(), width);
      EXPECT_TRUE(shown.Window->Present());
      EXPECT_TRUE(shown.Window->PumpEvents());
      int windowWidth = 0, windowHeight = 0;
      SDL_GetWindowSize(shown.Window->Window(), &windowWidth, &windowHeight);
      EXPECT_EQ(windowWidth, width);
      EXPECT_EQ(windowHeight, height);
      int shownWidth = 0, shownHeight = 0;
      const std::vector<uint32_t> image = shown.Shown(shownWidth, shownHeight);
      ASSERT_EQ(shownWidth, width);
      ASSERT_EQ(shownHeight, height);
      const std::vector<uint32_t> canvas = shown.Canvas();
      ASSERT_EQ(canvas.size(), image.size());
      // The squares at the new corners: the form as painted, not scaled.
      EXPECT_EQ(image.front(), 0x0000FFu);
      EXPECT_EQ(image.back(), 0xFF0000u);
      EXPECT_EQ(image[size_t(width) * size_t(height / 2) + size_t(width / 2)], 0xFFFFFFu);
      EXPECT_TRUE(image == canvas);
    }
  }
}

// A handler the window's work reaches frees the window itself (a listener
// of its display announcement, a handler of the form's input or paint):
// its work stops there, and nothing queued after reaches the form.
TEST(WindowLifetime, AHandlerThatFreesTheWindowEndsItsWork)
{
  if (!OnVirtualDisplay())
    return RunThisTestOnVirtualDisplay();
  struct Case
  {
    const char* name;
    // Arranges the free and the events; true when the window's work
    // should end in PumpEvents, false when in Present.
    std::function<bool(TShownForm&)> arrange;
  };
  TMessageManager& messages = TMessageManager::DefaultManager();
  const auto windowEvent = [](TShownForm& t, SDL_WindowEventID id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(t.Window->Window());
    event.window.event = Uint8(id);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  };
  const Case cases[] = {
    {"a display-change listener, on the display's change",
     [&](TShownForm& t) {
       windowEvent(t, SDL_WINDOWEVENT_DISPLAY_CHANGED);
       return true;
     }},
    {"a press handler",
     [](TShownForm& t) {
       t.Control->OnMouseDown = [&t](TObject*, TMouseButton, TShiftState, float, float) { t.Window.reset(); };
       t.Press(4, 4);
       return true;
     }},
    {"a key handler, at typed text's first character",
     [](TShownForm& t) {
       t.Press(4, 4);
       EXPECT_TRUE(t.Window->PumpEvents());
       EXPECT_EQ(t.Form->Focused(), t.Control);
       int keys = 0;
       t.Control->OnKeyDown = [&t, keys](TObject*, uint16_t&, char32_t&, TShiftState) mutable {
         EXPECT_EQ(++keys, 1) << "a character after the window went";
         t.Window.reset();
       };
       SDL_Event event{};
       event.type = SDL_TEXTINPUT;
       event.text.windowID = SDL_GetWindowID(t.Window->Window());
       std::snprintf(event.text.text, sizeof event.text.text, "%s", "ab");
       EXPECT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
       return true;
     }},
    {"a paint handler",
     [](TShownForm& t) {
       t.Control->OnPaint = [&t](TObject*, TCanvas&, const TRectF&) { t.Window.reset(); };
       return false;
     }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TShownForm shown;
    // Only the display announcement's listener frees it there.
    bool announcing = false;
    const int listener = messages.SubscribeToMessage<TDisplayChangedMessage>([&](TObject*, const TMessage&) {
      if (announcing)
        shown.Window.reset();
    });
    const bool inPump = c.arrange(shown);
    announcing = true;
    // Motion queued after the free must not reach the form.
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(shown.Window->Window());
    motion.motion.x = motion.motion.y = 9;
    ASSERT_EQ(SDL_PushEvent(&motion), 1) << SDL_GetError();
    shown.Control->OnMouseMove = [](TObject*, TShiftState, float, float) { ADD_FAILURE() << "motion after the free"; };
    TFormWindow* window = shown.Window.get();
    EXPECT_FALSE(inPump ? window->PumpEvents() : window->Present());
    messages.Unsubscribe<TDisplayChangedMessage>(listener);
    EXPECT_TRUE(shown.Window == nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
}
