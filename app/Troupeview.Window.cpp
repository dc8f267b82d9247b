#include "app/Troupeview.Window.h"

#include "platform/fmx/Application.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MessageManager.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Encoding.h"
#include "platform/rtl/Exceptions.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace
{
// How often events are pumped and a finished frame presented.
constexpr unsigned PresentIntervalMs = 16;

[[noreturn]] void RaiseSdlError(const char* what)
{
  throw Exception(std::string(what) + ": " + SDL_GetError());
}

bool DrawsNowhere(const char* driver)
{
  return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

TShiftState ShiftOf(Uint16 mods, Uint32 buttons)
{
  TShiftState shift;
  if ((mods & KMOD_SHIFT) != 0)
    shift.Include(TShiftStateItem::ssShift);
  if ((mods & KMOD_ALT) != 0)
    shift.Include(TShiftStateItem::ssAlt);
  if ((mods & KMOD_CTRL) != 0)
    shift.Include(TShiftStateItem::ssCtrl);
  if ((buttons & SDL_BUTTON_LMASK) != 0)
    shift.Include(TShiftStateItem::ssLeft);
  if ((buttons & SDL_BUTTON_RMASK) != 0)
    shift.Include(TShiftStateItem::ssRight);
  if ((buttons & SDL_BUTTON_MMASK) != 0)
    shift.Include(TShiftStateItem::ssMiddle);
  return shift;
}

TShiftState CurrentShift()
{
  return ShiftOf(Uint16(SDL_GetModState()), SDL_GetMouseState(nullptr, nullptr));
}

bool ButtonOf(Uint8 sdlButton, TMouseButton& button)
{
  switch (sdlButton)
  {
  case SDL_BUTTON_LEFT: button = TMouseButton::mbLeft; return true;
  case SDL_BUTTON_RIGHT: button = TMouseButton::mbRight; return true;
  case SDL_BUTTON_MIDDLE: button = TMouseButton::mbMiddle; return true;
  default: return false;
  }
}

// The virtual key code of a key (the codes key events carry: letters and
// digits as their upper-case ASCII, the rest as the platform's numbers);
// 0 for keys without one.
uint16_t VirtualKeyOf(SDL_Keycode sym)
{
  if (sym >= SDLK_a && sym <= SDLK_z)
    return uint16_t('A' + (sym - SDLK_a));
  if (sym >= SDLK_0 && sym <= SDLK_9)
    return uint16_t('0' + (sym - SDLK_0));
  if (sym >= SDLK_F1 && sym <= SDLK_F12)
    return uint16_t(0x70 + (sym - SDLK_F1));
  // SDL numbers the keypad digits 1 to 9, then 0.
  if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
    return uint16_t(0x61 + (sym - SDLK_KP_1));
  switch (sym)
  {
  case SDLK_BACKSPACE: return 0x08;
  case SDLK_TAB: return 0x09;
  case SDLK_RETURN:
  case SDLK_KP_ENTER: return 0x0D;
  case SDLK_LSHIFT:
  case SDLK_RSHIFT: return 0x10;
  case SDLK_LCTRL:
  case SDLK_RCTRL: return 0x11;
  case SDLK_LALT:
  case SDLK_RALT: return 0x12;
  case SDLK_ESCAPE: return 0x1B;
  case SDLK_SPACE: return 0x20;
  case SDLK_PAGEUP: return 0x21;
  case SDLK_PAGEDOWN: return 0x22;
  case SDLK_END: return 0x23;
  case SDLK_HOME: return 0x24;
  case SDLK_LEFT: return 0x25;
  case SDLK_UP: return 0x26;
  case SDLK_RIGHT: return 0x27;
  case SDLK_DOWN: return 0x28;
  case SDLK_INSERT: return 0x2D;
  case SDLK_DELETE: return 0x2E;
  case SDLK_KP_0: return 0x60;
  case SDLK_KP_MULTIPLY: return 0x6A;
  case SDLK_KP_PLUS: return 0x6B;
  case SDLK_KP_MINUS: return 0x6D;
  case SDLK_KP_PERIOD: return 0x6E;
  case SDLK_KP_DIVIDE: return 0x6F;
  default: return 0;
  }
}

} // namespace

void TSdlDestroy::operator()(SDL_Window* window) const
{
  SDL_DestroyWindow(window);
}

void TSdlDestroy::operator()(SDL_Renderer* renderer) const
{
  SDL_DestroyRenderer(renderer);
}

void TSdlDestroy::operator()(SDL_Texture* texture) const
{
  SDL_DestroyTexture(texture);
}

TSdlVideo::TSdlVideo()
{
  // SDL would otherwise back the window's surface with a GL renderer of
  // its own, a second GL context beside the engine's.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    RaiseSdlError("SDL video");
}

TSdlVideo::~TSdlVideo()
{
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TFormWindow::TFormWindow(TForm& form) : FForm(&form)
{
  // When no display answers, SDL falls back to a driver that shows
  // nothing; the program would then run on without a window.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (DrawsNowhere(driver) && SDL_getenv("SDL_VIDEODRIVER") == nullptr)
    throw Exception(std::string("SDL video: no display could be opened (only the \"") + driver + "\" driver started)");
  FWindow.reset(SDL_CreateWindow(form.Caption().c_str(), form.Left(), form.Top(), form.ClientWidth(),
                                 form.ClientHeight(), SDL_WINDOW_SHOWN));
  if (!FWindow)
    RaiseSdlError("SDL window");
  FRenderer.reset(SDL_CreateRenderer(FWindow.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!FRenderer)
    RaiseSdlError("SDL renderer");
  FTexture.reset(SDL_CreateTexture(FRenderer.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   form.ClientWidth(), form.ClientHeight()));
  if (!FTexture)
    RaiseSdlError("SDL texture");
  // The announcement's listeners may raise: the members close what was opened.
  ReadDisplayRefreshRate();
  SDL_StartTextInput();
}

TFormWindow::~TFormWindow()
{
  FLifetime.End();
  SDL_StopTextInput();
}

void TFormWindow::ReadDisplayRefreshRate()
{
  FDisplayIndex = SDL_GetWindowDisplayIndex(FWindow.get());
  SDL_DisplayMode mode;
  const int rate = FDisplayIndex >= 0 && SDL_GetCurrentDisplayMode(FDisplayIndex, &mode) == 0 ? mode.refresh_rate : 0;
  SetDisplayRefreshRate(rate);
  TDisplayChangedMessage message;
  TMessageManager::DefaultManager().SendMessage(nullptr, message);
}

bool TFormWindow::PumpEvents()
{
  SDL_Event event;
  while (FForm && SDL_PollEvent(&event) != 0)
    if (!HandleEvent(event))
      return false;
  return FForm != nullptr;
}

bool TFormWindow::HandleEvent(const SDL_Event& event)
{
  // Each call into the form may free it, and each call into the form or the
  // display announcement may free this window: nothing of either is kept
  // across one.
  const TGuarded<TFormWindow> self(this);
  TForm* form = FForm;
  if (form == nullptr)
    return false;
  TMouseButton button{};
  switch (event.type)
  {
  case SDL_QUIT: return false;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
  {
    if (event.button.which == SDL_TOUCH_MOUSEID || !ButtonOf(event.button.button, button))
      break;
    TShiftState shift = CurrentShift();
    const auto x = float(event.button.x), y = float(event.button.y);
    if (event.type == SDL_MOUSEBUTTONDOWN)
    {
      if (event.button.clicks >= 2)
        shift.Include(TShiftStateItem::ssDouble);
      form->MouseDown(button, shift, x, y);
    }
    else
      form->MouseUp(button, shift, x, y);
    break;
  }
  case SDL_MOUSEMOTION:
    form->MouseMove(ShiftOf(Uint16(SDL_GetModState()), event.motion.state), float(event.motion.x),
                    float(event.motion.y));
    break;
  case SDL_MOUSEWHEEL:
  {
    // 120 a notch, positive away from the user.
    int delta = event.wheel.y * 120;
    if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
      delta = -delta;
    if (delta != 0)
      form->MouseWheel(CurrentShift(), delta);
    break;
  }
  case SDL_KEYDOWN:
  case SDL_KEYUP:
  {
    const bool down = event.type == SDL_KEYDOWN;
    if (event.key.keysym.sym == SDLK_LALT)
      SetLeftAltDown(down);
    // A key without a code still comes, as key 0; its character, if any,
    // follows as text input.
    uint16_t key = VirtualKeyOf(event.key.keysym.sym);
    char32_t keyChar = 0;
    const TShiftState shift = ShiftOf(event.key.keysym.mod, SDL_GetMouseState(nullptr, nullptr));
    if (down)
      form->KeyDown(key, keyChar, shift);
    else
      form->KeyUp(key, keyChar, shift);
    break;
  }
  case SDL_TEXTINPUT:
    for (char32_t ch : Utf8CodePoints(event.text.text))
    {
      if (!self || !FForm)
        break;
      uint16_t key = 0;
      form->KeyDown(key, ch, CurrentShift());
    }
    break;
  case SDL_WINDOWEVENT:
    switch (event.window.event)
    {
    case SDL_WINDOWEVENT_CLOSE: return false;
    case SDL_WINDOWEVENT_LEAVE: form->MouseLeave(); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: SetLeftAltDown((SDL_GetModState() & KMOD_LALT) != 0); break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Keys released elsewhere never come back as key-ups.
      SetLeftAltDown(false);
      form->Deactivate();
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: ReadDisplayRefreshRate(); break;
    case SDL_WINDOWEVENT_MOVED:
      if (SDL_GetWindowDisplayIndex(FWindow.get()) != FDisplayIndex)
        ReadDisplayRefreshRate();
      break;
    default: break;
    }
    break;
  default: break;
  }
  return self && FForm != nullptr;
}

bool TFormWindow::Present()
{
  if (!FForm)
    return false;
  // A paint handler may free the form, its canvas bitmap with it, or this
  // window.
  const TGuarded<TFormWindow> self(this);
  FForm->PaintRects();
  if (!self)
    return false;
  TForm* form = FForm;
  if (form == nullptr)
    return false;
  TBitmap& bitmap = form->CanvasBitmap();
  // The form's size may have changed since the last frame (by the game or
  // a handler): the window follows it.
  FitTo(bitmap.Width(), bitmap.Height());
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Read, data))
    return true;
  int textureWidth = 0, textureHeight = 0;
  SDL_QueryTexture(FTexture.get(), nullptr, nullptr, &textureWidth, &textureHeight);
  // Only what both hold is copied.
  const SDL_Rect shared{0, 0, std::min(textureWidth, data.Width), std::min(textureHeight, data.Height)};
  // The canvas is BGRA in memory, which is SDL's ARGB8888 on a little-endian host.
  if (shared.w > 0 && shared.h > 0)
    SDL_UpdateTexture(FTexture.get(), &shared, data.Data, data.Pitch);
  bitmap.Unmap(data);
  SDL_RenderClear(FRenderer.get());
  SDL_RenderCopy(FRenderer.get(), FTexture.get(), nullptr, nullptr);
  SDL_RenderPresent(FRenderer.get());
  return true;
}

void TFormWindow::FitTo(int width, int height)
{
  // SDL has no empty window or texture: an empty canvas leaves both as they are.
  if (width <= 0 || height <= 0)
    return;
  int textureWidth = 0, textureHeight = 0;
  SDL_QueryTexture(FTexture.get(), nullptr, nullptr, &textureWidth, &textureHeight);
  if (textureWidth == width && textureHeight == height)
    return;
  // Made first, so that a failure keeps the texture that fits the window.
  std::unique_ptr<SDL_Texture, TSdlDestroy> texture(
    SDL_CreateTexture(FRenderer.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height));
  if (!texture)
    RaiseSdlError("SDL texture");
  FTexture = std::move(texture);
  SDL_SetWindowSize(FWindow.get(), width, height);
}

void RunFormInWindow(TForm& form)
{
  // A resize handler of the layout may free the form: then nothing is shown.
  const TGuarded<TForm> live(&form);
  form.Realign();
  if (!live)
    return;
  TFormWindow window(form);
  TTimerService& timers = TTimerService::Instance();
  const TTimerHandle pump = timers.CreateTimer(PresentIntervalMs, [&window] {
    if (!window.PumpEvents() || !window.Present())
      Application.Terminate();
  });
  try
  {
    Application.Run();
  }
  catch (...)
  {
    timers.DestroyTimer(pump);
    throw;
  }
  timers.DestroyTimer(pump);
}
