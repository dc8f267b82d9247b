/*
 * Answers closest-point, containment, overlap and ray questions about a triangle given by three
 * corners. Overlap tests project both shapes onto a set of candidate axes through the interval
 * functions and stop at the first axis that shows a gap. Ray casts find the point on the
 * triangle's plane and then accept or reject it by its barycentric weights. The casts against a
 * box or another triangle turn edges into rays and keep hits no farther away than the edge is
 * long. Nothing is cached: plane, box and edges are worked out from the corners on each call, so
 * corners may be changed freely between calls.
 */
#include "lib/utils/Karvona.Utils.Geometry.Triangle.h"

#include "lib/utils/Karvona.Utils.Matrices.h"
#include "lib/utils/Karvona.Utils.Vectors.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <string>


namespace
{

// Needs at least one point, since the first one seeds both ends. A zero axis projects everything
// to 0, so it can never show a gap.
TInterval IntervalOf(const TPoint3D* points, int count, const TPoint3D& axis)
{
  TInterval result;
  result.Min = result.Max = axis.DotProduct(points[0]);
  for (int i = 1; i < count; ++i)
  {
    const float projection = axis.DotProduct(points[i]);
    result.Min = std::min(result.Min, projection);
    result.Max = std::max(result.Max, projection);
  }
  return result;
}

// Intervals that share just an end overlap: [0, 2] and [2, 5] give true.
bool Overlap(const TInterval& a, const TInterval& b) { return b.Min <= a.Max && a.Min <= b.Max; }

// Box axes u0..u2 against a triangle: the axes, the normal, then u_i × f_j.
template <typename Box>
bool BoxTriangleOverlap(const Box& box, const TTriangle& t, const TPoint3D (&u)[3])
{
  const TPoint3D f[3] = {t.B - t.A, t.C - t.B, t.A - t.C};
  TPoint3D axes[13] = {u[0], u[1], u[2], f[0].CrossProduct(f[1])};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      axes[4 + i * 3 + j] = u[i].CrossProduct(f[j]);
  // One axis with a gap proves the shapes apart; only when all 13 overlap do they intersect.
  for (const TPoint3D& axis : axes)
    if (!OverlapOnAxis(box, t, axis))
      return false;
  return true;
}

// Callers compare the resulting T with an edge's length, which holds only for a dir of unit
// length.
TRaycastData RayFrom(const TPoint3D& start, const TPoint3D& dir)
{
  TRaycastData ray;
  ray.Start = start;
  ray.Dir = dir;
  return ray;
}

} // namespace

const TPoint3D& TTriangle::Points(int index) const
{
  switch (index)
  {
  case 0:
    return A;
  case 1:
    return B;
  case 2:
    return C;
  }
  throw ERangeError("triangle corner index out of range: " + std::to_string(index));
}

float TTriangle::Values(int index) const
{
  // Checked here because Points would not catch -1: -1 / 3 is 0, which would quietly read corner
  // A.
  if (index < 0 || index > 8)
    throw ERangeError("triangle coordinate index out of range: " + std::to_string(index));
  // Three coordinates per corner: index 5 is corner 1 (B), axis 2, so B.Z.
  const TPoint3D& p = Points(index / 3);
  const int axis = index % 3;
  return axis == 0 ? p.X : (axis == 1 ? p.Y : p.Z);
}

bool TTriangle::Contains(const TPoint3D& p) const
{
  // With p moved to the origin, u, v and w are the normals of the triangles p makes with each
  // edge. They point the same way when p is inside; a zero product, as on an edge or corner, still
  // counts as inside.
  const TPoint3D a = A - p, b = B - p, c = C - p;
  const TPoint3D u = b.CrossProduct(c), v = c.CrossProduct(a), w = a.CrossProduct(b);
  // All three pairs: with only two, a point on the line through two corners
  // but outside the triangle zeroes one product and slips through.
  if (u.DotProduct(v) < 0 || u.DotProduct(w) < 0 || v.DotProduct(w) < 0)
    return false;
  // All products zero: the triangle and the point are collinear, so the point
  // is inside exactly when it lies within the corners' span.
  if (MagnitudeSq(u) == 0 && MagnitudeSq(v) == 0 && MagnitudeSq(w) == 0)
    return ToAABB().Contains(p);
  return true;
}

TPlane TTriangle::ToPlane() const
{
  const TPoint3D n = (B - A).CrossProduct(C - A).Normalize();
  return TPlane::Create(n, n.DotProduct(A));
}

TAABB TTriangle::ToAABB() const { return {Point3DMin(Point3DMin(A, B), C), Point3DMax(Point3DMax(A, B), C)}; }

TLine TTriangle::GetLine(int index, bool inverse) const
{
  TLine line;
  switch (index)
  {
  case 0:
    line = {A, B};
    break;
  case 1:
    line = {B, C};
    break;
  case 2:
    line = {C, A};
    break;
  default:
    return {};
  }
  if (inverse)
    std::swap(line.Start, line.Stop);
  return line;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const
{
  // When the foot of the perpendicular lies inside the triangle nothing is nearer; otherwise the
  // answer is on the border, so the three edges compete.
  const TPoint3D onPlane = ToPlane().ClosestPoint(p);
  if (Contains(onPlane))
    return onPlane;
  TPoint3D best;
  float bestSq = 0;
  for (int i = 0; i < 3; ++i)
  {
    const TPoint3D candidate = GetLine(i, false).ClosestPoint(p);
    const float distanceSq = MagnitudeSq(p - candidate);
    // The first edge is taken unconditionally, so the starting value of bestSq never matters.
    if (i == 0 || distanceSq < bestSq)
    {
      best = candidate;
      bestSq = distanceSq;
    }
  }
  return best;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& pSource) const
{
  // The result is A + e0 * s + e1 * t with the s and t that minimise the squared distance to
  // pSource, kept to s >= 0, t >= 0 and s + t <= 1.
  const TPoint3D e0 = B - A, e1 = C - A, w = A - pSource;
  const float a = e0.DotProduct(e0), b = e0.DotProduct(e1), c = e1.DotProduct(e1);
  const float d = e0.DotProduct(w), e = e1.DotProduct(w);
  const float det = a * c - b * b;
  const float across = a - 2 * b + c; // |C - B|²
  // Every division below needs a non-degenerate triangle.
  if (!(det > 0 && a > 0 && c > 0 && across > 0))
    return ClosestPoint(pSource);
  const auto clamp01 = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
  // Still scaled by det, so the region tests below need no division. s + t < det means the point
  // lies on A's side of the line through B and C.
  float s = b * e - c * d, t = b * d - a * e;
  if (s + t < det)
  {
    // Beyond corner A both edges from A are candidates. A negative d means the distance shrinks
    // from A towards B, so AB is used; otherwise the next branch takes AC.
    if (s < 0 && t < 0 && d < 0)
    {
      s = clamp01(-d / a);
      t = 0;
    }
    else if (s < 0)
    {
      s = 0;
      t = clamp01(-e / c);
    }
    else if (t < 0)
    {
      s = clamp01(-d / a);
      t = 0;
    }
    else
    {
      s /= det;
      t /= det;
    }
  }
  else if (s < 0)
  {
    const float t0 = b + d, t1 = c + e;
    // Beyond corner C: t1 > t0 means the distance shrinks from C towards B, so the point is on BC,
    // otherwise on AC.
    if (t1 > t0)
    {
      s = clamp01((t1 - t0) / across);
      t = 1 - s;
    }
    else
    {
      s = 0;
      t = clamp01(-e / c);
    }
  }
  else if (t >= 0 || a + d > b + e)
  {
    // With A = (0, 0, 0), B = (2, 0, 0), C = (0, 2, 0) and the point (2, 2, 0), a = c = 4, b = 0
    // and d = e = -4, so s = 4 / 8 = 0.5, t = 0.5 and the result is (1, 1, 0).
    s = clamp01((c + e - b - d) / across);
    t = 1 - s;
  }
  else
  {
    s = clamp01(-d / a);
    t = 0;
  }
  return A + e0 * s + e1 * t;
}

void TTriangle::Transform(const TPoint3D& given, const TMat3& rot)
{
  // A copy: the position may be one of the corners.
  const TPoint3D pos = given;
  // The rotation is about the origin, not the triangle's centre, so a triangle away from the
  // origin also swings around it.
  A = (A * rot) + pos;
  B = (B * rot) + pos;
  C = (C * rot) + pos;
}

void TTriangle::Transform(const TMatrix3D& matrix)
{
  A = A * matrix;
  B = B * matrix;
  C = C * matrix;
}

bool TTriangle::IntersectsWith(const TAABB& box) const
{
  static const TPoint3D u[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return BoxTriangleOverlap(box, *this, u);
}

bool TTriangle::IntersectsWith(const TOBB& box) const
{
  const TPoint3D u[3] = {box.Orientation.ex, box.Orientation.ey, box.Orientation.ez};
  return BoxTriangleOverlap(box, *this, u);
}

bool TTriangle::IntersectsWith(const TTriangle& other) const
{
  const TPoint3D f[3] = {B - A, C - B, A - C};
  const TPoint3D g[3] = {other.B - other.A, other.C - other.B, other.A - other.C};
  TPoint3D axes[11] = {f[0].CrossProduct(f[1]), g[0].CrossProduct(g[1])};
  // Parallel edges give a zero axis, which separates nothing; IntersectsWithRobust replaces it
  // with a usable one.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      axes[2 + i * 3 + j] = g[i].CrossProduct(f[j]);
  for (const TPoint3D& axis : axes)
    if (!OverlapOnAxis(*this, other, axis))
      return false;
  return true;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& other) const
{
  const TPoint3D &a1 = A, &b1 = B, &c1 = C, &a2 = other.A, &b2 = other.B, &c2 = other.C;
  const TPoint3D axes[11] = {
    SatCrossEdge(a1, b1, b1, c1), SatCrossEdge(a2, b2, b2, c2), SatCrossEdge(a2, b2, a1, b1),
    SatCrossEdge(a2, b2, b1, c1), SatCrossEdge(a2, b2, c1, a1), SatCrossEdge(b2, c2, a1, b1),
    SatCrossEdge(b2, c2, b1, c1), SatCrossEdge(b2, c2, c1, a1), SatCrossEdge(c2, a2, a1, b1),
    SatCrossEdge(c2, a2, b1, c1), SatCrossEdge(c2, a2, c1, a1),
  };
  // A gap on an axis that compares equal to zero is ignored, since rounding alone could produce
  // it.
  for (const TPoint3D& axis : axes)
    if (!OverlapOnAxis(*this, other, axis) && !CompareFloats(MagnitudeSq(axis), 0))
      return false;
  return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c, const TPoint3D& d)
{
  const TPoint3D ab = a - b, cd = c - d;
  const TPoint3D n = ab.CrossProduct(cd);
  if (!CompareFloats(MagnitudeSq(n), 0))
    return n;
  // Parallel edges: an axis perpendicular to them within their common plane.
  const TPoint3D axis = ab.CrossProduct(c - a);
  // For the edge from (1, 0, 0) to the origin and a parallel one through (1, 1, 0), axis is (0, 0,
  // 1) and inPlane is (0, -1, 0). Edges on one line make both zero.
  const TPoint3D inPlane = ab.CrossProduct(axis);
  if (!CompareFloats(MagnitudeSq(inPlane), 0))
    return inPlane;
  return {};
}

TPoint3D TTriangle::Barycentric(const TPoint3D& p) const
{
  const TPoint3D ap = p - A, bp = p - B, cp = p - C;
  const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
  // Each weight divides by the squared height over the opposite edge, which
  // is zero for a degenerate triangle.
  if (MagnitudeSq(ab.CrossProduct(ac)) == 0)
    return {-1, -1, -1};
  // v0 is the part of ab perpendicular to BC, the height through A, so the weight of A falls from
  // 1 at A to 0 along BC; v1 and v2 do the same for B and C. With A = (0, 0, 0), B = (2, 0, 0), C
  // = (0, 2, 0) and p = (1, 0, 0), v0 = (1, 1, 0), d0 = 2 and the weights are (0.5, 0.5, 0).
  const TPoint3D v0 = ab - ProjectVector(ab, cb);
  const TPoint3D v1 = bc - ProjectVector(bc, ac);
  const TPoint3D v2 = ca - ProjectVector(ca, ab);
  const float d0 = v0.DotProduct(ab), d1 = v1.DotProduct(bc), d2 = v2.DotProduct(ca);
  // Rounding can still leave a height of zero; written as a negation, the test also rejects NaN.
  if (!(d0 > 0 && d1 > 0 && d2 > 0))
    return {-1, -1, -1};
  return {1 - v0.DotProduct(ap) / d0, 1 - v1.DotProduct(bp) / d1, 1 - v2.DotProduct(cp) / d2};
}

float TTriangle::Raycast(const TRaycastData& ray) const
{
  const float t = ToPlane().Raycast(ray);
  if (t < 0)
    return t;
  const TPoint3D w = Barycentric(ray.Start + ray.Dir * t);
  // The bounds are inclusive, so edges and corners count as hits, while the (-1, -1, -1) of a
  // degenerate triangle is a miss.
  const auto inside = [](float x) { return x >= 0 && x <= 1; };
  return inside(w.X) && inside(w.Y) && inside(w.Z) ? t : -1;
}

bool TTriangle::Raycast(const TRaycastData& ray, TRaycastResult* result) const
{
  // Cleared before any test, so a miss never leaves an earlier hit in result.
  if (result)
    *result = {};
  const TPlane plane = ToPlane();
  TRaycastResult planeHit;
  if (!plane.Raycast(ray, &planeHit))
    return false;
  const TPoint3D p = ray.Start + ray.Dir * planeHit.T;
  const TPoint3D w = Barycentric(p);
  const auto inside = [](float x) { return x >= 0 && x <= 1; };
  if (!(inside(w.X) && inside(w.Y) && inside(w.Z)))
    return false;
  if (result)
  {
    result->T = planeHit.T;
    result->Hit = true;
    result->Point = p;
    result->Normal = plane.Normal;
  }
  return true;
}

bool TTriangle::Raycast(const TOBB& box, std::vector<TRaycastResult>& results) const
{
  results.clear();
  for (int i = 0; i < 3; ++i)
  {
    const TLine edge = GetLine(i, false);
    const auto counts = [&](const TPoint3D& start, const TPoint3D& dir, TRaycastResult& r) {
      return box.Raycast(RayFrom(start, dir), &r) > 0 && r.Hit && edge.Length() >= r.T;
    };
    TRaycastResult r;
    // Each edge is tried from both ends but adds at most one contact; T is measured from the end
    // that hit.
    if (counts(edge.Start, edge.GetDirection(false), r) || counts(edge.Stop, edge.GetDirection(true), r))
      results.push_back(r);
  }
  const TPlane plane = ToPlane();
  for (const TEdge& boxEdge : box.GetEdges())
  {
    const TLine edge = TLine::Create(boxEdge);
    const auto counts = [&](const TPoint3D& start, const TPoint3D& dir, TRaycastResult& r) {
      // Unlike the triangle's edges above, a T equal to the edge's length does not count.
      return plane.Raycast(RayFrom(start, dir), &r) && r.Hit && edge.Length() > r.T;
    };
    TRaycastResult r;
    if (counts(edge.Start, edge.GetDirection(false), r) || counts(edge.Stop, edge.GetDirection(true), r))
      results.push_back(r);
  }
  return !results.empty();
}

bool TTriangle::Raycast(const TTriangle& other, std::vector<TRaycastResult>& results) const
{
  results.clear();
  for (int i = 0; i < 3; ++i)
  {
    const TLine edge = other.GetLine(i, false);
    const auto counts = [&](const TPoint3D& start, const TPoint3D& dir, TRaycastResult& r) {
      return Raycast(RayFrom(start, dir), &r) && r.Hit && edge.Length() >= r.T;
    };
    TRaycastResult r;
    // The ray test is one-sided, so an edge crossing from behind is found only when cast back from
    // its other end.
    if (counts(edge.Start, edge.GetDirection(false), r) || counts(edge.Stop, edge.GetDirection(true), r))
      results.push_back(r);
  }
  return !results.empty();
}

// The axis need not have unit length, but the interval scales with it, so compare only intervals
// taken on the same axis.
TInterval GetTriangleInterval(const TTriangle& triangle, const TPoint3D& axis)
{
  const TPoint3D corners[3] = {triangle.A, triangle.B, triangle.C};
  return IntervalOf(corners, 3, axis);
}

TInterval GetAABBInterval(const TAABB& box, const TPoint3D& axis)
{
  // A box's extreme projections always fall on corners, so the eight corners are enough.
  const TCornerArray corners = box.GetCorners();
  return IntervalOf(corners.data(), 8, axis);
}

TInterval GetOBBInterval(const TOBB& box, const TPoint3D& axis)
{
  const TCornerArray corners = box.GetCorners();
  return IntervalOf(corners.data(), 8, axis);
}

// The overloads for both box types let BoxTriangleOverlap serve either with one body.
bool OverlapOnAxis(const TAABB& box, const TTriangle& triangle, const TPoint3D& axis)
{
  return Overlap(GetAABBInterval(box, axis), GetTriangleInterval(triangle, axis));
}

bool OverlapOnAxis(const TOBB& box, const TTriangle& triangle, const TPoint3D& axis)
{
  return Overlap(GetOBBInterval(box, axis), GetTriangleInterval(triangle, axis));
}

bool OverlapOnAxis(const TTriangle& t1, const TTriangle& t2, const TPoint3D& axis)
{
  return Overlap(GetTriangleInterval(t1, axis), GetTriangleInterval(t2, axis));
}

TPoint3D ProjectVector(const TPoint3D& vector, const TPoint3D& onto)
{
  // onto must not be zero, as its squared length is the divisor; Barycentric rules out zero edges
  // before calling.
  return onto * (vector.DotProduct(onto) / onto.DotProduct(onto));
}
