#include "lib/utils/game/Karvona.Utils.SkillSystem.h"

#include "lib/utils/game/Karvona.Utils.ItemFarewell.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>

namespace
{
constexpr std::array<const char*, 4> kInterpolationNames = {
  "LinearInterpolation", "LogarithmicInterpolation", "ExponentialInterpolation", "ExponentialMinus1Interpolation"};
constexpr auto kPassInterval = std::chrono::milliseconds(500);

template <class T>
T* AsOrNull(const TObject* object)
{
  return object && object->InheritsFrom(T::StaticClassInfo()) ? static_cast<T*>(const_cast<TObject*>(object))
                                                              : nullptr;
}

// Whether a and b are one or one lies in the other's tree (owner by owner).
bool SameTreeLine(const TPersistent& a, const TPersistent& b)
{
  auto within = [](const TPersistent* inner, const TPersistent* outer) {
    for (const TPersistent* at = inner; at; at = at->GetOwner())
      if (at == outer)
        return true;
    return false;
  };
  return within(&a, &b) || within(&b, &a);
}

// An unchanged copy of a group or skill, in no collection: what a copy
// whose source lies in its target's tree, or holds the target, reads, since
// clearing the target would free the source, or copying it would copy what
// is being added.
TObjectPtr<TKarvonaSkillGroup> SnapshotOf(const TKarvonaSkillGroup& source)
{
  TObjectPtr<TKarvonaSkillGroup> copy(AsOrNull<TKarvonaSkill>(&source) ? new TKarvonaSkill(nullptr)
                                                                         : new TKarvonaSkillGroup(nullptr));
  copy->Assign(&source);
  return copy;
}

// The first step of each entity's Assign: true when it is done already,
// because the source is the target (nothing to copy), or because it lies
// in the target's tree or holds the target, and the target was given a
// snapshot of it instead.
bool AssignedFromSnapshot(TKarvonaSkillGroup& target, const TPersistent* source)
{
  if (source == &target)
    return true;
  const auto* group = AsOrNull<TKarvonaSkillGroup>(source);
  if (!group || !SameTreeLine(*group, target))
    return false;
  target.Assign(SnapshotOf(*group).get());
  return true;
}
} // namespace

std::string SkillLevelInterpolationToStr(TKarvonaSkillLevelInterpolation value)
{
  const auto index = static_cast<size_t>(value);
  return index < kInterpolationNames.size() ? kInterpolationNames[index] : kInterpolationNames[0];
}

TKarvonaSkillLevelInterpolation StrToSkillLevelInterpolation(std::string_view text)
{
  for (size_t i = 0; i < kInterpolationNames.size(); ++i)
    if (text == kInterpolationNames[i])
      return static_cast<TKarvonaSkillLevelInterpolation>(i);
  return TKarvonaSkillLevelInterpolation::LinearInterpolation;
}

std::string MakeDefaultName(const std::string& prefix, const std::string& separator)
{
  return prefix + separator + std::to_string(Random(10000));
}

int64_t SkillTickCount()
{
  return std::llround(TTimerService::Instance().GetTick() * 1000.0);
}

// ---- entities --------------------------------------------------------------

// The GUID source is a game's code: it is asked before the entity joins its
// collection, so no half-made entity is there for it to free.
TKarvonaCustomSkillEntity::TKarvonaCustomSkillEntity(TCollection* collection)
  : TKarvonaCustomSkillEntity(collection, TGUID::NewGuid())
{
}

TKarvonaCustomSkillEntity::TKarvonaCustomSkillEntity(TCollection* collection, const TGUID& guid)
  : TCollectionItem(collection), FGUID(guid)
{
}

void TKarvonaCustomSkillEntity::BeforeDestruction()
{
  FarewellThenEnd(FLifetime, [this] { TCollectionItem::BeforeDestruction(); });
}

std::string TKarvonaCustomSkillEntity::GetName() const
{
  TKarvonaSkillSystem* system = GetSkillSystem();
  std::string name;
  FName.TryGetValue(system ? system->GetCurrentLanguageId() : GetLanguageName(0), name);
  return name;
}

void TKarvonaCustomSkillEntity::SetName(const std::string& value)
{
  TKarvonaSkillSystem* system = GetSkillSystem();
  FName.AddOrSetValue(system ? system->GetCurrentLanguageId() : GetLanguageName(0), value);
}

std::string TKarvonaCustomSkillEntity::GetNames(int index) const
{
  std::string name;
  FName.TryGetValue(GetLanguageName(index), name);
  return name;
}

void TKarvonaCustomSkillEntity::SetNames(int index, const std::string& value)
{
  if (value.empty())
    FName.Remove(GetLanguageName(index));
  else
    FName.AddOrSetValue(GetLanguageName(index), value);
}

TKarvonaSkillSystem* TKarvonaCustomSkillEntity::GetSkillSystem() const
{
  TPersistent* owner = Collection() ? Collection()->GetOwner() : nullptr;
  if (auto* system = AsOrNull<TKarvonaSkillSystem>(owner))
    return system;
  if (auto* group = AsOrNull<TKarvonaSkillGroup>(owner))
    return group->GetSkillSystem();
  return nullptr;
}

void TKarvonaCustomSkillEntity::Assign(const TPersistent* source)
{
  const auto* other = AsOrNull<TKarvonaCustomSkillEntity>(source);
  if (!other)
    return TCollectionItem::Assign(source);
  FGUID = other->FGUID;
  FEnabled = other->FEnabled;
  FName.Assign(&other->FName);
  FIcon = other->FIcon;
  FPosition = other->FPosition;
}

TKarvonaSkillGroup::TKarvonaSkillGroup(TCollection* collection) : TKarvonaCustomSkillEntity(collection)
{
  FSkills.reset(new TKarvonaSkillCollection(this));
  SetName(MakeDefaultName("Group", "-"));
}

// Freed or deleted, it leaves the system that keeps it (its farewell reaches
// no handler).
TKarvonaSkillGroup::~TKarvonaSkillGroup()
{
  FKept.Leave(this);
}

void TKarvonaSkillGroup::BeforeDestruction()
{
  // At the free, also one whose memory waits for a safe point.
  FKept.Leave(this);
  FSkills->Clear();
  TKarvonaCustomSkillEntity::BeforeDestruction();
}

void TKarvonaSkillGroup::SetCollection(TCollection* value)
{
  if (value)
    FKept.Leave(this);
  TKarvonaCustomSkillEntity::SetCollection(value);
}

void TKarvonaSkillGroup::SetSkills(const TKarvonaSkillCollection& value)
{
  FSkills->Assign(&value);
}

TKarvonaSkill* TKarvonaSkillGroup::AddSkill()
{
  return static_cast<TKarvonaSkill*>(FSkills->Add());
}

TKarvonaSkill* TKarvonaSkillGroup::FindSkillByName(const std::string& name) const
{
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->GetName() == name)
      return FSkills->Items(i);
  return nullptr;
}

TKarvonaSkill* TKarvonaSkillGroup::FindSkillByGUID(const TGUID& guid) const
{
  for (int i = 0; i < FSkills->Count(); ++i)
    if (FSkills->Items(i)->GUID() == guid)
      return FSkills->Items(i);
  return nullptr;
}

TKarvonaSkill* TKarvonaSkillGroup::FindSkillInTree(const TGUID& guid) const
{
  for (int i = 0; i < FSkills->Count(); ++i)
  {
    TKarvonaSkill* skill = FSkills->Items(i);
    if (skill->GUID() == guid)
      return skill;
    if (TKarvonaSkill* found = skill->FindSkillInTree(guid))
      return found;
  }
  return nullptr;
}

void TKarvonaSkillGroup::GetActivatedSkills(TDictionary<std::string, TKarvonaSkill*>& map) const
{
  for (int i = 0; i < FSkills->Count(); ++i)
    if (TKarvonaSkill* skill = FSkills->Items(i); skill->Activated())
      map.AddOrSetValue(skill->GetName(), skill);
}

void TKarvonaSkillGroup::Assign(const TPersistent* source)
{
  if (AssignedFromSnapshot(*this, source))
    return;
  TKarvonaCustomSkillEntity::Assign(source);
  if (const auto* other = AsOrNull<TKarvonaSkillGroup>(source))
    SetSkills(*other->FSkills);
}

TKarvonaSkill::TKarvonaSkill(TCollection* collection) : TKarvonaSkillGroup(collection)
{
  SetName(MakeDefaultName("Skill", "-"));
}

TKarvonaSkillGroup* TKarvonaSkill::GetGroup() const
{
  return Collection() ? AsOrNull<TKarvonaSkillGroup>(Collection()->GetOwner()) : nullptr;
}

bool TKarvonaSkill::CanHandOver(const TKarvonaSkill* dest) const
{
  return (FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel)) && dest && dest->Enabled();
}

void TKarvonaSkill::ApplyLevel(int32_t level, float value, TKarvonaSkill* dest)
{
  FValue = value;
  FLevel = level;
  if (CanHandOver(dest))
  {
    FActivated = false;
    dest->SetActivated(true);
  }
}

void TKarvonaSkill::ApplyProcess(const TKarvonaSkillProcess& process)
{
  ApplyLevel(process.ToLevel(), process.NewValue(), process.Destination());
}

float TKarvonaSkill::CalculateValue(int32_t level, float value, float factor) const
{
  const double x = static_cast<double>(level) * static_cast<double>(factor);
  switch (FInterpolation)
  {
  case TKarvonaSkillLevelInterpolation::LogarithmicInterpolation:
    // The logarithm of nothing is no value at all, not minus infinity.
    return x > 0 ? static_cast<float>(std::log2(x)) : 0.0f;
  case TKarvonaSkillLevelInterpolation::ExponentialInterpolation:
    return static_cast<float>(std::exp(x));
  case TKarvonaSkillLevelInterpolation::ExponentialMinus1Interpolation:
    return static_cast<float>(std::exp(x) - 1);
  default:
    return static_cast<float>(static_cast<double>(value) + x);
  }
}

TKarvonaSkillProcess* TKarvonaSkill::StartLevelingUp()
{
  return StartLevelingUp(Skills().Count() > 0 ? Skills().Items(0) : nullptr);
}

TKarvonaSkillProcess* TKarvonaSkill::StartLevelingUp(TKarvonaSkill* dest)
{
  if (CanHandOver(dest))
  {
    ApplyLevel(FLevel, FValue, dest);
    return nullptr;
  }
  // A level past the Integer range is refused: nothing starts.
  TKarvonaSkillSystem* system = GetSkillSystem();
  if (!system || FLevel == std::numeric_limits<int32_t>::max())
    return nullptr;
  auto* process = new TKarvonaSkillProcess(this, dest, FLevelingTime, FLevel + 1, CalculateValue(FLevel, FValue, FFactor));
  system->Leveling().AddProcess(process);
  return process;
}

void TKarvonaSkill::Assign(const TPersistent* source)
{
  if (AssignedFromSnapshot(*this, source))
    return;
  TKarvonaSkillGroup::Assign(source);
  const auto* other = AsOrNull<TKarvonaSkill>(source);
  if (!other)
    return;
  FActivated = other->FActivated;
  FValue = other->FValue;
  FFactor = other->FFactor;
  FInterpolation = other->FInterpolation;
  FLevel = other->FLevel;
  FMaxLevel = other->FMaxLevel;
  FLevelingTime = other->FLevelingTime;
  FData = other->FData;
}

// ---- collections -----------------------------------------------------------

TKarvonaCustomSkillCollection::TKarvonaCustomSkillCollection(TGuardedOwner owner, TCollectionItemClass itemClass)
  : TOwnedCollection(nullptr, itemClass), FOwner(owner)
{
}

TKarvonaSkillGroupCollection::TKarvonaSkillGroupCollection(TKarvonaSkillSystem* owner)
  : TKarvonaCustomSkillCollection(owner, TCollectionItemClass::Of<TKarvonaSkillGroup>())
{
}

TKarvonaSkillGroup* TKarvonaSkillGroupCollection::Items(int index) const
{
  return static_cast<TKarvonaSkillGroup*>(TCollection::Items(index));
}

TKarvonaSkillCollection::TKarvonaSkillCollection(TKarvonaSkillGroup* owner)
  : TKarvonaCustomSkillCollection(owner, TCollectionItemClass::Of<TKarvonaSkill>())
{
}

TKarvonaSkill* TKarvonaSkillCollection::Items(int index) const
{
  return static_cast<TKarvonaSkill*>(TCollection::Items(index));
}

// ---- processes and the worker ----------------------------------------------

TKarvonaSkillProcess::TKarvonaSkillProcess(TKarvonaSkill* skill, TKarvonaSkill* destination, int32_t totalTime,
                                           int32_t toLevel, float newValue)
  : FSkill(skill), FDestination(destination), FDestinationGiven(destination != nullptr), FToLevel(toLevel),
    FNewValue(newValue), FTotalTime(totalTime)
{
}

bool TKarvonaSkillProcess::IsApplicable() const
{
  const TKarvonaSkill* skill = FSkill;
  TKarvonaSkillSystem* system = skill ? skill->GetSkillSystem() : nullptr;
  if (!system)
    return false;
  const TKarvonaSkill* destination = FDestination;
  return !FDestinationGiven || (destination && destination->GetSkillSystem() == system);
}

void TKarvonaSkillProcess::Start()
{
  int64_t notStarted = 0;
  FStartTime.compare_exchange_strong(notStarted, std::max<int64_t>(SkillTickCount(), 1));
}

TKarvonaSkillProcessThread::TKarvonaSkillProcessThread(bool createSuspended) : TThread(createSuspended) {}

TKarvonaSkillProcessThread::~TKarvonaSkillProcessThread()
{
  // The worker never waits for the main thread, so this ends within a
  // pass, also when a hook applying a step on the main thread is the
  // caller.
  Stop();
  if (Started())
    WaitFor();
  ClearProcesses();
}

void TKarvonaSkillProcessThread::AddProcess(TKarvonaSkillProcess* process)
{
  {
    std::lock_guard lock(FLock);
    FProcesses.emplace_back(process);
  }
  Wake();
}

void TKarvonaSkillProcessThread::ClearProcesses()
{
  std::lock_guard lock(FLock);
  std::move(FProcesses.begin(), FProcesses.end(), std::back_inserter(FEnded));
  FProcesses.clear();
}

void TKarvonaSkillProcessThread::DropInapplicable()
{
  std::lock_guard lock(FLock);
  std::vector<TKarvonaSkillProcess*> gone;
  for (const auto& process : FProcesses)
    if (!process->IsApplicable())
      gone.push_back(process.get());
  for (TKarvonaSkillProcess* process : gone)
    EndLocked(process);
}

void TKarvonaSkillProcessThread::EndLocked(TKarvonaSkillProcess* process)
{
  const auto at =
    std::find_if(FProcesses.begin(), FProcesses.end(), [process](const auto& p) { return p.get() == process; });
  if (at == FProcesses.end())
    return;
  FEnded.push_back(std::move(*at));
  FProcesses.erase(at);
}

int TKarvonaSkillProcessThread::ProcessCount() const
{
  std::lock_guard lock(FLock);
  return static_cast<int>(FProcesses.size());
}

void TKarvonaSkillProcessThread::Wake()
{
  {
    std::lock_guard lock(FLock);
    FWakeRequested = true;
  }
  FWake.notify_all();
}

void TKarvonaSkillProcessThread::Stop()
{
  Terminate();
  Wake();
}

void TKarvonaSkillProcessThread::Execute()
{
  while (!Terminated())
  {
    Pass();
    std::unique_lock lock(FLock);
    FWake.wait_for(lock, kPassInterval, [this] { return FWakeRequested || Terminated(); });
    FWakeRequested = false;
  }
}

// Starts new processes and hands the elapsed ones to the main thread,
// without waiting for them there: one handed over twice (the main thread
// was busy for a pass) is applied once, as it leaves the list then.
void TKarvonaSkillProcessThread::Pass()
{
  std::vector<TKarvonaSkillProcess*> due;
  {
    std::lock_guard lock(FLock);
    for (auto& process : FProcesses)
      if (!process->IsStarted())
        process->Start();
      else if (process->IsElapsed())
        due.push_back(process.get());
  }
  // Steps still queued when the worker goes are dropped unrun.
  for (TKarvonaSkillProcess* process : due)
    Queue(this, [this, process] { Apply(process); });
}

void TKarvonaSkillProcessThread::Apply(TKarvonaSkillProcess* due)
{
  // A stopped worker (one being freed, say) applies nothing more; the main
  // thread may have cleared the process meanwhile.
  if (Terminated())
    return;
  {
    std::lock_guard lock(FLock);
    if (std::none_of(FProcesses.begin(), FProcesses.end(), [due](const auto& p) { return p.get() == due; }))
      return;
  }
  // Ended after the hook, also when it raises (the error goes on to the
  // main queue): a step is applied once. The hook may free the skill
  // system, and this worker with it; the process stays alive, as the game
  // may still hold it.
  struct TEnd
  {
    TKarvonaSkillProcessThread& Worker;
    TKarvonaSkillProcess* Due;
    std::weak_ptr<const void> Alive;
    ~TEnd()
    {
      if (Alive.expired())
        return;
      std::lock_guard lock(Worker.FLock);
      Worker.EndLocked(Due);
    }
  } const end{*this, due, FLifetime.Token()};
  if (due->IsApplicable())
    due->Skill()->ApplyProcess(*due);
}

// ---- the system ------------------------------------------------------------

TKarvonaSkillSystem::TKarvonaSkillSystem(TComponent* owner) : TComponent(owner)
{
  SetName(MakeDefaultName("SkillSystem", "_"));
  FGroups.reset(new TKarvonaSkillGroupCollection(this));
  FLeveling = TThread::Create<TKarvonaSkillProcessThread>(false);
}

TKarvonaSkillSystem::~TKarvonaSkillSystem() = default;

void TKarvonaSkillSystem::BeforeDestruction()
{
  // The worker goes first (pending processes unapplied), then the trees.
  FLeveling.reset();
  FGroups->Clear();
  FDetached.LetGo();
  TComponent::BeforeDestruction();
}

TKarvonaSkillGroup* TKarvonaSkillSystem::AddGroup()
{
  return static_cast<TKarvonaSkillGroup*>(FGroups->Add());
}

void TKarvonaSkillSystem::RemoveGroup(TKarvonaSkillGroup* group)
{
  if (!group || group->Collection() != FGroups.get())
    return;
  group->SetCollection(nullptr);
  FDetached.Keep(group);
}

TKarvonaSkill* TKarvonaSkillSystem::FindSkillByGUID(const TGUID& guid) const
{
  for (int i = 0; i < FGroups->Count(); ++i)
    if (TKarvonaSkill* found = FGroups->Items(i)->FindSkillByGUID(guid))
      return found;
  return nullptr;
}

TKarvonaSkill* TKarvonaSkillSystem::FindSkillInTree(const TGUID& guid) const
{
  for (int i = 0; i < FGroups->Count(); ++i)
    if (TKarvonaSkill* found = FGroups->Items(i)->FindSkillInTree(guid))
      return found;
  return nullptr;
}
