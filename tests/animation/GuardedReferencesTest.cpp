// Every guarded reference of the animation library (see
// tests/support/GuardedReferences.h): an animation's manager and skeleton,
// the manager's mesh and current animation, a key animation's property
// reached through a child found by name, a caching run's model and
// animation, and a model's animation manager.
#include "tests/animation/StripFixture.h"
#include "tests/support/GuardedReferences.h"

#include "lib/scene/Karvona.Model.h"
#include "platform/fmx/Animation.h"

#include <memory>
#include <vector>

namespace
{
using namespace GuardedReferences;

struct TWithFakeBuffers
{
  TFakeMeshBuffers FBuffers;
};

// Tells what its element's path resolves to.
class TProbeKeys : public TPoint3DKeyAnimation
{
public:
  using TPoint3DKeyAnimation::TPoint3DKeyAnimation;
  bool Resolves(TComponent* element)
  {
    TObject* instance = nullptr;
    const TMemberEntry* member = nullptr;
    return FindElementProperty(element, instance, member);
  }
};

class AnimationGuardedReferences : public TWithFakeBuffers, public StripTest
{
protected:
  void SetUp() override
  {
    StripTest::SetUp();
    TAnimationTimer::Instance().SetEnabled(true);
  }

  // A model mesh under owner, with its manager; animations come from Clip.
  TKarvonaMesh* Model(TComponent* owner)
  {
    auto* model = new TKarvonaMesh(owner);
    model->SetParent(&FRoot);
    new TKarvonaAnimationManager(model);
    return model;
  }
  static TKarvonaAnimationManager* ManagerOf(TKarvonaMesh* model) { return FindAnimationManager(model); }
  // An animation registered with manager, with B's track when the strip is
  // built (so it can be cached).
  TKarvonaAnimation* Clip(TKarvonaAnimationManager* manager, const std::string& id)
  {
    auto def = std::make_unique<TAnimationDef>(&FModelDef);
    def->SetId(id);
    TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(manager);
    animation->SetParent(manager->Mesh());
    animation->LoadFromAnimationDef(def.get());
    animation->Skeleton()->SetDuration(1);
    manager->AddAnimation(id, animation);
    FDefs.push_back(std::move(def));
    return animation;
  }
  static std::function<void()> Play(TKarvonaAnimation* animation)
  {
    return [animation] {
      animation->Start();
      TAnimationTimer::Instance().Step(TAnimationTimer::Instance().LastTime() + 0.25);
      animation->Reset();
      animation->SetSpeed(1);
      (void)animation->IsRunning();
      animation->Stop();
    };
  }

  // The strip built and walked to its turned pose (B a quarter turn, vertex
  // 1 with it).
  TKarvonaAnimation* BuildTurnedWalk()
  {
    Build();
    TKarvonaAnimation* walk = AddWalk();
    walk->Start();
    PoseAt(*walk, 0.5f);
    return walk;
  }
  // Frees what Build and AddWalk made, for the next row.
  void DropWorld()
  {
    FModel->Free();
    FModel = nullptr;
    FManager = nullptr;
    FAnimDef.reset();
  }

  std::vector<std::unique_ptr<TAnimationDef>> FDefs;
};
} // namespace

TEST_F(AnimationGuardedReferences, ReadNilHoweverTheTargetGoes)
{
  const std::vector<TReference> references = {
    {"TKarvonaAnimation::FManager",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       // Made for the manager, kept elsewhere and not registered: the manager
       // frees only what it registers.
       TKarvonaAnimationManager* manager = ManagerOf(Model(targetOwner));
       TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(manager);
       holderOwner->InsertComponent(animation);
       return {manager, [animation] { return animation->Manager(); }, Play(animation),
               [manager] { DropAnotherReference(manager); }};
     }},
    {"TKarvonaAnimation::FSkeleton",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaAnimation* animation = Clip(ManagerOf(Model(holderOwner)), "clip");
       TSkeletonKeyAnimation* skeleton = animation->Skeleton();
       targetOwner->InsertComponent(skeleton);
       return {skeleton, [animation] { return animation->Skeleton(); }, Play(animation),
               [skeleton] { DropAnotherReference(skeleton); }};
     }},
    {"TKarvonaAnimationManager::FMesh",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaAnimationManager* manager = ManagerOf(Model(holderOwner));
       TKarvonaAnimation* animation = Clip(manager, "clip");
       auto* mesh = new TKarvonaMesh(targetOwner);
       manager->SetMesh(mesh);
       return {mesh, [manager] { return manager->Mesh(); },
               [manager, animation] {
                 manager->PlayAnimation(animation);
                 manager->PlayNextAnimation();
               },
               [mesh] { DropAnotherReference(mesh); }};
     }},
    {"TKarvonaAnimationManager::FCurrent",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaAnimationManager* manager = ManagerOf(Model(holderOwner));
       TKarvonaAnimation* animation = Clip(manager, "clip");
       targetOwner->InsertComponent(animation);
       manager->PlayAnimation(animation);
       return {animation, [manager] { return manager->Current(); },
               [manager] {
                 (void)manager->CurrentAnimationName();
                 manager->PlayNextAnimation();
                 manager->PlayPreviousAnimation();
                 manager->SetCurrent(manager->Current());
               },
               [animation] { DropAnotherReference(animation); }};
     }},
    {"TPropertyKeyAnimation, an element's property through a child found by name",
     [](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* element = new TKarvonaMesh(holderOwner);
       auto* child = new TKarvonaMesh(targetOwner);
       child->SetName("Child");
       child->SetParent(element);
       auto* keys = new TProbeKeys(holderOwner);
       keys->SetPropertyName("Child.Position.Point");
       keys->SetDuration(1);
       keys->AddElement(element, true);
       keys->AddKey(0)->SetValue(element, {0, 0, 0});
       keys->AddKey(1)->SetValue(element, {2, 0, 0});
       return {child, [keys, element, child]() -> TComponent* { return keys->Resolves(element) ? child : nullptr; },
               [keys] {
                 keys->SetCurrentTime(0.5f);
                 keys->ProcessAnimation();
                 keys->ProcessCachingTick(0, 0.25f);
               },
               [holderOwner, element] {
                 auto* other = new TProbeKeys(holderOwner);
                 other->SetPropertyName("Child.Position.Point");
                 other->AddElement(element, true);
                 (void)other->Resolves(element);
                 other->Free();
               }};
     }},
    {"TAnimationCaching::FModel",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       Build();
       targetOwner->InsertComponent(FModel);
       TKarvonaMesh* model = FModel;
       FManager = nullptr;
       AddWalk();
       auto* caching = new TAnimationCaching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, model);
       holderOwner->InsertComponent(caching);
       TAnimationDef* def = FAnimDef.get();
       // A definition is cached once; without its model a run does nothing.
       return {model, [caching] { return caching->Model(); },
               [caching, def] {
                 if (!caching->Model() || def->BufferingState() == TAnimationBufferingState::None)
                   def->Cache(*caching);
               },
               [model] { DropAnotherReference(model); }};
     }},
    {"TAnimationCaching::FAnimation",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaAnimation* animation = Clip(ManagerOf(Model(targetOwner)), "clip");
       auto* caching = new TAnimationCaching(nullptr, {}, nullptr);
       holderOwner->InsertComponent(caching);
       caching->SetAnimation(animation);
       return {animation, [caching] { return dynamic_cast<TComponent*>(caching->Animation()); },
               [caching] {
                 caching->BeginFrame(0, 1);
                 caching->EndFrame(0, 1);
               },
               [animation] { DropAnotherReference(animation); }};
     }},
    {"TKarvonaModel::FAnimationManager",
     [](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* model = new TKarvonaModel(holderOwner);
       TComponent* manager = model->AnimationManager();
       targetOwner->InsertComponent(manager);
       return {manager, [model] { return model->AnimationManager(); },
               [model] {
                 TMeshBufferObject* frame = nullptr;
                 (void)model->GetCurrentCachedFrame(nullptr, frame);
                 TModelDef def;
                 model->StoreToDefinition(&def);
               },
               [manager] { DropAnotherReference(manager); }};
     }},
    {"TKarvonaArmature::FJointMap",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* armature = new TKarvonaArmature(holderOwner);
       auto* joint = new TKarvonaJoint(targetOwner);
       armature->LinkJoint(FB, joint);
       const TJointDef* def = FB;
       return {joint, [armature, def] { return armature->FindJoint(def); },
               [armature, def] { (void)armature->FindJoint(def); },
               [joint] { DropAnotherReference(joint); }};
     }},
  };
  RunReferences(references);
}

// A freed element's values leave every key: a component made later at the
// same address must not inherit them, and a copy must not look them up.
TEST_F(AnimationGuardedReferences, AFreedElementLeavesEveryKey)
{
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  auto* keys = new TPoint3DKeyAnimation(owner.get());
  auto* kept = new TKarvonaMesh(owner.get());
  auto* freed = new TKarvonaMesh(owner.get());
  keys->AddElement(kept, true);
  keys->AddElement(freed, true);
  for (float time : {0.0f, 1.0f})
  {
    TPoint3DKey* key = keys->AddKey(time);
    key->SetDefaultValue({9, 9, 9});
    key->SetValue(kept, {time, 0, 0});
    key->SetValue(freed, {0, time, 0});
  }
  TComponent* const freedAddress = freed;
  freed->Free();
  for (const auto& key : keys->Keys())
  {
    EXPECT_FALSE(key->Values().ContainsKey(freedAddress));
    EXPECT_TRUE(key->Values().ContainsKey(kept));
    EXPECT_TRUE(key->Values().ContainsKey(nullptr));
  }
}

// References to definitions (see RunObjectReferences): an animation's and a
// key animation's definition, freed after the animation moved to another
// model's manager.
TEST_F(AnimationGuardedReferences, DefinitionsReadNilOnceTheyGo)
{
  Build();
  const auto freeDef = [this](const TAnimationDef* def) {
    return [this, def] { std::erase_if(FDefs, [def](const auto& held) { return held.get() == def; }); };
  };
  const std::vector<TObjectReference> references = {
    {"TKarvonaAnimation::FDef, moved to another model's manager, its definition freed",
     [this, freeDef](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaAnimation* clip = Clip(ManagerOf(Model(root)), "clip");
       TKarvonaAnimationManager* other = ManagerOf(Model(root));
       clip->SetManager(other);
       TAnimationDef* def = clip->Def();
       return {def, [clip] { return clip->Def(); },
               [clip] {
                 Play(clip)();
                 (void)clip->Id();
                 TMeshDef mesh;
                 (void)clip->GetCurrentCachedFrame(&mesh);
               },
               freeDef(def)};
     }},
    {"TPropertyKeyAnimation::FDef, its interpolator definition freed with the animation's",
     [this, freeDef](TComponent*) -> TObjectReferenceWorld {
       TKarvonaAnimation* walk = AddWalk();
       TAnimationDef* def = FAnimDef.release();
       FDefs.emplace_back(def);
       TPropertyKeyAnimation* keys = walk->Skeleton()->Interpolators().front();
       return {keys->Def(), [keys] { return keys->Def(); }, [this, walk] { PoseAt(*walk, 0.5f); }, freeDef(def)};
     }},
  };
  RunObjectReferences(references);
}

// The armature's resolved skins list joints: a freed joint leaves them. B
// is turned before it goes, so a skin still reading it would leave the
// vertices it moved turned; after the next pose or tick every vertex is
// where the joints left alive put it (A, untouched: the bind position).
TEST_F(AnimationGuardedReferences, AFreedJointLeavesTheResolvedSkins)
{
  struct TCase
  {
    const char* Name;
    std::function<void(TKarvonaAnimation&)> Next;
  };
  // Render skins as AnimateSkin does.
  const TCase cases[] = {
    {"posed again", [this](TKarvonaAnimation& walk) { PoseAt(walk, 0.5f); }},
    {"the timer's next tick, then a render",
     [this](TKarvonaAnimation&) {
       TAnimationTimer::Instance().Step(TAnimationTimer::Instance().LastTime() + 0.1);
       FArmature->AnimateSkin(nullptr);
     }},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TKarvonaAnimation* walk = BuildTurnedWalk();
    ASSERT_NEAR(Vertex(1).Y, 1, 1e-5) << "B turned before it goes";
    FArmature->FindJoint(FB)->Free();
    c.Next(*walk);
    for (size_t i = 0; i < Bind.size(); ++i)
      ExpectNear(Vertex(static_cast<int>(i)), Bind[i], "skinned by A alone");
    DropWorld();
  }
}

// A joint whose definition went (the armature given a new root, which frees
// the old joints' definitions) while the joint lives skins nothing once the
// skin is resolved again: the mesh's table still names the old definitions,
// which are keys of the armature's joint map, but the joint no longer has
// the definition it was linked under. B is turned, and its offset is not
// prepared again without a definition, so a skin still reading it leaves
// vertex 1 turned; without any joint every vertex is at its bind position.
namespace
{
struct TDefinitionGoneCase
{
  const char* Name;
  // Makes the armature resolve the strip's skin again.
  std::function<void(TKarvonaMesh& strip, TKarvonaArmature& armature, TJointDef* newRoot)> Resolve;
};

const TDefinitionGoneCase DefinitionGoneCases[] = {
  {"TheTableChanged",
   [](TKarvonaMesh& strip, TKarvonaArmature&, TJointDef*) {
     TVertexJointsList* table = strip.VertexJoints();
     table->SetItem(0, table->GetItem(0));
   }},
  {"TheSkinsClearedByAnotherJointsFree",
   [](TKarvonaMesh&, TKarvonaArmature& armature, TJointDef* newRoot) {
     auto* joint = new TKarvonaJoint(&armature);
     joint->SetParent(&armature);
     armature.LinkJoint(newRoot, joint);
     joint->Free();
   }},
};

class AJointWhoseDefinitionWent : public AnimationGuardedReferences,
                                  public ::testing::WithParamInterface<const TDefinitionGoneCase*>
{
};
} // namespace

TEST_P(AJointWhoseDefinitionWent, SkinsNothingOnceResolvedAgain)
{
  TKarvonaAnimation* walk = BuildTurnedWalk();
  ASSERT_NEAR(Vertex(1).Y, 1, 1e-5) << "B turned, and vertex 1 with it";
  TKarvonaJoint* a = FArmature->FindJoint(FA);
  TKarvonaJoint* b = FArmature->FindJoint(FB);
  ASSERT_TRUE(a && b);
  const TGuarded<TKarvonaJoint> watchedB(b);
  auto root = std::make_unique<TJointDef>(FArmatureDef);
  root->SetId("A2");
  TJointDef* newRoot = root.get();
  FArmatureDef->SetRoot(std::move(root));
  FA = FB = nullptr;
  ASSERT_TRUE(watchedB) << "the joints live on";
  EXPECT_EQ(a->Def(), nullptr);
  EXPECT_EQ(b->Def(), nullptr);
  GetParam()->Resolve(*FStrip, *FArmature, newRoot);
  walk->Skeleton()->SetCurrentTime(0.5f);
  walk->Skeleton()->ProcessAnimation();
  FArmature->AnimateSkin(nullptr);
  for (size_t i = 0; i < Bind.size(); ++i)
    ExpectNear(Vertex(static_cast<int>(i)), Bind[i], "skinned by no joint");
  DropWorld();
}

INSTANTIATE_TEST_SUITE_P(Resolves, AJointWhoseDefinitionWent, ::testing::ValuesIn([] {
                           std::vector<const TDefinitionGoneCase*> rows;
                           for (const TDefinitionGoneCase& c : DefinitionGoneCases)
                             rows.push_back(&c);
                           return rows;
                         }()),
                         [](const auto& info) { return std::string(info.param->Name); });

// The armature's resolved skins follow the mesh's joint table: a table
// changed in place, given another table's entries, or freed and made again
// (perhaps at the same address), is resolved again. Vertex 1 is B's alone until the change gives it to A,
// so a stale skin leaves it turned with B.
TEST_F(AnimationGuardedReferences, AChangedJointTableIsResolvedAgain)
{
  struct TCase
  {
    const char* Name;
    std::function<void(TKarvonaMesh&, TJointDef* a)> Change;
  };
  // The entry keeps its bind position and gets A as its only joint.
  const auto toA = [](TVertexJointsList& list, TJointDef* a) {
    TVertexJoints entry;
    entry.Position = list.GetItem(1).Position;
    entry.Add(a, 1);
    list.SetItem(1, entry);
  };
  // Vertex 1 given to A, or back to B as the fixture has it.
  const auto setSkin = [](TControllerDef& controller, TJointDef* a, bool vertex1ToA) {
    for (const auto& ref : controller.Skin()->LinkedJoints())
      if (ref->Joint() == a)
      {
        ref->Indices = vertex1ToA ? std::vector<int32_t>{0, 1, 3} : std::vector<int32_t>{0, 3};
        ref->Weights = vertex1ToA ? std::vector<float>{1, 1, 0.3f} : std::vector<float>{1, 0.3f};
      }
      else
      {
        ref->Indices = vertex1ToA ? std::vector<int32_t>{2, 3, 4} : std::vector<int32_t>{1, 2, 3, 4};
        ref->Weights = vertex1ToA ? std::vector<float>{1, 0.5f, 0.5f} : std::vector<float>{1, 1, 0.5f, 0.5f};
      }
  };
  const TCase cases[] = {
    {"an entry set in place", [toA](TKarvonaMesh& strip, TJointDef* a) { toA(*strip.VertexJoints(), a); }},
    {"an entry written through its pointer",
     [](TKarvonaMesh& strip, TJointDef* a) {
       TVertexJoints* entry = strip.VertexJoints()->GetItemPtr(1);
       entry->JointsCount = 0;
       entry->Add(a, 1);
     }},
    // The new table is made from a changed skin with as many writes as the
    // old one had. The table assigned in place keeps the old one's address
    // for certain (the skin is put back after); the table freed and made
    // again may or may not take it, and comes last as it keeps the change.
    {"another table's entries assigned in place",
     [this, setSkin](TKarvonaMesh& strip, TJointDef* a) {
       TControllerDef* controller = strip.VertexJoints()->Controller();
       setSkin(*controller, a, true);
       const std::unique_ptr<TVertexJointsList> fresh =
         controller->Skin()->GenerateVertexJoints(TMatrix3D::Identity(), FMeshDef.get());
       controller->Skin()->ApplyVertexJointsRelation(fresh.get());
       setSkin(*controller, a, false);
       ASSERT_EQ(fresh->GetItem(1).JointsArray[0], a);
       *strip.VertexJoints() = *fresh;
     }},
    {"the table freed and made again from a changed skin",
     [setSkin](TKarvonaMesh& strip, TJointDef* a) {
       TControllerDef* controller = strip.VertexJoints()->Controller();
       setSkin(*controller, a, true);
       strip.ClearVertexJoints();
       strip.GenerateVertexJoints(controller, TMatrix3D::Identity());
       ASSERT_NE(strip.VertexJoints(), nullptr);
       controller->Skin()->ApplyVertexJointsRelation(strip.VertexJoints());
       ASSERT_EQ(strip.VertexJoints()->GetItem(1).JointsArray[0], a);
     }},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TKarvonaAnimation* walk = BuildTurnedWalk();
    ASSERT_NEAR(Vertex(1).Y, 1, 1e-5) << "B turned, and vertex 1 with it";
    c.Change(*FStrip, FA);
    PoseAt(*walk, 0.5f);
    ExpectNear(Vertex(1), Bind[1], "vertex 1 skinned by A alone");
    DropWorld();
  }
}

// An animation moved to another model's manager leaves its old manager
// however its definition went first, and the new manager holds it under the
// key it had: the old model freed afterwards leaves it whole and ticking.
TEST_F(AnimationGuardedReferences, AMovedAnimationLeavesItsOldManager)
{
  struct TCase
  {
    const char* Name;
    bool DefinitionFreedFirst;
    bool OldModelFreed;
  };
  const TCase cases[] = {
    {"moved with its definition", false, false},
    {"moved with its definition, the old model freed, then ticked", false, true},
    {"its definition freed, then moved", true, false},
    {"its definition freed, moved, the old model freed, then ticked", true, true},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TKarvonaMesh* oldModel = Model(&FRoot);
    TKarvonaMesh* newModel = Model(&FRoot);
    TKarvonaAnimationManager* oldManager = ManagerOf(oldModel);
    TKarvonaAnimationManager* newManager = ManagerOf(newModel);
    TKarvonaAnimation* clip = Clip(oldManager, "clip");
    if (c.DefinitionFreedFirst)
      FDefs.clear();
    const TGuarded<TKarvonaAnimation> watched(clip);
    clip->SetParent(newModel);
    clip->SetManager(newManager);
    const auto lists = [clip](TKarvonaAnimationManager* manager) {
      for (const auto& pair : manager->Animations())
        if (pair.Value == clip)
          return true;
      return false;
    };
    EXPECT_FALSE(lists(oldManager));
    EXPECT_EQ(newManager->GetAnimation("clip"), clip);
    EXPECT_EQ(clip->Manager(), newManager);
    if (c.OldModelFreed)
      oldModel->Free();
    EXPECT_TRUE(watched) << "freed with the model it left";
    if (watched)
    {
      Play(clip)();
      EXPECT_EQ(newManager->PlayAnimation(clip), clip);
      TAnimationTimer::Instance().Step(TAnimationTimer::Instance().LastTime() + 0.25);
    }
    newModel->Free();
    EXPECT_FALSE(watched) << "the new model frees what its manager holds";
    if (!c.OldModelFreed)
      oldModel->Free();
    FDefs.clear();
  }
}

// A caching object names the animation definition it caches for that run
// only: once the run ends and the definition goes, its frame calls and hooks
// find none.
TEST_F(AnimationGuardedReferences, ACachingObjectForgetsTheAnimationItCachedOnceTheRunEnds)
{
  Build();
  AddWalk();
  TAnimationDef* def = FAnimDef.get();
  TObjectPtr<TAnimationCaching> caching(
    new TAnimationCaching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel));
  std::vector<const TAnimationDef*> named;
  caching->OnBeginFrame = [&](TAnimationDef* animation, TObject*, int32_t, int32_t) { named.push_back(animation); };
  def->Cache(*caching);
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named.front(), def) << "named during the run";
  EXPECT_EQ(caching->AnimDef(), nullptr);
  FAnimDef.reset();
  named.clear();
  caching->BeginFrame(0, 1);
  caching->EndFrame(0, 1);
  EXPECT_EQ(named, std::vector<const TAnimationDef*>{nullptr});
}

// A joint table whose controller definition went (its model freed) skins
// nothing more: its vertices stay where the last skin put them, though the
// joints move on.
TEST_F(AnimationGuardedReferences, ATableWhoseControllerWentSkinsNothing)
{
  TKarvonaAnimation* walk = BuildTurnedWalk();
  auto other = std::make_unique<TModelDef>();
  auto* controller = new TControllerDef(FMeshDef.get());
  other->AddController(controller);
  ASSERT_EQ(controller->Index(), FController->Index()) << "the joints' offsets of the same slot";
  TVertexJointsList& table = *FStrip->VertexJoints();
  TVertexJointsList named(controller, table.Count());
  for (int32_t i = 0; i < table.Count(); ++i)
    named.SetItem(i, table.GetItem(i));
  table = named;
  PoseAt(*walk, 0.5f);
  ASSERT_NEAR(Vertex(1).Y, 1, 1e-5) << "skinned through the other controller";
  other.reset();
  EXPECT_EQ(table.Controller(), nullptr);
  PoseAt(*walk, 0.25f);
  ExpectNear(Vertex(1), {1, 1, 0}, "left where the turned pose put it");
  DropWorld();
}
