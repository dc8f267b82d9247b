/*
 * Checks how a model recognises texture assets by file name and how bitmaps travel from one model
 * to another through a bitmap cache. The helpers build an asset around an in-memory bitmap or from
 * JSON names alone. Models fill a cache with RequestBitmapCache and take assets from it with
 * ApplyBitmapCache, while the last test works on the entries directly to separate shared bitmaps
 * from owned ones.
 */
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/fmx/Bitmap.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// A standalone texture asset of the model holding a w x 1 bitmap.
TKarvonaTextureAsset* AddAsset(TModelDef& model, const std::string& fileName, int width)
{
  auto* asset = new TKarvonaTextureAsset(nullptr);
  // The width is what tells one bitmap from another later on, as the height is 1 in each.
  asset->ImportFromCachedBitmap(fileName, std::make_shared<TBitmap>(width, 1));
  model.RegisterTextureAsset(asset);
  return asset;
}

// An asset whose file names are path, as one read from a file.
std::unique_ptr<TKarvonaTextureAsset> PathAsset(const std::string& path)
{
  auto asset = std::make_unique<TKarvonaTextureAsset>(nullptr);
  TJSONObject json;
  json.AddPair("Filename", path);
  json.AddPair("OriginalFilename", path);
  asset->FromJSON(json);
  return asset;
}
} // namespace

TEST(TModelDef, TextureAssetsMatchByNormalisedNamesOrExactly)
{
  struct Case
  {
    const char* stored;
    const char* probe;
    bool found;
    bool exists;
  };
  // Rows one and two differ from the stored name only in their separators, and row three also in
  // its directory. The lookup still finds these, while TextureAssetExists accepts only the
  // identical text of row four.
  const Case cases[] = {
    {"C:/t/a.png", "C:\\t\\a.png", true, false},
    {"C:/t/a.png", "C:\\\\t\\\\a.png", true, false},
    {"x/a.png", "y\\a.png", true, false},
    {"x/a.png", "x/a.png", true, true},
    {"C:/t/a.png", "C:/t/c.png", false, false},
  };
  for (const Case& c : cases)
  {
    auto decoy = PathAsset("q/z.png");
    auto stored = PathAsset(c.stored);
    // Declared after both assets, so it is destroyed before the objects it points to.
    TModelDef model;
    // Registered first, so a lookup that just returned the first asset would fail.
    model.RegisterTextureAsset(decoy.get());
    model.RegisterTextureAsset(stored.get());
    auto probe = PathAsset(c.probe);
    EXPECT_EQ(model.TryGetTextureAsset(probe.get()), c.found ? stored.get() : nullptr) << c.probe;
    EXPECT_EQ(model.TextureAssetExists(probe.get()), c.exists) << c.probe;
    EXPECT_EQ(model.TryGetTextureAsset(stored.get()), stored.get());
  }
  TModelDef model;
  TKarvonaAsset plain(nullptr);
  EXPECT_EQ(model.TryGetTextureAsset(&plain), nullptr);
  EXPECT_FALSE(model.TextureAssetExists(nullptr));
  EXPECT_THROW(model.RegisterTextureAsset(&plain), EInvalidCast);
}

TEST(TModelDef, BitmapCacheCarriesBitmapsFromOneModelToTheNext)
{
  TKarvonaBitmapCache cache(nullptr);
  auto first = std::make_unique<TModelDef>();
  AddAsset(*first, "C:/t/a.png", 3);
  AddAsset(*first, "C:/t/b.png", 5);
  first->RequestBitmapCache(&cache);
  ASSERT_EQ(cache.Count(), 2);
  auto* entry = static_cast<TKarvonaBitmapCacheEntry*>(cache.Items(0));
  EXPECT_TRUE(entry->IsOnlyRef());
  EXPECT_EQ(entry->Filename(), "C:/t/a.png");
  // The entries must keep the bitmaps alive by themselves: width 5 is still read below, after the
  // model is gone.
  first.reset();

  TModelDef second;
  second.ApplyBitmapCache(&cache);
  ASSERT_EQ(second.TextureAssets().size(), 2u);
  auto* asset = dynamic_cast<TKarvonaTextureAsset*>(second.TextureAssets()[1]);
  EXPECT_TRUE(asset->IsStandalone() && asset->Cached());
  // The directory is dropped on applying: the entry for C:/t/b.png becomes an asset named b.png.
  EXPECT_EQ(asset->Filename(), "b.png");
  EXPECT_EQ(asset->Bitmap()->Width(), 5);
}

TEST(TModelDef, ApplyingACacheStopsAtAnEntryWithoutFilename)
{
  TKarvonaBitmapCache cache(nullptr);
  static_cast<TKarvonaBitmapCacheEntry*>(cache.Add())->SetFilename("a.png");
  cache.Add();
  TModelDef model;
  EXPECT_EQ(MessageOf([&] { model.ApplyBitmapCache(&cache); }), "AssetsManager.TextureAsset - filename empty");
  // The entry before the nameless one was already applied, and the raise does not undo it.
  EXPECT_EQ(model.TextureAssets().size(), 1u);
  EXPECT_TRUE(static_cast<TKarvonaBitmapCacheEntry*>(cache.Items(0))->IsOnlyRef());
}

TEST(TKarvonaBitmapCache, ReferencesAndCopies)
{
  auto shared = std::make_shared<TBitmap>(4, 4);
  {
    TKarvonaBitmapCache cache(nullptr);
    auto* reference = static_cast<TKarvonaBitmapCacheEntry*>(cache.Add());
    reference->SetBitmapReference("dir/r.png", shared);
    // Setting a bitmap on a referencing entry must not write into the shared one, which stays 4
    // wide rather than 8.
    reference->SetBitmap(TBitmap(8, 8));
    EXPECT_EQ(shared->Width(), 4);

    auto* owning = static_cast<TKarvonaBitmapCacheEntry*>(cache.Add());
    owning->SetFilename("other/r.png");
    owning->SetBitmap(TBitmap(2, 2));
    EXPECT_EQ(owning->Bitmap()->Width(), 2);
    owning->Assign(reference);
    EXPECT_EQ(owning->Bitmap()->Width(), 4);
    EXPECT_THROW(owning->Assign(&cache), EConvertError);

    // An exact name wins over the earlier entry with the same bare name. A path that no entry has
    // falls back to the bare name r.png and gives the first such entry.
    EXPECT_EQ(cache.FindBitmap("other/r.png"), owning);
    EXPECT_EQ(cache.FindBitmap("C:\\full\\path\\r.png"), reference);
    EXPECT_EQ(cache.FindBitmap("s.png"), nullptr);
  }
  EXPECT_EQ(shared->Width(), 4);
  // The destroyed cache gave up its shares, leaving just the local pointer.
  EXPECT_EQ(shared.use_count(), 1);
}
