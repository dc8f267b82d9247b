// Interleaved vertex buffers and index buffers. A vertex holds the members of
// its format packed tightly in enumeration order; every typed accessor checks
// that the member exists and that the index is in range, so a bad access
// raises instead of touching another member's bytes.
#pragma once

#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/EnumSet.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

// The members a vertex can hold. The ordinals are fixed: a format set stores
// ordinal i as bit i, and the names are the members' text form.
enum class TVertexFormat : uint8_t
{
  Vertex,
  Normal,
  Color0,
  Color1,
  Color2,
  Color3,
  ColorF0,
  ColorF1,
  ColorF2,
  ColorF3,
  TexCoord0,
  TexCoord1,
  TexCoord2,
  TexCoord3,
  BiNormal,
  Tangent,
};

inline constexpr int VertexFormatCount = 16;

// "Vertex", "Normal", "Color0" ... "Tangent".
std::string_view VertexFormatName(TVertexFormat format);
// The member named name, ignoring letter case; false for an unknown name.
bool TryVertexFormatFromName(std::string_view name, TVertexFormat& format);
// Bytes of one member: 12 for points and directions, 4 for packed colours,
// 16 for float colours, 8 for texture coordinates.
uint32_t VertexFormatSize(TVertexFormat format);

// A set of vertex members; ordinal i is bit i of Value().
using TVertexFormats = TEnumSet<TVertexFormat>;

// One member of a vertex and its byte offset inside the vertex.
struct TVertexElement
{
  TVertexFormat Format;
  uint32_t Offset;
  bool operator==(const TVertexElement&) const = default;
};

// The members of a format in enumeration order with their offsets.
using TVertexDeclaration = std::vector<TVertexElement>;

uint32_t GetVertexSize(TVertexFormats formats);
TVertexDeclaration GetVertexDeclarations(TVertexFormats formats);

class TVertexBuffer
{
public:
  explicit TVertexBuffer(TVertexFormats format, int length = 0);
  TVertexBuffer(const TVertexBuffer&) = delete;
  TVertexBuffer& operator=(const TVertexBuffer&) = delete;
  ~TVertexBuffer() { FLifetime.End(); }
  // A mesh definition may lend its buffer to another; the borrower holds it
  // guarded.
  const TLifetime& Lifetime() const { return FLifetime; }

  TVertexFormats Format() const { return FFormat; }
  uint32_t VertexSize() const { return FVertexSize; }
  TVertexDeclaration GetVertexDeclarations() const { return ::GetVertexDeclarations(FFormat); }

  int Length() const { return FLength; }
  // Keeps the existing vertices and zero-fills new ones.
  void SetLength(int length);

  // The vertex memory, null while it holds no bytes.
  uint8_t* Buffer() { return FData.empty() ? nullptr : FData.data(); }
  const uint8_t* Buffer() const { return FData.empty() ? nullptr : FData.data(); }
  // Bytes in the buffer: Length × VertexSize.
  uint64_t Size() const { return FData.size(); }
  uint8_t* VertexPtr(int index);
  const uint8_t* VertexPtr(int index) const;

  // Becomes a copy of source: format, length and bytes.
  void Assign(const TVertexBuffer& source);

  TPoint3D Vertices(int index) const { return ReadPoint(TVertexFormat::Vertex, index); }
  void SetVertices(int index, const TPoint3D& v) { WritePoint(TVertexFormat::Vertex, index, v); }
  TPoint3D Normals(int index) const { return ReadPoint(TVertexFormat::Normal, index); }
  void SetNormals(int index, const TPoint3D& v) { WritePoint(TVertexFormat::Normal, index, v); }
  TPoint3D BiNormals(int index) const { return ReadPoint(TVertexFormat::BiNormal, index); }
  void SetBiNormals(int index, const TPoint3D& v) { WritePoint(TVertexFormat::BiNormal, index, v); }
  TPoint3D Tangents(int index) const { return ReadPoint(TVertexFormat::Tangent, index); }
  void SetTangents(int index, const TPoint3D& v) { WritePoint(TVertexFormat::Tangent, index, v); }

  // Texture-coordinate set 0..3.
  TPointF TexCoord(int set, int index) const;
  void SetTexCoord(int set, int index, const TPointF& v);
  // Float colour set 0..3.
  TAlphaColorF ColorF(int set, int index) const;
  void SetColorF(int set, int index, const TAlphaColorF& c);
  // Packed colour set 0..3. Without the packed member the float member of the
  // same set is used, converted; without either the access raises.
  TAlphaColor Color(int set, int index) const;
  void SetColor(int set, int index, TAlphaColor c);

  TPointF TexCoord0(int i) const { return TexCoord(0, i); }
  TPointF TexCoord1(int i) const { return TexCoord(1, i); }
  TPointF TexCoord2(int i) const { return TexCoord(2, i); }
  TPointF TexCoord3(int i) const { return TexCoord(3, i); }
  void SetTexCoord0(int i, const TPointF& v) { SetTexCoord(0, i, v); }
  void SetTexCoord1(int i, const TPointF& v) { SetTexCoord(1, i, v); }
  void SetTexCoord2(int i, const TPointF& v) { SetTexCoord(2, i, v); }
  void SetTexCoord3(int i, const TPointF& v) { SetTexCoord(3, i, v); }
  TAlphaColorF ColorF0(int i) const { return ColorF(0, i); }
  TAlphaColorF ColorF1(int i) const { return ColorF(1, i); }
  TAlphaColorF ColorF2(int i) const { return ColorF(2, i); }
  TAlphaColorF ColorF3(int i) const { return ColorF(3, i); }
  void SetColorF0(int i, const TAlphaColorF& c) { SetColorF(0, i, c); }
  void SetColorF1(int i, const TAlphaColorF& c) { SetColorF(1, i, c); }
  void SetColorF2(int i, const TAlphaColorF& c) { SetColorF(2, i, c); }
  void SetColorF3(int i, const TAlphaColorF& c) { SetColorF(3, i, c); }
  TAlphaColor Color0(int i) const { return Color(0, i); }
  TAlphaColor Color1(int i) const { return Color(1, i); }
  TAlphaColor Color2(int i) const { return Color(2, i); }
  TAlphaColor Color3(int i) const { return Color(3, i); }
  void SetColor0(int i, TAlphaColor c) { SetColor(0, i, c); }
  void SetColor1(int i, TAlphaColor c) { SetColor(1, i, c); }
  void SetColor2(int i, TAlphaColor c) { SetColor(2, i, c); }
  void SetColor3(int i, TAlphaColor c) { SetColor(3, i, c); }

private:
  TLifetime FLifetime;
  // Address of member m of vertex index; raises for a missing member or an
  // index outside 0..Length-1.
  uint8_t* Slot(TVertexFormat m, int index);
  const uint8_t* Slot(TVertexFormat m, int index) const;
  TPoint3D ReadPoint(TVertexFormat m, int index) const;
  void WritePoint(TVertexFormat m, int index, const TPoint3D& v);

  TVertexFormats FFormat;
  uint32_t FVertexSize = 0;
  int32_t FOffsets[VertexFormatCount]; // -1 for members the format lacks
  int FLength = 0;
  std::vector<uint8_t> FData;
};

enum class TIndexFormat : uint8_t
{
  UInt16,
  UInt32,
};

class TIndexBuffer
{
public:
  explicit TIndexBuffer(int length = 0, TIndexFormat format = TIndexFormat::UInt16);
  TIndexBuffer(const TIndexBuffer&) = delete;
  TIndexBuffer& operator=(const TIndexBuffer&) = delete;
  ~TIndexBuffer() { FLifetime.End(); }
  // A mesh definition may lend its buffer to another; the borrower holds it
  // guarded.
  const TLifetime& Lifetime() const { return FLifetime; }

  TIndexFormat Format() const { return FFormat; }
  // 2 or 4 bytes.
  uint32_t IndexSize() const { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }

  int Length() const { return FLength; }
  // Keeps the existing indices and zero-fills new ones.
  void SetLength(int length);

  uint8_t* Buffer() { return FData.empty() ? nullptr : FData.data(); }
  const uint8_t* Buffer() const { return FData.empty() ? nullptr : FData.data(); }
  uint64_t Size() const { return FData.size(); }

  uint32_t Indices(int index) const;
  // A 16-bit buffer keeps the low 16 bits.
  void SetIndices(int index, uint32_t value);

  // Becomes a copy of source: format, length and bytes.
  void Assign(const TIndexBuffer& source);

private:
  TLifetime FLifetime;
  void CheckIndex(int index) const;

  TIndexFormat FFormat;
  int FLength = 0;
  std::vector<uint8_t> FData;
};
