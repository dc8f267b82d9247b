// TKarvonaAnimation, its manager and the key animations: loading from
// definitions, frame numbers, playing order, the forced timer step, key
// values and the skeleton clock.
#include "tests/animation/StripFixture.h"

#include "platform/fmx/Animation.h"
#include "platform/fmx/Timer.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace
{
// Checks animations from loading to playback: definitions become animations with skeletons, a
// manager orders and plays them, and key animations write values into elements. Tests on this
// fixture call Build first, since the animations are parented to the model it makes, then add a
// walk or bare clips and read back times, log lines and messages. Skeleton time is mostly set by
// hand, so results do not depend on real time. The two tables near the end rebuild the scene for
// each row, because their handlers free parts of it.
class AnimationTest : public StripTest
{
protected:
  // A bare animation under id, registered in the manager.
  TKarvonaAnimation* AddBare(const std::string& id)
  {
    // Made on the first call and shared by later ones. A test that rebuilds the model must set
    // FManager to null first, or the new clips would go to the old model's manager.
    if (!FManager)
      FManager = new TKarvonaAnimationManager(FModel);
    auto def = std::make_unique<TAnimationDef>(&FModelDef);
    def->SetId(id);
    TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(FManager);
    animation->SetParent(FModel);
    animation->LoadFromAnimationDef(def.get());
    // The definition has no stages to give a length, so the skeleton gets one second by hand.
    // Times that tests set later, such as 0.3 or 0.4, then lie inside the clip.
    animation->Skeleton()->SetDuration(1);
    // AddAnimation returns the animation already held under the id, so null means the id was free.
    // A test that reuses an id by mistake fails here.
    EXPECT_EQ(FManager->AddAnimation(id, animation), nullptr);
    // The animation was loaded through a plain pointer, so the fixture takes ownership to keep the
    // definition alive after this call. The move comes last because def is still used above.
    FKeptDefs.push_back(std::move(def));
    return animation;
  }

  // Holds pointers rather than definitions, so the addresses given to the animations stay valid
  // when the vector grows.
  std::vector<std::unique_ptr<TAnimationDef>> FKeptDefs;
};
} // namespace

TEST_F(AnimationTest, FrameNumbersFollowTheDuration)
{
  Build();
  // 1.01 s at 60 frames a second is 60.6 frames, which counts as 61 and is not cut down to 60.
  TKarvonaAnimation* walk = AddWalk(1.01f);
  EXPECT_EQ(walk->FrameCount(), 61);
  EXPECT_EQ(walk->FrameRate(), 60);
  // With 61 frames the valid indexes run from 0 to 60, so 61 is one past the end and reads back as
  // 0.
  walk->SetFixedCacheFrame(61);
  EXPECT_EQ(walk->FixedCacheFrame(), 0);
  walk->SetFixedCacheFrame(-5);
  walk->Start();
  // -5 acts as unset: no cached frames, no fixed frame handed out.
  EXPECT_EQ(walk->GetCurrentCachedFrame(FMeshDef.get()), nullptr);

  TKarvonaAnimation* empty = AddBare("empty");
  // AddBare gave the skeleton one second, yet both figures are zero: they do not come from the
  // skeleton's duration, and the definition has no stages.
  EXPECT_EQ(empty->FrameCount(), 0);
  EXPECT_EQ(empty->Duration(), 0);
}

TEST_F(AnimationTest, MissingTargets)
{
  Build();
  FManager = new TKarvonaAnimationManager(FModel);
  // The joint definition is added after Build has made the model, so the model holds no joint for
  // j9 and the lookup must miss.
  TJointDef stranger(FArmatureDef);
  stranger.SetId("j9");
  TAnimationDef def(&FModelDef);
  def.SetId("A1");
  auto stage = std::make_unique<TAnimationStageDef>(&def);
  stage->SetId("s9");
  stage->SetReference(&stranger);
  auto transform = std::make_unique<TTransformationInterpolatorDef>(stage.get());
  transform->SetId("t");
  stage->AddInterpolator(std::move(transform));
  def.AddStage(std::move(stage));
  // The stage with a valid target comes after the broken one, so the single interpolator counted
  // below shows that loading logs the miss and carries on.
  auto ok = std::make_unique<TAnimationStageDef>(&def);
  ok->SetId("s1");
  ok->SetReference(FB);
  auto track = std::make_unique<TTransformationInterpolatorDef>(ok.get());
  track->SetId("b");
  ok->AddInterpolator(std::move(track));
  def.AddStage(std::move(ok));

  TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(FManager);
  animation->SetParent(FModel);
  TLogCapture log;
  animation->LoadFromAnimationDef(&def);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"A1 interpolator - target j9 not found"});
  EXPECT_EQ(animation->Skeleton()->Interpolators().size(), 1u);

  // A transformation track without its target is logged and skipped, but a position track without
  // its target raises, so the same stranger is tried again with a point interpolator.
  TAnimationDef points(&FModelDef);
  points.SetId("P");
  auto pointStage = std::make_unique<TAnimationStageDef>(&points);
  pointStage->SetId("p");
  pointStage->SetReference(&stranger);
  pointStage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(pointStage.get()));
  points.AddStage(std::move(pointStage));
  TKarvonaAnimation* second = TKarvonaAnimation::CreateEx(FManager);
  second->SetParent(FModel);
  EXPECT_EQ(MessageOf([&] { second->LoadFromAnimationDef(&points); }),
            "position interpolator - target j9 not found");
}

TEST_F(AnimationTest, DuplicationNeedsAManagerAndSourceKeepsALoadedDefinition)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  // Built with a null owner instead of through CreateEx, so it has no manager to register a
  // duplicate in, and DoDuplicate must raise.
  TScoped<TKarvonaAnimation> orphan(nullptr);
  EXPECT_EQ(MessageOf([&] { orphan.DoDuplicate(walk, nullptr); }),
            "failed to duplicate animation - missing animation manager reference");

  // Renamed after loading: the warning below must show \"run\", so the name is read from the
  // definition at the time of the message and not kept from the load.
  FAnimDef->SetId("run");
  TLogCapture log;
  walk->SetSource("walk.dae");
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"<WARNING> Existing TKarvonaAnimation \"run\" cannot be replaced with \"walk.dae\""});
}

TEST_F(AnimationTest, SourceTakesOnlyAPlainFileName)
{
  Build();
  FManager = new TKarvonaAnimationManager(FModel);
  auto modelDef = std::make_shared<TModelDef>();
  // The folder of this name is what a source is resolved against: \"/models/\" with
  // \"sub/run.dae\" appended gives the path expected in the second case.
  modelDef->SetFilename("/models/hero.kmf");
  FModel->SetOwnedDef(modelDef);
  // One value climbs to a parent folder, one enters a subfolder and one has a drive prefix. Each
  // must give exactly one error line, with the value appended to the folder unchanged.
  const struct
  {
    const char* Value;
    const char* Line;
  } cases[] = {
    {"../secret.dae", "<ERROR> failed to auto-load TKarvonaAnimation \"../secret.dae\" from \"/models/../secret.dae\""},
    {"sub/run.dae", "<ERROR> failed to auto-load TKarvonaAnimation \"sub/run.dae\" from \"/models/sub/run.dae\""},
    {"C:run.dae", "<ERROR> failed to auto-load TKarvonaAnimation \"C:run.dae\" from \"/models/C:run.dae\""},
  };
  for (const auto& c : cases)
  {
    // A new animation for each case, since one that already holds a definition would answer with
    // the replacement warning instead of the load error.
    TKarvonaAnimation* animation = new TKarvonaAnimation(FModel);
    animation->SetParent(FModel);
    TLogCapture log;
    animation->SetSource(c.Value);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.Line});
    EXPECT_EQ(animation->Def(), nullptr);
  }
}

TEST_F(AnimationTest, ManagerPlaysInInsertionOrder)
{
  Build();
  TKarvonaAnimation* a = AddBare("a");
  TKarvonaAnimation* b = AddBare("b");
  TKarvonaAnimation* c = AddBare("c");
  // The id is taken, so the call hands back its holder b and does not put a in its place; the
  // count stays at three.
  EXPECT_EQ(FManager->AddAnimation("b", a), b);
  EXPECT_EQ(FManager->Animations().Count(), 3);
  EXPECT_EQ(FManager->Current(), a); // the lazy current is the first

  EXPECT_EQ(FManager->PlayAnimation(c), c);
  // c was added last, so the next one wraps round to a, and c is stopped on the way. Going back
  // from a wraps the other way, to c and then b.
  EXPECT_EQ(FManager->PlayNextAnimation(), a);
  EXPECT_FALSE(c->IsRunning());
  EXPECT_EQ(FManager->PlayPreviousAnimation(), c);
  EXPECT_EQ(FManager->PlayPreviousAnimation(), b);
  EXPECT_EQ(FManager->CurrentAnimationName(), "b");

  // The running current animation is returned without a restart.
  b->Skeleton()->SetCurrentTime(0.4f);
  EXPECT_EQ(FManager->PlayAnimation("b"), b);
  EXPECT_FLOAT_EQ(b->Skeleton()->CurrentTime(), 0.4f);
}

// With a single entry, next and previous both lead back to the same animation. While it runs its
// time is kept at 0.3; once stopped, it starts again from 0.
TEST_F(AnimationTest, OneAnimationRestartsOnlyWhenStopped)
{
  Build();
  TKarvonaAnimation* only = AddBare("only");
  FManager->PlayAnimation(only);
  only->Skeleton()->SetCurrentTime(0.3f);
  EXPECT_EQ(FManager->PlayNextAnimation(), only);
  EXPECT_FLOAT_EQ(only->Skeleton()->CurrentTime(), 0.3f);
  only->Stop();
  EXPECT_EQ(FManager->PlayPreviousAnimation(), only);
  EXPECT_TRUE(only->IsRunning());
  EXPECT_FLOAT_EQ(only->Skeleton()->CurrentTime(), 0);
}

TEST_F(AnimationTest, StartTwiceStartsOnceAndStopStartRestarts)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  walk->Start();
  // A time other than zero works as a marker: it survives the second Start, which finds the
  // animation running, and is reset to 0 by the Start that follows Stop.
  walk->Skeleton()->SetCurrentTime(0.6f);
  walk->Start();
  EXPECT_FLOAT_EQ(walk->Skeleton()->CurrentTime(), 0.6f);
  walk->Stop();
  EXPECT_FALSE(walk->IsRunning());
  walk->Start();
  EXPECT_TRUE(walk->IsRunning());
  EXPECT_FLOAT_EQ(walk->Skeleton()->CurrentTime(), 0);
}

// A process that has made no animation timer yet (once made, it lives on)
// has nothing to step: the forced step reports a step. Checked in a new
// process of this program, whatever the tests before it made.
TEST(AnimationForceStepDeathTest, WithoutATimerReportsAStep)
{
  // The fast style would fork this process together with a timer made by earlier tests. The
  // threadsafe style runs the program afresh, so the child has none.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Current is asked before ForceStep, so the check sees the state before the step. _Exit ends the
  // child at once, without running static destructors, and code 0 means both conditions held.
  EXPECT_EXIT(std::_Exit(TAnimationTimer::Current() == nullptr && TKarvonaAnimationManager::ForceStep(0.5) ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

TEST_F(AnimationTest, ForceStepWithinTheMinimumDeltaDoesNothing)
{
  auto clock = std::make_shared<TManualClock>();
  TTimerService::Instance().SetClock(clock);
  // With the timer made, a zero minimum always steps: the last forced step
  // and the timer's time start here, whatever earlier tests left.
  clock->SetNow(10);
  TAnimationTimer::Instance();
  EXPECT_TRUE(TKarvonaAnimationManager::ForceStep(0));
  Build();
  TKarvonaAnimation* walk = AddWalk();
  walk->Start();
  clock->SetNow(10.2);
  // 10.2 is 0.2 s after the forced step at 10, below the minimum of 0.5, so the step is refused
  // and the walk stays at 0.
  EXPECT_FALSE(TKarvonaAnimationManager::ForceStep(0.5));
  EXPECT_NEAR(walk->Skeleton()->CurrentTime(), 0, 1e-5);
  clock->SetNow(10.5);
  // The refused call did not move the mark: the gap is still counted from 10, and 10.5 - 10 just
  // reaches the minimum. The walk advances by the whole 0.5 s, including the refused part.
  EXPECT_TRUE(TKarvonaAnimationManager::ForceStep(0.5));
  EXPECT_NEAR(walk->Skeleton()->CurrentTime(), 0.5, 1e-5);
  clock->SetNow(10.8);
  // Now measured from 10.5, the gap is 0.3 s and is refused again.
  EXPECT_FALSE(TKarvonaAnimationManager::ForceStep(0.5));
  EXPECT_NEAR(walk->Skeleton()->CurrentTime(), 0.5, 1e-5);
  // The timer service is shared by the whole process, so the manual clock has to be taken out
  // again or later tests would run on a clock that stands still.
  TTimerService::Instance().SetClock(nullptr);
}

TEST_F(AnimationTest, SpeedScalesTheKeysButNotThePeriod)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  // Speed 2 stretches the keys over twice the time: skeleton time 0.999 s is looked up at about
  // 0.999 / 2 = 0.4995 s.
  walk->SetSpeed(2);
  walk->Start();
  TKarvonaJoint* b = FArmature->FindJoint(FB);
  // At 0.999 s the keys reach only their middle: the quarter turn.
  walk->Skeleton()->SetCurrentTime(0.999f);
  walk->Skeleton()->ProcessAnimation();
  EXPECT_NEAR(b->TransformMatrix().m12, 0.999f, 1e-3);
  // The skeleton still wraps each second.
  walk->Skeleton()->ProcessTick(0, 0.002f);
  // 0.999 + 0.002 = 1.001 s passes the one-second period. The time goes back to 0 and the extra
  // 0.001 s is dropped, which the tolerance of 1e-6 would reveal.
  EXPECT_NEAR(walk->Skeleton()->CurrentTime(), 0, 1e-6);
}

TEST_F(AnimationTest, SkeletonWithoutInterpolatorsAndUnderAnInvisibleParent)
{
  Build();
  TKarvonaAnimation* bare = AddBare("bare");
  bare->Skeleton()->SetCurrentTime(0.5f);
  bare->Skeleton()->ProcessAnimation();
  EXPECT_FLOAT_EQ(bare->Skeleton()->TransitionTime(), 0.5f);

  FModel->SetVisible(false);
  TLogCapture log;
  bare->Start();
  const auto lines = log.Lines();
  // Searched for among the lines rather than compared with the whole log, so other messages from
  // Start do not matter.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "animation not started, because parent control not visible"),
            lines.end());
}

TEST(TKeyAnimations, ValuesPairsTransformAndReloading)
{
  // Here the two components serve as identities under which a key stores values: other gets a
  // value of its own, while element has none and falls back to the default.
  TScoped<TComponent> element(nullptr), other(nullptr);
  TPoint3DKey key;
  EXPECT_TRUE(key.GetValue(&element) == (TPoint3D{0, 0, 0}));
  key.SetDefaultValue({1, 2, 3});
  key.SetValue(&other, {4, 5, 6});
  EXPECT_TRUE(key.GetValue(&element) == (TPoint3D{1, 2, 3}));
  EXPECT_TRUE(key.GetValue(&other) == (TPoint3D{4, 5, 6}));
  TTransformationKey matrixKey;
  const TMatrix3D identity = TMatrix3D::Identity();
  const TMatrix3D fallback = matrixKey.GetValue(&element);
  // A matrix key without a default yields the identity, not zeros as a point key does. The
  // comparison is byte by byte, so even a rounding difference would fail.
  EXPECT_EQ(std::memcmp(&fallback, &identity, sizeof(TMatrix3D)), 0);

  TScoped<TRootObject> root(nullptr);
  TKarvonaTransform* node = new TKarvonaTransform(&root);
  node->SetParent(&root);
  TScoped<TPoint3DKeyAnimation> animation(nullptr);
  animation.AddElement(node, true);
  TPoint3DInterpolatorDef def;
  def.SetId("pos");
  def.AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
  def.AddKey(0.5f, {2, 0, 0}, TInterpolationType::Linear);
  def.AddKey(1, {4, 4, 0}, TInterpolationType::Linear);
  animation.LoadFromInterpolatorDef(&def);
  animation.SetDuration(1);
  // t on an inner key uses the earlier pair: its value, f = 1.
  animation.SetCurrentTime(0.5f);
  animation.ProcessAnimation();
  // The earlier pair spans 0 to 0.5, so f = (0.5 - 0) / (0.5 - 0) = 1 and the result is the pair's
  // second value.
  EXPECT_TRUE(node->Position().Point() == (TPoint3D{2, 0, 0}));

  EXPECT_EQ(MessageOf([&] { animation.Transform(TMatrix3D::Identity()); }),
            "TPoint3DKeyAnimation.Transform not supported yet");
  TLogCapture log;
  animation.LoadFromInterpolatorDef(&def);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"<WARNING> Keys already filled in pos - clearing now"});
  // Three keys, not six: the second load clears the old ones before it adds its own.
  EXPECT_EQ(animation.Keys().size(), 3u);

  // Two keys at 0 and t = 0 write nothing.
  TPoint3DInterpolatorDef twin;
  twin.SetId("twin");
  twin.AddKey(0, {7, 7, 7}, TInterpolationType::Linear);
  twin.AddKey(0, {8, 8, 8}, TInterpolationType::Linear);
  TScoped<TPoint3DKeyAnimation> still(nullptr);
  still.AddElement(node, true);
  still.LoadFromInterpolatorDef(&twin);
  still.SetCurrentTime(0);
  still.ProcessAnimation();
  // Still the value written by the first animation, neither 7 nor 8. Keys at the same time span
  // nothing, so there is no fraction to interpolate with.
  EXPECT_TRUE(node->Position().Point() == (TPoint3D{2, 0, 0}));
}

// While the manager switches from attack to jump, attack's finish handler
// may play, restart or free animations, or free the manager or the model:
// the switch under way wins, the current animation is the one that runs,
// and nothing freed is touched or returned.
TEST_F(AnimationTest, SwitchSurvivesTheOutgoingFinishHandler)
{
  std::map<std::string, TKarvonaAnimation*> animations;
  // Makes a handler that frees one clip or the model. The id is captured by value because the
  // parameter is gone when the handler runs; the map is captured by reference so the handler finds
  // the clips of the current row.
  const auto freeing = [&](const std::string& id) {
    return [&animations, id, this](TObject*) {
      if (id == "model")
      {
        // FModel is set to null before the model is freed, so the checks below can tell that it
        // went. Its animations go with it, hence the cleared map.
        std::exchange(FModel, nullptr)->Free();
        animations.clear();
      }
      else if (TKarvonaAnimation* animation = std::exchange(animations[id], nullptr))
        animation->Free();
    };
  };
  struct TRow
  {
    const char* name;
    std::function<void(TObject*)> onFinish;
    // Expected ids after the switch; an empty string stands for a null result, no current
    // animation or nothing running.
    std::string returned, current, running;
    // Jump's first frame, when set.
    std::function<void(TObject*)> jumpOnProcess = nullptr;
  };
  const TRow rows[] = {
    {"it plays idle", [&](TObject*) { FManager->PlayAnimation("idle"); }, "jump", "jump", "jump"},
    {"it plays attack again", [&](TObject*) { FManager->PlayAnimation(animations["attack"]); }, "jump", "jump", "jump"},
    {"it frees attack", freeing("attack"), "jump", "jump", "jump"},
    {"it frees jump", freeing("jump"), "", "", ""},
    {"it frees the model", freeing("model"), "", "", ""},
    {"it makes idle current and plays it",
     [&](TObject*) {
       // The strongest attempt to divert the switch: idle is made current and then played from
       // inside it, and jump must still win.
       FManager->SetCurrent(animations["idle"]);
       FManager->PlayAnimation(animations["idle"]);
     },
     "jump", "jump", "jump"},
    {"jump's first frame frees jump", nullptr, "", "", "", freeing("jump")},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    Build();
    // The old manager belonged to the previous row's model, so it is forgotten here and AddBare
    // makes a new one.
    FManager = nullptr;
    for (const char* id : {"attack", "idle", "jump"})
      animations[id] = AddBare(id);
    TKarvonaAnimationManager* manager = FManager;
    FManager->PlayAnimation("attack");
    // Installed once attack is already running, so the handler fires from the switch to jump below
    // and not while the scene is set up.
    animations["attack"]->Skeleton()->OnFinish = row.onFinish;
    animations["jump"]->Skeleton()->OnProcess = row.jumpOnProcess;
    TKarvonaAnimation* played = FManager->PlayAnimation("jump");
    // Reading the id also touches the returned object, so an animation freed during the switch
    // must come back as null.
    EXPECT_EQ(played ? played->Id() : "", row.returned);
    // Joins the ids of the running clips, so two running at once would give a text such as
    // \"idlejump\" and fail. Freed clips are null in the map and are passed over.
    std::string running;
    for (const auto& [id, animation] : animations)
      if (animation != nullptr && animation->IsRunning())
        running += id;
    EXPECT_EQ(running, row.running);
    if (FModel != nullptr)
    {
      EXPECT_EQ(manager->CurrentAnimationName(), row.current);
      FModel->Free();
    }
    FModel = nullptr;
    animations.clear();
  }
}

// The key animations a skeleton steps fire their own handlers, which may
// free the key animation, another one or the whole animation: what was
// freed hears nothing more.
TEST_F(AnimationTest, KeyAnimationHandlersMayFreeWhatTheSkeletonSteps)
{
  struct TRow
  {
    const char* name;
    // freer is the key animation whose process handler frees victim; heard lists the events still
    // expected, in order.
    std::string freer, victim, heard;
  };
  const TRow rows[] = {
    {"the first frees the second", "first", "second", "first.process first.finish"},
    {"the first frees itself", "first", "first", "first.process second.process second.finish"},
    {"the first frees the animation", "first", "animation", "first.process"},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.name);
    Build();
    FManager = nullptr;
    TKarvonaAnimation* animation = AddBare("clip");
    std::map<std::string, TComponent*> live{{"animation", animation}};
    std::string heard;
    for (const char* name : {"first", "second"})
    {
      // Owned by the animation, so freeing the animation takes both key animations with it, as the
      // third row needs.
      auto* key = new TPoint3DKeyAnimation(animation);
      key->SetParent(FStrip);
      key->SetDuration(1);
      animation->Skeleton()->AddInterpolator(key);
      live[name] = key;
      const std::string n = name;
      key->OnProcess = [&heard, n](TObject*) { heard += n + ".process "; };
      key->OnFinish = [&heard, n](TObject*) { heard += n + ".finish "; };
    }
    // Replaces the plain process handler set in the loop. The row is captured by copy, and the
    // victim is looked up when the handler fires.
    static_cast<TAnimation*>(live[row.freer])->OnProcess = [&heard, &live, row](TObject*) {
      if (row.victim == "animation")
      {
        std::exchange(live["animation"], nullptr)->Free();
        live.clear();
      }
      else
        std::exchange(live[row.victim], nullptr)->Free();
      // Recorded after the free, so the process event of the first appears even in the row where
      // it frees itself; its finish event must then be missing.
      heard += row.freer + ".process ";
    };
    // One step visits first and then second, and each fires process before finish for as long as
    // it exists.
    animation->Skeleton()->ProcessAnimationRemote(0, 0.25f);
    EXPECT_EQ(heard, row.heard + " ");
    FModel->Free();
    FModel = nullptr;
  }
}
