// The environment cube-map pass: defaults and map sizes, the six faces and
// their mip maps, static maps, the camera around a target and the embedded
// light.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.Passes.Environment.h"
#include "platform/fmx/Objects3D.h"

#include <array>
#include <vector>

namespace
{
constexpr int FaceSize = 32;

// A marker that fills a square of the bound target around where its
// position projects with the context's current camera and projection.
class TMarkerControl : public TControl3D
{
public:
  TMarkerControl(TComponent* owner, float r, float g, float b) : TControl3D(owner), FColor{r, g, b} {}

protected:
  void Render() override
  {
    TContext3D* context = Context();
    const TVector3D clip =
      TVector3D(AbsolutePosition(), 1) * context->CurrentCameraMatrix() * context->CurrentProjectionMatrix();
    if (clip.W <= 0)
      return;
    const float x = clip.X / clip.W, y = clip.Y / clip.W;
    if (x < -1 || x > 1 || y < -1 || y > 1)
      return;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int cx = viewport[0] + int((x + 1) / 2 * viewport[2]);
    const int cy = viewport[1] + int((y + 1) / 2 * viewport[3]);
    const int half = viewport[2] / 4;
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(cx - half, cy - half, 2 * half, 2 * half);
    glClearColor(FColor[0], FColor[1], FColor[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!scissor)
      glDisable(GL_SCISSOR_TEST);
  }

private:
  float FColor[3];
};

// Records the camera and the context's light count of every face.
class TProbeEnvironment : public TKarvonaRenderPassEnvironment
{
public:
  using TKarvonaRenderPassEnvironment::TKarvonaRenderPassEnvironment;

  std::vector<TPoint3D> FacePositions;
  std::vector<size_t> FaceLightCounts;

  void SetupMatrices(TContext3D& context) override
  {
    // A face whose camera a position handler freed is set up without one.
    if (TCamera* camera = Camera())
      FacePositions.push_back(camera->AbsolutePosition());
    FaceLightCounts.push_back(dynamic_cast<TKarvonaContext*>(&context)->ShaderLights().size());
    TKarvonaRenderPassEnvironment::SetupMatrices(context);
  }

  // While set, the cube map cannot be made.
  bool FailCubeMap = false;
  int CubeMapSteps = 0;

protected:
  void CreateCompositeTexture(TObject* sender, const TPoint& size, float scale,
                              TKarvonaTextureBitmap*& texture) override
  {
    ++CubeMapSteps;
    if (FailCubeMap)
      throw Exception("no cube map");
    TKarvonaRenderPassEnvironment::CreateCompositeTexture(sender, size, scale, texture);
  }
};

using TRgb = std::array<int, 3>;

class EnvironmentPass : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    RegisterViewportClasses();
    View = MakeViewport();
  }

  TProbeEnvironment* MakePass()
  {
    auto* pass = TKarvonaRenderPassController::Create<TProbeEnvironment>(Form.get(), "Environment");
    pass->SetRendererType(TRendererType::LegacyRenderer);
    pass->SetViewport(View);
    pass->SetMapSize(FaceSize);
    return pass;
  }

  // The texel at the centre of one face at a mip level, read back from GL.
  TRgb FaceCentre(TKarvonaRenderPassEnvironment* pass, TKarvonaCubeMapFace face, int level = 0)
  {
    TTexture* texture = pass->GetOutputTexture();
    EXPECT_NE(texture, nullptr);
    if (texture == nullptr)
      return {};
    const int size = FaceSize >> level;
    std::vector<uint8_t> pixels(size_t(size * size * 4));
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &previous);
    glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(texture->Handle()));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(face), level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(previous));
    const size_t at = size_t((size / 2 * size + size / 2) * 4);
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
  }

  TKarvonaViewport* View = nullptr;
};
} // namespace

TEST_F(EnvironmentPass, NewPassHasItsDefaultsAndItsRegisteredName)
{
  auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassEnvironment>(Form.get(), "Environment");
  EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(pass->Method(), TRenderPassMethod::RenderListToFBO);
  EXPECT_EQ(pass->Shader(), nullptr);
  EXPECT_EQ(pass->Iterations(), 6);
  EXPECT_EQ(pass->MapSize(), 128);
  EXPECT_TRUE(pass->IsDynamic());
  EXPECT_TRUE(pass->UseEmbeddedLight());
  ASSERT_NE(pass->Camera(), nullptr);
  EXPECT_FLOAT_EQ(pass->Camera()->AngleOfView(), 90);
  ASSERT_NE(pass->EmbeddedLight(), nullptr);
  EXPECT_FALSE(pass->EmbeddedLight()->Enabled());
  EXPECT_EQ(pass->EmbeddedLight()->LightType(), TLightType::Point);
  EXPECT_TRUE(IsRenderPassOfClass(pass, KarvonaPassClassNames::Environment));
  // The default material reads its matrices through the pass interface.
  auto* matrices = dynamic_cast<IKarvonaPassMatrixSource*>(static_cast<IRenderPassController*>(pass));
  ASSERT_NE(matrices, nullptr);
  EXPECT_EQ(matrices->GetInputPass(), nullptr);
  // Linking a viewport keeps the face size.
  pass->SetViewport(View);
  EXPECT_EQ(pass->ViewportSize(), (TPoint{128, 128}));
  EXPECT_TRUE(pass->OverwriteViewportSize());
}

TEST_F(EnvironmentPass, EachFaceOffsetIsNamedAfterItsFace)
{
  using P = TKarvonaRenderPassEnvironment;
  struct TRow
  {
    P::TCenterOffsetIndex Index;
    float (P::*Get)() const;
    void (P::*Set)(float);
  };
  const TRow rows[] = {
    {P::Front, &P::CenterOffsetFront, &P::SetCenterOffsetFront},
    {P::Back, &P::CenterOffsetBack, &P::SetCenterOffsetBack},
    {P::Left, &P::CenterOffsetLeft, &P::SetCenterOffsetLeft},
    {P::Right, &P::CenterOffsetRight, &P::SetCenterOffsetRight},
    {P::Top, &P::CenterOffsetTop, &P::SetCenterOffsetTop},
    {P::Bottom, &P::CenterOffsetBottom, &P::SetCenterOffsetBottom},
  };
  auto* pass = TKarvonaRenderPassController::Create<P>(Form.get(), "Environment");
  for (const TRow& row : rows)
    (pass->*row.Set)(1.0f + float(row.Index));
  for (const TRow& row : rows)
    EXPECT_EQ(pass->CenterOffset(row.Index), 1.0f + float(row.Index)) << row.Index;
  pass->SetCenterOffsets(10, 11, 12, 13, 14, 15);
  for (const TRow& row : rows)
    EXPECT_EQ((pass->*row.Get)(), 10.0f + float(row.Index)) << row.Index;
}

TEST_F(EnvironmentPass, FacesAreSquarePowersOfTwoWithMipLevelsTheSizeAllows)
{
  auto* pass = MakePass();
  struct TCase
  {
    int Value;
    int Stored;
    int MipLevels;
  };
  for (const TCase& c : {TCase{100, 128, 8}, TCase{256, 256, 9}, TCase{512, 512, 9}, TCase{0, 1, 1},
                         TCase{-5, 1, 1}, TCase{32, 32, 6}})
  {
    SCOPED_TRACE(c.Value);
    pass->SetMapSize(c.Value);
    EXPECT_EQ(pass->MapSize(), c.Stored);
    EXPECT_EQ(pass->ViewportSize(), (TPoint{c.Stored, c.Stored}));
    ASSERT_NE(pass->CubeMap(), nullptr);
    EXPECT_EQ(pass->CubeMap()->MipMapLevels, c.MipLevels);
  }
  pass->SetViewportSize({300, 200});
  EXPECT_EQ(pass->ViewportSize(), (TPoint{512, 512}));
  pass->SetViewportWidth(20);
  EXPECT_EQ(pass->ViewportSize(), (TPoint{32, 32}));
}

TEST_F(EnvironmentPass, EachFaceShowsTheBoxOnItsSide)
{
  struct TBox
  {
    TPoint3D Position;
    TKarvonaCubeMapFace Face;
    TRgb Colour;
  };
  const TBox boxes[] = {
    {{5, 0, 0}, TKarvonaCubeMapFace::PositiveX, {255, 0, 0}},
    {{-5, 0, 0}, TKarvonaCubeMapFace::NegativeX, {0, 255, 0}},
    {{0, 5, 0}, TKarvonaCubeMapFace::PositiveY, {0, 0, 255}},
    {{0, -5, 0}, TKarvonaCubeMapFace::NegativeY, {255, 255, 0}},
    {{0, 0, 5}, TKarvonaCubeMapFace::PositiveZ, {0, 255, 255}},
    {{0, 0, -5}, TKarvonaCubeMapFace::NegativeZ, {255, 0, 255}},
  };
  for (const TBox& box : boxes)
  {
    auto* marker = new TMarkerControl(Form.get(), box.Colour[0] / 255.0f, box.Colour[1] / 255.0f,
                                      box.Colour[2] / 255.0f);
    marker->SetParent(View);
    marker->Position().SetPoint(box.Position);
  }
  auto* pass = MakePass();
  Form->PaintRects();
  for (const TBox& box : boxes)
  {
    SCOPED_TRACE(int(box.Face));
    EXPECT_EQ(FaceCentre(pass, box.Face), box.Colour);
    // The mip chain is rebuilt after the faces.
    EXPECT_EQ(FaceCentre(pass, box.Face, 1), box.Colour);
  }
}

TEST_F(EnvironmentPass, StaticMapIsDrawnOnceUntilInvalidated)
{
  auto* pass = MakePass();
  pass->SetIsDynamic(false);
  Form->PaintRects();
  EXPECT_EQ(pass->FacePositions.size(), 6u);
  EXPECT_FALSE(pass->Enabled());
  // The frame end still ran: the embedded light has left the context.
  EXPECT_FALSE(pass->EmbeddedLight()->Enabled());
  EXPECT_EQ(View->CurrentRenderer(), View->MainPassRenderer());
  Form->PaintRects();
  EXPECT_EQ(pass->FacePositions.size(), 6u);
  pass->SetPosition(TPoint3D(1, 0, 0));
  EXPECT_TRUE(pass->Enabled());
  Form->PaintRects();
  EXPECT_EQ(pass->FacePositions.size(), 12u);
  EXPECT_FALSE(pass->Enabled());
}

TEST_F(EnvironmentPass, FacesAreDrawnAroundTheTargetAndTheCameraReturns)
{
  auto* pass = MakePass();
  auto* target = new TDummy(Form.get());
  target->SetParent(View);
  target->Position().SetPoint(TPoint3D(10, 0, 0));
  pass->SetTarget(target);
  pass->SetPosition(TPoint3D(0, -2, 0));
  pass->SetCenterOffset(TKarvonaRenderPassEnvironment::Top, 1.5f);
  Form->PaintRects();
  const std::vector<TPoint3D> expected = {{10, -2, 0}, {10, -2, 0},   {10, -2, 0},
                                          {10, -2, 0}, {10, -3.5f, 0}, {10, -2, 0}};
  EXPECT_EQ(pass->FacePositions, expected);
  EXPECT_EQ(pass->Position(), TPoint3D(0, -2, 0));
  EXPECT_TRUE(pass->IsControlIgnored(target));

  pass->SetCenterOffsets(1, 2, 3, 4, 5, 6);
  pass->FacePositions.clear();
  Form->PaintRects();
  const std::vector<TPoint3D> offsets = {{10, -2, -1}, {10, -2, 2}, {7, -2, 0},
                                         {14, -2, 0},  {10, -7, 0}, {10, 4, 0}};
  EXPECT_EQ(pass->FacePositions, offsets);
}

TEST_F(EnvironmentPass, ReplacedTargetIsDrawnAgainAndAFreedOneForgotten)
{
  auto* pass = MakePass();
  auto* first = new TDummy(Form.get());
  auto* second = new TDummy(Form.get());
  pass->SetTarget(first);
  pass->SetTarget(second);
  EXPECT_FALSE(pass->IsControlIgnored(first));
  EXPECT_TRUE(pass->IsControlIgnored(second));
  second->Free();
  EXPECT_EQ(pass->Target(), nullptr);
}

TEST_F(EnvironmentPass, EmbeddedLightJoinsTheContextOnlyDuringThePass)
{
  auto* viewportLight = new TLight(Form.get());
  viewportLight->SetParent(View);
  for (bool embedded : {true, false})
  {
    SCOPED_TRACE(embedded);
    auto* pass = MakePass();
    pass->SetUseEmbeddedLight(embedded);
    Form->PaintRects();
    const size_t expected = embedded ? 2 : 1;
    EXPECT_EQ(pass->FaceLightCounts, std::vector<size_t>(6, expected));
    auto* context = dynamic_cast<TKarvonaContext*>(pass->Renderer()->SharedContext());
    EXPECT_EQ(context->ShaderLights().size(), 1u);
    EXPECT_FALSE(pass->EmbeddedLight()->Enabled());
    pass->Free();
  }
}

// The composite step of a forward-rendered pass hands the pass's context
// the viewport's lights: the pass's end finds its embedded light gone and
// must not raise over it.
TEST_F(EnvironmentPass, AForwardRenderedPassEndsItsFrameThoughItsLightWasReplaced)
{
  auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassEnvironment>(Form.get(), "Environment");
  pass->SetViewport(View);
  ASSERT_TRUE(pass->UseEmbeddedLight());
  EXPECT_NO_THROW(View->DoFrameTimer(nullptr));
  EXPECT_NO_THROW(View->DoFrameTimer(nullptr));
  pass->Free();
}

// Placing the pass moves its camera, whose position handler may free the
// camera, the pass or the form that owns them, or raise: the placing then
// ends there, and a pass that lives still draws its faces anew.
TEST_F(EnvironmentPass, PlacingItWhenThePositionHandlerFreesOrRaisesEndsThere)
{
  enum class TWhat { Camera, Pass, Form, Raise };
  // The form goes last: the fixture makes one.
  for (const TWhat what : {TWhat::Camera, TWhat::Pass, TWhat::Raise, TWhat::Form})
  {
    SCOPED_TRACE(int(what));
    auto* pass = MakePass();
    pass->SetIsDynamic(false);
    Form->PaintRects();
    ASSERT_FALSE(pass->Enabled());
    const TGuarded<TProbeEnvironment> live(pass);
    pass->Camera()->Position().OnChange = [this, pass, what] {
      switch (what)
      {
      case TWhat::Camera:
        pass->Camera()->Free();
        break;
      case TWhat::Pass:
        pass->Free();
        break;
      case TWhat::Form:
        Form.reset();
        break;
      case TWhat::Raise:
        throw Exception("raised");
      }
    };
    if (what == TWhat::Raise)
      EXPECT_THROW(pass->SetPosition(TPoint3D(1, 0, 0)), Exception);
    else
      pass->SetPosition(TPoint3D(1, 0, 0));
    EXPECT_EQ(bool(live), what == TWhat::Camera || what == TWhat::Raise);
    if (what == TWhat::Camera)
    {
      EXPECT_EQ(pass->Camera(), nullptr);
      EXPECT_TRUE(pass->Enabled());
    }
    if (live)
      pass->Free();
  }
}

// A cube map that could not be made is not tried again at every frame (it
// would fail the same way, and the frame with it): the next map size builds
// it, and the faces are drawn again.
TEST_F(EnvironmentPass, ACubeMapThatFailedWaitsForTheNextSize)
{
  auto* pass = MakePass();
  Form->PaintRects();
  pass->FailCubeMap = true;
  EXPECT_THROW(pass->SetMapSize(FaceSize * 2), Exception);
  const int steps = pass->CubeMapSteps;
  pass->FacePositions.clear();
  EXPECT_NO_THROW(Form->PaintRects());
  EXPECT_EQ(pass->CubeMapSteps, steps);
  EXPECT_TRUE(pass->FacePositions.empty());
  pass->FailCubeMap = false;
  pass->SetMapSize(FaceSize);
  Form->PaintRects();
  EXPECT_EQ(pass->FacePositions.size(), 6u);
  EXPECT_NE(pass->GetOutputTexture(), nullptr);
}
