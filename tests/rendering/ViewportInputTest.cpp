// The input a viewport hands on to its 3D controls, given to the form as a
// host would: clicks, double clicks on the manual clock, hover, the wheel,
// keys to the focused control and automatic drag and drop; and none of it
// in edit mode.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/scene/Karvona.Cube.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
class ViewportInput : public RenderingTest
{
public:
  // A fresh form: a 128 x 128 viewport with cube A on the left and cube B
  // on the right, every event of theirs and the viewport's own wheel and
  // keys noted in Log. A refuses drops, B takes them.
  void Build()
  {
    Log.clear();
    Form.reset(new TForm(nullptr));
    View = MakeViewport();
    Form->SetClientSize(128, 128);
    A = AddCube("A", {-3, 0, 0}, false);
    B = AddCube("B", {3, 0, 0}, true);
    View->OnMouseWheel = [this](TObject*, TShiftState, int, bool&) { Log.push_back("view wheel"); };
    View->OnKeyDown = [this](TObject*, uint16_t& key, char32_t&, TShiftState) {
      Log.push_back("view keydown " + std::to_string(key));
    };
    // A frame leaves the camera matrices that picking reads.
    Form->PaintRects();
    PA = View->LocalToScreen(View->WorldToScreen(A->AbsolutePosition()));
    PB = View->LocalToScreen(View->WorldToScreen(B->AbsolutePosition()));
    ASSERT_EQ(View->ObjectAtPoint3D(PA), static_cast<IControl*>(A));
    ASSERT_EQ(View->ObjectAtPoint3D(PB), static_cast<IControl*>(B));
    ASSERT_EQ(View->ObjectAtPoint3D(Empty), static_cast<IControl*>(View));
  }

  TKarvonaCube* AddCube(const std::string& name, const TPoint3D& position, bool acceptsDrops)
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
    // A uses no wheel turn, B uses it.
    cube->OnMouseWheel = [note, acceptsDrops](TObject*, TShiftState shift, int delta, bool& handled) {
      note("wheel " + std::to_string(delta) + (shift.Contains(TShiftStateItem::ssShift) ? " shift" : ""));
      handled = acceptsDrops;
    };
    cube->OnKeyDown = [note](TObject*, uint16_t& key, char32_t& keyChar, TShiftState) {
      note("keydown " + std::to_string(key) + " " + std::to_string(int(keyChar)));
    };
    cube->OnKeyUp = [note](TObject*, uint16_t& key, char32_t&, TShiftState) { note("keyup " + std::to_string(key)); };
    cube->OnDragEnter = [note](TObject*, const TDragObject&, const TPointF&) { note("dragenter"); };
    cube->OnDragOver = [note, acceptsDrops](TObject*, const TDragObject&, const TPointF&, TDragOperation& operation) {
      note("dragover");
      if (acceptsDrops)
        operation = TDragOperation::Move;
    };
    cube->OnDragDrop = [this, note](TObject*, const TDragObject& data, const TPointF&) {
      note(std::string("dragdrop from ") + (data.Source == A ? "A" : data.Source == B ? "B" : "?"));
    };
    cube->OnDragLeave = [note](TObject*) { note("dragleave"); };
    cube->OnDragEnd = [note](TObject*) { note("dragend"); };
    return cube;
  }

  void Down(TPointF p, TShiftState shift = {}) { Form->MouseDown(TMouseButton::mbLeft, shift, p.X, p.Y); }
  void Up(TPointF p) { Form->MouseUp(TMouseButton::mbLeft, {}, p.X, p.Y); }
  void Move(TPointF p) { Form->MouseMove({}, p.X, p.Y); }
  void Click(TPointF p)
  {
    Down(p);
    Up(p);
  }
  void Key(uint16_t key, char32_t keyChar)
  {
    uint16_t k = key;
    char32_t c = keyChar;
    Form->KeyDown(k, c, {});
    c = 0;
    Form->KeyUp(k, c, {});
  }
  void Later(double seconds) { FClock->Advance(seconds); }
  void Leave() { Form->MouseLeave(); }
  void Wheel(TShiftState shift, int delta) { Form->MouseWheel(shift, delta); }

  TKarvonaViewport* View = nullptr;
  TKarvonaCube* A = nullptr;
  TKarvonaCube* B = nullptr;
  TPointF PA, PB;
  const TPointF Empty{2, 2};
  std::vector<std::string> Log;
};
} // namespace

TEST_F(ViewportInput, EachEventReachesTheControlItConcernsAndNoneInEditMode)
{
  using Steps = std::function<void(ViewportInput&)>;
  struct Case
  {
    const char* name;
    Steps steps;
    std::vector<std::string> expected;
  };
  const auto right = [](TPointF p) { return TPointF{p.X + 1, p.Y}; };
  const Case cases[] = {
    {"click on A", [](ViewportInput& t) { t.Click(t.PA); }, {"A click"}},
    {"press on A, release on B", [](ViewportInput& t) { t.Down(t.PA); t.Up(t.PB); }, {}},
    {"two clicks within the double-click time",
     [](ViewportInput& t) { t.Click(t.PA); t.Later(0.2); t.Click(t.PA); },
     {"A click", "A dblclick"}},
    {"two clicks further apart",
     [](ViewportInput& t) { t.Click(t.PA); t.Later(0.6); t.Click(t.PA); },
     {"A click", "A click"}},
    {"a host's double click", [](ViewportInput& t) { t.Down(t.PA, {TShiftStateItem::ssDouble}); }, {"A dblclick"}},
    {"from A to B, then out of the window",
     [](ViewportInput& t) { t.Move(t.PA); t.Move(t.PA); t.Move(t.PB); t.Leave(); },
     {"A enter", "A leave", "B enter", "B leave"}},
    {"from B to empty space", [](ViewportInput& t) { t.Move(t.PB); t.Move(t.Empty); }, {"B enter", "B leave"}},
    {"wheel over B, which uses it",
     [](ViewportInput& t) { t.Move(t.PB); t.Wheel({TShiftStateItem::ssShift}, -120); },
     {"B enter", "B wheel -120 shift"}},
    {"wheel over A, which passes it on",
     [](ViewportInput& t) { t.Move(t.PA); t.Wheel({}, 240); },
     {"A enter", "A wheel 240", "view wheel"}},
    {"a key after clicking A",
     [](ViewportInput& t) { t.A->SetCanFocus(true); t.Click(t.PA); t.Key(65, U'a'); },
     {"A click", "A keydown 65 97", "A keyup 65"}},
    {"clicking B, which takes no focus, leaves it with A",
     [](ViewportInput& t) { t.A->SetCanFocus(true); t.Click(t.PA); t.Later(1); t.Click(t.PB); t.Key(13, 0); },
     {"A click", "B click", "A keydown 13 0", "A keyup 13"}},
    {"clicking empty space takes the keys back",
     [](ViewportInput& t) { t.A->SetCanFocus(true); t.Click(t.PA); t.Later(1); t.Click(t.Empty); t.Key(13, 0); },
     {"A click", "view keydown 13"}},
    {"dragging A onto B",
     [right](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       t.Down(t.PA); t.Move(t.PB); t.Move(right(t.PB)); t.Up(right(t.PB));
     },
     {"B dragenter", "B dragover", "B dragover", "B dragdrop from A", "A dragend"}},
    {"dragging A onto empty space",
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       t.Down(t.PA); t.Move(t.Empty); t.Up(t.Empty);
     },
     {"A dragend"}},
    {"dragging B onto A, which refuses it",
     [](ViewportInput& t) {
       t.B->SetDragMode(int(TDragMode::dmAutomatic));
       t.Down(t.PB); t.Move(t.PA); t.Up(t.PA);
     },
     {"A dragenter", "A dragover", "A dragleave", "B dragend"}},
    {"a move within the drag threshold is still a click",
     [right](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       t.Down(t.PA); t.Move(right(t.PA)); t.Up(right(t.PA));
     },
     {"A enter", "A click"}},
    {"a manual drag mode starts no drag", [](ViewportInput& t) { t.Down(t.PA); t.Move(t.PB); t.Up(t.PB); },
     {"B enter"}},
  };
  for (const Case& c : cases)
    for (const bool editMode : {false, true})
    {
      SCOPED_TRACE(std::string(c.name) + (editMode ? " in edit mode" : ""));
      Later(10);
      Build();
      if (HasFatalFailure())
        return;
      View->SetEditMode(editMode);
      c.steps(*this);
      EXPECT_EQ(Log, editMode ? std::vector<std::string>{} : c.expected);
    }
}

TEST_F(ViewportInput, EnteringEditModeEndsHoverAndARunningDrag)
{
  Build();
  A->SetDragMode(int(TDragMode::dmAutomatic));
  Move(PB);
  Down(PA);
  Move(PB);
  View->SetEditMode(true);
  Up(PB);
  EXPECT_EQ(Log, (std::vector<std::string>{"B enter", "B dragenter", "B dragover", "B dragleave", "A dragend",
                                           "B leave"}));
}

TEST_F(ViewportInput, AFreedControlIsForgottenMidDrag)
{
  Build();
  B->SetDragMode(int(TDragMode::dmAutomatic));
  A->SetCanFocus(true);
  Click(PA);
  Later(1);
  Down(PB);
  Move(PA);
  delete A;
  A = nullptr;
  Move(PB);
  Up(PB);
  uint16_t key = 13;
  char32_t keyChar = 0;
  Form->KeyDown(key, keyChar, {});
  EXPECT_EQ(Log, (std::vector<std::string>{"A click", "A dragenter", "A dragover", "B dragenter", "B dragover",
                                           "B dragdrop from B", "B dragend", "view keydown 13"}));
}

TEST_F(ViewportInput, LosingTheWindowFocusEndsAPressWithoutAClick)
{
  Build();
  A->SetDragMode(int(TDragMode::dmAutomatic));
  Down(PA);
  Form->Deactivate();
  Up(PA);
  Down(PA);
  Move(PB);
  Form->Deactivate();
  Up(PB);
  EXPECT_EQ(Log, (std::vector<std::string>{"B dragenter", "B dragover", "B dragleave", "A dragend"}));
}
