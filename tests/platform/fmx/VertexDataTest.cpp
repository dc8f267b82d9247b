/*
 * Checks how a set of vertex formats becomes a byte layout, and how vertex and index buffers
 * store, resize, copy and guard their elements. The format tests come first and pin the bit, name,
 * size and offset of the members, which the buffer tests then rely on. Several buffer tests write
 * through an accessor and read the raw bytes, so a setter and getter that share a mistake can't
 * hide it. Failing calls are checked for the kind of exception and, for lengths, for leaving the
 * buffer as it was.
 */
#include "platform/fmx/VertexData.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// One vertex in this format takes 12 + 12 + 16 + 8 + 12 + 12 = 72 bytes, the stride that later
// tests count with. It has ColorF0 but no Color0, which the packed colour test depends on.
const TVertexFormats EngineFormat = {TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                     TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};

// Joins the names in declaration order, so a comparison checks the order of the members as well as
// their presence.
std::string Names(TVertexFormats formats)
{
  std::string text;
  for (const TVertexElement& e : GetVertexDeclarations(formats))
    text += (text.empty() ? "" : ",") + std::string(VertexFormatName(e.Format));
  return text;
}
} // namespace

TEST(VertexFormats, EngineSetValueNamesAndLayout)
{
  // Each format is the bit of its ordinal: 0, 1, 6, 10, 14 and 15 give 0xC443, which is 50243 in
  // decimal. A change to the enumerators' order would change this number.
  EXPECT_EQ(EngineFormat.Value(), 0xC443);
  EXPECT_EQ(TVertexFormats::FromValue(50243), EngineFormat);
  EXPECT_EQ(Names(EngineFormat), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");

  const TVertexBuffer buffer(EngineFormat);
  EXPECT_EQ(buffer.VertexSize(), 72u);
  // Each offset is the sum of the sizes before it: TexCoord0 starts at 12 + 12 + 16 = 40, and
  // BiNormal 8 bytes later at 48.
  const TVertexDeclaration expected = {{TVertexFormat::Vertex, 0},     {TVertexFormat::Normal, 12},
                                       {TVertexFormat::ColorF0, 24},   {TVertexFormat::TexCoord0, 40},
                                       {TVertexFormat::BiNormal, 48}, {TVertexFormat::Tangent, 60}};
  EXPECT_EQ(buffer.GetVertexDeclarations(), expected);
}

TEST(VertexFormats, OrdinalsNamesAndSizes)
{
  struct Case
  {
    TVertexFormat format;
    const char* name;
    uint32_t size;
  };
  // The rows must stand in ordinal order, since the loop compares each format with its row number.
  // A new format needs a row here: a row left out would be zero-filled and fail.
  const Case cases[VertexFormatCount] = {
    {TVertexFormat::Vertex, "Vertex", 12},       {TVertexFormat::Normal, "Normal", 12},
    {TVertexFormat::Color0, "Color0", 4},        {TVertexFormat::Color1, "Color1", 4},
    {TVertexFormat::Color2, "Color2", 4},        {TVertexFormat::Color3, "Color3", 4},
    {TVertexFormat::ColorF0, "ColorF0", 16},     {TVertexFormat::ColorF1, "ColorF1", 16},
    {TVertexFormat::ColorF2, "ColorF2", 16},     {TVertexFormat::ColorF3, "ColorF3", 16},
    {TVertexFormat::TexCoord0, "TexCoord0", 8},  {TVertexFormat::TexCoord1, "TexCoord1", 8},
    {TVertexFormat::TexCoord2, "TexCoord2", 8},  {TVertexFormat::TexCoord3, "TexCoord3", 8},
    {TVertexFormat::BiNormal, "BiNormal", 12},   {TVertexFormat::Tangent, "Tangent", 12},
  };
  uint32_t total = 0;
  for (int i = 0; i < VertexFormatCount; ++i)
  {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<int>(c.format), i);
    EXPECT_EQ(TVertexFormats({c.format}).Value(), 1u << i);
    EXPECT_EQ(VertexFormatName(c.format), c.name);
    EXPECT_EQ(VertexFormatSize(c.format), c.size);
    TVertexFormat found{};
    EXPECT_TRUE(TryVertexFormatFromName(c.name, found));
    EXPECT_EQ(found, c.format);
    total += c.size;
  }
  // 0xFFFF selects all 16 formats, so the vertex size must equal the sum of the table, 160 bytes,
  // with no padding between members.
  EXPECT_EQ(GetVertexSize(TVertexFormats::FromValue(0xFFFF)), total);

  TVertexFormat found{};
  // Lookup ignores case. A known stem is not enough, though: the sets end at 3, so "TexCoord4" is
  // refused, as is an empty name.
  EXPECT_TRUE(TryVertexFormatFromName("texcoord2", found));
  EXPECT_EQ(found, TVertexFormat::TexCoord2);
  EXPECT_FALSE(TryVertexFormatFromName("TexCoord4", found));
  EXPECT_FALSE(TryVertexFormatFromName("", found));
}

TEST(VertexBuffer, AccessorsWriteTheirMemberAtItsOffset)
{
  const TVertexFormats all = TVertexFormats::FromValue(0xFFFF);
  // With all formats present no accessor has to fall back on another slot. Two vertices let the
  // test write to vertex 1, so the stride of 160 bytes is exercised and vertex 0 can be checked
  // for stray writes.
  TVertexBuffer buffer(all, 2);
  const TVertexDeclaration declaration = buffer.GetVertexDeclarations();
  // Looks the offset up in the buffer's own declaration. The ~0u result for an absent format is
  // not reached here, as the buffer has them all.
  const auto offset = [&](TVertexFormat f) {
    for (const TVertexElement& e : declaration)
      if (e.Format == f)
        return e.Offset;
    return ~0u;
  };
  const auto at = [&](TVertexFormat f) { return buffer.VertexPtr(1) + offset(f); };
  // k counts floats within the member. memcpy reads the bytes without assuming that they are
  // aligned for a float.
  const auto floatAt = [&](TVertexFormat f, int k) {
    float v;
    std::memcpy(&v, at(f) + 4 * k, 4);
    return v;
  };

  buffer.SetVertices(1, {1, 2, 3});
  buffer.SetNormals(1, {4, 5, 6});
  buffer.SetBiNormals(1, {7, 8, 9});
  buffer.SetTangents(1, {10, 11, 12});
  EXPECT_EQ(floatAt(TVertexFormat::Vertex, 2), 3);
  EXPECT_EQ(floatAt(TVertexFormat::Normal, 0), 4);
  EXPECT_EQ(floatAt(TVertexFormat::BiNormal, 1), 8);
  EXPECT_EQ(floatAt(TVertexFormat::Tangent, 2), 12);
  for (int set = 0; set < 4; ++set)
  {
    // Relies on the four sets of a kind having consecutive ordinals: TexCoord0 is 10, so set 3
    // gives 13, TexCoord3.
    const auto texCoord = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + set);
    const auto colorF = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + set);
    const auto color = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + set);
    buffer.SetTexCoord(set, 1, {0.5f + set, 0.25f});
    buffer.SetColorF(set, 1, {0.1f * set, 0.2f, 0.3f, 0.4f});
    buffer.SetColor(set, 1, 0x01020300u + set);
    EXPECT_EQ(floatAt(texCoord, 0), 0.5f + set);
    EXPECT_EQ(floatAt(colorF, 3), 0.4f);
    uint32_t packed;
    std::memcpy(&packed, at(color), 4);
    EXPECT_EQ(packed, 0x01020300u + set);
    // With both kinds present each keeps its own slot.
    EXPECT_FLOAT_EQ(buffer.ColorF(set, 1).R, 0.1f * set);
  }
  // The accessors with a number in their name must reach the same slots as the ones that take the
  // set as an argument: set 3 was written above with 0.5 + 3 = 3.5.
  EXPECT_TRUE(buffer.TexCoord3(1) == TPointF(3.5f, 0.25f));
  EXPECT_EQ(buffer.Color2(1), 0x01020302u);
  EXPECT_TRUE(buffer.Tangents(1) == TPoint3D(10, 11, 12));
  // Vertex 0 is untouched.
  EXPECT_TRUE(buffer.Vertices(0) == TPoint3D());
}

TEST(VertexBuffer, PackedColourFallsBackToTheFloatSlot)
{
  TVertexBuffer engine(EngineFormat, 1);
  // This format has no Color0, so the packed value is spread over the floats of ColorF0:
  // 0xFF00FF00 has alpha and green at 255, which gives (0, 1, 0, 1). Reading it packed converts
  // back to the same value.
  engine.SetColor0(0, 0xFF00FF00);
  EXPECT_TRUE(engine.ColorF0(0) == TAlphaColorF(0, 1, 0, 1));
  EXPECT_EQ(engine.Color0(0), 0xFF00FF00u);

  TVertexBuffer packed({TVertexFormat::Vertex, TVertexFormat::Color0}, 1);
  packed.SetColor0(0, 0xFF00FF00);
  // With a Color0 member the value is stored as is, low byte first, after the 12 bytes of Vertex.
  // The fallback runs one way only: asking this buffer for ColorF0 raises.
  const uint8_t expected[4] = {0x00, 0xFF, 0x00, 0xFF};
  EXPECT_EQ(std::memcmp(packed.Buffer() + 12, expected, 4), 0);
  EXPECT_THROW(packed.ColorF0(0), EInvalidOperation);

  TVertexBuffer none({TVertexFormat::Vertex}, 1);
  EXPECT_THROW(none.SetColor0(0, 0xFFFFFFFF), EInvalidOperation);
  EXPECT_THROW(none.Color0(0), EInvalidOperation);
  // ColorF1 does not stand in for Color0.
  TVertexBuffer otherSet({TVertexFormat::Vertex, TVertexFormat::ColorF1}, 1);
  EXPECT_THROW(otherSet.SetColor0(0, 0xFFFFFFFF), EInvalidOperation);
}

TEST(VertexBuffer, GrowingKeepsOldVerticesAndZeroFillsNewOnes)
{
  TVertexBuffer buffer(EngineFormat, 2);
  buffer.SetVertices(0, {1, 2, 3});
  buffer.SetTangents(1, {4, 5, 6});
  buffer.SetLength(5);
  EXPECT_EQ(buffer.Length(), 5);
  EXPECT_EQ(buffer.Size(), 5u * 72);
  EXPECT_TRUE(buffer.Vertices(0) == TPoint3D(1, 2, 3));
  EXPECT_TRUE(buffer.Tangents(1) == TPoint3D(4, 5, 6));
  // Vertices 2 to 4 are bytes 144 to 359. ASSERT_EQ stops at the first byte that isn't zero
  // instead of reporting up to 216 of them.
  for (uint64_t i = 2 * 72; i < buffer.Size(); ++i)
    ASSERT_EQ(buffer.Buffer()[i], 0) << i;

  buffer.SetLength(1);
  EXPECT_TRUE(buffer.Vertices(0) == TPoint3D(1, 2, 3));
  // An empty buffer has a null pointer, so code using Buffer() has to allow for null at length 0.
  buffer.SetLength(0);
  EXPECT_EQ(buffer.Buffer(), nullptr);
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(VertexBuffer, BadAccessRaises)
{
  TVertexBuffer buffer(EngineFormat, 3);
  // One below the range, the first index past the end, and one far beyond it.
  for (int index : {-1, 3, 1000})
  {
    EXPECT_THROW(buffer.Vertices(index), EArgumentOutOfRangeException) << index;
    EXPECT_THROW(buffer.SetNormals(index, {}), EArgumentOutOfRangeException) << index;
    EXPECT_THROW(buffer.VertexPtr(index), EArgumentOutOfRangeException) << index;
  }
  // Two kinds of error are told apart: a valid set that this format lacks raises
  // EInvalidOperation, while a set number outside 0 to 3 raises EArgumentOutOfRangeException.
  EXPECT_THROW(buffer.TexCoord1(0), EInvalidOperation);
  EXPECT_THROW(buffer.SetTexCoord1(0, {}), EInvalidOperation);
  EXPECT_THROW(buffer.TexCoord(4, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(buffer.SetColorF(-1, 0, {}), EArgumentOutOfRangeException);

  // These blocks check only the message, and would pass if nothing were raised. That the same two
  // calls do raise is established by the EXPECT_THROW lines above.
  try
  {
    buffer.TexCoord1(0);
  }
  catch (const EInvalidOperation& e)
  {
    EXPECT_EQ(e.Message(), "Vertex buffer has no TexCoord1 member");
  }
  try
  {
    buffer.Vertices(3);
  }
  catch (const EArgumentOutOfRangeException& e)
  {
    EXPECT_EQ(e.Message(), "Vertex index 3 out of range for length 3");
  }
}

TEST(VertexBuffer, NegativeLengthRaisesAndKeepsTheData)
{
  TVertexBuffer buffer(EngineFormat, 2);
  buffer.SetVertices(1, {7, 8, 9});
  // The length must be rejected before anything is changed, so both the old length and the old
  // vertex are still there afterwards.
  EXPECT_THROW(buffer.SetLength(-1), EArgumentOutOfRangeException);
  EXPECT_EQ(buffer.Length(), 2);
  EXPECT_TRUE(buffer.Vertices(1) == TPoint3D(7, 8, 9));
  EXPECT_THROW(TVertexBuffer(EngineFormat, -5), EArgumentOutOfRangeException);
}

TEST(VertexBuffer, AssignCopiesFormatAndBytes)
{
  TVertexBuffer source({TVertexFormat::Vertex, TVertexFormat::Color0}, 2);
  source.SetVertices(1, {1, 2, 3});
  source.SetColor0(1, 0x80FF0000);
  // Starts with another format and a longer length, so each has to be replaced: the stride goes
  // from 72 to 12 + 4 = 16, and the Normal member is gone.
  TVertexBuffer copy(EngineFormat, 7);
  copy.Assign(source);
  EXPECT_EQ(copy.Format(), source.Format());
  EXPECT_EQ(copy.VertexSize(), 16u);
  EXPECT_EQ(copy.Length(), 2);
  EXPECT_EQ(copy.Color0(1), 0x80FF0000u);
  EXPECT_THROW(copy.Normals(0), EInvalidOperation);
  // Writing to the copy must not reach the source, which shows that each buffer has its own bytes.
  copy.SetVertices(1, {0, 0, 0});
  EXPECT_TRUE(source.Vertices(1) == TPoint3D(1, 2, 3));
  copy.Assign(copy);
  EXPECT_EQ(copy.Length(), 2);
}

TEST(IndexBuffer, SixteenBitsKeepTheLowBits)
{
  TIndexBuffer narrow(1, TIndexFormat::UInt16), wide(1, TIndexFormat::UInt32);
  // 70000 is 0x11170. Sixteen bits keep 0x1170, that is 70000 - 65536 = 4464, and no error is
  // raised for the lost high bit.
  narrow.SetIndices(0, 70000);
  wide.SetIndices(0, 70000);
  EXPECT_EQ(narrow.Indices(0), 4464u);
  EXPECT_EQ(wide.Indices(0), 70000u);
  EXPECT_EQ(narrow.IndexSize(), 2u);
  EXPECT_EQ(wide.IndexSize(), 4u);
  EXPECT_EQ(narrow.Size(), 2u);
  const uint8_t expected[4] = {0x70, 0x11, 0x01, 0x00}; // 70000 little-endian
  EXPECT_EQ(std::memcmp(wide.Buffer(), expected, 4), 0);
  EXPECT_EQ(std::memcmp(narrow.Buffer(), expected, 2), 0);
}

TEST(IndexBuffer, LengthGrowsKeepingIndicesAndBadIndicesRaise)
{
  TIndexBuffer buffer(2, TIndexFormat::UInt32);
  buffer.SetIndices(0, 5);
  buffer.SetIndices(1, 6);
  buffer.SetLength(4);
  EXPECT_EQ(buffer.Indices(1), 6u);
  EXPECT_EQ(buffer.Indices(3), 0u);
  EXPECT_EQ(buffer.Size(), 16u);
  // After growing to 4 the first invalid index is 4, no longer 2.
  for (int index : {-1, 4})
  {
    EXPECT_THROW(buffer.Indices(index), EArgumentOutOfRangeException);
    EXPECT_THROW(buffer.SetIndices(index, 1), EArgumentOutOfRangeException);
  }
  EXPECT_THROW(buffer.SetLength(-2), EArgumentOutOfRangeException);
  EXPECT_EQ(buffer.Length(), 4);
}

TEST(IndexBuffer, AssignCopiesFormatAndIndices)
{
  TIndexBuffer source(3, TIndexFormat::UInt32);
  // 123456 doesn't fit in 16 bits. Had the copy kept its default UInt16 format, it would read back
  // as 57920.
  source.SetIndices(2, 123456);
  TIndexBuffer copy;
  EXPECT_EQ(copy.Format(), TIndexFormat::UInt16);
  EXPECT_EQ(copy.Buffer(), nullptr);
  copy.Assign(source);
  EXPECT_EQ(copy.Format(), TIndexFormat::UInt32);
  EXPECT_EQ(copy.Length(), 3);
  EXPECT_EQ(copy.Indices(2), 123456u);
}
