// Mesh definitions: ray picking through the tree against every triangle on
// a UV sphere of 100,000 triangles, the tree build, and the vertex hashes
// against zlib's crc32 over the same 104 bytes.
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Vertex.h"

#include "lib/utils/Karvona.Utils.Geometry.BVH.h"
#include "platform/rtl/ZLib.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <string>
#include <vector>

// Counts heap allocations so the hash benchmarks can show they make none.
// The replacement pair is malloc/free on both sides, which GCC cannot see
// once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace
{
// Times ray picking, tree building, vertex hashing and float parsing, with the inputs prepared
// outside the timed loops. The ray benchmarks share lazily built spheres and one fixed list of
// rays through function-local statics, so the tree and the brute-force search get the same rays in
// the same order. The hash and parse benchmarks read the Allocations counter, raised by the
// replaced global operator new, before and after their work and report the difference per
// iteration.
std::atomic<int64_t> Allocations{0};
}

// std::allocator and the default array new both end up here, so the growth of vectors and strings
// is counted as well as plain new.
void* operator new(size_t size)
{
  ++Allocations;
  // malloc(0) may return null, which would be taken for a failure here, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
  std::free(p);
}

namespace
{
constexpr int Rings = 200, Segments = 250; // 2 × 200 × 250 triangles
constexpr int RayCount = 10000;

std::unique_ptr<TMeshDef> MakeSphere()
{
  // One extra ring and one extra segment close the sphere: 201 × 251 = 50,451 vertices. The last
  // vertex of a ring repeats the position of the first, since phi runs from 0 to 2π inclusive.
  TVertexBuffer vertices({TVertexFormat::Vertex}, (Rings + 1) * (Segments + 1));
  int v = 0;
  for (int r = 0; r <= Rings; ++r)
  {
    const float theta = std::numbers::pi_v<float> * r / Rings;
    for (int s = 0; s <= Segments; ++s)
    {
      const float phi = 2 * std::numbers::pi_v<float> * s / Segments;
      vertices.SetVertices(v++, {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)});
    }
  }
  std::vector<uint32_t> indices;
  indices.reserve(6 * Rings * Segments);
  // Vertices lie ring after ring, 251 to a ring, so at(1, 0) is 251 and at(2, 3) is 505. This must
  // match the order in which the loop above fills the buffer.
  const auto at = [](int r, int s) { return static_cast<uint32_t>(r * (Segments + 1) + s); };
  // Two triangles per quad give 300,000 indices. In the first ring all upper vertices meet at the
  // pole, so one triangle of each quad there has no area but still counts towards the 100,000.
  for (int r = 0; r < Rings; ++r)
    for (int s = 0; s < Segments; ++s)
      indices.insert(indices.end(),
                     {at(r, s), at(r + 1, s), at(r, s + 1), at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
  auto mesh = std::make_unique<TMeshDef>();
  mesh->SetVertices(&vertices);
  mesh->AddIndices(indices, 0, static_cast<int32_t>(indices.size()), 0);
  return mesh;
}

// The first call builds both meshes, whichever one is asked for, so callers fetch theirs before
// the timed loop. They are separate objects because BM_MeshAcquireBVH builds and releases a tree
// on the plain one, while the ray benchmarks need theirs to stay.
TMeshDef& Sphere(bool tree)
{
  static const std::unique_ptr<TMeshDef> plain = MakeSphere();
  static const std::unique_ptr<TMeshDef> accelerated = [] {
    auto mesh = MakeSphere();
    mesh->AcquireBVH();
    return mesh;
  }();
  return tree ? *accelerated : *plain;
}

struct TRay
{
  TPoint3D Start, Dir;
};

// Seeded rays from a shell around the sphere aimed at points inside its box.
const std::vector<TRay>& Rays()
{
  static const std::vector<TRay> rays = [] {
    // The fixed seed gives both ray benchmarks the same list, which makes their hit ratios
    // comparable.
    std::mt19937 random(20240601);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<TRay> result(RayCount);
    for (TRay& ray : result)
    {
      // Normalizing and scaling puts the start at distance 3 from the centre, well outside the
      // unit sphere.
      ray.Start = TPoint3D(unit(random), unit(random), unit(random)).Normalize() * 3;
      // The box reaches beyond the sphere at its corners: a target such as (0.9, 0.9, 0.9) is
      // about 1.56 from the centre, so a ray through it can miss.
      const TPoint3D target(unit(random), unit(random), unit(random));
      ray.Dir = (target - ray.Start).Normalize();
    }
    return result;
  }();
  return rays;
}

void RayCast(benchmark::State& state, bool tree)
{
  TMeshDef& mesh = Sphere(tree);
  const std::vector<TRay>& rays = Rays();
  const TMatrix3D identity = TMatrix3D::Identity();
  size_t next = 0, hits = 0;
  for (auto _ : state)
  {
    TPoint3D point, normal;
    hits += mesh.RayCastIntersect(rays[next].Start, rays[next].Dir, identity, identity, point, normal);
    benchmark::DoNotOptimize(point);
    // Iteration 10,000 starts again at ray 0. A run that stops partway through the list weights
    // the early rays more, which can shift the hit ratio slightly.
    next = (next + 1) % rays.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_MeshRayCastTree(benchmark::State& state)
{
  RayCast(state, true);
}
BENCHMARK(BM_MeshRayCastTree);

// The peer of the tree: every one of the tree's own precomputed triangles
// tested against the same ray, the nearest hit kept.
void BM_MeshRayCastBruteForce(benchmark::State& state)
{
  // Bound by reference before the loop, so neither building the tree nor copying its triangles is
  // timed.
  const std::vector<TTriangle>& triangles = Sphere(true).BVH()->Triangles;
  const std::vector<TRay>& rays = Rays();
  size_t next = 0, hits = 0;
  for (auto _ : state)
  {
    TRaycastData ray;
    ray.Set(rays[next].Start, rays[next].Dir, 1000);
    // The largest float stands for "no hit yet" and is tested again after the loop to count the
    // ray as a hit or a miss.
    float best = std::numeric_limits<float>::max();
    TPoint3D point;
    for (const TTriangle& triangle : triangles)
    {
      TRaycastResult result;
      // Hits behind the start have a negative T and are dropped. With hits at T 3.9 and then 2.1,
      // the second replaces the first; on a tie the earlier triangle stays.
      if (triangle.Raycast(ray, &result) && result.T >= 0 && result.T < best)
      {
        best = result.T;
        point = result.Point;
      }
    }
    hits += best != std::numeric_limits<float>::max();
    benchmark::DoNotOptimize(point);
    next = (next + 1) % rays.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MeshRayCastBruteForce)->Unit(benchmark::kMicrosecond);

// Copying the triangles out of the buffers and building the tree.
void BM_MeshAcquireBVH(benchmark::State& state)
{
  TMeshDef& mesh = Sphere(false);
  for (auto _ : state)
  {
    mesh.AcquireBVH();
    benchmark::DoNotOptimize(mesh.BVH());
    // Releasing the tree is left out of the time, yet has to happen in each iteration so that the
    // next one starts without it.
    state.PauseTiming();
    mesh.ReleaseBVH();
    state.ResumeTiming();
  }
  state.counters["triangles"] = 2.0 * Rings * Segments;
}
BENCHMARK(BM_MeshAcquireBVH)->Unit(benchmark::kMillisecond);

TVertexData SampleVertex(int textureSets)
{
  TVertexData v;
  v.Position = {1, 2, 3};
  v.Normal = {0, 0, 1};
  v.Binormal = {0, 1, 0};
  v.Tangent = {1, 0, 0};
  for (int i = 0; i < textureSets; ++i)
    v.TexCoords.push_back({0.25f * i, 0.5f});
  v.SmoothGroup = 7;
  return v;
}

void BM_Crc32Of104Bytes(benchmark::State& state)
{
  uint8_t packed[TVertexData::PackedSize];
  SampleVertex(2).Pack(packed);
  for (auto _ : state)
  {
    // Tells the compiler that the bytes may have changed, so it can't compute the checksum once
    // and reuse it for every iteration.
    benchmark::DoNotOptimize(packed);
    benchmark::DoNotOptimize(crc32(packed, sizeof packed));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Crc32Of104Bytes);

void BM_VertexDataGetHash(benchmark::State& state)
{
  const TVertexData vertex = SampleVertex(static_cast<int>(state.range(0)));
  // Read after the vertex is built, so the growth of its TexCoords is not charged to the hash.
  const int64_t before = Allocations;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(&vertex);
    benchmark::DoNotOptimize(vertex.GetHash());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_hash"] =
    static_cast<double>(Allocations - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VertexDataGetHash)->ArgName("texture_sets")->Arg(0)->Arg(2)->Arg(8);

void BM_VertexIDGetHash(benchmark::State& state)
{
  TVertexID id;
  id.Position = 123456;
  id.Normal = 2345;
  id.Binormal = -1;
  id.Tangent = -1;
  id.SmoothGroup = 3;
  // Count has to agree with the number of Indices filled in below.
  id.Textures.Count = 2;
  id.Textures.Indices[0] = 98765;
  id.Textures.Indices[1] = 4321;
  id.Colors.Count = 1;
  id.Colors.Indices[0] = 77;
  const int64_t before = Allocations;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(&id);
    benchmark::DoNotOptimize(id.GetHash());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_hash"] =
    static_cast<double>(Allocations - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VertexIDGetHash);

// COLLADA float arrays as the importer reads them (step 32); the time and
// the allocations per parse must grow in proportion to the values, not
// with their square.
void BM_ParseFloatArray(benchmark::State& state)
{
  const auto count = static_cast<int>(state.range(0));
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "0.125 ";
  int64_t allocations = 0;
  for (auto _ : state)
  {
    const int64_t before = Allocations;
    benchmark::DoNotOptimize(ParseFloatArray(text, 32));
    allocations += Allocations - before;
  }
  // Counts values rather than parses, so linear parsing shows about the same rate at both sizes.
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["allocs_per_parse"] =
    static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
// The sizes are ten times apart: linear work takes about ten times as long for the larger one,
// quadratic work about a hundred times.
BENCHMARK(BM_ParseFloatArray)->ArgName("values")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

