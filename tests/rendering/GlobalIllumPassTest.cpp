// The global-illumination pass: its links and settings, and its cones
// traced through a grid filled directly, checked against a CPU port of the
// shadow-cone loop.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"
#include "lib/scene/Karvona.Light.h"
#include "platform/fmx/Objects3D.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Traces the illumination pass through a voxel grid filled with one constant value, so that its
// output can be predicted on the CPU. FillGrid writes the grid, AddPointLight places a light, and
// Run executes the pass alone and returns one pixel, whose alpha is compared with ShadowConePort.
// SetUp creates the voxel and illumination passes but does not link them; a test does that with
// SetVoxelGeometry. The grid size is shared by the voxel pass, the upload and the CPU loop, so all
// three must use this constant.
constexpr int GridSize = 32;

// The shadow-cone loop of the pass for a grid of constant occupancy inside
// level 0, from the grid centre towards a light at distance m.
float ShadowConePort(float occupancy, float m, float shadowStrength)
{
  auto smoothstep = [](float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  };
  const float c = std::tan(0.375f);
  m = std::min(128.0f, m);
  // For a grid of 32 this is 2 / 32 = 0.0625, which is above the floor of 0.015.
  const float f = std::max(0.015f, 2.0f / GridSize);
  float occlusion = 0, t = 0.1f;
  // Ends at the light or once the cone is almost opaque. For m = 1.5 the steps run from 0.1 to
  // 1.475, which makes 23 samples.
  while (t < m && occlusion < 0.95f)
  {
    // The weight fades in near the start of the cone. For m = 1.5 it is already 1 at the first
    // sample, as sqrt(0.1) * 8 is about 2.53, so each sample counts in full.
    const float v = occupancy * smoothstep(0, m, std::sqrt(t) * 8.0f);
    // Each sample covers only what is still open. With occupancy 26 / 255, about 0.102, the sum
    // goes 0.102, 0.194 and so on, reaching about 0.916 after 23 samples, still under the 0.95
    // limit.
    occlusion += (1 - occlusion) * v;
    // The step grows only once t * c exceeds 1, at t of about 2.54; for nearer lights it stays at
    // f.
    t += std::max(f, f * t * c);
  }
  // Not clamped here: a strength above 1 can push the result past 1, and the caller limits it.
  return occlusion * shadowStrength;
}

class GlobalIllumPass : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    View = MakeViewport();
    auto* camera = new TCamera(Form.get());
    camera->SetParent(View);
    camera->Position().SetPoint(TPoint3D(0, 0, -10));
    View->SetCamera(camera);
    View->SetUsingDesignCamera(false);
    Voxels = TKarvonaRenderPassController::Create<TKarvonaRenderPassVoxelize>(Form.get(), "Voxels");
    Voxels->SetViewport(View);
    // Must match the extent that FillGrid uploads.
    Voxels->SetVoxelSize(GridSize);
    Pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassGlobalIllum>(Form.get(), "GI");
    Pass->SetViewport(View);
  }
  void TearDown() override
  {
    TKarvonaContext::FreePrograms();
    // The textures are released before the base TearDown, after the programs.
    Targets.clear();
    RenderingTest::TearDown();
  }

  // A 4 x 4 float target holding one value everywhere.
  TKarvonaTexture* FloatTarget(float r, float g, float b, float a)
  {
    // Held by pointer so that the returned address stays valid when the vector grows. The fixture
    // owns the texture until TearDown.
    Targets.push_back(std::make_unique<TKarvonaTexture>());
    TKarvonaTexture& t = *Targets.back();
    t.SetSize(4, 4);
    t.SetPixelFormat(TPixelFormat::BGRA);
    t.Components = TPixelFormatEx::RGBA32F;
    t.Format = TPixelFormatEx::RGBA;
    t.DataType = TKarvonaTextureDataType::dtFloat;
    t.SetMinFilter(TTextureFilter::Nearest);
    t.SetMagFilter(TTextureFilter::Nearest);
    // Size, format and filters are set before this call, and the upload below needs the handle
    // that exists after it.
    t.Initialize();
    std::vector<float> texels;
    for (int i = 0; i < 16; ++i)
      texels.insert(texels.end(), {r, g, b, a});
    glBindTexture(GL_TEXTURE_2D, t.Handle());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return &t;
  }

  // Every voxel of every level holds the same RGBA bytes.
  void FillGrid(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
  {
    TKarvonaTexture* grid = Voxels->GetTexture3D();
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(grid, nullptr);
    std::vector<uint8_t> texels;
    // Eight levels are stacked along z, giving 32 x 32 x 256 voxels of 4 bytes, 1,048,576 bytes in
    // all.
    texels.reserve(size_t(GridSize) * GridSize * GridSize * 8 * 4);
    for (int i = 0; i < GridSize * GridSize * GridSize * 8; ++i)
      texels.insert(texels.end(), {r, g, b, a});
    glBindTexture(GL_TEXTURE_3D, grid->Handle());
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, GridSize, GridSize, GridSize * 8, GL_RGBA, GL_UNSIGNED_BYTE,
                    texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    grid->ImageAccessable = true;
  }

  // A point light at (0, 0, distance) with the given scattering intensity.
  TKarvonaLight* AddPointLight(float distance, float scattering)
  {
    auto* light = new TKarvonaLight(Form.get());
    light->SetLightType(TLightType::Point);
    light->Position().SetPoint(TPoint3D(0, 0, distance));
    light->SetScatteringIntensity(scattering);
    light->SetScatteringExposure(0);
    light->SetParent(View);
    return light;
  }

  // Runs the pass once (cones from the grid centre, normals along +z) and
  // reads one pixel of its output as R, G, B, A bytes.
  std::array<int, 4> Run()
  {
    // The inputs are the same in each texel, so every pixel traces the same cones and reading one
    // is enough.
    Pass->SetPosition(FloatTarget(0, 0, 0, 1));
    Pass->SetNormals(FloatTarget(0, 0, 1, 0));
    auto* context = dynamic_cast<TKarvonaContext*>(View->Context());
    EXPECT_NE(context, nullptr);
    // The record is built and executed directly instead of painting the form. No voxelization
    // therefore runs, and the grid filled by hand stays as it is.
    std::unique_ptr<TRenderPass> record = Pass->CreateRenderPassInstance(context);
    EXPECT_NE(record, nullptr);
    // The function returns a value, so ASSERT cannot be used: EXPECT reports the failure and four
    // zeros are returned.
    if (context == nullptr || record == nullptr)
      return {};
    TRenderContext renderContext = TRenderContext::Create(context, View, {}, {});
    context->ExecuteRenderPass(record.get(), &renderContext);
    auto* output = dynamic_cast<TKarvonaTexture*>(Pass->GetOutputTexture());
    EXPECT_NE(output, nullptr);
    if (output == nullptr)
      return {};
    std::vector<uint8_t> bytes;
    int64_t size = 0;
    output->RequestTextureData(bytes, size, 0);
    // Byte offset of the centre pixel at 4 bytes each; a 32 x 32 output would give (16 * 32 + 16)
    // * 4 = 2112.
    const size_t at = size_t((output->Height() / 2 * output->Width() + output->Width() / 2) * 4);
    EXPECT_GE(bytes.size(), at + 4);
    if (bytes.size() < at + 4)
      return {};
    // The composite target is BGRA.
    return {bytes[at + 2], bytes[at + 1], bytes[at], bytes[at + 3]};
  }

  TKarvonaViewport* View = nullptr;
  TKarvonaRenderPassVoxelize* Voxels = nullptr;
  TKarvonaRenderPassGlobalIllum* Pass = nullptr;
  std::vector<std::unique_ptr<TKarvonaTexture>> Targets;
};

TEST_F(GlobalIllumPass, KeepsOnlyAVoxelizationPassAsItsGeometry)
{
  EXPECT_TRUE(Pass->IsInternalRenderPass());
  EXPECT_EQ(Pass->_Type(), TRenderPassType::Post);
  EXPECT_EQ(Pass->Method(), TRenderPassMethod::RectToFBO);

  auto* other = TKarvonaRenderPassController::Create<TKarvonaRenderPassGlobalIllum>(Form.get(), "Other");
  // A render pass of another kind is accepted by the setter's type but not stored.
  Pass->SetVoxelGeometry(other);
  EXPECT_EQ(Pass->VoxelGeometry(), nullptr);
  Pass->SetVoxelGeometry(Voxels);
  EXPECT_EQ(Pass->VoxelGeometry(), Voxels);
  auto* embedded = TKarvonaRenderPassController::Create<TKarvonaRenderPassEmbeddedVoxelize>(Form.get(), "Embedded");
  EXPECT_TRUE(embedded->IsInternalRenderPass());
  Pass->SetVoxelGeometry(embedded);
  EXPECT_EQ(Pass->VoxelGeometry(), embedded);
  // A freed geometry pass leaves no dangling link.
  embedded->Free();
  EXPECT_EQ(Pass->VoxelGeometry(), nullptr);
  Pass->SetVoxelGeometry(Voxels);
  Voxels->Free();
  // Cleared because the pass is gone and the fixture must not use the old pointer.
  Voxels = nullptr;
  EXPECT_EQ(Pass->VoxelGeometry(), nullptr);
  other->Free();
}

TEST_F(GlobalIllumPass, StrengthsAndTargetsAreStoredAsGiven)
{
  EXPECT_EQ(Pass->ShadowStrength(), 0.4f);
  EXPECT_EQ(Pass->ReflectionStrength(), 0.0f);
  // Negative and large values come back unchanged, so the setters do not clamp; -3 also puts -6
  // into the reflection.
  for (float value : {-3.0f, 0.0f, 25.0f})
  {
    Pass->SetShadowStrength(value);
    Pass->SetReflectionStrength(value * 2);
    EXPECT_EQ(Pass->ShadowStrength(), value);
    EXPECT_EQ(Pass->ReflectionStrength(), value * 2);
  }
  TKarvonaTexture* position = FloatTarget(0, 0, 0, 1);
  TKarvonaTexture* normals = FloatTarget(0, 0, 1, 0);
  int changes = 0;
  // Hooked after the strength loop, so only the three texture calls below are counted.
  Pass->GlobalIllumMaterial()->OnChange = [&](TMaterial&) { ++changes; };
  Pass->SetPosition(position);
  Pass->SetNormals(normals);
  Pass->SetNormals(normals);  // the same texture still signals
  EXPECT_EQ(Pass->Position(), position);
  EXPECT_EQ(Pass->Normals(), normals);
  EXPECT_EQ(changes, 3);
}

TEST_F(GlobalIllumPass, TheShadowConeMatchesTheCpuLoop)
{
  const uint8_t occupancy = 26;
  // The colour is black, so only the occupancy in alpha can affect the result.
  FillGrid(0, 0, 0, occupancy);
  Pass->SetVoxelGeometry(Voxels);
  AddPointLight(1.5f, 0);
  const float strengths[] = {0.4f, 2.0f, 10.0f};
  for (float strength : strengths)
  {
    Pass->SetShadowStrength(strength);
    const std::array<int, 4> pixel = Run();
    // With an occlusion of about 0.916 the three strengths give alpha bytes near 37, 187 and 255.
    // The last is 3.66 before the clamp, so the saturated case is covered as well.
    const float expected = std::clamp(ShadowConePort(occupancy / 255.0f, 1.5f, strength) * 0.4f, 0.0f, 1.0f);
    EXPECT_NEAR(pixel[3], expected * 255, 1.0) << strength;
    // No scattering and no reflection: the colour stays black.
    EXPECT_EQ(pixel[0] + pixel[1] + pixel[2], 0) << strength;
  }
  // Without a grid nothing is traced.
  Pass->SetVoxelGeometry(nullptr);
  EXPECT_EQ(Run()[3], 0);
}

TEST_F(GlobalIllumPass, ReflectionStartsAboveItsThreshold)
{
  FillGrid(200, 100, 50, 26);
  Pass->SetVoxelGeometry(Voxels);
  // A small strength above zero still counts as off, so the coloured grid must leave the output
  // black.
  Pass->SetReflectionStrength(0.0001f);
  const std::array<int, 4> off = Run();
  EXPECT_EQ(off[0] + off[1] + off[2], 0);
  Pass->SetReflectionStrength(1.0f);
  const std::array<int, 4> on = Run();
  // The order must follow the grid's 200, 100 and 50, which also shows that red and blue are not
  // swapped in the readback.
  EXPECT_GT(on[0], on[1]);
  EXPECT_GT(on[1], on[2]);
  EXPECT_GT(on[2], 0);
  EXPECT_EQ(on[3], 0);  // no lights, no shadow
}

TEST_F(GlobalIllumPass, WeakScatteringAddsNoLightButTheShadowStays)
{
  FillGrid(0, 0, 0, 26);
  Pass->SetVoxelGeometry(Voxels);
  TKarvonaLight* light = AddPointLight(1.5f, 0.00005f);
  // The intensity is above zero but too small to add colour, while the light still casts its
  // shadow.
  const std::array<int, 4> weak = Run();
  EXPECT_EQ(weak[0] + weak[1] + weak[2], 0);
  // The first 0.4 is the pass's default shadow strength, which this test does not change; the
  // second is the factor applied to alpha. Together they give a byte near 37.
  const float shadow = ShadowConePort(26 / 255.0f, 1.5f, 0.4f) * 0.4f;
  EXPECT_NEAR(weak[3], shadow * 255, 1.0);

  light->SetScatteringIntensity(1);
  const std::array<int, 4> strong = Run();
  EXPECT_GT(strong[0] + strong[1] + strong[2], 0);
  // Raising the intensity from 0.00005 to 1 adds colour but leaves the shadow alone, so the two
  // are independent.
  EXPECT_NEAR(strong[3], shadow * 255, 1.0);
}
} // namespace
