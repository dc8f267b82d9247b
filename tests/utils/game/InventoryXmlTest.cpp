// The members' own XML forms: each kind written under an element and read
// into a new member, references that wait for the loading cache, collections
// that replace their items, and the collection setters.
#include "lib/utils/game/Karvona.Utils.GameXml.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "lib/utils/xml/Karvona.Utils.Xml.h"
#include "HandlerMoves.h"

#include "platform/rtl/StringStream.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Inventory = TObjectPtr<TKarvonaInventory>;

// A document whose root "r" receives what a test writes.
struct XmlSheet
{
  // The root is made without a parent and then installed in the document, which gives the members'
  // writers an element to write under. Text saves the whole document, so two sheets can be
  // compared as strings once the same members have been written to both in the same order.
  XmlSheet()
  {
    root = TVq_XmlElement::Create(document, nullptr, "", "r");
    document.setRoot(root);
  }
  std::string Text()
  {
    TStringStream stream;
    document.saveToStream(&stream, false);
    return stream.DataString();
  }
  TVq_XmlDocument document;
  TVq_XmlElement* root;
};

// The "list" element of text.
TVq_XmlElement* ParseList(TVq_XmlDocument& document, const std::string& text)
{
  document.loadFromString("<?xml version=\"1.0\"?>" + text);
  return GameXml::FirstChild(document.root()->asElement(), "list");
}

// The referenced members; "late" only where withLate is set, so that a
// reader meets it only through the loading cache.
void Stock(TKarvonaInventory& inventory, bool withLate)
{
  // The fills in MemberCases look these members up by id, so the ids here and there must agree.
  inventory.AddGroup("metal");
  inventory.AddItemTemplate("iron");
  if (withLate)
    inventory.AddItemTemplate("late");
}

using Fill = std::function<void(TKarvonaInventory&, TKarvonaInventoryCustomItem&)>;
using CollectionOf = std::function<TKarvonaInventoryCustomCollection&(TKarvonaInventory&)>;

// One kind of inventory member. The collection is picked by a function and not held by reference,
// so the same row serves the writing and the reading inventory of a test. The static_cast in a
// fill relies on being given an item from that row's own collection.
struct MemberCase
{
  std::string identifier;
  CollectionOf collection;
  Fill fill; // every field off both defaults, references to "late" included
};

std::vector<MemberCase> MemberCases()
{
  // The fills that need this lookup capture it by value, because the rows outlive this function.
  auto tmpl = [](TKarvonaInventory& i, const char* id) { return i.FindItemTemplate(id); };
  return {
    {"group", [](TKarvonaInventory& i) -> TKarvonaInventoryCustomCollection& { return i.Groups(); },
     [](TKarvonaInventory&, TKarvonaInventoryCustomItem& item) {
       auto& g = static_cast<TKarvonaInventoryGroup&>(item);
       g.SetMaxQuantity(7);
       g.SetMaxWeight(2.5f);
     }},
    {"template", [](TKarvonaInventory& i) -> TKarvonaInventoryCustomCollection& { return i.ItemTemplates(); },
     [tmpl](TKarvonaInventory& i, TKarvonaInventoryCustomItem& item) {
       auto& t = static_cast<TKarvonaInventoryItemTemplate&>(item);
       t.SetGroup(i.FindGroup("metal"));
       t.SetMaxQuantity(3);
       t.SetWeight(1.25f);
       t.SetMaxWeight(9.5f);
       t.SetIsPooled(false);
       // The two references differ on purpose: a reader stocked without "late" finds iron at once,
       // while the downgrade, like the dependency below, has to wait for the cache.
       t.SetUpgradeItem(tmpl(i, "iron"));
       t.SetDowngradeItem(tmpl(i, "late"));
       t.SetImageIndex(4);
       t.Parameters().AddOrSetValue("hardness", 4.5);
       t.AddDependency(tmpl(i, "late"), 2);
     }},
    {"collectable", [](TKarvonaInventory& i) -> TKarvonaInventoryCustomCollection& { return i.CollectedItems(); },
     [tmpl](TKarvonaInventory& i, TKarvonaInventoryCustomItem& item) {
       auto& c = static_cast<TKarvonaInventoryCollectable&>(item);
       // A collected item's own template is the reference that waits here.
       c.SetTemplate(tmpl(i, "late"));
       c.SetQuantity(6);
       c.SetWeight(0.75f);
       c.Parameters().AddOrSetValue("fresh", true);
     }},
    {"manufacturer", [](TKarvonaInventory& i) -> TKarvonaInventoryCustomCollection& { return i.Manufacturers(); },
     [tmpl](TKarvonaInventory& i, TKarvonaInventoryCustomItem& item) {
       auto& m = static_cast<TKarvonaInventoryManufacturer&>(item);
       m.SetTimeNeeded(1500);
       // The three lists get different quantities (result 1, dependency 2, ingredient 3), so
       // entries that end up in the wrong list change the saved text. The result is the one that
       // waits for "late"; the other two name iron, which the reader already has.
       m.AddResultItem(tmpl(i, "late"), 1);
       m.AddDependency(tmpl(i, "iron"), 2);
       m.AddIngredient(tmpl(i, "iron"), 3);
     }},
  };
}

// Compares saved text and not single fields: a member is written, read into a fresh member of
// another inventory, and written again. Both texts agree only if what the first writing put into
// the XML survives the reading.
TEST(InventoryXml, EachMemberReadsBackWhatItWrote)
{
  for (const MemberCase& row : MemberCases())
  {
    Inventory writer(new TKarvonaInventory(nullptr)), reader(new TKarvonaInventory(nullptr));
    Stock(*writer, true);
    Stock(*reader, false);
    auto* original = static_cast<TKarvonaInventoryCustomItem*>(row.collection(*writer).Add());
    original->SetId("m");
    // These three belong to the common base, so they are set here for all the kinds; the fill adds
    // what is special to the kind.
    original->SetEnabled(false);
    original->Name().AddOrSetValue("de-de", "Ding");
    row.fill(*writer, *original);
    XmlSheet written, reread;
    const TVq_XmlElement* node = original->ToXml(written.root);
    EXPECT_EQ(std::string(node->name()), row.identifier);
    EXPECT_EQ(original->GetIdentifier(), row.identifier);

    auto* copy = static_cast<TKarvonaInventoryCustomItem*>(row.collection(*reader).Add());
    // The order matters. FromXml runs while the reader has no "late", the template is added
    // afterwards, and Resolve then fills in the references that waited. With "late" added first,
    // the deferred path would go untested.
    TKarvonaInventoryLoadingCache cache(reader.get());
    copy->FromXml(node, cache);
    reader->AddItemTemplate("late");
    cache.Resolve();
    // Written after Resolve, since a reference still unset at this point would be absent from the
    // second text.
    copy->ToXml(reread.root);
    EXPECT_EQ(reread.Text(), written.Text()) << row.identifier;
  }
}

// A writer given no parent writes nothing and gives null, as the skill
// system's writers do; the member is left as it was.
TEST(InventoryXml, WritersWithoutAParentWriteNothing)
{
  for (const MemberCase& row : MemberCases())
  {
    Inventory inventory(new TKarvonaInventory(nullptr));
    Stock(*inventory, true);
    auto* member = static_cast<TKarvonaInventoryCustomItem*>(row.collection(*inventory).Add());
    member->SetId("m");
    row.fill(*inventory, *member);
    EXPECT_EQ(member->ToXml(nullptr), nullptr) << row.identifier;
    // The collection's writer gives nothing to check here; the call just has to come back without
    // a parent to write to.
    row.collection(*inventory).ToXml(nullptr);
    XmlSheet sheet;
    // The same member still writes under a real parent, so the null calls did not spoil it.
    EXPECT_NE(member->ToXml(sheet.root), nullptr) << row.identifier;
  }
  Inventory inventory(new TKarvonaInventory(nullptr));
  Stock(*inventory, true);
  // An ingredient can stand on its own, outside a dependency list, and follows the same rule for a
  // null parent.
  TKarvonaInventoryIngredient entry(inventory->FindItemTemplate("iron"), 2);
  EXPECT_EQ(entry.ToXml(nullptr), nullptr);
  TKarvonaInventoryVisualItem* view = inventory->AddVisualItem(-1, "ingot", "a.png", "b.png", "c.png", "m.obj");
  EXPECT_EQ(view->ToXml(nullptr), nullptr);
}

TEST(InventoryXml, IngredientsAndVisualItemsReadBackWhatTheyWrote)
{
  Inventory writer(new TKarvonaInventory(nullptr)), reader(new TKarvonaInventory(nullptr));
  Stock(*writer, true);
  Stock(*reader, false);
  XmlSheet written, reread;
  // Names "late", which the reader lacks, so the copy's template can come from Resolve alone.
  TKarvonaInventoryIngredient entry(writer->FindItemTemplate("late"), 7);
  const TVq_XmlElement* in = entry.ToXml(written.root);
  TKarvonaInventoryVisualItem* view = writer->AddVisualItem(-1, "ingot", "a.png", "b.png", "c.png", "m.obj");
  const TVq_XmlElement* viewNode = view->ToXml(written.root);
  EXPECT_EQ(std::string(in->name()), "in");
  EXPECT_EQ(std::string(viewNode->name()), "view");

  TKarvonaInventoryLoadingCache cache(reader.get());
  // Starts with no template and a quantity of 0, so both the template and the 7 have to come from
  // the element.
  TKarvonaInventoryIngredient copy(nullptr, 0);
  copy.FromXml(in, cache);
  auto* viewCopy = static_cast<TKarvonaInventoryVisualItem*>(reader->VisualItems().Add());
  viewCopy->FromXml(viewNode, cache);
  // Added after both reads and before Resolve, so this very object is what the waiting ingredient
  // must end up with.
  TKarvonaInventoryItemTemplate* late = reader->AddItemTemplate("late");
  cache.Resolve();
  EXPECT_EQ(copy.Template, late);
  copy.ToXml(reread.root);
  viewCopy->ToXml(reread.root);
  EXPECT_EQ(reread.Text(), written.Text());
  // Reading from XML sets this flag, which the writer's item was not given by hand. It marks the
  // names as coming from a file.
  EXPECT_TRUE(viewCopy->ResourcesFromFile());
}

TEST(InventoryXml, ThePlainItemHasItsOwnIdentifier)
{
  Inventory inventory(new TKarvonaInventory(nullptr));
  // A collection built by hand around the plain item class, so that Add creates an item of that
  // class itself.
  TKarvonaInventoryCustomCollection plain(inventory.get(), TCollectionItemClass::Of<TKarvonaInventoryItem>());
  EXPECT_EQ(static_cast<TKarvonaInventoryCustomItem*>(plain.Add())->GetIdentifier(), "item");
}

TEST(InventoryXml, IngredientListsAppend)
{
  Inventory inventory(new TKarvonaInventory(nullptr));
  TKarvonaInventoryItemTemplate* iron = inventory->AddItemTemplate("iron");
  TVq_XmlDocument document;
  // The second child has another tag and no attributes. It still becomes an entry, with no
  // template and a quantity of 1.
  const TVq_XmlElement* node = ParseList(document, "<list><in template=\"iron\" quantity=\"2\"/><other/></list>");
  TKarvonaInventoryDependencyList list;
  // An entry that is there before the reading. It must stay first with its 9, which makes three
  // entries in all: one old and two read.
  list.Add(nullptr, 9);
  TKarvonaInventoryLoadingCache cache(inventory.get());
  list.FromXml(node, cache);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0)->Quantity, 9);
  EXPECT_EQ(list.Items(1)->Template, iron);
  EXPECT_EQ(list.Items(1)->Quantity, 2);
  EXPECT_EQ(list.Items(2)->Template, nullptr);
  EXPECT_EQ(list.Items(2)->Quantity, 1);
}

// References read by a cache whose inventory was freed meanwhile stay unset.
TEST(InventoryXml, ACacheWhoseInventoryWentResolvesNothing)
{
  Inventory inventory(new TKarvonaInventory(nullptr));
  TVq_XmlDocument document;
  const TVq_XmlElement* node = ParseList(document, "<list><in template=\"iron\" quantity=\"2\"/></list>");
  TKarvonaInventoryDependencyList list;
  TKarvonaInventoryLoadingCache cache(inventory.get());
  list.FromXml(node, cache); // iron is not there yet: the cache waits for it
  inventory->AddItemTemplate("iron");
  // Iron exists by now, but it goes together with its inventory before Resolve runs. The list is a
  // local of the test and outlives both, so its entry can still be examined.
  inventory.reset();
  EXPECT_EQ(cache.Inventory(), nullptr);
  cache.Resolve();
  // The entry itself was made while reading; what stays unset is its template.
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->Template, nullptr);
}

// A cache passes over what went since it was handed over: a template
// naming a group, read by a cache whose inventory went, finds no group;
// Resolve sets nothing on a holder it recorded that was freed since, and
// still sets the template of the holder recorded beside it.
TEST(InventoryXml, ACachePassesOverWhatWentSinceItRecordedIt)
{
  using Cache = TKarvonaInventoryLoadingCache;
  // Reads text into the two holders, frees the first, adds "late", resolves
  // and gives the second.
  const struct
  {
    const char* name;
    const char* text;
    // Gives the template that the kept holder ends up with. That template belongs to the inventory
    // passed in, so the pointer stays good after the function's own locals are gone.
    std::function<const TKarvonaInventoryItemTemplate*(TKarvonaInventory&, Cache&, const TVq_XmlElement*)> run;
  } rows[] = {
    {"a collected item", "<list template=\"late\"/>",
     [](TKarvonaInventory& i, Cache& cache, const TVq_XmlElement* node) {
       auto* gone = static_cast<TKarvonaInventoryCollectable*>(i.CollectedItems().Add());
       auto* kept = static_cast<TKarvonaInventoryCollectable*>(i.CollectedItems().Add());
       // Both holders read the same node before either is freed, so the cache has two references
       // waiting when the first holder goes.
       gone->FromXml(node, cache);
       kept->FromXml(node, cache);
       gone->Free();
       i.AddItemTemplate("late");
       cache.Resolve();
       return kept->Template();
     }},
    {"an ingredient", "<list><in template=\"late\" quantity=\"2\"/></list>",
     [](TKarvonaInventory& i, Cache& cache, const TVq_XmlElement* node) {
       TKarvonaInventoryDependencyList gone, kept;
       gone.FromXml(node, cache);
       kept.FromXml(node, cache);
       // Clear drops the entry that was read while the list object itself lives on, so what has
       // gone here is the entry and not its list.
       gone.Clear();
       i.AddItemTemplate("late");
       cache.Resolve();
       // The plain pointer is taken out before return, because kept and its entry are destroyed
       // when the function ends.
       return kept.Items(0)->Template.Get();
     }},
    {"a template waiting for its upgrade", "<list upgrade-item=\"late\"/>",
     [](TKarvonaInventory& i, Cache& cache, const TVq_XmlElement* node) {
       TKarvonaInventoryItemTemplate* gone = i.AddItemTemplate("a");
       TKarvonaInventoryItemTemplate* kept = i.AddItemTemplate("b");
       // Both templates wait for the same id through their upgrade. Freeing the first must not
       // cost the second its turn.
       gone->FromXml(node, cache);
       kept->FromXml(node, cache);
       gone->Free();
       i.AddItemTemplate("late");
       cache.Resolve();
       return kept->GetUpgradeItem();
     }},
    {"a template waiting for its downgrade", "<list downgrade-item=\"late\"/>",
     [](TKarvonaInventory& i, Cache& cache, const TVq_XmlElement* node) {
       TKarvonaInventoryItemTemplate* gone = i.AddItemTemplate("a");
       TKarvonaInventoryItemTemplate* kept = i.AddItemTemplate("b");
       gone->FromXml(node, cache);
       kept->FromXml(node, cache);
       gone->Free();
       // The template waited for appears after one holder has gone, so Resolve meets the freed
       // holder and the live one in the same run.
       i.AddItemTemplate("late");
       cache.Resolve();
       return kept->GetDowngradeItem();
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    Inventory inventory(new TKarvonaInventory(nullptr));
    TVq_XmlDocument document;
    Cache cache(inventory.get());
    // The document is declared outside the call, so the parsed node stays valid while the row
    // reads it twice.
    const TKarvonaInventoryItemTemplate* found = row.run(*inventory, cache, ParseList(document, row.text));
    EXPECT_EQ(found, inventory->FindItemTemplate("late"));
    // Needed beside the comparison above: if "late" were not found and the reference were unset,
    // two nulls would compare equal.
    EXPECT_NE(found, nullptr);
  }

  Inventory inventory(new TKarvonaInventory(nullptr));
  inventory->AddGroup("metal");
  // Made while its inventory is alive and already holds the group. The inventory is then freed,
  // and the reading is done by a template of another inventory, so that the holder survives and
  // can be checked.
  Cache cache(inventory.get());
  inventory.reset();
  TVq_XmlDocument document;
  Inventory other(new TKarvonaInventory(nullptr));
  TKarvonaInventoryItemTemplate* iron = other->AddItemTemplate("iron");
  iron->FromXml(ParseList(document, "<list id=\"iron\" group=\"metal\" upgrade-item=\"late\"/>"), cache);
  // Checked before Resolve, because a group is looked up while reading; the upgrade is checked
  // after Resolve, since it is the kind of reference that waits.
  EXPECT_EQ(iron->GetGroup(), nullptr);
  cache.Resolve();
  EXPECT_EQ(iron->GetUpgradeItem(), nullptr);
}

// Each collection replaces what it held by one member per child element,
// whatever its tag; other node kinds are skipped.
TEST(InventoryXml, CollectionsReplaceTheirItemsByEveryChildElement)
{
  // What the shared loop needs from a collection. Reading and naming go through functions because
  // the inventory members and the visual items have different types, with TCollection and
  // TCollectionItem as the common ground.
  struct Row
  {
    std::string name;
    std::function<TCollection&(TKarvonaInventory&)> collection;
    std::function<void(TKarvonaInventory&, const TVq_XmlElement*, TKarvonaInventoryLoadingCache&)> read;
    std::function<std::string(TCollectionItem*)> id;
  };
  // Turns a typed picker into the two functions a row needs. Both keep their own copy of it, since
  // the rows outlive the call.
  auto custom = [](CollectionOf of) {
    return std::make_pair(
      [of](TKarvonaInventory& i) -> TCollection& { return of(i); },
      [of](TKarvonaInventory& i, const TVq_XmlElement* n, TKarvonaInventoryLoadingCache& c) { of(i).FromXml(n, c); });
  };
  auto customId = [](TCollectionItem* item) { return static_cast<TKarvonaInventoryCustomItem*>(item)->Id(); };
  std::vector<Row> rows;
  for (const MemberCase& member : MemberCases())
  {
    auto [collection, read] = custom(member.collection);
    rows.push_back({member.identifier, collection, read, customId});
  }
  // Must stay the last row: the check on the old item further down leaves out the last index. Its
  // items are told apart by DisplayName, which the reading takes from the same id attribute.
  rows.push_back({"view", [](TKarvonaInventory& i) -> TCollection& { return i.VisualItems(); },
                  [](TKarvonaInventory& i, const TVq_XmlElement* n, TKarvonaInventoryLoadingCache& c) {
                    i.VisualItems().FromXml(n, c);
                  },
                  [](TCollectionItem* item) { return item->DisplayName(); }});
  for (size_t r = 0; r < rows.size(); ++r)
  {
    const Row& row = rows[r];
    Inventory inventory(new TKarvonaInventory(nullptr));
    // An item from before the reading. Were it kept in the collection, the count below would be 3
    // and not 2.
    TCollectionItem* old = row.collection(*inventory).Add();
    TVq_XmlDocument document;
    // Two child elements, one with a tag that matches no row. The comment, the loose text and the
    // nested x must not add items.
    const TVq_XmlElement* node =
      ParseList(document, "<list><group id=\"a\"/><!-- note --><anything id=\"b\"><x/></anything>text</list>");
    TKarvonaInventoryLoadingCache cache(inventory.get());
    row.read(*inventory, node, cache);
    TCollection& collection = row.collection(*inventory);
    ASSERT_EQ(collection.Count(), 2) << row.name;
    EXPECT_EQ(row.id(collection.Items(0)), "a") << row.name;
    EXPECT_EQ(row.id(collection.Items(1)), "b") << row.name;
    // Inventory members are kept, since other members may name them.
    if (r + 1 < rows.size())
    {
      // A replaced member is detached and not destroyed, which is what allows old to be read here.
      // The visual items make no such promise, so their old item is not touched.
      EXPECT_EQ(old->Collection(), nullptr) << row.name;
    }
  }
}

TEST(InventoryXml, SettersCopyTheMembersAndNameThemHere)
{
  // The source has members that name one another: iron has a group and an upgrade, the forge uses
  // iron, and a stack of 2 is collected. The copies must rebuild these links among themselves.
  Inventory source(new TKarvonaInventory(nullptr));
  source->AddGroup("metal")->SetMaxQuantity(4);
  TKarvonaInventoryItemTemplate* iron = source->AddItemTemplate("iron");
  iron->SetGroup(source->FindGroup("metal"));
  iron->SetUpgradeItem(source->AddItemTemplate("steel"));
  source->AddManufacturer("forge")->AddIngredient(iron, 2);
  TKarvonaInventoryCollectState state;
  source->Collect(iron, 2, state);

  Inventory target(new TKarvonaInventory(nullptr));
  // The target already has a metal group and an iron template, so the setters meet ids that are in
  // use.
  TKarvonaInventoryGroup* ownMetal = target->AddGroup("metal");
  TKarvonaInventoryItemTemplate* oldIron = target->AddItemTemplate("iron");
  target->SetItemTemplates(source->ItemTemplates());
  target->SetManufacturers(source->Manufacturers());
  target->SetCollectedItems(source->CollectedItems());
  // The groups come last on purpose. The copied iron has by then been tied to a group of the
  // target that this call replaces, and it has to move on to the new metal.
  target->SetGroups(source->Groups());
  source.reset(); // nothing here may still point into it

  TKarvonaInventoryItemTemplate* newIron = target->FindItemTemplate("iron");
  ASSERT_NE(newIron, nullptr);
  EXPECT_NE(newIron, oldIron);
  EXPECT_EQ(oldIron->Id(), "iron"); // replaced, detached, still alive
  EXPECT_EQ(ownMetal->Collection(), nullptr);
  ASSERT_EQ(target->Groups().Count(), 1);
  EXPECT_EQ(target->Groups().Items(0)->MaxQuantity(), 4);
  // The replacement group, not ownMetal, although ownMetal held the id when the templates were
  // copied.
  EXPECT_EQ(newIron->GetGroup(), target->Groups().Items(0));
  EXPECT_EQ(newIron->GetUpgradeItem(), target->FindItemTemplate("steel"));
  EXPECT_EQ(target->Manufacturers().Items(0)->Ingredients().Items(0)->Template, newIron);
  EXPECT_EQ(target->CollectedItems().Items(0)->Template(), newIron);
  EXPECT_EQ(target->CollectedItems().Items(0)->Quantity(), 2);
  // Two are held and the group's limit is 4, so one more makes 3 and still fits. The answer draws
  // on the copied group and the copied stack together.
  EXPECT_EQ(target->IsCollectable(newIron, 1), TKarvonaInventoryCollectState::Allowed);
}

// Every reference a copied member holds names this inventory's member of
// the same id; a setter given the collection it sets changes nothing.
TEST(InventoryXml, SettersRebindEveryReference)
{
  Inventory source(new TKarvonaInventory(nullptr));
  TKarvonaInventoryItemTemplate* iron = source->AddItemTemplate("iron");
  TKarvonaInventoryItemTemplate* steel = source->AddItemTemplate("steel");
  TKarvonaInventoryItemTemplate* slag = source->AddItemTemplate("slag");
  TKarvonaInventoryCollectState state;
  // Iron is collected before it is given its dependency on slag, of which none is held, so that
  // need cannot stand in the way.
  source->Collect(iron, 1, state);
  iron->SetUpgradeItem(steel);
  iron->SetDowngradeItem(slag);
  iron->AddDependency(slag, 1);
  TKarvonaInventoryManufacturer* forge = source->AddManufacturer("forge");
  forge->AddIngredient(iron, 1);
  forge->AddDependency(steel, 1);
  forge->AddResultItem(slag, 1);

  Inventory target(new TKarvonaInventory(nullptr));
  target->SetItemTemplates(source->ItemTemplates());
  target->SetManufacturers(source->Manufacturers());
  target->SetCollectedItems(source->CollectedItems());
  using Get = std::function<const TKarvonaInventoryItemTemplate*(TKarvonaInventory&)>;
  // Both look the member up by id at the time of the call, so they give whatever the inventory
  // holds at that moment.
  auto t = [](TKarvonaInventory& i) { return i.FindItemTemplate("iron"); };
  auto m = [](TKarvonaInventory& i) { return i.FindManufacturer("forge"); };
  // One row for each kind of reference to a template. Where a holder has several, they name
  // different templates: iron upgrades to steel and downgrades to slag, so a mix-up of the two
  // would show.
  const struct
  {
    const char* name;
    Get get;
    const char* id;
  } rows[] = {
    {"upgrade", [&](TKarvonaInventory& i) { return t(i)->GetUpgradeItem(); }, "steel"},
    {"downgrade", [&](TKarvonaInventory& i) { return t(i)->GetDowngradeItem(); }, "slag"},
    {"template dependency", [&](TKarvonaInventory& i) { return t(i)->Dependency().Items(0)->Template; }, "slag"},
    {"ingredient", [&](TKarvonaInventory& i) { return m(i)->Ingredients().Items(0)->Template; }, "iron"},
    {"manufacturer dependency", [&](TKarvonaInventory& i) { return m(i)->Dependency().Items(0)->Template; }, "steel"},
    {"result", [&](TKarvonaInventory& i) { return m(i)->ResultItems().Items(0)->Template; }, "slag"},
    {"collected item", [](TKarvonaInventory& i) { return i.CollectedItems().Items(0)->Template(); }, "iron"},
  };
  // The source is still alive, so a reference left pointing into it would be a valid template,
  // just not the target's. Comparing with the target's own member finds that out.
  for (const auto& row : rows)
    EXPECT_EQ(row.get(*target), target->FindItemTemplate(row.id)) << row.name;

  // Taken before the self-assignments. A member that is replaced loses its collection, so one that
  // still has a collection afterwards was left where it was. The group is added here because the
  // target has had none so far.
  TCollectionItem* held[] = {t(*target), m(*target), target->CollectedItems().Items(0),
                             target->AddGroup("metal")};
  target->SetItemTemplates(target->ItemTemplates());
  target->SetManufacturers(target->Manufacturers());
  target->SetCollectedItems(target->CollectedItems());
  target->SetGroups(target->Groups());
  for (TCollectionItem* item : held)
    EXPECT_NE(item->Collection(), nullptr) << item->ClassName();
  // Iron, steel and slag, neither doubled nor lost.
  EXPECT_EQ(target->ItemTemplates().Count(), 3);
}

// Every call of the inventory that copies from an argument, given its
// target itself or a part of its target, leaves what the same call leaves
// given an equal copy held elsewhere: the saved texts agree. The world: a
// group, iron (grouped, with parameters, upgrading to steel) and steel
// (needing iron, downgrading to iron), a forge, a collected iron stack with
// a parameter of its own, a visual item, all saved to the file the
// inventory is named after.
TEST(InventoryXml, ACopyFromItselfOrFromInsideItGivesWhatACopyHeldElsewhereGives)
{
  // Declared before the inventories, so the folder is still there whenever one of them reads its
  // file.
  const TTempFolder folder;
  auto stock = [&](TKarvonaInventory& i) {
    TKarvonaInventoryGroup* metal = i.AddGroup("metal");
    metal->SetMaxQuantity(20);
    metal->Name().AddOrSetValue("en-us", "Metal");
    TKarvonaInventoryItemTemplate* iron = i.AddItemTemplate("iron");
    iron->SetGroup(metal);
    iron->Name().AddOrSetValue("en-us", "Iron");
    iron->Parameters().AddOrSetValue("hardness", 4.5);
    iron->Parameters().AddOrSetValue("rusty", true);
    // The data is not part of the saved text, so the comparison further down has to add it
    // separately.
    iron->SetData(TValue(std::string("ore of the north")));
    TKarvonaInventoryItemTemplate* steel = i.AddItemTemplate("steel");
    iron->SetUpgradeItem(steel);
    steel->SetDowngradeItem(iron);
    steel->AddDependency(iron, 2);
    TKarvonaInventoryManufacturer* forge = i.AddManufacturer("forge");
    forge->AddIngredient(iron, 2);
    forge->AddDependency(steel, 1);
    forge->AddResultItem(steel, 1);
    forge->SetTimeNeeded(1500);
    TKarvonaInventoryCollectState state;
    // Collect returns the stack, which gets a parameter of its own beside those of its template.
    i.Collect(iron, 3, state)->Parameters().AddOrSetValue("fresh", true);
    i.AddVisualItem(-1, "ingot", "ingot24.png", "ingot64.png", "", "ingot.obj");
    // Saved before the inventory is named after the file, so the file exists by the time a row
    // loads from that name. Each stocking writes it again.
    i.SaveToFile(folder / "stock.iff");
    i.SetFileName(folder / "stock.iff");
  };
  using I = TKarvonaInventory&;
  // These lookups run on each call and hold no pointer, because some rows replace the very members
  // they find.
  auto iron = [](I i) { return i.FindItemTemplate("iron"); };
  auto steel = [](I i) { return i.FindItemTemplate("steel"); };
  auto forge = [](I i) { return i.FindManufacturer("forge"); };
  auto stack = [](I i) { return i.CollectedItems().Items(0); };
  auto view = [](I i) { return i.VisualItems().Items(0); };
  // The functions refer to the lookups above by reference, which works because table and lookups
  // live in the same test.
  const struct
  {
    const char* name;
    // Copies from source, the target itself or an equal inventory elsewhere.
    std::function<void(I target, I source)> copy;
  } rows[] = {
    // (a) the target itself
    {"a template assigned from itself", [&](I t, I s) { iron(t)->Assign(iron(s)); }},
    {"a collected item assigned from itself", [&](I t, I s) { stack(t)->Assign(stack(s)); }},
    {"a group assigned from itself", [](I t, I s) { t.Groups().Items(0)->Assign(s.Groups().Items(0)); }},
    {"a manufacturer assigned from itself", [&](I t, I s) { forge(t)->Assign(forge(s)); }},
    {"a visual item assigned from itself", [&](I t, I s) { view(t)->Assign(view(s)); }},
    {"a recipe list assigned from itself", [&](I t, I s) { forge(t)->Ingredients().Assign(forge(s)->Ingredients()); }},
    // (b) a part of the target
    {"a template's parameters set to themselves", [&](I t, I s) { iron(t)->SetParameters(&iron(s)->Parameters()); }},
    {"a template's data set to itself", [&](I t, I s) { iron(t)->SetData(iron(s)->Data()); }},
    {"a template's id set to itself", [&](I t, I s) { iron(t)->SetId(iron(s)->Id()); }},
    {"a collected item's parameters set to themselves",
     [&](I t, I s) { stack(t)->SetParameters(&stack(s)->Parameters()); }},
    {"a template's dependencies set to themselves", [&](I t, I s) { steel(t)->SetDependency(steel(s)->Dependency()); }},
    {"a manufacturer's ingredients set to themselves",
     [&](I t, I s) { forge(t)->SetIngredients(forge(s)->Ingredients()); }},
    {"a manufacturer's dependencies set to themselves",
     [&](I t, I s) { forge(t)->SetDependency(forge(s)->Dependency()); }},
    {"a manufacturer's results set to themselves", [&](I t, I s) { forge(t)->SetResultItems(forge(s)->ResultItems()); }},
    {"the groups set to themselves", [](I t, I s) { t.SetGroups(s.Groups()); }},
    {"the templates set to themselves", [](I t, I s) { t.SetItemTemplates(s.ItemTemplates()); }},
    {"the templates set to the collected items", [](I t, I s) { t.SetItemTemplates(s.CollectedItems()); }},
    {"the manufacturers set to themselves", [](I t, I s) { t.SetManufacturers(s.Manufacturers()); }},
    {"the collected items set to themselves", [](I t, I s) { t.SetCollectedItems(s.CollectedItems()); }},
    {"the visual items set to themselves", [](I t, I s) { t.SetVisualItems(s.VisualItems()); }},
    {"a visual item's picture set to another of its own",
     [&](I t, I s) { view(t)->SetResource(2, view(s)->GetResource(0)); }},
    {"a visual item added with another one's names",
     [&](I t, I s) {
       // When source is the target, these names are references into an item of the collection that
       // the call inserts into. The new item goes in at 0 and moves the old one to 1, so the names
       // must survive the insertion.
       t.AddVisualItem(0, "bar", view(s)->ImageLOD0(), view(s)->ImageLOD1(), view(s)->ImageLOD2(),
                       view(s)->ModelFile());
     }},
    {"named after the file it is named after", [](I t, I s) { t.SetFileName(s.FileName()); }},
    {"loaded from the file it is named after", [](I t, I s) { t.LoadFromFile(s.FileName()); }},
  };
  // The saved text, and the data no file holds.
  auto state = [&](I i) {
    TStringStream text;
    i.SaveToStream(text);
    // Iron is tested first because a row may leave no template of that id, and then the data part
    // is empty.
    return text.DataString() + "data: " + (iron(i) ? iron(i)->Data().ToString() : "");
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    // Kept outside the inner block, so that both inventories of the reference run are freed before
    // the run on itself begins.
    std::string expected;
    {
      Inventory target(new TKarvonaInventory(nullptr));
      stock(*target);
      // The copy held elsewhere. File name and data are then set by hand, so that it equals the
      // target in these as well; otherwise the rows that copy them would differ for a reason of
      // their own.
      Inventory elsewhere(target->Clone());
      elsewhere->SetFileName(target->FileName());
      iron(*elsewhere)->SetData(iron(*target)->Data());
      row.copy(*target, *elsewhere);
      expected = state(*target);
    }
    // A fresh inventory stocked the same way, so the two runs start from equal states and differ
    // in the source alone.
    Inventory target(new TKarvonaInventory(nullptr));
    stock(*target);
    row.copy(*target, *target);
    EXPECT_EQ(state(*target), expected);
    // Matching text is not enough: the inventory that was copied onto itself also goes through
    // this shared check.
    ExpectSaveLoadsBack(target.get());
  }
}

TEST(InventoryXml, ATemplateReadAgainKeepsOnlyTheNewParameters)
{
  Inventory inventory(new TKarvonaInventory(nullptr));
  TKarvonaInventoryItemTemplate* iron = inventory->AddItemTemplate("iron");
  // Two documents, one for each text, so the second reading does not depend on the first one's
  // nodes.
  TVq_XmlDocument first, second;
  TKarvonaInventoryLoadingCache cache(inventory.get());
  iron->FromXml(ParseList(first, "<list><params><param id=\"a\">1</param></params></list>"), cache);
  // The same template reads again. Parameter a from the first reading has to go, which leaves b
  // alone and a count of 1. There are no references to wait for, so Resolve is not called.
  iron->FromXml(ParseList(second, "<list><params><param id=\"b\">2</param></params></list>"), cache);
  ASSERT_EQ(iron->Parameters().Count(), 1);
  EXPECT_TRUE(iron->Parameters().ContainsKey("b"));
}
} // namespace
