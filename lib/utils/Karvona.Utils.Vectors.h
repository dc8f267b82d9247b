// Free routines on TPoint3D used by the boxes, triangles and the
// bounding-volume tree.
#pragma once

#include "platform/math/Vectors.h"

// A row of a 3 × 3 TMatrix (TMatrix::M[r]) as a point, unchanged.
TPoint3D VectorToPoint3D(const float (&row)[3]);

float Dot(const TPoint3D& a, const TPoint3D& b);
TPoint3D Cross(const TPoint3D& a, const TPoint3D& b);
float Magnitude(const TPoint3D& a);
float MagnitudeSq(const TPoint3D& a);
// A zero vector comes back unchanged instead of as NaN.
TPoint3D Normalized(const TPoint3D& a);
// Normalized(b - a).
TPoint3D DirectionTo(const TPoint3D& a, const TPoint3D& b);
TPoint3D Point3DAbs(const TPoint3D& a);
TPoint3D Point3DMin(const TPoint3D& a, const TPoint3D& b);
TPoint3D Point3DMax(const TPoint3D& a, const TPoint3D& b);
