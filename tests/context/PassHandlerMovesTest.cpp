// What a context's pass run does when a handler it calls frees or restarts
// what it runs: each event of a pass record (its begin and end, the list
// it renders, the material announcement of a draw) times the moves a game
// makes from a handler. The run stops where its pass went, gives back what
// the pass took (the controller's target, the pass stack), runs the passes
// that remain, and touches nothing freed (checked under the sanitizers).
#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Types.h"

#include "platform/fmx/Texture.h"
#include "tests/context/FakeFrameBuffer.h"
#include "tests/context/RecordingContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::string Trace;

// A pass shader whose material runs an act once from its apply.
class TActingMaterialSource : public TMaterialSource
{
public:
  TActingMaterialSource() : TMaterialSource(nullptr) {}
  std::function<void()> Act;

protected:
  class TActingMaterial : public TMaterial
  {
  public:
    explicit TActingMaterial(TActingMaterialSource& source) : FSource(source) {}

  protected:
    void DoApply(TContext3D&) override
    {
      TRecordingContext::Events.push_back("apply acting");
      if (auto act = std::exchange(FSource.Act, nullptr))
        act();
    }
    void DoReset(TContext3D&) override { TRecordingContext::Events.push_back("reset acting"); }

  private:
    TActingMaterialSource& FSource;
  };
  TMaterial* CreateMaterial() override { return TMaterial::Create<TActingMaterial>(*this); }
};

void Note(const std::string& token)
{
  Trace += Trace.empty() ? token : " " + token;
}

// A controller that notes its target's binding under its name.
class TNamedController : public TFakeController
{
public:
  explicit TNamedController(std::string name) : Name(std::move(name)) {}
  void BeginRenderPassRendering(TContext3D&, TAlphaColor, float, uint32_t) override { Note(Name + "("); }
  void EndRenderPassRendering(TContext3D&) override
  {
    Note(Name + ")");
    if (std::exchange(ErrorAtEnd, false))
      RaiseContextException(nullptr, "cannot end rendering scene for %s", {Name});
  }
  std::string Name;
  // Reports an error once, as the scene ends, as a driver's GL error does.
  bool ErrorAtEnd = false;
};

class PassHandlerMoves : public ::testing::Test
{
public:
  void SetUp() override
  {
    Trace.clear();
    Source.reset(new TNamedMaterialSource("pass"));
    Drawn.reset();
    FTexture.SetSize(32, 32);
    Context.reset(static_cast<TRecordingContext*>(FClass.CreateFromTexture(&FTexture, TMultisample::None, true)));
    Context->Viewport = {1, 2, 3, 4};
    A.SetEnabled(true);
    B.SetEnabled(true);
    A.SetShader(Source.get());
    AddPass(A);
    AddPass(B);
    Render.DefaultRenderingProc = [this](PRenderContext) {
      TRenderPass* current = Context->CurrentPass();
      Note((current != nullptr ? current->Id : std::string("-")) + ":l");
      if (current != nullptr && current->Id == "A")
        Act("list");
      // A list whose render freed the context draws no more.
      if (!Context)
        return;
      TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
      TIndexBuffer indices(3);
      Context->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, TMaterialSource::ValidMaterial(Drawn.get()),
                              1);
    };
  }

  void AddPass(TNamedController& controller)
  {
    const std::string id = controller.Name;
    TRenderPass& pass =
      Context->RenderPasses()->Add(id, std::make_unique<TRenderPass>(Context.get(), &controller));
    pass.OnBeginRendering = [this, id](TContext3D&, int, TRenderPass&) {
      Note(id + ":b");
      if (id == "A")
        Act("begin");
    };
    pass.OnEndRendering = [this, id](TContext3D&, int, TRenderPass&) {
      Note(id + ":e");
      if (id == "A")
        Act("end");
    };
    pass.OnApplyMaterial = [this, id](TMaterial*, TMaterial*) {
      Note(id + ":a");
      if (id == "A")
        Act("apply");
    };
  }

  // Runs the armed move once, from the handler of the armed event.
  void Act(const std::string& event)
  {
    if (event != ArmedEvent || !Move)
      return;
    auto move = std::exchange(Move, nullptr);
    move(*this);
  }

  std::string Frame()
  {
    Trace.clear();
    Context->PreProcessing(&Render);
    return Trace;
  }

  TFakeFrameBuffers FFrameBuffers;
  TRecordingContextClass FClass;
  TDefaultContextClassScope FScope{FClass};
  TTexture FTexture;
  TObjectPtr<TRecordingContext> Context;
  TObjectPtr<TNamedMaterialSource> Source;
  // The material the list draws with, if any.
  TObjectPtr<TNamedMaterialSource> Drawn;
  TObjectPtr<TMaterialSource> Other;
  TNamedController A{"A"}, B{"B"};
  TRenderContext Render;
  std::string ArmedEvent;
  std::function<void(PassHandlerMoves&)> Move;
};

struct MoveKind
{
  const char* name;
  std::function<void(PassHandlerMoves&)> act;
  bool contextLives;
  const char* nextFrame;
  bool raises = false;
};

const MoveKind Moves[] = {
  {"free the sender", [](PassHandlerMoves& t) { t.Context->RenderPasses()->Remove("A"); }, true,
   "B( B:b B:l B:e B)"},
  {"free its owner", [](PassHandlerMoves& t) { t.Context.reset(); }, false, ""},
  {"free a sibling", [](PassHandlerMoves& t) { t.Context->RenderPasses()->Remove("B"); }, true,
   "A( A:b A:l A:a A:e A)"},
  {"stop the sender", [](PassHandlerMoves& t) { t.A.SetEnabled(false); }, true, "B( B:b B:l B:e B)"},
  {"restart the sender",
   [](PassHandlerMoves& t) {
     t.Context->RenderPasses()->Remove("A");
     t.AddPass(t.A);
   },
   true, "B( B:b B:l B:e B) A( A:b A:l A:a A:e A)"},
  {"clear the container", [](PassHandlerMoves& t) { t.Context->RenderPasses()->Clear(); }, true, ""},
  // The pass's shader cleared and its source freed.
  {"set the property being applied",
   [](PassHandlerMoves& t) {
     t.A.SetShader(nullptr);
     t.Source.reset();
   },
   true, "A( A:b A:l A:e A) B( B:b B:l B:e B)"},
  // The exception leaves the frame; the pass that ran ends its scene.
  {"raise", [](PassHandlerMoves&) { throw Exception("raised"); }, true,
   "A( A:b A:l A:a A:e A) B( B:b B:l B:e B)", true},
  {"free the sender, then raise",
   [](PassHandlerMoves& t) {
     t.Context->RenderPasses()->Remove("A");
     throw Exception("raised");
   },
   true, "B( B:b B:l B:e B)", true},
};
} // namespace

TEST_F(PassHandlerMoves, AFrameWithoutMovesRunsBothPassesWholly)
{
  EXPECT_EQ(Frame(), "A( A:b A:l A:a A:e A) B( B:b B:l B:e B)");
}

TEST_F(PassHandlerMoves, EveryEventTimesEveryMove)
{
  const char* const b = "B( B:b B:l B:e B)";
  const struct
  {
    const char* event;
    const char* move;
    std::string frame;
  } rows[] = {
    {"begin", "free the sender", std::string("A( A:b A) ") + b},
    {"begin", "free its owner", "A( A:b"},
    {"begin", "free a sibling", "A( A:b A:l A:a A:e A)"},
    // Switched off inside its pass: the pass ends as usual and gives its
    // target back; the next frame skips it.
    {"begin", "stop the sender", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"begin", "restart the sender", std::string("A( A:b A) ") + b},
    {"begin", "clear the container", "A( A:b A)"},
    // The list draws on without the pass's material once the pass went.
    {"list", "free the sender", std::string("A( A:b A:l A) ") + b},
    {"list", "free its owner", "A( A:b A:l"},
    {"list", "free a sibling", "A( A:b A:l A:a A:e A)"},
    {"list", "stop the sender", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"list", "restart the sender", std::string("A( A:b A:l A) ") + b},
    {"list", "clear the container", "A( A:b A:l A)"},
    {"apply", "free the sender", std::string("A( A:b A:l A:a A) ") + b},
    {"apply", "free its owner", "A( A:b A:l A:a"},
    {"apply", "free a sibling", "A( A:b A:l A:a A:e A)"},
    {"apply", "stop the sender", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"apply", "restart the sender", std::string("A( A:b A:l A:a A) ") + b},
    {"apply", "clear the container", "A( A:b A:l A:a A)"},
    // A one-shot pass removing itself when it ends.
    {"end", "free the sender", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"end", "free its owner", "A( A:b A:l A:a A:e"},
    {"end", "free a sibling", "A( A:b A:l A:a A:e A)"},
    {"end", "stop the sender", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"end", "restart the sender", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"end", "clear the container", "A( A:b A:l A:a A:e A)"},
    {"begin", "set the property being applied", std::string("A( A:b A:l A:e A) ") + b},
    {"list", "set the property being applied", std::string("A( A:b A:l A:e A) ") + b},
    {"apply", "set the property being applied", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"end", "set the property being applied", std::string("A( A:b A:l A:a A:e A) ") + b},
    {"begin", "raise", "A( A:b A)"},
    {"list", "raise", "A( A:b A:l A)"},
    {"apply", "raise", "A( A:b A:l A:a A)"},
    {"end", "raise", "A( A:b A:l A:a A:e A)"},
    {"begin", "free the sender, then raise", "A( A:b A)"},
    {"list", "free the sender, then raise", "A( A:b A:l A)"},
    {"apply", "free the sender, then raise", "A( A:b A:l A:a A)"},
    {"end", "free the sender, then raise", "A( A:b A:l A:a A:e A)"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(std::string(row.event) + ", " + row.move);
    TearDown();
    SetUp();
    const MoveKind* move = nullptr;
    for (const MoveKind& m : Moves)
      if (std::string(m.name) == row.move)
        move = &m;
    ASSERT_NE(move, nullptr);
    ArmedEvent = row.event;
    Move = move->act;
    if (move->raises)
    {
      EXPECT_THROW(Frame(), Exception);
      EXPECT_EQ(Trace, row.frame);
    }
    else
    {
      EXPECT_EQ(Frame(), row.frame);
    }
    EXPECT_EQ(Context != nullptr, move->contextLives);
    if (!Context)
      continue;
    // Nothing of the run is left behind: no pass current, the size back.
    EXPECT_EQ(Context->CurrentPass(), nullptr);
    EXPECT_EQ(Context->Viewport, (TKarvonaContextSize{1, 2, 3, 4}));
    EXPECT_EQ(Frame(), move->nextFrame);
  }
}

// A record that goes mid-scene (removed, the table cleared) or whose
// controller is switched off ends its scene, and that end may report an
// error whose handler frees the context with its table: the end, the
// removal and the run touch nothing freed, and the error is logged.
TEST_F(PassHandlerMoves, AnAbandonedScenesErrorHandlerMayFreeTheContext)
{
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  const std::pair<const char*, std::function<void(PassHandlerMoves&)>> rows[] = {
    {"removed", [](PassHandlerMoves& t) { t.Context->RenderPasses()->Remove("A"); }},
    {"the table cleared", [](PassHandlerMoves& t) { t.Context->RenderPasses()->Clear(); }},
    {"switched off", [](PassHandlerMoves& t) { t.A.SetEnabled(false); }},
  };
  for (const auto& [name, act] : rows)
  {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    A.ErrorAtEnd = true;
    int told = 0;
    ContextErrorHandler = [this, &told](TObject*, uint8_t, const std::string&) {
      ++told;
      Context.reset();
    };
    ArmedEvent = "begin";
    Move = act;
    Frame();
    ContextErrorHandler = nullptr;
    EXPECT_EQ(told, 1);
    EXPECT_EQ(Context, nullptr);
  }
}

// A record's controller and context are guarded: a record whose controller
// is freed is skipped, and one that outlives its context does nothing.
TEST_F(PassHandlerMoves, ARecordReadsNilOnceItsControllerOrContextGoes)
{
  auto controller = std::make_unique<TNamedController>("C");
  TRenderPass& pass = Context->RenderPasses()->Add("C", std::make_unique<TRenderPass>(Context.get(), controller.get()));
  EXPECT_EQ(pass.Controller(), controller.get());
  controller.reset();
  EXPECT_EQ(pass.Controller(), nullptr);
  EXPECT_FALSE(pass.Enabled());
  EXPECT_FALSE(pass.BeginScene());
  EXPECT_EQ(Frame(), "A( A:b A:l A:a A:e A) B( B:b B:l B:e B)");

  auto orphan = std::make_unique<TRenderPass>(Context.get(), &A);
  EXPECT_EQ(orphan->Context(), Context.get());
  Context.reset();
  EXPECT_EQ(orphan->Context(), nullptr);
  EXPECT_FALSE(orphan->BeginScene());
  orphan->EndScene();
}

// A pass removed from the table while it runs leaves the intermediate list
// too, so a later draw does not reach it.
TEST_F(PassHandlerMoves, ARemovedPassLeavesTheIntermediateList)
{
  TNamedController extra("I");
  TRenderPass& intermediate =
    Context->RenderPasses()->Add("I", std::make_unique<TRenderPass>(Context.get(), &extra));
  intermediate._Type = TRenderPassType::Intermediate;
  Context->AddIntermediatePass(&intermediate);
  ASSERT_EQ(Context->IntermediatePasses().size(), 1u);
  Context->RenderPasses()->Remove("I");
  EXPECT_TRUE(Context->IntermediatePasses().empty());
}

// A draw goes on with what the pass's material handler left: the pass's
// shader as the handler set it (none, another, the same), and the drawn
// object's material only while its source lives.
TEST_F(PassHandlerMoves, ADrawAppliesWhatTheMaterialHandlerLeft)
{
  const struct
  {
    const char* move;
    std::function<void(PassHandlerMoves&)> act;
    std::vector<std::string> events; // of pass A's draw
  } rows[] = {
    {"nothing", [](PassHandlerMoves&) {}, {"apply object", "apply pass", "draw", "reset pass", "reset object"}},
    {"the pass's shader cleared, its source freed",
     [](PassHandlerMoves& t) {
       t.A.SetShader(nullptr);
       t.Source.reset();
     },
     {"apply object", "draw", "reset object"}},
    {"another shader, the old source freed",
     [](PassHandlerMoves& t) {
       t.Other.reset(new TNamedMaterialSource("other"));
       t.A.SetShader(t.Other.get());
       t.Source.reset();
     },
     {"apply object", "apply other", "draw", "reset other", "reset object"}},
    {"the same shader set again",
     [](PassHandlerMoves& t) { t.A.SetShader(t.Source.get()); },
     {"apply object", "apply pass", "draw", "reset pass", "reset object"}},
    {"the drawn object's source freed", [](PassHandlerMoves& t) { t.Drawn.reset(); },
     {"apply object", "apply pass", "draw", "reset pass"}},
    // ApplyMaterial: the pass material's own apply frees its source.
    {"a shader whose apply frees it",
     [](PassHandlerMoves& t) {
       auto* acting = new TActingMaterialSource();
       t.Other.reset(acting);
       acting->Act = [&t] {
         t.A.SetShader(nullptr);
         t.Other.reset();
       };
       t.A.SetShader(acting);
     },
     {"apply object", "apply acting", "draw", "reset object"}},
    // ApplyMaterial: the pass material's own apply frees the viewport's
    // context; nothing of it is set or drawn after.
    {"a shader whose apply frees the context",
     [](PassHandlerMoves& t) {
       auto* acting = new TActingMaterialSource();
       t.Other.reset(acting);
       acting->Act = [&t] { t.Context.reset(); };
       t.A.SetShader(acting);
     },
     {"apply object", "apply acting"}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.move);
    TearDown();
    SetUp();
    Drawn.reset(new TNamedMaterialSource("object"));
    ArmedEvent = "apply";
    Move = row.act;
    TRecordingContext::Events.clear();
    Frame();
    std::vector<std::string> events;
    for (const std::string& e : TRecordingContext::Events)
      if (e.rfind("apply", 0) == 0 || e.rfind("reset", 0) == 0 || e == "draw")
        events.push_back(e);
    // Pass A's draw comes first; B has no shader.
    events.resize(std::min(events.size(), row.events.size()));
    EXPECT_EQ(events, row.events);
    if (!Context)
    {
      EXPECT_EQ(TRecordingContext::Events.back(), "apply acting") << "the freed context was used";
      continue;
    }
    EXPECT_EQ(Context->CurrentPass(), nullptr);
  }
}
