#include "platform/fmx/MeshData.h"

#include "platform/fmx/Context3D.h"

#include <cmath>
#include <limits>

TMeshData::TMeshData()
  : FVertexBuffer({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}),
    FIndexBuffer(0, TIndexFormat::UInt32)
{
}

void TMeshData::CalcFaceNormals(bool normalize)
{
  const int triangles = FIndexBuffer.Length() / 3;
  for (int t = 0; t < triangles; ++t)
  {
    const int i0 = static_cast<int>(FIndexBuffer.Indices(3 * t));
    const int i1 = static_cast<int>(FIndexBuffer.Indices(3 * t + 1));
    const int i2 = static_cast<int>(FIndexBuffer.Indices(3 * t + 2));
    const TPoint3D p0 = FVertexBuffer.Vertices(i0), p1 = FVertexBuffer.Vertices(i1),
                   p2 = FVertexBuffer.Vertices(i2);
    TPoint3D n = (p1 - p0).CrossProduct(p1 - p2);
    if (normalize)
      n = n.Normalize();
    FVertexBuffer.SetNormals(i0, n);
    FVertexBuffer.SetNormals(i1, n);
    FVertexBuffer.SetNormals(i2, n);
  }
}

TBoundingBox TMeshData::BoundingBox() const
{
  const int n = FVertexBuffer.Length();
  if (n == 0)
    return {};
  TPoint3D lo = FVertexBuffer.Vertices(0), hi = lo;
  for (int i = 1; i < n; ++i)
  {
    const TPoint3D p = FVertexBuffer.Vertices(i);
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
  const double det = e1.Dot(p);
  // Parallel to the triangle's plane, relative to the lengths involved.
  if (std::fabs(det) <= 1e-12 * std::sqrt(e1.Dot(e1) * e2.Dot(e2) * dir.Dot(dir)))
    return -1;
  const double inv = 1.0 / det;
  const Vec s = origin - a;
  const double u = s.Dot(p) * inv;
  if (u < 0 || u > 1)
    return -1;
  const Vec q = s.Cross(e1);
  const double v = dir.Dot(q) * inv;
  if (v < 0 || u + v > 1)
    return -1;
  return e2.Dot(q) * inv;
}
} // namespace

bool TMeshData::RayCastIntersect(const TPoint3D& pos, const TPoint3D& dir, TPoint3D& hit) const
{
  const Vec origin(pos), direction(dir);
  double best = std::numeric_limits<double>::infinity();
  const int triangles = FIndexBuffer.Length() / 3;
  for (int t = 0; t < triangles; ++t)
  {
    const Vec a(FVertexBuffer.Vertices(static_cast<int>(FIndexBuffer.Indices(3 * t))));
    const Vec b(FVertexBuffer.Vertices(static_cast<int>(FIndexBuffer.Indices(3 * t + 1))));
    const Vec c(FVertexBuffer.Vertices(static_cast<int>(FIndexBuffer.Indices(3 * t + 2))));
    const double d = RayTriangle(origin, direction, a, b, c);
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
  FVertexBuffer.Assign(source.FVertexBuffer);
  FIndexBuffer.Assign(source.FIndexBuffer);
}

void TMeshData::Assign(const TPersistent* source)
{
  if (const auto* mesh = dynamic_cast<const TMeshData*>(source))
    Assign(*mesh);
  else
    TPersistent::Assign(source);
}

void TMeshData::Render(TContext3D& context, TMaterial* material, float opacity) const
{
  context.DrawPrimitives(TPrimitivesKind::Triangles, FVertexBuffer, FIndexBuffer, material, opacity);
}

void TMeshData::Clear()
{
  FVertexBuffer.SetLength(0);
  FIndexBuffer.SetLength(0);
}
