// A mesh as one vertex buffer and one index buffer of triangles.
#pragma once

#include "platform/fmx/Persistent.h"
#include "platform/fmx/VertexData.h"
#include "platform/math/BoundingBox.h"
#include "platform/math/Vectors.h"

class TContext3D;
class TMaterial;

class TMeshData : public TPersistent
{
  KARVONA_CLASS(TMeshData, TPersistent, "Platform.Types3D")

public:
  // Positions, normals and one texture-coordinate set; 32-bit indices so no
  // index is cut short.
  TMeshData();
  TMeshData(const TMeshData&) = delete;
  TMeshData& operator=(const TMeshData&) = delete;

  TVertexBuffer& VertexBuffer() { return FVertexBuffer; }
  const TVertexBuffer& VertexBuffer() const { return FVertexBuffer; }
  TIndexBuffer& IndexBuffer() { return FIndexBuffer; }
  const TIndexBuffer& IndexBuffer() const { return FIndexBuffer; }

  // Writes each triangle's normal (P1 - P0) × (P1 - P2) to its three corners,
  // normalised when asked; a corner shared by several triangles keeps the
  // normal of the last one. Indices that make no whole triangle are ignored.
  void CalcFaceNormals(bool normalize = true);

  // The box around all vertex positions; the all-zero box without vertices.
  TBoundingBox BoundingBox() const;

  // The nearest point where the ray pos + t·dir, t >= 0, meets a triangle,
  // from either side.
  bool RayCastIntersect(const TPoint3D& pos, const TPoint3D& dir, TPoint3D& hit) const;

  // Becomes a copy of source's buffers, formats included.
  void Assign(const TMeshData& source);
  // The same from another TMeshData; other classes raise the assign error.
  void Assign(const TPersistent* source) override;

  // Draws the triangles on the context with the material (may be null) at
  // the opacity; an empty mesh draws nothing.
  void Render(TContext3D& context, TMaterial* material, float opacity) const;
  // Empties both buffers; their formats stay.
  void Clear();

private:
  TVertexBuffer FVertexBuffer;
  TIndexBuffer FIndexBuffer;
};
