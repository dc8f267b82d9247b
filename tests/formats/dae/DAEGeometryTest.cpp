/*
 * Loads COLLADA geometry from fixture files or from XML assembled here, and checks the vertices,
 * indices, sub-meshes and error messages that come out. Small helpers fetch the mesh of geometry
 * "g" and count or search its buffers; corners are mostly looked up by position, so those tests do
 * not depend on vertex order. One parameterised suite compares counts for shape fixtures, another
 * compares the full message for malformed documents. Further tests cover how accessors and input
 * sets are read, and the last one counts vertex cache requests through a model subclass.
 */
#include "DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Refs.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

int VertexCount(const TMeshDef& mesh)
{
  // A mesh without a vertex buffer counts as 0, so callers need no null check, for example when
  // the vertices sit in sub-meshes.
  return mesh.VertexSource() ? mesh.VertexSource()->Length() : 0;
}

int IndexCount(const TMeshDef& mesh)
{
  // Counts single indices, three to a triangle, so a quad split in two gives 6.
  return mesh.IndexSource() ? mesh.IndexSource()->Length() : 0;
}

size_t ChildCount(const TMeshDef& mesh)
{
  // The list itself can be null, which counts as no children.
  return mesh.GetMeshes() ? mesh.GetMeshes()->size() : 0;
}

TMeshDef& Child(const TMeshDef& mesh, size_t index)
{
  // Callers check ChildCount first, because the list is dereferenced without a null check. An
  // index out of range throws from at(), and an entry that is not a TMeshDef throws std::bad_cast.
  return dynamic_cast<TMeshDef&>(*mesh.GetMeshes()->at(index));
}

// The vertex made from the position, or -1.
int VertexAt(const TMeshDef& mesh, TPoint3D position)
{
  // Needs a mesh with a vertex buffer. The first match within 1e-6 on each axis is returned, so of
  // several vertices at one position the lowest index wins.
  const TVertexBuffer& buffer = *mesh.VertexSource();
  for (int i = 0; i < buffer.Length(); ++i)
  {
    const TPoint3D p = buffer.Vertices(i);
    if (std::abs(p.X - position.X) < 1e-6f && std::abs(p.Y - position.Y) < 1e-6f && std::abs(p.Z - position.Z) < 1e-6f)
      return i;
  }
  return -1;
}

TDAEMesh& Geometry(TDAEModel& model)
{
  // Looks the mesh up with "#" in front, although its own Id() is the plain "g". The result is
  // dereferenced at once, so the document must contain that geometry.
  return *model.FindGeometryMesh("#g", true);
}

}  // namespace

TEST(DAEGeometry, OneTrianglesElementFillsTheGeometryMesh)
{
  // A lone primitive element needs no sub-mesh: its buffers and its material go to the geometry
  // mesh itself. Six indices over four vertices mean two triangles whose two common corners are
  // stored once.
  auto model = LoadFixture("triangles_one.dae");
  TDAEMesh& mesh = Geometry(*model);
  EXPECT_EQ(mesh.Id(), "g");
  EXPECT_EQ(mesh.FName, "n");
  EXPECT_EQ(VertexCount(mesh), 4);
  EXPECT_EQ(IndexCount(mesh), 6);
  EXPECT_EQ(ChildCount(mesh), 0u);
  ASSERT_NE(mesh.Material(), nullptr);
  EXPECT_EQ(mesh.Material()->Id(), "m");
}

TEST(DAEGeometry, TwoTrianglesElementsGiveNamedSubMeshes)
{
  // With two elements the geometry mesh holds no vertices of its own, and each element becomes a
  // child with its own buffers and material. The zero-based position is appended to both id and
  // name, so "g" and "n" become "g_0" and "n_0" for the first child.
  auto model = LoadFixture("triangles_two.dae");
  TDAEMesh& mesh = Geometry(*model);
  EXPECT_EQ(VertexCount(mesh), 0);
  ASSERT_EQ(ChildCount(mesh), 2u);
  for (size_t i = 0; i < 2; ++i)
  {
    auto& sub = dynamic_cast<TDAEMesh&>(Child(mesh, i));
    EXPECT_EQ(sub.Id(), "g_" + std::to_string(i));
    EXPECT_EQ(sub.FName, "n_" + std::to_string(i));
    EXPECT_EQ(VertexCount(sub), 3);
    EXPECT_EQ(IndexCount(sub), 3);
  }
  EXPECT_EQ(Child(mesh, 0).Material()->Id(), "a");
  EXPECT_EQ(Child(mesh, 1).Material()->Id(), "b");
}

TEST(DAEGeometry, TwoPolylistsShareOneVertexBuffer)
{
  // Unlike the triangles elements above, polylists become vertex groups: the vertices of both
  // lists stand one after the other in the parent's buffer, 3 + 3 = 6. Each group has its own
  // index buffer, and the parent has all six indices as well.
  auto model = LoadFixture("polylist_two.dae");
  TDAEMesh& mesh = Geometry(*model);
  ASSERT_EQ(ChildCount(mesh), 2u);
  auto& first = dynamic_cast<TDAEVertexGroup&>(Child(mesh, 0));
  auto& second = dynamic_cast<TDAEVertexGroup&>(Child(mesh, 1));
  EXPECT_EQ(VertexCount(mesh), 6);
  EXPECT_EQ(IndexCount(mesh), 6);
  // The index counts are asserted first because the loop below reads three entries from each
  // buffer.
  ASSERT_EQ(IndexCount(first), 3);
  ASSERT_EQ(IndexCount(second), 3);
  for (int i = 0; i < 3; ++i)
  {
    // Indices count from the start of the shared buffer: the first list uses vertices 0 to 2, the
    // second starts at 3. No vertex is used by both lists, even where they meet at the same
    // position.
    EXPECT_LT(first.IndexSource()->Indices(i), 3u);
    EXPECT_GE(second.IndexSource()->Indices(i), 3u);
  }
  // Position 0 is a corner of both lists: the mesh's map lists both vertices.
  ASSERT_TRUE(mesh.VertexIndexMap().ContainsKey(0));
  // The key is an index into the position source, the value the list of vertices made from it.
  // Position 0 became vertex 0 for the first list and vertex 3 for the second.
  EXPECT_EQ(mesh.VertexIndexMap().Items(0), (std::vector<uint32_t>{0, 3}));
  // A group's map lists its own vertices alone, still in the numbering of the shared buffer, hence
  // 3 and not 0.
  EXPECT_EQ(second.VertexIndexMap().Items(0), (std::vector<uint32_t>{3}));
}

// The expected counts are those of the geometry mesh itself, not of sub-meshes.
struct TShapeCase
{
  const char* Fixture;
  int Vertices;
  int Indices;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TShapeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const TShapeCase& c, std::ostream* os)
{
  *os << c.Fixture;
}

class DAEGeometryShapes : public testing::TestWithParam<TShapeCase>
{
};

TEST_P(DAEGeometryShapes, ReadsTheExpectedTriangles)
{
  // The geometry mesh must exist even when nothing in it could be read, as with
  // tristrips_only.dae, where both counts are 0.
  auto model = LoadFixture(GetParam().Fixture);
  TDAEMesh& mesh = Geometry(*model);
  EXPECT_EQ(VertexCount(mesh), GetParam().Vertices);
  EXPECT_EQ(IndexCount(mesh), GetParam().Indices);
  EXPECT_EQ(ChildCount(mesh), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DAEGeometryShapes,
                         testing::Values(
                             // Polygons win over triangles: only the one polygon.
                             TShapeCase{"polygons_and_triangles.dae", 3, 3},
                             // Triangle strips are not read.
                             TShapeCase{"tristrips_only.dae", 0, 0},
                             // A quad is fanned into two triangles either way.
                             TShapeCase{"polygons_quad.dae", 4, 6}, TShapeCase{"polylist_quad.dae", 4, 6},
                             // Positions five numbers apart.
                             TShapeCase{"positions_stride5.dae", 3, 3}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name, so the extension is cut off together with its dot:
                           // "polygons_quad.dae" becomes "polygons_quad".
                           std::string name = info.param.Fixture;
                           return name.substr(0, name.find('.'));
                         });

TEST(DAEGeometry, AccessorStrideSkipsTheExtraNumbers)
{
  // The shape suite only counts the vertices of this fixture. Searching for two positions also
  // shows that the right numbers were taken from each group of five.
  auto model = LoadFixture("positions_stride5.dae");
  TDAEMesh& mesh = Geometry(*model);
  EXPECT_GE(VertexAt(mesh, {1, 0, 0}), 0);
  EXPECT_GE(VertexAt(mesh, {1, 1, 0}), 0);
}

TEST(DAEGeometry, STCoordinatesAreFlippedUVAreNot)
{
  // With an S and T source the second coordinate is stored as 1 - t, so the expected 0.75 stands
  // for a t of 0.25 in the file; s is not turned round.
  auto st = LoadFixture("texcoord_st.dae");
  TDAEMesh& stMesh = Geometry(*st);
  const TPointF flipped = stMesh.VertexSource()->TexCoord0(VertexAt(stMesh, {1, 1, 0}));
  EXPECT_FLOAT_EQ(flipped.X, 1);
  EXPECT_FLOAT_EQ(flipped.Y, 0.75f);

  // With a U and V source the value is taken over as it is, so here 0.75 is the number in the
  // file.
  auto uv = LoadFixture("texcoord_uv.dae");
  TDAEMesh& uvMesh = Geometry(*uv);
  const TPointF kept = uvMesh.VertexSource()->TexCoord0(VertexAt(uvMesh, {1, 1, 0}));
  EXPECT_FLOAT_EQ(kept.X, 0.5f);
  EXPECT_FLOAT_EQ(kept.Y, 0.75f);
}

TEST(DAEGeometry, TwoTextureSetsEachFromItsSource)
{
  // Also: "texcoord" in lower case is a texture input, TEXTANGENT is ignored.
  auto model = LoadFixture("texcoord_two_sets.dae");
  TDAEMesh& mesh = Geometry(*model);
  const int corner = VertexAt(mesh, {1, 1, 0});
  // VertexAt gives -1 when no vertex has the position; the test stops here because the reads below
  // use the result as an index.
  ASSERT_GE(corner, 0);
  EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord0(corner).Y, 1 - 0.25f);
  EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord1(corner).Y, 0.75f);
}

TEST(DAEGeometry, NormalOfVerticesTakesThePositionIndex)
{
  // A NORMAL input inside <vertices> has no offset of its own, so a corner's position index also
  // selects its normal. The two corners have opposite normals, which shows that each got its own
  // entry.
  auto model = LoadFixture("normal_in_vertices.dae");
  TDAEMesh& mesh = Geometry(*model);
  const TPoint3D normal = mesh.VertexSource()->Normals(VertexAt(mesh, {0, 1, 0}));
  EXPECT_FLOAT_EQ(normal.Z, -1);
  EXPECT_FLOAT_EQ(mesh.VertexSource()->Normals(VertexAt(mesh, {1, 0, 0})).Z, 1);
}

TEST(DAEGeometry, OnlyTheFirstGeometryLibraryIsRead)
{
  // With false as the second argument, a geometry that was not read comes back as null, which lets
  // its absence be checked.
  auto model = LoadFixture("two_geometry_libraries.dae");
  EXPECT_NE(model->FindGeometryMesh("#g", false), nullptr);
  EXPECT_EQ(model->FindGeometryMesh("#second", false), nullptr);
}

TEST(DAEGeometry, UnsupportedSemanticRaises)
{
  // The error is raised during the load itself, and its message quotes the semantic as the file
  // spells it.
  EXPECT_EQ(MessageOf([] { LoadFixture("bogus_semantic.dae"); }), "unsupported input semantic type <BOGUS>");
}

// --- Bad input -----------------------------------------------------------------

namespace
{

// The positions are the four corners of a unit square, and the default accessor describes them
// exactly: 4 × 3 = 12 numbers. A test can pass another accessor to bend the count or stride of
// that source alone. The primitives text goes in after <vertices> and may bring further <source>
// elements with it.
std::string GeometryDocument(const std::string& primitives, const std::string& accessor = "count=\"4\" stride=\"3\"")
{
  return Collada("<library_geometries><geometry id=\"g\"><mesh>"
                 "<source id=\"pos\"><float_array id=\"pa\" count=\"12\">0 0 0 1 0 0 1 1 0 0 1 0</float_array>"
                 "<technique_common><accessor source=\"#pa\" " +
                 accessor +
                 "/></technique_common></source>"
                 "<source id=\"uv\"><float_array id=\"ua\" count=\"2\">0 0</float_array>"
                 "<technique_common><accessor source=\"#ua\" count=\"1\" stride=\"2\"/></technique_common></source>"
                 "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>" +
                 primitives + "</mesh></geometry></library_geometries>");
}

// The position index is the first number of each corner, and further inputs start at offset 1.
// With this input alone, each number in <p> is one corner.
const std::string kVertex = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";

// Name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores. Message is compared as a whole, not searched for.
struct TBadCase
{
  const char* Name;
  std::string Document;
  std::string Message;
};

// Prints just the name, as the document would swamp the report. It stands in the unnamed namespace
// because TBadCase does and the lookup goes by the argument's type.
void PrintTo(const TBadCase& c, std::ostream* os)
{
  *os << c.Name;
}

class DAEGeometryBadInput : public testing::TestWithParam<TBadCase>
{
};

}  // namespace

TEST_P(DAEGeometryBadInput, RaisesWithItsMessage)
{
  // GetParam is a static member, so the lambda can call it without capturing the test object.
  EXPECT_EQ(MessageOf([] { LoadDocument(GetParam().Document); }), GetParam().Message);
}

// Needed indices are corners times the numbers per corner: in ShortP, 2 triangles × 3 corners × 1
// input = 6. NegativeTextureSet has inputs at offsets 0 and 1, so its one triangle has six numbers
// and <p> is long enough for the set to be what fails. HugeTriangleCount is 2^62, and three times
// that passes the signed 64-bit limit of 2^63 - 1, so its message names no needed total.
INSTANTIATE_TEST_SUITE_P(
    Cases, DAEGeometryBadInput,
    testing::Values(
        TBadCase{"ShortP", GeometryDocument("<triangles count=\"2\">" + kVertex + "<p>0 1 2</p></triangles>"),
                 "geometry \"g\": <p> of <triangles> holds 3 indices, 2 triangles need 6"},
        TBadCase{"ShortVcount",
                 GeometryDocument("<polylist count=\"2\">" + kVertex + "<vcount>3</vcount><p>0 1 2</p></polylist>"),
                 "geometry \"g\": <vcount> holds 1 numbers for 2 polygons"},
        TBadCase{"NegativeVcount",
                 GeometryDocument("<polylist count=\"1\">" + kVertex + "<vcount>-3</vcount><p>0 1 2</p></polylist>"),
                 "geometry \"g\": negative <vcount> -3"},
        TBadCase{"PolylistShortP",
                 GeometryDocument("<polylist count=\"1\">" + kVertex + "<vcount>4</vcount><p>0 1 2</p></polylist>"),
                 "geometry \"g\": <p> of <polylist> holds 3 indices, the polygons need 4"},
        TBadCase{"NegativeIndex", GeometryDocument("<triangles count=\"1\">" + kVertex + "<p>0 -1 2</p></triangles>"),
                 "geometry \"g\": negative index -1"},
        TBadCase{"PositionOutside", GeometryDocument("<triangles count=\"1\">" + kVertex + "<p>0 1 7</p></triangles>"),
                 "invalid index for vertex position coordinate: 7 < 4"},
        TBadCase{"FractionInP", GeometryDocument("<triangles count=\"1\">" + kVertex + "<p>0 1.5 2</p></triangles>"),
                 "unexpected value in integer array string - \"1.5\" in \"0 1.5 2\" found"},
        // Counts whose products overflow 64 bits (a sanitizer finding).
        TBadCase{"HugeTriangleCount",
                 GeometryDocument("<triangles count=\"4611686018427387904\">" + kVertex + "<p>0 1 2</p></triangles>"),
                 "geometry \"g\": <p> of <triangles> holds 3 indices, too few for 4611686018427387904 triangles"},
        TBadCase{"StrideZero",
                 GeometryDocument("<triangles count=\"1\">" + kVertex + "<p>0 1 2</p></triangles>",
                                  "count=\"4\" stride=\"0\""),
                 "geometry \"g\": source \"pos\" has stride 0 and offset 0"},
        TBadCase{"NegativeTextureSet",
                 GeometryDocument("<triangles count=\"1\">" + kVertex +
                                  "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\" set=\"-1\"/>"
                                  "<p>0 0 1 0 2 0</p></triangles>"),
                 "geometry \"g\": TEXCOORD set -1 is negative"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DAEGeometry, CountZeroIsSkipped)
{
  // A count of zero is not an error: the geometry can still be fetched and simply has no vertices.
  auto model = LoadDocument(GeometryDocument("<triangles count=\"0\">" + kVertex + "<p></p></triangles>"));
  EXPECT_EQ(VertexCount(Geometry(*model)), 0);
  // An absent count counts nothing either, whatever <p> holds.
  for (const std::string& element : {"<triangles>" + kVertex + "<p>0 1 2</p></triangles>",
                                    "<polylist>" + kVertex + "<vcount>3</vcount><p>0 1 2</p></polylist>"})
  {
    // The indices here would make one complete triangle, so an empty mesh shows that the missing
    // count was taken as zero and not worked out from <p>.
    auto absent = LoadDocument(GeometryDocument(element));
    EXPECT_EQ(VertexCount(Geometry(*absent)), 0) << element;
  }
}

TEST(DAEGeometry, PolygonsCarryEveryInputOfTheirCorners)
{
  // A quad in <polygons>: fanned into two triangles, with its texture set.
  auto model = LoadDocument(GeometryDocument(
      "<source id=\"tex\"><float_array id=\"ta\" count=\"8\">0 0 0.5 0.75 1 1 0 1</float_array><technique_common>"
      "<accessor source=\"#ta\" count=\"4\" stride=\"2\"><param name=\"U\" type=\"float\"/><param name=\"V\" "
      "type=\"float\"/></accessor></technique_common></source><polygons count=\"1\">" + kVertex +
      "<input semantic=\"TEXCOORD\" source=\"#tex\" offset=\"1\" set=\"0\"/><p>0 0 1 1 2 2 3 3</p></polygons>"));
  // Each corner takes two numbers from <p>, position then texture index, so the eight numbers are
  // four corners. The fan gives 4 - 2 = 2 triangles, which is 6 indices over the 4 distinct
  // vertices.
  TDAEMesh& mesh = Geometry(*model);
  EXPECT_EQ(VertexCount(mesh), 4);
  EXPECT_EQ(IndexCount(mesh), 6);
  const int corner = VertexAt(mesh, {1, 0, 0});
  ASSERT_GE(corner, 0);
  // The corner at (1, 0, 0) is the pair "1 1", and texture entry 1 is (0.5, 0.75). The params are
  // named U and V, so the second value is not flipped.
  EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord0(corner).X, 0.5f);
  EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord0(corner).Y, 0.75f);
}

// --- Sources as COLLADA defines them -----------------------------------------------

TEST(DAEGeometry, AccessorCountDoesNotCutTheSourceArray)
{
  // Counts below and far above the array: the source holds the whole array,
  // so index 3 reads the fourth position either way.
  for (const char* accessor : {"count=\"3\" stride=\"3\"", "count=\"4611686018427387904\" stride=\"3\""})
  {
    // Index 3 lies just outside a count of 3. The other count is 2^62, and multiplied by the
    // stride of 3 it would not fit a signed 64-bit number.
    auto model = LoadDocument(GeometryDocument("<triangles count=\"1\">" + kVertex + "<p>0 1 3</p></triangles>",
                                               accessor));
    TDAEMesh& mesh = Geometry(*model);
    EXPECT_EQ(VertexCount(mesh), 3) << accessor;
    // (0, 1, 0) is the last of the four positions, so finding it shows that index 3 reached the
    // array's end.
    EXPECT_GE(VertexAt(mesh, {0, 1, 0}), 0) << accessor;
  }
}

TEST(DAEGeometry, SourceOverAnotherSourcesArrayHoldsNoNumbers)
{
  // The normals' accessor reads the positions' array: the normal source has
  // no array of its own, so every normal index falls back to the default
  // and the normals are calculated.
  auto model = LoadDocument(Collada(
      "<library_geometries><geometry id=\"g\"><mesh>"
      "<source id=\"pos\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
      "<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common></source>"
      "<source id=\"nrm\"><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common>"
      "</source>"
      "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
      "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
      "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/><p>0 0 1 1 2 2</p></triangles>"
      "</mesh></geometry></library_geometries>"));
  TDAEMesh& mesh = Geometry(*model);
  ASSERT_EQ(VertexCount(mesh), 3);
  // The triangle lies in the plane z = 0, so a calculated normal points along Z; the absolute
  // value leaves its direction open. Had the positions been read as normals, each Z would be 0.
  for (int i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(std::abs(mesh.VertexSource()->Normals(i).Z), 1) << i;
}

TEST(DAEGeometry, UnnamedParamsSkipTheirValues)
{
  // Each group is (weight, x, y, z, w): the unnamed first and last params
  // stand for values that are not read.
  auto model = LoadDocument(Collada(
      "<library_geometries><geometry id=\"g\"><mesh>"
      "<source id=\"pos\"><float_array id=\"pa\" count=\"15\">9 0 0 0 9 9 1 0 0 9 9 0 1 0 9</float_array>"
      "<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"5\"><param type=\"float\"/>"
      "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
      "<param type=\"float\"/></accessor></technique_common></source>"
      "<source id=\"uv\"><float_array id=\"ua\" count=\"9\">7 0 0.25 7 1 0.25 7 0 0.75</float_array>"
      "<technique_common><accessor source=\"#ua\" count=\"3\" stride=\"3\"><param type=\"float\"/>"
      "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/></accessor></technique_common></source>"
      "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
      "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
      "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"0\" set=\"0\"/><p>0 1 2</p></triangles>"
      "</mesh></geometry></library_geometries>"));
  // Both inputs have offset 0, so one index selects the position and the texture entry together.
  // Index 1 selects the group "9 1 0 0 9", which gives (1, 0, 0). The fillers 9 and 7 occur in no
  // expected value, so a param that was not skipped would shift them into a coordinate and the
  // lookups would fail.
  TDAEMesh& mesh = Geometry(*model);
  ASSERT_EQ(VertexCount(mesh), 3);
  const int corner = VertexAt(mesh, {1, 0, 0});
  ASSERT_GE(corner, 0);
  EXPECT_GE(VertexAt(mesh, {0, 1, 0}), 0);
  // The named params are S and T: t is flipped.
  EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord0(corner).X, 1);
  // Entry 1 of the texture source is "7 1 0.25": the 7 is skipped, s is 1 and t becomes 1 - 0.25 =
  // 0.75.
  EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord0(corner).Y, 0.75f);
}

TEST(DAEGeometry, SetsBeyondTheCornerRecordAreSkippedWithALogLine)
{
  // The skipped inputs still hold their place in each corner's indices.
  for (const std::string semantic : {"TEXCOORD", "COLOR"})
  {
    // The first set number past the limit for each semantic: texture sets 0 to 31 and colour sets
    // 0 to 3 are read.
    const int set = semantic == "TEXCOORD" ? 32 : 4;
    // The capture has to exist before the load, as the line is logged during the import.
    TLogCapture log;
    // Each corner has three numbers: position, texture set 0 and the skipped input. The first, "0
    // 1 9", pairs position 0 with texture entry 1. The 9 lies outside the two entries of the
    // source, so it must not be looked up, yet it has to be stepped over for the next corner to
    // start at the right number.
    auto model = LoadDocument(Collada(
        "<library_geometries><geometry id=\"g\"><mesh>"
        "<source id=\"pos\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
        "<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"/></technique_common></source>"
        "<source id=\"uv\"><float_array id=\"ua\" count=\"4\">0.5 0.5 0.25 0.25</float_array>"
        "<technique_common><accessor source=\"#ua\" count=\"2\" stride=\"2\"/></technique_common></source>"
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><triangles count=\"1\">" +
        kVertex + "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\" set=\"0\"/><input semantic=\"" +
        semantic + "\" source=\"#uv\" offset=\"2\" set=\"" + std::to_string(set) +
        "\"/><p>0 1 9 1 0 9 2 1 9</p></triangles></mesh></geometry></library_geometries>"));
    TDAEMesh& mesh = Geometry(*model);
    const int corner = VertexAt(mesh, {1, 0, 0});
    ASSERT_GE(corner, 0) << semantic;
    // The corner "1 0 9" uses texture entry 0, hence 0.5, while position 0 uses entry 1 with 0.25.
    // The texture order is the reverse of the position order, so mixing up the two indices would
    // show.
    EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord0(corner).X, 0.5f) << semantic;
    EXPECT_FLOAT_EQ(mesh.VertexSource()->TexCoord0(VertexAt(mesh, {0, 0, 0})).X, 0.25f) << semantic;
    const std::vector<std::string> lines = log.Lines();
    const std::string expected = "DAE file import: geometry g - " + semantic + " set " + std::to_string(set) +
                                 " skipped, sets 0.." + std::to_string(set - 1) + " are read";
    // The whole line is looked for among all captured ones, so other log output during the load
    // does not matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << semantic;
  }
}

// --- The vertex cache step ------------------------------------------------------------

namespace
{

// Records the calls to the CreateVertexCache hook and passes them on to the base class, so the
// import itself runs as usual.
class TCountingModel : public TDAEModel
{
public:
  std::unique_ptr<TVertexCache> CreateVertexCache(const TDAEInputTable& vertexInputs,
                                                  const TDAEInputTable& primitiveInputs) override
  {
    ++Caches;
    // The table is indexed by the numeric value of TSourceMode. Each call overwrites the flag, so
    // after a load it tells about the last primitive element only, while Caches adds up over all
    // calls.
    PositionsFromVertices = vertexInputs[static_cast<int>(TSourceMode::Vertex)].FSource != nullptr;
    return TDAEModel::CreateVertexCache(vertexInputs, primitiveInputs);
  }
  int Caches = 0;
  bool PositionsFromVertices = false;
};

}  // namespace

TEST(DAEGeometry, EveryPrimitiveElementAsksTheModelForItsCache)
{
  // LoadFixture returns a model that it made itself, so the same fixture is read as text here and
  // streamed into the subclass by hand.
  TCountingModel model;
  const std::string text = ReadImportFixture("triangles_two.dae");
  TBytesStream stream(TBytes(text.begin(), text.end()));
  model.LoadFromStream(stream, "x/test.dae", AllOptions());
  // The fixture has two triangles elements in one geometry, so 2 means one request per element and
  // not one per geometry.
  EXPECT_EQ(model.Caches, 2);
  EXPECT_TRUE(model.PositionsFromVertices);
}
