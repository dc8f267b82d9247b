// Visual items: LOD sizes, lazily rebuilt image lists, the resource hook,
// and where picture files are looked for.
#include "lib/utils/game/Karvona.Utils.ImageList.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// A zero result has two sources: a bitmap that cannot be mapped, and a pixel that is fully
// transparent. The mapping is released before the colour is returned.
TAlphaColor PixelAt(TBitmap& bitmap, int x, int y)
{
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Read, data))
    return 0;
  const TAlphaColor color = data.GetPixel(x, y);
  bitmap.Unmap(data);
  return color;
}

class InventoryVisual : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Opaque green and smaller than the default LOD sizes, so a green pixel far from the corner of
    // a list entry shows that the picture was enlarged.
    TBitmap picture(4, 4);
    picture.Clear(0xFF00FF00);
    picture.SaveToFile((folder / "green.png").string());
  }

  const TTempFolder temp{"karvona-visual"};
  // A reference to what temp hands out, so temp must stay declared above it: members are
  // initialised in order of declaration.
  const std::filesystem::path& folder = temp.Dir();
  TObjectPtr<TKarvonaInventory> inventory{new TKarvonaInventory(nullptr)};
};

// LOD 0 decides for the whole set: while its size is empty, the sizes read are 24, 64 and 128
// square, whatever the other levels store.
TEST_F(InventoryVisual, LODSizesDefaultWhileLOD0IsEmpty)
{
  TKarvonaInventoryVisualItemCollection& items = inventory->VisualItems();
  EXPECT_EQ(items.GetImageLODSize(0), (TPoint{24, 24}));
  EXPECT_EQ(items.GetImageLODSize(1), (TPoint{64, 64}));
  EXPECT_EQ(items.GetImageLODSize(2), (TPoint{128, 128}));
  items.SetImageLODSize(0, {32, 32});
  EXPECT_EQ(items.GetImageLODSize(0), (TPoint{32, 32}));
  EXPECT_EQ(items.GetImageLODSize(1), (TPoint{64, 64}));
  // LOD 1 now stores 1x1, yet emptying LOD 0 brings the defaults back and 64x64 is read.
  items.SetImageLODSize(1, {1, 1});
  items.SetImageLODSize(0, {0, 0});
  EXPECT_EQ(items.GetImageLODSize(1), (TPoint{64, 64}));
  EXPECT_THROW(items.GetImageLODSize(3), ERangeError);
  EXPECT_THROW(inventory->GetImageList(-1), ERangeError);
}

// Without a resource handler, a missing picture is told to the log's sink,
// a game's code too: a sink that frees the inventory ends the build, which
// hands back no list.
TEST_F(InventoryVisual, ASinkThatFreesTheInventoryWhileItsPicturesLoadEndsTheBuild)
{
  inventory->AddVisualItem(-1, "a", "missing-a.png", "", "", "");
  inventory->AddVisualItem(-1, "b", "missing-b.png", "", "", "");
  // The call below goes through this guard, because the sink resets inventory while GetImageList
  // is still running; afterwards the guard reads as null.
  const TGuarded<TKarvonaInventory> watch(inventory.get());
  int lines = 0;
  const TLogSink previous = Log.SetSink([&](const std::string&) {
    ++lines;
    inventory.reset();
  });
  TKarvonaImageList* list = watch->GetImageList(0);
  // The earlier sink goes back before the checks, since the lambda refers to locals of this test.
  Log.SetSink(previous);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(watch.Get(), nullptr);
  // Two pictures are missing, but the inventory goes at the first line, so the second one is not
  // reported.
  EXPECT_EQ(lines, 1);
}
TEST_F(InventoryVisual, ImageListsAreRebuiltOnlyAfterAChange)
{
  // Gives the relative picture name a folder to start from; game.iff itself is not written here.
  inventory->SetFileName((folder / "game.iff").string());
  inventory->AddVisualItem(-1, "a", "", "green.png", "", "");
  TKarvonaImageList* first = inventory->GetImageList(1);
  EXPECT_EQ(inventory->GetImageList(1), first);
  ASSERT_EQ(first->Count(), 1);
  EXPECT_EQ(first->Bitmap(0).Width(), 64);
  EXPECT_EQ(PixelAt(first->Bitmap(0), 10, 10), 0xFF00FF00u);
  // Index 0 puts b ahead of a, so the new list must have b as its first name and not just one
  // entry more.
  inventory->AddVisualItem(0, "b", "", "", "", "");
  TKarvonaImageList* second = inventory->GetImageList(1);
  ASSERT_EQ(second->Count(), 2);
  EXPECT_EQ(second->Name(0), "b");
}

TEST_F(InventoryVisual, SettingTheVisualItemsRebuildsTheLists)
{
  inventory->AddVisualItem(-1, "a", "", "", "", "");
  // Builds the list once, so that the setter has an existing list to make stale.
  ASSERT_EQ(inventory->GetImageList(0)->Count(), 1);
  TObjectPtr<TKarvonaInventory> other(new TKarvonaInventory(nullptr));
  other->AddVisualItem(-1, "b", "", "", "", "");
  other->AddVisualItem(-1, "c", "", "", "", "");
  inventory->SetVisualItems(other->VisualItems());
  TKarvonaImageList* list = inventory->GetImageList(0);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Name(1), "c");
}

TEST_F(InventoryVisual, NamedPropertiesReachTheirIndex)
{
  using Item = TKarvonaInventoryVisualItem;
  struct Row
  {
    int index;
    const std::string& (Item::*get)() const;
    void (Item::*set)(const std::string&);
  };
  // Each row is tried both ways: written by name and read by index, then the reverse. The added
  // "x" (file2, then file2x) keeps the first value from passing for the second.
  const Row rows[] = {{0, &Item::ImageLOD0, &Item::SetImageLOD0},
                      {1, &Item::ImageLOD1, &Item::SetImageLOD1},
                      {2, &Item::ImageLOD2, &Item::SetImageLOD2},
                      {3, &Item::ModelFile, &Item::SetModelFile}};
  TKarvonaInventoryVisualItem* item = inventory->AddVisualItem(-1, "a", "", "", "", "");
  for (const Row& row : rows)
  {
    const std::string name = "file" + std::to_string(row.index);
    (item->*row.set)(name);
    EXPECT_EQ(item->GetResource(row.index), name);
    item->SetResource(row.index, name + "x");
    EXPECT_EQ((item->*row.get)(), name + "x");
  }

  using Items = TKarvonaInventoryVisualItemCollection;
  struct SizeRow
  {
    int index;
    TPoint (Items::*get)();
    void (Items::*set)(const TPoint&);
  };
  // LOD 0 stays first: once it has a size, the other levels give their stored sizes instead of the
  // defaults.
  const SizeRow sizes[] = {{0, &Items::ImageLOD0Size, &Items::SetImageLOD0Size},
                           {1, &Items::ImageLOD1Size, &Items::SetImageLOD1Size},
                           {2, &Items::ImageLOD2Size, &Items::SetImageLOD2Size}};
  Items& items = inventory->VisualItems();
  for (const SizeRow& row : sizes)
  {
    (items.*row.set)({10 + row.index, 20});
    EXPECT_EQ(items.GetImageLODSize(row.index), (TPoint{10 + row.index, 20}));
    items.SetImageLODSize(row.index, {30 + row.index, 40});
    EXPECT_EQ((items.*row.get)(), (TPoint{30 + row.index, 40}));
  }
}

TEST_F(InventoryVisual, TheResourceHookReplacesFileAccess)
{
  TLogCapture capture;
  inventory->AddVisualItem(-1, "a", "missing.png", "", "", "");
  std::vector<std::string> asked;
  inventory->OnLoadResource = [&](TKarvonaInventory*, int lod, const std::string& name,
                                  TKarvonaInventoryVisualItem*, TBitmap& dest) {
    asked.push_back(std::to_string(lod) + " " + name);
    dest.Clear(0xFFFF0000);
  };
  TKarvonaImageList* list = inventory->GetImageList(0);
  // The hook is asked for level 0 alone, the level of the requested list.
  EXPECT_EQ(asked, (std::vector<std::string>{"0 missing.png"}));
  EXPECT_EQ(PixelAt(list->Bitmap(0), 0, 0), 0xFFFF0000u);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(InventoryVisual, MissingAndRefusedPicturesAreLogged)
{
  TLogCapture capture;
  inventory->AddVisualItem(-1, "a", "", "nothing.png", "", "");
  inventory->GetImageList(1);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0], "<WARNING> [LOD #1] visual item #0 - image not found: nothing.png");

  // Names from a file must stay below its folder, even when they exist.
  inventory->SetFileName((folder / "sub" / "game.iff").string());
  // Seen from sub, this names the green.png that SetUp wrote, so the refusal is not due to an
  // absent file.
  TKarvonaInventoryVisualItem* item = inventory->AddVisualItem(-1, "b", "", "../green.png", "", "");
  item->SetResourcesFromFile(true);
  TKarvonaImageList* list = inventory->GetImageList(1);
  // The rebuild goes through both items: nothing.png is reported again as the second line, and the
  // new item gives the third.
  ASSERT_EQ(capture.Lines().size(), 3u);
  EXPECT_EQ(capture.Lines()[2], "<WARNING> [LOD #1] visual item #1 - image not found: ../green.png");
  // The refused picture still has its entry in the list, left transparent, so list indexes match
  // item indexes.
  EXPECT_EQ(PixelAt(list->Bitmap(1), 0, 0), 0u);
}
} // namespace
