// A copy that outlived its original draws with a Lambert source of its own.
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Scene.Registration.h"
#include "tests/support/EngineQuadHarness.h"
#include "tests/platform/fmx/FakeContext3D.h"

namespace
{
// Builds a one-quad Lambert model in code, duplicates it, frees the original and checks that the
// surviving copy still draws the right colour. The fixture adds scene class registration to the
// engine quad and owns the component root and the material source. The test hands the copy a
// viewport and a textured source, renders one face and reads a pixel back. Both are only lent to
// the copy, so the test takes them away again before it ends.
class KarvonaModelCopyGL : public EngineQuad
{
protected:
  void SetUp() override
  {
    EngineQuad::SetUp();
    RegisterSceneClasses();
  }
  void TearDown() override
  {
    // The component tree goes before the material source its meshes may point to, and both go
    // while the classes are registered and the base fixture is still up.
    FRoot.reset();
    FSource.reset();
    UnregisterSceneClasses();
    EngineQuad::TearDown();
  }

  // One quad over the whole target with a Lambert material.
  static std::shared_ptr<TModelDef> QuadModel()
  {
    auto def = std::make_shared<TModelDef>();
    def->SetId("Quad");
    std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(def.get(), "lambert");
    material->Kind = TMaterialDefKind::mkLambert;
    auto mesh = std::make_unique<TMeshDef>(def.get());
    mesh->SetId("Face");
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                            TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                           4);
    const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const TPointF uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i)
    {
      vertices.SetVertices(i, corners[i]);
      vertices.SetNormals(i, {0, 0, 1});
      vertices.SetColorF0(i, {1, 1, 1, 1});
      vertices.SetTexCoord0(i, uv[i]);
      vertices.SetTangents(i, {1, 0, 0});
      vertices.SetBiNormals(i, {0, 1, 0});
    }
    mesh->SetVertices(&vertices);
    // Two triangles, 0-1-2 and 0-2-3, share the diagonal from corner 0 to corner 2.
    const std::vector<uint32_t> quad{0, 1, 2, 0, 2, 3};
    mesh->AddIndices(quad, 0, 6, 0);
    mesh->SetMaterialReference(material.get());
    // Both faces: the test looks at the colour, not at the winding.
    mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
    def->AddChild(std::move(mesh));
    return def;
  }

  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
  TObjectPtr<TKarvonaLambertMaterialSource> FSource;
};

TEST_F(KarvonaModelCopyGL, ACopyDrawsWithItsOwnSourceAfterTheOriginalWent)
{
  auto* holder = new TComponent(FRoot.get());
  auto* model = new TKarvonaModel(holder);
  model->LoadFromDefinition(QuadModel());
  auto* copy = dynamic_cast<TKarvonaModel*>(model->Duplicate(holder, false));
  ASSERT_NE(copy, nullptr);
  // Freed before the first draw, so everything below rests on what the copy holds itself.
  model->Free();
  ASSERT_EQ(copy->Meshes().size(), 1u);
  TKarvonaMesh* face = copy->MeshAt(0);
  EXPECT_EQ(face->GetMaterialSource(), nullptr);

  TFakeViewport viewport;
  viewport.Context = FContext.get();
  copy->SetNewViewport(&viewport);

  FSource.reset(new TKarvonaLambertMaterialSource(nullptr));
  TKarvonaDefaultMaterial& m = *FSource->DefaultMaterial();
  m.SetDiffuse({1, 1, 1, 1});
  m.SetAmbient({0, 0, 0, 1});
  m.SetEmissive({0, 0, 0, 1});
  TBitmap orange(2, 2);
  // ARGB: red 0x80 = 128, green 0x40 = 64, blue 0. White diffuse with black ambient and emissive
  // leaves the texel's colour as it is.
  orange.Clear(0xFF804000);
  FSource->SetTexture(&orange);
  face->SetMaterialSource(FSource.get());

  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->Clear(ClearColour);
  EXPECT_NO_THROW(face->RenderInternal());
  FContext->EndSceneRendering();
  std::vector<uint8_t> bits(Size * Size * 4);
  FContext->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
  // Pixel (16, 16), four bytes each in BGRA order, so red is read at offset 2 and blue at 0.
  const size_t at = (16 * Size + 16) * 4;
  ExpectNear({bits[at + 2], bits[at + 1], bits[at], bits[at + 3]}, {128, 64, 0});
  // The viewport is a local that dies with this body, while the copy lives on until TearDown.
  face->SetMaterialSource(nullptr);
  copy->SetNewViewport(nullptr);
}
} // namespace
