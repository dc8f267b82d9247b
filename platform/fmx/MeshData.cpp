/*
 * Computes normals, bounds and ray hits for an indexed triangle mesh, and copies, draws and
 * empties it. The geometry methods take their vertices through VertexBuffer(), so during a borrow
 * they read and write the lender's buffer, while the indices are always the mesh's own. Assign and
 * Clear work on the own vertex buffer instead. Three consecutive indices form one triangle, and
 * the order of its corners decides which way its normal points. Normals are not kept up to date by
 * themselves: after positions or indices change, one of the two normal calculations has to be run
 * again.
 */
#include "platform/fmx/MeshData.h"

#include "platform/fmx/Context3D.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

TMeshData::TMeshData()
  : FVertexBuffer({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}),
    FIndexBuffer(0, TIndexFormat::UInt32)
{
}

void TMeshData::CalcFaceNormals(bool normalize)
{
  TVertexBuffer& vertices = VertexBuffer();
  // Integer division drops a trailing partial triangle: 7 indices give 2 triangles.
  const int triangles = FIndexBuffer.Length() / 3;
  for (int t = 0; t < triangles; ++t)
  {
    const int i0 = static_cast<int>(FIndexBuffer.Indices(3 * t));
    const int i1 = static_cast<int>(FIndexBuffer.Indices(3 * t + 1));
    const int i2 = static_cast<int>(FIndexBuffer.Indices(3 * t + 2));
    const TPoint3D p0 = vertices.Vertices(i0), p1 = vertices.Vertices(i1), p2 = vertices.Vertices(i2);
    // The second edge runs from p2 to p1, so this is the opposite of (p1 - p0) × (p2 - p0). For
    // (0,0,0), (1,0,0), (0,1,0) it is (1,0,0) × (1,-1,0) = (0,0,-1). Left unnormalised, its length
    // is twice the triangle's area.
    TPoint3D n = (p1 - p0).CrossProduct(p1 - p2);
    if (normalize)
      n = n.Normalize();
    vertices.SetNormals(i0, n);
    vertices.SetNormals(i1, n);
    vertices.SetNormals(i2, n);
  }
}

TBoundingBox TMeshData::BoundingBox() const
{
  const TVertexBuffer& vertices = VertexBuffer();
  const int n = vertices.Length();
  if (n == 0)
    return {};
  // Seeded with a real vertex; starting from a zero box would wrongly take in the origin.
  TPoint3D lo = vertices.Vertices(0), hi = lo;
  for (int i = 1; i < n; ++i)
  {
    const TPoint3D p = vertices.Vertices(i);
    lo = {std::fmin(lo.X, p.X), std::fmin(lo.Y, p.Y), std::fmin(lo.Z, p.Z)};
    hi = {std::fmax(hi.X, p.X), std::fmax(hi.Y, p.Y), std::fmax(hi.Z, p.Z)};
  }
  return {lo, hi};
}

namespace
{
struct Vec
{
  double x, y, z;
  explicit Vec(const TPoint3D& p) : x(p.X), y(p.Y), z(p.Z) {}
  Vec(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  Vec operator-(const Vec& b) const { return {x - b.x, y - b.y, z - b.z}; }
  double Dot(const Vec& b) const { return x * b.x + y * b.y + z * b.z; }
  Vec Cross(const Vec& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
};

// Möller–Trumbore in double, without culling either face; the ray parameter
// of the hit, or a negative value for a miss.
double RayTriangle(const Vec& origin, const Vec& dir, const Vec& a, const Vec& b, const Vec& c)
{
  const Vec e1 = b - a, e2 = c - a;
  const Vec p = dir.Cross(e2);
  // Zero for a triangle without area or a zero direction as well. The test below uses <= so that
  // these count as misses before the division.
  const double det = e1.Dot(p);
  // Parallel to the triangle's plane, relative to the lengths involved.
  if (std::fabs(det) <= 1e-12 * std::sqrt(e1.Dot(e1) * e2.Dot(e2) * dir.Dot(dir)))
    return -1;
  const double inv = 1.0 / det;
  const Vec s = origin - a;
  // u is the hit's weight towards b and v, below, its weight towards c; the hit is inside when
  // both are at least 0 and their sum is at most 1.
  const double u = s.Dot(p) * inv;
  if (u < 0 || u > 1)
    return -1;
  const Vec q = s.Cross(e1);
  const double v = dir.Dot(q) * inv;
  if (v < 0 || u + v > 1)
    return -1;
  // Measured in lengths of dir, which need not be a unit vector: with dir (0,0,2), a plane 6 away
  // along z gives 3. A triangle behind the origin gives a negative value, which reads as a miss.
  return e2.Dot(q) * inv;
}
} // namespace

bool TMeshData::RayCastIntersect(const TPoint3D& pos, const TPoint3D& dir, TPoint3D& hit) const
{
  const TVertexBuffer& vertices = VertexBuffer();
  const Vec origin(pos), direction(dir);
  // Infinity stands for no hit so far; if it survives the loop, hit is left untouched.
  double best = std::numeric_limits<double>::infinity();
  const int triangles = FIndexBuffer.Length() / 3;
  for (int t = 0; t < triangles; ++t)
  {
    const Vec a(vertices.Vertices(static_cast<int>(FIndexBuffer.Indices(3 * t))));
    const Vec b(vertices.Vertices(static_cast<int>(FIndexBuffer.Indices(3 * t + 1))));
    const Vec c(vertices.Vertices(static_cast<int>(FIndexBuffer.Indices(3 * t + 2))));
    const double d = RayTriangle(origin, direction, a, b, c);
    // Drops misses, hits behind the origin and NaN; on equal distances the earlier triangle stays.
    if (d >= 0 && d < best)
      best = d;
  }
  if (best == std::numeric_limits<double>::infinity())
    return false;
  hit = {static_cast<float>(origin.x + direction.x * best), static_cast<float>(origin.y + direction.y * best),
         static_cast<float>(origin.z + direction.z * best)};
  return true;
}

void TMeshData::Assign(const TMeshData& source)
{
  // The copy comes before the borrow is dropped: when a borrowing mesh is assigned to itself,
  // source.VertexBuffer() must still give the lender's vertices.
  FVertexBuffer.Assign(source.VertexBuffer());
  FSharedVertexBuffer = nullptr;
  FIndexBuffer.Assign(source.FIndexBuffer);
}

void TMeshData::Assign(const TPersistent* source)
{
  // A null source also fails the cast and goes to the base class.
  if (const auto* mesh = dynamic_cast<const TMeshData*>(source))
    Assign(*mesh);
  else
    TPersistent::Assign(source);
}

void TMeshData::Render(TContext3D& context, TMaterial* material, float opacity) const
{
  context.DrawPrimitives(TPrimitivesKind::Triangles, VertexBuffer(), FIndexBuffer, material, opacity);
}

void TMeshData::Clear()
{
  FVertexBuffer.SetLength(0);
  FIndexBuffer.SetLength(0);
}

namespace
{
// The corners of triangle t, false when one lies outside the vertices.
bool TriangleCorners(const TIndexBuffer& indices, int t, int vertexCount, int (&corner)[3])
{
  for (int k = 0; k < 3; ++k)
  {
    const uint32_t index = indices.Indices(3 * t + k);
    // Compared unsigned, before the cast: an index of 2^31 or more would turn negative as an int
    // and slip past a signed upper bound check.
    if (index >= static_cast<uint32_t>(vertexCount))
      return false;
    corner[k] = static_cast<int>(index);
  }
  return true;
}

// Rounded to the nearest integer, halves to even, kept inside 32 bits.
int32_t ScaledRounded(float value, float scale)
{
  const double rounded = std::nearbyint(static_cast<double>(value * scale));
  // Clamped before the cast, because converting an out-of-range double to an integer is undefined.
  // NaN ends up as INT32_MIN, since fmax returns its other operand.
  return static_cast<int32_t>(std::fmin(std::fmax(rounded, static_cast<double>(INT32_MIN)), static_cast<double>(INT32_MAX)));
}

// A vertex and one quantised face direction.
struct TDirectionKey
{
  int Vertex;
  int32_t X, Y, Z;
  bool operator==(const TDirectionKey&) const = default;
};

struct TDirectionKeyHash
{
  size_t operator()(const TDirectionKey& k) const noexcept
  {
    // Components go through uint32_t so that a negative one is not sign-extended over the upper
    // half of the hash.
    uint64_t h = static_cast<uint32_t>(k.Vertex);
    for (int32_t v : {k.X, k.Y, k.Z})
      h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(v);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};
} // namespace

void TMeshData::CalcSmoothNormals(TCalculateNormalMethod method, float weldEpsilon)
{
  TVertexBuffer& vertices = VertexBuffer();
  if (!vertices.Format().Contains(TVertexFormat::Vertex) || !vertices.Format().Contains(TVertexFormat::Normal))
    return;
  const int vertexCount = vertices.Length();
  const int triangles = FIndexBuffer.Length() / 3;

  // Unit face normals of the triangles whose corners all exist.
  struct TFace
  {
    int Corner[3];
    TPoint3D Normal;
  };
  std::vector<TFace> faces;
  faces.reserve(static_cast<size_t>(triangles));
  for (int t = 0; t < triangles; ++t)
  {
    TFace face{};
    if (!TriangleCorners(FIndexBuffer, t, vertexCount, face.Corner))
      continue;
    const TPoint3D p0 = vertices.Vertices(face.Corner[0]), p1 = vertices.Vertices(face.Corner[1]),
                   p2 = vertices.Vertices(face.Corner[2]);
    // Same corner order as in CalcFaceNormals, so both calculations point normals to the same
    // side.
    face.Normal = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    faces.push_back(face);
  }

  std::vector<TPoint3D> normals(static_cast<size_t>(vertexCount));
  switch (method)
  {
  case TCalculateNormalMethod::Default:
    // Compares every vertex with every face corner, so the cost grows with vertices times faces:
    // 1000 vertices and 2000 faces take 6 million distance tests. In return, vertices at one
    // position but with different indices get the same normal, which hides the seam between them.
    for (int v = 0; v < vertexCount; ++v)
    {
      const TPoint3D position = vertices.Vertices(v);
      TPoint3D sum;
      for (const TFace& face : faces)
        for (int k = 0; k < 3; ++k)
          if (position.Distance(vertices.Vertices(face.Corner[k])) <= weldEpsilon)
            sum += face.Normal;
      normals[static_cast<size_t>(v)] = sum;
    }
    break;
  case TCalculateNormalMethod::Fastest:
    // One pass over the faces. Vertices duplicated at one position stay separate, so an edge
    // between them remains visible.
    for (const TFace& face : faces)
      for (int k = 0; k < 3; ++k)
        normals[static_cast<size_t>(face.Corner[k])] += face.Normal;
    break;
  case TCalculateNormalMethod::Slowest:
  {
    // Faces of one direction count once per vertex, however many there are,
    // so a split quad does not outweigh its neighbours. Sums are folded in
    // first-seen order, so the result does not depend on hashing.
    const float scale = weldEpsilon > 0 ? static_cast<float>(1.0 / static_cast<double>(weldEpsilon)) : 10000.0f;
    std::unordered_map<TDirectionKey, size_t, TDirectionKeyHash> slots;
    std::vector<std::pair<int, TPoint3D>> sums;
    for (const TFace& face : faces)
      for (int k = 0; k < 3; ++k)
      {
        const TDirectionKey key{face.Corner[k], ScaledRounded(face.Normal.X, scale),
                                ScaledRounded(face.Normal.Y, scale), ScaledRounded(face.Normal.Z, scale)};
        // sums.size() is the index the new element is about to get, so slot and sum stay paired;
        // an existing key keeps its old index.
        const auto [slot, added] = slots.try_emplace(key, sums.size());
        if (added)
          sums.emplace_back(face.Corner[k], TPoint3D());
        sums[slot->second].second += face.Normal;
      }
    // Normalising each sum is what makes a direction count once: two triangles of a flat quad add
    // up to (0,0,-2) and contribute (0,0,-1).
    for (const auto& [vertex, sum] : sums)
      normals[static_cast<size_t>(vertex)] += sum.Normalize();
    break;
  }
  }
  // Covers all vertices, so one that belongs to no face loses its earlier normal too.
  for (int v = 0; v < vertexCount; ++v)
    vertices.SetNormals(v, normals[static_cast<size_t>(v)].Normalize());
}
