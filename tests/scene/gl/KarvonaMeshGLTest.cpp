// Meshes drawn for real on a 32 x 32 engine texture context, read back with
// CopyToBits: one instanced draw of a quad and its instances, and a vertex
// group drawing its own indices over its parent's vertices.
#include "tests/support/EngineQuadHarness.h"

#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/context/Karvona.Context.Types.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.Layered.h"
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/scene/Karvona.Plane.h"
#include "tests/platform/fmx/FakeContext3D.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
class KarvonaMeshGL : public EngineTarget
{
protected:
  void SetUp() override
  {
    EngineTarget::SetUp();
    FViewport.Context = FContext.get();

    FSource = new TKarvonaDefaultMaterialSource(FRoot.get());
    TKarvonaDefaultMaterial& m = *FSource->DefaultMaterial();
    m.SetShadingModel(TKarvonaShadingModel::smLambert);
    m.SetUseLighting(true);
    m.SetAmbient({0, 0, 0, 1});
    m.SetEmissive({0, 0, 0, 1});
    FSource->SetDiffuse(0xFF808080);
  }
  void TearDown() override
  {
    FRoot.reset();
    EngineTarget::TearDown();
  }

  // A quad in the engine vertex format facing the light, inside the
  // top-left quarter of clip space with a margin of 1/8.
  static std::shared_ptr<TMeshDef> QuarterQuad()
  {
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                            TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                           4);
    const TPoint3D corners[4] = {{-0.875f, 0.125f, 0}, {-0.125f, 0.125f, 0}, {-0.125f, 0.875f, 0},
                                 {-0.875f, 0.875f, 0}};
    for (int i = 0; i < 4; ++i)
    {
      vertices.SetVertices(i, corners[i]);
      vertices.SetNormals(i, {0, 0, 1});
      vertices.SetColorF0(i, {1, 1, 1, 1});
      vertices.SetTangents(i, {1, 0, 0});
      vertices.SetBiNormals(i, {0, 1, 0});
    }
    auto def = std::make_shared<TMeshDef>();
    def->SetId("Quad");
    // The identity projection mirrors the winding: draw both faces.
    def->SetFaceOrientation(TFaceOrientation::TwoFace);
    def->SetVertices(&vertices);
    def->AddIndices(std::vector<uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    return def;
  }

  TKarvonaMesh* MakeMesh(std::shared_ptr<TMeshDef> def)
  {
    auto* mesh = new TKarvonaMesh(FRoot.get());
    mesh->LoadFromOwnedDefinition(std::move(def));
    mesh->SetWrapMode(TMeshWrapMode::Resize); // the geometry as it is
    mesh->ApplyMaterialToAll(FSource);
    mesh->SetNewViewport(&FViewport);
    return mesh;
  }

  // Draws the controls in one frame and reads the target back.
  std::vector<uint8_t> Frame(std::initializer_list<TControl3D*> controls)
  {
    EXPECT_TRUE(FContext->BeginSceneRendering());
    FContext->Clear(ClearColour);
    for (TControl3D* control : controls)
      control->RenderInternal();
    FContext->EndSceneRendering();
    return ReadBack();
  }

  TFakeViewport FViewport;
  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
  TKarvonaDefaultMaterialSource* FSource = nullptr;
};

const std::array<int, 3> Lit{64, 64, 64};
const std::array<int, 3> Background{0, 0, 0};

TEST_F(KarvonaMeshGL, InstancesFillTheOtherQuartersInOneDraw)
{
  TKarvonaMesh* mesh = MakeMesh(QuarterQuad());
  mesh->AddInstanceItem("right", TMatrix3D::CreateTranslation({1, 0, 0}));
  mesh->AddInstanceItem("below", TMatrix3D::CreateTranslation({0, -1, 0}));
  mesh->AddInstanceItem("both", TMatrix3D::CreateTranslation({1, -1, 0}));
  Frame({mesh}); // shaders compiled and registered
  ResetDrawCallDiagnostics();
  const std::vector<uint8_t> bits = Frame({mesh});
  EXPECT_EQ(DrawStatistics.DrawCalls.load(), 1);
  EXPECT_EQ(DrawStatistics.Instances.load(), 4);
  ExpectNear(PixelAt(bits, 8, 8), Lit, 2, "top left");
  ExpectNear(PixelAt(bits, 24, 8), Lit, 2, "top right");
  ExpectNear(PixelAt(bits, 8, 24), Lit, 2, "bottom left");
  ExpectNear(PixelAt(bits, 24, 24), Lit, 2, "bottom right");
  ExpectNear(PixelAt(bits, 16, 16), Background, 2, "centre");
  ExpectNear(PixelAt(bits, 16, 8), Background, 2, "between the top quarters");
  ExpectNear(PixelAt(bits, 8, 16), Background, 2, "between the left quarters");
  // Entry 0 is the mesh's own model matrix.
  EXPECT_TRUE(std::memcmp(&FContext->CurrentMatrix(), &mesh->Instances().ToArray()[0], sizeof(TMatrix3D)) == 0);
}

TEST_F(KarvonaMeshGL, AVertexGroupDrawsItsOwnIndicesOverItsParentsVertices)
{
  std::shared_ptr<TMeshDef> def = QuarterQuad();
  auto group = std::make_unique<TVertexGroupDef>(def.get());
  group->SetId("Half");
  // The upper-left triangle of the quad only.
  group->AddIndices(std::vector<uint32_t>{0, 2, 3}, 0, 3, 0);
  group->SetFaceOrientation(TFaceOrientation::TwoFace);
  def->AddChild(std::move(group));
  def->SetRenderByVertexGroups(true);
  TKarvonaMesh* mesh = MakeMesh(def);
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  TKarvonaMesh* half = mesh->Meshes()[0];
  half->SetNewViewport(&FViewport);
  const std::vector<uint8_t> bits = Frame({mesh, half});
  // Clip (-0.75, 0.75) lies on the drawn side of the quad's diagonal,
  // (-0.25, 0.25) on the other; rows are taken for either read-back order.
  const auto lit = [&](int x, int y) { return PixelAt(bits, x, y)[0] > 32; };
  EXPECT_TRUE(lit(4, 4) || lit(4, 28));
  EXPECT_FALSE(lit(12, 12) || lit(12, 20));
  EXPECT_NE(lit(4, 4), lit(4, 28));
}

// A game's surface shader that fails to compile while a static mesh is
// drawn with it, alone or as the first layer of a layered material: the
// error's ContextErrorHandler frees the mesh, and may raise after. The draw,
// the naming of the failed object and the layered batch's clean-up touch
// nothing of the mesh after (the error goes on as raised, unnamed), and the
// next frame draws a mesh with the mended shader.
TEST_F(KarvonaMeshGL, ACompileErrorsHandlerMayFreeTheMeshBeingDrawn)
{
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  const TStringList own = *FSource->GetSurfaceShader();
  TStringList broken;
  broken.Add("this is not GLSL;");
  for (const bool asLayer : {false, true})
    for (const bool raises : {false, true})
    {
      SCOPED_TRACE(std::string(asLayer ? "drawn as a layer" : "drawn alone") +
                   (raises ? ": free the mesh, then raise" : ": free the mesh"));
      auto* layered = new TKarvonaLayeredMaterialSource(FRoot.get());
      layered->AddLayer("a", FSource);
      auto* second = new TKarvonaDefaultMaterialSource(FRoot.get());
      layered->AddLayer("b", second);
      std::shared_ptr<TMeshDef> def = QuarterQuad();
      def->SetIsStatic(true);
      // The mesh holds its definition, with its buffers, alone.
      TKarvonaMesh* mesh = MakeMesh(std::move(def));
      if (asLayer)
        mesh->ApplyMaterialToAll(layered);
      FSource->SetSurfaceShader(&broken);
      const TGuarded<TKarvonaMesh> drawn(mesh);
      int told = 0;
      ContextErrorHandler = [&](TObject*, uint8_t, const std::string&) {
        if (told++ > 0)
          return;
        if (drawn)
          drawn->Free();
        if (raises)
          throw Exception("raised");
      };
      ASSERT_TRUE(FContext->BeginSceneRendering());
      std::string error;
      try
      {
        mesh->RenderInternal();
      }
      catch (const Exception& e)
      {
        error = e.Message();
      }
      FContext->EndSceneRendering();
      ContextErrorHandler = nullptr;
      EXPECT_GE(told, 1);
      EXPECT_FALSE(drawn);
      EXPECT_EQ(error.find("failed to render object"), std::string::npos) << error;
      FSource->SetSurfaceShader(&own);
      layered->Free();
      second->Free();
      TKarvonaMesh* next = MakeMesh(QuarterQuad());
      ExpectNear(PixelAt(Frame({next}), 8, 8), Lit, 2, "the next frame");
      next->Free();
    }
}

// A static mesh made before any GL context is up (a game building its scene
// before its first viewport, or after its last went) has its buffers made at
// once on the main thread: that work brings the shared context up, as all GL
// work does, instead of calling GL with no context current.
TEST(KarvonaMeshBeforeAnyContext, AStaticMeshsBuffersBringTheSharedContextUp)
{
  StartKarvonaContextOpenGL();
  {
    TObjectPtr<TKarvonaPlane> plane(new TKarvonaPlane(nullptr));
    const auto* def = dynamic_cast<const TMeshDef*>(plane->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_NE(def->BufferObject(), nullptr);
  }
  StopKarvonaContextOpenGL();
}
} // namespace
