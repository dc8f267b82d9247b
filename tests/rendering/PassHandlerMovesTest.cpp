// A frame of a viewport with two Pre passes (A, then B) and a control drawn
// by each pass and by the main pass, traced token by token, when a handler
// of pass A (its four events, or the render of the control it draws) makes
// a move a game makes: free the pass, free the viewport owning it, free the
// other pass, switch it off, give it a new id (which registers it again),
// unhook every pass, switch a renderer, resize the viewport, or raise. The frame goes on with what remains, gives back
// what the freed pass took, touches nothing freed (checked under the
// sanitizers), and the next frame draws what is left.
#include "tests/rendering/RenderingTestSupport.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/HandlerMoves.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Karvona.Controller.Passes.EmissiveBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.Environment.h"
#include "lib/rendering/Karvona.Controller.Passes.FXAA.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Karvona.Controller.Passes.Reflection.h"
#include "lib/rendering/Karvona.Controller.Passes.Refraction.h"
#include "lib/rendering/Karvona.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Karvona.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"
#include "lib/scene/Karvona.Camera.h"
#include "platform/fmx/CallOut.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Exceptions.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
std::string Trace;

void Note(const std::string& token)
{
  Trace += Trace.empty() ? token : " " + token;
}

TKarvonaContext* Engine(TContext3D* context)
{
  return dynamic_cast<TKarvonaContext*>(context);
}

// Notes "<pass>r" when drawn inside a pass, "m" in the main pass.
class TTraceControl : public TControl3D
{
public:
  using TControl3D::TControl3D;

protected:
  void Render() override
  {
    TKarvonaContext* context = Engine(Context());
    TRenderPass* pass = context != nullptr ? context->GetCurrentRenderPass() : nullptr;
    Note(pass != nullptr ? pass->Id.substr(0, 1) + "r" : std::string("m"));
  }
};

// Leaves a GL error pending, as a driver reports one.
void MakeGLError()
{
  glEnable(0xFFFF);
}

class TLegacyPass : public TKarvonaRenderPassController
{
public:
  using TKarvonaRenderPassController::TKarvonaRenderPassController;
  // Run once by the next composite-texture step.
  std::function<void()> CompositeStep;
  // A GL error once, while the pass's scene begins (sizing its target) or
  // as it ends (giving the target back).
  bool ErrorAtBegin = false;
  bool ErrorAtEnd = false;

  TPoint ComputeRenderingSize(TContext3D& context, int width, int height) override
  {
    if (std::exchange(ErrorAtBegin, false))
      MakeGLError();
    return TKarvonaRenderPassController::ComputeRenderingSize(context, width, height);
  }
  void EndRenderPassRendering(TContext3D& context) override
  {
    if (std::exchange(ErrorAtEnd, false))
      MakeGLError();
    TKarvonaRenderPassController::EndRenderPassRendering(context);
  }

protected:
  void InitDefaults() override
  {
    TKarvonaRenderPassController::InitDefaults();
    SetRendererType(TRendererType::LegacyRenderer);
  }
  void CreateCompositeTexture(TObject*, const TPoint&, float, TKarvonaTextureBitmap*&) override
  {
    if (auto step = std::exchange(CompositeStep, nullptr))
      step();
  }
};

// Draws a quad from its own static buffer (a cached draw) once in the main
// pass, with a GL error pending.
class TCachedQuad : public TControl3D
{
public:
  using TControl3D::TControl3D;
  bool Armed = false;

protected:
  void Render() override
  {
    auto* context = Engine(Context());
    if (context == nullptr || context->GetCurrentRenderPass() != nullptr || !std::exchange(Armed, false))
      return;
    const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i)
      FVertices.SetVertices(i, corners[i]);
    const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
      FIndices.SetIndices(i, quad[i]);
    FMesh = std::make_unique<TMeshBufferObject>();
    FMesh->PushData(TMeshBufferComponent::All, &FVertices);
    FMesh->PushData(TMeshBufferComponent::Indices, FIndices.Buffer(), static_cast<int64_t>(FIndices.Size()));
    FMesh->SetStaticBuffer(FMesh.get());
    MakeGLError();
    context->SetCurrentCache(FMesh.get());
    context->DirectDrawPrimitives(TKarvonaPrimitivesKind::Triangles, FVertices.Buffer(), FIndices.Buffer(),
                                  FVertices.GetVertexDeclarations(), static_cast<int>(FVertices.VertexSize()), 4, 2,
                                  6);
  }

private:
  TVertexBuffer FVertices{{TVertexFormat::Vertex}, 4};
  TIndexBuffer FIndices{6, TIndexFormat::UInt16};
  std::unique_ptr<TMeshBufferObject> FMesh;
};

// The events of pass A, in firing order, with their tokens.
enum class TPassEvent
{
  BeginRender,
  BeginSetup,
  ControlRender,
  EndSetup,
  EndRender,
};

// A viewport whose paint the test drives, outside a timer frame.
class TPaintedViewport : public TKarvonaViewport
{
public:
  using TKarvonaViewport::TKarvonaViewport;
  void PaintNow() { Paint(); }
};

class PassHandlerMoves : public RenderingTest
{
public:
  using RenderingTest::Form;
  void Build(bool painted = false)
  {
    Trace.clear();
    AtBeginRender = nullptr;
    Form.reset(new TForm(nullptr));
    Form->SetFill(0xFF808080);
    if (painted)
    {
      View = new TPaintedViewport(Form.get());
      View->SetUseFixedFrameRate(false);
      View->SetRendererType(TRendererType::LegacyRenderer);
      Form->SetClientSize(32, 32);
    }
    else
      View = MakeViewport();
    auto* camera = new TCamera(Form.get());
    camera->SetParent(View);
    camera->Position().SetPoint(TPoint3D(0, 0, -10));
    View->SetCamera(camera);
    View->SetUsingDesignCamera(false);
    Control = new TTraceControl(Form.get());
    Control->SetParent(View);
    // A second control, drawn after the first by every pass.
    (new TTraceControl(Form.get()))->SetParent(View);
    A = MakePass("A");
    B = MakePass("B");
    View->UpdateRenderPasses();
  }

  // Owned by the viewport, so freeing the viewport frees it too.
  TLegacyPass* MakePass(const std::string& name)
  {
    auto* pass = TKarvonaRenderPassController::Create<TLegacyPass>(View, name);
    pass->SetViewport(View);
    pass->OnBeginRender = [this, name](TObject*, TContext3D*, int, TRenderPass*) { Fired(name, "<"); };
    pass->OnBeginSetup = [this, name](TObject*, TContext3D*, int, TRenderPass*) { Fired(name, "["); };
    pass->OnEndSetup = [this, name](TObject*, TContext3D*, int, TRenderPass*) { Fired(name, "]"); };
    pass->OnEndRender = [this, name](TObject*, TContext3D*, int, TRenderPass*) { Fired(name, ">"); };
    return pass;
  }

  void Fired(const std::string& pass, const std::string& token)
  {
    Note(pass + token);
    if (pass == "A" && token == "<")
      if (auto atBegin = std::exchange(AtBeginRender, nullptr))
        atBegin(*this);
    if (pass == "A" && token == ArmedToken)
      Act();
  }

  void Act()
  {
    if (auto move = std::exchange(Move, nullptr))
      move(*this);
  }

  // A frame of the fixed-rate timer, as a game runs.
  std::string Frame()
  {
    Trace.clear();
    View->DoFrameTimer(nullptr);
    return Trace;
  }

  TKarvonaViewport* View = nullptr;
  TTraceControl* Control = nullptr;
  TLegacyPass* A = nullptr;
  TLegacyPass* B = nullptr;
  std::string ArmedToken;
  std::function<void(PassHandlerMoves&)> Move;
  // Run once by pass A's next OnBeginRender.
  std::function<void(PassHandlerMoves&)> AtBeginRender;
  // A renderer owned by neither pass, for one to borrow.
  std::unique_ptr<TRenderer> Lender;
  void Lend(TLegacyPass& pass)
  {
    Lender = TRenderer::Create<TLegacyRenderer>("lender", View, TRendererFlags{}, nullptr);
    pass.SetLentRenderer(Lender.get());
  }
};

const std::string RunA = "A< A[ Ar Ar A] A>";
const std::string RunB = "B< B[ Br Br B] B>";

// The rest of a frame after the token of A's event, by the move made there.
struct MoveKind
{
  const char* name;
  std::function<void(PassHandlerMoves&)> act;
  bool viewportLives;
  bool restOfA; // A's pass goes on to its end
  bool runsB;
  const char* nextFrame;
  bool raises = false; // the frame leaves by the handler's exception
  bool mainRuns = true; // the main pass draws after the passes
};

const MoveKind Moves[] = {
  {"free the sender", [](PassHandlerMoves& t) { t.A->Free(); }, true, false, true, "B< B[ Br Br B] B> m m"},
  {"free its owner", [](PassHandlerMoves& t) { t.View->Free(); }, false, false, false, ""},
  {"free a sibling", [](PassHandlerMoves& t) { t.B->Free(); }, true, true, false, "A< A[ Ar Ar A] A> m m"},
  // Switched off inside its pass: this pass ends as usual, the next frame skips it.
  {"stop the sender", [](PassHandlerMoves& t) { t.A->SetEnabled(false); }, true, true, true, "B< B[ Br Br B] B> m m"},
  // A new id registers the pass again, after B.
  {"restart the sender", [](PassHandlerMoves& t) { t.A->SetId("A2"); }, true, false, true,
   "B< B[ Br Br B] B> A< A[ Ar Ar A] A> m m"},
  {"clear the container",
   [](PassHandlerMoves& t) {
     t.A->SetViewport(nullptr);
     t.B->SetViewport(nullptr);
   },
   true, false, false, "m m"},
  // The viewport's renderer switched (a rebuild of what the frame draws
  // with): it is carried out once the frame returns.
  {"set the property being applied",
   [](PassHandlerMoves& t) { t.View->SetRendererType(TRendererType::ForwardRenderer); }, true, true, true,
   "A< A[ Ar Ar A] A> B< B[ Br Br B] B> m m"},
  // The pass's own renderer switched (SetRendererType) while its pass
  // holds the renderer and its context: the same wait, then the pass runs
  // with its new renderer, registered again (after B) on its new context.
  {"set the sender's renderer type",
   [](PassHandlerMoves& t) { t.A->SetRendererType(TRendererType::ForwardRenderer); }, true, true, true,
   "B< B[ Br Br B] B> A< A[ Ar Ar A] A> m m"},
  // The viewport resized (its form's client area changed): the frame draws
  // on with the renderers and contexts it began with; the new size is made
  // once it returns.
  {"resize the viewport", [](PassHandlerMoves& t) { t.Form->SetClientSize(48, 40); }, true, true, true,
   "A< A[ Ar Ar A] A> B< B[ Br Br B] B> m m"},
  // A new size for the pass, or its renderer's context built anew (its own
  // size, a rebuild, a reset): the frame draws on with the context it began
  // with, the rebuild is made once the frame returns, and the pass is then
  // registered again (after B) on its new context.
  {"give the sender a new size", [](PassHandlerMoves& t) { t.A->SetViewportSize({24, 20}); }, true, true, true,
   "B< B[ Br Br B] B> A< A[ Ar Ar A] A> m m"},
  // (A renderer's own composite-texture step, at its first build, finds
  // none to resize.)
  {"resize the sender's renderer",
   [](PassHandlerMoves& t) {
     if (TRenderer* renderer = t.A->Renderer())
       renderer->Resize({24, 20}, 1);
   },
   true, true, true, "B< B[ Br Br B] B> A< A[ Ar Ar A] A> m m"},
  {"rebuild the sender's renderer", [](PassHandlerMoves& t) { t.A->RecreateRenderer(); }, true, true, true,
   "B< B[ Br Br B] B> A< A[ Ar Ar A] A> m m"},
  {"reset the sender's renderer", [](PassHandlerMoves& t) { t.A->ResetRenderer(); }, true, true, true,
   "B< B[ Br Br B] B> A< A[ Ar Ar A] A> m m"},
  {"lend the sender another renderer", [](PassHandlerMoves& t) { t.Lend(*t.A); }, true, true, true,
   "B< B[ Br Br B] B> A< A[ Ar Ar A] A> m m"},
  // The same for the context that runs the passes: a new one takes every
  // pass anew, in order.
  {"resize the main pass's renderer", [](PassHandlerMoves& t) { t.View->MainPassRenderer()->Resize({24, 20}, 1); },
   true, true, true, "A< A[ Ar Ar A] A> B< B[ Br Br B] B> m m"},
  {"raise", [](PassHandlerMoves&) { throw Exception("raised"); }, true, false, false,
   "A< A[ Ar Ar A] A> B< B[ Br Br B] B> m m", true},
  // The context that runs the passes, which the viewport's renderer owns:
  // the frame stops there, and the viewport makes a new one as it ends.
  {"free the viewport's context", [](PassHandlerMoves& t) { t.View->MainPassRenderer()->SharedContext()->Free(); },
   true, false, false, "A< A[ Ar Ar A] A> B< B[ Br Br B] B> m m", false, false},
};

const struct
{
  const char* name;
  const char* token;
} Events[] = {
  {"OnBeginRender", "A<"}, {"OnBeginSetup", "A["}, {"OnRender of a control it draws", "Ar"},
  {"OnEndSetup", "A]"},    {"OnEndRender", "A>"},
};
} // namespace

TEST_F(PassHandlerMoves, EveryEventOfAPassTimesEveryMove)
{
  for (const auto& event : Events)
    for (const MoveKind& move : Moves)
    {
      SCOPED_TRACE(std::string(event.name) + ", " + move.name);
      Build();
      const std::string token = std::string(event.token).substr(1);
      ArmedToken = token;
      Move = move.act;
      if (token == "r")
      {
        ArmedToken.clear();
        Control->OnRender = [this](TObject*, TContext3D*) {
          TKarvonaContext* context = Engine(Control->Context());
          if (context != nullptr && context->GetCurrentRenderPass() != nullptr &&
              context->GetCurrentRenderPass()->Id == "A")
            Act();
        };
      }
      const std::string upToEvent = RunA.substr(0, RunA.find(event.token) + 2);
      std::string expected = move.restOfA ? RunA : upToEvent;
      if (move.runsB)
        expected += " " + RunB;
      if (move.viewportLives && !move.raises && move.mainRuns)
        expected += " m m";
      if (move.raises)
      {
        EXPECT_THROW(Frame(), Exception);
        EXPECT_EQ(Trace, expected);
        // The frame is closed: the form's scene ended, the timer frame over.
        EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
      }
      else
      {
        EXPECT_EQ(Frame(), expected);
      }
      if (!move.viewportLives)
      {
        // The form that held it still paints.
        Form->PaintRects();
        EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
        continue;
      }
      // What the passes took is given back: the main renderer is current
      // and no pass is left on the stack.
      EXPECT_EQ(View->CurrentRenderer(), View->MainPassRenderer());
      EXPECT_EQ(Engine(View->Context())->CurrentPass(), nullptr);
      EXPECT_EQ(Frame(), move.nextFrame);
      if (std::string(move.name) == "set the property being applied")
      {
        EXPECT_NE(dynamic_cast<TForwardRenderer*>(View->MainPassRenderer()), nullptr);
      }
      if (std::string(move.name) == "set the sender's renderer type")
      {
        EXPECT_NE(dynamic_cast<TForwardRenderer*>(A->Renderer()), nullptr);
      }
      if (std::string(move.name) == "resize the viewport")
      {
        EXPECT_EQ(View->MainPassRenderer()->Size(), (TPoint{48, 40}));
        EXPECT_EQ(A->Renderer()->Size(), (TPoint{48, 40}));
      }
      if (std::string(move.name) == "give the sender a new size" ||
          std::string(move.name) == "resize the sender's renderer")
      {
        EXPECT_EQ(A->Renderer()->Size(), (TPoint{24, 20}));
        EXPECT_EQ(A->Renderer()->SharedContext()->Width(), 24);
      }
      if (std::string(move.name) == "resize the main pass's renderer")
      {
        EXPECT_EQ(View->MainPassRenderer()->SharedContext()->Width(), 24);
      }
      // Every scene the frames began is ended.
      EXPECT_EQ(SceneNestingCount, 0);
      EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
    }
}

// A handler of pass A frees the context of A's own renderer, which it is
// shown: A draws nothing more in that frame and the frame goes on; the
// next frame builds A a new renderer and draws it whole, registered again
// (after B) as at a renderer switch.
TEST_F(PassHandlerMoves, APassWhoseOwnContextAGameFreedIsBuiltAgain)
{
  for (const char* token : {"<", "[", "]", ">"})
  {
    SCOPED_TRACE(token);
    Build();
    ArmedToken = token;
    Move = [](PassHandlerMoves& t) { t.A->Renderer()->SharedContext()->Free(); };
    const std::string upToEvent = RunA.substr(0, RunA.find(std::string("A") + token) + 2);
    const std::string frame = Frame();
    EXPECT_EQ(frame.substr(0, upToEvent.size()), upToEvent);
    EXPECT_NE(frame.find(RunB + " m m"), std::string::npos) << frame;
    ASSERT_NE(A->Renderer(), nullptr);
    EXPECT_NE(A->Renderer()->SharedContext(), nullptr);
    EXPECT_EQ(Frame(), RunB + " " + RunA + " m m");
  }
}

// A game builds a pass's renderer anew between frames (a rebuild, a reset,
// another renderer lent to it): the pass is registered again on its new
// context (after B), and the next frame draws it.
TEST_F(PassHandlerMoves, APassWhoseRendererIsBuiltAnewBetweenFramesDrawsInTheNext)
{
  const struct
  {
    const char* name;
    std::function<void(PassHandlerMoves&)> rebuild;
  } calls[] = {
    {"RecreateRenderer", [](PassHandlerMoves& t) { t.A->RecreateRenderer(); }},
    {"ResetRenderer", [](PassHandlerMoves& t) { t.A->ResetRenderer(); }},
    {"SetLentRenderer", [](PassHandlerMoves& t) { t.Lend(*t.A); }},
  };
  for (const auto& call : calls)
  {
    SCOPED_TRACE(call.name);
    Build();
    EXPECT_EQ(Frame(), RunA + " " + RunB + " m m");
    call.rebuild(*this);
    EXPECT_NE(A->Renderer()->SharedContext(), nullptr);
    if (std::string(call.name) == "SetLentRenderer")
    {
      EXPECT_EQ(A->Renderer(), Lender.get());
    }
    EXPECT_EQ(Frame(), RunB + " " + RunA + " m m");
    EXPECT_EQ(Frame(), RunB + " " + RunA + " m m");
  }
}

// A game frees the viewport's context between frames: the next paint
// builds a new one and draws, as after a resize.
TEST_F(PassHandlerMoves, AViewportWhoseContextAGameFreedDrawsAtItsNextPaint)
{
  Build(true);
  A->Free();
  B->Free();
  View->MainPassRenderer()->SharedContext()->Free();
  EXPECT_EQ(View->MainPassRenderer()->SharedContext(), nullptr);
  Trace.clear();
  Form->PaintRects();
  EXPECT_NE(View->MainPassRenderer()->SharedContext(), nullptr);
  EXPECT_EQ(Trace, "m m");
}

// Freeing the viewport from a render is an ordinary move for a game, also
// when the render runs inside a pass: a Pre or Post pass of the context,
// the composite step of the forward renderer (its voxelizing pass draws the
// scene), or a paint that is not a timer frame.
TEST_F(PassHandlerMoves, AViewportFreedFromARenderInsideAnyPassLoop)
{
  const struct
  {
    const char* where;
    std::function<void(PassHandlerMoves&)> setUp;
    bool paint;
  } rows[] = {
    {"a Pre pass", [](PassHandlerMoves& t) { t.B->Free(); }, false},
    {"a Post pass",
     [](PassHandlerMoves& t) {
       t.B->Free();
       t.A->Set_Type(TRenderPassType::Post);
     },
     false},
    {"the composite step",
     [](PassHandlerMoves& t) {
       t.A->Free();
       t.B->Free();
       t.View->SetRendererType(TRendererType::ForwardRenderer);
       t.View->SetGlobalIllumDetail(1);
     },
     false},
    {"a paint that is not a timer frame", [](PassHandlerMoves& t) { t.B->Free(); }, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.where);
    Build(row.paint);
    row.setUp(*this);
    int renders = 0;
    Control->OnRender = [this, &renders](TObject*, TContext3D*) {
      TKarvonaContext* context = Engine(Control->Context());
      if (context == nullptr || context->GetCurrentRenderPass() == nullptr)
        return;
      ++renders;
      View->Free();
    };
    if (row.paint)
    {
      TCanvas* canvas = Form->GetCanvas();
      canvas->BeginScene();
      static_cast<TPaintedViewport*>(View)->PaintNow();
      canvas->EndScene();
    }
    else
      View->DoFrameTimer(nullptr);
    EXPECT_EQ(renders, 1);
    // The form that held it paints on without it.
    Form->PaintRects();
    EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
  }
}

// A pass's handler frees the viewport's camera before the main pass
// begins: the frame draws with the view it read first, and the next frame
// with the camera that is left.
TEST_F(PassHandlerMoves, TheCameraFreedFromAPassBeforeTheMainPass)
{
  Build();
  const TGuarded<TCamera> camera(View->GetCurrentCamera());
  ASSERT_TRUE(camera);
  ArmedToken = ">";
  Move = [camera](PassHandlerMoves&) { camera->Free(); };
  EXPECT_EQ(Frame(), RunA + " " + RunB + " m m");
  EXPECT_FALSE(camera);
  EXPECT_NE(View->GetCurrentCamera(), nullptr);
  EXPECT_EQ(Frame(), RunA + " " + RunB + " m m");
}

// The form goes with everything on it from a control's render in a timer
// frame: the frame ends without touching the form's canvas.
TEST_F(PassHandlerMoves, TheFormFreedFromARenderInATimerFrame)
{
  for (const bool inPass : {false, true})
  {
    SCOPED_TRACE(inPass ? "inside pass A" : "in the main pass");
    Build();
    int renders = 0;
    Control->OnRender = [this, inPass, &renders](TObject*, TContext3D*) {
      TKarvonaContext* context = Engine(Control->Context());
      if ((context != nullptr && context->GetCurrentRenderPass() != nullptr) != inPass)
        return;
      ++renders;
      Form.reset();
    };
    View->DoFrameTimer(nullptr);
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(Form, nullptr);
  }
}

namespace
{
template <class T>
TKarvonaRenderPassController* MakeKind(TComponent* owner)
{
  return TKarvonaRenderPassController::Create<T>(owner, "K");
}
} // namespace

// Every pass kind does work of its own around the base setup step, whose
// handler may free the pass: the kind's step stops there too. The kinds a
// forward renderer runs inside its composite step are freed from there; the
// renderer then says which one it lacks.
TEST_F(PassHandlerMoves, EveryPassKindSurvivesItsSetupHandlerFreeingIt)
{
  const struct
  {
    const char* kind;
    TKarvonaRenderPassController* (*make)(TComponent*);
    int internal; // the composite step's kind, or -1 for a pass of its own
    const char* nextFrame; // the error the next frame raises, if any
  } kinds[] = {
    {"blur", &MakeKind<TKarvonaRenderPassBlur>, -1, ""},
    {"environment", &MakeKind<TKarvonaRenderPassEnvironment>, -1, ""},
    {"mirror", &MakeKind<TKarvonaRenderPassReflection>, -1, ""},
    {"refraction", &MakeKind<TKarvonaRenderPassRefraction>, -1, ""},
    {"shadow map", &MakeKind<TKarvonaRenderPassSMStoreDepth>, -1, ""},
    {"variance shadow map", &MakeKind<TKarvonaRenderPassVSMStoreDepth>, -1, ""},
    {"variance shadow blur", &MakeKind<TKarvonaRenderPassVSMBlur>, -1, ""},
    {"voxels", &MakeKind<TKarvonaRenderPassVoxelize>, -1, ""},
    {"composite", nullptr, int(TCompositeInternalPass::DeferredComposite),
     "renderer do not contain composite render-pass"},
    {"emissive blur", nullptr, int(TCompositeInternalPass::EmissiveBlur),
     "renderer do not contain emissive blur render-pass"},
    {"global illumination", nullptr, int(TCompositeInternalPass::GlobalIllum),
     "renderer do not contain global illumination render-pass"},
    {"illumination blur", nullptr, int(TCompositeInternalPass::GlobalIllumBlur),
     "renderer do not contain global illumination blurring render-pass"},
    {"FXAA", nullptr, int(TCompositeInternalPass::FXAA), "renderer do not contain fxaa render-pass"},
  };
  for (const auto& kind : kinds)
    for (const bool atEnd : {false, true})
    {
      SCOPED_TRACE(std::string(kind.kind) + (atEnd ? ", OnEndSetup" : ", OnBeginSetup"));
      Build();
      A->Free();
      B->Free();
      TKarvonaRenderPassController* pass = nullptr;
      if (kind.internal < 0)
      {
        pass = kind.make(Form.get());
        pass->SetViewport(View);
      }
      else
      {
        View->SetRendererType(TRendererType::ForwardRenderer);
        View->SetEmissiveBlur(1);
        View->SetGlobalIllumDetail(1);
        View->SetFXAA(1);
        auto* renderer = dynamic_cast<TCompositeRenderer*>(View->MainPassRenderer());
        ASSERT_NE(renderer, nullptr);
        Frame();
        pass = renderer->InternalController(TCompositeInternalPass(kind.internal));
        ASSERT_NE(pass, nullptr);
      }
      int fired = 0;
      TRenderPassEvent freeIt = [&fired, pass](TObject*, TContext3D*, int, TRenderPass*) {
        if (fired++ == 0)
          pass->Free();
      };
      (atEnd ? pass->OnEndSetup : pass->OnBeginSetup) = freeIt;
      const TGuarded<TKarvonaRenderPassController> live(pass);
      Frame();
      EXPECT_EQ(fired, 1);
      EXPECT_FALSE(live);
      if (*kind.nextFrame == 0)
        EXPECT_EQ(Frame(), "m m");
      else
      {
        std::string message;
        try
        {
          Frame();
        }
        catch (const Exception& e)
        {
          message = e.Message();
        }
        EXPECT_EQ(message, kind.nextFrame);
      }
      // A renderer change frees the internal passes that are left, and no
      // other.
      View->SetRendererType(TRendererType::LegacyRenderer);
    }
}

// A pass kind moves positions of its own while it draws: the environment
// pass turns and moves its cube camera at each face's setup and moves it back
// at its end, the mirror pass moves its plane to its target and its own
// camera to the frame camera, then to its mirror image. The position's
// handler, at each of those calls, may free the position's holder, the pass,
// the viewport or the form, or raise: the frame touches nothing freed, and
// the next frame draws what is left.
TEST_F(PassHandlerMoves, APassKindsOwnPositionsHandlerTimesEveryMove)
{
  struct TMoved
  {
    TPosition3D* Position;
    TComponent* Holder;
  };
  // A mirror pass whose plane follows a target above the floor.
  const auto makeMirror = [](PassHandlerMoves& t) -> TKarvonaRenderPassController* {
    auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassReflection>(t.View, "K");
    pass->SetViewport(t.View);
    auto* target = new TDummy(t.Form.get());
    target->SetParent(t.View);
    target->Position().SetPoint(TPoint3D(0, 2, 0));
    pass->SetTarget(target);
    return pass;
  };
  const struct
  {
    const char* name;
    std::function<TKarvonaRenderPassController*(PassHandlerMoves&)> make;
    std::function<std::vector<TMoved>(TKarvonaRenderPassController&)> moved;
  } kinds[] = {
    {"environment",
     [](PassHandlerMoves& t) -> TKarvonaRenderPassController* {
       auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassEnvironment>(t.View, "K");
       pass->SetRendererType(TRendererType::LegacyRenderer);
       pass->SetMapSize(8);
       pass->SetViewport(t.View);
       // Each face moves the camera around the target, the end moves it back.
       auto* target = new TDummy(t.Form.get());
       target->SetParent(t.View);
       target->Position().SetPoint(TPoint3D(10, 0, 0));
       pass->SetTarget(target);
       pass->SetCenterOffsets(1, 2, 3, 4, 5, 6);
       return pass;
     },
     [](TKarvonaRenderPassController& pass) {
       TCamera* camera = static_cast<TKarvonaRenderPassEnvironment&>(pass).Camera();
       return std::vector<TMoved>{{&camera->Position(), camera}, {&camera->RotationAngle(), camera}};
     }},
    {"mirror",
     makeMirror,
     [](TKarvonaRenderPassController& pass) {
       auto& mirror = static_cast<TKarvonaRenderPassReflection&>(pass);
       return std::vector<TMoved>{{&mirror.MirrorPosition(), &mirror}};
     }},
    // The mirror's own camera takes the frame camera's place, then its
    // mirrored one; the pass holds it.
    {"mirror camera",
     makeMirror,
     [](TKarvonaRenderPassController& pass) {
       auto& mirror = static_cast<TKarvonaRenderPassReflection&>(pass);
       return std::vector<TMoved>{{&mirror.PassCamera()->Position(), &mirror}};
     }},
  };
  enum class TWhat { Holder, Pass, PassThenForm, Viewport, Form, Raise };
  const struct
  {
    const char* name;
    TWhat what;
  } moves[] = {{"free the position's holder", TWhat::Holder},
               {"free the pass", TWhat::Pass},
               // The pass's farewell ends its scene, which moves the camera
               // back: that call frees the form, the pass's owner.
               {"free the pass, then the form from its farewell", TWhat::PassThenForm},
               {"free the viewport", TWhat::Viewport},
               {"free the form", TWhat::Form},
               {"raise", TWhat::Raise}};
  for (const auto& kind : kinds)
  {
    // The calls of one frame, counted on a world of their own.
    int calls = 0;
    Build();
    A->Free();
    B->Free();
    for (const TMoved& moved : kind.moved(*kind.make(*this)))
      moved.Position->OnChange = [&calls] { ++calls; };
    Frame();
    ASSERT_GT(calls, 0) << kind.name;
    for (int at = 1; at <= calls; ++at)
      for (const auto& move : moves)
      {
        SCOPED_TRACE(std::string(kind.name) + ", call " + std::to_string(at) + ", " + move.name);
        Build();
        A->Free();
        B->Free();
        TKarvonaRenderPassController* pass = kind.make(*this);
        const TGuarded<TKarvonaViewport> view(View);
        const TGuarded<TKarvonaRenderPassController> live(pass);
        int seen = 0;
        for (const TMoved& moved : kind.moved(*pass))
          moved.Position->OnChange = [&, holder = moved.Holder] {
            if (++seen == at + 1 && move.what == TWhat::PassThenForm)
              Form.reset();
            if (seen != at)
              return;
            switch (move.what)
            {
            case TWhat::Holder:
              holder->Free();
              break;
            case TWhat::Pass:
            case TWhat::PassThenForm:
              pass->Free();
              break;
            case TWhat::Viewport:
              View->Free();
              break;
            case TWhat::Form:
              Form.reset();
              break;
            case TWhat::Raise:
              throw Exception("raised");
            }
          };
        if (move.what == TWhat::Raise)
          EXPECT_THROW(Frame(), Exception);
        else
          Frame();
        EXPECT_GE(seen, at);
        if (move.what == TWhat::Pass || move.what == TWhat::PassThenForm || move.what == TWhat::Viewport ||
            move.what == TWhat::Form)
        {
          EXPECT_FALSE(live);
        }
        if (!Form)
          continue;
        EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
        if (!view)
          continue;
        // A pass that lives and did not finish its work draws it now.
        std::string next = Frame();
        for (size_t k; (k = next.find("Kr ")) != std::string::npos;)
          next.erase(k, 3);
        EXPECT_EQ(next, "m m");
        EXPECT_EQ(View->CurrentRenderer(), View->MainPassRenderer());
        EXPECT_EQ(Engine(View->Context())->CurrentPass(), nullptr);
      }
  }
}

// The viewport frees itself, or a render frees it, from a call it makes that
// runs a game's code: its own OnPaint (from Paint) and OnResize (from
// Resize), a control's render in RenderManual, in the translucent walk, or
// in the emissive blur's end handler (from the composite step). Nothing of
// it is touched after, and the form paints on.
TEST_F(PassHandlerMoves, TheViewportFreedFromEachCallThatRunsAGamesCode)
{
  const auto freeView = [](PassHandlerMoves& t) { t.View->Free(); };
  // Frees the viewport from Control's render in the main pass.
  const auto fromMainRender = [freeView](PassHandlerMoves& t) {
    t.Control->OnRender = [&t](TObject*, TContext3D*) {
      TKarvonaContext* context = Engine(t.Control->Context());
      if (context != nullptr && context->GetCurrentRenderPass() == nullptr)
        if (auto move = std::exchange(t.Move, nullptr))
          move(t);
    };
    t.Move = freeView;
  };
  const struct
  {
    const char* where;
    std::function<void(PassHandlerMoves&)> setUp, run;
  } rows[] = {
    {"its own OnPaint, from Paint",
     [](PassHandlerMoves& t) { t.View->OnPaint = [&t](TObject*, TCanvas&, const TRectF&) { t.View->Free(); }; },
     [](PassHandlerMoves& t) { t.Form->PaintRects(); }},
    {"its own OnResize, from Resize",
     [](PassHandlerMoves& t) { t.View->OnResize = [&t](TObject*) { t.View->Free(); }; },
     [](PassHandlerMoves& t) { t.Form->SetClientSize(40, 40); }},
    {"a control's OnRender, from RenderManual", fromMainRender, [](PassHandlerMoves& t) { t.View->RenderManual(); }},
    {"a translucent control's OnRender, from the translucent walk",
     [fromMainRender](PassHandlerMoves& t) {
       t.Control->SetOpaque(false);
       fromMainRender(t);
     },
     [](PassHandlerMoves& t) { t.View->DoFrameTimer(nullptr); }},
    {"the emissive blur's OnEndRender, from the composite step",
     [](PassHandlerMoves& t) {
       t.View->SetRendererType(TRendererType::ForwardRenderer);
       t.View->SetEmissiveBlur(1);
       t.View->DoFrameTimer(nullptr);
       auto* renderer = dynamic_cast<TCompositeRenderer*>(t.View->MainPassRenderer());
       ASSERT_NE(renderer, nullptr);
       TKarvonaRenderPassController* blur = renderer->InternalController(TCompositeInternalPass::EmissiveBlur);
       ASSERT_NE(blur, nullptr);
       blur->OnEndRender = [&t](TObject*, TContext3D*, int, TRenderPass*) { t.View->Free(); };
     },
     [](PassHandlerMoves& t) { t.View->DoFrameTimer(nullptr); }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.where);
    Build();
    A->Free();
    B->Free();
    row.setUp(*this);
    const TGuarded<TKarvonaViewport> view(View);
    row.run(*this);
    EXPECT_FALSE(view);
    EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
    Form->PaintRects();
    EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
  }
}

// A render that switches the viewport's renderer, to the same type or
// another, from a control's render or a pass's handler: the frame ends
// with the renderer it began with, and the next draws with the new one.
TEST_F(PassHandlerMoves, ARendererSwitchAskedForDuringAFrame)
{
  for (const TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer})
    for (const bool fromPass : {false, true})
      for (const bool painted : {false, true})
      {
        SCOPED_TRACE(std::string(type == TRendererType::LegacyRenderer ? "the same type" : "another type") +
                     (fromPass ? ", from a pass's handler" : ", from a control's render") +
                     (painted ? ", in a paint" : ", in a timer frame"));
        Build(painted);
        B->Free();
        TRenderer* before = View->MainPassRenderer();
        int asked = 0;
        Move = [type, &asked](PassHandlerMoves& t) {
          ++asked;
          t.View->SetRendererType(type);
        };
        if (fromPass)
          ArmedToken = "<";
        else
          Control->OnRender = [this](TObject*, TContext3D*) { Act(); };
        if (painted)
        {
          TCanvas* canvas = Form->GetCanvas();
          canvas->BeginScene();
          static_cast<TPaintedViewport*>(View)->PaintNow();
          canvas->EndScene();
        }
        else
        {
          EXPECT_EQ(Frame(), RunA + " m m");
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(View->RendererType(), type);
        if (type == TRendererType::LegacyRenderer)
        {
          EXPECT_EQ(View->MainPassRenderer(), before) << "the same type rebuilds nothing";
        }
        else
        {
          EXPECT_NE(dynamic_cast<TForwardRenderer*>(View->MainPassRenderer()), nullptr);
        }
        EXPECT_EQ(Frame(), RunA + " m m");
      }
}

// A render frees the form while the viewport, owned elsewhere, lives on
// detached: the frame, or the manual render, ends no scene on the freed
// form's canvas.
TEST_F(PassHandlerMoves, TheFormFreedUnderAViewportOwnedElsewhere)
{
  for (const bool manual : {false, true})
  {
    SCOPED_TRACE(manual ? "RenderManual" : "a timer frame");
    TObjectPtr<TComponent> holder(new TComponent(nullptr));
    Build();
    A->Free();
    B->Free();
    holder->InsertComponent(View);
    const TGuarded<TKarvonaViewport> view(View);
    Control->OnRender = [this](TObject*, TContext3D*) { Form.reset(); };
    if (manual)
      View->RenderManual();
    else
      View->DoFrameTimer(nullptr);
    EXPECT_EQ(Form, nullptr);
    ASSERT_TRUE(view);
    // Detached, it renders nothing and still goes whole.
    View->DoFrameTimer(nullptr);
    holder.reset();
    EXPECT_FALSE(view);
  }
}

// A pass's own composite-texture step (CreateCompositeTexture, which a
// game's pass overrides) runs whenever its renderer is built or rebuilt: a
// new size, a renderer type, the viewport's new size. A move made there
// leaves the call whole (a raise goes on to its caller), nothing freed is
// touched, and the next frame runs the passes that are left: a pass
// registered again runs after the others, and a viewport resized registers
// every pass again in order.
TEST_F(PassHandlerMoves, TheCompositeTextureStepTimesEveryMove)
{
  const struct
  {
    const char* name;
    std::function<void(PassHandlerMoves&)> rebuild;
    bool registersAgain; // A's record is made anew whatever the move
  } calls[] = {
    {"SetViewportSize", [](PassHandlerMoves& t) { t.A->SetViewportSize({24, 20}); }, false},
    {"SetRendererType", [](PassHandlerMoves& t) { t.A->SetRendererType(TRendererType::ForwardRenderer); }, true},
    {"the viewport resized", [](PassHandlerMoves& t) { t.Form->SetClientSize(48, 40); }, false},
  };
  for (const auto& call : calls)
    for (const MoveKind& move : Moves)
    {
      SCOPED_TRACE(std::string(call.name) + ", " + move.name);
      Build();
      Frame();
      const TGuarded<TKarvonaViewport> view(View);
      A->CompositeStep = [this, act = move.act] { act(*this); };
      if (move.raises)
        EXPECT_THROW(call.rebuild(*this), Exception);
      else
        call.rebuild(*this);
      EXPECT_EQ(bool(view), move.viewportLives);
      if (!view)
      {
        Form->PaintRects();
        EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
        continue;
      }
      const std::string m = move.name;
      const bool runsA = m != "free the sender" && m != "stop the sender" && m != "clear the container";
      const bool runsB = m != "free a sibling" && m != "clear the container";
      const bool resized = std::string(call.name) == "the viewport resized";
      // A step that raised has A's renderer built again, and its record made
      // anew, before the next frame. A new context of the viewport's takes
      // every pass anew, in order.
      const bool rebuildsA = m == "give the sender a new size" || m == "resize the sender's renderer" ||
                             m == "rebuild the sender's renderer" || m == "reset the sender's renderer" ||
                             m == "lend the sender another renderer";
      // A new main context takes the passes anew in order, but for a pass
      // whose own switch registers it again once built.
      const bool mainRebuilt = m == "resize the main pass's renderer" && !call.registersAgain;
      const bool aLast = m != "free the viewport's context" && !mainRebuilt &&
                         (move.raises || (!resized && (call.registersAgain || m == "restart the sender" ||
                                                       m == "set the sender's renderer type" ||
                                                       m == "resize the viewport" || rebuildsA)));
      std::string expected;
      for (const std::string& run : aLast ? std::vector<std::string>{runsB ? RunB : "", runsA ? RunA : ""}
                                          : std::vector<std::string>{runsA ? RunA : "", runsB ? RunB : ""})
        if (!run.empty())
          expected += run + " ";
      expected += "m m";
      EXPECT_EQ(Frame(), expected);
      // The new size reaches every pass left, also past one that raised.
      if (resized && runsB && B->Renderer() != nullptr)
      {
        EXPECT_EQ(B->Renderer()->Size(), (TPoint{48, 40}));
      }
      if (resized && runsA && A->Renderer() != nullptr)
      {
        EXPECT_EQ(A->Renderer()->Size(), (TPoint{48, 40}));
      }
      EXPECT_EQ(View->CurrentRenderer(), View->MainPassRenderer());
      EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
    }
}

// The forward renderer hands its internal passes their inputs at every
// frame, and each hand-over tells the pass material's users. A game's
// handler on that material frees the viewport, or the viewport's context,
// at each change event of a frame in turn: the frame stops there, nothing
// freed is touched, the form paints on, and a viewport left draws its next
// frame.
TEST_F(PassHandlerMoves, EveryInputHandedToAnInternalPassTimesTheFreesOfAFrame)
{
  const struct
  {
    const char* pass;
    TCompositeInternalPass kind;
  } passes[] = {
    {"the deferred composite", TCompositeInternalPass::DeferredComposite},
    {"the emissive blur", TCompositeInternalPass::EmissiveBlur},
    {"the global illumination", TCompositeInternalPass::GlobalIllum},
    {"the global illumination's blur", TCompositeInternalPass::GlobalIllumBlur},
    {"FXAA", TCompositeInternalPass::FXAA},
  };
  const struct
  {
    const char* name;
    std::function<void(PassHandlerMoves&)> act;
    bool viewportLives;
  } frees[] = {
    {"free the viewport", [](PassHandlerMoves& t) { t.View->Free(); }, false},
    {"free the viewport's context", [](PassHandlerMoves& t) { t.View->MainPassRenderer()->SharedContext()->Free(); },
     true},
  };
  // A viewport drawing with every internal pass; its first frame makes
  // their records, and with them the hand-overs made once.
  const auto build = [this] {
    Build();
    A->Free();
    B->Free();
    View->SetRendererType(TRendererType::ForwardRenderer);
    View->SetEmissiveBlur(1);
    View->SetGlobalIllumDetail(1);
    View->SetGlobalIllumSoftness(1);
    View->SetFXAA(1);
    // Makes the internal passes, not yet their records.
    View->MainPassRenderer()->Apply();
  };
  const auto material = [this](TCompositeInternalPass kind) -> TMaterial* {
    auto* renderer = dynamic_cast<TCompositeRenderer*>(View->MainPassRenderer());
    TKarvonaRenderPassController* controller = renderer != nullptr ? renderer->InternalController(kind) : nullptr;
    return controller != nullptr ? TMaterialSource::ValidMaterial(controller->PassShader()) : nullptr;
  };
  for (const auto& pass : passes)
  {
    build();
    TMaterial* counted = material(pass.kind);
    ASSERT_NE(counted, nullptr) << pass.pass;
    int changes = 0;
    counted->OnChange = [&changes](TMaterial&) { ++changes; };
    Frame();
    EXPECT_GT(changes, 0) << pass.pass;
    counted->OnChange = nullptr;
    const std::string whole = Frame();
    EXPECT_EQ(whole.substr(0, 3), "m m") << pass.pass;
    for (int at = 1; at <= changes; ++at)
      for (const auto& free : frees)
      {
        SCOPED_TRACE(std::string(pass.pass) + ", change " + std::to_string(at) + ", " + free.name);
        build();
        TMaterial* watched = material(pass.kind);
        ASSERT_NE(watched, nullptr);
        int seen = 0;
        watched->OnChange = [this, &seen, at, act = free.act](TMaterial&) {
          if (++seen == at)
            act(*this);
        };
        const TGuarded<TKarvonaViewport> view(View);
        Frame();
        EXPECT_EQ(seen, at);
        EXPECT_EQ(bool(view), free.viewportLives);
        EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
        if (!view)
        {
          Form->PaintRects();
          EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
          continue;
        }
        EXPECT_NE(View->MainPassRenderer()->SharedContext(), nullptr);
        if (TMaterial* next = material(pass.kind))
          next->OnChange = nullptr;
        EXPECT_EQ(Frame(), whole);
      }
  }
}

// A renderer switch frees the forward renderer's internal passes; the
// global illumination's going tells its blur, whose material tells a game.
// That handler frees the viewport, or raises: the switch stops, or ends
// with the new renderer (the raise, from a destructor, is logged), and
// nothing freed is touched.
TEST_F(PassHandlerMoves, AnInternalPassGoingWithItsRendererTimesEveryMove)
{
  const struct
  {
    const char* name;
    std::function<void(PassHandlerMoves&)> act;
    bool viewportLives;
  } moves[] = {
    {"free the viewport", [](PassHandlerMoves& t) { t.View->Free(); }, false},
    {"raise", [](PassHandlerMoves&) { throw Exception("raised"); }, true},
  };
  for (const auto& move : moves)
  {
    SCOPED_TRACE(move.name);
    Build();
    A->Free();
    B->Free();
    View->SetRendererType(TRendererType::ForwardRenderer);
    View->SetGlobalIllumDetail(1);
    View->SetGlobalIllumSoftness(1);
    Frame();
    auto* renderer = dynamic_cast<TCompositeRenderer*>(View->MainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    TKarvonaRenderPassController* blur = renderer->InternalController(TCompositeInternalPass::GlobalIllumBlur);
    ASSERT_NE(blur, nullptr);
    TMaterial* material = TMaterialSource::ValidMaterial(blur->PassShader());
    ASSERT_NE(material, nullptr);
    int told = 0;
    material->OnChange = [this, &told, act = move.act](TMaterial&) {
      ++told;
      act(*this);
    };
    const TGuarded<TKarvonaViewport> view(View);
    View->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_GT(told, 0);
    EXPECT_EQ(bool(view), move.viewportLives);
    if (!view)
    {
      Form->PaintRects();
      EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
      continue;
    }
    EXPECT_NE(dynamic_cast<TLegacyRenderer*>(View->MainPassRenderer()), nullptr);
    EXPECT_EQ(Frame(), "m m");
  }
}

// The engine's own bitmaps (a renderer's composite image, a screenshot)
// tell of their changes as they are built. No game holds them, but the
// switch stands in for a handler there that frees the viewport a game was
// shown, at each change in turn: the call stops where the viewport went,
// nothing freed is touched, the form paints on, and a viewport left draws.
// They are the engine's to free: "a", which frees a game's own bitmap at
// its change, frees none of them.
TEST_F(PassHandlerMoves, EveryBitmapChangeOfAResizeOrScreenshotTimesFreeingTheViewport)
{
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "OnChange, *this);");
  const struct
  {
    const char* name;
    std::function<void(PassHandlerMoves&)> run;
  } calls[] = {
    {"a resize", [](PassHandlerMoves& t) { t.Form->SetClientSize(48, 40); }},
    {"a renderer switch", [](PassHandlerMoves& t) { t.View->SetRendererType(TRendererType::ForwardRenderer); }},
    {"a screenshot", [](PassHandlerMoves& t) { EXPECT_NE(t.View->MakeScreenshot(), nullptr); }},
  };
  const TEvent<void()> none;
  for (const std::string move : {"o1", "a"})
    for (const auto& call : calls)
    {
      int freed = 0;
      for (unsigned at = 1; at <= 12; ++at)
      {
        SCOPED_TRACE(std::string(call.name) + ", change " + std::to_string(at) + ", " + move);
        Build();
        A->Free();
        B->Free();
        Frame();
        const TGuarded<TKarvonaViewport> view(View);
        callout::SetMove(change, at, move);
        // Shown as an engine call out shows it, the latest object shown.
        (void)FireEvent(TCallOutSite({View}, "lib/rendering/Shown.cpp", 1), none);
        call.run(*this);
        callout::Off();
        if (!view)
        {
          ++freed;
          Form->PaintRects();
          EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
          continue;
        }
        EXPECT_EQ(Frame().substr(0, 3), "m m");
      }
      if (move == "a")
        EXPECT_EQ(freed, 0) << call.name;
      else
        EXPECT_GT(freed, 0) << call.name;
    }
}

// A new detail of global illumination gives the voxelizing pass a new size,
// and the pass a new renderer, whose composite texture's step and whose
// image's changes call out; the next frame makes the voxel grid, which
// tells of its changes as it is set up. The switch stands in for a handler
// at each that frees another object a game was shown (the viewport, a pass,
// a control): the call stops where the viewport went, touching nothing
// freed, the form paints on, and a viewport left draws with its grid.
TEST_F(PassHandlerMoves, AGlobalIllumDetailsAndItsGridsCallOutsTimeFreeingAnObjectShown)
{
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "OnChange, *this);");
  const struct
  {
    const char* name;
    std::string site;
    unsigned calls;
    bool inTheFrame; // the detail is set first, the move comes in the next frame
  } rows[] = {
    {"a new detail's composite texture step",
     CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/rendering/Karvona.Renderer.cpp", "FOnCreateCompositeTexture, nullptr"), 2,
     false},
    {"a new detail's bitmap change", change, 2, false},
    {"the grid's first change in the next frame", change, 1, true},
  };
  const TEvent<void()> none;
  for (const auto& row : rows)
  {
    int viewports = 0;
    for (unsigned at = 1; at <= row.calls; ++at)
      for (unsigned other = 1; other <= 8; ++other)
      {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(at) + ", o" + std::to_string(other));
        Build();
        A->Free();
        B->Free();
        View->SetRendererType(TRendererType::ForwardRenderer);
        View->SetGlobalIllumDetail(1);
        Frame();
        if (row.inTheFrame)
          View->SetGlobalIllumDetail(2);
        auto* renderer = dynamic_cast<TCompositeRenderer*>(View->MainPassRenderer());
        ASSERT_NE(renderer, nullptr);
        auto* voxelize =
          dynamic_cast<TKarvonaRenderPassVoxelize*>(renderer->InternalController(TCompositeInternalPass::Voxelize));
        ASSERT_NE(voxelize, nullptr);
        const TGuarded<TKarvonaRenderPassController> pass(voxelize);
        const TGuarded<TKarvonaViewport> view(View);
        const int components = Form->ComponentCount();
        callout::SetMove(row.site, at, "o" + std::to_string(other));
        (void)FireEvent(TCallOutSite({View}, "lib/rendering/Shown.cpp", 1), none);
        if (row.inTheFrame)
          Frame();
        else
          View->SetGlobalIllumDetail(2);
        callout::Off();
        if (!view)
        {
          ++viewports;
          Form->PaintRects();
          EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
          continue;
        }
        Frame();
        // Another object shown (a control, the camera) went: the move of
        // another case; the viewport draws on.
        if (Form->ComponentCount() == components)
        {
          EXPECT_EQ(Frame().substr(0, 3), "m m");
        }
        if (pass)
        {
          EXPECT_NE(voxelize->GetTexture3D(), nullptr);
        }
      }
    EXPECT_GT(viewports, 0) << row.name;
  }
}

#if KARVONA_CALLOUT_LOCK_CHECK
// A screenshot is the engine's while it is built and the game's once
// returned: then its change handler may free it, and "a" does. Only this
// build offers a game's own bitmap to the switch.
TEST_F(PassHandlerMoves, AReturnedScreenshotIsTheGamesToFreeAtItsChange)
{
  Build();
  A->Free();
  B->Free();
  Frame();
  const TGuarded<TBitmap> shot(View->MakeScreenshot().release());
  ASSERT_TRUE(shot);
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "OnChange, *this);"), 1, "a");
  shot->SetSize(shot->Width() + 1, shot->Height());
  callout::Off();
  EXPECT_FALSE(shot);
  if (shot)
    delete shot.Get();
}
#endif

// A renderer switch asked for by a control's render is made as the frame
// ends, and the forward renderer builds its targets, and with them its
// internal passes, at the next frame's start. No game holds what those
// builds make, but the switch stands in for a handler at each of their
// call outs (a composite texture's step, a bitmap's change, a pass
// material's change) that frees another object a game was shown: the
// viewport, or the new renderer's context among them. The frame stops
// where the viewport went, nothing freed is touched, the form paints on,
// and a viewport left draws.
TEST_F(PassHandlerMoves, EachCallOutOfARendererSwitchedInAFrameTimesFreeingTheViewportOrItsContext)
{
  const struct
  {
    const char* name;
    std::string site;
    bool inTheSwitch; // the switch's own build (the renderer's context) calls it
  } sites[] = {
    {"a composite texture's step",
     CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/rendering/Karvona.Renderer.cpp", "FOnCreateCompositeTexture, nullptr"),
     true},
    {"a bitmap's change", CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "OnChange, *this);"), true},
    {"a material's change", CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Material.cpp", "OnChange, *this);"),
     false},
  };
  const TEvent<void()> none;
  for (const auto& site : sites)
    for (const bool atTheSwitch : {true, false})
    {
      if (atTheSwitch && !site.inTheSwitch)
        continue;
      int viewports = 0;
      int contexts = 0;
      for (unsigned at = 1; at <= 3; ++at)
        for (unsigned other = 1; other <= 8; ++other)
        {
          SCOPED_TRACE(std::string(site.name) + (atTheSwitch ? ", the switch's frame" : ", the targets' frame") +
                       ", call " + std::to_string(at) + ", o" + std::to_string(other));
          Build();
          A->Free();
          B->Free();
          Frame();
          Control->OnRender = [this](TObject*, TContext3D*) { Act(); };
          Move = [](PassHandlerMoves& t) { t.View->SetRendererType(TRendererType::ForwardRenderer); };
          const TGuarded<TKarvonaViewport> view(View);
          const int components = Form->ComponentCount();
          TGuarded<TContext3D> context;
          // An internal pass whose making the viewport's free ended raises
          // that from the frame.
          bool raised = false;
          const auto frame = [&] {
            try
            {
              Frame();
            }
            catch (const Exception&)
            {
              raised = true;
            }
          };
          // Armed, then shown as an engine call out shows them.
          const auto arm = [&](std::initializer_list<TWatched> shown) {
            callout::SetMove(site.site, at, "o" + std::to_string(other));
            (void)FireEvent(TCallOutSite(shown, "lib/rendering/Shown.cpp", 1), none);
          };
          if (atTheSwitch)
            arm({View});
          frame();
          if (view && Form->ComponentCount() == components && !atTheSwitch)
          {
            Control->OnRender = nullptr;
            ASSERT_NE(dynamic_cast<TForwardRenderer*>(View->MainPassRenderer()), nullptr);
            context = View->MainPassRenderer()->SharedContext();
            arm({View, context.Get()});
            frame();
          }
          callout::Off();
          EXPECT_TRUE(!raised || !view);
          EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
          if (!view)
          {
            ++viewports;
            Form->PaintRects();
            EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
            continue;
          }
          // Another object shown (a control, the camera) went: the move of
          // another case.
          if (Form->ComponentCount() != components)
            continue;
          if (!atTheSwitch && !context)
            ++contexts;
          Control->OnRender = nullptr;
          Frame();
          EXPECT_EQ(Frame().substr(0, 3), "m m");
        }
      EXPECT_GT(viewports, 0) << site.name << (atTheSwitch ? ", the switch's frame" : ", the targets' frame");
      if (!atTheSwitch)
      {
        EXPECT_GT(contexts, 0) << site.name;
      }
    }
}

// A pass whose first composite-texture step, run while Create builds it,
// frees the pass or the viewport owning it: Create raises, nothing freed
// is touched, and what is left draws on.
class TFreedAtBuildPass : public TLegacyPass
{
public:
  using TLegacyPass::TLegacyPass;
  enum class TFree { None, Pass, Viewport };
  static inline TFree AtBuild = TFree::None;

protected:
  void CreateCompositeTexture(TObject*, const TPoint&, float, TKarvonaTextureBitmap*&) override
  {
    switch (std::exchange(AtBuild, TFree::None))
    {
    case TFree::Pass:
      Free();
      break;
    case TFree::Viewport:
      Owner()->Free();
      break;
    case TFree::None:
      break;
    }
  }
};

TEST_F(PassHandlerMoves, APassFreedWhileCreateBuildsItRaises)
{
  for (const auto free : {TFreedAtBuildPass::TFree::Pass, TFreedAtBuildPass::TFree::Viewport})
  {
    const bool viewportGoes = free == TFreedAtBuildPass::TFree::Viewport;
    SCOPED_TRACE(viewportGoes ? "the viewport" : "the pass");
    Build();
    A->Free();
    B->Free();
    const TGuarded<TKarvonaViewport> view(View);
    const int components = View->ComponentCount();
    TFreedAtBuildPass::AtBuild = free;
    EXPECT_THROW(TKarvonaRenderPassController::Create<TFreedAtBuildPass>(View, "S"), EComponentError);
    EXPECT_EQ(bool(view), !viewportGoes);
    if (!view)
    {
      Form->PaintRects();
      EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
      continue;
    }
    EXPECT_EQ(View->ComponentCount(), components);
    EXPECT_EQ(Frame(), "m m");
  }
}

// A paint draws the viewport's image, its edit-mode frame and its
// diagnostics on the form's canvas; each draw tells the form's bitmap of
// its change. A game's handler there frees the viewport at each change in
// turn: the paint stops drawing it, nothing freed is touched, and the form
// paints on.
TEST_F(PassHandlerMoves, EveryDrawOfAViewportsPaintTimesFreeingIt)
{
  const auto build = [this] {
    Build(true);
    A->Free();
    B->Free();
    View->SetEditMode(true);
    View->SetDiagnosticsActive(true);
  };
  build();
  int changes = 0;
  Form->CanvasBitmap().OnChange = [&changes](TBitmap&) { ++changes; };
  Form->PaintRects();
  Form->CanvasBitmap().OnChange = nullptr;
  EXPECT_GT(changes, 3);
  for (int at = 1; at <= changes; ++at)
  {
    SCOPED_TRACE("change " + std::to_string(at));
    build();
    int seen = 0;
    Form->CanvasBitmap().OnChange = [this, &seen, at](TBitmap&) {
      if (++seen == at)
        View->Free();
    };
    const TGuarded<TKarvonaViewport> view(View);
    Form->PaintRects();
    Form->CanvasBitmap().OnChange = nullptr;
    EXPECT_GE(seen, at);
    EXPECT_FALSE(view);
    Form->PaintRects();
    EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
  }
}

// The viewport's own handlers and the internal passes' handlers a frame
// reaches: its OnPaint (from Paint), its OnResize (from Resize), the
// emissive blur's OnEndRender (from the composite step) and its design
// camera's position (from ResetDesignCamera), times the moves a
// game makes there. The call goes on with what is left (a raise goes on to
// its caller), nothing freed is touched, no scene is left begun, and the
// next frame draws what is left.
TEST_F(PassHandlerMoves, TheViewportsOwnCallOutsTimesEveryMove)
{
  const struct
  {
    const char* name;
    // Hooks the fixture's armed move on the call-out.
    std::function<void(PassHandlerMoves&)> hook;
    std::function<void(PassHandlerMoves&)> run;
  } calls[] = {
    {"its own OnPaint, from Paint",
     [](PassHandlerMoves& t) { t.View->OnPaint = [&t](TObject*, TCanvas&, const TRectF&) { t.Act(); }; },
     [](PassHandlerMoves& t) { t.Form->PaintRects(); }},
    {"its own OnResize, from Resize",
     [](PassHandlerMoves& t) { t.View->OnResize = [&t](TObject*) { t.Act(); }; },
     [](PassHandlerMoves& t) { t.Form->SetClientSize(40, 40); }},
    {"the emissive blur's OnEndRender, from the composite step",
     [](PassHandlerMoves& t) {
       t.View->SetRendererType(TRendererType::ForwardRenderer);
       t.View->SetEmissiveBlur(1);
       t.Frame();
       auto* renderer = dynamic_cast<TCompositeRenderer*>(t.View->MainPassRenderer());
       ASSERT_NE(renderer, nullptr);
       TKarvonaRenderPassController* blur = renderer->InternalController(TCompositeInternalPass::EmissiveBlur);
       ASSERT_NE(blur, nullptr);
       blur->OnEndRender = [&t](TObject*, TContext3D*, int, TRenderPass*) { t.Act(); };
     },
     [](PassHandlerMoves& t) { t.View->DoFrameTimer(nullptr); }},
    {"the design camera's position, from ResetDesignCamera",
     [](PassHandlerMoves& t) {
       t.View->ToggleEditMode();
       TCamera* design = t.View->GetDesignCamera();
       design->Position().SetPoint(TPoint3D(1, 2, 3));
       design->Position().OnChange = [&t] { t.Act(); };
     },
     [](PassHandlerMoves& t) { t.View->ResetDesignCamera(); }},
  };
  const struct
  {
    const char* name;
    std::function<void(PassHandlerMoves&)> act;
    bool viewportLives;
    bool raises;
  } moves[] = {
    {"free the viewport", [](PassHandlerMoves& t) { t.View->Free(); }, false, false},
    {"free a pass", [](PassHandlerMoves& t) { t.A->Free(); }, true, false},
    {"hide the viewport", [](PassHandlerMoves& t) { t.View->SetVisible(false); }, true, false},
    {"unhook every pass",
     [](PassHandlerMoves& t) {
       t.A->SetViewport(nullptr);
       t.B->SetViewport(nullptr);
     },
     true, false},
    {"switch the viewport's renderer",
     [](PassHandlerMoves& t) { t.View->SetRendererType(TRendererType::LegacyRenderer); }, true, false},
    {"switch it to another",
     [](PassHandlerMoves& t) { t.View->SetRendererType(TRendererType::ForwardRenderer); }, true, false},
    {"resize the viewport", [](PassHandlerMoves& t) { t.Form->SetClientSize(48, 40); }, true, false},
    {"switch off the emissive blur", [](PassHandlerMoves& t) { t.View->SetEmissiveBlur(0); }, true, false},
    {"raise", [](PassHandlerMoves&) { throw Exception("raised"); }, true, true},
  };
  for (const auto& call : calls)
    for (const auto& move : moves)
    {
      SCOPED_TRACE(std::string(call.name) + ", " + move.name);
      Build();
      const TGuarded<TKarvonaViewport> view(View);
      call.hook(*this);
      Move = move.act;
      if (move.raises)
        EXPECT_THROW(call.run(*this), Exception);
      else
        call.run(*this);
      EXPECT_EQ(bool(view), move.viewportLives);
      EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
      Form->PaintRects();
      if (!view)
      {
        EXPECT_EQ(FormPixel(16, 16), 0xFF808080u);
        continue;
      }
      View->SetVisible(true);
      const std::string m = move.name;
      const bool unhooked = m == "unhook every pass";
      const std::string expected =
        (m == "free a pass" || unhooked ? "" : RunA + " ") + (unhooked ? "" : RunB + " ") + "m m";
      EXPECT_EQ(Frame(), expected);
      if (m == "switch it to another")
      {
        EXPECT_NE(dynamic_cast<TForwardRenderer*>(View->MainPassRenderer()), nullptr);
      }
      EXPECT_EQ(View->CurrentRenderer(), View->MainPassRenderer());
      EXPECT_EQ(Engine(View->Context())->CurrentPass(), nullptr);
      EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
    }
}

// The calls of the viewport's constructor that run a game's code, times the
// moves a game makes from the handler (see tests/support/HandlerMoves.h).
// Joining its parent (SetParent, from TKarvonaViewport::TKarvonaViewport)
// realigns the form, and a client-aligned control C out of its place hears
// of its new size. A handler that frees the viewport being made, with its
// form or with the form's other components, makes the making raise
// EComponentError; a handler that raises makes it raise that. A viewport
// whose making raised left no trace in the form, which lays out and paints
// on; one whose making went on is whole, on the form and laid out.
TEST_F(PassHandlerMoves, TheViewportsConstructorCallOutsTimesEveryMove)
{
  using namespace HandlerMoves;
  TRootHolder root;
  // No viewport among the form's components and children.
  const auto noViewport = [](TForm& form) {
    for (int i = 0; i < form.ComponentCount(); ++i)
      EXPECT_EQ(dynamic_cast<TKarvonaViewport*>(form.Components(i)), nullptr);
    for (TFmxObject* child : form.Children())
      EXPECT_EQ(dynamic_cast<TKarvonaViewport*>(child), nullptr);
  };
  const std::vector<TRoom> rooms = {
    {"a client-aligned control's OnResize, TControl::ParentChanged realigns the form as "
     "TKarvonaViewport::TKarvonaViewport joins it (SetParent)",
     [&root, noViewport] {
       auto* form = new TForm(root.Get());
       form->SetClientSize(40, 20);
       TControl* controls[2];
       for (TControl*& control : controls)
       {
         control = new TControl(form);
         control->SetParent(form);
       }
       controls[0]->SetAlign(TAlignLayout::Client);
       controls[0]->SetSize(10, 10);
       TWorld w{controls[0], form, controls[1]};
       const TGuarded<TControl> c(controls[0]);
       const TGuarded<TForm> f(form);
       w.Handle = [c](TMoveAction act) { c->OnResize = [act](TObject*) { act(); }; };
       w.Fire = [f, noViewport] {
         if (!f)
           return;
         TKarvonaViewport* made = nullptr;
         try
         {
           made = new TKarvonaViewport(f);
         }
         catch (const EComponentError& e)
         {
           EXPECT_EQ(e.Message(), "The component was freed while it was being created");
           if (f)
             noViewport(*f);
           return;
         }
         ASSERT_TRUE(f);
         EXPECT_EQ(made->Owner(), f.Get());
         EXPECT_GE(made->ComponentIndex(), 0);
         EXPECT_EQ(made->Parent(), f.Get());
         EXPECT_EQ(made->Width(), f->ClientWidth());
         EXPECT_EQ(made->Height(), f->ClientHeight());
       };
       w.Whole = [f, c, noViewport] {
         noViewport(*f);
         EXPECT_EQ(c->Width(), 40);
         f->SetClientSize(30, 20);
         EXPECT_EQ(c->Width(), 30);
         f->PaintRects();
         EXPECT_EQ(f->GetCanvas()->BeginSceneCount(), 0);
       };
       return w;
     }},
  };
  RunRooms(rooms, [&root] { root.Renew(); });
}

// ContextErrorHandler where a frame reports a GL error: as a pass's scene
// begins, as a scene ends, after a cached draw, and as the scene of a pass
// that its own OnBeginRender switched off or gave a new id is abandoned.
// The handler frees the viewport (with its contexts and passes) or raises.
// The frame leaves by the error (an abandoned scene's end logs it) and
// touches nothing freed; no scene is left open, no context is current, the
// canvas lock is free and no attribute is left enabled; a later frame draws
// wholly, on the viewport left or a new one.
TEST_F(PassHandlerMoves, TheContextErrorHandlerTimesEveryMove)
{
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  const struct
  {
    const char* where;
    // Part of the error's text, which the handler acts on.
    const char* text;
    std::function<void(PassHandlerMoves&)> arm;
    bool frameRaises = true;
    // The frame after, on the viewport left; after a renderer switch, which
    // registers every pass anew in its order.
    std::string next = RunA + " " + RunB + " m m";
    std::string nextAfterSwitch = next;
  } places[] = {
    {"a pass's scene begins", "Cannot begin with rendering scene", [](PassHandlerMoves& t) { t.A->ErrorAtBegin = true; }},
    {"a scene ends", "cannot end rendering scene", [](PassHandlerMoves& t) { t.A->ErrorAtEnd = true; }},
    {"a cached draw", "DoDrawPrimitivesBatch",
     [](PassHandlerMoves& t) {
       auto* quad = new TCachedQuad(t.Form.get());
       quad->SetParent(t.View);
       quad->Armed = true;
     }},
    {"the scene of a pass switched off in its OnBeginRender is abandoned", "cannot end rendering scene",
     [](PassHandlerMoves& t) {
       t.AtBeginRender = [](PassHandlerMoves& u) {
         u.A->ErrorAtEnd = true;
         u.A->SetEnabled(false);
       };
     },
     false, RunB + " m m", RunB + " m m"},
    {"the scene of a pass given a new id in its OnBeginRender is abandoned", "cannot end rendering scene",
     [](PassHandlerMoves& t) {
       t.AtBeginRender = [](PassHandlerMoves& u) {
         u.A->ErrorAtEnd = true;
         u.A->SetId("A2");
       };
     },
     false, RunB + " " + RunA + " m m", RunA + " " + RunB + " m m"},
  };
  const struct
  {
    const char* name;
    std::function<void(PassHandlerMoves&)> act;
    bool viewportLives;
    bool switchesRenderer = false;
  } moves[] = {
    {"free the viewport", [](PassHandlerMoves& t) { t.View->Free(); }, false},
    // Made anew once the frame is left.
    {"switch the viewport's renderer",
     [](PassHandlerMoves& t) { t.View->SetRendererType(TRendererType::ForwardRenderer); }, true, true},
    {"raise", [](PassHandlerMoves&) { throw Exception("raised"); }, true},
  };
  for (const auto& place : places)
    for (const auto& move : moves)
    {
      SCOPED_TRACE(std::string(place.where) + ", " + move.name);
      Build();
      const TGuarded<TKarvonaViewport> view(View);
      const TGuarded<TKarvonaContext> passContext(Engine(A->Renderer()->SharedContext()));
      place.arm(*this);
      Move = move.act;
      int told = 0;
      ContextErrorHandler = [this, &told, text = std::string(place.text)](TObject*, uint8_t, const std::string& line) {
        if (line.find(text) == std::string::npos)
          return;
        ++told;
        Act();
      };
      if (place.frameRaises)
      {
        EXPECT_THROW(Frame(), Exception);
      }
      else
        EXPECT_NO_THROW(Frame());
      ContextErrorHandler = nullptr;
      EXPECT_EQ(told, 1);
      EXPECT_EQ(bool(view), move.viewportLives);
      EXPECT_EQ(SceneNestingCount, 0);
      EXPECT_EQ(CurrentRenderingContext, nullptr);
      EXPECT_THROW(TCanvas::Unlock(), EInvalidOperation) << "the canvas lock is held";
      EXPECT_EQ(Form->GetCanvas()->BeginSceneCount(), 0);
      if (passContext)
      {
        EXPECT_EQ(passContext->GetCurrentlyBoundBuffer(), nullptr) << "the pass's target is still bound";
      }
      // No draw left an attribute reading its caller's memory enabled.
      for (GLuint location = 0; location < 16; ++location)
      {
        GLint enabled = 1;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, 0) << "attribute " << location;
      }
      if (!view)
        Build();
      EXPECT_EQ(Frame(), !view                   ? RunA + " " + RunB + " m m"
                         : move.switchesRenderer ? place.nextAfterSwitch
                                                 : place.next);
      EXPECT_EQ(SceneNestingCount, 0);
    }
}
