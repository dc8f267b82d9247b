// The camera's view volume as a plain value: parameters, eight corners and
// six inward-facing unit planes, with point, sphere, cube and box tests.
#pragma once

#include "platform/math/BoundingBox.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

#include <array>
#include <memory>

class TVertexBuffer;
class TIndexBuffer;

// Planes hold the normal in X, Y, Z and the offset in W: a point's signed
// value is dot(normal, p) + W, positive inside.
using TKarvonaFrustumType = std::array<TVector3D, 6>;
using TFrustumCorners = std::array<TPoint3D, 8>;

struct TKarvonaFrustum
{
  enum TCorner
  {
    FarTopLeft,
    FarTopRight,
    FarBottomLeft,
    FarBottomRight,
    NearTopLeft,
    NearTopRight,
    NearBottomLeft,
    NearBottomRight,
  };
  enum TSide
  {
    Top,
    Bottom,
    Left,
    Right,
    Near,
    Far,
  };

  float FFOV = 0;  // vertical, degrees
  float FRatio = 0;
  float FNearD = 0;
  float FFarD = 0;
  TPoint3D FPos;
  TPoint3D FDir;
  TPoint3D FUp;
  TPoint3D FRight;
  float FNearH = 0;
  float FNearW = 0;
  float FFarH = 0;
  float FFarW = 0;
  TFrustumCorners FCorners{};
  TKarvonaFrustumType FPlanes{};

  // Direction, up and right from the view matrix; the position is camPos.
  static TKarvonaFrustum Create(const TMatrix3D& projection, const TMatrix3D& view, const TPoint3D& camPos);
  static TKarvonaFrustum Create(float fov, float aspectRatio, float nearDist, float farDist, const TPoint3D& pos,
                                const TPoint3D& dir, const TPoint3D& up, const TPoint3D& right);
  static TKarvonaFrustum Create(const TMatrix3D& projection, const TPoint3D& pos, const TPoint3D& dir,
                                const TPoint3D& up, const TPoint3D& right);

  void Calculate(float fov, float aspectRatio, float nearDist, float farDist, const TPoint3D& pos,
                 const TPoint3D& dir, const TPoint3D& up, const TPoint3D& right);
  // Field of view, ratio, near and far of an OpenGL-style perspective matrix
  // (depth -1..1, row vectors).
  void Calculate(const TMatrix3D& projection, const TPoint3D& pos, const TPoint3D& dir, const TPoint3D& up,
                 const TPoint3D& right);
  // Position, direction, up and right all from the view matrix.
  void Calculate(const TMatrix3D& projection, const TMatrix3D& view);

  static void NormalizePlane(TKarvonaFrustumType& frustum, int side);
  void Normalize(int side) { NormalizePlane(FPlanes, side); }

  // A point on a plane is outside.
  bool IsPointInFrustum(const TPoint3D& point) const;
  // plane: the first plane that rejects the point, else zero.
  bool IsPointInFrustum(const TPoint3D& point, TVector3D& plane) const;
  // Conservative: a box straddling any plane examined before the one that
  // would reject it counts as visible.
  bool IsAABBInFrustum(const TBoundingBox& box) const;
  bool IsSphereInFrustum(const TPoint3D& center, float radius) const;
  // size is the half edge.
  bool IsCubeInFrustum(const TPoint3D& center, float size) const;
  TBoundingBox ToBoundingBox() const;
  // The wireframe: 8 vertices and 24 line segments (48 16-bit indices). Null
  // buffers are made; given ones must hold at least that many.
  void ToGeometry(std::unique_ptr<TVertexBuffer>& vertices, std::unique_ptr<TIndexBuffer>& indices) const;
};
