// Skins, joints, armatures and controllers: numbering and linking, weight
// normalisation and checks, vertex joint tables, weight maps and the JSON
// form inside a model.
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Log.h"
#include "tests/definitions/DefTestSupport.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// An armature with joints a (root) and b below it, a mesh of count
// vertices, and a controller of that mesh with an empty skin.
struct TSkinned
{
  // Members are destroyed in reverse order, so the controller and its skin go before the mesh and
  // the joints they point to.
  TArmatureDef Armature;
  // A and B are borrowed from the armature's joint tree and Skin from the controller; the rig
  // doesn't free them itself.
  TJointDef* A;
  TJointDef* B;
  TMeshDef Mesh;
  TControllerDef Controller{&Mesh};
  TSkinDef* Skin;

  explicit TSkinned(int count = 2)
  {
    auto root = std::make_unique<TJointDef>(&Armature);
    root->SetId("a");
    // Taken before the move below, which leaves root null.
    A = root.get();
    Armature.SetRoot(std::move(root));
    auto child = std::make_unique<TJointDef>(&Armature);
    child->SetId("b");
    child->SetParent(A);
    B = A->AddJoint(std::move(child));
    std::vector<TPoint3D> positions;
    // Vertex i lies at (i,0,0), so a position tells which vertex it came from.
    for (int i = 0; i < count; ++i)
      positions.push_back({static_cast<float>(i), 0, 0});
    // The triangle 0,0,0 refers to vertex 0 alone and so fits a mesh of a single vertex too.
    FillMesh(Mesh, positions, {0, 0, 0}, {TVertexFormat::Vertex, TVertexFormat::TexCoord0});
    Controller.SetSkin(std::make_unique<TSkinDef>(&Controller));
    Skin = Controller.Skin();
  }

  // The two lists run in parallel: weights[k] belongs to vertex indices[k]. LinkJoint returns the
  // existing reference for a joint already linked, so a second call for that joint replaces its
  // lists instead of adding to them.
  TJointRefDef* Link(TJointDef* joint, std::vector<int32_t> indices, std::vector<float> weights)
  {
    TJointRefDef* ref = Skin->LinkJoint(joint);
    ref->Indices = std::move(indices);
    ref->Weights = std::move(weights);
    return ref;
  }
};

// A model JSON with joints hip > knee > foot, mesh "body" of three vertices
// and controller c1 whose skin sk links hip and knee.
constexpr const char* SkinnedModel = R"({"Id": "M",
  "Children": [{"Type": "Karvona.DefTypes.TMeshDef", "Id": "body"}],
  "Armatures": [{"Id": "arm", "Root": {"Type": "Karvona.DefTypes.TJointDef", "Id": "hip", "Joints": [
    {"Type": "Karvona.DefTypes.TJointDef", "Id": "knee", "Transform": "1 0 0 0 0 1 0 0 0 0 1 0 0 -0.5 0 1",
     "Joints": [{"Type": "Karvona.DefTypes.TJointDef", "Id": "foot"}]}]}}],
  "Controllers": [{"Id": "c1", "Target": "body", "Skin": {"Id": "sk",
    "LinkedJoints": [{"Joint": "hip", "Weights": "0.25 1", "Indices": "0 1"},
                     {"Joint": "knee", "Weights": "0.75", "Indices": "0", "InvBindMatAvail": true,
                      "InvBindMatrix": "2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1"}],
    "Skeleton": "hip", "BindShapeMatrix": "1 0 0 0 0 1 0 0 0 0 1 0 3 0 0 1",
    "BindPoses": ["1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "1 0 0 0 0 1 0 0 0 0 1 0 0 0.5 0 1"]}}]})";
} // namespace

TEST(TArmatureDef, NumbersItsJointsAndIsNamedDefault)
{
  TArmatureDef armature;
  EXPECT_EQ(armature.Id(), "default");
  TJointDef first(&armature), second(&armature), third(&armature);
  // Joints are numbered from 1 in the order they are constructed on the armature; 0 is left for a
  // joint without one. Setting the humanoid index changes the same number.
  EXPECT_EQ(first.ArmatureIndex(), 1);
  EXPECT_EQ(third.ArmatureIndex(), 3);
  EXPECT_EQ(third.Humanoid(), &armature);
  third.SetHumanoidIndex(9);
  EXPECT_EQ(third.ArmatureIndex(), 9);
  EXPECT_EQ(TJointDef().ArmatureIndex(), 0);
  EXPECT_EQ(TControllerDef().Index(), -1);
  // A reference made outside a skin has no place in a linked list, hence index -1, but it still
  // takes its id from the joint.
  const TJointRefDef ref(&first, nullptr, false);
  EXPECT_EQ(ref.LinkIndex(), -1);
  EXPECT_EQ(ref.Id(), first.Id());
}

TEST(TSkinDef, LinksAJointOnceAndJointsKeepTheirFirstChild)
{
  TSkinned rig;
  TJointRefDef* first = rig.Skin->LinkJoint(rig.A);
  // Linking the same joint again returns the first reference, so b gets index 1 and the list stays
  // at two.
  EXPECT_EQ(rig.Skin->LinkJoint(rig.A), first);
  EXPECT_EQ(rig.Skin->LinkJoint(rig.B)->LinkIndex(), 1);
  EXPECT_EQ(rig.Skin->LinkedJoints().size(), 2u);
  EXPECT_EQ(first->Controller(), &rig.Controller);
  EXPECT_EQ(first->Target(), &rig.Mesh);
  EXPECT_EQ(rig.Skin->GetJointIndex("b"), 1);
  // The lookup is case-sensitive, and -1 means not found.
  EXPECT_EQ(rig.Skin->GetJointIndex("B"), -1);
  EXPECT_EQ(rig.Skin->LinkedJointsToString(), "a, b");

  auto twin = std::make_unique<TJointDef>(&rig.Armature);
  twin->SetId("b");
  // The parent already has a child b, so the new joint is refused with null, and looking up the id
  // still finds the first one.
  EXPECT_EQ(rig.A->AddJoint(std::move(twin)), nullptr);
  EXPECT_EQ(rig.A->JointsCount(), 1);
  EXPECT_EQ(rig.Armature.FindJointById("b"), rig.B);
}

TEST(TSkinDef, NormalizesEachVertexsWeights)
{
  TSkinned rig;
  rig.Skin->AddSkeleton(rig.A);
  TJointRefDef* a = rig.Link(rig.A, {0, 1}, {0.2f, 0.5f});
  TJointRefDef* b = rig.Link(rig.B, {0, 1}, {0.6f, 0.5f});
  // Vertex 0 has weights 0.2 and 0.6, a sum of 0.8, which scale to 0.25 and 0.75. Vertex 1 already
  // sums to 1 and must stay exactly as it was, hence the exact comparison.
  rig.Skin->NormalizeJointVertexWeights(0);
  EXPECT_FLOAT_EQ(a->Weights[0], 0.25f);
  EXPECT_FLOAT_EQ(b->Weights[0], 0.75f);
  EXPECT_EQ(a->Weights[1], 0.5f);
  EXPECT_EQ(b->Weights[1], 0.5f);
  EXPECT_EQ(rig.Skin->CheckMeshVerticesToBeAttachedCorrectly(0), 0);
}

// Without a target the check returns 0 and with a target that isn't a mesh 4. For a mesh, a
// missing skeleton gives 5, no linked joints 6 and a vertex whose weights don't add up to 1 gives
// 2.
TEST(TSkinDef, CheckCodes)
{
  enum class TTarget { None, Node, Mesh };
  // Declared outside the loop so that it outlives the rigs whose controllers point to it.
  TTransformDef node;
  const struct
  {
    TTarget Target;
    bool Skeleton;
    bool Linked;
    float Weight;
    int32_t Code;
  } cases[] = {{TTarget::None, true, true, 1, 0},  {TTarget::Node, true, true, 1, 4},
               {TTarget::Mesh, false, true, 1, 5}, {TTarget::Mesh, true, false, 1, 6},
               {TTarget::Mesh, true, true, 0.5f, 2}, {TTarget::Mesh, true, true, 1, 0}};
  for (const auto& c : cases)
  {
    // One vertex and at most one link, so the weight in the row is the vertex's whole sum; 0.5
    // misses 1 by far more than the tolerance of 1e-4.
    TSkinned rig(1);
    if (c.Target != TTarget::Mesh)
      rig.Controller.SetTarget(c.Target == TTarget::Node ? &node : nullptr);
    if (c.Skeleton)
      rig.Skin->AddSkeleton(rig.A);
    if (c.Linked)
      rig.Link(rig.A, {0}, {c.Weight});
    // Has to exist before the check runs, because code 2 also logs the vertex at fault.
    TLogCapture log;
    EXPECT_EQ(rig.Skin->CheckMeshVerticesToBeAttachedCorrectly(1e-4f), c.Code) << c.Code;
    if (c.Code == 2)
    {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{"vertex #0 - invalid weight = 0.50 (error = 2)"});
    }
  }
}

TEST(TSkinDef, VertexJointsFollowTheVertexIndexMap)
{
  TSkinned rig(22);
  rig.Mesh.VertexIndexMap().AddIndex(7, 20);
  rig.Mesh.VertexIndexMap().AddIndex(7, 21);
  rig.Mesh.VertexIndexMap().AddIndex(8, 99); // beyond the vertices
  // With a map present, an index is a key into it and not a vertex number. Key 7 leads to vertices
  // 20 and 21, key 8 to 99, which is beyond the list, while 3 and -1 have no entry. Just 20 and 21
  // end up with a joint, and nothing raises.
  rig.Link(rig.A, {7, 8, 3, -1}, {0.5f, 0.5f, 0.5f, 0.5f});
  // Generating gives one entry per vertex with its position; the joints and weights are filled in
  // by ApplyVertexJointsRelation, so the order of the two calls matters.
  std::unique_ptr<TVertexJointsList> list = rig.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
  ASSERT_EQ(list->Count(), 22);
  EXPECT_EQ(list->Controller(), &rig.Controller);
  EXPECT_TRUE(PointsNear(list->GetItem(21).Position, {21, 0, 0}));
  rig.Skin->ApplyVertexJointsRelation(list.get());
  for (int vertex = 0; vertex < 22; ++vertex)
    EXPECT_EQ(list->GetItem(vertex).JointsCount, vertex == 20 || vertex == 21 ? 1 : 0) << vertex;
  EXPECT_EQ(list->GetItem(20).JointsArray[0], rig.A);
  EXPECT_EQ(list->GetItem(21).WeightsArray[0], 0.5f);
}

TEST(TSkinDef, VertexIndicesOutsideTheListRaise)
{
  // These meshes have no index map, so the indices address the list directly. With five vertices
  // the valid range is 0 to 4, and the two values lie just outside either end.
  for (int32_t index : {-1, 5})
  {
    TSkinned rig(5);
    rig.Link(rig.A, {index}, {1});
    std::unique_ptr<TVertexJointsList> list = rig.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
    EXPECT_EQ(MessageOf([&] { rig.Skin->ApplyVertexJointsRelation(list.get()); }),
              "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (0 / 5")
      << index;
  }
  TSkinned noTarget;
  // Generating needs the target's vertices, so a null target raises. The skin has no id, which
  // leaves the name in the message empty.
  noTarget.Controller.SetTarget(nullptr);
  EXPECT_EQ(MessageOf([&] { noTarget.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr); }),
            "missing target definition in skin ``");
}

TEST(TSkinDef, BindPosesShorterThanTheLinkedJoints)
{
  TSkinned rig;
  rig.Link(rig.A, {}, {});
  TJointRefDef* b = rig.Link(rig.B, {}, {});
  // One pose for two linked joints: applying them serves a, while b is logged and left without an
  // inverse bind matrix instead of raising.
  rig.Skin->SetBindPosesArrayLength(1);
  rig.Skin->BindPoses()[0] = TMatrix3D::CreateScaling({2, 2, 2});
  TLogCapture log;
  rig.Skin->ApplyBindPoses();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to apply bind pose - joint b in linked list not found"});
  EXPECT_FALSE(b->IsInvBindMatrixAvailable());
  EXPECT_TRUE(rig.Skin->LinkedJoints()[0]->IsInvBindMatrixAvailable());

  std::vector<TMatrix3D> transforms(2);
  // The output has room for both joints here, so it is the missing second pose that raises.
  EXPECT_THROW(rig.Skin->GetSkeletonJointTransformations(transforms, TMatrix3D::Identity()),
               EArgumentOutOfRangeException);
  // The argument is the number of poses to add, not the new length: the array grows from one to
  // two, which makes index 1 valid.
  rig.Skin->AdjustBindPosesArrayLength(1);
  rig.Skin->BindPoses()[1] = TMatrix3D::Identity();
  // Now the poses suffice and the output array is too short, which raises the same exception type.
  std::vector<TMatrix3D> tooShort(1);
  EXPECT_THROW(rig.Skin->GetSkeletonJointTransformations(tooShort, TMatrix3D::Identity()),
               EArgumentOutOfRangeException);
  rig.A->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
  rig.Skin->GetSkeletonJointTransformations(transforms, TMatrix3D::CreateTranslation({0, 3, 0}));
  // The result is the matrix passed in, times the joint's transform, times the inverse bind
  // matrix; the pose scales by 2, so its inverse scales by 0.5.
  EXPECT_TRUE(MatricesNear(transforms[0], TMatrix3D::CreateTranslation({0, 3, 0}) *
                                            TMatrix3D::CreateTranslation({1, 0, 0}) *
                                            TMatrix3D::CreateScaling({0.5f, 0.5f, 0.5f})));
}

TEST(TSkinDef, SavesWeightMapsInsideTheFolder)
{
  TSkinned rig(3);
  // Weights are drawn at texture coordinates, so vertex 1 lands in the middle of a map.
  rig.Mesh.GetVertexSource()->SetTexCoord0(1, {0.5f, 0.5f});
  // Vertex 1 is listed twice and both weights count. Index 7 is beyond the three vertices and is
  // left out of the drawing.
  rig.Link(rig.A, {1, 1, 7}, {1.0f, 0.5f, 1.0f});
  auto escaping = std::make_unique<TJointDef>(&rig.Armature);
  // As a file name this id would climb out of the folder. Its six dots and slashes become
  // underscores, giving ______x.jpg.
  escaping->SetId("../../x");
  rig.Link(rig.A->AddJoint(std::move(escaping)), {0}, {0.5f});

  TTempFolder folder;
  // A size of 64 is asked for, yet the saved maps measure 256 by 256.
  rig.Skin->SaveJointWeightMaps(folder.Path(), 64);
  for (const char* name : {"a.jpg", "______x.jpg"})
  {
    ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
    TBitmap bitmap;
    bitmap.LoadFromFile(folder / name);
    EXPECT_EQ(bitmap.Width(), 256);
    EXPECT_EQ(bitmap.Height(), 256);
  }
  // Counts the folder's entries, so an extra file would fail the test as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);

  // Red grows by each weight, wrapping past 255; entry 7 lies outside.
  TBitmap map(16, 16);
  // On 16 by 16 pixels the coordinate 0.5 falls on pixel 8. A weight of 1.0 adds 255 and 0.5 adds
  // 127, and 382 wraps to 126, or 7E.
  rig.Skin->DrawJointWeights(rig.Skin->LinkedJoints()[0].get(), &map);
  TBitmapData data;
  ASSERT_TRUE(map.Map(TMapAccess::Read, data));
  EXPECT_EQ(data.GetPixel(8, 8), 0xFF7E0000u); // (255 + 127) mod 256
  EXPECT_EQ(data.GetPixel(0, 0), 0xFF000000u);
  map.Unmap(data);
}

// The game's bitmap tells its clear to its change handler, which may free
// it: the drawing stops there.
TEST(TSkinDef, AWeightMapWhoseBitmapsHandlerFreesItIsNotDrawn)
{
  TSkinned rig(3);
  rig.Link(rig.A, {1}, {1.0f});
  // A plain new without an owner, because the handler deletes the bitmap itself; a smart pointer
  // would free it a second time.
  auto* map = new TBitmap(16, 16);
  const TGuarded<TBitmap> watch(map);
  int changes = 0;
  map->OnChange = [&](TBitmap& changed) {
    // Counted before the delete: the bitmap holds this handler, so the captures may be gone with
    // it afterwards.
    ++changes;
    delete &changed;
  };
  rig.Skin->DrawJointWeights(rig.Skin->LinkedJoints()[0].get(), map);
  // A null watch shows that the bitmap was freed, and a single change that the drawing stopped
  // after the clear.
  EXPECT_EQ(watch.Get(), nullptr);
  EXPECT_EQ(changes, 1);
}

TEST(TSkinDef, ReadsSkeletonsAndBindPosesFromTheModel)
{
  TModelDef model;
  std::string json = SkinnedModel;
  // 17 is the length of the text being replaced. Three values now name skeletons, and two
  // references come out, both to knee: a repeated joint is kept twice and the number adds none.
  json.replace(json.find(R"("Skeleton": "hip")"), 17, R"("Skeleton": "knee", "Skeletons": ["knee", 4])");
  model.FromJSON(*ParseObject(json));
  TControllerDef* controller = model.FindControllerById("c1", true);
  TSkinDef* skin = controller->Skin();
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->Controller(), controller);
  ASSERT_EQ(skin->Skeletons().size(), 2u);
  for (const TJointRefDef* ref : skin->Skeletons())
  {
    EXPECT_TRUE(ref->IsStandalone());
    EXPECT_EQ(ref->Joint(), model.FindJointById("knee"));
  }
  EXPECT_TRUE(skin->LinkedJoints()[1]->IsSkeletonRoot(skin));
  EXPECT_FALSE(skin->LinkedJoints()[0]->IsSkeletonRoot(skin));
  EXPECT_EQ(skin->BindPoses().size(), 2u);
  // Matrices are written row by row with the translation in the last row, so the final 3 0 0 1
  // means a shift of 3 along X.
  EXPECT_TRUE(MatricesNear(skin->BindShapeMatrix(), TMatrix3D::CreateTranslation({3, 0, 0})));
  EXPECT_EQ(skin->LinkedJoints()[1]->LinkIndex(), 1);
  EXPECT_TRUE(MatricesNear(skin->LinkedJoints()[1]->InvBindMatrix(), TMatrix3D::CreateScaling({2, 2, 2})));
  EXPECT_EQ(model.FindArmatureById("arm")->Controllers(), std::vector<TControllerDef*>{controller});
  EXPECT_EQ(model.FindJointById("foot")->Parent(), model.FindJointById("knee"));
  // Numbers follow the reading order: hip 1, knee 2, foot 3.
  EXPECT_EQ(model.FindJointById("foot")->ArmatureIndex(), 3);
  // Hip and foot have no transform of their own in the JSON, so foot's global one is knee's shift
  // of -0.5 along Y.
  EXPECT_TRUE(MatricesNear(model.FindJointById("foot")->EvaluateGlobalTransformation(),
                           TMatrix3D::CreateTranslation({0, -0.5f, 0})));
}

TEST(TSkinDef, WrittenRigReadsBackToTheSameText)
{
  // Cuts the text down to the armatures and controllers, so a difference elsewhere in the model
  // doesn't fail this test. json owns the values and has to live until both strings are made.
  const auto rigText = [](const TModelDef& model) {
    const std::unique_ptr<TJSONObject> json = model.ToJSON();
    return json->GetValue("Armatures")->ToJSON() + json->GetValue("Controllers")->ToJSON();
  };
  TModelDef model;
  model.FromJSON(*ParseObject(SkinnedModel));
  const std::string first = rigText(model);
  TModelDef again;
  again.FromJSON(*model.ToJSON());
  EXPECT_EQ(rigText(again), first);
  // The input names one Skeleton and the output writes a Skeletons list, and weights gain seven
  // decimals. That is why the second text is compared with the first one and not with the input.
  EXPECT_NE(first.find(R"("Skeletons":["hip"])"), std::string::npos);
  EXPECT_NE(first.find(R"("Weights":"0.2500000 1.0000000","Indices":"0 1")"), std::string::npos);
}

TEST(TSkinDef, ReadingErrorsNameTheSkin)
{
  // Each row swaps one piece of the model text and expects the full message. A Joint of null
  // counts as an invalid value, just as a number does, and not as a missing joint.
  const struct
  {
    const char* From;
    const char* To;
    const char* Message;
  } cases[] = {
    {R"("Joint": "knee")", R"("Joint": "j9")", "failed to load skin definition sk - joint j9 not found in model"},
    {R"("Skeleton": "hip")", R"("Skeleton": "j9")",
     "failed to load skin definition sk - skeleton joint j9 not found in model"},
    {R"("Joint": "knee")", R"("Joint": 5)", "failed to load skin definition sk - invalid json value for \"Joint\""},
    {R"("Joint": "knee")", R"("Joint": null)", "failed to load skin definition sk - invalid json value for \"Joint\""},
  };
  for (const auto& c : cases)
  {
    std::string json = SkinnedModel;
    json.replace(json.find(c.From), std::string_view(c.From).size(), c.To);
    TModelDef model;
    EXPECT_EQ(MessageOf([&] { model.FromJSON(*ParseObject(json)); }), c.Message) << c.To;
  }
  TSkinDef skin;
  skin.SetId("sk");
  // No model is passed, so a well-formed joint name can't be looked up. The bare number in the
  // next check is rejected for its type before a model is asked for.
  EXPECT_EQ(MessageOf([&] { skin.FromJSON(nullptr, *ParseObject(R"({"LinkedJoints": [{"Joint": "a"}]})")); }),
            "failed to load skin definition sk - model not assigned in controller-mesh");
  EXPECT_EQ(MessageOf([&] { skin.FromJSON(nullptr, *ParseObject(R"({"LinkedJoints": [1]})")); }),
            "failed to load skin definition sk - invalid json value");
  // Neither failed read leaves a half-built link behind.
  EXPECT_TRUE(skin.LinkedJoints().empty());
  EXPECT_EQ(MessageOf([&] {
              TMatrix3D m;
              skin.CalculateInverseBindTransformMatrix(m);
            }),
            "TODO: not working yet!");
}
