// Drawing a mesh on the engine context, its mesh matrix, boxes and ray tests.
#include "lib/scene/Karvona.Mesh.Collections.h"
#include "lib/scene/Karvona.Mesh.VertexGroup.h"
#include "tests/scene/MeshTestSupport.h"

#include <cmath>

namespace
{
using KarvonaMeshRender = MeshRenderTest;

// The exception comes from applying the material, in the middle of a draw, when flat shading has
// already been switched on.
class TFailingMaterial : public TMaterial
{
protected:
  void DoApply(TContext3D&) override { throw Exception("shader broke"); }
};

class TFailingMaterialSource : public TMaterialSource
{
public:
  using TMaterialSource::TMaterialSource;

protected:
  TMaterial* CreateMaterial() override { return new TFailingMaterial(); }
};

TEST_F(KarvonaMeshRender, NothingIsDrawnWithoutLightsOrDefinitionOrWhenVertexGroupsDraw)
{
  auto* bare = MakeMesh(nullptr, "Bare");
  // The mesh gets a full set of vertices and indices, so only the lack of a definition can explain
  // why nothing is drawn. The vertex group case is checked in its own test further down.
  bare->GetMeshData()->Assign(*MakeMesh(MakeQuadDef(), "Source")->GetMeshData());
  bare->RenderInternal();
  EXPECT_TRUE(TMeshRecordingContext::Draws.empty());

  auto* mesh = MakeMesh(MakeQuadDef());
  // This mesh has both data and a definition; forgetting the context's lights is the one thing
  // that stops its draw.
  FContext->ForgetShaderLights();
  mesh->RenderInternal();
  EXPECT_TRUE(TMeshRecordingContext::Draws.empty());
}

TEST_F(KarvonaMeshRender, TheModelMatrixIsTheMeshMatrixTimesTheAbsoluteMatrix)
{
  auto* mesh = MakeMesh(MakeQuadDef());
  mesh->Position().SetPoint({3, 0, 0});
  mesh->SetSize(2, 2, 2);
  mesh->RenderInternal();
  ASSERT_EQ(TMeshRecordingContext::Draws.size(), 1u);
  const TMeshDrawRecord& draw = TMeshRecordingContext::Draws[0];
  // Points multiply from the left, so the mesh matrix acts first and the absolute matrix then
  // places the result. The order of the factors must be the same as in the draw, as the comparison
  // is bit for bit.
  const TMatrix3D expected = mesh->GetMeshMatrix() * mesh->AbsoluteMatrix();
  EXPECT_TRUE(SameBits(draw.Matrix, expected));
  // No items: one instance, entry 0 the model matrix.
  ASSERT_EQ(draw.Instances.size(), 1u);
  EXPECT_TRUE(SameBits(draw.Instances[0], expected));
  // A definition that is not static has no buffer object, so the draw uses the mesh's own
  // vertices.
  EXPECT_EQ(draw.Cache, nullptr);
}

TEST_F(KarvonaMeshRender, AStaticDefinitionDrawsFromItsBufferObject)
{
  TFakeMeshBuffers buffers;
  auto def = MakeQuadDef();
  def->SetIsStatic(true);
  TMeshDef* raw = def.get();
  auto* mesh = MakeMesh(def);
  ASSERT_NE(raw->BufferObject(), nullptr);
  // For a static definition the mesh keeps no vertices of its own, only their format, which is
  // still that of the definition's vertex source.
  EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().Length(), 0);
  mesh->RenderInternal();
  // Empty platform buffers still draw: the vertices come from the GPU buffers.
  ASSERT_EQ(TMeshRecordingContext::Draws.size(), 1u);
  EXPECT_EQ(TMeshRecordingContext::Draws[0].Cache, raw->BufferObject());
  EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().Format(), raw->GetVertexSource()->Format());
  FContext->SetCurrentCache(nullptr); // the GL context clears it after the draw
  // The mesh is freed while the fake buffers are still in place; they go at the end of the test.
  mesh->Free();
}

TEST_F(KarvonaMeshRender, FaceOrientationChoosesTheCulledFaces)
{
  const struct
  {
    TFaceOrientation Orientation;
    TContextState State;
  } cases[] = {{TFaceOrientation::FrontFace, TContextState::csFrontFace},
               {TFaceOrientation::BackFace, TContextState::csBackFace},
               {TFaceOrientation::TwoFace, TContextState::csAllFace}};
  for (const auto& c : cases)
  {
    // The draw log is static, so it is cleared for each case to make the count of one refer to
    // this case's mesh.
    TMeshRecordingContext::Draws.clear();
    auto def = MakeQuadDef();
    def->SetFaceOrientation(c.Orientation);
    auto* mesh = MakeMesh(def, "");
    mesh->RenderInternal();
    ASSERT_EQ(TMeshRecordingContext::Draws.size(), 1u);
    EXPECT_TRUE(TMeshRecordingContext::Draws[0].States.Contains(c.State)) << static_cast<int>(c.State);
  }
}

TEST_F(KarvonaMeshRender, AFailingDrawNamesTheObjectAndSwitchesFlatShadingBack)
{
  // The name M1 is given to the definition while the mesh's own is left empty, so the M1 in the
  // message comes from the definition.
  auto* mesh = MakeMesh(MakeQuadDef("M1"), "");
  mesh->SetFlatShading(true);
  auto* source = new TFailingMaterialSource(FRoot.get());
  mesh->SetMaterialSource(source);
  EXPECT_EQ(MessageOf([&] { mesh->RenderInternal(); }),
            "TKarvonaMesh.Render(): failed to render object \"M1\" : shader broke");
  // The switch back to smooth is recorded although the draw raised. Without it the objects drawn
  // next would be flat shaded too.
  EXPECT_EQ(TMeshRecordingContext::Shading, (std::vector<std::string>{"flat", "smooth"}));
}

TEST_F(KarvonaMeshRender, AFreedMaterialSourceLeavesEveryUserWithoutMaterial)
{
  auto* first = MakeMesh(MakeQuadDef("A"), "A");
  auto* second = MakeMesh(MakeQuadDef("B"), "B");
  // The source has no owner, so its life ends with the explicit Free below, while two meshes still
  // use it.
  auto* source = new TColorMaterialSource(nullptr);
  first->SetMaterialSource(source);
  second->SetMaterialSource(source);
  source->Free();
  EXPECT_EQ(first->GetMaterialSource(), nullptr);
  EXPECT_EQ(second->GetMaterialSource(), nullptr);
  first->RenderInternal();
  second->RenderInternal();
  // Losing the material does not stop a mesh from drawing: both still give one draw each.
  EXPECT_EQ(TMeshRecordingContext::Draws.size(), 2u);
}

TEST_F(KarvonaMeshRender, VertexGroupsDrawTheirIndicesOverTheParentsVerticesInsteadOfIt)
{
  auto def = MakeQuadDef("Parent");
  auto group = std::make_unique<TVertexGroupDef>(def.get());
  group->SetId("Group");
  group->AddIndices(std::vector<uint32_t>{0, 2, 3}, 0, 3, 0);
  def->AddChild(std::move(group));
  // This hands the drawing to the groups: the parent then draws nothing itself, as the empty log
  // below shows.
  def->SetRenderByVertexGroups(true);
  auto* mesh = MakeMesh(def);
  ASSERT_EQ(mesh->Meshes().size(), 1u);
  auto* groupMesh = dynamic_cast<TKarvonaVertexGroup*>(mesh->Meshes()[0]);
  ASSERT_NE(groupMesh, nullptr);
  // The addresses are compared, not the contents: the group borrows the parent's vertex buffer and
  // has just its three indices to itself.
  EXPECT_EQ(&groupMesh->GetMeshData()->VertexBuffer(), &mesh->GetMeshData()->VertexBuffer());
  EXPECT_EQ(groupMesh->GetMeshData()->IndexBuffer().Length(), 3);

  mesh->RenderInternal();
  EXPECT_TRUE(TMeshRecordingContext::Draws.empty());
  groupMesh->RenderInternal();
  EXPECT_EQ(TMeshRecordingContext::Draws.size(), 1u);

  // A static group leaves the vertices it borrows alone.
  groupMesh->SetIsStatic(true);
  // A static mesh can give up its own vertices, as the static definition test shows. Here the
  // buffer is the parent's, and emptying it would take away the parent's four vertices.
  EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().Length(), 4);
  groupMesh->SetIsStatic(false);

  // Freeing the group leaves the parent's vertices intact (asan).
  groupMesh->Free();
  EXPECT_EQ(mesh->GetMeshData()->VertexBuffer().Length(), 4);
}

TEST_F(KarvonaMeshRender, FreeingTheParentBeforeAForeignOwnedGroupEndsTheBorrow)
{
  auto def = MakeQuadDef("Parent");
  auto group = std::make_unique<TVertexGroupDef>(def.get());
  group->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
  def->AddChild(std::move(group));
  auto* mesh = MakeMesh(def);
  // The sub-mesh for the group is made even though drawing by groups was not switched on; at()
  // raises if it is missing.
  TKarvonaMesh* groupMesh = mesh->Meshes().at(0);
  // With FRoot as owner, the group survives the parent's Free. It must then let go of the parent's
  // vertex buffer, or it would keep a pointer into freed memory.
  FRoot->InsertComponent(groupMesh); // owned elsewhere, still parented
  mesh->Free();
  EXPECT_EQ(groupMesh->GetMeshData()->VertexBuffer().Length(), 0); // its own buffer again
  groupMesh->Free();
}

// --- Mesh matrix and boxes ----------------------------------------------------

TEST_F(KarvonaMeshRender, MeshMatrixByWrapMode)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->GetMeshData()->VertexBuffer().SetLength(2);
  mesh->GetMeshData()->VertexBuffer().SetVertices(0, {0, 0, 0});
  // The box runs from (0, 0, 0) to (4, 2, 2). The uneven sides make Fit, which uses one scale for
  // all axes, easy to tell from a scale per axis.
  mesh->GetMeshData()->VertexBuffer().SetVertices(1, {4, 2, 2});
  mesh->SetSize(2, 2, 2);

  mesh->SetWrapMode(TMeshWrapMode::Resize);
  // Resize ignores the size of 2 set above, while Original scales by it and does not centre the
  // box.
  EXPECT_TRUE(SameBits(mesh->GetMeshMatrix(), TMatrix3D::Identity()));
  mesh->SetWrapMode(TMeshWrapMode::Original);
  EXPECT_TRUE(SameBits(mesh->GetMeshMatrix(), TMatrix3D::CreateScaling({2, 2, 2})));

  mesh->SetWrapMode(TMeshWrapMode::Fit);
  const TMatrix3D fit = mesh->GetMeshMatrix();
  // Fit takes the smallest ratio of size to extent, min(2/4, 2/2, 2/2) = 0.5, and centres the box
  // on the origin. The centre is (2, 1, 1), so the low corner becomes (-2, -1, -1) * 0.5 = (-1,
  // -0.5, -0.5).
  const TPoint3D low = TPoint3D(0, 0, 0) * fit, high = TPoint3D(4, 2, 2) * fit;
  EXPECT_NEAR(low.Distance({-1, -0.5f, -0.5f}), 0, 1e-5f);
  EXPECT_NEAR(high.Distance({1, 0.5f, 0.5f}), 0, 1e-5f);
}

TEST_F(KarvonaMeshRender, StretchKeepsScaleOneOnAFlatAxis)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(MakeQuadDef());
  mesh->SetSize(4, 6, 8);
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  const TMatrix3D m = mesh->GetMeshMatrix();
  // The quad spans 1 by 1 by 0. The corner is scaled by 4 and 6 and moved back by half the size: 4
  // - 2 = 2, 6 - 3 = 3 and, on the flat axis, 0 - 4 = -4.
  const TPoint3D corner = TPoint3D(1, 1, 0) * m;
  EXPECT_NEAR(corner.Distance({2, 3, -4}), 0, 1e-5f);
  // Subtracting the two mapped points cancels the translation and leaves the Z scale alone. It
  // must be 1, because dividing the size of 8 by an extent of 0 has no usable result.
  EXPECT_NEAR((TPoint3D(0, 0, 1) * m - TPoint3D(0, 0, 0) * m).Z, 1.0f, 1e-6f);
}

TEST_F(KarvonaMeshRender, AnInvertedBoxGivesTheIdentity)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  auto def = MakeQuadDef();
  // Without the static flag the vertices stay in the mesh data, where Clear can then remove them.
  def->SetIsStatic(false);
  mesh->LoadFromOwnedDefinition(def);
  // The mesh data's box of no vertices is the all-zero box: not inverted.
  mesh->GetMeshData()->Clear();
  EXPECT_TRUE(SameBits(mesh->GetMeshMatrix(), TMatrix3D::CreateScaling({1, 1, 1})));
}

TEST_F(KarvonaMeshRender, SubMeshBoxesJoinUntransformedAndReplaceAnEmptyBox)
{
  auto* parent = Make<TKarvonaMesh>("P");
  // Resize gives an identity mesh matrix, so no scaling enters the boxes of parent and child.
  parent->SetWrapMode(TMeshWrapMode::Resize);
  auto* child = Make<TKarvonaMesh>("C");
  child->SetParent(parent);
  child->LoadFromOwnedDefinition(MakeQuadDef());
  child->SetWrapMode(TMeshWrapMode::Resize);
  child->Position().SetPoint({10, 0, 0}); // not applied to the box
  const TBoundingBox box = parent->GetBoundingBox();
  // The parent has no vertices and takes over the child's box as it is. Had the child's position
  // been applied, X would run from 10 to 11.
  EXPECT_EQ(box, TBoundingBox(0, 0, 0, 1, 1, 0));
}

// --- Ray tests ------------------------------------------------------------------

TEST_F(KarvonaMeshRender, AMissReportsTheOriginAndDownwardNormal)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  mesh->LoadFromOwnedDefinition(MakeQuadDef());
  // The results start at 5 so that the checks prove a miss overwrites them rather than leaving
  // them as they were.
  TPoint3D hit(5, 5, 5), normal(5, 5, 5);
  // The ray runs along Z at X = 5, Y = 5, well outside the quad, which covers 0 to 1 on both axes.
  EXPECT_FALSE(mesh->RayCastIntersect({5, 5, -1}, {0, 0, 1}, hit, normal));
  EXPECT_TRUE(SameBits(hit, TPoint3D(0, 0, 0)));
  EXPECT_TRUE(SameBits(normal, TPoint3D(0, -1, 0)));
}

TEST_F(KarvonaMeshRender, WithoutDefinitionTheNormalPointsBackAlongTheRay)
{
  auto* mesh = Make<TKarvonaMesh>("M1");
  // The triangle is written straight into the mesh data, which leaves the mesh without a
  // definition to take normals from.
  TVertexBuffer& vertices = mesh->GetMeshData()->VertexBuffer();
  vertices.SetLength(3);
  vertices.SetVertices(0, {0, 0, 0});
  vertices.SetVertices(1, {1, 0, 0});
  vertices.SetVertices(2, {0, 1, 0});
  TIndexBuffer& indices = mesh->GetMeshData()->IndexBuffer();
  indices.SetLength(3);
  for (int i = 0; i < 3; ++i)
    indices.SetIndices(i, static_cast<uint32_t>(i));
  TPoint3D hit, normal;
  // The ray falls from Z = 2 and meets the triangle's plane at (0.25, 0.25, 0), which lies inside
  // because 0.25 + 0.25 is less than 1. The normal is the ray direction (0, 0, -1) reversed.
  ASSERT_TRUE(mesh->RayCastIntersect({0.25f, 0.25f, 2}, {0, 0, -1}, hit, normal));
  EXPECT_NEAR(hit.Distance({0.25f, 0.25f, 0}), 0, 1e-6f);
  EXPECT_NEAR(normal.Distance({0, 0, 1}), 0, 1e-6f);
}

TEST_F(KarvonaMeshRender, FarSubMeshHitsAndSubMeshesWithoutHitTestAreIgnored)
{
  auto* parent = Make<TKarvonaMesh>("P");
  auto* near = Make<TKarvonaMesh>("Near");
  near->SetParent(parent);
  // Only the sub-mesh has geometry, so any hit the parent reports must have come through it.
  near->GetMeshData()->Assign(*MakeMesh(MakeQuadDef(), "Source")->GetMeshData());
  TPoint3D hit, normal;
  EXPECT_FALSE(parent->RayCastIntersect({0.5f, 0.5f, 5}, {0, 0, -1}, hit, normal)); // HitTest off
  near->SetHitTest(true);
  EXPECT_TRUE(parent->RayCastIntersect({0.5f, 0.5f, 5}, {0, 0, -1}, hit, normal));
  // The ray is the same but for its start, so the distance alone turns the hit into a miss.
  EXPECT_FALSE(parent->RayCastIntersect({0.5f, 0.5f, 2000000}, {0, 0, -1}, hit, normal));
}
} // namespace
