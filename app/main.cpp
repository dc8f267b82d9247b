// Troupeview: the demonstration program. It starts the engine's modules,
// creates the main form (which builds the scene) and runs the main loop in
// a window, or, with --headless, renders a number of frames on a manual
// clock into a PNG file without any display.
#include "app/Troupeview.Headless.h"
#include "app/Troupeview.Startup.h"
#include "app/Troupeview.Window.h"
#include "app/Unit1.h"
#include "platform/fmx/Application.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace
{
std::string ExceptionClassName(const std::exception& error)
{
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : mangled;
}

int Run(const std::vector<std::string>& args)
{
  const std::optional<THeadlessOptions> headless = ParseHeadlessOptions(args);
  std::shared_ptr<TManualClock> clock;
  if (headless)
  {
    clock = std::make_shared<TManualClock>();
    TTimerService::Instance().SetClock(clock);
  }
  StartTroupeviewModules();
  try
  {
    Application.Initialize();
    TForm1* created = nullptr;
    Application.CreateForm(created);
    // A timer, a handler or the game may free the form at any frame.
    const TGuarded<TForm1> form1(created);
    if (headless)
    {
      if (!PrepareManualFrames(*form1) || !RenderFrames(*form1, *clock, headless->Frames))
        throw Exception("the form was freed before its last frame: no image to save");
      form1->CanvasBitmap().SaveToFile(headless->Output);
    }
    else
      RunFormInWindow(*form1);
    Application.DestroyForms();
  }
  catch (...)
  {
    Application.DestroyForms();
    StopTroupeviewModules();
    throw;
  }
  StopTroupeviewModules();
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  KeepFrameMemoryBetweenFrames();
  try
  {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "%s: %s\n", ExceptionClassName(error).c_str(), error.what());
    return 1;
  }
}
