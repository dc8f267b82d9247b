/*
 * Keeps a game's groups, item templates, manufacturers and collected items in collections, and
 * mends the references between them when a member leaves or is replaced. Collecting checks a
 * template through IsCollectable and then grows a pooled stack or adds an item; dropping takes the
 * item out first and reports it afterwards. Members taken out stay alive in one of two keeps:
 * FDetached for removed and dropped ones, FReplaced for those displaced by a setter. Event
 * handlers may free members or the inventory itself, so code that goes on after a report holds
 * guards or tests a returned bool. Upgrades and downgrades run as manufacturing, through
 * manufacturers created on demand.
 */
#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include "lib/utils/game/Karvona.Utils.GameCalls.h"
#include "lib/utils/game/Karvona.Utils.ImageList.h"
#include "lib/utils/game/Karvona.Utils.ItemFarewell.h"

#include "platform/rtl/Threads.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace
{
// A checked downcast through the class info: null and objects of other classes give null. The
// result is not const even for a const source, so callers that only read should bind it to a const
// pointer.
template <class T>
T* AsOrNull(const TObject* object)
{
  return object && object->InheritsFrom(T::StaticClassInfo()) ? static_cast<T*>(const_cast<TObject*>(object))
                                                              : nullptr;
}

// Whether a sum of quantities fits the Integer a stack keeps.
bool FitsQuantity(int64_t quantity)
{
  // Callers add in 64 bits first; a sum made in int32_t would have overflowed before this test
  // could see it.
  return quantity >= std::numeric_limits<int32_t>::min() && quantity <= std::numeric_limits<int32_t>::max();
}

// Drops what member names of aTemplate.
void UnrefTemplate(TCollectionItem* member, const TKarvonaInventoryItemTemplate* aTemplate)
{
  if (auto* manufacturer = AsOrNull<TKarvonaInventoryManufacturer>(member))
  {
    manufacturer->RemoveIngredient(aTemplate);
    manufacturer->RemoveResultItem(aTemplate);
    manufacturer->RemoveDependency(aTemplate);
  }
  else if (auto* other = AsOrNull<TKarvonaInventoryItemTemplate>(member))
  {
    other->RemoveDependency(aTemplate);
    if (other->GetUpgradeItem() == aTemplate)
      other->SetUpgradeItem(nullptr);
    if (other->GetDowngradeItem() == aTemplate)
      other->SetDowngradeItem(nullptr);
  }
  else if (auto* item = AsOrNull<TKarvonaInventoryCollectable>(member); item && item->Template() == aTemplate)
    item->SetTemplate(nullptr);
}
} // namespace

// ---- items -----------------------------------------------------------------

TKarvonaInventory* TKarvonaInventoryCustomItem::Inventory() const
{
  // Null for a member that stands in no collection. A removed or dropped member therefore has no
  // inventory, and methods that need one return null or zero, or use a default.
  auto* collection = AsOrNull<TKarvonaInventoryCustomCollection>(Collection());
  return collection ? collection->Inventory() : nullptr;
}

// Uses the inventory's current language, or language 0 for a member outside an inventory. With no
// text for that language the result is empty, which collected items rely on to fall back to their
// template's name.
std::string TKarvonaInventoryCustomItem::GetCurrentName() const
{
  TKarvonaInventory* inventory = Inventory();
  std::string name;
  FName.TryGetValue(inventory ? inventory->GetCurrentLanguageName() : GetLanguageName(0), name);
  return name;
}

// Free runs in two passes. The first finds None, moves to Asked and calls Free again inside a game
// call; that nested pass finds Asked, moves to CarriedOut and leaves the work to the base. A later
// Free finds CarriedOut and does nothing, so a handler may free the member again during its own
// farewell. True tells the caller that Free has nothing left to do.
bool TKarvonaInventoryCustomItem::DeferFree()
{
  switch (FFree)
  {
  case TFreeStep::None:
    break;
  case TFreeStep::Asked:
    // The Free below: TObject's carries it out (the farewell now; inside a
    // call out the destructor and the memory wait for a safe point).
    FFree = TFreeStep::CarriedOut;
    return TCollectionItem::DeferFree();
  case TFreeStep::CarriedOut:
    return true;
  }
  FFree = TFreeStep::Asked;
  // Inside a call of its own: a farewell's handler that raises leaves the
  // member freed whole (the call under way raises the error, or it is
  // logged: a free raises nothing).
  const TGameCall game("freeing an inventory member");
  Free();
  return true;
}

void TKarvonaInventoryCustomItem::BeforeDestruction()
{
  // Leaves the keep before the farewell, so that the keep no longer lists a member that is already
  // being destroyed.
  FKept.Leave(this);
  FarewellThenEnd(FLifetime, [this] { TCollectionItem::BeforeDestruction(); });
}

// A member that joins a collection has an owner again and leaves the keep. Going to null does not
// touch the keep, as Detach and DetachAll put the member into one themselves right after.
void TKarvonaInventoryCustomItem::SetCollection(TCollection* value)
{
  if (value)
    FKept.Leave(this);
  TCollectionItem::SetCollection(value);
}

// Copies the id, names, enabled state and data. Collection and keep are not copied: they say where
// this member stands, not what it holds.
void TKarvonaInventoryCustomItem::Assign(const TPersistent* source)
{
  const auto* other = AsOrNull<TKarvonaInventoryCustomItem>(source);
  if (!other)
    return TCollectionItem::Assign(source);
  FId = other->FId;
  FName.Assign(&other->FName);
  FEnabled = other->FEnabled;
  FData = other->FData;
}

// Replaces the whole set rather than merging into it; null just empties it.
void TKarvonaInventoryItem::SetParameters(const TKarvonaInventoryParameters* value)
{
  // Set to themselves, they stay as they are (clearing first would empty
  // the source).
  if (value == &FParameters)
    return;
  FParameters.Clear();
  if (value)
    for (const auto& pair : *value)
      FParameters.AddOrSetValue(pair.Key, pair.Value);
}

// A source that is a custom item without parameters still gives its common fields, and the
// parameters here stay as they were.
void TKarvonaInventoryItem::Assign(const TPersistent* source)
{
  TKarvonaInventoryCustomItem::Assign(source);
  if (const auto* other = AsOrNull<TKarvonaInventoryItem>(source))
    SetParameters(&other->FParameters);
}

TKarvonaInventoryIngredient::TKarvonaInventoryIngredient(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity)
  : Template(aTemplate), Quantity(quantity)
{
}

// Does not look for an existing entry, so adding a template twice makes two entries with their own
// quantities. The list owns the entry; its address stays valid while the list grows, until the
// entry is removed or the list is assigned or destroyed.
TKarvonaInventoryIngredient* TKarvonaInventoryCustomIngredientList::Add(TKarvonaInventoryItemTemplate* aTemplate,
                                                                       int32_t quantity)
{
  TGameMonitorLock lock(this);
  FItems.push_back(std::make_unique<TKarvonaInventoryIngredient>(aTemplate, quantity));
  return FItems.back().get();
}

void TKarvonaInventoryCustomIngredientList::RemoveTemplate(const TKarvonaInventoryItemTemplate* aTemplate)
{
  TGameMonitorLock lock(this);
  std::erase_if(FItems, [&](const auto& entry) { return entry->Template == aTemplate; });
}

// Makes new entries instead of sharing them, but the copies name the same templates as the source.
// For a source from another inventory those templates are foreign until RebindReferences replaces
// them.
void TKarvonaInventoryCustomIngredientList::Assign(const TKarvonaInventoryCustomIngredientList& source)
{
  if (&source == this)
    return;
  TGameMonitorLock lock(this);
  FItems.clear();
  for (const auto& entry : source.FItems)
    FItems.push_back(std::make_unique<TKarvonaInventoryIngredient>(entry->Template, entry->Quantity));
}

// Collects one piece of this template. For a pooled template the result may be an existing stack
// grown by one. Null means that the template is in no inventory, that the collect was refused, or
// that a handler freed the new item.
TKarvonaInventoryCollectable* TKarvonaInventoryItemTemplate::Build()
{
  TGameMonitorLock lock(this);
  TKarvonaInventory* inventory = Inventory();
  if (!inventory)
    return nullptr;
  TKarvonaInventoryCollectState state = TKarvonaInventoryCollectState::None;
  TKarvonaInventoryCollectable* item = inventory->Collect(this, state);
  return state == TKarvonaInventoryCollectState::Collected ? item : nullptr;
}

// Looks the id up in this template's own inventory, so it gives null and adds nothing for an
// unknown id or for a template that is in no inventory.
TKarvonaInventoryIngredient* TKarvonaInventoryItemTemplate::AddDependency(const std::string& templateId,
                                                                         int32_t quantity)
{
  TKarvonaInventory* inventory = Inventory();
  TKarvonaInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(templateId) : nullptr;
  return found ? AddDependency(found, quantity) : nullptr;
}

TKarvonaInventoryIngredient* TKarvonaInventoryItemTemplate::AddDependency(TKarvonaInventoryItemTemplate* aTemplate,
                                                                         int32_t quantity)
{
  TGameMonitorLock lock(this);
  return FDependency.Add(aTemplate, quantity);
}

void TKarvonaInventoryItemTemplate::RemoveDependency(const std::string& templateId)
{
  TKarvonaInventory* inventory = Inventory();
  if (TKarvonaInventoryItemTemplate* found = inventory ? inventory->FindItemTemplate(templateId) : nullptr)
    RemoveDependency(found);
}

void TKarvonaInventoryItemTemplate::RemoveDependency(const TKarvonaInventoryItemTemplate* aTemplate)
{
  TGameMonitorLock lock(this);
  FDependency.RemoveTemplate(aTemplate);
}

void TKarvonaInventoryItemTemplate::BeforeDestruction()
{
  // Out of the collection before the farewell: a handler told of it may
  // clear or free the inventory, which must not free this template again.
  if (TKarvonaInventory* inventory = Inventory(); inventory && Collection() == &inventory->ItemTemplates())
  {
    // The inventory was read above because Inventory() gives null once the collection is gone. A
    // template that was already taken out skips this block.
    SetCollection(nullptr);
    inventory->ForgetTemplate(this);
  }
  TKarvonaInventoryItem::BeforeDestruction();
}

// The group, upgrade and downgrade items and dependencies still point at the source's members
// afterwards. ReplaceMembers therefore calls RebindReferences once all copies are made.
void TKarvonaInventoryItemTemplate::Assign(const TPersistent* source)
{
  TKarvonaInventoryItem::Assign(source);
  const auto* other = AsOrNull<TKarvonaInventoryItemTemplate>(source);
  if (!other)
    return;
  FGroup = other->FGroup;
  FMaxQuantity = other->FMaxQuantity;
  FWeight = other->FWeight;
  FMaxWeight = other->FMaxWeight;
  FIsPooled = other->FIsPooled;
  FDependency.Assign(other->FDependency);
  FUpgradeItem = other->FUpgradeItem;
  FDowngradeItem = other->FDowngradeItem;
  FImageIndex = other->FImageIndex;
}

// Looks only at whether the template has an upgrade item and whether that one is enabled; limits
// and dependencies are not consulted.
bool TKarvonaInventoryCollectable::IsUpgradable() const
{
  TGameMonitorLock lock(this);
  const TKarvonaInventoryItemTemplate* own = FTemplate;
  const TKarvonaInventoryItemTemplate* upgrade = own ? own->GetUpgradeItem() : nullptr;
  return upgrade && upgrade->Enabled();
}

bool TKarvonaInventoryCollectable::IsDowngradable() const
{
  TGameMonitorLock lock(this);
  const TKarvonaInventoryItemTemplate* own = FTemplate;
  const TKarvonaInventoryItemTemplate* downgrade = own ? own->GetDowngradeItem() : nullptr;
  return downgrade && downgrade->Enabled();
}

std::string TKarvonaInventoryCollectable::GetCurrentName() const
{
  std::string own = TKarvonaInventoryItem::GetCurrentName();
  if (const TKarvonaInventoryItemTemplate* own_template = FTemplate; own.empty() && own_template)
    return own_template->GetCurrentName();
  return own;
}

void TKarvonaInventoryCollectable::Assign(const TPersistent* source)
{
  TKarvonaInventoryItem::Assign(source);
  if (const auto* other = AsOrNull<TKarvonaInventoryCollectable>(source))
  {
    FTemplate = other->FTemplate;
    FQuantity = other->FQuantity;
    FWeight = other->FWeight;
  }
}

// Counts items, not quantities: a pooled stack of 20 adds one. Items without a template belong to
// no group.
int TKarvonaInventoryGroup::CountCollectables() const
{
  TGameMonitorLock lock(this);
  TKarvonaInventory* inventory = Inventory();
  if (!inventory)
    return 0;
  int count = 0;
  for (TKarvonaInventoryCollectable* item : inventory->CollectedItems().ToArray())
    if (item->Template() && item->Template()->GetGroup() == this)
      ++count;
  return count;
}

void TKarvonaInventoryGroup::Assign(const TPersistent* source)
{
  TKarvonaInventoryCustomItem::Assign(source);
  if (const auto* other = AsOrNull<TKarvonaInventoryGroup>(source))
  {
    FMaxQuantity = other->FMaxQuantity;
    FMaxWeight = other->FMaxWeight;
  }
}

// ---- collections -----------------------------------------------------------

TKarvonaInventoryCustomCollection::TKarvonaInventoryCustomCollection(TKarvonaInventory* inventory,
                                                                     TCollectionItemClass itemClass)
  : TOwnedCollection(nullptr, itemClass), FInventory(inventory)
{
}

// The base class was constructed with a null owner, so the owner has to be answered from the
// inventory held here.
TPersistent* TKarvonaInventoryCustomCollection::GetOwner() const
{
  return Inventory();
}

// Empties the collection without freeing its members: they move to the inventory's FReplaced, so
// pointers to them stay valid while references are rebound. Without an inventory there is no keep,
// and the members are freed instead.
void TKarvonaInventoryCustomCollection::DetachAll()
{
  TKarvonaInventory* inventory = Inventory();
  if (!inventory)
    return Clear();
  TGameMonitorLock lock(inventory);
  while (Count() > 0)
  {
    auto* item = static_cast<TKarvonaInventoryCustomItem*>(Items(Count() - 1));
    item->SetCollection(nullptr);
    inventory->KeepDetached(item);
  }
}

void TKarvonaInventoryCustomCollection::Clear()
{
  const TGameCall call;
  // A member's farewell runs handlers, which may free this collection along with its inventory.
  // The guard is tested before each access, and EndUpdate is called only on a collection that
  // still exists, on the normal path and on the error path alike.
  const TGuarded<TKarvonaInventoryCustomCollection> self(this);
  BeginUpdate();
  try
  {
    // Count is read again on each pass, so members that a handler adds meanwhile are freed too,
    // and ones it frees are not met twice.
    while (self && Count() > 0)
      Items(Count() - 1)->Free();
  }
  catch (...)
  {
    if (self)
      EndUpdate();
    throw;
  }
  if (self)
    EndUpdate();
}

TKarvonaInventoryItemCollection::TKarvonaInventoryItemCollection(TKarvonaInventory* owner)
  : TKarvonaInventoryCustomCollection(owner, TCollectionItemClass::Of<TKarvonaInventoryItemTemplate>())
{
}

TKarvonaInventoryItemTemplate* TKarvonaInventoryItemCollection::Items(int index) const
{
  return static_cast<TKarvonaInventoryItemTemplate*>(TCollection::Items(index));
}

TKarvonaInventoryCollectablesCollection::TKarvonaInventoryCollectablesCollection(TKarvonaInventory* owner)
  : TKarvonaInventoryItemCollection(owner, TCollectionItemClass::Of<TKarvonaInventoryCollectable>())
{
}

TKarvonaInventoryCollectable* TKarvonaInventoryCollectablesCollection::Items(int index) const
{
  return static_cast<TKarvonaInventoryCollectable*>(TCollection::Items(index));
}

// A copy of the pointers, so a caller can loop while items join or leave the collection. It does
// not keep the items alive; code that runs handlers during the loop has to guard them as well.
TKarvonaInventoryCollectables TKarvonaInventoryCollectablesCollection::ToArray() const
{
  TKarvonaInventoryCollectables result;
  result.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i)
    result.push_back(Items(i));
  return result;
}

TKarvonaInventoryGroupCollection::TKarvonaInventoryGroupCollection(TKarvonaInventory* owner)
  : TKarvonaInventoryCustomCollection(owner, TCollectionItemClass::Of<TKarvonaInventoryGroup>())
{
}

TKarvonaInventoryGroup* TKarvonaInventoryGroupCollection::Items(int index) const
{
  return static_cast<TKarvonaInventoryGroup*>(TCollection::Items(index));
}

TKarvonaInventoryManufacturerCollection::TKarvonaInventoryManufacturerCollection(TKarvonaInventory* owner)
  : TKarvonaInventoryCustomCollection(owner, TCollectionItemClass::Of<TKarvonaInventoryManufacturer>())
{
}

TKarvonaInventoryManufacturer* TKarvonaInventoryManufacturerCollection::Items(int index) const
{
  return static_cast<TKarvonaInventoryManufacturer*>(TCollection::Items(index));
}

// ---- the inventory ---------------------------------------------------------

TKarvonaInventory::TKarvonaInventory(TComponent* owner) : TComponent(owner)
{
  // The five collections exist from here on, so the other methods use them without testing for
  // null.
  FGroups.reset(new TKarvonaInventoryGroupCollection(this));
  FItemTemplates.reset(new TKarvonaInventoryItemCollection(this));
  FManufacturers.reset(new TKarvonaInventoryManufacturerCollection(this));
  FCollectedItems.reset(new TKarvonaInventoryCollectablesCollection(this));
  FVisualItems.reset(new TKarvonaInventoryVisualItemCollection(this));
}

// An inventory that ends without a free (held by value outside a TScoped)
// does not pass through BeforeDestruction, and the collections would then go
// in member order while the groups and templates they free still tell the
// others.
TKarvonaInventory::~TKarvonaInventory()
{
  // After a normal free BeforeDestruction has already emptied everything, and this second pass
  // finds nothing left to do.
  ReleaseMembers();
}

void TKarvonaInventory::BeforeDestruction()
{
  // Runs ahead of the base class so that handlers told of the members' end still meet a working
  // inventory.
  ReleaseMembers();
  TComponent::BeforeDestruction();
}

// The first call sets FFreeAsked and calls Free again inside a game call. The nested call takes
// the flag back and returns false, which lets that Free go ahead. Once FReleasing is set, further
// frees are answered with true and change nothing.
bool TKarvonaInventory::DeferFree()
{
  if (FReleasing || TComponent::DeferFree())
    return true;
  // The Free below: TObject's carries it out (the farewell now; inside a
  // call out the destructor and the memory wait for a safe point).
  if (std::exchange(FFreeAsked, false))
    return false;
  FFreeAsked = true;
  // Inside a call of its own: a farewell's handler that raises leaves the
  // inventory freed whole (the call under way raises the error, or it is
  // logged: a free raises nothing).
  const TGameCall game("freeing an inventory");
  Free();
  return true;
}

void TKarvonaInventory::ReleaseMembers()
{
  TGameMonitorLock lock(this);
  // Set before any member goes: a handler that frees the inventory during its release is then
  // turned away by DeferFree.
  FReleasing = true;
  // A farewell's handler may add members meanwhile: they go too. Kept
  // manufacturers may still run processes that name this inventory. What
  // was dropped or removed is the game's, and stays.
  while (FManufacturers->Count() + FCollectedItems->Count() + FItemTemplates->Count() + FGroups->Count() +
           FVisualItems->Count() >
         0 ||
         !FReplaced.Empty())
  {
    // The result is not needed here, since FReleasing keeps a handler's free from ending the
    // inventory during the loop. Visual items and replaced members are outside FreeMembers and are
    // freed separately.
    static_cast<void>(FreeMembers());
    FVisualItems->Clear();
    FReplaced.FreeAll();
  }
  FDetached.LetGo();
}

// Frees users before what they name: manufacturers and collected items refer to templates, and
// templates refer to groups. A template freed later then finds few members left to tell. Returns
// false as soon as a handler has ended the inventory, when the remaining collections may no longer
// be touched.
bool TKarvonaInventory::FreeMembers()
{
  const TGuarded<TKarvonaInventory> self(this);
  for (TKarvonaInventoryCustomCollection* members :
       {static_cast<TKarvonaInventoryCustomCollection*>(FManufacturers.get()),
        static_cast<TKarvonaInventoryCustomCollection*>(FCollectedItems.get()),
        static_cast<TKarvonaInventoryCustomCollection*>(FItemTemplates.get()),
        static_cast<TKarvonaInventoryCustomCollection*>(FGroups.get())})
  {
    members->Clear();
    if (!self)
      return false;
  }
  return true;
}

void TKarvonaInventory::Clear()
{
  // Declared before the lock, so it ends after the lock is released.
  const TGameCall call;
  TGameMonitorLock lock(this);
  // Visual items are cleared only if the inventory outlived the handlers run by the other members.
  // The two keeps are not touched here.
  if (FreeMembers())
    ClearVisualItems();
}

void TKarvonaInventory::SetItemTemplates(const TKarvonaInventoryItemCollection& value)
{
  ReplaceMembers(*FItemTemplates, value);
}

void TKarvonaInventory::SetGroups(const TKarvonaInventoryGroupCollection& value)
{
  ReplaceMembers(*FGroups, value);
}

void TKarvonaInventory::SetManufacturers(const TKarvonaInventoryManufacturerCollection& value)
{
  ReplaceMembers(*FManufacturers, value);
}

void TKarvonaInventory::SetCollectedItems(const TKarvonaInventoryCollectablesCollection& value)
{
  ReplaceMembers(*FCollectedItems, value);
}

void TKarvonaInventory::SetVisualItems(const TKarvonaInventoryVisualItemCollection& value)
{
  TGameMonitorLock lock(this);
  SetImageListsModified();
  FVisualItems->Assign(&value);
}

// Shared by the setters of the four member collections. The old members are set aside, the new
// ones are made as copies, and the references are mended last, when every id can be found.
void TKarvonaInventory::ReplaceMembers(TKarvonaInventoryCustomCollection& target,
                                       const TKarvonaInventoryCustomCollection& source)
{
  TGameMonitorLock lock(this);
  // Without this test DetachAll would empty the source before it is copied.
  if (&target == &source)
    return;
  target.DetachAll();
  for (int i = 0; i < source.Count(); ++i)
    target.Add()->Assign(source.Items(i));
  RebindReferences();
}

// Points every reference at a member of this inventory. One that already stands in the right
// collection is kept; any other is looked up by its id. If the template "ore" was replaced by a
// copy with the id "ore", collected items move from the old object to the new one, and if no "ore"
// is left they get null. The id is read from the old member, so that member must still be alive:
// this is why DetachAll keeps members instead of freeing them.
void TKarvonaInventory::RebindReferences()
{
  auto group = [this](TKarvonaInventoryGroup* g) {
    return !g || g->Collection() == FGroups.get() ? g : FindGroup(g->Id());
  };
  auto itemTemplate = [this](TKarvonaInventoryItemTemplate* t) {
    return !t || t->Collection() == FItemTemplates.get() ? t : FindItemTemplate(t->Id());
  };
  // An entry whose template has no counterpart stays in the list with its quantity and a null
  // template.
  auto entries = [&](const TKarvonaInventoryCustomIngredientList& list) {
    for (const auto& entry : list)
      entry->Template = itemTemplate(entry->Template);
  };
  for (int i = 0; i < FItemTemplates->Count(); ++i)
  {
    TKarvonaInventoryItemTemplate* t = FItemTemplates->Items(i);
    t->SetGroup(group(t->GetGroup()));
    t->SetUpgradeItem(itemTemplate(t->GetUpgradeItem()));
    t->SetDowngradeItem(itemTemplate(t->GetDowngradeItem()));
    entries(t->Dependency());
  }
  for (int i = 0; i < FManufacturers->Count(); ++i)
  {
    TKarvonaInventoryManufacturer* m = FManufacturers->Items(i);
    entries(m->Ingredients());
    entries(m->Dependency());
    entries(m->ResultItems());
  }
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    FCollectedItems->Items(i)->SetTemplate(itemTemplate(FCollectedItems->Items(i)->Template()));
}

// Takes a member out without freeing it, so pointers the game holds stay valid. The collection
// goes first and the keep second; from then on Inventory() gives null for the member.
// ReleaseMembers only lets go of these members and leaves them to the game.
void TKarvonaInventory::Detach(TKarvonaInventoryCustomItem* item)
{
  item->SetCollection(nullptr);
  FDetached.Keep(item);
}

// For members displaced by a setter. Unlike those in FDetached, they are freed when the inventory
// releases its members.
void TKarvonaInventory::KeepDetached(TKarvonaInventoryCustomItem* item)
{
  FReplaced.Keep(item);
}

// Returns whether the inventory outlived the handlers. After false a caller must return without
// touching any field.
bool TKarvonaInventory::NotifyItem(TKarvonaInventoryCollectable* item, TInventoryNotification action)
{
  return FireGameEvent({this}, OnItemNotify, this, item, action).Survived();
}

// The id is not checked for duplicates. The lookups by id return the first match in collection
// order, so a second member with the same id is reached only by pointer or position.
TKarvonaInventoryGroup* TKarvonaInventory::AddGroup(const std::string& id)
{
  TGameMonitorLock lock(this);
  auto* group = static_cast<TKarvonaInventoryGroup*>(FGroups->Add());
  group->SetId(id);
  return group;
}

TKarvonaInventoryGroup* TKarvonaInventory::FindGroup(const std::string& id) const
{
  TGameMonitorLock lock(this);
  for (int i = 0; i < FGroups->Count(); ++i)
    if (FGroups->Items(i)->Id() == id)
      return FGroups->Items(i);
  return nullptr;
}

void TKarvonaInventory::RemoveGroup(const std::string& id)
{
  if (TKarvonaInventoryGroup* group = FindGroup(id))
    RemoveGroup(group);
}

void TKarvonaInventory::RemoveGroup(TKarvonaInventoryGroup* group)
{
  TGameMonitorLock lock(this);
  // Null, a group of another inventory and one already removed are ignored, so removing twice does
  // no harm.
  if (!group || group->Collection() != FGroups.get())
    return;
  // The templates stay in the inventory without a group, and the group's limit and enabled state
  // no longer count for them.
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (TKarvonaInventoryItemTemplate* t = FItemTemplates->Items(i); t->GetGroup() == group)
      t->SetGroup(nullptr);
  Detach(group);
}

TKarvonaInventoryItemTemplate* TKarvonaInventory::AddItemTemplate(const std::string& id)
{
  TGameMonitorLock lock(this);
  auto* item = static_cast<TKarvonaInventoryItemTemplate*>(FItemTemplates->Add());
  item->SetId(id);
  return item;
}

TKarvonaInventoryItemTemplate* TKarvonaInventory::FindItemTemplate(const std::string& id) const
{
  TGameMonitorLock lock(this);
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (FItemTemplates->Items(i)->Id() == id)
      return FItemTemplates->Items(i);
  return nullptr;
}

void TKarvonaInventory::RemoveItemTemplate(const std::string& id)
{
  if (TKarvonaInventoryItemTemplate* found = FindItemTemplate(id))
    RemoveItemTemplate(found);
}

void TKarvonaInventory::RemoveItemTemplate(TKarvonaInventoryItemTemplate* aTemplate)
{
  const TGameCall call;
  TGameMonitorLock lock(this);
  if (!aTemplate || aTemplate->Collection() != FItemTemplates.get())
    return;
  // The drop reports reach handlers, which may free the template or the
  // inventory, or remove the template themselves.
  const TGuarded<TKarvonaInventoryItemTemplate> removed(aTemplate);
  // The order of the tests matters: the first says whether the inventory still exists, and only
  // then may FItemTemplates be read. The other two cover a template that a handler freed or
  // removed while its items were being dropped.
  if (DropTemplateReferences(aTemplate) && removed && removed->Collection() == FItemTemplates.get())
    Detach(aTemplate);
}

bool TKarvonaInventory::DropTemplateReferences(const TKarvonaInventoryItemTemplate* aTemplate)
{
  // The items are dropped and reported while they still name the template, so handlers can see
  // what they were made from. The other members lose their references afterwards.
  if (!DropItemsOf(aTemplate, true))
    return false;
  // A removed template must not stay reachable through another member.
  UnrefMembers(aTemplate, false);
  return true;
}

// With keptToo, members in the two keeps are cleared as well. That is needed when the template is
// being freed, as they would otherwise point at a dead object; a template that is only removed
// lives on, and kept members may go on naming it.
void TKarvonaInventory::UnrefMembers(const TKarvonaInventoryItemTemplate* aTemplate, bool keptToo)
{
  // The members are gathered before anything is changed and guarded afterwards, so one that is
  // freed along the way is skipped and changes to the collections do not disturb the loop.
  std::vector<TKarvonaInventoryCustomItem*> members;
  for (TKarvonaInventoryCustomCollection* list :
       {static_cast<TKarvonaInventoryCustomCollection*>(FManufacturers.get()),
        static_cast<TKarvonaInventoryCustomCollection*>(FItemTemplates.get()),
        static_cast<TKarvonaInventoryCustomCollection*>(FCollectedItems.get())})
    for (int i = 0; i < list->Count(); ++i)
      members.push_back(static_cast<TKarvonaInventoryCustomItem*>(list->Items(i)));
  if (keptToo)
    for (const TKeptMembers<TKarvonaInventoryCustomItem>* kept : {&FReplaced, &FDetached})
      for (TKarvonaInventoryCustomItem* member : kept->Members())
        members.push_back(member);
  // The removals are virtual: a game's override may free members.
  for (const TGuarded<TKarvonaInventoryCustomItem>& member : GuardEach(members))
    if (member)
      UnrefTemplate(member, aTemplate);
}

// Nothing names the template before its items are reported: a handler is
// never handed the template being freed.
void TKarvonaInventory::ForgetTemplate(const TKarvonaInventoryItemTemplate* aTemplate)
{
  TGameMonitorLock lock(this);
  // Has to come before UnrefMembers, which sets the items' template to null; a search by template
  // would find nothing after that.
  const std::vector<TGuarded<TKarvonaInventoryCollectable>> items = GuardEach(FindCollectedItems(aTemplate));
  UnrefMembers(aTemplate, true);
  static_cast<void>(DropEach(items));
}

TKarvonaInventoryManufacturer* TKarvonaInventory::AddManufacturer(const std::string& id)
{
  TGameMonitorLock lock(this);
  auto* manufacturer = static_cast<TKarvonaInventoryManufacturer*>(FManufacturers->Add());
  manufacturer->SetId(id);
  return manufacturer;
}

TKarvonaInventoryManufacturer* TKarvonaInventory::FindManufacturer(const std::string& id) const
{
  TGameMonitorLock lock(this);
  for (int i = 0; i < FManufacturers->Count(); ++i)
    if (FManufacturers->Items(i)->Id() == id)
      return FManufacturers->Items(i);
  return nullptr;
}

void TKarvonaInventory::RemoveManufacturer(const std::string& id)
{
  if (TKarvonaInventoryManufacturer* found = FindManufacturer(id))
    RemoveManufacturer(found);
}

void TKarvonaInventory::RemoveManufacturer(TKarvonaInventoryManufacturer* manufacturer)
{
  TGameMonitorLock lock(this);
  if (manufacturer && manufacturer->Collection() == FManufacturers.get())
    Detach(manufacturer);
}

// Compares the item's own id. Collect copies it from the template, but an id changed later is
// matched as changed; the overload below compares the template itself.
TKarvonaInventoryCollectables TKarvonaInventory::FindCollectedItems(const std::string& id) const
{
  TGameMonitorLock lock(this);
  TKarvonaInventoryCollectables result;
  for (TKarvonaInventoryCollectable* item : FCollectedItems->ToArray())
    if (item->Id() == id)
      result.push_back(item);
  return result;
}

TKarvonaInventoryCollectables TKarvonaInventory::FindCollectedItems(
  const TKarvonaInventoryItemTemplate* aTemplate) const
{
  TGameMonitorLock lock(this);
  TKarvonaInventoryCollectables result;
  for (TKarvonaInventoryCollectable* item : FCollectedItems->ToArray())
    if (item->Template() == aTemplate)
      result.push_back(item);
  return result;
}

TKarvonaInventoryCollectable* TKarvonaInventory::FindFirstCollectedItem(const std::string& id) const
{
  const TKarvonaInventoryCollectables found = FindCollectedItems(id);
  return found.empty() ? nullptr : found.front();
}

TKarvonaInventoryCollectable* TKarvonaInventory::FindFirstCollectedItem(
  const TKarvonaInventoryItemTemplate* aTemplate) const
{
  const TKarvonaInventoryCollectables found = FindCollectedItems(aTemplate);
  return found.empty() ? nullptr : found.front();
}

TKarvonaInventoryCollectState TKarvonaInventory::IsCollectable(const std::string& templateId, int32_t count) const
{
  return IsCollectable(FindItemTemplate(templateId), count);
}

// Answers without changing anything, and the first reason found wins: no template, template or
// group disabled, too many held, a dependency missing.
TKarvonaInventoryCollectState TKarvonaInventory::IsCollectable(const TKarvonaInventoryItemTemplate* aTemplate,
                                                               int32_t count) const
{
  TGameMonitorLock lock(this);
  if (!aTemplate)
    return TKarvonaInventoryCollectState::NotFound;
  TKarvonaInventoryGroup* group = aTemplate->GetGroup();
  if (!aTemplate->Enabled() || (group && !group->Enabled()))
    return TKarvonaInventoryCollectState::Disabled;
  // A group maximum of 0 leaves the template's maximum alone to decide. Otherwise the smaller one
  // counts: 5 for the group and 8 for the template give 5.
  const int32_t limit = group && group->MaxQuantity() != 0 ? std::min(group->MaxQuantity(), aTemplate->MaxQuantity())
                                                          : aTemplate->MaxQuantity();
  int64_t held = 0;
  if (aTemplate->IsPooled())
  {
    // Collect adds to the first stack only, so that stack alone is measured. With 2147483600 held,
    // 100 more would pass 2147483647 and is refused; the sum is made in 64 bits to allow the test.
    if (TKarvonaInventoryCollectable* first = FindFirstCollectedItem(aTemplate))
      held = first->Quantity();
    // A stack holds an Integer: one that would leave its range is refused.
    if (!FitsQuantity(held + count))
      return TKarvonaInventoryCollectState::QuantityExceeded;
  }
  else
    for (TKarvonaInventoryCollectable* item : FindCollectedItems(aTemplate))
      held += item->Quantity();
  // A limit of 0 or less sets no limit.
  if (limit > 0 && held >= limit)
    return TKarvonaInventoryCollectState::QuantityExceeded;
  // A dependency has to be held and is not used up. Its stacks are added together, so a need of 3
  // is met by one stack of 2 and another of 1.
  for (const auto& dependency : aTemplate->Dependency())
  {
    int64_t total = 0;
    for (TKarvonaInventoryCollectable* item : FindCollectedItems(dependency->Template))
      total += item->Quantity();
    if (total < dependency->Quantity)
      return TKarvonaInventoryCollectState::Missing;
  }
  return TKarvonaInventoryCollectState::Allowed;
}

// The state is discarded, so the caller cannot tell why null came back. An unknown id arrives as a
// null template and is refused as NotFound.
TKarvonaInventoryCollectable* TKarvonaInventory::Collect(const std::string& templateId)
{
  TKarvonaInventoryCollectState state;
  return Collect(FindItemTemplate(templateId), state);
}

TKarvonaInventoryCollectable* TKarvonaInventory::Collect(TKarvonaInventoryItemTemplate* aTemplate,
                                                        TKarvonaInventoryCollectState& state)
{
  return Collect(aTemplate, 1, state);
}

// Only a new item is reported through NotifyItem; adding to an existing stack is not. The stack's
// range was already checked by IsCollectable under the same lock, so the addition below stays
// within int32_t.
TKarvonaInventoryCollectable* TKarvonaInventory::Collect(TKarvonaInventoryItemTemplate* aTemplate, int32_t count,
                                                        TKarvonaInventoryCollectState& state)
{
  TGameMonitorLock lock(this);
  state = IsCollectable(aTemplate, count);
  if (state != TKarvonaInventoryCollectState::Allowed)
    return nullptr;
  TKarvonaInventoryCollectable* item = nullptr;
  if (aTemplate->IsPooled())
    item = FindFirstCollectedItem(aTemplate);
  if (item)
    item->SetQuantity(item->Quantity() + count);
  else
  {
    item = static_cast<TKarvonaInventoryCollectable*>(FCollectedItems->Add());
    item->SetTemplate(aTemplate);
    item->SetId(aTemplate->Id());
    item->SetQuantity(count);
    item->SetWeight(aTemplate->Weight());
    state = TKarvonaInventoryCollectState::Collected;
    // A handler may free the new item, or the inventory with it.
    const TGuarded<TKarvonaInventoryCollectable> added(item);
    // Sent after the item's fields and the state are set, so a handler sees a finished item. If
    // the handler frees it, the caller gets null with the state Collected.
    static_cast<void>(NotifyItem(item, TInventoryNotification::cnAdded));
    return added;
  }
  state = TKarvonaInventoryCollectState::Collected;
  return item;
}

void TKarvonaInventory::DropCollectedItem(const std::string& templateId, bool dropAll)
{
  if (TKarvonaInventoryItemTemplate* found = FindItemTemplate(templateId))
    DropCollectedItem(found, dropAll);
}

// A count of -1 drops the item whole, and other counts below 1 are ignored. An item that is not
// pooled goes whole whatever the count.
void TKarvonaInventory::DropCollectedItem(TKarvonaInventoryCollectable* item, int32_t count)
{
  const TGameCall call;
  TGameMonitorLock lock(this);
  if (!item || item->Collection() != FCollectedItems.get() || (count < 1 && count != -1))
    return;
  if (item->IsPooled() && count != -1)
  {
    // What is left below the Integer range is nothing left.
    const int64_t left = int64_t{item->Quantity()} - count;
    // With 5 held, dropping 2 leaves 3 and reports cnExtracted. Dropping 5 leaves 0 and falls
    // through to DropWhole, whose cnRemoved handler then sees the quantity already lowered. The
    // difference is made in 64 bits and held at the int32_t minimum, so it cannot wrap round to a
    // positive number.
    item->SetQuantity(static_cast<int32_t>(std::max<int64_t>(left, std::numeric_limits<int32_t>::min())));
    if (item->Quantity() > 0)
    {
      static_cast<void>(NotifyItem(item, TInventoryNotification::cnExtracted));
      return;
    }
  }
  static_cast<void>(DropWhole(item));
}

void TKarvonaInventory::DropCollectedItem(const TKarvonaInventoryItemTemplate* aTemplate, bool dropAll)
{
  const TGameCall call;
  static_cast<void>(DropItemsOf(aTemplate, dropAll));
}

// Without dropAll only the first match goes, with its whole quantity. The items are guarded
// because the report for one may free the others.
bool TKarvonaInventory::DropItemsOf(const TKarvonaInventoryItemTemplate* aTemplate, bool dropAll)
{
  TGameMonitorLock lock(this);
  TKarvonaInventoryCollectables items = FindCollectedItems(aTemplate);
  if (!dropAll && items.size() > 1)
    items.resize(1);
  return DropEach(GuardEach(items));
}

// Returns false once a report ended the inventory. Stopping there matters, because the next test
// would read FCollectedItems.
bool TKarvonaInventory::DropEach(const std::vector<TGuarded<TKarvonaInventoryCollectable>>& items)
{
  // An item a handler freed or dropped meanwhile is passed over.
  for (const TGuarded<TKarvonaInventoryCollectable>& item : items)
    if (item && item->Collection() == FCollectedItems.get() && !DropWhole(item))
      return false;
  return true;
}

// Out of the collected items before the report: a handler that drops the
// item again finds it dropped, and one may take it elsewhere (it then
// leaves the keep) or free it.
bool TKarvonaInventory::DropWhole(TKarvonaInventoryCollectable* item)
{
  Detach(item);
  return NotifyItem(item, TInventoryNotification::cnRemoved);
}

// With several suitable manufacturers, the first in collection order wins.
TKarvonaInventoryManufacturer* TKarvonaInventory::GetSuitableManufacturer(
  const TKarvonaInventoryCollectables& items) const
{
  const std::vector<TKarvonaInventoryManufacturer*> all = GetSuitableManufacturers(items);
  return all.empty() ? nullptr : all.front();
}

std::vector<TKarvonaInventoryManufacturer*> TKarvonaInventory::GetSuitableManufacturers(
  const TKarvonaInventoryCollectables& items) const
{
  TGameMonitorLock lock(this);
  std::vector<TKarvonaInventoryManufacturer*> result;
  for (int i = 0; i < FManufacturers->Count(); ++i)
    if (TKarvonaInventoryManufacturer* m = FManufacturers->Items(i); m->Enabled() && m->Verify(items))
      result.push_back(m);
  return result;
}

// Tests neither Enabled nor Verify and leaves that to its caller. Manufacture by items has them
// checked through GetSuitableManufacturer, and the overload that takes a manufacturer checks them
// itself.
TKarvonaInventoryManufacturingProcess* TKarvonaInventory::StartManufacturing(
  TKarvonaInventoryManufacturer* manufacturer, const TKarvonaInventoryCollectables& items)
{
  return manufacturer && !items.empty() ? manufacturer->Start(items) : nullptr;
}

TKarvonaInventoryManufacturingProcess* TKarvonaInventory::Manufacture(const TKarvonaInventoryCollectables& items)
{
  TKarvonaInventoryManufacturer* manufacturer = GetSuitableManufacturer(items);
  return manufacturer ? StartManufacturing(manufacturer, items) : nullptr;
}

TKarvonaInventoryManufacturingProcess* TKarvonaInventory::Manufacture(TKarvonaInventoryManufacturer* manufacturer,
                                                                      const TKarvonaInventoryCollectables& items)
{
  if (!manufacturer || items.empty() || !manufacturer->Enabled() || !manufacturer->Verify(items))
    return nullptr;
  return manufacturer->Start(items);
}

TKarvonaInventoryManufacturingProcess* TKarvonaInventory::Upgrade(TKarvonaInventoryCollectable* item)
{
  return StartConversion(item, true);
}

TKarvonaInventoryManufacturingProcess* TKarvonaInventory::Downgrade(TKarvonaInventoryCollectable* item)
{
  return StartConversion(item, false);
}

TKarvonaInventoryManufacturingProcess* TKarvonaInventory::StartConversion(TKarvonaInventoryCollectable* item,
                                                                          bool upgrade)
{
  // A true answer also means that the item has a template and that this template names a target,
  // which the code below uses without testing again.
  if (!item || !(upgrade ? item->IsUpgradable() : item->IsDowngradable()))
    return nullptr;
  TKarvonaInventoryManufacturer* manufacturer = nullptr;
  {
    // The search and the adding share one lock, so two threads cannot both add a manufacturer for
    // the same template. The lock taken here is released before Start.
    TGameMonitorLock lock(this);
    TKarvonaInventoryItemTemplate* source = item->Template();
    // A template with the id "sword" gets "sword-Upgrade" and "sword-Downgrade". A manufacturer
    // already found under that id is used as it is, without setting its kind, ingredients or
    // result again.
    const std::string id = source->Id() + (upgrade ? "-Upgrade" : "-Downgrade");
    manufacturer = FindManufacturer(id);
    if (!manufacturer)
    {
      manufacturer = AddManufacturer(id);
      manufacturer->SetKind(upgrade ? TManufacturingProcessKind::Upgrading : TManufacturingProcessKind::Downgrading);
      // One piece of the source template goes in and one piece of its target comes out.
      manufacturer->AddIngredient(source, 1);
      manufacturer->AddResultItem(upgrade ? source->GetUpgradeItem() : source->GetDowngradeItem(), 1);
    }
  }
  return manufacturer->Start({item});
}
