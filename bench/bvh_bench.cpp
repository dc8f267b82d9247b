// Ray picking on a UV sphere of 100,000 triangles: the bounding-volume tree
// against testing every triangle, and the cost of building the tree.
#include "lib/utils/Karvona.Utils.Geometry.BVH.h"

#include "platform/fmx/VertexData.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{

// Rings and Segments count quads, so the vertex grid has one more point each way: 201 × 251 =
// 50,451 vertices. The triangle count includes the zero-area halves of the quads that touch the
// poles.
constexpr int Rings = 200, Segments = 250; // 2 × 200 × 250 triangles
constexpr int RayCount = 10000;

struct SphereMesh
{
  TVertexBuffer Vertices{{TVertexFormat::Vertex}};
  TIndexBuffer Indices{0, TIndexFormat::UInt32};

  SphereMesh()
  {
    Vertices.SetLength((Rings + 1) * (Segments + 1));
    int v = 0;
    for (int r = 0; r <= Rings; ++r)
    {
      const float theta = std::numbers::pi_v<float> * r / Rings;
      // The last column repeats the positions of column 0 at the seam, so the index code can use s
      // + 1 without wrapping.
      for (int s = 0; s <= Segments; ++s)
      {
        const float phi = 2 * std::numbers::pi_v<float> * s / Segments;
        const TPoint3D p(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
        Vertices.SetVertices(v++, p);
      }
    }
    Indices.SetLength(6 * Rings * Segments);
    int i = 0;
    // Must match the row-by-row order in which v++ filled the vertices: at(1, 0) is 251.
    const auto at = [](int r, int s) { return static_cast<uint32_t>(r * (Segments + 1) + s); };
    // Each quad gives two triangles sharing a diagonal; the first quad yields 0, 251, 1 and 1,
    // 251, 252.
    for (int r = 0; r < Rings; ++r)
      for (int s = 0; s < Segments; ++s)
        for (const uint32_t index :
             {at(r, s), at(r + 1, s), at(r, s + 1), at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)})
          Indices.SetIndices(i++, index);
  }
};

const SphereMesh& Mesh()
{
  static const SphereMesh mesh;
  return mesh;
}

const TBVHGeometry& Accelerated()
{
  // Built on the first call, which the benchmarks make before their timed loops. Mesh() finishes
  // construction inside this initializer, so the buffers whose addresses are passed here are
  // destroyed after the geometry.
  static const std::unique_ptr<TBVHGeometry> geometry = [] {
    auto g = std::make_unique<TBVHGeometry>(&Mesh().Vertices, &Mesh().Indices, TMatrix3D::Identity());
    AccelerateBVH(g.get());
    return g;
  }();
  return *geometry;
}

// Seeded rays from a shell around the sphere aimed at points inside its box;
// each benchmark takes them in order, one per iteration.
const std::vector<TRaycastData>& Rays()
{
  static const std::vector<TRaycastData> rays = [] {
    std::mt19937 random(20240601);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<TRaycastData> result(RayCount);
    for (TRaycastData& ray : result)
    {
      // Three units from the centre of a sphere of radius 1, so each ray starts outside it.
      const TPoint3D from = TPoint3D(unit(random), unit(random), unit(random)).Normalize() * 3;
      // The corners of this box lie outside the sphere, so some rays can miss.
      const TPoint3D target(unit(random), unit(random), unit(random));
      ray.Start = from;
      ray.Dir = (target - from).Normalize();
    }
    return result;
  }();
  return rays;
}

// Every triangle in order after a box test, nearest parameter first found.
bool BruteForce(const TBVHGeometry& geometry, const TAABB& bounds, const TRaycastData& ray, float& best)
{
  // A negative result counts as a miss, and best is then left untouched.
  if (bounds.Raycast(ray) < 0)
    return false;
  best = 100000;
  bool hit = false;
  for (const TTriangle& t : geometry.Triangles)
  {
    const float h = t.Raycast(ray);
    // The strict comparison keeps the earlier of two equal hits: 2.5, 2.1, 2.1 ends with the first
    // 2.1.
    if (h >= 0 && h < best)
    {
      best = h;
      hit = true;
    }
  }
  return hit;
}

void BM_TreeRaycast(benchmark::State& state)
{
  const TBVHGeometry& geometry = Accelerated();
  const std::vector<TRaycastData>& rays = Rays();
  size_t next = 0, hits = 0;
  for (auto _ : state)
  {
    TRaycastResult res;
    hits += geometry.Raycast(rays[next], res);
    benchmark::DoNotOptimize(res);
    // Wraps to ray 0 after 10,000 iterations. A run with fewer covers only the first rays, so hit
    // ratios compare exactly only over the same rays.
    next = (next + 1) % rays.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TreeRaycast);

void BM_BruteForceRaycast(benchmark::State& state)
{
  const TBVHGeometry& geometry = Accelerated();
  // Needs the tree that Accelerated() has built; copied once, outside the timing.
  const TAABB bounds = geometry.Accelerator->Bounds;
  const std::vector<TRaycastData>& rays = Rays();
  size_t next = 0, hits = 0;
  for (auto _ : state)
  {
    float t = 0;
    hits += BruteForce(geometry, bounds, rays[next], t);
    benchmark::DoNotOptimize(t);
    next = (next + 1) % rays.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BruteForceRaycast)->Unit(benchmark::kMicrosecond);

// Copying the triangles out of the buffers and building the tree.
void BM_TreeBuild(benchmark::State& state)
{
  const SphereMesh& mesh = Mesh();
  for (auto _ : state)
  {
    // A fresh geometry each time, since Accelerated() would return the cached one; its destruction
    // is timed too.
    TBVHGeometry geometry(&mesh.Vertices, &mesh.Indices, TMatrix3D::Identity());
    AccelerateBVH(&geometry);
    benchmark::DoNotOptimize(geometry.Accelerator.get());
  }
  state.counters["triangles"] = 2.0 * Rings * Segments;
}
BENCHMARK(BM_TreeBuild)->Unit(benchmark::kMillisecond);

} // namespace

