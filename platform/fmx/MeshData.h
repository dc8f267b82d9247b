// A mesh as one vertex buffer and one index buffer of triangles.
#pragma once

#include "platform/fmx/Persistent.h"
#include "platform/fmx/VertexData.h"
#include "platform/math/BoundingBox.h"
#include "platform/math/Vectors.h"

class TContext3D;
class TMaterial;

// How CalcSmoothNormals joins the faces around a vertex.
enum class TCalculateNormalMethod : uint8_t
{
  Default, // every corner within the weld distance of the vertex's position
  Fastest, // the corners that share the vertex's index
  Slowest, // the corners of the vertex, one contribution per distinct face direction
};

class TMeshData : public TPersistent
{
  KARVONA_CLASS(TMeshData, TPersistent, "Platform.Types3D")

public:
  // Positions, normals and one texture-coordinate set; 32-bit indices so no
  // index is cut short.
  TMeshData();
  TMeshData(const TMeshData&) = delete;
  TMeshData& operator=(const TMeshData&) = delete;

  // The borrowed buffer while one is shared, else the mesh's own.
  TVertexBuffer& VertexBuffer() { return FSharedVertexBuffer ? *FSharedVertexBuffer : FVertexBuffer; }
  const TVertexBuffer& VertexBuffer() const { return FSharedVertexBuffer ? *FSharedVertexBuffer : FVertexBuffer; }
  // Draws, measures and edits another mesh's vertices (not owned) in place
  // of its own until called with null; the own buffer is kept meanwhile.
  // The lender must outlive the borrow.
  void ShareVertexBuffer(TVertexBuffer* buffer) { FSharedVertexBuffer = buffer; }
  bool SharesVertexBuffer() const { return FSharedVertexBuffer != nullptr; }
  TIndexBuffer& IndexBuffer() { return FIndexBuffer; }
  const TIndexBuffer& IndexBuffer() const { return FIndexBuffer; }

  // Writes each triangle's normal (P1 - P0) × (P1 - P2) to its three corners,
  // normalised when asked; a corner shared by several triangles keeps the
  // normal of the last one. Indices that make no whole triangle are ignored.
  void CalcFaceNormals(bool normalize = true);
  // Replaces every vertex normal by the normalised sum of the unit face
  // normals around it, joined as the method says (weldEpsilon: the weld
  // distance, or for Slowest the size of a direction step). Triangles with
  // a corner outside the vertices are left out. Needs Vertex and Normal.
  void CalcSmoothNormals(TCalculateNormalMethod method = TCalculateNormalMethod::Default,
                         float weldEpsilon = 0.0001f);

  // The box around all vertex positions; the all-zero box without vertices.
  TBoundingBox BoundingBox() const;

  // The nearest point where the ray pos + t·dir, t >= 0, meets a triangle,
  // from either side.
  bool RayCastIntersect(const TPoint3D& pos, const TPoint3D& dir, TPoint3D& hit) const;

  // Becomes a copy of source's buffers (the vertices it draws), formats
  // included, in its own buffers; a borrow ends.
  void Assign(const TMeshData& source);
  // The same from another TMeshData; other classes raise the assign error.
  void Assign(const TPersistent* source) override;

  // Draws the triangles on the context with the material (may be null) at
  // the opacity; an empty mesh draws nothing.
  void Render(TContext3D& context, TMaterial* material, float opacity) const;
  // Empties both buffers (a borrowed vertex buffer is left alone); their
  // formats stay.
  void Clear();

private:
  TVertexBuffer FVertexBuffer;
  TIndexBuffer FIndexBuffer;
  TVertexBuffer* FSharedVertexBuffer = nullptr;
};
