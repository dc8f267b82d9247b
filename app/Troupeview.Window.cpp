#include "app/Troupeview.Window.h"

#include "platform/fmx/Application.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"

#include <SDL.h>

#include <cstring>
#include <memory>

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

class TSdlWindow
{
public:
  explicit TSdlWindow(TForm& form) : FForm(form)
  {
    // SDL would otherwise back the window's surface with a GL renderer of
    // its own, a second GL context beside the engine's.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      RaiseSdlError("SDL video");
    // When no display answers, SDL falls back to a driver that shows
    // nothing; the program would then run on without a window.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (DrawsNowhere(driver) && SDL_getenv("SDL_VIDEODRIVER") == nullptr)
    {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      throw Exception(std::string("SDL video: no display could be opened (only the \"") + driver + "\" driver started)");
    }
    FWindow = SDL_CreateWindow(form.Caption().c_str(), form.Left(), form.Top(), form.ClientWidth(), form.ClientHeight(), SDL_WINDOW_SHOWN);
    if (FWindow == nullptr)
      Fail("SDL window");
    FRenderer = SDL_CreateRenderer(FWindow, -1, SDL_RENDERER_SOFTWARE);
    if (FRenderer == nullptr)
      Fail("SDL renderer");
    FTexture = SDL_CreateTexture(FRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, form.ClientWidth(),
                                 form.ClientHeight());
    if (FTexture == nullptr)
      Fail("SDL texture");
  }
  ~TSdlWindow() { Close(); }
  TSdlWindow(const TSdlWindow&) = delete;
  TSdlWindow& operator=(const TSdlWindow&) = delete;

  // Handles pending events; false once the window was closed.
  bool PumpEvents()
  {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0)
      if (event.type == SDL_QUIT ||
          (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
        return false;
    return true;
  }

  // Paints the form (the viewport draws its latest frame) and shows it.
  void Present()
  {
    FForm.PaintRects();
    TBitmap& bitmap = FForm.CanvasBitmap();
    TBitmapData data;
    if (!bitmap.Map(TMapAccess::Read, data))
      return;
    // The canvas is BGRA in memory, which is SDL's ARGB8888 on a little-endian host.
    SDL_UpdateTexture(FTexture, nullptr, data.Data, data.Pitch);
    bitmap.Unmap(data);
    SDL_RenderClear(FRenderer);
    SDL_RenderCopy(FRenderer, FTexture, nullptr, nullptr);
    SDL_RenderPresent(FRenderer);
  }

private:
  [[noreturn]] void Fail(const char* what)
  {
    const std::string error = std::string(what) + ": " + SDL_GetError();
    Close();
    throw Exception(error);
  }
  void Close()
  {
    if (FTexture != nullptr)
      SDL_DestroyTexture(FTexture);
    if (FRenderer != nullptr)
      SDL_DestroyRenderer(FRenderer);
    if (FWindow != nullptr)
      SDL_DestroyWindow(FWindow);
    FTexture = nullptr;
    FRenderer = nullptr;
    FWindow = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  TForm& FForm;
  SDL_Window* FWindow = nullptr;
  SDL_Renderer* FRenderer = nullptr;
  SDL_Texture* FTexture = nullptr;
};
} // namespace

void RunFormInWindow(TForm& form)
{
  form.Realign();
  TSdlWindow window(form);
  TTimerService& timers = TTimerService::Instance();
  const TTimerHandle pump = timers.CreateTimer(PresentIntervalMs, [&window] {
    if (!window.PumpEvents())
    {
      Application.Terminate();
      return;
    }
    window.Present();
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
