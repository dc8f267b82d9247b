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
#include <ostream>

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

// Each part and each way the form goes is a case of its own: a demo form
// per case, so a run of one (the call-out sweep runs one case per move)
// builds only the form it needs.
struct TPartCase
{
  const char* id;
  std::function<const void*(const TForm1&)> part;
  std::function<void(TForm1&)> free;
};

void PrintTo(const TPartCase& c, std::ostream* os)
{
  *os << c.id;
}

// A part that is a component, freed by Free.
template <class Get>
TPartCase ComponentPart(const char* id, Get get)
{
  return {id, [get](const TForm1& f) -> const void* { return get(f); }, [get](TForm1& f) { get(f)->Free(); }};
}

const TPartCase PartCases[] = {
  ComponentPart("TheViewport", [](const TForm1& f) { return f.Viewport(); }),
  ComponentPart("TheCamera", [](const TForm1& f) { return f.Camera(); }),
  ComponentPart("TheLight", [](const TForm1& f) { return f.Light(); }),
  ComponentPart("TheCamerasTarget", [](const TForm1& f) { return f.Target(); }),
  ComponentPart("TheFloor", [](const TForm1& f) { return f.Floor(); }),
  ComponentPart("TheFloorsMaterial", [](const TForm1& f) { return f.FloorMat(); }),
  ComponentPart("TheFiguresMaterial", [](const TForm1& f) { return f.Material(); }),
  ComponentPart("TheCharacter", [](const TForm1& f) { return f.Character(); }),
  ComponentPart("ACopy", [](const TForm1& f) { return f.Characters()[5]; }),
  {"ThePackage", [](const TForm1& f) -> const void* { return f.InMemoryPackage(); },
   [](TForm1& f) { f.AssetsManager()->RemovePackage("In-Memory"); }},
  // Not a component: the form owns it, and its end frees only one that is left.
  {"TheAssetsManager", [](const TForm1& f) -> const void* { return f.AssetsManager(); },
   [](TForm1& f) { f.AssetsManager()->Free(); }},
};

class AFreedPart : public ::testing::TestWithParam<TPartCase>
{
};

TEST_P(AFreedPart, AnswersNilAndTheNextFramesTouchNothingOfIt)
{
  const TPartCase& c = GetParam();
  TDemoForm demo;
  TForm1& form = *demo.Form;
  ASSERT_TRUE(PrepareManualFrames(form));
  ASSERT_TRUE(RenderFrames(form, *demo.Clock, 1));
  ASSERT_NE(c.part(form), nullptr);
  c.free(form);
  EXPECT_EQ(c.part(form), nullptr);
  EXPECT_TRUE(RenderFrames(form, *demo.Clock, 2));
}

INSTANTIATE_TEST_SUITE_P(Form1Lifetime, AFreedPart, ::testing::ValuesIn(PartCases),
                         [](const auto& info) { return std::string(info.param.id); });

struct TFormGoesCase
{
  const char* id;
  // Arranges the free; the layout and three frames follow.
  std::function<void(TDemoForm&)> arrange;
  bool formLives;
};

void PrintTo(const TFormGoesCase& c, std::ostream* os)
{
  *os << c.id;
}

const TFormGoesCase FormGoesCases[] = {
  {"ATimerTheFormOwnsFreesIt", [](TDemoForm& t) { t.AtNextFrame([&t] { t.Form->Free(); }); }, false},
  // Frames go on without the viewport.
  {"ATimerFreesTheViewport", [](TDemoForm& t) { t.AtNextFrame([&t] { t.Form->Viewport()->Free(); }); }, true},
  {"TheViewportsResizeHandlerFreesItDuringTheLayout",
   [](TDemoForm& t) {
     TKarvonaViewport* viewport = t.Form->Viewport();
     viewport->SetAlign(TAlignLayout::Client);
     viewport->SetBounds(0, 0, 10, 10);
     viewport->OnResize = [&t](TObject*) { t.Form->Free(); };
   },
   false},
};

class HeadlessFrames : public ::testing::TestWithParam<TFormGoesCase>
{
};

TEST_P(HeadlessFrames, EndOnAFormThatGoesWhoeverFreesIt)
{
  const TFormGoesCase& c = GetParam();
  TDemoForm demo;
  c.arrange(demo);
  const bool prepared = PrepareManualFrames(*demo.Form);
  EXPECT_EQ(prepared && RenderFrames(*demo.Form, *demo.Clock, 3), c.formLives);
  EXPECT_EQ(demo.Form != nullptr, c.formLives);
}

INSTANTIATE_TEST_SUITE_P(Form1Lifetime, HeadlessFrames, ::testing::ValuesIn(FormGoesCases),
                         [](const auto& info) { return std::string(info.param.id); });
} // namespace
