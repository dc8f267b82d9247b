// Interpolator tracks: finding the enclosing keys, blending each value type,
// bulk keys, normalising key times and the JSON form.
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "platform/fmx/Animation.h"
#include "tests/definitions/DefTestSupport.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

namespace
{
constexpr float Pi = std::numbers::pi_v<float>;

::testing::AssertionResult QuaternionsNear(const TQuaternion3D& a, const TQuaternion3D& b, float eps = 1e-5f)
{
  // Differences are taken component by component, so q and -q, which describe the same rotation,
  // do not count as near.
  const float d[4] = {a.ImagPart.X - b.ImagPart.X, a.ImagPart.Y - b.ImagPart.Y, a.ImagPart.Z - b.ImagPart.Z,
                      a.RealPart - b.RealPart};
  // The negated comparison makes a NaN component fail, because NaN <= eps is false; writing v >
  // eps instead would let NaN pass.
  for (float v : d)
    if (!(std::fabs(v) <= eps))
      return ::testing::AssertionFailure() << "(" << a.ImagPart.X << ", " << a.ImagPart.Y << ", " << a.ImagPart.Z
                                           << ", " << a.RealPart << ") vs (" << b.ImagPart.X << ", " << b.ImagPart.Y
                                           << ", " << b.ImagPart.Z << ", " << b.RealPart << ")";
  return ::testing::AssertionSuccess();
}

// Puts the imaginary part into X, Y and Z and the real part into W, the layout the vector track
// uses for a rotation. AsQuaternion reverses it.
TVector3D AsVector(const TQuaternion3D& q)
{
  return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
}

TQuaternion3D AsQuaternion(const TVector3D& v)
{
  return {{v.X, v.Y, v.Z}, v.W};
}

// Keys at 0, 0.5 and 1 holding (0, 0, 0), (10, 0, 0) and (20, 0, 0).
void AddLine(TPoint3DInterpolatorDef& track)
{
  track.AddKey(0.0f, {0, 0, 0}, TInterpolationType::Linear);
  // The middle key differs in kind from its neighbours, so it is the start key of one interval and
  // the stop key of the other. A test can then tell whether the reported kind follows either key.
  track.AddKey(0.5f, {10, 0, 0}, TInterpolationType::Cubic);
  track.AddKey(1.0f, {20, 0, 0}, TInterpolationType::Linear);
}
} // namespace

TEST(TPoint3DInterpolatorDef, BlendsLinearlyBetweenEnclosingKeys)
{
  TPoint3DInterpolatorDef track;
  AddLine(track);
  // At 0.75 the enclosing keys are 0.5 and 1, the fraction is (0.75 - 0.5) / 0.5 = 0.5 and the
  // value is 10 + 0.5 * 10 = 15. The last three cases fall exactly on keys and must give those
  // keys' values.
  const struct
  {
    float Delta;
    TPoint3D Expected;
  } cases[] = {{0.75f, {15, 0, 0}}, {0.25f, {5, 0, 0}}, {0.5f, {10, 0, 0}}, {0.0f, {0, 0, 0}}, {1.0f, {20, 0, 0}}};
  for (const auto& c : cases)
  {
    // The starting values differ from every expected result, so the checks below pass only if the
    // call writes its outputs.
    float key = -1;
    TInterpolationType kind = TInterpolationType::Bounce;
    TPoint3D value;
    ASSERT_TRUE(track.ComputeInterpolatedKey(c.Delta, key, kind, value)) << c.Delta;
    EXPECT_TRUE(PointsNear(value, c.Expected)) << c.Delta;
    // The key output receives the requested time itself, not the time of an enclosing key.
    EXPECT_EQ(key, c.Delta);
    // Linear comes back in both halves, although the Cubic key starts the interval around 0.75 and
    // ends the one around 0.25. The reported kind therefore copies neither end consistently.
    EXPECT_EQ(kind, TInterpolationType::Linear);
  }
}

TEST(TPoint3DInterpolatorDef, AnInnerKeyTimeMatchesTheEarlierPair)
{
  TPoint3DInterpolatorDef track;
  AddLine(track);
  const TInterpolatorKeyDef<TPoint3D>* start;
  const TInterpolatorKeyDef<TPoint3D>* stop;
  // The time 0.5 closes the first pair and opens the second. The first pair that matches wins, so
  // a search that treated the stop time as excluded would fail here.
  ASSERT_TRUE(track.FindKeys(0.5f, start, stop));
  EXPECT_EQ(start, track.Keys()[0].get());
  EXPECT_EQ(stop, track.Keys()[1].get());
}

TEST(TPoint3DInterpolatorDef, OutsideTheKeysOrWithoutPairsLeavesTheOutputs)
{
  // A single key forms no pair, so even its own time 0.5 finds nothing. The line track covers 0 to
  // 1 and is asked just before and just after that range.
  TPoint3DInterpolatorDef none, one, line;
  one.AddKey(0.5f, {1, 1, 1}, TInterpolationType::Linear);
  AddLine(line);
  const struct
  {
    const TPoint3DInterpolatorDef* Track;
    float Delta;
  } cases[] = {{&none, 0.5f}, {&one, 0.5f}, {&line, -0.1f}, {&line, 1.1f}};
  for (const auto& c : cases)
  {
    // These values must survive the failed call: ComputeInterpolatedKey leaves its outputs alone
    // when it finds no pair, so a caller keeps whatever it passed in.
    float key = 7;
    TInterpolationType kind = TInterpolationType::Back;
    TPoint3D value(3, 3, 3);
    EXPECT_FALSE(c.Track->ComputeInterpolatedKey(c.Delta, key, kind, value));
    EXPECT_EQ(key, 7);
    EXPECT_EQ(kind, TInterpolationType::Back);
    EXPECT_TRUE(PointsNear(value, {3, 3, 3}));
    // Where the track has a key, the pointers start out non-null, which proves that FindKeys
    // clears them on failure. That is the opposite of ComputeInterpolatedKey, which leaves its
    // outputs as they were.
    const TInterpolatorKeyDef<TPoint3D>* start = c.Track->Keys().empty() ? nullptr : c.Track->Keys()[0].get();
    const TInterpolatorKeyDef<TPoint3D>* stop = start;
    EXPECT_FALSE(c.Track->FindKeys(c.Delta, start, stop));
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(stop, nullptr);
  }
}

// Both keys sit at 0.5, so the usual fraction would be 0 / 0. The call must still succeed and
// return the first key's value instead of dividing by the empty span.
TEST(TPoint3DInterpolatorDef, KeysOfTheSameTimeGiveTheStartValue)
{
  TPoint3DInterpolatorDef track;
  track.AddKey(0.5f, {1, 2, 3}, TInterpolationType::Linear);
  track.AddKey(0.5f, {9, 9, 9}, TInterpolationType::Linear);
  float key;
  TInterpolationType kind;
  TPoint3D value;
  ASSERT_TRUE(track.ComputeInterpolatedKey(0.5f, key, kind, value));
  EXPECT_TRUE(PointsNear(value, {1, 2, 3}));
}

TEST(TTransformationInterpolatorDef, EqualKeysGiveBackTheirMatrix)
{
  // Scale, rotation and translation are combined so that losing or reordering any of them while
  // blending would change the result, even though both keys hold the same matrix.
  const TMatrix3D m = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateRotationZ(Pi / 6) *
                      TMatrix3D::CreateTranslation({1, 2, 3});
  TTransformationInterpolatorDef track;
  track.AddKey(0, m, TInterpolationType::Linear);
  track.AddKey(1, m, TInterpolationType::Linear);
  for (float delta : {0.0f, 0.5f, 1.0f})
  {
    float key;
    TInterpolationType kind;
    TMatrix3D value;
    ASSERT_TRUE(track.ComputeInterpolatedKey(delta, key, kind, value));
    EXPECT_TRUE(MatricesNear(value, m)) << delta;
  }
}

// Averaging the matrix elements would not pass: between the identity and a quarter turn it gives
// 0.5 where an eighth turn has about 0.7071, so the result would also shrink. The rotation itself
// has to be blended.
TEST(TTransformationInterpolatorDef, HalfwayRotatesHalfwayTheSameWay)
{
  TTransformationInterpolatorDef track;
  track.AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
  track.AddKey(1, TMatrix3D::CreateRotationZ(Pi / 2), TInterpolationType::Linear);
  float key;
  TInterpolationType kind;
  TMatrix3D value;
  ASSERT_TRUE(track.ComputeInterpolatedKey(0.5f, key, kind, value));
  EXPECT_TRUE(MatricesNear(value, TMatrix3D::CreateRotationZ(Pi / 4)));
  // The quarter turn takes X to Y, so the halfway turn takes X between them.
  EXPECT_TRUE(PointsNear(TPoint3D(1, 0, 0) * value, {std::sqrt(0.5f), std::sqrt(0.5f), 0}));
}

// Runs a quaternion track and a vector track side by side over the same two rotations and expects
// the same answers from both.
TEST(TRotationInterpolators, HalfwayAndAtKeysGiveTheRotationsOfTheKeys)
{
  const TQuaternion3D quarter = TQuaternion3D::Create({0, 0, 1}, Pi / 2);
  // Halfway, the plain average of the keys is about (0, 0, 0.3536, 0.8536), whose length is only
  // 0.924. The expected unit quaternion is about (0, 0, 0.3827, 0.9239), so an average without
  // normalising fails.
  const TQuaternion3D eighth = TQuaternion3D::Create({0, 0, 1}, Pi / 4);

  TQuaternion3DInterpolatorDef quaternions;
  quaternions.AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
  quaternions.AddKey(1, quarter, TInterpolationType::Linear);
  // The vectors carry rotations in four components, so this track must also deliver unit length
  // and not a bare component blend.
  TVector3DInterpolatorDef vectors;
  vectors.AddKey(0, AsVector(TQuaternion3D::Identity()), TInterpolationType::Linear);
  vectors.AddKey(1, AsVector(quarter), TInterpolationType::Linear);

  const struct
  {
    float Delta;
    TQuaternion3D Expected;
  } cases[] = {{0.5f, eighth}, {0.0f, TQuaternion3D::Identity()}, {1.0f, quarter}};
  for (const auto& c : cases)
  {
    float key;
    TInterpolationType kind;
    TQuaternion3D q;
    TVector3D v;
    ASSERT_TRUE(quaternions.ComputeInterpolatedKey(c.Delta, key, kind, q));
    ASSERT_TRUE(vectors.ComputeInterpolatedKey(c.Delta, key, kind, v));
    EXPECT_TRUE(QuaternionsNear(q, c.Expected)) << c.Delta;
    EXPECT_TRUE(QuaternionsNear(AsQuaternion(v), c.Expected)) << c.Delta;
  }
}

TEST(TMeshInterpolatorDef, ComputingRaisesNotImplemented)
{
  TMeshInterpolatorDef track;
  float key;
  TInterpolationType kind;
  std::vector<TPoint3D> value;
  // The track has no keys, yet the call raises instead of returning false as an empty point track
  // does.
  EXPECT_EQ(MessageOf([&] { track.ComputeInterpolatedKey(0, key, kind, value); }),
            "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

TEST(TInterpolatorDef, AddKeysRepeatsTheLastValueAndDefaultsToLinear)
{
  TPoint3DInterpolatorDef track;
  // One value serves three times, because the last value given is repeated for the remaining keys.
  // The empty list of kinds leaves each key Linear.
  track.AddKeys({0, 0.5f, 1}, {TPoint3D(4, 5, 6)}, {});
  ASSERT_EQ(track.KeyCount(), 3);
  for (const auto& key : track.Keys())
  {
    EXPECT_EQ(key->Interpolation, TInterpolationType::Linear);
    EXPECT_TRUE(PointsNear(key->Value, {4, 5, 6}));
  }
  EXPECT_EQ(track.Keys()[1]->Key, 0.5f);

  // A second call appends, so its keys land at indices 3 and 4. Kinds are not repeated the way
  // values are: the one Elastic goes to the first new key and the next falls back to Linear.
  track.AddKeys({0, 1}, {TPoint3D(1, 1, 1), TPoint3D(2, 2, 2)}, {TInterpolationType::Elastic});
  EXPECT_EQ(track.Keys()[3]->Interpolation, TInterpolationType::Elastic);
  EXPECT_EQ(track.Keys()[4]->Interpolation, TInterpolationType::Linear);

  // With no value at all there is nothing to repeat, so the call raises. It must do so before
  // adding a key, which is why the count stays at 3 + 2 = 5.
  EXPECT_EQ(MessageOf([&] { track.AddKeys({0, 1, 2}, {}, {}); }),
            "failed to add multiple interpolator keys - array length differs");
  EXPECT_EQ(track.KeyCount(), 5);
}

TEST(TInterpolatorDef, NormalizesKeyTimes)
{
  const auto times = [](const TPoint3DInterpolatorDef& track) {
    std::vector<float> result;
    for (const auto& key : track.Keys())
      result.push_back(key->Key);
    return result;
  };

  TPoint3DInterpolatorDef one;
  // The last time, 0.4, is below 1. The existing key is not stretched; a copy of the last key,
  // with its value and kind, is appended at 1.0 so that the track reaches the end.
  one.AddKey(0.4f, {1, 2, 3}, TInterpolationType::Cubic);
  one.NormalizeKeyTimeValues();
  EXPECT_EQ(times(one), (std::vector<float>{0.4f, 1.0f}));
  EXPECT_EQ(one.Keys()[1]->Interpolation, TInterpolationType::Cubic);
  EXPECT_TRUE(PointsNear(one.Keys()[1]->Value, {1, 2, 3}));

  TPoint3DInterpolatorDef seconds;
  // A last time above 1 is taken as the length: the times are divided by 4, so 2 becomes 0.5, and
  // the 4 moves into the duration.
  seconds.AddKeys({0, 2, 4}, {TPoint3D()}, {});
  seconds.NormalizeKeyTimeValues();
  EXPECT_EQ(times(seconds), (std::vector<float>{0, 0.5f, 1.0f}));
  EXPECT_EQ(seconds.Duration(), 4.0f);

  TPoint3DInterpolatorDef unit;
  // These times already end at 1 and stay as they are, but the duration is still replaced by the
  // last key time, so the 2.5 set here is lost.
  unit.AddKeys({0, 0.3f, 1}, {TPoint3D()}, {});
  unit.SetDuration(2.5f);
  unit.NormalizeKeyTimeValues();
  EXPECT_EQ(times(unit), (std::vector<float>{0, 0.3f, 1.0f}));
  EXPECT_EQ(unit.Duration(), 1.0f);
}

TEST(TInterpolatorDef, WritesTwoTypesAndReadsItsOwnText)
{
  TPoint3DInterpolatorDef track;
  track.SetId("t1");
  track.SetPath("Position.Point");
  track.SetDuration(2.5f);
  track.AddKey(0.25f, {1, 2, 3}, TInterpolationType::Cubic);
  const std::unique_ptr<TJSONObject> json = track.ToJSON();
  // The text holds two pairs named Type, the qualified name first and the short name after the Id.
  // The kind is written as its ordinal, 2 for Cubic, and the point as text with seven decimals.
  EXPECT_EQ(json->ToJSON(),
            R"({"Type":"Karvona.DefTypes.TPoint3DInterpolatorDef","Id":"t1","Type":"TPoint3DInterpolatorDef",)"
            R"("Stage":null,"Duration":2.5,"Loop":true,"Path":"Position.Point",)"
            R"("Keys":[{"Key":0.25,"Interpolation":2,"Value":"1.0000000 2.0000000 3.0000000"}]})");
  // A lookup by name returns the first of the two Type pairs, so the short name can't be reached
  // this way.
  EXPECT_EQ(json->GetValue("Type")->Value(), "Karvona.DefTypes.TPoint3DInterpolatorDef");

  TPoint3DInterpolatorDef copy;
  copy.FromJSON(nullptr, *json);
  // Comparing the complete texts covers the Id, duration, loop flag, path and keys at once, and
  // their order as well.
  EXPECT_EQ(copy.ToJSON()->ToJSON(), json->ToJSON());
}

TEST(TInterpolatorDef, ReadsDefaultsAndRoundsInterpolationKinds)
{
  TPoint3DInterpolatorDef track;
  // The entries 5 and "x" are not objects and are skipped without an error, so five entries yield
  // three keys. The fractional kinds test the rounding.
  track.FromJSON(nullptr, *ParseObject(R"({"Path": "Scale.Point", "Keys": [
      {"Key": 0, "Interpolation": 2.0, "Value": "1 1 1"}, 5, "x",
      {"Key": 0.5, "Interpolation": 2.6, "Value": "2 2 2"},
      {"Key": 1, "Interpolation": 2.5, "Value": "3 3 3"}]})"));
  EXPECT_EQ(track.Duration(), 1.0f);
  // A missing Loop pair reads as false, whereas the freshly built track in the test above writes
  // true.
  EXPECT_FALSE(track.Loop());
  ASSERT_EQ(track.KeyCount(), 3);
  EXPECT_EQ(track.Keys()[0]->Interpolation, TInterpolationType::Cubic);
  EXPECT_EQ(track.Keys()[1]->Interpolation, TInterpolationType::Quartic);
  // Halves go to the even neighbour: 2.5 becomes 2, Cubic, while 2.6 becomes 3, Quartic.
  EXPECT_EQ(track.Keys()[2]->Interpolation, TInterpolationType::Cubic);
  EXPECT_TRUE(PointsNear(track.Keys()[2]->Value, {3, 3, 3}));
}

TEST(TInterpolatorDef, ReadingErrorsChangeNothing)
{
  // A path that isn't a string counts as missing, and a key without a time gives the same message
  // as a key without a value. The path is required even when the key list is empty.
  const struct
  {
    const char* Json;
    const char* Message;
  } cases[] = {
    {R"({"Keys": []})", "failed to load interpolator path - property path value not found"},
    {R"({"Path": 5})", "failed to load interpolator path - property path value not found"},
    {R"({"Path": "p", "Keys": [{"Interpolation": 0, "Value": "1 1 1"}]})",
     "failed to load interpolator key - key value not found"},
    {R"({"Path": "p", "Keys": [{"Key": 0, "Interpolation": 0}]})",
     "failed to load interpolator key - key value not found"},
    {R"({"Path": "p", "Keys": [{"Key": 0, "Value": "1 1 1"}]})",
     "failed to load interpolator key - key interpolation method not found"},
  };
  for (const auto& c : cases)
  {
    // Each case starts from a track that already has a path and a key. Three of the texts carry a
    // valid path "p", so finding "before" afterwards shows that nothing is stored until the keys
    // have been read too.
    TPoint3DInterpolatorDef track;
    track.SetPath("before");
    track.AddKey(0, {}, TInterpolationType::Linear);
    EXPECT_EQ(MessageOf([&] { track.FromJSON(nullptr, *ParseObject(c.Json)); }), c.Message) << c.Json;
    EXPECT_EQ(track.Path(), "before");
    EXPECT_EQ(track.KeyCount(), 1);
  }
  // An ordinal beyond the eleven kinds is refused too.
  TPoint3DInterpolatorDef track;
  EXPECT_THROW(track.FromJSON(nullptr, *ParseObject(R"({"Path": "p", "Keys": [
      {"Key": 0, "Interpolation": 11, "Value": "1 1 1"}]})")),
               Exception);
}
