// The inventory: item templates in groups, collected items, the collect and
// drop rules, and manufacturers that turn offered items into new ones on a
// 100 ms timer. Each inventory is its own re-entrant monitor; its events run
// under it.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Lifetime.h"
#include "lib/utils/game/Karvona.Utils.KeptMembers.h"
#include "lib/utils/xml/Karvona.Utils.Maps.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/math/Rects.h"
#include "platform/rtl/Dictionary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TTimer;
class TStream;
class TBitmap;
class TVq_XmlElement;
class TKarvonaImageList;
class TKarvonaInventoryVisualItem;
class TKarvonaInventory;
class TKarvonaInventoryGroup;
class TKarvonaInventoryItemTemplate;
class TKarvonaInventoryCollectable;
class TKarvonaInventoryManufacturer;
class TKarvonaInventoryManufacturingProcess;
class TKarvonaInventoryLoadingCache;

enum class TKarvonaInventoryCollectState { None, Allowed, Collected, QuantityExceeded, Disabled, NotFound, Missing };
enum class TManufacturingProcessKind { NewItem, Upgrading, Downgrading };
enum TManufacturingNotificationType { mntStarted, mntPaused, mntAborted, mntCompleted, mntProcessing };
// The container library's notification values (not the collection's, whose
// names clash), of which the inventory reports cnAdded, cnExtracted and
// cnRemoved.
enum class TInventoryNotification : uint8_t { cnAdding, cnAdded, cnExtracting, cnExtracted, cnDeleting, cnRemoved };

using TKarvonaInventoryCollectables = std::vector<TKarvonaInventoryCollectable*>;
using TOnInventoryItemNotify =
  TEvent<void(TKarvonaInventory*, TKarvonaInventoryCollectable*, TInventoryNotification)>;
using TOnManufacturingNotify = TEvent<void(TKarvonaInventoryManufacturer*,
                                                  TKarvonaInventoryManufacturingProcess*, TManufacturingNotificationType)>;
using TOnManufacturingProduced = TEvent<void(
  TKarvonaInventoryManufacturer*, TKarvonaInventoryManufacturingProcess*, TKarvonaInventoryCollectable*)>;
using TOnInventoryLoadResource = TEvent<void(TKarvonaInventory*, int lod, const std::string& resource,
                                                    TKarvonaInventoryVisualItem*, TBitmap& dest)>;
using TOnInventoryAddManufacturing = TEvent<void(TKarvonaInventory*, TKarvonaInventoryManufacturingProcess*)>;

class TKarvonaInventoryLanguageMap : public TKarvonaLanguageMap
{
};
class TKarvonaInventoryParameters : public TKarvonaParametersMap
{
};

// ---- items -----------------------------------------------------------------

class TKarvonaInventoryCustomItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaInventoryCustomItem, TCollectionItem, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryCustomItem(TCollection* collection) : TCollectionItem(collection) {}
  // Freed or deleted, it leaves the inventory that keeps it (a handler its
  // farewell reaches that frees the inventory meanwhile joins the free).
  ~TKarvonaInventoryCustomItem() override { FKept.Leave(this); }

  const std::string& Id() const { return FId; }
  void SetId(std::string value) { FId = std::move(value); }
  TKarvonaInventoryLanguageMap& Name() { return FName; }
  const TKarvonaInventoryLanguageMap& Name() const { return FName; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const TValue& Data() const { return FData; }
  void SetData(const TValue& value) { FData = value; }
  // The collection's inventory; null outside one.
  TKarvonaInventory* Inventory() const;
  // Cleared when the item goes: references to it (TLiveRef) read nil.
  const TLifetime& Lifetime() const { return FLifetime; }

  // The element name of the class in inventory files.
  virtual std::string GetIdentifier() const = 0;
  // The name for the inventory's language, or empty.
  virtual std::string GetCurrentName() const;
  // Writes the item as a new element under parent and returns it.
  virtual TVq_XmlElement* ToXml(TVq_XmlElement* parent) const;
  // Fills the item from its element; null reads nothing. Template references
  // not read yet wait in the cache.
  virtual void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache);
  void Assign(const TPersistent* source) override;
  // Joining a collection ends the inventory's keep of a detached member:
  // the collection owns it now.
  void SetCollection(TCollection* value) override;

protected:
  // Free asks first: a Free asked for during this one (by a handler its
  // farewell reaches) joins it. The first one runs the free inside a game
  // call of its own, so that a handler's error never leaves it half freed.
  bool DeferFree() override;
  // The farewell, also where the memory waits for a safe point: it leaves
  // its collection and the inventory's keep, and references read nil.
  void BeforeDestruction() override;
  // Whether its free is under way.
  bool Freeing() const { return FFree != TFreeStep::None; }

private:
  friend class TKeptMembers<TKarvonaInventoryCustomItem>;
  TKeptLink<TKarvonaInventoryCustomItem>& KeptLink() { return FKept; }

  std::string FId;
  TKarvonaInventoryLanguageMap FName;
  bool FEnabled = true;
  TValue FData;
  // Asked: DeferFree runs the free; CarriedOut: TObject's Free does it now.
  enum class TFreeStep : uint8_t { None, Asked, CarriedOut };
  TFreeStep FFree = TFreeStep::None;
  TKeptLink<TKarvonaInventoryCustomItem> FKept;
  TLifetime FLifetime;
};

class TKarvonaInventoryItem : public TKarvonaInventoryCustomItem
{
  KARVONA_CLASS(TKarvonaInventoryItem, TKarvonaInventoryCustomItem, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryItem(TCollection* collection) : TKarvonaInventoryCustomItem(collection) {}

  TKarvonaInventoryParameters& Parameters() { return FParameters; }
  const TKarvonaInventoryParameters& Parameters() const { return FParameters; }
  // Replaces the pairs; null leaves the map empty.
  virtual void SetParameters(const TKarvonaInventoryParameters* value);
  std::string GetIdentifier() const override { return "item"; }
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override;
  void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache) override;
  void Assign(const TPersistent* source) override;

private:
  TKarvonaInventoryParameters FParameters;
};

class TKarvonaInventoryGroup : public TKarvonaInventoryCustomItem
{
  KARVONA_CLASS(TKarvonaInventoryGroup, TKarvonaInventoryCustomItem, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryGroup(TCollection* collection) : TKarvonaInventoryCustomItem(collection) {}

  int32_t MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(int32_t value) { FMaxQuantity = value; }
  float MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(float value) { FMaxWeight = value; }
  // Stacks, not quantities, of templates in this group.
  virtual int CountCollectables() const;
  std::string GetIdentifier() const override { return "group"; }
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override;
  void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache) override;
  void Assign(const TPersistent* source) override;

private:
  int32_t FMaxQuantity = 0;
  float FMaxWeight = 0;
};

class TKarvonaInventoryIngredient : public TObject
{
  KARVONA_CLASS(TKarvonaInventoryIngredient, TObject, "Karvona.Utils.Inventory")

public:
  TKarvonaInventoryIngredient(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity);
  // Cleared when the entry goes, so a walk across handlers can tell.
  const TLifetime& Lifetime() const { return FLifetime; }
  // The "in" element under parent.
  virtual TVq_XmlElement* ToXml(TVq_XmlElement* parent) const;
  // A template not read yet waits in the cache; null reads nothing.
  virtual void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache);

  // Reads nil once the template is freed.
  TGuarded<TKarvonaInventoryItemTemplate> Template;
  int32_t Quantity;

protected:
  // A free inside a call out keeps only the memory until a safe point.
  void BeforeDestruction() override { FLifetime.End(); }

private:
  TLifetime FLifetime;
};

// An owning list of (template, quantity) entries; copies hold their own
// entries with the same pairs.
class TKarvonaInventoryCustomIngredientList
{
public:
  virtual ~TKarvonaInventoryCustomIngredientList() = default;
  int Count() const { return static_cast<int>(FItems.size()); }
  TKarvonaInventoryIngredient* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  TKarvonaInventoryIngredient* Add(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity);
  // Removes (and frees) every entry of that template.
  void RemoveTemplate(const TKarvonaInventoryItemTemplate* aTemplate);
  void Clear() { FItems.clear(); }
  void Assign(const TKarvonaInventoryCustomIngredientList& source);
  // One "in" element per entry under parent.
  virtual void ToXml(TVq_XmlElement* parent) const;
  // Appends one entry per child element of node, whatever its tag.
  virtual void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache);
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<std::unique_ptr<TKarvonaInventoryIngredient>> FItems;
};
class TKarvonaInventoryIngredientList : public TKarvonaInventoryCustomIngredientList
{
};
class TKarvonaInventoryDependencyList : public TKarvonaInventoryCustomIngredientList
{
};
class TKarvonaInventoryResultItemList : public TKarvonaInventoryCustomIngredientList
{
};

class TKarvonaInventoryItemTemplate : public TKarvonaInventoryItem
{
  KARVONA_CLASS(TKarvonaInventoryItemTemplate, TKarvonaInventoryItem, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryItemTemplate(TCollection* collection) : TKarvonaInventoryItem(collection) {}

  virtual TKarvonaInventoryGroup* GetGroup() const { return FGroup; }
  virtual void SetGroup(TKarvonaInventoryGroup* value) { FGroup = value; }
  int32_t MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(int32_t value) { FMaxQuantity = value; }
  float Weight() const { return FWeight; }
  void SetWeight(float value) { FWeight = value; }
  float MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(float value) { FMaxWeight = value; }
  bool IsPooled() const { return FIsPooled; }
  void SetIsPooled(bool value) { FIsPooled = value; }
  TKarvonaInventoryDependencyList& Dependency() { return FDependency; }
  const TKarvonaInventoryDependencyList& Dependency() const { return FDependency; }
  virtual void SetDependency(const TKarvonaInventoryDependencyList& value) { FDependency.Assign(value); }
  virtual TKarvonaInventoryItemTemplate* GetUpgradeItem() const { return FUpgradeItem; }
  virtual void SetUpgradeItem(TKarvonaInventoryItemTemplate* value) { FUpgradeItem = value; }
  virtual TKarvonaInventoryItemTemplate* GetDowngradeItem() const { return FDowngradeItem; }
  virtual void SetDowngradeItem(TKarvonaInventoryItemTemplate* value) { FDowngradeItem = value; }
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t value) { FImageIndex = value; }

  // Collects one item of this template; null unless it was collected.
  virtual TKarvonaInventoryCollectable* Build();
  // Null and nothing added for an unknown id.
  virtual TKarvonaInventoryIngredient* AddDependency(const std::string& templateId, int32_t quantity);
  virtual TKarvonaInventoryIngredient* AddDependency(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity);
  virtual void RemoveDependency(const std::string& templateId);
  virtual void RemoveDependency(const TKarvonaInventoryItemTemplate* aTemplate);
  virtual void ClearDependencies() { FDependency.Clear(); }
  std::string GetIdentifier() const override { return "template"; }
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override;
  void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache) override;
  void Assign(const TPersistent* source) override;

protected:
  // Freed while its inventory holds it: the inventory drops every
  // reference to it.
  void BeforeDestruction() override;

private:
  TGuarded<TKarvonaInventoryGroup> FGroup;
  int32_t FMaxQuantity = 10;
  float FWeight = 0.5f;
  float FMaxWeight = 5.0f;
  bool FIsPooled = true;
  TKarvonaInventoryDependencyList FDependency;
  TGuarded<TKarvonaInventoryItemTemplate> FUpgradeItem;
  TGuarded<TKarvonaInventoryItemTemplate> FDowngradeItem;
  int32_t FImageIndex = -1;
};

class TKarvonaInventoryCollectable : public TKarvonaInventoryItem
{
  KARVONA_CLASS(TKarvonaInventoryCollectable, TKarvonaInventoryItem, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryCollectable(TCollection* collection) : TKarvonaInventoryItem(collection) {}

  TKarvonaInventoryItemTemplate* Template() const { return FTemplate; }
  void SetTemplate(TKarvonaInventoryItemTemplate* value) { FTemplate = value; }
  int32_t Quantity() const { return FQuantity; }
  void SetQuantity(int32_t value) { FQuantity = value; }
  float Weight() const { return FWeight; }
  void SetWeight(float value) { FWeight = value; }
  // A stack only when the template pools; an item without template is a
  // single item.
  bool IsPooled() const
  {
    const TKarvonaInventoryItemTemplate* own = FTemplate;
    return own && own->IsPooled();
  }

  virtual bool IsUpgradable() const;
  virtual bool IsDowngradable() const;
  std::string GetIdentifier() const override { return "collectable"; }
  // Its own name, else its template's.
  std::string GetCurrentName() const override;
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override;
  void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache) override;
  void Assign(const TPersistent* source) override;

private:
  TGuarded<TKarvonaInventoryItemTemplate> FTemplate;
  int32_t FQuantity = 1;
  float FWeight = 0;
};

// ---- manufacturing ---------------------------------------------------------

class TKarvonaInventoryCustomCollection;
class TKarvonaInventoryCollectablesCollection;

class TKarvonaInventoryManufacturingProcess : public TObject
{
  KARVONA_CLASS(TKarvonaInventoryManufacturingProcess, TObject, "Karvona.Utils.Inventory")

public:
  TKarvonaInventoryManufacturingProcess(TKarvonaInventoryManufacturer* manufacturer, TManufacturingProcessKind kind);
  ~TKarvonaInventoryManufacturingProcess() override;

  TKarvonaInventoryManufacturer* Manufacturer() const { return FManufacturer; }
  TManufacturingProcessKind Kind() const { return FKind; }
  // Elapsed milliseconds while running, else 0.
  int32_t Progress() const;
  bool Completed() const { return FCompleted; }
  // The offered items this run consumed whole.
  TKarvonaInventoryCollectablesCollection& Collectables() const { return *FCollectables; }
  // Cleared when the process goes: references to it (TLiveRef) read nil.
  const TLifetime& Lifetime() const { return FLifetime; }

  void Start(const TKarvonaInventoryCollectables& items);
  // Toggles a running timer; reports mntPaused each time.
  virtual void Pause();
  virtual void Abort(bool destroyOnFinish);
  virtual void Complete();

protected:
  // A run still going reports its abort, its timer stops and its lifetime
  // ends: at the free, also one whose memory waits for a safe point.
  void BeforeDestruction() override;

private:
  friend class TKarvonaInventoryManufacturer;
  struct TCall;
  using TOffer = std::vector<TGuarded<TKarvonaInventoryCollectable>>;
  // The offer is guarded before any handler runs: one may free an offered
  // item before the run takes it.
  void StartOffer(const TOffer& offer);
  void ConsumeItems(const TOffer& offer);
  void DoManufacturingTimer();
  void ReleaseTimer();
  void Notify(TManufacturingNotificationType type);

  // Nil once the manufacturer is freed or lets the process go.
  TGuarded<TKarvonaInventoryManufacturer> FManufacturer;
  TManufacturingProcessKind FKind;
  bool FIsInTimer = false;
  bool FCompleted = false;
  bool FAborted = false;
  int32_t FManufacturingProgress = 0;
  TOwnedGuarded<TTimer> FManufacturingTimer;
  TObjectPtr<TKarvonaInventoryCollectablesCollection> FCollectables;
  // The calls of this process under way (each may reach a handler), and
  // the process itself once a handler removed it during one: it goes when
  // the outermost call returns.
  int FCalls = 0;
  std::unique_ptr<TKarvonaInventoryManufacturingProcess> FRemoved;
  TLifetime FLifetime;
};

class TKarvonaInventoryManufacturer : public TKarvonaInventoryCustomItem
{
  KARVONA_CLASS(TKarvonaInventoryManufacturer, TKarvonaInventoryCustomItem, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryManufacturer(TCollection* collection) : TKarvonaInventoryCustomItem(collection) {}
  ~TKarvonaInventoryManufacturer() override;

  TKarvonaInventoryIngredientList& Ingredients() { return FIngredients; }
  const TKarvonaInventoryIngredientList& Ingredients() const { return FIngredients; }
  TKarvonaInventoryDependencyList& Dependency() { return FDependency; }
  const TKarvonaInventoryDependencyList& Dependency() const { return FDependency; }
  TKarvonaInventoryResultItemList& ResultItems() { return FResultItems; }
  const TKarvonaInventoryResultItemList& ResultItems() const { return FResultItems; }
  virtual void SetIngredients(const TKarvonaInventoryIngredientList& value) { FIngredients.Assign(value); }
  virtual void SetDependency(const TKarvonaInventoryDependencyList& value) { FDependency.Assign(value); }
  virtual void SetResultItems(const TKarvonaInventoryResultItemList& value) { FResultItems.Assign(value); }
  TManufacturingProcessKind Kind() const { return FKind; }
  void SetKind(TManufacturingProcessKind value) { FKind = value; }
  int32_t TimeNeeded() const { return FTimeNeeded; }
  void SetTimeNeeded(int32_t value) { FTimeNeeded = value; }
  int ProcessCount() const { return static_cast<int>(FProcesses.size()); }
  TKarvonaInventoryManufacturingProcess* Processes(int index) const { return FProcesses.at(index).get(); }

  virtual void RemoveProcess(TKarvonaInventoryManufacturingProcess* process);
  virtual bool CheckDependency() const;
  virtual bool Verify(const TKarvonaInventoryCollectables& items) const;
  virtual void AddIngredient(const std::string& templateId, int32_t quantity);
  virtual void AddIngredient(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity);
  virtual void RemoveIngredient(const std::string& templateId);
  virtual void RemoveIngredient(const TKarvonaInventoryItemTemplate* aTemplate) { FIngredients.RemoveTemplate(aTemplate); }
  virtual void AddDependency(const std::string& templateId, int32_t quantity);
  virtual void AddDependency(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity);
  virtual void RemoveDependency(const std::string& templateId);
  virtual void RemoveDependency(const TKarvonaInventoryItemTemplate* aTemplate) { FDependency.RemoveTemplate(aTemplate); }
  virtual void AddResultItem(const std::string& templateId, int32_t quantity);
  virtual void AddResultItem(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity);
  virtual void RemoveResultItem(const std::string& templateId);
  virtual void RemoveResultItem(const TKarvonaInventoryItemTemplate* aTemplate) { FResultItems.RemoveTemplate(aTemplate); }
  virtual void ClearIngredients() { FIngredients.Clear(); }
  virtual void ClearDependencies() { FDependency.Clear(); }
  virtual void ClearResultItems() { FResultItems.Clear(); }
  virtual TKarvonaInventoryCollectables Produce();
  virtual TKarvonaInventoryManufacturingProcess* Start(const TKarvonaInventoryCollectables& items);
  // "forge: iron(2) + wood(1) => (sword(1))".
  virtual std::string GetDescriptionString() const;
  std::string GetIdentifier() const override { return "manufacturer"; }
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override;
  // Reads a legacy "result" holding one "in" as the first result entry.
  void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache) override;
  void Assign(const TPersistent* source) override;

  TOnManufacturingNotify OnNotify;
  TOnManufacturingProduced OnProduced;

protected:
  void BeforeDestruction() override;

private:
  TKarvonaInventoryItemTemplate* FindTemplate(const std::string& id) const;
  void DestroyProcesses();

  TKarvonaInventoryIngredientList FIngredients;
  TKarvonaInventoryDependencyList FDependency;
  TKarvonaInventoryResultItemList FResultItems;
  TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
  int32_t FTimeNeeded = 3000;
  std::vector<std::unique_ptr<TKarvonaInventoryManufacturingProcess>> FProcesses;
};

// ---- collections -----------------------------------------------------------

class TKarvonaInventoryCustomCollection : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaInventoryCustomCollection, TOwnedCollection, "Karvona.Utils.Inventory")

public:
  // The inventory may go first: a run's consumed items stay in a
  // collection of the inventory the run started in, after their
  // manufacturer left it.
  TKarvonaInventoryCustomCollection(TKarvonaInventory* inventory, TCollectionItemClass itemClass);
  // The inventory, nil once it went.
  TKarvonaInventory* Inventory() const { return FInventory.Get(); }
  TPersistent* GetOwner() const override;

  // Every item's element under parent, in order.
  virtual void ToXml(TVq_XmlElement* parent) const;
  // Replaces the items by one new item per child element of node, whatever
  // its tag; null leaves the collection empty.
  virtual void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache);
  // Empties the collection. Inside an inventory the items are detached and
  // kept, like removed ones, since other members and callers may still
  // refer to them.
  void DetachAll();
  // Frees every item, as the collection's Clear does, and stops when a
  // farewell's handler freed the collection with its inventory.
  void Clear();
  const TLifetime& Lifetime() const { return FLifetime; }

private:
  TGuarded<TKarvonaInventory> FInventory;
  TLifetime FLifetime;
};

class TKarvonaInventoryItemCollection : public TKarvonaInventoryCustomCollection
{
  KARVONA_CLASS(TKarvonaInventoryItemCollection, TKarvonaInventoryCustomCollection, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryItemCollection(TKarvonaInventory* owner);
  TKarvonaInventoryItemTemplate* Items(int index) const;

protected:
  using TKarvonaInventoryCustomCollection::TKarvonaInventoryCustomCollection;
};

class TKarvonaInventoryCollectablesCollection : public TKarvonaInventoryItemCollection
{
  KARVONA_CLASS(TKarvonaInventoryCollectablesCollection, TKarvonaInventoryItemCollection, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryCollectablesCollection(TKarvonaInventory* owner);
  TKarvonaInventoryCollectable* Items(int index) const;
  TKarvonaInventoryCollectables ToArray() const;
};

class TKarvonaInventoryGroupCollection : public TKarvonaInventoryCustomCollection
{
  KARVONA_CLASS(TKarvonaInventoryGroupCollection, TKarvonaInventoryCustomCollection, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryGroupCollection(TKarvonaInventory* owner);
  TKarvonaInventoryGroup* Items(int index) const;
};

class TKarvonaInventoryManufacturerCollection : public TKarvonaInventoryCustomCollection
{
  KARVONA_CLASS(TKarvonaInventoryManufacturerCollection, TKarvonaInventoryCustomCollection, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryManufacturerCollection(TKarvonaInventory* owner);
  TKarvonaInventoryManufacturer* Items(int index) const;
};

// ---- visual items ----------------------------------------------------------

class TKarvonaInventoryVisualItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaInventoryVisualItem, TCollectionItem, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventoryVisualItem(TCollection* collection) : TCollectionItem(collection) {}

  std::string DisplayName() const override { return FName; }
  void SetDisplayName(const std::string& value) override { FName = value; }
  // 0 to 2: the pictures of LOD 0 to 2; 3: the model file. Others raise
  // ERangeError.
  virtual const std::string& GetResource(int index) const;
  virtual void SetResource(int index, const std::string& value);
  // The "view" element under parent.
  virtual TVq_XmlElement* ToXml(TVq_XmlElement* parent) const;
  // Names read here count as coming from a file; null reads nothing.
  virtual void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache);
  const std::string& ImageLOD0() const { return GetResource(0); }
  void SetImageLOD0(const std::string& value) { SetResource(0, value); }
  const std::string& ImageLOD1() const { return GetResource(1); }
  void SetImageLOD1(const std::string& value) { SetResource(1, value); }
  const std::string& ImageLOD2() const { return GetResource(2); }
  void SetImageLOD2(const std::string& value) { SetResource(2, value); }
  const std::string& ModelFile() const { return GetResource(3); }
  void SetModelFile(const std::string& value) { SetResource(3, value); }
  // Names that came from a file may not be absolute or climb with "..";
  // such names are treated as missing pictures.
  bool ResourcesFromFile() const { return FResourcesFromFile; }
  void SetResourcesFromFile(bool value) { FResourcesFromFile = value; }
  void Assign(const TPersistent* source) override;

private:
  std::string FName;
  std::string FResources[4];
  bool FResourcesFromFile = false;
};

class TKarvonaInventoryVisualItemCollection : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaInventoryVisualItemCollection, TOwnedCollection, "Karvona.Utils.Inventory")

public:
  // One a game made and kept reads no owner once the inventory went.
  explicit TKarvonaInventoryVisualItemCollection(TKarvonaInventory* owner);
  TPersistent* GetOwner() const override;
  TKarvonaInventoryVisualItem* Items(int index) const;
  // The defaults (24, 24), (64, 64), (128, 128) while LOD 0 is (0, 0).
  virtual TPoint GetImageLODSize(int index);
  virtual void SetImageLODSize(int index, const TPoint& value);
  // Every visual item's "view" element under parent, in order.
  virtual void ToXml(TVq_XmlElement* parent) const;
  // Replaces the items by one per child element of node, whatever its tag.
  virtual void FromXml(const TVq_XmlElement* node, TKarvonaInventoryLoadingCache& cache);
  TPoint ImageLOD0Size() { return GetImageLODSize(0); }
  void SetImageLOD0Size(const TPoint& value) { SetImageLODSize(0, value); }
  TPoint ImageLOD1Size() { return GetImageLODSize(1); }
  void SetImageLOD1Size(const TPoint& value) { SetImageLODSize(1, value); }
  TPoint ImageLOD2Size() { return GetImageLODSize(2); }
  void SetImageLOD2Size(const TPoint& value) { SetImageLODSize(2, value); }
  void InitImageLODSizes();
  // Swaps two positions without notification.
  void Exchange(int index1, int index2);

protected:
  // A visual item that comes or goes by any path (freed by a resource
  // handler, say) marks the image lists for rebuilding.
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

private:
  TGuarded<TKarvonaInventory> FInventory;
  TPoint FImageLODSizes[3]{};
};

// ---- the inventory ---------------------------------------------------------

class TKarvonaInventory : public TComponent
{
  KARVONA_CLASS(TKarvonaInventory, TComponent, "Karvona.Utils.Inventory")

public:
  explicit TKarvonaInventory(TComponent* owner);
  ~TKarvonaInventory() override;

  TKarvonaInventoryItemCollection& ItemTemplates() const { return *FItemTemplates; }
  TKarvonaInventoryGroupCollection& Groups() const { return *FGroups; }
  TKarvonaInventoryManufacturerCollection& Manufacturers() const { return *FManufacturers; }
  TKarvonaInventoryCollectablesCollection& CollectedItems() const { return *FCollectedItems; }
  TKarvonaInventoryVisualItemCollection& VisualItems() const { return *FVisualItems; }
  // Each replaces the members by copies of value's items. Replaced members
  // are detached and kept like removed ones; references to members outside
  // this inventory (replaced ones, or another inventory's) then name the
  // member with the same id here, or none.
  void SetItemTemplates(const TKarvonaInventoryItemCollection& value);
  void SetGroups(const TKarvonaInventoryGroupCollection& value);
  void SetManufacturers(const TKarvonaInventoryManufacturerCollection& value);
  void SetCollectedItems(const TKarvonaInventoryCollectablesCollection& value);
  // Marks the image lists for rebuilding, then copies value's items.
  void SetVisualItems(const TKarvonaInventoryVisualItemCollection& value);
  // The file last loaded; relative picture names are also looked for in
  // its folder.
  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string value) { FFileName = std::move(value); }
  int32_t Language() const { return FLanguage; }
  void SetLanguage(int32_t value) { FLanguage = value; }
  virtual std::string GetCurrentLanguageName() const { return GetLanguageName(FLanguage); }

  virtual void Clear();
  // A new inventory with the same owner holding what this one's file holds.
  virtual TKarvonaInventory* Clone() const;
  // The inventory file (".iff"). Loading replaces everything only when the
  // whole file reads; a failing load leaves the inventory as it was.
  virtual void SaveToStream(TStream& stream) const;
  virtual void SaveToFile(const std::string& fileName) const;
  virtual void LoadFromStream(TStream& stream);
  virtual void LoadFromFile(const std::string& fileName);

  // The pictures of LOD index (0 to 2), rebuilt after any change of the
  // visual items; the list belongs to the inventory. Null when the
  // resource handler freed the inventory.
  virtual TKarvonaImageList* GetImageList(int index);
  TKarvonaImageList* ImageListLOD0() { return GetImageList(0); }
  TKarvonaImageList* ImageListLOD1() { return GetImageList(1); }
  TKarvonaImageList* ImageListLOD2() { return GetImageList(2); }
  TKarvonaInventoryVisualItem* AddVisualItem(int index, const std::string& name, const std::string& lod0,
                                             const std::string& lod1, const std::string& lod2,
                                             const std::string& modelFile);
  virtual void RemoveVisualItem(const std::string& name);
  virtual void ClearVisualItems();
  virtual TKarvonaInventoryVisualItem* GetVisualItemByName(const std::string& name) const;
  void SetImageListsModified();
  void UnsetImageListsModified();
  void SetImageListModified(int index);
  void UnsetImageListModified(int index);

  TKarvonaInventoryGroup* AddGroup(const std::string& id);
  TKarvonaInventoryGroup* FindGroup(const std::string& id) const;
  virtual void RemoveGroup(const std::string& id);
  virtual void RemoveGroup(TKarvonaInventoryGroup* group);
  virtual TKarvonaInventoryItemTemplate* AddItemTemplate(const std::string& id);
  virtual TKarvonaInventoryItemTemplate* FindItemTemplate(const std::string& id) const;
  virtual void RemoveItemTemplate(const std::string& id);
  virtual void RemoveItemTemplate(TKarvonaInventoryItemTemplate* aTemplate);
  TKarvonaInventoryManufacturer* AddManufacturer(const std::string& id);
  TKarvonaInventoryManufacturer* FindManufacturer(const std::string& id) const;
  virtual void RemoveManufacturer(const std::string& id);
  virtual void RemoveManufacturer(TKarvonaInventoryManufacturer* manufacturer);

  virtual TKarvonaInventoryCollectables FindCollectedItems(const std::string& id) const;
  virtual TKarvonaInventoryCollectables FindCollectedItems(const TKarvonaInventoryItemTemplate* aTemplate) const;
  virtual TKarvonaInventoryCollectable* FindFirstCollectedItem(const std::string& id) const;
  virtual TKarvonaInventoryCollectable* FindFirstCollectedItem(const TKarvonaInventoryItemTemplate* aTemplate) const;

  // QuantityExceeded also for a stack that count more would take past the
  // Integer range: such a collect changes nothing.
  TKarvonaInventoryCollectState IsCollectable(const std::string& templateId, int32_t count) const;
  TKarvonaInventoryCollectState IsCollectable(const TKarvonaInventoryItemTemplate* aTemplate, int32_t count) const;
  virtual TKarvonaInventoryCollectable* Collect(const std::string& templateId);
  virtual TKarvonaInventoryCollectable* Collect(TKarvonaInventoryItemTemplate* aTemplate,
                                                TKarvonaInventoryCollectState& state);
  virtual TKarvonaInventoryCollectable* Collect(TKarvonaInventoryItemTemplate* aTemplate, int32_t count,
                                                TKarvonaInventoryCollectState& state);
  virtual void DropCollectedItem(const std::string& templateId, bool dropAll);
  // count -1 drops the whole item; other counts below 1 do nothing.
  virtual void DropCollectedItem(TKarvonaInventoryCollectable* item, int32_t count);
  virtual void DropCollectedItem(const TKarvonaInventoryItemTemplate* aTemplate, bool dropAll);

  virtual TKarvonaInventoryManufacturer* GetSuitableManufacturer(const TKarvonaInventoryCollectables& items) const;
  virtual std::vector<TKarvonaInventoryManufacturer*> GetSuitableManufacturers(
    const TKarvonaInventoryCollectables& items) const;
  virtual TKarvonaInventoryManufacturingProcess* StartManufacturing(TKarvonaInventoryManufacturer* manufacturer,
                                                                     const TKarvonaInventoryCollectables& items);
  virtual TKarvonaInventoryManufacturingProcess* Manufacture(const TKarvonaInventoryCollectables& items);
  virtual TKarvonaInventoryManufacturingProcess* Manufacture(TKarvonaInventoryManufacturer* manufacturer,
                                                              const TKarvonaInventoryCollectables& items);
  virtual TKarvonaInventoryManufacturingProcess* Upgrade(TKarvonaInventoryCollectable* item);
  virtual TKarvonaInventoryManufacturingProcess* Downgrade(TKarvonaInventoryCollectable* item);

  // Reports a collected item's change while the inventory is locked; false
  // when the handler freed the inventory.
  [[nodiscard]] bool NotifyItem(TKarvonaInventoryCollectable* item, TInventoryNotification action);
  // Takes an item detached for the inventory's own work (one a setter or a
  // collection's FromXml replaced): it stays alive (callers and handlers may
  // still hold it) until the inventory goes, unless the game frees it first
  // or puts it into a collection. What a drop or a removal detaches is the
  // game's instead: the inventory's end does not free it.
  void KeepDetached(TKarvonaInventoryCustomItem* item);

  TOnInventoryItemNotify OnItemNotify;
  TOnInventoryAddManufacturing OnAddManufacturing;
  TOnInventoryLoadResource OnLoadResource;

protected:
  void BeforeDestruction() override;
  // A Free asked for while the members go (by a handler a farewell
  // reaches) joins the free under way. The first one runs the free inside a
  // game call of its own, so that a handler's error is raised only once the
  // inventory's farewell has run.
  bool DeferFree() override;

private:
  friend class TKarvonaInventoryItemTemplate;
  // Frees the members in an order in which each one's farewell finds the
  // collections it tells still there.
  void ReleaseMembers();
  // Frees every member; false when a farewell's handler freed the
  // inventory.
  [[nodiscard]] bool FreeMembers();
  // Takes every member of source, which must hold no running process.
  void TakeContents(TKarvonaInventory& source);
  // What RemoveItemTemplate drops: the collected items of the template and
  // every reference the members hold. False when a handler told of a drop
  // freed the inventory.
  [[nodiscard]] bool DropTemplateReferences(const TKarvonaInventoryItemTemplate* aTemplate);
  // Drops every reference to aTemplate that the members (the kept ones
  // too, with keptToo) hold.
  void UnrefMembers(const TKarvonaInventoryItemTemplate* aTemplate, bool keptToo);
  // A template of this inventory that is being freed (through its
  // collection's Delete or Clear, or its own Free), already out of the
  // collection: its collected items and recipe entries go, in the detached
  // members too, which outlive it.
  void ForgetTemplate(const TKarvonaInventoryItemTemplate* aTemplate);
  // Drop every (or the first) collected item of aTemplate, or one whole
  // item, each reported as removed; false when a handler freed the
  // inventory.
  [[nodiscard]] bool DropItemsOf(const TKarvonaInventoryItemTemplate* aTemplate, bool dropAll);
  // Drops each item still collected; false when a handler freed the
  // inventory.
  [[nodiscard]] bool DropEach(const std::vector<TGuarded<TKarvonaInventoryCollectable>>& items);
  [[nodiscard]] bool DropWhole(TKarvonaInventoryCollectable* item);
  void ReplaceMembers(TKarvonaInventoryCustomCollection& target, const TKarvonaInventoryCustomCollection& source);
  void RebindReferences();
  TKarvonaInventoryManufacturingProcess* StartConversion(TKarvonaInventoryCollectable* item, bool upgrade);
  void Detach(TKarvonaInventoryCustomItem* item);
  // False when the resource handler freed the inventory.
  [[nodiscard]] bool LoadPicture(int lod, int position, TKarvonaInventoryVisualItem& item, TBitmap& bitmap,
                                 const TPoint& size);

  TObjectPtr<TKarvonaInventoryGroupCollection> FGroups;
  TObjectPtr<TKarvonaInventoryItemCollection> FItemTemplates;
  TObjectPtr<TKarvonaInventoryManufacturerCollection> FManufacturers;
  TObjectPtr<TKarvonaInventoryCollectablesCollection> FCollectedItems;
  TObjectPtr<TKarvonaInventoryVisualItemCollection> FVisualItems;
  std::string FFileName;
  int32_t FLanguage = 0;
  std::unique_ptr<TKarvonaImageList> FImageLists[3];
  bool FImageListsModified[3]{};
  bool FReleasing = false;
  // DeferFree's own Free: TObject's Free carries it out.
  bool FFreeAsked = false;
  // Members a setter or a collection's FromXml replaced: the inventory's,
  // freed with it.
  TKeptMembers<TKarvonaInventoryCustomItem> FReplaced;
  // Members dropped or removed: the game's.
  TKeptMembers<TKarvonaInventoryCustomItem> FDetached{TKeptFor::Game};
};

// A reference waiting in the loading cache: the id of the template, and
// the holder's lifetime (Token() of its Lifetime()), which tells whether
// the holder is still there. An entry without it counts as gone.
struct TKarvonaInventoryPendingReference
{
  std::string Id;
  std::weak_ptr<const void> Holder;
};

// One per read of an inventory's elements: references to templates that
// were not read yet when their holder was, filled in by Resolve once every
// template is read.
class TKarvonaInventoryLoadingCache : public TObject
{
  KARVONA_CLASS(TKarvonaInventoryLoadingCache, TObject, "Karvona.Utils.Inventory")

public:
  // Lookups go to inventory; null once it is freed.
  explicit TKarvonaInventoryLoadingCache(TKarvonaInventory* inventory) : FInventory(inventory) {}

  TKarvonaInventory* Inventory() const { return FInventory.Get(); }
  // Collected items and ingredients, each with the id of its template.
  TDictionary<TObject*, TKarvonaInventoryPendingReference>& References() { return FReferences; }
  // Templates with the id of their upgrade or downgrade template.
  TDictionary<TKarvonaInventoryItemTemplate*, TKarvonaInventoryPendingReference>& Upgrade() { return FUpgrade; }
  TDictionary<TKarvonaInventoryItemTemplate*, TKarvonaInventoryPendingReference>& Downgrade() { return FDowngrade; }

  // Sets each reference found by its id; the others stay unset, and so do
  // those of holders freed since. Sets nothing once the inventory (and the
  // items it held) went.
  virtual void Resolve();

private:
  TGuarded<TKarvonaInventory> FInventory;
  TDictionary<TObject*, TKarvonaInventoryPendingReference> FReferences;
  TDictionary<TKarvonaInventoryItemTemplate*, TKarvonaInventoryPendingReference> FUpgrade;
  TDictionary<TKarvonaInventoryItemTemplate*, TKarvonaInventoryPendingReference> FDowngrade;
};
