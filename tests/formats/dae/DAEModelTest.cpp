/*
 * Checks what a COLLADA document leaves in the model that reads it: which libraries are read under
 * which options, how animations are named, what the asset block records, and how urls find nodes,
 * meshes and effects. A test writes its document as a string, loads it through LoadDocument, or
 * through LoadFromStream where the model already holds something, and then asks the model by id.
 * References to another file are served by an FResolver the tests set themselves; the file on disk
 * then holds text that is no XML, so content taken from there would show as a failure.
 */
#include "DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"
#include "platform/fmx/CallOut.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace
{

// One animation without channels is enough: the tests look at the list, the ids and the current
// animation, not at curves.
const std::string kAnimations = "<library_animations><animation id=\"a\"/></library_animations>";

// Starts from AllOptions() and turns off two switches, so a difference in the result comes from
// these two alone.
TKarvonaLoadOptions NoLightsNoCameras()
{
  TKarvonaLoadOptions options = AllOptions();
  options.ImportLights = false;
  options.ImportCameras = false;
  return options;
}

}  // namespace

TEST(DAEModel, LightsAndCamerasOffAreNotRead)
{
  const std::string document =
      Collada("<library_lights><light id=\"l\"/></library_lights>"
              "<library_cameras><camera id=\"c\"><optics/></camera></library_cameras>");
  auto model = LoadDocument(document, NoLightsNoCameras());
  EXPECT_EQ(model->Lights(), nullptr);
  EXPECT_EQ(model->Cameras(), nullptr);
  // The counter-check: with the default options the load raises over the empty <optics>. So the
  // null lists above come from skipping the libraries, not from a reader that overlooks a bad
  // camera.
  EXPECT_EQ(MessageOf([&] { LoadDocument(document); }), "unsupported camera type");
}

TEST(DAEModel, AnimationIsNamedAfterTheFile)
{
  // The id is the last part of the path with its extension: "x/c.dae" gives "c.dae".
  auto model = LoadDocument(Collada(kAnimations), AllOptions("x/c.dae"));
  ASSERT_NE(model->Animations(), nullptr);
  ASSERT_EQ(model->Animations()->size(), 1u);
  EXPECT_EQ(model->Animations()->at(0)->Id(), "c.dae");
  // A load makes the animation it read the current one, and CurrentAnimation() points at the
  // list's own object, not at a copy.
  EXPECT_EQ(model->CurrentAnimation(), model->Animations()->at(0).get());
}

TEST(DAEModel, AnimationWithoutPathIsUnnamedOrNumbered)
{
  auto first = LoadDocument(Collada(kAnimations), AllOptions(""));
  EXPECT_EQ(first->Animations()->at(0)->Id(), "");

  // Two animations are there before the load, so the one read lands at index 2 and is numbered by
  // its place: 2 + 1 gives "Animation3".
  auto model = std::make_unique<TDAEModel>();
  model->AddEmptyAnimation("one");
  model->AddEmptyAnimation("two");
  const std::string document = Collada(kAnimations);
  TBytesStream second(TBytes(document.begin(), document.end()));
  model->LoadFromStream(second, "", AllOptions(""));
  EXPECT_EQ(model->Animations()->at(2)->Id(), "Animation3");
}

TEST(DAEModel, NoAnimationLibraryNoAnimation)
{
  auto model = LoadDocument(Collada(""));
  // Both outcomes are accepted, no list at all or an empty one, so a caller must test the pointer
  // before asking for the size.
  EXPECT_EQ(model->Animations() ? model->Animations()->size() : 0u, 0u);
}

TEST(DAEModel, AddAnimationFromStreamAddsANamedAnimation)
{
  auto model = LoadDocument(Collada(""));
  const std::string document = Collada(kAnimations);
  TBytesStream stream(TBytes(document.begin(), document.end()));
  // The animation belongs to the model; the pointer returned is the one CurrentAnimation() gives
  // afterwards.
  TAnimationDef* animation = model->AddAnimationFromStream(stream, "dir/run.dae");
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->Id(), "run.dae");
  EXPECT_EQ(model->CurrentAnimation(), animation);
}

struct TAssetCase
{
  // The markup inside <asset>. It also serves as the printed name of the case.
  const char* Asset;
  TDAEExporter Exporter;
  TDAEUpAxisType UpAxis;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TAssetCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TAssetCase& c, std::ostream* os)
{
  *os << c.Asset;
}

class DAEModelAsset : public testing::TestWithParam<TAssetCase>
{
};

TEST_P(DAEModelAsset, RecordsExporterAndUpAxis)
{
  auto model = LoadDocument(Collada(std::string("<asset>") + GetParam().Asset + "</asset>"));
  EXPECT_EQ(model->FExporter, GetParam().Exporter);
  EXPECT_EQ(model->FUpAxis, GetParam().UpAxis);
}

// The tool is recognised by a part of its name, with the version left aside, and other tools give
// Unknown. The axis is compared with its case: "z_up" matches nothing and yields Y, although
// "Z_UP" yields Z. The last row therefore shows what the two fields hold when nothing is written
// to them, ThreeDStudioMax and X, which differs from what an unrecognised tool or axis gives.
INSTANTIATE_TEST_SUITE_P(
    Cases, DAEModelAsset,
    testing::Values(
        TAssetCase{"<contributor><authoring_tool>Autodesk Maya 2018</authoring_tool></contributor><up_axis>Y_UP</up_axis>",
                   TDAEExporter::Maya, TDAEUpAxisType::Y},
        TAssetCase{"<contributor><authoring_tool>3ds Max 2020</authoring_tool></contributor><up_axis>Z_UP</up_axis>",
                   TDAEExporter::ThreeDStudioMax, TDAEUpAxisType::Z},
        TAssetCase{"<contributor><authoring_tool>Blender</authoring_tool></contributor><up_axis>X_UP</up_axis>",
                   TDAEExporter::Unknown, TDAEUpAxisType::X},
        TAssetCase{"<contributor/><up_axis>z_up</up_axis>", TDAEExporter::Unknown, TDAEUpAxisType::Y},
        // Without a contributor nothing is recorded, <up_axis> included.
        TAssetCase{"<up_axis>Z_UP</up_axis>", TDAEExporter::ThreeDStudioMax, TDAEUpAxisType::X}));

// --- Lookups -------------------------------------------------------------------

namespace
{

// Hands the node over to the model and returns a plain pointer to it, valid as long as the model
// keeps the node. The order of the calls matters to the tests below, since nodes with the same id
// are told apart by which was made first.
TDAEVisualNode* AddNode(TDAEModel& model, const std::string& id)
{
  auto node = std::make_unique<TDAEVisualNode>();
  node->FId = id;
  return model.AddVisualNode(std::move(node));
}

}  // namespace

TEST(DAELookups, NodeUrlsIgnoreCaseAndATrailingSkeleton)
{
  TDAEModel model;
  TDAEVisualNode* node = AddNode(model, "node");
  TDAEVisualNode* hips = AddNode(model, "Hips");
  // The "#" is optional and case does not count, so "#NODE" and "node" both reach the node "node".
  EXPECT_EQ(model.ResolveNodeUrl("#NODE", true), node);
  EXPECT_EQ(model.ResolveNodeUrl("node", true), node);
  // No node is called "HipsSkeleton"; the lookup succeeds by dropping the ending "Skeleton" and
  // finding "Hips".
  EXPECT_EQ(model.ResolveNodeUrl("#HipsSkeleton", true), hips);
  // The second argument decides what a miss does: false returns null, true raises with the url as
  // it was written, "#" included.
  EXPECT_EQ(model.ResolveNodeUrl("#x", false), nullptr);
  EXPECT_EQ(MessageOf([&] { model.ResolveNodeUrl("#x", true); }), "Mesh-ID #x nicht gefunden. Datei ist beschädigt.");
  // MessageOf compares the text alone, so the type of the exception is pinned separately.
  EXPECT_THROW(model.ResolveNodeUrl("#x", true), EDAEError);
}

TEST(DAELookups, NodesSharingAnIdResolveToTheFirstMade)
{
  TDAEModel model;
  TDAEVisualNode* first = AddNode(model, "Twin");
  AddNode(model, "twin");
  // The url spells the second node's id exactly, "twin", and still finds "Twin": the order of
  // making decides, and an exact spelling gives no precedence.
  EXPECT_EQ(model.ResolveNodeUrl("#twin", true), first);
  // Nodes made after a lookup join the index without displacing the first;
  // "#x" names a node "x" or "#x", whichever was made first.
  AddNode(model, "TWIN");
  TDAEVisualNode* hashed = AddNode(model, "#one");
  AddNode(model, "one");
  TDAEVisualNode* plain = AddNode(model, "two");
  AddNode(model, "#two");
  EXPECT_EQ(model.ResolveNodeUrl("#twin", true), first);
  EXPECT_EQ(model.ResolveNodeUrl("#one", true), hashed);
  EXPECT_EQ(model.ResolveNodeUrl("#two", true), plain);
}

TEST(DAELookups, AFileThatReferencesItselfIsACycle)
{
  const TTempFolder folder;
  const std::filesystem::path& dir = folder.Dir();
  const std::string self = (dir / "A.dae").string();
  {
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the lookup starts.
    std::ofstream(self) << Collada("");
  }
  TDAEModel model;
  // A relative file name in a url is taken from the folder of the model's own file. With this name
  // set, "A.dae#m" leads back to the model itself, and the message quotes the full path.
  model.SetFilename(self);
  EXPECT_EQ(MessageOf([&] { model.ResolveNodeUrl("A.dae#m", true); }), "cyclic reference to \"" + self + "\"");
}

TEST(DAELookups, AReferencedFileLoadsThroughTheResolver)
{
  const TTempFolder folder;
  const std::filesystem::path& dir = folder.Dir();
  {
    std::ofstream(dir / "B.dae") << "not read from disk";
  }
  TDAEModel model;
  model.SetFilename((dir / "A.dae").string());
  int opened = 0;
  // Counts its calls, which shows below that the reference went through the resolver and did so
  // once, even though the lookup failed in the end.
  model.FResolver = [&](const std::string&) {
    ++opened;
    TStringStream stream(Collada(""));
    return LoadColladaStream(stream);
  };
  // B holds no node "n": the reference fails, and nothing is kept of B.
  EXPECT_EQ(MessageOf([&] { model.ResolveNodeUrl("B.dae#n", true); }),
            "Mesh-ID #n nicht gefunden. Datei ist beschädigt.");
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(model.FModels.empty());
}

// The model a referenced file loads into is the loader's own until it is
// kept; should the resolver's call free it, the reference fails, nothing
// of the file is kept, and nothing freed is read. No game's code can reach
// that model yet, so the call-out switch stands in.
TEST(DAELookups, AReferencedModelFreedWhileItsFileResolvesFailsTheReference)
{
  const TTempFolder folder;
  const std::filesystem::path& dir = folder.Dir();
  const std::string other = (dir / "B.dae").string();
  {
    std::ofstream(other) << "not read from disk";
  }
  TDAEModel model;
  model.SetFilename((dir / "A.dae").string());
  model.FResolver = [&](const std::string&) {
    // This document does hold the node "n", so the reference would succeed if the model were not
    // freed; the failure checked below can only come from the freeing.
    TStringStream stream(Collada("<library_nodes><node id=\"n\"/></library_nodes>"));
    return LoadColladaStream(stream);
  };
  // The place is named by a piece of source text from Karvona.DAE.Model.cpp. Whoever edits that
  // statement there has to carry the change over to this string.
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/formats/dae/Karvona.DAE.Model.cpp",
                                 "FireEventFor({this}, std::shared_ptr<IXMLCOLLADA>(), FResolver, fileName)"),
                   1, "a");
  // The message is kept and checked later, so that the switch is off again before the expectations
  // run.
  const std::string message = MessageOf([&] { model.ResolveNodeUrl("B.dae#n", true); });
  callout::Off();
  EXPECT_EQ(message, "the model was freed while \"" + other + "\" was resolved");
  EXPECT_TRUE(model.FModels.empty());
}

TEST(DAELookups, ANodeOfAnotherFileJoinsTheScene)
{
  const TTempFolder folder;
  const std::filesystem::path& dir = folder.Dir();
  {
    std::ofstream(dir / "B.dae") << "not read from disk";
  }
  std::vector<std::string> opened;
  TDAEModel model;
  model.FResolver = [&](const std::string& path) {
    opened.push_back(path);
    TStringStream stream(Collada("<library_nodes><node id=\"n\"><translate>0 2 0</translate></node></library_nodes>"));
    return LoadColladaStream(stream);
  };
  const std::string self = (dir / "A.dae").string();
  const std::string text = Collada("<library_visual_scenes><visual_scene id=\"s\"><node id=\"a\"><instance_node "
                                   "url=\"B.dae#n\"/></node><node id=\"b\"><instance_node url=\"B.dae#N\"/></node>"
                                   "</visual_scene></library_visual_scenes>");
  TBytesStream stream(TBytes(text.begin(), text.end()));
  // The model has no file name of its own yet; the path passed here gives the folder in which
  // "B.dae" is looked for.
  model.LoadFromStream(stream, self, AllOptions(self));

  // B loads once; both references name its node.
  EXPECT_EQ(opened, std::vector<std::string>{(dir / "B.dae").string()});
  ASSERT_EQ(model.FModels.size(), 1u);
  TDAEVisualNode* n = model.FModels[0]->ResolveNodeUrl("#n", true);
  // The node stays the property of B's model, which FModels keeps alive. The nodes of A refer to
  // it by plain pointer, so B's model must not be dropped while they exist.
  EXPECT_EQ(n->FOwner, model.FModels[0].get());
  // The translation sits in the fourth row of the matrix: "0 2 0" puts its 2 into m42.
  EXPECT_EQ(n->FTransformation.m42, 2);
  // "#n" and "#N" give the same node, and it is shared by "a" and "b", not copied for them.
  for (const char* parent : {"#a", "#b"})
    EXPECT_EQ(model.ResolveNodeUrl(parent, true)->FChildren, std::vector<TDAEVisualNode*>{n}) << parent;
}

TEST(DAELookups, GeometryMeshes)
{
  auto model = LoadFixture("triangles_one.dae");
  // The mesh keeps its id as written, "g"; the url "#G" finds it without regard to case.
  EXPECT_EQ(model->FindGeometryMesh("#G", true)->Id(), "g");
  EXPECT_EQ(model->FindGeometryMesh("g", true)->Id(), "g");
  EXPECT_EQ(model->FindGeometryMesh("", false), nullptr);
  EXPECT_EQ(MessageOf([&] { model->FindGeometryMesh("", true); }), "Mesh-ID  nicht gefunden. Datei ist beschädigt.");
}

TEST(DAELookups, MissingEffectRaises)
{
  TDAEModel model;
  auto effect = std::make_unique<TKVEffect>();
  // The "#" is part of the stored id here. FindEffect is given urls with their "#" and compares
  // them whole, ignoring case.
  effect->FId = "#Effect";
  model.FEffects.push_back(std::move(effect));
  EXPECT_EQ(model.FindEffect("#EFFECT"), model.FEffects[0].get());
  EXPECT_EQ(MessageOf([&] { model.FindEffect("#e"); }), "Effekt-ID #e nicht gefunden. Datei ist beschädigt.");
  EXPECT_THROW(model.FindEffect("#e"), EDAEError);
}

TEST(DAELookups, EnumerationAliases)
{
  // Enumeration members can be parsed by their plain name or by a prefixed one, such as "Maya" or
  // "de3DStudioMax". The prefix has to be the right one: "mpTransparency" is known,
  // "pmTransparency" is not, and an unknown name gives nullopt, not some default member.
  RegisterDAEEnumAliases();
  EXPECT_EQ(ParseDAEExporter("de3DStudioMax"), TDAEExporter::ThreeDStudioMax);
  EXPECT_EQ(ParseDAEExporter("Maya"), TDAEExporter::Maya);
  EXPECT_EQ(ParsePhongMapMode("mpTransparency"), TKVPhongMapMode::Transparency);
  EXPECT_EQ(ParsePhongMapMode("pmTransparency"), std::nullopt);
  EXPECT_EQ(ParsePhongMapMode("Displacement"), TKVPhongMapMode::Displacement);
  EXPECT_EQ(ParseSourceMode("smTexCoord"), TSourceMode::TexCoord);
  EXPECT_EQ(ParseSourceMode("smColor"), std::nullopt);
}

TEST(DAEModel, CleanWhitespaceKeepsTheLength)
{
  // Whitespace characters are replaced one for one and not merged: CR and LF become two spaces and
  // the tab one, so six characters stay six.
  EXPECT_EQ(TDAEModel::CleanWhitespace("a\r\nb\tc"), "a  b c");
}

namespace
{
// Every call of the import model that copies from an argument, given the
// model's own name or an animation's: the model ends as it does when given
// an equal copy held elsewhere.
TEST(DAEModel, ACallGivenTheModelsOwnNamesGivesWhatAnEqualCopyGives)
{
  const std::string document = Collada(kAnimations);
  // Puts the file name and the animation ids into one string, so a single comparison covers both
  // the names and the number of animations.
  const auto outline = [](TDAEModel& model) {
    std::string text = model.Filename() + ":";
    if (model.Animations())
      for (const auto& animation : *model.Animations())
        text += " " + animation->Id();
    return text;
  };
  // The path is longer than the buffer that common standard libraries keep inside a std::string,
  // so its characters lie on the heap. A reference read after the model has replaced its name
  // would then touch freed memory, not a buffer that happens to be intact.
  const auto loaded = [&] { return LoadDocument(document, AllOptions("a folder with a long name/c.dae")); };
  const struct
  {
    const char* Name;
    std::function<std::string(bool fromItself)> Run;
  } rows[] = {
    {"a model loaded again under its own file name",
     [&](bool fromItself) {
       auto model = loaded();
       const std::string copy = model->Filename();
       TBytesStream stream(TBytes(document.begin(), document.end()));
       // One argument alone differs between the two runs; the options get the copy in both. The
       // conditional makes no string of its own when both sides are lvalues, so the call can
       // receive the model's own name.
       model->LoadFromStream(stream, fromItself ? model->Filename() : copy, AllOptions(copy));
       return outline(*model);
     }},
    {"an animation added under the model's own file name",
     [&](bool fromItself) {
       auto model = loaded();
       const std::string copy = model->Filename();
       TBytesStream stream(TBytes(document.begin(), document.end()));
       model->AddAnimationFromStream(stream, fromItself ? model->Filename() : copy);
       return outline(*model);
     }},
    {"an animation added under an animation's own name",
     [&](bool fromItself) {
       auto model = loaded();
       const std::string copy = model->Animations()->at(0)->Id();
       TBytesStream stream(TBytes(document.begin(), document.end()));
       // Here the name comes from an entry of the very list the call adds to.
       model->AddAnimationFromStream(stream, fromItself ? model->Animations()->at(0)->Id() : copy);
       return outline(*model);
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    // The row builds a new model for either run, so the first run cannot influence the second.
    EXPECT_EQ(row.Run(true), row.Run(false));
  }
}
} // namespace
