// The vertex cache against meshoptimizer's vertex remap over the same corner
// stream: a height field of 512 x 512 quads with separate position, normal
// and texture sources, added as polygons (1,572,864 corner resolutions).
// BM_MeshoptRemap times only the remap over every corner already expanded to
// the fields the vertex hash packs; BM_MeshoptWholeJob times the whole job
// (gather, remap, unique vertices, index list) on the 32-byte record.
// BM_VertexCacheAndIndexMap adds the cache's position-to-vertices map. Every
// side counts its minor page faults per iteration ("faults").
#include "bench/PageFaults.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int Quads = 512;
constexpr int Side = Quads + 1;

float Height(int x, int y)
{
  return std::sin(static_cast<float>(x) * 0.05f) * std::cos(static_cast<float>(y) * 0.07f) * 4;
}

struct TGrid
{
  std::vector<float> Positions, Normals, UVs;
  std::vector<TPolygonID> Polygons;
};

// Smooth: one normal per position. Faceted: one normal per quad.
TGrid MakeGrid(bool faceted)
{
  TGrid grid;
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x)
    {
      grid.Positions.insert(grid.Positions.end(), {static_cast<float>(x), static_cast<float>(y), Height(x, y)});
      grid.UVs.insert(grid.UVs.end(), {static_cast<float>(x) / Quads, static_cast<float>(y) / Quads});
      if (!faceted)
      {
        const TPoint3D n = TPoint3D(Height(x - 1, y) - Height(x + 1, y), Height(x, y - 1) - Height(x, y + 1), 2)
                             .Normalize();
        grid.Normals.insert(grid.Normals.end(), {n.X, n.Y, n.Z});
      }
    }
  for (int y = 0; y < Quads; ++y)
    for (int x = 0; x < Quads; ++x)
    {
      const int quad = y * Quads + x;
      if (faceted)
      {
        const TPoint3D n = TPoint3D(Height(x, y) - Height(x + 1, y), Height(x, y) - Height(x, y + 1), 1).Normalize();
        grid.Normals.insert(grid.Normals.end(), {n.X, n.Y, n.Z});
      }
      TPolygonID polygon;
      for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
      {
        const int p = (y + dy) * Side + (x + dx);
        TVertexID corner;
        corner.Position = p;
        corner.Normal = faceted ? quad : p;
        corner.Binormal = -1;
        corner.Tangent = -1;
        corner.Textures.Count = 1;
        corner.Textures.Indices[0] = p;
        polygon.push_back(corner);
      }
      grid.Polygons.push_back(std::move(polygon));
    }
  return grid;
}

void Fill(TVertexCache& cache, const TGrid& grid)
{
  cache.SetPositionSource(grid.Positions);
  cache.SetNormalSource(grid.Normals);
  cache.SetTextureSource(0, grid.UVs, false, 2);
}

// The cache's whole job: sources in, unique vertices and the index list
// out. With indexMap, also the position-to-vertices map a mesh builder asks
// for (built when asked), which the peer has no counterpart of.
void RunVertexCache(benchmark::State& state, bool indexMap)
{
  const TGrid grid = MakeGrid(state.range(0) != 0);
  size_t unique = 0;
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    TVertexCache cache(65535);
    Fill(cache, grid);
    std::vector<TVertexData> vertices;
    std::vector<TTriangleIndex> indices;
    int32_t offset = 0;
    for (const TPolygonID& polygon : grid.Polygons)
      offset = cache.AddPolygon(offset, polygon, vertices, indices, TVertexOrder::CCW);
    unique = vertices.size();
    benchmark::DoNotOptimize(indices.data());
    if (indexMap)
      benchmark::DoNotOptimize(cache.IndexMap().Count());
  }
  const double corners = 6.0 * Quads * Quads;
  state.counters["corners/s"] = benchmark::Counter(corners, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["unique"] = static_cast<double>(unique);
}

void BM_VertexCache(benchmark::State& state)
{
  RunVertexCache(state, false);
}

void BM_VertexCacheAndIndexMap(benchmark::State& state)
{
  RunVertexCache(state, true);
}

void BM_MeshoptRemap(benchmark::State& state)
{
  const TGrid grid = MakeGrid(state.range(0) != 0);
  // The same corners in the same order as AddPolygon resolves them.
  TVertexCache cache;
  Fill(cache, grid);
  std::vector<uint8_t> stream;
  stream.reserve(static_cast<size_t>(6) * Quads * Quads * TVertexData::PackedSize);
  uint8_t packed[TVertexData::PackedSize];
  for (const TPolygonID& polygon : grid.Polygons)
    for (size_t p = 1; p + 1 < polygon.size(); ++p)
      for (const TVertexID* corner : {&polygon[0], &polygon[p + 1], &polygon[p]})
      {
        cache.GetVertex(*corner).Pack(packed);
        stream.insert(stream.end(), packed, packed + sizeof packed);
      }
  const size_t corners = stream.size() / TVertexData::PackedSize;
  std::vector<unsigned int> remap(corners);
  size_t unique = 0;
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    unique = meshopt_generateVertexRemap(remap.data(), nullptr, corners, stream.data(), corners,
                                         TVertexData::PackedSize);
    benchmark::DoNotOptimize(remap.data());
  }
  state.counters["corners/s"] =
    benchmark::Counter(static_cast<double>(corners), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["unique"] = static_cast<double>(unique);
}
// The peer's whole job, as a user of it would write the cache: gather each
// corner's packed record (position, normal, one texture set: 32 bytes) from
// the sources, find the unique records, copy them out and make the index list.
void BM_MeshoptWholeJob(benchmark::State& state)
{
  const TGrid grid = MakeGrid(state.range(0) != 0);
  struct TRecord
  {
    float Position[3], Normal[3], UV[2];
  };
  static_assert(sizeof(TRecord) == 32);
  const size_t corners = static_cast<size_t>(6) * Quads * Quads;
  size_t unique = 0;
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
  {
    std::vector<TRecord> records;
    records.reserve(corners);
    const auto gather = [&](const TVertexID& corner) {
      TRecord& r = records.emplace_back();
      std::memcpy(r.Position, &grid.Positions[3 * static_cast<size_t>(corner.Position)], sizeof r.Position);
      std::memcpy(r.Normal, &grid.Normals[3 * static_cast<size_t>(corner.Normal)], sizeof r.Normal);
      std::memcpy(r.UV, &grid.UVs[2 * static_cast<size_t>(corner.Textures.Indices[0])], sizeof r.UV);
    };
    for (const TPolygonID& polygon : grid.Polygons)
      for (size_t p = 1; p + 1 < polygon.size(); ++p)
      {
        gather(polygon[0]);
        gather(polygon[p + 1]);
        gather(polygon[p]);
      }
    std::vector<unsigned int> remap(corners);
    unique = meshopt_generateVertexRemap(remap.data(), nullptr, corners, records.data(), corners, sizeof(TRecord));
    std::vector<TRecord> vertices(unique);
    meshopt_remapVertexBuffer(vertices.data(), records.data(), corners, sizeof(TRecord), remap.data());
    std::vector<unsigned int> indices(corners);
    meshopt_remapIndexBuffer(indices.data(), nullptr, corners, remap.data());
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["corners/s"] =
    benchmark::Counter(static_cast<double>(corners), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["unique"] = static_cast<double>(unique);
}
} // namespace

BENCHMARK(BM_VertexCache)->Arg(0)->Arg(1)->ArgName("faceted")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexCacheAndIndexMap)->Arg(0)->Arg(1)->ArgName("faceted")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshoptRemap)->Arg(0)->Arg(1)->ArgName("faceted")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshoptWholeJob)->Arg(0)->Arg(1)->ArgName("faceted")->Unit(benchmark::kMillisecond);
