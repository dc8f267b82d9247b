/*
 * Runs a rendering context without a GPU and compares the events it records with the expected
 * order. The fixture installs a recording context class and fake frame buffers, then makes a
 * context on a 32 by 32 texture; tests open scenes, add passes and draw through it. Scene nesting,
 * error handling, frame timing, matrices, pass order, lights and clip planes are covered. The
 * event list, the failure switches and the scene counters are static or global, so each test has
 * to start from a reset state and leave none of its own behind.
 */
#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"

#include "platform/fmx/Canvas.h"
#include "platform/fmx/Texture.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Log.h"
#include "tests/context/FakeFrameBuffer.h"
#include "tests/context/RecordingContext.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <future>

namespace
{
// Member order matters here: FContext is declared last and so destroyed first, while the texture,
// the context class and the fake frame buffers it was made with still exist.
class KarvonaContext : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // These three are static members shared by all recording contexts, so a value left by an
    // earlier test would otherwise carry over.
    TRecordingContext::Events.clear();
    TRecordingContext::AllowBegin = true;
    TRecordingContext::FailDraw = false;
    FTexture.SetSize(32, 32);
    // The last argument is what gives the context a RenderPasses table; a context made with false
    // returns null there.
    FContext.reset(static_cast<TRecordingContext*>(FClass.CreateFromTexture(&FTexture, TMultisample::None, true)));
  }
  void TearDown() override
  {
    FContext.reset();
    // IsDesignTime is global. Resetting it here also covers a test that stopped early at a failed
    // assertion.
    IsDesignTime = false;
  }

  void Draw()
  {
    // One position per vertex makes a vertex size of 12 bytes. The draw passes a null material, so
    // any "apply" event comes from a pass.
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    TIndexBuffer indices(3);
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, nullptr, 1);
  }

  TRenderPass& AddPass(const std::string& id, TFakeController& controller, TRenderPassType type = TRenderPassType::Pre)
  {
    // The table takes ownership of the pass; the returned reference is good only while the pass
    // stays in the table.
    TRenderPass& pass = FContext->RenderPasses()->Add(id, std::make_unique<TRenderPass>(FContext.get(), &controller));
    pass._Type = type;
    // The id is captured by value because the handler runs long after the parameter's reference
    // has gone.
    pass.OnBeginRendering = [id](TContext3D&, int count, TRenderPass&) {
      TRecordingContext::Events.push_back(id + " " + std::to_string(count));
    };
    return pass;
  }

  TFakeFrameBuffers FFrameBuffers;
  TRecordingContextClass FClass;
  TDefaultContextClassScope FScope{FClass};
  TTexture FTexture;
  TObjectPtr<TRecordingContext> FContext;
};

using Events = std::vector<std::string>;

// Draws its own way: records each draw instead of handing it on.
class TOwnDrawContext : public TRecordingContext
{
  KARVONA_CLASS(TOwnDrawContext, TRecordingContext, "Tests.Context")

protected:
  void DoDirectDrawPrimitives(TPrimitivesKind, const void*, const void*, const TVertexDeclaration&, int vertexSize,
                              int, int, int) override
  {
    // The base method is not called, so the plain "draw" event does not appear; the vertex size
    // tells which call arrived.
    Events.push_back("own draw " + std::to_string(vertexSize));
  }
};
} // namespace

TEST_F(KarvonaContext, NestedScenesBeginAndEndOnce)
{
  ASSERT_NE(FContext->RenderPasses(), nullptr);
  EXPECT_TRUE(FContext->BeginSceneRendering());
  EXPECT_TRUE(FContext->BeginSceneRendering());
  EXPECT_EQ(SceneNestingCount, 2);
  EXPECT_EQ(CurrentRenderingContext, FContext.get());
  // Nothing was bound: the scene bound the default buffer itself.
  EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), FContext->DefaultFrameBuf());
  // This end only takes the nesting from 2 to 1, so DoEndScene must not be recorded yet.
  FContext->EndSceneRendering();
  EXPECT_EQ(TRecordingContext::Events, (Events{"DoBeginScene"}));
  FContext->EndSceneRendering();
  EXPECT_EQ(TRecordingContext::Events, (Events{"DoBeginScene", "DoEndScene"}));
  EXPECT_EQ(SceneNestingCount, 0);
  EXPECT_EQ(CurrentRenderingContext, nullptr);
  EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), nullptr);
  // The viewport follows the target and comes back.
  EXPECT_EQ(FContext->Viewport, (TKarvonaContextSize{0, 0, 0, 0}));
}

// A context freed inside its scenes, by the error handler as its scene ends
// or by the game between a begin and its end, ends them as its ends would
// have: the nesting, the current context and the canvas lock; a scene of
// another context around them stays open until it ends.
TEST_F(KarvonaContext, AContextFreedInsideItsScenesEndsThem)
{
  struct TResetHandler
  {
    // The handler set below captures the fixture, so it has to be removed even when an ASSERT
    // leaves the test early.
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  const struct
  {
    const char* name;
    int scenes;       // of the freed context
    bool inOuter;     // inside a scene of another context
    bool byHandler;   // else by the game
  } rows[] = {
    {"by the error handler as its scene ends", 1, false, true},
    {"by the error handler as its inner scene ends, inside another's", 1, true, true},
    {"by the game inside two nested scenes", 2, false, false},
    {"by the game inside a scene of another context", 1, true, false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Each row needs a new context because the row before it freed the last one.
    FContext.reset(static_cast<TRecordingContext*>(FClass.CreateFromTexture(&FTexture, TMultisample::None, true)));
    // The outer context exists in every row but opens a scene only where inOuter is set. Its scene
    // must begin first so that the freed context's scenes lie inside it.
    TObjectPtr<TRecordingContext> outer(
      static_cast<TRecordingContext*>(FClass.CreateFromTexture(&FTexture, TMultisample::None, true)));
    if (row.inOuter)
    {
      ASSERT_TRUE(outer->BeginSceneRendering());
    }
    for (int i = 0; i < row.scenes; ++i)
    {
      ASSERT_TRUE(FContext->BeginSceneRendering());
    }
    if (row.byHandler)
    {
      ContextErrorHandler = [this](TObject*, uint8_t, const std::string&) { FContext.reset(); };
      FClass.ErrorCode = 1;
      // The handler empties FContext while EndSceneRendering is still running, so the call goes
      // through a plain pointer that is not used afterwards.
      TRecordingContext* freed = FContext.get();
      // Freeing the context in the handler does not swallow the error: the exception still has to
      // reach the caller.
      EXPECT_THROW(freed->EndSceneRendering(), Exception);
      FClass.ErrorCode = 0;
      ContextErrorHandler = nullptr;
    }
    else
      FContext.reset();
    ASSERT_EQ(FContext, nullptr);
    // Just the freed context's scenes are taken off the count. With two nested scenes and no outer
    // one it goes from 2 to 0; with one scene inside another's it goes from 2 to 1.
    EXPECT_EQ(SceneNestingCount, row.inOuter ? 1 : 0);
    // The current context is cleared even while the outer scene is open; it is not handed back to
    // the outer context.
    EXPECT_EQ(CurrentRenderingContext, nullptr);
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
    if (row.inOuter)
      outer->EndSceneRendering();
    EXPECT_EQ(SceneNestingCount, 0);
    // Unlock raises when the lock is not held, so the exception is the proof that every scene gave
    // its lock back.
    EXPECT_THROW(TCanvas::Unlock(), EInvalidOperation) << "the canvas lock is held";
  }
}

TEST_F(KarvonaContext, ARefusedBeginUndoesEverything)
{
  TRecordingContext::AllowBegin = false;
  EXPECT_FALSE(FContext->BeginSceneRendering());
  EXPECT_EQ(SceneNestingCount, 0);
  EXPECT_EQ(CurrentRenderingContext, nullptr);
  EXPECT_EQ(FContext->BeginSceneCount(), 0);
  // The lock is tried from a second thread, because this thread could simply enter again a lock
  // that it still held.
  auto other = std::async(std::launch::async, [] {
    TCanvas::Lock();
    TCanvas::Unlock();
    return true;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Frame timing on the manual clock: only the outermost scene of a window
// context counts, and each 11 frames give one average.
TEST_F(KarvonaContext, FrameTimingAveragesElevenOutermostWindowScenes)
{
  // Time moves only by Advance, which makes the measured durations exact and independent of the
  // machine's speed.
  auto clock = std::make_shared<TManualClock>();
  TTimerService::Instance().SetClock(clock);
  TObjectPtr<TRecordingContext> window(
    static_cast<TRecordingContext*>(FClass.CreateFromWindow(nullptr, 32, 32, TMultisample::None, true)));
  FrameTimerService = &TTimerService::Instance();
  // Runs one frame: a window scene with a texture scene nested in it. The time passes inside both,
  // so counting the inner scene too would give two frames instead of one.
  auto frame = [&](TRecordingContext& context, double seconds) {
    ASSERT_TRUE(context.BeginSceneRendering());
    // A nested scene of a texture context inside the frame is not timed apart.
    ASSERT_TRUE(FContext->BeginSceneRendering());
    clock->Advance(seconds);
    FContext->EndSceneRendering();
    context.EndSceneRendering();
  };

  // Ten frames of 0.020 s add up to 0.2 s, one frame short of an average, so the rate is still 0.
  for (int i = 0; i < 10; ++i)
    frame(*window, 0.020);
  EXPECT_EQ(FramesMeasured, 10);
  EXPECT_NEAR(AccumulatedSceneTime, 0.2, 1e-9);
  EXPECT_EQ(AverageFramesPerSecond, 0);
  // The eleventh frame completes the set: 11 frames in 0.22 s are 50 per second, and the count and
  // the sum start again from 0.
  frame(*window, 0.020);
  EXPECT_NEAR(AverageFramesPerSecond, 50, 1e-6);
  EXPECT_EQ(FramesMeasured, 0);
  EXPECT_EQ(AccumulatedSceneTime, 0);
  EXPECT_NEAR(SceneEndTime - SceneStartTime, 0.020, 1e-9);

  // Scenes of a texture context (a render target) are not frames.
  frame(*FContext, 0.5);
  EXPECT_EQ(FramesMeasured, 0);
  // Without a service nothing is timed.
  FrameTimerService = nullptr;
  // The last average stays at 50, since untimed frames neither count nor clear it.
  frame(*window, 0.5);
  EXPECT_EQ(FramesMeasured, 0);
  EXPECT_NEAR(AverageFramesPerSecond, 50, 1e-6);

  // The timing values are global, so they are put back for the tests that follow, and the real
  // clock is restored last.
  window.reset();
  AverageFramesPerSecond = 0;
  SceneStartTime = SceneEndTime = 0;
  TTimerService::Instance().SetClock(nullptr);
}

TEST_F(KarvonaContext, ABoundBufferIsLeftAlone)
{
  // A buffer bound by the caller beforehand stops the scene from binding the default one.
  FContext->TranslucentBuf()->Bind(FContext.get());
  // Drops the event of the bind above, so that anything found later was recorded by the scene
  // itself.
  FFrameBuffers.Events.clear();
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->EndSceneRendering();
  EXPECT_TRUE(FFrameBuffers.Events.empty());
  EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), FContext->TranslucentBuf());
  EXPECT_EQ(FContext->GetCurrentTexture(), nullptr);
}

TEST_F(KarvonaContext, AnInvalidClassMakesNoContext)
{
  // The flag belongs to this fixture's own class object, so it needs no reset.
  FClass.Available = false;
  TTexture texture;
  texture.SetSize(4, 4);
  EXPECT_EQ(MessageOf([&] { FClass.CreateFromTexture(&texture, TMultisample::None, false); }),
            "TKarvonaContext.CreateFromTexture failed - invalid context");
}

TEST_F(KarvonaContext, ProjectionAndScreenMatrices)
{
  // A height of 0 leaves no ratio to compute; the projection is expected to match one with ratio
  // 1, as compared below.
  TObjectPtr<TRecordingContext> window(
    static_cast<TRecordingContext*>(FClass.CreateFromWindow(nullptr, 640, 0, TMultisample::None, false)));
  EXPECT_EQ(window->RenderPasses(), nullptr);
  TRenderContext render;
  // Without a table of passes there is nothing to run, and the call reports that with false.
  EXPECT_FALSE(window->PreProcessing(&render));
  const TMatrix3D square = TMatrix3D::CreatePerspectiveFovRH(45 * 3.14159265f / 180, 1, 0.1f, 10000, false);
  const TMatrix3D flat = window->CurrentProjectionMatrix();
  EXPECT_NEAR(flat.m11, square.m11, 1e-5);
  EXPECT_NEAR(flat.m22, square.m22, 1e-5);

  TMatrix3D m = TMatrix3D::CreateTranslation({1, 2, 3});
  // An entry off the diagonal in the first row, next to the translation, makes the matrix differ
  // from its transpose, so swapped rows and columns would show.
  m.m12 = 0.5f;
  FContext->SetProjectionMatrix(m);
  const TMatrix3D back = FContext->CurrentProjectionMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(back.M[r][c], m.M[r][c]);

  TObjectPtr<TRecordingContext> screen(
    static_cast<TRecordingContext*>(FClass.CreateFromWindow(nullptr, 640, 480, TMultisample::None, false)));
  const TMatrix3D s = screen->CurrentScreenMatrix();
  // Multiplies the point as a row vector and divides by W. Pixel (0, 0) must land on (-1, 1) and
  // (640, 480) on (1, -1), so Y is flipped.
  auto toNdc = [&](float x, float y) {
    const TVector3D v = TVector3D(x, y, 0, 1) * s;
    return TPointF(v.X / v.W, v.Y / v.W);
  };
  EXPECT_NEAR(toNdc(0, 0).X, -1, 1e-4);
  EXPECT_NEAR(toNdc(0, 0).Y, 1, 1e-4);
  EXPECT_NEAR(toNdc(640, 480).X, 1, 1e-4);
  EXPECT_NEAR(toNdc(640, 480).Y, -1, 1e-4);
}

TEST_F(KarvonaContext, ScreenToWorldWalksTheRayAsFarAsItStartsFromTheOrigin)
{
  FContext->SetCameraMatrix(TMatrix3D::CreateTranslation({2, -3, -20}));
  TVector3D pos, dir;
  FContext->Pick(5, 9, TProjection::Camera, pos, dir);
  const TPoint3D p = pos.ToPoint3D();
  // The expected point lies on the ray at a distance equal to the length of its start point: p +
  // dir * |p|.
  const TPoint3D expected = p + dir.ToPoint3D() * p.Length();
  const TPoint3D world = FContext->ScreenToWorld(TPointF(5, 9), TProjection::Camera);
  // Makes sure that the start is well away from the origin; with a length near 0 the walk would
  // vanish and the comparison would prove little.
  EXPECT_GT(p.Length(), 1);
  EXPECT_NEAR(world.X, expected.X, 1e-3);
  EXPECT_NEAR(world.Y, expected.Y, 1e-3);
  EXPECT_NEAR(world.Z, expected.Z, 1e-3);

  // A projection whose near plane passes through the origin: the centre ray
  // starts there and goes nowhere.
  FContext->SetCameraMatrix(TMatrix3D::Identity());
  FContext->SetProjectionMatrix(TMatrix3D::CreateTranslation({0, 0, -1}));
  const TPoint3D origin = FContext->ScreenToWorld(
    TPointF(FContext->Width() / 2.0f, FContext->Height() / 2.0f), TProjection::Camera);
  EXPECT_NEAR(origin.X, 0, 1e-6);
  EXPECT_NEAR(origin.Y, 0, 1e-6);
  EXPECT_NEAR(origin.Z, 0, 1e-6);
}

TEST_F(KarvonaContext, ErrorInfoNamesMissingObjectsWithAQuestionMark)
{
  const int program = 0, texture = 0;
  // The log shows an address cut down to a signed 32-bit number, which can be negative, so the
  // expected text goes through the same casts.
  const std::string p = std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(&program)));
  const std::string t = std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(&texture)));
  TLogCapture log;
  FContext->GetErrorInfo("Draw", &program, &texture, 3);
  FContext->GetErrorInfo("Draw", &program, nullptr, 4);
  FContext->GetErrorInfo("Draw", nullptr, &texture, 5);
  FContext->GetErrorInfo("Draw", nullptr, nullptr, -1);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Draw - Program = " + p + ", Texture = " + t + ", Index = 3",
                                                   "Draw - Program = " + p + ", Texture = ?, Index = 4",
                                                   "Draw - Program = ?, Texture = " + t + ", Index = 5",
                                                   "Draw - Program = ?, Texture = ?, Index = -1"}));
}

TEST_F(KarvonaContext, SaveBitmapToFileWritesARandomlyNamedBitmap)
{
  // A null bitmap gives an empty name instead of an exception.
  EXPECT_EQ(FContext->SaveBitmapToFile(nullptr, "unused-"), "");
  const TTempFolder temp("karvona-save");
  const std::filesystem::path& folder = temp.Dir();
  TBitmap bitmap(3, 2);
  bitmap.Clear(0xFF102030);
  const std::string prefix = (folder / "frame-").string();
  const std::string first = FContext->SaveBitmapToFile(&bitmap, prefix);
  const std::string second = FContext->SaveBitmapToFile(&bitmap, prefix);
  EXPECT_NE(first, second);
  // This has to hold before the next check, which cuts the prefix off by its length. What remains
  // is eight characters, a dot, three more and ".bmp", such as "k3x9a0bq.7fz.bmp".
  ASSERT_EQ(first.rfind(prefix, 0), 0u);
  EXPECT_TRUE(std::regex_match(first.substr(prefix.size()), std::regex("[a-z0-9]{8}\\.[a-z0-9]{3}\\.bmp")))
    << first;
  std::ifstream file(first, std::ios::binary);
  char magic[2] = {};
  file.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
  // Six pixels of 4 bytes are 24 bytes, a lower bound that the headers add to.
  EXPECT_GE(std::filesystem::file_size(first), 3u * 2u * 4u);
}

TEST_F(KarvonaContext, DrawRoutingThroughPassMaterials)
{
  TFakeController controller;
  TObjectPtr<TNamedMaterialSource> passSource(new TNamedMaterialSource("pass"));
  TObjectPtr<TNamedMaterialSource> extraSource(new TNamedMaterialSource("extra"));
  controller.SetShader(passSource.get());
  TFakeController extra;
  extra.SetShader(extraSource.get());
  TRenderPass& pass = AddPass("P", controller);
  TRenderPass& intermediate = AddPass("I", extra, TRenderPassType::Intermediate);
  std::vector<TMaterial*> announced;
  // The original is null because Draw hands over no material of its own; the replacement is the
  // one from the pass's shader.
  pass.OnApplyMaterial = [&](TMaterial* original, TMaterial* replacement) {
    EXPECT_EQ(original, nullptr);
    announced.push_back(replacement);
  };
  FContext->AddIntermediatePass(&intermediate);
  // The second add of the same pass has no effect: "apply extra" appears once per draw below.
  FContext->AddIntermediatePass(&intermediate);
  FContext->BeginRenderPass(&pass);
  Draw();
  // The pass material stays applied around the intermediate draw, and the two are reset in reverse
  // order.
  EXPECT_EQ(TRecordingContext::Events,
            (Events{"apply pass", "vector MVPMatrix 4", "draw", "apply extra", "vector MVPMatrix 4", "draw", "reset extra",
                    "reset pass"}));
  EXPECT_EQ(announced, std::vector<TMaterial*>{passSource->Material()});

  TRecordingContext::Events.clear();
  // A refusing controller drops the whole draw, including the one for the intermediate pass.
  controller.RefuseAll = true;
  Draw();
  EXPECT_TRUE(TRecordingContext::Events.empty());

  // The screen-quad path bypasses the pass material and the extra passes.
  TRecordingContext::Events.clear();
  FContext->DirectDrawPrimitives(TKarvonaPrimitivesKind::Triangles, nullptr, nullptr, {}, 12, 3, 2, 3);
  EXPECT_EQ(TRecordingContext::Events, (Events{"draw"}));

  // After a reset no pass is current, though it is still on the stack.
  TRecordingContext::Events.clear();
  controller.RefuseAll = false;
  // The list of intermediate passes survives the reset, so the extra draw still follows the plain
  // one.
  FContext->ResetRenderPasses();
  Draw();
  EXPECT_EQ(TRecordingContext::Events, (Events{"draw", "apply extra", "vector MVPMatrix 4", "draw", "reset extra"}));
}

TEST_F(KarvonaContext, DrawErrorsRaiseExceptAtDesignTime)
{
  // Any draw now reports an error after it ran. At run time that raises; with IsDesignTime set,
  // the same draw returns normally.
  FClass.ErrorCode = 1282;
  TLogCapture log;
  EXPECT_EQ(MessageOf([&] { Draw(); }), "Error in context method \"DoDrawPrimitives\".");
  IsDesignTime = true;
  EXPECT_NO_THROW(Draw());
  FClass.ErrorCode = 0;
  // A pass material is reset even when the draw fails.
  TFakeController controller;
  TObjectPtr<TNamedMaterialSource> source(new TNamedMaterialSource("pass"));
  controller.SetShader(source.get());
  FContext->BeginRenderPass(&AddPass("P", controller));
  IsDesignTime = false;
  TRecordingContext::Events.clear();
  // Unlike ErrorCode, this makes the draw itself raise. "draw" is recorded before the exception,
  // and "reset pass" must still come after it.
  TRecordingContext::FailDraw = true;
  EXPECT_EQ(MessageOf([&] { Draw(); }), "draw failed");
  EXPECT_EQ(TRecordingContext::Events, (Events{"apply pass", "vector MVPMatrix 4", "draw", "reset pass"}));
}

// The cache and the layered material set for a draw are that draw's only:
// however it ends (drawn, the draw failing, the pass's material handler
// raising) they are cleared; a handler that freed the context leaves
// nothing to clear, and nothing freed is touched.
TEST_F(KarvonaContext, ADrawConsumesItsCacheAndLayeredMaterialHoweverItEnds)
{
  const struct
  {
    const char* name;
    // A null entry means that the row installs no handler.
    std::function<void(TObjectPtr<TRecordingContext>&)> apply; // the pass's material handler
    bool failDraw;
    bool raises;
  } rows[] = {
    {"drawn", nullptr, false, false},
    {"the draw failing", nullptr, true, true},
    {"the material handler raising", [](TObjectPtr<TRecordingContext>&) { throw Exception("raised"); }, false, true},
    {"the material handler freeing the context", [](TObjectPtr<TRecordingContext>& context) { context.reset(); }, false, false},
    {"the material handler freeing the context, then raising",
     [](TObjectPtr<TRecordingContext>& context) {
       context.reset();
       throw Exception("raised");
     },
     false, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Rebuilds the fixture for each row, since a row may have freed the context or left a pass on
    // its stack.
    TearDown();
    SetUp();
    TFakeController controller;
    TObjectPtr<TNamedMaterialSource> source(new TNamedMaterialSource("pass"));
    controller.SetShader(source.get());
    TRenderPass& pass = AddPass("P", controller);
    if (row.apply)
      pass.OnApplyMaterial = [this, &row](TMaterial*, TMaterial*) { row.apply(FContext); };
    FContext->BeginRenderPass(&pass);
    TMeshBufferObject cache;
    TObject layered;
    // Both are set after BeginRenderPass and right before the draw, so that the draw is the first
    // thing that can clear them.
    FContext->SetCurrentCache(&cache);
    FContext->SetCurrentLayeredMaterial(&layered);
    TRecordingContext::FailDraw = row.failDraw;
    if (row.raises)
      EXPECT_THROW(Draw(), Exception);
    else
      Draw();
    TRecordingContext::FailDraw = false;
    // With the context gone there is nothing left to ask; such a row is checked by the draw ending
    // as expected.
    if (!FContext)
      continue;
    EXPECT_EQ(FContext->CurrentCache(), nullptr);
    EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
    FContext->EndRenderPass();
  }
}

TEST_F(KarvonaContext, PassesRunInInsertionOrderWithTheirIterations)
{
  TFakeController c, a, b, skipped;
  // The passes are added as C, A, B, so running in name order would give a different result.
  AddPass("C", c);
  AddPass("A", a).OnEndRendering = [](TContext3D&, int count, TRenderPass&) {
    TRecordingContext::Events.push_back("A end " + std::to_string(count));
  };
  AddPass("B", b);
  AddPass("I", skipped, TRenderPassType::Intermediate);
  AddPass("Post", skipped, TRenderPassType::Post);
  a.SetIterations(3);
  // Zero iterations still run the pass once, as "C 0" shows, the same as for B, where none is set.
  c.SetIterations(0);
  // Two of the five passes have other types and are not counted; their controller adds no events
  // to the run either.
  EXPECT_EQ(FContext->RenderPasses()->GetPreProcessingPasses().size(), 3u);
  TRenderContext render;
  render.DefaultRenderingProc = [](PRenderContext) { TRecordingContext::Events.push_back("list"); };
  EXPECT_TRUE(FContext->PreProcessing(&render));
  // The controller begins and ends once around all the iterations of its pass, while the handlers
  // and the list run in each one, numbered from 0.
  EXPECT_EQ(TRecordingContext::Events,
            (Events{"controller begin", "C 0", "list", "controller end", "controller begin", "A 0", "list", "A end 0",
                    "A 1", "list", "A end 1", "A 2", "list", "A end 2", "controller end", "controller begin", "B 0",
                    "list", "controller end"}));
  EXPECT_EQ(FContext->CurrentPass(), nullptr);
  EXPECT_EQ(c.FrameCount(), 1);
}

TEST_F(KarvonaContext, PassEndsWhenAnIterationRaisesAndSkipsOneFrame)
{
  TFakeController controller;
  TRenderPass& pass = AddPass("P", controller);
  TRenderContext render;
  render.DefaultRenderingProc = [](PRenderContext) { throw Exception("list failed"); };
  EXPECT_EQ(MessageOf([&] { FContext->ExecuteRenderPass(&pass, &render); }), "list failed");
  // The controller's end is the last event although the list raised, so its target is given back
  // before the exception leaves.
  EXPECT_EQ(TRecordingContext::Events.back(), "controller end");
  EXPECT_EQ(FContext->CurrentPass(), nullptr);

  TRecordingContext::Events.clear();
  render.DefaultRenderingProc = [](PRenderContext) {};
  // The request is used up by one execution: the first call below records nothing and the second
  // runs as usual.
  controller.SkipRendering();
  FContext->ExecuteRenderPass(&pass, &render);
  EXPECT_TRUE(TRecordingContext::Events.empty());
  FContext->ExecuteRenderPass(&pass, &render);
  EXPECT_EQ(TRecordingContext::Events, (Events{"controller begin", "P 0", "controller end"}));

  // A failure after the controller began gives its target back.
  TRecordingContext::Events.clear();
  // This failure comes after the controller began but before the pass's own begin handler, which
  // is why "P 0" is missing from the events.
  controller.FailSizing = true;
  // Four different values show that the whole viewport is restored and that no field is mixed up
  // with another.
  FContext->Viewport = {1, 2, 3, 4};
  EXPECT_EQ(MessageOf([&] { FContext->ExecuteRenderPass(&pass, &render); }), "sizing failed");
  EXPECT_EQ(TRecordingContext::Events, (Events{"controller begin", "controller end"}));
  EXPECT_EQ(FContext->Viewport, (TKarvonaContextSize{1, 2, 3, 4}));
}

TEST_F(KarvonaContext, NestedPassesRestoreTheOuterOne)
{
  TFakeController a, b;
  TRenderPass& outer = AddPass("O", a);
  TRenderPass& inner = AddPass("N", b);
  FContext->BeginRenderPass(&outer);
  // Passes form a stack: the inner one becomes current, and each EndRenderPass uncovers the one
  // below until none is left.
  FContext->BeginRenderPass(&inner);
  EXPECT_EQ(FContext->CurrentPass(), &inner);
  FContext->EndRenderPass();
  EXPECT_EQ(FContext->CurrentPass(), &outer);
  FContext->EndRenderPass();
  EXPECT_EQ(FContext->CurrentPass(), nullptr);
}

TEST_F(KarvonaContext, TextureUnitsAndClipPlanes)
{
  // Digits that end the name give the unit. A name without digits, another name, or one with
  // characters after the digits falls back to 0.
  EXPECT_EQ(FContext->GetTextureUnitFromName("Texture12"), 12);
  EXPECT_EQ(FContext->GetTextureUnitFromName("texture"), 0);
  EXPECT_EQ(FContext->GetTextureUnitFromName("diffuse"), 0);
  EXPECT_EQ(FContext->GetTextureUnitFromName("texture3x"), 0);
  const TPlaneF plane = TPlaneF::Create(0, 1, 0, 2);
  // Indexes outside 0 to 7 are moved to the nearest end: 9 acts on plane 7, and -1 below acts on
  // plane 0.
  FContext->ActivateClipPlane(9, plane);
  EXPECT_TRUE(FContext->IsClippingPlaneActive(7));
  EXPECT_EQ(FContext->GetClippingPlane(7)->Plane, plane);
  // Switches plane 0 on first, so that the call with -1 has something to undo; it clears both the
  // flag and the stored plane.
  FContext->ActivateClipPlane(0, plane);
  FContext->DeactivateClipPlane(-1);
  EXPECT_FALSE(FContext->IsClippingPlaneActive(0));
  EXPECT_EQ(FContext->GetClippingPlane(0)->Plane, TPlaneF{});
}

TEST_F(KarvonaContext, LightsAreKeptIndexForIndex)
{
  TLightDescription light;
  light.LightType = TLightType::Point;
  EXPECT_EQ(FContext->AddLight(light), 0);
  // Both overloads fill both lists and return the new index, whether they get a description or a
  // ready shader light.
  EXPECT_EQ(FContext->AddLight(TKarvonaShaderLight::Create(light)), 1);
  EXPECT_EQ(FContext->Lights().size(), 2u);
  // One removal must shorten both lists, or the same index would no longer name the same light in
  // each.
  FContext->RemoveLight(0);
  EXPECT_EQ(FContext->ShaderLights().size(), 1u);
  EXPECT_EQ(FContext->Lights().size(), 1u);
  FContext->ClearLights();
  EXPECT_TRUE(FContext->ShaderLights().empty());
}

// A draw, its intermediate pass's draw and the screen-quad draw of either
// kind all go through the context's own draw.
TEST_F(KarvonaContext, EveryDrawPathReachesTheContextsOwnDraw)
{
  TFakeKarvonaContextClassOf<TOwnDrawContext> ownClass;
  // Replaces the fixture's default context class until the end of this test.
  TDefaultContextClassScope scope(ownClass);
  TObjectPtr<TNamedMaterialSource> extraSource(new TNamedMaterialSource("extra"));
  TFakeController extra;
  extra.SetShader(extraSource.get());
  TObjectPtr<TContext3D> context(ownClass.CreateFromTexture(&FTexture, TMultisample::None, true));
  auto& own = static_cast<TKarvonaContext&>(*context);
  TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
  TIndexBuffer indices(3);
  context->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, nullptr, 1);
  own.DirectDrawPrimitives(TKarvonaPrimitivesKind::Triangles, nullptr, nullptr, {}, 12, 3, 2, 3);
  // The second overload takes the other primitives enum; its vertex size of 16 tells its event
  // apart from the two before it.
  own.DirectDrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, {}, 16, 3, 2, 3);
  EXPECT_EQ(TRecordingContext::Events, (Events{"own draw 12", "own draw 12", "own draw 16"}));

  // This pass is owned by the test and not by the context's table; the context only keeps it in
  // its intermediate list.
  TRenderPass intermediate(context.get(), &extra);
  intermediate._Type = TRenderPassType::Intermediate;
  own.AddIntermediatePass(&intermediate);
  TRecordingContext::Events.clear();
  context->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, nullptr, 1);
  // The object's own draw comes first, without a material, and then the same geometry is drawn
  // again with the intermediate pass's material.
  EXPECT_EQ(TRecordingContext::Events,
            (Events{"own draw 12", "apply extra", "vector MVPMatrix 4", "own draw 12", "reset extra"}));
  // The pass was declared after the context and would be destroyed before it, so the context that
  // still lists the pass is freed here first.
  context.reset();
}
