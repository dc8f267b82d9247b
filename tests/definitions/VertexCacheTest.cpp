#include "lib/definitions/Karvona.DefTypes.VertexCache.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace
{
// A corner of position p with normal n and, when uv >= 0, texture set 0.
TVertexID Corner(int32_t p, int32_t n = -1, int32_t uv = -1)
{
  TVertexID id;
  id.Position = p;
  id.Normal = n;
  id.Binormal = -1;
  id.Tangent = -1;
  if (uv >= 0)
  {
    id.Textures.Count = 1;
    id.Textures.Indices[0] = uv;
  }
  return id;
}

// A cache over the unit square's four corners A, B, C, D.
struct TSquare
{
  TSquare() { cache.SetPositionSource({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}); }

  // The triangles as position indices.
  std::vector<std::array<int, 3>> Triangles() const
  {
    std::vector<std::array<int, 3>> result;
    for (const TTriangleIndex& t : indices)
    {
      std::array<int, 3> positions{};
      for (int i = 0; i < 3; ++i)
        for (int p = 0; p < 4; ++p)
          if (vertices[t[static_cast<size_t>(i)]].Position == const_cast<TVertexCache&>(cache).PositionSource()[p])
            positions[static_cast<size_t>(i)] = p;
      result.push_back(positions);
    }
    return result;
  }

  TVertexCache cache{16};
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> indices;
};

using TTriangles = std::vector<std::array<int, 3>>;
constexpr int A = 0, B = 1, C = 2, D = 3;
} // namespace

TEST(TVertexCache, PolygonsAreFansInTheGivenOrder)
{
  struct Case
  {
    TVertexOrder order;
    TTriangles expected;
  };
  for (const Case& c : {Case{TVertexOrder::CCW, {{A, C, B}, {A, D, C}}}, Case{TVertexOrder::CW, {{B, C, A}, {C, D, A}}}})
  {
    TSquare square;
    EXPECT_EQ(square.cache.AddPolygon(10, {Corner(A), Corner(B), Corner(C), Corner(D)}, square.vertices,
                                      square.indices, c.order),
              16);
    EXPECT_EQ(square.Triangles(), c.expected);
    EXPECT_EQ(square.vertices.size(), 4u);
  }
  TSquare square;
  EXPECT_EQ(square.cache.AddTriangle(0, {Corner(A), Corner(B), Corner(C)}, square.vertices, square.indices,
                                     TVertexOrder::CCW),
            3);
  EXPECT_EQ(square.Triangles(), (TTriangles{{A, C, B}}));
  EXPECT_EQ(square.cache.AddPolygon(5, {Corner(A), Corner(B)}, square.vertices, square.indices, TVertexOrder::CW), 5);
  EXPECT_EQ(square.indices.size(), 1u);
}

TEST(TVertexCache, VerticesMergeByValue)
{
  TSquare square;
  TVertexCache& cache = square.cache;
  cache.AddNormalSource(TPoint3D(0, 0, 1));
  cache.AddNormalSource(TPoint3D(0, 0, 1));
  cache.SetTextureSource(0, {0, 0, 1, 1}, false, 2);
  // Two triangles sharing the edge B-D: four vertices. Different normal
  // indices to equal normals still merge.
  cache.AddTriangle(0, {Corner(A, 0, 0), Corner(B, 0, 0), Corner(D, 0, 0)}, square.vertices, square.indices,
                    TVertexOrder::CCW);
  cache.AddTriangle(3, {Corner(B, 1, 0), Corner(C, 0, 0), Corner(D, 1, 0)}, square.vertices, square.indices,
                    TVertexOrder::CCW);
  EXPECT_EQ(square.vertices.size(), 4u);
  EXPECT_EQ(square.indices.size(), 2u);

  // The same position with another texture coordinate is a new vertex, and
  // the map lists both under that position.
  cache.AddTriangle(6, {Corner(A, 0, 1), Corner(B, 0, 0), Corner(C, 0, 0)}, square.vertices, square.indices,
                    TVertexOrder::CCW);
  EXPECT_EQ(square.vertices.size(), 5u);
  EXPECT_EQ(cache.IndexMap().Items(A), (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(square.vertices[4].TexCoords[0], TPointF(1, 1));
}

// A caller may hand the cache a fresh list without clearing its maps: the
// entries left from the first list are skipped, and the new list still merges
// its own equal vertices.
TEST(TVertexCache, AnotherListMergesItsOwnVertices)
{
  TSquare square;
  square.cache.AddPolygon(0, {Corner(A), Corner(B), Corner(C), Corner(D)}, square.vertices, square.indices,
                          TVertexOrder::CCW);
  ASSERT_EQ(square.vertices.size(), 4u);

  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> indices;
  square.cache.AddPolygon(0, {Corner(C), Corner(D), Corner(A), Corner(B)}, vertices, indices, TVertexOrder::CCW);
  square.cache.AddPolygon(0, {Corner(A), Corner(B), Corner(C)}, vertices, indices, TVertexOrder::CCW);
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_EQ(indices, (std::vector<TTriangleIndex>{{0, 1, 2}, {0, 3, 1}, {1, 0, 3}}));
}

// The map must list every (position, vertex) pair met, whatever the order
// of meeting, after a corner that failed, and after the map was emptied
// from outside.
TEST(TVertexCache, IndexMapListsEveryPositionAVertexCameFrom)
{
  TVertexCache cache;
  // Positions 0 and 1 are equal, so their corners merge into one vertex.
  cache.SetPositionSource({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5});
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> indices;
  const auto add = [&](int32_t a, int32_t b, int32_t c) {
    cache.AddTriangle(0, {Corner(a), Corner(b), Corner(c)}, vertices, indices, TVertexOrder::CCW);
  };
  using TList = std::vector<uint32_t>;

  add(0, 2, 3);
  add(1, 2, 3);
  add(0, 2, 3);
  add(1, 3, 2);
  EXPECT_EQ(vertices.size(), 3u);
  EXPECT_EQ(cache.IndexMap().Items(0), (TList{0}));
  EXPECT_EQ(cache.IndexMap().Items(1), (TList{0}));
  EXPECT_EQ(cache.IndexMap().Items(2), (TList{2}));

  // Corner 0 makes a new vertex of position 4, then the triangle fails:
  // the vertex stays, its map entry comes with the next triangle using it.
  EXPECT_THROW(add(4, 99, 2), Exception);
  EXPECT_EQ(vertices.size(), 4u);
  EXPECT_FALSE(cache.IndexMap().ContainsKey(4));
  add(4, 2, 3);
  EXPECT_EQ(cache.IndexMap().Items(4), (TList{3}));

  cache.IndexMap().Clear();
  add(0, 2, 3);
  EXPECT_EQ(cache.IndexMap().Count(), 3);
  EXPECT_EQ(cache.IndexMap().Items(0), (TList{0}));
  EXPECT_EQ(cache.IndexMap().Items(3), (TList{1}));
}

// Over a long random stream the cache must give exactly what the plain rule
// gives: a corner joins the first earlier vertex with its hash that equals
// it, else is appended; the map lists (position, vertex) pairs in the order
// met. The stream has repeated corners, positions with equal coordinates,
// normals equal within tolerance but not in bits (same vertex by Equals,
// other hash), a NaN and an infinite component (equal to nothing), far more
// vertices than the first hash table holds, and a map read half-way.
TEST(TVertexCache, MatchesThePlainFirstMatchRule)
{
  constexpr int Positions = 40, Normals = 30, UVs = 20, Triangles = 6000;
  std::mt19937 random(3);
  const auto uniform = [&](int n) { return static_cast<int32_t>(random() % static_cast<unsigned>(n)); };
  std::vector<float> positions, normals, uvs;
  for (int i = 0; i < Positions; ++i)
    // Positions 31 to 39 repeat the coordinates of 0 to 8.
    positions.insert(positions.end(), {static_cast<float>(i % 31), static_cast<float>(i % 31 / 7), 1});
  positions[3 * 5] = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < Normals; ++i)
    normals.insert(normals.end(), {0, static_cast<float>(i / 2), i % 2 == 0 ? 1.0f : 1.0f + 3e-5f});
  normals[3 * 7 + 1] = std::numeric_limits<float>::infinity();
  for (int i = 0; i < UVs; ++i)
    uvs.insert(uvs.end(), {static_cast<float>(i) / UVs, 0.5f});

  TVertexCache cache;
  cache.SetPositionSource(positions);
  cache.SetNormalSource(normals);
  cache.SetTextureSource(0, uvs, false, 2);
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> indices;

  std::vector<TVertexData> expectedVertices;
  std::vector<uint64_t> expectedHashes;
  std::vector<TTriangleIndex> expectedIndices;
  TVertexIndexMap expectedMap;
  const auto plainIndex = [&](const TVertexData& vertex) {
    const uint64_t hash = vertex.GetHash();
    for (size_t i = 0; i < expectedVertices.size(); ++i)
      if (expectedHashes[i] == hash && vertex.Equals(expectedVertices[i]))
        return static_cast<uint32_t>(i);
    expectedVertices.push_back(vertex);
    expectedHashes.push_back(hash);
    return static_cast<uint32_t>(expectedVertices.size() - 1);
  };

  // Corners come from a small pool, so most repeat and some repeat at once.
  std::vector<TVertexID> pool;
  for (int i = 0; i < 2500; ++i)
  {
    TVertexID id = Corner(uniform(Positions), uniform(Normals), uniform(UVs));
    id.SmoothGroup = uniform(8) == 0 ? 1 : 0;
    pool.push_back(id);
  }
  for (int t = 0; t < Triangles; ++t)
  {
    const TTriangleID triangle = {pool[static_cast<size_t>(uniform(2500))], pool[static_cast<size_t>(uniform(2500))],
                                  pool[static_cast<size_t>(uniform(2500))]};
    cache.AddTriangle(0, triangle, vertices, indices, TVertexOrder::CCW);
    TTriangleIndex expected;
    const TVertexID* order[3] = {&triangle[0], &triangle[2], &triangle[1]};
    for (size_t i = 0; i < 3; ++i)
      expected[i] = plainIndex(cache.GetVertex(*order[i]));
    expectedIndices.push_back(expected);
    for (size_t i = 0; i < 3; ++i)
      expectedMap.AddIndex(static_cast<uint32_t>(order[i]->Position), expected[i]);
    if (t == Triangles / 2)
    {
      EXPECT_EQ(cache.IndexMap().Count(), expectedMap.Count());
    }
  }

  ASSERT_GT(expectedVertices.size(), 3000u);
  ASSERT_EQ(vertices.size(), expectedVertices.size());
  for (size_t i = 0; i < vertices.size(); ++i)
  {
    uint8_t got[TVertexData::PackedSize], want[TVertexData::PackedSize];
    vertices[i].Pack(got);
    expectedVertices[i].Pack(want);
    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "vertex " << i;
  }
  EXPECT_EQ(indices, expectedIndices);
  const TVertexIndexMap& map = cache.IndexMap();
  ASSERT_EQ(map.Count(), expectedMap.Count());
  auto want = expectedMap.begin();
  for (const auto& pair : map)
  {
    EXPECT_EQ(pair.Key, want->Key);
    EXPECT_EQ(pair.Value, want->Value) << "position " << pair.Key;
    ++want;
  }
}

TEST(TVertexCache, ResolvingACorner)
{
  TVertexCache cache;
  cache.SetPositionSource({1, 2, 3});
  cache.SetNormalSource({0, 1, 0});
  cache.SetTextureSource(0, {0.5f, 0.25f}, true, 2);
  struct Case
  {
    const char* name;
    TVertexID id;
    TPoint3D normal;
    TVertexDataFlags flags;
  };
  TVertexID beyondTexture = Corner(0, 0, 9);
  const Case cases[] = {
    {"complete but tangents", Corner(0, 0, 0), {0, 1, 0}, {TVertexDataFlag::CalcTangents}},
    {"normal -1", Corner(0, -1, 0), {0, 0, 0}, {TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTangents}},
    {"normal at the count", Corner(0, 1, 0), {0, 0, 0}, {TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTangents}},
    {"no texture", Corner(0, 0), {0, 1, 0}, {TVertexDataFlag::CalcTangents, TVertexDataFlag::CalcTexCoords}},
    {"texture beyond its set", beyondTexture, {0, 1, 0}, {TVertexDataFlag::CalcTangents}},
  };
  for (const Case& c : cases)
  {
    const TVertexData v = cache.GetVertex(c.id);
    EXPECT_EQ(v.Position, TPoint3D(1, 2, 3)) << c.name;
    EXPECT_EQ(v.Normal, c.normal) << c.name;
    EXPECT_EQ(v.Flags, c.flags) << c.name;
  }
  EXPECT_EQ(cache.GetVertex(Corner(0, 0, 0)).TexCoords[0], TPointF(0.5f, 0.75f));
  EXPECT_EQ(cache.GetVertex(beyondTexture).TexCoords[0], TPointF(0, 0));

  TVertexID colored = Corner(0, 0, 0);
  colored.Colors.Count = 2;
  colored.Colors.Indices = {0, 5, 0, 0};
  cache.AddColorSource(0, TAlphaColorF(1, 0, 0, 1));
  const TVertexData v = cache.GetVertex(colored);
  ASSERT_EQ(v.Colors.size(), 2u);
  EXPECT_EQ(v.Colors[0], TAlphaColorF(1, 0, 0, 1));
  EXPECT_EQ(v.Colors[1], TAlphaColorF(0, 0, 0, 1));
}

TEST(TVertexCache, BadIndicesAndSetsAreRefused)
{
  TVertexCache cache;
  cache.SetPositionSource({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
  TVertexID manyTextures = Corner(0);
  manyTextures.Textures.Count = 33;
  TVertexID manyColors = Corner(0);
  manyColors.Colors.Count = 5;
  struct Case
  {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> indices;
  const Case cases[] = {
    {"position 7 of 4", [&] { cache.GetVertex(Corner(7)); }, "invalid index for vertex position coordinate: 7 < 4"},
    {"position -1", [&] { cache.GetVertex(Corner(-1)); }, "invalid index for vertex position coordinate: -1 < 4"},
    {"33 texture sets", [&] { cache.GetVertex(manyTextures); }, "invalid texture count 33 in vertex id - at most 32"},
    {"5 colours", [&] { cache.GetVertex(manyColors); }, "invalid color count 5 in vertex id - at most 4"},
    {"texture set 32", [&] { cache.SetTextureSource(32, {0, 0}, false, 2); }, "invalid texture set 32 - expected 0 to 31"},
    {"texture set -1", [&] { cache.AddTextureSource(-1, TPointF(0, 0), false); }, "invalid texture set -1 - expected 0 to 31"},
    {"colour set 4", [&] { cache.AddColorSource(4, TAlphaColorF(0, 0, 0, 0)); }, "invalid color set 4 - expected 0 to 3"},
    {"stride 1", [&] { cache.SetTextureSource(0, {0, 0}, false, 1); }, "invalid texture source stride 1 - at least 2 needed"},
    {"short position", [&] { cache.AddPositionSource(std::vector<float>{1, 2}); },
     "source array too short - 2 values given, at least 3 needed"},
    {"short colour", [&] { cache.AddColorSource(0, std::vector<float>{1}); },
     "source array too short - 1 values given, at least 4 needed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf(c.call), c.message) << c.name;
  EXPECT_EQ(cache.GetColorSourceArray(4), nullptr);
  EXPECT_EQ(cache.GetTextureSourceArray(32), nullptr);
  EXPECT_NE(cache.GetTextureSourceArray(31), nullptr);

  // Counter-clockwise takes corner 0, then the failing corner 2: corner 0
  // keeps its vertex, no triangle is stored.
  EXPECT_THROW(cache.AddTriangle(0, {Corner(0), Corner(1), Corner(9)}, vertices, indices, TVertexOrder::CCW), Exception);
  EXPECT_EQ(vertices.size(), 1u);
  EXPECT_TRUE(indices.empty());
  EXPECT_EQ(cache.IndexMap().Count(), 0);

  TVertexID tangent = Corner(0);
  tangent.Tangent = 3;
  cache.AddTangentSource(TPoint3D(1, 0, 0));
  EXPECT_THROW(cache.GetVertex(tangent), EListError);
}

TEST(TVertexCache, Sources)
{
  TVertexCache cache;
  cache.SetTextureSource(1, {1, 2, 9, 3, 4, 9, 5, 6, 9}, true, 3);
  EXPECT_EQ(*cache.GetTextureSourceArray(1), (std::vector<TPointF>{{1, -1}, {3, -3}, {5, -5}}));
  cache.SetPositionSource({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(cache.PositionSource().size(), 2u);
  EXPECT_EQ(cache.AddTangentSource(std::vector<TVector3D>{}), -1);
  EXPECT_TRUE(cache.TangentSource().empty());
  EXPECT_EQ(cache.AddTangentSource(std::vector<TVector3D>{{1, 0, 0, 0}, {0, 1, 0, 0}}), 1);
  EXPECT_EQ(cache.AddTextureSource(0, std::vector<float>{0.5f, 0.25f}, true), 0);
  EXPECT_EQ((*cache.GetTextureSourceArray(0))[0], TPointF(0.5f, 0.75f));

  TMatrix3D scale = TMatrix3D::Identity();
  scale.m11 = 5;
  scale.m41 = 3;
  cache.SetNormalSource({1, 0, 0, 0, 0, 0}, scale);
  EXPECT_EQ(cache.NormalSource()[0], TPoint3D(1, 0, 0));
  EXPECT_EQ(cache.NormalSource()[1], TPoint3D(1, 0, 0));

  cache.ClearVirtualData();
  EXPECT_EQ(cache.PositionSource().size(), 2u);
  cache.ClearAll();
  EXPECT_TRUE(cache.PositionSource().empty());
  EXPECT_TRUE(cache.GetTextureSourceArray(1)->empty());
}

TEST(TVertexCache, PointsAreAddedUnmerged)
{
  TVertexCache cache;
  cache.SetPositionSource({0, 0, 0, 0, 0, 0, 1, 1, 1});
  cache.SetNormalSource({0, 0, 1, 0, 0, 1, 0, 0, 1});
  cache.SetTextureSource(0, {0, 0, 0, 0, 1, 1}, false, 2);
  cache.SetColorSource(0, {1, 1, 1, 1, 1, 1, 1, 1});
  std::vector<TVertexData> vertices;
  std::vector<uint32_t> indices;
  EXPECT_THROW(cache.AddPoints(0, vertices, indices), EListError);
  cache.AddColorSource(0, TAlphaColorF(0, 0, 0, 1));
  vertices.clear();
  indices.clear();
  EXPECT_EQ(cache.AddPoints(1, vertices, indices), 1);
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(vertices[1].Colors[0], TAlphaColorF(0, 0, 0, 1));
  EXPECT_EQ(cache.AddPoints(3, vertices, indices), 0);
}
