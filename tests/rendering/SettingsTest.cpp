// Viewport and renderer settings, and the texts of the failures a frame or
// a pass reports.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/rendering/Karvona.Controller.h"
#include "lib/rendering/Karvona.Utils.Timer.h"
#include "platform/gl/SharedContext.h"

#include <algorithm>
#include <functional>

namespace
{
// Checks that values set on a viewport, renderer or pass are clamped, derived and passed on as
// expected, and that failures carry the right text. The Settings tests write through the viewport
// and read back both there and in the context or renderer that uses the value. The Messages tests
// provoke one failure at a time and compare the exception text or the captured log line. Both
// groups start from the form that the base fixture makes anew for each test.
class Settings : public RenderingTest
{
};
class Messages : public RenderingTest
{
};

// Matches a whole line, prefix such as "<WARNING> " included; a line that merely contains the text
// does not count.
bool Logged(const TLogCapture& log, const std::string& line)
{
  const auto& lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns the text of the Exception the action raises. Other exception types pass through to the
// test, and an action that raises nothing gives a marker, so the comparison fails with a readable
// text.
std::string MessageOf(const std::function<void()>& action)
{
  try
  {
    action();
  }
  catch (const Exception& e)
  {
    return e.Message();
  }
  return "(no exception)";
}

class TPlainPass : public TKarvonaRenderPassController
{
public:
  using TKarvonaRenderPassController::TKarvonaRenderPassController;

protected:
  void InitDefaults() override
  {
    // The base defaults come first, so the renderer type chosen next is the one that stays.
    TKarvonaRenderPassController::InitDefaults();
    SetRendererType(TRendererType::LegacyRenderer);
  }
};
} // namespace

TEST_F(Settings, FrameStepFollowsRateVSyncAndDisplay)
{
  auto* viewport = new TKarvonaViewport(Form.get());
  // The step is 1000 ms divided by the rate, rounded down: 60 gives 16 and 30 gives 33. With VSync
  // on, a known display rate replaces the fixed one, so 50 gives 20; a display rate of 0 falls
  // back to the fixed rate. A fixed rate of 0 counts as 1, hence 1000.
  struct TCase
  {
    int Rate;
    bool VSync;
    int Display;
    int Step;
  } cases[] = {{60, false, 0, 16}, {30, false, 0, 33}, {60, true, 50, 20}, {60, true, 0, 16}, {0, false, 0, 1000}};
  for (const auto& c : cases)
  {
    // The display rate is set outside the viewport, which is told to fetch it by the next call.
    SetDisplayRefreshRate(c.Display);
    viewport->UpdateDisplayRefreshRate();
    viewport->SetVSync(c.VSync);
    viewport->SetFixedFrameRate(c.Rate);
    EXPECT_EQ(viewport->FrameRateStep(), c.Step) << c.Rate << " " << c.VSync << " " << c.Display;
    EXPECT_EQ(viewport->FrameTimer()->Interval(), c.Step);
  }
  // Puts back the global rate so that later tests do not see the value of a case.
  SetDisplayRefreshRate(0);
  // The last case asked for 0, and the stored rate is the clamped 1.
  EXPECT_EQ(viewport->FixedFrameRate(), 1);
}

TEST_F(Settings, EffectSettingsAreClamped)
{
  auto* viewport = new TKarvonaViewport(Form.get());
  // Each number lies outside its range and must come back as the nearest limit, such as 20 as 15
  // and -3 as 0.
  viewport->SetEmissiveBlur(20);
  viewport->SetFXAA(-3);
  viewport->SetGlobalIllumSoftness(7);
  viewport->SetShadowStrength(12);
  viewport->SetReflectionStrength(-1);
  viewport->SetMultisample(TMultisample::FourSamples);
  EXPECT_EQ(viewport->EmissiveBlur(), 15);
  EXPECT_EQ(viewport->FXAA(), 0);
  EXPECT_FLOAT_EQ(viewport->GlobalIllumSoftness(), 5);
  EXPECT_FLOAT_EQ(viewport->ShadowStrength(), 10);
  EXPECT_FLOAT_EQ(viewport->ReflectionStrength(), 0);
  EXPECT_EQ(viewport->Multisample(), TMultisample::TwoSamples);
  viewport->SetSmooth(true);
  EXPECT_TRUE(viewport->Smooth());
  viewport->SetSmooth(false);
  EXPECT_FALSE(viewport->Smooth());
}

TEST_F(Settings, FogAccessorsReachTheContext)
{
  TKarvonaViewport* viewport = MakeViewport(TRendererType::ForwardRenderer);
  // The same object the viewport draws with, so the checks below see whether a setter got past the
  // viewport's own accessors.
  auto* context = dynamic_cast<TKarvonaContext*>(viewport->Context());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(viewport->GetFogMode(), 2);
  EXPECT_FLOAT_EQ(viewport->GetFogDensity(), 0.001f);
  EXPECT_FLOAT_EQ(viewport->GetFogStart(), 100);
  EXPECT_FLOAT_EQ(viewport->GetFogEnd(), 500);
  EXPECT_EQ(viewport->GetFogColor(), 0xFF000000u);

  struct TCase
  {
    const char* Name;
    std::function<void(TKarvonaViewport&)> Set;
    // Looks at both ends: what the viewport returns and what the context's fog settings hold.
    std::function<bool(const TKarvonaViewport&, const TKarvonaFogSettings&)> Holds;
  };
  const TAlphaColorF colour = TAlphaColorF::Create(0xFF102030);
  const TCase cases[] = {
    {"mode", [](TKarvonaViewport& v) { v.SetFogMode(8); },
     [](const TKarvonaViewport& v, const TKarvonaFogSettings& f) { return v.GetFogMode() == 8 && f.Mode == 8; }},
    // The on bit belongs to Fog: a mode cannot switch fog on.
    {"mode with the on bit", [](TKarvonaViewport& v) { v.SetFogMode(4 | 1); },
     [](const TKarvonaViewport& v, const TKarvonaFogSettings& f) {
       // The mode given is 4 | 1 = 5; bit 0 is dropped, which leaves 4 and fog still off.
       return v.GetFogMode() == 4 && f.Mode == 4 && !v.GetFog() && !f.Enabled;
     }},
    {"density", [](TKarvonaViewport& v) { v.SetFogDensity(0.25f); },
     [](const TKarvonaViewport& v, const TKarvonaFogSettings& f) {
       return v.GetFogDensity() == 0.25f && f.Density == 0.25f;
     }},
    {"start", [](TKarvonaViewport& v) { v.SetFogStart(5); },
     [](const TKarvonaViewport& v, const TKarvonaFogSettings& f) { return v.GetFogStart() == 5 && f.FogStart == 5; }},
    {"end", [](TKarvonaViewport& v) { v.SetFogEnd(50); },
     [](const TKarvonaViewport& v, const TKarvonaFogSettings& f) { return v.GetFogEnd() == 50 && f.FogEnd == 50; }},
    {"packed colour", [](TKarvonaViewport& v) { v.SetFogColor(0xFF102030); },
     [colour](const TKarvonaViewport& v, const TKarvonaFogSettings& f) {
       return v.GetFogColor() == 0xFF102030u && v.GetFogColorF() == colour && f.Color == colour;
     }},
    {"float colour", [](TKarvonaViewport& v) { v.SetFogColorF({0.2f, 0.4f, 0.6f, 1}); },
     [](const TKarvonaViewport& v, const TKarvonaFogSettings& f) {
       // Each channel is scaled by 255 for the packed form: 0.2 gives 51 (0x33), 0.4 gives 102
       // (0x66), 0.6 gives 153 (0x99), and alpha 1 gives 0xFF.
       return v.GetFogColorF() == TAlphaColorF{0.2f, 0.4f, 0.6f, 1} && f.Color == v.GetFogColorF() &&
              v.GetFogColor() == 0xFF336699u;
     }},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    c.Set(*viewport);
    EXPECT_TRUE(c.Holds(*viewport, context->Fog()));
  }
}

TEST_F(Settings, SaturationChannelsReachTheCompositeRenderer)
{
  TKarvonaViewport* viewport = MakeViewport(TRendererType::ForwardRenderer);
  auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(viewport->OpaqueSaturation(), 0);
  EXPECT_EQ(viewport->TranslucentSaturation(), 1.5f);
  EXPECT_EQ(viewport->CompositeSaturation(), 0);

  viewport->SetOpaqueSaturation(0.5f);
  viewport->SetTranslucentSaturation(2);
  viewport->SetCompositeSaturation(0.75f);
  // X holds the opaque, Y the translucent and Z the composite channel.
  EXPECT_EQ(renderer->Saturation(), TPoint3D(0.5f, 2, 0.75f));
  // Index 2 and any other index name the composite channel.
  struct TCase
  {
    int Index;
    float Value;
    TPoint3D Expected;
  };
  // The cases build on each other: each expects its own channel changed and the others as the
  // earlier cases left them, starting from (0.5, 2, 0.75). Index 7 therefore overwrites the 3 that
  // index 2 stored.
  for (const TCase& c : {TCase{0, 1.25f, {1.25f, 2, 0.75f}}, TCase{1, 0.25f, {1.25f, 0.25f, 0.75f}},
                         TCase{2, 3, {1.25f, 0.25f, 3}}, TCase{7, 0.125f, {1.25f, 0.25f, 0.125f}}})
  {
    SCOPED_TRACE(c.Index);
    viewport->SetIndexedSaturation(c.Index, c.Value);
    EXPECT_EQ(viewport->GetIndexedSaturation(c.Index), c.Value);
    EXPECT_EQ(viewport->Saturation(), c.Expected);
    EXPECT_EQ(renderer->Saturation(), c.Expected);
  }
  EXPECT_EQ(viewport->OpaqueSaturation(), 1.25f);
  EXPECT_EQ(viewport->TranslucentSaturation(), 0.25f);
  EXPECT_EQ(viewport->CompositeSaturation(), 0.125f);
}

TEST_F(Settings, CompositeRendererClampsItsSettingsWithoutAContext)
{
  // With no context given the renderer has nothing to draw with, yet its settings must still be
  // stored and clamped.
  auto renderer = TRenderer::Create<TForwardRenderer>("R", nullptr, TRendererFlags{}, nullptr);
  EXPECT_EQ(renderer->SharedContext(), nullptr);
  EXPECT_FLOAT_EQ(renderer->TranslucentDistance(), 10);
  // The distance is kept within 1 to 10000, tried here from both sides.
  renderer->SetTranslucentDistance(0.5f);
  EXPECT_FLOAT_EQ(renderer->TranslucentDistance(), 1);
  renderer->SetTranslucentDistance(20000);
  EXPECT_FLOAT_EQ(renderer->TranslucentDistance(), 10000);
  renderer->SetGlobalIllumDetail(9);
  EXPECT_EQ(renderer->GlobalIllumDetail(), 7);
  renderer->SetEmissiveBlur(16);
  EXPECT_EQ(renderer->EmissiveBlur(), 15);
  renderer->SetFXAA(9);
  EXPECT_EQ(renderer->FXAA(), 8);
}

TEST_F(Messages, PassFailuresNameTheirCause)
{
  TKarvonaViewport* viewport = MakeViewport();
  // Owned by the viewport, the pass finds it and has a renderer at once, unlike a pass created on
  // the form.
  auto* pass = TKarvonaRenderPassController::Create<TPlainPass>(viewport, "P1");
  ASSERT_NE(pass->Renderer(), nullptr);
  EXPECT_EQ(MessageOf([&] { pass->SetRendererType(TRendererType(7)); }),
            "renderer type not supported in render-pass P1");
  // Returns to a supported type after the failed change, so that an output texture can be had.
  pass->SetRendererType(TRendererType::LegacyRenderer);
  TTexture* target = pass->GetOutputTexture();
  ASSERT_NE(target, nullptr);
  TContext3D& context = *viewport->Context();
  // The texture is valid here, so the method is what gets refused: the pass still has
  // RenderListToFBO.
  EXPECT_EQ(MessageOf([&] { pass->RenderToContext(context, target, TRect{0, 0, 32, 32}, TPoint{0, 0}); }),
            "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
  pass->SetMethod(TRenderPassMethod::RectToFBO);
  // The pass has no material shader either, so this also shows that the destination is checked
  // first.
  EXPECT_EQ(MessageOf([&] { pass->RenderToContext(context, nullptr, TRect{0, 0, 32, 32}, TPoint{0, 0}); }),
            "RenderToContext failed - invalid destination texture");
  EXPECT_EQ(MessageOf([&] { pass->RenderToContext(context, target, TRect{0, 0, 32, 32}, TPoint{0, 0}); }),
            "pass-controller: failed to render to context - missing material shader");
}

TEST_F(Messages, OutputTextureWarningNamesTheClass)
{
  TKarvonaViewport* viewport = MakeViewport();
  // Created on the form, the pass finds no viewport and makes no renderer.
  auto* pass = TKarvonaRenderPassController::Create<TPlainPass>(Form.get(), "P1");
  EXPECT_EQ(pass->Renderer(), nullptr);
  EXPECT_EQ(pass->GetOutputTexture(), nullptr);
  // Gives the pass a viewport size but no renderer, the state in which asking for the texture logs
  // the warning.
  pass->SetViewportSizeAndScaleWithoutResize(viewport, {32, 32}, 1);
  // Capturing starts after the first GetOutputTexture call, so the line found must come from the
  // second.
  TLogCapture log;
  EXPECT_EQ(pass->GetOutputTexture(), nullptr);
  // The text names the base class, although the object is a TPlainPass.
  EXPECT_TRUE(Logged(log, "<WARNING> TKarvonaRenderPassController - Output-Texture not assigned, maybe because "
                          "Viewport not linked"));
  // Assigning the viewport makes, sizes and registers the renderer.
  pass->SetViewport(nullptr);
  pass->SetViewport(viewport);
  ASSERT_NE(pass->Renderer(), nullptr);
  EXPECT_EQ(pass->Renderer()->Size(), (TPoint{32, 32}));
  EXPECT_EQ(viewport->RenderPasses().size(), 1u);
}

TEST_F(Messages, ContextFailureIsReportedWithItsCause)
{
  FailNextSharedContextCreation(TEGLStep::Display, 0x3001);
  // Made directly, since MakeViewport would set the renderer type itself and raise outside
  // MessageOf.
  auto* viewport = new TKarvonaViewport(Form.get());
  std::string message = MessageOf([&] { viewport->SetRendererType(TRendererType::LegacyRenderer); });
  // A result of 0 from rfind with start 0 means the message begins with the prefix.
  EXPECT_EQ(message.rfind("Failed to create renderer context - ", 0), 0u) << message;
  // Something must follow the prefix, but the wording of the cause is left open.
  EXPECT_GT(message.size(), std::string("Failed to create renderer context - ").size());
}
