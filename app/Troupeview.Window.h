// The window host: shows a form's canvas bitmap in a real, fixed-size SDL
// window captioned with the form's caption, and feeds the window's input to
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

#include <cstdint>

class TForm;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
union SDL_Event;

class TFormWindow
{
public:
  // Opens the window and reads its display's refresh rate. Raises
  // Exception when SDL or the window cannot be set up.
  explicit TFormWindow(TForm& form);
  ~TFormWindow();
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  // Handles pending events; false once the window was closed.
  bool PumpEvents();
  // Handles one event; false when it closes the window.
  bool HandleEvent(const SDL_Event& event);
  // Paints the form (the viewport draws its latest frame) and shows it.
  void Present();
  // Stores the refresh rate of the window's current display mode (0 when
  // SDL cannot tell) and announces the change.
  void ReadDisplayRefreshRate();
  SDL_Window* Window() const { return FWindow; }

private:
  [[noreturn]] void Fail(const char* what);
  void Close();

  TForm& FForm;
  SDL_Window* FWindow = nullptr;
  SDL_Renderer* FRenderer = nullptr;
  SDL_Texture* FTexture = nullptr;
  int FDisplayIndex = -1;
};

// Opens the window, runs the application's loop until the window closes
// (or SIGINT, which SDL reports as a quit) and closes the window. Raises
// Exception when SDL or the window cannot be set up.
void RunFormInWindow(TForm& form);
