/*
 * Answers ray casts, containment, overlap and closest-point queries for boxes, segments and
 * planes, and builds or refits boxes from their corners. The box and plane ray casts reduce a hit
 * to one parameter t along ray.Dir, with -1 for a miss; the forms that fill a result record derive
 * the hit point from t as Start + Dir * t. Segment tests turn the segment into a ray of unit
 * direction, cast it at the shape and compare t with the segment's length. Box ray casts narrow
 * one entry and one exit parameter across the three axes. No state is kept between calls.
 */
#include "lib/utils/Karvona.Utils.Geometry.h"

#include "lib/utils/Karvona.Utils.Geometry.Triangle.h"
#include "lib/utils/Karvona.Utils.Matrices.h"
#include "lib/utils/Karvona.Utils.Vectors.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>


namespace
{

float Component(const TPoint3D& p, int axis) { return axis == 0 ? p.X : (axis == 1 ? p.Y : p.Z); }

// The ray cast of a segment: from Start towards Stop, within its length.
TRaycastData SegmentRay(const TLine& line)
{
  // Dir has unit length, so the t that a cast returns is a distance and can be compared with the
  // segment's own length.
  TRaycastData ray;
  ray.Start = line.Start;
  ray.Dir = (line.Stop - line.Start).Normalize();
  return ray;
}

// The test for t >= 0 has to stay: a miss is -1, whose square 1 would pass for a segment of length
// 1 or more. Comparing squares saves the root.
bool WithinSegment(const TLine& line, float t) { return t >= 0 && line.LengthSq() >= t * t; }

} // namespace

void TRaycastData::Set(const TPoint3D& start, const TPoint3D& direction, float endPointTime)
{
  // Copies first: either may be one of this ray's own members.
  const TPoint3D from = start, along = direction;
  Start = from;
  Dir = along;
  T = endPointTime;
}

bool CompareFloats(float a, float b)
{
  return std::fabs(a - b) <= 1e-8f * std::max({1.0f, std::fabs(a), std::fabs(b)});
}

// --- TAABB ---------------------------------------------------------------

TAABB TAABB::Create(float x, float y, float z)
{
  const TPoint3D half = TPoint3D(x, y, z) / 2;
  return {-half, half};
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& origin, const TPoint3D& size, const TPoint3D& offset)
{
  // origin is the minimum corner here, not the centre: origin 0, size 2 and offset 1 on an axis
  // span 1 to 3.
  return {origin + offset, origin + size + offset};
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& box)
{
  // Top becomes the lower Y bound and Bottom the upper one, so the result is ordered only if the
  // source has Top <= Bottom, Left <= Right and Near <= Far.
  return {{box.Left, box.Top, box.Near}, {box.Right, box.Bottom, box.Far}};
}

bool TAABB::Contains(const TPoint3D& p) const
{
  return p.X >= Min.X && p.Y >= Min.Y && p.Z >= Min.Z && p.X <= Max.X && p.Y <= Max.Y && p.Z <= Max.Z;
}

bool TAABB::Contains(const TAABB& other) const
{
  // Comparing the two extreme corners is enough because both boxes share the same axes. A box
  // contains itself.
  return other.Min.X >= Min.X && other.Min.Y >= Min.Y && other.Min.Z >= Min.Z && other.Max.X <= Max.X &&
         other.Max.Y <= Max.Y && other.Max.Z <= Max.Z;
}

float TAABB::SurfaceArea() const
{
  // The differences keep their sign, unlike GetSize, so Min must not exceed Max. Sides of 1, 2 and
  // 3 give 2 * (2 + 3 + 6) = 22.
  const TPoint3D d = Max - Min;
  return 2 * (d.X * d.Y + d.X * d.Z + d.Y * d.Z);
}

float TAABB::Raycast(const TRaycastData& ray) const
{
  // A tiny substitute for near-zero components avoids dividing by zero and
  // lets axis-parallel rays through the slabs they start in.
  const auto safe = [](float d) { return std::fabs(d) < 1e-7f ? d + 1e-7f : d; };
  const TPoint3D d(safe(ray.Dir.X), safe(ray.Dir.Y), safe(ray.Dir.Z));
  // The interval starts unbounded and each axis cuts it down. For a box from -1 to 1 and a ray
  // from X = -5 along +X, the X slab gives 4 to 6 and the result is 4; from the centre the
  // interval is -1 to 1 and the result is the exit, 1.
  float tmin = -FLT_MAX, tmax = FLT_MAX;
  for (int axis = 0; axis < 3; ++axis)
  {
    const float start = Component(ray.Start, axis), dir = Component(d, axis);
    const float t1 = (Component(Min, axis) - start) / dir;
    const float t2 = (Component(Max, axis) - start) / dir;
    tmin = std::max(tmin, std::min(t1, t2));
    tmax = std::min(tmax, std::max(t1, t2));
  }
  // An exit behind the start means the whole box is behind; an entry after the exit means the ray
  // leaves one slab before it enters another.
  if (tmax < 0 || tmin > tmax)
    return -1;
  return tmin < 0 ? tmax : tmin;
}

bool TAABB::Raycast(const TRaycastData& ray, TRaycastResult& res) const
{
  const float t = Raycast(ray);
  // On a miss T is left at -1, whereas TOBB::Raycast leaves the T of its result at 0.
  res.T = t;
  if (t < 0)
  {
    res.Normal = {};
    res.Point = {};
    res.Hit = false;
    return false;
  }
  res.Normal = ray.Normal;
  res.Hit = true;
  res.Point = ray.Start + ray.Dir * t;
  return true;
}

TAABB TAABB::Combine(const TAABB& b) const { return {Point3DMin(Min, b.Min), Point3DMax(Max, b.Max)}; }

// Gives the centre only while Min <= Max, because the extent is built from absolute differences
// and is added to Min.
TPoint3D TAABB::GetPosition() const { return Min + GetExtent(); }

TPoint3D TAABB::GetSize() const
{
  const TPoint3D d = Max - Min;
  return {std::fabs(d.X), std::fabs(d.Y), std::fabs(d.Z)};
}

TPoint3D TAABB::GetExtent() const { return GetSize() / 2; }

TCornerArray TAABB::GetCorners() const
{
  TCornerArray corners;
  for (int k = 0; k < 8; ++k)
    corners[k] = {(k & 1) ? Max.X : Min.X, (k & 2) ? Max.Y : Min.Y, (k & 4) ? Max.Z : Min.Z};
  return corners;
}

std::array<TVector3D, 6> TAABB::GetPlanes() const
{
  const TCornerArray c = GetCorners();
  // Each row picks three corners of one face by their GetCorners index. With Min below Max the
  // normals come out as -Z, -Z, +Y, +Y, -X, -X, so one plane of each pair faces out of the box and
  // the other into it. Swapping the last two corners of a row would flip its normal.
  static constexpr int order[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
  std::array<TVector3D, 6> planes;
  for (int i = 0; i < 6; ++i)
    planes[i] = TPlane::Create(c[order[i][0]], c[order[i][1]], c[order[i][2]]).ToVector3D();
  return planes;
}

void TAABB::Transform(const TMatrix3D& matrix)
{
  // Just these two points are moved, so a negative scale exchanges their roles: X bounds of -1 and
  // 1 scaled by -1 become 1 and -1. The overload with a rotation refits all corners instead.
  Min = Min * matrix;
  Max = Max * matrix;
}

void TAABB::Transform(const TPoint3D& pos, const TMat3& rot)
{
  // The corners are copied out before Min and Max are overwritten. Refitting can enlarge the box:
  // a unit cube turned by 45 degrees about one axis becomes about 1.414 wide on the other two, and
  // turning it back does not shrink it again.
  const TCornerArray corners = GetCorners();
  TPoint3D lo = (corners[0] * rot) + pos, hi = lo;
  for (int k = 1; k < 8; ++k)
  {
    const TPoint3D p = (corners[k] * rot) + pos;
    lo = Point3DMin(lo, p);
    hi = Point3DMax(hi, p);
  }
  Min = lo;
  Max = hi;
}

TAABB TAABB::Inflate(float factor) const
{
  const TPoint3D f(factor, factor, factor);
  // Each side length changes by twice the factor. A negative factor shrinks the box and, beyond
  // half a side, puts Min above Max.
  return {Min - f, Max + f};
}

void TAABB::GetClosestPointAndDistance(const TPoint3D& given, TPoint3D& point, float& distance) const
{
  // A copy: point may be the position given.
  const TPoint3D pos = given;
  // The centre is the first candidate and the comparison below is strict. The outcome is one of
  // nine fixed points, not the nearest point on a face: beside the middle of a large face it can
  // be far from the position given.
  point = GetPosition();
  distance = point.Distance(pos);
  for (const TPoint3D& corner : GetCorners())
  {
    const float d = corner.Distance(pos);
    if (d < distance)
    {
      point = corner;
      distance = d;
    }
  }
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& given, TPoint3D& point, float& distance) const
{
  // A copy: point may be the position given.
  const TPoint3D pos = given;
  point = GetPosition();
  distance = point.Distance(pos);
  for (const TPoint3D& corner : GetCorners())
  {
    const float d = corner.Distance(pos);
    if (d > distance)
    {
      point = corner;
      distance = d;
    }
  }
}

TPoint3D TAABB::GetVertexP(const TPoint3D& n) const
{
  // A zero component picks Max here and Min in GetVertexN, so the two stay diagonally opposite. A
  // normal of (1, -1, 0) gives (Max.X, Min.Y, Max.Z).
  return {n.X >= 0 ? Max.X : Min.X, n.Y >= 0 ? Max.Y : Min.Y, n.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D& n) const
{
  return {n.X >= 0 ? Min.X : Max.X, n.Y >= 0 ? Min.Y : Max.Y, n.Z >= 0 ? Min.Z : Max.Z};
}

bool AABBOverlap(const TAABB& a, const TAABB& b)
{
  // A gap on a single axis is enough to separate the boxes. The comparisons are strict, so spans 0
  // to 1 and 1 to 2 still overlap.
  return !(a.Min.X > b.Max.X || b.Min.X > a.Max.X || a.Min.Y > b.Max.Y || b.Min.Y > a.Max.Y ||
           a.Min.Z > b.Max.Z || b.Min.Z > a.Max.Z);
}

// --- TOBB ----------------------------------------------------------------

TOBB TOBB::Create(const TPoint3D& size, const TPoint3D& position, const TMat3& orientation)
{
  TOBB box;
  box.Position = position;
  box.Size = size;
  box.Orientation = orientation;
  return box;
}

TOBB TOBB::Create(const TPoint3D& size, const TPoint3D& position)
{
  return Create(size, position, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

TOBB TOBB::Create(float width, float height, float depth)
{
  // Size holds half extents, so the full dimensions are halved here; the other two overloads store
  // the size they are given unchanged.
  return Create(TPoint3D(width, height, depth) / 2, {}, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1));
}

// The reference points into this box's Orientation, so it must not outlive the box and it follows
// later changes to the matrix.
const TPoint3D& TOBB::GetAxis(int index) const
{
  switch (index)
  {
  case 0:
    return Orientation.ex;
  case 1:
    return Orientation.ey;
  case 2:
    return Orientation.ez;
  }
  throw ERangeError("box axis index out of range: " + std::to_string(index));
}

bool TOBB::Contains(const TPoint3D& point) const
{
  const TPoint3D d = point - Position;
  for (int i = 0; i < 3; ++i)
  {
    // The projection is a distance only for unit axes, and nothing here normalises them. With a
    // half size of 2, a projection of -2 is inside and 2.5 is outside.
    const float dist = d.DotProduct(GetAxis(i));
    const float size = Component(Size, i);
    if (dist > size || dist < -size)
      return false;
  }
  return true;
}

TCornerArray TOBB::GetCorners() const
{
  const TPoint3D x = Orientation.ex * Size.X, y = Orientation.ey * Size.Y, z = Orientation.ez * Size.Z;
  const TPoint3D& c = Position;
  // This order differs from TAABB::GetCorners: 0 is the corner with all signs positive, 1 to 3
  // negate one axis, 4 negates all, and 5 to 7 keep one axis positive. The index pairs in GetEdges
  // rely on it.
  return {c + x + y + z, c - x + y + z, c + x - y + z, c + x + y - z,
          c - x - y - z, c + x - y - z, c - x + y - z, c - x - y + z};
}

std::array<TEdge, 12> TOBB::GetEdges() const
{
  const TCornerArray c = GetCorners();
  // The first four pairs run round the face at -z, the next four round the face at +z, and the
  // last four join the two faces along z.
  static constexpr int pairs[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                       {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
  std::array<TEdge, 12> edges;
  for (int i = 0; i < 12; ++i)
    edges[i] = {c[pairs[i][0]], c[pairs[i][1]]};
  return edges;
}

TAABB TOBB::GetAABB() const
{
  // The bounds start reversed so that the first corner replaces both.
  TAABB box{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
  for (const TPoint3D& corner : GetCorners())
  {
    box.Min = Point3DMin(box.Min, corner);
    box.Max = Point3DMax(box.Max, corner);
  }
  return box;
}

std::unique_ptr<TMeshData> TOBB::ToMeshData() const
{
  auto mesh = std::make_unique<TMeshData>();
  const TCornerArray corners = GetCorners();
  mesh->VertexBuffer().SetLength(8);
  mesh->IndexBuffer().SetLength(8);
  for (int i = 0; i < 8; ++i)
  {
    mesh->VertexBuffer().SetVertices(i, corners[i]);
    mesh->IndexBuffer().SetIndices(i, static_cast<uint32_t>(i));
  }
  return mesh;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& point) const
{
  const TPoint3D d = point - Position;
  TPoint3D result = Position;
  for (int i = 0; i < 3; ++i)
  {
    const float size = Component(Size, i);
    // Clamping the projection on each axis moves an outside point onto the box: half size 1 and
    // projection 3 give 1. With perpendicular unit axes an inside point comes back unchanged.
    // Sizes must not be negative, since std::clamp needs its lower bound not above the upper.
    result += GetAxis(i) * std::clamp(d.DotProduct(GetAxis(i)), -size, size);
  }
  return result;
}

float TOBB::Raycast(const TRaycastData& ray, TRaycastResult* result) const
{
  if (result)
    *result = {};
  // Taken from the ray start to the centre, so the faces of a slab lie at e - size and e + size
  // along its axis, and dividing by f turns them into ray parameters.
  const TPoint3D p = Position - ray.Start;
  float t[6];
  for (int i = 0; i < 3; ++i)
  {
    const TPoint3D& axis = GetAxis(i);
    float f = axis.DotProduct(ray.Dir);
    const float e = axis.DotProduct(p);
    const float size = Component(Size, i);
    if (CompareFloats(f, 0))
    {
      // Parallel to this slab: a start outside it can never enter.
      if (-e - size > 0 || -e + size < 0)
        return -1;
      // With the start inside the slab the two numerators do not share a sign, so this small
      // divisor gives a wide interval around 0 that leaves the decision to the other axes: e = 0
      // and size = 1 give 100000 and -100000.
      f = 1e-5f;
    }
    t[2 * i] = (e + size) / f;
    t[2 * i + 1] = (e - size) / f;
  }
  // The sign of f decides which face of a slab is entered first, hence the min and max within each
  // pair before the pairs are combined.
  const float tmin = std::max({std::min(t[0], t[1]), std::min(t[2], t[3]), std::min(t[4], t[5])});
  const float tmax = std::min({std::max(t[0], t[1]), std::max(t[2], t[3]), std::max(t[4], t[5])});
  if (tmax < 0 || tmin > tmax)
    return -1;
  const float hit = tmin < 0 ? tmax : tmin;
  if (result)
  {
    result->T = hit;
    result->Hit = true;
    result->Point = ray.Start + ray.Dir * hit;
    result->Normal = (Position - result->Point).Normalize();
  }
  return hit;
}

// --- TLine ---------------------------------------------------------------

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const
{
  const TPoint3D v = Stop - Start;
  const float lengthSq = v.DotProduct(v);
  if (lengthSq == 0) // a point-like segment; dividing would give NaN
    return Start;
  // t is the fraction of the segment at the foot of the perpendicular, clamped to stay between the
  // ends. From (0,0,0) to (4,0,0), the point (6,1,0) gives 24 / 16 = 1.5, clamped to 1, which is
  // Stop.
  const float t = (p - Start).DotProduct(v) / lengthSq;
  return Start + v * std::min(std::max(t, 0.0f), 1.0f);
}

// The limit applies to the squared distance, so points closer than about 1e-4 count as on the
// segment.
bool TLine::Contains(const TPoint3D& p) const { return MagnitudeSq(p - ClosestPoint(p)) < 1e-8f; }

bool TLine::SphereLinetest(const TPoint3D& pos, float radius) const
{
  // Touching counts, and so does a segment lying wholly inside the sphere, since the nearest point
  // alone decides.
  return radius * radius >= MagnitudeSq(pos - ClosestPoint(pos));
}

// A segment that starts inside the box is measured to its exit. If it also ends inside, the exit
// lies beyond its length and the answer is false.
bool TLine::AABBLinetest(const TAABB& box) const { return WithinSegment(*this, box.Raycast(SegmentRay(*this))); }

bool TLine::OBBLinetest(const TOBB& box, TRaycastResult* result) const
{
  // The cast fills result before the length is checked, so result can report a hit past Stop while
  // this returns false; the return value decides.
  return WithinSegment(*this, box.Raycast(SegmentRay(*this), result));
}

bool TLine::TriangleLinetest(const TTriangle& triangle) const
{
  return WithinSegment(*this, triangle.Raycast(SegmentRay(*this)));
}

float TLine::Length() const { return Start.Distance(Stop); }

float TLine::LengthSq() const { return MagnitudeSq(Stop - Start); }

TPoint3D TLine::GetDirection(bool inverse) const
{
  return inverse ? (Start - Stop).Normalize() : (Stop - Start).Normalize();
}

// --- TPlane --------------------------------------------------------------

TPlane TPlane::Create(const TPoint3D& normal, const TPoint3D& point)
{
  const TPoint3D n = normal.Normalize();
  // The sign makes dot(n, point) + Distance zero. A normal of (0,2,0) through (0,3,0) is stored as
  // (0,1,0) with -3, and SignedDistance of (0,5,0) is then 2.
  return {n, -point.DotProduct(n)};
}

TPlane TPlane::Create(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3)
{
  // The order of the points sets the side the normal faces; swapping two of them flips it. Points
  // on one line have a zero cross product and define no plane.
  const TPoint3D n = (p2 - p1).CrossProduct(p3 - p1).Normalize();
  return {n, -p1.DotProduct(n)};
}

// A half-space test: with normal +Y and Distance 3, heights 3 and -10 are contained and 4 is not.
bool TPlane::Contains(const TPoint3D& p) const { return p.DotProduct(Normal) - Distance < 1e-8f; }

TPoint3D TPlane::ClosestPoint(const TPoint3D& p) const { return p - Normal * (Normal.DotProduct(p) - Distance); }

bool TPlane::IntersectsWith(const TOBB& box) const
{
  // reach is the half width of the box's shadow on the normal. The plane cuts the box when the
  // centre is no farther from it than that.
  float reach = 0;
  for (int i = 0; i < 3; ++i)
    reach += Component(box.Size, i) * std::fabs(Normal.DotProduct(box.GetAxis(i)));
  return std::fabs(Normal.DotProduct(box.Position) - Distance) <= reach;
}

bool TPlane::IntersectsWith(const TAABB& box) const
{
  const TPoint3D e = box.GetExtent(), c = box.GetPosition();
  const float reach = e.X * std::fabs(Normal.X) + e.Y * std::fabs(Normal.Y) + e.Z * std::fabs(Normal.Z);
  return std::fabs(Normal.DotProduct(c) - Distance) <= reach;
}

bool TPlane::IntersectsWith(const TPlane& plane) const
{
  // For unit normals the squared length is the squared sine of the angle between them, so planes
  // within about 1e-4 radians count as parallel. Coinciding planes give false as well.
  return MagnitudeSq(Normal.CrossProduct(plane.Normal)) >= 1e-8f;
}

float TPlane::SignedDistance(const TPoint3D& p) const
{
  return Normal.X * p.X + Normal.Y * p.Y + Normal.Z * p.Z + Distance;
}

float TPlane::Raycast(const TRaycastData& ray) const
{
  const float nd = ray.Dir.DotProduct(Normal);
  // Rays along the plane are rejected here too, which keeps the division below from meeting zero.
  // With normal +Y, Distance 3 and a ray going down from height 5, t = (3 - 5) / -1 = 2.
  if (nd >= 0)
    return -1;
  const float t = (Distance - ray.Start.DotProduct(Normal)) / nd;
  return t >= 0 ? t : -1;
}

bool TPlane::Raycast(const TRaycastData& ray, TRaycastResult* result) const
{
  if (result)
    *result = {};
  const float t = Raycast(ray);
  if (t < 0)
    return false;
  if (result)
  {
    result->T = t;
    result->Hit = true;
    result->Point = ray.Start + ray.Dir * t;
    result->Normal = Normal.Normalize();
  }
  return true;
}

// --- Platform boxes ------------------------------------------------------

TCornerArray GetBoundingBoxCorners(const TBoundingBox& b)
{
  return {TPoint3D(b.Left, b.Bottom, b.Near), TPoint3D(b.Right, b.Bottom, b.Near),
          TPoint3D(b.Right, b.Top, b.Near),   TPoint3D(b.Left, b.Top, b.Near),
          TPoint3D(b.Left, b.Bottom, b.Far),  TPoint3D(b.Right, b.Bottom, b.Far),
          TPoint3D(b.Right, b.Top, b.Far),    TPoint3D(b.Left, b.Top, b.Far)};
}

TBoundingBox TransformBoundingBox(const TBoundingBox& box, const TMatrix3D& matrix)
{
  TCornerArray corners = GetBoundingBoxCorners(box);
  // All eight corners are moved, in place through the reference, because after a rotation any of
  // them can become an extreme of the new box.
  for (TPoint3D& p : corners)
    p = p * matrix;
  return TBoundingBox::Create(corners).Normalize();
}
