// TMeshDef: the bounding-volume tree, the combined box and the ray cast.
#include "lib/definitions/Karvona.DefTypes.Mesh.h"

#include "lib/utils/Karvona.Utils.Geometry.BVH.h"
#include "platform/math/Matrix3D.h"

namespace
{
// The nodes go first, while the geometry still gives access to Accelerator. An empty pointer is
// left alone, so a second release does nothing.
void FreeGeometry(std::unique_ptr<TBVHGeometry>& geometry)
{
  if (!geometry)
    return;
  FreeBVHNode(geometry->Accelerator);
  geometry.reset();
}

// Ray casts beyond this distance are never reported without a tree.
constexpr float NoHitDistance = 100000;
} // namespace

TBoundingBox TMeshDef::GetCombinedBoundingBox()
{
  TBoundingBox combined = GetBoundingBox();
  ForEachChildMesh([&combined](TMeshDef& child) {
    const TBoundingBox box = child.GetCombinedBoundingBox();
    // An empty own box is replaced, not united, so a mesh that only groups others takes the extent
    // of its children.
    combined = combined.IsEmpty() ? box : combined.Union(box);
  });
  return combined;
}

void TMeshDef::AcquireBVH()
{
  // Children come first so that they get their trees even when this mesh already has one and
  // returns below.
  ForEachChildMesh([](TMeshDef& child) { child.AcquireBVH(); });
  if (FBVH)
    return;
  // Built with the identity, so the tree stays in mesh-local space, where RayCastIntersect casts
  // its ray.
  FBVH = std::make_unique<TBVHGeometry>(GetVertexSource(), GetIndexSource(), TMatrix3D::Identity());
  AccelerateBVH(FBVH.get());
}

void TMeshDef::UpdateBVH()
{
  FreeGeometry(FBVH);
  AcquireBVH();
}

void TMeshDef::ReleaseBVH()
{
  ForEachChildMesh([](TMeshDef& child) { child.ReleaseBVH(); });
  FreeGeometry(FBVH);
}

bool TMeshDef::RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, const TMatrix3D& meshMatrix,
                                const TMatrix3D& absoluteMatrix, TPoint3D& intersection, TPoint3D& normal)
{
  // Only meshMatrix is undone here, so the ray has to be given in the space that meshMatrix maps
  // to; absoluteMatrix is applied to the answer alone. With a meshMatrix that scales by 2, rayPos
  // (4, 0, 0) becomes the origin (2, 0, 0).
  const TMatrix3D inverse = meshMatrix.Inverse();
  const TPoint3D origin = rayPos * inverse;
  const TPoint3D direction = (TVector3D(rayDir, 0) * inverse).ToPoint3D().Normalize();
  intersection = {};
  normal = {};
  const TVertexBuffer* vertices = GetVertexSource();
  const TIndexBuffer* indices = GetIndexSource();
  if (vertices == nullptr || indices == nullptr || vertices->Size() == 0 || indices->Size() == 0)
    return false;

  const auto answer = [&](const TPoint3D& point, const TPoint3D& n) {
    intersection = (TVector3D(point * meshMatrix, 1) * absoluteMatrix).ToPoint3D();
    normal = (TVector3D(n, 0) * meshMatrix * absoluteMatrix).ToPoint3D().Normalize();
  };
  TRaycastData ray;
  ray.Set(origin, direction, 1000);

  if (FBVH)
  {
    TRaycastResult result;
    const bool hit = FBVH->Raycast(ray, result);
    answer(result.Point, result.Normal);
    return hit;
  }

  // A ray that misses the box is refused before a single triangle is tested.
  if (TAABB::FromBoundingBox(GetBoundingBox()).Raycast(ray) < 0 || !vertices->Format().Contains(TVertexFormat::Vertex))
    return false;
  float best = NoHitDistance;
  bool hit = false;
  const int triangles = indices->Length() / 3;
  const auto vertexCount = static_cast<uint32_t>(vertices->Length());
  for (int t = 0; t < triangles; ++t)
  {
    const uint32_t i0 = indices->Indices(3 * t), i1 = indices->Indices(3 * t + 1), i2 = indices->Indices(3 * t + 2);
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
      continue;
    const TTriangle triangle = TTriangle::Create(vertices->Vertices(static_cast<int>(i2)),
                                                 vertices->Vertices(static_cast<int>(i1)),
                                                 vertices->Vertices(static_cast<int>(i0)));
    TRaycastResult result;
    if (!triangle.Raycast(ray, &result))
      continue;
    // Keeps the nearest hit in front of the origin: T values of 5, 3 and 4 leave 3. On a tie the
    // earlier triangle stays.
    if (result.T >= 0 && result.T < best)
    {
      best = result.T;
      answer(result.Point, result.Normal);
      hit = true;
    }
  }
  return hit;
}
