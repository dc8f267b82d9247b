// Every event of the animation library, times the moves a game makes from a
// handler (see tests/support/HandlerMoves.h): an animation's skeleton
// events, stepped, played, switched away from and stopped; the key
// animations' events on the caching clock; the frame cache's hooks. Then
// the animation manager's known faults: the current animation is the one
// running, alone, and each run reports OnFinish once. Last, a game's vertex
// cache hooks, which the loader calls while it fills a mesh; and a shown
// joint's draws, which reach a pass's OnApplyMaterial.
#include "tests/animation/StripFixture.h"
#include "tests/scene/PassFrameSupport.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/HandlerMoves.h"

#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/scene/Karvona.Model.h"
#include "platform/fmx/Animation.h"
#include "platform/fmx/CallOut.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Log.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace HandlerMoves;

// Listed first, so the fake frame buffers outlive every definition.
struct TWithFakeBuffers
{
  TFakeMeshBuffers FBuffers;
};

class AnimationHandlerMoves : public TWithFakeBuffers, public StripTest
{
protected:
  void SetUp() override
  {
    StripTest::SetUp();
    FTimer.SetEnabled(true);
    Renew();
  }
  void TearDown() override { FreeModel(); }

  void FreeModel()
  {
    if (TKarvonaMesh* model = FModelAlive.Get())
      model->Free();
    FModelAlive.Reset();
    FCaching.reset();
  }
  // A fresh model with an animation manager.
  void Renew()
  {
    FreeModel();
    Build();
    FModelAlive = FModel;
    FManager = new TKarvonaAnimationManager(FModel);
  }

  // An animation of 1 s under id; with a track it animates joint B (and can
  // be cached), else it has no key animation.
  TKarvonaAnimation* AddClip(const std::string& id, bool track = false)
  {
    auto def = std::make_unique<TAnimationDef>(&FModelDef);
    def->SetId(id);
    if (track)
    {
      auto stage = std::make_unique<TAnimationStageDef>(def.get());
      stage->SetId(id + "-stage");
      stage->SetReference(FB);
      auto keys = std::make_unique<TTransformationInterpolatorDef>(stage.get());
      keys->SetId(id + "-keys");
      keys->SetDuration(1);
      keys->AddKey(0, FB->Transform(), TInterpolationType::Linear);
      keys->AddKey(1, QuarterTurnZ() * FB->Transform(), TInterpolationType::Linear);
      stage->AddInterpolator(std::move(keys));
      def->AddStage(std::move(stage));
    }
    TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(FManager);
    animation->SetParent(FModel);
    animation->LoadFromAnimationDef(def.get());
    animation->Skeleton()->SetDuration(1);
    FManager->AddAnimation(id, animation);
    FDefs[animation] = def.get();
    FKeptDefs.push_back(std::move(def));
    return animation;
  }
  void Step(double seconds) { FTimer.Step(FTimer.LastTime() + seconds); }

  // The sender and a sibling animation of the manager, in the model (the
  // owner): the handler sits on the sender's skeleton.
  using TSkeletonFire =
    std::function<void(TKarvonaAnimationManager&, TKarvonaAnimation& sender, TKarvonaAnimation& sibling)>;
  TWorld SkeletonWorld(bool onFinish, bool playFirst, TSkeletonFire fire)
  {
    TKarvonaAnimation* sender = AddClip("sender");
    TKarvonaAnimation* sibling = AddClip("sibling");
    if (playFirst)
      FManager->PlayAnimation(sender);
    TWorld w{sender, FModel, sibling};
    const TGuarded<TKarvonaAnimation> s(sender), t(sibling);
    const TGuarded<TKarvonaAnimationManager> m(FManager);
    w.Handle = [s, onFinish](TMoveAction act) {
      (onFinish ? s->Skeleton()->OnFinish : s->Skeleton()->OnProcess) = [act](TObject*) { act(); };
    };
    w.Fire = [m, s, t, fire] {
      if (m && s && t)
        fire(*m, *s, *t);
    };
    w.Stop = [s] { s->Stop(); };
    // The event's sender is the skeleton.
    w.Restart = [s] { s->Skeleton()->Start(); };
    w.Running = [s] { return s && s->IsRunning(); };
    // No switch is left under way: the manager plays the sibling, alone.
    w.Whole = [m, s, t] {
      m->PlayAnimation(t.Get());
      EXPECT_TRUE(t->IsRunning());
      EXPECT_FALSE(s->IsRunning());
      EXPECT_EQ(m->Current(), t.Get());
    };
    return w;
  }

  // Two key animations of one animation (their owner), on the caching clock.
  TWorld CachingClockWorld(bool onFinish, bool reset = false)
  {
    TKarvonaAnimation* animation = AddClip("clip");
    TPropertyKeyAnimation* keys[2];
    for (TPropertyKeyAnimation*& key : keys)
    {
      key = new TPoint3DKeyAnimation(animation);
      key->SetParent(FStrip);
      key->SetDuration(1);
      animation->Skeleton()->AddInterpolator(key);
    }
    TWorld w{keys[0], animation, keys[1]};
    const TGuarded<TPropertyKeyAnimation> k(keys[0]);
    const TGuarded<TKarvonaAnimation> a(animation);
    w.Handle = [k, onFinish](TMoveAction act) { (onFinish ? k->OnFinish : k->OnProcess) = [act](TObject*) { act(); }; };
    w.Fire = [a] {
      if (a && a->Skeleton())
        a->Skeleton()->ProcessAnimationRemote(0, 0.25f);
    };
    if (reset)
    {
      // Reset ticks every running key animation in place.
      for (TPropertyKeyAnimation* key : keys)
        key->Start();
      w.Fire = [a] {
        if (a && a->Skeleton())
          a->Skeleton()->Reset();
      };
    }
    return w;
  }

  // Two point animations of the model (their owner): the sender is assigned
  // from the sibling, whose values and duration differ, and the handler sits
  // on the sender's start value, which the assignment sets first.
  TWorld PointAssignWorld()
  {
    auto* sender = new TPoint3DAnimation(FModel);
    auto* sibling = new TPoint3DAnimation(FModel);
    sibling->StartValue().SetPoint({1, 2, 3});
    sibling->StopValue().SetPoint({4, 5, 6});
    sibling->SetDuration(2);
    TWorld w{sender, FModel, sibling};
    const TGuarded<TPoint3DAnimation> s(sender), t(sibling);
    w.Handle = [s](TMoveAction act) { s->StartValue().OnChange = [act] { act(); }; };
    w.Fire = [s, t] {
      if (s && t)
        s->Assign(t.Get());
    };
    // The settings were taken before the raise, and the start value.
    w.Whole = [s] {
      EXPECT_EQ(s->Duration(), 2);
      EXPECT_EQ(s->StartValue().Point(), TPoint3D(1, 2, 3));
    };
    return w;
  }

  // Two key animations of one animation (their owner), each writing the
  // position of the strip and of a second node (its elements); the handler
  // sits on the strip's position, whose change event each write fires. The
  // step is the caching clock's, or the skeleton's frame as the timer runs
  // it.
  TWorld ElementWriteWorld(bool cachingClock)
  {
    TKarvonaAnimation* animation = AddClip("clip");
    auto* second = new TKarvonaMesh(FModel);
    second->SetName("Second");
    second->SetParent(FModel);
    TPropertyKeyAnimation* keys[2];
    for (TPropertyKeyAnimation*& key : keys)
    {
      auto* typed = new TPoint3DKeyAnimation(animation);
      typed->SetParent(FStrip);
      typed->SetDuration(1);
      for (TComponent* node : {static_cast<TComponent*>(FStrip), static_cast<TComponent*>(second)})
        typed->AddElement(node, true);
      // The second writes other values, so each write changes the strip.
      const float scale = key == keys[0] ? 1.0f : 2.0f;
      typed->AddKey(0)->SetDefaultValue({0, 0, 0});
      typed->AddKey(1)->SetDefaultValue({4 * scale, 8 * scale, 12 * scale});
      animation->Skeleton()->AddInterpolator(typed);
      key = typed;
    }
    TWorld w{keys[0], animation, keys[1]};
    const TGuarded<TKarvonaMesh> strip(FStrip);
    const TGuarded<TKarvonaAnimation> a(animation);
    w.Handle = [strip](TMoveAction act) { strip->Position().OnChange = [act] { act(); }; };
    w.Fire = [a, cachingClock] {
      if (!a || !a->Skeleton())
        return;
      if (cachingClock)
        a->Skeleton()->ProcessAnimationRemote(0, 0.25f);
      else
      {
        a->Skeleton()->SetCurrentTime(0.25f);
        a->Skeleton()->ProcessAnimation();
      }
    };
    return w;
  }

  // The frame cache playing the sender (with a sibling, in the model); set
  // picks the hook.
  TWorld FrameCacheWorld(const std::function<void(TAnimationCaching&, TMoveAction)>& set)
  {
    TKarvonaAnimation* sender = AddClip("sender", true);
    TKarvonaAnimation* sibling = AddClip("sibling", true);
    FCaching.reset(new TAnimationCaching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel));
    TWorld w{sender, FModel, sibling};
    const TGuarded<TKarvonaAnimation> s(sender);
    const TGuarded<TAnimationCaching> caching(FCaching.get());
    TAnimationDef* def = FDefs[sender];
    w.Handle = [caching, set](TMoveAction act) { set(*caching, std::move(act)); };
    // As the model does: an animation is cached once.
    w.Fire = [caching, def] {
      if (caching && def->BufferingState() == TAnimationBufferingState::None)
        def->Cache(*caching);
    };
    w.Stop = [s] { s->Stop(); };
    w.Restart = [s] { s->Start(); };
    w.Running = [s] { return s && s->IsRunning(); };
    // The run's end stops the animation it played, a restart included.
    w.RestartWins = false;
    // A raise ends the run: the animation timer runs again, the skeleton
    // stopped and repainting as before.
    w.Whole = [this, s] {
      EXPECT_TRUE(FTimer.Enabled());
      EXPECT_FALSE(s->IsRunning());
      EXPECT_TRUE(s->Skeleton()->AutoRepaint());
    };
    return w;
  }

  std::vector<TRoom> Rooms();

  TAnimationTimer& FTimer = TAnimationTimer::Instance();
  TGuarded<TKarvonaMesh> FModelAlive;
  TObjectPtr<TAnimationCaching> FCaching;
  std::map<const TKarvonaAnimation*, TAnimationDef*> FDefs;
  std::vector<std::unique_ptr<TAnimationDef>> FKeptDefs;
};
} // namespace

// Every event of the room, each row making a fresh world.
std::vector<TRoom> AnimationHandlerMoves::Rooms()
{
  using TManager = TKarvonaAnimationManager;
  using TAnim = TKarvonaAnimation;
  const auto any = [](TMoveAction act) { return [act](auto&&...) { act(); }; };
  const auto switchedAway = [this](bool onFinish) {
    TWorld w = SkeletonWorld(onFinish, true, [](TManager& m, TAnim&, TAnim& sibling) { m.PlayAnimation(&sibling); });
    // The switch under way wins over a restart its outgoing handlers ask for.
    w.RestartWins = false;
    return w;
  };
  return {
    {"TSkeletonKeyAnimation.OnProcess, timer step",
     [=, this] { return SkeletonWorld(false, true, [this](TManager&, TAnim&, TAnim&) { Step(0.25); }); }},
    {"TSkeletonKeyAnimation.OnProcess, first frame of PlayAnimation",
     [=, this] { return SkeletonWorld(false, false, [](TManager& m, TAnim& s, TAnim&) { m.PlayAnimation(&s); }); }},
    {"TSkeletonKeyAnimation.OnProcess, switched away from", [=] { return switchedAway(false); }},
    {"TSkeletonKeyAnimation.OnFinish, switched away from", [=] { return switchedAway(true); }},
    {"TSkeletonKeyAnimation.OnFinish, Stop",
     [=, this] { return SkeletonWorld(true, true, [](TManager&, TAnim& s, TAnim&) { s.Stop(); }); }},
    {"TPropertyKeyAnimation.OnProcess, caching clock", [=, this] { return CachingClockWorld(false); }},
    {"TPropertyKeyAnimation.OnFinish, caching clock", [=, this] { return CachingClockWorld(true); }},
    {"TPropertyKeyAnimation.OnProcess, TSkeletonKeyAnimation::Reset", [=, this] { return CachingClockWorld(false, true); }},
    // A reset's tick at time 0 ends a key animation's run that does not loop.
    {"TPropertyKeyAnimation.OnFinish, TSkeletonKeyAnimation::Reset", [=, this] { return CachingClockWorld(true, true); }},
    {"TPosition3D.OnChange of a key animation's element, its write on the caching clock",
     [=, this] { return ElementWriteWorld(true); }},
    {"TPosition3D.OnChange of a key animation's element, its write in the skeleton's frame",
     [=, this] { return ElementWriteWorld(false); }},
    {"TPosition3D.OnChange of a TPoint3DAnimation's start value, its Assign from another",
     [=, this] { return PointAssignWorld(); }},
    {"TSkeletonKeyAnimation.OnFinish, its end on a timer step", [=, this] {
       TWorld w = SkeletonWorld(true, true, [this](TManager&, TAnim&, TAnim&) { Step(1.25); });
       static_cast<TAnim*>(w.Sender)->Skeleton()->SetLoop(false);
       return w;
     }},
    {"TAnimationCaching.OnBeginAnimation",
     [=, this] { return FrameCacheWorld([any](TAnimationCaching& c, TMoveAction act) { c.OnBeginAnimation = any(act); }); }},
    {"TAnimationCaching.OnBeginFrame",
     [=, this] { return FrameCacheWorld([any](TAnimationCaching& c, TMoveAction act) { c.OnBeginFrame = any(act); }); }},
    {"TAnimationCaching.OnCached",
     [=, this] { return FrameCacheWorld([any](TAnimationCaching& c, TMoveAction act) { c.OnCached = any(act); }); }},
    {"TAnimationCaching.OnEndFrame",
     [=, this] { return FrameCacheWorld([any](TAnimationCaching& c, TMoveAction act) { c.OnEndFrame = any(act); }); }},
    {"TAnimationCaching.OnEndAnimation", [=, this] {
       TWorld w = FrameCacheWorld([any](TAnimationCaching& c, TMoveAction act) { c.OnEndAnimation = any(act); });
       w.RestartWins = true; // told after the run's end
       return w;
     }},
  };
}

TEST_F(AnimationHandlerMoves, EveryEventTimesEveryMove)
{
  RunRooms(Rooms(), [this] { Renew(); });
}

// From every event a handler sets the time being applied, to the value it
// has and to another: the sender's time (an animation's is its skeleton's).
// The next tick then runs, and the manager's current animation is the only
// one running.
TEST_F(AnimationHandlerMoves, EveryEventSettingTheTimeBeingApplied)
{
  for (const TRoom& room : Rooms())
    for (const bool sameValue : {true, false})
    {
      SCOPED_TRACE(room.Event + (sameValue ? ": the time it has" : ": another time"));
      Renew();
      TWorld w = room.Make();
      const TGuarded<TComponent> sender(w.Sender);
      int calls = 0;
      w.Handle([&calls, sender, sameValue] {
        ++calls;
        TComponent* live = sender.Get();
        auto* animation = dynamic_cast<TKarvonaAnimation*>(live);
        TAnimation* timed = animation ? animation->Skeleton() : dynamic_cast<TAnimation*>(live);
        if (timed)
          timed->SetCurrentTime(sameValue ? timed->CurrentTime() : 0.75f);
      });
      w.Fire();
      EXPECT_GE(calls, 1) << "the event was not fired";
      w.Fire();
      Step(0.25);
      TKarvonaAnimationManager* manager = FindAnimationManager(FModel);
      ASSERT_NE(manager, nullptr);
      int running = 0;
      for (const auto& pair : manager->Animations())
        if (pair.Value->IsRunning())
        {
          ++running;
          EXPECT_EQ(pair.Value, manager->Current()) << pair.Key << " runs beside the current animation";
        }
      EXPECT_LE(running, 1);
    }
}

// TSkeletonKeyAnimation::Reset ticks its key animations in turn: a handler
// that frees the skeleton ends the walk there (the key animations after it,
// owned by the strip and alive, are not ticked by a freed skeleton), one
// that frees a later key animation passes it over. The next reset and step
// then run as usual.
TEST_F(AnimationHandlerMoves, AResetStopsWhereItsHandlerFreedTheSkeletonOrPassesOverWhatWent)
{
  struct TRow
  {
    const char* Name;
    // In the first key animation's OnProcess.
    std::function<void(TKarvonaAnimation&, TPropertyKeyAnimation& later)> Act;
    bool SkeletonFreed;
    bool LaterFreed;
  };
  const TRow rows[] = {
    {"the skeleton freed", [](TKarvonaAnimation& a, TPropertyKeyAnimation&) { a.Skeleton()->Free(); }, true, false},
    {"its animation freed", [](TKarvonaAnimation& a, TPropertyKeyAnimation&) { a.Free(); }, true, false},
    {"the later key animation freed", [](TKarvonaAnimation&, TPropertyKeyAnimation& later) { later.Free(); }, false,
     true},
    {"both key animations freed",
     [this](TKarvonaAnimation&, TPropertyKeyAnimation&) {
       while (FStrip->ComponentCount() > 0)
         FStrip->Components(FStrip->ComponentCount() - 1)->Free();
     },
     false, true},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    Renew();
    TKarvonaAnimation* animation = AddClip("clip");
    TPropertyKeyAnimation* keys[2];
    int ticks[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
    {
      keys[i] = new TPoint3DKeyAnimation(FStrip);
      keys[i]->SetParent(FStrip);
      keys[i]->SetDuration(1);
      keys[i]->SetLoop(true); // a reset's tick at time 0 ends a run that does not loop
      animation->Skeleton()->AddInterpolator(keys[i]);
      keys[i]->Start();
      keys[i]->OnProcess = [&ticks, i](TObject*) { ++ticks[i]; };
    }
    const TGuarded<TSkeletonKeyAnimation> skeleton(animation->Skeleton());
    const TGuarded<TPropertyKeyAnimation> first(keys[0]), later(keys[1]);
    TPropertyKeyAnimation* laterKeys = keys[1];
    keys[0]->OnProcess = [&, animation, laterKeys](TObject*) {
      if (++ticks[0] == 1)
        row.Act(*animation, *laterKeys);
    };
    animation->Skeleton()->Reset();
    EXPECT_EQ(ticks[0], 1);
    EXPECT_EQ(static_cast<bool>(skeleton), !row.SkeletonFreed);
    EXPECT_EQ(static_cast<bool>(later), !row.LaterFreed);
    EXPECT_EQ(ticks[1], 0) << "ticked after its skeleton or itself went";
    // The next reset ticks each key animation left, once.
    if (skeleton)
    {
      EXPECT_EQ(skeleton->Interpolators().size(), (first ? 1u : 0u) + (later ? 1u : 0u));
      skeleton->Reset();
      EXPECT_EQ(ticks[0], first ? 2 : 1);
      EXPECT_EQ(ticks[1], later ? 1 : 0);
    }
    Step(0.25);
  }
}

// A key animation's write fires its element's change event, whose handler
// frees the element being written, the next one, or the model that holds
// them and the animation: the walk passes over what went and stops where
// the key animation went; what is left is written by the same step, and the
// next step runs as usual.
TEST_F(AnimationHandlerMoves, AnElementsChangeHandlerMayFreeWhatTheWriteWalks)
{
  const struct
  {
    const char* Name;
    std::function<void(TKarvonaMesh& strip, TKarvonaMesh& second)> Act;
    bool StripFreed, SecondFreed, ModelFreed;
  } rows[] = {
    {"the element written (the strip)", [](TKarvonaMesh& strip, TKarvonaMesh&) { strip.Free(); }, true, false, false},
    {"the next element", [](TKarvonaMesh&, TKarvonaMesh& second) { second.Free(); }, false, true, false},
    {"the model holding both and the animation", [this](TKarvonaMesh&, TKarvonaMesh&) { FModel->Free(); }, true, true,
     true},
  };
  for (const auto& row : rows)
    for (const bool cachingClock : {true, false})
    {
      SCOPED_TRACE(std::string(row.Name) + (cachingClock ? ", caching clock" : ", skeleton's frame"));
      Renew();
      TWorld w = ElementWriteWorld(cachingClock);
      auto* second = static_cast<TKarvonaMesh*>(FModel->FindComponent("Second"));
      ASSERT_NE(second, nullptr);
      const TGuarded<TKarvonaMesh> strip(FStrip), secondAlive(second), model(FModel);
      const TGuarded<TComponent> animation(w.Owner);
      int calls = 0;
      w.Handle([&] {
        if (calls++ == 0)
          row.Act(*FStrip, *second);
      });
      w.Fire();
      EXPECT_EQ(calls, row.StripFreed ? 1 : 2) << "each key animation wrote the strip while it lived";
      EXPECT_EQ(static_cast<bool>(strip), !row.StripFreed);
      EXPECT_EQ(static_cast<bool>(secondAlive), !row.SecondFreed);
      EXPECT_EQ(static_cast<bool>(model), !row.ModelFreed);
      EXPECT_EQ(static_cast<bool>(animation), !row.ModelFreed);
      if (secondAlive)
      {
        EXPECT_EQ(secondAlive->Position().Point(), TPoint3D(2, 4, 6)) << "written by the same step";
      }
      w.Fire();
      Step(0.25);
    }
}

// An armature's or a joint's load from a definition whose position handler
// (the node's own change event, which a game may set) frees the node, its
// owner or a sibling, or raises: the load stops where the node went, and a
// node left loads again whole.
TEST_F(AnimationHandlerMoves, ALoadFromADefinitionTimesEveryMoveOfAPositionHandler)
{
  // Position (1, 2, 3) among the properties of def.
  const auto placed = [](TTransformDef& def) {
    def.Properties().AddOrSetValue("Position", TValue::From(TPoint3D(1, 2, 3)));
  };
  // node and a sibling of its kind under one owner in the model.
  const auto world = [](auto* node, auto* sibling, TComponent* owner, std::function<void()> load,
                        std::function<bool()> loaded) {
    TWorld w{node, owner, sibling};
    const TGuarded<TControl3D> n(node);
    w.Handle = [n](TMoveAction act) { n->Position().OnChange = [act] { act(); }; };
    w.Fire = [n, load] {
      if (n)
        load();
    };
    w.Whole = [n, load, loaded] {
      n->Position().OnChange = nullptr;
      n->Position().SetPoint({});
      load();
      EXPECT_TRUE(loaded());
    };
    return w;
  };
  const std::vector<TRoom> rooms = {
    {"TPosition3D.OnChange of a joint, TKarvonaJoint::LoadFromDefinition",
     [=, this] {
       auto def = std::make_shared<TJointDef>();
       def->SetId("J");
       placed(*def);
       auto* owner = new TComponent(FModel);
       auto* joint = new TKarvonaJoint(owner);
       const TGuarded<TKarvonaJoint> j(joint);
       return world(
         joint, new TKarvonaJoint(owner), owner, [j, def] { j->LoadFromDefinition(def.get()); },
         [j] { return j->Position().Point() == TPoint3D(1, 2, 3) && j->QualifiedName() == "J"; });
     }},
    {"TPosition3D.OnChange of an armature, TKarvonaArmature::LoadFromDefinition",
     [=, this] {
       auto def = std::make_shared<TArmatureDef>();
       def->SetId("Rig");
       placed(*def);
       auto root = std::make_unique<TJointDef>(def.get());
       root->SetId("Root");
       const TJointDef* rootDef = root.get();
       def->SetRoot(std::move(root));
       auto* owner = new TComponent(FModel);
       auto* armature = new TKarvonaArmature(owner);
       armature->SetParent(FModel);
       const TGuarded<TKarvonaArmature> a(armature);
       // Loaded once: an armature loaded again raises for its root's name.
       return world(
         armature, new TKarvonaArmature(owner), owner,
         [a, def, rootDef] {
           if (!a->FindJoint(rootDef))
             a->LoadFromDefinition(def.get());
         },
         [a, rootDef] { return a->Position().Point() == TPoint3D(1, 2, 3) && a->FindJoint(rootDef) != nullptr; });
     }},
  };
  RunRooms(rooms, [this] { Renew(); });
}

// The debug listing's lines reach the log's sink, a game's code: one that
// frees the armature ends the listing there.
TEST_F(AnimationHandlerMoves, ADebugListingsSinkMayFreeTheArmature)
{
  auto def = std::make_shared<TArmatureDef>();
  def->SetId("Rig");
  auto root = std::make_unique<TJointDef>(def.get());
  root->SetId("Root");
  def->SetRoot(std::move(root));
  auto* armature = new TKarvonaArmature(FModel);
  armature->SetParent(FModel);
  armature->LoadFromDefinition(def.get());
  const TGuarded<TKarvonaArmature> watch(armature);
  std::vector<std::string> lines;
  const TLogSink previous = Log.SetSink([&](const std::string& line) {
    lines.push_back(line);
    delete watch.Get();
  });
  armature->DebugOut();
  Log.SetSink(previous);
  EXPECT_EQ(watch.Get(), nullptr);
  EXPECT_EQ(lines.size(), 1u);
  ProcessDeferredFrees();
}

// The log's sink, a game's code, told of what a load of the model passes
// over: one that frees the model ends the load there. The model reads nil
// at once and is destroyed at the next safe point.
namespace
{
// Sets a sink that records each line and frees the model at the first.
class TSinkFreeing
{
public:
  explicit TSinkFreeing(std::function<void()> free)
    : FPrevious(Log.SetSink([this, free = std::move(free)](const std::string& line) {
        Lines.push_back(line);
        if (Lines.size() == 1)
          free();
      }))
  {
  }
  ~TSinkFreeing() { (void)Log.SetSink(FPrevious); }
  TSinkFreeing(const TSinkFreeing&) = delete;
  TSinkFreeing& operator=(const TSinkFreeing&) = delete;

  std::vector<std::string> Lines;

private:
  TLogSink FPrevious;
};
} // namespace

// A model's build: each armature without controller or root joint is
// logged.
TEST_F(AnimationHandlerMoves, ASinkThatFreesTheModelAsItsBuildLogsABareArmatureEndsTheBuild)
{
  auto def = std::make_shared<TModelDef>();
  def->SetId("Bare");
  for (const char* id : {"Rig1", "Rig2"})
  {
    auto armature = std::make_unique<TArmatureDef>(def.get());
    armature->SetId(id);
    def->AddArmature(armature.release());
  }
  const TGuarded<TKarvonaModel> model(new TKarvonaModel(&FRoot));
  {
    TSinkFreeing sink([&model] { model->Free(); });
    model->LoadFromDefinition(def);
    EXPECT_FALSE(model);
    ASSERT_EQ(sink.Lines.size(), 1u);
    EXPECT_NE(sink.Lines[0].find("armature definition `Rig1` without controller or root joint"), std::string::npos)
      << sink.Lines[0];
  }
  ProcessDeferredFrees();
}

// An animation's load: a stage whose joint the model lacks is logged; the
// sink frees the model, or the animation alone.
TEST_F(AnimationHandlerMoves, ASinkThatFreesTheModelAsAnAnimationLogsAMissingTargetEndsTheLoad)
{
  TJointDef ghost(nullptr);
  ghost.SetId("Ghost");
  auto def = std::make_unique<TAnimationDef>(&FModelDef);
  def->SetId("walk");
  for (TJointDef* joint : {&ghost, FB})
  {
    auto stage = std::make_unique<TAnimationStageDef>(def.get());
    stage->SetId(joint->Id() + "-stage");
    stage->SetReference(joint);
    auto keys = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    keys->SetId(joint->Id() + "-keys");
    keys->SetDuration(1);
    keys->AddKey(0, FB->Transform(), TInterpolationType::Linear);
    stage->AddInterpolator(std::move(keys));
    def->AddStage(std::move(stage));
  }
  for (const bool modelGoes : {true, false})
  {
    SCOPED_TRACE(modelGoes ? "the model" : "the animation");
    Renew();
    TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(FManager);
    animation->SetParent(FModel);
    const TGuarded<TKarvonaAnimation> loaded(animation);
    {
      TComponent* const freed = modelGoes ? static_cast<TComponent*>(FModel) : animation;
      TSinkFreeing sink([freed] { freed->Free(); });
      animation->LoadFromAnimationDef(def.get());
      EXPECT_EQ(static_cast<bool>(FModelAlive), !modelGoes);
      EXPECT_FALSE(loaded);
      ASSERT_EQ(sink.Lines.size(), 1u);
      EXPECT_NE(sink.Lines[0].find("target Ghost not found"), std::string::npos) << sink.Lines[0];
    }
    ProcessDeferredFrees();
  }
}

// An armature whose controller targets the model itself warns, then skins
// the model.
TEST_F(AnimationHandlerMoves, ASinkThatFreesTheModelItsArmatureSkinsEndsTheLoad)
{
  TTransformDef itself;
  itself.SetId("M");
  FController->SetTarget(&itself);
  FreeModel();
  TGuarded<TKarvonaMesh> model;
  TGuarded<TKarvonaArmature> armature;
  {
    TSinkFreeing sink([&] {
      model = FModel;
      armature = FArmature;
      FModel->Free();
    });
    Build();
    EXPECT_FALSE(model);
    EXPECT_FALSE(armature);
    ASSERT_EQ(sink.Lines.size(), 1u);
    EXPECT_NE(sink.Lines[0].find("Armature controller using model instance \"M\" as target"), std::string::npos)
      << sink.Lines[0];
  }
  ProcessDeferredFrees();
}

// A hook that frees the caching object: the free waits for the end of the
// run, which caches every frame.
TEST_F(AnimationHandlerMoves, AFrameCacheHookFreeingItsCachingObjectWaitsForTheRun)
{
  using THookOf = std::function<TAnimationCaching::TOnAnimationFrameNotify*(TAnimationCaching&)>;
  const std::vector<std::pair<const char*, THookOf>> frameHooks = {
      {"OnBeginFrame", [](TAnimationCaching& c) { return &c.OnBeginFrame; }},
      {"OnEndFrame", [](TAnimationCaching& c) { return &c.OnEndFrame; }},
    };
  const auto run = [this](const char* name, const std::function<void(TAnimationCaching&, std::function<void()>)>& set) {
    SCOPED_TRACE(name);
    Renew();
    TKarvonaAnimation* walk = AddClip("walk", true);
    TAnimationDef* def = FDefs[walk];
    FCaching.reset(new TAnimationCaching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel));
    const TGuarded<TAnimationCaching> caching(FCaching.get());
    int frames = 0;
    set(*FCaching, [this, &frames] {
      if (frames++ == 3)
        FCaching.reset();
    });
    def->Cache(*caching);
    EXPECT_FALSE(caching);
    EXPECT_EQ(def->BufferingState(), TAnimationBufferingState::Ready);
    EXPECT_EQ(def->Buffers()->Items(FMeshDef.get())->Frames().size(), 60u);
    EXPECT_EQ(def->Buffers()->Items(FMeshDef.get())->BufferedFrames(), 60);
  };
  for (const auto& [name, hook] : frameHooks)
    run(name, [hook = hook](TAnimationCaching& c, std::function<void()> act) {
      *hook(c) = [act](TAnimationDef*, TObject*, int32_t, int32_t) { act(); };
    });
  run("OnCached",
      [](TAnimationCaching& c, std::function<void()> act) { c.OnCached = [act](auto&&...) { act(); }; });
  run("OnBeginAnimation", [](TAnimationCaching& c, std::function<void()> act) {
    c.OnBeginAnimation = [act](auto&&...) {
      for (int i = 0; i < 4; ++i)
        act();
    };
  });
}

// A hook that frees the caching object's owner: the owner goes at once, the
// caching object when the run returns.
TEST_F(AnimationHandlerMoves, AFrameCacheHookFreeingTheCachingObjectsOwnerWaitsForTheRun)
{
  TKarvonaAnimation* walk = AddClip("walk", true);
  TAnimationDef* def = FDefs[walk];
  auto* owner = new TComponent(nullptr);
  const TGuarded<TComponent> ownerAlive(owner);
  auto* caching = new TAnimationCaching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel);
  owner->InsertComponent(caching);
  const TGuarded<TAnimationCaching> cachingAlive(caching);
  int frames = 0;
  caching->OnBeginFrame = [&](auto&&...) {
    if (frames++ == 3)
      if (TComponent* live = ownerAlive.Get())
        live->Free();
  };
  def->Cache(*caching);
  EXPECT_FALSE(ownerAlive);
  EXPECT_FALSE(cachingAlive);
  EXPECT_EQ(frames, 60);
  EXPECT_EQ(def->Buffers()->Items(FMeshDef.get())->BufferedFrames(), 60);
}

// OnCached may free a mesh whose turn in the same frame is still to come:
// that mesh is passed over, the others are cached to the end.
TEST_F(AnimationHandlerMoves, AnOnCachedHookMayFreeAMeshStillToBeStored)
{
  TKarvonaAnimation* walk = AddClip("walk", true);
  TAnimationDef* def = FDefs[walk];
  auto* later = new TKarvonaMesh(FStrip); // stored after the strip
  later->SetParent(FStrip);
  later->LoadFromOwnedDefinition(FMeshDef);
  const TGuarded<TKarvonaMesh> laterAlive(later);
  FCaching.reset(new TAnimationCaching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel));
  FCaching->OnCached = [&laterAlive](auto&&...) {
    if (TKarvonaMesh* mesh = laterAlive.Get())
      mesh->Free();
  };
  def->Cache(*FCaching);
  EXPECT_FALSE(laterAlive);
  EXPECT_EQ(def->BufferingState(), TAnimationBufferingState::Ready);
  EXPECT_EQ(def->Buffers()->Items(FMeshDef.get())->BufferedFrames(), 60);
}

// The manager's current animation is the one running, alone, whatever the
// handlers of a switch ask for; each run reports OnFinish once.
TEST_F(AnimationHandlerMoves, TheCurrentAnimationIsTheOneRunningAlone)
{
  using TAnimations = std::map<std::string, TKarvonaAnimation*>;
  using TCounts = std::map<std::string, int>;
  struct TRow
  {
    const char* Name;
    // Sets handlers (every OnFinish counts), then does what the game does.
    std::function<void(TAnimations&, TCounts& finishes)> Act;
    std::string Running;
    TCounts Finishes;
  };
  const auto once = [](std::function<void()> act) {
    return [act, done = false](TObject*) mutable {
      if (!std::exchange(done, true))
        act();
    };
  };
  const TRow rows[] = {
    {"jump's first-frame OnProcess plays idle",
     [&](TAnimations& a, TCounts&) {
       a["jump"]->Skeleton()->OnProcess = once([&] { FManager->PlayAnimation("idle"); });
       FManager->PlayAnimation("jump");
     },
     "idle",
     {{"jump", 1}}},
    {"attack's OnProcess plays jump, its OnFinish plays idle",
     [&](TAnimations& a, TCounts& finishes) {
       a["attack"]->Skeleton()->OnProcess = once([&] { FManager->PlayAnimation("jump"); });
       a["attack"]->Skeleton()->OnFinish = [&](TObject*) {
         ++finishes["attack"];
         FManager->PlayAnimation("idle");
       };
       FManager->PlayAnimation("attack");
       Step(0.25);
     },
     "jump",
     {{"attack", 1}}},
    {"attack's OnProcess stops it on a step",
     [&](TAnimations& a, TCounts&) {
       a["attack"]->Skeleton()->OnProcess = once([&] { a["attack"]->Stop(); });
       FManager->PlayAnimation("attack");
       Step(0.25);
     },
     "",
     {{"attack", 1}}},
    {"a direct Start of another animation",
     [&](TAnimations& a, TCounts&) {
       FManager->PlayAnimation("attack");
       a["jump"]->Start();
     },
     "jump",
     {{"attack", 1}}},
    {"idle's OnFinish restarts its sender, idle's skeleton, while jump takes over",
     [&](TAnimations& a, TCounts& finishes) {
       a["idle"]->Skeleton()->OnFinish = [&](TObject* sender) {
         ++finishes["idle"];
         static_cast<TAnimation*>(sender)->Start();
       };
       FManager->PlayAnimation("idle");
       FManager->PlayAnimation("jump");
     },
     "jump",
     {{"idle", 1}}},
    {"idle's OnFinish raises while jump takes over: the switch stops there",
     [&](TAnimations& a, TCounts& finishes) {
       a["idle"]->Skeleton()->OnFinish = [&](TObject*) {
         ++finishes["idle"];
         RaiseFromHandler();
       };
       FManager->PlayAnimation("idle");
       EXPECT_THROW(FManager->PlayAnimation("jump"), EHandlerRaised);
       // The next switch is no longer refused.
       a["idle"]->Skeleton()->OnFinish = nullptr;
       FManager->PlayAnimation("attack");
     },
     "attack",
     {{"idle", 1}}},
    {"idle's OnFinish restarts idle while jump takes over",
     [&](TAnimations& a, TCounts& finishes) {
       a["idle"]->Skeleton()->OnFinish = [&](TObject*) {
         ++finishes["idle"];
         a["idle"]->Start();
       };
       FManager->PlayAnimation("idle");
       FManager->PlayAnimation("jump");
     },
     "jump",
     {{"idle", 1}}},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    Renew();
    TAnimations animations;
    TCounts finishes;
    for (const char* id : {"attack", "idle", "jump"})
    {
      animations[id] = AddClip(id);
      animations[id]->Skeleton()->OnFinish = [&finishes, id = std::string(id)](TObject*) { ++finishes[id]; };
    }
    row.Act(animations, finishes);
    std::string running;
    for (const auto& [id, animation] : animations)
      if (animation->IsRunning())
        running += id;
    EXPECT_EQ(running, row.Running) << "the one running, alone";
    if (!row.Running.empty())
    {
      EXPECT_EQ(FManager->CurrentAnimationName(), row.Running);
    }
    EXPECT_EQ(finishes, row.Finishes);
  }
}

// Lists of what a component plays, skins or parents hold on across a move
// of a listed component to another owner: only a free drops it.
TEST_F(AnimationHandlerMoves, AMoveToAnotherOwnerIsNoFree)
{
  struct TRow
  {
    const char* Name;
    // Answers the component to move and whether the list still holds it.
    std::function<std::pair<TComponent*, std::function<bool()>>()> Make;
  };
  const auto holds = [](const auto& list, const TComponent* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  const TRow rows[] = {
    {"a mesh the armature skins",
     [&] {
       TKarvonaArmature* armature = FArmature;
       return std::pair<TComponent*, std::function<bool()>>{
         FStrip, [=, strip = FStrip] { return holds(armature->Meshes(), strip); }};
     }},
    {"a root joint of the armature",
     [&] {
       TKarvonaArmature* armature = FArmature;
       TKarvonaJoint* root = armature->Skeletons().front();
       return std::pair<TComponent*, std::function<bool()>>{root, [=] { return holds(armature->Skeletons(), root); }};
     }},
    {"a child joint",
     [&] {
       TKarvonaJoint* root = FArmature->Skeletons().front();
       TKarvonaJoint* child = root->Joints().front();
       // Where a joint's owner tells its joints of the move.
       root->Owner()->InsertComponent(child);
       return std::pair<TComponent*, std::function<bool()>>{child, [=] { return holds(root->Joints(), child); }};
     }},
    {"a key animation the skeleton steps",
     [&] {
       TKarvonaAnimation* walk = AddClip("walk", true);
       TPropertyKeyAnimation* keys = walk->Skeleton()->Interpolators().front();
       // Owned beside the skeleton, whose owner tells it of the move.
       walk->InsertComponent(keys);
       return std::pair<TComponent*, std::function<bool()>>{
         keys, [=] { return holds(walk->Skeleton()->Interpolators(), keys); }};
     }},
    {"an element of a key animation",
     [&] {
       TKarvonaAnimation* walk = AddClip("walk", true);
       TPropertyKeyAnimation* keys = walk->Skeleton()->Interpolators().front();
       auto* element = new TKarvonaMesh(walk);
       keys->AddElement(element, true);
       return std::pair<TComponent*, std::function<bool()>>{
         element, [=] { return keys->Elements().ContainsKey(element); }};
     }},
    {"an animation of the manager",
     [&] {
       TKarvonaAnimation* walk = AddClip("walk");
       TKarvonaAnimationManager* manager = FManager;
       return std::pair<TComponent*, std::function<bool()>>{walk, [=] { return manager->GetAnimation("walk") == walk; }};
     }},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    Renew();
    auto [moved, held] = row.Make();
    ASSERT_TRUE(held());
    TObjectPtr<TComponent> elsewhere(new TComponent(nullptr));
    elsewhere->InsertComponent(moved);
    EXPECT_TRUE(held());
    const TGuarded<TComponent> alive(moved);
    elsewhere.reset();
    ASSERT_FALSE(alive);
    EXPECT_FALSE(held());
  }
}

// A game's vertex cache overrides the mesh builder's hooks, which the loader
// calls while it fills a mesh: a hook may raise, remove the sub-mesh or the
// mesh it is handed, or clear the mesh's sub-meshes. The fill then ends or
// goes on without what went (a raise reaches the caller, and the sub-mesh it
// was made for, still empty, leaves with it); the model is built from what
// stayed.
TEST(VertexCacheHookMoves, AHookMayRemoveWhatItIsHandedOrRaise)
{
  enum class THook { SubMesh, DefaultMaterial, MaterialRef };
  enum class TMoveKind { Raise, RemoveHanded, ClearSubMeshes, RemoveMesh };
  class TGameCache : public TVertexCache
  {
  public:
    THook Hook = THook::SubMesh;
    std::function<void(TMeshDef*)> Move;
    void DoOnCreateSubMesh(TMeshDef* mesh, TMeshDef* subMesh) override
    {
      Run(THook::SubMesh, subMesh);
      TVertexCache::DoOnCreateSubMesh(mesh, subMesh);
    }
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* mesh) override
    {
      Run(THook::DefaultMaterial, mesh);
      return TVertexCache::DoOnCreateDefaultMaterial(mesh);
    }
    TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* mesh, TMaterialDef* material) override
    {
      Run(THook::MaterialRef, mesh);
      return TVertexCache::DoOnCreateMaterialRef(mesh, material);
    }

  private:
    void Run(THook hook, TMeshDef* handed)
    {
      if (hook == Hook && Move)
        std::exchange(Move, {})(handed);
    }
  };
  struct TCase
  {
    const char* Name;
    bool Split;
    THook Hook;
    TMoveKind Move;
  };
  const TCase cases[] = {
    {"a sub-mesh made: raise", true, THook::SubMesh, TMoveKind::Raise},
    {"a sub-mesh made: remove it", true, THook::SubMesh, TMoveKind::RemoveHanded},
    {"a sub-mesh made: clear the sub-meshes", true, THook::SubMesh, TMoveKind::ClearSubMeshes},
    {"a sub-mesh made: remove the mesh", true, THook::SubMesh, TMoveKind::RemoveMesh},
    {"the default material: raise", false, THook::DefaultMaterial, TMoveKind::Raise},
    {"the default material: remove the mesh", false, THook::DefaultMaterial, TMoveKind::RemoveMesh},
    {"the default material of a split mesh: remove the mesh", true, THook::DefaultMaterial, TMoveKind::RemoveMesh},
    {"a material reference: raise", false, THook::MaterialRef, TMoveKind::Raise},
    {"a material reference: remove the mesh", false, THook::MaterialRef, TMoveKind::RemoveMesh},
    {"a sub-mesh's material reference: raise", true, THook::MaterialRef, TMoveKind::Raise},
    {"a sub-mesh's material reference: remove it", true, THook::MaterialRef, TMoveKind::RemoveHanded},
    {"a sub-mesh's material reference: clear the sub-meshes", true, THook::MaterialRef, TMoveKind::ClearSubMeshes},
    {"a sub-mesh's material reference: remove the mesh", true, THook::MaterialRef, TMoveKind::RemoveMesh},
  };
  RegisterMeshNodeFactory();
  TFakeMeshBuffers buffers;
  std::vector<TVertexData> vertices(12);
  std::vector<TTriangleIndex> triangles;
  for (uint32_t t = 0; t < 4; ++t)
  {
    triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    for (uint32_t c = 0; c < 3; ++c)
      vertices[3 * t + c].Position = {static_cast<float>(t), static_cast<float>(c), 0};
  }
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TKarvonaLoader::MeshSplitting = c.Split;
    TKarvonaLoader::MeshSplitLimit = 6;
    auto def = std::make_shared<TModelDef>();
    def->SetId("M");
    auto owned = std::make_unique<TMeshDef>(def.get());
    owned->SetId("Body");
    TMeshDef* body = owned.get();
    def->AddChild(std::move(owned));
    const TGuarded<TMeshDef> watched(body);
    TGameCache cache;
    cache.Hook = c.Hook;
    cache.Move = [&, move = c.Move](TMeshDef* handed) {
      switch (move)
      {
      case TMoveKind::Raise:
        RaiseFromHandler();
        break;
      case TMoveKind::RemoveHanded:
        body->RemoveMesh(handed);
        break;
      case TMoveKind::ClearSubMeshes:
        while (body->GetMeshes() && !body->GetMeshes()->empty())
          body->RemoveMesh(static_cast<TMeshDef*>(body->GetMeshes()->back().get()));
        break;
      case TMoveKind::RemoveMesh:
        def->RemoveChild(body);
        break;
      }
    };
    if (c.Move == TMoveKind::Raise)
      EXPECT_THROW(TKarvonaLoader::LoadDefFromData(body, &cache, vertices, triangles), EHandlerRaised);
    else
      TKarvonaLoader::LoadDefFromData(body, &cache, vertices, triangles);
    EXPECT_FALSE(cache.Move) << "the hook was not called";
    EXPECT_EQ(static_cast<bool>(watched), c.Move != TMoveKind::RemoveMesh);
    // Nothing half-built stays: every sub-mesh left holds its part.
    if (watched && body->GetMeshes())
      for (const auto& sub : *body->GetMeshes())
      {
        const TVertexBuffer* source = static_cast<TMeshDef&>(*sub).GetVertexSource();
        EXPECT_TRUE(source && source->Length() > 0) << sub->Id() << " was left empty";
      }
    TObjectPtr<TKarvonaModel> model(new TKarvonaModel(nullptr));
    model->LoadFromDefinition(def);
  }
  TKarvonaLoader::MeshSplitting = false;
  TKarvonaLoader::MeshSplitLimit = 0;
}

namespace
{
// A shown joint drawn in a frame whose pass's OnApplyMaterial, which each of
// the joint's draws reaches, runs the handler (see
// tests/scene/PassFrameSupport.h).
class AnimationDrawMoves : public PassFrameTest
{
protected:
  void SetUp() override
  {
    PassFrameTest::SetUp();
    RegisterAnimationClasses();
    FArmatureDef = MakeArmatureDef();
  }

  // A joint of its own under the viewport's stand-in: its cube.
  TWorld LoneJointWorld()
  {
    TContextHolder* owner = Holder();
    auto* joint = new TKarvonaJoint(owner);
    joint->SetShowJoint(true);
    return PassWorld(joint, new TDummy(owner), 1, 1);
  }

  // Joint C of an armature A - B - C built from definitions, under a model
  // on the viewport's stand-in: its cube, then its line to B; its owner is
  // B, which also owns the sibling. The handler runs at the draw-th draw.
  TWorld ArmatureJointWorld(int draw)
  {
    TContextHolder* owner = Holder();
    auto* model = new TKarvonaMesh(owner);
    auto* armature = new TKarvonaArmature(model);
    armature->SetParent(model);
    armature->LoadFromDefinition(FArmatureDef.get());
    TKarvonaJoint* c = armature->FindJoint(FC);
    EXPECT_NE(c, nullptr);
    c->SetShowJoint(true);
    // The sibling shares C's owner, B.
    return PassWorld(c, new TDummy(c->Owner()), draw, 2);
  }

  std::unique_ptr<TArmatureDef> MakeArmatureDef()
  {
    auto armature = std::make_unique<TArmatureDef>(nullptr);
    armature->SetId("Rig");
    auto a = std::make_unique<TJointDef>(armature.get());
    a->SetId("A");
    TJointDef* root = a.get();
    armature->SetRoot(std::move(a));
    auto b = std::make_unique<TJointDef>(armature.get());
    b->SetId("B");
    b->SetParent(root);
    b->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    TJointDef* middle = root->AddJoint(std::move(b));
    auto c = std::make_unique<TJointDef>(armature.get());
    c->SetId("C");
    c->SetParent(middle);
    c->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    FC = middle->AddJoint(std::move(c));
    return armature;
  }

  TJointDef* FC = nullptr;
  std::unique_ptr<TArmatureDef> FArmatureDef;
};
} // namespace

// A pass's OnApplyMaterial, reached by a shown joint's cube and its line to
// its parent, times every move: the joint (the sender), its owner (the
// viewport's stand-in, which frees the context, or the parent joint) or a
// sibling freed, the joint hidden or shown anew, a raise. The drawing stops
// where the joint or the context went, puts the matrix back while the
// context lives, and the next frame draws wholly.
TEST_F(AnimationDrawMoves, AShownJointsDrawsTimesEveryMove)
{
  const std::vector<TRoom> rooms = {
    {"TKarvonaJoint::DrawJoint, a pass's OnApplyMaterial at the cube (the owner frees the context)",
     [this] { return LoneJointWorld(); }},
    {"TKarvonaJoint::DrawJoint in an armature, a pass's OnApplyMaterial at the cube",
     [this] { return ArmatureJointWorld(1); }},
    {"TKarvonaJoint::DrawJoint in an armature, a pass's OnApplyMaterial at the line to the parent",
     [this] { return ArmatureJointWorld(2); }},
  };
  RunRooms(rooms, [this] { FRows.Renew(); });
}

// A joint's helper shape sets the colour of a material of its own before it
// draws: a call out, where a game's handler may free what it was shown. The
// viewport (its stand-in, shown here as an engine call out shows it) freed
// there takes the context with it, and the shape is not drawn.
TEST_F(AnimationDrawMoves, AHelperShapesColourFreeingTheViewportDrawsItNoMore)
{
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Material.cpp", "OnChange, *this);");
  const struct
  {
    const char* name;
    std::function<TWorld()> world;
    // The colour change that frees, and the draws before it.
    unsigned at;
    size_t drawn;
  } rows[] = {
    {"a lone joint's cube", [this] { return LoneJointWorld(); }, 1, 0},
    {"an armature joint's line to its parent", [this] { return ArmatureJointWorld(1); }, 2, 1},
  };
  const TEvent<void()> none;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    FRows.Renew();
    TWorld w = row.world();
    TComponent* stand = w.Sender;
    while (dynamic_cast<TContextHolder*>(stand) == nullptr)
      stand = stand->Owner();
    const TGuarded<TComponent> holder(stand);
    const size_t before = TMeshRecordingContext::Draws.size();
    // Shown as an engine call out shows it; the pass's call outs show the
    // context after it, so the stand-in is the second latest shown.
    callout::SetMove(change, row.at, "o2");
    (void)FireEvent(TCallOutSite({stand}, "lib/rendering/Shown.cpp", 1), none);
    w.Fire();
    callout::Off();
    EXPECT_FALSE(holder);
    EXPECT_EQ(FContext, nullptr);
    EXPECT_EQ(TMeshRecordingContext::Draws.size() - before, row.drawn);
  }
}
