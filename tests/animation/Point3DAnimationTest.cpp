// TPoint3DAnimation: a from/to animation of a TPoint3D property of its
// parent, ticked by the animation timer on the manual clock.
#include "lib/animation/Karvona.Animation.Registration.h"
#include "lib/animation/Karvona.Animation.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Timer.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Compares the components one by one with an absolute tolerance of 1e-5. EXPECT rather than ASSERT
// lets a mismatch in X still report Y and Z, with what telling the call sites apart.
void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected, const std::string& what)
{
  EXPECT_NEAR(actual.X, expected.X, 1e-5) << what;
  EXPECT_NEAR(actual.Y, expected.Y, 1e-5) << what;
  EXPECT_NEAR(actual.Z, expected.Z, 1e-5) << what;
}

// A dummy under a root and an animation of it, 1 s long; the animation
// timer reads the manual clock.
class Point3DAnimation : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The manual clock goes in before the animation timer is first touched, and the step at 50 s
    // gives the timer its starting time. Later ticks then measure only what TickAfter adds, not
    // the jump from the clock's initial value. If this step fails, googletest skips the test body
    // but still runs TearDown.
    TTimerService::Instance().SetClock(FClock);
    FClock->SetNow(50);
    TAnimationTimer::Instance();
    ASSERT_TRUE(TKarvonaAnimationManager::ForceStep(0));
    // The dummy and the animation are created with an owner, so the fixture keeps plain pointers
    // and never deletes them. The animation's parent is the dummy, and property names are looked
    // up there.
    FDummy = new TDummy(&FRoot);
    FDummy->SetParent(&FRoot);
    FAnimation = new TPoint3DAnimation(FDummy);
    FAnimation->SetParent(FDummy);
    FAnimation->SetDuration(1);
  }
  void TearDown() override { TTimerService::Instance().SetClock(nullptr); }

  // Moves the clock on and lets the animation timer tick once.
  void TickAfter(double seconds)
  {
    // Advancing the clock alone changes nothing on the dummy; the forced step is what applies the
    // new time. A failed ASSERT leaves only this helper, and the calling test goes on.
    FClock->Advance(seconds);
    ASSERT_TRUE(TKarvonaAnimationManager::ForceStep(0));
  }

  std::shared_ptr<TManualClock> FClock = std::make_shared<TManualClock>();
  TScoped<TRootObject> FRoot{nullptr};
  TDummy* FDummy = nullptr;
  TPoint3DAnimation* FAnimation = nullptr;
};
} // namespace

TEST_F(Point3DAnimation, StartsAtTheOriginWithAFifthOfASecond)
{
  // A new object is needed here because SetUp has already changed the duration of FAnimation to 1.
  TScoped<TPoint3DAnimation> fresh(nullptr);
  EXPECT_FLOAT_EQ(fresh.Duration(), 0.2f);
  ExpectPoint(fresh.StartValue().Point(), {0, 0, 0}, "start");
  ExpectPoint(fresh.StopValue().Point(), {0, 0, 0}, "stop");
  EXPECT_FALSE(fresh.StartFromCurrent());
}

TEST_F(Point3DAnimation, MovesThePositionFromStartToStop)
{
  FAnimation->SetPropertyName("Position.Point");
  // The start value stays at its default origin, so at 0.5 of 1 s each component is half the stop
  // value: (2, 4, 6) gives (1, 2, 3).
  FAnimation->StopValue().SetPoint({2, 4, 6});
  FAnimation->Start();
  ASSERT_TRUE(FAnimation->Running());
  TickAfter(0.5);
  ExpectPoint(FDummy->Position().Point(), {1, 2, 3}, "half time");
  // Two steps of 0.5 add up to exactly 1 s, so the animation lands on the stop value and, as it
  // does not loop, ends by itself.
  TickAfter(0.5);
  ExpectPoint(FDummy->Position().Point(), {2, 4, 6}, "end");
  EXPECT_FALSE(FAnimation->Running());
}

TEST_F(Point3DAnimation, StartFromCurrentTakesThePropertysValue)
{
  FDummy->Position().SetPoint({4, 0, 2});
  FAnimation->SetPropertyName("Position.Point");
  FAnimation->SetStartFromCurrent(true);
  FAnimation->StopValue().SetPoint({8, 0, 2});
  FAnimation->Start();
  // Start itself captures the value, before any tick. From there X runs 4 + (8 - 4) * 0.5 = 6 at
  // half time, while Y and Z have equal ends and stay put.
  ExpectPoint(FAnimation->StartValue().Point(), {4, 0, 2}, "captured");
  TickAfter(0.5);
  ExpectPoint(FDummy->Position().Point(), {6, 0, 2}, "half time");
}

TEST_F(Point3DAnimation, PropertiesOfOtherTypesAreLeftAlone)
{
  // Position, start and stop all differ, so a stray write to the dummy or a capture into the start
  // value would show up in the checks below.
  FDummy->Position().SetPoint({1, 1, 1});
  FAnimation->StartValue().SetPoint({5, 5, 5});
  FAnimation->StopValue().SetPoint({9, 9, 9});
  FAnimation->SetStartFromCurrent(true);
  // A number, and the position object itself rather than its point.
  for (const char* name : {"Opacity", "Position"})
  {
    SCOPED_TRACE(name);
    FAnimation->SetPropertyName(name);
    FAnimation->Start();
    // Without this check the test would also pass for a name that is not found, where nothing runs
    // and so nothing changes.
    ASSERT_TRUE(FAnimation->Running()) << "the property resolves";
    TickAfter(0.5);
    EXPECT_FLOAT_EQ(FDummy->Opacity(), 1);
    ExpectPoint(FDummy->Position().Point(), {1, 1, 1}, "position");
    ExpectPoint(FAnimation->StartValue().Point(), {5, 5, 5}, "nothing captured");
    // The same animation serves both names, so it is stopped before the next name is set and
    // started.
    FAnimation->Stop();
  }
}

TEST_F(Point3DAnimation, AssignTakesValuesAndSettingsOfItsOwnClassOnly)
{
  // The values set here differ from the defaults, and the duration of 1 from SetUp differs from
  // the default 0.2, so a setting that Assign skipped would be noticed.
  FAnimation->StartValue().SetPoint({1, 2, 3});
  FAnimation->StopValue().SetPoint({4, 5, 6});
  FAnimation->SetStartFromCurrent(true);
  FAnimation->SetPropertyName("Position.Point");
  FAnimation->SetLoop(true);

  TScoped<TPoint3DAnimation> copy(nullptr);
  copy.Assign(FAnimation);
  ExpectPoint(copy.StartValue().Point(), {1, 2, 3}, "start");
  ExpectPoint(copy.StopValue().Point(), {4, 5, 6}, "stop");
  EXPECT_TRUE(copy.StartFromCurrent());
  EXPECT_EQ(copy.PropertyName(), "Position.Point");
  EXPECT_FLOAT_EQ(copy.Duration(), 1);
  EXPECT_TRUE(copy.Loop());

  // A position also holds a point, yet it is refused by class. The start value checked afterwards
  // shows that the failed call did not alter the copy.
  TPosition3D point;
  EXPECT_EQ(MessageOf([&] { copy.Assign(&point); }), "Cannot assign a TPosition3D to a TPoint3DAnimation");
  ExpectPoint(copy.StartValue().Point(), {1, 2, 3}, "unchanged");
}

TEST(AnimationRegistration, TheAnimationUnitsClassesComeAndGo)
{
  const char* names[] = {"Karvona.Animation.TKarvonaAnimation",       "Karvona.Animation.TPropertyKeyAnimation",
                         "Karvona.Animation.TPoint3DKeyAnimation",    "Karvona.Animation.TVector3DKeyAnimation",
                         "Karvona.Animation.TQuaternion3DKeyAnimation", "Karvona.Animation.TCoordinateKeyAnimation",
                         "Karvona.Animation.TSkeletonKeyAnimation",   "Karvona.Animation.TTransformationKeyAnimation",
                         "Karvona.Animation.TPoint3DAnimation"};
  RegisterAnimationClasses();
  for (const char* name : names)
    EXPECT_NE(FindClass(name), nullptr) << name;
  // The pointer is kept across unregistering and compared at the end: registering again has to
  // yield the same class info object, not a new one.
  const TClassInfo* point = FindClass("Karvona.Animation.TPoint3DAnimation");
  ASSERT_NE(point, nullptr);
  TScoped<TRootObject> root(nullptr);
  EXPECT_NE(dynamic_cast<TPoint3DAnimation*>(point->Create(&root)), nullptr);

  UnregisterAnimationClasses();
  for (const char* name : names)
    EXPECT_EQ(FindClass(name), nullptr) << name;
  // Registering again also leaves the classes available to tests that run later in the same
  // process.
  RegisterAnimationClasses();
  EXPECT_EQ(FindClass("Karvona.Animation.TPoint3DAnimation"), point);
}
