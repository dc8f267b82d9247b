/*
 * Checks the geometry a mesh computes from its buffers: normals, tangents, texture coordinates,
 * polygons, baked transforms and bounding boxes, and then the lookup and loading of nested meshes.
 * Most tests fill a small mesh by hand, run one calculation and compare the vertex buffer with
 * values that can be worked out on paper. The winding order runs through all of it, because face
 * normals and polygon normals point in opposite directions for the same three points. Results that
 * pass through a rotation or a normalisation are mostly compared with a tolerance, the others
 * exactly.
 */
#include "lib/definitions/Karvona.DefTypes.Mesh.h"

#include "DefTestSupport.h"
#include "MeshTestSupport.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Tangents and binormals can only be stored when the buffer has these elements, so tests that
// write or bake them use this format.
const TVertexFormats FullFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal, TVertexFormat::Tangent};

void ExpectNear(const TPoint3D& actual, const TPoint3D& expected, const std::string& what = "")
{
  EXPECT_NEAR(actual.X, expected.X, 1e-5f) << what;
  EXPECT_NEAR(actual.Y, expected.Y, 1e-5f) << what;
  EXPECT_NEAR(actual.Z, expected.Z, 1e-5f) << what;
}

std::vector<TPoint3D> Positions(const TVertexBuffer& buffer)
{
  std::vector<TPoint3D> result;
  for (int i = 0; i < buffer.Length(); ++i)
    result.push_back(buffer.Vertices(i));
  return result;
}

// An axis-aligned cube from lo to hi as a child-free mesh of 12 triangles.
std::unique_ptr<TMeshDef> Cube(const TPoint3D& lo, const TPoint3D& hi)
{
  auto mesh = std::make_unique<TMeshDef>();
  std::vector<TPoint3D> corners;
  // The bits of k choose the corner: 1 for X, 2 for Y, 4 for Z. Corner 0 is lo, corner 7 is hi,
  // and corner 5 is (hi.X, lo.Y, hi.Z). The index list and the pivot test rely on this numbering.
  for (int k = 0; k < 8; ++k)
    corners.emplace_back(k & 1 ? hi.X : lo.X, k & 2 ? hi.Y : lo.Y, k & 4 ? hi.Z : lo.Z);
  FillMesh(*mesh, corners, {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                            2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3});
  return mesh;
}
} // namespace

TEST(TMeshDefGeometry, FaceNormalsAndPolygonNormalsFaceOppositeWays)
{
  const TPoint3D a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  TMeshDef mesh;
  FillMesh(mesh, {a, b, c}, {0, 1, 2});
  // With the first argument true the face normals are also written to the vertices, which the
  // check on vertex 2 confirms.
  mesh.CalcFaceNormals(true, false);
  ASSERT_EQ(mesh.FaceNormals().size(), 1u);
  EXPECT_EQ(mesh.FaceNormals()[0], TPoint3D(0, 0, -1));
  EXPECT_EQ(mesh.GetVertexSource()->Normals(2), TPoint3D(0, 0, -1));
  // For a, b, c the cross product of b - a and c - a is (0, 0, 1). GetNormalVectorFromPoints
  // returns that, while CalcFaceNormals gives the reverse. AddPolygon follows the former, so
  // changing either sign turns one kind of mesh inside out against the other.
  EXPECT_EQ(TMeshDef::GetNormalVectorFromPoints(a, b, c), TPoint3D(0, 0, 1));

  TMeshDef polygon;
  polygon.AddPolygon(T3DPolygon{a, b, c});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(polygon.GetVertexSource()->Normals(i), TPoint3D(0, 0, 1));
}

TEST(TMeshDefGeometry, PolygonIsAFanOfOwnVertices)
{
  TMeshDef mesh;
  mesh.AddPolygon(TPolygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // Four points give the triangles 0, 1, 2 and 0, 2, 3. Corners are repeated and not shared, so n
  // points make (n - 2) * 3 vertices and the indices simply count up.
  EXPECT_EQ(Positions(*mesh.GetVertexSource()),
            (std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(IndicesOf(mesh), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));

  struct TCase
  {
    size_t Points, TexCoords, Normals;
    const char* Message;
  };
  // Empty texture coordinates or normals count as not given, so the 0 entries are not the cause of
  // a failure. Once given, their number must equal the number of points: 3 against 4, then 5
  // against 4.
  const TCase cases[] = {
    {2, 0, 0, "invalid polygon length - at least 3 vertices needed"},
    {4, 3, 0,
     "invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices"},
    {4, 4, 5, "invalid polygon normals length - number of normals not equal to number of vertices"},
  };
  for (const TCase& c : cases)
  {
    // The lengths have to be checked before anything is appended, because a refused polygon must
    // leave the earlier one as it was.
    const std::string before = mesh.ToJSON()->ToJSON();
    EXPECT_EQ(MessageOf([&] {
                mesh.AddPolygon(T3DPolygon(c.Points), TPolygon(c.TexCoords), T3DPolygon(c.Normals));
              }),
              c.Message);
    EXPECT_EQ(mesh.ToJSON()->ToJSON(), before);
  }
  EXPECT_EQ(MessageOf([&] { mesh.AddPolygon(TPolygon(2)); }), "invalid polygon length - at least 3 vertices needed");
}

TEST(TMeshDefGeometry, SphereTextureCoordinates)
{
  TVertexBuffer buffer({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
  buffer.SetVertices(0, {1, 1, 1});
  buffer.SetVertices(1, {3, 1, 1});
  buffer.SetVertices(2, {1, 5, 1});
  buffer.SetVertices(3, {9, 9, 9}); // outside the range
  const TBoundingBox box(0, 0, 0, 2, 2, 2);
  TMeshDef mesh;
  // The last two arguments are the first and last vertex, both included, so vertex 3 keeps its
  // zero coordinates. The box centre (1, 1, 1) maps to (0.5, 0.5). Points straight out along X and
  // Y reach 1 on that axis at distances of 2 and 4 alike, since only the direction from the centre
  // counts.
  mesh.CalcTextureCoordinates(&buffer, box, 0, 2);
  EXPECT_EQ(buffer.TexCoord0(0), TPointF(0.5f, 0.5f));
  EXPECT_EQ(buffer.TexCoord0(1), TPointF(1, 0.5f));
  EXPECT_EQ(buffer.TexCoord0(2), TPointF(0.5f, 1));
  EXPECT_EQ(buffer.TexCoord0(3), TPointF(0, 0));

  // Polygons map around the cached box of the first request.
  TMeshDef polygons;
  polygons.SetVertexFormat({TVertexFormat::Vertex, TVertexFormat::TexCoord0});
  polygons.AddPolygon(TPolygon{{0, 0}, {2, 0}, {2, 2}});
  EXPECT_EQ(polygons.GetBoundingBox(), TBoundingBox(0, 0, 0, 2, 2, 0));
  // The box from the first request has its centre at (1, 1, 0). Vertex 3, the first of this
  // polygon, lies at (5, 1, 0), straight along X from there, which gives (1, 0.5).
  polygons.AddPolygon(TPolygon{{5, 1}, {6, 1}, {6, 2}});
  EXPECT_EQ(polygons.GetBoundingBox(), TBoundingBox(0, 0, 0, 2, 2, 0)) << "later polygons leave the box";
  EXPECT_EQ(polygons.GetVertexSource()->TexCoord0(3), TPointF(1, 0.5f));
}

TEST(TMeshDefGeometry, SmoothNormalMethods)
{
  const TPoint3D up(0, 0, 1);
  // Two triangles meeting along the edge (0,0,0)-(1,0,0) with a fold.
  const std::vector<TPoint3D> shared = {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 1}};
  TMeshDef fastest;
  FillMesh(fastest, shared, {0, 2, 1, 0, 1, 3});
  // This method joins normals by vertex index. Vertices 0 and 1 belong to both triangles and get
  // the mean direction, while vertex 2 belongs to the first alone and keeps that face's normal.
  fastest.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0, false);
  const TPoint3D fold = (fastest.FaceNormals()[0] + fastest.FaceNormals()[1]).Normalize();
  ExpectNear(fastest.GetVertexSource()->Normals(0), fold);
  ExpectNear(fastest.GetVertexSource()->Normals(2), fastest.FaceNormals()[0]);

  TMeshDef welded;
  // The same two triangles, but with a separate vertex for each corner. Vertices 0 and 3 share a
  // place and no index, so they can only get the folded normal if the default method joins
  // vertices lying within the weld distance.
  FillMesh(welded, {{0, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, {0, 1, 2, 3, 4, 5});
  welded.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, false);
  ExpectNear(welded.GetVertexSource()->Normals(0), fold);
  ExpectNear(welded.GetVertexSource()->Normals(3), fold);

  // Vertex 0 is used by two coplanar triangles and one at 90 degrees.
  TMeshDef slowest;
  FillMesh(slowest, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {9, 9, 9}},
           {0, 2, 1, 0, 3, 2, 0, 1, 4});
  slowest.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0, false);
  const TPoint3D flat = slowest.FaceNormals()[0], wall = slowest.FaceNormals()[2];
  ExpectNear(flat, up);
  // Both flat triangles have the normal (0, 0, 1) and the wall has (0, 1, 0). Counting the flat
  // direction once gives (0, 0.707, 0.707); adding all three faces would lean towards flat, at
  // about (0, 0.447, 0.894).
  ExpectNear(slowest.GetVertexSource()->Normals(0), (flat + wall).Normalize(), "two directions, not three");
  EXPECT_EQ(slowest.GetVertexSource()->Normals(5), TPoint3D()) << "an unused vertex";
}

TEST(TMeshDefGeometry, SlowestQuantisesByTheWeldEpsilon)
{
  // Vertex 0: two coplanar triangles and one tilted by about 17 degrees.
  const std::vector<TPoint3D> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0.3f}};
  // Builds a new mesh for each weld value, so no result depends on normals left by an earlier run.
  const auto normalAt0 = [&](float weld) {
    TMeshDef mesh;
    FillMesh(mesh, positions, {0, 2, 1, 0, 3, 2, 0, 5, 4});
    mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, weld, false);
    return mesh.GetVertexSource()->Normals(0);
  };
  // Supplies the plain face normals of the same triangles, from which the expected sums below are
  // put together.
  TMeshDef faces;
  FillMesh(faces, positions, {0, 2, 1, 0, 3, 2, 0, 5, 4});
  faces.CalcFaceNormals(false, false);
  const TPoint3D flat = faces.FaceNormals()[0], tilted = faces.FaceNormals()[2];
  ExpectNear(normalAt0(0), (flat + tilted).Normalize(), "scale 10000 keeps the tilt apart");
  ExpectNear(normalAt0(1e-4f), normalAt0(0));
  // Directions are scaled by one over the weld distance and rounded to form groups. The tilted
  // normal is about (0, 0.287, 0.958), which at scale 1 rounds to (0, 0, 1) like the flat ones.
  // All three then fall into one group and add up as flat twice plus tilted. At scale 10000 the
  // tilt has a group of its own and the flat pair counts once. A weld of 0 acts like 0.0001.
  ExpectNear(normalAt0(1), (flat * 2 + tilted).Normalize(), "scale 1 merges it");
}

TEST(TMeshDefGeometry, TangentsAndBinormals)
{
  TVertexBuffer vertices(FullFormat, 3);
  const TPoint3D p[3] = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}};
  const TPointF t[3] = {{0, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i)
  {
    vertices.SetVertices(i, p[i]);
    vertices.SetTexCoord0(i, t[i]);
  }
  TIndexBuffer indices(3, TIndexFormat::UInt32);
  for (int i = 0; i < 3; ++i)
    indices.SetIndices(i, static_cast<uint32_t>(i));
  // The tangent is the change of position per unit of the first texture coordinate, the binormal
  // that per unit of the second. Going from 0 to 1 covers 2 along X and 4 along Y, and these
  // lengths are kept, so users of the vectors cannot expect unit length.
  TMeshDef::CalcTangentBinormals(&vertices, &indices);
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(vertices.Tangents(i), TPoint3D(2, 0, 0)) << "not normalised";
    EXPECT_EQ(vertices.BiNormals(i), TPoint3D(0, 4, 0));
  }

  // With equal texture coordinates at all corners there is no direction to derive and the divisor
  // would be 0. The result has to be zero vectors, which also overwrite the tangents of the first
  // run.
  for (int i = 0; i < 3; ++i)
    vertices.SetTexCoord0(i, {0.5f, 0.5f});
  TMeshDef::CalcTangentBinormals(&vertices, &indices);
  EXPECT_EQ(vertices.Tangents(0), TPoint3D());
  EXPECT_EQ(vertices.BiNormals(0), TPoint3D());

  TMeshData data; // positions, normals, texture set 0: no tangents
  data.VertexBuffer().Assign(vertices);
  // A buffer with no room for tangents is accepted without an exception, so callers need not look
  // at the format first.
  TVertexBuffer noTangents({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
  EXPECT_NO_THROW(TMeshDef::CalcTangentBinormals(&noTangents, &indices));
}

TEST(TMeshDefGeometry, TrianglesPastTheVerticesAreSkipped)
{
  TMeshDef mesh;
  // Index 7 is past the three vertices, which spoils the first triangle; the second is valid and
  // also uses vertices 0 and 1.
  FillMesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 7, 0, 2, 1}, FullFormat);
  mesh.GetVertexSource()->SetTexCoord0(1, {1, 0});
  mesh.GetVertexSource()->SetTexCoord0(2, {0, 1});
  mesh.CalcFaceNormals(true, false);
  // The skipped triangle keeps a zero entry, so face normals still line up with triangle numbers.
  // Leaving it out would shift every later face.
  EXPECT_EQ(mesh.FaceNormals(), (std::vector<TPoint3D>{{}, {0, 0, 1}}));
  for (auto method : {TMeshDefCalculateNormalMethod::cnmDefault, TMeshDefCalculateNormalMethod::cnmFastest,
                      TMeshDefCalculateNormalMethod::cnmSlowest})
  {
    // Vertex 0 belongs to both triangles, so its normal is exactly (0, 0, 1) only if the skipped
    // one adds nothing, whichever method is used.
    mesh.CalcSmoothNormals(method, 0.001f, false);
    EXPECT_EQ(mesh.GetVertexSource()->Normals(0), TPoint3D(0, 0, 1)) << static_cast<int>(method);
  }
  mesh.CalcTangentBinormals(false);
  EXPECT_EQ(mesh.GetVertexSource()->Tangents(0), TPoint3D(1, 0, 0));

  TMeshData data;
  data.VertexBuffer().Assign(*mesh.GetVertexSource());
  data.IndexBuffer().Assign(*mesh.GetIndexSource());
  // The variant working on mesh data gets the same index 7 and must not read past its vertices
  // either.
  EXPECT_NO_THROW(mesh.CalcTangentBinormals(data));
}

TEST(TMeshDefGeometry, ApplyTransformationMatrixToVertices)
{
  TMeshDef mesh;
  FillMesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, FullFormat);
  mesh.GetVertexSource()->SetNormals(1, {0, 0, 1});
  const TMatrix3D move = TMatrix3D::CreateTranslation({1, 2, 3});

  // With false only the local transform changes: the vertices stay where they are and the move
  // shows up in the matrix.
  mesh.ApplyTransformationMatrixToVertices(move, false);
  EXPECT_EQ(mesh.GetVertexSource()->Vertices(1), TPoint3D(1, 0, 0));
  EXPECT_EQ(mesh.Transform().m43, 3);

  // Clears the move left by the call above, which would otherwise be baked in together with the
  // next one.
  mesh.SetTransform(TMatrix3D());
  mesh.ApplyTransformationMatrixToVertices(move, true);
  EXPECT_EQ(Positions(*mesh.GetVertexSource()), (std::vector<TPoint3D>{{1, 2, 3}, {2, 2, 3}, {1, 3, 3}}))
    << "an all-zero local transform counts as the identity";
  // A translation moves positions but not directions, so the normal is unchanged. Afterwards the
  // local transform is the identity, because keeping the move there as well would apply it twice.
  EXPECT_EQ(mesh.GetVertexSource()->Normals(1), TPoint3D(0, 0, 1));
  EXPECT_EQ(mesh.Transform().M[3][0], 0);
  EXPECT_EQ(mesh.Transform().M[0][0], 1);
}

TEST(TMeshDefGeometry, BakedScaleKeepsNormalsPerpendicular)
{
  TMeshDef mesh;
  FillMesh(mesh, {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2}, FullFormat);
  // The points lie in the plane z = x + y, whose normal runs along (-1, -1, 1). Doubling Y moves
  // the third point to (0, 2, 1). Multiplying the normal by the same matrix gives (-1, -2, 1),
  // whose dot product with that edge is -3. The inverse transpose gives (-1, -0.5, 1) and a dot
  // product of 0.
  const TPoint3D normal = TMeshDef::GetNormalVectorFromPoints({0, 0, 0}, {1, 0, 1}, {0, 1, 1});
  for (int i = 0; i < 3; ++i)
  {
    mesh.GetVertexSource()->SetNormals(i, normal);
    mesh.GetVertexSource()->SetTangents(i, TPoint3D(1, 0, 1).Normalize());
  }
  // The raw pointer stays usable after AddMesh because the parent then owns the child and lives to
  // the end of the test.
  auto* child = new TMeshDef(&mesh);
  FillMesh(*child, {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2}, FullFormat);
  child->GetVertexSource()->SetNormals(0, normal);
  child->SetTransform(TMatrix3D::CreateRotationZ(0.5f));
  mesh.AddMesh(std::unique_ptr<TMeshDef>(child));

  // Baking reaches the child too: its vertices take its own rotation and then the parent's
  // scaling, and its local transform is reset.
  mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateScaling({1, 2, 1}), true);
  for (TMeshDef* m : {&mesh, child})
  {
    const TVertexBuffer& v = *m->GetVertexSource();
    const TPoint3D n = v.Normals(0);
    EXPECT_NEAR(n.Length(), 1, 1e-5f);
    EXPECT_NEAR(n.DotProduct(v.Vertices(1) - v.Vertices(0)), 0, 1e-5f);
    EXPECT_NEAR(n.DotProduct(v.Vertices(2) - v.Vertices(0)), 0, 1e-5f);
    EXPECT_EQ(m->Transform().M[0][1], 0) << "the local transform is baked in";
  }
  // Tangents lie in the surface, so they are multiplied by the matrix itself, unlike normals. This
  // one has no Y part, so the scaling leaves it as it was.
  ExpectNear(mesh.GetVertexSource()->Tangents(0), TPoint3D(1, 0, 1).Normalize(), "tangents take the matrix");
  // Points are row vectors multiplied from the left, so the left matrix acts first. Swapping the
  // two would scale before rotating and give a sheared result.
  const TMatrix3D childFirst = TMatrix3D::CreateRotationZ(0.5f) * TMatrix3D::CreateScaling({1, 2, 1});
  ExpectNear(child->GetVertexSource()->Vertices(1), TPoint3D(1, 0, 1) * childFirst,
             "the child's own transform first, then the parent's");
}

TEST(TMeshDefGeometry, MoveVerticesToPivotCentresTheCombinedBox)
{
  auto mesh = Cube({2, 2, 2}, {3, 3, 3});
  auto* child = Cube({3, 3, 3}, {4, 4, 4}).release();
  mesh->AddMesh(std::unique_ptr<TMeshDef>(child));
  // The cubes together span 2 to 4, so both are moved by the common centre (3, 3, 3): corner 2
  // goes to -1 and corner 4 to 1. Centring each cube by itself would lose their positions relative
  // to each other.
  mesh->MoveVerticesToPivot();
  EXPECT_EQ(mesh->GetVertexSource()->Vertices(0), TPoint3D(-1, -1, -1));
  EXPECT_EQ(child->GetVertexSource()->Vertices(7), TPoint3D(1, 1, 1));
}

TEST(TMeshDefGeometry, ApplyToMeshDefExchangesAxesOfTheCopy)
{
  TMeshDef source;
  FillMesh(source, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {0, 1, 2});
  source.VertexIndexMap().AddIndex(0, 0);
  TMeshDef target;
  // The target gets a map entry of its own, and BVH data is requested for it. Both describe the
  // old vertices, so the copy has to drop them.
  target.VertexIndexMap().AddIndex(3, 3);
  target.AcquireBVH();
  source.ApplyToMeshDef(&target, {TCopyVertexOption::ExchangeYZ});
  EXPECT_EQ(target.GetVertexSource()->Vertices(0), TPoint3D(1, 3, 2));
  EXPECT_EQ(source.GetVertexSource()->Vertices(0), TPoint3D(1, 2, 3));
  EXPECT_EQ(IndicesOf(target), IndicesOf(source));
  EXPECT_EQ(target.VertexIndexMap().Count(), 0);
  EXPECT_EQ(target.BVH(), nullptr);

  // The exchanges run one after another on a fresh copy of the source: (1, 2, 3) becomes (1, 3, 2)
  // by YZ, (3, 1, 2) by YX and (2, 1, 3) by XZ. Another order can give another result.
  source.ApplyToMeshDef(&target, {TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeYX,
                                  TCopyVertexOption::ExchangeXZ});
  EXPECT_EQ(target.GetVertexSource()->Vertices(0), TPoint3D(2, 1, 3));
}

TEST(TMeshDefGeometry, MeshDataExchange)
{
  TMeshDef mesh;
  FillMesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2},
           {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  TMeshData data;
  mesh.ApplyToMeshData(&data);
  EXPECT_EQ(data.IndexBuffer().Length(), 3);
  // The computed normal points to -Z for this winding, the same direction CalcFaceNormals gives.
  EXPECT_EQ(data.VertexBuffer().Normals(0), TPoint3D(0, 0, -1)) << "zero normals are computed";

  TMeshDef back;
  back.ApplyFromMeshData(data);
  EXPECT_EQ(back.GetBoundingBox(), TBoundingBox(0, 0, 0, 1, 1, 0));
  EXPECT_EQ(IndicesOf(back), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(TMeshDefTree, SubMeshesFromJSONAndLookup)
{
  // The first type name is unknown and falls back to a plain TMeshDef. The light is accepted into
  // the same list although it is not a mesh, which matters for the lookup below.
  const auto json = ParseObject(R"({"Id":"root","Meshes":[{"Type":"Nope","Id":"a"},
    {"Type":"Karvona.DefTypes.TVertexGroupDef","Id":"g"},{"Type":"Karvona.DefTypes.TLightDef","Id":"l"}]})");
  TMeshDef mesh;
  mesh.FromJSON(nullptr, *json);
  ASSERT_EQ(mesh.GetMeshes()->size(), 3u);
  EXPECT_EQ((*mesh.GetMeshes())[0]->ClassName(), "TMeshDef");
  EXPECT_EQ((*mesh.GetMeshes())[1]->ClassName(), "TVertexGroupDef");
  // A vertex group among the sub-meshes switches this on, and removing the only one at the end of
  // the test switches it off again.
  EXPECT_TRUE(mesh.RenderByVertexGroups());
  EXPECT_FALSE(mesh.ToJSON()->GetValue("Meshes")) << "written as children";

  EXPECT_EQ(mesh.FindMeshById("a", true)->Id(), "a");
  // The second argument decides whether a miss throws or returns null. When it throws, the message
  // tells an id that belongs to something other than a mesh from one that is not found at all.
  EXPECT_EQ(mesh.FindMeshById("l", false), nullptr);
  EXPECT_EQ(MessageOf([&] { mesh.FindMeshById("l", true); }), "transform with id \"l\" found, but not a mesh node");
  EXPECT_EQ(MessageOf([&] { mesh.FindMeshById("x", true); }), "transform with id \"x\" not found");

  mesh.RemoveMesh(mesh.FindMeshById("g", true));
  EXPECT_FALSE(mesh.RenderByVertexGroups());
}

TEST(TMeshDefTree, DeepMeshesAreRefusedLikeDeepChildren)
{
  // A tree built in code is not bounded by the parser; "Meshes" recurses
  // like "Children" and stops at the same depth, whichever key each level
  // uses.
  for (const char* key : {"Meshes", "Children"})
  {
    auto root = std::make_unique<TJSONObject>();
    TJSONObject* level = root.get();
    // Goes ten levels past the limit, so the refusal has to come from the loading of the
    // definitions.
    for (int i = 0; i < kJSONMaxDepth + 10; ++i)
    {
      auto child = std::make_unique<TJSONObject>();
      child->AddPair("Type", "Karvona.DefTypes.TMeshDef");
      // The address is taken before the object is moved into the array. It stays valid because the
      // root owns the whole chain, and the next round hangs its child on it.
      TJSONObject* next = child.get();
      auto children = std::make_unique<TJSONArray>();
      children->Add(std::move(child));
      // Even levels use "Meshes" and odd levels the key under test, so the first run has one key
      // throughout and the second alternates. A depth counter kept separately for each key would
      // miss the mixed chain.
      level->AddPair(i % 2 == 0 ? "Meshes" : key, std::move(children));
      level = next;
    }
    TMeshDef mesh;
    EXPECT_NE(MessageOf([&] { mesh.FromJSON(nullptr, *root); }).find("nested deeper than"), std::string::npos)
      << key;
  }
}
