// The depth pass: defaults, map size, programs, the half-float target and
// the value each depth method stores.
#include "tests/rendering/DepthPassTestSupport.h"

#include "lib/rendering/Karvona.Controller.Passes.CustomDepth.h"
#include "platform/fmx/ShaderManager.h"

#include <cmath>
#include <set>

namespace
{
using DepthPass = DepthPassTest;

TEST_F(DepthPass, NewPassReadsItsDefaults)
{
  auto* pass = MakePass<TKarvonaRenderPassCustomDepth>("Depth");
  EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(pass->Method(), TRenderPassMethod::RenderListToFBO);
  EXPECT_EQ(pass->RenderProc(), TRenderPassRenderingProc::ListRendering);
  EXPECT_EQ(pass->RendererFlags(),
            (TRendererFlags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                            TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum}));
  EXPECT_EQ(pass->DefaultDepth(), 1.0f);
  EXPECT_EQ(pass->DefaultColor(), 0xFF000000u);
  EXPECT_EQ(pass->DepthMethod(), TDepthMethod::dmDefault);
  EXPECT_NE(dynamic_cast<TCustomDepthMaterialSource*>(pass->PassShader()), nullptr);
  ASSERT_NE(pass->Renderer(), nullptr);
  // The pass writes a single colour target, and its renderer must not set up more than that.
  EXPECT_EQ(pass->Renderer()->RenderTargets(), TRenderTargets{TRenderTarget::Color_0});
}

TEST_F(DepthPass, WithoutShaderSourceTheMethodIsDefaultAndWritesAreIgnored)
{
  auto* pass = MakePass<TKarvonaRenderPassCustomDepth>("Depth");
  // Kept so that the same source can be put back; it has to survive being taken off the pass.
  TKarvonaRenderPassMaterialSource* source = pass->PassShader();
  pass->SetShader(nullptr);
  pass->SetDepthMethod(TDepthMethod::dmMVPPosZ);
  EXPECT_EQ(pass->DepthMethod(), TDepthMethod::dmDefault);
  pass->SetShader(source);
  // The default after the source returns shows that the method written in between was dropped, not
  // stored for later.
  EXPECT_EQ(pass->DepthMethod(), TDepthMethod::dmDefault);
}

TEST_F(DepthPass, MapSizeReadsBackAndTheNextProjectionFollowsIt)
{
  auto* pass = MakePass<TKarvonaRenderPassCustomDepth>("Depth");
  const TMatrix3D square = pass->GetProjectionMatrix();
  // The map starts at 32 x 32, so the ratio is 1. After the change it is 512 / 256 = 2.
  EXPECT_NEAR(square.m22 / square.m11, 1.0f, 1e-5f);
  pass->SetMapSize({512, 256});
  EXPECT_EQ(pass->MapSize(), (TPoint{512, 256}));
  EXPECT_EQ(pass->ViewportSize(), (TPoint{512, 256}));
  const TMatrix3D wide = pass->GetProjectionMatrix();
  // m11 = m22 / aspect for a perspective projection.
  EXPECT_NEAR(wide.m22 / wide.m11, 2.0f, 1e-5f);
}

TEST_F(DepthPass, EachMaterialHasProgramsOfItsOwnButSharesTheInterpolatedZProgram)
{
  auto* first = MakePass<TKarvonaRenderPassCustomDepth>("First");
  auto* second = MakePass<TKarvonaRenderPassCustomDepth>("Second");
  auto* a = dynamic_cast<TCustomDepthMaterial*>(TMaterialSource::ValidMaterial(first->PassShader()));
  auto* b = dynamic_cast<TCustomDepthMaterial*>(TMaterialSource::ValidMaterial(second->PassShader()));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Collects addresses, so a program shared by both materials counts once: 2 materials times 5
  // programs, less the one shared, makes 9.
  std::set<TContextShader*> programs;
  for (TCustomDepthMaterial* m : {a, b})
  {
    const std::array<std::pair<TContextShader*, const char*>, 5> named = {{
      {m->VertexShader(), "CustomDepth-"},
      {m->VertexShaderMVZ(), "CustomDepthMVZ-"},
      {m->VertexShaderMVPZ(), "CustomDepthMVPZ-"},
      {m->PixelShader(), "CustomDepth-"},
      {m->PixelShaderZ(), "CustomDepthZ.fps"},
    }};
    for (const auto& [shader, prefix] : named)
    {
      ASSERT_NE(shader, nullptr) << prefix;
      // Searching backwards from position 0 can match only at the very start, so this is a "starts
      // with" test.
      EXPECT_EQ(shader->Name().rfind(prefix, 0), 0u) << shader->Name();
      EXPECT_EQ(TShaderManager::FindShader(shader->Name()), shader);
      programs.insert(shader);
    }
    // Both carry the same prefix, and programs are looked up by name, so the full names have to
    // differ for each lookup to find its own.
    EXPECT_NE(m->VertexShader()->Name(), m->PixelShader()->Name());
  }
  EXPECT_EQ(programs.size(), 9u);
  EXPECT_EQ(a->PixelShaderZ(), b->PixelShaderZ());
  EXPECT_EQ(a->PixelShaderZ()->Name(), "CustomDepthZ.fps");
}

TEST_F(DepthPass, OutputIsOneHalfFloatChannelWithAWhiteBorder)
{
  auto* pass = MakePass<TKarvonaRenderPassCustomDepth>("Depth");
  TTexture* texture = pass->GetOutputTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_INTERNAL_FORMAT), GL_R16F);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
  EXPECT_EQ(TexParameter(texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_BORDER);
  EXPECT_EQ(BorderColor(texture), (std::array<float, 4>{1, 1, 1, 1}));
  // u = -0.5 lies outside the map, so the sample takes the border colour: whatever falls outside
  // reads as the farthest depth, 1. Clamping to the edge would give the nearest texel instead.
  EXPECT_FLOAT_EQ(SampleAt(texture, -0.5f, 0.5f), 1.0f);
}

// A quad facing the camera at view depth 5: each method stores its own
// measure of that depth at the centre of the map.
TEST_F(DepthPass, EachMethodStoresItsDepthOfAQuadFacingTheCamera)
{
  auto* pass = MakePass<TKarvonaRenderPassCustomDepth>("Depth");
  AddQuad(TQuadControl::Square(20), TPoint3D(0, 0, -5));
  TMatrix3D camera, projection;
  // Takes the matrices from the pass's own frame, so the expected values use what was really drawn
  // with. It writes to locals, so the handler must not run after this function ends.
  pass->OnEndSetup = [&](TObject*, TContext3D* context, int, TRenderPass*) {
    camera = context->CurrentCameraMatrix();
    projection = context->CurrentProjectionMatrix();
  };
  for (TDepthMethod method : {TDepthMethod::dmDefault, TDepthMethod::dmMVPPosZ, TDepthMethod::dmModelViewPosZ})
  {
    SCOPED_TRACE(int(method));
    pass->SetDepthMethod(method);
    Form->PaintRects();
    const TVector3D view = TVector3D(0, 0, -5, 1) * camera;
    const TVector3D clip = view * projection;
    // The camera stands at z = -10 and the quad at -5, hence a distance of 5. The sign depends on
    // the view convention, so only the size is checked.
    EXPECT_NEAR(std::fabs(view.Z), 5.0f, 1e-4f);
    // The default method stores depth after the perspective divide, moved from -1..1 to 0..1, so
    // 0.9 becomes 0.95. The other two store clip z before the divide and view z, neither of which
    // is bound to 0..1.
    const float expected = method == TDepthMethod::dmDefault   ? clip.Z / clip.W * 0.5f + 0.5f
                           : method == TDepthMethod::dmMVPPosZ ? clip.Z
                                                               : view.Z;
    const std::vector<float> texels = ReadTexels(*pass, 1);
    ASSERT_EQ(texels.size(), 32u * 32u);
    // Half floats keep 11 significant bits.
    EXPECT_NEAR(texels[16 * 32 + 16], expected, std::fabs(expected) / 1024 + 1e-4f);
  }
}

TEST_F(DepthPass, EachFrameStartsFromTheClearDepth)
{
  auto* pass = MakePass<TKarvonaRenderPassCustomDepth>("Depth");
  AddQuad(TQuadControl::Square(20), TPoint3D(0, 0, -5));
  Form->PaintRects();
  EXPECT_GT(ReadTexels(*pass, 1).at(16 * 32 + 16), 0.5f);
  // A clear depth nearer than the quad hides it: the map keeps the clear
  // colour, black.
  pass->SetDefaultDepth(0.5f);
  Form->PaintRects();
  // The first frame left more than 0.5 in this texel, so reading 0 also proves that the colour was
  // cleared and not carried over.
  EXPECT_EQ(ReadTexels(*pass, 1).at(16 * 32 + 16), 0.0f);
}
} // namespace
