// Manufacturers and their processes: verification against an offer,
// consumption of ingredients, the 100 ms countdown and production.
#include "lib/utils/game/Karvona.Utils.GameCalls.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include "platform/fmx/Timer.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr unsigned kManufacturingTick = 100;

using TTotals = TDictionary<std::string, int64_t>;

void AddTo(TTotals& totals, const std::string& id, int64_t quantity)
{
  int64_t current = 0;
  totals.TryGetValue(id, current);
  totals.AddOrSetValue(id, current + quantity);
}

// Template id to summed ingredient quantity; entries without template skipped.
TTotals GetIngredientTotals(const TKarvonaInventoryIngredientList& ingredients)
{
  TTotals totals;
  for (const auto& entry : ingredients)
    if (entry->Template)
      AddTo(totals, entry->Template->Id(), entry->Quantity);
  return totals;
}

// Template id to summed quantity of the offered items; items without
// template offer nothing.
TTotals GetItemTotals(const TKarvonaInventoryCollectables& items)
{
  TTotals totals;
  for (const TKarvonaInventoryCollectable* item : items)
    if (item && item->Template())
      AddTo(totals, item->Template()->Id(), item->Quantity());
  return totals;
}

// Whether a sum of quantities fits the Integer an item keeps.
bool FitsQuantity(int64_t quantity)
{
  return quantity >= std::numeric_limits<int32_t>::min() && quantity <= std::numeric_limits<int32_t>::max();
}

std::string Describe(const TKarvonaInventoryCustomIngredientList& list)
{
  std::string text;
  for (const auto& entry : list)
  {
    if (!text.empty())
      text += " + ";
    text += (entry->Template ? entry->Template->Id() : std::string()) + "(" + std::to_string(entry->Quantity) + ")";
  }
  return text;
}
} // namespace

// ---- processes -------------------------------------------------------------

// Held by each call of a process that may reach a handler. A handler may
// abort or remove the process; removed inside a call, it stays until the
// outermost call returns, so the calls never go on with a freed process.
struct TKarvonaInventoryManufacturingProcess::TCall
{
  explicit TCall(TKarvonaInventoryManufacturingProcess& process) : Process(process) { ++Process.FCalls; }
  ~TCall()
  {
    if (--Process.FCalls > 0)
      return;
    const std::unique_ptr<TKarvonaInventoryManufacturingProcess> removed = std::move(Process.FRemoved);
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;

  TKarvonaInventoryManufacturingProcess& Process;
};

TKarvonaInventoryManufacturingProcess::TKarvonaInventoryManufacturingProcess(
  TKarvonaInventoryManufacturer* manufacturer, TManufacturingProcessKind kind)
  : FManufacturer(manufacturer), FKind(kind)
{
  FCollectables.reset(new TKarvonaInventoryCollectablesCollection(manufacturer->Inventory()));
}

TKarvonaInventoryManufacturingProcess::~TKarvonaInventoryManufacturingProcess()
{
  TKarvonaInventoryManufacturingProcess::BeforeDestruction();
}

void TKarvonaInventoryManufacturingProcess::BeforeDestruction()
{
  // A completed run has nothing left to abort, nor has an aborted one.
  if (!FCompleted && !FAborted)
    try
    {
      Abort(false);
    }
    catch (...)
    {
      HoldOrLogRaised("reporting an ended manufacturing process");
    }
  ReleaseTimer();
  FLifetime.End();
}

int32_t TKarvonaInventoryManufacturingProcess::Progress() const
{
  const TKarvonaInventoryManufacturer* manufacturer = FManufacturer;
  return FManufacturingProgress > 0 && manufacturer ? manufacturer->TimeNeeded() - FManufacturingProgress : 0;
}

// The handler may free the manufacturer (FManufacturer then reads nil) or
// end the run; the process itself stays until its outermost call returns.
void TKarvonaInventoryManufacturingProcess::Notify(TManufacturingNotificationType type)
{
  if (TKarvonaInventoryManufacturer* manufacturer = FManufacturer)
    static_cast<void>(FireGameEvent({manufacturer}, manufacturer->OnNotify, manufacturer, this, type));
}

void TKarvonaInventoryManufacturingProcess::ReleaseTimer()
{
  if (!FManufacturingTimer)
    return;
  FManufacturingTimer->SetOnTimer(nullptr);
  FManufacturingTimer->SetEnabled(false);
  FManufacturingTimer.Reset();
}

void TKarvonaInventoryManufacturingProcess::Start(const TKarvonaInventoryCollectables& items)
{
  StartOffer(GuardEach(items));
}

void TKarvonaInventoryManufacturingProcess::StartOffer(const TOffer& offer)
{
  const TGameCall game;
  const TCall call(*this);
  TGameMonitorLock lock(this);
  const TKarvonaInventoryManufacturer* manufacturer = FManufacturer;
  // A handler of the add may have ended the run already.
  if (!manufacturer || FAborted || FCompleted)
    return;
  if (manufacturer->TimeNeeded() > 0)
  {
    if (FManufacturingTimer && FManufacturingTimer->Enabled())
      return;
    FManufacturingProgress = manufacturer->TimeNeeded();
    if (!FManufacturingTimer)
    {
      FManufacturingTimer.Reset(new TTimer(nullptr));
      FManufacturingTimer->SetEnabled(false);
      FManufacturingTimer->SetInterval(kManufacturingTick);
      FManufacturingTimer->SetOnTimer([this](TObject*) { DoManufacturingTimer(); });
    }
    // The item reports may reach handlers that end the run (an abort, or
    // freeing the manufacturer), which releases the timer.
    ConsumeItems(offer);
    if (!FManufacturingTimer)
      return;
    FManufacturingTimer->SetEnabled(true);
    Notify(mntStarted);
  }
  else
  {
    ConsumeItems(offer);
    if (!FAborted && !FCompleted)
      Complete();
  }
}

// Each item report reaches a handler, which may free offered items, the
// manufacturer or the inventory, or end the run: consumption stops with the
// run, and an item a handler freed or took elsewhere is not taken again.
void TKarvonaInventoryManufacturingProcess::ConsumeItems(const TOffer& offer)
{
  TGameMonitorLock lock(this);
  TTotals needed = GetIngredientTotals(FManufacturer->Ingredients());
  for (const TGuarded<TKarvonaInventoryCollectable>& item : offer)
  {
    const TKarvonaInventoryManufacturer* manufacturer = FManufacturer;
    if (!manufacturer || FAborted || FCompleted)
      return;
    const TKarvonaInventoryItemTemplate* itemTemplate = item ? item->Template() : nullptr;
    if (!itemTemplate)
      continue;
    int64_t* still = nullptr;
    for (auto& pair : needed)
      if (pair.Key == itemTemplate->Id())
        still = &pair.Value;
    if (!still || *still <= 0)
      continue;
    TKarvonaInventory* inventory = manufacturer->Inventory();
    // Stacks and single items alike give up their quantity.
    const int64_t quantity = item->Quantity();
    if (*still < quantity)
    {
      item->SetQuantity(static_cast<int32_t>(quantity - *still));
      *still = 0;
      if (inventory)
        static_cast<void>(inventory->NotifyItem(item, TInventoryNotification::cnExtracted));
      continue;
    }
    *still -= quantity;
    // A handler that freed the inventory freed the manufacturer with it: the
    // next round ends.
    const TCollection* from = item->Collection();
    if (inventory)
      static_cast<void>(inventory->NotifyItem(item, TInventoryNotification::cnRemoved));
    if (item && item->Collection() == from)
      item->SetCollection(FCollectables.get());
  }
}

void TKarvonaInventoryManufacturingProcess::DoManufacturingTimer()
{
  const TGameCall game;
  const TCall call(*this);
  bool completed = false;
  {
    TGameMonitorLock lock(this);
    if (FIsInTimer)
      return;
    FIsInTimer = true;
    if (FManufacturingProgress > 0)
      Notify(mntProcessing);
    else
    {
      completed = true;
      Complete();
    }
    FManufacturingProgress -= static_cast<int32_t>(kManufacturingTick);
    FIsInTimer = false;
  }
  if (TKarvonaInventoryManufacturer* manufacturer = FManufacturer; completed && manufacturer)
    manufacturer->RemoveProcess(this);
}

void TKarvonaInventoryManufacturingProcess::Pause()
{
  const TGameCall game;
  const TCall call(*this);
  TGameMonitorLock lock(this);
  if (FManufacturingTimer)
    FManufacturingTimer->SetEnabled(!FManufacturingTimer->Enabled());
  Notify(mntPaused);
}

void TKarvonaInventoryManufacturingProcess::Abort(bool destroyOnFinish)
{
  const TGameCall game;
  const TCall call(*this);
  {
    TGameMonitorLock lock(this);
    ReleaseTimer();
    FManufacturingProgress = 0;
    FAborted = true;
    Notify(mntAborted);
  }
  if (TKarvonaInventoryManufacturer* manufacturer = FManufacturer; destroyOnFinish && manufacturer)
    manufacturer->RemoveProcess(this);
}

void TKarvonaInventoryManufacturingProcess::Complete()
{
  const TGameCall game;
  const TCall call(*this);
  TGameMonitorLock lock(this);
  ReleaseTimer();
  FManufacturingProgress = 0;
  FCompleted = true;
  TKarvonaInventoryManufacturer* manufacturer = FManufacturer;
  if (!manufacturer)
    return;
  const std::vector<TGuarded<TKarvonaInventoryCollectable>> items = GuardEach(manufacturer->Produce());
  Notify(mntCompleted);
  // A handler may free products (clearing the inventory frees them all,
  // and the manufacturer with them): none is handed on once freed.
  for (const TGuarded<TKarvonaInventoryCollectable>& item : items)
    if (TKarvonaInventoryManufacturer* teller = FManufacturer; teller && item)
      static_cast<void>(FireGameEvent({teller}, teller->OnProduced, teller, this, item.Get()));
}

// ---- manufacturers ---------------------------------------------------------

TKarvonaInventoryManufacturer::~TKarvonaInventoryManufacturer()
{
  DestroyProcesses();
}

void TKarvonaInventoryManufacturer::BeforeDestruction()
{
  // Out of the collection before the runs report their end: a handler told
  // of it may clear or free the inventory, which must not free this
  // manufacturer again.
  SetCollection(nullptr);
  DestroyProcesses();
  TKarvonaInventoryCustomItem::BeforeDestruction();
}

void TKarvonaInventoryManufacturer::DestroyProcesses()
{
  // Take them out first: an abort handler may look at the list.
  std::vector<std::unique_ptr<TKarvonaInventoryManufacturingProcess>> processes = std::move(FProcesses);
  FProcesses.clear();
  // One inside its own call (a handler freeing this manufacturer) ends its
  // run now and goes when that call returns, knowing no manufacturer.
  for (auto& process : processes)
    if (TKarvonaInventoryManufacturingProcess* p = process.get(); p->FCalls > 0)
    {
      if (!p->FCompleted && !p->FAborted)
        p->Abort(false);
      p->FManufacturer = nullptr;
      p->FRemoved = std::move(process);
    }
  processes.clear();
}

void TKarvonaInventoryManufacturer::RemoveProcess(TKarvonaInventoryManufacturingProcess* process)
{
  // A process that goes at once reports its end.
  const TGameCall game;
  TGameMonitorLock lock(this);
  auto found = std::find_if(FProcesses.begin(), FProcesses.end(), [&](const auto& p) { return p.get() == process; });
  if (found == FProcesses.end())
    return;
  // The timer that delivered a tick is released inside it; the platform
  // timer allows that, so the process can go at once, unless this comes
  // from a handler inside one of its calls.
  std::unique_ptr<TKarvonaInventoryManufacturingProcess> gone = std::move(*found);
  FProcesses.erase(found);
  if (process->FCalls > 0)
    process->FRemoved = std::move(gone);
}

TKarvonaInventoryItemTemplate* TKarvonaInventoryManufacturer::FindTemplate(const std::string& id) const
{
  TKarvonaInventory* inventory = Inventory();
  return inventory ? inventory->FindItemTemplate(id) : nullptr;
}

bool TKarvonaInventoryManufacturer::CheckDependency() const
{
  TGameMonitorLock lock(this);
  TKarvonaInventory* inventory = Inventory();
  for (const auto& dependency : FDependency)
  {
    int64_t held = 0;
    if (inventory)
      for (TKarvonaInventoryCollectable* item : inventory->FindCollectedItems(dependency->Template))
        held += item->Quantity();
    if (held < dependency->Quantity)
      return false;
  }
  return true;
}

bool TKarvonaInventoryManufacturer::Verify(const TKarvonaInventoryCollectables& items) const
{
  TGameMonitorLock lock(this);
  if (!CheckDependency())
    return false;
  const TTotals needed = GetIngredientTotals(FIngredients);
  const TTotals offered = GetItemTotals(items);
  if (needed.Count() == 0 || offered.Count() == 0)
    return false;
  for (const auto& pair : needed)
  {
    int64_t have = 0;
    if (!offered.TryGetValue(pair.Key, have) || have < pair.Value)
      return false;
  }
  return true;
}

void TKarvonaInventoryManufacturer::AddIngredient(const std::string& templateId, int32_t quantity)
{
  AddIngredient(FindTemplate(templateId), quantity);
}

void TKarvonaInventoryManufacturer::AddIngredient(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity)
{
  if (aTemplate && quantity > 0)
    FIngredients.Add(aTemplate, quantity);
}

void TKarvonaInventoryManufacturer::RemoveIngredient(const std::string& templateId)
{
  if (TKarvonaInventoryItemTemplate* found = FindTemplate(templateId))
    RemoveIngredient(found);
}

void TKarvonaInventoryManufacturer::AddDependency(const std::string& templateId, int32_t quantity)
{
  AddDependency(FindTemplate(templateId), quantity);
}

void TKarvonaInventoryManufacturer::AddDependency(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity)
{
  if (aTemplate && quantity > 0)
    FDependency.Add(aTemplate, quantity);
}

void TKarvonaInventoryManufacturer::RemoveDependency(const std::string& templateId)
{
  if (TKarvonaInventoryItemTemplate* found = FindTemplate(templateId))
    RemoveDependency(found);
}

void TKarvonaInventoryManufacturer::AddResultItem(const std::string& templateId, int32_t quantity)
{
  AddResultItem(FindTemplate(templateId), quantity);
}

void TKarvonaInventoryManufacturer::AddResultItem(TKarvonaInventoryItemTemplate* aTemplate, int32_t quantity)
{
  if (aTemplate && quantity > 0)
    FResultItems.Add(aTemplate, quantity);
}

void TKarvonaInventoryManufacturer::RemoveResultItem(const std::string& templateId)
{
  if (TKarvonaInventoryItemTemplate* found = FindTemplate(templateId))
    RemoveResultItem(found);
}

// A handler told of a new product may free this manufacturer (and its
// entries with it), change or free the result entries and their templates,
// or free earlier products: the walk looks at each again, and gives back
// the products still there.
TKarvonaInventoryCollectables TKarvonaInventoryManufacturer::Produce()
{
  const TGameCall game;
  TGameMonitorLock lock(this);
  std::vector<TKarvonaInventoryIngredient*> entries;
  for (const auto& entry : FResultItems)
    entries.push_back(entry.get());
  std::vector<TGuarded<TKarvonaInventoryCollectable>> produced;
  for (const TGuarded<TKarvonaInventoryIngredient>& entry : GuardEach(entries))
  {
    TKarvonaInventoryItemTemplate* itemTemplate = entry ? entry->Template.Get() : nullptr;
    if (!itemTemplate)
      continue;
    const int32_t quantity = entry->Quantity;
    // A product whose stack would leave the Integer range is not collected.
    if (TKarvonaInventory* inventory = itemTemplate->Inventory();
        quantity > 1 && inventory &&
        inventory->IsCollectable(itemTemplate, quantity) == TKarvonaInventoryCollectState::QuantityExceeded)
      continue;
    TKarvonaInventoryCollectable* item = itemTemplate->Build();
    if (!item)
      continue;
    // The handler told of a new item may have changed its quantity: the
    // rest is added only where it fits.
    if (const int64_t total = int64_t{item->Quantity()} + quantity - 1; quantity > 1 && FitsQuantity(total))
      item->SetQuantity(static_cast<int32_t>(total));
    produced.emplace_back(item);
  }
  TKarvonaInventoryCollectables present;
  for (const TGuarded<TKarvonaInventoryCollectable>& item : produced)
    if (item)
      present.push_back(item);
  return present;
}

TKarvonaInventoryManufacturingProcess* TKarvonaInventoryManufacturer::Start(const TKarvonaInventoryCollectables& items)
{
  // One being freed (a handler told of its runs' end asks) starts nothing:
  // the run would consume the offer and end unproduced.
  if (Freeing())
    return nullptr;
  const TGameCall game;
  TGameMonitorLock lock(this);
  // The handler below may free offered items.
  const TKarvonaInventoryManufacturingProcess::TOffer offer = GuardEach(items);
  FProcesses.push_back(std::make_unique<TKarvonaInventoryManufacturingProcess>(this, FKind));
  // A handler may remove the process, or free this manufacturer and the
  // process with it (clearing the inventory), before or while it starts:
  // then there is no process to start or give back.
  const TGuarded<TKarvonaInventoryManufacturingProcess> process(FProcesses.back().get());
  if (TKarvonaInventory* inventory = Inventory())
    static_cast<void>(FireGameEvent({inventory}, inventory->OnAddManufacturing, inventory, process.Get()));
  if (!process)
    return nullptr;
  process->StartOffer(offer);
  return process;
}

std::string TKarvonaInventoryManufacturer::GetDescriptionString() const
{
  return Id() + ": " + Describe(FIngredients) + " => (" + Describe(FResultItems) + ")";
}

void TKarvonaInventoryManufacturer::Assign(const TPersistent* source)
{
  const TGameCall game;
  const auto* other = source && source->InheritsFrom(StaticClassInfo())
                        ? static_cast<const TKarvonaInventoryManufacturer*>(source)
                        : nullptr;
  if (other)
  {
    FIngredients.Assign(other->FIngredients);
    FDependency.Assign(other->FDependency);
    FResultItems.Assign(other->FResultItems);
    FKind = other->FKind;
    FTimeNeeded = other->FTimeNeeded;
    // The ended runs report to handlers, which may free this manufacturer
    // or the source.
    const TGuarded<TKarvonaInventoryManufacturer> self(this);
    const TGuarded<const TKarvonaInventoryManufacturer> from(other);
    DestroyProcesses();
    if (!self || !from)
      return;
    OnNotify = other->OnNotify;
    OnProduced = other->OnProduced;
  }
  TKarvonaInventoryCustomItem::Assign(source);
}
