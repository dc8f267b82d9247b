// Building a model from its definition, clearing it, its own keys, its
// interpolators and dissolving segments.
#include "tests/scene/ModelTestSupport.h"

#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Group.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Segment.h"
#include "platform/math/Matrix3D.h"
#include "platform/rtl/Log.h"

#include <algorithm>
#include <regex>

namespace
{
using KarvonaModel = ModelTest;

// A definition with an id and no children, for tests that need a model without nodes. Its type
// counts its destruction, as the hero definition's does.
std::shared_ptr<TModelDef> BareDef(const std::string& id)
{
  auto def = std::make_shared<TCountedModelDef>();
  def->SetId(id);
  return def;
}

TEST_F(KarvonaModel, BuildsItsNodesFromTheDefinition)
{
  TKarvonaModel* model = Build(MakeHeroDef());
  EXPECT_EQ(model->QualifiedName(), "Hero");
  EXPECT_EQ(model->Name(), "Hero");
  // Counts the model's direct mesh children. The mesh "Arm" sits under the segment J1_Seg and is
  // therefore not among them.
  ASSERT_EQ(model->Meshes().size(), 2u);
  EXPECT_EQ(model->MeshAt(0)->QualifiedName(), "Body");
  EXPECT_EQ(model->MeshAt(1)->QualifiedName(), "Head");
  // The camera sits under the segment that owns its definition; the light
  // stays with the model.
  auto* segment = dynamic_cast<TKarvonaSegment*>(model->FindControlByDeepSearch("J1_Seg"));
  ASSERT_NE(segment, nullptr);
  auto* camera = dynamic_cast<TKarvonaCamera*>(model->FindComponent("Cam1"));
  // FindComponent goes by ownership and not by parent, which is why the model finds a camera that
  // hangs under the segment.
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->Parent(), segment);
  EXPECT_EQ(camera->Owner(), model);
  auto* light = dynamic_cast<TKarvonaLight*>(model->FindComponent("Lamp"));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->Parent(), model);
  EXPECT_TRUE(std::any_of(model->Children().begin(), model->Children().end(),
                          [](TFmxObject* child) { return dynamic_cast<TKarvonaGroup*>(child) != nullptr; }));
  // Without the animation services there is no manager.
  EXPECT_EQ(model->AnimationManager(), nullptr);
  EXPECT_FALSE(model->HitTest());
}

TEST_F(KarvonaModel, MeshListFollowsTheMeshChildren)
{
  auto one = BareDef("One");
  auto mesh = std::make_unique<TMeshDef>(one.get());
  // The mesh definition has an id but no vertices; it still makes a node and counts.
  mesh->SetId("Only");
  one->AddChild(std::move(mesh));
  EXPECT_EQ(Build(one)->Meshes().size(), 1u);

  TKarvonaModel* empty = Build(BareDef("Empty"));
  EXPECT_TRUE(empty->Meshes().empty());
  // Index 0 is already past the end of an empty list, and MeshAt raises an error instead of
  // returning null.
  EXPECT_THROW(empty->MeshAt(0), EListError);
}

TEST_F(KarvonaModel, ASecondModelOfADefinitionIsNamedAsItsCopy)
{
  auto def = BareDef("Hero");
  EXPECT_EQ(Build(def)->Name(), "Hero");
  // The first model is still alive and keeps the name "Hero", so the second one needs another. The
  // number makes it unique while the origin stays readable.
  EXPECT_EQ(Build(def)->Name(), "Hero_Copy1");
}

TEST_F(KarvonaModel, AppliesThePositionKeyButNotTheDefinitionMatrix)
{
  auto def = BareDef("Moved");
  def->SetTransform(TMatrix3D::CreateTranslation({5, 6, 7}));
  def->Properties().AddOrSetValue("Position", TValue::From(TPoint3D(1, 2, 3)));
  TKarvonaModel* model = Build(def);
  // The key alone decides. Had the matrix been used the result would be (5, 6, 7), and adding both
  // would give (6, 8, 10).
  EXPECT_EQ(model->Position().Point(), TPoint3D(1, 2, 3));
}

TEST_F(KarvonaModel, BuildingTwiceLeavesOneSubtree)
{
  auto def = MakeHeroDef();
  TKarvonaModel* model = Build(def);
  // Children and owned components are counted separately, because a node can hang under one object
  // and belong to another, as the camera does. A leftover in either relation would show.
  const int children = model->ChildrenCount();
  const int components = model->ComponentCount();
  // The model is given the definition it already holds, so replacing the old subtree must not cost
  // it that definition.
  model->LoadFromDefinition(model->ModelDef());
  EXPECT_EQ(model->ChildrenCount(), children);
  EXPECT_EQ(model->ComponentCount(), components);
  EXPECT_EQ(model->Meshes().size(), 2u);
  EXPECT_EQ(model->Def(), def.get());
}

TEST_F(KarvonaModel, TheLoaderRegistryBuildsThroughTheInstalledSeam)
{
  // The loader is given an owner and a definition and returns the finished model, with material
  // sources assigned to its meshes as well.
  TKarvonaModel* model = TKarvonaLoader::LoadModelFromDef(FRoot.get(), MakeHeroDef("Seamed"), TAnimationCachingFlags{});
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Owner(), FRoot.get());
  EXPECT_EQ(model->QualifiedName(), "Seamed");
  EXPECT_EQ(model->Meshes().size(), 2u);
  EXPECT_NE(model->MeshAt(0)->GetMaterialSource(), nullptr);
}

TEST_F(KarvonaModel, ClearReleasesOnlyTheModelsHoldOfTheDefinition)
{
  // A package asset holding the definition keeps it through Clear and the
  // model's end.
  std::shared_ptr<TModelDef> assetHold = MakeHeroDef("Packaged");
  TKarvonaModel* packaged = Build(assetHold);
  packaged->Clear();
  EXPECT_EQ(packaged->Def(), nullptr);
  EXPECT_EQ(packaged->ChildrenCount(), 0);
  EXPECT_TRUE(packaged->Meshes().empty());
  EXPECT_EQ(packaged->Controls().Count(), 0);
  EXPECT_NE(packaged->WireframeMaterial(), nullptr);
  // Loading again after Clear shows that the model stays usable and that Free releases the hold as
  // Clear did.
  packaged->LoadFromDefinition(assetHold);
  packaged->Free();
  EXPECT_EQ(TCountedModelDef::Destroyed, 0);
  assetHold.reset();
  EXPECT_EQ(TCountedModelDef::Destroyed, 1);

  // Loaded from a file and held by nothing else: Clear frees it.
  TKarvonaModel* loaded = Build(MakeHeroDef("Loaded"));
  loaded->Clear();
  // The counter keeps adding up within the test: one from assetHold above and one from this model.
  EXPECT_EQ(TCountedModelDef::Destroyed, 2);
}

TEST_F(KarvonaModel, WireframeKeysChooseTheWireframeMaterial)
{
  TKarvonaModel* plain = Build(BareDef("Plain"));
  auto* yellow = dynamic_cast<TColorMaterialSource*>(plain->WireframeMaterial());
  // Without "Wireframe" the keys leave no wireframe material.
  EXPECT_EQ(yellow, nullptr);

  auto red = BareDef("Red");
  red->Properties().AddOrSetValue("Wireframe", TValue(true));
  red->Properties().AddOrSetValue("WireframeMaterial", TValue(std::string("Color")));
  // Given as floats in the order red, green, blue, alpha. (1, 0, 0, 1) becomes 0xFFFF0000, as 1
  // maps to 255 and alpha moves to the top byte.
  red->Properties().AddOrSetValue("WireframeColor", TValue::From(TAlphaColorF(1, 0, 0, 1)));
  TKarvonaModel* model = Build(red);
  EXPECT_TRUE(model->Wireframe());
  auto* colour = dynamic_cast<TColorMaterialSource*>(model->WireframeMaterial());
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->Color(), 0xFFFF0000u);

  auto shaded = BareDef("Shaded");
  shaded->Properties().AddOrSetValue("Wireframe", TValue(true));
  // "Default" selects another class of material source, whose diffuse colour takes the wireframe
  // colour: (0, 0, 1, 1) becomes 0xFF0000FF.
  shaded->Properties().AddOrSetValue("WireframeMaterial", TValue(std::string("Default")));
  shaded->Properties().AddOrSetValue("WireframeColor", TValue::From(TAlphaColorF(0, 0, 1, 1)));
  model = Build(shaded);
  auto* source = dynamic_cast<TKarvonaDefaultMaterialSource*>(model->WireframeMaterial());
  ASSERT_NE(source, nullptr);
  // The model owns the source it made, so the material's life is bound to the model's.
  EXPECT_EQ(source->Owner(), model);
  EXPECT_EQ(source->Parent(), model);
  EXPECT_EQ(source->GetDiffuse(), 0xFF0000FFu);

  // Clearing brings back the yellow default.
  model->Clear();
  colour = dynamic_cast<TColorMaterialSource*>(model->WireframeMaterial());
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->Color(), 0xFFFFFF00u);
}

TEST_F(KarvonaModel, InterpolatorsComeBeforeTheControlSearch)
{
  TKarvonaModel* model = Build(BareDef("M"));
  // Owned by the root and left without a name, so the model can find it through its table of
  // interpolators and not through its nodes.
  auto* i1 = new TComponent(FRoot.get());
  model->AddInterpolator("i1", i1);
  EXPECT_EQ(model->FindControlByDeepSearch("i1"), i1);
  EXPECT_EQ(model->FindInterpolator("i2"), nullptr);
  // A name can be taken once. The message gives the interpolator first and then the model, here
  // "M".
  EXPECT_EQ(MessageOf([&] { model->AddInterpolator("i1", i1); }), "interpolator i1 already exists in M");
  EXPECT_EQ(MessageOf([&] { model->FindControlsByDeepSearch("i1", nullptr); }), "result list not assigned");
  TDictionary<TComponent*, bool> found;
  model->FindControlsByDeepSearch("i1", &found);
  // The found components are the keys, so a component appears once. The value stored for an
  // interpolator is false.
  ASSERT_EQ(found.Count(), 1);
  EXPECT_FALSE(found.Items(i1));
}

TEST_F(KarvonaModel, ResolvingASegmentMovesItsNodesAndRemovesIt)
{
  TKarvonaModel* model = Build(MakeHeroDef());
  auto* segment = dynamic_cast<TKarvonaSegment*>(model->FindControlByDeepSearch("J1_Seg"));
  ASSERT_NE(segment, nullptr);
  // Looked up before the segment goes, so the same object can be checked afterwards: the mesh is
  // moved, not built anew.
  auto* arm = dynamic_cast<TKarvonaMesh*>(segment->FindControlByDeepSearch("Arm"));
  ASSERT_NE(arm, nullptr);
  auto* joint = Make<TKarvonaTransform>("Joint", model);
  joint->SetParent(model);

  const int before = model->ChildrenCount();
  // A name without a matching segment changes nothing and raises no error.
  model->ResolvingSegment("Nobody", joint);
  EXPECT_EQ(model->ChildrenCount(), before);

  // The segment is addressed without its suffix: "J1" here stands for the node named "J1_Seg".
  model->ResolvingSegment("J1", joint);
  EXPECT_EQ(model->FindControlByDeepSearch("J1_Seg"), nullptr);
  // Owner and parent both have to change. Left with the old segment in either relation, the mesh
  // would go when the segment is removed.
  EXPECT_EQ(arm->Owner(), joint);
  EXPECT_EQ(arm->Parent(), joint);
  EXPECT_EQ(joint->FindControlByDeepSearch("Arm"), arm);
  // The camera the segment owned by parent only stays with the model.
  auto* camera = dynamic_cast<TKarvonaCamera*>(model->FindComponent("Cam1"));
  ASSERT_NE(camera, nullptr);
}

TEST_F(KarvonaModel, DebugOutWritesOneLinePerNode)
{
  TKarvonaModel* model = Build(MakeHeroDef());
  TLogCapture log;
  // False writes the tree of children; true, used in the next test, writes the owned components.
  model->DebugOut(false);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  // The model comes first, without indent: a number in brackets, the name, the class and a
  // bracketed list of numbers.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d+\]Hero \(TKarvonaModel\) \[[-0-9.e ]+\])")))
    << lines[0];
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    // Nodes further down are indented. "Arm", which hangs under the segment, is expected behind
    // eight spaces.
    return std::regex_match(l, std::regex(R"( {8}\[\d+\]Arm \(TKarvonaMesh\) \[.*\])"));
  }));
}

// The log's sink is a game's code: it may free the node whose line it is
// given, or the model; the dump goes on with what is left, or stops.
TEST_F(KarvonaModel, DebugOutSurvivesASinkThatFreesWhatItIsShown)
{
  // One case: which relation is dumped, whose line sets the sink off, what is then freed, and
  // which node must still be written. In the first row the line of "Body" frees "Body" itself, and
  // "Head" has to follow.
  struct TRow
  {
    bool owned;           // the owned components, else the children
    const char* trigger;  // the node whose line sets the sink off
    const char* freed;    // the node it frees; empty: the model
    const char* stillOut; // a node written after the free
  };
  const TRow rows[] = {
    {false, "Body", "Body", "Head"},
    {false, "Body", "", nullptr},
    {false, "Hero", "", nullptr},
    {false, "Body", "Head", nullptr},
    {true, "Body", "Body", "Head"},
    {true, "Body", "", nullptr},
    {true, "Hero", "Lamp", nullptr},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(std::string(row.owned ? "owned, " : "children, ") + row.trigger + " frees " +
                 (*row.freed ? row.freed : "the model"));
    // The guard reads as null once its object is gone, so the test can ask about the model after
    // the sink may have freed it.
    const TGuarded<TKarvonaModel> model(Build(MakeHeroDef()));
    TComponent* target = *row.freed ? model->FindComponent(row.freed) : model.Get();
    ASSERT_NE(target, nullptr);
    const TGuarded<TComponent> freed(target);
    std::vector<std::string> after;
    bool fired = false;
    // The bracket and the blank tie the mark to a whole name, so a node whose name merely contains
    // the trigger does not match.
    const std::string mark = std::string("]") + row.trigger + " (";
    // The sink refers to locals of this loop pass, so the previous one is put back straight after
    // the dump.
    const TLogSink previous = Log.SetSink([&](const std::string& line) {
      if (fired)
        after.push_back(line);
      else if (line.find(mark) != std::string::npos && freed)
      {
        // Set before the free, so that a line logged while the node goes is collected and not
        // taken for another trigger.
        fired = true;
        freed->Free();
      }
    });
    model->DebugOut(row.owned);
    (void)Log.SetSink(previous);
    // Without this check a row whose trigger was never written would pass without having tested
    // anything.
    EXPECT_TRUE(fired);
    EXPECT_FALSE(freed);
    // Rows without such a node check that the dump ends without touching what was freed.
    if (row.stillOut != nullptr)
    {
      EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const std::string& l) {
        return l.find(std::string("]") + row.stillOut + " (") != std::string::npos;
      }));
    }
    // Where the sink freed the model itself there is nothing left to free; in the other rows it
    // goes here, before the next one is built.
    if (model)
      model->Free();
  }
}

} // namespace
