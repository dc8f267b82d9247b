// One frame of a viewport with two Pre passes, a Post pass and an opaque
// and a translucent control, traced step by step.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.h"
#include "platform/fmx/Objects3D.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Paints single frames and checks the order of their steps through this list, which the controls
// and passes below append to as they run. A pass writes one line when it begins and one when it
// ends, and the controls drawn in between write theirs, so the nesting can be read from the order.
// FrameOrder clears the list in SetUp and builds the same scene for each test: P1 and P2 before
// the main pass and P3 after it. A test that paints twice and counts per frame must clear the list
// itself.
std::vector<std::string> Trace;

TKarvonaContext* Engine(TContext3D* context)
{
  // Gives null when the context is not a TKarvonaContext. Render checks for that; the other
  // callers expect an engine context.
  return dynamic_cast<TKarvonaContext*>(context);
}

// Records the pass and the translucent mark current when it draws.
class TTraceControl : public TControl3D
{
public:
  TTraceControl(TComponent* owner, std::string name) : TControl3D(owner), FName(std::move(name)) {}

protected:
  void Render() override
  {
    TKarvonaContext* context = Engine(Context());
    TRenderPass* pass = context != nullptr ? context->GetCurrentRenderPass() : nullptr;
    // "main" stands for no current pass, and also for a context that is not the engine's.
    Trace.push_back(FName + " pass=" + (pass != nullptr ? pass->Id : "main") +
                    " translucent=" + (context != nullptr && context->IsTranslucentRendering() ? "on" : "off"));
  }

private:
  std::string FName;
};

// Fills the pass target green by clearing it when applied; the quad it is
// drawn with then writes no colour.
class TGreenMaterial : public TKarvonaRenderPassMaterial
{
public:
  using TKarvonaRenderPassMaterial::TKarvonaRenderPassMaterial;
  int Applied = 0;
  int ResetCount = 0;

protected:
  void DoApply(TContext3D&) override
  {
    // Counted so that the test can prove one apply and one matching reset per frame.
    ++Applied;
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The mask has to come after the clear, because glClear obeys it too: masked first, the target
    // would never turn green.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  }
  void DoReset(TContext3D&) override
  {
    ++ResetCount;
    // The mask is global GL state. Left off, it would keep later draws and clears from writing
    // colour.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
};

class TGreenSource : public TKarvonaRenderPassMaterialSource
{
public:
  using TKarvonaRenderPassMaterialSource::TKarvonaRenderPassMaterialSource;
  void UpdateInputTexture(TObject*) override {}

protected:
  TMaterial* CreateMaterial() override { return TMaterial::Create<TGreenMaterial>(this); }
};

class TTracePass : public TKarvonaRenderPassController
{
public:
  using TKarvonaRenderPassController::TKarvonaRenderPassController;
  TMatrix3D OriginalCameraAtBegin;
  bool RendererWasCurrent = true;

  void DoBeginRender(TContext3D& context, int count, TRenderPass& pass) override
  {
    // Written before the base call, while DoEndRender writes after it, so the two lines enclose
    // all that the base class does.
    Trace.push_back(Id() + " begin(" + std::to_string(count) + ")");
    OriginalCameraAtBegin = Engine(Viewport()->MainPassRenderer()->SharedContext())->OriginalCameraMatrix();
    // The results are and-ed together, so one wrong renderer at a begin or an end leaves the flag
    // false for good. It starts true, so it says nothing about a pass that never ran.
    RendererWasCurrent = RendererWasCurrent && Viewport()->CurrentRenderer() == Renderer();
    TKarvonaRenderPassController::DoBeginRender(context, count, pass);
  }
  void DoEndRender(TContext3D& context, int count, TRenderPass& pass) override
  {
    TKarvonaRenderPassController::DoEndRender(context, count, pass);
    RendererWasCurrent = RendererWasCurrent && Viewport()->CurrentRenderer() == Renderer();
    Trace.push_back(Id() + " end(" + std::to_string(count) + ")");
  }

protected:
  void InitDefaults() override
  {
    TKarvonaRenderPassController::InitDefaults();
    // Set after the base defaults so that they cannot overwrite it.
    SetRendererType(TRendererType::LegacyRenderer);
  }
};

class FrameOrder : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    Trace.clear();
    View = MakeViewport();
    Camera = new TCamera(Form.get());
    Camera->SetParent(View);
    Camera->Position().SetPoint(TPoint3D(0, 0, -10));
    View->SetCamera(Camera);
    View->SetUsingDesignCamera(false);

    auto* opaque = new TTraceControl(Form.get(), "opaque");
    opaque->SetParent(View);
    auto* translucent = new TTraceControl(Form.get(), "translucent");
    translucent->SetOpaque(false);
    translucent->SetParent(View);

    ListPass = MakePass("P1", TRenderPassType::Pre);
    // P1 differs from P2 in this setting, and the expected trace shows the effect: under P1 the
    // translucent control is drawn with the translucent mark off, under P2 with it on.
    ListPass->SetRenderProc(TRenderPassRenderingProc::ListRendering);
    DefaultPass = MakePass("P2", TRenderPassType::Pre);
    PostPass = MakePass("P3", TRenderPassType::Post);
    // P3 draws a rectangle instead of the scene, so no control line appears between its begin and
    // its end.
    PostPass->SetMethod(TRenderPassMethod::RectToFBO);
    Source = new TGreenSource(PostPass);
    PostPass->SetShader(Source);
    View->UpdateRenderPasses();
  }
  void TearDown() override
  {
    // The source goes before the base TearDown takes down the rest of the scene.
    delete Source;
    RenderingTest::TearDown();
  }

  TTracePass* MakePass(const std::string& id, TRenderPassType type)
  {
    auto* pass = TKarvonaRenderPassController::Create<TTracePass>(Form.get(), id);
    pass->Set_Type(type);
    pass->SetViewport(View);
    return pass;
  }

  TKarvonaViewport* View = nullptr;
  TCamera* Camera = nullptr;
  TTracePass* ListPass = nullptr;
  TTracePass* DefaultPass = nullptr;
  TTracePass* PostPass = nullptr;
  TGreenSource* Source = nullptr;
};
} // namespace

TEST_F(FrameOrder, OneFrameRunsPrePassesMainPassThenPostPass)
{
  // Taken before painting, to be compared with what P1 sees as the original camera while its own
  // pass is starting.
  const TMatrix3D expectedCamera = Camera->CameraMatrix();
  Form->PaintRects();
  const std::vector<std::string> expected = {
    "P1 begin(0)",
    "opaque pass=P1 translucent=off",
    "translucent pass=P1 translucent=off",
    "P1 end(0)",
    "P2 begin(0)",
    "opaque pass=P2 translucent=off",
    "translucent pass=P2 translucent=on",
    "P2 end(0)",
    "opaque pass=main translucent=off",
    "translucent pass=main translucent=on",
    "P3 begin(0)",
    "P3 end(0)",
  };
  EXPECT_EQ(Trace, expected);
  // A byte comparison without tolerance: the matrix must be the same one, not a recomputed near
  // match.
  EXPECT_EQ(std::memcmp(&ListPass->OriginalCameraAtBegin, &expectedCamera, sizeof(TMatrix3D)), 0);
  EXPECT_TRUE(ListPass->RendererWasCurrent);
  EXPECT_TRUE(DefaultPass->RendererWasCurrent);
  EXPECT_TRUE(PostPass->RendererWasCurrent);
  EXPECT_EQ(View->MainPassRenderer()->AttachedRenderer(), nullptr);
  auto* material = dynamic_cast<TGreenMaterial*>(TMaterialSource::ValidMaterial(Source));
  ASSERT_NE(material, nullptr);
  // One apply means that neither the main pass nor the Pre passes used this material.
  EXPECT_EQ(material->Applied, 1);
  EXPECT_EQ(material->ResetCount, 1);
  // Two opposite corners are green, so the output of P3 is what the form shows and the red, black
  // or other content of the main pass is gone.
  EXPECT_EQ(FormPixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(FormPixel(31, 31), 0xFF00FF00u);
}

TEST_F(FrameOrder, LockRenderingRecordsNothing)
{
  View->SetLockRendering(true);
  Form->PaintRects();
  EXPECT_TRUE(Trace.empty());
}

TEST_F(FrameOrder, SkipRenderingSkipsExactlyOneExecutionWhichStillCounts)
{
  // The request covers one execution only: the first paint leaves out P2 yet raises FrameCount to
  // 1, and the second runs it and raises it to 2.
  DefaultPass->SkipRendering();
  Form->PaintRects();
  EXPECT_EQ(std::count(Trace.begin(), Trace.end(), "P2 begin(0)"), 0);
  EXPECT_EQ(DefaultPass->FrameCount(), 1u);
  Trace.clear();
  Form->PaintRects();
  EXPECT_EQ(std::count(Trace.begin(), Trace.end(), "P2 begin(0)"), 1);
  EXPECT_EQ(DefaultPass->FrameCount(), 2u);
}

TEST_F(FrameOrder, ZeroIterationsRunOnce)
{
  // Zero is treated as one iteration: begin(0) appears and begin(1) does not.
  DefaultPass->SetIterations(0);
  Form->PaintRects();
  EXPECT_EQ(std::count(Trace.begin(), Trace.end(), "P2 begin(0)"), 1);
  EXPECT_EQ(std::count(Trace.begin(), Trace.end(), "P2 begin(1)"), 0);
}

TEST_F(FrameOrder, APassRegisteredBeforeItsInputPassRunsAfterIt)
{
  // P1 was registered first; fed by P2 it now waits for it.
  auto* source = new TGreenSource(ListPass);
  ListPass->SetShader(source);
  ListPass->SetInputPass(DefaultPass);
  Form->PaintRects();
  // Gives the index of the first matching line, or Trace.size() if there is none.
  auto at = [&](const char* line) { return std::find(Trace.begin(), Trace.end(), line) - Trace.begin(); };
  EXPECT_LT(at("P2 end(0)"), at("P1 begin(0)"));
  // Detached before the delete, so the pass does not keep a pointer to a freed source.
  ListPass->SetShader(nullptr);
  delete source;
}

TEST_F(FrameOrder, ANewIdReplacesTheTableEntry)
{
  auto* context = Engine(View->Context());
  ASSERT_NE(context->RenderPasses()->Find("P2"), nullptr);
  // Renaming must move the entry, not add one: P1, P9 and P3 remain, hence the count of 3.
  DefaultPass->SetId("P9");
  EXPECT_EQ(context->RenderPasses()->Find("P2"), nullptr);
  EXPECT_NE(context->RenderPasses()->Find("P9"), nullptr);
  EXPECT_EQ(context->RenderPasses()->Count(), 3);
}
