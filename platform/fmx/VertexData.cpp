/*
 * Keeps vertices and indices as packed byte arrays and reads or writes single values in them. A
 * set of formats fixes the vertex layout: its members are laid end to end in ordinal order, and
 * the vertex buffer's constructor turns that into an offset table and a stride. The typed
 * accessors then find their bytes through Slot, which checks the member and adds its offset to the
 * address from VertexPtr, which checks the index. Index buffers work the same way with a single 2-
 * or 4-byte value per entry. Bad lengths, indices, sets and absent members raise exceptions.
 */
#include "platform/fmx/VertexData.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

namespace
{
// Indexed by a format's ordinal, so the order here must follow the enumeration exactly.
constexpr std::string_view Names[VertexFormatCount] = {
  "Vertex",  "Normal",  "Color0",    "Color1",    "Color2",    "Color3",    "ColorF0",  "ColorF1",
  "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent",
};

// Adds set to the ordinal of a family's first member, which needs the four members of the family
// to be numbered consecutively: TexCoord0 and set 2 give TexCoord2.
TVertexFormat Member(TVertexFormat first, int set)
{
  if (set < 0 || set > 3)
    throw EArgumentOutOfRangeException("Vertex member set " + std::to_string(set) + " out of range 0..3");
  return static_cast<TVertexFormat>(static_cast<int>(first) + set);
}

// count × elementSize in 64 bits, refused when it cannot be allocated.
size_t ByteSize(int count, uint32_t elementSize, const char* what)
{
  if (count < 0)
    throw EArgumentOutOfRangeException(std::string(what) + " length " + std::to_string(count) + " is negative");
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // Dividing the limit avoids a product that could wrap before it is compared. A size of 0, the
  // stride of an empty format set, must skip the division.
  if (elementSize != 0 && static_cast<uint64_t>(count) > limit / elementSize)
    throw EArgumentOutOfRangeException(std::string(what) + " length " + std::to_string(count) + " is too large");
  return static_cast<size_t>(static_cast<uint64_t>(count) * elementSize);
}

void CheckRange(int index, int length, const char* what)
{
  if (index < 0 || index >= length)
    throw EArgumentOutOfRangeException(std::string(what) + " index " + std::to_string(index) +
                                       " out of range for length " + std::to_string(length));
}
} // namespace

std::string_view VertexFormatName(TVertexFormat format)
{
  return Names[static_cast<int>(format)];
}

// On a failed lookup format keeps the value the caller gave it.
bool TryVertexFormatFromName(std::string_view name, TVertexFormat& format)
{
  for (int i = 0; i < VertexFormatCount; ++i)
    if (SameText(name, Names[i]))
    {
      format = static_cast<TVertexFormat>(i);
      return true;
    }
  return false;
}

// These sizes must equal those of the types the accessors copy (TAlphaColor 4, TAlphaColorF 16,
// TPointF 8, TPoint3D 12); a smaller one would let a write run into the next member.
uint32_t VertexFormatSize(TVertexFormat format)
{
  switch (format)
  {
  case TVertexFormat::Color0:
  case TVertexFormat::Color1:
  case TVertexFormat::Color2:
  case TVertexFormat::Color3:
    return 4;
  case TVertexFormat::ColorF0:
  case TVertexFormat::ColorF1:
  case TVertexFormat::ColorF2:
  case TVertexFormat::ColorF3:
    return 16;
  case TVertexFormat::TexCoord0:
  case TVertexFormat::TexCoord1:
  case TVertexFormat::TexCoord2:
  case TVertexFormat::TexCoord3:
    return 8;
  case TVertexFormat::Vertex:
  case TVertexFormat::Normal:
  case TVertexFormat::BiNormal:
  case TVertexFormat::Tangent:
    break;
  }
  return 12;
}

// Walks the ordinals upwards, so the layout depends on the set alone. Vertex, Normal and TexCoord0
// land at offsets 0, 12 and 24, with no padding between them.
TVertexDeclaration GetVertexDeclarations(TVertexFormats formats)
{
  TVertexDeclaration result;
  uint32_t offset = 0;
  for (int i = 0; i < VertexFormatCount; ++i)
  {
    const auto m = static_cast<TVertexFormat>(i);
    if (formats.Contains(m))
    {
      result.push_back({m, offset});
      offset += VertexFormatSize(m);
    }
  }
  return result;
}

// The stride: the sum of the same sizes that GetVertexDeclarations adds up, so both must change
// together. Vertex, Normal and TexCoord0 make 12 + 12 + 8 = 32.
uint32_t GetVertexSize(TVertexFormats formats)
{
  uint32_t size = 0;
  for (int i = 0; i < VertexFormatCount; ++i)
    if (formats.Contains(static_cast<TVertexFormat>(i)))
      size += VertexFormatSize(static_cast<TVertexFormat>(i));
  return size;
}

TVertexBuffer::TVertexBuffer(TVertexFormats format, int length)
  : FFormat(format)
{
  // An offset of -1 marks a member the format lacks; Slot tests for it.
  for (int32_t& offset : FOffsets)
    offset = -1;
  for (const TVertexElement& e : ::GetVertexDeclarations(format))
    FOffsets[static_cast<int>(e.Format)] = static_cast<int32_t>(e.Offset);
  // Must be set before SetLength, which multiplies by it.
  FVertexSize = GetVertexSize(format);
  SetLength(length);
}

void TVertexBuffer::SetLength(int length)
{
  FData.resize(ByteSize(length, FVertexSize, "Vertex buffer"));
  // Set only after the resize has succeeded, so a refused length leaves the old length and bytes
  // in step.
  FLength = length;
}

uint8_t* TVertexBuffer::VertexPtr(int index)
{
  CheckRange(index, FLength, "Vertex");
  // The address holds only until SetLength or Assign, which may move the bytes.
  return FData.data() + static_cast<size_t>(index) * FVertexSize;
}

const uint8_t* TVertexBuffer::VertexPtr(int index) const
{
  return const_cast<TVertexBuffer*>(this)->VertexPtr(index);
}

// Takes over the source's layout as well as its bytes, so members this buffer had before may be
// gone afterwards.
void TVertexBuffer::Assign(const TVertexBuffer& source)
{
  if (&source == this)
    return;
  FData = source.FData;
  FFormat = source.FFormat;
  FVertexSize = source.FVertexSize;
  std::memcpy(FOffsets, source.FOffsets, sizeof FOffsets);
  FLength = source.FLength;
}

// With Vertex, Normal and TexCoord0, TexCoord0 of vertex 2 starts at byte 2 × 32 + 24 = 88. The
// member is checked before the index, so an absent member is reported even when the index is bad
// too.
uint8_t* TVertexBuffer::Slot(TVertexFormat m, int index)
{
  const int32_t offset = FOffsets[static_cast<int>(m)];
  if (offset < 0)
    throw EInvalidOperation("Vertex buffer has no " + std::string(VertexFormatName(m)) + " member");
  return VertexPtr(index) + offset;
}

const uint8_t* TVertexBuffer::Slot(TVertexFormat m, int index) const
{
  return const_cast<TVertexBuffer*>(this)->Slot(m, index);
}

// Members are copied bytewise: vertex memory is packed and not aligned for
// the member types.
TPoint3D TVertexBuffer::ReadPoint(TVertexFormat m, int index) const
{
  TPoint3D v;
  std::memcpy(&v, Slot(m, index), sizeof v);
  return v;
}

void TVertexBuffer::WritePoint(TVertexFormat m, int index, const TPoint3D& v)
{
  std::memcpy(Slot(m, index), &v, sizeof v);
}

TPointF TVertexBuffer::TexCoord(int set, int index) const
{
  TPointF v;
  std::memcpy(&v, Slot(Member(TVertexFormat::TexCoord0, set), index), sizeof v);
  return v;
}

void TVertexBuffer::SetTexCoord(int set, int index, const TPointF& v)
{
  std::memcpy(Slot(Member(TVertexFormat::TexCoord0, set), index), &v, sizeof v);
}

TAlphaColorF TVertexBuffer::ColorF(int set, int index) const
{
  TAlphaColorF c;
  std::memcpy(&c, Slot(Member(TVertexFormat::ColorF0, set), index), sizeof c);
  return c;
}

void TVertexBuffer::SetColorF(int set, int index, const TAlphaColorF& c)
{
  std::memcpy(Slot(Member(TVertexFormat::ColorF0, set), index), &c, sizeof c);
}

TAlphaColor TVertexBuffer::Color(int set, int index) const
{
  const TVertexFormat packed = Member(TVertexFormat::Color0, set);
  // The packed colour wins when the format has both kinds; the float one is converted only when it
  // stands alone. With neither, Slot raises the error for the packed member.
  if (!FFormat.Contains(packed) && FFormat.Contains(Member(TVertexFormat::ColorF0, set)))
    return ColorF(set, index).ToAlphaColor();
  TAlphaColor c;
  std::memcpy(&c, Slot(packed, index), sizeof c);
  return c;
}

void TVertexBuffer::SetColor(int set, int index, TAlphaColor c)
{
  const TVertexFormat packed = Member(TVertexFormat::Color0, set);
  // Chooses the member by the same rule as Color, so a colour is read back from where it was
  // written. When both kinds exist, the float one is left unchanged.
  if (!FFormat.Contains(packed) && FFormat.Contains(Member(TVertexFormat::ColorF0, set)))
    return SetColorF(set, index, TAlphaColorF::Create(c));
  std::memcpy(Slot(packed, index), &c, sizeof c);
}

TIndexBuffer::TIndexBuffer(int length, TIndexFormat format)
  : FFormat(format)
{
  SetLength(length);
}

void TIndexBuffer::SetLength(int length)
{
  // IndexSize() has to agree with the 2- and 4-byte steps in Indices and SetIndices, or they would
  // address the wrong bytes.
  FData.resize(ByteSize(length, IndexSize(), "Index buffer"));
  FLength = length;
}

void TIndexBuffer::CheckIndex(int index) const
{
  CheckRange(index, FLength, "Index");
}

uint32_t TIndexBuffer::Indices(int index) const
{
  CheckIndex(index);
  if (FFormat == TIndexFormat::UInt16)
  {
    uint16_t v;
    std::memcpy(&v, FData.data() + static_cast<size_t>(index) * 2, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, FData.data() + static_cast<size_t>(index) * 4, 4);
  return v;
}

void TIndexBuffer::SetIndices(int index, uint32_t value)
{
  CheckIndex(index);
  if (FFormat == TIndexFormat::UInt16)
  {
    // Keeps the low 16 bits: 65537 is stored as 1, so callers must stay within 65535 in this
    // format.
    const auto v = static_cast<uint16_t>(value);
    std::memcpy(FData.data() + static_cast<size_t>(index) * 2, &v, 2);
    return;
  }
  std::memcpy(FData.data() + static_cast<size_t>(index) * 4, &value, 4);
}

// The index width comes along with the bytes, since the copied data can only be read at the
// source's width.
void TIndexBuffer::Assign(const TIndexBuffer& source)
{
  if (&source == this)
    return;
  FData = source.FData;
  FFormat = source.FFormat;
  FLength = source.FLength;
}
