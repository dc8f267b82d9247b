/*
 * Builds meshes of one to three triangles and checks the ray cast of TMeshDef against them, first
 * over the plain buffers and then through a BVH. AcquireBVH on the same mesh switches between the
 * two paths, so both can be held to the same point. The tree keeps the geometry it was built from,
 * so moving vertices calls for UpdateBVH before the next cast. The later tests hang
 * TVertexGroupDef objects under a mesh, where they bring their own indices but look up vertices in
 * the owner.
 */
#include "lib/definitions/Karvona.DefTypes.Mesh.h"

#include "DefTestSupport.h"
#include "MeshTestSupport.h"
#include "lib/utils/Karvona.Utils.Geometry.BVH.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
const TMatrix3D Identity = TMatrix3D::Identity();

struct THit
{
  bool Hit = false;
  TPoint3D Point, Normal;
};

// The first matrix places the mesh in the ray's space and the second is applied to the resulting
// point and normal. Here the second stays identity, so results come back in the space of the ray.
THit Cast(TMeshDef& mesh, const TPoint3D& from, const TPoint3D& dir, const TMatrix3D& meshMatrix = Identity)
{
  THit h;
  h.Hit = mesh.RayCastIntersect(from, dir, meshMatrix, Identity, h.Point, h.Normal);
  return h;
}

// Triangles facing +Z for the ray cast, which takes corners in reverse index
// order: (0,0,z), (1,0,z), (0,1,z) listed as 2, 1, 0.
void AddFloor(std::vector<TPoint3D>& positions, std::vector<uint32_t>& indices, float z, float size = 1)
{
  // Taken before the insert, so it names the first new corner: a second floor gets base 3 and
  // indices 5, 4, 3.
  const auto base = static_cast<uint32_t>(positions.size());
  positions.insert(positions.end(), {{0, 0, z}, {size, 0, z}, {0, size, z}});
  indices.insert(indices.end(), {base + 2, base + 1, base});
}

// Triangles stand in the index buffer in the order of the heights, which the nearest-hit test
// relies on.
std::unique_ptr<TMeshDef> Floors(const std::vector<float>& heights, float size = 1)
{
  std::vector<TPoint3D> positions;
  std::vector<uint32_t> indices;
  for (float z : heights)
    AddFloor(positions, indices, z, size);
  auto mesh = std::make_unique<TMeshDef>();
  FillMesh(*mesh, positions, indices);
  return mesh;
}

// A single triangle stands for the box: with lo and hi both among its corners, its bounds are
// exactly lo to hi. It serves the bounding box test, not ray casts.
std::unique_ptr<TMeshDef> Box(const TPoint3D& lo, const TPoint3D& hi)
{
  auto mesh = std::make_unique<TMeshDef>();
  FillMesh(*mesh, {lo, hi, {lo.X, hi.Y, lo.Z}}, {0, 1, 2});
  return mesh;
}
} // namespace

TEST(TMeshDefRayCast, WithoutDataNothingIsHit)
{
  TMeshDef mesh;
  TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
  mesh.SetVertices(&vertices);
  // Starting at 9 shows that a miss resets both results to zero instead of leaving them untouched.
  TPoint3D point(9, 9, 9), normal(9, 9, 9);
  EXPECT_FALSE(mesh.RayCastIntersect({0, 0, 1}, {0, 0, -1}, Identity, Identity, point, normal));
  EXPECT_EQ(point, TPoint3D());
  EXPECT_EQ(normal, TPoint3D());

  auto fewIndices = Floors({0});
  // Two indices make no whole triangle, so the tree exists but is empty, and the cast must miss.
  fewIndices->AddIndices(std::vector<uint32_t>{0, 1}, 0, 2, 0);
  fewIndices->AcquireBVH();
  ASSERT_NE(fewIndices->BVH(), nullptr);
  EXPECT_EQ(fewIndices->BVH()->NumTriangles(), 0);
  EXPECT_FALSE(Cast(*fewIndices, {0.2f, 0.2f, 1}, {0, 0, -1}).Hit);
}

TEST(TMeshDefRayCast, BruteForceTakesTheFirstNearestHitWithinRange)
{
  // Two triangles through the same edge: the floor and one rising towards +Y.
  TMeshDef tie;
  FillMesh(tie, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 1}}, {2, 1, 0, 3, 1, 0});
  // The ray meets the shared edge at y = 0, so both triangles lie at distance 1 and the one listed
  // first wins. Swapping their order below turns the reported normal from (0, 0, 1) to that of the
  // plane z = y, which is (0, -1, 1) normalized.
  const THit first = Cast(tie, {0.2f, 0, 1}, {0, 0, -1});
  ASSERT_TRUE(first.Hit);
  EXPECT_EQ(first.Point, TPoint3D(0.2f, 0, 0));
  EXPECT_EQ(first.Normal, TPoint3D(0, 0, 1));
  tie.AddIndices(std::vector<uint32_t>{3, 1, 0, 2, 1, 0}, 0, 6, 0);
  EXPECT_EQ(Cast(tie, {0.2f, 0, 1}, {0, 0, -1}).Normal, TPoint3D(0, -1, 1).Normalize());

  // The triangles are huge so that (1, 1) falls inside them and distance alone decides: 150001 is
  // out of range, 50001 within it.
  auto far = Floors({-150000}, 1e6f);
  EXPECT_FALSE(Cast(*far, {1, 1, 1}, {0, 0, -1}).Hit);
  auto near = Floors({-50000}, 1e6f);
  EXPECT_TRUE(Cast(*near, {1, 1, 1}, {0, 0, -1}).Hit);

  // The nearest floor is the middle one in index order, so taking the first or the last hit would
  // fail.
  auto layered = Floors({-3, -1, -2});
  const THit nearest = Cast(*layered, {0.2f, 0.2f, 1}, {0, 0, -1});
  EXPECT_EQ(nearest.Point, TPoint3D(0.2f, 0.2f, -1));
  layered->AcquireBVH();
  EXPECT_EQ(Cast(*layered, {0.2f, 0.2f, 1}, {0, 0, -1}).Point, TPoint3D(0.2f, 0.2f, -1));
}

TEST(TMeshDefRayCast, HitsComeBackThroughTheMatrices)
{
  for (const bool tree : {false, true})
  {
    auto mesh = Floors({0});
    if (tree)
      mesh->AcquireBVH();
    // The lift raises the floor to z = 5, so a ray starting at 10 stops there. It passes through a
    // corner of the triangle, which counts as a hit.
    const TMatrix3D lift = TMatrix3D::CreateTranslation({0, 0, 5});
    const THit hit = Cast(*mesh, {0, 0, 10}, {0, 0, -1}, lift);
    ASSERT_TRUE(hit.Hit) << tree;
    EXPECT_EQ(hit.Point, TPoint3D(0, 0, 5));
    EXPECT_EQ(hit.Normal, TPoint3D(0, 0, 1));

    TPoint3D point, normal;
    // A quarter turn as the second matrix leaves the hit itself alone and rotates the results. The
    // expected normal is turned with W = 0, as a direction that a translation would not shift.
    const TMatrix3D turn = TMatrix3D::CreateRotationX(3.14159265f / 2);
    ASSERT_TRUE(mesh->RayCastIntersect({0.2f, 0.2f, 1}, {0, 0, -1}, Identity, turn, point, normal));
    EXPECT_EQ(point, TPoint3D(0.2f, 0.2f, 0) * turn);
    EXPECT_EQ(normal, (TVector3D(0, 0, 1, 0) * turn).ToPoint3D());
  }
}

TEST(TMeshDefRayCast, TreeReflectsTheBuffersItWasBuiltFrom)
{
  auto mesh = Floors({0});
  mesh->AcquireBVH();
  // The vertices move to x = 10 but the tree does not follow: until UpdateBVH, rays hit at the old
  // place and miss at the new one.
  mesh->ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({10, 0, 0}), true);
  EXPECT_TRUE(Cast(*mesh, {0.2f, 0.2f, 1}, {0, 0, -1}).Hit);
  EXPECT_FALSE(Cast(*mesh, {10.2f, 0.2f, 1}, {0, 0, -1}).Hit);
  mesh->UpdateBVH();
  EXPECT_FALSE(Cast(*mesh, {0.2f, 0.2f, 1}, {0, 0, -1}).Hit);
  EXPECT_TRUE(Cast(*mesh, {10.2f, 0.2f, 1}, {0, 0, -1}).Hit);
}

TEST(TMeshDefRayCast, TreesCoverTheWholeSubtree)
{
  auto root = Floors({0});
  // Ownership passes to the parents through AddMesh below; the raw pointers stay usable while root
  // lives.
  auto* child = Floors({1}).release();
  auto* grandchild = Floors({2}).release();
  child->AddMesh(std::unique_ptr<TMeshDef>(grandchild));
  root->AddMesh(std::unique_ptr<TMeshDef>(child));
  root->AcquireBVH();
  for (TMeshDef* mesh : {root.get(), child, grandchild})
    EXPECT_NE(mesh->BVH(), nullptr);
  root->ReleaseBVH();
  for (TMeshDef* mesh : {root.get(), child, grandchild})
    EXPECT_EQ(mesh->BVH(), nullptr);
}

TEST(TMeshDefRayCast, CombinedBoundingBox)
{
  // The floor spans 4 by 4 but has no depth, so it adds nothing and the child's box is the whole
  // result. Otherwise the union would start at 0 and reach 4.
  auto plane = Floors({0}, 4);
  plane->AddMesh(Box({1, 1, 1}, {2, 2, 2}));
  EXPECT_EQ(plane->GetCombinedBoundingBox(), TBoundingBox(1, 1, 1, 2, 2, 2)) << "a flat box is empty";

  auto cubes = Box({0, 0, 0}, {1, 1, 1});
  cubes->AddMesh(Box({3, -1, 0}, {4, 0, 2}));
  EXPECT_EQ(cubes->GetCombinedBoundingBox(), TBoundingBox(0, -1, 0, 4, 1, 2));
}

TEST(TVertexGroupDef, IndexFormatFollowsTheOwnerMesh)
{
  // A group takes its index format from an owning mesh and falls back to UInt32 under a plain
  // transform. Asking for vertices gives null without an owner, but throws when the owner is no
  // mesh.
  TMeshDef mesh16;
  mesh16.CreateIndexSource(TIndexFormat::UInt16);
  TTransformDef transform;
  TVertexGroupDef under16(&mesh16), underTransform(&transform), alone;
  EXPECT_EQ(under16.GetIndexSource()->Format(), TIndexFormat::UInt16);
  EXPECT_EQ(underTransform.GetIndexSource()->Format(), TIndexFormat::UInt32);
  EXPECT_EQ(under16.GetIndexSource()->Length(), 0);
  EXPECT_EQ(alone.GetVertexSource(), nullptr);
  EXPECT_THROW(underTransform.GetVertexSource(), EInvalidCast);
}

TEST(TVertexGroupDef, UsesTheOwnersVerticesWithItsOwnTriangles)
{
  // The mesh's own triangle at the origin, the group's at X = 5.
  const std::vector<TPoint3D> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
  const std::vector<uint32_t> indices = {2, 1, 0};
  TMeshDef mesh;
  mesh.CreateIndexSource(TIndexFormat::UInt16);
  FillMesh(mesh, positions, indices);
  // The mesh takes ownership through AddMesh below. The group holds no vertices itself, hence its
  // empty bounding box.
  auto* group = new TVertexGroupDef(&mesh);
  group->AddIndices(std::vector<uint32_t>{5, 4, 3}, 0, 3, 0);
  group->VertexIndexMap().AddIndex(0, 3);
  mesh.AddMesh(std::unique_ptr<TMeshDef>(group));
  EXPECT_TRUE(mesh.RenderByVertexGroups());
  EXPECT_EQ(group->GetVertexSource(), mesh.GetVertexSource());
  EXPECT_EQ(group->GetBoundingBox(), TBoundingBox());

  // Building on the mesh also serves the group, whose cast sees only triangle 5, 4, 3.
  mesh.AcquireBVH();
  EXPECT_TRUE(Cast(*group, {5.2f, 0.2f, 1}, {0, 0, -1}).Hit);
  EXPECT_FALSE(Cast(*group, {0.2f, 0.2f, 1}, {0, 0, -1}).Hit) << "the mesh's other triangle";

  TMeshData data;
  // Applying the group appends its indices alone, so the vertex count must stay as it was.
  const int verticesBefore = data.VertexBuffer().Length();
  group->ApplyToMeshData(&data);
  EXPECT_EQ(data.IndexBuffer().Length(), 3);
  EXPECT_EQ(data.VertexBuffer().Length(), verticesBefore);

  const auto json = group->ToJSON();
  EXPECT_EQ(json->GetValue("VertexCount")->Value(), "0");
  EXPECT_EQ(json->GetValue("Vertices")->ToJSON(), "{}");
  // Reading needs the same owner to supply vertices. The index map does not come back from the
  // JSON.
  TVertexGroupDef read(&mesh);
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.IndexFormat(), TIndexFormat::UInt16);
  EXPECT_EQ(read.GetIndexSource()->Format(), TIndexFormat::UInt16);
  EXPECT_EQ(IndicesOf(read), (std::vector<uint32_t>{5, 4, 3}));
  EXPECT_EQ(read.VertexIndexMap().Count(), 0);

  TVertexGroupDef noFormat;
  noFormat.FromJSON(nullptr, *ParseObject(R"({"IndexCount":1,"IndicesDataType":"Values","Indices":[4]})"));
  EXPECT_EQ(noFormat.IndexFormat(), TIndexFormat::UInt16);
  EXPECT_EQ(IndicesOf(noFormat), (std::vector<uint32_t>{4}));
  EXPECT_EQ(MessageOf([&] { noFormat.FromJSON(nullptr, *ParseObject(R"({"IndexCount":1,
    "IndicesDataType":"Values","Indices":4})")); }),
            "invalid json data type for \"Indices\"");
}

TEST(TVertexGroupDef, IndicesPastTheOwnersVerticesFailTheMeshRead)
{
  // The % is replaced by the last index. With three vertices, 2 is the highest valid index and 3
  // fails, and the error of the child group ends the read of the whole mesh.
  const std::string mesh = R"({"Id":"m","VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":"Values",
    "Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},"Children":[{"Type":"Karvona.DefTypes.TVertexGroupDef","Id":"g",
    "IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,%]}]})";
  for (const auto& [last, message] : std::vector<std::pair<std::string, std::string>>{
         {"2", ""}, {"3", "index 3 in \"Indices\" of \"g\" is not below the vertex count 3"}})
  {
    std::string text = mesh;
    text.replace(text.find('%'), 1, last);
    TMeshDef read;
    if (message.empty())
      EXPECT_NO_THROW(read.FromJSON(nullptr, *ParseObject(text)));
    else
      EXPECT_EQ(MessageOf([&] { read.FromJSON(nullptr, *ParseObject(text)); }), message);
  }
}
