// The callbacks a game hands to the definitions' walks - a transform tree's
// visitor, an animation's unify callback - times
// what a game does from them: free or remove what it is shown, free what
// is walked, add to the list being walked, or raise. Each walk stops where
// what it works on went, passes over what left, and the definitions are
// used the ordinary way after.
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Log.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/HandlerMoves.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using HandlerMoves::EHandlerRaised;
using HandlerMoves::RaiseFromHandler;

namespace
{
// root
//   a          (each child has children of its own, so a walk that
//     a1        descends into a freed node reads freed lists)
//     a2
//   b
//     b1
struct TTree
{
  std::unique_ptr<TTransformDef> Root = std::make_unique<TTransformDef>(nullptr);
  TTransformDef* A = Add(*Root, "A");
  TTransformDef* A1 = Add(*A, "A1");
  TTransformDef* A2 = Add(*A, "A2");
  TTransformDef* B = Add(*Root, "B");
  TTransformDef* B1 = Add(*B, "B1");
  // What a visitor took out of the tree and keeps, as a game would.
  std::unique_ptr<TTransformDef> Kept;

  static TTransformDef* Add(TTransformDef& parent, const std::string& id)
  {
    auto child = std::make_unique<TTransformDef>(&parent);
    child->SetId(id);
    TTransformDef* result = child.get();
    parent.AddChild(std::move(child));
    return result;
  }

  // The ids of the tree, depth first, each parent before its children.
  std::vector<std::string> Ids() const
  {
    std::vector<std::string> ids;
    if (Root)
      Root->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* child) {
        ids.push_back(child->Id());
        return true;
      });
    return ids;
  }
};

using TStrings = std::vector<std::string>;
} // namespace

// The visitor's move when it is shown a node (A unless the row names
// another), what the walk visited, and the tree after.
TEST(DefinitionCallbackMoves, ATransformVisitorTimesEveryMove)
{
  struct TRow
  {
    const char* Move;
    const char* At;
    std::function<void(TTree&, TTransformDef* parent, TTransformDef* child)> Act;
    TStrings Visited;
    TStrings After; // empty: the root went
  };
  const TRow rows[] = {
    {"remove the child it is shown", "A", [](TTree&, TTransformDef* parent, TTransformDef* child) {
       parent->RemoveChild(child);
     },
     {"A", "B", "B1"}, {"B", "B1"}},
    {"clear the list being walked", "A", [](TTree&, TTransformDef* parent, TTransformDef*) { parent->ClearChildren(); },
     {"A"}, {}},
    {"free the root", "A", [](TTree& tree, TTransformDef*, TTransformDef*) { tree.Root.reset(); }, {"A"}, {}},
    {"add a sibling", "A", [](TTree&, TTransformDef* parent, TTransformDef*) { TTree::Add(*parent, "C"); },
     {"A", "A1", "A2", "B", "B1", "C"}, {"A", "A1", "A2", "B", "B1", "C"}},
    {"take the child out and keep it", "A", [](TTree& tree, TTransformDef* parent, TTransformDef* child) {
       tree.Kept = parent->ExtractChild(child);
     },
     {"A", "B", "B1"}, {"B", "B1"}},
    // A node a game frees leaves the list that holds it.
    {"free the child it is shown", "A", [](TTree&, TTransformDef*, TTransformDef* child) { child->Free(); },
     {"A", "B", "B1"}, {"B", "B1"}},
    {"free a node further on", "A", [](TTree& tree, TTransformDef*, TTransformDef*) { tree.B->Free(); },
     {"A", "A1", "A2"}, {"A", "A1", "A2"}},
    {"free a node already walked", "A2", [](TTree& tree, TTransformDef*, TTransformDef*) { tree.A1->Free(); },
     {"A", "A1", "A2", "B", "B1"}, {"A", "A2", "B", "B1"}},
    // The deep walk's outer level goes on after the subtree that went.
    {"free the parent a level up", "A1", [](TTree&, TTransformDef* parent, TTransformDef*) { parent->Free(); },
     {"A", "A1", "B", "B1"}, {"B", "B1"}},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Move);
    TTree tree;
    TStrings visited;
    tree.Root->Traverse(true, [&](TTransformDef* parent, int32_t, TTransformDef* child) {
      visited.push_back(child->Id());
      if (child->Id() == row.At)
        row.Act(tree, parent, child);
      return true;
    });
    EXPECT_EQ(visited, row.Visited);
    if (row.After.empty() && !tree.Root)
      continue;
    EXPECT_EQ(tree.Ids(), row.After);
  }

  // A raise reaches the caller; the tree is whole and walks again.
  TTree tree;
  EXPECT_THROW(tree.Root->Traverse(true, [](TTransformDef*, int32_t, TTransformDef*) {
                 RaiseFromHandler();
                 return true;
               }),
               EHandlerRaised);
  EXPECT_EQ(tree.Ids(), (TStrings{"A", "A1", "A2", "B", "B1"}));
}

// The model reader walks the meshes it read with a visitor of its own (to
// queue their materials), which runs no game's code: the walk passes no call
// out, so no move of the transform walk's call out reaches the read.
TEST(DefinitionCallbackMoves, AModelReadsItsMeshesWithAWalkOfItsOwn)
{
  const std::string site =
    CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/definitions/Karvona.DefTypes.Transform.cpp", "FireEventFor({this, child}");
  for (const char* move : {"o1", "o2", "raise"})
    for (unsigned call : {1u, 2u})
    {
      SCOPED_TRACE(std::string(move) + " at call " + std::to_string(call));
      TModelDef model;
      callout::SetMove(site, call, move);
      model.FromJSON(*ParseObject(R"({"Id": "M", "Children": [
          {"Type": "Karvona.DefTypes.TMeshDef", "Id": "m1", "Material": "red"},
          {"Type": "Karvona.DefTypes.TMeshDef", "Id": "m2", "Material": "red"}]})"));
      callout::Off();
      TStrings after;
      for (const auto& child : *model.Children())
        after.push_back(child->Id());
      EXPECT_EQ(after, (TStrings{"m1", "m2"}));
    }
}

namespace
{
// An animation of three stages, each with a position track of three keys.
struct TAnimationFixture
{
  std::unique_ptr<TAnimationDef> Animation = std::make_unique<TAnimationDef>();

  TAnimationFixture()
  {
    for (const char* id : {"s1", "s2", "s3"})
      AddStage(id);
  }

  TAnimationStageDef* AddStage(const std::string& id)
  {
    auto stage = std::make_unique<TAnimationStageDef>(Animation.get());
    stage->SetId(id);
    auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    track->SetId(id + "p");
    track->SetPath("Position.Point");
    track->AddKeys({0, 0.5f, 1}, {TPoint3D(1, 0, 0), TPoint3D(2, 0, 0), TPoint3D(3, 0, 0)}, {});
    stage->AddInterpolator(std::move(track));
    TAnimationStageDef* result = stage.get();
    Animation->AddStage(std::move(stage));
    return result;
  }

  // Each stage's interpolator ids.
  std::vector<TStrings> Ids() const
  {
    std::vector<TStrings> ids;
    for (const auto& stage : Animation->Stages())
    {
      TStrings& each = ids.emplace_back();
      for (const auto& track : stage->Interpolators())
        each.push_back(track->Id());
    }
    return ids;
  }
};
} // namespace

// The callback's move at its first call (the first key of s1).
TEST(DefinitionCallbackMoves, AnAnimationsUnifyCallbackTimesEveryMove)
{
  struct TRow
  {
    const char* Move;
    std::function<void(TAnimationFixture&, TAnimationStageDef*)> Act;
    int Calls;                   // of the callback in all
    std::vector<TStrings> After; // empty: the animation went
  };
  const TStrings merged1 = {"s1_transform_merged_1"}, merged2 = {"s2_transform_merged_1"},
                 merged3 = {"s3_transform_merged_1"};
  const TRow rows[] = {
    {"free the animation it is told of", [](TAnimationFixture& f, TAnimationStageDef*) { f.Animation.reset(); }, 1, {}},
    {"add a stage", [](TAnimationFixture& f, TAnimationStageDef*) { f.AddStage("s4"); }, 12,
     {merged1, merged2, merged3, {"s4_transform_merged_1"}}},
    {"remove the track being merged",
     [](TAnimationFixture&, TAnimationStageDef* stage) { stage->RemoveInterpolator(stage->Interpolators()[0].get()); },
     9, {merged1, merged2, merged3}},
    {"remove the merged track",
     [](TAnimationFixture&, TAnimationStageDef* stage) { stage->RemoveInterpolator(stage->Interpolators()[1].get()); },
     7, {{"s1p"}, merged2, merged3}},
    // Freed as a game frees any object: each leaves its holder's list.
    {"free the stage it is told of", [](TAnimationFixture&, TAnimationStageDef* stage) { stage->Free(); }, 7,
     {merged2, merged3}},
    {"free the merged track",
     [](TAnimationFixture&, TAnimationStageDef* stage) { stage->Interpolators()[1]->Free(); }, 7,
     {{"s1p"}, merged2, merged3}},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Move);
    TAnimationFixture fixture;
    int calls = 0;
    fixture.Animation->UnifyInterpolators({}, [&](TAnimationStageDef* stage, float&, TMatrix3D&, TInterpolationType&) {
      if (calls++ == 0)
        row.Act(fixture, stage);
    });
    EXPECT_EQ(calls, row.Calls);
    if (row.After.empty())
    {
      EXPECT_EQ(fixture.Animation, nullptr);
      continue;
    }
    EXPECT_EQ(fixture.Ids(), row.After);
  }

  // A raise reaches the caller; the stages not reached keep their tracks
  // and unify later.
  TAnimationFixture fixture;
  EXPECT_THROW(fixture.Animation->UnifyInterpolators(
                 {}, [](TAnimationStageDef*, float&, TMatrix3D&, TInterpolationType&) { RaiseFromHandler(); }),
               EHandlerRaised);
  EXPECT_EQ(fixture.Ids(), (std::vector<TStrings>{{"s1p", "s1_transform_merged_1"}, {"s2p"}, {"s3p"}}));
}

// A model's bitmap cache asks each texture for its image; one whose image
// is missing tells the log's sink, which frees a later texture of the
// model: the fill passes over it and caches the textures left.
TEST(DefinitionCallbackMoves, ASinkThatFreesALaterTextureWhileTheBitmapCacheFillsPassesOverIt)
{
  TModelDef model;
  auto* missing = new TKarvonaTextureAsset(nullptr);
  TJSONObject json;
  json.AddPair("Filename", "gone.png");
  json.AddPair("OriginalFilename", "gone.png");
  missing->FromJSON(json);
  missing->SetIsStandalone(true);
  model.RegisterTextureAsset(missing);
  auto* later = new TKarvonaTextureAsset(nullptr);
  later->ImportFromCachedBitmap("later.png", std::make_shared<TBitmap>(3, 1));
  model.RegisterTextureAsset(later);
  const TGuarded<TKarvonaAsset> watch(later);
  std::vector<std::string> lines;
  const TLogSink previous = Log.SetSink([&](const std::string& line) {
    lines.push_back(line);
    delete watch.Get();
  });
  TKarvonaBitmapCache cache(nullptr);
  model.RequestBitmapCache(&cache);
  (void)Log.SetSink(previous);
  EXPECT_FALSE(watch);
  EXPECT_EQ(lines.size(), 1u);
  ASSERT_EQ(cache.Count(), 1);
  EXPECT_EQ(static_cast<TKarvonaBitmapCacheEntry*>(cache.Items(0))->Filename(), "gone.png");
  EXPECT_EQ(model.TextureAssets(), std::vector<TKarvonaAsset*>{missing});
  ProcessDeferredFrees();
}
