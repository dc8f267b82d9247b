// The window host: shows a form's canvas bitmap in a real SDL window
// captioned with the form's caption, sized to the form's client area as it
// stands at each frame (the user cannot resize it), and feeds its input to
// the form. Rendering never needs the window: the scene renders through the
// one surfaceless GL context into the form's bitmap, and SDL's software
// renderer only presents that bitmap, so no second GL context exists.
//
// Input: mouse buttons (SDL's click count helps the form tell double
// clicks), motion, wheel, keys (keypad keys with the numpad codes, keys
// without a code as 0) and typed text go to the form, which routes them to
// its controls (the viewport hands them on to its 3D controls). The left Alt
// key's state and the display's refresh rate go to the platform's settings;
// a display change is announced with TDisplayChangedMessage.
#pragma once

#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <memory>

class TForm;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
union SDL_Event;

// Destroys what the window host made of SDL.
struct TSdlDestroy
{
  void operator()(SDL_Window* window) const;
  void operator()(SDL_Renderer* renderer) const;
  void operator()(SDL_Texture* texture) const;
};

// SDL's video subsystem, started with the software-only hints, for as long
// as the object lives.
class TSdlVideo
{
public:
  TSdlVideo();
  ~TSdlVideo();
  TSdlVideo(const TSdlVideo&) = delete;
  TSdlVideo& operator=(const TSdlVideo&) = delete;
};

// The form may be freed while the window shows it (by a timer, a handler or
// the game): the window then ends its work on it, and PumpEvents and
// Present answer false. So they do when a handler they reach (the form's, or
// a listener of the display announcement) frees the window itself: its work
// stops there.
class TFormWindow
{
public:
  // Opens the window and reads its display's refresh rate. Raises
  // Exception when SDL or the window cannot be set up, and when a listener
  // of the display change raises; what was opened is closed again.
  explicit TFormWindow(TForm& form);
  ~TFormWindow();
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  // Handles pending events; false once the window was closed or the form
  // went.
  bool PumpEvents();
  // Handles one event; false when it closes the window or the form went.
  bool HandleEvent(const SDL_Event& event);
  // Paints the form (the viewport draws its latest frame) and shows it at
  // the form's size, resizing the window when the form's size changed;
  // false once the form went. Raises Exception when SDL cannot make the
  // texture of the new size.
  bool Present();
  // Stores the refresh rate of the window's current display mode (0 when
  // SDL cannot tell) and announces the change.
  void ReadDisplayRefreshRate();
  SDL_Window* Window() const { return FWindow.get(); }
  // The form shown; nil once it went.
  TForm* Form() const { return FForm.Get(); }
  // Ends first thing in the destructor.
  const TLifetime& Lifetime() const { return FLifetime; }

private:
  // Gives the window and its texture the canvas's size when it differs.
  void FitTo(int width, int height);

  TLifetime FLifetime;
  TGuarded<TForm> FForm;
  // Made in this order and closed in the reverse one, also when the
  // constructor raises.
  TSdlVideo FVideo;
  std::unique_ptr<SDL_Window, TSdlDestroy> FWindow;
  std::unique_ptr<SDL_Renderer, TSdlDestroy> FRenderer;
  std::unique_ptr<SDL_Texture, TSdlDestroy> FTexture;
  int FDisplayIndex = -1;
};

// Opens the window, runs the application's loop until the window closes,
// the form goes (or SIGINT, which SDL reports as a quit) and closes the
// window. Raises Exception when SDL or the window cannot be set up.
void RunFormInWindow(TForm& form);
