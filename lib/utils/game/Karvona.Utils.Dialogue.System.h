// The dialogue system: dialogues of characters and item trees, played by the
// host through Start/StartItem/SelectItem and reported through eleven
// callbacks. Main thread only; nothing is locked.
#pragma once

#include "lib/utils/game/Karvona.Utils.Dialogue.Types.h"
#include "lib/utils/game/Karvona.Utils.GuardedOwner.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Lifetime.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/math/Vectors.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStream;
class TTimer;
class TKarvonaDialogue;
class TKarvonaDialogueItem;
class TKarvonaDialogueItemEvent;
class TKarvonaDialogueCharacter;
class TKarvonaDialogueSystem;
class TKarvonaDialogueItemCollection;
class TKarvonaDialogueItemEventCollection;
class TKarvonaDialogueCharacterCollection;
class TKarvonaDialogueCollection;

using TKarvonaDialogueItems = std::vector<TKarvonaDialogueItem*>;
using TKarvonaDialogueItemEvents = std::vector<TKarvonaDialogueItemEvent*>;

using TOnBeginDialogueItemEvent = TEvent<void(TKarvonaDialogueItemEvent*, TObject* scope, bool& handled)>;
using TOnEndDialogueItemEvent = TEvent<void(TKarvonaDialogueItemEvent*, TObject* scope)>;
using TOnBeginDialogueItem = TEvent<void(TKarvonaDialogueItem*, const TKarvonaDialogueItems&)>;
using TOnEndDialogueItem = TEvent<void(TKarvonaDialogueItem*)>;
using TOnStartDialogue = TEvent<void(TKarvonaDialogue*, const TKarvonaDialogueItems&)>;
using TOnStopDialogue = TEvent<void(TKarvonaDialogue*)>;
using TOnPauseDialogue = TEvent<void(TKarvonaDialogue*)>;
using TOnSkippedDialogue = TEvent<void(TKarvonaDialogue*, TKarvonaDialogueItem* begin, TKarvonaDialogueItem* end)>;
using TOnSkipAvailability = TEvent<void(TKarvonaDialogue*, TKarvonaDialogueItem*, bool available)>;
using TOnBeginItemTimeout = TEvent<void(TKarvonaDialogueItem*, int32_t timeMs)>;
using TOnEndItemTimeout = TEvent<void(TKarvonaDialogueItem*)>;

// "<class name>_<0..9999>".
std::string GetRandomId(const TObject& object);

// ---- members ---------------------------------------------------------------

// Each concrete member class gives itself a generated id ("<class>_<n>")
// in its constructor, where its class name is known.
class TKarvonaDialogueCustomItem : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaDialogueCustomItem, TCollectionItem, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueCustomItem(TCollection* collection);

  const std::string& Ident() const { return FIdent; }
  void SetIdent(std::string value) { FIdent = std::move(value); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  // Nil once a component set here is freed.
  TObject* UIElement() const { return FUIElement.Get(); }
  void SetUIElement(TObject* value) { FUIElement = value; }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& value) { FPosition = value; }
  // The system of the collection chain; null outside a collection.
  TKarvonaDialogueSystem* DialogueSystem() const;
  // Cleared when the member goes: references to it (TLiveRef) read nil.
  const TLifetime& Lifetime() const { return FLifetime; }

  void Assign(const TPersistent* source) override;

protected:
  // Ends the lifetime once the item has left: a free inside a call out
  // keeps only the memory until a safe point.
  void BeforeDestruction() override;

private:
  std::string FIdent;
  bool FEnabled = true;
  TKarvonaHostRef FUIElement;
  TPointF FPosition{0, 0};
  TLifetime FLifetime;
};

class TKarvonaDialogueParameterizedItem : public TKarvonaDialogueCustomItem
{
  KARVONA_CLASS(TKarvonaDialogueParameterizedItem, TKarvonaDialogueCustomItem, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueParameterizedItem(TCollection* collection) : TKarvonaDialogueCustomItem(collection) {}

  TKarvonaDialogueParameters& Parameters() { return FParameters; }
  const TKarvonaDialogueParameters& Parameters() const { return FParameters; }
  // Set to themselves, they stay as they are.
  void SetParameters(const TKarvonaDialogueParameters& value)
  {
    if (&value != &FParameters)
      FParameters.Assign(&value);
  }
  void AddParameter(const std::string& name, const TValue& value) { FParameters.AddOrSetValue(name, value); }
  void RemoveParameter(const std::string& name) { FParameters.Remove(name); }
  // The empty value when absent.
  TValue GetParameter(const std::string& name) const;

  void Assign(const TPersistent* source) override;

private:
  TKarvonaDialogueParameters FParameters;
};

class TKarvonaDialogueParentItem : public TKarvonaDialogueParameterizedItem
{
  KARVONA_CLASS(TKarvonaDialogueParentItem, TKarvonaDialogueParameterizedItem, "Karvona.Utils.Dialogue.System")

public:
  // Raises Exception unless collection is a dialogue-system collection.
  explicit TKarvonaDialogueParentItem(TCollection* collection);
  ~TKarvonaDialogueParentItem() override;

  TKarvonaDialogueItemCollection& Items() const { return *FItems; }
  void SetItems(const TKarvonaDialogueItemCollection& value);
  // The enabled child items in order.
  TKarvonaDialogueItems GetAvailableItems() const;
  void ClearItems();
  // Pre-order search; this object matches only when it is an item.
  TKarvonaDialogueItem* FindItem(const std::string& id);
  // Direct children only; -1 when absent.
  int FindItemIndex(const std::string& id) const;
  virtual void UnrefCharacter(TKarvonaDialogueCharacter* character);

  void Assign(const TPersistent* source) override;

protected:
  void BeforeDestruction() override;

private:
  TObjectPtr<TKarvonaDialogueItemCollection> FItems;
};

class TKarvonaDialogueCharacter : public TKarvonaDialogueParameterizedItem
{
  KARVONA_CLASS(TKarvonaDialogueCharacter, TKarvonaDialogueParameterizedItem, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueCharacter(TCollection* collection);

  const std::string& Name() const { return FName; }
  void SetName(std::string value) { FName = std::move(value); }
  virtual TKarvonaDialogueCharacter* Clone(TCollection* collection) const;
  void Assign(const TPersistent* source) override;

protected:
  void BeforeDestruction() override;

private:
  std::string FName;
};

class TKarvonaDialogueItemEvent : public TKarvonaDialogueParameterizedItem
{
  KARVONA_CLASS(TKarvonaDialogueItemEvent, TKarvonaDialogueParameterizedItem, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueItemEvent(TCollection* collection);

  const std::string& OwnerEvent() const { return FOwnerEvent; }
  void SetOwnerEvent(std::string value) { FOwnerEvent = std::move(value); }
  TKarvonaDialogueEventKind Kind() const { return FKind; }
  void SetKind(TKarvonaDialogueEventKind value) { FKind = value; }
  TKarvonaDialogueEventTrigger Trigger() const { return FTrigger; }
  void SetTrigger(TKarvonaDialogueEventTrigger value) { FTrigger = value; }
  const std::string& Scope() const { return FScope; }
  void SetScope(std::string value) { FScope = std::move(value); }
  TKarvonaLanguageMap& Data() { return FData; }
  const TKarvonaLanguageMap& Data() const { return FData; }
  int32_t Iterations() const { return FIterations; }
  void SetIterations(int32_t value) { FIterations = value; }
  int32_t IterationCount() const { return FIterationCount; }
  // The owning item; null outside an item's event collection.
  TKarvonaDialogueItem* DialogueItem() const;

  // The data for the system's language, else "*", else "en-us".
  std::string GetCurrentData() const;
  // The target of the action: see the scope rules in the .cpp.
  TObject* GetScopeObject() const;
  // Executes the event once (host callback, iteration gate, action).
  virtual void Execute();
  virtual TKarvonaDialogueItemEvent* Clone(TCollection* collection) const;
  void Assign(const TPersistent* source) override;

private:
  friend class TKarvonaDialogueItem;
  void ExecuteMethod(TObject* target);
  void ExecuteProperty(TObject* target);
  void ExecuteRedirect();

  std::string FOwnerEvent;
  TKarvonaDialogueEventKind FKind = TKarvonaDialogueEventKind::Misc;
  TKarvonaDialogueEventTrigger FTrigger = TKarvonaDialogueEventTrigger::OnBegin;
  std::string FScope;
  TKarvonaLanguageMap FData;
  int32_t FIterations = 0;
  int32_t FIterationCount = 0;
  // Whether the last Execute redirected the dialogue as its own action.
  bool FRedirected = false;
};

class TKarvonaDialogueItem : public TKarvonaDialogueParentItem
{
  KARVONA_CLASS(TKarvonaDialogueItem, TKarvonaDialogueParentItem, "Karvona.Utils.Dialogue.System")

public:
  // Raises Exception unless collection is a dialogue or item collection.
  explicit TKarvonaDialogueItem(TCollection* collection);
  ~TKarvonaDialogueItem() override;

  TKarvonaDialogueItemKind Kind() const { return FKind; }
  void SetKind(TKarvonaDialogueItemKind value) { FKind = value; }
  // The explicit name, else the character's name, else the class name.
  std::string DisplayName() const override;
  void SetDisplayName(const std::string& value) override { FDisplayName = value; }
  const std::string& ExplicitDisplayName() const { return FDisplayName; }
  const std::string& Reference() const { return FReference; }
  void SetReference(std::string value) { FReference = std::move(value); }
  int32_t DisplayTime() const { return FDisplayTime; }
  void SetDisplayTime(int32_t value) { FDisplayTime = value; }
  TKarvonaLanguageMap& Text() { return FText; }
  const TKarvonaLanguageMap& Text() const { return FText; }
  TKarvonaDialogueItemEventCollection& Events() const { return *FEvents; }
  void SetEvents(const TKarvonaDialogueItemEventCollection& value);
  const std::string& Character() const { return FCharacter; }
  // Resolves the reference once when value is not empty.
  void SetCharacter(const std::string& value);
  // The cached character, resolved by id, then by name, on demand.
  TKarvonaDialogueCharacter* CharacterRef();
  void SetCharacterRef(TKarvonaDialogueCharacter* value);
  // Drops the cache without touching Character (used when copying).
  void ClearCharacterCache() { FCharacterRef = nullptr; }
  bool CachesCharacter(const TKarvonaDialogueCharacter* c) const { return c && FCharacterRef.Get() == c; }

  // The dialogue item or the dialogue that holds this item.
  TKarvonaDialogueParentItem* Parent() const;
  TKarvonaDialogue* Dialogue() const;
  bool Started() const { return FStarted; }
  // The display timer, for hosts and tests. A game may free it: the item's
  // timing stops, and the next call makes a new one (disabled).
  TTimer& ExecTimer();

  TKarvonaDialogueItemEvents GetAvailableEvents(TKarvonaDialogueEventTrigger trigger) const;
  TKarvonaDialogueItemEvent* FindEventById(const std::string& id) const;
  std::string GetCurrentText() const;

  virtual void Start();
  virtual void Stop(bool deep);
  virtual void StopItems(TKarvonaDialogueItemKind kind);
  virtual void StopEvents();
  void ExecuteEvents(TKarvonaDialogueEventTrigger trigger);
  virtual void DoExecTimer();
  virtual TKarvonaDialogueItem* Clone(TCollection* collection) const;
  void Assign(const TPersistent* source) override;

protected:
  void BeforeDestruction() override;

private:
  friend class TKarvonaDialogueItemEvent;
  TKarvonaDialogueItemKind FKind = TKarvonaDialogueItemKind::Flow;
  std::string FDisplayName;
  std::string FReference;
  int32_t FDisplayTime = 0;
  TKarvonaLanguageMap FText;
  TObjectPtr<TKarvonaDialogueItemEventCollection> FEvents;
  std::string FCharacter;
  // A character of any dialogue: freeing it tells only its own system, so
  // the reference reads nil by itself.
  TGuarded<TKarvonaDialogueCharacter> FCharacterRef;
  bool FStarted = false;
  // Counts starts and stops, so that code calling a handler can tell
  // whether the handler stopped or restarted the item.
  uint32_t FRun = 0;
  TOwnedGuarded<TTimer> FExecTimer;
};

class TKarvonaDialogue : public TKarvonaDialogueParentItem
{
  KARVONA_CLASS(TKarvonaDialogue, TKarvonaDialogueParentItem, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogue(TCollection* collection);
  ~TKarvonaDialogue() override;

  TKarvonaDialogueItem* CurrentItem() const { return FCurrentItem; }
  bool Started() const { return FStarted; }
  bool Paused() const { return FPaused; }
  TKarvonaDialogueCharacterCollection& Characters() const { return *FCharacters; }
  void SetCharacters(const TKarvonaDialogueCharacterCollection& value);

  virtual void Start();
  virtual void Stop();
  virtual void Pause();
  virtual void Skip(bool singleSkip);
  virtual void StartItem(TKarvonaDialogueItem* item);
  virtual void SelectItem(TKarvonaDialogueItem* item);
  virtual TKarvonaDialogueCharacter* FindCharacterById(const std::string& id) const;
  virtual TKarvonaDialogueCharacter* FindCharacterByName(const std::string& name) const;
  virtual TKarvonaDialogue* Clone(TCollection* collection) const;
  void Assign(const TPersistent* source) override;

protected:
  void BeforeDestruction() override;

private:
  friend class TKarvonaDialogueItem;
  friend class TKarvonaDialogueItemEvent;

  // An item freed while current or paused reads nil here.
  TGuarded<TKarvonaDialogueItem> FCurrentItem;
  bool FStarted = false;
  bool FPaused = false;
  // Counts starts, stops and item changes, so that code calling a handler
  // can tell whether the handler stopped, restarted or redirected the
  // dialogue.
  uint32_t FRun = 0;
  // The run a childless flow item's own end began by stopping the dialogue.
  uint32_t FFlowEndRun = 0;
  std::vector<TGuarded<TTimer>> FPausedTimers;
  TObjectPtr<TKarvonaDialogueCharacterCollection> FCharacters;
};

// ---- collections -----------------------------------------------------------

class TKarvonaDialogueSystemCollection : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaDialogueSystemCollection, TOwnedCollection, "Karvona.Utils.Dialogue.System")

public:
  // owner: the system (dialogues), or the dialogue or item holding the
  // members. One a game made and kept reads no owner once that went.
  TKarvonaDialogueSystemCollection(TGuardedOwner owner, TCollectionItemClass itemClass);
  TPersistent* GetOwner() const override { return FOwner.Get(); }
  // The owner as a system, nil without one; another owner raises
  // EInvalidCast.
  virtual TKarvonaDialogueSystem* GetDialogueSystem() const;
  // From a collection holding this one, or inside its tree, it copies the
  // source as it was; from itself it changes nothing.
  void Assign(const TPersistent* source) override;

private:
  TGuardedOwner FOwner;
};

class TKarvonaDialogueCollection : public TKarvonaDialogueSystemCollection
{
  KARVONA_CLASS(TKarvonaDialogueCollection, TKarvonaDialogueSystemCollection, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueCollection(TKarvonaDialogueSystem* owner);
  TKarvonaDialogue* Items(int index) const;
};

class TKarvonaDialogueCustomCollection : public TKarvonaDialogueSystemCollection
{
  KARVONA_CLASS(TKarvonaDialogueCustomCollection, TKarvonaDialogueSystemCollection, "Karvona.Utils.Dialogue.System")

public:
  using TKarvonaDialogueSystemCollection::TKarvonaDialogueSystemCollection;
  // The owner as a dialogue, nil without one; another owner raises
  // EInvalidCast.
  virtual TKarvonaDialogue* GetDialogue() const;
  TKarvonaDialogueSystem* GetDialogueSystem() const override;
};

class TKarvonaDialogueItemCollection : public TKarvonaDialogueCustomCollection
{
  KARVONA_CLASS(TKarvonaDialogueItemCollection, TKarvonaDialogueCustomCollection, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueItemCollection(TKarvonaDialogueParentItem* owner);
  TKarvonaDialogueItem* Items(int index) const;
  TKarvonaDialogueItem* Add();
  virtual TKarvonaDialogueParentItem* GetParent() const;
  TKarvonaDialogue* GetDialogue() const override;
  TKarvonaDialogueSystem* GetDialogueSystem() const override;
};

class TKarvonaDialogueItemEventCollection : public TKarvonaDialogueCustomCollection
{
  KARVONA_CLASS(TKarvonaDialogueItemEventCollection, TKarvonaDialogueCustomCollection, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueItemEventCollection(TKarvonaDialogueItem* owner);
  TKarvonaDialogueItemEvent* Items(int index) const;
  TKarvonaDialogueItemEvent* Add();
  virtual TKarvonaDialogueItem* GetDialogueItem() const;
  TKarvonaDialogue* GetDialogue() const override;
  TKarvonaDialogueSystem* GetDialogueSystem() const override;
};

class TKarvonaDialogueCharacterCollection : public TKarvonaDialogueCustomCollection
{
  KARVONA_CLASS(TKarvonaDialogueCharacterCollection, TKarvonaDialogueCustomCollection, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueCharacterCollection(TKarvonaDialogue* owner);
  TKarvonaDialogueCharacter* Items(int index) const;
  TKarvonaDialogueCharacter* Add();
};

// ---- the system ------------------------------------------------------------

class TKarvonaDialogueSystem : public TComponent
{
  KARVONA_CLASS(TKarvonaDialogueSystem, TComponent, "Karvona.Utils.Dialogue.System")

public:
  explicit TKarvonaDialogueSystem(TComponent* owner);
  ~TKarvonaDialogueSystem() override;

  const std::string& Id() const { return FId; }
  void SetId(std::string value) { FId = std::move(value); }
  int32_t Language() const { return FLanguage; }
  void SetLanguage(int32_t value) { FLanguage = value; }
  std::string LanguageName() const { return GetLanguageName(FLanguage); }
  TKarvonaDialogueCollection& Dialogues() const { return *FDialogues; }
  void SetDialogues(const TKarvonaDialogueCollection& value);
  TKarvonaDialogueVariables& Variables() { return FVariables; }
  void SetVariables(const TKarvonaDialogueVariables& value) { FVariables.Assign(&value); }

  TKarvonaDialogueSystem* Clone(TComponent* owner) const;
  TKarvonaDialogue* FindDialogue(const std::string& id) const;
  virtual void AddVariable(const std::string& name, TObject* object) { FVariables.AddOrSetValue(name, object); }
  virtual void RemoveVariable(const std::string& name) { FVariables.Remove(name); }
  virtual TObject* GetVariable(const std::string& name) const;
  // Reads a dialogue file and adds its dialogues; Id and Language take the
  // file's values. A failing read changes nothing.
  virtual void LoadFromStream(TStream& stream);
  virtual void LoadFromFile(const std::string& fileName);
  virtual void SaveToStream(TStream& stream) const;
  virtual void SaveToFile(const std::string& fileName) const;
  virtual void ClearVariables() { FVariables.Clear(); }
  virtual void ClearDialogues();
  // Empties Id, dialogues and variables; Language stays.
  virtual void ClearAll();
  virtual void UnrefCharacter(TKarvonaDialogueCharacter* character);
  // Moves every dialogue of source behind this system's own.
  void TakeDialogues(TKarvonaDialogueSystem& source);

  void Assign(const TPersistent* source) override;

  TOnBeginDialogueItemEvent OnBeginDialogueItemEvent;
  TOnEndDialogueItemEvent OnEndDialogueItemEvent;
  TOnBeginDialogueItem OnBeginDialogueItem;
  TOnEndDialogueItem OnEndDialogueItem;
  TOnStartDialogue OnStartDialogue;
  TOnStopDialogue OnStopDialogue;
  TOnPauseDialogue OnPauseDialogue;
  TOnSkippedDialogue OnSkippedDialogue;
  TOnSkipAvailability OnSkipAvailability;
  TOnBeginItemTimeout OnBeginItemTimeout;
  TOnEndItemTimeout OnEndItemTimeout;

protected:
  void BeforeDestruction() override;

private:
  std::string FId;
  int32_t FLanguage = 0;
  TObjectPtr<TKarvonaDialogueCollection> FDialogues;
  TKarvonaDialogueVariables FVariables;
  bool FFreeingDialogues = false;
};
