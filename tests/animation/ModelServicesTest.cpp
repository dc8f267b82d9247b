// The animation layer seen through the model component: the services build
// the manager, armatures and animations of a model, copies of a model run
// their own animations on their own joints, animations come in through the
// loader registry, and a caching run without a model builds its own.
#include "tests/animation/StripFixture.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/FreeWays.h"

#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Segment.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/MemoryStream.h"

#include <memory>

namespace
{
// A base listed first, so the fake buffers outlive every cached frame.
struct TWithFakeBuffers
{
  TFakeMeshBuffers FBuffers;
};

// The two-joint strip as a whole model definition "M": the strip mesh as
// its child, the armature with its controller and the animation "walk"
// (B's quarter turn about Z at 0.5 s).
class ModelServicesTest : public TWithFakeBuffers, public ::testing::Test
{
protected:
  static inline const std::vector<TPoint3D> Bind = {{0.5f, 0, 0}, {2, 0, 0}, {1.5f, 0, 0}, {1, 0.2f, 0}, {2, 0.5f, 0}};

  void SetUp() override
  {
    RegisterAnimationClasses();
    FDef = std::make_shared<TModelDef>();
    FDef->SetId("M");
    auto armature = std::make_unique<TArmatureDef>(FDef.get());
    TArmatureDef* armatureDef = armature.get();
    auto root = std::make_unique<TJointDef>(armatureDef);
    root->SetId("A");
    FA = root.get();
    armatureDef->SetRoot(std::move(root));
    auto child = std::make_unique<TJointDef>(armatureDef);
    child->SetId("B");
    child->SetParent(FA);
    child->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    FB = FA->AddJoint(std::move(child));
    FDef->AddArmature(armature.release());

    auto mesh = std::make_unique<TMeshDef>(FDef.get());
    mesh->SetId("strip");
    FillMesh(*mesh, Bind, {0, 1, 2, 2, 3, 4});
    FStripDef = mesh.get();
    FDef->AddChild(std::move(mesh));
    auto* ctrl = new TControllerDef(FStripDef);
    FDef->AddController(ctrl);
    ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
    ctrl->Skin()->AddSkeleton(FA);
    const auto link = [ctrl](TJointDef* joint, std::vector<int32_t> indices, std::vector<float> weights) {
      TJointRefDef* ref = ctrl->Skin()->LinkJoint(joint);
      ref->Indices = std::move(indices);
      ref->Weights = std::move(weights);
    };
    link(FA, {0, 3}, {1, 0.3f});
    link(FB, {1, 2, 3, 4}, {1, 1, 0.5f, 0.5f});
    armatureDef->AddController(ctrl);
    FWalk = AddTrackDef("walk", QuarterTurnZ());
  }

  // An animation definition of the model: B's track from its bind matrix to
  // turn × bind at 0.5 s, held to 1 s.
  TAnimationDef* AddTrackDef(const std::string& id, const TMatrix3D& turn)
  {
    auto def = std::make_unique<TAnimationDef>(FDef.get());
    def->SetId(id);
    auto stage = std::make_unique<TAnimationStageDef>(def.get());
    stage->SetId(id + "-stage");
    stage->SetReference(FB);
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    track->SetId(id + "-track");
    track->SetDuration(1);
    const TMatrix3D bind = FB->Transform();
    track->AddKey(0, bind, TInterpolationType::Linear);
    track->AddKey(0.5f, turn * bind, TInterpolationType::Linear);
    track->AddKey(1, turn * bind, TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    def->AddStage(std::move(stage));
    TAnimationDef* raw = def.get();
    FDef->AddAnimation(def.release());
    return raw;
  }

  // A segment "<id>_Seg" of the model holding one triangle mesh, meshId.
  void AddSegment(const std::string& id, const std::string& meshId)
  {
    auto segment = std::make_unique<TSegmentDef>(FDef.get());
    segment->SetId(id + "_Seg");
    auto mesh = std::make_unique<TMeshDef>(segment.get());
    mesh->SetId(meshId);
    FillMesh(*mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    segment->AddChild(std::move(mesh));
    FDef->AddChild(std::move(segment));
  }

  TKarvonaModel* BuildModel()
  {
    // Segments build their meshes through the scene's node factory.
    RegisterMeshNodeFactory();
    auto* model = new TKarvonaModel(&FRoot);
    model->SetParent(&FRoot);
    model->LoadFromDefinition(FDef);
    return model;
  }

  static TKarvonaAnimationManager& ManagerOf(TKarvonaModel& model)
  {
    auto* manager = dynamic_cast<TKarvonaAnimationManager*>(model.AnimationManager());
    EXPECT_NE(manager, nullptr);
    return *manager;
  }

  static TKarvonaArmature& ArmatureOf(TKarvonaModel& model)
  {
    auto* armature = dynamic_cast<TKarvonaArmature*>(model.GetFirstArmature());
    EXPECT_NE(armature, nullptr);
    return *armature;
  }

  // The model's animation at time t, skinned into the strip's own buffer.
  static std::vector<TPoint3D> PoseAt(TKarvonaModel& model, const std::string& id, float t)
  {
    TKarvonaAnimation* animation = ManagerOf(model).GetAnimation(id);
    animation->Skeleton()->SetCurrentTime(t);
    animation->Skeleton()->ProcessAnimation();
    ArmatureOf(model).AnimateSkin(nullptr);
    return Positions(model);
  }

  static std::vector<TPoint3D> Positions(TKarvonaModel& model)
  {
    std::vector<TPoint3D> points;
    const TVertexBuffer& vertices = model.MeshAt(0)->GetMeshData()->VertexBuffer();
    for (int i = 0; i < vertices.Length(); ++i)
      points.push_back(vertices.Vertices(i));
    return points;
  }

  static void ExpectPositions(const std::vector<TPoint3D>& actual, const std::vector<TPoint3D>& expected,
                              const char* what)
  {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
      ExpectNear(actual[i], expected[i], what);
  }

  std::shared_ptr<TModelDef> FDef;
  TJointDef* FA = nullptr;
  TJointDef* FB = nullptr;
  TMeshDef* FStripDef = nullptr;
  TAnimationDef* FWalk = nullptr;
  TScoped<TRootObject> FRoot{nullptr};
};

// The strip after B's quarter turn (the central proof's 0.5 s pose).
const std::vector<TPoint3D> Turned = {{0.5f, 0, 0}, {1, 1, 0}, {1, 0.5f, 0}, {0.875f, 0.075f, 0}, {0.5f, 1, 0}};
} // namespace

TEST_F(ModelServicesTest, ServicesBuildTheAnimationLayerOfAModel)
{
  AddTrackDef("run", TMatrix3D::Identity());
  FDef->Properties().AddOrSetValue("CurrentAnimation", TValue(std::string("run")));
  TKarvonaModel* model = BuildModel();

  TKarvonaAnimationManager& manager = ManagerOf(*model);
  EXPECT_EQ(manager.Owner(), model);
  ASSERT_EQ(manager.Animations().Count(), 2);
  EXPECT_EQ(manager.GetFirstAnimation()->Id(), "walk");
  // "CurrentAnimation" plays its animation as the model is built.
  ASSERT_NE(manager.Current(), nullptr);
  EXPECT_EQ(manager.Current()->Id(), "run");
  EXPECT_TRUE(manager.Current()->IsRunning());
  EXPECT_EQ(manager.GetAnimation("walk")->Skeleton()->Parent(), model);

  TKarvonaArmature& armature = ArmatureOf(*model);
  EXPECT_EQ(armature.Parent(), model);
  ASSERT_EQ(armature.Skeletons().size(), 1u);
  EXPECT_EQ(armature.Skeletons()[0]->Def(), FA);
  EXPECT_EQ(armature.Meshes(), std::vector<TKarvonaMesh*>{model->MeshAt(0)});

  // The joint display goes to every joint of every armature.
  EXPECT_FALSE(model->ShowJoints());
  model->SetShowJoints(true);
  model->SetJointsColor(0xFF00FF00);
  EXPECT_TRUE(model->ShowJoints());
  EXPECT_TRUE(armature.FindJoint(FB)->ShowJoint());
  EXPECT_EQ(model->JointsColor(), 0xFF00FF00u);
  EXPECT_EQ(armature.FindJoint(FB)->JointRenderColor(), 0xFF00FF00u);

  ExpectPositions(PoseAt(*model, "walk", 0.5f), Turned, "walk at 0.5 s");

  // Clear keeps the manager, emptied, and drops the armature.
  model->Clear();
  EXPECT_EQ(model->AnimationManager(), &manager);
  EXPECT_EQ(manager.Animations().Count(), 0);
  EXPECT_EQ(model->GetFirstArmature(), nullptr);
}

TEST_F(ModelServicesTest, ACopyRunsItsOwnAnimationOnItsOwnJoints)
{
  TKarvonaModel* model = BuildModel();
  auto* holder = new TComponent(&FRoot);
  auto* copy = dynamic_cast<TKarvonaModel*>(model->Duplicate(holder, false));
  ASSERT_NE(copy, nullptr);
  // A copy starts without parent; animations play only under a root.
  EXPECT_EQ(copy->Parent(), nullptr);
  copy->SetParent(&FRoot);

  // Its own manager holds its own "walk", on the shared definition.
  TKarvonaAnimationManager& manager = ManagerOf(*copy);
  ASSERT_NE(&manager, &ManagerOf(*model));
  TKarvonaAnimation* walk = manager.GetAnimation("walk");
  TKarvonaAnimation* original = ManagerOf(*model).GetAnimation("walk");
  ASSERT_NE(walk, nullptr);
  EXPECT_NE(walk, original);
  EXPECT_EQ(manager.Animations().Count(), 1);
  EXPECT_EQ(manager.Current(), walk);
  EXPECT_EQ(walk->Def(), FWalk);
  EXPECT_EQ(walk->Manager(), &manager);
  EXPECT_EQ(walk->FrameCount(), original->FrameCount());
  EXPECT_EQ(walk->Skeleton()->Parent(), copy);
  EXPECT_EQ(walk->Skeleton()->Duration(), original->Skeleton()->Duration());
  EXPECT_TRUE(walk->Skeleton()->Loop());

  // Its armature lists its own root and mesh; its joints are its own.
  TKarvonaArmature& armature = ArmatureOf(*copy);
  ASSERT_NE(&armature, &ArmatureOf(*model));
  ASSERT_EQ(armature.Skeletons().size(), 1u);
  TKarvonaJoint* root = armature.Skeletons()[0];
  EXPECT_NE(root, ArmatureOf(*model).Skeletons()[0]);
  EXPECT_EQ(root->Def(), FA);
  TKarvonaJoint* b = armature.FindJoint(FB);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, ArmatureOf(*model).FindJoint(FB));
  EXPECT_EQ(root->Joints(), std::vector<TKarvonaJoint*>{b});
  EXPECT_EQ(armature.Meshes(), std::vector<TKarvonaMesh*>{copy->MeshAt(0)});
  ASSERT_NE(copy->MeshAt(0)->VertexJoints(), nullptr);
  EXPECT_NE(copy->MeshAt(0)->VertexJoints(), model->MeshAt(0)->VertexJoints());

  // Its key animation drives its own B with the source's keys.
  ASSERT_EQ(walk->Skeleton()->Interpolators().size(), 1u);
  auto* track = dynamic_cast<TTransformationKeyAnimation*>(walk->Skeleton()->Interpolators()[0]);
  ASSERT_NE(track, nullptr);
  EXPECT_NE(track, original->Skeleton()->Interpolators()[0]);
  EXPECT_EQ(track->Owner(), walk);
  EXPECT_EQ(track->Parent(), b);
  EXPECT_EQ(track->Elements().Count(), 1);
  EXPECT_TRUE(track->Elements().ContainsKey(b));
  EXPECT_EQ(track->Keys().size(), 3u);
  EXPECT_EQ(track->Def(), original->Skeleton()->Interpolators()[0]->Def());

  // Running the copy poses the copy alone.
  walk->Start();
  EXPECT_FALSE(original->IsRunning());
  ExpectPositions(PoseAt(*copy, "walk", 0.5f), Turned, "copy at 0.5 s");
  ExpectPositions(Positions(*model), Bind, "source untouched");
  ExpectPositions(PoseAt(*copy, "walk", 0), Bind, "copy back at 0 s");
}

TEST_F(ModelServicesTest, CopiesDrawTheSharedCachedFrames)
{
  TKarvonaModel* model = BuildModel();
  FDef->CacheAnimations({}, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition}, model);
  ASSERT_EQ(FWalk->BufferingState(), TAnimationBufferingState::Ready);
  auto* copy = dynamic_cast<TKarvonaModel*>(model->Duplicate(new TComponent(&FRoot), false));
  ASSERT_NE(copy, nullptr);
  copy->SetParent(&FRoot);

  TMeshBufferObject* frame = nullptr;
  // Stopped: nothing cached to draw.
  EXPECT_TRUE(copy->GetCurrentCachedFrame(FStripDef, frame));
  EXPECT_EQ(frame, nullptr);
  TKarvonaAnimation* walk = ManagerOf(*copy).Current();
  walk->Start();
  walk->Skeleton()->SetCurrentTime(30.0f / 59.0f);
  walk->Skeleton()->ProcessAnimation();
  EXPECT_TRUE(copy->GetCurrentCachedFrame(FStripDef, frame));
  EXPECT_EQ(frame, FWalk->Buffers()->Items(FStripDef)->Frames()[30].get());
  // Ready frames replace skinning: the copy's own buffer stays in the bind pose.
  ArmatureOf(*copy).AnimateSkin(nullptr);
  ExpectPositions(Positions(*copy), Bind, "not skinned");
}

// However the skinned mesh goes, its armature forgets it before it is
// destroyed: the next skinning reaches no freed mesh.
TEST_F(ModelServicesTest, ASkinnedMeshFreedAnyWayLeavesItsArmature)
{
  for (const TFreeWay& way : FreeWays<TKarvonaMesh>())
  {
    SCOPED_TRACE(way.Name);
    TKarvonaModel* model = BuildModel();
    TKarvonaArmature& armature = ArmatureOf(*model);
    ASSERT_EQ(armature.Meshes().size(), 1u);
    way.Free(armature.Meshes()[0]);
    EXPECT_TRUE(armature.Meshes().empty());
    ManagerOf(*model).GetAnimation("walk")->Skeleton()->ProcessAnimation();
    armature.AnimateSkin(nullptr);
    model->Free();
  }
}

TEST_F(ModelServicesTest, CachingWithoutAModelBuildsAndFreesItsOwn)
{
  // Live skinning of a model of the caller's, before anything is cached.
  TKarvonaModel* model = BuildModel();
  ManagerOf(*model).GetAnimation("walk")->Start();
  const std::vector<TPoint3D> live = PoseAt(*model, "walk", 30.0f / 59.0f);
  const int components = FRoot.ComponentCount();

  FDef->CacheAnimations({}, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition}, nullptr);

  EXPECT_EQ(FWalk->BufferingState(), TAnimationBufferingState::Ready);
  TAnimationBuffer* buffer = FWalk->Buffers()->Items(FStripDef).get();
  ASSERT_EQ(buffer->Frames().size(), 60u);
  std::unique_ptr<TMemoryStream> bytes = buffer->Frames()[30]->Decompress(TMeshBufferComponent::Vertex, 60);
  ASSERT_EQ(bytes->Size(), 60);
  std::vector<TPoint3D> frame30(5);
  std::memcpy(frame30.data(), bytes->Memory(), 60);
  ExpectPositions(frame30, live, "frame 30 of the temporary model");
  // The temporary model had no owner and is gone; the caller's is untouched.
  EXPECT_EQ(FRoot.ComponentCount(), components);
  EXPECT_EQ(model->Def(), FDef.get());
}

// The caching the model definition makes for itself tells of each run's
// end, a call out whose code may free the caching: the caching stops there
// and frees nothing twice. No game's handler can be set on that caching, so
// the call-out switch stands in.
TEST_F(ModelServicesTest, CachingThatItsEndFreesStopsThere)
{
  BuildModel();
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/animation/Karvona.Animation.Caching.cpp",
                                 "caching.OnEndAnimation, &def"),
                   1, "a");
  FDef->CacheAnimations({}, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition}, nullptr);
  callout::Off();
  EXPECT_EQ(FWalk->BufferingState(), TAnimationBufferingState::Ready);
}

// A run's end fires its animation's OnFinish, whose handler may add
// animations to the definition being walked: the walk takes the animations
// as they were, each once, and reads no storage the additions moved.
TEST_F(ModelServicesTest, CachingWalksTheAnimationsAsTheyWereWhenAHandlerAddsOne)
{
  TAnimationDef* run = AddTrackDef("run", TMatrix3D::Identity());
  TKarvonaModel* model = BuildModel();
  int added = 0;
  for (const char* id : {"walk", "run"})
    ManagerOf(*model).GetAnimation(id)->Skeleton()->OnFinish = [this, &added](TObject*) {
      for (int i = 0; i < 8; ++i)
        FDef->AddEmptyAnimation("added" + std::to_string(added++));
    };
  FDef->CacheAnimations({}, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition}, model);
  EXPECT_GT(added, 0);
  EXPECT_EQ(FWalk->BufferingState(), TAnimationBufferingState::Ready);
  EXPECT_EQ(run->BufferingState(), TAnimationBufferingState::Ready);
  EXPECT_EQ(FDef->FindAnimationById("added0")->BufferingState(), TAnimationBufferingState::None);
}

TEST_F(ModelServicesTest, SegmentsDissolveIntoTheirArmatureAndJoints)
{
  // An armature "rig" without controllers: root A, its children B and C.
  FDef = std::make_shared<TModelDef>();
  FDef->SetId("R");
  auto rig = std::make_unique<TArmatureDef>(FDef.get());
  rig->SetId("rig");
  auto rootDef = std::make_unique<TJointDef>(rig.get());
  rootDef->SetId("A");
  TJointDef* a = rootDef.get();
  rig->SetRoot(std::move(rootDef));
  TJointDef* children[2] = {};
  for (const char* id : {"B", "C"})
  {
    auto child = std::make_unique<TJointDef>(rig.get());
    child->SetId(id);
    child->SetParent(a);
    children[id[0] - 'B'] = a->AddJoint(std::move(child));
  }
  FDef->AddArmature(rig.release());
  AddSegment("rig", "RigMesh");
  AddSegment("A", "AMesh");
  AddSegment("B", "BMesh");
  AddSegment("Other", "OtherMesh");

  TKarvonaModel* model = BuildModel();
  TKarvonaArmature& armature = ArmatureOf(*model);
  for (const char* gone : {"rig_Seg", "A_Seg", "B_Seg"})
    EXPECT_EQ(model->FindControlByDeepSearch(gone), nullptr) << gone;
  const struct
  {
    const char* Mesh;
    TKarvonaTransform* Holder;
  } moved[] = {{"RigMesh", &armature}, {"AMesh", armature.FindJoint(a)}, {"BMesh", armature.FindJoint(children[0])}};
  for (const auto& m : moved)
  {
    auto* mesh = dynamic_cast<TKarvonaMesh*>(model->FindControlByDeepSearch(m.Mesh));
    ASSERT_NE(mesh, nullptr) << m.Mesh;
    ASSERT_NE(m.Holder, nullptr) << m.Mesh;
    EXPECT_EQ(mesh->Owner(), m.Holder) << m.Mesh;
    EXPECT_EQ(mesh->Parent(), m.Holder) << m.Mesh;
  }

  // A joint without a segment and a segment without a joint change nothing.
  EXPECT_TRUE(armature.FindJoint(children[1])->Children().empty());
  auto* other = dynamic_cast<TKarvonaSegment*>(model->FindControlByDeepSearch("Other_Seg"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Parent(), model);
  auto* otherMesh = dynamic_cast<TKarvonaMesh*>(model->FindControlByDeepSearch("OtherMesh"));
  ASSERT_NE(otherMesh, nullptr);
  EXPECT_EQ(otherMesh->Parent(), other);
}

TEST_F(ModelServicesTest, ASkinsRootKeepsItsSegmentAndAChildJointCarriesItsMesh)
{
  AddSegment("A", "AMesh");
  AddSegment("B", "BMesh");
  TKarvonaModel* model = BuildModel();

  // A is a root of the skin's skeleton list: its segment stays.
  auto* aSegment = dynamic_cast<TKarvonaSegment*>(model->FindControlByDeepSearch("A_Seg"));
  ASSERT_NE(aSegment, nullptr);
  auto* aMesh = dynamic_cast<TKarvonaMesh*>(model->FindControlByDeepSearch("AMesh"));
  ASSERT_NE(aMesh, nullptr);
  EXPECT_EQ(aMesh->Parent(), aSegment);

  EXPECT_EQ(model->FindControlByDeepSearch("B_Seg"), nullptr);
  TKarvonaJoint* b = ArmatureOf(*model).FindJoint(FB);
  auto* bMesh = dynamic_cast<TKarvonaMesh*>(model->FindControlByDeepSearch("BMesh"));
  ASSERT_NE(bMesh, nullptr);
  EXPECT_EQ(bMesh->Parent(), b);

  // The walk turns B (at (1, 0, 0)) a quarter about Z: the mesh's corner
  // (1, 0, 0) goes from (2, 0, 0) to (1, 1, 0), the skinned strip with it.
  ManagerOf(*model).GetAnimation("walk")->Start();
  ExpectPositions(PoseAt(*model, "walk", 0), Bind, "strip at 0 s");
  ExpectNear(bMesh->LocalToAbsolute({1, 0, 0}), {2, 0, 0}, "corner at 0 s");
  ExpectPositions(PoseAt(*model, "walk", 0.5f), Turned, "strip at 0.5 s");
  ExpectNear(bMesh->LocalToAbsolute({1, 0, 0}), {1, 1, 0}, "corner at 0.5 s");
}

namespace
{
// Loaders of a test extension that read no model; their animation is a new
// definition filed in the model, or none.
class TAnimationLoader : public TKarvonaLoader
{
public:
  enum class TMode
  {
    FileItself,
    ReadNothing,
  };
  explicit TAnimationLoader(TMode mode) : FMode(mode) {}

  std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream&, const TKarvonaLoadOptions&) override
  {
    throw Exception("no models here");
  }
  TAnimationDef* LoadAnimationDefFromStream(TModelDef* model, TStream&, const std::string& fileName) override
  {
    if (FMode == TMode::ReadNothing)
      return nullptr;
    auto def = std::make_unique<TAnimationDef>(model);
    def->SetId(fileName);
    model->AddAnimation(def.get());
    return def.release();
  }

private:
  TMode FMode;
};
} // namespace

TEST_F(ModelServicesTest, AnimationsTheLoaderFilesReachTheModel)
{
  TKarvonaLoader::RegisterLoader(".filed", std::make_unique<TAnimationLoader>(TAnimationLoader::TMode::FileItself));
  TKarvonaLoader::RegisterLoader(".nothing", std::make_unique<TAnimationLoader>(TAnimationLoader::TMode::ReadNothing));
  TKarvonaModel* model = BuildModel();
  TKarvonaAnimationManager& manager = ManagerOf(*model);
  const struct
  {
    const char* FileName;
    bool Added;
  } cases[] = {{"b.filed", true}, {"c.nothing", false}};
  for (const auto& c : cases)
  {
    const size_t before = FDef->Animations()->size();
    TMemoryStream stream;
    TComponent* added = model->AddAnimationFromStream(stream, c.FileName, {});
    EXPECT_EQ(FDef->Animations()->size(), before + (c.Added ? 1 : 0)) << c.FileName;
    if (!c.Added)
    {
      EXPECT_EQ(added, nullptr) << c.FileName;
      continue;
    }
    auto* animation = dynamic_cast<TKarvonaAnimation*>(added);
    ASSERT_NE(animation, nullptr) << c.FileName;
    EXPECT_EQ(animation->Def(), FDef->Animations()->back().get()) << c.FileName;
    EXPECT_EQ(manager.GetAnimation(c.FileName), animation) << c.FileName;
  }
}

// A frame cache hook frees a model that holds the only reference to its
// definition: the run ends there, on a definition kept for it.
TEST_F(ModelServicesTest, AFrameCacheHookMayFreeAModelHoldingItsOnlyDefinition)
{
  TKarvonaModel* model = BuildModel();
  TModelDef* def = FDef.get();
  TAnimationDef* walk = FWalk;
  FDef.reset();
  const TGuarded<TKarvonaModel> alive(model);
  TObjectPtr<TAnimationCaching> caching(new TAnimationCaching(def, {TAnimationCachingFlag::VertexPosition}, model));
  int frames = 0;
  caching->OnBeginFrame = [&](TAnimationDef*, TObject*, int32_t, int32_t) {
    if (frames++ == 3)
      model->Free();
  };
  walk->Cache(*caching);
  EXPECT_FALSE(alive);
  EXPECT_EQ(frames, 4);
  EXPECT_EQ(caching->Model(), nullptr);
  EXPECT_EQ(caching->Animation(), nullptr);
  EXPECT_EQ(walk->BufferingState(), TAnimationBufferingState::Ready);
}
