/*
 * Pins down the basic geometry types: axis-aligned and oriented boxes, segments, planes, ray data
 * and the platform bounding box. Most tests run a small table of cases through one operation, with
 * expected values that can be worked out by hand, including touching, parallel, inverted and
 * zero-length input. Results that callers pass in are often filled with other values first, so
 * that a miss which leaves them alone is noticed. The last test calls methods with references into
 * their own target and compares the outcome with that for an equal copy.
 */
#include "lib/utils/Karvona.Utils.Geometry.h"
#include "lib/utils/Karvona.Utils.Geometry.Triangle.h"
#include "lib/utils/Karvona.Utils.Matrices.h"

#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "tests/utils/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <string>

namespace
{

// Centred on the origin with edge length 1, so its faces lie at ±0.5; the expected values below
// are derived from that.
const TAABB UnitBox = TAABB::FromMinMax({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
// A float cannot hold π / 2 exactly, so rotations by it leave tiny remainders and their results
// are compared with a tolerance.
constexpr float HalfPi = std::numbers::pi_v<float> / 2;

} // namespace

TEST(Geometry, CompareFloatsIsAbsoluteNearZeroAndRelativeAbove)
{
  struct Case
  {
    float a, b;
    bool same;
  };
  // Near zero a gap of 1e-9 passes and 1e-7 does not. At 1e6 neighbouring floats are 0.0625 apart,
  // so the last pair of that row differs by the smallest possible step and still counts as
  // different.
  const Case cases[] = {
    {0, 0, true},          {0, 1e-9f, true},        {0, 1e-7f, false},
    {1e6f, 1e6f, true},    {1e6f, 1e6f + 0.0625f, false},
    {-3, -3, true},        {1, -1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareFloats(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(RaycastData, SetKeepsImpactTimeAndNormal)
{
  TRaycastData ray;
  ray.Toi = 2;
  ray.Normal = {0, 1, 0};
  // Set replaces start, direction and T, but leaves Toi and Normal as they were.
  ray.Set({1, 0, 0}, {0, 0, 3}, 10);
  EXPECT_FLOAT_EQ(ray.T, 10);
  EXPECT_TRUE(PointsNear(ray.Normal, {0, 1, 0}));
  // The impact point is taken at Toi, not at T: (1, 0, 0) + 2 × (0, 0, 3) = (1, 0, 6).
  EXPECT_TRUE(PointsNear(ray.GetImpactPoint(), {1, 0, 6}));
}

TEST(AABB, ConstructorsAndMeasures)
{
  const TAABB box = TAABB::Create(2, 4, 6);
  EXPECT_TRUE(PointsNear(box.Min, {-1, -2, -3}));
  EXPECT_TRUE(PointsNear(box.Max, {1, 2, 3}));
  // 2 × (2 × 4 + 4 × 6 + 2 × 6) = 88.
  EXPECT_FLOAT_EQ(box.SurfaceArea(), 88);
  EXPECT_TRUE(PointsNear(box.GetSize(), {2, 4, 6}));
  EXPECT_TRUE(PointsNear(box.GetExtent(), {1, 2, 3}));
  EXPECT_TRUE(PointsNear(box.GetPosition(), {0, 0, 0}));

  // The third argument shifts the origin, so Min is (1, 1, 1) + (0, 0, -1) = (1, 1, 0), and Max is
  // Min plus the size (2, 3, 4).
  const TAABB offset = TAABB::CreateFromOrigin({1, 1, 1}, {2, 3, 4}, {0, 0, -1});
  EXPECT_TRUE(PointsNear(offset.Min, {1, 1, 0}));
  EXPECT_TRUE(PointsNear(offset.Max, {3, 4, 4}));

  // Top is the smaller Y of the platform box.
  const TAABB fromPlatform = TAABB::FromBoundingBox(TBoundingBox(1, 2, 3, 4, 5, 6));
  EXPECT_TRUE(PointsNear(fromPlatform.Min, {1, 2, 3}));
  EXPECT_TRUE(PointsNear(fromPlatform.Max, {4, 5, 6}));

  // An inverted box keeps its order; the size is unsigned, the centre is not.
  const TAABB inverted = TAABB::FromMinMax({2, 2, 2}, {0, 0, 0});
  EXPECT_TRUE(PointsNear(inverted.GetSize(), {2, 2, 2}));
  // The position equals Min plus half the unsigned size, 2 + 2 / 2 = 3 on each axis.
  EXPECT_TRUE(PointsNear(inverted.GetPosition(), {3, 3, 3}));
}

// The returned float is the ray parameter of the hit, with -1 standing for a miss.
TEST(AABB, SlabRaycast)
{
  struct Case
  {
    TPoint3D start, dir;
    float t;
  };
  // In the edge case the ray enters the X slab and leaves the Y slab at the same t = 0.5; a range
  // of one value still counts as a hit. In the last case the distance 4.5 is divided by the
  // direction's length 2, giving 2.25.
  const Case cases[] = {
    {{-5, 0, 0}, {1, 0, 0}, 4.5f},  // enters the face
    {{0, 0, 0}, {1, 0, 0}, 0.5f},   // starts inside: the exit
    {{0, 0, 0}, {-1, 0, 0}, 0.5f},
    {{-5, 2, 0}, {1, 0, 0}, -1},    // passes beside it
    {{5, 0, 0}, {1, 0, 0}, -1},     // behind the start
    {{-1, 0, 0}, {1, 1, 0}, 0.5f},  // grazes the edge at x = -0.5, y = 0.5
    {{-5, 0, 0}, {2, 0, 0}, 2.25f}, // parameter of the unnormalised direction
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(UnitBox.Raycast(Ray(c.start, c.dir)), c.t) << c.start.X << "," << c.start.Y;
}

TEST(AABB, RaycastResultReportsTheRayNormal)
{
  TRaycastData ray = Ray({-5, 0, 0}, {1, 0, 0});
  // The box computes no face normal of its own; it hands on the one stored in the ray, which these
  // unlikely values make visible.
  ray.Normal = {7, 8, 9};
  TRaycastResult res;
  ASSERT_TRUE(UnitBox.Raycast(ray, res));
  EXPECT_TRUE(res.Hit);
  EXPECT_FLOAT_EQ(res.T, 4.5f);
  EXPECT_TRUE(PointsNear(res.Point, {-0.5f, 0, 0}));
  EXPECT_TRUE(PointsNear(res.Normal, {7, 8, 9}));

  // Filled in advance so that each field has something to be cleared. The ray still carries its
  // normal, yet a miss reports a zero normal and T = -1.
  res = {1, {1, 1, 1}, true, {1, 1, 1}};
  ray.Start = {-5, 2, 0};
  EXPECT_FALSE(UnitBox.Raycast(ray, res));
  EXPECT_FALSE(res.Hit);
  EXPECT_FLOAT_EQ(res.T, -1);
  EXPECT_TRUE(PointsNear(res.Normal, {}));
  EXPECT_TRUE(PointsNear(res.Point, {}));
}

TEST(AABB, ContainsAndOverlapAreInclusive)
{
  EXPECT_TRUE(UnitBox.Contains(TPoint3D(0.5f, -0.5f, 0)));
  EXPECT_FALSE(UnitBox.Contains(TPoint3D(0.51f, 0, 0)));
  // Equal bounds count as inside, so a box contains itself.
  EXPECT_TRUE(UnitBox.Contains(UnitBox));
  EXPECT_FALSE(UnitBox.Contains(UnitBox.Inflate(0.1f)));

  // Shares just the plane X = 0.5 with the unit box. The overlap is asked in both directions,
  // since the answer must not depend on the order of the arguments.
  const TAABB touching = TAABB::FromMinMax({0.5f, 0, 0}, {1, 1, 1});
  const TAABB apart = TAABB::FromMinMax({0.6f, 0, 0}, {1, 1, 1});
  EXPECT_TRUE(AABBOverlap(UnitBox, touching));
  EXPECT_TRUE(AABBOverlap(touching, UnitBox));
  EXPECT_FALSE(AABBOverlap(UnitBox, apart));
  EXPECT_FALSE(AABBOverlap(apart, UnitBox));
}

TEST(AABB, CornersPlanesAndSupportVertices)
{
  // In the corners checked here the index works as bits: 1 takes X from Max, 2 takes Y and 4 takes
  // Z. Index 4 is therefore Min with the Z of Max.
  const TCornerArray c = UnitBox.GetCorners();
  EXPECT_TRUE(PointsNear(c[0], {-0.5f, -0.5f, -0.5f}));
  EXPECT_TRUE(PointsNear(c[1], {0.5f, -0.5f, -0.5f}));
  EXPECT_TRUE(PointsNear(c[2], {-0.5f, 0.5f, -0.5f}));
  EXPECT_TRUE(PointsNear(c[4], {-0.5f, -0.5f, 0.5f}));
  EXPECT_TRUE(PointsNear(c[7], {0.5f, 0.5f, 0.5f}));

  // Both planes of an axis share a normal; each passes through its face.
  const std::array<TVector3D, 6> planes = UnitBox.GetPlanes();
  const TPoint3D normals[6] = {{0, 0, -1}, {0, 0, -1}, {0, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, 0, 0}};
  // The Z and Y pairs begin with the Min face, the X pair with the Max face.
  const TPoint3D faces[6] = {{0, 0, -0.5f}, {0, 0, 0.5f}, {0, -0.5f, 0},
                             {0, 0.5f, 0},  {0.5f, 0, 0}, {-0.5f, 0, 0}};
  for (int i = 0; i < 6; ++i)
  {
    const TPlane plane = TPlane::Create(planes[i]);
    EXPECT_TRUE(PointsNear(plane.Normal, normals[i])) << i;
    // W is added to the dot product of normal and point. For plane 0 that product is -1 × -0.5 =
    // 0.5, so W has to be -0.5.
    EXPECT_NEAR(plane.SignedDistance(faces[i]), 0, 1e-6f) << i;
  }

  // The P corner lies furthest along the given direction and the N corner furthest against it. A
  // zero component, Z here, takes Max for P and Min for N.
  EXPECT_TRUE(PointsNear(UnitBox.GetVertexP({1, -1, 0}), {0.5f, -0.5f, 0.5f}));
  EXPECT_TRUE(PointsNear(UnitBox.GetVertexN({1, -1, 0}), {-0.5f, 0.5f, -0.5f}));
}

TEST(AABB, TransformsAndCombination)
{
  TAABB mirrored = UnitBox;
  // The matrix is applied to Min and Max separately: the X of Min becomes -0.5 × -2 = 1 and that
  // of Max becomes -1.
  mirrored.Transform(TMatrix3D::CreateScaling({-2, 1, 1}));
  EXPECT_TRUE(PointsNear(mirrored.Min, {1, -0.5f, -0.5f})); // not reordered
  EXPECT_TRUE(PointsNear(mirrored.Max, {-1, 0.5f, 0.5f}));

  // Rotated by a quarter turn about Z, moved, then refitted around the corners.
  TAABB turned = TAABB::FromMinMax({0, 0, 0}, {2, 1, 1});
  // The quarter turn sends (x, y) to (-y, x), so X runs from -1 to 0 and Y from 0 to 2 before the
  // shift by 10 in X.
  turned.Transform({10, 0, 0}, RotationZ(HalfPi));
  EXPECT_TRUE(PointsNear(turned.Min, {9, 0, 0}));
  EXPECT_TRUE(PointsNear(turned.Max, {10, 2, 1}));

  // Inflate grows the box by the amount on both sides and returns a copy, leaving the original as
  // it was.
  const TAABB grown = UnitBox.Inflate(1);
  EXPECT_TRUE(PointsNear(grown.Max, {1.5f, 1.5f, 1.5f}));
  EXPECT_TRUE(PointsNear(UnitBox.Max, {0.5f, 0.5f, 0.5f}));

  // Min and Max are chosen per axis, so the result can take sides from both boxes: X reaches 3
  // from the argument, Y and Z stay at 0.5.
  const TAABB joined = UnitBox.Combine(TAABB::FromMinMax({0, 0, 0}, {3, 0.1f, 0.2f}));
  EXPECT_TRUE(PointsNear(joined.Min, {-0.5f, -0.5f, -0.5f}));
  EXPECT_TRUE(PointsNear(joined.Max, {3, 0.5f, 0.5f}));
}

TEST(AABB, ClosestAndFarthestCandidates)
{
  struct Case
  {
    // For (0.6, 0, 0) the centre is 0.6 away and the nearest corner √(0.01 + 0.25 + 0.25) ≈ 0.71,
    // so the centre wins although the face is only 0.1 away. Four corners tie for the farthest
    // there, and the first in corner order is kept.
    TPoint3D pos, closest, farthest;
  };
  // Only the centre and the corners are candidates, never a point on a face.
  const Case cases[] = {
    {{0, 0, 0}, {0, 0, 0}, {-0.5f, -0.5f, -0.5f}}, // all corners tie: the first wins
    {{0.6f, 0, 0}, {0, 0, 0}, {-0.5f, -0.5f, -0.5f}},
    {{2, 2, 2}, {0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}},
    {{2, -2, 2}, {0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}},
  };
  for (const Case& c : cases)
  {
    TPoint3D point;
    float distance = -1;
    UnitBox.GetClosestPointAndDistance(c.pos, point, distance);
    EXPECT_TRUE(PointsNear(point, c.closest));
    // The distance is the plain one, not its square.
    EXPECT_FLOAT_EQ(distance, point.Distance(c.pos));
    UnitBox.GetFarestPointAndDistance(c.pos, point, distance);
    EXPECT_TRUE(PointsNear(point, c.farthest));
    EXPECT_FLOAT_EQ(distance, point.Distance(c.pos));
  }
}

TEST(OBB, ConstructorsUseTheIdentityOrientation)
{
  // Three numbers are full edge lengths and get halved into Size. The form with two points,
  // further down, takes half extents as they are.
  const TOBB sized = TOBB::Create(2, 4, 6);
  EXPECT_TRUE(PointsNear(sized.Size, {1, 2, 3}));
  EXPECT_TRUE(PointsNear(sized.Position, {}));
  const TOBB placed = TOBB::Create(TPoint3D(1, 2, 3), TPoint3D(4, 5, 6));
  EXPECT_TRUE(PointsNear(placed.Size, {1, 2, 3}));
  EXPECT_TRUE(PointsNear(placed.Position, {4, 5, 6}));
  for (const TOBB& box : {sized, placed})
  {
    EXPECT_TRUE(PointsNear(box.GetAxis(0), {1, 0, 0}));
    EXPECT_TRUE(PointsNear(box.GetAxis(1), {0, 1, 0}));
    EXPECT_TRUE(PointsNear(box.GetAxis(2), {0, 0, 1}));
  }
  // Axes are numbered 0 to 2, and an index outside that range raises an exception instead of
  // reading past the matrix.
  EXPECT_THROW(sized.GetAxis(3), ERangeError);
  EXPECT_THROW(sized.GetAxis(-1), ERangeError);
}

TEST(OBB, RotatedBoxQueries)
{
  // Half extents (2, 1, 1), turned a quarter about Z: it spans 1 in X, 2 in Y.
  const TOBB box = TOBB::Create({2, 1, 1}, {10, 0, 0}, RotationZ(HalfPi));
  EXPECT_TRUE(box.Contains({10, 2, 1}));  // on a corner
  EXPECT_TRUE(box.Contains({11, 0, 0}));  // on a face
  EXPECT_FALSE(box.Contains({12, 0, 0}));
  // The offset (10, 5, 0) is clamped along each box axis: 10 to the half extent 1 and 5 to the
  // half extent 2, giving (10 + 1, 2, 0).
  EXPECT_TRUE(PointsNear(box.ClosestPoint({20, 5, 0}), {11, 2, 0}));

  const TAABB bounds = box.GetAABB();
  EXPECT_TRUE(PointsNear(bounds.Min, {9, -2, -1}));
  EXPECT_TRUE(PointsNear(bounds.Max, {11, 2, 1}));

  // Every edge joins two corners that differ along one box axis only.
  const TCornerArray corners = box.GetCorners();
  for (const TPoint3D& corner : corners)
    EXPECT_TRUE(bounds.Inflate(1e-4f).Contains(corner));
  // The box measures 4 × 2 × 2. Its shortest diagonal is √8 ≈ 2.83, so a length of 4 or 2 is
  // enough to tell a real edge from a diagonal.
  for (const TEdge& edge : box.GetEdges())
  {
    const float length = TLine::Create(edge).Length();
    EXPECT_TRUE(std::fabs(length - 4) < 1e-4f || std::fabs(length - 2) < 1e-4f) << length;
  }

  const std::unique_ptr<TMeshData> mesh = box.ToMeshData();
  ASSERT_EQ(mesh->VertexBuffer().Length(), 8);
  // The indices simply number the eight corners in order.
  ASSERT_EQ(mesh->IndexBuffer().Length(), 8);
  for (int i = 0; i < 8; ++i)
  {
    EXPECT_TRUE(PointsNear(mesh->VertexBuffer().Vertices(i), corners[i]));
    EXPECT_EQ(mesh->IndexBuffer().Indices(i), static_cast<uint32_t>(i));
  }
}

TEST(OBB, Raycast)
{
  const TOBB box = TOBB::Create({2, 1, 1}, {10, 0, 0}, RotationZ(HalfPi));
  struct Case
  {
    TPoint3D start, dir;
    float t;
  };
  const Case cases[] = {
    {{0, 0, 0}, {1, 0, 0}, 9},      // enters the face at x = 9
    {{10, 0, 0}, {0, 1, 0}, 2},     // inside: the exit
    {{10, -5, 0}, {0, 1, 0}, 3},    // along the long axis
    {{0, 0, 5}, {1, 0, 0}, -1},     // parallel to a slab it starts outside
    {{20, 0, 0}, {1, 0, 0}, -1},    // behind
  };
  // The axes come from a rotation by a rounded angle, so the parameters are compared with a
  // tolerance and not exactly.
  for (const Case& c : cases)
    EXPECT_NEAR(box.Raycast(Ray(c.start, c.dir)), c.t, 1e-4f) << c.start.X << "," << c.start.Y;

  TRaycastResult res;
  EXPECT_NEAR(box.Raycast(Ray({0, 0, 0}, {1, 0, 0}), &res), 9, 1e-4f);
  EXPECT_TRUE(res.Hit);
  EXPECT_TRUE(PointsNear(res.Point, {9, 0, 0}, 1e-4f));
  EXPECT_TRUE(PointsNear(res.Normal, {1, 0, 0})); // towards the centre
  // Set by hand so that the following miss has something to clear.
  res.Hit = true;
  EXPECT_FLOAT_EQ(box.Raycast(Ray({20, 0, 0}, {1, 0, 0}), &res), -1);
  EXPECT_FALSE(res.Hit);
}

TEST(Line, ClosestPointsAndSegmentTests)
{
  const TLine line = TLine::Create({0, 0, 0}, {2, 0, 0});
  // The foot of the perpendicular is clamped to the segment: for X = 5 the parameter is 5 / 2 =
  // 2.5, cut to 1, which is the end point.
  EXPECT_TRUE(PointsNear(line.ClosestPoint({5, 1, 0}), {2, 0, 0}));
  EXPECT_TRUE(PointsNear(line.ClosestPoint({-5, 1, 0}), {0, 0, 0}));
  EXPECT_TRUE(PointsNear(line.ClosestPoint({1, 3, 0}), {1, 0, 0}));
  EXPECT_TRUE(line.Contains({1, 0, 0}));
  EXPECT_FALSE(line.Contains({3, 0, 0}));
  // The sphere's centre is exactly 1 away from the segment, so touching counts as a hit.
  EXPECT_TRUE(line.SphereLinetest({1, 1, 0}, 1));
  EXPECT_FALSE(line.SphereLinetest({1, 1, 0}, 0.9f));
  EXPECT_FLOAT_EQ(line.Length(), 2);
  EXPECT_FLOAT_EQ(line.LengthSq(), 4);
  EXPECT_TRUE(PointsNear(line.GetDirection(false), {1, 0, 0}));
  // Passing true turns the direction round; both forms have unit length.
  EXPECT_TRUE(PointsNear(line.GetDirection(true), {-1, 0, 0}));

  // A segment of zero length has one closest point, not NaN.
  const TLine dot = TLine::Create({1, 2, 3}, {1, 2, 3});
  EXPECT_TRUE(PointsNear(dot.ClosestPoint({5, 5, 5}), {1, 2, 3}));
  EXPECT_TRUE(dot.Contains({1, 2, 3}));

  struct Case
  {
    TLine segment;
    bool hits;
  };
  // The same box as UnitBox in oriented form, so one table of expected results serves both tests.
  const TOBB obb = TOBB::Create(TPoint3D(0.5f, 0.5f, 0.5f), TPoint3D());
  // The box is entered 4.5 units from the start at -5. The segment to -0.4 is 4.6 long and gets
  // there, the one to -0.6 is 4.4 long and does not.
  const Case cases[] = {
    {TLine::Create({-5, 0, 0}, {5, 0, 0}), true},
    {TLine::Create({-5, 0, 0}, {-0.4f, 0, 0}), true},
    {TLine::Create({-5, 0, 0}, {-0.6f, 0, 0}), false}, // ends before the box
    {TLine::Create({5, 0, 0}, {10, 0, 0}), false},     // points away
    {TLine::Create({-5, 2, 0}, {5, 2, 0}), false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.segment.AABBLinetest(UnitBox), c.hits) << c.segment.Stop.X;
    EXPECT_EQ(c.segment.OBBLinetest(obb), c.hits) << c.segment.Stop.X;
  }
  TRaycastResult res;
  EXPECT_TRUE(cases[0].segment.OBBLinetest(obb, &res));
  EXPECT_TRUE(PointsNear(res.Point, {-0.5f, 0, 0}, 1e-4f));
}

TEST(Plane, PointAndOffsetFormsDiffer)
{
  // The form with a point scales the normal to unit length and stores minus its dot product with
  // the point: -(1 × 5) = -5. SignedDistance adds the two, 5 - 5 = 0.
  const TPlane plane = TPlane::Create(TPoint3D(0, 0, 2), TPoint3D(0, 0, 5));
  EXPECT_TRUE(PointsNear(plane.Normal, {0, 0, 1}));
  EXPECT_FLOAT_EQ(plane.Distance, -5);
  EXPECT_FLOAT_EQ(plane.SignedDistance({0, 0, 5}), 0);
  EXPECT_FALSE(plane.Contains({0, 0, 5}));

  // The form with a number stores it unchanged as Distance. Contains is a half-space test: points
  // on the plane or behind it are inside, however far away they are.
  const TPlane ground = TPlane::Create(TPoint3D(0, 0, 1), 0.0f);
  EXPECT_TRUE(ground.Contains({0, 0, -100}));
  EXPECT_TRUE(ground.Contains({5, 5, 0}));
  EXPECT_FALSE(ground.Contains({0, 0, 1e-3f}));
  EXPECT_TRUE(PointsNear(TPlane::Create(TPoint3D(0, 0, 1), 2.0f).ClosestPoint({3, 4, 7}), {3, 4, 2}));

  const TPlane threePoints = TPlane::Create(TPoint3D(0, 0, 1), TPoint3D(1, 0, 1), TPoint3D(0, 1, 1));
  EXPECT_TRUE(PointsNear(threePoints.Normal, {0, 0, 1}));
  EXPECT_FLOAT_EQ(threePoints.Distance, -1);
  // Points on one line give a zero cross product. The normal then stays zero instead of turning
  // into NaN.
  const TPlane collinear = TPlane::Create(TPoint3D(0, 0, 0), TPoint3D(1, 0, 0), TPoint3D(2, 0, 0));
  EXPECT_TRUE(PointsNear(collinear.Normal, {}));

  // This form does not normalise, so the normal (1, 2, 3) passes through the vector and back
  // unchanged.
  const TVector3D v = TPlane::Create(TPoint3D(1, 2, 3), 4.0f).ToVector3D();
  EXPECT_FLOAT_EQ(v.W, 4);
  EXPECT_TRUE(PointsNear(TPlane::Create(v).Normal, {1, 2, 3}));
}

TEST(Plane, RaycastIsOneSided)
{
  const TPlane ground = TPlane::Create(TPoint3D(0, 0, 2), 0.0f); // not unit length
  struct Case
  {
    TPoint3D start, dir;
    float t;
  };
  // A normal of length 2 does not change t, because its length cancels: (0 - 2 × 3) / (2 × -1) =
  // 3. In the last case the same formula gives -3, which lies behind the start and is reported as
  // -1.
  const Case cases[] = {
    {{0, 0, 3}, {0, 0, -1}, 3},
    {{0, 0, -3}, {0, 0, 1}, -1}, // travels with the normal
    {{0, 0, 3}, {1, 0, 0}, -1},  // parallel
    {{0, 0, -3}, {0, 0, -1}, -1}, // plane behind the start
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(ground.Raycast(Ray(c.start, c.dir)), c.t) << c.start.Z << " " << c.dir.Z;

  TRaycastResult res;
  ASSERT_TRUE(ground.Raycast(Ray({1, 1, 3}, {0, 0, -1}), &res));
  EXPECT_TRUE(res.Hit);
  EXPECT_TRUE(PointsNear(res.Point, {1, 1, 0}));
  // The reported normal has unit length although the plane stores (0, 0, 2).
  EXPECT_TRUE(PointsNear(res.Normal, {0, 0, 1}));
  // The result pointer is optional; with null the call just tells whether the plane is hit.
  EXPECT_TRUE(ground.Raycast(Ray({1, 1, 3}, {0, 0, -1}), nullptr));
  EXPECT_FALSE(ground.Raycast(Ray({1, 1, 3}, {0, 0, 1}), &res));
  EXPECT_FALSE(res.Hit);
  // In the result object a miss leaves T at 0 here, whereas the boxes leave -1.
  EXPECT_FLOAT_EQ(res.T, 0);
}

TEST(Plane, IntersectionsAreInclusive)
{
  const TPlane z = TPlane::Create(TPoint3D(0, 0, 1), 0.5f);
  EXPECT_TRUE(z.IntersectsWith(UnitBox)); // touches the top face
  EXPECT_FALSE(TPlane::Create(TPoint3D(0, 0, 1), 0.6f).IntersectsWith(UnitBox));
  EXPECT_TRUE(z.IntersectsWith(TOBB::Create(1, 1, 1)));
  EXPECT_FALSE(TPlane::Create(TPoint3D(0, 0, 1), 0.6f).IntersectsWith(TOBB::Create(1, 1, 1)));
  // A box turned 45 degrees reaches further along the diagonal.
  const TPlane x = TPlane::Create(TPoint3D(1, 0, 0), 0.7f);
  EXPECT_FALSE(x.IntersectsWith(TOBB::Create(1, 1, 1)));
  // Turned by 45 degrees the half extent along X grows from 0.5 to 0.5 × √2 ≈ 0.707, just past the
  // plane at 0.7.
  EXPECT_TRUE(x.IntersectsWith(TOBB::Create({0.5f, 0.5f, 0.5f}, {}, RotationZ(HalfPi / 2))));

  // Opposite normals mean parallel planes, and these do not meet. Planes at an angle meet whatever
  // their distances are.
  EXPECT_FALSE(z.IntersectsWith(TPlane::Create(TPoint3D(0, 0, -1), 3.0f)));
  EXPECT_TRUE(z.IntersectsWith(TPlane::Create(TPoint3D(0, 1, 0), 3.0f)));
}

TEST(Geometry, PlatformBoundingBoxCorners)
{
  const TBoundingBox box(1, 2, 3, 4, 5, 6);
  const TCornerArray c = GetBoundingBoxCorners(box);
  // The order goes round the near face from its left bottom corner and then round the far face in
  // the same way. It differs from TAABB::GetCorners, where index 2 has the smaller X, so an index
  // cannot be carried over from one array to the other.
  const TPoint3D expected[8] = {{1, 5, 3}, {4, 5, 3}, {4, 2, 3}, {1, 2, 3},
                                {1, 5, 6}, {4, 5, 6}, {4, 2, 6}, {1, 2, 6}};
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(PointsNear(c[i], expected[i])) << i;

  // A quarter turn about Z swaps the X and Y extents; the result is normalised.
  const TBoundingBox turned =
    TransformBoundingBox(TBoundingBox(0, 0, 0, 2, 1, 1), TMatrix3D::CreateRotationZ(HalfPi));
  EXPECT_NEAR(turned.Width(), 1, 1e-5f);
  EXPECT_NEAR(turned.Height(), 2, 1e-5f);
  // The turn moves the X range 0 to 1 over to -1 to 0, so the sides have to be put back in order.
  EXPECT_LE(turned.Left, turned.Right);
  EXPECT_LE(turned.Top, turned.Bottom);
  const TBoundingBox moved =
    TransformBoundingBox(TBoundingBox(0, 0, 0, 1, 1, 1), TMatrix3D::CreateTranslation({1, 2, 3}));
  EXPECT_EQ(moved, TBoundingBox(1, 2, 3, 2, 3, 4));
}

// Every call of the geometry types that copies from an argument into its
// target, given one of the target's own members: the target ends as it does
// when given an equal copy held elsewhere.
TEST(Geometry, ACallGivenItsOwnMembersGivesWhatAnEqualCopyGives)
{
  // Writes six decimals per coordinate, so two outcomes are compared as text at that precision.
  const auto text = [](const TPoint3D& p) {
    return "(" + std::to_string(p.X) + "," + std::to_string(p.Y) + "," + std::to_string(p.Z) + ")";
  };
  const TMat3 rot = RotationZ(HalfPi);
  // Each row builds a new target on every call, so the two runs cannot affect one another. The
  // copy is taken before the call and keeps the original values even when the target changes.
  const struct
  {
    const char* Name;
    // The call's outcome, its argument taken from the target (fromItself)
    // or from an equal copy.
    std::function<std::string(bool fromItself)> Run;
  } rows[] = {
    {"a ray set to its direction and start swapped",
     [&](bool fromItself) {
       TRaycastData ray = Ray({1, 2, 3}, {0, 0, 4});
       const TRaycastData copy = ray;
       const TRaycastData& from = fromItself ? ray : copy;
       // If Start were written before Dir had been read through the reference, both would end up
       // as (0, 0, 4). The right outcome is start (0, 0, 4) and direction (1, 2, 3).
       ray.Set(from.Dir, from.Start, 1);
       return text(ray.Start) + text(ray.Dir);
     }},
    {"a matrix's rows set to its own, reordered",
     [&](bool fromItself) {
       TMat3 m = Rows({1, 0, 0}, {0, 2, 0}, {0, 0, 3});
       const TMat3 copy = m;
       const TMat3& from = fromItself ? m : copy;
       // Each row is the source of another one, so writing the first row too early would lose the
       // value wanted for the second.
       m.SetRows(from.ez, from.ex, from.ey);
       return text(m.ex) + text(m.ey) + text(m.ez);
     }},
    {"a matrix set to a rotation about its own row",
     [&](bool fromItself) {
       // The first row is the unit Z axis, so the call asks for a quarter turn about Z while that
       // very row is being replaced.
       TMat3 m = Rows({0, 0, 1}, {0, 2, 0}, {0, 0, 3});
       const TMat3 copy = m;
       m.Set((fromItself ? m : copy).ex, HalfPi);
       return text(m.ex) + text(m.ey) + text(m.ez);
     }},
    {"a triangle moved by its own corner",
     [&](bool fromItself) {
       TTriangle t{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
       const TTriangle copy = t;
       // Corner A is itself moved by the call. B and C must still be shifted by its old value (1,
       // 0, 0).
       t.Transform((fromItself ? t : copy).A, rot);
       return text(t.A) + text(t.B) + text(t.C);
     }},
    {"a box moved by its own corner",
     [&](bool fromItself) {
       TAABB box = TAABB::FromMinMax({1, 2, 3}, {2, 4, 6});
       const TAABB copy = box;
       box.Transform((fromItself ? box : copy).Max, rot);
       return text(box.Min) + text(box.Max);
     }},
    {"the closest candidate written over the position given",
     [&](bool fromItself) {
       TPoint3D point{2, -2, 2};
       const TPoint3D copy = point;
       float distance = -1;
       // The point is both the position measured from and the output. Writing a candidate into it
       // during the search would falsify the distances after it; the right answer is (0.5, -0.5,
       // 0.5) at √6.75 ≈ 2.6.
       UnitBox.GetClosestPointAndDistance(fromItself ? point : copy, point, distance);
       return text(point) + std::to_string(distance);
     }},
    {"the farthest candidate written over the position given",
     [&](bool fromItself) {
       TPoint3D point{2, -2, 2};
       const TPoint3D copy = point;
       float distance = -1;
       // As above, but the search ends at the opposite corner (-0.5, 0.5, -0.5), √18.75 ≈ 4.33
       // away.
       UnitBox.GetFarestPointAndDistance(fromItself ? point : copy, point, distance);
       return text(point) + std::to_string(distance);
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    // The two runs are compared with each other, so a value that is wrong in both would pass here;
    // the other tests check the values themselves.
    EXPECT_EQ(row.Run(true), row.Run(false));
  }
}
