/*
 * Checks how skins are read and bound: weights sorted by joint, bind shape and inverse bind
 * matrices, the choice of the armature, and the errors for bad input. A TSkinSpec holds the
 * variable pieces of one skinned triangle, SkinDocument() puts them into a full document, and a
 * test alters the piece it is about. The character fixture is measured against ReferenceSkin(),
 * which computes the skinned points straight from the definitions. The last tests call LoadJoints
 * directly, or load a second document into a model whose mesh was replaced, to check which nodes
 * and meshes a controller may use.
 */
#include "DAEReferenceSkin.h"
#include "DAETestSupport.h"

#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// The sizes must agree before the loop reads expected[i]. The assertion leaves this helper only;
// the calling test goes on.
void ExpectPoints(const std::vector<TPoint3D>& actual, const std::vector<TPoint3D>& expected)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
  {
    SCOPED_TRACE("vertex " + std::to_string(i));
    EXPECT_NEAR(actual[i].X, expected[i].X, 1e-4);
    EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-4);
    EXPECT_NEAR(actual[i].Z, expected[i].Z, 1e-4);
  }
}

// A function that returns a value cannot use ASSERT, so a wrong count is reported and the first
// entry is used all the same. A controller of another type makes the reference cast throw
// std::bad_cast.
TDAEController& OnlyController(TDAEModel& model)
{
  const auto* controllers = model.Controllers();
  EXPECT_TRUE(controllers && controllers->size() == 1);
  return dynamic_cast<TDAEController&>(*(*controllers)[0]);
}

// Kept apart from the specification because one test cuts exactly this text out of the finished
// document again; SkinDocument() has to insert it unchanged.
const char* const kTriangle =
    "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 "
    "1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" "
    "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor>"
    "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
    "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh>"
    "</geometry></library_geometries>";

// The defaults describe a valid skin with two joints and three weights. The fields depend on one
// another: the counts in Names and Weights bound the indices in V, and VCount says how V is
// divided.
struct TSkinSpec
{
  std::string Names = "<Name_array id=\"ja\" count=\"2\">a b</Name_array>";
  std::string Weights = "<float_array id=\"wa\" count=\"3\">0.5 0.25 1</float_array>";
  // The offsets give the place of a value within one influence. Here an influence takes two
  // numbers, first the joint and then the weight.
  std::string Inputs = "<input semantic=\"JOINT\" source=\"#j\" offset=\"0\"/>"
                       "<input semantic=\"WEIGHT\" source=\"#w\" offset=\"1\"/>";
  // The number of influences per vertex. Together with V below, vertex 0 takes two pairs, joint 0
  // with weight 0 and joint 1 with weight 1, and vertex 1 takes one, joint 0 with weight 2. In
  // values: 0.5 and 0.25 for vertex 0, 1 for vertex 1. The triangle's third vertex has no
  // influence.
  std::string VCount = "2 1";
  std::string V = "0 0 1 1 0 2";
  // Written row by row with the translation in every fourth number, so changing the eighth number
  // shifts the mesh along Y.
  std::string BindShape = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
  std::string Skeleton = "<skeleton>#a</skeleton>";
  // Joint nodes "a" (sid "a") with child "b" (sid "b").
  std::string Nodes = "<node id=\"a\" sid=\"a\" type=\"JOINT\"><node id=\"b\" sid=\"b\" type=\"JOINT\"/></node>";
};

// The node "m" that instances the controller stands beside the joint nodes, not below them. The
// <joints> element has no INV_BIND_MATRIX input, so documents made here carry no inverse bind
// matrices.
std::string SkinDocument(const TSkinSpec& s)
{
  return Collada(std::string(kTriangle) +
                 "<library_controllers><controller id=\"c\"><skin source=\"#g\"><bind_shape_matrix>" + s.BindShape +
                 "</bind_shape_matrix><source id=\"j\">" + s.Names + "</source><source id=\"w\">" + s.Weights +
                 "</source><joints><input semantic=\"JOINT\" source=\"#j\"/></joints><vertex_weights>" + s.Inputs +
                 "<vcount>" + s.VCount + "</vcount><v>" + s.V +
                 "</v></vertex_weights></skin></controller></library_controllers><library_visual_scenes>"
                 "<visual_scene id=\"s\">" +
                 s.Nodes + "<node id=\"m\"><instance_controller url=\"#c\">" + s.Skeleton +
                 "</instance_controller></node></visual_scene></library_visual_scenes>");
}

// Reduces the weights of one joint to (vertex, weight index) pairs, which std::pair can compare;
// the weight's value is checked separately.
std::vector<std::pair<int32_t, int32_t>> Pairs(const std::vector<TDAEVertexWeight>& weights)
{
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (const TDAEVertexWeight& w : weights)
    pairs.emplace_back(w.vertex_index, w.weight_index);
  return pairs;
}

using TPairs = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace

TEST(DAESkins, CharacterSkinsAtBindPoseAndAnimatedPose)
{
  auto model = LoadFixture("skin_character.dae");
  TDAEController& controller = OnlyController(*model);
  EXPECT_EQ(controller.FArmature, "Rig");
  EXPECT_EQ(controller.Target(), model->FindGeometryMesh("body", true));
  const TSkinDef& skin = *controller.Skin();
  // The bind shape is stored in the skin and has also been applied to the target mesh, so both
  // show the same shift of 1.
  EXPECT_EQ(skin.BindShapeMatrix().m42, 1);
  EXPECT_EQ(controller.Target()->Transform().m42, 1); // the bind shape, once
  ASSERT_EQ(skin.LinkedJoints().size(), 7u);
  const TJointRefDef& root = *skin.LinkedJoints()[0];
  EXPECT_EQ(root.Id(), "root");
  EXPECT_EQ(root.LinkIndex(), 0);
  EXPECT_TRUE(root.IsInvBindMatrixAvailable());
  EXPECT_EQ(root.InvBindMatrix().m43, 1);
  // The root moves no vertex itself and is linked nevertheless: a joint without weights keeps its
  // place, so that link indices still match the order in the file.
  EXPECT_TRUE(root.Indices.empty());
  ASSERT_EQ(skin.Skeletons().size(), 1u);
  EXPECT_EQ(skin.Skeletons()[0]->Joint(), model->FindJointById("root"));
  const TArmatureDef& armature = *(*model->Armatures())[0];
  ASSERT_EQ(armature.Controllers().size(), 1u);
  // The binding is kept on both sides: the controller's skin knows the skeleton, and the armature
  // lists the controller.
  EXPECT_EQ(armature.Controllers()[0], &controller);

  // The positions as they are before the bind shape, since ReferenceSkin() applies it itself. It
  // does not divide by the weight sum: vertex 1 goes from (1, 0, 0) to (1, 1, 0) and, with weights
  // adding up to 0.8, ends at (0.8, 0.8, 0).
  const std::vector<TPoint3D> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}};
  // At the bind pose each joint cancels its inverse bind matrix: the bind
  // shape moves every vertex by (0, 1, 0), scaled by its weight sum.
  ExpectPoints(ReferenceSkin(skin, positions),
               {{0, 1, 0}, {0.8f, 0.8f, 0}, {0, 2, 0}, {1, 2, 0}, {0, 3, 0}, {1, 3, 0}});
  // Moving j2 by (1, 0, 0) moves j2 to j6: five sixths of vertex 0, half of
  // vertex 1, and vertices 2 to 5 whole.
  TJointDef* j2 = model->FindJointById("j2");
  // With row vectors the right factor acts last, so the shift comes after the joint's own
  // transformation. Vertex 1 follows with weight 0.5, and its X grows from 0.8 to 1.3.
  j2->SetTransform(j2->Transform() * TMatrix3D::CreateTranslation({1, 0, 0}));
  ExpectPoints(ReferenceSkin(skin, positions),
               {{5 / 6.0f, 1, 0}, {1.3f, 0.8f, 0}, {1, 2, 0}, {2, 2, 0}, {1, 3, 0}, {2, 3, 0}});
}

TEST(DAESkins, VertexWeightsAndBindShape)
{
  TSkinSpec spec;
  // Line breaks between the numbers count as ordinary whitespace. The last column, 1 2 3, becomes
  // m41 to m43.
  spec.BindShape = "1 0 0 1\n 0 1 0 2\n 0 0 1 3\n 0 0 0 1";
  auto model = LoadDocument(SkinDocument(spec));
  auto& skin = *OnlyController(*model).DAESkin();
  // The id is built from the source as written, "#" included, with "_skin" added. Log lines and
  // messages quote it in this form.
  EXPECT_EQ(skin.Id(), "#g_skin");
  EXPECT_EQ(skin.FSource, "#g");
  ASSERT_EQ(skin.FWeights.size(), 2u);
  // The file lists influences by vertex, the skin keeps them by joint. From "0 0 1 1 0 2", joint 0
  // gets vertex 0 with weight 0 and vertex 1 with weight 2, and joint 1 gets vertex 0 with weight
  // 1.
  EXPECT_EQ(Pairs(skin.FWeights[0]), (TPairs{{0, 0}, {1, 2}}));
  EXPECT_EQ(Pairs(skin.FWeights[1]), (TPairs{{0, 1}}));
  EXPECT_FLOAT_EQ(skin.FWeights[0][1].weight, 1);
  const TMatrix3D& bindShape = skin.BindShapeMatrix();
  EXPECT_EQ(bindShape.m41, 1);
  EXPECT_EQ(bindShape.m42, 2);
  EXPECT_EQ(bindShape.m43, 3);
  EXPECT_EQ(bindShape.m14, 0);
  // The joint reference carries its weights; the sum 0.75 stays as it is.
  EXPECT_EQ(skin.LinkedJoints()[1]->Indices, std::vector<int32_t>{0});
  // The weight indices are resolved to values here: indices 0 and 2 become 0.5 and 1, in the order
  // of the vertices.
  EXPECT_EQ(skin.LinkedJoints()[0]->Weights, (std::vector<float>{0.5f, 1}));

  spec.BindShape = "";
  auto identity = LoadDocument(SkinDocument(spec));
  EXPECT_TRUE(OnlyController(*identity).Skin()->BindShapeMatrixIsIdentity());
}

TEST(DAESkins, InputsAndNamesAsWritten)
{
  const struct
  {
    std::string Names, Inputs, V;
    // The pairs expected for joint 0 and joint 1. With the inputs swapped, "0 0 1 1 2 0" reads as
    // weight then joint and gives the same pairs as the default. With a joint of -1 the pair
    // disappears, but it still uses up its place in <v>, so the next influences are read
    // correctly.
    TPairs A, B;
  } cases[] = {
      // Names over indented lines.
      {"<Name_array id=\"ja\" count=\"2\">\n      a\n      b\n    </Name_array>", TSkinSpec().Inputs, "0 0 1 1 0 2",
       {{0, 0}, {1, 2}}, {{0, 1}}},
      // Offsets decide the places; semantics match in any case.
      {TSkinSpec().Names,
       "<input semantic=\"weight\" source=\"#w\" offset=\"0\"/><input semantic=\"joint\" source=\"#j\" offset=\"1\"/>",
       "0 0 1 1 2 0", {{0, 0}, {1, 2}}, {{0, 1}}},
      // Joint -1 is the bind shape: the pair is dropped.
      {TSkinSpec().Names, TSkinSpec().Inputs, "-1 0 1 1 0 2", {{1, 2}}, {{0, 1}}},
      // An IDREF_array names nodes by id.
      {"<IDREF_array id=\"ja\" count=\"2\">a b</IDREF_array>", TSkinSpec().Inputs, "0 0 1 1 0 2", {{0, 0}, {1, 2}},
       {{0, 1}}},
  };
  for (const auto& c : cases)
  {
    // A new specification in each round, so nothing of the previous case remains.
    TSkinSpec spec;
    spec.Names = c.Names;
    spec.Inputs = c.Inputs;
    spec.V = c.V;
    auto model = LoadDocument(SkinDocument(spec));
    auto& skin = *OnlyController(*model).DAESkin();
    SCOPED_TRACE(c.Names + c.Inputs + c.V);
    ASSERT_EQ(skin.FJointIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Pairs(skin.FWeights[0]), c.A);
    EXPECT_EQ(Pairs(skin.FWeights[1]), c.B);
  }
}

TEST(DAESkins, JointsBindToTheirOwnSkeleton)
{
  // Two characters with the same sids; where a node's id is another's sid,
  // the sid wins.
  const std::string nodes =
      "<node id=\"a1\" sid=\"a\" type=\"JOINT\"><node id=\"b1\" sid=\"b\"/></node>"
      "<node id=\"a2\" sid=\"a\" type=\"JOINT\"><node id=\"b\" sid=\"x\"/><node id=\"b2\" sid=\"b\"/></node>";
  // In the second tree the name "b" fits two nodes, one by its id and one by its sid. The
  // specification built here searches from "a1", the other one from "a2".
  TSkinSpec first;
  first.Nodes = nodes;
  first.Skeleton = "<skeleton>#a1</skeleton>";
  TSkinSpec second = first;
  second.Skeleton = "<skeleton>#a2</skeleton>";
  for (const TSkinSpec* spec : {&first, &second})
  {
    auto model = LoadDocument(SkinDocument(*spec));
    // Armatures are numbered by their place in the document, so a1's comes first and a2's second.
    const TArmatureDef& expected = *(*model->Armatures())[spec == &first ? 0 : 1];
    const TSkinDef& skin = *OnlyController(*model).Skin();
    ASSERT_EQ(skin.LinkedJoints().size(), 2u);
    for (const auto& ref : skin.LinkedJoints())
      EXPECT_EQ(ref->Joint()->Armature(), &expected);
    // This separates the two candidates: the node with the id "b" has the sid "x", and its joint
    // would be called "x".
    EXPECT_EQ(skin.LinkedJoints()[1]->Joint()->Id(), "b");
    // The armature that was searched lists the controller, and lists it once.
    ASSERT_EQ(expected.Controllers().size(), 1u);
  }
  // A later visual scene's skeleton, looked up after the first scene's: the
  // nodes read since that lookup are found too.
  std::string twoScenes = SkinDocument(first);
  // A replacement of length 0 is an insertion. The text closes the first scene early and opens
  // "s2", which is then closed by the tag that used to close the first.
  twoScenes.replace(twoScenes.find("</visual_scene>"), 0,
                    "</visual_scene><visual_scene id=\"s2\"><node id=\"a3\" sid=\"a\" type=\"JOINT\">"
                    "<node id=\"b3\" sid=\"b\"/></node><node id=\"m3\"><instance_controller url=\"#c\">"
                    "<skeleton>#a3</skeleton></instance_controller></node>");
  auto later = LoadDocument(twoScenes);
  ASSERT_EQ(later->Controllers()->size(), 2u);
  // The first scene already made two armatures, so the one of the second scene is at index 2.
  const TArmatureDef& third = *(*later->Armatures())[2];
  ASSERT_EQ(third.Controllers().size(), 1u);
  for (const auto& ref : dynamic_cast<TDAEController&>(*(*later->Controllers())[1]).Skin()->LinkedJoints())
    EXPECT_EQ(ref->Joint()->Armature(), &third);
  // A <skeleton> naming the visual scene searches all of it, sids first.
  TSkinSpec scene;
  // The first tree fits by id and the second by sid. If ids counted as much as sids, the first
  // tree would win by coming earlier; the joints must land in the second armature.
  scene.Nodes = "<node id=\"a\" type=\"JOINT\"><node id=\"b\"/></node>"
                "<node id=\"a7\" sid=\"a\" type=\"JOINT\"><node id=\"b7\" sid=\"b\"/></node>";
  scene.Skeleton = "<skeleton>#s</skeleton>";
  auto bySid = LoadDocument(SkinDocument(scene));
  for (const auto& ref : OnlyController(*bySid).Skin()->LinkedJoints())
    EXPECT_EQ(ref->Joint()->Armature(), (*bySid->Armatures())[1].get());
  EXPECT_EQ((*bySid->Armatures())[1]->Controllers().size(), 1u);
  // Without <skeleton>: the armature of the joints it links.
  TSkinSpec none;
  none.Skeleton = "";
  auto model = LoadDocument(SkinDocument(none));
  ASSERT_EQ(OnlyController(*model).Skin()->Skeletons().size(), 1u);
  EXPECT_EQ(OnlyController(*model).Skin()->Skeletons()[0]->Joint(), (*model->Armatures())[0]->Root());
  EXPECT_EQ((*model->Armatures())[0]->Controllers().size(), 1u);
}

TEST(DAESkins, OneUnknownJointIsDroppedWithItsWeights)
{
  TSkinSpec spec;
  spec.Names = "<Name_array id=\"ja\" count=\"3\">a zz b</Name_array>";
  // The indices refer to the names as written, with b at 2. Once "zz" is taken out, b moves to 1
  // and its influences move with it, so vertices 0 and 1 are still weighted to b.
  spec.V = "0 0 2 1 2 2";
  TLogCapture log;
  auto model = LoadDocument(SkinDocument(spec));
  auto& skin = *OnlyController(*model).DAESkin();
  // The unknown name leaves the id list as well, which keeps that list in step with the linked
  // joints.
  EXPECT_EQ(skin.FJointIds, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(skin.LinkedJoints().size(), 2u);
  EXPECT_EQ(skin.LinkedJoints()[1]->Id(), "b");
  EXPECT_EQ(skin.LinkedJoints()[1]->Indices, (std::vector<int32_t>{0, 1}));
  // Without INV_BIND_MATRIX the bind poses are missing too, which is logged.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"failed to apply bind pose - joint a in linked list not found",
                                                    "DAE file import: skin #g_skin failed to find joint with id zz",
                                                    "failed to apply bind pose - joint b in linked list not found"}));
}

TEST(DAESkins, BadInputRaises)
{
  // Changes the default specification in one place, so the message can come from that change and
  // from nothing else.
  const auto with = [](auto change) {
    TSkinSpec spec;
    change(spec);
    return SkinDocument(spec);
  };
  // The messages state the numbers found, so the rows can be checked by hand: "0 0 1 1 0" has five
  // numbers where 2 + 1 influences need six, and so it ends inside vertex 1. One unknown joint
  // name is tolerated, as the test above shows; with "zz a yy" it is the second one, "yy", that
  // raises. "#m" does name a node, but no joint.
  const struct
  {
    std::string Document;
    std::string Message;
  } cases[] = {
      {with([](TSkinSpec& s) { s.Weights = "<float_array id=\"wa\" count=\"4\">0.5 0.25 1</float_array>"; }),
       "float_array value of \"#w\" contains not the correct number of elements (3 found, but 4 expected)"},
      // An absent count counts nothing.
      {with([](TSkinSpec& s) { s.Weights = "<float_array id=\"wa\">0.5 0.25 1</float_array>"; }),
       "float_array value of \"#w\" contains not the correct number of elements (3 found, but 0 expected)"},
      {with([](TSkinSpec& s) { s.V = "0 0 1 1 0"; }), "controller c: <v> ends inside the influences of vertex 1"},
      {with([](TSkinSpec& s) { s.V = "0 0 5 1 0 2"; }), "controller c: joint index 5 outside the 2 joints"},
      {with([](TSkinSpec& s) { s.V = "0 0 1 9 0 2"; }), "controller c: weight index 9 outside the 3 weights"},
      {with([](TSkinSpec& s) { s.VCount = "-1"; }), "controller c: vertex 0 has -1 influences"},
      {with([](TSkinSpec& s) { s.Names = "<Name_array id=\"ja\" count=\"3\">zz a yy</Name_array>"; }),
       "DAE file import: skin #g_skin failed to find joint with id yy"},
      {with([](TSkinSpec& s) { s.Names = "<Name_array id=\"ja\">a b</Name_array>"; }),
       "failed to read joint-vertex-weight list - joints not defined"},
      {with([](TSkinSpec& s) { s.Names = "<Name_array id=\"ja\" count=\"2\">a a</Name_array>"; }),
       "skin #g_skin names joint a twice"},
      {with([](TSkinSpec& s) { s.Skeleton = "<skeleton>#nowhere</skeleton>"; }),
       "Mesh-ID #nowhere nicht gefunden. Datei ist beschädigt."},
      {with([](TSkinSpec& s) { s.Skeleton = "<skeleton>#m</skeleton>"; }), "failed to find skeleton joint: m"},
      {Collada(std::string(kTriangle) + "<library_visual_scenes><visual_scene><node><instance_controller "
                                        "url=\"#c\"/></node></visual_scene></library_visual_scenes>"),
       "failed to load controller instance - controller template #c not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf([&] { LoadDocument(c.Document); }), c.Message);
}

TEST(DAESkins, AControllerInstancedTwiceAppliesItsBindShapeOnce)
{
  TSkinSpec spec;
  spec.BindShape = "1 0 0 0 0 1 0 2 0 0 1 0 0 0 0 1";
  std::string document = SkinDocument(spec);
  const std::string instance = "<node id=\"m\"><instance_controller url=\"#c\"><skeleton>#a</skeleton>";
  // Puts a second instance of the same controller in front of the first. The search text must
  // match what SkinDocument() writes; if it did not, find() would return npos and replace() would
  // throw std::out_of_range.
  document.replace(document.find(instance), instance.size(),
                   "<node id=\"m2\"><instance_controller url=\"#c\"/></node>" + instance);
  auto model = LoadDocument(document);
  ASSERT_EQ(model->Controllers()->size(), 2u);
  // Two controllers now move the same mesh. If each applied the bind shape, m42 would be 4 instead
  // of 2.
  EXPECT_EQ(model->FindGeometryMesh("g", true)->Transform().m42, 2);
}

TEST(DAESkins, ControllersOfNestedNodesAreReadBelowFirstThenInDocumentOrder)
{
  std::string document = SkinDocument(TSkinSpec());
  // The template once more under other ids.
  const size_t start = document.find("<controller id=\"c\">");
  // Includes the closing tag, so the piece cut out is a complete element and the copies can be
  // inserted right behind it.
  const size_t end = document.find("</controller>") + std::string_view("</controller>").size();
  const std::string controller = document.substr(start, end - start);
  std::string copies;
  // The rest of the template begins after `<controller id="c`, that is with the closing quote.
  // Putting "c2" in front gives an element that differs from the template in its id alone.
  for (const std::string id : {"c2", "c3", "c4"})
    copies += "<controller id=\"" + id + controller.substr(std::string_view("<controller id=\"c").size());
  document.insert(end, copies);
  const auto instance = [](const std::string& url) {
    return "<instance_controller url=\"#" + url + "\"><skeleton>#a</skeleton></instance_controller>";
  };
  // Has to be, letter for letter, the node that SkinDocument() writes for the default skeleton, or
  // the replacement below finds nothing to replace.
  const std::string original = "<node id=\"m\">" + instance("c") + "</node>";
  document.replace(document.find(original), original.size(),
                   "<node id=\"outer\"><node id=\"inner\">" + instance("c2") + "</node>" + instance("c") +
                       "</node><node id=\"plain\"><node id=\"deep\">" + instance("c3") + "</node></node>" +
                       "<node id=\"last\">" + instance("c4") + "</node>");
  auto model = LoadDocument(document);
  std::vector<std::string> ids;
  for (const auto& read : *model->Controllers())
    ids.push_back(read->Id());
  // "c2" belongs to the node below "outer" and precedes outer's own "c". "c3" lies under a node
  // without a controller and still keeps its turn before "c4".
  EXPECT_EQ(ids, (std::vector<std::string>{"c2", "c", "c3", "c4"}));
}

TEST(DAESkins, LoadJointsMapsIdentifiersToNodes)
{
  auto model = LoadDocument(SkinDocument(TSkinSpec()));
  TDAEController& controller = OnlyController(*model);
  TDAESkin& skin = *controller.DAESkin();
  TDAEVisualNode* armature = model->FindVisualNode("a");
  ASSERT_NE(armature, nullptr);

  // Without an armature node there is nothing to map: the call is accepted and leaves both fields
  // empty.
  controller.LoadJoints(*model, nullptr);
  EXPECT_EQ(controller.FArmatureNode, nullptr);
  EXPECT_TRUE(controller.FJointNodes.empty());

  controller.LoadJoints(*model, armature);
  EXPECT_EQ(controller.FArmatureNode, armature);
  // The nodes stand in the order of FJointIds, so the same index leads to the id and to its node.
  EXPECT_EQ(controller.FJointNodes, (std::vector<TDAEVisualNode*>{armature, model->FindVisualNode("b")}));
  // Loading the nodes must not link the joints a second time; the document's load already did
  // that.
  EXPECT_EQ(skin.LinkedJoints().size(), 2u) << "joints linked already keep their reference";

  // The skin's own id names the armature node, whose joint is linked.
  skin.FJointIds = {skin.Id()};
  controller.LoadJoints(*model, armature);
  // The list is built anew by each successful call: of the two nodes from before, just the one
  // named now is left.
  EXPECT_EQ(controller.FJointNodes, std::vector<TDAEVisualNode*>{armature});

  const struct
  {
    std::string Ident;
    std::string Message;
  } cases[] = {
      {"ghost", "joint #1 with id=ghost not found"},
      {"m", "joint m|m not found in model"}, // a node, but no joint of it
  };
  for (const auto& c : cases)
  {
    // The bad id comes second, after one that resolves. The message counts from 0, hence "joint
    // #1" for it.
    skin.FJointIds = {"a", c.Ident};
    EXPECT_EQ(MessageOf([&] { controller.LoadJoints(*model, armature); }), c.Message);
  }
}

// The controller keeps the nodes unguarded, so they must go with it: nodes
// of another model, or a model that does not own the controller, are
// refused and the controller keeps what it had.
TEST(DAESkins, LoadJointsTakesTheNodesOfTheControllersOwnModelOnly)
{
  // Both models are read from the same document, so their nodes have equal ids. The refusal can
  // therefore not rest on names; it has to look at who owns the node and the controller.
  auto own = LoadDocument(SkinDocument(TSkinSpec()));
  auto other = LoadDocument(SkinDocument(TSkinSpec()));
  TDAEController& controller = OnlyController(*own);
  TDAEVisualNode* ownArmature = own->FindVisualNode("a");
  const struct
  {
    const char* Name;
    TDAEModel* Model;
    TDAEVisualNode* Armature;
  } cases[] = {
      {"another model's node", own.get(), other->FindVisualNode("a")},
      {"a model that does not own the controller", other.get(), other->FindVisualNode("a")},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf([&] { controller.LoadJoints(*c.Model, c.Armature); }),
              "controller c: joints are loaded from the nodes of its own model only");
    EXPECT_EQ(controller.FArmatureNode, nullptr);
    EXPECT_TRUE(controller.FJointNodes.empty());
  }
  // The other model is destroyed before the last call. That call works on the controller's own
  // nodes and would stumble over anything the refused calls had kept.
  other.reset();
  controller.LoadJoints(*own, ownArmature);
  EXPECT_EQ(controller.FArmatureNode, ownArmature);
}

// A skinned mesh removed between loads, and a new one made at once: the
// allocator may hand it the removed mesh's address (the plain build's
// does), and it still takes its bind shape.
TEST(DAESkins, ANewTargetAtARemovedTargetsAddressTakesItsBindShape)
{
  TSkinSpec spec;
  // A shift of 2 along Y, which makes it visible on the mesh whether the bind shape was applied.
  spec.BindShape = "1 0 0 0 0 1 0 2 0 0 1 0 0 0 0 1";
  auto model = LoadDocument(SkinDocument(spec));
  // The removed mesh had already taken its bind shape in the first load, so a note of that kept by
  // address would now wrongly fit the new mesh.
  model->RemoveChild(model->FindGeometryMesh("g", true));
  auto fresh = std::make_unique<TDAEMesh>(model.get());
  // The same id as before, so the skin's source "#g" leads to the new mesh.
  fresh->SetId("g");
  // Taken before the move, after which fresh is null and the model owns the mesh.
  TDAEMesh* target = fresh.get();
  model->AddMesh(std::move(fresh));
  // The same skin, now over the new mesh.
  std::string second = SkinDocument(spec);
  // The geometry is cut out of the second document, so the load brings no mesh of its own and has
  // to bind the one added above.
  second.erase(second.find(kTriangle), std::string_view(kTriangle).size());
  TBytesStream stream(TBytes(second.begin(), second.end()));
  model->LoadFromStream(stream, "x/second.dae", AllOptions("x/second.dae"));
  // The new mesh was given no transformation, so the 2 comes from the bind shape. Had the model
  // taken the mesh for one already treated, the shift would be missing.
  EXPECT_EQ(target->Transform().m42, 2);
}
