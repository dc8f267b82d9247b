// The hit test that also hands back the pick ray and the hit point.
#include "SceneTestSupport.h"

#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/fmx/Objects3D.h"

namespace
{
// Casts rays through viewport points at a box and checks the control found, the ray direction, the
// hit point and the shared global distance. The fixture supplies a fake context with a fixed
// camera matrix, and this viewport returns whichever camera the test sets. A hit lowers the global
// distance and later casts must beat it, so the test resets it between casts.
class TViewportWithCamera : public TFakeViewport
{
public:
  TCamera* GetCurrentCamera() override { return Camera; }
  TCamera* Camera = nullptr;
};

class RayCastObjectAtPoint : public SceneTest
{
protected:
  void SetUp() override
  {
    TContextManager::RegisterContext(TFakeContextClass::Instance(), true);
    FContext.reset(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false));
    // Makes (50, 50) the centre of the view, where the ray runs straight along +Z.
    FContext->SetSize(100, 100);
    FContext->SetCameraMatrix(TMatrix3D::CreateLookAtDirRH({0, 0, -10}, {0, 0, 1}, {0, -1, 0}));
    FViewport.Context = FContext.get();
    // Distance and projection are static, so values left by another test would carry over.
    TControl3D::SetGlobalDistance(TControl3D::InitialGlobalDistance);
    TControl3D::SetGlobalProjection(TProjection::Camera);
  }
  void TearDown() override
  {
    // Nodes go first, then the context, and its class is unregistered last.
    FRoot.reset();
    FContext.reset();
    TShaderManager::UnregisterShaders();
    TContextManager::UnregisterContext(TFakeContextClass::Instance());
  }

  TObjectPtr<TContext3D> FContext;
  TViewportWithCamera FViewport;
};

TEST_F(RayCastObjectAtPoint, ChildrenFirstThenTheControlWithRayAndHitPoint)
{
  auto* camera = Make<TCamera>();
  camera->Position().SetPoint({0, 0, -10});
  FViewport.Camera = camera;
  auto* scene = Make<TDummy>();
  // The scene itself cannot answer, so a hit must come from its child.
  scene->SetHitTest(false);
  scene->SetNewViewport(&FViewport);
  auto* nearBox = Make<TDummy>();
  nearBox->SetHitTest(true);
  nearBox->Position().SetZ(-2);
  nearBox->SetParent(scene);

  IControl* result = reinterpret_cast<IControl*>(1);
  TVector3D rayPos, rayDir;
  TPoint3D hit;
  ::RayCastObjectAtPoint(scene, result, {50, 50}, rayPos, rayDir, hit);
  EXPECT_EQ(result, static_cast<IControl*>(nearBox));

  TControl3D::SetGlobalDistance(TControl3D::InitialGlobalDistance);
  ::RayCastObjectAtPoint(nearBox, result, {50, 50}, rayPos, rayDir, hit);
  EXPECT_EQ(result, static_cast<IControl*>(nearBox));
  EXPECT_NEAR(rayDir.X, 0, 1e-4);
  EXPECT_NEAR(rayDir.Z, 1, 1e-4);
  // The box spans 1 around Z -2: its near face is at -0.5 locally and -2.5 in the world, 7.5 from
  // the camera at -10.
  EXPECT_NEAR(hit.Z, -0.5f, 1e-4) << "in the control's own space";
  EXPECT_NEAR(TControl3D::GlobalDistance(), 7.5f, 1e-3) << "from the camera to the world hit";

  // Nearer answers only: the same hit again is not nearer.
  ::RayCastObjectAtPoint(nearBox, result, {50, 50}, rayPos, rayDir, hit);
  EXPECT_EQ(result, nullptr);

  // Camera projection without a camera gives nothing; a miss gives nothing.
  TControl3D::SetGlobalDistance(TControl3D::InitialGlobalDistance);
  // With the distance reset above, only the missing camera can explain the null result.
  FViewport.Camera = nullptr;
  ::RayCastObjectAtPoint(nearBox, result, {50, 50}, rayPos, rayDir, hit);
  EXPECT_EQ(result, nullptr);
  FViewport.Camera = camera;
  ::RayCastObjectAtPoint(nearBox, result, {0, 0}, rayPos, rayDir, hit);
  EXPECT_EQ(result, nullptr);
}
} // namespace
