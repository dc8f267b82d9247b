/*
 * Covers TModelDef as the root that owns and finds the parts of a model: reading them from JSON,
 * resolving ids between them, and caching animations. Lookups are checked against models built in
 * code or from short JSON texts, and failed reads against their exact messages. Caching goes
 * through a driver installed globally by SetAnimationCachingDriver, so each test that changes it
 * keeps the previous one and puts it back at the end. What the caching did is then read from the
 * animations' states and from the captured log.
 */
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Meta.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "platform/rtl/Log.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

TEST(TModelDef, ANewModelAndItsText)
{
  TModelDef model;
  // The generated number may be negative. It differs between models, as the last check shows with
  // a second model made while this one lives.
  EXPECT_TRUE(std::regex_match(model.Id(), std::regex("^Model_-?[0-9]+$"))) << model.Id();
  EXPECT_NE(model.MetaData(), nullptr);
  EXPECT_EQ(model.Lights(), nullptr);
  EXPECT_EQ(model.Animations(), nullptr);
  // An index outside the list gives null, even a negative one or one into a list that was not
  // created yet.
  EXPECT_EQ(model.GetLight(-1), nullptr);
  EXPECT_EQ(model.GetCamera(0), nullptr);
  const auto json = model.ToJSON();
  // Behaviours and materials are written even when empty; the keys in the loop below are left out
  // until they have content.
  EXPECT_EQ(json->GetValue("Behaviours")->ToJSON(), "[]");
  EXPECT_EQ(json->GetValue("Materials")->ToJSON(), "[]");
  for (const char* key : {"Lights", "Cameras", "Armatures", "Controllers", "Animations"})
    EXPECT_EQ(json->GetValue(key), nullptr) << key;
  EXPECT_NE(TModelDef().Id(), model.Id());
}

TEST(TModelDef, LightsAndCamerasJoinTheModelTheyAreMadeFor)
{
  TModelDef model;
  auto* node = new TTransformDef(&model);
  node->SetId("node");
  model.AddChild(std::unique_ptr<TTransformDef>(node));
  // Constructing the light is enough to enter it in the model's list, even though its owner is a
  // node inside the model and not the model itself. The same holds for the camera below.
  auto* light = new TLightDef(node);
  auto* camera = new TCameraDef(&model);
  camera->SetId("cam");
  ASSERT_NE(model.Lights(), nullptr);
  EXPECT_EQ(model.GetLight(0), light);
  EXPECT_EQ(model.GetLight(1), nullptr);
  EXPECT_EQ(model.FindCameraById("cam"), camera);
  // Camera ids are matched with regard to case, unlike the controller id "#C1" in a later test.
  EXPECT_EQ(model.FindCameraById("CAM"), nullptr);
}

TEST(TModelDef, ReadingFailsWithClearMessages)
{
  struct Case
  {
    const char* json;
    const char* message;
  };
  // In the first case "Type" occurs twice and the later value decides, so TFoo is reported. A
  // controller may name its transform by "Mesh" or "Target", and having neither is an error of its
  // own. The owner cases close a loop of length one, which is refused for the model and for a
  // camera alike.
  const Case cases[] = {
    {R"({"Behaviours": [{"Type": "Karvona.DefTypes.TBehaviourDef", "Type": "TFoo"}]})",
     "reading model data failed - unsupported behaviour class \"TFoo\" found"},
    {R"({"Controllers": [{"Id": "c1"}]})", "failed to load controller c1 - mesh id not set"},
    {R"({"Controllers": [{"Id": "c1", "Target": "nowhere"}]})", "transform with id \"nowhere\" not found"},
    {R"({"Id": "self", "Owner": "self"})", "\"self\" cannot be the owner of \"self\": its owners lead back to \"self\""},
    {R"({"Cameras": [{"Id": "cam", "Owner": "cam"}]})",
     "\"cam\" cannot be the owner of \"cam\": its owners lead back to \"cam\""},
    {R"({"Armatures": [{"Id": "a", "Controllers": ["missing"]}]})", "controller with id \"missing\" not found"},
  };
  for (const Case& c : cases)
  {
    // A new model for each case, since a read that throws may leave the previous one half filled.
    TModelDef model;
    EXPECT_EQ(MessageOf([&] { model.FromJSON(*ParseObject(c.json)); }), c.message) << c.json;
  }
  TModelDef model;
  // Here the JSON has the wrong shape, an object for a list and a number for a material, which
  // raises a cast error and not a message about the content.
  EXPECT_THROW(model.FromJSON(*ParseObject(R"({"Lights": {}})")), EInvalidCast);
  EXPECT_THROW(model.FromJSON(*ParseObject(R"({"Materials": [1]})")), EInvalidCast);
}

TEST(TModelDef, ArmaturesAreReadFromOneKeyOnly)
{
  TModelDef both;
  // With both keys filled, "Armatures" wins and the two humanoids are ignored, hence a size of 1.
  both.FromJSON(*ParseObject(R"({"Armatures": [{"Id": "a"}], "Humanoids": [{"Id": "h"}, {"Id": "i"}]})"));
  ASSERT_EQ(both.Armatures()->size(), 1u);
  EXPECT_EQ(both.FindArmatureById("a"), both.Armatures()->front().get());
  TModelDef humanoids;
  // An "Armatures" value that is no array is passed over without an error, so "Humanoids" is read
  // instead.
  humanoids.FromJSON(*ParseObject(R"({"Armatures": {}, "Humanoids": [{"Id": "h"}, {"Id": "i"}]})"));
  EXPECT_EQ(humanoids.Humanoids()->size(), 2u);
  EXPECT_EQ(humanoids.FindHumanoidById(""), nullptr);
}

TEST(TModelDef, LookupsAcrossTheModel)
{
  TModelDef model;
  model.SetId("M");
  // The first child bears the model's own id on purpose, to show that FindDefById tries the model
  // before its children. The armature names its controller as "#C1" although the controller's id
  // is "c1", so the match must drop the hash and ignore case.
  model.FromJSON(*ParseObject(R"({"Id": "M", "Children": [
      {"Type": "Karvona.DefTypes.TTransformDef", "Id": "M"},
      {"Type": "Karvona.DefTypes.TTransformDef", "Id": "node"}],
    "Cameras": [{"Id": "cam", "Owner": "node", "Type": "Orthographic"}],
    "Armatures": [{"Id": "arm", "Root": {"Type": "Karvona.DefTypes.TJointDef", "Id": "hip", "Joints": [
      {"Type": "Karvona.DefTypes.TJointDef", "Id": "knee"}]}, "Controllers": ["#C1"]}],
    "Controllers": [{"Id": "c1", "Mesh": "node"}],
    "Animations": [{"Id": "walk"}]})"));
  EXPECT_EQ(model.FindDefById("M"), &model);
  TControllerDef* controller = model.FindControllerById("#C1", false);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->Id(), "c1");
  EXPECT_EQ(controller->Index(), 0);
  EXPECT_EQ(controller->Target(), model.FindChildById("node", false));
  EXPECT_EQ(model.FindControllerByTransform(controller->Target(), false), controller);
  // With true as second argument a miss throws. The wording depends on the model: one that has
  // controllers speaks of a mesh, the controllerless one below of a transform.
  EXPECT_EQ(MessageOf([&] { model.FindControllerByTransform(&model, true); }),
            "controller for mesh \"M\" not found");
  EXPECT_EQ(MessageOf([&] { TModelDef().FindControllerByTransform(&model, true); }),
            "controller for transform \"M\" not found");

  TArmatureDef* armature = model.FindArmatureById("arm");
  ASSERT_EQ(armature->Controllers().size(), 1u);
  EXPECT_EQ(armature->Controllers()[0], controller);
  // The knee hangs below the root joint, so the search has to descend the skeleton. FindDefById
  // reaches joints and animations as well.
  TJointDef* knee = model.FindJointById("knee");
  ASSERT_NE(knee, nullptr);
  EXPECT_EQ(model.FindDefById("knee"), knee);
  EXPECT_EQ(model.GetArmatureBySkeleton(armature->Root()), armature);
  EXPECT_EQ(model.FindDefById("walk"), model.FindAnimationById("walk"));
  EXPECT_EQ(model.FindDefById("nothing"), nullptr);

  // The camera's owner is given by id and resolved to the child node, not to the model that lists
  // the camera.
  TCameraDef* camera = model.FindCameraById("cam");
  EXPECT_EQ(camera->GetOwnerRef(), model.FindChildById("node", false));
  EXPECT_EQ(camera->Type, TCameraType::OrthographicCamera);
}

namespace
{
// Finalises every animation it is given, as a frame loop would.
class TFinalisingDriver final : public IAnimationCachingDriver
{
public:
  void CheckModel(TComponent*) override {}
  TComponent* CreateModel(TModelDef*) override { return nullptr; }
  // Finalizing inside the call makes the animation Ready before CacheAnimations returns, so the
  // tests need no frame loop. The recorded id shows which animations reached the driver.
  void Execute(TAnimationCaching&, TAnimationDef& animation) override
  {
    Runs.push_back(animation.Id());
    animation.FinalizeCaching();
  }
  void StoreFrame(TAnimationCaching&, int32_t) override {}
  std::vector<std::string> Runs;
};
} // namespace

TEST(TModelDef, CachesOnlySelectedUncachedAnimations)
{
  TFinalisingDriver driver;
  // The driver lives on the stack of this test, so the previous one must be back in place before
  // it goes out of scope.
  IAnimationCachingDriver* previous = SetAnimationCachingDriver(&driver);
  TModelDef model;
  TAnimationDef* walk = model.AddEmptyAnimation("walk");
  TAnimationDef* run = model.AddEmptyAnimation("run");
  TAnimationDef* five = model.AddEmptyAnimation("5");
  TLogCapture log;
  // Animations are selected by text values: the integer 5 does not pick the animation named "5",
  // which stays uncached. "run" was not named and is left alone too.
  model.CacheAnimations({TValue(std::string("walk")), TValue(5)}, {TAnimationCachingFlag::VertexPosition}, nullptr);
  EXPECT_EQ(walk->BufferingState(), TAnimationBufferingState::Ready);
  EXPECT_TRUE(walk->CachingFlags().Contains(TAnimationCachingFlag::VertexPosition));
  EXPECT_EQ(run->BufferingState(), TAnimationBufferingState::None);
  EXPECT_EQ(five->BufferingState(), TAnimationBufferingState::None);
  // An animation cached before is not cached again.
  model.CacheAnimations({TValue(std::string("walk"))}, {}, nullptr);
  EXPECT_EQ(driver.Runs, std::vector<std::string>{"walk"});
  ASSERT_EQ(log.Lines().size(), 2u);
  // The time may carry thousands separators and has exactly two decimals. The second call finds
  // "walk" already cached and so reports 0.
  const std::regex line("^Caching 1 animations: elapsed time [0-9,]+\\.[0-9]{2} ms$");
  EXPECT_TRUE(std::regex_match(log.Lines()[0], line)) << log.Lines()[0];
  EXPECT_TRUE(std::regex_match(log.Lines()[1], std::regex("^Caching 0 animations: .*"))) << log.Lines()[1];
  SetAnimationCachingDriver(previous);

  // A model without animations logs nothing, not even a count of 0.
  TLogCapture quiet;
  TModelDef().CacheAnimations({}, {}, nullptr);
  EXPECT_TRUE(quiet.Lines().empty());
}

TEST(TModelDef, CachingWithoutDriverLeavesTheAnimationUncached)
{
  IAnimationCachingDriver* previous = SetAnimationCachingDriver(nullptr);
  TModelDef model;
  TAnimationDef* walk = model.AddEmptyAnimation("walk");
  TLogCapture log;
  // An empty selection means every animation, so "walk" is tried. Without a driver it keeps the
  // state None and is named in the log.
  model.CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, nullptr);
  EXPECT_EQ(walk->BufferingState(), TAnimationBufferingState::None);
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines()[0], "animation \"walk\" not cached - no caching driver installed");
  SetAnimationCachingDriver(previous);
}

// The log's sink, told of the first animation left uncached, frees the model
// definition and its animations with it: the caching passes over the
// animations that went and reads nothing of them.
TEST(TModelDef, CachingPassesOverTheAnimationsItsLogSinkFreed)
{
  IAnimationCachingDriver* previous = SetAnimationCachingDriver(nullptr);
  auto model = std::make_unique<TModelDef>();
  for (const char* id : {"walk", "run", "jump"})
    model->AddEmptyAnimation(id);
  std::vector<std::string> lines;
  // The sink runs in the middle of CacheAnimations and destroys the model at the first line. A
  // second reset on the later line does nothing. It refers to locals of this test, so the old sink
  // has to return before they are gone.
  const TLogSink sink = Log.SetSink([&](const std::string& line) {
    lines.push_back(line);
    model.reset();
  });
  // A plain pointer starts the call, since the sink empties the unique_ptr while the call is still
  // running; it must not be used afterwards.
  TModelDef* const walked = model.get();
  walked->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, nullptr);
  (void)Log.SetSink(sink);
  SetAnimationCachingDriver(previous);
  EXPECT_FALSE(model);
  // One line for "walk" and one summary: "run" and "jump" are gone by then, so they are neither
  // logged nor counted.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "animation \"walk\" not cached - no caching driver installed");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("^Caching 1 animations: .*"))) << lines[1];
}
