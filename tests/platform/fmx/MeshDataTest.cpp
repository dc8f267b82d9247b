/*
 * Checks the geometry work of TMeshData on small hand-made triangles: face and smooth normals, ray
 * casts, bounding boxes, copying and a vertex buffer lent by another mesh. Fill writes positions
 * and indices into the two buffers, and the mesh methods then read them in groups of three
 * indices. The expected normals rest on the winding used here: for corners a, b, c the normal is
 * (c - a) x (b - a), so reversing the index order flips it.
 */
#include "platform/fmx/MeshData.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace
{
void Fill(TMeshData& mesh, std::initializer_list<TPoint3D> positions, std::initializer_list<uint32_t> indices)
{
  // The length comes first, since the setters below write to slots that must already exist.
  mesh.VertexBuffer().SetLength(static_cast<int>(positions.size()));
  int i = 0;
  for (const TPoint3D& p : positions)
    mesh.VertexBuffer().SetVertices(i++, p);
  mesh.IndexBuffer().SetLength(static_cast<int>(indices.size()));
  i = 0;
  for (uint32_t index : indices)
    mesh.IndexBuffer().SetIndices(i++, index);
}
} // namespace

TEST(MeshData, FaceNormalsFollowTheTriangleOrientation)
{
  TMeshData mesh;
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  // True asks for unit length. The edges (0, 1, 0) and (1, 0, 0) give (0, 0, -1), pointing down
  // for corners that run anticlockwise seen from above.
  mesh.CalcFaceNormals(true);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(mesh.VertexBuffer().Normals(i) == TPoint3D(0, 0, -1)) << i;

  // Without normalising the cross product is written as it is.
  Fill(mesh, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {0, 1, 2});
  mesh.CalcFaceNormals(false);
  // (0, 2, 0) x (2, 0, 0) has z = 0 * 0 - 2 * 2 = -4, twice the triangle's area of 2.
  EXPECT_TRUE(mesh.VertexBuffer().Normals(0) == TPoint3D(0, 0, -4));
}

TEST(MeshData, SharedCornersTakeTheLastTriangleAndPartialTrianglesAreIgnored)
{
  TMeshData mesh;
  // Triangle 0 lies in z = 0, triangle 1 in x = 0; they share vertex 0. The
  // trailing two indices make no triangle.
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}}, {0, 1, 2, 0, 2, 3, 4, 4});
  mesh.CalcFaceNormals();
  EXPECT_TRUE(mesh.VertexBuffer().Normals(1) == TPoint3D(0, 0, -1));
  // Vertex 0 got (0, 0, -1) from triangle 0 first; triangle 1 then overwrote it with (0, 0, 1) x
  // (0, 1, 0) = (-1, 0, 0). Nothing is averaged.
  EXPECT_TRUE(mesh.VertexBuffer().Normals(0) == TPoint3D(-1, 0, 0));
  EXPECT_TRUE(mesh.VertexBuffer().Normals(3) == TPoint3D(-1, 0, 0));
  // Only the leftover indices name vertex 4, so its normal stays zero.
  EXPECT_TRUE(mesh.VertexBuffer().Normals(4) == TPoint3D());
}

TEST(MeshData, IndicesOutsideTheVerticesRaise)
{
  TMeshData mesh;
  // Three vertices allow indices 0 to 2, so 3 is the smallest one out of range.
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3});
  EXPECT_THROW(mesh.CalcFaceNormals(), EArgumentOutOfRangeException);
  TPoint3D hit;
  EXPECT_THROW(mesh.RayCastIntersect({0.2f, 0.2f, 5}, {0, 0, -1}, hit), EArgumentOutOfRangeException);
}

TEST(MeshData, RayCastFindsTheNearestHitOnEitherFace)
{
  TMeshData mesh;
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  TPoint3D hit(9, 9, 9);
  ASSERT_TRUE(mesh.RayCastIntersect({0.2f, 0.2f, 5}, {0, 0, -1}, hit));
  EXPECT_TRUE(hit == TPoint3D(0.2f, 0.2f, 0));
  // From below, towards the back face.
  ASSERT_TRUE(mesh.RayCastIntersect({0.2f, 0.2f, -5}, {0, 0, 2}, hit));
  // The direction has length 2 here, yet the hit is the same point: it does not depend on how long
  // the direction is.
  EXPECT_TRUE(hit == TPoint3D(0.2f, 0.2f, 0));

  // Two triangles on the ray, at z = 2 and z = 0: the nearer one wins
  // whichever comes first, and one behind the ray's start is not hit.
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {3, 4, 5, 0, 1, 2});
  ASSERT_TRUE(mesh.RayCastIntersect({0.2f, 0.2f, 5}, {0, 0, -1}, hit));
  EXPECT_TRUE(hit == TPoint3D(0.2f, 0.2f, 2));
  // From below, the triangle listed second is the nearer one, so returning the first hit found
  // would give z = 2.
  ASSERT_TRUE(mesh.RayCastIntersect({0.2f, 0.2f, -5}, {0, 0, 1}, hit));
  EXPECT_TRUE(hit == TPoint3D(0.2f, 0.2f, 0));
  // Starts between the two and looks up: z = 0 is closer to the start's side of the list but lies
  // behind it.
  ASSERT_TRUE(mesh.RayCastIntersect({0.2f, 0.2f, 1}, {0, 0, 1}, hit));
  EXPECT_TRUE(hit == TPoint3D(0.2f, 0.2f, 2));
}

TEST(MeshData, RayCastMisses)
{
  TMeshData mesh;
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  struct Case
  {
    TPoint3D pos, dir;
  };
  // The first ray meets the plane at x + y = 1.6, beyond the slanted edge where x + y = 1.
  const Case misses[] = {
    {{0.8f, 0.8f, 5}, {0, 0, -1}}, // beside the triangle
    {{0.2f, 0.2f, 5}, {0, 0, 1}},  // pointing away
    {{-1, 0.2f, 0}, {1, 0, 0}},    // in the triangle's plane
  };
  for (const Case& c : misses)
  {
    TPoint3D hit(9, 9, 9);
    EXPECT_FALSE(mesh.RayCastIntersect(c.pos, c.dir, hit));
    // A miss must leave the caller's point as it was, here the 9s it was given.
    EXPECT_TRUE(hit == TPoint3D(9, 9, 9));
  }
  TMeshData empty;
  TPoint3D hit;
  EXPECT_FALSE(empty.RayCastIntersect({0, 0, 5}, {0, 0, -1}, hit));
}

TEST(MeshData, BoundingBoxSpansTheVertices)
{
  TMeshData mesh;
  EXPECT_EQ(mesh.BoundingBox(), TBoundingBox());
  // No indices are needed, because the box is taken from the vertices alone.
  Fill(mesh, {{1, 5, -2}, {3, 0, -4}, {2, 2, 2}}, {});
  // Lows and highs are found for each axis apart, so no single vertex has to sit at a corner: x
  // runs 1 to 3, y 0 to 5 and z -4 to 2.
  EXPECT_EQ(mesh.BoundingBox(), TBoundingBox(1, 0, -4, 3, 5, 2));
}

TEST(MeshData, AssignCopiesAndClearEmpties)
{
  TMeshData source;
  // The format is given before Fill, because assigning a buffer replaces the whole of it, vertices
  // included.
  source.VertexBuffer().Assign(TVertexBuffer({TVertexFormat::Vertex, TVertexFormat::Tangent}));
  Fill(source, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  TMeshData copy;
  copy.Assign(source);
  EXPECT_EQ(copy.VertexBuffer().Format(), source.VertexBuffer().Format());
  EXPECT_EQ(copy.IndexBuffer().Length(), 3);
  EXPECT_TRUE(copy.VertexBuffer().Vertices(1) == TPoint3D(1, 0, 0));

  // Emptying keeps the vertex format, and the source keeps its 3 vertices, so the two meshes share
  // no storage.
  copy.Clear();
  EXPECT_EQ(copy.VertexBuffer().Length(), 0);
  EXPECT_EQ(copy.IndexBuffer().Length(), 0);
  EXPECT_EQ(copy.VertexBuffer().Format(), source.VertexBuffer().Format());
  EXPECT_EQ(source.VertexBuffer().Length(), 3);
}

TEST(MeshData, IndicesAreThirtyTwoBit)
{
  TMeshData mesh;
  mesh.IndexBuffer().SetLength(1);
  // Past the 16-bit limit of 65535; stored in 16 bits it would come back as 4464.
  mesh.IndexBuffer().SetIndices(0, 70000);
  EXPECT_EQ(mesh.IndexBuffer().Indices(0), 70000u);
}

TEST(MeshData, SmoothNormalsJoinTheFacesAroundAVertexByMethod)
{
  // Two triangles folded along the edge 1-2; vertex 4 sits where vertex 1
  // does but belongs to no triangle of vertex 1's index.
  TMeshData mesh;
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 0, 0}}, {0, 1, 2, 4, 3, 2});
  const TPoint3D first(0, 0, -1);
  // The second face's normal, worked out apart from the mesh: (0, 1, 1) x (1, 0, 1) = (1, 1, -1)
  // before it is normalised.
  const TPoint3D second = (TPoint3D(1, 1, 1) - TPoint3D(1, 0, 0)).CrossProduct(TPoint3D(1, 1, 1) - TPoint3D(0, 1, 0)).Normalize();
  const TPoint3D both = (first + second).Normalize();

  // This method joins faces by index only. Vertex 2 is in both triangles and gets the mean
  // direction, while vertex 1 ignores vertex 4 although both sit at the same point.
  mesh.CalcSmoothNormals(TCalculateNormalMethod::Fastest);
  EXPECT_NEAR(mesh.VertexBuffer().Normals(1).Distance(first), 0, 1e-6f);
  EXPECT_NEAR(mesh.VertexBuffer().Normals(2).Distance(both), 0, 1e-6f);

  // Welding by distance joins vertices 1 and 4.
  mesh.CalcSmoothNormals(TCalculateNormalMethod::Default, 0.001f);
  EXPECT_NEAR(mesh.VertexBuffer().Normals(1).Distance(both), 0, 1e-6f);
  EXPECT_NEAR(mesh.VertexBuffer().Normals(4).Distance(both), 0, 1e-6f);

  // One vote per direction: a face met twice at a vertex counts once.
  Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {0, 1, 2, 0, 1, 2, 1, 3, 2});
  // Triangle 0 is listed twice. Plain summing would give 2 * first + second, leaning towards the
  // first face; the expected result is still first + second, normalised.
  mesh.CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
  EXPECT_NEAR(mesh.VertexBuffer().Normals(2).Distance(both), 0, 1e-6f);
}

TEST(MeshData, ABorrowedVertexBufferIsDrawnMeasuredAndEditedUntilTheBorrowEnds)
{
  TMeshData lender;
  Fill(lender, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {0, 1, 2});
  TMeshData borrower;
  Fill(borrower, {{0, 0, 0}}, {});
  borrower.IndexBuffer().SetLength(3);
  // Indices 2, 1, 0: the lender's triangle wound the other way, so that the normals show whose
  // indices were used.
  for (int i = 0; i < 3; ++i)
    borrower.IndexBuffer().SetIndices(i, static_cast<uint32_t>(2 - i));

  // The lender's buffer is used in place, not copied, so the lender has to live until the borrow
  // ends.
  borrower.ShareVertexBuffer(&lender.VertexBuffer());
  EXPECT_TRUE(borrower.SharesVertexBuffer());
  EXPECT_EQ(borrower.BoundingBox(), TBoundingBox(0, 0, 0, 2, 2, 0));
  TPoint3D hit;
  EXPECT_TRUE(borrower.RayCastIntersect({0.5f, 0.5f, 1}, {0, 0, -1}, hit));
  borrower.CalcFaceNormals();
  EXPECT_TRUE(lender.VertexBuffer().Normals(0) == TPoint3D(0, 0, 1)); // the borrower's winding
  borrower.Clear();
  EXPECT_EQ(lender.VertexBuffer().Length(), 3); // never the lender's

  borrower.ShareVertexBuffer(nullptr);
  // The vertex the borrower had before the borrow does not come back.
  EXPECT_EQ(borrower.VertexBuffer().Length(), 0);
  EXPECT_FALSE(borrower.SharesVertexBuffer());
}
