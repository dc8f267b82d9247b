// The mouse events a viewport fires on its 3D controls (press, move and
// release given to the form as a host would, and the move of a pick) times
// the moves a game makes from the handler: free the control, free the
// viewport holding it, free the other control, hide the control, free
// every control, raise. Nothing freed is touched (checked under the sanitizers),
// and the next click goes where a user expects.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/scene/Karvona.Cube.h"
#include "platform/rtl/Exceptions.h"

#include <functional>
#include <map>
#include <string>

namespace
{
class InputHandlerMoves : public RenderingTest
{
public:
  using RenderingTest::Form;
  void Build()
  {
    Log.clear();
    Form.reset(new TForm(nullptr));
    View = MakeViewport();
    Form->SetClientSize(128, 128);
    A = AddCube("A", {-3, 0, 0});
    B = AddCube("B", {3, 0, 0});
    // A frame leaves the camera matrices that picking reads.
    Form->PaintRects();
    PA = View->LocalToScreen(View->WorldToScreen(A->AbsolutePosition()));
    PB = View->LocalToScreen(View->WorldToScreen(B->AbsolutePosition()));
    ASSERT_EQ(View->ObjectAtPoint3D(PA), static_cast<IControl*>(A));
  }

  TKarvonaCube* AddCube(const std::string& name, const TPoint3D& position)
  {
    auto* cube = new TKarvonaCube(Form.get());
    cube->SetHitTest(true);
    cube->SetSize(2, 2, 2);
    cube->Position().SetPoint(position);
    cube->SetParent(View);
    cube->OnClick = [this, name](TObject*) { Fired(name, "c"); };
    cube->OnDblClick = [this, name](TObject*) { Fired(name, "dc"); };
    cube->OnMouseEnter = [this, name](TObject*) { Fired(name, "en"); };
    cube->OnMouseLeave = [this, name](TObject*) { Fired(name, "lv"); };
    cube->OnDragEnter = [this, name](TObject*, const TDragObject&, const TPointF&) { Fired(name, "de"); };
    cube->OnDragOver = [this, name](TObject*, const TDragObject&, const TPointF&, TDragOperation& operation) {
      operation = TDragOperation::Move;
      Fired(name, "do");
    };
    cube->OnDragDrop = [this, name](TObject*, const TDragObject&, const TPointF&) { Fired(name, "dd"); };
    cube->OnDragLeave = [this, name](TObject*) { Fired(name, "dl"); };
    cube->OnDragEnd = [this, name](TObject*) { Fired(name, "dx"); };
    cube->OnMouseDown = [this, name](TObject*, TMouseButton, TShiftState, float, float, const TVector3D&,
                                     const TVector3D&) { Fired(name, "d"); };
    cube->OnMouseUp = [this, name](TObject*, TMouseButton, TShiftState, float, float, const TVector3D&,
                                   const TVector3D&) { Fired(name, "u"); };
    cube->OnMouseMove = [this, name](TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&) {
      Fired(name, "m");
    };
    cube->OnMouseWheel = [this, name](TObject*, TShiftState, int, bool&) { Fired(name, "w"); };
    return cube;
  }

  void Note(const std::string& token) { Log += Log.empty() ? token : " " + token; }
  // The viewport's own leave and wheel handlers note "Vlv" and "Vw".
  void NoteViewportEvents()
  {
    View->OnMouseLeave = [this](TObject*) { Note("Vlv"); };
    View->OnMouseWheel = [this](TObject*, TShiftState, int, bool&) { Note("Vw"); };
  }
  void Fired(const std::string& control, const std::string& token)
  {
    Note(control + token);
    if (control == ArmedControl && token == Armed)
      if (auto move = std::exchange(Move, nullptr))
        move(*this);
  }

  TKarvonaViewport* View = nullptr;
  TKarvonaCube* A = nullptr;
  TKarvonaCube* B = nullptr;
  TPointF PA, PB;
  std::string Log;
  std::string Armed;
  std::string ArmedControl = "A";
  std::function<void(InputHandlerMoves&)> Move;
};
} // namespace

TEST_F(InputHandlerMoves, EveryMouseEventTimesEveryMove)
{
  using TSteps = std::function<void(InputHandlerMoves&)>;
  const TSteps press = [](InputHandlerMoves& t) {
    t.Form->MouseDown(TMouseButton::mbLeft, {}, t.PA.X, t.PA.Y);
    t.Form->MouseUp(TMouseButton::mbLeft, {}, t.PA.X, t.PA.Y);
  };
  const TSteps move = [](InputHandlerMoves& t) { t.Form->MouseMove({}, t.PA.X, t.PA.Y); };
  // The pick's answer is noted: the item hit, or none once it went.
  const TSteps pick = [](InputHandlerMoves& t) {
    const TGuarded<TKarvonaViewport> view(t.View);
    TControl3D* hit = t.View->RayCastIntersect(t.View->ScreenToLocal(t.PA));
    t.Note(std::string("->") + (hit == nullptr ? "none" : hit == t.A ? "A" : "B"));
    if (!view)
    {
      EXPECT_EQ(hit, nullptr);
    }
  };
  const std::map<std::string, std::function<void(InputHandlerMoves&)>> moves = {
    {"free the sender", [](InputHandlerMoves& t) { t.A->Free(); }},
    {"free its parent", [](InputHandlerMoves& t) { t.View->Free(); }},
    {"free a sibling", [](InputHandlerMoves& t) { t.B->Free(); }},
    {"stop the sender", [](InputHandlerMoves& t) { t.A->SetVisible(false); }},
    {"clear the container",
     [](InputHandlerMoves& t) {
       t.A->Free();
       t.B->Free();
     }},
    {"raise", [](InputHandlerMoves&) { throw Exception("raised"); }},
  };
  const struct
  {
    const char* event;
    const TSteps* steps;
    const char* token;
    const char* move;
    const char* log; // then a click on B
  } rows[] = {
    {"OnMouseDown", &press, "d", "free the sender", "Ad Bd Bu Bc"},
    {"OnMouseDown", &press, "d", "free its parent", "Ad"},
    {"OnMouseDown", &press, "d", "free a sibling", "Ad Au Ac"},
    {"OnMouseDown", &press, "d", "stop the sender", "Ad Bd Bu Bc"},
    {"OnMouseDown", &press, "d", "clear the container", "Ad"},
    {"OnMouseUp", &press, "u", "free the sender", "Ad Au Bd Bu Bc"},
    {"OnMouseUp", &press, "u", "free its parent", "Ad Au"},
    {"OnMouseUp", &press, "u", "free a sibling", "Ad Au Ac"},
    {"OnMouseUp", &press, "u", "stop the sender", "Ad Au Ac Bd Bu Bc"},
    {"OnMouseUp", &press, "u", "clear the container", "Ad Au"},
    {"OnMouseMove", &move, "m", "free the sender", "Aen Am Bd Bu Bc"},
    {"OnMouseMove", &move, "m", "free its parent", "Aen Am"},
    {"OnMouseMove", &move, "m", "free a sibling", "Aen Am"},
    {"OnMouseMove", &move, "m", "stop the sender", "Aen Am Bd Bu Bc"},
    {"OnMouseMove", &move, "m", "clear the container", "Aen Am"},
    {"OnMouseMove of a pick", &pick, "m", "free the sender", "Am ->none Bd Bu Bc"},
    {"OnMouseMove of a pick", &pick, "m", "free its parent", "Am ->none"},
    {"OnMouseMove of a pick", &pick, "m", "free a sibling", "Am ->A"},
    {"OnMouseMove of a pick", &pick, "m", "stop the sender", "Am ->A Bd Bu Bc"},
    {"OnMouseMove of a pick", &pick, "m", "clear the container", "Am ->none"},
    // The exception reaches the caller; the next click goes as usual.
    {"OnMouseDown", &press, "d", "raise", "Ad ! Bd Bu Bc"},
    {"OnMouseUp", &press, "u", "raise", "Ad Au ! Bd Bu Bc"},
    {"OnMouseMove", &move, "m", "raise", "Aen Am ! Bd Bu Bc"},
    {"OnMouseMove of a pick", &pick, "m", "raise", "Am ! Bd Bu Bc"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(std::string(row.event) + ", " + row.move);
    Build();
    Armed = row.token;
    ArmedControl = "A";
    Move = moves.at(row.move);
    try
    {
      (*row.steps)(*this);
    }
    catch (const Exception&)
    {
      Note("!");
    }
    Form->MouseDown(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    Form->MouseUp(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    EXPECT_EQ(Log, row.log);
  }
}

// Every other event the viewport's input causes on a 3D control, with the
// handler freeing the viewport: the input code stops there, and the form
// stays usable.
TEST_F(InputHandlerMoves, TheViewportFreedFromEachEventItCauses)
{
  const auto down = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseDown(TMouseButton::mbLeft, {}, p.X, p.Y); };
  const auto up = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseUp(TMouseButton::mbLeft, {}, p.X, p.Y); };
  const auto move = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseMove({}, p.X, p.Y); };
  // A drags onto B and lets go there.
  const auto drag = [=](InputHandlerMoves& t) {
    t.A->SetDragMode(int(TDragMode::dmAutomatic));
    down(t, t.PA);
    move(t, t.PB);
    move(t, {t.PB.X + 1, t.PB.Y});
    up(t, {t.PB.X + 1, t.PB.Y});
  };
  const struct
  {
    const char* event;
    const char* control;
    const char* token;
    std::function<void(InputHandlerMoves&)> steps;
    const char* log;
  } rows[] = {
    {"OnMouseEnter", "A", "en", [=](InputHandlerMoves& t) { move(t, t.PA); }, "Aen"},
    {"OnMouseLeave", "A", "lv",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       move(t, t.PB);
     },
     "Aen Am Alv"},
    {"OnClick", "A", "c",
     [=](InputHandlerMoves& t) {
       down(t, t.PA);
       up(t, t.PA);
     },
     "Ad Au Ac"},
    {"OnDblClick", "A", "dc",
     [=](InputHandlerMoves& t) {
       down(t, t.PA);
       up(t, t.PA);
       down(t, t.PA);
       up(t, t.PA);
     },
     "Ad Au Ac Ad Adc"},
    {"OnDragEnter", "B", "de", drag, "Ad Bde"},
    {"OnDragOver", "B", "do", drag, "Ad Bde Bdo"},
    {"OnDragDrop", "B", "dd", drag, "Ad Bde Bdo Bdo Bdd"},
    {"OnDragEnd", "A", "dx", drag, "Ad Bde Bdo Bdo Bdd Adx"},
    // The release away from the last drag point drags there first.
    {"OnDragOver of the release", "B", "do",
     [=](InputHandlerMoves& t) {
       t.Armed.clear();
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       down(t, t.PA);
       move(t, t.PB);
       t.Armed = "do";
       up(t, {t.PB.X + 1, t.PB.Y});
     },
     "Ad Bde Bdo Bdo"},
    // The viewport's own overrides call their base after the control's
    // handler: its own handler ("V...") is not run once the viewport went.
    {"OnMouseWheel, from MouseWheel", "A", "w",
     [=](InputHandlerMoves& t) {
       t.NoteViewportEvents();
       move(t, t.PA);
       t.Form->MouseWheel({}, 120);
     },
     "Aen Am Aw"},
    {"OnMouseLeave of the pointer leaving the form, from DoMouseLeave", "A", "lv",
     [=](InputHandlerMoves& t) {
       t.NoteViewportEvents();
       move(t, t.PA);
       t.Form->MouseLeave();
     },
     "Aen Am Alv"},
    {"OnDragLeave of a capture loss, from MouseCaptureLost", "B", "dl",
     [=](InputHandlerMoves& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       down(t, t.PA);
       move(t, t.PB);
       t.Form->Deactivate();
     },
     "Ad Bde Bdo Bdl"},
    {"OnMouseLeave of edit mode, from SetEditMode", "A", "lv",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.View->SetEditMode(true);
     },
     "Aen Am Alv"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.event);
    Build();
    Armed = row.token;
    ArmedControl = row.control;
    Move = [](InputHandlerMoves& t) { t.View->Free(); };
    row.steps(*this);
    EXPECT_EQ(Log, row.log);
    EXPECT_EQ(Form->ComponentCount(), 2) << "the cubes are left";
    Form->PaintRects();
    move(*this, PA);
  }
}

// The form goes from a 3D control's wheel handler (the host's convention
// does not ask for it, a game may do it): the viewport touches nothing
// after it.
TEST_F(InputHandlerMoves, TheFormFreedFromAControlsWheelHandler)
{
  Build();
  NoteViewportEvents();
  Armed = "w";
  Move = [](InputHandlerMoves& t) { t.Form.reset(); };
  Form->MouseMove({}, PA.X, PA.Y);
  TForm* form = Form.get();
  form->MouseWheel({}, 120);
  EXPECT_EQ(Form, nullptr);
  EXPECT_EQ(Log, "Aen Am Aw");
}

// The viewport's own overrides that reach a 3D control's handler through
// their base (MouseWheel, DoMouseLeave, MouseCaptureLost, SetEditMode),
// with the handler raising: the exception reaches the caller, what the
// call was for is done, and the next click goes as usual.
TEST_F(InputHandlerMoves, AHandlerRaisingFromEachOverrideLeavesTheViewportWhole)
{
  const auto move = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseMove({}, p.X, p.Y); };
  const struct
  {
    const char* event;
    const char* control;
    const char* token;
    std::function<void(InputHandlerMoves&)> steps;
    const char* log; // then a click on B
  } rows[] = {
    {"OnMouseWheel, from MouseWheel", "A", "w",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.Form->MouseWheel({}, 120);
     },
     "Aen Am Aw ! Bd Bu Bc"},
    {"OnMouseLeave of the pointer leaving the form, from DoMouseLeave", "A", "lv",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.Form->MouseLeave();
     },
     "Aen Am Alv ! Bd Bu Bc"},
    {"OnDragLeave of a capture loss, from MouseCaptureLost", "B", "dl",
     [=](InputHandlerMoves& t) {
       t.A->SetDragMode(int(TDragMode::dmAutomatic));
       t.Form->MouseDown(TMouseButton::mbLeft, {}, t.PA.X, t.PA.Y);
       move(t, t.PB);
       t.Form->Deactivate();
     },
     "Ad Bde Bdo Bdl ! Bd Bu Bc"},
    {"OnMouseLeave of edit mode, from SetEditMode", "A", "lv",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.View->SetEditMode(true);
     },
     "Aen Am Alv !"}, // the clicks of edit mode reach no control
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.event);
    Build();
    Armed = row.token;
    ArmedControl = row.control;
    Move = [](InputHandlerMoves&) { throw Exception("raised"); };
    try
    {
      row.steps(*this);
    }
    catch (const Exception&)
    {
      Note("!");
    }
    Form->MouseDown(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    Form->MouseUp(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    EXPECT_EQ(Log, row.log);
    EXPECT_EQ(View->EditMode(), std::string(row.event).find("edit mode") != std::string::npos);
  }
}
