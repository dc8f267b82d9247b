// A triangle soup with a fixed-depth octree over it, for ray picking and box
// queries on meshes. Every node splits into its eight octants down to three
// levels below the root (at most 512 leaves); a triangle is listed in every
// leaf whose box it touches.
#pragma once

#include "lib/utils/Karvona.Utils.Geometry.Triangle.h"

#include <cstdint>
#include <memory>
#include <vector>

class TIndexBuffer;
class TMeshData;
class TVertexBuffer;
struct TBVHGeometry;

struct TBVHNode
{
  const TBVHGeometry* Geometry = nullptr; // whose triangles Triangles indexes; not owned
  TAABB Bounds;
  // Empty, or the eight octants in the order (-+-), (++-), (-++), (+++),
  // (---), (+--), (--+), (+-+) of (X, Y, Z).
  std::vector<TBVHNode> Children;
  // Indices into Geometry->Triangles; only leaves hold any.
  std::vector<int32_t> Triangles;

  explicit TBVHNode(const TBVHGeometry* geometry = nullptr) : Geometry(geometry) {}
  // A node lives in its geometry's tree only: a copy could outlive the
  // geometry it points at.
  TBVHNode(const TBVHNode&) = delete;
  TBVHNode& operator=(const TBVHNode&) = delete;
  TBVHNode(TBVHNode&&) noexcept = default;
  TBVHNode& operator=(TBVHNode&&) noexcept = default;

  int32_t NumTriangles() const { return static_cast<int32_t>(Triangles.size()); }

  // The triangle hit nearest to the ray's start in this subtree; on equal
  // distances the first found in child and leaf order. When the box is hit
  // but no triangle, res keeps the box hit (its point) with Hit false.
  bool Raycast(const TRaycastData& ray, TRaycastResult& res) const;
  // Whether this node's box overlaps the box.
  bool IntersectsWith(const TAABB& box) const;
  // Follows the first overlapping child at each level without backtracking
  // and without testing triangles; node is the deepest node reached.
  bool IntersectsWith(const TAABB& box, const TBVHNode*& node) const;
};

// Owns its triangles and its tree. Nodes point back at it, so it stays where
// it was made: hold it by pointer to pass it around.
struct TBVHGeometry
{
  std::unique_ptr<TBVHNode> Accelerator; // null until AccelerateBVH
  std::vector<TTriangle> Triangles;

  TBVHGeometry() = default;
  // One triangle per three indices, its corners in reverse index order and
  // moved by local. Missing buffers or fewer than three indices give no
  // triangles; a triangle with an index outside the vertices is skipped.
  TBVHGeometry(const TVertexBuffer* vertices, const TIndexBuffer* indices, const TMatrix3D& local);
  TBVHGeometry(const TBVHGeometry&) = delete;
  TBVHGeometry& operator=(const TBVHGeometry&) = delete;

  int32_t NumTriangles() const { return static_cast<int32_t>(Triangles.size()); }

  // The triangle soup as positions with the indices 0, 1, 2, ...
  std::unique_ptr<TMeshData> ToMeshData() const;
  // The nearest hit through the tree; without a tree res is zeroed and the
  // result is false.
  bool Raycast(const TRaycastData& ray, TRaycastResult& res) const;
  // Whether a triangle touches the box, breadth-first through the tree (or
  // over every triangle without one); node is the tree node that holds it,
  // null without a tree.
  bool IntersectsWith(const TAABB& box) const;
  bool IntersectsWith(const TAABB& box, const TBVHNode*& node) const;
};

// Builds the tree of a geometry that has triangles and no tree yet.
void AccelerateBVH(TBVHGeometry* geometry);
// Splits a node holding triangles into octants and hands each triangle to
// every octant it touches, down to depth levels in all; depth 1 or less does
// nothing.
void SplitBVHNode(TBVHNode* node, const TBVHGeometry& geometry, int depth);
// Releases a node's subtree and triangle list.
void ClearBVHNode(TBVHNode& node);
// Releases a separately held node and nulls the pointer.
void FreeBVHNode(std::unique_ptr<TBVHNode>& node);
