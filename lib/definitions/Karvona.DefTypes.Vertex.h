// The records loaders describe vertices with: TVertexData, one complete
// vertex with its exact hash and tolerant equality, TVertexID, the index
// tuple of one polygon corner, and TVertexIndexMap, which source position
// each vertex of a buffer was made from.
#pragma once

#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Dictionary.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

struct TVertexData
{
  TPoint3D Position;
  TPoint3D Normal;
  TPoint3D Binormal;
  TPoint3D Tangent;
  std::vector<TPointF> TexCoords; // one per texture-coordinate set, set 0 first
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
// duplicates, in the order added. Enumerates in insertion order.
class TVertexIndexMap : public TDictionary<uint32_t, std::vector<uint32_t>>
{
public:
  // Records that vertex current was made from position original.
  void AddIndex(uint32_t original, uint32_t current);
  // Becomes a copy of map; null leaves it empty.
  void Assign(const TVertexIndexMap* map);
};
