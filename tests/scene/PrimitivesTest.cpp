// The cube's and the plane's generated geometry, handed to their own static
// definitions.
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/scene/Karvona.Cube.h"
#include "lib/scene/Karvona.Plane.h"
#include "platform/fmx/MeshData.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/scene/SceneTestSupport.h"

#include <cmath>
#include <vector>

namespace
{
// Checks the vertex and index buffers that a cube and a plane generate from their subdivision
// counts. A test makes a node under the fixture's root, changes its counts where needed, and reads
// the geometry back from the node's mesh definition through the helpers here, while the node's own
// mesh data is expected to stay empty. FBuffers logs buffer events, so a longer log after a setter
// means that the geometry was rebuilt.
class Primitives : public SceneTest
{
protected:
  // The cast is unchecked, so the mesh must hold a TMeshDef. The result refers to the definition's
  // own buffer; the tests fetch it after the counts are set.
  static const TVertexBuffer& Vertices(TKarvonaMesh& mesh)
  {
    return *static_cast<TMeshDef*>(mesh.Def())->GetVertexSource();
  }
  // Copies count indices starting at position from, without a range check: (6, 6) gives entries 6
  // to 11, the second quad's two triangles.
  static std::vector<uint32_t> Indices(TKarvonaMesh& mesh, int from, int count)
  {
    const std::vector<uint32_t> all = IndicesOf(*static_cast<TMeshDef*>(mesh.Def()));
    return {all.begin() + from, all.begin() + from + count};
  }
  static void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected, const std::string& what)
  {
    EXPECT_FLOAT_EQ(actual.X, expected.X) << what;
    EXPECT_FLOAT_EQ(actual.Y, expected.Y) << what;
    EXPECT_FLOAT_EQ(actual.Z, expected.Z) << what;
  }

  // The nodes, and with them the fakes, go while the fake factory's event
  // list still exists.
  void TearDown() override { FRoot.reset(); }

  // A member of the derived class is destroyed before the base's FRoot, hence the explicit reset
  // in TearDown.
  TFakeMeshBuffers FBuffers;
};

TEST_F(Primitives, ANewCubeHandsTwentyFourVerticesToItsStaticDefinition)
{
  auto* cube = Make<TKarvonaCube>("Cube");
  ASSERT_NE(cube->OwnedDef(), nullptr);
  auto* def = static_cast<TMeshDef*>(cube->Def());
  EXPECT_TRUE(def->IsStatic());
  EXPECT_EQ(cube->GetMeshData()->VertexBuffer().Length(), 0);
  EXPECT_EQ(cube->GetMeshData()->IndexBuffer().Length(), 0);
  EXPECT_EQ(cube->Name(), "Cube");

  const TVertexBuffer& v = Vertices(*cube);
  // Faces share no vertices: 6 faces * 4 corners = 24, and 6 faces * 2 triangles * 3 = 36 indices.
  ASSERT_EQ(v.Length(), 24);
  EXPECT_EQ(IndicesOf(*def).size(), 36u);
  const TPointF uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(v.Vertices(i).Y, -0.5f);
    EXPECT_EQ(v.TexCoord0(i).X, uv[i].X) << i;
    EXPECT_EQ(v.TexCoord0(i).Y, uv[i].Y) << i;
  }
  // Quad n uses 4n plus {0, 2, 1, 0, 3, 2}, so the second quad starts 4, 6, 5.
  EXPECT_EQ(Indices(*cube, 0, 6), (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));
  EXPECT_EQ(Indices(*cube, 6, 6), (std::vector<uint32_t>{4, 6, 5, 4, 7, 6}));
}

TEST_F(Primitives, CubeFacesCarryTheirColourNormalAndTangentFrame)
{
  auto* cube = Make<TKarvonaCube>();
  const TVertexBuffer& v = Vertices(*cube);
  struct TFace
  {
    TAlphaColor Color;
    // In each row below the binormal is tangent x normal; for the top, (1, 0, 0) x (0, 1, 0) = (0,
    // 0, 1).
    TPoint3D Normal, Tangent, Binormal;
  };
  // Quads of a 1 x 1 x 1 cube: bottom, top, front, back, right, left.
  const TFace faces[6] = {
    {0xFFFF0000, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {0xFF00FF00, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
    {0xFF0000FF, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},  {0xFF00FFFF, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
    {0xFFFF00FF, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {0xFFFFFF00, {-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
  };
  for (int face = 0; face < 6; ++face)
    for (int corner = 0; corner < 4; ++corner)
    {
      const int i = 4 * face + corner;
      const std::string what = "face " + std::to_string(face) + " corner " + std::to_string(corner);
      const TAlphaColorF color = v.ColorF(0, i);
      const TAlphaColorF expected = TAlphaColorF::Create(faces[face].Color);
      EXPECT_EQ(color.R, expected.R) << what;  // exactly 0 or 1
      EXPECT_EQ(color.G, expected.G) << what;
      EXPECT_EQ(color.B, expected.B) << what;
      EXPECT_EQ(color.A, 1.0f) << what;
      ExpectPoint(v.Normals(i), faces[face].Normal, what);
      ExpectPoint(v.Tangents(i), faces[face].Tangent, what);
      ExpectPoint(v.BiNormals(i), faces[face].Binormal, what);
    }
}

TEST_F(Primitives, SubdividedCubeEmitsCellsInRowOrderAndTilesEveryFace)
{
  auto* cube = Make<TKarvonaCube>();
  cube->SetSubdivisionsWidth(2);
  cube->SetSubdivisionsHeight(3);
  cube->SetSubdivisionsDepth(4);
  const TVertexBuffer& v = Vertices(*cube);
  // Width 2, height 3 and depth 4 give 2 * (2 * 4) + 2 * (2 * 3) + 2 * (3 * 4) = 52 quads, hence
  // 52 * 4 vertices and 52 * 6 indices.
  ASSERT_EQ(v.Length(), 208);
  EXPECT_EQ(IndicesOf(*static_cast<TMeshDef*>(cube->Def())).size(), 312u);
  // First depth row: two bottom cells, then two top cells.
  ExpectPoint(v.Vertices(0), {-0.5f, -0.5f, -0.5f}, "bottom cell 0");
  ExpectPoint(v.Vertices(4), {0, -0.5f, -0.5f}, "bottom cell 1");
  // A cell is 1/2 wide and 1/4 deep, so the corner opposite (0, -0.5) in X and Z lies at (0.5,
  // -0.25).
  ExpectPoint(v.Vertices(6), {0.5f, -0.5f, -0.25f}, "bottom cell 1, c2");
  ExpectPoint(v.Vertices(8), {0, 0.5f, -0.25f}, "top cell 0, c0");
  ExpectPoint(v.Vertices(12), {0.5f, 0.5f, -0.25f}, "top cell 1, c0");
  ExpectPoint(v.Vertices(16), {-0.5f, -0.5f, -0.25f}, "second depth row");

  // Texture coordinates in [0, 1]; each face's cells cover area 1 exactly.
  double area[6] = {};
  // Bottom and top quads alternate by depth row, so the first group of eight holds four of each;
  // at 1/8 per cell it still sums to 1.
  const int quadsPerFace[6] = {8, 8, 6, 6, 12, 12};
  int quad = 0;
  for (int face = 0; face < 6; ++face)
    for (int q = 0; q < quadsPerFace[face]; ++q, ++quad)
    {
      // Corners 0 and 2 are diagonal, so their differences are the cell's sides. V falls between
      // them, which makes the product negative without abs.
      const TPointF a = v.TexCoord0(4 * quad), c = v.TexCoord0(4 * quad + 2);
      area[face] += std::abs((c.X - a.X) * (c.Y - a.Y));
      for (int k = 0; k < 4; ++k)
      {
        const TPointF t = v.TexCoord0(4 * quad + k);
        EXPECT_TRUE(t.X >= 0 && t.X <= 1 && t.Y >= 0 && t.Y <= 1) << quad << ": " << t.X << ", " << t.Y;
      }
    }
  for (double a : area)
    EXPECT_NEAR(a, 1, 1e-5);
  // Per depth row two bottom and two top quads; the front faces follow.
  EXPECT_EQ(v.Normals(4 * 6).Y, 1.0f);
  // Rows of four quads: quad 6 is the third of row 1, a top one; quad 8 opens row 2 at the bottom;
  // quad 16 follows the four rows.
  EXPECT_EQ(v.Normals(4 * 8).Y, -1.0f);
  EXPECT_EQ(v.Normals(4 * 16).Z, 1.0f);
}

TEST_F(Primitives, CubeCountsRebuildOnlyOnChangeAndStoreAtLeastOne)
{
  auto* cube = Make<TKarvonaCube>();
  auto* def = static_cast<TMeshDef*>(cube->Def());
  // Every rebuild hands new buffers to the GPU fakes.
  const size_t events = FBuffers.Events.size();
  cube->SetSubdivisionsWidth(1);
  EXPECT_EQ(FBuffers.Events.size(), events) << "same value, no rebuild";
  // The argument 0 differs from the stored 1, so a rebuild is expected although the count ends
  // where it was.
  cube->SetSubdivisionsWidth(0);
  EXPECT_EQ(cube->SubdivisionsWidth(), 1);
  EXPECT_GT(FBuffers.Events.size(), events) << "0 stores 1 and rebuilds";
  cube->SetSubdivisionsDepth(-5);
  EXPECT_EQ(cube->SubdivisionsDepth(), 1);
  cube->SetSubdivisionsHeight(3);
  // Height 3 alone is above 1: one quad each for bottom and top, three for each of the four sides,
  // 14 in all and 56 vertices.
  EXPECT_EQ(def->GetVertexSource()->Length(), 4 * (2 + 2 * 3 + 2 * 3));
  EXPECT_TRUE(def->IsStatic());
  EXPECT_EQ(cube->GetMeshData()->VertexBuffer().Length(), 0);

  // A count whose mesh the 32-bit buffers cannot hold is refused whole.
  EXPECT_THROW(cube->SetSubdivisionsWidth(1 << 30), Exception);
  // At height 3 that width would need more than 8 * 2^30 quads. The throw must leave both the
  // count and the buffers as they were, with the 56 vertices from before.
  EXPECT_EQ(cube->SubdivisionsWidth(), 1);
  EXPECT_EQ(def->GetVertexSource()->Length(), 56);
  EXPECT_TRUE(def->IsStatic());
}

TEST_F(Primitives, ANewPlaneHasTwoSidesOfFourVertices)
{
  auto* plane = Make<TKarvonaPlane>();
  auto* def = static_cast<TMeshDef*>(plane->Def());
  EXPECT_TRUE(def->IsStatic());
  EXPECT_EQ(plane->GetMeshData()->VertexBuffer().Length(), 0);
  const TVertexBuffer& v = Vertices(*plane);
  ASSERT_EQ(v.Length(), 8);
  // The back repeats the front's triangles from vertex 4 on with the winding reversed: 0, 1, 2
  // becomes 4, 6, 5.
  EXPECT_EQ(IndicesOf(*def), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 4, 6, 5, 6, 7, 5}));
  ExpectPoint(v.Vertices(0), {-0.5f, -0.5f, 0}, "vertex 0");
  ExpectPoint(v.Vertices(3), {0.5f, 0.5f, 0}, "vertex 3");
  EXPECT_EQ(v.TexCoord0(0).X, 0);
  EXPECT_EQ(v.TexCoord0(0).Y, 0);
  EXPECT_EQ(v.TexCoord0(3).X, 1);
  EXPECT_EQ(v.TexCoord0(3).Y, 1);
  for (int i = 0; i < 4; ++i)
  {
    ExpectPoint(v.Normals(i), {0, 0, -1}, "front " + std::to_string(i));
    ExpectPoint(v.Normals(4 + i), {0, 0, 1}, "back " + std::to_string(i));
    ExpectPoint(v.Vertices(4 + i), v.Vertices(i), "back position " + std::to_string(i));
  }
}

TEST_F(Primitives, PlaneGridIndicesAndCounts)
{
  auto* plane = Make<TKarvonaPlane>();
  auto* def = static_cast<TMeshDef*>(plane->Def());
  const size_t events = FBuffers.Events.size();
  plane->SetSubdivisionsHeight(1);
  EXPECT_EQ(FBuffers.Events.size(), events) << "same value, no rebuild";
  plane->SetSubdivisionsWidth(2);
  ASSERT_EQ(Vertices(*plane).Length(), 12);
  // A side has (2 + 1) * (1 + 1) = 6 shared grid points, three to a row, so the first cell joins
  // 0, 1 with 3, 4 and the back starts at 6.
  EXPECT_EQ(IndicesOf(*def), (std::vector<uint32_t>{0, 1, 3, 3, 1, 4, 1, 2, 4, 4, 2, 5, 6, 9, 7, 9, 10, 7, 7, 10, 8,
                                                     10, 11, 8}));
  EXPECT_FLOAT_EQ(Vertices(*plane).TexCoord0(1).X, 0.5f);
  plane->SetSubdivisionsWidth(-5);
  EXPECT_EQ(plane->SubdivisionsWidth(), 1);
  EXPECT_EQ(Vertices(*plane).Length(), 8);
  EXPECT_TRUE(def->IsStatic());
}
} // namespace
