/*
 * Checks the view frustum's geometry against values that can be worked out by hand. Most cases
 * share one simple camera, so that sizes, corners and planes come out as whole numbers; the others
 * build a frustum from a projection matrix or with another near distance. Points, spheres, cubes
 * and boxes are then tested against the planes, and the wireframe buffers are filled twice to show
 * that they are reused.
 */
#include "lib/context/Karvona.Context.Frustum.h"

#include "platform/fmx/VertexData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
// Camera at the origin looking along +Z with up -Y: 90 degrees, square,
// near 1, far 10.
TKarvonaFrustum Unit()
{
  return TKarvonaFrustum::Create(90, 1, 1, 10, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0});
}
} // namespace

TEST(TKarvonaFrustum, CornersAndSizesFromParameters)
{
  const TKarvonaFrustum f = Unit();
  // A plane's height is 2 * distance * tan(45 degrees), which gives 2 at distance 1 and 20 at
  // distance 10; ratio 1 makes the width equal.
  EXPECT_FLOAT_EQ(f.FNearH, 2);
  EXPECT_FLOAT_EQ(f.FNearW, 2);
  EXPECT_FLOAT_EQ(f.FFarH, 20);
  EXPECT_FLOAT_EQ(f.FFarW, 20);
  EXPECT_EQ(f.FCorners[TKarvonaFrustum::NearTopLeft], TPoint3D(-1, -1, 1));
  EXPECT_EQ(f.FCorners[TKarvonaFrustum::FarBottomRight], TPoint3D(10, 10, 10));
  const TBoundingBox box = f.ToBoundingBox();
  EXPECT_EQ(TPoint3D(box.Left, box.Top, box.Near), TPoint3D(-10, -10, 1));
  EXPECT_EQ(TPoint3D(box.Right, box.Bottom, box.Far), TPoint3D(10, 10, 10));
}

TEST(TKarvonaFrustum, PointSphereAndCubeTests)
{
  const TKarvonaFrustum f = Unit();
  EXPECT_TRUE(f.IsPointInFrustum({0, 0, 5}));
  TVector3D plane;
  EXPECT_FALSE(f.IsPointInFrustum({0, 0, 0.5f}, plane));
  const TVector3D nearPlane = f.FPlanes[TKarvonaFrustum::Near];
  EXPECT_EQ(TPoint3D(plane.X, plane.Y, plane.Z), TPoint3D(nearPlane.X, nearPlane.Y, nearPlane.Z));
  EXPECT_EQ(plane.W, nearPlane.W);
  // The near plane's normal points into the frustum.
  EXPECT_EQ(TPoint3D(nearPlane.X, nearPlane.Y, nearPlane.Z), TPoint3D(0, 0, 1));
  // The same variable still holds the near plane from the failed test, so a W of 0 shows that a
  // successful test overwrites it.
  EXPECT_TRUE(f.IsPointInFrustum({0, 0, 5}, plane));
  EXPECT_EQ(plane.W, 0);
  EXPECT_FALSE(f.IsPointInFrustum({0, 0, 1}));  // on the near plane

  EXPECT_TRUE(f.IsSphereInFrustum({0, 0, 0.5f}, 1));
  // The sphere reaches exactly z = 1 and merely touches the near plane, which counts as outside;
  // centred at 0.5 it reached 1.5 and was inside.
  EXPECT_FALSE(f.IsSphereInFrustum({0, 0, 0}, 1));
  EXPECT_TRUE(f.IsCubeInFrustum({0, 0, 0.5f}, 1));
  EXPECT_FALSE(f.IsCubeInFrustum({0, 0, -5}, 1));
}

TEST(TKarvonaFrustum, BoxTestIsConservative)
{
  const TKarvonaFrustum f = Unit();
  EXPECT_TRUE(f.IsAABBInFrustum({-1, -1, 4, 1, 1, 6}));
  // Crosses the top plane (Y up is -Y) but lies wholly beyond the far plane.
  EXPECT_TRUE(f.IsAABBInFrustum({-1, -30, 20, 1, 0, 25}));
  // Wholly below the bottom plane, crossing no earlier plane.
  EXPECT_FALSE(f.IsAABBInFrustum({-1, 8, 4, 1, 9, 6}));
}

TEST(TKarvonaFrustum, ParametersComeBackFromAPerspectiveMatrix)
{
  const double n = 0.1, fr = 100;
  const double cot = 1 / std::tan(std::numbers::pi / 6);
  TMatrix3D p;
  p.m22 = static_cast<float>(cot);
  p.m11 = static_cast<float>(cot / 1.5);
  // With these terms m43 / (m33 - 1) gives the near distance 0.1 and m43 / (m33 + 1) gives 100.
  // The second divisor is about -0.002, so float rounding weighs more on the far distance and its
  // tolerance is wider.
  p.m33 = static_cast<float>(-(fr + n) / (fr - n));
  p.m34 = -1;
  p.m43 = static_cast<float>(-2 * fr * n / (fr - n));
  const TKarvonaFrustum f = TKarvonaFrustum::Create(p, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0});
  EXPECT_NEAR(f.FFOV, 60, 1e-3);
  EXPECT_NEAR(f.FRatio, 1.5, 1e-5);
  EXPECT_NEAR(f.FNearD, 0.1, 1e-5);
  EXPECT_NEAR(f.FFarD, 100, 0.05);
}

TEST(TKarvonaFrustum, WireframeIsMadeOnceAndRefilledInPlace)
{
  std::unique_ptr<TVertexBuffer> vertices;
  std::unique_ptr<TIndexBuffer> indices;
  Unit().ToGeometry(vertices, indices);
  ASSERT_TRUE(vertices && indices);
  EXPECT_EQ(vertices->Length(), 8);
  EXPECT_EQ(indices->Length(), 48);
  EXPECT_EQ(vertices->Vertices(0), TPoint3D(-1, -1, 1));
  EXPECT_EQ(vertices->Vertices(6), TPoint3D(10, 10, 10));
  EXPECT_EQ(indices->Indices(47), 2u);
  const TVertexBuffer* before = vertices.get();
  // Near distance 2 moves the first corner to (-2, -2, 2), so an unchanged pointer with new
  // contents proves a refill.
  TKarvonaFrustum::Create(90, 1, 2, 10, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}).ToGeometry(vertices, indices);
  EXPECT_EQ(vertices.get(), before);
  EXPECT_EQ(vertices->Vertices(0), TPoint3D(-2, -2, 2));
}
