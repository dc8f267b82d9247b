// The planar-mirror pass: defaults, the mirrored camera and its fallback,
// the clip plane and the viewport camera around the pass.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.Passes.Reflection.h"
#include "lib/scene/Karvona.Camera.h"
#include "platform/fmx/Objects3D.h"

#include <cmath>
#include <optional>

namespace
{
// Paints a form holding a mirror pass, then compares the pass's camera, matrices and clip plane
// with values worked out by hand. The fixture supplies a viewport and a probe control; a case adds
// a pass and, where the view matters, a camera, and painting the form runs the pass. State that
// exists just while the pass draws is caught by the probe, which stores it in InPass for the case
// to read after the paint. Matrices are compared element by element within a tolerance.
void ExpectMatrixNear(const TMatrix3D& actual, const TMatrix3D& expected, float tolerance = 1e-4f)
{
  // Walks the matrix as 16 floats in a row from m11, so it relies on the elements being stored
  // contiguously.
  const float* a = &actual.m11;
  const float* e = &expected.m11;
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(a[i], e[i], tolerance) << "element " << i;
}

// What a control drawn inside the mirror pass sees.
struct TMirrorProbe
{
  TCamera* ViewportCamera = nullptr;
  bool ClipPlaneActive = false;
  TPlaneF ClipPlane;
};

class TMirrorProbeControl : public TControl3D
{
public:
  TMirrorProbeControl(TComponent* owner, TKarvonaViewport* viewport) : TControl3D(owner), FViewport(viewport) {}

  // Empty until the probe is drawn inside a pass, so a value proves that the pass drew it. A later
  // pass draw overwrites it.
  std::optional<TMirrorProbe> InPass;

protected:
  void Render() override
  {
    auto* context = dynamic_cast<TKarvonaContext*>(Context());
    // No current pass means the main pass is drawing; returning here keeps its camera and plane
    // from replacing the snapshot.
    if (context == nullptr || context->GetCurrentRenderPass() == nullptr)
      return;
    InPass = TMirrorProbe{FViewport->GetCamera(), context->IsClippingPlaneActive(0),
                          context->GetClippingPlane(0)->Plane};
  }

private:
  TKarvonaViewport* FViewport;
};

class MirrorPass : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    RegisterViewportClasses();
    View = MakeViewport();
    Probe = new TMirrorProbeControl(Form.get(), View);
    Probe->SetParent(View);
  }

  TKarvonaRenderPassReflection* MakePass()
  {
    // The form owns the pass, so a case that makes several in one form has to free each one
    // itself.
    auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassReflection>(Form.get(), "Mirror");
    pass->SetRendererType(TRendererType::LegacyRenderer);
    pass->SetViewport(View);
    return pass;
  }

  // A user camera at position aimed at the origin, rendered through.
  TCamera* AimedCamera(const TPoint3D& position, bool renderThrough = true)
  {
    auto* origin = new TDummy(Form.get());
    origin->SetParent(View);
    auto* camera = new TCamera(Form.get());
    camera->SetParent(View);
    camera->Position().SetPoint(position);
    camera->SetTarget(origin);
    View->SetCamera(camera);
    // With renderThrough false the viewport still holds this camera but draws through its design
    // camera.
    View->SetUsingDesignCamera(!renderThrough);
    return camera;
  }

  TKarvonaContext* PassContext(TKarvonaRenderPassReflection* pass)
  {
    return dynamic_cast<TKarvonaContext*>(pass->Renderer()->SharedContext());
  }

  TKarvonaViewport* View = nullptr;
  TMirrorProbeControl* Probe = nullptr;
};
} // namespace

TEST_F(MirrorPass, NewPassHasItsDefaultsAndItsRegisteredName)
{
  TKarvonaRenderPassReflection* pass = MakePass();
  EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(pass->Method(), TRenderPassMethod::RenderListToFBO);
  EXPECT_EQ(pass->Shader(), nullptr);
  EXPECT_EQ(pass->MirrorPosition().Point(), TPoint3D(0, 0, 0));
  EXPECT_EQ(pass->MirrorNormal().Point(), TPoint3D(0, -1, 0));
  EXPECT_FLOAT_EQ(pass->MirrorSize(), 10);
  EXPECT_NE(pass->PassCamera(), nullptr);
  EXPECT_TRUE(IsRenderPassOfClass(pass, KarvonaPassClassNames::Reflection));
  // The default material reads its matrices through the pass interface.
  auto* matrices = dynamic_cast<IKarvonaPassMatrixSource*>(static_cast<IRenderPassController*>(pass));
  ASSERT_NE(matrices, nullptr);
  EXPECT_EQ(matrices->GetInputPass(), nullptr);
  EXPECT_FALSE(IsRenderPassOfClass(pass, KarvonaPassClassNames::Refraction));
}

TEST_F(MirrorPass, NormalIsNormalisedOnEveryWrite)
{
  TKarvonaRenderPassReflection* pass = MakePass();
  // Length 2, so each part is halved: (0, -2, 0) gives (0, -1, 0).
  pass->SetMirrorNormal(TPoint3D(0, -2, 0));
  EXPECT_EQ(pass->MirrorNormal().Point(), TPoint3D(0, -1, 0));
  // Written through the position object instead of the setter. The length is 5, so (3, 0, 4)
  // becomes (0.6, 0, 0.8).
  pass->MirrorNormal().SetPoint(TPoint3D(3, 0, 4));
  EXPECT_EQ(pass->MirrorNormal().Point(), TPoint3D(0.6f, 0, 0.8f));
  // Changing one coordinate leaves (0, 0, 0.8), which is scaled back to length 1 as (0, 0, 1).
  pass->MirrorNormal().SetX(0);
  EXPECT_EQ(pass->MirrorNormal().Point(), TPoint3D(0, 0, 1));
}

TEST_F(MirrorPass, CameraAboveTheMirrorIsMirroredThroughTheAimPoint)
{
  // Y points down here: at y = -5 the camera is on the side the default normal (0, -1, 0) faces.
  TCamera* camera = AimedCamera(TPoint3D(0, -5, -10));
  TKarvonaRenderPassReflection* pass = MakePass();
  Form->PaintRects();

  EXPECT_EQ(pass->Camera(), camera);
  // The mirror lies in the plane y = 0, so just the sign of y changes, from -5 to 5.
  EXPECT_EQ(pass->PassCamera()->AbsolutePosition(), TPoint3D(0, 5, -10));
  const TMatrix3D view = TMatrix3D::CreateLookAtRH(TPoint3D(0, 5, -10), TPoint3D(0, 0, 0), TPoint3D(0, 1, 0));
  ExpectMatrixNear(pass->GetViewMatrix(), view);
  // The angle fits the mirror as seen from the camera: half the default size of 10 is 5, the
  // distance to the origin is sqrt(25 + 100) = 11.18, and twice atan(5 / 11.18) is about 48.19
  // degrees.
  const float expectedAngle = 2 * std::atan(5 / std::sqrt(125.0f)) * 180 / 3.14159265f;
  EXPECT_NEAR(pass->AngleOfView(), expectedAngle, 1e-3f);
  EXPECT_NEAR(pass->AngleOfView(), 48.19f, 0.01f);
  // A second read in the same frame does not mirror the mirrored camera back.
  ExpectMatrixNear(pass->GetViewMatrix(), view);
  // The texture matrix maps with the projection the image was drawn with.
  const TMatrix3D projection = pass->GetProjectionMatrix();
  ExpectMatrixNear(pass->GetTextureMatrix(*PassContext(pass), false), view * projection);
  ExpectMatrixNear(PassContext(pass)->CurrentProjectionMatrix(), projection);
  // What a reflective material samples with: the same, then the 0.5 bias.
  TMatrix3D bias = TMatrix3D::CreateScaling(TPoint3D(0.5f, 0.5f, 0.5f));
  // Halving and then adding 0.5 takes clip coordinates to texture coordinates: -1 becomes 0 and 1
  // becomes 1.
  bias.m41 = bias.m42 = bias.m43 = 0.5f;
  auto* matrices = dynamic_cast<IKarvonaPassMatrixSource*>(static_cast<IRenderPassController*>(pass));
  ExpectMatrixNear(matrices->GetTextureMatrix(*PassContext(pass), true), view * projection * bias);
}

TEST_F(MirrorPass, CameraBehindTheMirrorFallsBackToTheFlippedFrameCamera)
{
  // At y = 5 the camera is on the side the normal (0, -1, 0) points away from.
  TCamera* camera = AimedCamera(TPoint3D(0, 5, -10));
  camera->SetAngleOfView(30);
  TKarvonaRenderPassReflection* pass = MakePass();
  Form->PaintRects();

  auto* main = dynamic_cast<TKarvonaContext*>(View->MainPassRenderer()->SharedContext());
  // Confirms that the frame was drawn with this camera, which the next expectation builds on.
  ExpectMatrixNear(main->OriginalCameraMatrix(), camera->CameraMatrix());
  // The fallback keeps the frame camera's matrix and negates y after it, instead of looking from a
  // mirrored position.
  ExpectMatrixNear(pass->GetViewMatrix(), camera->CameraMatrix() * TMatrix3D::CreateScaling(TPoint3D(1, -1, 1)));
  // The camera's own 30 degrees is kept; no angle is fitted to the mirror size.
  EXPECT_FLOAT_EQ(pass->AngleOfView(), 30);
  EXPECT_EQ(pass->PassCamera()->AbsolutePosition(), TPoint3D(0, 5, -10));
}

TEST_F(MirrorPass, ProjectionBeforeTheFirstMirroredViewIsTheContexts)
{
  // Nothing is painted in this case, so the pass has not yet computed a mirrored view.
  TKarvonaRenderPassReflection* pass = MakePass();
  TKarvonaContext* context = PassContext(pass);
  ExpectMatrixNear(pass->GetProjectionMatrix(), context->CurrentProjectionMatrix());
  // Rules out two zeroed matrices passing the comparison above.
  EXPECT_NE(pass->GetProjectionMatrix().m11, 0);
}

TEST_F(MirrorPass, ClipPlaneFollowsTheTargetAndIsActiveOnlyDuringThePass)
{
  AimedCamera(TPoint3D(0, -5, -10));
  TKarvonaRenderPassReflection* pass = MakePass();
  auto* target = new TDummy(Form.get());
  target->SetParent(View);
  target->Position().SetPoint(TPoint3D(0, 2, 0));
  pass->SetTarget(target);
  struct TCase
  {
    float TargetY;
    TPlaneF Expected;
  };
  // The last plane value equals the target's y, since a point on the plane gives zero: for y = 2,
  // -1 * 2 + 2 = 0. The second row moves the target after a frame has run, so a plane computed
  // just once would fail.
  for (const TCase& c : {TCase{2, {0, -1, 0, 2}}, TCase{3, {0, -1, 0, 3}}})
  {
    SCOPED_TRACE(c.TargetY);
    target->Position().SetY(c.TargetY);
    // Without this the second round could pass on the first round's snapshot.
    Probe->InPass.reset();
    Form->PaintRects();
    ASSERT_TRUE(Probe->InPass.has_value());
    EXPECT_TRUE(Probe->InPass->ClipPlaneActive);
    EXPECT_EQ(Probe->InPass->ClipPlane, c.Expected);
    EXPECT_EQ(pass->MirrorPosition().Point(), TPoint3D(0, c.TargetY, 0));
    EXPECT_FALSE(PassContext(pass)->IsClippingPlaneActive(0));
  }
  // Freed while the pass still refers to it; the pass must let go of its target.
  target->Free();
  EXPECT_EQ(pass->Target(), nullptr);
}

TEST_F(MirrorPass, PassCameraIsTheViewportCameraOnlyWhileThePassDraws)
{
  struct TCase
  {
    const char* Name;
    bool UserCamera;
    bool RenderThroughUserCamera;
  };
  for (const TCase& c : {TCase{"design camera only", false, false},
                         TCase{"user camera rendered through", true, true},
                         TCase{"user camera held, design camera rendered", true, false}})
  {
    SCOPED_TRACE(c.Name);
    TCamera* user = c.UserCamera ? AimedCamera(TPoint3D(0, -5, -10), c.RenderThroughUserCamera) : nullptr;
    TKarvonaRenderPassReflection* pass = MakePass();
    Probe->InPass.reset();
    Form->PaintRects();
    ASSERT_TRUE(Probe->InPass.has_value());
    // The snapshot comes from inside the pass; the next check, after the frame, expects the
    // viewport to hold its earlier camera again, or null where none was set.
    EXPECT_EQ(Probe->InPass->ViewportCamera, pass->PassCamera());
    EXPECT_EQ(View->GetCamera(), user);
    EXPECT_EQ(pass->Camera(), View->GetCurrentCamera());
    if (!c.RenderThroughUserCamera)
    {
      EXPECT_EQ(pass->Camera(), View->GetDesignCamera());
    }
    // Leaves the next round with its own pass alone, so the probe cannot record an earlier one.
    pass->Free();
    if (user != nullptr)
      user->Free();
  }
}
