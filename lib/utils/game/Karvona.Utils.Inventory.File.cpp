// The inventory file: one XML document with the visual items, groups,
// templates, manufacturers and collected items, each member written and
// read by its own ToXml and FromXml. References to templates that come
// later in the file wait in the loading cache until everything is read.
#include "lib/utils/game/Karvona.Utils.GameCalls.h"
#include "lib/utils/game/Karvona.Utils.GameXml.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <cmath>

using GameXml::Element;
using GameXml::FirstChild;
using GameXml::ForEachChild;
using GameXml::HasAttribute;

namespace
{
// One set of settings serves the document, FormatFloat and ReadFloat, so a fraction is read back
// with the same decimal sign it was written with.
const TFormatSettings kFormat{};

// Text that does not parse counts as missing: quantity="abc" with a fallback of 1 gives 1. The
// failure branch returns fallback itself, so nothing depends on what a failed parse leaves in
// value.
int32_t ReadInt(const TVq_XmlElement* node, std::string_view name, int32_t fallback)
{
  int32_t value = fallback;
  if (!HasAttribute(node, name) || !TryStrToInt(node->attribute_raw(name), value))
    return fallback;
  return value;
}

// The text is parsed as a double and narrowed only if its size fits a float, since converting a
// larger one is undefined: "1e39" gives the fallback. The comparison is written negated so that a
// NaN, which fails any comparison, is turned down too.
float ReadFloat(const TVq_XmlElement* node, std::string_view name, float fallback)
{
  double value = 0;
  if (!HasAttribute(node, name) || !TryStrToFloat(node->attribute_raw(name), value, kFormat) ||
      !(std::abs(value) <= 3.4028234663852886e38))
    return fallback;
  return static_cast<float>(value);
}

// The fallback stands in for a missing attribute only. One that is there is true just for the word
// "true", in any case and with blanks around it, so is-pooled="1" reads as false although its
// fallback is true.
bool ReadBool(const TVq_XmlElement* node, std::string_view name, bool fallback)
{
  return HasAttribute(node, name) ? LowerCase(Trim(node->attribute_raw(name))) == "true" : fallback;
}

// The template named by attribute name, found now, or else looked for again
// by the cache's Resolve, for which pending records holder with the id and
// its lifetime: Resolve passes over a holder freed meanwhile.
template <class TKey, class THolder>
TKarvonaInventoryItemTemplate* FindOrDefer(const TVq_XmlElement* node, std::string_view name,
                                           TKarvonaInventoryLoadingCache& cache,
                                           TDictionary<TKey, TKarvonaInventoryPendingReference>& pending,
                                           THolder* holder)
{
  // A null result has two meanings: no attribute, with nothing recorded, or an id not found yet,
  // with a record waiting. Callers store the null either way and leave the rest to Resolve.
  if (!HasAttribute(node, name))
    return nullptr;
  const std::string id = node->attribute_raw(name);
  TKarvonaInventory* inventory = cache.Inventory();
  TKarvonaInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(id) : nullptr;
  // The holder is the key, so a dictionary keeps one waiting id for each holder. That is why
  // upgrade and downgrade references, which one template may have at once, go to separate
  // dictionaries.
  if (!found)
    pending.AddOrSetValue(holder, {id, holder->Lifetime().Token()});
  return found;
}

// The position of a tag is the index into FResources, for writing and reading alike. Changing the
// order here would put the text of existing files into other slots.
const char* const kViewTags[] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
} // namespace

// ---- items -----------------------------------------------------------------

TVq_XmlElement* TKarvonaInventoryCustomItem::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  TVq_XmlElement* node = Element(parent, GetIdentifier());
  if (!node)
    return nullptr;
  node->setAttributeRaw("id", FId);
  node->addAttribute("enabled", FEnabled);
  // The cast is there because this method is const while the map's ToXml is called on a non-const
  // map.
  const_cast<TKarvonaInventoryLanguageMap&>(FName).ToXml("", false, Element(node, "name"));
  return node;
}

// A null node leaves the item as it was, while a node without the enabled attribute disables it.
// An absent or empty name element keeps the present name.
void TKarvonaInventoryCustomItem::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache&)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  FId = node->attribute_raw("id");
  FEnabled = ReadBool(node, "enabled", false);
  if (TVq_XmlElement* name = FirstChild(node, "name"); name && name->nodes() && !name->nodes()->empty())
    FName.FromXml(name);
}

TVq_XmlElement* TKarvonaInventoryItem::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  // The base method takes this object's monitor again while it is held here, so the locks nest on
  // one thread. A null from it means there was no parent, and nothing more is written.
  TVq_XmlElement* node = TKarvonaInventoryCustomItem::ToXml(parent);
  if (!node)
    return nullptr;
  TVq_XmlElement* params = Element(node, "params");
  for (const auto& pair : FParameters)
  {
    TVq_XmlElement* param = Element(params, "param");
    param->setAttributeRaw("id", pair.Key);
    // The value's own text: "(empty)" for an empty value, which reads back
    // as that text (empty text still reads as the empty value).
    param->setRawValue(node->document().ValueToString(pair.Value));
  }
  return node;
}

void TKarvonaInventoryItem::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  TKarvonaInventoryCustomItem::FromXml(node, cache);
  // The file's parameters replace the old ones instead of joining them. Of two with the same id
  // the later wins, and one without an id is skipped.
  FParameters.Clear();
  ForEachChild(FirstChild(node, "params"), "param", [&](TVq_XmlElement* param) {
    if (HasAttribute(param, "id"))
      FParameters.AddOrSetValue(param->attribute_raw("id"), param->getValue());
  });
}

TVq_XmlElement* TKarvonaInventoryIngredient::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  TVq_XmlElement* in = Element(parent, "in");
  if (!in)
    return nullptr;
  // An ingredient without a template is still written, with its quantity alone, and so reads back
  // as an entry without a template.
  if (Template)
    in->setAttributeRaw("template", Template->Id());
  in->addAttribute("quantity", Quantity);
  return in;
}

void TKarvonaInventoryIngredient::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  // In a template's dependencies this may name a template further down the file, which Resolve
  // then fills in. Ingredients of manufacturers are read after all templates, so theirs are
  // normally found here.
  Template = FindOrDefer(node, "template", cache, cache.References(), this);
  Quantity = ReadInt(node, "quantity", 1);
}

void TKarvonaInventoryCustomIngredientList::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  for (const auto& entry : FItems)
    entry->ToXml(parent);
}

void TKarvonaInventoryCustomIngredientList::FromXml(const TVq_XmlElement* node,
                                                     TKarvonaInventoryLoadingCache& cache)
{
  TGameMonitorLock lock(this);
  // Entries are appended and the list is not cleared first, which the manufacturer's reader relies
  // on for its two sources of results. The null template and the 0 are placeholders that FromXml
  // overwrites at once.
  ForEachChild(node, "", [&](TVq_XmlElement* in) { Add(nullptr, 0)->FromXml(in, cache); });
}

TVq_XmlElement* TKarvonaInventoryItemTemplate::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  TVq_XmlElement* node = TKarvonaInventoryItem::ToXml(parent);
  if (!node)
    return nullptr;
  if (FGroup)
    node->setAttributeRaw("group", FGroup->Id());
  node->addAttribute("max-quantity", FMaxQuantity);
  node->addAttribute("weight", static_cast<double>(FWeight));
  node->addAttribute("max-weight", static_cast<double>(FMaxWeight));
  node->addAttribute("is-pooled", FIsPooled);
  // References go out as ids, never as nested templates, so two templates may name each other
  // without the writing going round in circles.
  if (FUpgradeItem)
    node->setAttributeRaw("upgrade-item", FUpgradeItem->Id());
  if (FDowngradeItem)
    node->setAttributeRaw("downgrade-item", FDowngradeItem->Id());
  node->addAttribute("image-index", FImageIndex);
  FDependency.ToXml(Element(node, "dependencies"));
  return node;
}

void TKarvonaInventoryItemTemplate::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  TKarvonaInventoryItem::FromXml(node, cache);
  // Groups are read before templates, so a group is never deferred; with
  // the cache's inventory gone there is none to find.
  const std::string group = node->attribute_raw("group");
  TKarvonaInventory* inventory = cache.Inventory();
  // An unknown group is not looked up again later, so the groups have to be in the inventory
  // before this runs.
  FGroup = group.empty() || !inventory ? nullptr : inventory->FindGroup(group);
  FImageIndex = ReadInt(node, "image-index", -1);
  FMaxQuantity = ReadInt(node, "max-quantity", 0);
  FIsPooled = ReadBool(node, "is-pooled", true);
  FMaxWeight = ReadFloat(node, "max-weight", 0);
  FWeight = ReadFloat(node, "weight", 0);
  FDependency.FromXml(FirstChild(node, "dependencies"), cache);
  // With "sword1" naming "sword2" as its upgrade and standing before it in the file, the lookup
  // fails here and the field stays nil until Resolve sets it.
  FUpgradeItem = FindOrDefer(node, "upgrade-item", cache, cache.Upgrade(), this);
  FDowngradeItem = FindOrDefer(node, "downgrade-item", cache, cache.Downgrade(), this);
}

TVq_XmlElement* TKarvonaInventoryCollectable::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  TVq_XmlElement* node = TKarvonaInventoryItem::ToXml(parent);
  if (!node)
    return nullptr;
  // A collectable without template is written without the attribute.
  if (FTemplate)
    node->setAttributeRaw("template", FTemplate->Id());
  node->addAttribute("quantity", FQuantity);
  node->addAttribute("weight", static_cast<double>(FWeight));
  return node;
}

void TKarvonaInventoryCollectable::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  TKarvonaInventoryItem::FromXml(node, cache);
  // Templates are read before collected items, so a reference that has to wait here is usually one
  // whose id no template in the file has.
  FTemplate = FindOrDefer(node, "template", cache, cache.References(), this);
  FQuantity = ReadInt(node, "quantity", 1);
  FWeight = ReadFloat(node, "weight", 0);
}

TVq_XmlElement* TKarvonaInventoryGroup::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  TVq_XmlElement* node = TKarvonaInventoryCustomItem::ToXml(parent);
  if (!node)
    return nullptr;
  node->addAttribute("max-quantity", FMaxQuantity);
  // The limit keeps two decimals in the file: 12.5 is written as "12.50" and 2.126 as "2.13", so
  // finer steps do not survive a save.
  node->setAttributeRaw("max-weight", FormatFloat("0.00", FMaxWeight, kFormat));
  return node;
}

void TKarvonaInventoryGroup::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  TKarvonaInventoryCustomItem::FromXml(node, cache);
  FMaxQuantity = ReadInt(node, "max-quantity", 0);
  FMaxWeight = ReadFloat(node, "max-weight", 0);
}

// What is written is the recipe: time, results, dependencies and ingredients. Processes under way
// are not part of it.
TVq_XmlElement* TKarvonaInventoryManufacturer::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  TVq_XmlElement* node = TKarvonaInventoryCustomItem::ToXml(parent);
  if (!node)
    return nullptr;
  node->addAttribute("time-needed", FTimeNeeded);
  FResultItems.ToXml(Element(node, "results"));
  FDependency.ToXml(Element(node, "dependencies"));
  FIngredients.ToXml(Element(node, "ingredients"));
  return node;
}

void TKarvonaInventoryManufacturer::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  TKarvonaInventoryCustomItem::FromXml(node, cache);
  // A time of 3000 is counted down by 100 a tick: thirty ticks report progress and the
  // thirty-first completes the run. A time of 0 in the file makes a run complete as soon as it
  // starts.
  FTimeNeeded = ReadInt(node, "time-needed", 3000);
  // A single result in a "result" element is accepted beside the "results" list, and entries from
  // both add up. ToXml writes "results" only, so saving turns the first form into the second.
  // FirstChild accepts a null parent, so the nested call needs no check.
  if (TVq_XmlElement* in = FirstChild(FirstChild(node, "result"), "in"))
    FResultItems.Add(nullptr, 0)->FromXml(in, cache);
  FResultItems.FromXml(FirstChild(node, "results"), cache);
  FDependency.FromXml(FirstChild(node, "dependencies"), cache);
  FIngredients.FromXml(FirstChild(node, "ingredients"), cache);
}

// ---- visual items ----------------------------------------------------------

TVq_XmlElement* TKarvonaInventoryVisualItem::ToXml(TVq_XmlElement* parent) const
{
  TGameMonitorLock lock(this);
  TVq_XmlElement* node = Element(parent, "view");
  if (!node)
    return nullptr;
  node->setAttributeRaw("id", FName);
  // All four elements are written, even for empty resources. The reader leaves a resource alone
  // when its element is missing.
  for (int r = 0; r < 4; ++r)
    Element(node, kViewTags[r])->setRawValue(FResources[r]);
  return node;
}

void TKarvonaInventoryVisualItem::FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache&)
{
  if (!node)
    return;
  TGameMonitorLock lock(this);
  FName = node->attribute_raw("id");
  FResourcesFromFile = true;
  for (int r = 0; r < 4; ++r)
    if (TVq_XmlElement* child = FirstChild(node, kViewTags[r]))
      FResources[r] = std::string(child->getRawValue());
}

// ---- collections -----------------------------------------------------------

void TKarvonaInventoryCustomCollection::ToXml(TVq_XmlElement* parent) const
{
  // The cast is unchecked, so a collection of this kind may hold nothing but descendants of
  // TKarvonaInventoryCustomItem.
  for (int i = 0; i < Count(); ++i)
    static_cast<TKarvonaInventoryCustomItem*>(Items(i))->ToXml(parent);
}

void TKarvonaInventoryCustomCollection::FromXml(const TVq_XmlElement* node,
                                                TKarvonaInventoryLoadingCache& cache)
{
  DetachAll();
  // Tag names are not looked at: the collection's own Add decides which kind of item an element
  // becomes.
  ForEachChild(node, "", [&](TVq_XmlElement* child) {
    static_cast<TKarvonaInventoryCustomItem*>(Add())->FromXml(child, cache);
  });
}

void TKarvonaInventoryVisualItemCollection::ToXml(TVq_XmlElement* parent) const
{
  for (int i = 0; i < Count(); ++i)
    Items(i)->ToXml(parent);
}

void TKarvonaInventoryVisualItemCollection::FromXml(const TVq_XmlElement* node,
                                                    TKarvonaInventoryLoadingCache& cache)
{
  // This runs for a null node too, so a missing section leaves the collection empty instead of
  // keeping its old views.
  Clear();
  ForEachChild(node, "", [&](TVq_XmlElement* child) {
    static_cast<TKarvonaInventoryVisualItem*>(Add())->FromXml(child, cache);
  });
}

// ---- the loading cache -----------------------------------------------------

void TKarvonaInventoryLoadingCache::Resolve()
{
  TGameMonitorLock lock(this);
  // The recorded holders went with the inventory's items.
  TKarvonaInventory* inventory = FInventory.Get();
  if (!inventory)
    return;
  // A holder freed since it was recorded is passed over.
  for (const auto& [holder, pending] : FReferences)
  {
    // The key is a plain pointer, so this test must come before the holder is touched in any way.
    if (pending.Holder.expired())
      continue;
    TKarvonaInventoryItemTemplate* found = inventory->FindItemTemplate(pending.Id);
    // Collectables and ingredients share this dictionary, and the class check is what makes the
    // casts below it valid. An id that is still unknown passes a null template on.
    if (holder->InheritsFrom(TKarvonaInventoryCollectable::StaticClassInfo()))
      static_cast<TKarvonaInventoryCollectable*>(holder)->SetTemplate(found);
    else if (holder->InheritsFrom(TKarvonaInventoryIngredient::StaticClassInfo()))
      static_cast<TKarvonaInventoryIngredient*>(holder)->Template = found;
  }
  // An upgrade whose id is still unknown is left as FromXml set it, which is nil.
  for (const auto& [item, pending] : FUpgrade)
    if (!pending.Holder.expired())
      if (TKarvonaInventoryItemTemplate* found = inventory->FindItemTemplate(pending.Id))
        item->SetUpgradeItem(found);
  for (const auto& [item, pending] : FDowngrade)
    if (!pending.Holder.expired())
      if (TKarvonaInventoryItemTemplate* found = inventory->FindItemTemplate(pending.Id))
        item->SetDowngradeItem(found);
}

// ---- the file --------------------------------------------------------------

namespace
{
// The XML declaration is itself the document's root element and "inventory" its child, a shape the
// loader has to look through.
void WriteDocument(const TKarvonaInventory& inventory, TVq_XmlDocument& document)
{
  document.setFormat(kFormat);
  TVq_XmlElement* declaration = TVq_XmlElement::Create(document, nullptr, "", "xml");
  declaration->setKind(vqDocument);
  declaration->setAttributeRaw("version", "1.0");
  declaration->setAttributeRaw("encoding", "UTF-8");
  document.setRoot(declaration);
  TVq_XmlElement* root = Element(declaration, "inventory");
  // Only the folder is stored: "data/inv.xml" becomes "data/", and an unnamed inventory gets an
  // empty path.
  root->setAttributeRaw("path", inventory.FileName().empty() ? std::string() : ExtractFilePath(inventory.FileName()));
  inventory.VisualItems().ToXml(Element(root, "visual_items"));
  inventory.Groups().ToXml(Element(root, "groups"));
  inventory.ItemTemplates().ToXml(Element(root, "templates"));
  inventory.Manufacturers().ToXml(Element(root, "manufacturers"));
  inventory.CollectedItems().ToXml(Element(root, "items"));
}
} // namespace

void TKarvonaInventory::SaveToStream(TStream& stream) const
{
  // The monitor is held from the first element to the last byte, so the sections of one save
  // belong to the same state.
  TGameMonitorLock lock(this);
  TVq_XmlDocument document;
  WriteDocument(*this, document);
  document.saveToStream(&stream, true);
}

void TKarvonaInventory::SaveToFile(const std::string& fileName) const
{
  TGameMonitorLock lock(this);
  TVq_XmlDocument document;
  // The whole document is built before the file is touched, so an error raised while building it
  // leaves an existing file as it was.
  WriteDocument(*this, document);
  document.saveToFile(fileName, true);
}

// Loading has two stages. The file is read and resolved in a separate inventory, and only then is
// this one cleared and given the contents, so a file that fails to read changes nothing here.
void TKarvonaInventory::LoadFromStream(TStream& stream)
{
  TVq_XmlDocument document;
  document.setFormat(kFormat);
  document.loadFromStream(stream);
  TVq_XmlElement* root = document.root() ? document.root()->asElement() : nullptr;
  // The inventory element may be the root itself or a child of it, as when the declaration is the
  // root.
  TVq_XmlElement* node = root && root->name() == "inventory" ? root : FirstChild(root, "inventory");
  if (!node)
    throw Exception("missing \"inventory\" tag in xml");
  TObjectPtr<TKarvonaInventory> loaded(new TKarvonaInventory(nullptr));
  const std::string path = node->attribute_raw("path");
  // An empty path falls back to this inventory's name, which LoadFromFile has already set to the
  // file being read.
  loaded->SetFileName(path.empty() ? FFileName : path);
  TKarvonaInventoryLoadingCache cache(loaded.get());
  // Sections are found by name, so their order in the file is free, but the order of these calls
  // is not: templates look up groups, and manufacturers and items look up templates.
  loaded->VisualItems().FromXml(FirstChild(node, "visual_items"), cache);
  loaded->Groups().FromXml(FirstChild(node, "groups"), cache);
  loaded->ItemTemplates().FromXml(FirstChild(node, "templates"), cache);
  loaded->Manufacturers().FromXml(FirstChild(node, "manufacturers"), cache);
  loaded->CollectedItems().FromXml(FirstChild(node, "items"), cache);
  // This has to come before the contents move, because the ids are looked up in the loaded
  // inventory.
  cache.Resolve();
  // An error raised by a handler during Clear is kept until the contents are in place; otherwise
  // it would leave this inventory emptied with nothing loaded. Declared before the lock, the call
  // ends after it, so the monitor is released before the error comes out.
  const TGameCall call;
  TGameMonitorLock lock(this);
  // A farewell's handler may free this inventory: the file then has
  // nowhere to go.
  const TGuarded<TKarvonaInventory> self(this);
  Clear();
  if (self)
    TakeContents(*loaded);
}

void TKarvonaInventory::LoadFromFile(const std::string& fileName)
{
  // A handler the load's clearing reaches (a run's end) may raise, and free
  // this inventory: the error comes out once the load is done, the file
  // loaded and named, as though the handler had returned. Only a file that
  // does not read comes here raising, with the inventory as it was.
  const TGameCall call;
  // Opened before the name changes, so a file that cannot be opened leaves FFileName alone.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  const std::string previous = FFileName;
  FFileName = fileName;
  try
  {
    LoadFromStream(stream);
  }
  catch (...)
  {
    // A handler's error held by the call above does not pass through here: it is raised when that
    // call ends, after this block, so the new name then stays.
    FFileName = previous;
    throw;
  }
}

void TKarvonaInventory::TakeContents(TKarvonaInventory& source)
{
  // Setting an item's collection takes it out of the old one, so index 0 is the next item each
  // time and the loop ends when none is left. The objects themselves move, which keeps the
  // pointers between items, templates and groups valid.
  auto move = [](TCollection& from, TCollection& to) {
    while (from.Count() > 0)
      from.Items(0)->SetCollection(&to);
  };
  move(*source.FVisualItems, *FVisualItems);
  move(*source.FGroups, *FGroups);
  move(*source.FItemTemplates, *FItemTemplates);
  move(*source.FManufacturers, *FManufacturers);
  move(*source.FCollectedItems, *FCollectedItems);
  FFileName = source.FFileName;
  SetImageListsModified();
}

// The copy goes through the file format, so it carries only what the ToXml methods write: no
// handlers of manufacturers and no running processes.
TKarvonaInventory* TKarvonaInventory::Clone() const
{
  TMemoryStream stream;
  SaveToStream(stream);
  // Saving leaves the position at the end of the stream, where a load would find nothing to read.
  stream.SetPosition(0);
  // The smart pointer frees the half-made copy if loading raises; release hands the finished one
  // over under the same owner as this inventory.
  TObjectPtr<TKarvonaInventory> copy(new TKarvonaInventory(Owner()));
  copy->LoadFromStream(stream);
  return copy.release();
}
