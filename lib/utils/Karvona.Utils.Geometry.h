// Small geometric value records for picking and box queries: rays and their
// hits, axis-aligned and oriented boxes, segments and planes. Triangles are in
// Karvona.Utils.Geometry.Triangle.h, the bounding-volume tree in
// Karvona.Utils.Geometry.BVH.h.
//
// A ray is Start + Dir·t; only t >= 0 is a hit and every ray cast that
// returns a parameter returns -1 for a miss. Directions need not be unit
// length unless an operation says so. Points are row vectors (point × matrix).
#pragma once

#include "lib/utils/Karvona.Utils.Matrices.h"
#include "platform/math/BoundingBox.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

#include <array>
#include <memory>
#include <vector>

class TMeshData;
struct TTriangle;

struct TRaycastData
{
  TPoint3D Start;
  TPoint3D Dir;
  float T = 0;   // the caller's end-point time; no ray cast here reads it
  float Toi = 0; // time of impact, read by GetImpactPoint
  TPoint3D Normal; // reported as the hit normal by the box ray cast

  // Start, Dir and T; Toi and Normal stay as they were.
  void Set(const TPoint3D& start, const TPoint3D& direction, float endPointTime);
  TPoint3D GetImpactPoint() const { return Start + Dir * Toi; }
};

struct TRaycastResult
{
  float T = 0;
  TPoint3D Normal;
  bool Hit = false;
  TPoint3D Point;
};

struct TEdge
{
  TPoint3D Start, Stop;
};

using TCornerArray = std::array<TPoint3D, 8>;

// |a - b| <= 1e-8 · max(1, |a|, |b|): absolute near zero, relative above 1.
bool CompareFloats(float a, float b);

// Min and Max are taken as given and never reordered.
struct TAABB
{
  TPoint3D Min, Max;

  // A box of that size centred on the origin.
  static TAABB Create(float x, float y, float z);
  static TAABB CreateFromOrigin(const TPoint3D& origin, const TPoint3D& size, const TPoint3D& offset);
  static TAABB FromMinMax(const TPoint3D& min, const TPoint3D& max) { return {min, max}; }
  static TAABB FromBoundingBox(const TBoundingBox& box);

  // Inclusive on every face.
  bool Contains(const TPoint3D& point) const;
  bool Contains(const TAABB& other) const;
  float SurfaceArea() const;

  // Slab test: the entry parameter, the exit parameter when the ray starts
  // inside, -1 when the box is missed or lies behind. Grazing counts.
  float Raycast(const TRaycastData& ray) const;
  // The same, filling res; a hit reports ray.Normal as its normal since the
  // box computes none.
  bool Raycast(const TRaycastData& ray, TRaycastResult& res) const;

  TAABB Combine(const TAABB& b) const;
  TPoint3D GetPosition() const; // the centre
  TPoint3D GetSize() const;     // |Max - Min| per axis
  TPoint3D GetExtent() const;   // half the size
  // Corner k takes X from Max when bit 0 of k is set, Y for bit 1, Z for bit 2.
  TCornerArray GetCorners() const;
  // The six face planes in vector form: Z min, Z max, Y min, Y max, X max,
  // X min. Both planes of an axis share one normal direction.
  std::array<TVector3D, 6> GetPlanes() const;

  // Min and Max each as points times the matrix, in place, not reordered.
  void Transform(const TMatrix3D& matrix);
  // The eight corners rotated by rot and moved by pos, refitted.
  void Transform(const TPoint3D& pos, const TMat3& rot);
  // A new box grown by f on every side.
  TAABB Inflate(float factor) const;

  // The nearest (resp. farthest) of the centre and the eight corners; an
  // earlier candidate wins ties.
  void GetClosestPointAndDistance(const TPoint3D& pos, TPoint3D& point, float& distance) const;
  void GetFarestPointAndDistance(const TPoint3D& pos, TPoint3D& point, float& distance) const;

  // The corner farthest along (resp. against) the normal.
  TPoint3D GetVertexP(const TPoint3D& normal) const;
  TPoint3D GetVertexN(const TPoint3D& normal) const;
};

// Touching boxes overlap.
bool AABBOverlap(const TAABB& a, const TAABB& b);

// Position is the centre, Size the half extent along each of the box axes,
// which are the rows of Orientation.
struct TOBB
{
  TPoint3D Position;
  TPoint3D Size;
  TMat3 Orientation;

  static TOBB Create(const TPoint3D& size, const TPoint3D& position, const TMat3& orientation);
  // A box with the identity orientation.
  static TOBB Create(const TPoint3D& size, const TPoint3D& position);
  // A box of that full size at the origin with the identity orientation.
  static TOBB Create(float width, float height, float depth);

  // Row index of Orientation; raises ERangeError outside 0..2.
  const TPoint3D& GetAxis(int index) const;
  // Inclusive on every face.
  bool Contains(const TPoint3D& point) const;
  TCornerArray GetCorners() const;
  std::array<TEdge, 12> GetEdges() const;
  TAABB GetAABB() const;
  // The eight corners as positions with the indices 0 to 7.
  std::unique_ptr<TMeshData> ToMeshData() const;
  TPoint3D ClosestPoint(const TPoint3D& point) const;
  // Slab test in the box's frame; -1 for a miss. When result is given it is
  // zeroed and, on a hit, filled with a normal pointing from the hit point to
  // the centre.
  float Raycast(const TRaycastData& ray, TRaycastResult* result = nullptr) const;
};

// A finite segment.
struct TLine
{
  TPoint3D Start, Stop;

  static TLine Create(const TPoint3D& a, const TPoint3D& b) { return {a, b}; }
  static TLine Create(const TEdge& edge) { return {edge.Start, edge.Stop}; }

  // Start for a segment of zero length.
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  bool Contains(const TPoint3D& p) const;
  bool SphereLinetest(const TPoint3D& pos, float radius) const;
  // Whether the shape is hit within the segment, cast from Start to Stop.
  bool AABBLinetest(const TAABB& box) const;
  bool OBBLinetest(const TOBB& box, TRaycastResult* result = nullptr) const;
  bool TriangleLinetest(const TTriangle& triangle) const;
  float Length() const;
  float LengthSq() const;
  // Unit direction Start to Stop, or Stop to Start when inverse.
  TPoint3D GetDirection(bool inverse) const;
};

// Distance is read in two forms, named per operation: the point form
// dot(Normal, X) + Distance = 0 and the offset form dot(Normal, X) = Distance.
// The vector form is (Normal, Distance) as a TVector3D.
struct TPlane
{
  TPoint3D Normal;
  float Distance = 0;

  // Normal and distance as given.
  static TPlane Create(const TPoint3D& normal, float distance) { return {normal, distance}; }
  // Point form through the point with the normalised normal.
  static TPlane Create(const TPoint3D& normal, const TPoint3D& point);
  // Point form with the normal (p2 - p1) × (p3 - p1), normalised.
  static TPlane Create(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3);
  // From the vector form.
  static TPlane Create(const TVector3D& v) { return {v.ToPoint3D(), v.W}; }

  // Offset form: on the plane or on the side opposite the normal.
  bool Contains(const TPoint3D& p) const;
  // Offset form.
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  // Offset form; a box that just touches the plane intersects it.
  bool IntersectsWith(const TOBB& box) const;
  bool IntersectsWith(const TAABB& box) const;
  // True unless the normals are parallel.
  bool IntersectsWith(const TPlane& plane) const;
  // Point form.
  float SignedDistance(const TPoint3D& point) const;
  // Offset form, one-sided: only rays travelling against the normal hit.
  float Raycast(const TRaycastData& ray) const;
  // The same; result, when given, is zeroed and on a hit filled with the unit
  // normal.
  bool Raycast(const TRaycastData& ray, TRaycastResult* result) const;
  TVector3D ToVector3D() const { return {Normal.X, Normal.Y, Normal.Z, Distance}; }
};

// The eight corners: (L,B,N), (R,B,N), (R,T,N), (L,T,N), then the same at Far.
TCornerArray GetBoundingBoxCorners(const TBoundingBox& box);
// The normalised box around the box's corners times the matrix.
TBoundingBox TransformBoundingBox(const TBoundingBox& box, const TMatrix3D& matrix);
