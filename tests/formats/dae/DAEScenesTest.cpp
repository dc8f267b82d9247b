/*
 * Loads whole scenes and checks what their nodes turn into: transformations of meshes, lights and
 * cameras, armatures made from joint nodes, and material bindings. Geometry() and Placeables()
 * supply libraries, Scene() wraps nodes and libraries into a document, and Apply() moves a point
 * by the resulting matrix, so the tests compare places instead of matrix entries. Later tests load
 * a second document into the same model, after a change by the user or after a failed read,
 * because the model and its nodes outlive a single load. References that run in circles, multiply
 * or nest too deeply must end in an exception.
 */
#include "DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/Log.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// One triangle; its group binds the material symbol given.
std::string Geometry(const std::string& id, const std::string& groups = "<triangles count=\"1\" material=\"Mat\">"
                                                                         "<input semantic=\"VERTEX\" source=\"#v\" "
                                                                         "offset=\"0\"/><p>0 1 2</p></triangles>")
{
  // The ids "p", "pa" and "v" repeat in every geometry made here. The positions are the same each
  // time, so a document with several geometries gets the same points whichever source a url finds.
  // The count of 9 is three vertices times the stride of 3.
  return "<geometry id=\"" + id +
         "\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
         "<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
         "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
         "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>" +
         groups + "</mesh></geometry>";
}

// The libraries come before the scene, and the caller passes them as complete elements. The
// scene's id is "s", which the test of failed reads looks up.
std::string Scene(const std::string& nodes, const std::string& libraries = "")
{
  return Collada(libraries + "<library_visual_scenes><visual_scene id=\"s\">" + nodes +
                 "</visual_scene></library_visual_scenes>");
}

// Treats the point as a row vector, p × M, with the translation in m41 to m43 and no division by a
// fourth coordinate. In a product A * B it is therefore A that acts on the point first. The origin
// comes out as the translation itself, which many tests below use to read off a place.
TPoint3D Apply(const TMatrix3D& m, const TPoint3D& p)
{
  return {p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41, p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42,
          p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43};
}

// The tolerance is for rotations: the cosine of 90 degrees computed in floating point is not
// exactly zero.
void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected)
{
  EXPECT_NEAR(actual.X, expected.X, 1e-5);
  EXPECT_NEAR(actual.Y, expected.Y, 1e-5);
  EXPECT_NEAR(actual.Z, expected.Z, 1e-5);
}

// The light "light", the camera "cam" and the geometry "g".
std::string Placeables()
{
  return "<library_lights><light id=\"light\"><technique_common><point><color>1 1 1</color></point>"
         "</technique_common></light></library_lights><library_cameras><camera id=\"cam\"><optics>"
         "<technique_common><perspective><yfov>45</yfov></perspective></technique_common></optics></camera>"
         "</library_cameras><library_geometries>" +
         Geometry("g") + "</library_geometries>";
}

// An unknown id raises inside the lookup because of the true. The expectation would report a null
// but not stop, and ASSERT_NE cannot be used in a function that returns a value.
TDAEMesh& MeshOf(TDAEModel& model, const std::string& id)
{
  TDAEMesh* mesh = model.FindGeometryMesh(id, true);
  EXPECT_NE(mesh, nullptr);
  return *mesh;
}

}  // namespace

TEST(DAEScenes, TransformationsComposeInDocumentOrder)
{
  // The element written last acts on the point first. In the first case (1, 0, 0) is scaled to (2,
  // 0, 0), turned to (0, 2, 0) and moved to (1, 4, 3). In the second, the same elements in reverse
  // order move it to (2, 2, 3), turn it to (-2, 2, 3) and scale it to (-4, 4, 6).
  const struct
  {
    std::string Elements;
    TPoint3D Expected; // where (1, 0, 0) goes
  } cases[] = {
      {"<translate>1 2 3</translate><rotate>0 0 1 90</rotate><scale>2 2 2</scale>", {1, 4, 3}},
      {"<scale>2 2 2</scale><rotate>0 0 1 90</rotate><translate>1 2 3</translate>", {-4, 4, 6}},
      {"<matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix>", {6, 6, 7}},
      {"<translate>1 0 0</translate><translate>0 2 0</translate>", {2, 2, 0}},
      {"<rotate>0 0 0 90</rotate>", {1, 0, 0}}, // no axis: no rotation
      {"", {1, 0, 0}},
      // Only the node's own vocabulary transforms: a translate of another
      // namespace is foreign, the COLLADA one counts under any prefix and
      // without a namespace of its own.
      {"<o:translate xmlns:o=\"urn:other\">1 2 3</o:translate><scale>2 2 2</scale>", {2, 0, 0}},
      {"<translate xmlns=\"urn:other\">1 2 3</translate><o:matrix xmlns:o=\"urn:other\">1 0 0 5 0 1 0 6 0 0 1 7 "
       "0 0 0 1</o:matrix><o:rotate xmlns:o=\"urn:other\">0 0 1 90</o:rotate><o:scale xmlns:o=\"urn:other\">2 2 2"
       "</o:scale>",
       {1, 0, 0}},
      {"<c:translate xmlns:c=\"http://www.collada.org/2005/11/COLLADASchema\">1 2 3</c:translate>", {2, 2, 3}},
      {"<translate xmlns=\"\">1 2 3</translate>", {2, 2, 3}},
  };
  for (const auto& c : cases)
  {
    // The mesh takes over the transformation of the node that instances it, so reading the mesh
    // shows how the node's elements were composed.
    auto model = LoadDocument(Scene("<node id=\"n\">" + c.Elements + "<instance_geometry url=\"#g\"/></node>",
                                    "<library_geometries>" + Geometry("g") + "</library_geometries>"));
    SCOPED_TRACE(c.Elements);
    ExpectPoint(Apply(MeshOf(*model, "g").Transform(), {1, 0, 0}), c.Expected);
  }
  auto model = LoadDocument(Scene("<node><matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix>"
                                  "<instance_geometry url=\"#g\"/></node>",
                                  "<library_geometries>" + Geometry("g") + "</library_geometries>"));
  // COLLADA writes the translation in the last column, the model keeps it in the last row: the
  // fourth number, 5, has to end up in m41, and m14 must stay 0. Whole numbers this small are
  // exact in floating point, so the entries are compared without tolerance.
  const TMatrix3D& m = MeshOf(*model, "g").Transform();
  EXPECT_EQ(m.m41, 5);
  EXPECT_EQ(m.m42, 6);
  EXPECT_EQ(m.m43, 7);
  EXPECT_EQ(m.m14, 0);
}

TEST(DAEScenes, JointNodesMakeArmatures)
{
  // An armature starts at the topmost joint of a branch; the plain node "a" above it takes no
  // part. The type is matched without case, "joint" like "JOINT", and below a joint a node of type
  // NODE becomes a joint as well. Armatures are numbered from 1 in document order.
  auto model = LoadDocument(Scene(
      "<node id=\"a\"><node id=\"hipsId\" name=\"Hips\" type=\"joint\"><translate>0 1 0</translate>"
      "<node id=\"spine\" sid=\"Spine\" type=\"NODE\"/></node></node>"
      "<node id=\"rootId\" type=\"JOINT\"/>"));
  const auto* armatures = model->Armatures();
  ASSERT_NE(armatures, nullptr);
  ASSERT_EQ(armatures->size(), 2u);
  const TArmatureDef& first = *(*armatures)[0];
  EXPECT_EQ(first.Id(), "Armature1");
  ASSERT_NE(first.Root(), nullptr);
  EXPECT_EQ(first.Root()->Id(), "Hips"); // no sid: the name
  EXPECT_EQ(first.Root()->Transform().m42, 1);
  // The joint is named by the sid "Spine", not by the node's id "spine"; a node with neither sid
  // nor name, like "rootId", falls back on its id.
  TJointDef* spine = first.Root()->FindJointById("Spine"); // a NODE below a joint
  ASSERT_NE(spine, nullptr);
  EXPECT_EQ(spine->Parent(), first.Root());
  EXPECT_EQ(spine->Armature(), &first);
  EXPECT_EQ((*armatures)[1]->Id(), "Armature2");
  EXPECT_EQ((*armatures)[1]->Root()->Id(), "rootId");
  // Node and joint are found under different names: the node by its id "spine", the joint by its
  // sid. The cast tells the joint nodes from the others, and "a" is none.
  EXPECT_EQ(dynamic_cast<TDAEJointNode*>(model->ResolveNodeUrl("#spine", true))->FJoint, spine);
  EXPECT_EQ(dynamic_cast<TDAEJointNode*>(model->ResolveNodeUrl("#a", true)), nullptr);
}

TEST(DAEScenes, AJointIdTakenTwiceHandsTheChildrenToTheJointAbove)
{
  // Has to exist before the load, since it is the load that writes the line checked at the end.
  TLogCapture log;
  auto model = LoadDocument(Scene("<node id=\"a\" sid=\"a\" type=\"JOINT\"><node id=\"b1\" sid=\"b\"/>"
                                  "<node id=\"b2\" sid=\"b\"><node id=\"c\" sid=\"c\"/></node></node>"));
  const TArmatureDef& armature = *model->Armatures()->at(0);
  TJointDef* c = armature.Root()->FindJointById("c");
  ASSERT_NE(c, nullptr);
  // "c" is written below "b2", which got no joint, so it moves up to the root. It does not go to
  // the joint "b" that the node "b1" made.
  EXPECT_EQ(c->Parent(), armature.Root());
  EXPECT_EQ(dynamic_cast<TDAEJointNode&>(*model->ResolveNodeUrl("#b1", true)).FJoint, armature.Root()->FindJointById("b"));
  // A node can be a TDAEJointNode and still have no joint, so code that uses FJoint must allow for
  // null.
  EXPECT_EQ(dynamic_cast<TDAEJointNode&>(*model->ResolveNodeUrl("#b2", true)).FJoint, nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"DAE file import: joint b occurs twice under a - node b2 is no joint"});
}

TEST(DAEScenes, AJointNodePlacesWhatItInstances)
{
  // Like any node: an unplaced library joint gives its meshes, lights and
  // cameras its local transformation.
  auto model = LoadDocument(Collada(
      Placeables() + "<library_nodes><node id=\"j\" type=\"JOINT\"><translate>0 1 0</translate><instance_geometry url=\"#g\"/>"
      "<instance_light url=\"#light\"/><instance_camera url=\"#cam\"/></node></library_nodes>"));
  ExpectPoint(Apply(MeshOf(*model, "g").Transform(), {0, 0, 0}), {0, 1, 0});
  ExpectPoint(Apply(model->FindLightById("light")->Transform(), {0, 0, 0}), {0, 1, 0});
  ExpectPoint(Apply(model->FindCameraById("cam")->Transform(), {0, 0, 0}), {0, 1, 0});
}

TEST(DAEScenes, MeshesWithoutBindingShareTheDefaultMaterial)
{
  auto model = LoadDocument(Scene("<node><instance_geometry url=\"#g1\"/></node><node><instance_geometry "
                                  "url=\"#g2\"><bind_material/></instance_geometry></node>",
                                  "<library_geometries>" + Geometry("g1") + Geometry("g2") + "</library_geometries>"));
  // The default material is made for the first mesh that needs one and takes its name from that
  // mesh. Later meshes share it, which is why "default-g2" must not exist; an empty
  // <bind_material> counts as no binding.
  TMaterialDef* material = model->FindMaterialById("default-g1");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(model->FDefaultMaterial, material);
  EXPECT_FLOAT_EQ(material->Diffuse.R, 211 / 255.0f);
  EXPECT_FLOAT_EQ(material->Diffuse.G, 211 / 255.0f);
  EXPECT_FLOAT_EQ(material->Diffuse.B, 211 / 255.0f);
  EXPECT_FLOAT_EQ(material->Diffuse.A, 1);
  // The mesh has a material object of its own; the shared one is what it refers to, so the
  // comparison is made on Reference().
  EXPECT_EQ(MeshOf(*model, "g1").Material()->Reference(), material);
  EXPECT_EQ(MeshOf(*model, "g2").Material()->Reference(), material);
  EXPECT_EQ(model->FindMaterialById("default-g2"), nullptr);
}

// The model is a definition a user may change between loads: a default
// material removed from it is made anew by the next load that needs one,
// and no mesh refers to the removed one (asan).
TEST(DAEScenes, ADefaultMaterialRemovedBetweenLoadsIsMadeAnew)
{
  auto model = LoadDocument(Scene("<node><instance_geometry url=\"#g1\"/></node>",
                                  "<library_geometries>" + Geometry("g1") + "</library_geometries>"));
  ASSERT_NE(model->FindMaterialById("default-g1"), nullptr);
  // From here on the pointer the model noted as its default material must not be used again. Had
  // the second load gone on with it, there would be no material called "default-g2".
  model->Materials().Remove("default-g1");
  const std::string second = Scene("<node><instance_geometry url=\"#g2\"/></node>",
                                   "<library_geometries>" + Geometry("g2") + "</library_geometries>");
  TBytesStream stream(TBytes(second.begin(), second.end()));
  model->LoadFromStream(stream, "x/second.dae", AllOptions("x/second.dae"));
  TMaterialDef* material = model->FindMaterialById("default-g2");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(MeshOf(*model, "g2").Material()->Reference(), material);
  EXPECT_FLOAT_EQ(material->Diffuse.R, 211 / 255.0f);
}

TEST(DAEScenes, MaterialSymbolsBindExactlyOnTheMeshAndWithoutCaseBelowIt)
{
  // Two groups with the same symbol make the mesh keep its triangles in two child meshes, which
  // the binding has to reach below the mesh itself.
  const std::string twoGroups = "<triangles count=\"1\" material=\"Mat\"><input semantic=\"VERTEX\" source=\"#v\" "
                                "offset=\"0\"/><p>0 1 2</p></triangles><triangles count=\"1\" material=\"Mat\">"
                                "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>2 1 0</p></triangles>";
  // Binds a symbol of the caller's choice to the material "m1", so the three instances differ in
  // the spelling of the symbol and in the geometry.
  const auto bind = [](const std::string& geometry, const std::string& symbol) {
    return "<node><instance_geometry url=\"#" + geometry +
           "\"><bind_material><technique_common><instance_material symbol=\"" + symbol +
           "\" target=\"#m1\"/></technique_common></bind_material></instance_geometry></node>";
  };
  const std::string libraries =
      "<library_effects><effect id=\"fx\"/></library_effects><library_materials><material id=\"m1\">"
      "<instance_effect url=\"#fx\"/></material></library_materials><library_geometries>" +
      Geometry("exact") + Geometry("other") + Geometry("groups", twoGroups) + "</library_geometries>";
  // The bind walks the meshes below with a walk of its own, which runs no
  // game's code: a raise at a game's transform walk does not reach it.
  callout::SetMove(
    CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/definitions/Karvona.DefTypes.Transform.cpp", "FireEventFor({this, child}"), 1,
    "raise");
  auto model = LoadDocument(Scene(bind("exact", "Mat") + bind("other", "mat") + bind("groups", "mAT"), libraries));
  // Switched off before the lookups that follow, so the checks themselves run undisturbed.
  callout::Off();
  TMaterialDef* m1 = model->FindMaterialById("m1");
  EXPECT_EQ(MeshOf(*model, "exact").Material()->Id(), "m1");
  EXPECT_EQ(MeshOf(*model, "exact").Material()->Reference(), m1);
  // On the mesh itself "mat" is not "Mat", so the binding is passed over and the mesh keeps the
  // material named by its own symbol.
  EXPECT_EQ(MeshOf(*model, "other").Material()->Id(), "Mat");
  TDAEMesh& groups = MeshOf(*model, "groups");
  ASSERT_EQ(groups.Children()->size(), 2u);
  // For the child meshes case does not count: "mAT" binds both groups marked "Mat".
  for (const auto& child : *groups.Children())
    EXPECT_EQ(dynamic_cast<TMeshDef&>(*child).Material()->Reference(), m1);
}

TEST(DAEScenes, ReferencesPlaceMeshesLightsAndCameras)
{
  // The node "lib" exists once and is referenced twice, the second time as "#LIB". The mesh below
  // it has a single transformation, so the visits through A and B write to the same place: A would
  // give (1, 0, 1), B gives (5, 0, 1) and comes later.
  auto model = LoadDocument(Scene(
      "<node id=\"A\"><translate>1 0 0</translate><instance_node url=\"#lib\"/></node>"
      "<node id=\"B\"><translate>5 0 0</translate><instance_node url=\"#LIB\"/></node>"
      "<node id=\"P\"><translate>10 0 0</translate><node id=\"L\"><translate>0 1 0</translate>"
      "<instance_light url=\"#light\"/><instance_camera url=\"#cam\"/></node></node>",
      Placeables() + "<library_nodes><node id=\"lib\"><translate>0 0 1</translate><instance_geometry url=\"#g\"/></node>"
      "</library_nodes>"));
  // Instanced twice: the place visited last.
  ExpectPoint(Apply(MeshOf(*model, "g").Transform(), {0, 0, 0}), {5, 0, 1});
  // The places of nested nodes add up: (10, 0, 0) from P and (0, 1, 0) from L.
  ExpectPoint(Apply(model->FindLightById("light")->Transform(), {0, 0, 0}), {10, 1, 0});
  ExpectPoint(Apply(model->FindCameraById("cam")->Transform(), {0, 0, 0}), {10, 1, 0});
}

TEST(DAEScenes, ReferenceCyclesAndExplosionsRaise)
{
  // The circle runs through a child: a refers to b, whose child c refers back to a. It is noticed
  // when a is reached again while still being visited, and the message names that node.
  auto cyclic = [] {
    LoadDocument(Scene("<node id=\"top\"><instance_node url=\"#a\"/></node>",
                       "<library_nodes><node id=\"a\"><instance_node url=\"#b\"/></node>"
                       "<node id=\"b\"><node id=\"c\"><instance_node url=\"#a\"/></node></node></library_nodes>"));
  };
  EXPECT_EQ(MessageOf(cyclic), "cyclic node reference: a");
  // Thirty levels of double references would be 2^30 placements.
  std::string library;
  // Node n0 refers to n1 twice, n1 to n2 twice, and so on. There is no circle in this, so the
  // check for cycles cannot stop it; the number of nodes visited is what has to be limited. The
  // limit of 1048576 is 2^20, far below the 2^30 visits to the last node.
  for (int i = 0; i < 30; ++i)
    library += "<node id=\"n" + std::to_string(i) + "\"><instance_node url=\"#n" + std::to_string(i + 1) +
               "\"/><instance_node url=\"#n" + std::to_string(i + 1) + "\"/></node>";
  library += "<node id=\"n30\"/>";
  auto exploding = [&] {
    LoadDocument(Scene("<node><instance_node url=\"#n0\"/></node>", "<library_nodes>" + library + "</library_nodes>"));
  };
  EXPECT_EQ(MessageOf(exploding), "node references expand beyond 1048576 nodes");
  std::string deep;
  // 600 levels pass the limit of 512. Opening and closing tags are written by separate loops so
  // that the document stays well-formed and the depth alone makes the load fail.
  for (int i = 0; i < 600; ++i)
    deep += "<node>";
  for (int i = 0; i < 600; ++i)
    deep += "</node>";
  EXPECT_EQ(MessageOf([&] { LoadDocument(Scene(deep)); }), "nodes nest deeper than 512 levels");
}

// The model outlives one load, and a user may change its definition in
// between; the next load reads its own document and leaves the rest: a mesh
// removed is read nil by the node that placed it (asan), one moved stays
// where the user put it, and earlier nodes keep the children they had.
TEST(DAEScenes, ALoadLeavesWhatEarlierLoadsReadAndTheUserChanged)
{
  const std::string first =
      Scene("<node id=\"A\"><translate>1 0 0</translate><instance_node url=\"#lib\"/></node>",
            Placeables() + "<library_nodes><node id=\"lib\"><instance_geometry url=\"#g\"/></node></library_nodes>");
  // Change runs between the two loads and Check after the second, on the same model throughout.
  const struct
  {
    const char* Name;
    std::function<void(TDAEModel&)> Change;
    std::string Second;
    std::function<void(TDAEModel&)> Check;
  } cases[] = {
      {"a removed mesh's node placed again",
       [](TDAEModel& model) { model.RemoveChild(&MeshOf(model, "g")); },
       Scene("<node id=\"B\"><instance_node url=\"#lib\"/></node>"),
       [](TDAEModel& model) {
         const TDAEVisualNode& lib = *model.ResolveNodeUrl("#lib", true);
         // An ASSERT inside the lambda leaves the lambda alone, which is enough to protect the
         // access to FMesh[0] on the next line.
         ASSERT_EQ(lib.FMesh.size(), 1u);
         // The node keeps its entry for the mesh, but the entry now reads as null. Code that walks
         // FMesh must therefore test its entries and cannot rely on the size.
         EXPECT_EQ(static_cast<TDAEMesh*>(lib.FMesh[0]), nullptr);
       }},
      {"a moved mesh, another scene read",
       [](TDAEModel& model) { MeshOf(model, "g").SetTransform(TMatrix3D::CreateTranslation({7, 0, 0})); },
       Scene("<node id=\"B\"/>"),
       [](TDAEModel& model) {
         // Node A would put the mesh at (1, 0, 0). It stays at (7, 0, 0) because the second load
         // places what its own scene reaches, and node B reaches nothing.
         ExpectPoint(Apply(MeshOf(model, "g").Transform(), {0, 0, 0}), {7, 0, 0});
         EXPECT_EQ(model.ResolveNodeUrl("#A", true)->FChildren.size(), 1u);
       }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    auto model = LoadDocument(first);
    c.Change(*model);
    // The second document goes into the existing model through LoadFromStream; LoadDocument would
    // give a new one.
    TBytesStream stream(TBytes(c.Second.begin(), c.Second.end()));
    model->LoadFromStream(stream, "x/second.dae", AllOptions("x/second.dae"));
    c.Check(*model);
  }
}

// A scene whose read raised is gone: neither it nor its list of controller
// sites is reached by what the model reads next (asan).
TEST(DAEScenes, AScenesFailedReadLeavesNothingOfIt)
{
  // The two cases fail at different stages. In the first the controller site is already noted when
  // the geometry after it cannot be found; in the second the nodes are read to the end and the
  // controller's template is missing.
  const struct
  {
    const char* Name;
    std::string Document;
    std::string Message;
  } cases[] = {
      {"while its nodes are read",
       Scene("<node><instance_controller url=\"#c\"/><instance_geometry url=\"#nope\"/></node>"),
       "transform with id \"#nope\" not found"},
      {"while its controllers are read", Scene("<node><instance_controller url=\"#c\"/></node>"),
       "failed to load controller instance - controller template #c not found"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // The model is made here and not by LoadDocument because it has to survive the exception and
    // read once more.
    auto model = std::make_unique<TDAEModel>();
    TBytesStream failing(TBytes(c.Document.begin(), c.Document.end()));
    EXPECT_EQ(MessageOf([&] { model->LoadFromStream(failing, "x/test.dae", AllOptions()); }), c.Message);
    // The scene "s" was begun but not kept, so neither a lookup nor a later load can come upon a
    // half-read scene.
    EXPECT_EQ(model->FindVisualScene("#s"), nullptr);
    // Library nodes are read before any scene: a controller site among
    // them belongs to no scene.
    const std::string next = Collada("<library_nodes><node id=\"n\"><instance_controller url=\"#c\"/></node>"
                                     "</library_nodes>");
    TBytesStream stream(TBytes(next.begin(), next.end()));
    model->LoadFromStream(stream, "x/next.dae", AllOptions("x/next.dae"));
    // There is no controller "#c" in this document either, yet the load succeeds: a site outside a
    // scene is not resolved. Were it added to the failed scene's list, it would be written to
    // freed memory.
    EXPECT_NE(model->ResolveNodeUrl("#n", false), nullptr);
  }
}
