// TVertexCache turns indexed geometry (separate sources of positions,
// normals, texture coordinates and colours, and one index tuple per polygon
// corner) into de-duplicated vertices and triangles, and records which
// vertices each source position became.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Vertex.h"
#include "platform/fmx/Object.h"
#include "platform/math/Matrix3D.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

class TMeshDef;
class TMaterialDef;
class TMaterialRefDef;

enum class TVertexOrder : uint8_t
{
  CW,
  CCW,
};

// Which index list the mesh builder takes.
enum class TCacheIndexKind : uint8_t
{
  ikTriangleIndex,
  ikPointIndex,
};

class TVertexCache : public TObject
{
  KARVONA_CLASS(TVertexCache, TObject, "Karvona.DefTypes")

public:
  static constexpr int TextureSetCount = 32;
  static constexpr int ColorSetCount = 4;

  // The vertex, triangle and point lists reserve defaultCapacity entries.
  explicit TVertexCache(uint32_t defaultCapacity = 0);
  ~TVertexCache() override;

  bool Destroyed() const { return FDestroyed; }

  // Resets the availability flags, empties every source and the maps.
  virtual void ClearBuffers();
  // ClearBuffers, then empties Vertices and Indices (PointIndices stay).
  virtual void ClearAll();
  // Empties the index map and the hash map.
  virtual void ClearMaps();
  // ClearMaps, resets the flags, empties Vertices and Indices; the sources
  // stay for another set of primitives over them.
  virtual void ClearVirtualData();

  // Hooks of the mesh builder for descendants that supply materials. The
  // loader looks at the mesh and sub-mesh again after each, so a hook may
  // remove either, or raise.
  virtual void DoOnCreateSubMesh(TMeshDef* mesh, TMeshDef* subMesh);
  // Null.
  virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* mesh);
  // The mesh's current reference when both are given, else null.
  virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* mesh, TMaterialDef* material);

  // Resolves one corner. A position index outside the source raises
  // Exception "invalid index for vertex position coordinate: <index> <
  // <count>"; a missing normal gives (0, 0, 0) and CalcNormals, missing
  // texture coordinates CalcTexCoords, a missing tangent CalcTangents.
  TVertexData GetVertex(const TVertexID& vertex) const;

  // Adds one triangle: each corner resolved and merged with an equal vertex
  // of vertices (the list the hash map indexes) or appended. Returns
  // indexOffset + 3. A failing corner adds nothing of itself; the corners
  // before it keep their vertices.
  int32_t AddTriangle(int32_t indexOffset, const TTriangleID& triangle, std::vector<TVertexData>& vertices,
                      std::vector<TTriangleIndex>& indices, TVertexOrder order);
  // Adds a polygon as a fan around its first corner; nothing for fewer than
  // three corners. Returns indexOffset + 3 per triangle.
  int32_t AddPolygon(int32_t indexOffset, const TPolygonID& polygon, std::vector<TVertexData>& vertices,
                     std::vector<TTriangleIndex>& indices, TVertexOrder order);
  // One vertex per position from indexOffset on, not merged; returns the
  // index of the last vertex appended, 0 when none. The normals, texture
  // set 0 and colour set 0 must be as long as the positions (EListError).
  int32_t AddPoints(int32_t indexOffset, std::vector<TVertexData>& vertices, std::vector<uint32_t>& indices);

  // Replace a source with the complete triples of source.
  void SetPositionSource(const std::vector<float>& source);
  void SetNormalSource(const std::vector<float>& source);
  // Each normal times transform (as a point), then normalised.
  void SetNormalSource(const std::vector<float>& source, const TMatrix3D& transform);
  void SetBiNormalSource(const std::vector<float>& source);
  void SetTangentSource(const std::vector<float>& source);
  // One (s, t) per stride values (stride at least 2); t becomes 1 - t when
  // convertToUV.
  void SetTextureSource(int index, const std::vector<float>& source, bool convertToUV, int stride);
  // One colour per complete group of four.
  void SetColorSource(int index, const std::vector<float>& source);

  // Append one entry and return its index; arrays give their first three
  // (two, four) values and raise Exception when shorter.
  int32_t AddPositionSource(const TPoint3D& source);
  int32_t AddPositionSource(const std::vector<float>& source);
  int32_t AddNormalSource(const TPoint3D& source);
  int32_t AddNormalSource(const std::vector<float>& source);
  int32_t AddBinormalSource(const TPoint3D& source);
  int32_t AddBinormalSource(const std::vector<float>& source);
  int32_t AddTangentSource(const TPoint3D& source);
  int32_t AddTangentSource(const std::vector<float>& source);
  // Every vector's X, Y, Z; the last index, -1 for none.
  int32_t AddTangentSource(const std::vector<TVector3D>& source);
  int32_t AddTextureSource(int index, const TPointF& source, bool convertToUV);
  int32_t AddTextureSource(int index, const std::vector<float>& source, bool convertToUV);
  int32_t AddColorSource(int index, const TAlphaColorF& source);
  int32_t AddColorSource(int index, const std::vector<float>& source);

  // Null outside 0..31 (0..3).
  std::vector<TPointF>* GetTextureSourceArray(int index);
  std::vector<TAlphaColorF>* GetColorSourceArray(int index);

  std::vector<TPoint3D>& PositionSource() { return FPositionSource; }
  std::vector<TPoint3D>& NormalSource() { return FNormalSource; }
  std::vector<TPoint3D>& BinormalSource() { return FBiNormalSource; }
  std::vector<TPoint3D>& TangentSource() { return FTangentSource; }
  // Enters the (position, vertex) pairs met since the last call first: the
  // map is built on demand, in bulk, in the order the pairs were met.
  TVertexIndexMap& IndexMap();
  std::vector<TVertexData>& Vertices() { return FVertices; }
  std::vector<TTriangleIndex>& Indices() { return FIndices; }
  std::vector<uint32_t>& PointIndices() { return FPointIndices; }

  TCacheIndexKind IndexKind = TCacheIndexKind::ikTriangleIndex;
  // The mesh builder copies the lists into arrays of exact length.
  bool UseBuffersAsArray = false;
  // What the mesh builder need not calculate.
  bool NormalsAvailable = false;
  bool TangentsAvailable = false;
  bool BinormalsAvailable = false;
  bool TexCoordsAvailable = false;

private:
  // The vertices of one hash form a chain in the order they were appended;
  // the open-addressing table holds each hash with the first vertex of its
  // chain. Vertex hashes are CRC-32 values, so a slot is 8 bytes and more of
  // the table stays in cache; two vertices share a CRC so rarely that the
  // links between them live in a small side map, not in a list per vertex.
  struct THashSlot
  {
    uint32_t Hash;
    int32_t First; // -1: free slot
  };

  size_t HomeSlot(uint32_t hash) const;
  THashSlot& FindSlot(uint32_t hash);
  // The vertex after vertex in its hash's chain, -1 at the end.
  int32_t NextWithHash(int32_t vertex) const;
  void GrowHashTable();
  // Makes room before a vertex is appended: the lists grow fourfold and at
  // least to the number of positions, so a large mesh moves its records
  // once or twice rather than once per doubling from small.
  void ReserveForVertex(std::vector<TVertexData>& vertices);

  void ResolveInto(const TVertexID& vertex, TVertexData& result) const;
  // The vertex position's corners last became when it holds exactly the
  // bits of vertex (so the hash lookup would end there too), else -1.
  int32_t FindRepeat(int32_t position, const TVertexData& vertex, const std::vector<TVertexData>& vertices) const;
  void EnterPendingIndices();
  // hash is vertex's GetHash. A new vertex is moved into vertices.
  uint32_t Deduplicate(TVertexData& vertex, uint32_t hash, std::vector<TVertexData>& vertices);
  // Resolves and merges the corners in the order given and stores them as
  // one triangle in that order.
  void AddCorners(const TVertexID& a, const TVertexID& b, const TVertexID& c, std::vector<TVertexData>& vertices,
                  std::vector<TTriangleIndex>& indices);
  void ResetFlags();

  bool FDestroyed = false;
  std::vector<TPoint3D> FPositionSource;
  std::vector<TPoint3D> FNormalSource;
  std::vector<TPoint3D> FBiNormalSource;
  std::vector<TPoint3D> FTangentSource;
  std::array<std::vector<TPointF>, TextureSetCount> FTextureSource;
  std::array<std::vector<TAlphaColorF>, ColorSetCount> FColorSource;
  TVertexIndexMap FIndexMap;
  // (position, vertex) pairs not yet in FIndexMap, in the order met.
  struct TPendingIndex
  {
    uint32_t Position;
    uint32_t Vertex;
  };
  std::vector<TPendingIndex> FPendingIndices;
  // The map's count when the pending pairs were last entered: another
  // count means it was changed from outside.
  int FIndexMapCount = 0;
  // Per position, the vertex its last corner became (-1: none). Most
  // corners repeat one met just before at the same position: comparing
  // with that vertex is much cheaper than hashing, and its pair is known.
  std::vector<int32_t> FLastVertexAt;
  std::vector<THashSlot> FVertexHashes;
  size_t FHashCount = 0;
  // Vertex -> the next vertex of its hash's chain, for chains longer than one.
  std::unordered_map<int32_t, int32_t> FNextWithHash;
  std::vector<TVertexData> FVertices;
  std::vector<TTriangleIndex> FIndices;
  std::vector<uint32_t> FPointIndices;
  // Reused for every triangle's corners, so resolving allocates nothing.
  std::array<TVertexData, 3> FScratch;
};
