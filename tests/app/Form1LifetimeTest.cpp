// The demo form when its parts, or the form itself, go: each accessor
// answers nil once its part went, and the headless frames end on a form
// that goes, whoever frees it, touching nothing of it after.
#include "app/Troupeview.Headless.h"
#include "app/Troupeview.Startup.h"
#include "app/Unit1.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Plane.h"
#include "platform/fmx/Application.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
// The form as the program makes it, held only guarded, so that a free by a
// timer, a handler or the test itself is the form's only one; its end frees
// what is left.
struct TDemoForm
{
  TDemoForm()
  {
    TTimerService::Instance().SetClock(Clock);
    StartTroupeviewModules();
    Application.Initialize();
    auto* form = new TForm1(nullptr);
    Form = form;
    form->FormCreate(form);
  }
  ~TDemoForm()
  {
    if (TForm1* form = Form)
      form->Free();
    StopTroupeviewModules();
    TTimerService::Instance().SetClock(nullptr);
  }
  TDemoForm(const TDemoForm&) = delete;
  TDemoForm& operator=(const TDemoForm&) = delete;

  // A timer of the form that runs step once, at the next frame.
  void AtNextFrame(std::function<void()> step)
  {
    auto* timer = new TTimer(Form.Get());
    timer->SetInterval(1);
    timer->SetOnTimer([step = std::move(step), timer = TGuarded<TTimer>(timer)](TObject*) {
      timer->SetEnabled(false);
      step();
    });
  }

  const std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
  TGuarded<TForm1> Form;
};

struct TPartCase
{
  const char* name;
  std::function<const void*(const TForm1&)> part;
  std::function<void(TForm1&)> free;
};

// A part that is a component, freed by Free.
template <class Get>
TPartCase ComponentPart(const char* name, Get get)
{
  return {name, [get](const TForm1& f) -> const void* { return get(f); }, [get](TForm1& f) { get(f)->Free(); }};
}

TEST(Form1Lifetime, AFreedPartAnswersNilAndTheNextFramesTouchNothingOfIt)
{
  const TPartCase cases[] = {
    ComponentPart("the viewport", [](const TForm1& f) { return f.Viewport(); }),
    ComponentPart("the camera", [](const TForm1& f) { return f.Camera(); }),
    ComponentPart("the light", [](const TForm1& f) { return f.Light(); }),
    ComponentPart("the camera's target", [](const TForm1& f) { return f.Target(); }),
    ComponentPart("the floor", [](const TForm1& f) { return f.Floor(); }),
    ComponentPart("the floor's material", [](const TForm1& f) { return f.FloorMat(); }),
    ComponentPart("the figures' material", [](const TForm1& f) { return f.Material(); }),
    ComponentPart("the character", [](const TForm1& f) { return f.Character(); }),
    ComponentPart("a copy", [](const TForm1& f) { return f.Characters()[5]; }),
    {"the package", [](const TForm1& f) -> const void* { return f.InMemoryPackage(); },
     [](TForm1& f) { f.AssetsManager()->RemovePackage("In-Memory"); }},
    // Not a component: the form owns it, and its end frees only one that is left.
    {"the assets manager", [](const TForm1& f) -> const void* { return f.AssetsManager(); },
     [](TForm1& f) { f.AssetsManager()->Free(); }},
  };
  for (const TPartCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    TDemoForm demo;
    TForm1& form = *demo.Form;
    ASSERT_TRUE(PrepareManualFrames(form));
    ASSERT_TRUE(RenderFrames(form, *demo.Clock, 1));
    ASSERT_NE(c.part(form), nullptr);
    c.free(form);
    EXPECT_EQ(c.part(form), nullptr);
    EXPECT_TRUE(RenderFrames(form, *demo.Clock, 2));
  }
}

TEST(Form1Lifetime, HeadlessFramesEndOnAFormThatGoesWhoeverFreesIt)
{
  struct Case
  {
    const char* name;
    // Arranges the free; the layout and three frames follow.
    std::function<void(TDemoForm&)> arrange;
    bool formLives;
  };
  const Case cases[] = {
    {"a timer the form owns frees it", [](TDemoForm& t) { t.AtNextFrame([&t] { t.Form->Free(); }); }, false},
    {"a timer frees the viewport: frames go on without it",
     [](TDemoForm& t) { t.AtNextFrame([&t] { t.Form->Viewport()->Free(); }); }, true},
    {"the viewport's resize handler frees it during the layout",
     [](TDemoForm& t) {
       TKarvonaViewport* viewport = t.Form->Viewport();
       viewport->SetAlign(TAlignLayout::Client);
       viewport->SetBounds(0, 0, 10, 10);
       viewport->OnResize = [&t](TObject*) { t.Form->Free(); };
     },
     false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TDemoForm demo;
    c.arrange(demo);
    const bool prepared = PrepareManualFrames(*demo.Form);
    EXPECT_EQ(prepared && RenderFrames(*demo.Form, *demo.Clock, 3), c.formLives);
    EXPECT_EQ(demo.Form != nullptr, c.formLives);
  }
}
} // namespace
