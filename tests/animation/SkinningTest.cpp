// Joints, armature and linear blend skinning on the two-joint strip,
// driven by skeleton ticks.
#include "tests/animation/StripFixture.h"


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
  TScoped<TKarvonaJoint> joint(nullptr);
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
  {
    // Flags without a run: a caching object without driver records nothing
    // (a run without model would build a model of the definition).
    IAnimationCachingDriver* driver = SetAnimationCachingDriver(nullptr);
    TScoped<TAnimationCaching> caching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, nullptr);
    FAnimDef->Cache(caching);
    SetAnimationCachingDriver(driver);
  }
  FAnimDef->FinalizeCaching();
  walk->Start();
  PoseAt(*walk, 0.5f);
  ExpectNear(Vertex(1), Bind[1], "cached and ready");
}
