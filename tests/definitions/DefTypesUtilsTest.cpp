/*
 * Exercises the conversions between text and numbers, points, colours, matrices and sets, along
 * with component names, string sizes and the copying of mesh buffers. Most tests compare one call
 * with a literal result; some write a value and read it back to show that both directions agree.
 * In these readers an unreadable element becomes 0 or is left out, while an empty list given to
 * the last-value functions throws.
 */
#include "lib/definitions/Karvona.DefTypes.Utils.h"

#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(KarvonaDefTypesUtils, NumberGrammar)
{
  struct Case
  {
    const char* text;
    bool converts;
    float value;
  };
  // Signs, an exponent and a missing digit on one side of the point are accepted; surrounding
  // spaces, hexadecimal and the names of special values are not. Size is treated differently at
  // the two ends: 1e-60 is too small for a float and converts to 0, while 1e39 and -3.5e38 are too
  // large and fail.
  const Case cases[] = {
    {"1", true, 1},         {"-2.5", true, -2.5f},   {"+0.25", true, 0.25f}, {"1e3", true, 1000},
    {"2.5E-1", true, 0.25f}, {".5", true, 0.5f},     {"3.", true, 3},        {"1e-60", true, 0},
    {"inf", false, 0},      {"nan", false, 0},       {"-nan", false, 0},     {"1,5", false, 0},
    {"1e", false, 0},       {"e5", false, 0},        {"", false, 0},         {"-", false, 0},
    {" 1", false, 0},       {"1 ", false, 0},        {"0x10", false, 0},     {"1e39", false, 0},
    {"-3.5e38", false, 0},  {"3.4e38", true, 3.4e38f},
  };
  for (const Case& c : cases)
  {
    float value = -99;
    EXPECT_EQ(TryTextToSingle(c.text, value), c.converts) << '"' << c.text << '"';
    // After a failed conversion the content of value is left unchecked, so callers can't rely on
    // it from this test.
    if (c.converts)
    {
      EXPECT_FLOAT_EQ(value, c.value) << c.text;
    }
  }
  float value;
  ASSERT_TRUE(TryTextToSingle("1,5", value, ','));
  EXPECT_FLOAT_EQ(value, 1.5f);
  EXPECT_FALSE(TryTextToSingle("1.5", value, ','));
}

TEST(KarvonaDefTypesUtils, FixedRecordsFromText)
{
  struct Case
  {
    const char* text;
    TPoint3D expected;
  };
  // Spaces and commas both separate, and a run of them counts once. An unreadable element becomes
  // 0 in its own place, so "1 x 3" keeps 3 as Z. Missing elements are 0 and extra ones are
  // ignored. Tabs don't separate, which makes "\t1\t2\t3" one unreadable token.
  const Case cases[] = {
    {"1,2,3", {1, 2, 3}},   {"1 2 3", {1, 2, 3}},       {"1 2 3 4", {1, 2, 3}}, {"1 x 3", {1, 0, 3}},
    {"1, 2", {1, 2, 0}},    {"  1   2  ", {1, 2, 0}},   {"", {0, 0, 0}},        {"inf 1e39 -0.5", {0, 0, -0.5f}},
    {"1 , 2", {1, 2, 0}},   {"\t1\t2\t3", {0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(PointsNear(StrToPoint3D(c.text), c.expected)) << '"' << c.text << '"';

  // Missing components are 0, alpha included, so a lone number gives a fully transparent colour.
  EXPECT_EQ(StrToAlphaColorF("0.5"), TAlphaColorF(0.5f, 0, 0, 0));
  const TVector3D v = StrToVector3D("1 2 3");
  EXPECT_EQ(v.W, 0);
  const TQuaternion3D q = StrToQuaternion3D("1 2 3 4");
  EXPECT_TRUE(PointsNear(q.ImagPart, {1, 2, 3}));
  EXPECT_EQ(q.RealPart, 4);
  EXPECT_EQ(StrToQuaternion3D("1 2 3").RealPart, 0);
  EXPECT_EQ(StrToPointF("0.5,-1,7"), TPointF(0.5f, -1));
}

TEST(KarvonaDefTypesUtils, FixedRecordsToText)
{
  EXPECT_EQ(Point3DToStr({1, 2, 3}, ' '), "1.0000000 2.0000000 3.0000000");
  // Colours are written with four decimals, the other records with seven. The flag decides whether
  // alpha is written as a fourth value.
  EXPECT_EQ(AlphaColorFToStr({1, 0.5f, 0, 1}, true, ' '), "1.0000 0.5000 0.0000 1.0000");
  EXPECT_EQ(AlphaColorFToStr({1, 0.5f, 0, 1}, false, ','), "1.0000,0.5000,0.0000");
  EXPECT_EQ(Vector3DToStr({-1.5f, 0, 0.125f, 1}, ','), "-1.5000000,0.0000000,0.1250000,1.0000000");
  EXPECT_EQ(Quaternion3DToStr({{0, 0, 1}, 0.5f}, ' '), "0.0000000 0.0000000 1.0000000 0.5000000");
  EXPECT_EQ(PointFToStr({-0.25f, 2}, ' '), "-0.2500000 2.0000000");

  const TPoint3D p(0.1234567f, -98765.4f, 1e-3f);
  // Rounding to seven decimals moves a value by at most 5e-8, well inside the tolerance. The float
  // nearest -98765.4 is -98765.3984375, which has exactly seven decimals.
  EXPECT_TRUE(PointsNear(StrToPoint3D(Point3DToStr(p, ' ')), p, 1e-6f));
  EXPECT_TRUE(PointsNear(StrToPoint3D(Point3DToStr(p, ',')), p, 1e-6f));
}

TEST(KarvonaDefTypesUtils, Arrays)
{
  EXPECT_EQ(StrToFloatArray("1  2"), (std::vector<float>{1, 2}));
  // Here a comma doesn't separate, unlike in the fixed records: "1,2" is one token that doesn't
  // convert.
  EXPECT_EQ(StrToFloatArray("1,2"), (std::vector<float>{0}));
  EXPECT_EQ(StrToFloatArray(""), (std::vector<float>{}));
  EXPECT_EQ(StrToFloatArray(" 0.5 -3e2 "), (std::vector<float>{0.5f, -300}));
  EXPECT_EQ(StrToIntArray("1 -2 x 3 $10"), (std::vector<int32_t>{1, -2, 0, 3, 16}));
  // Where ParseIntegerArray throws on such tokens, this reader puts 0 in their place.
  EXPECT_EQ(StrToIntArray("2.0 99999999999"), (std::vector<int32_t>{0, 0}));
  // Numbers outside a byte keep their low eight bits: 256 gives 0, 257 gives 1 and -1 gives 255.
  EXPECT_EQ(StrToByteArray("1 256 257 -1 z"), (std::vector<uint8_t>{1, 0, 1, 255, 0}));

  EXPECT_EQ(FloatArrayToStr({1.5f, -2}, ','), "1.5000000,-2.0000000");
  EXPECT_EQ(FloatArrayToStr({}, ','), "");
  EXPECT_EQ(IntArrayToStr({7, -8, 9}, ' '), "7 -8 9");
  EXPECT_EQ(IntArrayToStr({}, ' '), "");

  const uint8_t bytes[] = {1, 2, 255};
  // Every byte is followed by a space, the last one too, while the float and integer writers put
  // the separator only between values.
  EXPECT_EQ(ByteArrayToStr(bytes, 3), "1 2 255 ");
  EXPECT_EQ(ByteArrayToStr(bytes, 0), "");
  EXPECT_EQ(ByteArrayToStr(bytes, -1), "");
  // A null pointer gives an empty text even with a count above 0.
  EXPECT_EQ(ByteArrayToStr(nullptr, 3), "");
}

TEST(KarvonaDefTypesUtils, MatricesRowByRowAndColumnByColumn)
{
  std::string sixteen;
  for (int i = 1; i <= 16; ++i)
    sixteen += std::to_string(i) + " ";

  EXPECT_TRUE(MatricesNear(StrToMatrix3D(""), TMatrix3D::Identity()));
  const TMatrix3D rows = StrToMatrix3D(sixteen);
  EXPECT_TRUE(MatricesNear(rows, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  // Fewer values overwrite the identity's first elements only.
  EXPECT_TRUE(MatricesNear(StrToMatrix3D("5 6 7"), {5, 6, 7, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

  // The array reader fills each matrix column by column, so the fifth value lands in m12, where
  // StrToMatrix3D puts the second. The same text therefore gives the transposed matrix.
  const std::vector<TMatrix3D> columns = StrToMatrix3DArray(sixteen);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_TRUE(MatricesNear(columns[0], rows.Transpose()));
  EXPECT_EQ(columns[0].m12, 5);
  EXPECT_EQ(columns[0].m14, 13);
  // 35 values make two matrices and the last three are dropped. The 15 values below make none,
  // since the array reader doesn't fill up from the identity.
  EXPECT_EQ(StrToMatrix3DArray(sixteen + sixteen + "1 2 3").size(), 2u);
  EXPECT_TRUE(StrToMatrix3DArray("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15").empty());

  const std::string identity = "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 "
                               "0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 "
                               "0.0000000 1.0000000";
  EXPECT_EQ(Matrix3DToStr(TMatrix3D::Identity(), nullptr, ' '), identity);
  std::string builder = "M=";
  // With a builder, the text is appended to it and the result is the builder's whole content, "M="
  // included.
  EXPECT_EQ(Matrix3DToStr(TMatrix3D::Identity(), &builder, ' '), "M=" + identity);
  EXPECT_EQ(builder, "M=" + identity);
  EXPECT_TRUE(MatricesNear(StrToMatrix3D(Matrix3DToStr(rows, nullptr, ' ')), rows));
}

TEST(KarvonaDefTypesUtils, PointArrays)
{
  const std::vector<TPoint3D> points = StrToPoint3DArray("1 2 3 4 5 6 7");
  // Seven values make two whole points; the seventh is dropped.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(PointsNear(points[1], {4, 5, 6}));
  // The separator stands only between points. Inside a point the coordinates are parted by spaces.
  EXPECT_EQ(Point3DArrayToStr(points, ','), "1.0000000 2.0000000 3.0000000,4.0000000 5.0000000 6.0000000");
  EXPECT_EQ(Point3DArrayToStr({}, ','), "");
  EXPECT_TRUE(FloatArrayToPoint3DArray({1, 2}).empty());
}

TEST(KarvonaDefTypesUtils, Sets)
{
  using enum TTextureFlipping;
  // The set has no memory of the order it was given in; names come out in a fixed order.
  EXPECT_EQ(TextureFlippingsToStr({Horizontal, Vertical}), "Vertical,Horizontal");
  EXPECT_EQ(TextureFlippingsToStr({}), "");
  EXPECT_EQ(StrToTextureFlippings("vertical,HORIZONTAL"), (TTextureFlippings{Vertical, Horizontal}));
  // Parts are not trimmed, so " Horizontal" with its leading space is an unknown name and is
  // dropped without an error.
  EXPECT_EQ(StrToTextureFlippings("Vertical, Horizontal"), (TTextureFlippings{Vertical}));
  EXPECT_EQ(StrToTextureFlippings(""), TTextureFlippings{});

  const TVertexFormats formats{TVertexFormat::TexCoord0, TVertexFormat::Vertex, TVertexFormat::Normal};
  EXPECT_EQ(VertexFormatsToStr(formats), "Vertex,Normal,TexCoord0");
  EXPECT_EQ(StrToVertexFormats(VertexFormatsToStr(formats)), formats);
  EXPECT_EQ(StrToVertexFormats("normal,bogus,TANGENT"), (TVertexFormats{TVertexFormat::Normal, TVertexFormat::Tangent}));
  EXPECT_EQ(VertexFormatsToStr({}), "");
}

TEST(KarvonaDefTypesUtils, LastValue)
{
  EXPECT_EQ(GetLastValue({1, 2, 4}), 4);
  // Each value is divided by the last one: 1/4, 2/4, 4/4. These quotients are exact in binary, so
  // == is enough.
  EXPECT_EQ(NormalizeByLastValue({1, 2, 4}), (std::vector<float>{0.25f, 0.5f, 1}));
  EXPECT_THROW(GetLastValue({}), EArgumentException);
  EXPECT_THROW(NormalizeByLastValue({}), EArgumentException);
}

TEST(KarvonaDefTypesUtils, ValidComponentNames)
{
  struct Case
  {
    const char* name;
    const char* expected;
  };
  // Each invalid character becomes one underscore, however many bytes it has in UTF-8: the three
  // bytes between "a" and "b" give "a_b". A leading digit is kept and gets an underscore before
  // it. An empty name stays empty.
  const Case cases[] = {
    {"my mesh.001", "my_mesh_001"}, {"3D-Box", "_3D_Box"},  {"\xC3\x84rger", "_rger"},
    {"", ""},                        {"Body", "Body"},        {"a\xE2\x82\xAC" "b", "a_b"},
    {"\xF0\x9F\x98\x80x", "_x"},     {"_1", "_1"},           {"1 leg", "_1_leg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToValidComponentName(c.name), c.expected) << c.name;
}

TEST(KarvonaDefTypesUtils, StringSizeCountsUtf16Units)
{
  // The size is in bytes, two for each UTF-16 unit. The last text is a single character that needs
  // a surrogate pair, hence 4.
  EXPECT_EQ(GetStringSize(""), 0);
  EXPECT_EQ(GetStringSize("abc"), 6);
  EXPECT_EQ(GetStringSize("\xC3\x84"), 2);
  EXPECT_EQ(GetStringSize("\xE2\x82\xAC"), 2);
  EXPECT_EQ(GetStringSize("\xF0\x9F\x98\x80"), 4);
}

TEST(KarvonaDefTypesUtils, MeshDataBuffersAreCopied)
{
  TMeshData mesh;
  mesh.IndexBuffer().SetLength(3);
  // This value must survive the first call below, whose index buffer has no memory.
  mesh.IndexBuffer().SetIndices(2, 7);

  TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Color0}, 2);
  vertices.SetVertices(1, {1, 2, 3});
  TIndexBuffer noIndices;
  DirtyHackApplyMeshDataBuffers(&mesh, &vertices, &noIndices);

  EXPECT_EQ(mesh.VertexBuffer().Format(), vertices.Format());
  ASSERT_EQ(mesh.VertexBuffer().Length(), 2);
  EXPECT_NE(mesh.VertexBuffer().Buffer(), vertices.Buffer());
  // Changing the source afterwards shows that the mesh holds its own copy.
  vertices.SetVertices(1, {9, 9, 9});
  EXPECT_TRUE(PointsNear(mesh.VertexBuffer().Vertices(1), {1, 2, 3}));
  // An index buffer without memory leaves the indices in place.
  ASSERT_EQ(mesh.IndexBuffer().Length(), 3);
  EXPECT_EQ(mesh.IndexBuffer().Indices(2), 7u);

  TIndexBuffer indices(2, TIndexFormat::UInt32);
  // 70000 is above 65535, so it comes through only if the 32-bit index format is carried over as
  // well.
  indices.SetIndices(1, 70000);
  // A null vertex buffer leaves the mesh's vertices alone; the length of 2 checked below is still
  // that of the first call.
  DirtyHackApplyMeshDataBuffers(&mesh, nullptr, &indices);
  indices.SetIndices(1, 5);
  ASSERT_EQ(mesh.IndexBuffer().Length(), 2);
  EXPECT_EQ(mesh.IndexBuffer().Indices(1), 70000u);
  EXPECT_EQ(mesh.VertexBuffer().Length(), 2);

  // A null mesh is accepted and must not throw.
  EXPECT_NO_THROW(DirtyHackApplyMeshDataBuffers(nullptr, &vertices, &indices));
}
