/*
 * Checks the triangle type against answers worked out by hand, most of them on one right triangle,
 * Unit, that lies in the plane Z = 0. Unit is constant and shared, so a test that transforms a
 * triangle works on its own copy. Most tests walk a table of cases and print the input of a case
 * that fails. The later tests cover box and triangle intersection, then contact points, and last
 * the projection helpers behind a separating axis test. Where two methods answer the same
 * question, both are run on the same input.
 */
#include "lib/utils/Karvona.Utils.Geometry.Triangle.h"

#include "platform/rtl/Exceptions.h"
#include "tests/utils/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

namespace
{

// Normal (0, 0, 1): hit from above only.
const TTriangle Unit = TTriangle::Create({0, 0, 0}, {1, 0, 0}, {0, 1, 0});

// One NaN or infinite coordinate is enough to fail the whole point.
bool IsFinite(const TPoint3D& p) { return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z); }

} // namespace

TEST(Triangle, CornersLinesAndCentre)
{
  // Corners count from zero: 0 is A, 1 is B, 2 is C. Index 3 is the first one refused.
  EXPECT_TRUE(PointsNear(Unit.Points(1), {1, 0, 0}));
  // Values numbers the nine coordinates corner by corner, so 7 = 2 * 3 + 1 is the second
  // coordinate of the third corner.
  EXPECT_FLOAT_EQ(Unit.Values(7), 1); // C.Y
  EXPECT_THROW(Unit.Points(3), ERangeError);
  EXPECT_THROW(Unit.Values(9), ERangeError);

  // Edge 1 joins B and C, and true here gives it running from C to B.
  const TLine cb = Unit.GetLine(1, true);
  EXPECT_TRUE(PointsNear(cb.Start, Unit.C));
  EXPECT_TRUE(PointsNear(cb.Stop, Unit.B));
  // An edge index out of range gives a default line, where Points and Values raise ERangeError.
  const TLine none = Unit.GetLine(3, false);
  EXPECT_TRUE(PointsNear(none.Start, {}));
  EXPECT_TRUE(PointsNear(none.Stop, {}));

  EXPECT_TRUE(PointsNear(TTriangle::Create({0, 0, 0}, {3, 0, 0}, {0, 3, 0}).Center(), {1, 1, 0}));
  const TPlane plane = Unit.ToPlane();
  EXPECT_TRUE(PointsNear(plane.Normal, {0, 0, 1}));
  EXPECT_FLOAT_EQ(plane.Distance, 0);
  // The bounds mix corners: the smallest X and Z come from B and the smallest Y from A, while the
  // largest X, Y and Z come from A, B and C in turn.
  const TAABB box = TTriangle::Create({1, -2, 3}, {-1, 5, 0}, {0, 0, 7}).ToAABB();
  EXPECT_TRUE(PointsNear(box.Min, {-1, -2, 0}));
  EXPECT_TRUE(PointsNear(box.Max, {1, 5, 7}));
}

TEST(Triangle, Raycast)
{
  struct Case
  {
    TPoint3D start, dir;
    // Expected distance along the ray, or -1 for a miss.
    float t;
  };
  // Unit covers X + Y <= 1. So (0.5, 0.5) lies exactly on B-C and still counts, while (0.8, 0.8)
  // sums to 1.6 and misses.
  const Case cases[] = {
    {{0.2f, 0.2f, 1}, {0, 0, -1}, 1},
    {{0.2f, 0.2f, -1}, {0, 0, 1}, -1}, // from behind
    {{0, 0, 2}, {0, 0, -1}, 2},        // through corner A
    {{0.5f, 0.5f, 1}, {0, 0, -1}, 1},  // through the edge B-C
    {{0.8f, 0.8f, 1}, {0, 0, -1}, -1}, // beside it
    {{0.2f, 0.2f, -1}, {0, 0, -1}, -1}, // the plane lies behind
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Unit.Raycast(Ray(c.start, c.dir)), c.t, 1e-6f) << c.start.X << "," << c.start.Z;

  TRaycastResult res;
  ASSERT_TRUE(Unit.Raycast(Ray({0.2f, 0.2f, 1}, {0, 0, -1}), &res));
  EXPECT_TRUE(res.Hit);
  EXPECT_FLOAT_EQ(res.T, 1);
  EXPECT_TRUE(PointsNear(res.Normal, {0, 0, 1}));
  EXPECT_TRUE(PointsNear(res.Point, {0.2f, 0.2f, 0}));
  // The same result record is passed again after a hit, so a miss has to reset Hit and not just
  // return false.
  EXPECT_FALSE(Unit.Raycast(Ray({0.2f, 0.2f, -1}, {0, 0, 1}), &res));
  EXPECT_FALSE(res.Hit);
  EXPECT_TRUE(Unit.Raycast(Ray({0.2f, 0.2f, 1}, {0, 0, -1}), nullptr));

  // Collinear corners have no plane, so nothing hits them.
  const TTriangle flat = TTriangle::Create({0, 0, 0}, {1, 0, 0}, {2, 0, 0});
  EXPECT_FLOAT_EQ(flat.Raycast(Ray({1, 0, 1}, {0, 0, -1})), -1);

  EXPECT_TRUE(TLine::Create({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}).TriangleLinetest(Unit));
  // This segment ends at Z = 0.5, short of the plane. A ray from the same start in the same
  // direction would hit at distance 1, so the segment's length has to count.
  EXPECT_FALSE(TLine::Create({0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}).TriangleLinetest(Unit));
}

TEST(Triangle, Barycentric)
{
  struct Case
  {
    TTriangle triangle;
    // The weights of A, B and C, in that order. On Unit they are 1 - X - Y, X and Y, so (1, 1, 0)
    // gives (-1, 1, 1): a negative weight marks a point outside.
    TPoint3D p, weights;
  };
  // Real weights add up to 1. The degenerate answer (-1, -1, -1) adds up to -3, so a caller can
  // tell it from a point that is merely outside.
  const Case cases[] = {
    {Unit, Unit.A, {1, 0, 0}},
    {Unit, Unit.B, {0, 1, 0}},
    {Unit, Unit.C, {0, 0, 1}},
    {Unit, {0.25f, 0.25f, 0}, {0.5f, 0.25f, 0.25f}},
    {Unit, {1, 1, 0}, {-1, 1, 1}},
    // Degenerate: two equal corners, and three on one line.
    {TTriangle::Create({0, 0, 0}, {0, 0, 0}, {0, 1, 0}), {0, 0.5f, 0}, {-1, -1, -1}},
    {TTriangle::Create({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), {1, 0, 0}, {-1, -1, -1}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(PointsNear(c.triangle.Barycentric(c.p), c.weights)) << c.p.X << "," << c.p.Y;
}

TEST(Triangle, Contains)
{
  struct Case
  {
    TTriangle triangle;
    TPoint3D p;
    bool inside;
  };
  // With no area left, the triangle acts as the segment from X = 0 to X = 2: 1.5 is on it and 3 is
  // not.
  const TTriangle collinear = TTriangle::Create({0, 0, 0}, {1, 0, 0}, {2, 0, 0});
  // A point on the line of an edge spans no area with that edge, so that edge cannot reject it.
  // (2, -1, 0) has weight 0 for A and is outside only because its weight for C is -1.
  const Case cases[] = {
    {Unit, {0.25f, 0.25f, 0}, true},
    {Unit, {0.5f, 0, 0}, true}, // on edge A-B
    {Unit, Unit.C, true},
    {Unit, {0.6f, 0.6f, 0}, false},
    // On the lines through two corners, beyond the triangle.
    {Unit, {2, -1, 0}, false},
    {Unit, {-1, 2, 0}, false},
    {Unit, {0, -1, 0}, false},
    {Unit, {3, 0, 0}, false},
    {collinear, {1.5f, 0, 0}, true},
    {collinear, {3, 0, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.triangle.Contains(c.p), c.inside) << c.p.X << "," << c.p.Y;
}

TEST(Triangle, ClosestPoints)
{
  struct Case
  {
    TPoint3D p, closest;
  };
  // The rows cover the inside of the face, the edges and the corners. (1, 1, 0) drops onto the
  // middle of B-C, while (3, -1, 0) would land beyond B and is held at that corner.
  const Case cases[] = {
    {{2, -2, 0}, {1, 0, 0}}, // A-B and B-C tie on B
    {{3, -1, 0}, {1, 0, 0}},
    {{2, -1, 0}, {1, 0, 0}}, // on the line through B and C, beyond B
    {{0.2f, 0.2f, 5}, {0.2f, 0.2f, 0}},
    {{-1, -1, 3}, {0, 0, 0}},
    {{1, 1, 0}, {0.5f, 0.5f, 0}},
    {{0.5f, -3, -1}, {0.5f, 0, 0}},
  };
  for (const Case& c : cases)
  {
    EXPECT_TRUE(PointsNear(Unit.ClosestPoint(c.p), c.closest)) << c.p.X << "," << c.p.Y;
    EXPECT_TRUE(PointsNear(Unit.ClosestPoint2(c.p), c.closest)) << c.p.X << "," << c.p.Y;
  }

  // The two methods agree everywhere around a triangle in general position.
  const TTriangle tilted = TTriangle::Create({1, 0, 0}, {0, 2, 1}, {-1, -1, 2});
  // Each loop takes nine steps, 729 points in all. 0.75 is exact in binary, so the end values 3
  // and 4 are reached.
  for (float x = -3; x <= 3; x += 0.75f)
    for (float y = -3; y <= 3; y += 0.75f)
      for (float z = -2; z <= 4; z += 0.75f)
        EXPECT_TRUE(PointsNear(tilted.ClosestPoint({x, y, z}), tilted.ClosestPoint2({x, y, z}), 1e-4f))
          << x << "," << y << "," << z;

  // Degenerate triangles fall back to the edges and never give NaN.
  const TTriangle degenerate[] = {
    TTriangle::Create({0, 0, 0}, {1, 0, 0}, {2, 0, 0}),
    TTriangle::Create({0, 0, 0}, {0, 0, 0}, {0, 1, 0}),
    TTriangle::Create({1, 1, 1}, {1, 1, 1}, {1, 1, 1}),
  };
  for (const TTriangle& t : degenerate)
    for (const TPoint3D& p : {TPoint3D(5, 0, 0), TPoint3D(0.5f, 2, 0), TPoint3D(-1, -1, -1)})
    {
      // ClosestPoint2 is checked for finite values first, then against ClosestPoint.
      const TPoint3D closest = t.ClosestPoint2(p);
      EXPECT_TRUE(IsFinite(closest));
      EXPECT_TRUE(PointsNear(closest, t.ClosestPoint(p)));
    }
  // Agreement alone would not show that the shared answer is right, so one is fixed by hand: the
  // corners end at X = 2, and 5 is pulled back to there.
  EXPECT_TRUE(PointsNear(degenerate[0].ClosestPoint({5, 0, 0}), {2, 0, 0}));
}

TEST(Triangle, Transforms)
{
  TTriangle moved = Unit;
  // A quarter turn takes B from +X to +Y and C from +Y to -X, and the shift lifts them by 5. The
  // shift runs along the turning axis, so either order of the two gives these corners.
  moved.Transform({0, 0, 5}, RotationZ(std::numbers::pi_v<float> / 2));
  EXPECT_TRUE(PointsNear(moved.A, {0, 0, 5}));
  EXPECT_TRUE(PointsNear(moved.B, {0, 1, 5}));
  EXPECT_TRUE(PointsNear(moved.C, {-1, 0, 5}));

  TTriangle scaled = Unit;
  // The left factor acts first: B goes from X = 1 to 2 and then to 3. Shifting before scaling
  // would give 4.
  scaled.Transform(TMatrix3D::CreateScaling({2, 3, 1}) * TMatrix3D::CreateTranslation({1, 0, 0}));
  EXPECT_TRUE(PointsNear(scaled.A, {1, 0, 0}));
  EXPECT_TRUE(PointsNear(scaled.B, {3, 0, 0}));
  EXPECT_TRUE(PointsNear(scaled.C, {1, 3, 0}));
}

TEST(Triangle, IntersectsBoxes)
{
  const TAABB box = TAABB::FromMinMax({0, 0, 0}, {1, 1, 1});
  struct Case
  {
    TTriangle triangle;
    bool hits;
  };
  // In the last row the triangle's long edge lies on X + Y = 3.4 while the box reaches only X + Y
  // = 2, so the axis (1, 1, 0) parts them.
  const Case cases[] = {
    {TTriangle::Create({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), true}, // on the face Z = 0
    {TTriangle::Create({-5, -5, 0.5f}, {5, -5, 0.5f}, {0, 5, 0.5f}), true}, // cuts through
    {TTriangle::Create({0.2f, 0.2f, 0.2f}, {0.4f, 0.2f, 0.2f}, {0.2f, 0.4f, 0.2f}), true}, // inside
    {TTriangle::Create({0, 0, 1.1f}, {1, 0, 1.1f}, {0, 1, 1.1f}), false}, // above
    // Boxes overlap and the plane cuts the box, but an edge axis separates.
    {TTriangle::Create({2.5f, 0.9f, 0}, {0.9f, 2.5f, 0}, {2.5f, 2.5f, 0}), false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.triangle.IntersectsWith(box), c.hits) << c.triangle.A.X;
    // The first point holds half sizes and the second the centre, so this is the same box from 0
    // to 1 and must give the same answer.
    EXPECT_EQ(c.triangle.IntersectsWith(TOBB::Create(TPoint3D(0.5f, 0.5f, 0.5f), TPoint3D(0.5f, 0.5f, 0.5f))),
              c.hits)
      << c.triangle.A.X;
  }
  EXPECT_TRUE(AABBOverlap(cases[4].triangle.ToAABB(), box));

  // A box turned 45 degrees: a triangle inside its axis-aligned bounds but
  // beside the box misses it.
  const TOBB turned = TOBB::Create({0.5f, 0.5f, 0.5f}, {}, RotationZ(std::numbers::pi_v<float> / 4));
  // The turned box holds the points with |X| + |Y| up to about 0.707. This triangle starts at 0.6
  // + 0.4 = 1 and stays out, while onAxis reaches only 0.65 and lies within that limit.
  const TTriangle beside = TTriangle::Create({0.6f, 0.4f, -0.1f}, {0.6f, 0.5f, -0.1f}, {0.6f, 0.45f, 0.1f});
  const TTriangle onAxis = TTriangle::Create({0.6f, -0.05f, -0.1f}, {0.6f, 0.05f, -0.1f}, {0.6f, 0, 0.1f});
  EXPECT_TRUE(beside.IntersectsWith(turned.GetAABB()));
  EXPECT_FALSE(beside.IntersectsWith(turned));
  EXPECT_TRUE(onAxis.IntersectsWith(turned));
}

TEST(Triangle, IntersectsTriangles)
{
  const TTriangle vertical = TTriangle::Create({0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, {0.3f, 0.3f, 1});
  const TTriangle above = TTriangle::Create({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
  const TTriangle coplanarApart = TTriangle::Create({2, 2, 0}, {3, 2, 0}, {2, 3, 0});
  EXPECT_TRUE(Unit.IntersectsWith(vertical));
  EXPECT_TRUE(Unit.IntersectsWithRobust(vertical));
  EXPECT_FALSE(Unit.IntersectsWith(above));
  EXPECT_FALSE(Unit.IntersectsWithRobust(above));
  // In coplanar triangles the cross products of the edges are zero or point along the shared
  // normal, where both triangles project to one value. Only axes lying in the plane can tell an
  // overlap from a gap.
  EXPECT_TRUE(Unit.IntersectsWithRobust(Unit));
  EXPECT_FALSE(Unit.IntersectsWithRobust(coplanarApart));

  // Crossing edges give their cross product; parallel ones an axis across
  // them in their plane; edges on one line none.
  EXPECT_TRUE(PointsNear(TTriangle::SatCrossEdge({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}), {0, 0, 1}));
  const TPoint3D across = TTriangle::SatCrossEdge({1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0});
  EXPECT_FLOAT_EQ(across.X, 0);
  EXPECT_FLOAT_EQ(across.Z, 0);
  // Sign and length of the axis are left open, since neither changes whether two projections
  // overlap.
  EXPECT_NE(across.Y, 0);
  EXPECT_TRUE(PointsNear(TTriangle::SatCrossEdge({1, 0, 0}, {0, 0, 0}, {3, 0, 0}, {2, 0, 0}), {}));
}

TEST(Triangle, ContactPoints)
{
  const TTriangle big = TTriangle::Create({-5, -5, 0}, {5, -5, 0}, {0, 5, 0});
  // Starts with three entries, so an empty list after a miss proves that the call clears what it
  // was given.
  std::vector<TRaycastResult> results(3);

  // Box wholly above the plane, far away: nothing.
  EXPECT_FALSE(big.Raycast(TOBB::Create(TPoint3D(1, 1, 1), TPoint3D(50, 50, 10)), results));
  EXPECT_TRUE(results.empty());

  // Across the plane but far from the triangle: the four vertical box edges
  // still cross the plane.
  ASSERT_TRUE(big.Raycast(TOBB::Create(TPoint3D(1, 1, 1), TPoint3D(50, 50, 0)), results));
  // The box spans Z = -1 to 1. Its other eight edges run level at Z = -1 or 1 and never meet the
  // plane.
  ASSERT_EQ(results.size(), 4u);
  for (const TRaycastResult& r : results)
  {
    EXPECT_TRUE(r.Hit);
    EXPECT_NEAR(r.Point.Z, 0, 1e-6f);
    EXPECT_NEAR(std::fabs(r.Point.X - 50), 1, 1e-5f);
  }

  // Edges of another triangle that cross this one, tried both ways round.
  const TTriangle crossing = TTriangle::Create({0, 0, -1}, {0, 0, 1}, {0.5f, 0, 1});
  ASSERT_TRUE(big.Raycast(crossing, results));
  // The edge A-B crosses at the origin and the edge C-A halfway along, at X = 0.25. The third edge
  // stays at Z = 1. Each crossing is listed once, although edges are tried in both directions.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(PointsNear(results[0].Point, {0, 0, 0}));
  EXPECT_TRUE(PointsNear(results[1].Point, {0.25f, 0, 0}));
  EXPECT_FALSE(big.Raycast(TTriangle::Create({0, 0, 3}, {1, 0, 3}, {0, 1, 4}), results));
  EXPECT_TRUE(results.empty());
}

TEST(Triangle, SeparatingAxisIntervals)
{
  const TAABB box = TAABB::FromMinMax({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
  // The axis is not of unit length, so the interval is plain X + Y over the corners. Intervals
  // compare only when taken along the same axis.
  const TInterval boxInterval = GetAABBInterval(box, {1, 1, 0});
  EXPECT_FLOAT_EQ(boxInterval.Min, -1);
  EXPECT_FLOAT_EQ(boxInterval.Max, 1);
  // Three numbers are full sizes here, unlike the two-point form: the interval reaches 1 only if
  // each half size is 0.5.
  const TInterval obbInterval = GetOBBInterval(TOBB::Create(1, 1, 1), {1, 1, 0});
  EXPECT_FLOAT_EQ(obbInterval.Min, -1);
  EXPECT_FLOAT_EQ(obbInterval.Max, 1);
  const TInterval triangleInterval = GetTriangleInterval(Unit, {1, 2, 0});
  EXPECT_FLOAT_EQ(triangleInterval.Min, 0);
  EXPECT_FLOAT_EQ(triangleInterval.Max, 2);

  // Touching projections overlap.
  const TTriangle touching = TTriangle::Create({0.5f, 0, 0}, {2, 0, 0}, {2, 1, 0});
  // The box ends at X = 0.5, just where the triangle begins. The next line moves that corner to
  // 0.6 and leaves a gap.
  EXPECT_TRUE(OverlapOnAxis(box, touching, {1, 0, 0}));
  EXPECT_FALSE(OverlapOnAxis(box, TTriangle::Create({0.6f, 0, 0}, {2, 0, 0}, {2, 1, 0}), {1, 0, 0}));
  EXPECT_TRUE(OverlapOnAxis(Unit, touching, {1, 0, 0}));

  // The first vector is projected onto the second: 2 / 4 = 0.5 times (2, 0, 0). The second
  // vector's length cancels out.
  EXPECT_TRUE(PointsNear(ProjectVector({1, 1, 0}, {2, 0, 0}), {1, 0, 0}));
}
