// The records loaders describe vertices with: TVertexData, one complete
// vertex with its exact hash and tolerant equality, TVertexID, the index
// tuple of one polygon corner, and TVertexIndexMap, which source position
// each vertex of a buffer was made from.
#pragma once

#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Dictionary.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The three vertex indices of one triangle.
using TTriangleIndex = std::array<uint32_t, 3>;

class TJSONObject;

enum class TVertexDataFlag : uint8_t
{
  CalcNormals,
  CalcTangents,
  CalcTexCoords,
};

// A set of TVertexDataFlag in one byte, bit n for ordinal n.
class TVertexDataFlags
{
public:
  constexpr TVertexDataFlags() = default;
  constexpr TVertexDataFlags(std::initializer_list<TVertexDataFlag> members)
  {
    for (TVertexDataFlag m : members)
      Include(m);
  }

  constexpr uint8_t Value() const { return FBits; }
  constexpr bool Contains(TVertexDataFlag m) const { return (FBits & Bit(m)) != 0; }
  constexpr void Include(TVertexDataFlag m) { FBits = static_cast<uint8_t>(FBits | Bit(m)); }
  constexpr void Exclude(TVertexDataFlag m) { FBits = static_cast<uint8_t>(FBits & ~Bit(m)); }
  constexpr bool operator==(const TVertexDataFlags&) const = default;

private:
  static constexpr uint8_t Bit(TVertexDataFlag m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t FBits = 0;
};

// A list of trivially copyable values that keeps up to N of them in place
// and allocates only beyond that. Loaders make a TVertexData per polygon
// corner, and nearly all carry one or two texture sets, so a vector there
// would cost an allocation per vertex. Same size as a std::vector for N = 2
// points: the heap pointer shares the in-place storage.
template <class T, size_t N>
class TInlineList
{
  static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
  using value_type = T;

  TInlineList() = default;
  TInlineList(std::initializer_list<T> items) { Assign(items.begin(), items.size()); }
  // Implicit, so code that builds a std::vector can hand it over.
  TInlineList(const std::vector<T>& items) { Assign(items.data(), items.size()); }
  TInlineList(const TInlineList& other) { Assign(other.data(), other.FSize); }
  TInlineList(TInlineList&& other) noexcept { Take(other); }
  TInlineList& operator=(const TInlineList& other)
  {
    if (this != &other)
      Assign(other.data(), other.FSize);
    return *this;
  }
  TInlineList& operator=(TInlineList&& other) noexcept
  {
    if (this != &other)
    {
      Release();
      Take(other);
    }
    return *this;
  }
  ~TInlineList() { Release(); }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  T* data() { return OnHeap() ? FHeap : std::launder(reinterpret_cast<T*>(FInline)); }
  const T* data() const { return OnHeap() ? FHeap : std::launder(reinterpret_cast<const T*>(FInline)); }
  T* begin() { return data(); }
  T* end() { return data() + FSize; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + FSize; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }

  void clear() { FSize = 0; }
  // New entries are value-initialised.
  void resize(size_t count)
  {
    Reserve(count);
    T* items = data();
    for (size_t i = FSize; i < count; ++i)
      items[i] = T{};
    FSize = static_cast<uint32_t>(count);
  }
  void push_back(const T& value)
  {
    const T copy = value; // value may live in this list
    if (FSize == FCapacity)
      Reserve(static_cast<size_t>(FCapacity) * 2);
    data()[FSize++] = copy;
  }

  // Element by element with T's own equality, as std::vector compares.
  bool operator==(const TInlineList& other) const
  {
    return FSize == other.FSize && std::equal(begin(), end(), other.begin());
  }

private:
  bool OnHeap() const { return FCapacity > N; }

  void Reserve(size_t count)
  {
    if (count <= FCapacity)
      return;
    T* grown = std::allocator<T>().allocate(count);
    std::memcpy(static_cast<void*>(grown), data(), sizeof(T) * FSize);
    Release();
    FHeap = grown;
    FCapacity = static_cast<uint32_t>(count);
  }
  void Assign(const T* items, size_t count)
  {
    FSize = 0;
    Reserve(count);
    if (count > 0)
      std::memcpy(static_cast<void*>(data()), items, sizeof(T) * count);
    FSize = static_cast<uint32_t>(count);
  }
  void Take(TInlineList& other) noexcept
  {
    std::memcpy(FInline, other.FInline, sizeof FInline);
    FSize = other.FSize;
    FCapacity = other.FCapacity;
    other.FSize = 0;
    other.FCapacity = N;
  }
  void Release()
  {
    if (OnHeap())
      std::allocator<T>().deallocate(FHeap, FCapacity);
    FCapacity = N;
  }

  union
  {
    T* FHeap;
    alignas(T) std::byte FInline[std::max(sizeof(T) * N, sizeof(T*))];
  };
  uint32_t FSize = 0;
  uint32_t FCapacity = N;
};

struct TVertexData
{
  TPoint3D Position;
  TPoint3D Normal;
  TPoint3D Binormal;
  TPoint3D Tangent;
  TInlineList<TPointF, 2> TexCoords; // one per texture-coordinate set, set 0 first
  std::vector<TAlphaColorF> Colors; // one per colour set
  int32_t SmoothGroup = 0;
  TVertexDataFlags Flags;

  // Every field zero.
  static TVertexData Create() { return {}; }

  // The four vectors as text, "TexCoords" and "Colors" only when not empty,
  // "SmoothGroup"; Flags are not written.
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Fills the record from such an object; Flags stay. A missing key or a
  // "SmoothGroup" that is no number raises Exception, keeping the fields
  // read so far.
  void FromJSON(const TJSONObject& value);

  // CRC-32 of the 104-byte packing: the vectors, the first two texture
  // coordinate sets and colours, SmoothGroup and Flags. Exact over the bits,
  // so equal vertices can hash apart; texture sets and colours beyond the
  // second never enter it.
  uint64_t GetHash() const;
  // Tolerant comparison by the platform equalities of points, texture
  // coordinates and colours; SmoothGroup and Flags exactly.
  bool Equals(const TVertexData& v) const;

  // The packing GetHash works on.
  static constexpr size_t PackedSize = 104;
  void Pack(uint8_t (&packed)[PackedSize]) const;

private:
  // Pack into PackedSize bytes the caller has zeroed.
  void PackInto(uint8_t* packed) const;
};
using PVertexData = TVertexData*;

struct TVertexIDTextures
{
  int8_t Count = 0;
  std::array<int32_t, 32> Indices{};
};

struct TVertexIDColors
{
  int8_t Count = 0;
  std::array<int32_t, 4> Indices{};
};

// The index tuple of one polygon corner into the source's attribute lists;
// a negative index means the component is not given.
struct TVertexID
{
  int32_t Position = 0;
  int32_t Normal = 0;
  TVertexIDTextures Textures;
  int32_t Binormal = 0;
  int32_t Tangent = 0;
  TVertexIDColors Colors;
  int32_t SmoothGroup = 0;

  // "Position;Normal;Binormal;Tangent;SmoothGroup;" then every used texture
  // index and colour index followed by ";". A Count beyond its array uses
  // the whole array.
  std::string KeyText() const;
  // HashText of the key text, built without allocating.
  uint64_t GetHash() const;
  // Per character, upper-case ASCII folded to lower: h := h xor c, then
  // h := (h shr 27) or (h shl 5) on 64 bits.
  static uint64_t HashText(std::string_view text);
};

using TTriangleID = std::array<TVertexID, 3>;
using TPolygonID = std::vector<TVertexID>;

// Source position index -> the vertex-buffer indices made from it, without
// duplicates, in the order added. Enumerates in insertion order. The pairs
// sit in one array and their keys in an open-addressing table, so a key
// costs no allocation beyond its own list; a mesh has one key per position.
class TVertexIndexMap
{
public:
  struct TPair
  {
    uint32_t Key;
    std::vector<uint32_t> Value;
  };
  using iterator = std::vector<TPair>::iterator;
  using const_iterator = std::vector<TPair>::const_iterator;

  // Walks the keys of the pairs, in order.
  class TKeyIterator
  {
  public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = uint32_t;
    using reference = const uint32_t&;
    using pointer = const uint32_t*;
    TKeyIterator() = default;
    explicit TKeyIterator(const_iterator it) : FIt(it) {}
    reference operator*() const { return FIt->Key; }
    TKeyIterator& operator++()
    {
      ++FIt;
      return *this;
    }
    TKeyIterator operator++(int)
    {
      TKeyIterator old = *this;
      ++FIt;
      return old;
    }
    bool operator==(const TKeyIterator& other) const { return FIt == other.FIt; }

  private:
    const_iterator FIt{};
  };
  struct TKeyRange
  {
    TKeyIterator First, Last;
    TKeyIterator begin() const { return First; }
    TKeyIterator end() const { return Last; }
  };

  int Count() const { return static_cast<int>(FPairs.size()); }
  // Raises EListError when the key is present already.
  void Add(uint32_t key, std::vector<uint32_t> value);
  // Replaces the list of a present key in its place, else appends.
  void AddOrSetValue(uint32_t key, std::vector<uint32_t> value);
  bool TryGetValue(uint32_t key, std::vector<uint32_t>& value) const;
  bool ContainsKey(uint32_t key) const { return Find(key) >= 0; }
  // The list of a key, or null; valid until the next key is added.
  std::vector<uint32_t>* FindValue(uint32_t key);
  const std::vector<uint32_t>* FindValue(uint32_t key) const;
  // The list of a key; raises EListError when it is missing.
  std::vector<uint32_t>& Items(uint32_t key);
  const std::vector<uint32_t>& Items(uint32_t key) const;
  // Removing a missing key does nothing; the rest keep their order.
  void Remove(uint32_t key);
  void Clear();
  // Room for count keys without moving the pairs or growing the table.
  void Reserve(size_t count);

  iterator begin() { return FPairs.begin(); }
  iterator end() { return FPairs.end(); }
  const_iterator begin() const { return FPairs.begin(); }
  const_iterator end() const { return FPairs.end(); }
  TKeyRange Keys() const { return {TKeyIterator(FPairs.begin()), TKeyIterator(FPairs.end())}; }

  // Records that vertex current was made from position original.
  void AddIndex(uint32_t original, uint32_t current);
  // Becomes a copy of map; null leaves it empty.
  void Assign(const TVertexIndexMap* map);

private:
  // The pair index of key, -1 when absent.
  int64_t Find(uint32_t key) const;
  void Append(uint32_t key, std::vector<uint32_t>&& value);
  // Rebuilds the table with room for count keys at most half full.
  void Rehash(size_t count);

  std::vector<TPair> FPairs;
  // Pair index + 1 per slot, 0 for a free one; a power of two long.
  std::vector<uint32_t> FSlots;
};
