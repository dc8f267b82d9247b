// The shadow-map pass's defaults and the view it takes from its light.
#include "tests/rendering/DepthPassTestSupport.h"

#include "lib/context/Karvona.Context.Frustum.h"
#include "lib/rendering/Karvona.Controller.Passes.SMStoreDepth.h"

#include <cmath>

namespace
{
// Checks which view and projection the shadow-map pass renders with. Without a light the view is
// the camera's; a light inside the main pass's frustum gives its own position and direction, and a
// point light outside it is moved onto a frustum plane. Tests that depend on the frustum therefore
// set the light, paint the form so that the main pass records it, and only then ask for the view
// matrix. Most expected matrices are built independently with the look-at functions, using this up
// vector, as -Y is up.
constexpr TPoint3D Up{0, -1, 0};

class ShadowMapPass : public DepthPassTest
{
protected:
  void SetUp() override
  {
    // The base fixture has to be set up first, as the quad and the pass are added to its scene.
    DepthPassTest::SetUp();
    // Something to draw, so the main pass records its frustum.
    AddQuad(TQuadControl::Square(1), TPoint3D(0, 0, 0));
    Pass = MakePass<TKarvonaRenderPassSMStoreDepth>("Shadow");
  }

  TLight* AddLight(TLightType type, const TPoint3D& position, const TPoint3D& rotation = {})
  {
    auto* light = new TLight(Form.get());
    light->SetLightType(type);
    light->SetParent(View);
    light->Position().SetPoint(position);
    light->RotationAngle().SetPoint(rotation);
    return light;
  }

  TKarvonaRenderPassSMStoreDepth* Pass = nullptr;
};

// Compares element by element with an absolute tolerance, so a failure names the row and column
// that differ.
void ExpectMatrixNear(const TMatrix3D& actual, const TMatrix3D& expected)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(actual.M[r][c], expected.M[r][c], 1e-4f) << "row " << r << " column " << c;
}

// The inverse view leads from eye space back to the world, and with row vectors its fourth row is
// where the eye space origin lands: the eye's position.
TPoint3D EyeOf(const TMatrix3D& view)
{
  const TMatrix3D inverse = view.Inverse();
  return {inverse.m41, inverse.m42, inverse.m43};
}

TEST_F(ShadowMapPass, NewPassIsASquareMapOfItsOwnSize)
{
  auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassSMStoreDepth>(View, "Fresh");
  EXPECT_EQ(pass->ViewportSize(), (TPoint{1024, 1024}));
  EXPECT_TRUE(pass->OverwriteViewportSize());
  EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(pass->Method(), TRenderPassMethod::RenderListToFBO);
  EXPECT_EQ(pass->RenderProc(), TRenderPassRenderingProc::ListRendering);
  EXPECT_EQ(pass->DefaultDepth(), 1.0f);
  EXPECT_EQ(pass->Light(), nullptr);
  EXPECT_EQ(pass->GetInputPass(), nullptr);
  // The pass takes no input: the assignment is ignored and the getter still returns null.
  pass->SetInputPass(Pass);
  EXPECT_EQ(pass->GetInputPass(), nullptr);
  // The projection is square whatever the viewport's shape.
  const TMatrix3D projection = pass->GetProjectionMatrix();
  // m11 is m22 divided by the aspect ratio, so their quotient is that ratio, 1 for a square map.
  EXPECT_NEAR(projection.m22 / projection.m11, 1.0f, 1e-5f);
}

TEST_F(ShadowMapPass, WithoutALightTheViewIsTheCameras)
{
  ExpectMatrixNear(Pass->GetViewMatrix(), Camera->CameraMatrix());
}

TEST_F(ShadowMapPass, LightInsideTheFrustumLooksTheWayItShines)
{
  // A spot light's cone does not change the view.
  for (TLightType type : {TLightType::Directional, TLightType::Spot})
  {
    SCOPED_TRACE(int(type));
    TLight* light = AddLight(type, {1, -2, -3}, {30, 20, 0});
    // Set for both types but meaningful for the spot light, whose view must come out the same as
    // without a cone.
    light->SetSpotCutOff(20);
    Pass->SetLight(light);
    Form->PaintRects();
    const TPoint3D position = light->AbsolutePosition();
    // A precondition of the case: for a light outside, the eye might be moved and the expected
    // matrix would not apply.
    ASSERT_TRUE(View->CurrentFrustum().IsPointInFrustum(position));
    const TMatrix3D expected = TMatrix3D::CreateLookAtDirRH(position, light->LightDescription().Direction, Up);
    ExpectMatrixNear(Pass->GetViewMatrix(), expected);
    light->Free();
  }
}

TEST_F(ShadowMapPass, PointLightOutsideTheFrustumMovesTowardsTheOriginOntoThePlaneItLiesBehind)
{
  // Behind the camera (at z = -10, looking along +Z).
  TLight* light = AddLight(TLightType::Point, {0, 0, -20});
  Pass->SetLight(light);
  Form->PaintRects();
  TVector3D plane;
  // Besides the answer, the call hands back the plane the light lies behind, which is needed
  // below.
  ASSERT_FALSE(View->CurrentFrustum().IsPointInFrustum({0, 0, -20}, plane));

  const TMatrix3D view = Pass->GetViewMatrix();
  const TPoint3D eye = EyeOf(view);
  // The light moves along the line from (0, 0, -20) to the origin, so X and Y stay 0 and Z ends
  // strictly between -20 and 0.
  EXPECT_NEAR(eye.X, 0, 1e-3f);
  EXPECT_NEAR(eye.Y, 0, 1e-3f);
  EXPECT_GT(eye.Z, -20);
  EXPECT_LT(eye.Z, 0);
  // On the first plane the light lies behind.
  EXPECT_NEAR(plane.X * eye.X + plane.Y * eye.Y + plane.Z * eye.Z + plane.W, 0, 1e-3f);
  ExpectMatrixNear(view, TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, Up));
}

TEST_F(ShadowMapPass, ViewAlongTheUpVectorIsStillFinite)
{
  // A look-at matrix takes the cross product of view direction and up vector. When the two are
  // parallel that product is zero, and normalising it would put NaN into the matrix. For the point
  // light the direction from (0, -3, 0) to the origin is (0, 1, 0), exactly opposite to Up.
  struct Case
  {
    TLightType Type;
    TPoint3D Position, Rotation;
  };
  // Turned by 90 degrees about X, the light's +Z points along -Y or +Y; the
  // point light right below the origin looks straight up at it.
  const Case cases[] = {{TLightType::Directional, {0, -2, 0}, {90, 0, 0}},
                        {TLightType::Directional, {0, -2, 0}, {-90, 0, 0}},
                        {TLightType::Point, {0, -3, 0}, {}}};
  for (const Case& c : cases)
  {
    TLight* light = AddLight(c.Type, c.Position, c.Rotation);
    Pass->SetLight(light);
    const TMatrix3D view = Pass->GetViewMatrix();
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col)
        EXPECT_TRUE(std::isfinite(view.M[r][col])) << int(c.Type) << " " << r << "," << col;
    // Still from the light's position.
    const TPoint3D eye = EyeOf(view);
    EXPECT_NEAR(eye.Distance(light->AbsolutePosition()), 0, 1e-3f);
    light->Free();
  }
}

TEST_F(ShadowMapPass, FreeingTheLightClearsItAndTheCameraViewReturns)
{
  TLight* light = AddLight(TLightType::Directional, {0, 0, -5});
  Pass->SetLight(light);
  // Freed while the pass still refers to it, so the pass must drop its pointer by itself.
  light->Free();
  EXPECT_EQ(Pass->Light(), nullptr);
  Form->PaintRects();
  ExpectMatrixNear(Pass->GetViewMatrix(), Camera->CameraMatrix());
}

TEST_F(ShadowMapPass, BiasedTextureMatrixIsViewTimesProjectionTimesBias)
{
  TLight* light = AddLight(TLightType::Directional, {1, -2, -3}, {30, 20, 0});
  Pass->SetLight(light);
  Form->PaintRects();
  TContext3D& context = *Pass->Renderer()->SharedContext();
  // Vectors are rows here, so the transform applied first stands leftmost. The light is off-centre
  // and turned about two axes, which makes a wrong order show up in the elements.
  const TMatrix3D expected = Pass->GetViewMatrix() * Pass->GetProjectionMatrix() * Pass->BiasMatrix();
  ExpectMatrixNear(Pass->GetTextureMatrix(context, true), expected);
  // With false the bias is left out and the matrix ends in clip space.
  ExpectMatrixNear(Pass->GetTextureMatrix(context, false), Pass->GetViewMatrix() * Pass->GetProjectionMatrix());
}
} // namespace
