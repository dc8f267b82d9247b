// Inventory files: the exact text written, defaults of missing attributes,
// forward references, raw ids, and failures that change nothing.
#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace
{
// Checks saving and loading by comparing text. BuildFixed fills the fixture's inventory with
// members that refer to each other; Save and Load pass an inventory through in-memory streams. The
// tests save again after a clone, a load or a failed load and compare the text, or look at single
// members. Pointers taken before a load belong to the replaced content and must not be used after
// it.
class InventoryFile : public ::testing::Test
{
protected:
  void BuildFixed()
  {
    TKarvonaInventoryGroup* metal = inventory->AddGroup("metal");
    metal->SetMaxWeight(2.5f);
    metal->SetMaxQuantity(20);
    metal->Name().AddOrSetValue("en-us", "Metal");
    TKarvonaInventoryItemTemplate* iron = inventory->AddItemTemplate("iron");
    iron->SetGroup(metal);
    iron->SetWeight(0.1f);
    iron->Parameters().AddOrSetValue("hardness", 4.5);
    iron->Parameters().AddOrSetValue("none", TValue());
    // An id of digits alone, in an inventory of two templates, shows that ids are looked up as
    // text and not as positions.
    TKarvonaInventoryItemTemplate* steel = inventory->AddItemTemplate("12");
    steel->SetIsPooled(false);
    steel->SetImageIndex(0);
    // The two templates point at each other, so whichever is written first refers to one the
    // reader has not reached yet.
    iron->SetUpgradeItem(steel);
    steel->SetDowngradeItem(iron);
    steel->AddDependency(iron, 2);
    TKarvonaInventoryManufacturer* forge = inventory->AddManufacturer("forge");
    forge->AddIngredient(iron, 2);
    forge->AddResultItem(steel, 1);
    forge->SetTimeNeeded(1500);
    TKarvonaInventoryCollectState state;
    inventory->Collect(iron, 3, state)->Parameters().AddOrSetValue("fresh", true);
    inventory->Collect(steel, state);
    steel->SetEnabled(false);
    // The empty third resource keeps its place, so "ingot.obj" stays at index 3, where the round
    // trip test reads it.
    inventory->AddVisualItem(-1, "ingot", "ingot24.png", "ingot64.png", "", "ingot.obj");
  }

  static std::string Save(const TKarvonaInventory& i)
  {
    TStringStream stream;
    i.SaveToStream(stream);
    return stream.DataString();
  }

  static void Load(const std::string& text, TKarvonaInventory& i)
  {
    TStringStream stream(text);
    i.LoadFromStream(stream);
  }

  static std::string Fixture(const std::string& name)
  {
    // Binary mode keeps line ends as stored, since the comparison is exact. A file that cannot be
    // opened gives an empty string, so the test then fails on the comparison.
    std::ifstream in(std::string(KARVONA_TEST_DATA_DIR) + "/utils/game/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // What a case's handlers record: declared before the inventory, so it
  // outlives the handlers the inventory's free still calls.
  std::vector<TManufacturingNotificationType> events;
  TObjectPtr<TKarvonaInventory> inventory{new TKarvonaInventory(nullptr)};
};

TEST_F(InventoryFile, WritesTheFixedInventoryExactly)
{
  BuildFixed();
  EXPECT_EQ(Save(*inventory), Fixture("fixed.iff"));
}

TEST_F(InventoryFile, RoundTripKeepsReferencesAndRawIds)
{
  BuildFixed();
  TObjectPtr<TKarvonaInventory> loaded(inventory->Clone());
  EXPECT_EQ(Save(*loaded), Save(*inventory));
  TKarvonaInventoryItemTemplate* steel = loaded->FindItemTemplate("12");
  ASSERT_NE(steel, nullptr);
  // Compared with the clone's own template: a link still pointing into the source inventory could
  // save as the same text but fails here.
  EXPECT_EQ(loaded->FindItemTemplate("iron")->GetUpgradeItem(), steel);
  EXPECT_EQ(loaded->FindFirstCollectedItem("12")->Template(), steel);
  EXPECT_EQ(loaded->FindItemTemplate("iron")->GetGroup(), loaded->FindGroup("metal"));
  // An empty value is written as its text "(empty)", which reads back as
  // that text; empty text, as older files hold it, reads as the empty value.
  EXPECT_EQ(loaded->FindItemTemplate("iron")->Parameters().Items("none").AsString(), "(empty)");
  EXPECT_EQ(loaded->Manufacturers().Items(0)->GetDescriptionString(), "forge: iron(2) => (12(1))");
  EXPECT_EQ(loaded->VisualItems().Items(0)->GetResource(3), "ingot.obj");
  Load("<?xml version=\"1.0\"?><inventory><templates><template id=\"t\"><params><param id=\"old\"/></params>"
       "</template></templates></inventory>",
       *loaded);
  EXPECT_TRUE(loaded->FindItemTemplate("t")->Parameters().Items("old").IsEmpty());
}

TEST_F(InventoryFile, MissingAttributesTakeTheFileDefaults)
{
  // Template a names b before b is declared, and the manufacturer's products are split between a
  // result and a results element.
  Load("<?xml version=\"1.0\"?><inventory><templates><template/>"
       "<template id=\"a\" upgrade-item=\"b\"/><template id=\"b\"/></templates>"
       "<manufacturers><manufacturer><result><in template=\"b\"/></result><results><in template=\"a\" "
       "quantity=\"2\"/></results></manufacturer></manufacturers></inventory>",
       *inventory);
  TKarvonaInventoryItemTemplate* bare = inventory->ItemTemplates().Items(0);
  EXPECT_EQ(bare->MaxQuantity(), 0);
  EXPECT_EQ(bare->Weight(), 0);
  EXPECT_EQ(bare->MaxWeight(), 0);
  EXPECT_TRUE(bare->IsPooled());
  EXPECT_EQ(bare->ImageIndex(), -1);
  EXPECT_FALSE(bare->Enabled());
  EXPECT_EQ(inventory->FindItemTemplate("a")->GetUpgradeItem(), inventory->FindItemTemplate("b"));
  TKarvonaInventoryManufacturer* m = inventory->Manufacturers().Items(0);
  EXPECT_EQ(m->TimeNeeded(), 3000);
  // With no id and no ingredients, the colon and two spaces are what remains in front of the
  // arrow. b has no quantity and counts as 1; the products of both elements are joined in file
  // order.
  EXPECT_EQ(m->GetDescriptionString(), ":  => (b(1) + a(2))");
}

TEST_F(InventoryFile, FailuresLeaveTheInventoryUnchanged)
{
  BuildFixed();
  const std::string before = Save(*inventory);
  // The first text is well formed but has the wrong root; the second has the right root and breaks
  // off inside a tag.
  const char* cases[] = {"<?xml version=\"1.0\"?><other/>", "<?xml version=\"1.0\"?><inventory><groups><group id"};
  for (const char* text : cases)
  {
    EXPECT_THROW(Load(text, *inventory), Exception) << text;
    EXPECT_EQ(Save(*inventory), before) << text;
  }
  try
  {
    Load(cases[0], *inventory);
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "missing \"inventory\" tag in xml");
  }
  // A file that is not there raises, as any that cannot be opened.
  EXPECT_THROW(inventory->LoadFromFile("/nonexistent/x.iff"), Exception);
  // The failed load must not leave its path behind as the inventory's file name.
  EXPECT_EQ(inventory->FileName(), "");
  EXPECT_EQ(Save(*inventory), before);
}

TEST_F(InventoryFile, NamesHoldingTheSectionEndComeBackWhole)
{
  BuildFixed();
  // The text "]]>" closes a CDATA section, so it stands here once in the middle and once at the
  // very end of the name.
  inventory->FindItemTemplate("iron")->Name().AddOrSetValue("en-us", "Iron ]]> bar]]>");
  const std::string text = Save(*inventory);
  TObjectPtr<TKarvonaInventory> loaded(new TKarvonaInventory(nullptr));
  Load(text, *loaded);
  EXPECT_EQ(loaded->FindItemTemplate("iron")->GetCurrentName(), "Iron ]]> bar]]>");
  EXPECT_EQ(Save(*loaded), text);
}

TEST_F(InventoryFile, LoadingReplacesEverythingHeld)
{
  BuildFixed();
  TKarvonaInventoryManufacturer* forge = inventory->FindManufacturer("forge");
  forge->OnNotify = [&](TKarvonaInventoryManufacturer*, TKarvonaInventoryManufacturingProcess*,
                        TManufacturingNotificationType t) { events.push_back(t); };
  // The three iron held cover the two that forge takes. The run must still be open when the load
  // below comes, or there would be no abort to report.
  ASSERT_NE(inventory->Manufacture(inventory->FindCollectedItems("iron")), nullptr);
  Load("<?xml version=\"1.0\"?><inventory/>", *inventory);
  EXPECT_EQ(inventory->ItemTemplates().Count(), 0);
  EXPECT_EQ(inventory->CollectedItems().Count(), 0);
  EXPECT_EQ(events, (std::vector<TManufacturingNotificationType>{mntStarted, mntAborted}));
}
} // namespace
