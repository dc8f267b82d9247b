/*
 * Builds the grid geometry of the plane from its two subdivision counts. The constructor and both
 * setters lead to BuildMesh, which fills the mesh data, derives the tangents and passes the result
 * on with the plane's own definition. Counts the generator refuses are rolled back, so the counts
 * keep matching the geometry.
 */
#include "lib/scene/Karvona.Plane.h"

#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/scene/Karvona.Cube.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <climits>

void GeneratePlaneMeshData(TMeshData& data, int width, int height)
{
  const int64_t side = (int64_t{width} + 1) * (int64_t{height} + 1);
  const int64_t cells = int64_t{width} * height;
  // Tested before data is touched. The 12 is 2 sides x 2 triangles x 3 indices: 14000 x 14000
  // cells would need 2,352,000,000 indices and raises.
  if (width < 1 || height < 1 || 2 * side > INT_MAX || 12 * cells > INT_MAX)
    throw Exception(Format("invalid plane subdivisions %d x %d", {width, height}));
  const int a = static_cast<int>(side);
  TVertexBuffer& vertices = data.VertexBuffer();
  vertices.SetLength(2 * a);
  for (int r = 0; r <= height; ++r)
    for (int c = 0; c <= width; ++c)
    {
      // Row by row: with width 2 and height 1, c = 1 and r = 1 give vertex 4 at (0, 0.5, 0) with
      // uv (0.5, 1).
      const int g = c + r * (width + 1);
      const double u = static_cast<double>(c) / width;
      const double v = static_cast<double>(r) / height;
      const TPoint3D position(static_cast<float>(u - 0.5), static_cast<float>(v - 0.5), 0);
      const TPointF uv(static_cast<float>(u), static_cast<float>(v));
      vertices.SetVertices(g, position);
      vertices.SetNormals(g, {0, 0, -1});
      vertices.SetTexCoord0(g, uv);
      vertices.SetVertices(a + g, position);
      vertices.SetNormals(a + g, {0, 0, 1});
      vertices.SetTexCoord0(a + g, uv);
    }

  TIndexBuffer& indices = data.IndexBuffer();
  const int back = 6 * width * height;
  indices.SetLength(2 * back);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
    {
      const uint32_t g00 = static_cast<uint32_t>(c + r * (width + 1));
      const uint32_t g10 = g00 + 1;
      const uint32_t g01 = static_cast<uint32_t>(c + (r + 1) * (width + 1));
      const uint32_t g11 = g01 + 1;
      const int k = 6 * (c + r * width);
      // A 1 x 1 grid gives front 0 1 2, 2 1 3 and back 4 6 5, 6 7 5: the same triangles with
      // opposite winding.
      const uint32_t front[6] = {g00, g10, g01, g01, g10, g11};
      const uint32_t reversed[6] = {g00, g01, g10, g01, g11, g10};
      for (int i = 0; i < 6; ++i)
      {
        indices.SetIndices(k + i, front[i]);
        indices.SetIndices(back + k + i, static_cast<uint32_t>(a) + reversed[i]);
      }
    }
}

TKarvonaPlane::TKarvonaPlane(TComponent* owner) : TKarvonaMesh(owner)
{
  // Must precede BuildMesh, which does nothing without a mesh definition.
  SetOwnedDef(std::shared_ptr<TMeshDef>(new TMeshDef()));
  BuildMesh();
}

void TKarvonaPlane::SetSubdivisionsWidth(int value) { SetSubdivisions(FSubdivisionsWidth, value); }
void TKarvonaPlane::SetSubdivisionsHeight(int value) { SetSubdivisions(FSubdivisionsHeight, value); }

void TKarvonaPlane::SetSubdivisions(int& field, int value)
{
  if (value == field)
    return;
  const int previous = field;
  // Stored first because BuildMesh reads the members, one of which field refers to.
  field = value > 0 ? value : 1;
  try
  {
    BuildMesh();
  }
  catch (...)
  {
    // A grid the buffers cannot hold leaves the plane as it was.
    field = previous;
    throw;
  }
}

void TKarvonaPlane::BuildMesh()
{
  TMeshData* data = GetMeshData();
  auto* def = dynamic_cast<TMeshDef*>(Def());
  if (data == nullptr || def == nullptr)
    return;
  GeneratePlaneMeshData(*data, FSubdivisionsWidth, FSubdivisionsHeight);
  ComputeTangentsAndBinormals();
  HandOverPrimitiveMeshData(*this, *data, *def);
}

void TKarvonaPlane::SizeChanged()
{
  RecalcAbsolute();
  TKarvonaMesh::SizeChanged();
}
