// The input a viewport hands on to its 3D controls, given to the form as a
// host would: clicks, double clicks on the manual clock, hover, the wheel,
// keys to the focused control and automatic drag and drop; none of it in
// edit mode; and handlers that free their own control, the other one or the
// dragged one.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/scene/Karvona.Cube.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A fixture whose gestures go in through the form and come back as lines in Log, so comparing the
// whole Log checks the order of the events and that no others came. Build has to run before any
// gesture. The members are public because the table rows are lambdas that take a plain
// ViewportInput&, through which a test class derived from it could not reach protected ones.
class ViewportInput : public RenderingTest
{
public:
  // A fresh form: a 128 x 128 viewport with cube A on the left and cube B
  // on the right, every event of theirs and the viewport's own wheel and
  // keys noted in Log. A refuses drops, B takes them.
  void Build()
  {
    // One test calls Build once per table row, so the events and the armed frees of the row before
    // must go first, or they would leak into this one.
    Log.clear();
    Frees.clear();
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
    // Each cube's centre is projected into the viewport and on to the screen. The points stay
    // usable after the cube is freed, and rows use that to return to where it was.
    PA = View->LocalToScreen(View->WorldToScreen(A->AbsolutePosition()));
    PB = View->LocalToScreen(View->WorldToScreen(B->AbsolutePosition()));
    // These checks prove that the three points hit what the tables assume. A failure leaves Build
    // alone, not the test that called it, so a caller that loops looks at HasFatalFailure.
    ASSERT_EQ(View->ObjectAtPoint3D(PA), static_cast<IControl*>(A));
    ASSERT_EQ(View->ObjectAtPoint3D(PB), static_cast<IControl*>(B));
    ASSERT_EQ(View->ObjectAtPoint3D(Empty), static_cast<IControl*>(View));
  }

  // acceptsDrops decides two things: whether the cube takes a drop and whether it uses a wheel
  // turn. The form owns the cube, and the viewport is its parent.
  TKarvonaCube* AddCube(const std::string& name, const TPoint3D& position, bool acceptsDrops)
  {
    auto* cube = new TKarvonaCube(Form.get());
    cube->SetHitTest(true);
    cube->SetSize(2, 2, 2);
    cube->Position().SetPoint(position);
    cube->SetParent(View);
    // The name is captured by value because the handlers outlive this call. Each handler below
    // gets its own copy of note.
    auto note = [this, name](const std::string& what) { Note(name, what); };
    cube->OnClick = [note](TObject*) { note("click"); };
    cube->OnDblClick = [note](TObject*) { note("dblclick"); };
    cube->OnMouseEnter = [note](TObject*) { note("enter"); };
    cube->OnMouseLeave = [note](TObject*) { note("leave"); };
    // A uses no wheel turn, B uses it.
    cube->OnMouseWheel = [note, acceptsDrops](TObject*, TShiftState shift, int delta, bool& handled) {
      // Delta and shift state become part of the entry: -120 with shift held reads "wheel -120
      // shift".
      note("wheel " + std::to_string(delta) + (shift.Contains(TShiftStateItem::ssShift) ? " shift" : ""));
      // With false, the turn goes on to the viewport, which adds "view wheel" to the log after A's
      // entry.
      handled = acceptsDrops;
    };
    cube->OnKeyDown = [note](TObject*, uint16_t& key, char32_t& keyChar, TShiftState) {
      // The character is written as a number, so key 65 with 'a' gives "keydown 65 97".
      note("keydown " + std::to_string(key) + " " + std::to_string(int(keyChar)));
    };
    cube->OnKeyUp = [note](TObject*, uint16_t& key, char32_t&, TShiftState) { note("keyup " + std::to_string(key)); };
    cube->OnDragEnter = [note](TObject*, const TDragObject&, const TPointF&) { note("dragenter"); };
    cube->OnDragOver = [note, acceptsDrops](TObject*, const TDragObject&, const TPointF&, TDragOperation& operation) {
      note("dragover");
      // A leaves the operation as it came, which is the refusal: letting go over A then gives a
      // dragleave where B would get a dragdrop.
      if (acceptsDrops)
        operation = TDragOperation::Move;
    };
    cube->OnDragDrop = [this, note](TObject*, const TDragObject& data, const TPointF&) {
      // The text is built before Note runs, so the source still reads "A" when this very event is
      // armed to free A.
      note(std::string("dragdrop from ") + (data.Source == A ? "A" : data.Source == B ? "B" : "?"));
    };
    cube->OnDragLeave = [note](TObject*) { note("dragleave"); };
    cube->OnDragEnd = [note](TObject*) { note("dragend"); };
    return cube;
  }

  // Notes an event; the handler then frees the cube FreeOn named for it.
  void Note(const std::string& name, const std::string& what)
  {
    // Logged before anything is freed, so the event that frees a cube is itself in the log.
    Log.push_back(name + " " + what);
    // The lookup key is the cube's name and the first word of the event: "A wheel 120" looks for
    // "A wheel", "B dragdrop from A" for "B dragdrop". An event of one word is used whole, as find
    // then gives npos.
    const auto armed = Frees.find(name + " " + what.substr(0, what.find(' ')));
    if (armed == Frees.end())
      return;
    // A reference to the member itself, so that the exchange below clears A or B and not a copy.
    TKarvonaCube*& victim = armed->second == "A" ? A : B;
    // Disarmed before the delete, because freeing a cube can raise further events that come back
    // into Note: freeing the dragged A while it is over B logs "B dragleave". It also makes each
    // arming work once.
    Frees.erase(armed);
    // The member is null before the destructor starts, so a handler that runs during it does not
    // find the dying cube there.
    delete std::exchange(victim, nullptr);
  }
  // The handler of "<cube> <event>" frees the cube named victim.
  void FreeOn(const std::string& event, const std::string& victim) { Frees[event] = victim; }
  // Presses and releases noted too.
  void NoteButtons()
  {
    // Call it after Build, which makes new cubes. It is separate from Build because the expected
    // lists of the first table hold no presses or releases.
    for (TKarvonaCube* cube : {A, B})
    {
      const std::string name = cube == A ? "A" : "B";
      cube->OnMouseDown = [this, name](TObject*, TMouseButton, TShiftState, float, float, const TVector3D&,
                                       const TVector3D&) { Note(name, "down"); };
      cube->OnMouseUp = [this, name](TObject*, TMouseButton, TShiftState, float, float, const TVector3D&,
                                     const TVector3D&) { Note(name, "up"); };
    }
  }

  // The shift state is open to the caller so that a row can pass ssDouble, the way a host reports
  // its own double click.
  void Down(TPointF p, TShiftState shift = {}, TMouseButton button = TMouseButton::mbLeft)
  {
    Form->MouseDown(button, shift, p.X, p.Y);
  }
  void Up(TPointF p, TMouseButton button = TMouseButton::mbLeft) { Form->MouseUp(button, {}, p.X, p.Y); }
  void Move(TPointF p) { Form->MouseMove({}, p.X, p.Y); }
  // The manual clock does not move in here, so two clicks in a row are a double click unless Later
  // comes between them. The first table has 0.2 s as near enough and 0.6 s as too far.
  void Click(TPointF p)
  {
    Down(p);
    Up(p);
  }
  void Key(uint16_t key, char32_t keyChar)
  {
    // The form takes key and character by reference, so a handler may change them. The key-up gets
    // the key as the key-down left it, but its character is reset to 0.
    uint16_t k = key;
    char32_t c = keyChar;
    Form->KeyDown(k, c, {});
    c = 0;
    Form->KeyUp(k, c, {});
  }
  void Later(double seconds) { FClock->Advance(seconds); }
  void Leave() { Form->MouseLeave(); }
  void LoseFocus() { Form->Deactivate(); }
  // No position is passed: the turn goes to the control the pointer was last moved over, so rows
  // call Move first.
  void Wheel(TShiftState shift, int delta) { Form->MouseWheel(shift, delta); }

  // Plain pointers into what hangs on Form. A and B turn null once Note has freed them, so steps
  // that run after a free use the points PA and PB.
  TKarvonaViewport* View = nullptr;
  TKarvonaCube* A = nullptr;
  TKarvonaCube* B = nullptr;
  TPointF PA, PB;
  const TPointF Empty{2, 2};
  std::vector<std::string> Log;
  // Armed frees, from "<cube> <event>" to the victim's name. Note takes any name but "A" to mean
  // B.
  std::map<std::string, std::string> Frees;
};

// A table row: steps on a fresh form and the events they give.
struct Case
{
  // Shown in the trace when the row fails.
  const char* name;
  std::function<void(ViewportInput&)> steps;
  // The complete log in order; an extra event fails the row just as a lacking one does.
  std::vector<std::string> expected;
};

// A point just right of p: a move within the drag threshold.
TPointF JustRightOf(TPointF p)
{
  // It also gives a second, different point over the same cube, which is how the drag rows get
  // another dragover.
  return {p.X + 1, p.Y};
}
} // namespace

// Every row runs twice, outside edit mode for its own list and in edit mode for an empty one.
TEST_F(ViewportInput, EachEventReachesTheControlItConcernsAndNoneInEditMode)
{
  const Case cases[] = {
    {"click on A", [](ViewportInput& t) { t.Click(t.PA); }, {"A click"}},
    {"press on A, release on B", [](ViewportInput& t) { t.Down(t.PA); t.Up(t.PB); }, {}},
    {"two clicks within the double-click time",
     [](ViewportInput& t) { t.Click(t.PA); t.Later(0.2); t.Click(t.PA); },
     {"A click", "A dblclick"}},
    {"two clicks further apart",
     [](ViewportInput& t) { t.Click(t.PA); t.Later(0.6); t.Click(t.PA); },
     {"A click", "A click"}},
    {"a host's double click, later than the form's own",
     [](ViewportInput& t) { t.Click(t.PA); t.Later(0.6); t.Down(t.PA, {TShiftStateItem::ssDouble}); },
     {"A click", "A dblclick"}},
    {"a host's double click with no press before it is a click",
     [](ViewportInput& t) { t.Down(t.PA, {TShiftStateItem::ssDouble}); t.Up(t.PA); },
     {"A click"}},
    {"a host's third press starts a new pair",
     [](ViewportInput& t) {
       t.Click(t.PA); t.Later(0.6);
       // The second press pairs with the first click and gives the dblclick, and its release adds
       // no click. The third, though flagged ssDouble as well, finds no open pair and counts as a
       // first press, so its release gives "A click".
       t.Down(t.PA, {TShiftStateItem::ssDouble}); t.Up(t.PA); t.Later(0.6);
       t.Down(t.PA, {TShiftStateItem::ssDouble}); t.Up(t.PA);
     },
     {"A click", "A dblclick", "A click"}},
    {"a right press while the left of a double click is held",
     [](ViewportInput& t) {
       // The dblclick comes on the second left press, not on its release, so the right button's
       // press and release and the last left release add nothing.
       t.Click(t.PA); t.Later(0.2); t.Down(t.PA);
       t.Down(t.PA, {}, TMouseButton::mbRight); t.Up(t.PA, TMouseButton::mbRight); t.Up(t.PA);
     },
     {"A click", "A dblclick"}},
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
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       // The first move passes the threshold and starts the drag, giving dragenter and dragover
       // but no hover "B enter". The second gives one more dragover. The source hears of the end
       // last, after the drop.
       t.Down(t.PA); t.Move(t.PB); t.Move(JustRightOf(t.PB)); t.Up(JustRightOf(t.PB));
     },
     {"B dragenter", "B dragover", "B dragover", "B dragdrop from A", "A dragend"}},
    {"dragging A over B and back onto itself",
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       // The dragged cube can be a target too. A refuses, so letting go gives it a dragleave as
       // target and then a dragend as source.
       t.Down(t.PA); t.Move(t.PB); t.Move(t.PA); t.Up(t.PA);
     },
     {"B dragenter", "B dragover", "B dragleave", "A dragenter", "A dragover", "A dragleave", "A dragend"}},
    {"a drag leave that takes the control under the pointer out of picking",
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       // This replaces the handler from AddCube, so it has to note the event itself.
       t.B->OnDragLeave = [&t](TObject*) {
         t.Note("B", "dragleave");
         // A stops being pickable after B was left and before A is entered. The expected list has
         // no "A dragenter", so the new target must hold good after the leave handler has run, not
         // just before it.
         t.A->SetHitTest(false);
       };
       t.Down(t.PA); t.Move(t.PB); t.Move(t.PA); t.Up(t.PA);
     },
     {"B dragenter", "B dragover", "B dragleave", "A dragend"}},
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
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       // A move of 1 stays a press: A gets its hover enter and, on release, its click, with no
       // drag event.
       t.Down(t.PA); t.Move(JustRightOf(t.PA)); t.Up(JustRightOf(t.PA));
     },
     {"A enter", "A click"}},
    {"a manual drag mode starts no drag", [](ViewportInput& t) { t.Down(t.PA); t.Move(t.PB); t.Up(t.PB); },
     {"B enter"}},
  };
  for (const Case& c : cases)
    for (const bool editMode : {false, true})
    {
      SCOPED_TRACE(std::string(c.name) + (editMode ? " in edit mode" : ""));
      // The clock runs on from row to row. Ten seconds keep a row's last press well clear of the
      // next row's first.
      Later(10);
      Build();
      // Without this the steps would go on with cubes or points that Build found unusable.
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
  // Hover on B is set up before the press, so that entering edit mode has both a hover and a drag
  // to end.
  Move(PB);
  Down(PA);
  Move(PB);
  // The drag ends first, with B's dragleave and A's dragend, and the hover after it, with "B
  // leave".
  View->SetEditMode(true);
  // The button is still down when edit mode starts. Its release must give neither a drop nor a
  // click.
  Up(PB);
  EXPECT_EQ(Log, (std::vector<std::string>{"B enter", "B dragenter", "B dragover", "B dragleave", "A dragend",
                                           "B leave"}));
}

TEST_F(ViewportInput, AFreedControlIsForgottenMidDrag)
{
  Build();
  B->SetDragMode(int(TDragMode::dmAutomatic));
  A->SetCanFocus(true);
  // Gives A the focus, so A is both the focused control and the drag's target when it is deleted.
  Click(PA);
  Later(1);
  Down(PB);
  Move(PA);
  // Deleted straight away, not from a handler, while B is being dragged over it. No "A dragleave"
  // may follow.
  delete A;
  A = nullptr;
  // The drag goes on without A. B, now over itself, accepts its own drop, hence "dragdrop from B".
  Move(PB);
  Up(PB);
  uint16_t key = 13;
  char32_t keyChar = 0;
  // The focus went with A, so the key reaches the viewport.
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
  // The clock has not moved since the first press, yet no dblclick follows: the press that was
  // broken off does not count as half of a pair.
  Down(PA);
  Move(PB);
  // Losing the focus in mid-drag gives the target its dragleave and the source its dragend, so the
  // release that follows has nothing to drop.
  Form->Deactivate();
  Up(PB);
  EXPECT_EQ(Log, (std::vector<std::string>{"B dragenter", "B dragover", "B dragleave", "A dragend"}));
}

// A picking UI frees what was clicked, dropped or hovered: whichever control
// a handler frees, the remaining events keep their order and none reaches
// the freed control.
TEST_F(ViewportInput, AHandlerMayFreeItsOwnControlTheOtherOrTheDraggedOne)
{
  // A is dragged onto B and let go there; free is armed once the drag is
  // over B when afterEnter is set.
  const auto dragAOntoB = [](ViewportInput& t, const std::string& event, const std::string& victim,
                                  bool afterEnter) {
    t.A->SetDragMode(int(TDragMode::dmAutomatic));
    t.Down(t.PA);
    // The first move over B raises both dragenter and dragover. A free meant for dragenter must be
    // armed before it; one meant for the second dragover must wait until it is over, or the first
    // would set it off.
    if (!afterEnter)
      t.FreeOn(event, victim);
    t.Move(t.PB);
    if (afterEnter)
      t.FreeOn(event, victim);
    t.Move(JustRightOf(t.PB));
    t.Up(JustRightOf(t.PB));
  };
  const auto dragAOverBThenAway = [](ViewportInput& t, const std::string& victim) {
    t.A->SetDragMode(int(TDragMode::dmAutomatic));
    t.Down(t.PA);
    t.Move(t.PB);
    // Armed once B is the target, so that the move to empty space is what sets it off.
    t.FreeOn("B dragleave", victim);
    t.Move(t.Empty);
    t.Up(t.Empty);
  };
  const auto focusAndKey = [](ViewportInput& t, const std::string& event, const std::string& victim) {
    t.A->SetCanFocus(true);
    t.Click(t.PA);
    t.FreeOn(event, victim);
    // The first key sets off the free and the second shows who has the focus then. When A's
    // keydown frees A, no keyup reaches it and the second key gives "view keydown 13".
    t.Key(13, 0);
    t.Key(13, 0);
  };
  // Most rows go on with a gesture after the free, to show what state is left. When B's dragenter
  // frees the dragged A, B gets a dragleave, the next move is plain hover ("B enter") and the
  // release a plain "B up". It is no click, since the press was on A.
  const Case cases[] = {
    {"press frees its own", [](ViewportInput& t) { t.FreeOn("A down", "A"); t.Click(t.PA); t.Move(t.PA); },
     {"A down"}},
    {"press frees the other", [](ViewportInput& t) { t.FreeOn("A down", "B"); t.Click(t.PA); t.Move(t.PB); },
     {"A down", "A up", "A click"}},
    {"second press of a double click frees its own",
     [](ViewportInput& t) { t.Click(t.PA); t.Later(0.2); t.FreeOn("A down", "A"); t.Click(t.PA); },
     {"A down", "A up", "A click", "A down"}},
    {"double click frees its own",
     [](ViewportInput& t) { t.Click(t.PA); t.Later(0.2); t.FreeOn("A dblclick", "A"); t.Click(t.PA); },
     {"A down", "A up", "A click", "A down", "A dblclick"}},
    {"release frees its own", [](ViewportInput& t) { t.FreeOn("A up", "A"); t.Click(t.PA); t.Move(t.PA); },
     {"A down", "A up"}},
    {"release frees the other", [](ViewportInput& t) { t.FreeOn("A up", "B"); t.Click(t.PA); t.Move(t.PB); },
     {"A down", "A up", "A click"}},
    {"release on B frees the pressed A",
     [](ViewportInput& t) { t.Down(t.PA); t.FreeOn("B up", "A"); t.Up(t.PB); t.Click(t.PA); },
     {"A down", "B up"}},
    {"click frees its own",
     [](ViewportInput& t) { t.FreeOn("A click", "A"); t.Click(t.PA); t.Later(0.2); t.Click(t.PA); },
     {"A down", "A up", "A click"}},
    {"enter frees its own", [](ViewportInput& t) { t.FreeOn("A enter", "A"); t.Move(t.PA); t.Move(t.PB); },
     {"A enter", "B enter"}},
    {"enter frees the other", [](ViewportInput& t) { t.FreeOn("A enter", "B"); t.Move(t.PA); t.Move(t.PB); },
     {"A enter", "A leave"}},
    {"leave frees its own",
     [](ViewportInput& t) { t.Move(t.PA); t.FreeOn("A leave", "A"); t.Move(t.PB); t.Move(t.PA); },
     {"A enter", "A leave", "B enter", "B leave"}},
    {"leave frees the control now under the pointer",
     [](ViewportInput& t) { t.Move(t.PA); t.FreeOn("A leave", "B"); t.Move(t.PB); t.Move(t.PA); },
     {"A enter", "A leave", "A enter"}},
    {"leaving the window frees the pressed control",
     [](ViewportInput& t) { t.Down(t.PA); t.Move(t.PB); t.FreeOn("B leave", "A"); t.Leave(); t.Up(t.PA); },
     {"A down", "B enter", "B leave"}},
    {"wheel frees its own",
     [](ViewportInput& t) { t.Move(t.PA); t.FreeOn("A wheel", "A"); t.Wheel({}, 120); t.Wheel({}, 120); },
     {"A enter", "A wheel 120", "view wheel", "view wheel"}},
    {"wheel frees the other",
     [](ViewportInput& t) { t.Move(t.PA); t.FreeOn("A wheel", "B"); t.Wheel({}, 120); t.Move(t.PB); },
     {"A enter", "A wheel 120", "view wheel", "A leave"}},
    {"key down frees its own", [focusAndKey](ViewportInput& t) { focusAndKey(t, "A keydown", "A"); },
     {"A down", "A up", "A click", "A keydown 13 0", "view keydown 13"}},
    {"key down frees the other", [focusAndKey](ViewportInput& t) { focusAndKey(t, "A keydown", "B"); },
     {"A down", "A up", "A click", "A keydown 13 0", "A keyup 13", "A keydown 13 0", "A keyup 13"}},
    {"key up frees its own", [focusAndKey](ViewportInput& t) { focusAndKey(t, "A keyup", "A"); },
     {"A down", "A up", "A click", "A keydown 13 0", "A keyup 13", "view keydown 13"}},
    {"drag enter frees its own",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "B dragenter", "B", false); },
     {"A down", "B dragenter", "A dragend"}},
    {"drag enter frees the dragged",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "B dragenter", "A", false); },
     {"A down", "B dragenter", "B dragleave", "B enter", "B up"}},
    {"drag over frees its own",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "B dragover", "B", true); },
     {"A down", "B dragenter", "B dragover", "B dragover", "A dragend"}},
    {"drag over frees the dragged",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "B dragover", "A", true); },
     {"A down", "B dragenter", "B dragover", "B dragover", "B dragleave", "B up"}},
    {"drop frees its own",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "B dragdrop", "B", true); },
     {"A down", "B dragenter", "B dragover", "B dragover", "B dragdrop from A", "A dragend"}},
    {"drop frees the dragged: the bin",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "B dragdrop", "A", true); },
     {"A down", "B dragenter", "B dragover", "B dragover", "B dragdrop from A"}},
    {"drag end frees its own",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "A dragend", "A", true); t.Move(t.PA); },
     {"A down", "B dragenter", "B dragover", "B dragover", "B dragdrop from A", "A dragend"}},
    {"drag end frees the target",
     [dragAOntoB](ViewportInput& t) { dragAOntoB(t, "A dragend", "B", true); t.Move(t.PB); },
     {"A down", "B dragenter", "B dragover", "B dragover", "B dragdrop from A", "A dragend"}},
    {"drag leave frees its own",
     [dragAOverBThenAway](ViewportInput& t) { dragAOverBThenAway(t, "B"); },
     {"A down", "B dragenter", "B dragover", "B dragleave", "A dragend"}},
    {"drag leave frees the dragged",
     [dragAOverBThenAway](ViewportInput& t) { dragAOverBThenAway(t, "A"); },
     {"A down", "B dragenter", "B dragover", "B dragleave"}},
    {"drag leave frees the dragged, which the pointer is over",
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       // The pointer moves to where A was, but A is freed by B's leave before it can be entered,
       // so neither a dragenter nor a dragend follows.
       t.Down(t.PA); t.Move(t.PB); t.FreeOn("B dragleave", "A"); t.Move(t.PA); t.Up(t.PA);
     },
     {"A down", "B dragenter", "B dragover", "B dragleave"}},
    {"drag leave on capture loss frees the dragged",
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       // With the drag already over, the late release reaches B as an ordinary "B up".
       t.Down(t.PA); t.Move(t.PB); t.FreeOn("B dragleave", "A"); t.LoseFocus(); t.Up(t.PB);
     },
     {"A down", "B dragenter", "B dragover", "B dragleave", "B up"}},
    {"leave on entering edit mode frees its own",
     [](ViewportInput& t) {
       // Edit mode is switched off again so that the last move can show hover still working: B is
       // entered although the control hovered before it is gone.
       t.Move(t.PA); t.FreeOn("A leave", "A"); t.View->SetEditMode(true); t.View->SetEditMode(false); t.Move(t.PB);
     },
     {"A enter", "A leave", "B enter"}},
    // A's free tells the viewport, whose leave handler frees the level A
    // belongs to while A's free is under way.
    {"the game frees the dragged, whose drag leave frees the dragged one's owner",
     [](ViewportInput& t) {
       auto* level = new TComponent(nullptr);
       // Puts A under level, so that freeing level frees A too.
       level->InsertComponent(t.A);
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       t.Down(t.PA); t.Move(t.PB);
       t.B->OnDragLeave = [&t, level](TObject*) {
         t.Note("B", "dragleave");
         // Runs inside A's own Free below, so A's owner goes while A is already being destroyed.
         // This is also the one place where level is freed.
         level->Free();
       };
       // The member is cleared before Free starts, because the events raised on the way run
       // handlers of this fixture.
       std::exchange(t.A, nullptr)->Free();
       // Moving and releasing where A was must give nothing. The click on B then shows that no
       // drag or press is left over.
       t.Move(t.PA); t.Up(t.PA); t.Click(t.PB);
     },
     {"A down", "B dragenter", "B dragover", "B dragleave", "B down", "B up", "B click"}},
    {"drag leave on entering edit mode frees the dragged",
     [](ViewportInput& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       // A is freed by B's leave as the drag is ended, so the dragend that would close the drag
       // has no one to go to.
       t.Down(t.PA); t.Move(t.PB); t.FreeOn("B dragleave", "A"); t.View->SetEditMode(true);
     },
     {"A down", "B dragenter", "B dragover", "B dragleave"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Later(10);
    Build();
    if (HasFatalFailure())
      return;
    NoteButtons();
    c.steps(*this);
    EXPECT_EQ(Log, c.expected);
    // Without this a row could pass although its armed event never came, and so test no free at
    // all.
    EXPECT_TRUE(Frees.empty()) << "the handler that frees never ran";
  }
}

// The viewport's own leave handler runs last, since it may free the
// viewport.
TEST_F(ViewportInput, TheControlUnderThePointerLeavesBeforeTheViewport)
{
  // The log must be the same in both rounds, whether or not the viewport outlives its own leave
  // handler.
  for (const bool freesTheViewport : {false, true})
  {
    SCOPED_TRACE(freesTheViewport ? "the viewport's handler frees it" : "plain");
    Later(10);
    Build();
    if (HasFatalFailure())
      return;
    View->OnMouseLeave = [this, freesTheViewport](TObject*) {
      Log.push_back("view leave");
      if (!freesTheViewport)
        return;
      // The fixture lets go of the cubes and the viewport before the viewport's destructor runs.
      // The next round's Build sets all three again.
      A = B = nullptr;
      delete std::exchange(View, nullptr);
    };
    Move(PB);
    Leave();
    EXPECT_EQ(Log, (std::vector<std::string>{"B enter", "B leave", "view leave"}));
  }
}

TEST_F(ViewportInput, APickWhoseMoveHandlerFreesTheItemFindsNothing)
{
  Build();
  // The pick itself calls the move handler of the control it hits, so A can vanish between being
  // found and being returned.
  A->OnMouseMove = [this](TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&) {
    delete std::exchange(A, nullptr);
  };
  // The pick takes viewport coordinates, so the screen point is turned back first. The answer has
  // to be null and not the address of the freed cube.
  EXPECT_EQ(View->RayCastIntersect(View->ScreenToLocal(PA)), nullptr);
  // Shows that the handler did run; a ray that simply missed A would give null above as well.
  EXPECT_EQ(A, nullptr);
}
