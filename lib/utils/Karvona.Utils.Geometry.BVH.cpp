/*
 * Loads mesh triangles into a list, builds an octree of index lists over them and answers ray and
 * box queries through it. The constructor fills the triangles; AccelerateBVH then puts them all in
 * a root node and SplitBVHNode hands their indices down to the leaves. Nodes store indices, so the
 * geometry's list must not be reordered or shortened once the tree exists. Ray casts descend
 * recursively and compare distances, while the geometry's box query walks a queue and stops at the
 * first touching triangle. Without a tree the box query scans the list and a ray cast reports a
 * miss.
 */
#include "lib/utils/Karvona.Utils.Geometry.BVH.h"

#include "lib/utils/Karvona.Utils.Matrices.h"
#include "lib/utils/Karvona.Utils.Vectors.h"
#include "platform/fmx/MeshData.h"

#include <deque>
#include <limits>
#include <numeric>


namespace
{

// Octant signs of (X, Y, Z) per child.
constexpr int OctantSigns[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1},  {1, 1, 1},
                                   {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};

// The depth AccelerateBVH builds to: the root and two levels are split, so
// the leaves lie three levels below the root.
constexpr int BuildDepth = 4;

} // namespace

// --- TBVHNode ------------------------------------------------------------

bool TBVHNode::Raycast(const TRaycastData& ray, TRaycastResult& res) const
{
  if (!Bounds.Raycast(ray, res))
    return false;
  // A Hit set by the box test must not pass for a triangle hit when the subtree has none.
  res.Hit = false;
  float best = std::numeric_limits<float>::infinity();
  bool result = false;
  if (!Children.empty())
  {
    for (const TBVHNode& child : Children)
    {
      // A fresh result for each child, because a child that returns false can still have written
      // its box hit. No child is skipped once a hit is found: a triangle listed in one octant may
      // be hit at a point outside that octant, so the first hit need not be the nearest.
      TRaycastResult r;
      if (child.Raycast(ray, r))
      {
        // Nearest by distance from the start; the first found wins ties.
        const float d = r.Point.Distance(ray.Start);
        if (d < best)
        {
          best = d;
          res = r;
          result = true;
        }
      }
    }
    return result;
  }
  for (const int32_t index : Triangles)
  {
    TRaycastResult r;
    if (Geometry->Triangles[index].Raycast(ray, &r))
    {
      const float d = r.Point.Distance(ray.Start);
      if (d < best)
      {
        best = d;
        res = r;
        result = res.Hit;
      }
    }
  }
  return result;
}

bool TBVHNode::IntersectsWith(const TAABB& box) const { return AABBOverlap(Bounds, box); }

bool TBVHNode::IntersectsWith(const TAABB& box, const TBVHNode*& node) const
{
  node = nullptr;
  if (!IntersectsWith(box))
    return false;
  node = this;
  for (const TBVHNode& child : Children)
  {
    const TBVHNode* found = nullptr;
    if (child.IntersectsWith(box, found))
    {
      node = found;
      break;
    }
  }
  return true;
}

// --- TBVHGeometry --------------------------------------------------------

TBVHGeometry::TBVHGeometry(const TVertexBuffer* vertices, const TIndexBuffer* indices, const TMatrix3D& local)
{
  if (!vertices || !indices || indices->Length() <= 2)
    return;
  // Integer division drops an incomplete last group: 8 indices give 2 triangles.
  const int count = indices->Length() / 3;
  const uint32_t vertexCount = static_cast<uint32_t>(vertices->Length());
  Triangles.reserve(count);
  for (int i = 0; i < count; ++i)
  {
    const uint32_t i0 = indices->Indices(3 * i), i1 = indices->Indices(3 * i + 1),
                   i2 = indices->Indices(3 * i + 2);
    // Builders that shift indices by an offset can leave some beyond the
    // vertices; such a triangle has no corners to read.
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
      continue;
    // Reverse index order: together with the one-sided triangle test this
    // decides which faces can be hit.
    Triangles.push_back({vertices->Vertices(static_cast<int>(i2)) * local,
                         vertices->Vertices(static_cast<int>(i1)) * local,
                         vertices->Vertices(static_cast<int>(i0)) * local});
  }
}

std::unique_ptr<TMeshData> TBVHGeometry::ToMeshData() const
{
  auto mesh = std::make_unique<TMeshData>();
  const int count = 3 * NumTriangles();
  mesh->VertexBuffer().SetLength(count);
  mesh->IndexBuffer().SetLength(count);
  for (int i = 0; i < count; ++i)
  {
    // Corners are not shared between triangles, so vertex i belongs to triangle i / 3: vertex 7 is
    // corner B of triangle 2.
    const TTriangle& t = Triangles[i / 3];
    mesh->VertexBuffer().SetVertices(i, i % 3 == 0 ? t.A : (i % 3 == 1 ? t.B : t.C));
    mesh->IndexBuffer().SetIndices(i, static_cast<uint32_t>(i));
  }
  return mesh;
}

bool TBVHGeometry::Raycast(const TRaycastData& ray, TRaycastResult& res) const
{
  if (!Accelerator)
  {
    res = {};
    return false;
  }
  return Accelerator->Raycast(ray, res);
}

bool TBVHGeometry::IntersectsWith(const TAABB& box) const
{
  const TBVHNode* node = nullptr;
  return IntersectsWith(box, node);
}

bool TBVHGeometry::IntersectsWith(const TAABB& box, const TBVHNode*& node) const
{
  node = nullptr;
  if (!Accelerator)
  {
    for (const TTriangle& t : Triangles)
      if (t.IntersectsWith(box))
        return true;
    return false;
  }
  std::deque<const TBVHNode*> queue{Accelerator.get()};
  while (!queue.empty())
  {
    const TBVHNode* current = queue.front();
    queue.pop_front();
    // Split nodes have an empty list, so this loop finds work only in leaves.
    for (const int32_t index : current->Triangles)
      if (Triangles[index].IntersectsWith(box))
      {
        node = current;
        return true;
      }
    // Pushed from the last octant to the first; when several leaves hold a touching triangle, this
    // order decides which one is reported.
    for (int k = static_cast<int>(current->Children.size()) - 1; k >= 0; --k)
      if (AABBOverlap(current->Children[k].Bounds, box))
        queue.push_back(&current->Children[k]);
  }
  return false;
}

// --- Building and freeing ------------------------------------------------

void AccelerateBVH(TBVHGeometry* geometry)
{
  if (!geometry || geometry->Accelerator || geometry->Triangles.empty())
    return;
  // Starting from a real corner keeps the origin out of the box when the mesh lies away from it.
  TPoint3D lo = geometry->Triangles.front().A, hi = lo;
  for (const TTriangle& t : geometry->Triangles)
  {
    lo = Point3DMin(Point3DMin(Point3DMin(lo, t.A), t.B), t.C);
    hi = Point3DMax(Point3DMax(Point3DMax(hi, t.A), t.B), t.C);
  }
  auto root = std::make_unique<TBVHNode>(geometry);
  root->Bounds = TAABB::FromMinMax(lo, hi);
  root->Triangles.resize(geometry->Triangles.size());
  std::iota(root->Triangles.begin(), root->Triangles.end(), 0);
  // The tree is attached only when finished, so an exception while splitting leaves the geometry
  // without a tree rather than with half of one.
  SplitBVHNode(root.get(), *geometry, BuildDepth);
  geometry->Accelerator = std::move(root);
}

void SplitBVHNode(TBVHNode* node, const TBVHGeometry& geometry, int depth)
{
  // A depth below 1 would never reach the stop and recurse without end.
  if (!node || depth <= 1 || !node->Children.empty() || node->Triangles.empty())
    return;
  const TPoint3D c = node->Bounds.GetPosition();
  const TPoint3D e = node->Bounds.GetSize() * 0.5f;
  node->Children.reserve(8);
  for (const auto& s : OctantSigns)
  {
    // The child's box spans the centre c and the parent's corner p. For a parent from (0, 0, 0) to
    // (8, 8, 8) the first signs (-1, 1, -1) give p = (0, 8, 0) and a box from (0, 4, 0) to (4, 8,
    // 4). Where the parent has no extent on an axis, octants coincide in pairs and hold the same
    // triangles.
    const TPoint3D p = c + TPoint3D(s[0] * e.X, s[1] * e.Y, s[2] * e.Z);
    TBVHNode& child = node->Children.emplace_back(node->Geometry);
    child.Bounds = TAABB::FromMinMax(Point3DMin(c, p), Point3DMax(c, p));
    for (const int32_t index : node->Triangles)
      if (geometry.Triangles[index].IntersectsWith(child.Bounds))
        child.Triangles.push_back(index);
    child.Triangles.shrink_to_fit();
  }
  // Emptied only now, because each of the eight octants had to read the whole list.
  node->Triangles = {};
  for (TBVHNode& child : node->Children)
    SplitBVHNode(&child, geometry, depth - 1);
}

void ClearBVHNode(TBVHNode& node)
{
  // Swapping with a temporary destroys the subtree and frees the vector's storage at once, which
  // clear() would not.
  std::vector<TBVHNode>().swap(node.Children);
  node.Triangles = {};
}

void FreeBVHNode(std::unique_ptr<TBVHNode>& node) { node.reset(); }
