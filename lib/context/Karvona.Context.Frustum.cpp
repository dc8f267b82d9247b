/*
 * Builds a camera's view volume and tests shapes against it. The creation routes end in the
 * Calculate that takes angles and distances, which fills the corners first and then derives the
 * planes from them. The matrix forms only recover its arguments beforehand. The tests read the
 * planes alone, while the bounding box and wireframe read the corners, so changing a parameter
 * field directly affects neither until Calculate runs again.
 */
#include "lib/context/Karvona.Context.Frustum.h"

#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"

#include <cmath>
#include <numbers>

namespace
{
float SignedValue(const TVector3D& plane, const TPoint3D& p)
{
  return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z + plane.W;
}

// The order of the points decides which way the normal faces: it follows (p2 - p1) x (p3 - p1). W
// is chosen so that p1 itself gets the signed value 0.
TVector3D PlaneThrough(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3)
{
  const TPoint3D n = (p2 - p1).CrossProduct(p3 - p1).Normalize();
  return {n.X, n.Y, n.Z, -n.DotProduct(p1)};
}
} // namespace

TKarvonaFrustum TKarvonaFrustum::Create(const TMatrix3D& projection, const TMatrix3D& view, const TPoint3D& camPos)
{
  TPoint3D eye, dir, up, right;
  // The eye found here is dropped; only the three axes are used, and camPos supplies the position.
  DecomposeViewMatrix(view, eye, dir, up, right);
  TKarvonaFrustum f;
  f.Calculate(projection, camPos, dir, up, right);
  return f;
}

TKarvonaFrustum TKarvonaFrustum::Create(float fov, float aspectRatio, float nearDist, float farDist,
                                        const TPoint3D& pos, const TPoint3D& dir, const TPoint3D& up,
                                        const TPoint3D& right)
{
  TKarvonaFrustum f;
  f.Calculate(fov, aspectRatio, nearDist, farDist, pos, dir, up, right);
  return f;
}

TKarvonaFrustum TKarvonaFrustum::Create(const TMatrix3D& projection, const TPoint3D& pos, const TPoint3D& dir,
                                        const TPoint3D& up, const TPoint3D& right)
{
  TKarvonaFrustum f;
  f.Calculate(projection, pos, dir, up, right);
  return f;
}

// The axes are used as given, so dir, up and right must be perpendicular unit vectors for the
// distances to hold.
void TKarvonaFrustum::Calculate(float fov, float aspectRatio, float nearDist, float farDist, const TPoint3D& pos,
                                const TPoint3D& dir, const TPoint3D& up, const TPoint3D& right)
{
  FFOV = fov;
  FRatio = aspectRatio;
  FNearD = nearDist;
  FFarD = farDist;
  FPos = pos;
  FDir = dir;
  FUp = up;
  FRight = right;
  // This is the tangent of half the angle, with degrees turned into radians. For fov 90, k is 1,
  // so a near distance of 1 gives height 2, and a ratio of 1.5 gives width 3.
  const float k = static_cast<float>(std::tan(fov * std::numbers::pi / 360.0));
  FNearH = FNearD * 2 * k;
  FNearW = FNearH * FRatio;
  FFarH = FFarD * 2 * k;
  FFarW = FFarH * FRatio;

  // The offsets 0 to 3 follow the order of TCorner within each group of four, so reordering that
  // enum breaks this.
  auto rectangle = [&](const TPoint3D& centre, float height, float width, int first) {
    const TPoint3D h = FUp * (height / 2);
    const TPoint3D w = FRight * (width / 2);
    FCorners[first + 0] = centre + h - w;
    FCorners[first + 1] = centre + h + w;
    FCorners[first + 2] = centre - h - w;
    FCorners[first + 3] = centre - h + w;
  };
  rectangle(FPos + FDir * FFarD, FFarH, FFarW, FarTopLeft);
  rectangle(FPos + FDir * FNearD, FNearH, FNearW, NearTopLeft);

  const TFrustumCorners& c = FCorners;
  // Each triple is wound so that its normal points inward when up x right runs along dir. Mirrored
  // axes would turn all six planes outward and make the tests reject the inside.
  FPlanes[Top] = PlaneThrough(c[NearTopRight], c[NearTopLeft], c[FarTopLeft]);
  FPlanes[Bottom] = PlaneThrough(c[NearBottomLeft], c[NearBottomRight], c[FarBottomRight]);
  FPlanes[Left] = PlaneThrough(c[NearTopLeft], c[NearBottomLeft], c[FarBottomLeft]);
  FPlanes[Right] = PlaneThrough(c[NearBottomRight], c[NearTopRight], c[FarBottomRight]);
  FPlanes[Near] = PlaneThrough(c[NearTopLeft], c[NearTopRight], c[NearBottomRight]);
  FPlanes[Far] = PlaneThrough(c[FarTopRight], c[FarTopLeft], c[FarBottomLeft]);
}

void TKarvonaFrustum::Calculate(const TMatrix3D& p, const TPoint3D& pos, const TPoint3D& dir, const TPoint3D& up,
                                const TPoint3D& right)
{
  // The inverse of the perspective formulas. With m22 = 1, m33 = -2 and m43 = -3, fov is 90, near
  // is -6 / -6 = 1 and far is -3 * 1 / -1 = 3.
  const float fov = static_cast<float>(std::atan(1.0 / p.m22) * 360.0 / std::numbers::pi);
  const float ratio = p.m22 / p.m11;
  const float nearDist = p.m43 * 2 / (p.m33 * 2 - 2);
  const float farDist = (p.m33 - 1) * nearDist / (p.m33 + 1);
  Calculate(fov, ratio, nearDist, farDist, pos, dir, up, right);
}

void TKarvonaFrustum::Calculate(const TMatrix3D& projection, const TMatrix3D& view)
{
  TPoint3D pos, dir, up, right;
  DecomposeViewMatrix(view, pos, dir, up, right);
  Calculate(projection, pos, dir, up, right);
}

void TKarvonaFrustum::NormalizePlane(TKarvonaFrustumType& frustum, int side)
{
  TVector3D& plane = frustum.at(static_cast<size_t>(side));
  const float length = std::sqrt(plane.X * plane.X + plane.Y * plane.Y + plane.Z * plane.Z);
  // W is scaled along with the normal so the plane stays where it is: (0, 0, 2, 4) becomes (0, 0,
  // 1, 2). A zero normal is left alone to avoid dividing by zero.
  if (length > 0)
    plane = {plane.X / length, plane.Y / length, plane.Z / length, plane.W / length};
}

bool TKarvonaFrustum::IsPointInFrustum(const TPoint3D& point) const
{
  TVector3D plane;
  return IsPointInFrustum(point, plane);
}

bool TKarvonaFrustum::IsPointInFrustum(const TPoint3D& point, TVector3D& plane) const
{
  plane = {0, 0, 0, 0};
  for (const TVector3D& p : FPlanes)
    if (SignedValue(p, point) <= 0)
    {
      plane = p;
      return false;
    }
  return true;
}

bool TKarvonaFrustum::IsAABBInFrustum(const TBoundingBox& b) const
{
  const TPoint3D corners[8] = {{b.Left, b.Top, b.Near},     {b.Left, b.Top, b.Far},     {b.Left, b.Bottom, b.Near},
                               {b.Left, b.Bottom, b.Far},   {b.Right, b.Top, b.Near},   {b.Right, b.Top, b.Far},
                               {b.Right, b.Bottom, b.Near}, {b.Right, b.Bottom, b.Far}};
  for (const TVector3D& plane : FPlanes)
  {
    bool in = false, out = false;
    for (const TPoint3D& corner : corners)
    {
      if (SignedValue(plane, corner) > 0)
        in = true;
      else
        out = true;
      // Accepting here skips the remaining planes, so a box that crosses Top yet lies wholly
      // behind Near still counts as visible.
      if (in && out)
        return true;
    }
    if (!in)
      return false;
  }
  return true;
}

bool TKarvonaFrustum::IsSphereInFrustum(const TPoint3D& center, float radius) const
{
  for (const TVector3D& plane : FPlanes)
    if (SignedValue(plane, center) <= -radius)
      return false;
  return true;
}

bool TKarvonaFrustum::IsCubeInFrustum(const TPoint3D& c, float s) const
{
  for (const TVector3D& plane : FPlanes)
  {
    bool passes = false;
    for (int i = 0; i < 8 && !passes; ++i)
    {
      // The bits of i pick the sign for X, Y and Z, so i = 5 gives +s, -s, +s. One corner inside
      // is enough for a plane, but unlike the box test every plane must pass.
      const TPoint3D corner{c.X + ((i & 1) ? s : -s), c.Y + ((i & 2) ? s : -s), c.Z + ((i & 4) ? s : -s)};
      passes = SignedValue(plane, corner) > 0;
    }
    if (!passes)
      return false;
  }
  return true;
}

TBoundingBox TKarvonaFrustum::ToBoundingBox() const { return TBoundingBox::Create(FCorners); }

void TKarvonaFrustum::ToGeometry(std::unique_ptr<TVertexBuffer>& vertices, std::unique_ptr<TIndexBuffer>& indices) const
{
  constexpr int VertexCount = 8;
  // Six faces of four edges each, so each of the 12 edges is drawn twice.
  constexpr uint16_t Lines[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                                  0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
  if (!vertices)
    vertices = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, VertexCount);
  if (!indices)
    indices = std::make_unique<TIndexBuffer>(48);
  if (vertices->Length() < VertexCount || indices->Length() < 48)
    throw EArgumentException("frustum geometry needs 8 vertices and 48 indices");
  const TFrustumCorners& c = FCorners;
  // Corners run around each rectangle here, unlike TCorner, because Lines joins neighbouring
  // numbers.
  const TPoint3D points[VertexCount] = {c[NearTopLeft],  c[NearTopRight], c[NearBottomRight], c[NearBottomLeft],
                                        c[FarTopLeft],   c[FarTopRight],  c[FarBottomRight],  c[FarBottomLeft]};
  for (int i = 0; i < VertexCount; ++i)
    vertices->SetVertices(i, points[i]);
  // Entries of a larger buffer beyond the first 48 keep their old contents.
  for (int i = 0; i < 48; ++i)
    indices->SetIndices(i, Lines[i]);
}
