// The inventory file: one XML document with the visual items, groups,
// templates, manufacturers and collected items. References to templates
// that come later in the file are resolved after everything is read.
#include "lib/utils/game/Karvona.Utils.GameXml.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <vector>

using GameXml::FirstChild;
using GameXml::ForEachChild;
using GameXml::HasAttribute;

namespace
{
const TFormatSettings kFormat{};

// ---- writing ---------------------------------------------------------------

class TInventoryWriter
{
public:
  explicit TInventoryWriter(TVq_XmlDocument& document) : FDocument(document) {}

  void Write(const TKarvonaInventory& inventory)
  {
    TVq_XmlElement* declaration = TVq_XmlElement::Create(FDocument, nullptr, "", "xml");
    declaration->setKind(vqDocument);
    declaration->setAttributeRaw("version", "1.0");
    declaration->setAttributeRaw("encoding", "UTF-8");
    FDocument.setRoot(declaration);
    TVq_XmlElement* root = Element(declaration, "inventory");
    root->setAttributeRaw("path", inventory.FileName().empty() ? std::string() : ExtractFilePath(inventory.FileName()));

    TVq_XmlElement* views = Element(root, "visual_items");
    for (int i = 0; i < inventory.VisualItems().Count(); ++i)
    {
      const TKarvonaInventoryVisualItem& item = *inventory.VisualItems().Items(i);
      TVq_XmlElement* view = Element(views, "view");
      view->setAttributeRaw("id", item.DisplayName());
      const char* tags[] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
      for (int r = 0; r < 4; ++r)
        Element(view, tags[r])->setRawValue(item.GetResource(r));
    }
    TVq_XmlElement* groups = Element(root, "groups");
    for (int i = 0; i < inventory.Groups().Count(); ++i)
    {
      const TKarvonaInventoryGroup& group = *inventory.Groups().Items(i);
      TVq_XmlElement* node = Common(groups, "group", group);
      node->addAttribute("max-quantity", group.MaxQuantity());
      node->setAttributeRaw("max-weight", FormatFloat("0.00", group.MaxWeight(), kFormat));
    }
    TVq_XmlElement* templates = Element(root, "templates");
    for (int i = 0; i < inventory.ItemTemplates().Count(); ++i)
      WriteTemplate(templates, *inventory.ItemTemplates().Items(i));
    TVq_XmlElement* manufacturers = Element(root, "manufacturers");
    for (int i = 0; i < inventory.Manufacturers().Count(); ++i)
    {
      const TKarvonaInventoryManufacturer& m = *inventory.Manufacturers().Items(i);
      TVq_XmlElement* node = Common(manufacturers, "manufacturer", m);
      node->addAttribute("time-needed", m.TimeNeeded());
      WriteEntries(node, "results", m.ResultItems());
      WriteEntries(node, "dependencies", m.Dependency());
      WriteEntries(node, "ingredients", m.Ingredients());
    }
    TVq_XmlElement* items = Element(root, "items");
    for (int i = 0; i < inventory.CollectedItems().Count(); ++i)
    {
      const TKarvonaInventoryCollectable& item = *inventory.CollectedItems().Items(i);
      TVq_XmlElement* node = Common(items, "collectable", item);
      // A collectable without template is written without the attribute.
      if (item.Template())
        node->setAttributeRaw("template", item.Template()->Id());
      node->addAttribute("quantity", item.Quantity());
      node->addAttribute("weight", static_cast<double>(item.Weight()));
      WriteParams(node, item);
    }
  }

private:
  TVq_XmlElement* Element(TVq_XmlElement* parent, std::string_view name)
  {
    return TVq_XmlElement::Create(FDocument, parent, "", name);
  }

  TVq_XmlElement* Common(TVq_XmlElement* parent, std::string_view tag, const TKarvonaInventoryCustomItem& item)
  {
    TVq_XmlElement* node = Element(parent, tag);
    node->setAttributeRaw("id", item.Id());
    node->addAttribute("enabled", item.Enabled());
    TVq_XmlElement* name = Element(node, "name");
    const_cast<TKarvonaInventoryLanguageMap&>(item.Name()).ToXml("", false, name);
    return node;
  }

  void WriteParams(TVq_XmlElement* parent, const TKarvonaInventoryItem& item)
  {
    TVq_XmlElement* params = Element(parent, "params");
    for (const auto& pair : item.Parameters())
    {
      TVq_XmlElement* param = Element(params, "param");
      param->setAttributeRaw("id", pair.Key);
      // An empty value stays empty text, so it reads back empty.
      param->setRawValue(pair.Value.IsEmpty() ? std::string() : FDocument.ValueToString(pair.Value));
    }
  }

  void WriteEntries(TVq_XmlElement* parent, std::string_view tag, const TKarvonaInventoryCustomIngredientList& list)
  {
    TVq_XmlElement* node = Element(parent, tag);
    for (const auto& entry : list)
    {
      TVq_XmlElement* in = Element(node, "in");
      if (entry->Template)
        in->setAttributeRaw("template", entry->Template->Id());
      in->addAttribute("quantity", entry->Quantity);
    }
  }

  void WriteTemplate(TVq_XmlElement* parent, const TKarvonaInventoryItemTemplate& t)
  {
    TVq_XmlElement* node = Common(parent, "template", t);
    if (t.GetGroup())
      node->setAttributeRaw("group", t.GetGroup()->Id());
    node->addAttribute("max-quantity", t.MaxQuantity());
    node->addAttribute("weight", static_cast<double>(t.Weight()));
    node->addAttribute("max-weight", static_cast<double>(t.MaxWeight()));
    node->addAttribute("is-pooled", t.IsPooled());
    if (t.GetUpgradeItem())
      node->setAttributeRaw("upgrade-item", t.GetUpgradeItem()->Id());
    if (t.GetDowngradeItem())
      node->setAttributeRaw("downgrade-item", t.GetDowngradeItem()->Id());
    node->addAttribute("image-index", t.ImageIndex());
    WriteParams(node, t);
    WriteEntries(node, "dependencies", t.Dependency());
  }

  TVq_XmlDocument& FDocument;
};

// ---- reading ---------------------------------------------------------------

int32_t ReadInt(const TVq_XmlElement* node, std::string_view name, int32_t fallback)
{
  int32_t value = fallback;
  if (!HasAttribute(node, name) || !TryStrToInt(node->attribute_raw(name), value))
    return fallback;
  return value;
}

float ReadFloat(const TVq_XmlElement* node, std::string_view name, float fallback)
{
  double value = 0;
  if (!HasAttribute(node, name) || !TryStrToFloat(node->attribute_raw(name), value, kFormat) ||
      !(std::abs(value) <= 3.4028234663852886e38))
    return fallback;
  return static_cast<float>(value);
}

bool ReadBool(const TVq_XmlElement* node, std::string_view name, bool fallback)
{
  return HasAttribute(node, name) ? LowerCase(Trim(node->attribute_raw(name))) == "true" : fallback;
}

// Template references resolved once every template is read.
class TKarvonaInventoryLoadingCache
{
public:
  explicit TKarvonaInventoryLoadingCache(TKarvonaInventory& inventory) : FInventory(inventory) {}

  void Defer(TKarvonaInventoryItemTemplate*& field, const std::string& id) { FReferences.push_back({&field, id}); }

  void Resolve()
  {
    for (const auto& [field, id] : FReferences)
      *field = FInventory.FindItemTemplate(id);
  }

private:
  TKarvonaInventory& FInventory;
  std::vector<std::pair<TKarvonaInventoryItemTemplate**, std::string>> FReferences;
};

class TInventoryReader
{
public:
  explicit TInventoryReader(TKarvonaInventory& inventory) : FInventory(inventory), FCache(inventory) {}

  void Read(const TVq_XmlDocument& document)
  {
    TVq_XmlElement* root = document.root() ? document.root()->asElement() : nullptr;
    TVq_XmlElement* inventory = root && root->name() == "inventory" ? root : FirstChild(root, "inventory");
    if (!inventory)
      throw Exception("missing \"inventory\" tag in xml");
    if (const std::string path = inventory->attribute_raw("path"); !path.empty())
      FInventory.SetFileName(path);
    ForEachChild(FirstChild(inventory, "visual_items"), "", [&](TVq_XmlElement* node) { ReadView(node); });
    ForEachChild(FirstChild(inventory, "groups"), "", [&](TVq_XmlElement* node) {
      auto* group = static_cast<TKarvonaInventoryGroup*>(FInventory.Groups().Add());
      ReadCommon(node, *group);
      group->SetMaxQuantity(ReadInt(node, "max-quantity", 0));
      group->SetMaxWeight(ReadFloat(node, "max-weight", 0));
    });
    ForEachChild(FirstChild(inventory, "templates"), "", [&](TVq_XmlElement* node) { ReadTemplate(node); });
    ForEachChild(FirstChild(inventory, "manufacturers"), "", [&](TVq_XmlElement* node) { ReadManufacturer(node); });
    ForEachChild(FirstChild(inventory, "items"), "", [&](TVq_XmlElement* node) {
      auto* item = static_cast<TKarvonaInventoryCollectable*>(FInventory.CollectedItems().Add());
      ReadItem(node, *item);
      if (HasAttribute(node, "template"))
      {
        TKarvonaInventoryItemTemplate* found = FInventory.FindItemTemplate(node->attribute_raw("template"));
        item->SetTemplate(found);
      }
      item->SetQuantity(ReadInt(node, "quantity", 1));
      item->SetWeight(ReadFloat(node, "weight", 0));
    });
    FCache.Resolve();
  }

private:
  static void ReadCommon(const TVq_XmlElement* node, TKarvonaInventoryCustomItem& item)
  {
    item.SetId(node->attribute_raw("id"));
    item.SetEnabled(ReadBool(node, "enabled", false));
    if (TVq_XmlElement* name = FirstChild(node, "name"); name && name->nodes() && !name->nodes()->empty())
      item.Name().FromXml(name);
  }

  static void ReadItem(const TVq_XmlElement* node, TKarvonaInventoryItem& item)
  {
    ReadCommon(node, item);
    item.Parameters().Clear();
    ForEachChild(FirstChild(node, "params"), "param", [&](TVq_XmlElement* param) {
      if (HasAttribute(param, "id"))
        item.Parameters().AddOrSetValue(param->attribute_raw("id"), param->getValue());
    });
  }

  void ReadView(const TVq_XmlElement* node)
  {
    auto* view = static_cast<TKarvonaInventoryVisualItem*>(FInventory.VisualItems().Add());
    view->SetDisplayName(node->attribute_raw("id"));
    view->SetResourcesFromFile(true);
    const char* tags[] = {"image_lod_0", "image_lod_1", "image_lod_2", "model_file"};
    for (int r = 0; r < 4; ++r)
      if (TVq_XmlElement* child = FirstChild(node, tags[r]))
        view->SetResource(r, std::string(child->getRawValue()));
  }

  // Entries of a list; a template that is not read yet is filled in later.
  void ReadEntries(const TVq_XmlElement* list, TKarvonaInventoryCustomIngredientList& entries)
  {
    ForEachChild(list, "", [&](TVq_XmlElement* in) { ReadEntry(in, entries); });
  }

  void ReadEntry(const TVq_XmlElement* in, TKarvonaInventoryCustomIngredientList& entries)
  {
    TKarvonaInventoryIngredient* entry = entries.Add(nullptr, ReadInt(in, "quantity", 1));
    if (HasAttribute(in, "template"))
      FCache.Defer(entry->Template, in->attribute_raw("template"));
  }

  void ReadTemplate(const TVq_XmlElement* node)
  {
    auto* t = static_cast<TKarvonaInventoryItemTemplate*>(FInventory.ItemTemplates().Add());
    ReadItem(node, *t);
    if (const std::string group = node->attribute_raw("group"); !group.empty())
      t->SetGroup(FInventory.FindGroup(group));
    t->SetImageIndex(ReadInt(node, "image-index", -1));
    t->SetMaxQuantity(ReadInt(node, "max-quantity", 0));
    t->SetIsPooled(ReadBool(node, "is-pooled", true));
    t->SetMaxWeight(ReadFloat(node, "max-weight", 0));
    t->SetWeight(ReadFloat(node, "weight", 0));
    ReadEntries(FirstChild(node, "dependencies"), t->Dependency());
    if (HasAttribute(node, "upgrade-item"))
      FUpgrades.push_back({t, node->attribute_raw("upgrade-item")});
    if (HasAttribute(node, "downgrade-item"))
      FDowngrades.push_back({t, node->attribute_raw("downgrade-item")});
    ResolveUpgrades();
  }

  // Upgrade and downgrade references may name templates further on.
  void ResolveUpgrades()
  {
    std::erase_if(FUpgrades, [&](const auto& pending) {
      TKarvonaInventoryItemTemplate* found = FInventory.FindItemTemplate(pending.second);
      if (found)
        pending.first->SetUpgradeItem(found);
      return found != nullptr;
    });
    std::erase_if(FDowngrades, [&](const auto& pending) {
      TKarvonaInventoryItemTemplate* found = FInventory.FindItemTemplate(pending.second);
      if (found)
        pending.first->SetDowngradeItem(found);
      return found != nullptr;
    });
  }

  void ReadManufacturer(const TVq_XmlElement* node)
  {
    auto* m = static_cast<TKarvonaInventoryManufacturer*>(FInventory.Manufacturers().Add());
    ReadCommon(node, *m);
    m->SetTimeNeeded(ReadInt(node, "time-needed", 3000));
    if (TVq_XmlElement* legacy = FirstChild(node, "result"))
      if (TVq_XmlElement* in = FirstChild(legacy, "in"))
        ReadEntry(in, m->ResultItems());
    ReadEntries(FirstChild(node, "results"), m->ResultItems());
    ReadEntries(FirstChild(node, "dependencies"), m->Dependency());
    ReadEntries(FirstChild(node, "ingredients"), m->Ingredients());
  }

  TKarvonaInventory& FInventory;
  TKarvonaInventoryLoadingCache FCache;
  std::vector<std::pair<TKarvonaInventoryItemTemplate*, std::string>> FUpgrades, FDowngrades;
};
} // namespace

void TKarvonaInventory::SaveToStream(TStream& stream) const
{
  TMonitorLock lock(this);
  TVq_XmlDocument document;
  document.setFormat(kFormat);
  TInventoryWriter(document).Write(*this);
  document.saveToStream(&stream, true);
}

void TKarvonaInventory::SaveToFile(const std::string& fileName) const
{
  TMonitorLock lock(this);
  TVq_XmlDocument document;
  document.setFormat(kFormat);
  TInventoryWriter(document).Write(*this);
  document.saveToFile(fileName, true);
}

void TKarvonaInventory::LoadFromStream(TStream& stream)
{
  TVq_XmlDocument document;
  document.setFormat(kFormat);
  document.loadFromStream(stream);
  TObjectPtr<TKarvonaInventory> loaded(new TKarvonaInventory(nullptr));
  loaded->SetFileName(FFileName);
  TInventoryReader(*loaded).Read(document);
  TMonitorLock lock(this);
  Clear();
  TakeContents(*loaded);
}

void TKarvonaInventory::LoadFromFile(const std::string& fileName)
{
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  const std::string previous = FFileName;
  FFileName = fileName;
  try
  {
    LoadFromStream(stream);
  }
  catch (...)
  {
    FFileName = previous;
    throw;
  }
}

void TKarvonaInventory::TakeContents(TKarvonaInventory& source)
{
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

TKarvonaInventory* TKarvonaInventory::Clone() const
{
  TMemoryStream stream;
  SaveToStream(stream);
  stream.SetPosition(0);
  TObjectPtr<TKarvonaInventory> copy(new TKarvonaInventory(Owner()));
  copy->LoadFromStream(stream);
  return copy.release();
}
