/*
 * Loads small COLLADA documents built from strings and checks the animation stages, interpolators
 * and keys that come out of them. The helpers assemble the text: Matrices supplies the output
 * numbers, Animation wraps them with times and interpolation names into sources and a sampler,
 * Channel ties a sampler to a target node, and LoadAnimations puts the result behind a fixed
 * scene. The tests then reach through the one animation of the model to its stages and their keys.
 * Matrix i carries i as its X translation, so a key's m41 tells which matrix it was given.
 */
#include "DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "platform/fmx/Animation.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{


// Writes identity matrices by rows with the translation i as the fourth number of the first row. A
// count of 0 gives an empty text.
std::string Matrices(int count)
{
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "1 0 0 " + std::to_string(i) + " 0 1 0 0 0 0 1 0 0 0 0 1 ";
  return text;
}

// An <animation> with one sampler "<id>-s" over the given texts and the
// channels given; the output's accessor groups its numbers by 16 (a matrix
// each). An empty interpolation text leaves that source out.
std::string Animation(const std::string& id, const std::string& channels, const std::string& times,
                      const std::string& outputs, const std::string& interpolations = "")
{
  // Counts the words separated by white space, so the count attribute agrees with the text:
  // Matrices(2) gives 32 and an empty text gives 0. Tests that need a wrong or absent count edit
  // the finished text.
  const auto count = [](const std::string& text) {
    int n = 0;
    std::istringstream words(text);
    for (std::string w; words >> w;)
      ++n;
    return std::to_string(n);
  };
  std::string text = "<animation id=\"" + id + "\"><source id=\"" + id + "-in\"><float_array id=\"" + id +
                     "-in-a\" count=\"" + count(times) + "\">" + times + "</float_array></source><source id=\"" +
                     id + "-out\"><float_array id=\"" + id + "-out-a\" count=\"" + count(outputs) + "\">" + outputs +
                     "</float_array><technique_common><accessor source=\"#" + id +
                     "-out-a\" stride=\"16\"/></technique_common></source>";
  if (!interpolations.empty())
    text += "<source id=\"" + id + "-ip\"><Name_array id=\"" + id + "-ip-a\" count=\"" + count(interpolations) +
            "\">" + interpolations + "</Name_array></source>";
  text += "<sampler id=\"" + id + "-s\"><input semantic=\"INPUT\" source=\"#" + id +
          "-in\"/><input semantic=\"OUTPUT\" source=\"#" + id + "-out\"/>";
  if (!interpolations.empty())
    text += "<input semantic=\"INTERPOLATION\" source=\"#" + id + "-ip\"/>";
  return text + "</sampler>" + channels + "</animation>";
}

// The animation with nested ones after its own channels.
std::string WithNested(std::string animation, const std::string& nested)
{
  // Inserts in front of the closing tag by cutting its length off the end, so the animation passed
  // in must end with exactly that tag, without trailing white space.
  return animation.insert(animation.size() - std::string("</animation>").size(), nested);
}

std::string Channel(const std::string& sampler, const std::string& target)
{
  return "<channel source=\"#" + sampler + "\" target=\"" + target + "\"/>";
}

// Joint "hips" (sid "Hips"), the geometry's node "g", and "empty", which
// places nothing.
std::unique_ptr<TDAEModel> LoadAnimations(const std::string& animations)
{
  return LoadDocument(Collada(
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 "
      "0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" "
      "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor>"
      "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
      "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
      "</mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"s\">"
      "<node id=\"hips\" sid=\"Hips\" type=\"JOINT\"/><node id=\"g\"><instance_geometry url=\"#g\"/></node>"
      "<node id=\"empty\"/></visual_scene></library_visual_scenes><library_animations>" +
      animations + "</library_animations>"));
}

const TAnimationDef& OnlyAnimation(const TDAEModel& model)
{
  // The reference returned points into the model, so the caller has to keep the model alive while
  // using it.
  EXPECT_TRUE(model.Animations() && model.Animations()->size() == 1);
  return *(*model.Animations())[0];
}

const TTransformationInterpolatorDef& InterpolatorOf(const TAnimationStageDef& stage, size_t index)
{
  // A missing interpolator or one of another type throws here and fails the test, instead of
  // handing back an invalid reference.
  return dynamic_cast<const TTransformationInterpolatorDef&>(*stage.Interpolators().at(index));
}

std::vector<std::string> StageIds(const TAnimationDef& animation)
{
  std::vector<std::string> ids;
  for (const auto& stage : animation.Stages())
    ids.push_back(stage->Id());
  return ids;
}

}  // namespace

TEST(DAEAnimations, ChannelKeysNormaliseTheirTimes)
{
  auto model = LoadAnimations(
      Animation("anim", Channel("anim-s", "hips/transform"), "0 0.5 2", Matrices(3), "LINEAR LINEAR STEP"));
  const TAnimationDef& animation = OnlyAnimation(*model);
  // The animation does not take the id of the animation element; that id goes to the stage.
  EXPECT_EQ(animation.Id(), "test.dae");
  ASSERT_EQ(animation.Stages().size(), 1u);
  const auto& stage = dynamic_cast<const TDAEAnimationStage&>(*animation.Stages()[0]);
  EXPECT_EQ(stage.Id(), "anim");
  EXPECT_EQ(stage.FChannel, "hips/transform");
  // The channel names the node by its id, hips, while the joint is found under the node's sid,
  // Hips.
  EXPECT_EQ(stage.Reference(), model->FindJointById("Hips"));
  ASSERT_EQ(stage.Interpolators().size(), 1u);
  const auto& interpolator = InterpolatorOf(stage, 0);
  EXPECT_EQ(interpolator.Id(), "anim_Interpolator_0");
  EXPECT_FLOAT_EQ(interpolator.Duration(), 2);
  ASSERT_EQ(interpolator.KeyCount(), 3);
  // The times are divided by the last one, 2, which becomes the duration: 0, 0.5 and 2 turn into
  // 0, 0.25 and 1.
  const float times[] = {0, 0.25f, 1};
  for (size_t i = 0; i < 3; ++i)
  {
    const auto& key = *interpolator.Keys()[i];
    EXPECT_FLOAT_EQ(key.Key, times[i]);
    // The third key was written as STEP, which is read as linear like the other two.
    EXPECT_EQ(key.Interpolation, TInterpolationType::Linear);
    EXPECT_EQ(key.Value.m41, static_cast<float>(i)); // transposed: the translation in the fourth row
    EXPECT_EQ(key.Value.m14, 0);
  }
}

TEST(DAEAnimations, InterpolationNames)
{
  // Names are matched with their case, so bounce in lower case becomes linear, as STEP and BEZIER
  // do. Line breaks and indentation around the names do not matter, and a key without a name of
  // its own, like the second one of BEZIER, is linear too.
  const struct
  {
    std::string Names;
    std::vector<TInterpolationType> Kinds;
  } cases[] = {
      {"BOUNCE CUBIC", {TInterpolationType::Bounce, TInterpolationType::Cubic}},
      {"bounce STEP", {TInterpolationType::Linear, TInterpolationType::Linear}},
      {"\n   BACK\n   ELASTIC\n", {TInterpolationType::Back, TInterpolationType::Elastic}},
      {"BEZIER", {TInterpolationType::Linear, TInterpolationType::Linear}},
  };
  for (const auto& c : cases)
  {
    auto model = LoadAnimations(Animation("anim", Channel("anim-s", "hips/transform"), "0 1", Matrices(2), c.Names));
    const auto& interpolator = InterpolatorOf(*OnlyAnimation(*model).Stages().at(0), 0);
    SCOPED_TRACE(c.Names);
    ASSERT_EQ(interpolator.KeyCount(), 2);
    EXPECT_EQ(interpolator.Keys()[0]->Interpolation, c.Kinds[0]);
    EXPECT_EQ(interpolator.Keys()[1]->Interpolation, c.Kinds[1]);
  }
}

TEST(DAEAnimations, TimesWithoutScale)
{
  // A single key at 0 and no keys at all keep the duration 1.
  auto single = LoadAnimations(Animation("anim", Channel("anim-s", "hips/transform"), "0", Matrices(1)));
  // With 0 as the last time there is nothing to divide by, so the key stays at 0 and the duration
  // keeps its default.
  const auto& one = InterpolatorOf(*OnlyAnimation(*single).Stages().at(0), 0);
  ASSERT_EQ(one.KeyCount(), 1);
  EXPECT_FLOAT_EQ(one.Keys()[0]->Key, 0);
  EXPECT_FLOAT_EQ(one.Duration(), 1);
  auto none = LoadAnimations(Animation("anim", Channel("anim-s", "hips/transform"), "", ""));
  const auto& empty = InterpolatorOf(*OnlyAnimation(*none).Stages().at(0), 0);
  EXPECT_EQ(empty.KeyCount(), 0);
  EXPECT_FLOAT_EQ(empty.Duration(), 1);
}

TEST(DAEAnimations, ChannelsStagesAndNesting)
{
  // A channel without sampler still counts; two target nodes give two
  // stages; an animation without a sampled channel gives none; nested
  // animations are read at any depth, their group not.
  auto model = LoadAnimations(
      Animation("anim", Channel("nowhere", "hips/transform") + Channel("anim-s", "hips/transform") +
                            Channel("anim-s", "g/transform"),
                "0 1", Matrices(2)) +
      Animation("unsampled", Channel("nowhere", "hips/transform"), "0 1", Matrices(2)) +
      WithNested(Animation("outer", Channel("outer-s", "empty/transform"), "0 1", Matrices(2)),
                 "<animation id=\"inner\">" +
                     Animation("deep", Channel("deep-s", "hips/transform"), "0 1", Matrices(2)) + "</animation>"));
  const TAnimationDef& animation = OnlyAnimation(*model);
  // The second target of anim gets the suffix _1 and unsampled leaves no stage. The channel of
  // outer aims at the node empty, which would fail the load if it were read, so its absence shows
  // that an animation holding nested ones is passed over itself.
  EXPECT_EQ(StageIds(animation), (std::vector<std::string>{"anim", "anim_1", "deep"}));
  // The number at the end is the channel's position in its animation, counting the one without a
  // sampler: nowhere is 0, the hips channel 1 and the g channel 2.
  EXPECT_EQ(InterpolatorOf(*animation.Stages()[0], 0).Id(), "anim_Interpolator_1");
  EXPECT_EQ(InterpolatorOf(*animation.Stages()[1], 0).Id(), "anim_1_Interpolator_2");
  EXPECT_EQ(animation.Stages()[0]->Reference(), model->FindJointById("Hips"));
  EXPECT_EQ(animation.Stages()[1]->Reference(), model->FindGeometryMesh("g", true));
}

TEST(DAEAnimations, KeysTakeTheLastMatrixWhenTheOutputRunsShort)
{
  // Key times decide how many keys there are. With three times and two matrices the third key
  // repeats matrix 1, giving 0, 1, 1; with two times and three matrices the last matrix goes
  // unused.
  const struct
  {
    std::string Times;
    std::string Outputs;
    std::vector<float> Translations; // m41 of each key
  } cases[] = {
      {"0 1 2", Matrices(2), {0, 1, 1}},
      {"0 1 2", Matrices(2) + "7 7 7", {0, 1, 1}}, // an incomplete group is dropped
      {"0 1", Matrices(3), {0, 1}},
      {"0", Matrices(1), {0}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Times + " / " + c.Outputs);
    auto model = LoadAnimations(Animation("anim", Channel("anim-s", "hips/transform"), c.Times, c.Outputs));
    const auto& interpolator = InterpolatorOf(*OnlyAnimation(*model).Stages().at(0), 0);
    ASSERT_EQ(interpolator.KeyCount(), static_cast<int>(c.Translations.size()));
    for (size_t i = 0; i < c.Translations.size(); ++i)
      EXPECT_EQ(interpolator.Keys()[i]->Value.m41, c.Translations[i]) << i;
  }
}

TEST(DAEAnimations, ChannelsWithoutWholeMatricesAreRefused)
{
  // With key times, a channel needs a matrix per key: an output without
  // matrices, or one that holds other values (its accessor does not group
  // by 16), fails the load instead of being left out of it.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    // The text to replace must occur in the document: a failed find returns npos, and replace then
    // throws std::out_of_range, so a case cannot silently run on unchanged input.
    return text.replace(text.find(from), from.size(), to);
  };
  // Two matrices are 32 numbers, which is the count the second case removes and the amount the
  // case with 32 angles keeps under a stride of 1.
  const std::string matrices = Animation("anim", Channel("anim-s", "hips/transform"), "0 1", Matrices(2));
  const std::string accessor = "<technique_common><accessor source=\"#anim-out-a\" stride=\"16\"/></technique_common>";
  // All cases end with two key times and no usable matrix, hence the single message. Repeating the
  // last matrix needs at least one to repeat, and the number of values alone does not help: 32
  // numbers are refused when the accessor gives a stride of 1, and 16 when it gives 4.
  const struct
  {
    const char* Name;
    std::string Animations;
  } cases[] = {
      {"no output numbers", Animation("anim", Channel("anim-s", "hips/transform"), "0 1", "")},
      {"no output count", replaced(matrices, "id=\"anim-out-a\" count=\"32\"", "id=\"anim-out-a\"")},
      {"fewer than 16 numbers", Animation("anim", Channel("anim-s", "hips/transform"), "0 1", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0")},
      {"an angle per key", replaced(Animation("angle", Channel("angle-s", "hips/rotateZ.ANGLE"), "0 1", "0 90"),
                                    "stride=\"16\"", "stride=\"1\"")},
      {"32 angles", replaced(matrices, "stride=\"16\"", "stride=\"1\"")},
      {"16 numbers of stride 4", replaced(Animation("anim", Channel("anim-s", "hips/transform"), "0 1", Matrices(1)),
                                          "stride=\"16\"", "stride=\"4\"")},
      {"an accessor without stride (stride 1)", replaced(matrices, " stride=\"16\"", "")},
      {"no accessor, fewer than 16 numbers",
       replaced(Animation("anim", Channel("anim-s", "hips/transform"), "0 1", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0"),
                accessor, "")},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf([&] { LoadAnimations(c.Animations); }),
              "failed to add multiple interpolator keys - array length differs");
  }
  // Without key times there is nothing to key: no keys, nothing refused.
  auto model = LoadAnimations(replaced(Animation("angle", Channel("angle-s", "hips/rotateZ.ANGLE"), "", "0 90"),
                                       "stride=\"16\"", "stride=\"1\""));
  // The output here has the same stride of 1 that is refused above; the empty list of times alone
  // makes the load succeed.
  EXPECT_EQ(InterpolatorOf(*OnlyAnimation(*model).Stages().at(0), 0).KeyCount(), 0);
}

TEST(DAEAnimations, AnOutputWithoutAccessorIsReadAsMatrices)
{
  // Nothing says the numbers are other values: 16 of them are one matrix,
  // which the second key time repeats.
  const std::string matrix = "1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1";
  // This has to match the text written by Animation for the id anim character for character,
  // because it is searched for below.
  const std::string accessor = "<technique_common><accessor source=\"#anim-out-a\" stride=\"16\"/></technique_common>";
  const std::string animation = Animation("anim", Channel("anim-s", "hips/transform"), "0 1", matrix);
  // The accessor can be absent together with its technique_common or from within it; both forms
  // must read alike.
  for (const char* replacement : {"", "<technique_common/>"})
  {
    std::string text = animation;
    text.replace(text.find(accessor), accessor.size(), replacement);
    SCOPED_TRACE(text);
    auto model = LoadAnimations(text);
    const auto& interpolator = InterpolatorOf(*OnlyAnimation(*model).Stages().at(0), 0);
    ASSERT_EQ(interpolator.KeyCount(), 2);
    // Both keys hold the translation 5 of the one matrix, transposed into m41.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(interpolator.Keys()[i]->Value.m41, 5) << i;
  }
}

TEST(DAEAnimations, AnAbsentCountReadsAsNone)
{
  const auto withoutCount = [](std::string text, const std::string& arrayId) {
    // The pattern includes a count of 2, so it fits the arrays for times and interpolation names
    // but not the output, whose count is 32.
    const std::string attribute = "id=\"" + arrayId + "\" count=\"2\"";
    return text.replace(text.find(attribute), attribute.size(), "id=\"" + arrayId + "\"");
  };
  const std::string animation =
      Animation("anim", Channel("anim-s", "hips/transform"), "0 1", Matrices(2), "BOUNCE CUBIC");

  // Without the input's count there are no times: no keys, duration 1.
  auto noTimes = LoadAnimations(withoutCount(animation, "anim-in-a"));
  // The numbers 0 and 1 are still in the text. Without the attribute they are not read, and the
  // two matrices are then not refused, since no key asks for one.
  const auto& empty = InterpolatorOf(*OnlyAnimation(*noTimes).Stages().at(0), 0);
  EXPECT_EQ(empty.KeyCount(), 0);
  EXPECT_FLOAT_EQ(empty.Duration(), 1);

  // Without the interpolation names' count every key is linear.
  auto noNames = LoadAnimations(withoutCount(animation, "anim-ip-a"));
  const auto& linear = InterpolatorOf(*OnlyAnimation(*noNames).Stages().at(0), 0);
  // The times and matrices keep their counts, so both keys are still created; BOUNCE and CUBIC are
  // present in the text but go unread.
  ASSERT_EQ(linear.KeyCount(), 2);
  EXPECT_EQ(linear.Keys()[0]->Interpolation, TInterpolationType::Linear);
  EXPECT_EQ(linear.Keys()[1]->Interpolation, TInterpolationType::Linear);
  EXPECT_FLOAT_EQ(linear.Duration(), 1);
}

TEST(DAEAnimations, BadInputRaises)
{
  // In the first case two animation elements share an id and the second stage is refused, unlike a
  // second target within one animation, which gets a suffix. The times 0 2 1 are refused rather
  // than sorted. A node that exists but places nothing and a node that does not exist fail with
  // different messages.
  const struct
  {
    std::string Animations;
    std::string Message;
  } cases[] = {
      {Animation("anim", Channel("anim-s", "hips/transform"), "0 1", Matrices(2)) +
           Animation("anim", Channel("anim-s", "g/transform"), "0 1", Matrices(2)),
       "TAnimationDef: Stage with id anim already exists"},
      {Animation("anim", Channel("anim-s", "hips/transform"), "0 2 1", Matrices(3)),
       "animation anim: key times not ascending"},
      {Animation("anim", Channel("anim-s", "empty/transform"), "0 1", Matrices(2)),
       "failed to resolve animation stage target reference for #empty"},
      {Animation("anim", Channel("anim-s", "ghost/transform"), "0 1", Matrices(2)),
       "Mesh-ID ghost nicht gefunden. Datei ist beschädigt."},
      // A stride that is no integer leaves the grouping unknown.
      {[] {
         // The 11 is the length of the attribute being replaced, from its name to the closing
         // quote.
         std::string text = Animation("anim", Channel("anim-s", "hips/transform"), "0 1", Matrices(2));
         return text.replace(text.find("stride=\"16\""), 11, "stride=\"16.5\"");
       }(),
       "Variante des Typs (OleStr) konnte nicht in Typ (Int64) konvertiert werden"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf([&] { LoadAnimations(c.Animations); }), c.Message);
}

// An animation file read onto a model whose joint was freed since (its
// armature's root replaced): the joint node's own joint reads nil, and the
// stage takes a joint of the node's name, or the read fails (asan).
TEST(DAEAnimations, AJointFreedBeforeAnAnimationFileIsLookedUpAgain)
{
  const struct
  {
    const char* Name;
    const char* NewRoot; // none: the armature is left without joints
    std::string Message;
  } cases[] = {
      {"root freed", nullptr, "failed to resolve animation stage target reference for #hips"},
      {"root replaced", "Hips", ""},
  };
  // The file holds animations and no nodes, so hips has to be resolved against the model that is
  // already loaded.
  const std::string file =
      Collada("<library_animations>" + Animation("run", Channel("run-s", "hips/transform"), "0 1", Matrices(2)) +
              "</library_animations>");
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // Without any animation text the model still gets its armature from the JOINT node, whose root
    // the case then replaces or removes.
    auto model = LoadAnimations("");
    TArmatureDef& armature = *model->Armatures()->at(0);
    std::unique_ptr<TJointDef> root;
    if (c.NewRoot)
    {
      root = std::make_unique<TJointDef>(&armature);
      root->SetId(c.NewRoot);
    }
    // The address is taken before the move, because root is null afterwards. Without a new root it
    // is null from the start.
    TJointDef* replacement = root.get();
    armature.SetRoot(std::move(root));
    // The stream is built anew for each case, so reading starts at the beginning of the file.
    TBytesStream stream(TBytes(file.begin(), file.end()));
    if (!c.Message.empty())
    {
      EXPECT_EQ(MessageOf([&] { model->AddAnimationFromStream(stream, "x/run.dae"); }), c.Message);
      EXPECT_EQ(model->Animations()->size(), 1u);
      continue;
    }
    const TAnimationDef* animation = model->AddAnimationFromStream(stream, "x/run.dae");
    ASSERT_EQ(animation->Stages().size(), 1u);
    // Comparing addresses shows that the stage refers to the new joint, which was found by the
    // name Hips, and not to the one that was freed.
    EXPECT_EQ(animation->Stages()[0]->Reference(), replacement);
  }
}
