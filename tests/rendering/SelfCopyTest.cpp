// Every public call of the rendering room that copies from an argument,
// given its target itself or a part of its target: what the target holds
// afterwards is what the same call gives for an equal copy of that argument
// held elsewhere.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/rendering/Karvona.Controller.h"
#include "platform/fmx/Objects3D.h"

#include <functional>
#include <string>

namespace
{
// Checks calls that may read from the object they are writing to. For each row the test builds a
// scene, makes the call with an equal copy held elsewhere and records the outcome as text; it then
// builds the same scene again, makes the call with the target itself and expects the same text.
// The fixture's View and Pass point into the current form, so each Build replaces both.
class TPlainPass : public TKarvonaRenderPassController
{
public:
  using TKarvonaRenderPassController::TKarvonaRenderPassController;
};

class RenderingSelfCopy : public RenderingTest
{
protected:
  // A viewport with a pass "P" that allows two controls.
  void Build()
  {
    // The viewport, pass and controls below take this form as owner, so a new form starts the
    // scene afresh and leaves nothing the previous call changed.
    Form.reset(new TForm(nullptr));
    View = MakeViewport();
    Pass = TKarvonaRenderPassController::Create<TPlainPass>(Form.get(), "P");
    Pass->SetName("PassP");
    Pass->SetViewport(View);
    // Differs from the id "P", so the outline shows whether a call changed the id or the name.
    for (const char* name : {"c1", "c2"})
    {
      auto* control = new TDummy(Form.get());
      control->SetName(name);
      control->SetParent(View);
      Pass->AllowedControls().Add().SetControl(control);
    }
    View->UpdateRenderPasses();
  }

  std::string Outline() const
  {
    // After Build the text begins "P PassP allowed: c1 c2"; an entry that lost its control shows
    // as "-".
    std::string text = Pass->Id() + " " + Pass->Name() + " allowed:";
    for (int i = 0; i < Pass->AllowedControls().Count(); ++i)
    {
      const TControl3D* control = Pass->AllowedControls().Item(i).Control();
      text += " " + (control ? control->Name() : std::string("-"));
    }
    text += " passes:" + std::to_string(View->RenderPasses().size());
    return text;
  }

  TKarvonaViewport* View = nullptr;
  TKarvonaRenderPassController* Pass = nullptr;
};

TEST_F(RenderingSelfCopy, ACopyFromItselfOrFromInsideItGivesWhatAnEqualCopyGives)
{
  const struct
  {
    const char* Name;
    std::function<void(TKarvonaRenderPassController&, bool fromItself)> Call;
  } rows[] = {
    {"a pass's SetId given its own id",
     [](TKarvonaRenderPassController& p, bool self) {
       const std::string copy = p.Id();
       p.SetId(self ? p.Id() : copy);
     }},
    {"a pass's SetName given its own name",
     [](TKarvonaRenderPassController& p, bool self) {
       const std::string copy = p.Name();
       p.SetName(self ? p.Name() : copy);
     }},
    {"a pass's allowed controls assigned from themselves",
     [](TKarvonaRenderPassController& p, bool self) {
       if (self)
         return p.AllowedControls().Assign(&p.AllowedControls());
       // The detour through a list of its own gives the pass equal entries that are not its own
       // objects.
       TKarvonaManagedControls copy(nullptr);
       copy.Assign(&p.AllowedControls());
       p.AllowedControls().Assign(&copy);
     }},
    {"an allowed control assigned from itself",
     [](TKarvonaRenderPassController& p, bool self) {
       // Index 1 is the second entry, the one for "c2".
       TKarvonaManagedControl& item = p.AllowedControls().Item(1);
       if (self)
         return item.Assign(&item);
       TKarvonaManagedControls elsewhere(nullptr);
       TKarvonaManagedControl& copy = elsewhere.Add();
       copy.Assign(&item);
       item.Assign(&copy);
     }},
  };
  for (const auto& row : rows)
    for (const bool designing : {false, true})
    {
      SCOPED_TRACE(std::string(row.Name) + (designing ? ", designing" : ""));
      Build();
      Pass->SetDesigning(designing);
      row.Call(*Pass, false);
      const std::string fromElsewhere = Outline();
      // Runs a frame on what the call left behind, after the outline is taken so the frame cannot
      // alter it.
      View->DoFrameTimer(nullptr);
      Build();
      Pass->SetDesigning(designing);
      row.Call(*Pass, true);
      EXPECT_EQ(Outline(), fromElsewhere);
      View->DoFrameTimer(nullptr);
    }
}
} // namespace
