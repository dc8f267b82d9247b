/*
 * Builds a subdivided unit cube and moves its geometry into the cube's mesh definition. A changed
 * subdivision count leads to RebuildMesh, where GenerateCubeMeshData sizes the buffers and fills
 * them quad by quad through TCubeWriter; tangents follow, and a static mesh is then handed over
 * and its buffers emptied. The buffer lengths are fixed before the first quad, so the loops must
 * write just as many quads as were counted.
 */
#include "lib/scene/Karvona.Cube.h"

#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <climits>

namespace
{
struct TCubeFace
{
  TPoint3D Normal;
  TAlphaColor Color;
};

// Bottom, top, front, back, right, left.
constexpr TCubeFace Faces[6] = {
  {{0, -1, 0}, 0xFFFF0000}, {{0, 1, 0}, 0xFF00FF00},  {{0, 0, 1}, 0xFF0000FF},
  {{0, 0, -1}, 0xFF00FFFF}, {{1, 0, 0}, 0xFFFF00FF}, {{-1, 0, 0}, 0xFFFFFF00},
};

// The values index Faces, so both lists must keep the same order.
enum TFace
{
  Bottom,
  Top,
  Front,
  Back,
  Right,
  Left
};

// The face's texture coordinate of a corner, from the corner's position.
TPointF MapCorner(TFace face, const TPoint3D& p)
{
  // Depends on the position in the whole face, not in the cell, so one texture spans the face
  // however finely it is divided. On Front, X = -0.5 gives U = 1; on Back it gives 0.
  switch (face)
  {
  case Bottom:
    return {p.X + 0.5f, 0.5f - p.Z};
  case Top:
    return {p.X + 0.5f, p.Z + 0.5f};
  case Front:
    return {0.5f - p.X, p.Y + 0.5f};
  case Back:
    return {p.X + 0.5f, p.Y + 0.5f};
  case Right:
    return {p.Z + 0.5f, p.Y + 0.5f};
  case Left:
    return {0.5f - p.Z, p.Y + 0.5f};
  }
  return {};
}

class TCubeWriter
{
public:
  explicit TCubeWriter(TMeshData& data) : FVertices(data.VertexBuffer()), FIndices(data.IndexBuffer()) {}

  void Quad(TFace face, const TPoint3D (&corners)[4])
  {
    // Quads share no vertices: the third one (FQuad = 2) takes vertices 8 to 11 and indices 12 to
    // 17.
    const int first = 4 * FQuad;
    TPointF uv[4];
    for (int c = 0; c < 4; ++c)
    {
      uv[c] = MapCorner(face, corners[c]);
      FVertices.SetNormals(first + c, Faces[face].Normal);
      FVertices.SetColor(0, first + c, Faces[face].Color);
      FVertices.SetVertices(first + c, corners[c]);
      FVertices.SetTexCoord0(first + c, uv[c]);
    }
    // Tangent and binormal of the triangle (c0, c1, c2); unit vectors here,
    // since each face spans one unit in position and in texture space.
    const TPoint3D e1 = corners[1] - corners[0];
    const TPoint3D e2 = corners[2] - corners[0];
    const float du1 = uv[1].X - uv[0].X, dv1 = uv[1].Y - uv[0].Y;
    const float du2 = uv[2].X - uv[0].X, dv2 = uv[2].Y - uv[0].Y;
    // For an undivided Front face du1 = -1, dv1 = 0, du2 = -1 and dv2 = 1, so r = -1, the tangent
    // is (-1, 0, 0) and the binormal (0, 1, 0): the directions in which U and V grow.
    const float r = 1 / (du1 * dv2 - dv1 * du2);
    const TPoint3D tangent = (e1 * dv2 - e2 * dv1) * r;
    const TPoint3D binormal = (e2 * du1 - e1 * du2) * r;
    for (int c = 0; c < 4; ++c)
    {
      FVertices.SetTangents(first + c, tangent);
      FVertices.SetBiNormals(first + c, binormal);
    }
    // Both triangles share the diagonal c0 to c2, so the corners must run around the quad's edge.
    // With the corner orders used below, (c2 - c0) x (c1 - c0) points against the normal on all
    // six faces; reversing a face's corners would flip its winding.
    const int order[6] = {0, 2, 1, 0, 3, 2};
    for (int k = 0; k < 6; ++k)
      FIndices.SetIndices(6 * FQuad + k, static_cast<uint32_t>(first + order[k]));
    ++FQuad;
  }

private:
  TVertexBuffer& FVertices;
  TIndexBuffer& FIndices;
  int FQuad = 0;
};

// Runs a single-precision cursor from -0.5 in steps of step while it is
// below 0.5 minus half a step: exactly count cells whose lower corners are
// the accumulated cursor values.
template <class Proc>
void ForEachCell(float step, Proc&& proc)
{
  // The half step absorbs rounding in the sum. With step 0.25 the limit is 0.375: the cursor takes
  // -0.5, -0.25, 0 and 0.25, and 0.5 ends the loop.
  for (float cursor = -0.5f; cursor < 0.5f - step / 2; cursor += step)
    proc(cursor);
}
} // namespace

void GenerateCubeMeshData(TMeshData& data, int width, int height, int depth)
{
  // One cell per pair of counts on each of two opposite faces; 2 x 1 x 1 gives 10 quads, so 40
  // vertices and 60 indices. Testing the index count also covers the smaller vertex count.
  const int64_t quads = 2 * (int64_t{width} * depth + int64_t{depth} * height + int64_t{width} * height);
  if (width < 1 || height < 1 || depth < 1 || 6 * quads > INT_MAX)
    throw Exception(Format("invalid cube subdivisions %d x %d x %d", {width, height, depth}));
  data.VertexBuffer().SetLength(static_cast<int>(4 * quads));
  data.IndexBuffer().SetLength(static_cast<int>(6 * quads));

  const float sx = 1.0f / width, sy = 1.0f / height, sz = 1.0f / depth, h = 0.5f;
  TCubeWriter out(data);
  ForEachCell(sz, [&](float z0) {
    ForEachCell(sx, [&](float x0) {
      out.Quad(Bottom, {{x0, -h, z0}, {x0 + sx, -h, z0}, {x0 + sx, -h, z0 + sz}, {x0, -h, z0 + sz}});
    });
    ForEachCell(sx, [&](float x0) {
      out.Quad(Top, {{x0 + sx, h, z0 + sz}, {x0 + sx, h, z0}, {x0, h, z0}, {x0, h, z0 + sz}});
    });
  });
  ForEachCell(sy, [&](float y0) {
    ForEachCell(sx, [&](float x0) {
      out.Quad(Front, {{x0, y0, h}, {x0 + sx, y0, h}, {x0 + sx, y0 + sy, h}, {x0, y0 + sy, h}});
    });
    ForEachCell(sx, [&](float x0) {
      out.Quad(Back, {{x0 + sx, y0 + sy, -h}, {x0 + sx, y0, -h}, {x0, y0, -h}, {x0, y0 + sy, -h}});
    });
  });
  ForEachCell(sy, [&](float y0) {
    ForEachCell(sz, [&](float z0) {
      out.Quad(Right, {{h, y0, z0}, {h, y0 + sy, z0}, {h, y0 + sy, z0 + sz}, {h, y0, z0 + sz}});
    });
    ForEachCell(sz, [&](float z0) {
      out.Quad(Left, {{-h, y0, z0}, {-h, y0, z0 + sz}, {-h, y0 + sy, z0 + sz}, {-h, y0 + sy, z0}});
    });
  });
}

void HandOverPrimitiveMeshData(TKarvonaMesh& mesh, TMeshData& data, TMeshDef& def)
{
  try
  {
    def.SetIsStatic(false);
    (void)data.BoundingBox();
    mesh.DoParentChanged(mesh.Parent());
    def.ApplyFromMeshData(data);
    // Emptied only once def has taken the data; an exception before this point leaves the geometry
    // in the buffers.
    data.VertexBuffer().SetLength(0);
    data.IndexBuffer().SetLength(0);
  }
  catch (...)
  {
    def.SetIsStatic(true);
    throw;
  }
  def.SetIsStatic(true);
}

TKarvonaCube::TKarvonaCube(TComponent* owner) : TKarvonaMesh(owner)
{
  // Must come before the rebuild, which looks up Def() to find where the geometry goes.
  SetOwnedDef(std::shared_ptr<TMeshDef>(new TMeshDef()));
  RebuildMesh(true);
}

void TKarvonaCube::SetSubdivisionsWidth(int value) { SetSubdivisions(FSubdivisionsWidth, value); }
void TKarvonaCube::SetSubdivisionsHeight(int value) { SetSubdivisions(FSubdivisionsHeight, value); }
void TKarvonaCube::SetSubdivisionsDepth(int value) { SetSubdivisions(FSubdivisionsDepth, value); }

void TKarvonaCube::SetSubdivisions(int& field, int value)
{
  if (value == field)
    return;
  const int previous = field;
  // Stored before the rebuild because RebuildMesh reads the counts from the fields.
  field = value > 0 ? value : 1;
  try
  {
    RebuildMesh(true);
  }
  catch (...)
  {
    // A count the buffers cannot hold leaves the cube as it was.
    field = previous;
    throw;
  }
}

void TKarvonaCube::RebuildMesh(bool isStatic)
{
  TMeshData* data = GetMeshData();
  if (data == nullptr)
    return;
  GenerateCubeMeshData(*data, FSubdivisionsWidth, FSubdivisionsHeight, FSubdivisionsDepth);
  // Needs the filled buffers, so it has to run before the handover empties them.
  CalcTangents();
  if (!isStatic)
    return;
  if (auto* def = dynamic_cast<TMeshDef*>(Def()))
    HandOverPrimitiveMeshData(*this, *data, *def);
}

void TKarvonaCube::SizeChanged()
{
  RecalcAbsolute();
  TKarvonaMesh::SizeChanged();
}
