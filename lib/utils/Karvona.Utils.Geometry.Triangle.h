// Triangles: closest points, barycentric weights, one-sided ray casts and
// separating-axis tests against boxes and other triangles.
#pragma once

#include "lib/utils/Karvona.Utils.Geometry.h"

#include <vector>

// The extent of a shape's projection onto an axis.
struct TInterval
{
  float Min = 0, Max = 0;
};

// The normal direction is (B - A) × (C - A); the ray casts only hit from the
// side it points to.
struct TTriangle
{
  TPoint3D A, B, C;

  static TTriangle Create(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3) { return {p1, p2, p3}; }

  // The corners as an array (0..2) and the nine coordinates (0..8); raises
  // ERangeError outside.
  const TPoint3D& Points(int index) const;
  float Values(int index) const;

  // Point in triangle, edges and corners included; the point is assumed to
  // lie in the triangle's plane.
  bool Contains(const TPoint3D& p) const;
  // Offset form with the unit normal.
  TPlane ToPlane() const;
  TAABB ToAABB() const;
  // 0: A-B, 1: B-C, 2: C-A, swapped when inverse; the zero segment otherwise.
  TLine GetLine(int index, bool inverse) const;
  // Through the plane and the edges; an earlier edge wins ties.
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  // By parametric regions; on a degenerate triangle the same as ClosestPoint.
  TPoint3D ClosestPoint2(const TPoint3D& p) const;
  // Rotated, then moved; in place.
  void Transform(const TPoint3D& pos, const TMat3& rot);
  void Transform(const TMatrix3D& matrix);

  // Separating-axis tests, inclusive: touching counts.
  bool IntersectsWith(const TAABB& box) const;
  bool IntersectsWith(const TOBB& box) const;
  bool IntersectsWith(const TTriangle& other) const;
  // The triangle test with axes from parallel edges handled.
  bool IntersectsWithRobust(const TTriangle& other) const;
  // (a - b) × (c - d), or for parallel edges an axis in their common plane
  // perpendicular to them; zero when none exists.
  static TPoint3D SatCrossEdge(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c, const TPoint3D& d);

  // The weights of A, B and C; (-1, -1, -1) for a degenerate triangle.
  TPoint3D Barycentric(const TPoint3D& p) const;
  TPoint3D Center() const { return (A + B + C) / 3; }

  // -1 for a miss.
  float Raycast(const TRaycastData& ray) const;
  // result, when given, is zeroed and on a hit filled with the plane normal.
  bool Raycast(const TRaycastData& ray, TRaycastResult* result) const;
  // Contacts with a box: where this triangle's edges enter it and where the
  // box's edges cross this triangle's plane. results is replaced.
  bool Raycast(const TOBB& box, std::vector<TRaycastResult>& results) const;
  // Where the other triangle's edges cross this one. results is replaced.
  bool Raycast(const TTriangle& other, std::vector<TRaycastResult>& results) const;
};

TInterval GetTriangleInterval(const TTriangle& triangle, const TPoint3D& axis);
TInterval GetAABBInterval(const TAABB& box, const TPoint3D& axis);
TInterval GetOBBInterval(const TOBB& box, const TPoint3D& axis);
// Whether the two projections onto the axis overlap; touching counts.
bool OverlapOnAxis(const TAABB& box, const TTriangle& triangle, const TPoint3D& axis);
bool OverlapOnAxis(const TOBB& box, const TTriangle& triangle, const TPoint3D& axis);
bool OverlapOnAxis(const TTriangle& t1, const TTriangle& t2, const TPoint3D& axis);
// onto · dot(vector, onto) / dot(onto, onto).
TPoint3D ProjectVector(const TPoint3D& vector, const TPoint3D& onto);
