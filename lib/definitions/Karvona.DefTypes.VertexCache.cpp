#include "lib/definitions/Karvona.DefTypes.VertexCache.h"

#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
void CheckTextureSet(int index)
{
  if (index < 0 || index >= TVertexCache::TextureSetCount)
    throw Exception(Format("invalid texture set %d - expected 0 to %d", {index, TVertexCache::TextureSetCount - 1}));
}

void CheckColorSet(int index)
{
  if (index < 0 || index >= TVertexCache::ColorSetCount)
    throw Exception(Format("invalid color set %d - expected 0 to %d", {index, TVertexCache::ColorSetCount - 1}));
}

void CheckLength(const std::vector<float>& source, size_t needed)
{
  if (source.size() < needed)
    throw Exception(Format("source array too short - %d values given, at least %d needed",
                           {static_cast<int64_t>(source.size()), static_cast<int64_t>(needed)}));
}

// The entry of a list at an index from outside input.
template <class T>
const T& At(const std::vector<T>& list, int64_t index)
{
  if (index < 0 || static_cast<uint64_t>(index) >= list.size())
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return list[static_cast<size_t>(index)];
}

void SetTriples(std::vector<TPoint3D>& target, const std::vector<float>& source)
{
  target.clear();
  const size_t count = source.size() / 3;
  target.reserve(count);
  for (size_t i = 0; i < count; ++i)
    target.emplace_back(source[3 * i], source[3 * i + 1], source[3 * i + 2]);
}

int32_t Append(std::vector<TPoint3D>& target, const TPoint3D& point)
{
  target.push_back(point);
  return static_cast<int32_t>(target.size() - 1);
}

// Whether a and b hold the same bits in every field the hash packs and
// Equals compares, so they hash alike and compare alike with every vertex.
bool SameBits(const TVertexData& a, const TVertexData& b)
{
  return std::memcmp(&a.Position, &b.Position, sizeof(TPoint3D)) == 0 &&
         std::memcmp(&a.Normal, &b.Normal, sizeof(TPoint3D)) == 0 &&
         std::memcmp(&a.Binormal, &b.Binormal, sizeof(TPoint3D)) == 0 &&
         std::memcmp(&a.Tangent, &b.Tangent, sizeof(TPoint3D)) == 0 && a.SmoothGroup == b.SmoothGroup &&
         a.Flags == b.Flags && a.TexCoords.size() == b.TexCoords.size() &&
         a.Colors.size() == b.Colors.size() &&
         (a.TexCoords.empty() ||
          std::memcmp(a.TexCoords.data(), b.TexCoords.data(), sizeof(TPointF) * a.TexCoords.size()) == 0) &&
         (a.Colors.empty() ||
          std::memcmp(a.Colors.data(), b.Colors.data(), sizeof(TAlphaColorF) * a.Colors.size()) == 0);
}

// Whether no float of these is infinite or NaN (exponent bits all set).
template <class T>
bool AllFinite(const T* items, size_t count)
{
  static_assert(sizeof(T) % sizeof(float) == 0);
  constexpr uint32_t exponent = 0x7F800000u;
  const size_t floats = count * (sizeof(T) / sizeof(float));
  const auto* bytes = reinterpret_cast<const unsigned char*>(items);
  bool finite = true;
  for (size_t i = 0; i < floats; ++i)
  {
    uint32_t bits;
    std::memcpy(&bits, bytes + sizeof(float) * i, sizeof bits);
    finite &= (bits & exponent) != exponent;
  }
  return finite;
}

// A vertex equals a copy of its own bits exactly when every float it
// compares is finite: the tolerant comparisons subtract, and inf - inf and
// NaN compare false.
bool EqualsItsOwnBits(const TVertexData& v)
{
  return AllFinite(&v.Position, 1) && AllFinite(&v.Normal, 1) && AllFinite(&v.Binormal, 1) &&
         AllFinite(&v.Tangent, 1) && AllFinite(v.TexCoords.data(), v.TexCoords.size()) &&
         AllFinite(v.Colors.data(), v.Colors.size());
}

int32_t AppendFirstTriple(std::vector<TPoint3D>& target, const std::vector<float>& source)
{
  CheckLength(source, 3);
  return Append(target, TPoint3D(source[0], source[1], source[2]));
}
} // namespace

TVertexCache::TVertexCache(uint32_t defaultCapacity)
{
  FVertices.reserve(defaultCapacity);
  FIndices.reserve(defaultCapacity);
  FPointIndices.reserve(defaultCapacity);
}

TVertexCache::~TVertexCache()
{
  FDestroyed = true;
}

void TVertexCache::ResetFlags()
{
  NormalsAvailable = false;
  TangentsAvailable = false;
  BinormalsAvailable = false;
  TexCoordsAvailable = false;
}

void TVertexCache::ClearBuffers()
{
  ResetFlags();
  FPositionSource.clear();
  FNormalSource.clear();
  FBiNormalSource.clear();
  FTangentSource.clear();
  for (auto& set : FTextureSource)
    set.clear();
  for (auto& set : FColorSource)
    set.clear();
  ClearMaps();
}

void TVertexCache::ClearAll()
{
  ClearBuffers();
  FVertices.clear();
  FIndices.clear();
}

void TVertexCache::ClearMaps()
{
  FIndexMap.Clear();
  FPendingIndices.clear();
  FLastVertexAt.clear();
  FIndexMapCount = 0;
  FVertexHashes.clear();
  FHashCount = 0;
  FNextWithHash.clear();
}

void TVertexCache::ClearVirtualData()
{
  ClearMaps();
  ResetFlags();
  FVertices.clear();
  FIndices.clear();
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef*, TMeshDef*)
{
}

TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef*)
{
  return nullptr;
}

TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* mesh, TMaterialDef* material)
{
  return mesh != nullptr && material != nullptr ? mesh->Material() : nullptr;
}

void TVertexCache::ResolveInto(const TVertexID& vertex, TVertexData& result) const
{
  const int64_t positionCount = static_cast<int64_t>(FPositionSource.size());
  if (vertex.Position < 0 || vertex.Position >= positionCount)
    throw Exception(
      Format("invalid index for vertex position coordinate: %d < %d", {vertex.Position, positionCount}));
  if (vertex.Textures.Count > TextureSetCount)
    throw Exception(Format("invalid texture count %d in vertex id - at most %d",
                           {static_cast<int>(vertex.Textures.Count), TextureSetCount}));
  if (vertex.Colors.Count > ColorSetCount)
    throw Exception(Format("invalid color count %d in vertex id - at most %d",
                           {static_cast<int>(vertex.Colors.Count), ColorSetCount}));

  result.Flags = {};
  result.Position = FPositionSource[static_cast<size_t>(vertex.Position)];
  result.SmoothGroup = vertex.SmoothGroup;

  const int textures = vertex.Textures.Count;
  result.TexCoords.resize(static_cast<size_t>(textures > 0 ? textures : 0));
  if (textures < 1)
    result.Flags.Include(TVertexDataFlag::CalcTexCoords);
  for (int k = 0; k < textures; ++k)
  {
    const auto& set = FTextureSource[static_cast<size_t>(k)];
    const int32_t index = vertex.Textures.Indices[static_cast<size_t>(k)];
    result.TexCoords[static_cast<size_t>(k)] =
      index >= 0 && static_cast<size_t>(index) < set.size() ? set[static_cast<size_t>(index)] : TPointF(0, 0);
  }

  if (vertex.Normal < 0 || static_cast<size_t>(vertex.Normal) >= FNormalSource.size())
  {
    result.Flags.Include(TVertexDataFlag::CalcNormals);
    result.Normal = TPoint3D(0, 0, 0);
  }
  else
    result.Normal = FNormalSource[static_cast<size_t>(vertex.Normal)];

  result.Binormal = vertex.Binormal < 0 || FBiNormalSource.empty() ? TPoint3D(0, 0, 0)
                                                                    : At(FBiNormalSource, vertex.Binormal);
  if (vertex.Tangent < 0 || FTangentSource.empty())
  {
    result.Tangent = TPoint3D(0, 0, 0);
    result.Flags.Include(TVertexDataFlag::CalcTangents);
  }
  else
    result.Tangent = At(FTangentSource, vertex.Tangent);

  const int colors = vertex.Colors.Count;
  result.Colors.resize(static_cast<size_t>(colors > 0 ? colors : 0));
  for (int k = 0; k < colors; ++k)
  {
    const auto& set = FColorSource[static_cast<size_t>(k)];
    const int32_t index = vertex.Colors.Indices[static_cast<size_t>(k)];
    result.Colors[static_cast<size_t>(k)] = index >= 0 && static_cast<size_t>(index) < set.size()
                                              ? set[static_cast<size_t>(index)]
                                              : TAlphaColorF(0, 0, 0, 1);
  }
}

TVertexData TVertexCache::GetVertex(const TVertexID& vertex) const
{
  TVertexData result;
  ResolveInto(vertex, result);
  return result;
}

size_t TVertexCache::HomeSlot(uint32_t hash) const
{
  // The hash scaled to the table, so any table size spreads it evenly.
  return static_cast<size_t>((static_cast<uint64_t>(hash) * FVertexHashes.size()) >> 32);
}

TVertexCache::THashSlot& TVertexCache::FindSlot(uint32_t hash)
{
  const size_t size = FVertexHashes.size();
  for (size_t i = HomeSlot(hash);; i = i + 1 == size ? 0 : i + 1)
  {
    THashSlot& slot = FVertexHashes[i];
    if (slot.First < 0 || slot.Hash == hash)
      return slot;
  }
}

void TVertexCache::GrowHashTable()
{
  // The first table holds the four vertices per position the lists are
  // reserved for, so most meshes never rehash; growing doubles it.
  const size_t first = std::max<size_t>(1024, 16 * FPositionSource.size() / 3);
  const size_t size = std::max(FVertexHashes.empty() ? first : 2 * FVertexHashes.size(), 2 * (FHashCount + 1));
  std::vector<THashSlot> old = std::move(FVertexHashes);
  FVertexHashes.assign(size, THashSlot{0, -1});
  for (const THashSlot& slot : old)
    if (slot.First >= 0)
      FindSlot(slot.Hash) = slot;
}

void TVertexCache::ReserveForVertex(std::vector<TVertexData>& vertices)
{
  if (vertices.size() < vertices.capacity())
    return;
  // Room for four vertices per position from the start (a faceted mesh has
  // that many), then fourfold growth: a large mesh rarely moves its records,
  // and the part not yet used costs address space, not memory.
  const size_t capacity = 4 * std::max(vertices.size(), FPositionSource.size());
  vertices.reserve(capacity);
  FPendingIndices.reserve(capacity);
}

int32_t TVertexCache::NextWithHash(int32_t vertex) const
{
  if (FNextWithHash.empty())
    return -1;
  const auto found = FNextWithHash.find(vertex);
  return found == FNextWithHash.end() ? -1 : found->second;
}

int32_t TVertexCache::FindRepeat(int32_t position, const TVertexData& vertex,
                                 const std::vector<TVertexData>& vertices) const
{
  if (static_cast<size_t>(position) >= FLastVertexAt.size())
    return -1;
  const int32_t last = FLastVertexAt[static_cast<size_t>(position)];
  if (last < 0 || static_cast<size_t>(last) >= vertices.size())
    return -1;
  const TVertexData& candidate = vertices[static_cast<size_t>(last)];
  // Same bits means same hash, so the lookup would walk the same chain;
  // the vertices before the candidate in it did not equal these bits when
  // it was appended, and a chain only grows at its end. Equals still
  // decides, as for the lookup (a NaN equals nothing).
  if (!SameBits(candidate, vertex))
    return -1;
  return EqualsItsOwnBits(vertex) || candidate.Equals(vertex) ? last : -1;
}

uint32_t TVertexCache::Deduplicate(TVertexData& vertex, uint32_t hash, std::vector<TVertexData>& vertices)
{
  // At most three quarters full, so probing stays short and always finds a
  // free slot; a fuller table would touch less fresh memory but probe longer.
  if (4 * (FHashCount + 1) > 3 * FVertexHashes.size())
    GrowHashTable();
  THashSlot& slot = FindSlot(hash);
  int32_t tail = -1;
  for (int32_t index = slot.First; index >= 0; index = NextWithHash(index))
  {
    // Indices from another list than the one the map was built for are
    // skipped rather than read.
    if (static_cast<size_t>(index) >= vertices.size())
      break;
    if (vertex.Equals(vertices[static_cast<size_t>(index)]))
      return static_cast<uint32_t>(index);
    tail = index;
  }
  ReserveForVertex(vertices);
  vertices.push_back(std::move(vertex));
  const auto index = static_cast<int32_t>(vertices.size() - 1);
  if (!FNextWithHash.empty())
    FNextWithHash.erase(index); // left from a list swapped from outside
  if (slot.First < 0)
  {
    slot = THashSlot{hash, index};
    ++FHashCount;
  }
  else if (tail < 0)
    slot.First = index; // the whole chain belonged to another list
  else if (tail != index)
    // The new vertex has no successor, so linking onto it can close no
    // cycle, even over a list swapped from outside.
    FNextWithHash[tail] = index;
  return static_cast<uint32_t>(index);
}

void TVertexCache::AddCorners(const TVertexID& a, const TVertexID& b, const TVertexID& c,
                              std::vector<TVertexData>& vertices, std::vector<TTriangleIndex>& indices)
{
  TTriangleIndex triangle;
  const TVertexID* corners[3] = {&a, &b, &c};
  uint32_t hashes[3] = {};
  int32_t repeats[3] = {-1, -1, -1};
  if (FLastVertexAt.size() < FPositionSource.size())
    FLastVertexAt.resize(FPositionSource.size(), -1);
  // All three corners are resolved and hashed before any is looked up, with
  // their hash slots and first candidates fetched ahead, so the cache misses
  // of a large table overlap instead of following one another. A corner
  // that repeats its position's last vertex needs no hash.
  int resolved = 0;
  try
  {
    for (; resolved < 3; ++resolved)
    {
      TVertexData& vertex = FScratch[static_cast<size_t>(resolved)];
      ResolveInto(*corners[resolved], vertex);
      repeats[resolved] = FindRepeat(corners[resolved]->Position, vertex, vertices);
      if (repeats[resolved] >= 0)
        continue;
      hashes[resolved] = static_cast<uint32_t>(vertex.GetHash());
      if (!FVertexHashes.empty())
        __builtin_prefetch(&FVertexHashes[HomeSlot(hashes[resolved])]);
    }
  }
  catch (...)
  {
    // The corners before the failing one keep their vertices.
    for (int i = 0; i < resolved; ++i)
      if (repeats[i] < 0)
        Deduplicate(FScratch[static_cast<size_t>(i)], hashes[i], vertices);
    throw;
  }
  if (!FVertexHashes.empty())
    for (int i = 0; i < 3; ++i)
    {
      if (repeats[i] >= 0)
        continue;
      const int32_t first = FVertexHashes[HomeSlot(hashes[i])].First;
      if (first >= 0 && static_cast<size_t>(first) < vertices.size())
        __builtin_prefetch(&vertices[static_cast<size_t>(first)]);
    }
  for (size_t i = 0; i < 3; ++i)
    triangle[i] = repeats[i] >= 0 ? static_cast<uint32_t>(repeats[i])
                                  : Deduplicate(FScratch[i], hashes[i], vertices);
  if (indices.size() == indices.capacity())
    // A closed mesh has about two triangles per position.
    indices.reserve(std::max(4 * indices.size(), 2 * FPositionSource.size()));
  indices.push_back(triangle);
  // A corner that became its position's last vertex again adds no pair:
  // the pair was recorded when that vertex became the last. A map changed
  // from outside forgets that memory, so every pair is entered anew.
  if (FIndexMap.Count() != FIndexMapCount)
  {
    std::fill(FLastVertexAt.begin(), FLastVertexAt.end(), -1);
    FIndexMapCount = FIndexMap.Count();
  }
  for (int i = 0; i < 3; ++i)
  {
    const uint32_t vertex = triangle[static_cast<size_t>(i)];
    int32_t& last = FLastVertexAt[static_cast<size_t>(corners[i]->Position)];
    if (last == static_cast<int32_t>(vertex))
      continue;
    last = static_cast<int32_t>(vertex);
    FPendingIndices.push_back({static_cast<uint32_t>(corners[i]->Position), vertex});
  }
}

TVertexIndexMap& TVertexCache::IndexMap()
{
  EnterPendingIndices();
  return FIndexMap;
}

void TVertexCache::EnterPendingIndices()
{
  if (FPendingIndices.empty())
    return;
  if (FIndexMap.Count() > 0)
    // Merging into keys already present keeps AddIndex's rules.
    for (const TPendingIndex& pair : FPendingIndices)
      FIndexMap.AddIndex(pair.Position, pair.Vertex);
  else
  {
    // Into an empty map: group the pairs by position (a stable counting
    // sort), then add each position once, in the order first met, with its
    // vertices in the order met and without repeats, as AddIndex would.
    uint32_t positions = 0;
    for (const TPendingIndex& pair : FPendingIndices)
      positions = std::max(positions, pair.Position + 1);
    std::vector<uint32_t> start(static_cast<size_t>(positions) + 1, 0);
    for (const TPendingIndex& pair : FPendingIndices)
      ++start[pair.Position + 1];
    size_t distinct = 0;
    for (size_t p = 0; p < positions; ++p)
    {
      distinct += start[p + 1] > 0 ? 1 : 0;
      start[p + 1] += start[p];
    }
    FIndexMap.Reserve(distinct);
    std::vector<uint32_t> grouped(FPendingIndices.size());
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (const TPendingIndex& pair : FPendingIndices)
      grouped[next[pair.Position]++] = pair.Vertex;
    for (const TPendingIndex& pair : FPendingIndices)
    {
      // next[p] went back to start[p] once p was added.
      uint32_t& cursor = next[pair.Position];
      if (cursor == start[pair.Position])
        continue;
      cursor = start[pair.Position];
      std::vector<uint32_t> list;
      list.reserve(start[pair.Position + 1] - start[pair.Position]);
      for (uint32_t k = start[pair.Position]; k < start[pair.Position + 1]; ++k)
        if (std::find(list.begin(), list.end(), grouped[k]) == list.end())
          list.push_back(grouped[k]);
      FIndexMap.Add(pair.Position, std::move(list));
    }
  }
  FPendingIndices.clear();
  FIndexMapCount = FIndexMap.Count();
}

int32_t TVertexCache::AddTriangle(int32_t indexOffset, const TTriangleID& triangle,
                                  std::vector<TVertexData>& vertices, std::vector<TTriangleIndex>& indices,
                                  TVertexOrder order)
{
  if (order == TVertexOrder::CW)
    AddCorners(triangle[1], triangle[2], triangle[0], vertices, indices);
  else
    AddCorners(triangle[0], triangle[2], triangle[1], vertices, indices);
  return indexOffset + 3;
}

int32_t TVertexCache::AddPolygon(int32_t indexOffset, const TPolygonID& polygon, std::vector<TVertexData>& vertices,
                                 std::vector<TTriangleIndex>& indices, TVertexOrder order)
{
  for (size_t p = 1; p + 1 < polygon.size(); ++p)
  {
    if (order == TVertexOrder::CW)
      AddCorners(polygon[p], polygon[p + 1], polygon[0], vertices, indices);
    else
      AddCorners(polygon[0], polygon[p + 1], polygon[p], vertices, indices);
    indexOffset += 3;
  }
  return indexOffset;
}

int32_t TVertexCache::AddPoints(int32_t indexOffset, std::vector<TVertexData>& vertices,
                                std::vector<uint32_t>& indices)
{
  int32_t last = 0;
  const auto count = static_cast<int64_t>(FPositionSource.size());
  for (int64_t j = indexOffset; j < count; ++j)
  {
    TVertexData vertex;
    vertex.Position = At(FPositionSource, j);
    vertex.Normal = At(FNormalSource, j);
    vertex.TexCoords.push_back(At(FTextureSource[0], j));
    vertex.Colors.push_back(At(FColorSource[0], j));
    vertices.push_back(std::move(vertex));
    last = static_cast<int32_t>(vertices.size() - 1);
    indices.push_back(static_cast<uint32_t>(last));
  }
  return last;
}

void TVertexCache::SetPositionSource(const std::vector<float>& source)
{
  SetTriples(FPositionSource, source);
}

void TVertexCache::SetNormalSource(const std::vector<float>& source)
{
  SetTriples(FNormalSource, source);
}

void TVertexCache::SetNormalSource(const std::vector<float>& source, const TMatrix3D& transform)
{
  SetTriples(FNormalSource, source);
  for (TPoint3D& normal : FNormalSource)
    normal = (normal * transform).Normalize();
}

void TVertexCache::SetBiNormalSource(const std::vector<float>& source)
{
  SetTriples(FBiNormalSource, source);
}

void TVertexCache::SetTangentSource(const std::vector<float>& source)
{
  SetTriples(FTangentSource, source);
}

void TVertexCache::SetTextureSource(int index, const std::vector<float>& source, bool convertToUV, int stride)
{
  CheckTextureSet(index);
  if (stride < 2)
    throw Exception(Format("invalid texture source stride %d - at least 2 needed", {stride}));
  auto& set = FTextureSource[static_cast<size_t>(index)];
  set.clear();
  const size_t step = static_cast<size_t>(stride);
  const size_t count = source.size() / step;
  set.reserve(count);
  for (size_t a = 0; a < count; ++a)
  {
    const float t = source[step * a + 1];
    set.emplace_back(source[step * a], convertToUV ? 1 - t : t);
  }
}

void TVertexCache::SetColorSource(int index, const std::vector<float>& source)
{
  CheckColorSet(index);
  auto& set = FColorSource[static_cast<size_t>(index)];
  set.clear();
  const size_t count = source.size() / 4;
  set.reserve(count);
  for (size_t i = 0; i < count; ++i)
    set.emplace_back(source[4 * i], source[4 * i + 1], source[4 * i + 2], source[4 * i + 3]);
}

int32_t TVertexCache::AddPositionSource(const TPoint3D& source)
{
  return Append(FPositionSource, source);
}

int32_t TVertexCache::AddPositionSource(const std::vector<float>& source)
{
  return AppendFirstTriple(FPositionSource, source);
}

int32_t TVertexCache::AddNormalSource(const TPoint3D& source)
{
  return Append(FNormalSource, source);
}

int32_t TVertexCache::AddNormalSource(const std::vector<float>& source)
{
  return AppendFirstTriple(FNormalSource, source);
}

int32_t TVertexCache::AddBinormalSource(const TPoint3D& source)
{
  return Append(FBiNormalSource, source);
}

int32_t TVertexCache::AddBinormalSource(const std::vector<float>& source)
{
  return AppendFirstTriple(FBiNormalSource, source);
}

int32_t TVertexCache::AddTangentSource(const TPoint3D& source)
{
  return Append(FTangentSource, source);
}

int32_t TVertexCache::AddTangentSource(const std::vector<float>& source)
{
  return AppendFirstTriple(FTangentSource, source);
}

int32_t TVertexCache::AddTangentSource(const std::vector<TVector3D>& source)
{
  int32_t last = -1;
  for (const TVector3D& v : source)
    last = Append(FTangentSource, TPoint3D(v.X, v.Y, v.Z));
  return last;
}

int32_t TVertexCache::AddTextureSource(int index, const TPointF& source, bool convertToUV)
{
  CheckTextureSet(index);
  auto& set = FTextureSource[static_cast<size_t>(index)];
  set.emplace_back(source.X, convertToUV ? 1 - source.Y : source.Y);
  return static_cast<int32_t>(set.size() - 1);
}

int32_t TVertexCache::AddTextureSource(int index, const std::vector<float>& source, bool convertToUV)
{
  CheckTextureSet(index);
  CheckLength(source, 2);
  return AddTextureSource(index, TPointF(source[0], source[1]), convertToUV);
}

int32_t TVertexCache::AddColorSource(int index, const TAlphaColorF& source)
{
  CheckColorSet(index);
  auto& set = FColorSource[static_cast<size_t>(index)];
  set.push_back(source);
  return static_cast<int32_t>(set.size() - 1);
}

int32_t TVertexCache::AddColorSource(int index, const std::vector<float>& source)
{
  CheckColorSet(index);
  CheckLength(source, 4);
  return AddColorSource(index, TAlphaColorF(source[0], source[1], source[2], source[3]));
}

std::vector<TPointF>* TVertexCache::GetTextureSourceArray(int index)
{
  return index >= 0 && index < TextureSetCount ? &FTextureSource[static_cast<size_t>(index)] : nullptr;
}

std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(int index)
{
  return index >= 0 && index < ColorSetCount ? &FColorSource[static_cast<size_t>(index)] : nullptr;
}
