// Animations and stages: durations and frame counts, stage Ids, the JSON
// form, and the merge of position, rotation and scale tracks.
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "platform/fmx/Animation.h"
#include "platform/rtl/Log.h"
#include "tests/definitions/DefTestSupport.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
constexpr float Pi = std::numbers::pi_v<float>;

// Hands the new track over to the stage and returns a plain pointer for further setup. The pointer
// is taken before the move, because the unique_ptr is empty afterwards; the caller must not free
// it.
template <class Track>
Track* AddTrack(TAnimationStageDef& stage, const std::string& id, const std::string& path)
{
  auto track = std::make_unique<Track>(&stage);
  track->SetId(id);
  track->SetPath(path);
  Track* result = track.get();
  stage.AddInterpolator(std::move(track));
  return result;
}

// Same pattern as AddTrack: the animation takes ownership, and the returned pointer is only for
// filling the stage. The Id is set before AddStage because that call rejects an Id already in use.
TAnimationStageDef* AddStage(TAnimationDef& animation, const std::string& id)
{
  auto stage = std::make_unique<TAnimationStageDef>(&animation);
  stage->SetId(id);
  TAnimationStageDef* result = stage.get();
  animation.AddStage(std::move(stage));
  return result;
}

// Lists track Ids in stored order, so a comparison checks both which tracks a stage holds and
// their sequence.
std::vector<std::string> IdsOf(const TAnimationStageDef& stage)
{
  std::vector<std::string> ids;
  for (const auto& track : stage.Interpolators())
    ids.push_back(track->Id());
  return ids;
}

// A model with one transform node "x" and an armature holding joint "hip".
struct TAnimatedModel
{
  TModelDef Model;
  TTransformDef* Node;
  TJointDef* Hip;

  TAnimatedModel()
  {
    Model.FromJSON(*ParseObject(R"({"Id": "M", "Children": [{"Type": "Karvona.DefTypes.TTransformDef", "Id": "x"}],
      "Armatures": [{"Id": "arm", "Root": {"Type": "Karvona.DefTypes.TJointDef", "Id": "hip"}}]})"));
    // Both pointers lead into Model, so they are valid only while this object lives, and a copy of
    // the struct would still point into the original's model.
    Node = Model.FindChildById("x", true);
    Hip = Model.FindJointById("hip");
  }
};
} // namespace

TEST(TAnimationDef, FrameCountIsTheCeilingOfDurationTimesRate)
{
  TFakeMeshBuffers buffers;
  TAnimationDef animation;
  EXPECT_EQ(animation.FrameRate(), 60);
  EXPECT_EQ(animation.Duration(), 0);
  EXPECT_EQ(animation.FrameCount(), 0);

  TAnimationStageDef* stage = AddStage(animation, "s1");
  // The track is kept so that its duration can be changed later; the animation's own duration is
  // read again only after PrepareAnimationData.
  auto* track = AddTrack<TPoint3DInterpolatorDef>(*stage, "t", "Position.Point");
  track->SetDuration(1.25f);
  animation.PrepareAnimationData();
  EXPECT_EQ(animation.Duration(), 1.25);
  // 1.25 s at 60 frames per second is exactly 75 frames, so nothing is rounded here.
  EXPECT_EQ(animation.FrameCount(), 75);
  EXPECT_EQ(animation.GetDurationInMilliseconds(), 1250);

  track->SetDuration(1.26f);
  animation.PrepareAnimationData();
  // 1.26 × 60 = 75.6, which rounds up to 76; truncation would give 75 and lose the end of the
  // track.
  EXPECT_EQ(animation.FrameCount(), 76);

  // A new rate recomputes the count and resizes existing frame buffers.
  TMeshDef mesh;
  FillMesh(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  // Creates one frame buffer per frame for the mesh, 76 at this point, which the rate changes
  // below must keep in step with the count.
  animation.InitializeCaching(&mesh);
  ASSERT_EQ(animation.Buffers()->Items(&mesh)->Frames().size(), 76u);
  // Setting the rate it already has must leave the buffers at 76.
  animation.SetFrameRate(60);
  EXPECT_EQ(animation.Buffers()->Items(&mesh)->Frames().size(), 76u);
  // 1.26 × 30 = 37.8, so the count becomes 38 and the buffers shrink to match, without another
  // PrepareAnimationData call.
  animation.SetFrameRate(30);
  EXPECT_EQ(animation.FrameCount(), 38);
  EXPECT_EQ(animation.Buffers()->Items(&mesh)->Frames().size(), 38u);
}

TEST(TAnimationDef, StageIdsAreUnique)
{
  TAnimationDef animation;
  AddStage(animation, "s1");
  auto second = std::make_unique<TAnimationStageDef>(&animation);
  second->SetId("s1");
  // The duplicate is moved into the call and refused with an exception, so the count of 1 below
  // also shows that it was not stored.
  EXPECT_EQ(MessageOf([&] { animation.AddStage(std::move(second)); }),
            "TAnimationDef: Stage with id s1 already exists");
  // A null stage is ignored without an exception.
  animation.AddStage(nullptr);
  EXPECT_EQ(animation.Stages().size(), 1u);
  EXPECT_EQ(animation.FindStageById("s1"), animation.Stages()[0].get());
  // Stage Ids are matched by case, so "S1" does not find "s1".
  EXPECT_EQ(animation.FindStageById("S1"), nullptr);
}

TEST(TAnimationStageDef, ReadsReferencesToJointsAndNodes)
{
  TAnimatedModel model;
  TAnimationDef animation(&model.Model);
  // The input mixes the forms a reader has to accept: a joint by its plain Id, a node as "#X"
  // although its Id is "x", interpolator types with and without the namespace prefix, and the
  // stray numbers 7 and 3, which are passed over. That leaves four stages, the first with two
  // tracks.
  animation.FromJSON(&model.Model, *ParseObject(R"({"Id": "walk", "Stages": [
      {"Id": "s1", "Reference": "hip", "Interpolators": [
        {"Type": "Karvona.DefTypes.TPoint3DInterpolatorDef", "Path": "Position.Point"},
        {"Type": "TQuaternion3DInterpolatorDef", "Path": "Quaternion"}, 7]},
      {"Id": "s2", "Reference": "#X"}, 3, {"Id": "s3", "Reference": null}, {"Id": "s4"}]})"));
  ASSERT_EQ(animation.Stages().size(), 4u);
  EXPECT_EQ(animation.Stages()[0]->Reference(), model.Hip);
  EXPECT_EQ(animation.Stages()[1]->Reference(), model.Node);
  // A null reference and an absent one read the same: the stage is bound to nothing.
  EXPECT_EQ(animation.Stages()[2]->Reference(), nullptr);
  EXPECT_EQ(animation.Stages()[3]->Reference(), nullptr);
  ASSERT_EQ(animation.Stages()[0]->Interpolators().size(), 2u);
  EXPECT_NE(dynamic_cast<TQuaternion3DInterpolatorDef*>(animation.Stages()[0]->Interpolators()[1].get()), nullptr);
  // Tracks read from JSON point back at the stage that holds them, not just the other way round.
  EXPECT_EQ(dynamic_cast<TCustomInterpolatorDef*>(animation.Stages()[0]->Interpolators()[0].get())->Stage(),
            animation.Stages()[0].get());
}

TEST(TAnimationStageDef, ErrorsNameTheStageAndAddNothing)
{
  // Each case fails at a different point: the reference, the interpolator type, the path, and the
  // stage Id.
  const struct
  {
    const char* Json;
    const char* Message;
  } cases[] = {
    {R"({"Stages": [{"Id": "s0"}, {"Id": "s1", "Reference": "x2"}]})",
     "failed to load animation stage s1 - transform with id \"x2\" not found"},
    {R"({"Stages": [{"Id": "s1", "Interpolators": [{"Type": "Karvona.DefTypes.TFoo", "Path": "p"}]}]})",
     "failed to load animation stage s1 - invalid interpolator type found: Karvona.DefTypes.TFoo"},
    {R"({"Stages": [{"Id": "s1", "Interpolators": [{"Type": "TPoint3DInterpolatorDef"}]}]})",
     "failed to load animation stage s1 - failed to load interpolator path - property path value not found"},
    {R"({"Stages": [{"Id": "s1"}, {"Id": "s1"}]})", "TAnimationDef: Stage with id s1 already exists"},
  };
  for (const auto& c : cases)
  {
    // A fresh model and animation for each case, so that no stage from an earlier one can hide a
    // leftover.
    TAnimatedModel model;
    TAnimationDef animation(&model.Model);
    EXPECT_EQ(MessageOf([&] { animation.FromJSON(&model.Model, *ParseObject(c.Json)); }), c.Message) << c.Json;
    // Loading is all or nothing: in the first case "s0" is valid and comes before the failing
    // "s1", yet it is not kept either.
    EXPECT_TRUE(animation.Stages().empty());
  }
}

TEST(TAnimationDef, WrittenAnimationReadsBack)
{
  TAnimatedModel model;
  TAnimationDef animation(&model.Model);
  animation.SetId("walk");
  TAnimationStageDef* bound = AddStage(animation, "s1");
  bound->SetReference(model.Hip);
  auto* track = AddTrack<TQuaternion3DInterpolatorDef>(*bound, "q", "Quaternion");
  // Back is used instead of Linear so that the interpolation type takes part in the comparison of
  // the two JSON texts.
  track->AddKey(0, TQuaternion3D::Create({0, 0, 1}, Pi / 3), TInterpolationType::Back);
  AddStage(animation, "free");
  const std::unique_ptr<TJSONObject> json = animation.ToJSON();
  // The unbound stage writes its reference as an explicit null and its tracks as an empty array,
  // rather than leaving the fields out.
  EXPECT_EQ(json->GetValue("Stages")->As<TJSONArray>().Items(1).As<TJSONObject>().ToJSON(),
            R"({"Type":"Karvona.DefTypes.TAnimationStageDef","Id":"free","Animation":"walk","Reference":null,)"
            R"("Interpolators":[]})");

  TAnimationDef copy(&model.Model);
  copy.FromJSON(&model.Model, *json);
  EXPECT_EQ(copy.ToJSON()->ToJSON(), json->ToJSON());
  // Equal text does not prove that the reference was resolved, so the joint pointer itself is
  // compared.
  EXPECT_EQ(copy.Stages()[0]->Reference(), model.Hip);
}

// The rotation track has five unevenly spaced keys and the position track three, so the test shows
// which keys survive the merge and where the other track is sampled.
TEST(TAnimationDef, UnifyMergesPositionAndQuaternionTracks)
{
  TAnimationDef animation;
  TAnimationStageDef* stage = AddStage(animation, "s1");
  auto* position = AddTrack<TPoint3DInterpolatorDef>(*stage, "p", "Position.Point");
  // The position moves evenly from 0 to 20 along x, so its value at any time t is 20 × t.
  position->AddKeys({0, 0.5f, 1}, {TPoint3D(0, 0, 0), TPoint3D(10, 0, 0), TPoint3D(20, 0, 0)}, {});
  auto* rotation = AddTrack<TQuaternion3DInterpolatorDef>(*stage, "q", "Quaternion");
  const std::vector<float> times = {0, 0.1f, 0.6f, 0.7f, 1};
  std::vector<TQuaternion3D> rotations;
  for (int k = 0; k < 5; ++k)
    rotations.push_back(TQuaternion3D::Create({0, 0, 1}, Pi / 8 * static_cast<float>(k)));
  rotation->AddKeys(times, rotations, {});
  rotation->SetDuration(2);

  animation.UnifyInterpolators({}, nullptr);

  // One merged track replaces both sources. Its Id is built from the stage Id and ends in 2 here,
  // where two tracks were merged; single-track stages below end in 1.
  ASSERT_EQ(IdsOf(*stage), std::vector<std::string>{"s1_transform_merged_2"});
  const auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators().back().get());
  ASSERT_NE(merged, nullptr);
  // The merged track takes the longer duration, set on the rotation track.
  EXPECT_EQ(merged->Duration(), 2.0f);
  ASSERT_EQ(merged->KeyCount(), 5);
  for (int k = 0; k < 5; ++k)
  {
    // Position is sampled at even steps of 1/4, not at the rotation's key times: 0, 0.25, 0.5,
    // 0.75 and 1.
    const float sample = static_cast<float>(k) / 4;
    const auto& key = *merged->Keys()[static_cast<size_t>(k)];
    // The key time is the later of the rotation's time and the even step. For k = 1 that is
    // max(0.1, 0.25) = 0.25, for k = 2 max(0.6, 0.5) = 0.6, and for k = 3 max(0.7, 0.75) = 0.75.
    EXPECT_FLOAT_EQ(key.Key, std::max(times[static_cast<size_t>(k)], sample)) << k;
    // The rotation is taken by index and comes first, so it does not turn the translation. For k =
    // 2 it is Pi / 4 with an x offset of 20 × 0.5 = 10, although the key time is 0.6.
    const TMatrix3D expected = static_cast<TMatrix3D>(rotations[static_cast<size_t>(k)]) *
                               TMatrix3D::CreateTranslation({20 * sample, 0, 0});
    EXPECT_TRUE(MatricesNear(key.Value, expected, 1e-4f)) << k;
  }
}

TEST(TAnimationDef, UnifyScaleOnlyTimesTheBaseAndLeavesOtherPaths)
{
  TAnimatedModel model;
  model.Node->SetTransform(TMatrix3D::CreateTranslation({0, 5, 0}));
  TAnimationDef animation(&model.Model);
  TAnimationStageDef* scaled = AddStage(animation, "s1");
  scaled->SetReference(model.Node);
  auto* scale = AddTrack<TPoint3DInterpolatorDef>(*scaled, "sc", "Scale.Point");
  scale->AddKeys({0, 1}, {TPoint3D(1, 1, 1), TPoint3D(2, 3, 4)}, {});
  scale->SetDuration(0.5f);
  TAnimationStageDef* other = AddStage(animation, "s2");
  // Neither path on this stage may be merged: one names another property, the other differs from
  // "Position.Point" only in case.
  AddTrack<TPoint3DInterpolatorDef>(*other, "o", "Opacity.Point")->AddKey(0, {}, TInterpolationType::Linear);
  AddTrack<TPoint3DInterpolatorDef>(*other, "case", "position.point")->AddKey(0, {}, TInterpolationType::Linear);

  animation.UnifyInterpolators({}, nullptr);

  const auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(scaled->Interpolators().back().get());
  ASSERT_NE(merged, nullptr);
  // The merged track lasts 1 even though the scale track was set to 0.5.
  EXPECT_EQ(merged->Duration(), 1.0f);
  ASSERT_EQ(merged->KeyCount(), 2);
  // The scale is applied before the node's own transform, so the base offset stays at 5; the other
  // order would stretch it to 3 × 5 = 15.
  EXPECT_TRUE(MatricesNear(merged->Keys()[1]->Value,
                           TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateTranslation({0, 5, 0})));
  EXPECT_EQ(IdsOf(*other), (std::vector<std::string>{"o", "case"}));
}

// The quaternion track decides the number of merged keys, even though the position track has more.
// With a single key, an even step of k / (count - 1) would be 0 / 0, so the start must be sampled
// instead.
TEST(TAnimationDef, UnifyWithOneDrivingKeySamplesTheStart)
{
  TAnimationDef animation;
  TAnimationStageDef* stage = AddStage(animation, "s1");
  AddTrack<TQuaternion3DInterpolatorDef>(*stage, "q", "Quaternion")
    ->AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
  AddTrack<TPoint3DInterpolatorDef>(*stage, "p", "Position.Point")
    ->AddKeys({0, 1}, {TPoint3D(1, 2, 3), TPoint3D(5, 5, 5)}, {});
  animation.UnifyInterpolators({}, nullptr);
  const auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators().back().get());
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(merged->KeyCount(), 1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(std::isfinite(merged->Keys()[0]->Value(r, c)));
  EXPECT_TRUE(MatricesNear(merged->Keys()[0]->Value, TMatrix3D::CreateTranslation({1, 2, 3})));
}

TEST(TAnimationDef, UnifyLogsAFailingStageAndGoesOn)
{
  TAnimationDef animation;
  for (const char* id : {"s1", "s2"})
  {
    TAnimationStageDef* stage = AddStage(animation, id);
    AddTrack<TPoint3DInterpolatorDef>(*stage, "p", "Position.Point")->AddKey(0, {1, 0, 0}, TInterpolationType::Linear);
  }
  // Has to exist before the unify call so that it receives the message logged there.
  TLogCapture log;
  // The callback can change each merged key through its reference parameters. It throws for the
  // first stage, and moves the key of the second by 1 along y.
  animation.UnifyInterpolators({}, [](TAnimationStageDef* stage, float&, TMatrix3D& m, TInterpolationType&) {
    if (stage->Id() == "s1")
      throw Exception("boom");
    m = m * TMatrix3D::CreateTranslation({0, 1, 0});
  });
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to unify stage interpolators: s1\r\nboom"});
  ASSERT_EQ(animation.Stages().size(), 2u);
  // The failed stage keeps its source track beside the merged one; sources are removed only when
  // the stage succeeds, as "s2" shows.
  EXPECT_EQ(IdsOf(*animation.Stages()[0]), (std::vector<std::string>{"p", "s1_transform_merged_1"}));
  ASSERT_EQ(IdsOf(*animation.Stages()[1]), std::vector<std::string>{"s2_transform_merged_1"});
  const auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(animation.Stages()[1]->Interpolators()[0].get());
  // The key's (1, 0, 0) and the callback's (0, 1, 0) add up to (1, 1, 0).
  EXPECT_TRUE(MatricesNear(merged->Keys()[0]->Value, TMatrix3D::CreateTranslation({1, 1, 0})));
}

TEST(TAnimationDef, UnifyFlagsPlaceTheBaseTransform)
{
  // The base is a quarter turn about Z and the last key moves by (2, 0, 0), so the order of the
  // product shows in the result. Key × base turns the offset to (0, 2, 0), base × key leaves it at
  // (2, 0, 0), and the inverted key gives (-2, 0, 0), turned to (0, -2, 0).
  const struct
  {
    TKeyUnifyFlags Flags;
    TPoint3D Translation; // of the last merged key
  } cases[] = {
    {{}, {0, 2, 0}},                                           // key × base: the base turns the key
    {{TKeyUnifyFlag::AbsoluteKeyTransform}, {2, 0, 0}},        // no base
    {{TKeyUnifyFlag::InverseBaseTransform}, {2, 0, 0}},        // base × key
    {{TKeyUnifyFlag::InverseTransform}, {0, -2, 0}},           // Inverse(key) × base
    {{TKeyUnifyFlag::EqualBaseTransformCheck}, {0, 2, 0}},     // the first key is not the base
  };
  for (const auto& c : cases)
  {
    TAnimatedModel model;
    model.Node->SetTransform(TMatrix3D::CreateRotationZ(Pi / 2));
    TAnimationDef animation(&model.Model);
    TAnimationStageDef* stage = AddStage(animation, "s1");
    stage->SetReference(model.Node);
    // The flags are read while unifying, so they are set before that call.
    stage->SetKeyUnifyFlags(c.Flags);
    AddTrack<TPoint3DInterpolatorDef>(*stage, "p", "Position.Point")
      ->AddKeys({0, 1}, {TPoint3D(1, 0, 0), TPoint3D(2, 0, 0)}, {});
    animation.UnifyInterpolators({}, nullptr);
    const auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators().back().get());
    ASSERT_NE(merged, nullptr);
    const TMatrix3D& last = merged->Keys()[1]->Value;
    // Row 3 holds the translation, since these matrices multiply row vectors.
    EXPECT_TRUE(PointsNear({last(3, 0), last(3, 1), last(3, 2)}, c.Translation)) << c.Flags.Value();
  }

  // A first key equal to the base drops the base for the whole stage.
  TAnimatedModel model;
  // The base equals the first key, so the check applies. The keys then stay at x = 1 and 3;
  // multiplying the base in would give 2 and 4.
  model.Node->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
  TAnimationDef animation(&model.Model);
  TAnimationStageDef* stage = AddStage(animation, "s1");
  stage->SetReference(model.Node);
  stage->SetKeyUnifyFlags({TKeyUnifyFlag::EqualBaseTransformCheck});
  AddTrack<TPoint3DInterpolatorDef>(*stage, "p", "Position.Point")
    ->AddKeys({0, 1}, {TPoint3D(1, 0, 0), TPoint3D(3, 0, 0)}, {});
  animation.UnifyInterpolators({}, nullptr);
  const auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators().back().get());
  EXPECT_TRUE(MatricesNear(merged->Keys()[0]->Value, TMatrix3D::CreateTranslation({1, 0, 0})));
  EXPECT_TRUE(MatricesNear(merged->Keys()[1]->Value, TMatrix3D::CreateTranslation({3, 0, 0})));
}
