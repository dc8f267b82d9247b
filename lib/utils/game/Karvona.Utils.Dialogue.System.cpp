/*
 * Holds a tree of dialogues, items, events and characters, and plays it. Members find their
 * dialogue and system through the collection that holds them. Starting or stopping an item fires
 * the system's handlers and runs the item's events, which may call a method, set a property or
 * redirect the dialogue. Handlers may free or move what is being played, so the code around them
 * keeps guarded pointers and compares the FRun counters: a changed counter means a newer request
 * has taken over. Copying replaces the target's children, through a scratch system when both share
 * a tree line.
 */
#include "lib/utils/game/Karvona.Utils.Dialogue.System.h"

#include "lib/utils/game/Karvona.Utils.Dialogue.Reader.h"
#include "lib/utils/game/Karvona.Utils.GameCalls.h"
#include "lib/utils/game/Karvona.Utils.ItemFarewell.h"
#include "lib/utils/game/Karvona.Utils.Dialogue.Writer.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <type_traits>

namespace
{
// A checked conversion: nil stays nil, another class raises.
template <class T>
T* CheckedCast(TObject* object)
{
  if (object && !object->InheritsFrom(T::StaticClassInfo()))
    throw EInvalidCast("Invalid class typecast");
  return static_cast<T*>(object);
}

template <class T>
T* AsOrNull(TObject* object)
{
  return object && object->InheritsFrom(T::StaticClassInfo()) ? static_cast<T*>(object) : nullptr;
}

// Hands the collection back so that a constructor can check it inside its initialiser list, before
// the base class receives it. Null raises too, with "nil" as the class found.
TCollection* RequireCollection(TCollection* collection, const TClassInfo& expected)
{
  if (!collection || !collection->InheritsFrom(expected))
    throw Exception(Format("invalid collection type - %s expected, but %s found",
                           {expected.ClassName(), collection ? collection->ClassName() : std::string("nil")}));
  return collection;
}

// The text for code, else "*", else "en-us", else empty.
std::string CurrentText(const TKarvonaLanguageMap& map, const std::string& code)
{
  std::string text;
  if (map.TryGetValue(code, text) || map.TryGetValue("*", text) || map.TryGetValue("en-us", text))
    return text;
  return {};
}

// Whether inner is outer or lies in its tree (owner by owner).
bool Within(const TPersistent* inner, const TPersistent* outer)
{
  for (const TPersistent* at = inner; at; at = at->GetOwner())
    if (at == outer)
      return true;
  return false;
}

// True for one and the same object too, since Within starts at inner itself. Two siblings do not
// count: neither owner chain meets the other.
bool SameTreeLine(const TPersistent& a, const TPersistent& b)
{
  return Within(&a, &b) || Within(&b, &a);
}

// A holder of one member of each kind, outside every system: a copy whose
// source is its target, lies inside it or holds it, reads the source from
// an unchanged copy made here, since clearing the target would free the
// source, or copying it would copy what is being added.
class TScratch
{
public:
  // One dialogue with one item, so that the item, character and event collections handed out below
  // exist and have an owner chain that reaches a system.
  TScratch() { static_cast<TKarvonaDialogue*>(FSystem->Dialogues().Add())->Items().Add(); }

  template <class TMember>
  TCollection& CollectionOf() const
  {
    if constexpr (std::is_same_v<TMember, TKarvonaDialogue>)
      return FSystem->Dialogues();
    else if constexpr (std::is_same_v<TMember, TKarvonaDialogueItem>)
      return Dialogue().Items();
    else if constexpr (std::is_same_v<TMember, TKarvonaDialogueCharacter>)
      return Dialogue().Characters();
    else
      return Dialogue().Items().Items(0)->Events();
  }

  // The collection here of the same kind as like; null for another kind.
  TCollection* CollectionLike(const TCollection& like) const
  {
    if (like.InheritsFrom(TKarvonaDialogueCollection::StaticClassInfo()))
      return &CollectionOf<TKarvonaDialogue>();
    if (like.InheritsFrom(TKarvonaDialogueItemCollection::StaticClassInfo()))
      return &CollectionOf<TKarvonaDialogueItem>();
    if (like.InheritsFrom(TKarvonaDialogueCharacterCollection::StaticClassInfo()))
      return &CollectionOf<TKarvonaDialogueCharacter>();
    if (like.InheritsFrom(TKarvonaDialogueItemEventCollection::StaticClassInfo()))
      return &CollectionOf<TKarvonaDialogueItemEvent>();
    return nullptr;
  }

  // A copy of an item or a dialogue; null for other parents.
  const TKarvonaDialogueParentItem* CopyOf(const TKarvonaDialogueParentItem& source) const
  {
    // The clone joins the scratch system and is freed with it, so the pointer must not be used
    // after the TScratch is gone.
    if (const auto* item = AsOrNull<const TKarvonaDialogueItem>(const_cast<TKarvonaDialogueParentItem*>(&source)))
      return item->Clone(&Dialogue().Items());
    if (const auto* dialogue = AsOrNull<const TKarvonaDialogue>(const_cast<TKarvonaDialogueParentItem*>(&source)))
      return dialogue->Clone(&FSystem->Dialogues());
    return nullptr;
  }

private:
  TKarvonaDialogue& Dialogue() const { return *FSystem->Dialogues().Items(0); }

  TObjectPtr<TKarvonaDialogueSystem> FSystem{new TKarvonaDialogueSystem(nullptr)};
};

// Assign of the game classes replaces: the target's child collection is
// emptied before the source's members are cloned into it. A collection
// copied to itself stays as it is.
template <class TMember>
void CloneMembers(const TCollection& source, TCollection& target)
{
  if (&source == &target)
    return;
  if (SameTreeLine(source, target))
  {
    // The snapshot lies in a tree of its own, so neither call below comes back into this branch.
    // The source has been read completely before the target is cleared.
    const TScratch scratch;
    TCollection& snapshot = scratch.CollectionOf<TMember>();
    CloneMembers<TMember>(source, snapshot);
    CloneMembers<TMember>(snapshot, target);
    return;
  }
  // Clear frees the old members. A clone joins target through its constructor, which keeps the
  // order of the source.
  target.BeginUpdate();
  target.Clear();
  for (int i = 0; i < source.Count(); ++i)
    static_cast<const TMember*>(source.Items(i))->Clone(&target);
  target.EndUpdate();
}

// The first step of each member's Assign: true when it is done already,
// because the source is the target (nothing to copy), or because it lies
// in the target's tree or holds the target, and the target was given an
// unchanged copy of it instead.
bool AssignedFromSnapshot(TKarvonaDialogueCustomItem& target, const TPersistent* source)
{
  if (source == &target)
    return true;
  // Items and dialogues are the sources whose children replace the target's. A character, an event
  // or null gives null here and needs no snapshot, as copying from it clears no child list.
  const auto* parent = AsOrNull<const TKarvonaDialogueParentItem>(const_cast<TPersistent*>(source));
  if (!parent || !SameTreeLine(*parent, target))
    return false;
  const TScratch scratch;
  const TKarvonaDialogueParentItem* snapshot = scratch.CopyOf(*parent);
  if (!snapshot)
    return false;
  // Runs the target's own Assign once more. The snapshot is outside its tree, so that second pass
  // gets false from this function and does the copying.
  target.Assign(snapshot);
  return true;
}

// What a new item timer holds until Start gives it the display time. The timer is disabled
// meanwhile, so this interval is not waited for.
constexpr unsigned kIdleTimerInterval = 3600000;

// Every child item, enabled or not, in order.
TKarvonaDialogueItems ItemsOf(const TKarvonaDialogueParentItem& parent)
{
  // A list of its own, so that a walk over it is not shifted when a handler adds, removes or frees
  // items.
  TKarvonaDialogueItems items;
  for (int i = 0; i < parent.Items().Count(); ++i)
    items.push_back(parent.Items().Items(i));
  return items;
}
} // namespace

// Only Enabled is reachable by name from dialogue files; hosts register
// their own classes' members.
KARVONA_MEMBERS(TKarvonaDialogueCustomItem)
{
  members.Value<bool>(
    "Enabled", [](TKarvonaDialogueCustomItem& i) { return i.Enabled(); },
    [](TKarvonaDialogueCustomItem& i, bool v) { i.SetEnabled(v); });
}

std::string GetRandomId(const TObject& object)
{
  // The class name, an underscore and a number below 10000. Two members can get the same id, and
  // the lookups by id return the first match.
  return object.ClassName() + "_" + std::to_string(Random(10000));
}

// ---- custom, parameterized and parent items --------------------------------

TKarvonaDialogueCustomItem::TKarvonaDialogueCustomItem(TCollection* collection) : TCollectionItem(collection) {}

void TKarvonaDialogueCustomItem::BeforeDestruction()
{
  FarewellThenEnd(FLifetime, [this] { TCollectionItem::BeforeDestruction(); });
}

// Null when the member is in no collection of the dialogue kind. Otherwise the collection answers,
// and an item collection raises if its owner chain ends before a system.
TKarvonaDialogueSystem* TKarvonaDialogueCustomItem::DialogueSystem() const
{
  auto* collection = AsOrNull<TKarvonaDialogueSystemCollection>(Collection());
  return collection ? collection->GetDialogueSystem() : nullptr;
}

void TKarvonaDialogueCustomItem::Assign(const TPersistent* source)
{
  const auto* other = AsOrNull<const TKarvonaDialogueCustomItem>(const_cast<TPersistent*>(source));
  if (!other)
    return TCollectionItem::Assign(source);
  // The id is copied too, so a clone answers to the same id as its source. The collection is left
  // out: the target keeps its place in the tree.
  FIdent = other->FIdent;
  FEnabled = other->FEnabled;
  FUIElement = other->FUIElement;
  FPosition = other->FPosition;
}

TValue TKarvonaDialogueParameterizedItem::GetParameter(const std::string& name) const
{
  // An unknown name raises nothing: the result of TryGetValue is dropped and value is returned as
  // it stands.
  TValue value;
  FParameters.TryGetValue(name, value);
  return value;
}

void TKarvonaDialogueParameterizedItem::Assign(const TPersistent* source)
{
  // Item, event and dialogue make this check in their own Assign before they come here. By then
  // the source is outside the target's tree line, and the answer is false.
  if (AssignedFromSnapshot(*this, source))
    return;
  TKarvonaDialogueCustomItem::Assign(source);
  if (const auto* other = AsOrNull<const TKarvonaDialogueParameterizedItem>(const_cast<TPersistent*>(source)))
    FParameters.Assign(&other->FParameters);
}

TKarvonaDialogueParentItem::TKarvonaDialogueParentItem(TCollection* collection)
  : TKarvonaDialogueParameterizedItem(
      RequireCollection(collection, TKarvonaDialogueSystemCollection::StaticClassInfo()))
{
  // Built after the collection has been checked, so a wrong or missing one raises before there is
  // a child list.
  FItems.reset(new TKarvonaDialogueItemCollection(this));
}

TKarvonaDialogueParentItem::~TKarvonaDialogueParentItem() = default;

void TKarvonaDialogueParentItem::BeforeDestruction()
{
  // The children go first, while the parent they have as owner is still whole.
  ClearItems();
  TKarvonaDialogueParameterizedItem::BeforeDestruction();
}

void TKarvonaDialogueParentItem::SetItems(const TKarvonaDialogueItemCollection& value)
{
  CloneMembers<TKarvonaDialogueItem>(value, *FItems);
}

TKarvonaDialogueItems TKarvonaDialogueParentItem::GetAvailableItems() const
{
  // Timeouts, Skip and SelectItem go on with the first entry of this list, so disabling an item
  // takes it out of the normal flow. A redirect by id still reaches it, as FindItem does not look
  // at Enabled.
  TKarvonaDialogueItems result;
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Enabled())
      result.push_back(FItems->Items(i));
  return result;
}

void TKarvonaDialogueParentItem::ClearItems()
{
  if (FItems)
    FItems->Clear();
}

// Searches depth first: the item itself, then a child with its whole subtree before the next
// child. A dialogue does not match its own id, because it is no TKarvonaDialogueItem. Of several
// equal ids the first one met wins.
TKarvonaDialogueItem* TKarvonaDialogueParentItem::FindItem(const std::string& id)
{
  if (auto* self = AsOrNull<TKarvonaDialogueItem>(this); self && self->Ident() == id)
    return self;
  for (int i = 0; i < FItems->Count(); ++i)
    if (TKarvonaDialogueItem* found = FItems->Items(i)->FindItem(id))
      return found;
  return nullptr;
}

// Looks at direct children alone, unlike FindItem, and gives -1 when none matches.
int TKarvonaDialogueParentItem::FindItemIndex(const std::string& id) const
{
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->Ident() == id)
      return i;
  return -1;
}

// Called before a character is freed. An item that caches it loses both the pointer and the text,
// so no later use meets the freed object. An item that has not resolved its text yet keeps it. The
// walk goes down through all levels.
void TKarvonaDialogueParentItem::UnrefCharacter(TKarvonaDialogueCharacter* character)
{
  if (!FItems)
    return;
  for (int i = 0; i < FItems->Count(); ++i)
  {
    TKarvonaDialogueItem* item = FItems->Items(i);
    if (item->CachesCharacter(character))
    {
      item->ClearCharacterCache();
      item->SetCharacter("");
    }
    item->UnrefCharacter(character);
  }
}

void TKarvonaDialogueParentItem::Assign(const TPersistent* source)
{
  TKarvonaDialogueParameterizedItem::Assign(source);
  if (const auto* other = AsOrNull<const TKarvonaDialogueParentItem>(const_cast<TPersistent*>(source)))
    SetItems(*other->FItems);
}

// ---- characters ------------------------------------------------------------

TKarvonaDialogueCharacter::TKarvonaDialogueCharacter(TCollection* collection)
  : TKarvonaDialogueParameterizedItem(collection)
{
  SetIdent(GetRandomId(*this));
}

void TKarvonaDialogueCharacter::BeforeDestruction()
{
  // Comes first, while the character still has the collection through which it finds its system.
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    system->UnrefCharacter(this);
  TKarvonaDialogueParameterizedItem::BeforeDestruction();
}

// The constructor puts the copy into collection, which then owns it; the pointer returned is for
// use, not for deletion.
TKarvonaDialogueCharacter* TKarvonaDialogueCharacter::Clone(TCollection* collection) const
{
  auto* copy = new TKarvonaDialogueCharacter(collection);
  copy->Assign(this);
  return copy;
}

void TKarvonaDialogueCharacter::Assign(const TPersistent* source)
{
  TKarvonaDialogueParameterizedItem::Assign(source);
  if (const auto* other = AsOrNull<const TKarvonaDialogueCharacter>(const_cast<TPersistent*>(source)))
    FName = other->FName;
}

// ---- items -----------------------------------------------------------------

TKarvonaDialogueItem::TKarvonaDialogueItem(TCollection* collection)
  : TKarvonaDialogueParentItem(
      RequireCollection(RequireCollection(collection, TKarvonaDialogueSystemCollection::StaticClassInfo()),
                        TKarvonaDialogueCustomCollection::StaticClassInfo()))
{
  // The collection has passed its checks by now: it must belong to a dialogue system's tree and be
  // a TKarvonaDialogueCustomCollection, which the system's own list of dialogues is not.
  SetIdent(GetRandomId(*this));
  FEvents.reset(new TKarvonaDialogueItemEventCollection(this));
  ExecTimer();
}

TKarvonaDialogueItem::~TKarvonaDialogueItem() = default;

// Makes the timer on first use and again if it is gone, so callers need no null check. A new timer
// is disabled before it gets its handler and cannot fire until Start enables it.
TTimer& TKarvonaDialogueItem::ExecTimer()
{
  if (!FExecTimer)
  {
    FExecTimer.Reset(new TTimer(nullptr));
    FExecTimer->SetEnabled(false);
    FExecTimer->SetInterval(kIdleTimerInterval);
    FExecTimer->SetOnTimer([this](TObject*) { DoExecTimer(); });
  }
  return *FExecTimer.Get();
}

void TKarvonaDialogueItem::BeforeDestruction()
{
  // The timer's handler captures this item, so the timer is off before anything is taken down. The
  // events go next, and the base then frees the child items.
  if (FExecTimer)
    FExecTimer->SetEnabled(false);
  FEvents->Clear();
  TKarvonaDialogueParentItem::BeforeDestruction();
}

std::string TKarvonaDialogueItem::DisplayName() const
{
  // Falls back to the character's name and then to the class name. The const_cast is needed
  // because CharacterRef stores what it finds.
  if (!FDisplayName.empty())
    return FDisplayName;
  if (TKarvonaDialogueCharacter* character = const_cast<TKarvonaDialogueItem*>(this)->CharacterRef())
    return character->Name();
  return ClassName();
}

void TKarvonaDialogueItem::SetEvents(const TKarvonaDialogueItemEventCollection& value)
{
  CloneMembers<TKarvonaDialogueItemEvent>(value, *FEvents);
}

void TKarvonaDialogueItem::SetCharacter(const std::string& value)
{
  // The lookup is tried at once, so a character already in the dialogue is cached now. For one
  // that is added later, the next CharacterRef call finds it.
  FCharacter = value;
  if (!value.empty())
    CharacterRef();
}

// The text may be an id or a name, and an id goes first: if it is one character's id and another's
// name, the id wins. A failed search caches nothing and is repeated on the next call.
TKarvonaDialogueCharacter* TKarvonaDialogueItem::CharacterRef()
{
  if (!FCharacterRef && !FCharacter.empty())
    if (TKarvonaDialogue* dialogue = Dialogue())
    {
      FCharacterRef = dialogue->FindCharacterById(FCharacter);
      if (!FCharacterRef)
        FCharacterRef = dialogue->FindCharacterByName(FCharacter);
    }
  return FCharacterRef;
}

void TKarvonaDialogueItem::SetCharacterRef(TKarvonaDialogueCharacter* value)
{
  if (!value)
    throw EArgumentException("a dialogue character is required");
  FCharacterRef = value;
  // The id is kept beside the pointer, because a copy of the item drops the pointer and finds the
  // character again by this text.
  FCharacter = value->Ident();
}

TKarvonaDialogueParentItem* TKarvonaDialogueItem::Parent() const
{
  // Gives the item or dialogue whose child list holds this one, or null outside such a list.
  auto* collection = AsOrNull<TKarvonaDialogueItemCollection>(Collection());
  return collection ? collection->GetParent() : nullptr;
}

TKarvonaDialogue* TKarvonaDialogueItem::Dialogue() const
{
  auto* collection = AsOrNull<TKarvonaDialogueCustomCollection>(Collection());
  return collection ? collection->GetDialogue() : nullptr;
}

// Keeps the order of the list, which is the order in which ExecuteEvents runs the events.
TKarvonaDialogueItemEvents TKarvonaDialogueItem::GetAvailableEvents(TKarvonaDialogueEventTrigger trigger) const
{
  TKarvonaDialogueItemEvents result;
  for (int i = 0; i < FEvents->Count(); ++i)
    if (TKarvonaDialogueItemEvent* event = FEvents->Items(i); event->Enabled() && event->Trigger() == trigger)
      result.push_back(event);
  return result;
}

TKarvonaDialogueItemEvent* TKarvonaDialogueItem::FindEventById(const std::string& id) const
{
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Items(i)->Ident() == id)
      return FEvents->Items(i);
  return nullptr;
}

std::string TKarvonaDialogueItem::GetCurrentText() const
{
  TKarvonaDialogueSystem* system = DialogueSystem();
  // Without a system, language 0 gives the code; the fallbacks of CurrentText apply in both cases.
  return CurrentText(FText, system ? system->LanguageName() : GetLanguageName(0));
}

void TKarvonaDialogueItem::ExecuteEvents(TKarvonaDialogueEventTrigger trigger)
{
  const TGameCall call;
  const TGuarded<TKarvonaDialogueItem> self(this);
  // An event a handler freed is passed over; the others run to the end of
  // the list, also after an event's own redirect moved the dialogue on. A
  // handler met on the way that stops, restarts or redirects the item or
  // its dialogue ends the walk: its request wins over the events left.
  for (const TGuarded<TKarvonaDialogueItemEvent>& event : GuardEach(GetAvailableEvents(trigger)))
  {
    if (!event || !event->Enabled())
      continue;
    // Dialogue and counters are read anew for each event. After an event's own redirect they have
    // moved, and the next event is measured from the new state.
    TKarvonaDialogue* dialogue = Dialogue();
    const TGuarded<TKarvonaDialogue> dialogueRef(dialogue);
    const uint32_t run = FRun;
    const uint32_t dialogueRun = dialogue ? dialogue->FRun : 0;
    event->Execute();
    if (!self)
      return;
    // Say an event redirects away from this item, whose stop raises FRun from 4 to 5. FRedirected
    // is set, so the walk goes on and the next event compares against 5. If a handler had made the
    // same move, the walk would end here. An event that was freed has no flag to read, so the
    // counters decide.
    const bool ownRedirect = event && event->FRedirected;
    if (!ownRedirect && (FRun != run || (dialogue && (!dialogueRef || dialogue->FRun != dialogueRun))))
      return;
  }
}

// After each handler the item goes on only while it is there and in the
// same run: a handler that frees, stops, restarts or redirects it wins.
void TKarvonaDialogueItem::Start()
{
  const TGameCall call;
  // A second Start of a started item does nothing; a Stop has to come between them.
  if (FStarted)
    return;
  FStarted = true;
  const uint32_t run = ++FRun;
  // An item started directly, not through StartItem, fills the empty place of the current item.
  // That is a move of the dialogue, hence its new run number. StartItem fills the place
  // beforehand, so its call does not count twice.
  if (TKarvonaDialogue* dialogue = Dialogue(); dialogue && !dialogue->FCurrentItem)
  {
    dialogue->FCurrentItem = this;
    ++dialogue->FRun;
  }
  // The result of the call is tested first: after false the item may be gone, and FRun must not be
  // read.
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    if (!FireGameEvent({this}, system->OnBeginDialogueItem, this, GetAvailableItems()) || FRun != run)
      return;
  ExecTimer().SetEnabled(false);
  // Zero or a negative time means no timeout, and the item stays until something else moves the
  // dialogue. The test also keeps the conversion to unsigned within range.
  if (FDisplayTime > 0)
  {
    ExecTimer().SetInterval(static_cast<unsigned>(FDisplayTime));
    ExecTimer().SetEnabled(true);
    if (TKarvonaDialogueSystem* system = DialogueSystem())
      if (!FireGameEvent({this}, system->OnBeginItemTimeout, this, FDisplayTime) || FRun != run)
        return;
  }
  // The timer is set up before this. If one of these events redirects, the stop of this item turns
  // the timer off again.
  ExecuteEvents(TKarvonaDialogueEventTrigger::OnBegin);
}

void TKarvonaDialogueItem::Stop(bool deep)
{
  const TGameCall call;
  const TGuarded<TKarvonaDialogueItem> self(this);
  // A childless flow item's stop ends its dialogue, unless a handler met
  // on the way (an end event's redirect, OnEndDialogueItem) moved, stopped
  // or restarted the dialogue: that request wins.
  const TGuarded<TKarvonaDialogue> dialogue(Dialogue());
  const uint32_t dialogueRun = dialogue ? dialogue->FRun : 0;
  // The children are stopped before the FStarted test, so a deep stop also reaches started items
  // below one that is not started.
  if (deep)
  {
    for (const TGuarded<TKarvonaDialogueItem>& child : GuardEach(ItemsOf(*this)))
      if (child)
        child->Stop(true);
    if (!self)
      return;
  }
  if (FExecTimer)
    FExecTimer->SetEnabled(false);
  if (!FStarted)
    return;
  // Cleared before the handlers run, so a Stop called from one of them returns at the test above
  // instead of ending the item twice.
  FStarted = false;
  const uint32_t run = ++FRun;
  auto going = [&] { return self && FRun == run; };
  // The order is fixed: the OnEnd events act first, then the end of the events is reported, and
  // the item's own end comes last. Either of the first two can move the item on, which drops the
  // rest.
  ExecuteEvents(TKarvonaDialogueEventTrigger::OnEnd);
  if (!going())
    return;
  StopEvents();
  if (!going())
    return;
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    if (!FireGameEvent({this}, system->OnEndDialogueItem, this) || FRun != run)
      return;
  // The count includes disabled children, so a flow item whose children are all disabled does not
  // end the dialogue here.
  if (FKind == TKarvonaDialogueItemKind::Flow && Items().Count() == 0 && dialogue && dialogue->FRun == dialogueRun)
  {
    // This stop is the item's own, not a handler's request: a move away
    // from the item goes on after it.
    dialogue->FFlowEndRun = dialogueRun + 1;
    // With the dialogue's FRun at 7 the mark is 8, the very number this Stop gives it. A StartItem
    // that is waiting for this item to stop finds the two equal and goes on to its new item.
    dialogue->Stop();
  }
}

// Reaches the enabled direct children of one kind and leaves their own children alone. SelectItem
// ends the answers of a question this way.
void TKarvonaDialogueItem::StopItems(TKarvonaDialogueItemKind kind)
{
  const TGameCall call;
  for (const TGuarded<TKarvonaDialogueItem>& item : GuardEach(GetAvailableItems()))
    if (item && item->Kind() == kind)
      item->Stop(false);
}

// Events keep no started state, so ending them is just a notice to the system's handler, with null
// as its last argument. FIterationCount is left as it is.
void TKarvonaDialogueItem::StopEvents()
{
  const TGameCall call;
  TKarvonaDialogueItemEvents enabled;
  for (int i = 0; i < FEvents->Count(); ++i)
    if (FEvents->Items(i)->Enabled())
      enabled.push_back(FEvents->Items(i));
  // Each event asks its own system: a handler may have freed this item's.
  for (const TGuarded<TKarvonaDialogueItemEvent>& event : GuardEach(enabled))
    if (event)
      if (TKarvonaDialogueSystem* system = event->DialogueSystem())
        static_cast<void>(FireGameEvent({event.Get()}, system->OnEndDialogueItemEvent, event.Get(), nullptr));
}

void TKarvonaDialogueItem::DoExecTimer()
{
  const TGameCall call;
  // A timer goes on firing at its interval until it is disabled, and one display time stands for
  // one timeout.
  if (FExecTimer)
    FExecTimer->SetEnabled(false);
  const TGuarded<TKarvonaDialogueItem> self(this);
  const uint32_t run = FRun;
  auto going = [&] { return self && FRun == run; };
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    if (!FireGameEvent({this}, system->OnEndItemTimeout, this) || FRun != run)
      return;
  ExecuteEvents(TKarvonaDialogueEventTrigger::OnTimeout);
  if (!going())
    return;
  TKarvonaDialogue* dialogue = Dialogue();
  // What follows depends on the kind: a question ends, a flow item hands over to its first enabled
  // child, and a reference starts the item it names. Other kinds stay as they are, as does a
  // reference whose target is not found.
  switch (FKind)
  {
  case TKarvonaDialogueItemKind::Question:
    Stop(false);
    break;
  case TKarvonaDialogueItemKind::Flow:
    // Without an enabled child nothing is started, and the stop below ends the item; if it has no
    // children at all, that stop ends the dialogue as well.
    if (const TKarvonaDialogueItems children = GetAvailableItems(); !children.empty() && dialogue)
      dialogue->StartItem(children.front());
    // The start stopped this item when it was current, and a handler met
    // there may have started it again: that stays. One that was not
    // current is stopped here.
    if (going())
      Stop(false);
    break;
  case TKarvonaDialogueItemKind::Reference:
    if (dialogue)
      if (TKarvonaDialogueItem* target = dialogue->FindItem(FReference))
        dialogue->StartItem(target);
    break;
  default:
    break;
  }
}

TKarvonaDialogueItem* TKarvonaDialogueItem::Clone(TCollection* collection) const
{
  // Into its own tree, it copies itself as it was before the copy joined.
  if (collection && SameTreeLine(*collection, *this))
  {
    // CopyOf clones an item into the scratch item list, so the cast holds. That copy lies outside
    // the tree of collection, and its Clone takes the plain way below.
    const TScratch scratch;
    return static_cast<const TKarvonaDialogueItem*>(scratch.CopyOf(*this))->Clone(collection);
  }
  auto* copy = new TKarvonaDialogueItem(collection);
  copy->Assign(this);
  return copy;
}

void TKarvonaDialogueItem::Assign(const TPersistent* source)
{
  if (AssignedFromSnapshot(*this, source))
    return;
  TKarvonaDialogueParentItem::Assign(source);
  const auto* other = AsOrNull<const TKarvonaDialogueItem>(const_cast<TPersistent*>(source));
  // A source of another member class has given its shared fields by now. The started state and the
  // timer are not copied from an item either.
  if (!other)
    return;
  FKind = other->FKind;
  FDisplayName = other->FDisplayName;
  FReference = other->FReference;
  FDisplayTime = other->FDisplayTime;
  // The text is copied without a lookup and the pointer is dropped, since it leads to a character
  // of the source's dialogue. The next CharacterRef call searches the dialogue this item belongs
  // to.
  FCharacter = other->FCharacter;
  FCharacterRef = nullptr;
  SetEvents(*other->FEvents);
  FText.Assign(&other->FText);
}

// ---- events ----------------------------------------------------------------

TKarvonaDialogueItemEvent::TKarvonaDialogueItemEvent(TCollection* collection)
  : TKarvonaDialogueParameterizedItem(collection)
{
  SetIdent(GetRandomId(*this));
}

TKarvonaDialogueItem* TKarvonaDialogueItemEvent::DialogueItem() const
{
  auto* collection = AsOrNull<TKarvonaDialogueItemEventCollection>(Collection());
  return collection ? collection->GetDialogueItem() : nullptr;
}

std::string TKarvonaDialogueItemEvent::GetCurrentData() const
{
  TKarvonaDialogueSystem* system = DialogueSystem();
  return CurrentText(FData, system ? system->LanguageName() : GetLanguageName(0));
}

TObject* TKarvonaDialogueItemEvent::GetScopeObject() const
{
  auto* self = const_cast<TKarvonaDialogueItemEvent*>(this);
  // The scope is tried in a fixed order: the event itself, the item's UI element, an item of the
  // dialogue by id, and last a variable of the system. An item id thus hides a variable of the
  // same name. The two fixed words match in any letter case.
  if (FScope.empty() || SameText(FScope, "self"))
    return self;
  TKarvonaDialogueItem* item = DialogueItem();
  if (SameText(FScope, "ui"))
    return item ? item->UIElement() : nullptr;
  if (TKarvonaDialogue* dialogue = item ? item->Dialogue() : nullptr)
    if (TKarvonaDialogueItem* target = dialogue->FindItem(FScope))
      return target;
  TKarvonaDialogueSystem* system = DialogueSystem();
  return system ? system->GetVariable(FScope) : nullptr;
}

void TKarvonaDialogueItemEvent::Execute()
{
  const TGameCall call;
  // ExecuteEvents reads this flag after the call, so one left over from an earlier run has to go,
  // also when the event is disabled.
  FRedirected = false;
  if (!Enabled())
    return;
  TObject* target = GetScopeObject();
  bool handled = false;
  bool moved = false;
  if (TKarvonaDialogueSystem* system = DialogueSystem(); system && system->OnBeginDialogueItemEvent)
  {
    // The handler may free this event (a one-shot one) or the target. One
    // that stops, restarts or redirects the item or its dialogue wins: the
    // action does not run (a redirect would replace the handler's request).
    TKarvonaDialogueItem* item = DialogueItem();
    TKarvonaDialogue* dialogue = item ? item->Dialogue() : nullptr;
    const TGuarded<TKarvonaDialogueItem> itemRef(item);
    const TGuarded<TKarvonaDialogue> dialogueRef(dialogue);
    const uint32_t itemRun = item ? item->FRun : 0;
    const uint32_t dialogueRun = dialogue ? dialogue->FRun : 0;
    if (!FireGameEvent({this}, system->OnBeginDialogueItemEvent, this, target, handled))
      return;
    moved = (item && (!itemRef || item->FRun != itemRun)) ||
            (dialogue && (!dialogueRef || dialogue->FRun != dialogueRun));
    // Looked up again, because the handler may have freed the first target or changed what the
    // scope leads to.
    target = GetScopeObject();
  }
  // With FIterations = 3 the first two runs count to 1 and 2 and are held back; the third and
  // those after it act. The count rises even if the handler has set handled. Zero or less holds
  // nothing back.
  if (FIterations > 0)
  {
    ++FIterationCount;
    if (FIterationCount < FIterations)
      handled = true;
  }
  if (handled || moved)
    return;
  switch (FKind)
  {
  case TKarvonaDialogueEventKind::Method:
    ExecuteMethod(target);
    break;
  case TKarvonaDialogueEventKind::ObjProperty:
    ExecuteProperty(target);
    break;
  case TKarvonaDialogueEventKind::Redirect:
    // Set before the call, since handlers met during the redirect may free this event.
    FRedirected = true;
    ExecuteRedirect();
    break;
  default:
    break;
  }
}

void TKarvonaDialogueItemEvent::ExecuteMethod(TObject* target)
{
  if (!DialogueItem() || !target)
    return;
  // A local copy, because the log line below may be written after the method has freed this event.
  const std::string name = GetCurrentData();
  if (name.empty() || !Parameters().ContainsKey("property") || !Parameters().ContainsKey("value"))
    return;
  // An unknown name, or a member that is not a method, is passed over without a log line.
  const TMemberEntry* method = FindMember(target->ClassInfo(), name);
  if (!method || method->Kind != TMemberKind::Method)
    return;
  // Takes the values of all parameters in the map's order, "property" and "value" among them; the
  // names are not passed on.
  std::vector<TValue> args;
  for (const auto& pair : Parameters())
    args.push_back(pair.Value);
  // An Exception raised by the host's method ends here in the log, and the dialogue plays on.
  try
  {
    // The host's method is a game's code.
    static_cast<void>(FireEvent({this}, [&] { method->Call(*target, args); }));
  }
  catch (const Exception& e)
  {
    Log.d("failure in event.execute(method) on calling method: \"" + name + "\" - " + e.Message());
  }
}

void TKarvonaDialogueItemEvent::ExecuteProperty(TObject* target)
{
  // One parameter is used, the first: its key names the property and its value is what gets set.
  // With the key "Enabled" and an item as target, this leads to SetEnabled.
  if (!DialogueItem() || !target || Parameters().Count() == 0)
    return;
  // Copied: the host's setter may free this event.
  const auto first = *Parameters().begin();
  try
  {
    // The host's setter is a game's code.
    static_cast<void>(FireEvent({this}, [&] { SetPropertyValue(target, first.Key, first.Value); }));
  }
  catch (const Exception& e)
  {
    Log.d("failure in event.execute(method) on setting property: \"" + first.Key + "\" - " + e.Message());
  }
}

void TKarvonaDialogueItemEvent::ExecuteRedirect()
{
  TKarvonaDialogueItem* item = DialogueItem();
  TKarvonaDialogue* dialogue = item ? item->Dialogue() : nullptr;
  if (!dialogue)
    return;
  // The data text is the id of the target, so it may differ between languages. An unknown id
  // changes nothing, and StartItem ignores an item that is current already.
  if (TKarvonaDialogueItem* target = dialogue->FindItem(GetCurrentData()))
    dialogue->StartItem(target);
}

TKarvonaDialogueItemEvent* TKarvonaDialogueItemEvent::Clone(TCollection* collection) const
{
  auto* copy = new TKarvonaDialogueItemEvent(collection);
  copy->Assign(this);
  return copy;
}

void TKarvonaDialogueItemEvent::Assign(const TPersistent* source)
{
  if (AssignedFromSnapshot(*this, source))
    return;
  TKarvonaDialogueParameterizedItem::Assign(source);
  const auto* other = AsOrNull<const TKarvonaDialogueItemEvent>(const_cast<TPersistent*>(source));
  if (!other)
    return;
  FOwnerEvent = other->FOwnerEvent;
  FKind = other->FKind;
  FTrigger = other->FTrigger;
  FScope = other->FScope;
  FIterations = other->FIterations;
  // The count goes along: the copy of an event that has run twice with FIterations = 3 acts on its
  // next run.
  FIterationCount = other->FIterationCount;
  FData.Assign(&other->FData);
}

// ---- dialogues -------------------------------------------------------------

TKarvonaDialogue::TKarvonaDialogue(TCollection* collection) : TKarvonaDialogueParentItem(collection)
{
  SetIdent(GetRandomId(*this));
  FCharacters.reset(new TKarvonaDialogueCharacterCollection(this));
}

TKarvonaDialogue::~TKarvonaDialogue() = default;

void TKarvonaDialogue::BeforeDestruction()
{
  // Items first: they drop their character references before the
  // characters go.
  ClearItems();
  FCharacters->Clear();
  TKarvonaDialogueParentItem::BeforeDestruction();
}

void TKarvonaDialogue::SetCharacters(const TKarvonaDialogueCharacterCollection& value)
{
  CloneMembers<TKarvonaDialogueCharacter>(value, *FCharacters);
}

// Marks the dialogue as started and reports it, but starts no item; the host picks one, for
// example from the enabled items it is given, and calls StartItem. A dialogue without items stays
// stopped and reports nothing.
void TKarvonaDialogue::Start()
{
  const TGameCall call;
  FStarted = false;
  FPaused = false;
  if (Items().Count() == 0)
    return;
  FStarted = true;
  ++FRun;
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    static_cast<void>(FireGameEvent({this}, system->OnStartDialogue, this, GetAvailableItems()));
}

// A handler met while stopping may free the dialogue or start it again; its
// request wins over the rest of the stop.
void TKarvonaDialogue::Stop()
{
  const TGameCall call;
  const TGuarded<TKarvonaDialogue> self(this);
  // Raised at the very beginning, so that calls still under way for this dialogue find their
  // number outdated and give up.
  const uint32_t run = ++FRun;
  auto going = [&] { return self && FRun == run; };
  for (const TGuarded<TKarvonaDialogueItem>& item : GuardEach(ItemsOf(*this)))
  {
    // Disabled items are stopped too, since an item may have been disabled after its start. A
    // started flow item without children calls this Stop again from here. That inner call raises
    // FRun and finishes the work, and the test below makes the outer one return, so OnStopDialogue
    // is not fired a second time.
    if (item)
      item->Stop(true);
    if (!going())
      return;
  }
  // Every item is stopped, so none is current any more, also for a
  // handler below that starts the dialogue and an item again.
  FCurrentItem = nullptr;
  // FStarted is still true while the handler runs. If the handler starts the dialogue again, FRun
  // differs and the return keeps the new state from being cleared below.
  if (FStarted)
    if (TKarvonaDialogueSystem* system = DialogueSystem())
      if (!FireGameEvent({this}, system->OnStopDialogue, this) || FRun != run)
        return;
  FStarted = false;
  FPaused = false;
}

void TKarvonaDialogue::Pause()
{
  const TGameCall call;
  if (!FStarted)
    return;
  // A second call resumes: the timers that were switched off are enabled again. OnPauseDialogue is
  // not fired for that.
  if (FPaused)
  {
    // A timer a game freed meanwhile stays gone: its item's timing stopped.
    for (const TGuarded<TTimer>& timer : FPausedTimers)
      if (timer)
        timer->SetEnabled(true);
    FPausedTimers.clear();
    FPaused = false;
    return;
  }
  FPaused = true;
  if (TKarvonaDialogueItem* current = FCurrentItem)
  {
    // Answers can have display times of their own beside the question's, so their timers are held
    // as well. Only timers that are running are noted; otherwise resuming would start some that
    // had been off.
    if (current->Kind() == TKarvonaDialogueItemKind::Question)
    {
      for (TKarvonaDialogueItem* child : current->GetAvailableItems())
        if (child->ExecTimer().Enabled())
        {
          child->ExecTimer().SetEnabled(false);
          FPausedTimers.emplace_back(&child->ExecTimer());
        }
    }
    else
      FPausedTimers.clear();
    if (current->ExecTimer().Enabled())
    {
      current->ExecTimer().SetEnabled(false);
      FPausedTimers.emplace_back(&current->ExecTimer());
    }
  }
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    static_cast<void>(FireGameEvent({this}, system->OnPauseDialogue, this));
}

void TKarvonaDialogue::Skip(bool singleSkip)
{
  const TGameCall call;
  TKarvonaDialogueItem* at = FCurrentItem;
  if (!FStarted || !at || at->Kind() != TKarvonaDialogueItemKind::Flow)
    return;
  const TGuarded<TKarvonaDialogue> self(this);
  const TGuarded<TKarvonaDialogueItem> begin(at);
  // Follows the first enabled child from item to item. For flow A, flow B and question C, a single
  // skip from A starts B and a full skip starts C. B is then passed without being started, so its
  // events do not run.
  while (true)
  {
    const TKarvonaDialogueItems children = at->GetAvailableItems();
    if (children.empty())
    {
      // Nothing enabled follows, so the skip ends the dialogue; the report below is still made.
      Stop();
      break;
    }
    if (singleSkip || children.front()->Kind() != TKarvonaDialogueItemKind::Flow)
    {
      StartItem(children.front());
      break;
    }
    at = children.front();
  }
  if (!self)
    return;
  // The handler gets null for the first item if it was freed on the way.
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    static_cast<void>(FireGameEvent({this}, system->OnSkippedDialogue, this, begin.Get(), CurrentItem()));
}

void TKarvonaDialogue::StartItem(TKarvonaDialogueItem* item)
{
  const TGameCall call;
  if (!item)
    throw Exception("invalid dialogue item - empty");
  if (item->Dialogue() != this)
    throw Exception("invalid dialogue item - not belonging to this dialogue");
  // One step is followed. A reference that leads to another reference starts that second item as
  // it is.
  if (item->Kind() == TKarvonaDialogueItemKind::Reference)
  {
    TKarvonaDialogueItem* target = FindItem(item->Reference());
    if (!target)
      throw Exception("invalid dialogue item - reference not found");
    item = target;
  }
  // A redirect from the current item to itself ends here, without a stop or a new start.
  if (item == FCurrentItem)
    return;
  // The number of this request. If it has risen by the time the previous item is stopped,
  // something later was asked for.
  const uint32_t run = ++FRun;
  const TGuarded<TKarvonaDialogue> self(this);
  const TGuarded<TKarvonaDialogueItem> target(item);
  if (TKarvonaDialogueItem* previous = FCurrentItem; FStarted && previous)
  {
    previous->Stop(false);
    // The handlers met may have freed, stopped, restarted or redirected the
    // dialogue, or started the previous item again: that request wins. The
    // stop a childless flow item makes as it ends is no such request.
    if (!self)
      return;
    // Say run is 5 and the previous item is a flow item without children. Its stop marks 6 and
    // stops the dialogue, which makes FRun 6: both agree, and this start goes on. A 6 without that
    // mark comes from a handler, and this start gives way. The last test finds another current
    // item, or the previous one started again.
    const bool ownFlowEnd = FFlowEndRun == FRun;
    if ((FRun != run && !ownFlowEnd) || (FCurrentItem && (FCurrentItem != previous || previous->Started())))
      return;
    // Cleared before the target is tested, so a target freed by the handlers does not leave a
    // stopped item as current.
    FCurrentItem = nullptr;
    if (!target)
      return;
  }
  // Set before Start, so that handlers see the new item as current and Start finds the place taken
  // and leaves the dialogue's FRun alone.
  FCurrentItem = item;
  item->Start();
  // A handler of the start that redirected has reported its own item.
  if (!self || FCurrentItem != item)
    return;
  // The last argument is true for a flow item, the one kind that Skip works from, so a host can
  // show or hide its skip control.
  if (TKarvonaDialogueSystem* system = DialogueSystem())
    static_cast<void>(
      FireGameEvent({this}, system->OnSkipAvailability, this, item, item->Kind() == TKarvonaDialogueItemKind::Flow));
}

void TKarvonaDialogue::SelectItem(TKarvonaDialogueItem* item)
{
  const TGameCall call;
  if (!item || item->Kind() != TKarvonaDialogueItemKind::Answer)
    return;
  const TGuarded<TKarvonaDialogueItem> answer(item);
  const TGuarded<TKarvonaDialogue> self(this);
  const uint32_t run = FRun;
  // Enabled answers are stopped along with the chosen one, and those that were started run their
  // end events. The question is not stopped here: StartItem does that if it is the current item.
  if (auto* question = AsOrNull<TKarvonaDialogueItem>(item->Parent()))
    question->StopItems(TKarvonaDialogueItemKind::Answer);
  // The answers' end handlers may have freed the answer or the dialogue, or
  // stopped, restarted or redirected it: that request wins.
  if (!answer || !self || FRun != run)
    return;
  // An answer leads on through its first enabled child; without one the dialogue ends.
  const TKarvonaDialogueItems children = item->GetAvailableItems();
  if (!children.empty())
    StartItem(children.front());
  else if (TKarvonaDialogue* dialogue = item->Dialogue())
    dialogue->Stop();
}

TKarvonaDialogueCharacter* TKarvonaDialogue::FindCharacterById(const std::string& id) const
{
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Ident() == id)
      return FCharacters->Items(i);
  return nullptr;
}

// Compares exactly and returns the first of several characters with the same name. CharacterRef
// comes here after the search by id has failed.
TKarvonaDialogueCharacter* TKarvonaDialogue::FindCharacterByName(const std::string& name) const
{
  for (int i = 0; i < FCharacters->Count(); ++i)
    if (FCharacters->Items(i)->Name() == name)
      return FCharacters->Items(i);
  return nullptr;
}

TKarvonaDialogue* TKarvonaDialogue::Clone(TCollection* collection) const
{
  auto* copy = new TKarvonaDialogue(collection);
  copy->Assign(this);
  return copy;
}

void TKarvonaDialogue::Assign(const TPersistent* source)
{
  if (AssignedFromSnapshot(*this, source))
    return;
  TKarvonaDialogueParentItem::Assign(source);
  const auto* other = AsOrNull<const TKarvonaDialogue>(const_cast<TPersistent*>(source));
  if (!other)
    return;
  // The copy is not being played. The target's former items are gone, so a current item or paused
  // timers would refer to nothing.
  FCurrentItem = nullptr;
  FStarted = false;
  FPaused = false;
  FPausedTimers.clear();
  // The cloned items hold their characters as text without a pointer, so they resolve against the
  // characters cloned here.
  SetCharacters(*other->FCharacters);
}

// ---- collections -----------------------------------------------------------

TKarvonaDialogueSystemCollection::TKarvonaDialogueSystemCollection(TGuardedOwner owner,
                                                                   TCollectionItemClass itemClass)
  : TOwnedCollection(nullptr, itemClass), FOwner(owner)
{
}

TKarvonaDialogueSystem* TKarvonaDialogueSystemCollection::GetDialogueSystem() const
{
  // Null without an owner; an owner of another class raises. Lists deeper in the tree ask their
  // dialogue or item instead.
  return CheckedCast<TKarvonaDialogueSystem>(GetOwner());
}

void TKarvonaDialogueSystemCollection::Assign(const TPersistent* source)
{
  // A collection of this one's tree line is read from a snapshot: the
  // copies joining here would join a source holding this collection too.
  const auto* other = AsOrNull<const TCollection>(const_cast<TPersistent*>(source));
  if (other && other != this && SameTreeLine(*other, *this))
  {
    const TScratch scratch;
    // Null for a collection of another kind, which then takes the plain way below.
    if (TCollection* snapshot = scratch.CollectionLike(*this))
    {
      // The copy goes out of the tree line first and comes back from there, so neither step reads
      // from a collection that is changing under it.
      snapshot->Assign(other);
      TOwnedCollection::Assign(snapshot);
      return;
    }
  }
  TOwnedCollection::Assign(source);
}

TKarvonaDialogueCollection::TKarvonaDialogueCollection(TKarvonaDialogueSystem* owner)
  : TKarvonaDialogueSystemCollection(owner, TCollectionItemClass::Of<TKarvonaDialogue>())
{
}

TKarvonaDialogue* TKarvonaDialogueCollection::Items(int index) const
{
  // The cast holds because the constructor names TKarvonaDialogue as the class of the members.
  return static_cast<TKarvonaDialogue*>(TCollection::Items(index));
}

TKarvonaDialogue* TKarvonaDialogueCustomCollection::GetDialogue() const
{
  // Fits a list that a dialogue owns, such as the characters. Item and event lists answer for
  // themselves, because an item as owner would raise here.
  return CheckedCast<TKarvonaDialogue>(GetOwner());
}

TKarvonaDialogueSystem* TKarvonaDialogueCustomCollection::GetDialogueSystem() const
{
  TKarvonaDialogue* dialogue = GetDialogue();
  return dialogue ? dialogue->DialogueSystem() : nullptr;
}

TKarvonaDialogueItemCollection::TKarvonaDialogueItemCollection(TKarvonaDialogueParentItem* owner)
  : TKarvonaDialogueCustomCollection(owner, TCollectionItemClass::Of<TKarvonaDialogueItem>())
{
}

TKarvonaDialogueItem* TKarvonaDialogueItemCollection::Items(int index) const
{
  return static_cast<TKarvonaDialogueItem*>(TCollection::Items(index));
}

TKarvonaDialogueItem* TKarvonaDialogueItemCollection::Add()
{
  return static_cast<TKarvonaDialogueItem*>(TCollection::Add());
}

TKarvonaDialogueParentItem* TKarvonaDialogueItemCollection::GetParent() const
{
  return AsOrNull<TKarvonaDialogueParentItem>(GetOwner());
}

TKarvonaDialogue* TKarvonaDialogueItemCollection::GetDialogue() const
{
  // Climbs one level at a time: the owning item asks the list that holds it, until a list owned by
  // a dialogue is reached. A chain that ends earlier raises instead of giving null.
  if (auto* dialogue = AsOrNull<TKarvonaDialogue>(GetOwner()))
    return dialogue;
  if (auto* item = AsOrNull<TKarvonaDialogueItem>(GetOwner()))
    if (TKarvonaDialogue* dialogue = item->Dialogue())
      return dialogue;
  throw Exception("invalid owner of TKarvonaDialogueItem - GetDialogue() failed");
}

TKarvonaDialogueSystem* TKarvonaDialogueItemCollection::GetDialogueSystem() const
{
  // The result of GetDialogue needs no test, as it raises rather than return null.
  if (TKarvonaDialogueSystem* system = GetDialogue()->DialogueSystem())
    return system;
  throw Exception("invalid owner of TKarvonaDialogueItem - GetDialogueSystem() failed");
}

TKarvonaDialogueItemEventCollection::TKarvonaDialogueItemEventCollection(TKarvonaDialogueItem* owner)
  : TKarvonaDialogueCustomCollection(owner, TCollectionItemClass::Of<TKarvonaDialogueItemEvent>())
{
}

TKarvonaDialogueItemEvent* TKarvonaDialogueItemEventCollection::Items(int index) const
{
  return static_cast<TKarvonaDialogueItemEvent*>(TCollection::Items(index));
}

TKarvonaDialogueItemEvent* TKarvonaDialogueItemEventCollection::Add()
{
  return static_cast<TKarvonaDialogueItemEvent*>(TCollection::Add());
}

TKarvonaDialogueItem* TKarvonaDialogueItemEventCollection::GetDialogueItem() const
{
  return CheckedCast<TKarvonaDialogueItem>(GetOwner());
}

TKarvonaDialogue* TKarvonaDialogueItemEventCollection::GetDialogue() const
{
  // An event list belongs to an item, so the answer comes from the list that holds that item. Null
  // is left for a list without an owner.
  TKarvonaDialogueItem* item = GetDialogueItem();
  return item ? item->Dialogue() : nullptr;
}

TKarvonaDialogueSystem* TKarvonaDialogueItemEventCollection::GetDialogueSystem() const
{
  TKarvonaDialogueItem* item = GetDialogueItem();
  return item ? item->DialogueSystem() : nullptr;
}

TKarvonaDialogueCharacterCollection::TKarvonaDialogueCharacterCollection(TKarvonaDialogue* owner)
  : TKarvonaDialogueCustomCollection(owner, TCollectionItemClass::Of<TKarvonaDialogueCharacter>())
{
}

TKarvonaDialogueCharacter* TKarvonaDialogueCharacterCollection::Items(int index) const
{
  return static_cast<TKarvonaDialogueCharacter*>(TCollection::Items(index));
}

TKarvonaDialogueCharacter* TKarvonaDialogueCharacterCollection::Add()
{
  return static_cast<TKarvonaDialogueCharacter*>(TCollection::Add());
}

// ---- the system ------------------------------------------------------------

TKarvonaDialogueSystem::TKarvonaDialogueSystem(TComponent* owner) : TComponent(owner)
{
  FId = GetRandomId(*this);
  FDialogues.reset(new TKarvonaDialogueCollection(this));
}

TKarvonaDialogueSystem::~TKarvonaDialogueSystem() = default;

void TKarvonaDialogueSystem::BeforeDestruction()
{
  FVariables.Clear();
  // Set before the dialogues go: a character being freed calls UnrefCharacter, which would
  // otherwise walk through dialogues that are being freed themselves.
  FFreeingDialogues = true;
  FDialogues->Clear();
  TComponent::BeforeDestruction();
}

void TKarvonaDialogueSystem::SetDialogues(const TKarvonaDialogueCollection& value)
{
  CloneMembers<TKarvonaDialogue>(value, *FDialogues);
}

TKarvonaDialogueSystem* TKarvonaDialogueSystem::Clone(TComponent* owner) const
{
  auto* copy = new TKarvonaDialogueSystem(owner);
  copy->Assign(this);
  return copy;
}

TKarvonaDialogue* TKarvonaDialogueSystem::FindDialogue(const std::string& id) const
{
  for (int i = 0; i < FDialogues->Count(); ++i)
    if (FDialogues->Items(i)->Ident() == id)
      return FDialogues->Items(i);
  return nullptr;
}

TObject* TKarvonaDialogueSystem::GetVariable(const std::string& name) const
{
  return FVariables.Live(name);
}

void TKarvonaDialogueSystem::ClearDialogues()
{
  FDialogues->Clear();
}

void TKarvonaDialogueSystem::ClearAll()
{
  // The id is left empty rather than given a new random value. Language and handlers stay.
  FId.clear();
  ClearDialogues();
  ClearVariables();
}

void TKarvonaDialogueSystem::UnrefCharacter(TKarvonaDialogueCharacter* character)
{
  if (FFreeingDialogues)
    return;
  // Goes through all dialogues, not just the character's own, because SetCharacterRef does not ask
  // which dialogue a character belongs to.
  for (int i = 0; i < FDialogues->Count(); ++i)
    FDialogues->Items(i)->UnrefCharacter(character);
}

void TKarvonaDialogueSystem::TakeDialogues(TKarvonaDialogueSystem& source)
{
  // Its own dialogues are where they would go.
  if (&source == this)
    return;
  // SetCollection takes the dialogue out of source, so the count falls and index 0 is the next
  // one. The order is kept, and as the objects move without being copied, pointers to them stay
  // good.
  while (source.FDialogues->Count() > 0)
    source.FDialogues->Items(0)->SetCollection(FDialogues.get());
}

void TKarvonaDialogueSystem::Assign(const TPersistent* source)
{
  const auto* other = AsOrNull<const TKarvonaDialogueSystem>(const_cast<TPersistent*>(source));
  if (!other)
    return TComponent::Assign(source);
  FId = other->FId;
  FLanguage = other->FLanguage;
  // With this system as its own source, CloneMembers returns at once and the dialogues stay.
  // Otherwise the old ones are freed here, so pointers to them must be dropped before.
  SetDialogues(*other->FDialogues);
  FVariables.Assign(&other->FVariables);
  // The handlers are copied with the rest, so playing a copy calls the same host code as playing
  // its source.
  OnBeginDialogueItemEvent = other->OnBeginDialogueItemEvent;
  OnEndDialogueItemEvent = other->OnEndDialogueItemEvent;
  OnBeginDialogueItem = other->OnBeginDialogueItem;
  OnEndDialogueItem = other->OnEndDialogueItem;
  OnStartDialogue = other->OnStartDialogue;
  OnStopDialogue = other->OnStopDialogue;
  OnPauseDialogue = other->OnPauseDialogue;
  OnSkippedDialogue = other->OnSkippedDialogue;
  OnSkipAvailability = other->OnSkipAvailability;
  OnBeginItemTimeout = other->OnBeginItemTimeout;
  OnEndItemTimeout = other->OnEndItemTimeout;
}

// ---- files -----------------------------------------------------------------

void TKarvonaDialogueSystem::LoadFromStream(TStream& stream)
{
  // Loading adds to the dialogues already here and replaces id and language. Call ClearDialogues
  // first to have the new ones alone.
  TKarvonaDialogueReader().AddFromStream(stream, *this);
}

void TKarvonaDialogueSystem::LoadFromFile(const std::string& fileName)
{
  TKarvonaDialogueReader().AddFromFile(fileName, *this);
}

void TKarvonaDialogueSystem::SaveToStream(TStream& stream) const
{
  TKarvonaDialogueWriter().SaveToStream(*this, stream);
}

void TKarvonaDialogueSystem::SaveToFile(const std::string& fileName) const
{
  TKarvonaDialogueWriter().SaveToFile(*this, fileName);
}
