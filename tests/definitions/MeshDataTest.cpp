/*
 * Checks how a mesh takes in vertex and index data, turns it into JSON and back, and hands it to
 * static buffer objects. The first group of tests fills meshes from arrays or JSON text and reads
 * the buffers back, with the written JSON text serving as a snapshot of the whole mesh where a
 * failed load must change nothing. The static group puts a TFakeMeshBuffers in place first and
 * compares the list of events it recorded, so the order of pushes and frees matters there. That
 * fake is declared ahead of the meshes in each static test and so is destroyed after them.
 */
#include "lib/definitions/Karvona.DefTypes.Mesh.h"

#include "DefTestSupport.h"
#include "MeshTestSupport.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
// Returns the keys in the order the object iterates them, so a test can pin the order of writing
// and not just the presence of a key.
std::vector<std::string> Keys(const TJSONObject& object)
{
  std::vector<std::string> keys;
  for (const TJSONPair& pair : object)
    keys.push_back(pair.JsonString());
  return keys;
}

// The normal is fixed at +Z. The sizes of the two lists matter more than their values: two texture
// coordinates and one colour make AddVertices choose TexCoord0, TexCoord1 and ColorF0.
TVertexData Vertex(const TPoint3D& position, std::vector<TPointF> texCoords = {},
                   std::vector<TAlphaColorF> colors = {})
{
  TVertexData v;
  v.Position = position;
  v.Normal = {0, 0, 1};
  v.TexCoords = std::move(texCoords);
  v.Colors = std::move(colors);
  return v;
}

// A triangle mesh with three vertices: positions, normals, texture set 0.
void FillTriangle(TMeshDef& mesh)
{
  FillMesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2},
           {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
}

// The extra text lands right behind the "Indices" array, so it must be empty or start with a
// comma. The base is valid by itself: six numbers make two vertices, and both indices are below 2.
// The malformed cases below search for exact pieces of this text, so changing a key or its spacing
// here breaks their replacements.
std::string MeshJson(const std::string& extra)
{
  return R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values",)"
         R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexFormat":1,"IndexCount":2,"IndicesDataType":"Values",)"
         R"("Indices":[0,1])" +
         extra + "}";
}
} // namespace

TEST(TCustomMeshDef, NewMeshIsEmptyAndWritesEmptyData)
{
  TMeshDef mesh;
  EXPECT_EQ(mesh.VertexFormat(),
            (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                            TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent}));
  EXPECT_EQ(mesh.IndexFormat(), TIndexFormat::UInt32);
  // A new mesh already has a vertex and an index format but no buffers. The formats are fields of
  // their own, which is why the writer can name six vertex elements for a count of 0.
  EXPECT_EQ(mesh.GetVertexSource(), nullptr);
  EXPECT_EQ(mesh.GetIndexSource(), nullptr);
  EXPECT_EQ(mesh.VertexIndexMap().Count(), 0);

  const auto json = mesh.ToJSON();
  const std::vector<std::string> keys = Keys(*json);
  // Only the last 13 keys are pinned, in order; whatever is written ahead of them is left open.
  // Adding a key to the mesh's own part means changing both this number and the list.
  const std::vector<std::string> tail(keys.end() - 13, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"IsStatic", "VertexFormat", "VertexCount", "VerticesDataType", "Vertices",
                                            "IndexFormat", "IndexCount", "IndicesDataType", "Indices",
                                            "VertexIndexMap", "FaceOrientation", "Material", "Instances"}));
  EXPECT_EQ(json->GetValue("VertexCount")->Value(), "0");
  EXPECT_EQ(json->GetValue("Vertices")->ToJSON(), "{}");
  EXPECT_EQ(json->GetValue("IndexCount")->Value(), "0");
  EXPECT_EQ(json->GetValue("Indices")->ToJSON(), "[]");
  EXPECT_EQ(json->GetValue("Material")->Kind(), TJSONKind::Null);
  EXPECT_EQ(json->GetValue("VertexFormat")->Value(), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
}

TEST(TCustomMeshDef, AddVerticesTakesItsFormatFromTheFirstVertex)
{
  TMeshDef mesh;
  const std::vector<TVertexData> vertices = {Vertex({1, 2, 3}, {{0.5f, 0.5f}, {1, 1}}, {{1, 0, 0, 1}}),
                                             Vertex({4, 5, 6}, {{0, 0}, {0, 1}}, {{0, 1, 0, 1}})};
  // The arguments are a start index and a count, so this copies only the second vertex: the length
  // is 1 and slot 0 holds (4, 5, 6).
  mesh.AddVertices(vertices, 1, 1);
  // BiNormal and Tangent are in the format even though the vertices were given neither.
  const TVertexFormats expected{TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::ColorF0,
                                TVertexFormat::TexCoord0, TVertexFormat::TexCoord1, TVertexFormat::BiNormal,
                                TVertexFormat::Tangent};
  EXPECT_EQ(mesh.VertexFormat(), expected);
  const TVertexBuffer& buffer = *mesh.GetVertexSource();
  EXPECT_EQ(buffer.Format(), expected);
  ASSERT_EQ(buffer.Length(), 1);
  EXPECT_EQ(buffer.Vertices(0), TPoint3D(4, 5, 6));
  EXPECT_EQ(buffer.ColorF0(0), TAlphaColorF(0, 1, 0, 1));
  EXPECT_EQ(buffer.TexCoord1(0), TPointF(0, 1));

  // Appending both vertices behind the one already there gives 1 + 2 = 3, and slot 2 is the second
  // source vertex again.
  mesh.AppendVertices(vertices, 0, 2);
  EXPECT_EQ(mesh.GetVertexSource()->Length(), 3);
  EXPECT_EQ(mesh.GetVertexSource()->Vertices(2), TPoint3D(4, 5, 6));

  // An empty range removes the buffer altogether instead of leaving one of length 0, so callers
  // have to expect a null source.
  mesh.AddVertices({}, 0, 0);
  EXPECT_EQ(mesh.GetVertexSource(), nullptr);
}

TEST(TCustomMeshDef, AddAndAppendCheckTheirRanges)
{
  TMeshDef mesh;
  const std::vector<TVertexData> vertices(3, Vertex({1, 1, 1}));
  const std::vector<uint32_t> indices = {0, 1, 2};
  const std::vector<TTriangleIndex> triangles = {{0, 1, 2}};
  mesh.AddVertices(vertices, 0, 3);
  mesh.AddIndices(indices, 0, 3, 0);
  struct TRange
  {
    int32_t Index, Count;
  };
  // The sources hold three elements. The ranges are a negative start, a negative count, an end at
  // 2 + 2 = 4, a count of 4, and a start whose sum with the count no longer fits in 32 bits.
  for (const TRange r : {TRange{-1, 1}, TRange{0, -1}, TRange{2, 2}, TRange{0, 4}, TRange{INT32_MAX, 1}})
  {
    EXPECT_THROW(mesh.AddVertices(vertices, r.Index, r.Count), ERangeError) << r.Index << "," << r.Count;
    EXPECT_THROW(mesh.AppendVertices(vertices, r.Index, r.Count), ERangeError);
    EXPECT_THROW(mesh.AddIndices(indices, r.Index, r.Count, 0), ERangeError);
    EXPECT_THROW(mesh.AppendIndices(indices, r.Index, r.Count, 0), ERangeError);
    // There is only one triangle, so the start is moved down by 2. The range {2, 2} becomes {0,
    // 2}, which starts validly and fails on its end alone.
    EXPECT_THROW(mesh.AddIndices(triangles, r.Index - 2, r.Count, 0), ERangeError);
    EXPECT_THROW(mesh.AppendIndices(triangles, r.Index - 2, r.Count, 0), ERangeError);
  }
  // The ranges have to be checked before the old buffers are let go: after all the refused calls
  // the mesh still holds its first three vertices and indices.
  EXPECT_EQ(mesh.GetVertexSource()->Length(), 3);
  EXPECT_EQ(IndicesOf(mesh), indices);
}

TEST(TCustomMeshDef, TriangleIndicesTakeTheOffset)
{
  TMeshDef mesh;
  const std::vector<TTriangleIndex> triangle = {{10, 11, 12}};
  // The offset is subtracted from each corner: 10, 11, 12 with offset 10 become 0, 1, 2. Appending
  // does the same and does not add the number of indices or vertices already present.
  mesh.AddIndices(triangle, 0, 1, 10);
  EXPECT_EQ(IndicesOf(mesh), (std::vector<uint32_t>{0, 1, 2}));
  mesh.AppendIndices(triangle, 0, 1, 10);
  EXPECT_EQ(IndicesOf(mesh), (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));

  mesh.CreateIndexSource(TIndexFormat::UInt16);
  // Plain indices ignore the offset, so 3 stays 3 in spite of the 99. The index source made just
  // before keeps its 16-bit format, and 70000 is cut to 70000 - 65536 = 4464.
  mesh.AddIndices(std::vector<uint32_t>{70000, 3}, 0, 2, 99);
  EXPECT_EQ(IndicesOf(mesh), (std::vector<uint32_t>{70000 & 0xFFFF, 3}));
}

TEST(TCustomMeshDef, ColoursSurviveJSON)
{
  TMeshDef fromVertices;
  fromVertices.AddVertices({Vertex({0, 0, 0}, {}, {{1, 0, 0, 1}}), Vertex({1, 0, 0}, {}, {{0.2f, 0.4f, 0.6f, 0.8f}})},
                           0, 2);
  TMeshDef packed;
  TVertexBuffer buffer({TVertexFormat::Vertex, TVertexFormat::Color0}, 2);
  buffer.SetColor0(0, 0xFF102030);
  buffer.SetColor0(1, 0x80FFFFFF);
  packed.SetVertices(&buffer);
  // The format field is set to match the buffer because the reader builds its buffer from the
  // format text, which comes from the field. A Color0 array whose element is missing from that
  // text would be dropped on reading.
  packed.SetVertexFormat(buffer.Format());

  for (TMeshDef* mesh : {&fromVertices, &packed})
  {
    const auto json = mesh->ToJSON();
    TMeshDef read;
    read.FromJSON(nullptr, *json);
    ASSERT_NE(read.GetVertexSource(), nullptr);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(read.GetVertexSource()->Color0(i), mesh->GetVertexSource()->Color0(i)) << i;
  }
  // Packed colours are written as unsigned decimals: 0xFF102030 is 4279246896 and 0x80FFFFFF is
  // 2164260863. Written as signed 32-bit numbers both would turn negative.
  EXPECT_EQ(packed.ToJSON()->GetValue<TJSONObject>("Vertices")->GetValue("Color0")->ToJSON(),
            "[4279246896,2164260863]");
}

TEST(TCustomMeshDef, JSONRoundTrip)
{
  TMeshDef mesh;
  mesh.SetId("m");
  FillTriangle(mesh);
  // Field and buffer format must agree for the text comparison below. With a wider field the mesh
  // read back would get a buffer with additional elements and would write filled arrays where this
  // one writes empty ones.
  mesh.SetVertexFormat(mesh.GetVertexSource()->Format());
  mesh.GetVertexSource()->SetNormals(1, {0, 0, 1});
  mesh.GetVertexSource()->SetTexCoord0(2, {0.25f, 0.75f});
  // Key 4 goes in before key 1 and collects two vertex indices. The writer keeps this order of
  // insertion and does not sort the keys, as the expected text shows.
  mesh.VertexIndexMap().AddIndex(4, 0);
  mesh.VertexIndexMap().AddIndex(4, 2);
  mesh.VertexIndexMap().AddIndex(1, 1);
  mesh.SetFaceOrientation(TFaceOrientation::TwoFace);
  auto material = std::make_unique<TMaterialRefDef>();
  material->SetId("red");
  mesh.SetMaterial(std::move(material));
  mesh.Instances().push_back(std::make_unique<TMeshInstanceDef>(&mesh));
  mesh.Instances().back()->Position = {1, 2, 3};

  const auto json = mesh.ToJSON();
  EXPECT_EQ(json->GetValue("VertexIndexMap")->ToJSON(), R"({"4":[0,2],"1":[1]})");
  EXPECT_EQ(json->GetValue("Material")->Value(), "red");
  // An element the buffer lacks still gets its key, with an empty array as its value.
  EXPECT_EQ(json->GetValue<TJSONObject>("Vertices")->GetValue("Binormals")->ToJSON(), "[]");

  TMeshDef read;
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.ToJSON()->ToJSON(), json->ToJSON());
  // The JSON carries just the material's id. Loading restores the id, so the text matches, but
  // leaves the reference itself unresolved.
  EXPECT_EQ(read.Material()->Reference(), nullptr);
  ASSERT_EQ(read.Instances().size(), 1u);
  // The instance has to point at the mesh that read it, not at the mesh it was written from.
  EXPECT_EQ(read.Instances()[0]->MeshRef(), &read);
  EXPECT_FALSE(read.IsStatic());
}

TEST(TCustomMeshDef, FromJSONFormatsAndCounts)
{
  // Without an "IndexFormat" key the reader takes UInt16, although a newly made mesh starts with
  // UInt32.
  TMeshDef noIndexFormat;
  noIndexFormat.FromJSON(nullptr, *ParseObject(R"({"VertexFormat":"Vertex","VertexCount":1,
    "VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]},"IndexCount":1,"IndicesDataType":"Values",
    "Indices":[0]})"));
  EXPECT_EQ(noIndexFormat.IndexFormat(), TIndexFormat::UInt16);
  EXPECT_EQ(noIndexFormat.GetIndexSource()->Format(), TIndexFormat::UInt16);

  // A vertex count of 0 ends the reading of mesh data. The three indices, the index format 0 and
  // the map entry are ignored, so the mesh keeps its initial UInt32 and has no index source.
  TMeshDef noVertices;
  noVertices.FromJSON(nullptr, *ParseObject(R"({"VertexCount":0,"IndexFormat":0,"IndexCount":3,
    "IndicesDataType":"Values","Indices":[0,1,2],"VertexIndexMap":{"1":[0]}})"));
  EXPECT_EQ(noVertices.GetIndexSource(), nullptr);
  EXPECT_EQ(noVertices.IndexFormat(), TIndexFormat::UInt32);
  EXPECT_EQ(noVertices.VertexIndexMap().Count(), 0);

  // The arrays follow the buffer's own format, the format text the field.
  TMeshDef withoutNormals;
  // Buffer and field differ in both directions here: the buffer has TexCoord1 but no normals,
  // while the field keeps the default with Normal and no TexCoord1. On reading, the empty
  // "Normals" array gives zero normals and the filled "TexCoord1" array is dropped.
  TVertexBuffer positions({TVertexFormat::Vertex, TVertexFormat::TexCoord1}, 1);
  positions.SetTexCoord1(0, {0.5f, 0.5f});
  withoutNormals.SetVertices(&positions);
  const auto json = withoutNormals.ToJSON();
  EXPECT_EQ(json->GetValue<TJSONObject>("Vertices")->GetValue("Normals")->ToJSON(), "[]");
  EXPECT_EQ(json->GetValue<TJSONObject>("Vertices")->GetValue("TexCoord1")->ToJSON(), "[0.5,0.5]");
  TMeshDef read;
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.GetVertexSource()->Normals(0), TPoint3D());
  EXPECT_FALSE(read.GetVertexSource()->Format().Contains(TVertexFormat::TexCoord1));

  TMeshDef binary;
  // Without the data type keys the text is a list of byte values. Floats are little-endian, so 0 0
  // 128 63 is 0x3F800000, which is 1, and twelve bytes make one position. Index format 0 takes two
  // bytes per index, so four bytes give two indices.
  binary.FromJSON(nullptr, *ParseObject(R"({"VertexFormat":"Vertex","VertexCount":1,
    "Vertices":"0 0 128 63 0 0 0 64 0 0 64 64","IndexFormat":0,"IndexCount":2,"Indices":"0 0 0 0"})"));
  EXPECT_EQ(binary.GetVertexSource()->Vertices(0), TPoint3D(1, 2, 3));
  EXPECT_EQ(IndicesOf(binary), (std::vector<uint32_t>{0, 0}));
}

TEST(TCustomMeshDef, MalformedJSONFailsAndReplacesNothing)
{
  // Pairs a JSON text with the full message it must produce, so a change of wording in the reader
  // shows up here.
  struct TCase
  {
    std::string Json;
    const char* Message;
  };
  // Needed sizes are worked out beyond 32 bits. All sixteen vertex elements take 160 bytes, and
  // 2147483647 of them need 343597383520; the same number of 4-byte indices needs 8589934588. Two
  // position-only vertices need 2 * 12 = 24. In the cases built with replace, the number passed is
  // the length of the text searched for, 14 or 15 characters, and must change with it.
  const TCase cases[] = {
    {R"({"VertexCount":2,"VerticesDataType":"Values","Vertices":[0,0,0]})", "invalid json data type for \"Vertices\""},
    {MeshJson(R"(,"VertexIndexMap":{"x1":[0]})"),
     "unexpected value in VertexIndexMap - ordinal values expected, but \"x1\" found"},
    {MeshJson(R"(,"VertexIndexMap":{"-1":[0]})"),
     "unexpected value in VertexIndexMap - ordinal values expected, but \"-1\" found"},
    {MeshJson(R"(,"VertexIndexMap":{"3":[2]})"),
     "vertex index 2 of \"3\" in \"VertexIndexMap\" is not below the vertex count 2"},
    {R"({"VertexFormat":"Vertex","VertexCount":2000000000,"VerticesDataType":"Values",)"
     R"("Vertices":{"Positions":[0,0,0]}})",
     "\"VertexCount\" 2000000000 is more than the 1 vertices \"Vertices\" holds"},
    {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1]}})",
     "\"Positions\" holds 4 numbers, not a whole number of groups of 3"},
    {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",)"
     R"("Vertices":{"Positions":[0,0,0],"TexCoord0":[0,0,1,1]}})",
     "\"TexCoord0\" holds 2 vertices, more than \"VertexCount\" 1"},
    {R"({"VertexFormat":"Vertex","VertexCount":2,"Vertices":"1 2 3"})",
     "\"Vertices\" holds 3 bytes where \"VertexCount\" 2 needs 24"},
    // Counts far beyond the data fail before a buffer of that size is made.
    {R"({"VertexFormat":"Vertex,Normal,Color0,Color1,Color2,Color3,ColorF0,ColorF1,ColorF2,ColorF3,TexCoord0,)"
     R"(TexCoord1,TexCoord2,TexCoord3,BiNormal,Tangent","VertexCount":2147483647,"Vertices":"1 2 3"})",
     "\"Vertices\" holds 3 bytes where \"VertexCount\" 2147483647 needs 343597383520"},
    {MeshJson("").replace(MeshJson("").find("\"IndexCount\":2"), 14, "\"IndexCount\":2147483647"),
     "\"Indices\" holds 2 indices where \"IndexCount\" is 2147483647"},
    {R"({"VertexFormat":"Vertex","VertexCount":1,"Vertices":"0 0 0 0 0 0 0 0 0 0 0 0","IndexFormat":1,)"
     R"("IndexCount":2147483647,"Indices":"0 0 0 0"})",
     "\"Indices\" holds 4 bytes where \"IndexCount\" 2147483647 needs 8589934588"},
    {R"({"VertexFormat":"Vertex,Color0","VertexCount":1,"VerticesDataType":"Values",)"
     R"("Vertices":{"Color0":[4294967296]}})",
     "\"Color0\" holds the colour 4294967296, outside 0 to 4294967295"},
    {R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values",)"
     R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values",)"
     R"("Indices":[0,1,2]})",
     "index 2 in \"Indices\" of \"\" is not below the vertex count 2"},
    {MeshJson("").replace(MeshJson("").find("\"Indices\":[0,1]"), 15, "\"Indices\":[0,1,1]"),
     "\"Indices\" holds 3 indices where \"IndexCount\" is 2"},
    {MeshJson("").replace(MeshJson("").find("\"Indices\":[0,1]"), 15, "\"Indices\":{}"),
     "invalid json data type for \"Indices\""},
    {MeshJson("").replace(MeshJson("").find("\"Indices\":[0,1]"), 15, "\"Indices\":[0,-1]"),
     "index -1 in \"Indices\" is negative"},
    {MeshJson("").replace(MeshJson("").find("\"IndexFormat\":1"), 15, "\"IndexFormat\":7"),
     "\"IndexFormat\" 7 is neither 0 nor 1"},
    {MeshJson(R"(,"FaceOrientation":3)"), "\"FaceOrientation\" 3 is not 0, 1 or 2"},
  };
  for (const TCase& c : cases)
  {
    TMeshDef mesh;
    FillTriangle(mesh);
    // The mesh is filled first so that a partial load would show. Each case fails at a different
    // point of the reading, some only after vertices and indices were accepted, and the mesh must
    // still write exactly what it did before.
    const std::string before = mesh.ToJSON()->ToJSON();
    EXPECT_EQ(MessageOf([&] { mesh.FromJSON(nullptr, *ParseObject(c.Json)); }), c.Message) << c.Json;
    EXPECT_EQ(mesh.ToJSON()->ToJSON(), before) << c.Json;
  }

  TMeshDef mesh;
  // These four raise other exception types, so the type is checked instead of a message: a
  // repeated key is a list error, while a bare number, a string inside the array and an array in
  // place of the map are cast errors.
  EXPECT_THROW(mesh.FromJSON(nullptr, *ParseObject(MeshJson(R"(,"VertexIndexMap":{"1":[0],"1":[1]})"))), EListError);
  EXPECT_THROW(mesh.FromJSON(nullptr, *ParseObject(MeshJson(R"(,"VertexIndexMap":{"1":0})"))), EInvalidCast);
  EXPECT_THROW(mesh.FromJSON(nullptr, *ParseObject(MeshJson(R"(,"VertexIndexMap":{"1":["0"]})"))), EInvalidCast);
  EXPECT_THROW(mesh.FromJSON(nullptr, *ParseObject(MeshJson(R"(,"VertexIndexMap":[])"))), EInvalidCast);
}

TEST(TCustomMeshDef, VertexIndexMapWithOffset)
{
  TVertexIndexMap source;
  source.AddIndex(1, 0);
  source.AddIndex(2, 1);
  TMeshDef mesh;
  mesh.VertexIndexMap().AddIndex(9, 9);
  // With offset 0 the source map replaces the mesh's own, so key 9 is gone.
  mesh.AddVertexIndexMap(&source, 0);
  EXPECT_EQ(mesh.VertexIndexMap().Count(), 2);
  EXPECT_FALSE(mesh.VertexIndexMap().ContainsKey(9));

  TVertexIndexMap more;
  more.AddIndex(5, 0);
  // With an offset other than 0 the entries are added to those present, and the offset is added to
  // each vertex index, here 0 + 3 = 3. Key 1 from the first call therefore stays, and the clash
  // below depends on it.
  mesh.AddVertexIndexMap(&more, 3);
  EXPECT_EQ(mesh.VertexIndexMap().Items(5), (std::vector<uint32_t>{3}));

  TVertexIndexMap clash;
  // Key 7 is new and comes before the clashing key 1. Code that added entries while still looking
  // for clashes would leave 7 behind, so all keys have to be checked before the first one is
  // added.
  clash.AddIndex(7, 0);
  clash.AddIndex(1, 0);
  EXPECT_THROW(mesh.AppendVertexIndexMap(&clash, 3), EListError);
  EXPECT_FALSE(mesh.VertexIndexMap().ContainsKey(7)) << "a clash adds nothing";
}

TEST(TCustomMeshDef, BoundingBoxFollowsTheLocalTransform)
{
  TMeshDef mesh;
  FillMesh(mesh, {{-1, 5, 2}, {1, 0, 0}, {0, -2, 1}}, {0, 1, 2});
  mesh.SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
  // The box is given as its three minima, then its three maxima. The vertices span -1 to 1 in X,
  // and the translation by 10 makes that 9 to 11.
  EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox(9, -2, 0, 11, 5, 2));

  // Setting a transform does not clear the cached box. Whoever changes the transform or the
  // vertices must call BoundingBoxChanged, or the old box is returned.
  mesh.SetTransform(TMatrix3D::Identity());
  EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox(9, -2, 0, 11, 5, 2)) << "cached until BoundingBoxChanged";
  mesh.BoundingBoxChanged();
  EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox(-1, -2, 0, 1, 5, 2));
}

TEST(TCustomMeshDef, GetSizeCountsTheBuffers)
{
  TMeshDef empty, large;
  TVertexBuffer vertices({TVertexFormat::Vertex}, 100000);
  large.SetVertices(&vertices);
  // 100000 positions of three 4-byte floats are 1200000 bytes. Subtracting an empty mesh cancels
  // the fixed part, and the comparison allows for overhead of the buffer itself.
  EXPECT_GE(large.GetSize() - empty.GetSize(), 1200000);
}

TEST(TCustomMeshDefStatic, BufferObjectIsCreatedWithDataOnly)
{
  TFakeMeshBuffers fake;
  TMeshDef noIndices;
  TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
  noIndices.SetVertices(&vertices);
  // The request is dropped, not remembered: without indices the mesh stays non-static and gets no
  // buffer object.
  noIndices.SetIsStatic(true);
  EXPECT_FALSE(noIndices.IsStatic());
  EXPECT_EQ(noIndices.BufferObject(), nullptr);

  TMeshDef mesh;
  FillTriangle(mesh);
  mesh.SetIsStatic(true); // on the main thread: at once
  ASSERT_TRUE(mesh.IsStatic());
  TMeshBufferObject* object = mesh.BufferObject();
  ASSERT_NE(object, nullptr);
  // An object that holds its own data names itself as its static buffer; a linked one names the
  // lender's.
  EXPECT_EQ(object->StaticBuffer(), object);
  // A vertex takes 12 bytes for the position, 12 for the normal and 8 for the texture coordinate,
  // so three take 96. Three 4-byte indices take 12.
  EXPECT_EQ(fake.Events, (std::vector<std::string>{"push All 96", "push Indices 12"}));

  // The kind is changed to see that it survives an update. UpdateMeshBuffer frees the old object
  // and pushes from a new one, so the pointer held here must not be used afterwards and the object
  // is fetched again. RefreshMeshBuffer pushes once more without a free.
  object->SetKind(TKarvonaPrimitivesKind::Lines);
  mesh.UpdateMeshBuffer();
  EXPECT_EQ(mesh.BufferObject()->Kind(), TKarvonaPrimitivesKind::Lines);
  mesh.RefreshMeshBuffer(false);
  EXPECT_EQ(fake.Events, (std::vector<std::string>{"push All 96", "push Indices 12", "free", "push All 96",
                                                    "push Indices 12", "push All 96", "push Indices 12"}));
  mesh.SetIsStatic(false);
  EXPECT_EQ(mesh.BufferObject(), nullptr);
  EXPECT_FALSE(mesh.IsStatic());
}

TEST(TCustomMeshDefStatic, WorkerThreadWaitsForTheMainThread)
{
  TFakeMeshBuffers fake;
  TMeshDef mesh;
  FillTriangle(mesh);
  // Off the main thread only the flag changes at once. The buffer object is made when the main
  // thread runs CheckSynchronize, so until then a mesh can be static and have no object.
  std::thread([&] { mesh.SetIsStatic(true); }).join();
  EXPECT_TRUE(mesh.IsStatic());
  EXPECT_EQ(mesh.BufferObject(), nullptr);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_NE(mesh.BufferObject(), nullptr);

  auto doomed = std::make_unique<TMeshDef>();
  FillTriangle(*doomed);
  // Two pieces of work are queued and the mesh is then destroyed on the same thread, before the
  // main thread gets to them. The queued work must find out that its mesh is gone instead of using
  // the pointer.
  std::thread([&] {
    doomed->SetIsStatic(true);
    doomed->RefreshMeshBuffer(true);
    doomed.reset();
  }).join();
  fake.Events.clear();
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_TRUE(fake.Events.empty()) << "work queued for a freed mesh does nothing";
}

TEST(TCustomMeshDefStatic, LinkedMeshSharesAndNeverFreesTheLendersBuffers)
{
  TFakeMeshBuffers fake;
  TMeshDef lender;
  FillTriangle(lender);
  lender.SetIsStatic(true);
  fake.Events.clear();
  {
    TMeshDef copy;
    FillTriangle(copy);
    // Linking takes the place of the buffers the mesh was just filled with: its sources are then
    // the lender's own pointers. Its buffer object is separate but refers to the lender's as the
    // static one.
    copy.LinkMeshBuffer(lender.BufferObject(), lender.GetVertexSource(), lender.GetIndexSource());
    EXPECT_TRUE(copy.IsStatic());
    EXPECT_EQ(copy.GetVertexSource(), lender.GetVertexSource());
    EXPECT_EQ(copy.BufferObject()->StaticBuffer(), lender.BufferObject());
    copy.SetIsStatic(false);
    copy.SetIsStatic(true); // static again: its own object, the borrowed buffers pushed
    copy.UpdateMeshBuffer();
  }
  // The loop runs after the inner scope has closed, so it covers the destructor of the linked mesh
  // as well as the switch out of static and back.
  for (const std::string& event : fake.Events)
    EXPECT_NE(event, "free shared");
  // Linking is recorded as an assignment and comes first, ahead of the pushes made when the mesh
  // becomes static by itself.
  EXPECT_EQ(fake.Events.front(), "assign");
  EXPECT_EQ(lender.GetVertexSource()->Length(), 3);

  TMeshDef replaced;
  replaced.LinkMeshBuffer(lender.BufferObject(), lender.GetVertexSource(), lender.GetIndexSource());
  // Giving a linked mesh a vertex buffer of its own ends the link as a whole. Keeping the lender's
  // indices would pair them with vertices they were not made for.
  replaced.CreateVertexSource({TVertexFormat::Vertex});
  EXPECT_FALSE(replaced.BuffersLinked());
  EXPECT_EQ(replaced.GetIndexSource(), nullptr) << "unlinking lets go of both borrowed buffers";
}

// A linked mesh borrows its lender's buffers; once the lender goes they read
// nil, and the linked mesh is measured, written, refreshed and freed without
// touching them.
TEST(TCustomMeshDefStatic, ALinkedMeshReadsNilOnceItsLenderGoes)
{
  TFakeMeshBuffers fake;
  TMeshDef copy;
  {
    TMeshDef lender;
    FillTriangle(lender);
    lender.SetIsStatic(true);
    copy.LinkMeshBuffer(lender.BufferObject(), lender.GetVertexSource(), lender.GetIndexSource());
    ASSERT_EQ(copy.GetVertexSource(), lender.GetVertexSource());
  }
  EXPECT_EQ(copy.GetVertexSource(), nullptr);
  EXPECT_EQ(copy.GetIndexSource(), nullptr);
  EXPECT_EQ(copy.BufferObject()->StaticBuffer(), nullptr);
  // The size still counts the mesh itself, so it stays above 0 with both sources null.
  EXPECT_GT(copy.GetSize(), 0);
  EXPECT_NE(copy.ToJSON(), nullptr);
  // Refreshing, turning static again and unlinking all run with null sources here. The explicit
  // unlink must work after the lender has gone, and the mesh's destructor then finds nothing
  // borrowed.
  copy.RefreshMeshBuffer(false);
  copy.SetIsStatic(true);
  copy.UnlinkMeshBuffer();
  EXPECT_FALSE(copy.BuffersLinked());
}
