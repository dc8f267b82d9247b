// The voxelization pass: its settings, the voxel texture, the uniform block
// and a quad rasterised into the first two levels of a 32-voxel grid.
#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Karvona.Controller.Passes.Programs.h"
#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"
#include "lib/scene/Karvona.Light.h"
#include "platform/fmx/ContextManager.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
// A unit quad in the control's z = 0 plane, facing -z.
class TQuadControl : public TControl3D
{
public:
  using TControl3D::TControl3D;

protected:
  // Builds its buffers anew on each draw. The two triangles share the diagonal from corner 0 to
  // corner 2, and the control's own transform decides where in the grid they land.
  void Render() override
  {
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 4);
    const TPoint3D corners[] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    for (int i = 0; i < 4; ++i)
    {
      vertices.SetVertices(i, corners[i]);
      vertices.SetNormals(i, {0, 0, -1});
    }
    TIndexBuffer indices(6);
    const uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
      indices.SetIndices(i, order[i]);
    TObjectPtr<TMaterial> material(TMaterial::Create<TColorMaterial>());
    Context()->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material.get(), 1);
  }
};

// Gives each test a viewport seen through a plain camera at (0, 0, -10). With the pass's default
// focal length of 10 the grid is then centred on the origin, which the voxel ranges in the tests
// rely on.
class VoxelizePass : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    View = MakeViewport();
    Camera = new TCamera(Form.get());
    Camera->SetParent(View);
    Camera->Position().SetPoint(TPoint3D(0, 0, -10));
    View->SetCamera(Camera);
    // Without this the viewport would go on using its design camera, and the grid centre would not
    // follow Camera.
    View->SetUsingDesignCamera(false);
  }
  void TearDown() override
  {
    // Linked programs hold GL names: free them while the context is current.
    TKarvonaContext::FreePrograms();
    RenderingTest::TearDown();
  }

  // Makes a pass with a 32-voxel grid, small enough to read back whole. The viewport has to be set
  // before UpdateRenderPasses, which brings the pass into the viewport's work before a test
  // paints.
  TKarvonaRenderPassVoxelize* MakePass()
  {
    auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassVoxelize>(Form.get(), "Voxels");
    pass->SetViewport(View);
    pass->SetVoxelSize(32);
    View->UpdateRenderPasses();
    return pass;
  }

  // Level 0 and 1 of the grid (32 x 32 x 64 RGBA texels), read back.
  static std::vector<uint8_t> Levels(TKarvonaRenderPassVoxelize& pass)
  {
    std::vector<uint8_t> bytes;
    int64_t size = 0;
    pass.GetTexture3D()->RequestTextureData(bytes, size, 0);
    // The depth of 256 is eight levels of 32 slices, stacked along z. This is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(size, 32 * 32 * 256 * 4);
    // Keeps slices 0 to 63: level 0 is 0 to 31 and level 1 is 32 to 63. The result has this length
    // even if the size check fails, so callers can index it without running past the end.
    bytes.resize(32 * 32 * 64 * 4);
    return bytes;
  }

  TKarvonaViewport* View = nullptr;
  TCamera* Camera = nullptr;
};

TEST_F(VoxelizePass, SettingsAreRoundedAndClamped)
{
  auto* pass = TKarvonaRenderPassController::Create<TKarvonaRenderPassVoxelize>(Form.get(), "Voxels");
  EXPECT_EQ(pass->VoxelSize(), 128);
  EXPECT_EQ(pass->Iterations(), 8);
  EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
  EXPECT_EQ(pass->RenderProc(), TRenderPassRenderingProc::ListRendering);
  const struct
  {
    // Stored sizes are multiples of 32 between 32 and 512: 100 becomes 3 * 32 = 96, 1000 stops at
    // 512, and zero or a negative size ends at 32.
    int Given, Stored;
  } sizes[] = {{100, 96}, {1000, 512}, {31, 32}, {-40, 32}, {64, 64}, {0, 32}};
  for (const auto& c : sizes)
  {
    pass->SetVoxelSize(c.Given);
    EXPECT_EQ(pass->VoxelSize(), c.Stored) << c.Given;
  }
  EXPECT_EQ(pass->FocalLength(), 10.0f);
  const struct
  {
    // The focal length is held between 1 and 50; a value inside the range is stored as given.
    float Given, Stored;
  } lengths[] = {{0.5f, 1.0f}, {80, 50}, {20, 20}};
  for (const auto& c : lengths)
  {
    pass->SetFocalLength(c.Given);
    EXPECT_EQ(pass->FocalLength(), c.Stored) << c.Given;
  }
  EXPECT_TRUE(pass->IsPrimitivesKindSupported(TPrimitivesKind::Triangles));
  EXPECT_FALSE(pass->IsPrimitivesKindSupported(TPrimitivesKind::Lines));
  EXPECT_FALSE(pass->IsPrimitivesKindSupported(TPrimitivesKind::Points));
  // Without a viewport there is no grid and no output.
  EXPECT_EQ(pass->GetTexture3D(), nullptr);
  EXPECT_EQ(pass->GetOutputTexture(), nullptr);
}

TEST_F(VoxelizePass, DetailPicksTheLargestGridThatFits)
{
  int detail = 7;
  // The limit must hold eight levels in depth. Details 7 and 6 would need 8 * 512 = 4096 and 8 *
  // 384 = 3072, while detail 5 needs 8 * 256 = 2048 and just fits. The detail is passed by
  // reference and comes back lowered to the one chosen.
  EXPECT_EQ(TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(2048, detail), 256);
  EXPECT_EQ(detail, 5);
  const struct
  {
    int Detail, Size;
  } table[] = {{0, 64}, {8, 64}, {1, 32}, {2, 64}, {3, 128}, {4, 192}, {5, 256}, {6, 384}, {7, 512}, {-1, 64}};
  for (const auto& c : table)
  {
    int d = c.Detail;
    // A null context sets no limit, so the plain table shows: the sizes for details 1 to 7, and 64
    // for 0, 8 and the out-of-range -1. The detail passed in is not changed.
    EXPECT_EQ(TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(nullptr, d), c.Size) << c.Detail;
    EXPECT_EQ(d, c.Detail);
  }
  // Nothing fits: detail 0 and the smallest grid.
  detail = 3;
  // Even the smallest grid would need 8 * 32 = 256 slices, more than 100. The size returned is
  // therefore no promise of a fit; the detail set to 0 is what tells the caller.
  EXPECT_EQ(TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(100, detail), 32);
  EXPECT_EQ(detail, 0);
  // Detail 0 asks for no grid and is left alone; 8 is the default size.
  for (int asked : {0, 8})
  {
    detail = asked;
    EXPECT_EQ(TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(2048, detail), 64) << asked;
    EXPECT_EQ(detail, asked);
  }
  // With a context the driver's limit decides.
  detail = 7;
  const int limit = TKarvonaContextClass::MaxTexture3DSize();
  int expectedDetail = 7;
  // The expected pair is worked out from the driver's own limit, so the test holds on drivers with
  // different limits.
  int expectedSize = TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(limit, expectedDetail);
  EXPECT_EQ(TKarvonaRenderPassVoxelize::GetVoxelSizeFromDetail(View->Context(), detail), expectedSize);
  EXPECT_EQ(detail, expectedDetail);
  EXPECT_LE(8 * expectedSize, limit);
}

TEST_F(VoxelizePass, TheGridIsAnRgba8VolumeOfEightLevelsClampedToItsBorder)
{
  TKarvonaRenderPassVoxelize* pass = MakePass();
  TKarvonaTexture* voxels = pass->GetTexture3D();
  ASSERT_NE(voxels, nullptr);
  EXPECT_EQ(pass->GetOutputTexture(), voxels);
  EXPECT_EQ(voxels->Kind, TKarvonaTextureKind::ImageTexture3D);
  ASSERT_NE(voxels->Handle(), 0u);
  // The texture bound before is remembered and bound again after the queries, so that the code
  // drawing later finds the GL state as it left it.
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
  glBindTexture(GL_TEXTURE_3D, voxels->Handle());
  // Both helpers ask about whatever texture is bound to GL_TEXTURE_3D, so they are valid only
  // between the two binds. Starting from -1 keeps a failed query from passing as an answer.
  auto level = [](GLint lod, GLenum what) {
    GLint value = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, lod, what, &value);
    return value;
  };
  auto parameter = [](GLenum what) {
    GLint value = -1;
    glGetTexParameteriv(GL_TEXTURE_3D, what, &value);
    return value;
  };
  EXPECT_EQ(level(0, GL_TEXTURE_WIDTH), 32);
  EXPECT_EQ(level(0, GL_TEXTURE_HEIGHT), 32);
  EXPECT_EQ(level(0, GL_TEXTURE_DEPTH), 256);
  EXPECT_EQ(level(0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
  // GL reports a width of 0 for a level that has no image. The eight grid levels are slices of
  // this one image, not mip-maps.
  EXPECT_EQ(level(1, GL_TEXTURE_WIDTH), 0);  // no mip-map levels
  EXPECT_EQ(parameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(parameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    EXPECT_EQ(parameter(wrap), GL_CLAMP_TO_BORDER) << wrap;
  glBindTexture(GL_TEXTURE_3D, GLuint(previous));
  // The renderer keeps a V x V target of its own.
  ASSERT_NE(pass->Renderer(), nullptr);
  EXPECT_EQ(pass->Renderer()->Size(), (TPoint{32, 32}));
  // The voxels are written as an image, beside the renderer's own target, so the two must be
  // different textures.
  EXPECT_NE(pass->Renderer()->CompositeTexture()->Texture(), voxels);

  // A new size makes a new grid.
  pass->SetVoxelSize(64);
  ASSERT_NE(pass->GetTexture3D(), nullptr);
  // Eight levels of 64 slices make 512. The texture is fetched again, since the pointer taken
  // before the resize may no longer be valid.
  EXPECT_EQ(pass->GetTexture3D()->Depth, 512);
  EXPECT_EQ(pass->Renderer()->Size(), (TPoint{64, 64}));
}

TEST_F(VoxelizePass, AResizedGridIsRegisteredAgainAndFilledAtItsNewSize)
{
  auto* quad = new TQuadControl(Form.get());
  quad->SetParent(View);
  TKarvonaRenderPassVoxelize* pass = MakePass();
  auto* context = dynamic_cast<TKarvonaContext*>(View->Context());
  ASSERT_NE(context, nullptr);
  // A new size replaces the renderer; the table record must follow it.
  pass->SetVoxelSize(64);
  TRenderPass* record = context->RenderPasses()->Find("Voxels");
  ASSERT_NE(record, nullptr);
  // A record still holding the context of the replaced renderer would send the pass's drawing to a
  // target that is no longer in use.
  EXPECT_EQ(record->Context(), pass->Renderer()->SharedContext());
  Form->PaintRects();

  std::vector<uint8_t> bytes;
  int64_t size = 0;
  pass->GetTexture3D()->RequestTextureData(bytes, size, 0);
  // An ASSERT, because the loop below indexes the bytes on the strength of this size.
  ASSERT_EQ(size, 64 * 64 * 512 * 4);
  // Level 0 only: the quad covers voxels 24..39 of the slice z = 32.
  int filled = 0, stray = 0;
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
      {
        // Level 0 spans 4 units, so at 64 voxels one unit is 16 voxels. The quad reaches 0.5
        // either side of the middle at 32, which gives 32 - 8 = 24 up to 32 + 8 - 1 = 39.
        const bool inside = z == 32 && x >= 24 && x <= 39 && y >= 24 && y <= 39;
        const uint8_t alpha = bytes[size_t(((z * 64 + y) * 64 + x) * 4 + 3)];
        // A covered voxel with any alpha other than 255 is counted in neither sum; it shows as a
        // filled count below 16 * 16 = 256.
        if (inside && alpha == 255)
          ++filled;
        else if (!inside && alpha != 0)
          ++stray;
      }
  EXPECT_EQ(filled, 256);
  EXPECT_EQ(stray, 0);

  // A size handed down by an owner does not change the raster.
  pass->SetViewportSizeAndScaleWithoutResize(View, {16, 16}, 1);
  // Neither the 16 x 16 handed down nor the 32 x 32 asked for here counts: the raster has to match
  // the voxel grid, one pixel to a voxel.
  EXPECT_EQ(pass->ComputeRenderingSize(*context, 32, 32), (TPoint{64, 64}));

  // An embedded pass never enters the table.
  auto* embedded = TKarvonaRenderPassController::Create<TKarvonaRenderPassEmbeddedVoxelize>(Form.get(), "Inner");
  embedded->SetViewport(View);
  embedded->SetVoxelSize(32);
  View->UpdateRenderPasses();
  // The embedded pass goes through the same set-up as the first one, yet is not found by name; it
  // still has a grid of its own.
  EXPECT_EQ(context->RenderPasses()->Find("Inner"), nullptr);
  EXPECT_NE(embedded->GetTexture3D(), nullptr);
}

TEST_F(VoxelizePass, AQuadFillsTheVoxelsItCoversInTheFirstTwoLevels)
{
  auto* quad = new TQuadControl(Form.get());
  quad->SetParent(View);
  TKarvonaRenderPassVoxelize* pass = MakePass();
  Form->PaintRects();

  // The camera stands 10 units from the origin and the focal length is 10, so the centre is -10 +
  // 10 = 0 along z. The voxel ranges below hold only for this centre.
  const TPoint3D center = pass->VoxelCenter();
  EXPECT_NEAR(center.X, 0, 1e-4);
  EXPECT_NEAR(center.Y, 0, 1e-4);
  EXPECT_NEAR(center.Z, 0, 1e-4);
  const std::vector<uint8_t> grid = Levels(*pass);
  int filled = 0, stray = 0;
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
      {
        // Texels lie with x running fastest, then y, then z, four bytes each.
        const uint8_t* texel = &grid[size_t(((z * 32 + y) * 32 + x) * 4)];
        // Level 0 covers 4 units with 32 voxels, 8 to a unit: the unit quad takes 12 to 19 around
        // the middle at 16, in the middle slice 16.
        const bool inLevel0 = z == 16 && x >= 12 && x <= 19 && y >= 12 && y <= 19;
        // Level 1 covers twice the extent with as many voxels, 4 to a unit, so the quad takes 14
        // to 17. Its slices start at 32, which puts the middle one at 32 + 16 = 48.
        const bool inLevel1 = z == 48 && x >= 14 && x <= 17 && y >= 14 && y <= 17;
        if (inLevel0 || inLevel1)
        {
          ++filled;
          for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(texel[c] == 25 || texel[c] == 26) << x << "," << y << "," << z << ": " << int(texel[c]);
          EXPECT_EQ(texel[3], 255) << x << "," << y << "," << z;
        }
        else if (texel[0] != 0 || texel[1] != 0 || texel[2] != 0 || texel[3] != 0)
          ++stray;
      }
  // 8 * 8 voxels in level 0 and 4 * 4 in level 1.
  EXPECT_EQ(filled, 64 + 16);
  EXPECT_EQ(stray, 0);

  // Once written, the grid is handed over for sampling.
  EXPECT_TRUE(pass->GetTexture3D()->ImageAccessable);
}

TEST_F(VoxelizePass, TheCentreFollowsTheCameraUpToTheFocalLength)
{
  // The centre lies ahead of the camera by the focal length or by the camera's distance from the
  // origin, whichever is less. From z = -10 a focal length of 4 gives -6; from z = -2 one of 10 is
  // cut to 2 and gives 0. The last row shows that the centre need not lie on the way to the
  // origin: (3, 0, 0) looking along y moves to (3, 1, 0).
  const struct
  {
    TPoint3D Position, Direction;
    float Focal;
    TPoint3D Center;
  } table[] = {
    {{0, 0, -10}, {0, 0, 1}, 10, {0, 0, 0}},
    {{0, 0, -10}, {0, 0, 1}, 4, {0, 0, -6}},
    {{0, 0, -2}, {0, 0, 1}, 10, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 1}, 50, {0, 0, 0}},
    {{3, 0, 0}, {0, 1, 0}, 1, {3, 1, 0}},
  };
  for (const auto& c : table)
  {
    const TPoint3D center = TVoxelizeMaterial::ComputeVoxelCenter(c.Position, c.Direction, c.Focal);
    EXPECT_NEAR(center.X, c.Center.X, 1e-5);
    EXPECT_NEAR(center.Y, c.Center.Y, 1e-5);
    EXPECT_NEAR(center.Z, c.Center.Z, 1e-5);
  }

  // A camera at the origin keeps the grid at the origin.
  Camera->Position().SetPoint(TPoint3D(0, 0, 0));
  TKarvonaRenderPassVoxelize* pass = MakePass();
  // Without the cut to the camera's distance, here 0, the centre would be 30 units ahead.
  pass->SetFocalLength(30);
  auto* quad = new TQuadControl(Form.get());
  // The camera now stands where the quad would be by default, so the quad is moved in front of it.
  quad->Position().SetPoint(TPoint3D(0, 0, 5));
  quad->SetParent(View);
  Form->PaintRects();
  const TPoint3D center = pass->VoxelCenter();
  EXPECT_NEAR(center.Length(), 0, 1e-4);
}

TEST_F(VoxelizePass, TheBlockTakesTheFirstEightEnabledLights)
{
  // Ten lights; the fourth is disabled and takes no slot.
  for (int i = 0; i < 10; ++i)
  {
    auto* light = new TKarvonaLight(Form.get());
    // The intensity serves as a label: it tells which light ended up in which slot.
    light->SetIntensity(float(i + 1));
    light->SetParent(View);
    if (i == 3)
      light->SetEnabled(false);
  }
  auto* quad = new TQuadControl(Form.get());
  quad->SetParent(View);
  TKarvonaRenderPassVoxelize* pass = MakePass();
  Form->PaintRects();
  TVoxelizeMaterial* material = pass->VoxelizeMaterial();
  ASSERT_NE(material, nullptr);
  const TVoxelizeShaderData& block = material->VoxelizeParams();
  EXPECT_EQ(block.NumberOfLights, 8);
  // The 4 is missing because that light is disabled. Nine enabled lights remain for eight slots,
  // so the one with intensity 10 is left out.
  const float expected[] = {1, 2, 3, 5, 6, 7, 8, 9};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(block.Lights[size_t(i)].Intensity, expected[i]) << i;

  // The same walk on a plain list: disabled lights in between never count.
  std::vector<TKarvonaShaderLight> lights(3);
  lights[0].Enabled = 1;
  lights[1].Enabled = 0;
  lights[2].Enabled = 1;
  lights[2].Intensity = 7;
  std::array<TKarvonaShaderLight, 8> copied{};
  // The result is the number of lights copied. The third light lands in slot 1, right behind the
  // first, leaving no gap for the disabled one.
  EXPECT_EQ(CopyEnabledPassLights(lights, copied), 2);
  EXPECT_EQ(copied[1].Intensity, 7.0f);
}

// The std140 layouts the records mirror, as the driver lays them out.
TEST_F(VoxelizePass, UniformBlocksMatchTheirRecords)
{
  // The quad gives the voxelize pass something to draw, so that painting compiles its shaders
  // before the program is asked for below.
  auto* quad = new TQuadControl(Form.get());
  quad->SetParent(View);
  TKarvonaRenderPassVoxelize* pass = MakePass();
  Form->PaintRects();
  TVoxelizeMaterial* voxelize = pass->VoxelizeMaterial();
  ASSERT_NE(voxelize, nullptr);

  auto* gi = TKarvonaRenderPassController::Create<TKarvonaRenderPassGlobalIllum>(Form.get(), "GI");
  TGlobalIllumMaterial* illum = gi->GlobalIllumMaterial();
  ASSERT_NE(illum, nullptr);
  // Not drawn yet: its programs are compiled here.
  TContextManager::InitializeShader(illum->VertexShader());
  TContextManager::InitializeShader(illum->PixelShader());

  // Both blocks have 1152 bytes from the first light to the end, which is eight lights of 144
  // bytes: 64 + 1152 = 1216 and 176 + 1152 = 1328. A field added before the lights moves the
  // offset and the size; one added to a light grows the size eightfold.
  const struct
  {
    TShaderProgram* Program;
    const char* Block;
    GLint Size;
    const char* FirstLight;
    GLint LightOffset;
  } table[] = {
    {TKarvonaContext::FindOrCreateProgram(voxelize->VertexShader(), voxelize->GeometryShader(), nullptr, nullptr,
                                          voxelize->PixelShader()),
     "VoxelizeShaderData", 1216, "_Lights[0]._LightType", 64},
    {TKarvonaContext::FindOrCreateProgram(illum->VertexShader(), nullptr, nullptr, nullptr, illum->PixelShader()),
     "GlobalIllumShaderData", 1328, "_Lights[0]._LightType", 176},
  };
  for (const auto& c : table)
  {
    ASSERT_NE(c.Program, nullptr) << c.Block;
    const auto program = GLuint(c.Program->Prog());
    const GLuint block = glGetUniformBlockIndex(program, c.Block);
    // GL answers with an invalid index when the linked program has no active block of that name,
    // so this check comes before the index is used.
    ASSERT_NE(block, GL_INVALID_INDEX) << c.Block;
    GLint size = 0;
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, c.Size) << c.Block;
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &c.FirstLight, &index);
    ASSERT_NE(index, GL_INVALID_INDEX) << c.Block;
    GLint offset = -1;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    // The records are copied to the block byte for byte, so a shifted offset would make the shader
    // read each light from the wrong place.
    EXPECT_EQ(offset, c.LightOffset) << c.Block;
  }
  gi->Free();
}

// A freed material's memory is often handed to the next one made, so its
// program names must not come from its address: a material made after
// another was freed gets names and a linked program of its own.
TEST_F(VoxelizePass, AMaterialMadeAfterAFreedOneHasProgramsOfItsOwn)
{
  // The shaders of one material. Geometry is null for a material without that stage, and the loop
  // below skips it.
  struct TShaders
  {
    TContextShader* Vertex;
    TContextShader* Geometry;
    TContextShader* Pixel;
  };
  using TMake = TShaders (*)(TComponent* owner, TKarvonaRenderPassController*& pass);
  const struct
  {
    const char* Kind;
    TMake Make;
  } table[] = {
    {"voxelize",
     [](TComponent* owner, TKarvonaRenderPassController*& pass) {
       auto* voxels = TKarvonaRenderPassController::Create<TKarvonaRenderPassVoxelize>(owner, "Voxels");
       pass = voxels;
       TVoxelizeMaterial* m = voxels->VoxelizeMaterial();
       return TShaders{m->VertexShader(), m->GeometryShader(), m->PixelShader()};
     }},
    {"global illumination",
     [](TComponent* owner, TKarvonaRenderPassController*& pass) {
       auto* gi = TKarvonaRenderPassController::Create<TKarvonaRenderPassGlobalIllum>(owner, "GI");
       pass = gi;
       TGlobalIllumMaterial* m = gi->GlobalIllumMaterial();
       return TShaders{m->VertexShader(), nullptr, m->PixelShader()};
     }},
  };
  for (const auto& c : table)
  {
    std::vector<std::string> names;
    std::vector<TShaderProgram*> programs;
    // Each round frees its pass before the next one is made, which gives the new material the
    // chance to get the old one's memory. The names are copied as strings because the shaders may
    // go with the pass.
    for (int round = 0; round < 3; ++round)
    {
      TKarvonaRenderPassController* pass = nullptr;
      const TShaders shaders = c.Make(Form.get(), pass);
      for (TContextShader* shader : {shaders.Vertex, shaders.Geometry, shaders.Pixel})
        if (shader != nullptr)
        {
          names.push_back(shader->Name());
          // A shader has to be compiled before a program can be linked from it, and no paint does
          // that here.
          TContextManager::InitializeShader(shader);
        }
      programs.push_back(TKarvonaContext::FindOrCreateProgram(shaders.Vertex, shaders.Geometry, nullptr, nullptr,
                                                              shaders.Pixel));
      ASSERT_NE(programs.back(), nullptr) << c.Kind;
      pass->Free();
    }
    std::vector<std::string> distinct = names;
    std::sort(distinct.begin(), distinct.end());
    // std::unique drops only neighbours that are equal, hence the sort. Three rounds give nine
    // names for voxelize and six for global illumination, and none may be lost here.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), names.size()) << c.Kind;
    // A name used twice could find the program linked for the freed material. All three pairs are
    // compared, since a match may skip a round.
    EXPECT_NE(programs[0], programs[1]) << c.Kind;
    EXPECT_NE(programs[1], programs[2]) << c.Kind;
    EXPECT_NE(programs[0], programs[2]) << c.Kind;
  }
}
} // namespace

// A handler told of the pass's free raises (a watcher's Notification): the
// free still completes, the pass's own material source (its shader) with
// it, and the raise reaches the caller. The sanitizers' leak check sees a
// source left behind.
TEST_F(VoxelizePass, APassWhoseFarewellRaisesStillFreesItsShader)
{
  // Raises when the one component it watches is removed. The inherited Notification runs first, so
  // its own bookkeeping is done before the raise leaves the method.
  struct TRaisingWatcher : TComponent
  {
    using TComponent::TComponent;
    TComponent* Watched = nullptr;
    void Notification(TComponent* component, TOperation operation) override
    {
      TComponent::Notification(component, operation);
      if (operation == opRemove && component == Watched)
        throw Exception("raised by a handler");
    }
  };
  const struct
  {
    const char* name;
    std::function<TKarvonaRenderPassController*(TComponent*)> make;
  } kinds[] = {
    {"voxelize", [](TComponent* owner) { return TKarvonaRenderPassController::Create<TKarvonaRenderPassVoxelize>(owner); }},
    {"global illumination",
     [](TComponent* owner) { return TKarvonaRenderPassController::Create<TKarvonaRenderPassGlobalIllum>(owner); }},
  };
  for (const auto& kind : kinds)
  {
    SCOPED_TRACE(kind.name);
    TKarvonaViewport* viewport = MakeViewport();
    TKarvonaRenderPassController* pass = kind.make(Form.get());
    pass->SetViewport(viewport);
    // The guard turns null when its object is freed, so the shader can be checked after the pass
    // is gone without touching freed memory.
    const TGuarded<TKarvonaRenderPassMaterialSource> shader(pass->PassShader());
    ASSERT_NE(shader.Get(), nullptr);
    auto* watcher = new TRaisingWatcher(Form.get());
    watcher->Watched = pass;
    pass->FreeNotification(watcher);
    EXPECT_THROW(pass->Free(), Exception);
    EXPECT_EQ(shader.Get(), nullptr) << "the shader is freed with the pass";
    // The pass is gone and its address may be used again; left set, the watcher could raise for an
    // unrelated component.
    watcher->Watched = nullptr;
    // Painting once more shows that the viewport no longer reaches for the freed pass, although
    // its farewell was cut short by the raise.
    Form->PaintRects();
  }
}
