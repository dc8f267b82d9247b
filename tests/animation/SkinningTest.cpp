// Joints, armature and linear blend skinning on a two-joint strip: joint A
// at the origin, its child B at (1, 0, 0), and five vertices skinned to
// them, driven by a "TransformMatrix" track of B on skeleton ticks.
#include "lib/animation/Karvona.Animation.Registration.h"
#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Armature.h"
#include "lib/animation/Karvona.Joint.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "lib/scene/Karvona.Mesh.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Log.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
// A quarter turn about Z in the row-vector convention: (1, 0, 0) → (0, 1, 0).
TMatrix3D QuarterTurnZ()
{
  return {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void ExpectNear(const TPoint3D& actual, const TPoint3D& expected, const char* what)
{
  EXPECT_NEAR(actual.X, expected.X, 1e-5) << what;
  EXPECT_NEAR(actual.Y, expected.Y, 1e-5) << what;
  EXPECT_NEAR(actual.Z, expected.Z, 1e-5) << what;
}

class StripTest : public ::testing::Test
{
protected:
  static inline const std::vector<TPoint3D> Bind = {{0.5f, 0, 0}, {2, 0, 0}, {1.5f, 0, 0}, {1, 0.2f, 0}, {2, 0.5f, 0}};

  void SetUp() override
  {
    RegisterAnimationClasses();
    auto armature = std::make_unique<TArmatureDef>(&FModelDef);
    FArmatureDef = armature.get();
    auto root = std::make_unique<TJointDef>(FArmatureDef);
    root->SetId("A");
    FA = root.get();
    FArmatureDef->SetRoot(std::move(root));
    auto child = std::make_unique<TJointDef>(FArmatureDef);
    child->SetId("B");
    child->SetParent(FA);
    child->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    FB = FA->AddJoint(std::move(child));
    FModelDef.AddArmature(armature.release());

    FMeshDef = std::make_shared<TMeshDef>();
    FMeshDef->SetId("strip");
    FillMesh(*FMeshDef, Bind, {0, 1, 2, 2, 3, 4});
    auto* ctrl = new TControllerDef(FMeshDef.get());
    FModelDef.AddController(ctrl);
    FController = ctrl;
    ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
    TSkinDef* skin = ctrl->Skin();
    skin->AddSkeleton(FA);
    Link(FA, {0, 3}, {1, 0.3f});
    Link(FB, {1, 2, 3, 4}, {1, 1, 0.5f, 0.5f});
    FArmatureDef->AddController(ctrl);
  }

  TJointRefDef* Link(TJointDef* joint, std::vector<int32_t> indices, std::vector<float> weights)
  {
    TJointRefDef* ref = FController->Skin()->LinkJoint(joint);
    ref->Indices = std::move(indices);
    ref->Weights = std::move(weights);
    return ref;
  }

  // The model M under the root, the strip mesh in it and the armature.
  void Build()
  {
    FModel = new TKarvonaMesh(&FRoot);
    FModel->SetName("M");
    FModel->SetParent(&FRoot);
    FStrip = new TKarvonaMesh(FModel);
    FStrip->SetParent(FModel);
    FStrip->LoadFromOwnedDefinition(FMeshDef);
    FArmature = new TKarvonaArmature(FModel);
    FArmature->SetParent(FModel);
    FArmature->LoadFromDefinition(FArmatureDef);
  }

  // An animation "walk" of 1 s with B's track: bind, quarter turn, again.
  TKarvonaAnimation* AddWalk()
  {
    auto def = std::make_unique<TAnimationDef>(&FModelDef);
    def->SetId("walk");
    auto stage = std::make_unique<TAnimationStageDef>(def.get());
    stage->SetId("s1");
    stage->SetReference(FB);
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    track->SetId("B-track");
    track->SetDuration(1);
    const TMatrix3D bind = FB->Transform();
    const TMatrix3D turned = QuarterTurnZ() * bind;
    track->AddKey(0, bind, TInterpolationType::Linear);
    track->AddKey(0.5f, turned, TInterpolationType::Linear);
    track->AddKey(1, turned, TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    def->AddStage(std::move(stage));
    FAnimDef = std::move(def);
    if (!FManager)
      FManager = new TKarvonaAnimationManager(FModel);
    TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(FManager);
    animation->SetParent(FModel);
    animation->LoadFromAnimationDef(FAnimDef.get());
    FManager->AddAnimation(animation->Id(), animation);
    return animation;
  }

  // The skeleton processes time t, then the armature skins.
  void PoseAt(TKarvonaAnimation& animation, float t)
  {
    animation.Skeleton()->SetCurrentTime(t);
    animation.Skeleton()->ProcessAnimation();
    FArmature->AnimateSkin(nullptr);
  }

  TPoint3D Vertex(int i) const { return FStrip->GetMeshData()->VertexBuffer().Vertices(i); }

  TModelDef FModelDef;
  TArmatureDef* FArmatureDef = nullptr;
  TJointDef* FA = nullptr;
  TJointDef* FB = nullptr;
  std::shared_ptr<TMeshDef> FMeshDef;
  TControllerDef* FController = nullptr;
  std::unique_ptr<TAnimationDef> FAnimDef;
  TRootObject FRoot{nullptr};
  TKarvonaMesh* FModel = nullptr;
  TKarvonaMesh* FStrip = nullptr;
  TKarvonaArmature* FArmature = nullptr;
  TKarvonaAnimationManager* FManager = nullptr;
};
} // namespace

TEST_F(StripTest, SkeletonTicksDeformTheStrip)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  ASSERT_EQ(walk->Skeleton()->Interpolators().size(), 1u);
  walk->Start();
  ASSERT_TRUE(walk->IsRunning());

  PoseAt(*walk, 0);
  // (2, 0.5, 0) has B = 0.5 alone: the bind pose never moves a vertex.
  for (int i = 0; i < 5; ++i)
    ExpectNear(Vertex(i), Bind[static_cast<size_t>(i)], "bind pose");

  PoseAt(*walk, 0.5f);
  ExpectNear(Vertex(0), {0.5f, 0, 0}, "A only");
  ExpectNear(Vertex(1), {1, 1, 0}, "(2, 0, 0)");
  ExpectNear(Vertex(2), {1, 0.5f, 0}, "(1.5, 0, 0)");
  ExpectNear(Vertex(3), {0.875f, 0.075f, 0}, "A 0.3, B 0.5");
  ExpectNear(Vertex(4), {0.5f, 1, 0}, "B 0.5 alone");

  PoseAt(*walk, 0.25f);
  TKarvonaJoint* b = FArmature->FindJoint(FB);
  ASSERT_NE(b, nullptr);
  const TMatrix3D bind = FB->Transform(), turned = QuarterTurnZ() * bind;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(b->TransformMatrix().M[r][c], (bind.M[r][c] + turned.M[r][c]) / 2, 1e-6);
  ExpectNear(Vertex(1), {1.5f, 0.5f, 0}, "mean matrix");
}

TEST_F(StripTest, BindShapeMovesTheBindPoseWithStoredInverseBindMatrices)
{
  // Stored inverse bind matrices that differ from the bind transforms'
  // inverse would show if they were dropped: here they equal them, and the
  // bind shape alone must move every vertex.
  FController->Skin()->SetBindShapeMatrix(TMatrix3D::CreateTranslation({0, 1, 0}));
  FController->GetJointRef(FA)->SetInvBindMatrix(TMatrix3D::Identity());
  FController->GetJointRef(FB)->SetInvBindMatrix(TMatrix3D::CreateTranslation({-1, 0, 0}));
  Build();
  FArmature->AnimateSkin(nullptr);
  for (int i = 0; i < 5; ++i)
  {
    const TPoint3D p = Bind[static_cast<size_t>(i)];
    ExpectNear(Vertex(i), {p.X, p.Y + 1, p.Z}, "bind shape");
  }
  TKarvonaJoint* b = FArmature->FindJoint(FB);
  EXPECT_NEAR(b->GetInverseBindTransform(FController).m41, -1, 1e-6);
}

TEST_F(StripTest, ControllerIndexAndVertexIndexErrors)
{
  Build();
  TKarvonaJoint joint(nullptr);
  TModelDef other;
  for (int i = 0; i < 17; ++i)
    other.AddController(new TControllerDef());
  const TControllerDef* sixteenth = (*other.Controllers())[16].get();
  EXPECT_EQ(sixteenth->Index(), 16);
  const TMatrix3D identity = TMatrix3D::Identity();
  const TMatrix3D offset = joint.GetCurrentOffsetMatrix(sixteenth);
  EXPECT_EQ(std::memcmp(&identity, &offset, sizeof(TMatrix3D)), 0);
  EXPECT_EQ(MessageOf([&] { joint.PrepareSkinAnimationStep(sixteenth); }),
            "invalid controller index to set CurrentOffsetMatrix in HAnim joint - max. 16 controllers allowed");

  TVertexJointsList list(FController, 5);
  Link(FA, {5}, {1});
  TKarvonaJoint* a = FArmature->FindJoint(FA);
  EXPECT_EQ(MessageOf([&] { a->ApplyJointInfoToArmature(FController, &list, nullptr); }),
            "invalid index on TVertexJointsList (5 / 5");
}

TEST_F(StripTest, TargetLookup)
{
  FController->SetTarget(nullptr);
  auto missing = std::make_unique<TMeshDef>();
  missing->SetId("m9");
  FController->SetTarget(missing.get());
  EXPECT_EQ(MessageOf([&] { Build(); }), "failed to link target to armature - control `m9` not found");
  auto model = std::make_unique<TMeshDef>();
  model->SetId("M");
  FController->SetTarget(model.get());
  TLogCapture log;
  FArmature->LoadFromDefinition(FArmatureDef);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<WARNING> Armature controller using model instance \"M\" as target!"),
            lines.end());
  ASSERT_FALSE(FArmature->Meshes().empty());
  // The model draws nothing itself, so its sub-mesh is skinned.
  EXPECT_EQ(FArmature->Meshes().back(), FStrip);
}

TEST_F(StripTest, WhenSkinningRuns)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  // Not cacheable and stopped: no skinning.
  walk->Skeleton()->SetCurrentTime(0.5f);
  walk->Skeleton()->ProcessAnimation();
  FArmature->AnimateSkin(nullptr);
  ExpectNear(Vertex(1), Bind[1], "stopped");
  // Cacheable and ready: no skinning, also while running.
  FAnimDef->InitializeCaching(nullptr);
  FAnimDef->FinalizeCaching();
  TAnimationCaching caching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, nullptr);
  FAnimDef->Cache(caching);
  FAnimDef->FinalizeCaching();
  walk->Start();
  PoseAt(*walk, 0.5f);
  ExpectNear(Vertex(1), Bind[1], "cached and ready");
}
