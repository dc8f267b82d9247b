/*
 * Checks the triangle soup and the octree that answer ray and box queries on a mesh. Small meshes
 * are written into platform vertex and index buffers, the geometry reads its triangles from them
 * with the corners reversed, and a separate build step puts a tree of eight-way nodes over those
 * triangles. Ray answers from the tree are held against a plain scan, or against hits worked out
 * by hand. The node tests fill in boxes and triangle lists themselves, which fixes the visiting
 * order. Without a tree, rays miss while box queries fall back to the triangles.
 */
#include "lib/utils/Karvona.Utils.Geometry.BVH.h"

#include "platform/fmx/MeshData.h"
#include "tests/utils/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <random>

namespace
{

// Owns the two platform buffers that the geometry constructor takes by address. The tests keep it
// in a local for as long as they use the geometry built from it.
struct Buffers
{
  TVertexBuffer Vertices{{TVertexFormat::Vertex}};
  // Starts empty and is sized in the constructor. The 32-bit format matches the uint32_t input, so
  // no index is narrowed.
  TIndexBuffer Indices{0, TIndexFormat::UInt32};

  Buffers(const std::vector<TPoint3D>& points, const std::vector<uint32_t>& indices)
  {
    // The length has to be set before the elements are written, since the setters address existing
    // slots.
    Vertices.SetLength(static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
      Vertices.SetVertices(static_cast<int>(i), points[i]);
    Indices.SetLength(static_cast<int>(indices.size()));
    for (size_t i = 0; i < indices.size(); ++i)
      Indices.SetIndices(static_cast<int>(i), indices[i]);
  }
};

// Returns the geometry with its tree already built. It lives on the heap because the tree nodes
// point back at their geometry, so its address must stay the same when ownership passes to the
// caller.
std::unique_ptr<TBVHGeometry> Build(const Buffers& b, const TMatrix3D& local = TMatrix3D::Identity())
{
  auto geometry = std::make_unique<TBVHGeometry>(&b.Vertices, &b.Indices, local);
  AccelerateBVH(geometry.get());
  return geometry;
}

// A UV sphere of radius 1 whose triangles face outwards once the geometry
// reverses their corners.
Buffers Sphere(int rings, int segments)
{
  std::vector<TPoint3D> points;
  // Both loops include their end value, giving (rings + 1) × (segments + 1) points. The last
  // column repeats the first at phi = 2π, so at(r, s + 1) needs no wrap-around. The points of a
  // pole row coincide, which leaves one near-empty triangle per cell there.
  for (int r = 0; r <= rings; ++r)
  {
    const float theta = std::numbers::pi_v<float> * r / rings;
    for (int s = 0; s <= segments; ++s)
    {
      const float phi = 2 * std::numbers::pi_v<float> * s / segments;
      points.push_back({std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)});
    }
  }
  std::vector<uint32_t> indices;
  const auto at = [segments](int r, int s) { return static_cast<uint32_t>(r * (segments + 1) + s); };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s)
    {
      // Two triangles per cell: Sphere(12, 16) has 13 × 17 = 221 points and 12 × 16 × 2 = 384
      // triangles.
      indices.insert(indices.end(), {at(r, s), at(r + 1, s), at(r, s + 1)});
      indices.insert(indices.end(), {at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
    }
  return Buffers(points, indices);
}

// A flat grid in the plane Y = 0 facing +Y, n × n cells of size 1.
Buffers Grid(int n)
{
  std::vector<TPoint3D> points;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x)
      points.push_back({static_cast<float>(x), 0, static_cast<float>(z)});
  std::vector<uint32_t> indices;
  // Rows run along X, so one step in z skips n + 1 points. For n = 8, at(2, 3) is 3 × 9 + 2 = 29.
  const auto at = [n](int x, int z) { return static_cast<uint32_t>(z * (n + 1) + x); };
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x)
    {
      // As stored, the corners turn towards -Y: (1, 0, 0) × (0, 0, 1) = (0, -1, 0). The reversal
      // in the geometry makes the grid face +Y.
      indices.insert(indices.end(), {at(x, z), at(x + 1, z), at(x, z + 1)});
      indices.insert(indices.end(), {at(x + 1, z), at(x + 1, z + 1), at(x, z + 1)});
    }
  return Buffers(points, indices);
}

// Nearest hit over every triangle: what the tree must reproduce.
bool BruteForce(const TBVHGeometry& geometry, const TRaycastData& ray, TRaycastResult& best)
{
  // The flag is needed because bestDistance starts at 0, which no later hit could beat. The strict
  // comparison keeps the earlier triangle on a tie, and best stays untouched when nothing is hit.
  bool found = false;
  float bestDistance = 0;
  for (const TTriangle& t : geometry.Triangles)
  {
    TRaycastResult r;
    if (t.Raycast(ray, &r) && (!found || r.Point.Distance(ray.Start) < bestDistance))
    {
      best = r;
      bestDistance = r.Point.Distance(ray.Start);
      found = true;
    }
  }
  return found;
}

// Visits a node before its children and counts depth from the value passed for the root.
void ForEachNode(const TBVHNode& node, int depth, const std::function<void(const TBVHNode&, int)>& visit)
{
  visit(node, depth);
  for (const TBVHNode& child : node.Children)
    ForEachNode(child, depth + 1, visit);
}

} // namespace

TEST(BVHGeometry, CreatesTrianglesFromBuffers)
{
  // Corners in reverse index order, moved by the matrix.
  const Buffers one({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2, 3});
  const TBVHGeometry moved(&one.Vertices, &one.Indices, TMatrix3D::CreateTranslation({0, 0, 2}));
  ASSERT_EQ(moved.NumTriangles(), 1); // the fourth index makes no triangle
  EXPECT_TRUE(PointsNear(moved.Triangles[0].A, {0, 1, 2}));
  EXPECT_TRUE(PointsNear(moved.Triangles[0].B, {1, 0, 2}));
  EXPECT_TRUE(PointsNear(moved.Triangles[0].C, {0, 0, 2}));
  // Construction only collects triangles; the tree appears when AccelerateBVH is called.
  EXPECT_FALSE(moved.Accelerator);

  // A triangle with an index beyond the vertices is left out.
  const Buffers shifted({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 1, 2, 3, 2, 1, 0});
  // Of the triples (0, 1, 2), (1, 2, 3) and (2, 1, 0) the middle one names vertex 3 of 3 and is
  // dropped. The third then moves up to Triangles[1], and its last index, 0, supplies corner A.
  const TBVHGeometry kept(&shifted.Vertices, &shifted.Indices, TMatrix3D::Identity());
  ASSERT_EQ(kept.NumTriangles(), 2);
  EXPECT_TRUE(PointsNear(kept.Triangles[1].A, {0, 0, 0}));

  const Buffers two({{0, 0, 0}, {1, 0, 0}}, {0, 1});
  // Three ways to end up without triangles: no vertex buffer, no index buffer, and two indices
  // where a triangle takes three.
  TBVHGeometry empties[] = {
    {nullptr, &one.Indices, TMatrix3D::Identity()},
    {&one.Vertices, nullptr, TMatrix3D::Identity()},
    {&two.Vertices, &two.Indices, TMatrix3D::Identity()},
  };
  for (TBVHGeometry& g : empties)
  {
    EXPECT_EQ(g.NumTriangles(), 0);
    // Building over nothing must leave the accelerator empty, and both kinds of query must still
    // answer false instead of following a missing tree.
    AccelerateBVH(&g);
    EXPECT_FALSE(g.Accelerator);
    TRaycastResult res;
    EXPECT_FALSE(g.Raycast(Ray({0, 0, 1}, {0, 0, -1}), res));
    EXPECT_FALSE(g.IntersectsWith(TAABB::Create(10, 10, 10)));
  }
}

TEST(BVHGeometry, TreeShape)
{
  const Buffers sphere = Sphere(12, 16);
  const auto geometry = Build(sphere);
  const TBVHNode& root = *geometry->Accelerator;
  EXPECT_TRUE(PointsNear(root.Bounds.Min, {-1, -1, -1}, 0.05f));
  EXPECT_TRUE(PointsNear(root.Bounds.Max, {1, 1, 1}, 0.05f));
  EXPECT_FLOAT_EQ(root.Bounds.Min.Y, -1); // the poles are vertices
  EXPECT_FLOAT_EQ(root.Bounds.Max.Y, 1);

  int leaves = 0;
  // One flag per triangle, set by any leaf that lists it. A triangle that crosses an octant border
  // may be listed in several leaves.
  std::vector<bool> listed(geometry->Triangles.size());
  ForEachNode(root, 0, [&](const TBVHNode& node, int depth) {
    EXPECT_EQ(node.Geometry, geometry.get());
    if (!node.Children.empty())
    {
      // A failed ASSERT here returns from the lambda only, so the walk goes on with the next node.
      ASSERT_EQ(node.Children.size(), 8u);
      EXPECT_EQ(node.NumTriangles(), 0);
      // The octants tile their parent.
      float volume = 0;
      for (const TBVHNode& child : node.Children)
      {
        // The small inflation absorbs rounding where the parent box is halved.
        EXPECT_TRUE(node.Bounds.Inflate(1e-5f).Contains(child.Bounds));
        const TPoint3D size = child.Bounds.GetSize();
        volume += size.X * size.Y * size.Z;
      }
      const TPoint3D size = node.Bounds.GetSize();
      // Containment together with an equal total volume shows that the eight boxes neither leave
      // gaps nor overlap noticeably.
      EXPECT_NEAR(volume, size.X * size.Y * size.Z, 1e-4f);
      return;
    }
    ++leaves;
    if (node.NumTriangles() > 0)
    {
      // Leaves that hold triangles must sit at the full depth; an empty leaf may end higher up.
      EXPECT_EQ(depth, 3);
    }
    for (const int32_t index : node.Triangles)
    {
      EXPECT_TRUE(geometry->Triangles[index].IntersectsWith(node.Bounds));
      listed[index] = true;
    }
  });
  // Three levels of eight children give at most 8 × 8 × 8 = 512 leaves, and a branch that ends
  // early lowers the count.
  EXPECT_LE(leaves, 512);
  // A triangle missing from the leaves could not be found by a ray, so none may stay unlisted.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), false), 0);

  // The octants of the root, in their fixed order.
  EXPECT_TRUE(PointsNear(root.Children[0].Bounds.GetPosition(), {-0.5f, 0.5f, -0.5f}, 0.05f));
  // Children 0 to 3 are the upper half in Y and 4 to 7 the lower half; SplitAndClear below depends
  // on this. Halving a box from -1 to 1 puts the octant centres at ±0.5.
  EXPECT_TRUE(PointsNear(root.Children[5].Bounds.GetPosition(), {0.5f, -0.5f, -0.5f}, 0.05f));
  EXPECT_TRUE(PointsNear(root.Children[7].Bounds.GetPosition(), {0.5f, -0.5f, 0.5f}, 0.05f));

  // A second build leaves the tree alone.
  const TBVHNode* before = geometry->Accelerator.get();
  AccelerateBVH(geometry.get());
  // The unchanged address shows that nothing was rebuilt. To get a new tree the old one has to be
  // freed first, as BoxQueries does.
  EXPECT_EQ(geometry->Accelerator.get(), before);
}

TEST(BVHGeometry, RaycastMatchesEveryTriangleTest)
{
  const Buffers sphere = Sphere(24, 32);
  const auto geometry = Build(sphere);
  // The seed is fixed, but the distribution's algorithm and the evaluation order of the
  // constructor arguments are up to the implementation. The rays can therefore differ between
  // compilers, and the checks must not depend on particular ones.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-1.2f, 1.2f);
  int hits = 0;
  // Odd passes start at Z = 3, outside the sphere. Even passes start within ±0.36 on each axis, at
  // most 0.63 from the centre, so they see the triangles from behind and test that no back face is
  // reported.
  for (int i = 0; i < 400; ++i)
  {
    // From outside and from inside the sphere.
    const TPoint3D start = i % 2 ? TPoint3D(spread(random), spread(random), 3)
                                 : TPoint3D(spread(random), spread(random), spread(random)) * 0.3f;
    const TPoint3D target(spread(random), spread(random), spread(random));
    // With a unit direction T equals the distance from the start, the measure BruteForce compares.
    const TRaycastData ray = Ray(start, (target - start).Normalize());
    TRaycastResult expected, actual;
    const bool expectHit = BruteForce(*geometry, ray, expected);
    ASSERT_EQ(geometry->Raycast(ray, actual), expectHit) << i;
    // On a miss the result describes the box test, so there is nothing to compare with the scan.
    if (!expectHit)
      continue;
    ++hits;
    EXPECT_TRUE(actual.Hit);
    // The normal is left out: on a shared edge two triangles are equally near, and the tree may
    // settle on the other one.
    EXPECT_TRUE(PointsNear(actual.Point, expected.Point, 1e-5f)) << i;
    EXPECT_NEAR(actual.T, expected.T, 1e-5f) << i;
  }
  // Keeps the loop from passing with hardly any hits. They come from the 200 outside starts, so
  // more than half of those must strike the sphere.
  EXPECT_GT(hits, 100);
}

TEST(BVHGeometry, OneTriangleIsHitOnItsFrontFaceOnly)
{
  // Indices 0, 1, 2 become the corners (v2, v1, v0): the front faces -Z.
  const Buffers one({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  const auto geometry = Build(one);
  const TBVHNode& root = *geometry->Accelerator;
  EXPECT_TRUE(PointsNear(root.Bounds.Min, {0, 0, 0}));
  EXPECT_TRUE(PointsNear(root.Bounds.Max, {1, 1, 0}));

  TRaycastResult res;
  ASSERT_TRUE(geometry->Raycast(Ray({0.2f, 0.2f, -1}, {0, 0, 1}), res));
  EXPECT_TRUE(res.Hit);
  EXPECT_TRUE(PointsNear(res.Point, {0.2f, 0.2f, 0}));
  EXPECT_TRUE(PointsNear(res.Normal, {0, 0, -1}));
  // The same spot approached from behind. The result still holds the earlier hit, so this also
  // shows that a miss clears Hit.
  EXPECT_FALSE(geometry->Raycast(Ray({0.2f, 0.2f, 1}, {0, 0, -1}), res));
  EXPECT_FALSE(res.Hit);
}

TEST(BVHGeometry, FlatMeshIsHit)
{
  const Buffers grid = Grid(8);
  const auto geometry = Build(grid);
  // Splitting a box of zero height gives octants of zero height too, and the ray test must still
  // let rays into them.
  EXPECT_FLOAT_EQ(geometry->Accelerator->Bounds.GetSize().Y, 0);
  // The steps of 0.9 and 1.3 differ from the cell size of 1, so the hits fall at changing places
  // within the cells.
  for (float x = 0.3f; x < 8; x += 0.9f)
    for (float z = 0.1f; z < 8; z += 1.3f)
    {
      TRaycastResult res;
      ASSERT_TRUE(geometry->Raycast(Ray({x, 2, z}, {0, -1, 0}), res)) << x << "," << z;
      EXPECT_TRUE(PointsNear(res.Point, {x, 0, z}));
      EXPECT_TRUE(PointsNear(res.Normal, {0, 1, 0}));
      // Obliquely, too.
      ASSERT_TRUE(geometry->Raycast(Ray({x - 1, 1, z - 0.5f}, {1, -1, 0.5f}), res)) << x << "," << z;
      // The direction is not of unit length, and the ray reaches the plane at t = 1: (x - 1, 1, z
      // - 0.5) + (1, -1, 0.5) = (x, 0, z).
      EXPECT_TRUE(PointsNear(res.Point, {x, 0, z}, 1e-4f));
    }
}

TEST(BVHGeometry, MissesReportTheBoxTest)
{
  // Two triangles facing +Z with a gap between them along X.
  const Buffers pair({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {3, 0, 0}}, {0, 1, 2, 3, 4, 5});
  const auto geometry = Build(pair);
  TRaycastResult res;

  // Between the triangles: no hit, but the point where the root box is entered.
  EXPECT_FALSE(geometry->Raycast(Ray({1.5f, 0.8f, 5}, {0, 0, -1}), res));
  EXPECT_FALSE(res.Hit);
  // Point and T are filled in although nothing was hit, so a caller has to look at Hit before
  // using them.
  EXPECT_TRUE(PointsNear(res.Point, {1.5f, 0.8f, 0}));
  EXPECT_FLOAT_EQ(res.T, 5);

  // Beside the root box.
  EXPECT_FALSE(geometry->Raycast(Ray({10, 0, 5}, {0, 0, -1}), res));
  EXPECT_FALSE(res.Hit);
  // -1 marks a ray that misses the root box, as opposed to the 5 above for one that enters it.
  EXPECT_FLOAT_EQ(res.T, -1);
}

TEST(BVHGeometry, NearestHitInFrontOfTheStart)
{
  // Three stacked triangles facing +Z at Z = 0, 1 and 2.
  std::vector<TPoint3D> points;
  std::vector<uint32_t> indices;
  for (int z = 0; z < 3; ++z)
  {
    // Taken before the insertion, so the layers start at vertices 0, 3 and 6.
    const uint32_t base = static_cast<uint32_t>(points.size());
    points.insert(points.end(), {{0, 0, float(z)}, {0, 4, float(z)}, {4, 0, float(z)}});
    indices.insert(indices.end(), {base, base + 1, base + 2});
  }
  const Buffers stack(points, indices);
  const auto geometry = Build(stack);
  struct Case
  {
    float startZ;
    bool hits;
    float hitZ;
  };
  // Triangles behind the start do not count: from Z = 1.5 the layer at 2 is behind, so the ray
  // stops at 1. From -0.5 all three layers are behind.
  const Case cases[] = {{5, true, 2}, {1.5f, true, 1}, {0.5f, true, 0}, {-0.5f, false, 0}};
  for (const Case& c : cases)
  {
    TRaycastResult res;
    ASSERT_EQ(geometry->Raycast(Ray({1, 1, c.startZ}, {0, 0, -1}), res), c.hits) << c.startZ;
    if (c.hits)
    {
      EXPECT_TRUE(PointsNear(res.Point, {1, 1, c.hitZ})) << c.startZ;
    }
  }
}

TEST(BVHNode, EqualDistancesGoToTheFirstFound)
{
  // Two triangles, facing +Z and +X, both hit at (1.25, 1.25, 0) at t = 1.
  TBVHGeometry geometry;
  // Triangles set directly are not reversed, so the corner order given here decides the facing.
  // The coordinates are multiples of 0.25, which float holds exactly, so the inputs add no
  // rounding that could break the tie.
  geometry.Triangles = {TTriangle::Create({4, 0, 0}, {0, 4, 0}, {0, 0, 0}),
                        TTriangle::Create({1.25f, 0, -1.25f}, {1.25f, 4, -1.25f}, {1.25f, 0, 3})};
  const TRaycastData ray = Ray({2.25f, 1.25f, 1}, {-1, 0, -1});
  struct Case
  {
    std::vector<int32_t> child3, child6;
    TPoint3D normal;
  };
  const Case cases[] = {
    {{0, 1}, {}, {0, 0, 1}},
    {{1, 0}, {}, {1, 0, 0}}, // leaf order, not triangle index
    {{1}, {0}, {1, 0, 0}},   // child order
    {{0}, {1}, {0, 0, 1}},
  };
  for (const Case& c : cases)
  {
    TBVHNode root(&geometry);
    root.Bounds = TAABB::FromMinMax({0, 0, -1.25f}, {4, 4, 3});
    // All eight children share the root's box, so the ray enters them at the same distance and the
    // boxes cannot influence which triangle wins.
    for (int k = 0; k < 8; ++k)
      root.Children.emplace_back(&geometry).Bounds = root.Bounds;
    root.Children[3].Triangles = c.child3;
    root.Children[6].Triangles = c.child6;
    TRaycastResult res;
    ASSERT_TRUE(root.Raycast(ray, res));
    EXPECT_TRUE(PointsNear(res.Point, {1.25f, 1.25f, 0}));
    // Both candidates give the same point, so the normal alone tells which triangle was taken.
    EXPECT_TRUE(PointsNear(res.Normal, c.normal));
  }
}

TEST(BVHGeometry, BoxQueries)
{
  const Buffers grid = Grid(8);
  const auto geometry = Build(grid);
  // Both boxes cover the same spot inside one grid cell. The first straddles the plane Y = 0, the
  // second starts half a unit above it.
  const TAABB touching = TAABB::FromMinMax({2.2f, -0.1f, 3.2f}, {2.4f, 0.1f, 3.4f});
  const TAABB above = TAABB::FromMinMax({2.2f, 0.5f, 3.2f}, {2.4f, 1, 3.4f});

  const TBVHNode* node = nullptr;
  ASSERT_TRUE(geometry->IntersectsWith(touching, node));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->Children.empty());
  EXPECT_TRUE(AABBOverlap(node->Bounds, touching));
  EXPECT_TRUE(geometry->IntersectsWith(touching));
  EXPECT_FALSE(geometry->IntersectsWith(above, node));
  // A failed query also clears the node left over from the successful one.
  EXPECT_EQ(node, nullptr);

  // Without the tree: no ray hits, but box queries scan every triangle.
  FreeBVHNode(geometry->Accelerator);
  EXPECT_FALSE(geometry->Accelerator);
  // Filled with non-zero values so that the reset shows. Without a tree T becomes 0, not the -1 of
  // a missed root box.
  TRaycastResult res{1, {1, 1, 1}, true, {1, 1, 1}};
  EXPECT_FALSE(geometry->Raycast(Ray({2, 2, 3}, {0, -1, 0}), res));
  EXPECT_FALSE(res.Hit);
  EXPECT_FLOAT_EQ(res.T, 0);
  EXPECT_TRUE(PointsNear(res.Point, {}));
  EXPECT_TRUE(PointsNear(res.Normal, {}));
  // Its address serves as a non-null starting value. The scan finds an overlap but has no node to
  // name, so the query can return true with a null node.
  const TBVHNode stale;
  node = &stale;
  EXPECT_TRUE(geometry->IntersectsWith(touching, node));
  EXPECT_EQ(node, nullptr);
  EXPECT_FALSE(geometry->IntersectsWith(above));
  EXPECT_EQ(geometry->NumTriangles(), 128); // the triangles stay

  AccelerateBVH(geometry.get());
  // The same ray missed above while there was no tree.
  EXPECT_TRUE(geometry->Raycast(Ray({2, 2, 3}, {0, -1, 0}), res));
}

TEST(BVHNode, BoxOnlyDescentFollowsTheFirstOverlappingChild)
{
  // Hand-made nodes: eight children side by side along X; children 2 and 5
  // overlap the query box and each has one child that does too.
  const TAABB query = TAABB::FromMinMax({2.5f, 0, 0}, {5.5f, 1, 1});
  const auto cell = [](float x) { return TAABB::FromMinMax({x, 0, 0}, {x + 0.5f, 1, 1}); };
  TBVHNode root;
  root.Bounds = TAABB::FromMinMax({0, 0, 0}, {8, 1, 1});
  for (int k = 0; k < 8; ++k)
  {
    TBVHNode& child = root.Children.emplace_back();
    // Child 2 spans 2.25 to 2.75 and child 5 spans 5.25 to 5.75, so both reach into the query
    // range 2.5 to 5.5. Children 0 and 1 end at or before 1.5, and the rest start at 13 or beyond.
    child.Bounds = k == 2 || k == 5 ? cell(float(k) + 0.25f) : cell(k < 2 ? float(k) : 10 + float(k));
    // Grandchild 3 takes over its parent's box; the other seven lie at -10, away from the query.
    for (int j = 0; j < 8; ++j)
      child.Children.emplace_back().Bounds = j == 3 ? child.Bounds : cell(-10);
  }

  const TBVHNode* found = nullptr;
  ASSERT_TRUE(root.IntersectsWith(query, found));
  // Child 5 would match as well, but child 2 comes first in order.
  EXPECT_EQ(found, &root.Children[2].Children[3]);

  // No backtracking: when child 2's children miss, child 2 itself is the answer.
  for (TBVHNode& grandchild : root.Children[2].Children)
    grandchild.Bounds = cell(-10);
  ASSERT_TRUE(root.IntersectsWith(query, found));
  EXPECT_EQ(found, &root.Children[2]);

  EXPECT_FALSE(root.IntersectsWith(TAABB::FromMinMax({20, 5, 5}, {21, 6, 6}), found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(root.IntersectsWith(query));
}

TEST(BVHNode, SplitAndClear)
{
  const Buffers grid = Grid(4);
  TBVHGeometry geometry(&grid.Vertices, &grid.Indices, TMatrix3D::Identity());
  TBVHNode node(&geometry);
  // The split works on the node's own box and list, so both are filled in by hand before the call.
  node.Bounds = TAABB::FromMinMax({0, 0, 0}, {4, 0, 4});
  for (int32_t i = 0; i < geometry.NumTriangles(); ++i)
    node.Triangles.push_back(i);

  // A depth of 1 or less leaves the node as it is.
  for (const int depth : {1, 0, -3})
  {
    SplitBVHNode(&node, geometry, depth);
    EXPECT_TRUE(node.Children.empty());
    EXPECT_EQ(node.NumTriangles(), 32);
  }
  // The depth counts the node's own level: 2 means the node plus one level of children, which
  // receive the triangles and stay leaves.
  SplitBVHNode(&node, geometry, 2);
  ASSERT_EQ(node.Children.size(), 8u);
  EXPECT_EQ(node.NumTriangles(), 0);
  for (const TBVHNode& child : node.Children)
    EXPECT_TRUE(child.Children.empty());
  // Flat along Y: the four upper octants together cover every triangle.
  int listed = 0;
  for (int k = 0; k < 4; ++k)
    listed += node.Children[k].NumTriangles();
  // The sum may exceed 32 because a triangle touching several octants is listed in each of them.
  EXPECT_GE(listed, 32);

  ClearBVHNode(node);
  EXPECT_TRUE(node.Children.empty());
  EXPECT_EQ(node.NumTriangles(), 0);
}

TEST(BVHGeometry, ToMeshDataDrawsTheSoup)
{
  const Buffers pair({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2, 2, 1, 3});
  const TBVHGeometry geometry(&pair.Vertices, &pair.Indices, TMatrix3D::Identity());
  const std::unique_ptr<TMeshData> mesh = geometry.ToMeshData();
  // The two triangles share an edge, yet the mesh gets 2 × 3 = 6 vertices: corners are written out
  // per triangle, not shared.
  ASSERT_EQ(mesh->VertexBuffer().Length(), 6);
  ASSERT_EQ(mesh->IndexBuffer().Length(), 6);
  for (int i = 0; i < 6; ++i)
  {
    // Vertex i belongs to triangle i / 3 and corner i % 3, so vertex 4 is corner 1 of triangle 1.
    const TTriangle& t = geometry.Triangles[i / 3];
    EXPECT_TRUE(PointsNear(mesh->VertexBuffer().Vertices(i), t.Points(i % 3)));
    EXPECT_EQ(mesh->IndexBuffer().Indices(i), static_cast<uint32_t>(i));
  }
}
