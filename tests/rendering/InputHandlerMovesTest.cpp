// The mouse events a viewport fires on its 3D controls (press, move and
// release given to the form as a host would, and the move of a pick) times
// the moves a game makes from the handler: free the control, free the
// viewport holding it, free the other control, hide the control, free
// every control, raise. Nothing freed is touched (checked under the sanitizers),
// and the next click goes where a user expects.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/scene/Karvona.Cube.h"
#include "platform/rtl/Exceptions.h"

#include <cmath>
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
    // The drag handlers read what they were handed after their move.
    cube->OnDragEnter = [this, name](TObject*, const TDragObject& data, const TPointF& point) {
      Fired(name, "de");
      ReadDrag(data, point);
    };
    cube->OnDragOver = [this, name](TObject*, const TDragObject& data, const TPointF& point,
                                    TDragOperation& operation) {
      operation = TDragOperation::Move;
      Fired(name, "do");
      ReadDrag(data, point);
    };
    cube->OnDragDrop = [this, name](TObject*, const TDragObject& data, const TPointF& point) {
      Fired(name, "dd");
      ReadDrag(data, point);
    };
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

  void ReadDrag(const TDragObject& data, const TPointF& point)
  {
    EXPECT_TRUE(data.Source == nullptr || data.Source == A || data.Source == B);
    EXPECT_TRUE(data.Files.empty());
    EXPECT_FALSE(std::isnan(point.X));
  }
  void Note(const std::string& token) { Log += Log.empty() ? token : " " + token; }
  // A, draggable, is pressed and dragged over B.
  void DragAOverB()
  {
    A->SetDragMode(int(TDragMode::dmAutomatic));
    Form->MouseDown(TMouseButton::mbLeft, {}, PA.X, PA.Y);
    Form->MouseMove({}, PB.X, PB.Y);
  }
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
// handler freeing the viewport: the input code stops there but for the end
// of a drag under way (the target's leave, unless the drop was sent, and
// the source's end), and the form stays usable.
TEST_F(InputHandlerMoves, TheViewportFreedFromEachEventItCauses)
{
  const auto down = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseDown(TMouseButton::mbLeft, {}, p.X, p.Y); };
  const auto up = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseUp(TMouseButton::mbLeft, {}, p.X, p.Y); };
  const auto move = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseMove({}, p.X, p.Y); };
  // A drags onto B and lets go there.
  const auto drag = [=](InputHandlerMoves& t) {
    t.DragAOverB();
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
    {"OnDragEnter", "B", "de", drag, "Ad Bde Bdl Adx"},
    {"OnDragOver", "B", "do", drag, "Ad Bde Bdo Bdl Adx"},
    // The handler ends the drag before it frees the viewport: one end.
    {"OnDragOver, the drag ended first by a capture loss", "B", "do",
     [=](InputHandlerMoves& t) {
       t.Move = [](InputHandlerMoves& t) {
         t.Form->Deactivate();
         t.View->Free();
       };
       drag(t);
     },
     "Ad Bde Bdo Bdl Adx"},
    {"OnDragDrop", "B", "dd", drag, "Ad Bde Bdo Bdo Bdd Adx"},
    {"OnDragEnd", "A", "dx", drag, "Ad Bde Bdo Bdo Bdd Adx"},
    // The release away from the last drag point drags there first.
    {"OnDragOver of the release", "B", "do",
     [=](InputHandlerMoves& t) {
       t.Armed.clear();
       t.DragAOverB();
       t.Armed = "do";
       up(t, {t.PB.X + 1, t.PB.Y});
     },
     "Ad Bde Bdo Bdo Bdl Adx"},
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
       t.DragAOverB();
       t.Form->Deactivate();
     },
     "Ad Bde Bdo Bdl Adx"},
    {"OnMouseLeave of edit mode, from SetEditMode", "A", "lv",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.View->SetEditMode(true);
     },
     "Aen Am Alv"},
    {"OnDragLeave of edit mode, from SetEditMode", "B", "dl",
     [=](InputHandlerMoves& t) {
       t.DragAOverB();
       t.View->SetEditMode(true);
     },
     "Ad Bde Bdo Bdl Adx"},
    {"OnDragEnd of edit mode, from SetEditMode", "A", "dx",
     [=](InputHandlerMoves& t) {
       t.DragAOverB();
       t.View->SetEditMode(true);
     },
     "Ad Bde Bdo Bdl Adx"},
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

// The game frees the viewport while A is dragged over B: the drag ends with
// it as on a capture loss (B's leave, then A's end, both run by the free),
// times the moves those handlers make. Nothing freed is touched, a raise
// reaches the caller once the free is done, and the form stays usable.
TEST_F(InputHandlerMoves, TheViewportsFreeEndsARunningDragWhateverItsHandlersDo)
{
  const auto startDrag = [](InputHandlerMoves& t) { t.DragAOverB(); };
  const std::map<std::string, std::function<void(InputHandlerMoves&)>> moves = {
    {"free the sender", [](InputHandlerMoves& t) { (t.ArmedControl == "A" ? t.A : t.B)->Free(); }},
    {"free a sibling", [](InputHandlerMoves& t) { (t.ArmedControl == "A" ? t.B : t.A)->Free(); }},
    {"free its parent", [](InputHandlerMoves& t) { t.View->Free(); }},
    {"free the form", [](InputHandlerMoves& t) { t.Form.reset(); }},
    // A new drag on the viewport being freed does not start.
    {"restart", startDrag},
    {"raise", [](InputHandlerMoves&) { throw Exception("raised"); }},
  };
  const struct
  {
    const char* control;
    const char* token;
    const char* move;
    const char* log;
  } rows[] = {
    {"B", "dl", "free the sender", "Ad Bde Bdo Bdl Adx"},
    {"B", "dl", "free a sibling", "Ad Bde Bdo Bdl"},
    {"B", "dl", "free its parent", "Ad Bde Bdo Bdl Adx"},
    {"B", "dl", "free the form", "Ad Bde Bdo Bdl"},
    {"B", "dl", "restart", "Ad Bde Bdo Bdl Ad Adc Ben Bm Adx"},
    {"B", "dl", "raise", "Ad Bde Bdo Bdl Adx !"},
    {"A", "dx", "free the sender", "Ad Bde Bdo Bdl Adx"},
    {"A", "dx", "free a sibling", "Ad Bde Bdo Bdl Adx"},
    {"A", "dx", "free its parent", "Ad Bde Bdo Bdl Adx"},
    {"A", "dx", "free the form", "Ad Bde Bdo Bdl Adx"},
    {"A", "dx", "restart", "Ad Bde Bdo Bdl Adx Ad Adc Ben Bm"},
    {"A", "dx", "raise", "Ad Bde Bdo Bdl Adx !"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(std::string(row.control) + row.token + ", " + row.move);
    Build();
    startDrag(*this);
    Armed = row.token;
    ArmedControl = row.control;
    Move = moves.at(row.move);
    try
    {
      View->Free();
    }
    catch (const Exception&)
    {
      Note("!");
    }
    EXPECT_EQ(Log, row.log);
    if (!Form)
      continue;
    // The next frame and a click on what is left.
    Form->PaintRects();
    Form->MouseDown(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    Form->MouseUp(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    Form->MouseMove({}, PA.X, PA.Y);
    Form->MouseUp(TMouseButton::mbLeft, {}, PA.X, PA.Y);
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
// and the drag handlers its moves and releases reach, times the moves a
// game makes from the handler (freeing the viewport is in the table
// above): nothing freed is touched, a raise reaches the caller with what
// the call was for done, every drag begun ends once on its living source,
// and the next frame, move, pick and click go as usual.
TEST_F(InputHandlerMoves, AHandlerFromEachOverrideTimesEveryMove)
{
  using TSteps = std::function<void(InputHandlerMoves&)>;
  const auto move = [](InputHandlerMoves& t, TPointF p) { t.Form->MouseMove({}, p.X, p.Y); };
  const TSteps startDrag = [](InputHandlerMoves& t) { t.DragAOverB(); };
  // A is let go just right of B's middle, so the release drags there first.
  const TSteps dropOnB = [=](InputHandlerMoves& t) {
    startDrag(t);
    move(t, {t.PB.X + 1, t.PB.Y});
    t.Form->MouseUp(TMouseButton::mbLeft, {}, t.PB.X + 1, t.PB.Y);
  };
  const TSteps hoverB = [=](InputHandlerMoves& t) { move(t, t.PB); };
  const TSteps editMode = [](InputHandlerMoves& t) { t.View->SetEditMode(true); };
  const struct
  {
    const char* event;
    const char* control; // the sender; the other cube is its sibling
    const char* token;
    TSteps steps;
    TSteps set; // the handler sets what the call applies
  } events[] = {
    {"OnMouseWheel, from MouseWheel", "A", "w",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.Form->MouseWheel({}, 120);
     },
     hoverB},
    {"OnMouseLeave of the pointer leaving the form, from DoMouseLeave", "A", "lv",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.Form->MouseLeave();
     },
     hoverB},
    {"OnDragLeave of a capture loss, from MouseCaptureLost", "B", "dl",
     [=](InputHandlerMoves& t) {
       startDrag(t);
       t.Form->Deactivate();
     },
     startDrag},
    {"OnDragEnd of a capture loss, from MouseCaptureLost", "A", "dx",
     [=](InputHandlerMoves& t) {
       startDrag(t);
       t.Form->Deactivate();
     },
     startDrag},
    {"OnMouseLeave of edit mode, from SetEditMode", "A", "lv",
     [=](InputHandlerMoves& t) {
       move(t, t.PA);
       t.View->SetEditMode(true);
     },
     editMode},
    {"OnDragLeave of edit mode, from SetEditMode", "B", "dl",
     [=](InputHandlerMoves& t) {
       startDrag(t);
       t.View->SetEditMode(true);
     },
     editMode},
    {"OnDragEnd of edit mode, from SetEditMode", "A", "dx",
     [=](InputHandlerMoves& t) {
       startDrag(t);
       t.View->SetEditMode(true);
     },
     editMode},
    {"OnDragDrop of the release, from MouseUp", "B", "dd", dropOnB, startDrag},
    {"OnDragEnd of the release, from MouseUp", "A", "dx", dropOnB, startDrag},
    {"OnDragEnter, from MouseMove", "B", "de", startDrag, startDrag},
    {"OnDragOver, from MouseMove", "B", "do", startDrag, startDrag},
  };
  const auto sender = [](InputHandlerMoves& t) { return t.ArmedControl == "A" ? t.A : t.B; };
  const auto sibling = [](InputHandlerMoves& t) { return t.ArmedControl == "A" ? t.B : t.A; };
  const std::map<std::string, std::function<void(InputHandlerMoves&, const TSteps& steps, const TSteps& set)>>
    moves = {
      {"free the sender", [=](InputHandlerMoves& t, const TSteps&, const TSteps&) { sender(t)->Free(); }},
      {"free a sibling", [=](InputHandlerMoves& t, const TSteps&, const TSteps&) { sibling(t)->Free(); }},
      {"hide the sender", [=](InputHandlerMoves& t, const TSteps&, const TSteps&) { sender(t)->SetVisible(false); }},
      // The input that caused the event, again from its handler.
      {"restart", [](InputHandlerMoves& t, const TSteps& steps, const TSteps&) { steps(t); }},
      {"set the property", [](InputHandlerMoves& t, const TSteps&, const TSteps& set) { set(t); }},
      {"clear the container",
       [](InputHandlerMoves& t, const TSteps&, const TSteps&) {
         t.A->Free();
         t.B->Free();
       }},
      {"raise", [](InputHandlerMoves&, const TSteps&, const TSteps&) { throw Exception("raised"); }},
      // A whole drag of another source, from a drag's handler: each drag
      // has its own end.
      {"drag B onto A",
       [=](InputHandlerMoves& t, const TSteps&, const TSteps&) {
         t.B->SetDragMode(int(TDragMode::dmAutomatic));
         t.Form->MouseDown(TMouseButton::mbLeft, {}, t.PB.X, t.PB.Y);
         move(t, t.PA);
         move(t, {t.PA.X + 1, t.PA.Y});
         t.Form->MouseUp(TMouseButton::mbLeft, {}, t.PA.X + 1, t.PA.Y);
       }},
    };
  // Each log ends with the next use: a frame, a move onto B, a pick
  // there, a release ("/" after it) and a click on B (which edit mode
  // keeps from the controls).
  const struct
  {
    int event;
    const char* move;
    const char* log;
  } rows[] = {
    {0, "free the sender", "Aen Am Aw Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {0, "free a sibling", "Aen Am Aw Alv ->none /"},
    {0, "hide the sender", "Aen Am Aw Alv Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {0, "restart", "Aen Am Aw Am Aw Alv Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {0, "set the property", "Aen Am Aw Alv Ben Bm Bm Bm ->B Bu / Bd Bu Bc"},
    {0, "clear the container", "Aen Am Aw ->none /"},
    {0, "raise", "Aen Am Aw ! Alv Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {1, "free the sender", "Aen Am Alv Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {1, "free a sibling", "Aen Am Alv ->none /"},
    {1, "hide the sender", "Aen Am Alv Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {1, "restart", "Aen Am Alv Aen Am Alv Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {1, "set the property", "Aen Am Alv Ben Bm Bm Bm ->B Bu / Bd Bu Bc"},
    {1, "clear the container", "Aen Am Alv ->none /"},
    {1, "raise", "Aen Am Alv ! Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {2, "free the sender", "Ad Bde Bdo Bdl Adx ->none /"},
    {2, "free a sibling", "Ad Bde Bdo Bdl Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {2, "hide the sender", "Ad Bde Bdo Bdl Adx ->none /"},
    {2, "restart", "Ad Bde Bdo Bdl Ad Bde Bdo Bdl Adx Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {2, "set the property", "Ad Bde Bdo Bdl Ad Bde Bdo Adx Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {2, "clear the container", "Ad Bde Bdo Bdl ->none /"},
    {2, "raise", "Ad Bde Bdo Bdl Adx ! Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {3, "free the sender", "Ad Bde Bdo Bdl Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {3, "free a sibling", "Ad Bde Bdo Bdl Adx ->none /"},
    {3, "hide the sender", "Ad Bde Bdo Bdl Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {3, "restart", "Ad Bde Bdo Bdl Adx Ad Bde Bdo Bdl Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {3, "set the property", "Ad Bde Bdo Bdl Adx Ad Bde Bdo Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {3, "clear the container", "Ad Bde Bdo Bdl Adx ->none /"},
    {3, "raise", "Ad Bde Bdo Bdl Adx ! Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {4, "free the sender", "Aen Am Alv Bm ->B /"},
    {4, "free a sibling", "Aen Am Alv ->none /"},
    {4, "hide the sender", "Aen Am Alv Bm ->B /"},
    {4, "restart", "Aen Am Alv Aen Am Alv Bm ->B /"},
    {4, "set the property", "Aen Am Alv Bm ->B /"},
    {4, "clear the container", "Aen Am Alv ->none /"},
    {4, "raise", "Aen Am Alv ! Bm ->B /"},
    {5, "free the sender", "Ad Bde Bdo Bdl Adx ->none /"},
    {5, "free a sibling", "Ad Bde Bdo Bdl Bm ->B /"},
    {5, "hide the sender", "Ad Bde Bdo Bdl Adx ->none /"},
    {5, "restart", "Ad Bde Bdo Bdl Ad Adc Bde Bdo Bdl Adx Adx Bm ->B /"},
    {5, "set the property", "Ad Bde Bdo Bdl Adx Bm ->B /"},
    {5, "clear the container", "Ad Bde Bdo Bdl ->none /"},
    {5, "raise", "Ad Bde Bdo Bdl Adx ! Bm ->B /"},
    {6, "free the sender", "Ad Bde Bdo Bdl Adx Bm ->B /"},
    {6, "free a sibling", "Ad Bde Bdo Bdl Adx ->none /"},
    {6, "hide the sender", "Ad Bde Bdo Bdl Adx Bm ->B /"},
    {6, "restart", "Ad Bde Bdo Bdl Adx Ad Adc Bde Bdo Bdl Adx Bm ->B /"},
    {6, "set the property", "Ad Bde Bdo Bdl Adx Bm ->B /"},
    {6, "clear the container", "Ad Bde Bdo Bdl Adx ->none /"},
    {6, "raise", "Ad Bde Bdo Bdl Adx ! Bm ->B /"},
    {2, "drag B onto A", "Ad Bde Bdo Bdl Bd Ade Ado Ado Add Bdx Adx Ben Bm Bm ->B Bu / Bd Bdc Bu"},
    {3, "drag B onto A", "Ad Bde Bdo Bdl Adx Bd Ade Ado Ado Add Bdx Ben Bm Bm ->B Bu / Bd Bdc Bu"},
    {5, "drag B onto A", "Ad Bde Bdo Bdl Bd Ade Ado Ado Add Bdx Adx Bm ->B /"},
    {6, "drag B onto A", "Ad Bde Bdo Bdl Adx Bd Ade Ado Ado Add Bdx Bm ->B /"},
    {7, "free the sender", "Ad Bde Bdo Bdo Bdd Adx ->none /"},
    {7, "free a sibling", "Ad Bde Bdo Bdo Bdd Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {7, "hide the sender", "Ad Bde Bdo Bdo Bdd Adx ->none /"},
    {7, "restart", "Ad Bde Bdo Bdo Bdd Ad Adc Bde Bdo Bdo Bdd Adx Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {7, "set the property", "Ad Bde Bdo Bdo Bdd Ad Adc Bde Bdo Adx Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {7, "clear the container", "Ad Bde Bdo Bdo Bdd ->none /"},
    {7, "raise", "Ad Bde Bdo Bdo Bdd Adx ! Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {7, "drag B onto A", "Ad Bde Bdo Bdo Bdd Bd Ade Ado Ado Add Bdx Adx Ben Bm Bm ->B Bu / Bd Bdc Bu"},
    {8, "free the sender", "Ad Bde Bdo Bdo Bdd Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {8, "free a sibling", "Ad Bde Bdo Bdo Bdd Adx ->none /"},
    {8, "hide the sender", "Ad Bde Bdo Bdo Bdd Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {8, "restart", "Ad Bde Bdo Bdo Bdd Adx Ad Adc Bde Bdo Bdo Bdd Adx Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {8, "set the property", "Ad Bde Bdo Bdo Bdd Adx Ad Adc Bde Bdo Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {8, "clear the container", "Ad Bde Bdo Bdo Bdd Adx ->none /"},
    {8, "raise", "Ad Bde Bdo Bdo Bdd Adx ! Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {8, "drag B onto A", "Ad Bde Bdo Bdo Bdd Adx Bd Ade Ado Ado Add Bdx Ben Bm Bm ->B Bu / Bd Bdc Bu"},
    {9, "free the sender", "Ad Bde ->none Adx /"},
    {9, "free a sibling", "Ad Bde Bdl Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {9, "hide the sender", "Ad Bde Bdo Bdl ->none Adx /"},
    {9, "restart", "Ad Bde Bdl Adx Ad Adc Bde Bdo Bdo Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {9, "set the property", "Ad Bde Bdl Adx Ad Adc Bde Bdo Bdo Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {9, "clear the container", "Ad Bde Bdl ->none /"},
    {9, "raise", "Ad Bde ! Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {9, "drag B onto A", "Ad Bde Bdl Adx Bd Ade Ado Ado Add Bdx Ben Bm Bm ->B Bu / Bd Bdc Bu"},
    {10, "free the sender", "Ad Bde Bdo ->none Adx /"},
    {10, "free a sibling", "Ad Bde Bdo Bdl Ben Bm Bm ->B Bu / Bd Bu Bc"},
    {10, "hide the sender", "Ad Bde Bdo Bdl ->none Adx /"},
    {10, "restart", "Ad Bde Bdo Bdl Adx Ad Adc Bde Bdo Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {10, "set the property", "Ad Bde Bdo Bdl Adx Ad Adc Bde Bdo Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {10, "clear the container", "Ad Bde Bdo Bdl ->none /"},
    {10, "raise", "Ad Bde Bdo ! Bdo Bm ->B Bdd Adx / Bd Bu Bc"},
    {10, "drag B onto A", "Ad Bde Bdo Bdl Adx Bd Ade Ado Ado Add Bdx Ben Bm Bm ->B Bu / Bd Bdc Bu"},
  };
  for (const auto& row : rows)
  {
    const auto& event = events[row.event];
    SCOPED_TRACE(std::string(event.event) + ", " + row.move);
    Build();
    Armed = event.token;
    ArmedControl = event.control;
    Move = [&, step = moves.at(row.move)](InputHandlerMoves& t) { step(t, event.steps, event.set); };
    try
    {
      event.steps(*this);
    }
    catch (const Exception&)
    {
      Note("!");
    }
    Armed.clear();
    Form->PaintRects();
    move(*this, PB);
    TControl3D* hit = View->RayCastIntersect(View->ScreenToLocal(PB));
    Note(std::string("->") + (hit == nullptr ? "none" : hit == A ? "A" : "B"));
    // The release of a press a handler left held.
    Form->MouseUp(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    Note("/");
    Form->MouseDown(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    Form->MouseUp(TMouseButton::mbLeft, {}, PB.X, PB.Y);
    EXPECT_EQ(Log, row.log);
    EXPECT_EQ(View->EditMode(), std::string(event.event).find("edit mode") != std::string::npos);
  }
}
