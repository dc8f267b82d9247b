// The refraction pass: its surface clip plane, its matrices, its depth
// source and the handling of a failing setup.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.Passes.Refraction.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{
// The clip plane a control drawn inside a pass sees, and how often the main
// pass drew it.
class TClipProbe : public TControl3D
{
public:
  using TControl3D::TControl3D;

  // Stays empty until the probe is drawn inside a pass, which tells a pass that never drew it from
  // one that drew it with the plane disabled.
  std::optional<TClipPlaneF> InPass;
  int MainDraws = 0;

protected:
  void Render() override
  {
    auto* context = dynamic_cast<TKarvonaContext*>(Context());
    if (context == nullptr)
      return;
    // Without a current pass the drawing belongs to the main pass. Inside a pass, plane 0 is
    // copied at once, because it is switched off again by the time the test can look.
    if (context->GetCurrentRenderPass() == nullptr)
      ++MainDraws;
    else
      InPass = *context->GetClippingPlane(0);
  }
};

class TFailingRefraction : public TKarvonaRenderPassRefraction
{
public:
  using TKarvonaRenderPassRefraction::TKarvonaRenderPassRefraction;
  // Makes the pass fail during its setup, with a text the test can find in the log.
  void SetupMatrices(TContext3D&) override { throw Exception("no matrices today"); }
};

class RefractionPass : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    RegisterViewportClasses();
    View = MakeViewport();
    Probe = new TClipProbe(Form.get());
    Probe->SetParent(View);
  }

  // The form owns the pass, so a test may leave it alone. T allows a subclass such as the failing
  // one.
  template <class T = TKarvonaRenderPassRefraction>
  T* MakePass(TRendererType type = TRendererType::LegacyRenderer)
  {
    auto* pass = TKarvonaRenderPassController::Create<T>(Form.get(), "Refraction");
    pass->SetRendererType(type);
    pass->SetViewport(View);
    return pass;
  }

  // The context of the pass's own renderer, where its clip planes are to be read. Null when that
  // is not a TKarvonaContext.
  TKarvonaContext* PassContext(TKarvonaRenderPassRefraction* pass)
  {
    return dynamic_cast<TKarvonaContext*>(pass->Renderer()->SharedContext());
  }

  TKarvonaViewport* View = nullptr;
  TClipProbe* Probe = nullptr;
};
} // namespace

TEST_F(RefractionPass, NewPassHasItsDefaultsAndItsRegisteredName)
{
  auto* pass = MakePass();
  EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(pass->Method(), TRenderPassMethod::RenderListToFBO);
  EXPECT_EQ(pass->Shader(), nullptr);
  EXPECT_TRUE(pass->ClippingEnabled());
  EXPECT_EQ(pass->SurfacePosition().Point(), TPoint3D(0, 0, 0));
  EXPECT_EQ(pass->SurfaceNormal().Point(), TPoint3D(0, 1, 0));
  EXPECT_FLOAT_EQ(pass->SurfaceCutOff(), 0);
  EXPECT_TRUE(IsRenderPassOfClass(pass, KarvonaPassClassNames::Refraction));
  // The default material reads its matrices through the pass interface.
  auto* matrices = dynamic_cast<IKarvonaPassMatrixSource*>(static_cast<IRenderPassController*>(pass));
  ASSERT_NE(matrices, nullptr);
  EXPECT_EQ(matrices->GetInputPass(), nullptr);
}

TEST_F(RefractionPass, SurfaceGivesTheClipPlaneDuringThePassOnly)
{
  struct TCase
  {
    TPoint3D Position;
    TPoint3D Normal;
    float CutOff;
    TPlaneF Expected;
  };
  // The plane is the unit normal n with d = cut-off - n · position. For position (0, 2, 0), normal
  // (0, 1, 0) and cut-off 0.5, d is 0.5 - 2 = -1.5. The normal (0, 3, 0) has to be shortened
  // first, or d would be -6 and not -2.
  const TCase cases[] = {
    {{0, 0, 0}, {0, 1, 0}, 0, {0, 1, 0, 0}},
    {{0, 2, 0}, {0, 1, 0}, 0.5f, {0, 1, 0, -1.5f}},
    {{0, 2, 0}, {0, 3, 0}, 0, {0, 1, 0, -2}},
    {{1, 0, 0}, {-1, 0, 0}, 0.25f, {-1, 0, 0, 1.25f}},
  };
  auto* pass = MakePass();
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.CutOff);
    pass->SetSurfacePosition(c.Position);
    pass->SetSurfaceNormal(c.Normal);
    pass->SetSurfaceCutOff(c.CutOff);
    EXPECT_EQ(pass->SurfacePlane(), c.Expected);
    // Emptied for each case, so a plane seen in the previous one cannot pass for this one.
    Probe->InPass.reset();
    Form->PaintRects();
    ASSERT_TRUE(Probe->InPass.has_value());
    EXPECT_TRUE(Probe->InPass->Enabled);
    EXPECT_EQ(Probe->InPass->Plane, c.Expected);
    EXPECT_FALSE(PassContext(pass)->IsClippingPlaneActive(0));
  }
}

TEST_F(RefractionPass, NormalIsNormalisedOnEveryWrite)
{
  auto* pass = MakePass();
  pass->SetSurfaceNormal(TPoint3D(0, 3, 0));
  EXPECT_EQ(pass->SurfaceNormal().Point(), TPoint3D(0, 1, 0));
  // Changing one component counts as a write too: (0, 1, 0) becomes (0, 1, 1), whose length is the
  // root of 2, giving 0.7071 twice. Had the 3 been kept, the result would lean towards y.
  pass->SurfaceNormal().SetZ(1);
  EXPECT_EQ(pass->SurfaceNormal().Point(), TPoint3D(0, 0.70710678f, 0.70710678f));
}

TEST_F(RefractionPass, WithoutClippingNothingIsClippedAndOtherPlanesStay)
{
  auto* pass = MakePass();
  pass->SetClippingEnabled(false);
  TKarvonaContext* context = PassContext(pass);
  const TPlaneF user{0, 0, 1, 4};
  // Plane 1 is set by the test before the frame. The pass may neither switch it off nor change it.
  context->ActivateClipPlane(1, user);
  Form->PaintRects();
  ASSERT_TRUE(Probe->InPass.has_value());
  EXPECT_FALSE(Probe->InPass->Enabled);
  EXPECT_TRUE(context->IsClippingPlaneActive(1));
  EXPECT_EQ(context->GetClippingPlane(1)->Plane, user);
}

TEST_F(RefractionPass, TextureMatrixIsTheBiasMatrixWhateverTheFlag)
{
  auto* camera = new TCamera(Form.get());
  camera->SetParent(View);
  camera->Position().SetPoint(TPoint3D(0, -3, -8));
  View->SetCamera(camera);
  // The camera set above takes effect for the pass once the design camera is switched off.
  View->SetUsingDesignCamera(false);
  auto* pass = MakePass();
  Form->PaintRects();
  // Maps clip coordinates from -1..1 to 0..1 by halving and adding 0.5: -1 gives 0 and 1 gives 1.
  // The offset stands in the last four values.
  const float bias[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
  for (bool useBias : {true, false})
  {
    TMatrix3D m = pass->GetTextureMatrix(*PassContext(pass), useBias);
    // A comparison of bytes, so even a negative zero in place of a zero would fail.
    EXPECT_EQ(std::memcmp(&m, bias, sizeof bias), 0) << useBias;
  }
  // The pass drew from the viewport's camera.
  const TMatrix3D view = camera->CameraMatrix();
  TMatrix3D drawn = pass->GetViewMatrix();
  EXPECT_EQ(std::memcmp(&drawn, &view, sizeof view), 0);
}

TEST_F(RefractionPass, OutputDepthTextureIsTheForwardRenderersPositionTarget)
{
  auto* forward = MakePass(TRendererType::ForwardRenderer);
  auto* texture = dynamic_cast<TKarvonaTexture*>(forward->OutputDepthTexture());
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture, dynamic_cast<TCompositeRenderer*>(forward->Renderer())->PositionTexture());
  // No frame has been painted, so the texture may not exist in GL yet, and without a handle there
  // is no format to ask for.
  if (texture->Handle() == 0)
    texture->Initialize();
  GLint previous = 0, format = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, GLuint(texture->Handle()));
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  // Puts back the binding found before the query, so the context goes on with the texture it had.
  glBindTexture(GL_TEXTURE_2D, GLuint(previous));
  EXPECT_EQ(format, GL_RGBA16F);
  forward->Free();

  auto* legacy = MakePass(TRendererType::LegacyRenderer);
  // The legacy renderer offers no position target to the pass, so users of this texture must cope
  // with null.
  EXPECT_EQ(legacy->OutputDepthTexture(), nullptr);
}

TEST_F(RefractionPass, FailingSetupIsLoggedOnceAndTheFramesGoOn)
{
  MakePass<TFailingRefraction>();
  // Capturing starts before the first frame, so the failure of either frame would be counted.
  TLogCapture log;
  Form->PaintRects();
  Form->PaintRects();
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "TKarvonaRenderPassRefraction.DoOnRenderPass: no matrices today"), 1);
  // One draw for each of the two frames: the failing pass takes neither the main pass nor the
  // following frame with it.
  EXPECT_EQ(Probe->MainDraws, 2);
}
