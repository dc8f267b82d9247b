// Skill trees with timed leveling: a worker thread per skill system watches
// the leveling processes and has the main thread apply each finished one.
// Times come from the timer service's clock, so tests can drive them.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/NamedLock.h"
#include "lib/utils/game/Karvona.Utils.GuardedOwner.h"
#include "lib/utils/game/Karvona.Utils.KeptMembers.h"
#include "lib/utils/xml/Karvona.Utils.Maps.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TStream;
class TVq_XmlElement;
class TKarvonaSkill;
class TKarvonaSkillGroup;
class TKarvonaSkillSystem;
class TKarvonaSkillCollection;
class TKarvonaSkillGroupCollection;

enum class TKarvonaSkillLevelInterpolation : uint8_t {
  LinearInterpolation,
  LogarithmicInterpolation,
  ExponentialInterpolation,
  ExponentialMinus1Interpolation
};
std::string SkillLevelInterpolationToStr(TKarvonaSkillLevelInterpolation value);
// Unknown names read as LinearInterpolation.
TKarvonaSkillLevelInterpolation StrToSkillLevelInterpolation(std::string_view text);

// prefix + separator + a random number from 0 to 9999.
std::string MakeDefaultName(const std::string& prefix, const std::string& separator);

// The timer service's clock in whole milliseconds.
int64_t SkillTickCount();

class TKarvonaCustomSkillEntity : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaCustomSkillEntity, TCollectionItem, "Karvona.Utils.SkillSystem")

public:
  explicit TKarvonaCustomSkillEntity(TCollection* collection);

  const TGUID& GUID() const { return FGUID; }
  void SetGUID(const TGUID& value) { FGUID = value; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  TKarvonaLanguageMap& NameMap() { return FName; }
  const TKarvonaLanguageMap& NameMap() const { return FName; }
  // The name for the system's current language.
  virtual std::string GetName() const;
  virtual void SetName(const std::string& value);
  virtual std::string GetNames(int index) const;
  // An empty value removes the entry.
  virtual void SetNames(int index, const std::string& value);
  int32_t Icon() const { return FIcon; }
  void SetIcon(int32_t value) { FIcon = value; }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& value) { FPosition = value; }
  virtual TKarvonaSkillSystem* GetSkillSystem() const;
  // Reads one child element of the entity's own element; a subclass takes
  // its own children and hands the others on. A null node reads nothing.
  virtual void ReadXmlChild(TVq_XmlElement* node);
  // The element name in files.
  virtual std::string GetIdentifier() const = 0;
  // Fills the entity from its element: attributes, then every child element
  // through ReadXmlChild. The element's tag is not looked at; a null node
  // reads nothing.
  virtual void FromXml(TVq_XmlElement* node);
  // Writes the entity as a new element below parent and returns it; with
  // no parent, writes nothing and returns null.
  virtual TVq_XmlElement* ToXml(TVq_XmlElement* parent) const;
  // Cleared when the entity goes: references to it (TLiveRef) read nil.
  const TLifetime& Lifetime() const { return FLifetime; }

  void Assign(const TPersistent* source) override;

protected:
  // Ends the lifetime once the entity has left: a free inside a call out
  // keeps only the memory until a safe point.
  void BeforeDestruction() override;

private:
  TKarvonaCustomSkillEntity(TCollection* collection, const TGUID& guid);

  TGUID FGUID;
  bool FEnabled = true;
  TKarvonaLanguageMap FName;
  int32_t FIcon = -1;
  TPointF FPosition{0, 0};
  TLifetime FLifetime;
};

class TKarvonaSkillGroup : public TKarvonaCustomSkillEntity
{
  KARVONA_CLASS(TKarvonaSkillGroup, TKarvonaCustomSkillEntity, "Karvona.Utils.SkillSystem")

public:
  explicit TKarvonaSkillGroup(TCollection* collection);
  ~TKarvonaSkillGroup() override;

  TKarvonaSkillCollection& Skills() const { return *FSkills; }
  void SetSkills(const TKarvonaSkillCollection& value);
  virtual TKarvonaSkill* AddSkill();
  // By current-language name among the own skills.
  virtual TKarvonaSkill* FindSkillByName(const std::string& name) const;
  // Own skills only.
  virtual TKarvonaSkill* FindSkillByGUID(const TGUID& guid) const;
  // Searches the whole tree below this group.
  TKarvonaSkill* FindSkillInTree(const TGUID& guid) const;
  // Current-language name to activated own skill.
  virtual void GetActivatedSkills(TDictionary<std::string, TKarvonaSkill*>& map) const;

  // Takes "skills" after the entity's children.
  void ReadXmlChild(TVq_XmlElement* node) override;
  std::string GetIdentifier() const override { return "group"; }
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override;
  void Assign(const TPersistent* source) override;
  // Joining a collection ends the system's keep of a removed group: the
  // collection owns it now.
  void SetCollection(TCollection* value) override;

protected:
  void BeforeDestruction() override;

private:
  friend class TKeptMembers<TKarvonaSkillGroup>;
  TKeptLink<TKarvonaSkillGroup>& KeptLink() { return FKept; }

  TObjectPtr<TKarvonaSkillCollection> FSkills;
  TKeptLink<TKarvonaSkillGroup> FKept;
};

class TKarvonaSkillProcess;

class TKarvonaSkill : public TKarvonaSkillGroup
{
  KARVONA_CLASS(TKarvonaSkill, TKarvonaSkillGroup, "Karvona.Utils.SkillSystem")

public:
  explicit TKarvonaSkill(TCollection* collection);

  bool Activated() const { return FActivated; }
  void SetActivated(bool value) { FActivated = value; }
  float Value() const { return FValue; }
  void SetValue(float value) { FValue = value; }
  float Factor() const { return FFactor; }
  void SetFactor(float value) { FFactor = value; }
  TKarvonaSkillLevelInterpolation Interpolation() const { return FInterpolation; }
  void SetInterpolation(TKarvonaSkillLevelInterpolation value) { FInterpolation = value; }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t value) { FLevel = value; }
  int32_t MaxLevel() const { return FMaxLevel; }
  void SetMaxLevel(int32_t value) { FMaxLevel = value; }
  int32_t LevelingTime() const { return FLevelingTime; }
  void SetLevelingTime(int32_t value) { FLevelingTime = value; }
  const TValue& Data() const { return FData; }
  void SetData(const TValue& value) { FData = value; }
  // The group or skill holding this skill.
  virtual TKarvonaSkillGroup* GetGroup() const;

  virtual void ApplyLevel(int32_t level, float value, TKarvonaSkill* dest);
  virtual void ApplyProcess(const TKarvonaSkillProcess& process);
  virtual float CalculateValue(int32_t level, float value, float factor) const;
  // With the first own sub-skill as destination.
  virtual TKarvonaSkillProcess* StartLevelingUp();
  // Null when the activation was handed over at once.
  virtual TKarvonaSkillProcess* StartLevelingUp(TKarvonaSkill* dest);
  bool CanHandOver(const TKarvonaSkill* dest) const;

  // Takes its own fields by lower-case name; other children go to the
  // group's rule.
  void ReadXmlChild(TVq_XmlElement* node) override;
  std::string GetIdentifier() const override { return "skill"; }
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override;
  void Assign(const TPersistent* source) override;

private:
  bool FActivated = false;
  float FValue = 1.0f;
  float FFactor = 1.0f;
  TKarvonaSkillLevelInterpolation FInterpolation = TKarvonaSkillLevelInterpolation::LinearInterpolation;
  int32_t FLevel = 0;
  int32_t FMaxLevel = 0;
  int32_t FLevelingTime = 1000;
  TValue FData;
};

class TKarvonaCustomSkillCollection : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaCustomSkillCollection, TOwnedCollection, "Karvona.Utils.SkillSystem")

public:
  // owner: the system (groups), or the group or skill holding the skills.
  // One a game made and kept reads no owner once that went.
  TKarvonaCustomSkillCollection(TGuardedOwner owner, TCollectionItemClass itemClass);
  TPersistent* GetOwner() const override { return FOwner.Get(); }

  // A new element tagName below parent holding every item; returns it (null,
  // and nothing written, without a parent).
  TVq_XmlElement* ToXml(std::string_view tagName, TVq_XmlElement* parent) const;
  // Appends one new item per child element of node, whatever its tag (none
  // for a null node).
  void FromXml(TVq_XmlElement* node);

private:
  TGuardedOwner FOwner;
};

class TKarvonaSkillGroupCollection : public TKarvonaCustomSkillCollection
{
  KARVONA_CLASS(TKarvonaSkillGroupCollection, TKarvonaCustomSkillCollection, "Karvona.Utils.SkillSystem")

public:
  explicit TKarvonaSkillGroupCollection(TKarvonaSkillSystem* owner);
  TKarvonaSkillGroup* Items(int index) const;
};

class TKarvonaSkillCollection : public TKarvonaCustomSkillCollection
{
  KARVONA_CLASS(TKarvonaSkillCollection, TKarvonaCustomSkillCollection, "Karvona.Utils.SkillSystem")

public:
  explicit TKarvonaSkillCollection(TKarvonaSkillGroup* owner);
  TKarvonaSkill* Items(int index) const;
};

// One leveling step. It holds its skill and destination as live
// references: a process whose skill or destination went away, or left the
// skill system with a removed group, is dropped unapplied and is not
// written to files. The worker keeps every process it was given, applied,
// dropped or cleared, until the skill system goes, so the pointer
// StartLevelingUp returns stays valid that long; its start time may be read
// and set from the main thread while the worker runs.
class TKarvonaSkillProcess : public TObject
{
  KARVONA_CLASS(TKarvonaSkillProcess, TObject, "Karvona.Utils.SkillSystem")

public:
  TKarvonaSkillProcess(TKarvonaSkill* skill, TKarvonaSkill* destination, int32_t totalTime, int32_t toLevel,
                       float newValue);

  TKarvonaSkill* Skill() const { return FSkill; }
  TKarvonaSkill* Destination() const { return FDestination; }
  int32_t ToLevel() const { return FToLevel; }
  float NewValue() const { return FNewValue; }
  int64_t StartTime() const { return FStartTime; }
  void SetStartTime(int64_t value) { FStartTime = value; }
  int32_t TotalTime() const { return FTotalTime; }
  bool IsStarted() const { return FStartTime > 0; }
  bool IsElapsed() const
  {
    const int64_t start = FStartTime;
    return start > 0 && SkillTickCount() - start >= FTotalTime;
  }
  // Whether the skill (and a destination, when one was given) still exist
  // in one skill system's trees. Main thread: it walks the trees.
  bool IsApplicable() const;
  virtual void Start();
  // Finds the skill and the destination anywhere in system's trees; one
  // that is not there raises. The progress read continues the step. A null
  // node reads nothing.
  virtual void FromXml(const TKarvonaSkillSystem& system, const TVq_XmlElement* node);
  // Writes a "process" element below parent and returns it; writes nothing
  // and returns null without a parent or when the process is not applicable.
  virtual TVq_XmlElement* ToXml(TVq_XmlElement* parent) const;

private:
  TGuarded<TKarvonaSkill> FSkill;
  TGuarded<TKarvonaSkill> FDestination;
  bool FDestinationGiven;
  int32_t FToLevel;
  float FNewValue;
  std::atomic<int64_t> FStartTime{0};
  int32_t FTotalTime;
};

// The worker never waits for the main thread: an elapsed step is queued to
// it and applied there (then it leaves the pending list), so a skill hook
// that frees the skill system, and this worker with it, ends at once.
class TKarvonaSkillProcessThread : public TThread
{
public:
  explicit TKarvonaSkillProcessThread(bool createSuspended);
  ~TKarvonaSkillProcessThread() override;

  void AddProcess(TKarvonaSkillProcess* process);
  // Ends every pending process unapplied (they stay alive, see
  // TKarvonaSkillProcess).
  void ClearProcesses();
  // Ends, unapplied, the pending processes that are no longer applicable.
  // Main thread.
  void DropInapplicable();
  // Pending processes.
  int ProcessCount() const;
  // Runs f with the pending processes: a list taken under the list lock,
  // handed over with the lock released, so that f may start, count or
  // clear processes, or save. The processes it names stay alive until the
  // skill system goes.
  template <class F>
  void WithProcesses(F f) const
  {
    std::vector<TKarvonaSkillProcess*> pending;
    {
      std::lock_guard lock(FLock);
      for (const auto& process : FProcesses)
        pending.push_back(process.get());
    }
    (void)FireEvent({}, f, std::as_const(pending));
  }
  // Starts a pass now (a pass also comes every 500 ms).
  void Wake();
  // Asks the worker to end and wakes it.
  void Stop();

protected:
  void Execute() override;

private:
  // Lets a test look at the list lock from another thread.
  friend struct TSkillLevelingLockProbe;
  void Pass();
  // On the main thread: applies due while it is pending, then ends it.
  void Apply(TKarvonaSkillProcess* due);
  // Moves process from the pending list to the ended ones; under FLock.
  void EndLocked(TKarvonaSkillProcess* process);

  mutable TNamedMutex FLock{"the leveling lock"};
  std::condition_variable_any FWake;
  bool FWakeRequested = false;
  std::vector<std::unique_ptr<TKarvonaSkillProcess>> FProcesses;
  // Processes that ended (applied, dropped or cleared), kept until the
  // worker goes.
  std::vector<std::unique_ptr<TKarvonaSkillProcess>> FEnded;
  // Tells a step being applied whether its hook freed the worker.
  TLifetime FLifetime;
};

class TKarvonaSkillSystem : public TComponent
{
  KARVONA_CLASS(TKarvonaSkillSystem, TComponent, "Karvona.Utils.SkillSystem")

public:
  explicit TKarvonaSkillSystem(TComponent* owner);
  ~TKarvonaSkillSystem() override;

  int32_t Language() const { return FLanguage; }
  void SetLanguage(int32_t value) { FLanguage = value; }
  TKarvonaSkillGroupCollection& Groups() const { return *FGroups; }
  void SetGroups(const TKarvonaSkillGroupCollection& value) { FGroups->Assign(&value); }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& value) { FPosition = value; }
  TKarvonaSkillProcessThread& Leveling() const { return *FLeveling; }

  // Pending processes that are no longer applicable are dropped first.
  virtual void SaveToStream(TStream& stream) const;
  virtual void SaveToFile(const std::string& fileName) const;
  // Adds the file's groups and processes to what is there, and drops the
  // pending processes that are no longer applicable. A failing read leaves
  // the system as it was.
  virtual void LoadFromStream(TStream& stream);
  // A file that does not exist leaves the system as it is.
  virtual void LoadFromFile(const std::string& fileName);
  virtual std::string GetCurrentLanguageId() const { return GetLanguageName(FLanguage); }
  virtual TKarvonaSkillGroup* AddGroup();
  // Detaches the group; it stays alive until the system goes, unless the
  // game frees it first or puts it into a collection.
  virtual void RemoveGroup(TKarvonaSkillGroup* group);
  // Skills directly in groups.
  virtual TKarvonaSkill* FindSkillByGUID(const TGUID& guid) const;
  // Any skill of the trees.
  TKarvonaSkill* FindSkillInTree(const TGUID& guid) const;

protected:
  void BeforeDestruction() override;

private:
  int32_t FLanguage = 0;
  TObjectPtr<TKarvonaSkillGroupCollection> FGroups;
  TPointF FPosition{0, 0};
  std::unique_ptr<TKarvonaSkillProcessThread> FLeveling;
  TKeptMembers<TKarvonaSkillGroup> FDetached{TKeptFor::Game};
};
