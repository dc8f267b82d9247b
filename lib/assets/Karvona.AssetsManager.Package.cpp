#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace
{
[[noreturn]] void RaiseInvalidGroup(int groupIndex, const std::string& what)
{
  throw EKarvonaAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {groupIndex, what}));
}
} // namespace

// --- path macros ------------------------------------------------------------

namespace
{
std::string EnvFolder(const char* name, const std::string& fallback)
{
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return fallback;
  return IncludeTrailingPathDelimiter(value);
}

std::string HomeFolder()
{
  return EnvFolder("HOME", "/");
}

// Whether a new file can be made in folder (given with its trailing "/"):
// the probe "chk.tmp" is created exclusively and removed again at once. A
// probe file left there makes the folder count as not writable.
bool CanCreateFileIn(const std::string& folder)
{
  const std::string probe = folder + "chk.tmp";
  const int handle = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (handle < 0)
    return false;
  ::unlink(probe.c_str());
  ::close(handle);
  return true;
}
} // namespace

std::string TKarvonaAssetsPackage::ExpandPathMacro(const std::string& macro)
{
  const std::string upper = UpperCase(macro);
  const auto data = [] { return EnvFolder("XDG_DATA_HOME", HomeFolder() + ".local/share/"); };
  const auto docs = [] { return EnvFolder("XDG_DOCUMENTS_DIR", HomeFolder() + "Documents/"); };
  const auto publicFolder = [] {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
    return first.empty() ? std::string("/usr/local/share/") : IncludeTrailingPathDelimiter(first);
  };
  if (upper == "{HOME}")
    return data();
  if (upper == "{ASSETS}")
    return data() + "assets/";
  if (upper == "{DOCS}")
    return docs();
  if (upper == "{LIB}")
    return IncludeTrailingPathDelimiter(ExtractFileDir(GetExecutablePath()));
  if (upper == "{PUBLIC}" || upper == "{SHARED_DOCS}" || upper == "{SHARED_DOWNLOADS}")
    return publicFolder();
  if (upper == "{DOWNLOADS}")
    return EnvFolder("XDG_DOWNLOAD_DIR", docs());
  return upper;
}

std::string TKarvonaAssetsPackage::ExpandPath(const std::string& path)
{
  std::string result = path;
  size_t i = 0;
  while (i < result.size())
  {
    if (result[i] != '{')
    {
      ++i;
      continue;
    }
    size_t close = result.find('}', i);
    if (close == std::string::npos)
      close = result.size() - 1;
    const std::string macro = result.substr(i, close - i + 1);
    const std::string expanded = ExpandPathMacro(macro);
    // Every occurrence; the scan goes on after the replacement at i.
    for (size_t at = result.find(macro, i); at != std::string::npos; at = result.find(macro, at + expanded.size()))
      result.replace(at, macro.size(), expanded);
    i += expanded.size();
  }
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

void TKarvonaAssetsPackage::SetFilename(const std::string& value)
{
  // A copy: the name may be this package's own, or one that a handler of
  // the load frees (another package's, an asset's).
  const std::string given = value;
  FFilename = given;
  FArchiveFilename.clear();
  if (given.empty())
    return;
  std::string fileName = ExpandPath(given);
  std::string folder = ExtractFilePath(fileName);
  if (folder.empty() || folder[0] != '/')
  {
    folder = IncludeTrailingPathDelimiter(ExtractFileDir(GetExecutablePath()) + "/" + folder);
    fileName = folder + ExtractFileName(fileName);
  }
  if (!CanCreateFileIn(folder))
  {
    FFilename.clear();
    throw Exception("Failed to read/write package - missing write-access in folder: " + folder);
  }
  FArchiveFilename = fileName;
  if (FManager == nullptr)
    return;
  if (FileExists(fileName) || DirectoryExists(folder))
  {
    const TGuarded<TKarvonaAssetsPackage> self(this);
    LoadFromFile(fileName);
    // A load a handler made meanwhile, of another file, keeps its name.
    if (self && FFilename == fileName)
      FFilename = given;
  }
}

// --- package ----------------------------------------------------------------

TKarvonaAssetsPackage::TKarvonaAssetsPackage(TKarvonaAssetsManager* manager) : FManager(manager)
{
  // Packages made outside a manager (by definitions and tests) start bare.
  // A constructor calls no handler (none can be set yet): the standard
  // groups are made without Initialize's events.
  if (manager == nullptr)
    return;
  FGUID = TGUID::NewGuid();
  FInitialized = true;
  const auto& table = KarvonaAssetClasses();
  for (int id = 0; id < 10; ++id)
    MakeGroup(table[static_cast<size_t>(id)]);
}

TKarvonaAssetsPackage::~TKarvonaAssetsPackage()
{
  TKarvonaAssetsPackage::BeforeDestruction();
}

void TKarvonaAssetsPackage::BeforeDestruction()
{
  FLifetime.End(); // operations under way stop at their next look
  // The manager's own removals take it out first; a manager ending frees
  // every package it still lists, and one a game frees meanwhile (told of
  // that end) leaves the list here like any other. It gives its archive
  // back and has no manager from here on: where its memory waits for a
  // safe point, the manager may go first.
  if (FManager != nullptr)
    FManager->Release(this);
  Close();
  FManager = nullptr;
  // Its groups and assets go with it (their references read nil at once),
  // also what a removal under way still kept.
  FGroups.clear();
  FRetiredAssets.clear();
  FRetiredGroups.clear();
}

namespace
{
// The item an event tells of, alive, is watched too: the handler may free it.
TWatched WatchedItem(TObject* item)
{
  if (auto* asset = dynamic_cast<TKarvonaAsset*>(item))
    return asset;
  if (auto* group = dynamic_cast<TKarvonaAssetsGroup*>(item))
    return group;
  if (auto* package = dynamic_cast<TKarvonaAssetsPackage*>(item))
    return package;
  return nullptr;
}
} // namespace

TFired TKarvonaAssetsPackage::NotifyBefore(TKarvonaPackageEvent event, TObject* item)
{
  return FireEvent({this, WatchedItem(item)}, OnModifyBefore, this, event, item);
}

TFired TKarvonaAssetsPackage::NotifyAfter(TKarvonaPackageEvent event, TObject* item)
{
  return FireEvent({this, WatchedItem(item)}, OnModifyAfter, this, event, item);
}

TKarvonaAssetsPackage::TRemoval::TRemoval(TKarvonaAssetsPackage* package) : FPackage(package), FHeld(package != nullptr)
{
  if (package != nullptr)
    ++package->FRemovals;
}

TKarvonaAssetsPackage::TRemoval::~TRemoval()
{
  TKarvonaAssetsPackage* package = FPackage.Get();
  if (package == nullptr || --package->FRemovals > 0)
    return;
  // The outermost ends: what was freed meanwhile goes now, silently (its
  // assets were told of when they left).
  const auto assets = std::exchange(package->FRetiredAssets, {});
  const auto groups = std::exchange(package->FRetiredGroups, {});
}

void TKarvonaAssetsPackage::TRemoval::Retire(std::unique_ptr<TKarvonaAssetsGroup> group)
{
  if (TKarvonaAssetsPackage* package = FPackage.Get())
    package->FRetiredGroups.push_back(std::move(group));
}

void TKarvonaAssetsPackage::TRemoval::Retire(std::unique_ptr<TKarvonaAsset> asset)
{
  if (TKarvonaAssetsPackage* package = FPackage.Get())
    package->FRetiredAssets.push_back(std::move(asset));
}

void TKarvonaAssetsPackage::SetDisplayName(const std::string& value)
{
  // A copy: the name may be one the handler frees (another package's).
  std::string name = value;
  if (!NotifyBefore(TKarvonaPackageEvent::PackageName, this))
    return;
  FDescr = std::move(name);
  if (!NotifyAfter(TKarvonaPackageEvent::PackageName, this))
    return;
}

void TKarvonaAssetsPackage::Initialize()
{
  TRemoval removal(this);
  if (!NotifyBefore(TKarvonaPackageEvent::PackageInitialize, this))
    return;
  if (!FInitialized)
  {
    FGUID = TGUID::NewGuid();
    FInitialized = true;
  }
  const auto& table = KarvonaAssetClasses();
  for (int id = 0; id < 10; ++id)
    if (AddGroup(table[static_cast<size_t>(id)]) == nullptr && !removal.Alive())
      return;
  if (!NotifyAfter(TKarvonaPackageEvent::PackageInitialize, this))
    return;
}

TKarvonaAssetsGroup* TKarvonaAssetsPackage::AddGroup(const TKarvonaAssetClass& assetClass)
{
  // A copy: the class may be a group's that a GroupAdd handler frees.
  const TKarvonaAssetClass kind = assetClass;
  // A group a GroupAdd handler frees stays in memory until the add returns.
  TRemoval removal(this);
  if (!NotifyBefore(TKarvonaPackageEvent::GroupAdd, nullptr))
    return nullptr;
  const std::string name = kind.GroupDescr;
  if (!name.empty())
    if (TKarvonaAssetsGroup* found = StayingGroup(name))
      return found;
  TKarvonaAssetsGroup* group = MakeGroup(kind);
  const TGuarded<TKarvonaAssetsGroup> added(group);
  if (!NotifyAfter(TKarvonaPackageEvent::GroupAdd, group))
    return nullptr;
  return added && !added->Leaving() ? group : nullptr;
}

TKarvonaAssetsGroup* TKarvonaAssetsPackage::MakeGroup(const TKarvonaAssetClass& kind)
{
  FGroups.push_back(std::make_unique<TKarvonaAssetsGroup>(this, nullptr, kind));
  TKarvonaAssetsGroup* group = FGroups.back().get();
  group->SetID(FNextGroupId++);
  group->SetDisplayName(kind.GroupDescr);
  return group;
}

TKarvonaAssetsGroup* TKarvonaAssetsPackage::GetGroup(int index) const
{
  if (index < 0 || static_cast<size_t>(index) >= FGroups.size())
    return nullptr;
  TKarvonaAssetsGroup* group = FGroups[static_cast<size_t>(index)].get();
  if (index <= 9)
  {
    const TKarvonaAssetClass& standard = KarvonaAssetClasses()[static_cast<size_t>(index)];
    if (group->DisplayName() != standard.GroupDescr && group->DisplayName() != standard.PluralDescr)
    {
      // The log's sink is a game's code: the package may be gone after it.
      const TGuarded<const TKarvonaAssetsPackage> self(this);
      ::Log.d(Format("invalid group id <> name correlation found for \"%s\"", {standard.GroupDescr}));
      if (!self)
        return nullptr;
      if (TKarvonaAssetsGroup* named = GetGroup(std::string(standard.GroupDescr)))
        return named;
      return GetGroup(std::string(standard.PluralDescr));
    }
  }
  return group;
}

TKarvonaAssetsGroup* TKarvonaAssetsPackage::StayingGroup(const std::string& descr) const
{
  for (const auto& g : FGroups)
    if (g->DisplayName() == descr && !g->Leaving())
      return g.get();
  return nullptr;
}

TKarvonaAssetsGroup* TKarvonaAssetsPackage::GetGroup(const std::string& descr) const
{
  const int index = GetGroupIndex(descr);
  return index < 0 ? nullptr : FGroups[static_cast<size_t>(index)].get();
}

int TKarvonaAssetsPackage::GetGroupIndex(const std::string& descr) const
{
  for (size_t i = 0; i < FGroups.size(); ++i)
    if (FGroups[i]->DisplayName() == descr)
      return static_cast<int>(i);
  return -1;
}

int TKarvonaAssetsPackage::GetGroupIndex(const TKarvonaAssetsGroup* group) const
{
  for (size_t i = 0; i < FGroups.size(); ++i)
    if (FGroups[i].get() == group)
      return static_cast<int>(i);
  return -1;
}

std::vector<TKarvonaAssetsGroup*> TKarvonaAssetsPackage::Groups() const
{
  std::vector<TKarvonaAssetsGroup*> groups;
  for (const auto& g : FGroups)
    groups.push_back(g.get());
  return groups;
}

void TKarvonaAssetsPackage::SetGroups(const std::vector<TKarvonaAssetsGroup*>& groups)
{
  TRemoval removal(this);
  // Detached copies (no package, so no events) are taken before anyone is
  // told: the source may be this package's own list, and a handler may free
  // the groups given.
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>> sources;
  for (const TKarvonaAssetsGroup* source : groups)
    if (source != nullptr)
    {
      sources.push_back(std::make_unique<TKarvonaAssetsGroup>(nullptr, nullptr, source->AssetClass()));
      sources.back()->SetDisplayName(source->DisplayName());
    }
  // The package stands for its group list in the events: there is no list
  // object of its own.
  if (!NotifyBefore(TKarvonaPackageEvent::GroupAssign, this))
    return;
  if (!TKarvonaAssetsGroup::FreeAll(FGroups))
    return;
  // Each new group is in the package before its own Assign tells about it.
  for (const auto& source : sources)
  {
    FGroups.push_back(std::make_unique<TKarvonaAssetsGroup>(this, nullptr, TKarvonaAssetClass()));
    TKarvonaAssetsGroup* group = FGroups.back().get();
    group->SetID(FNextGroupId++);
    group->Assign(*source);
    if (!removal.Alive())
      return;
  }
  if (!NotifyAfter(TKarvonaPackageEvent::GroupAssign, this))
    return;
}

void TKarvonaAssetsPackage::RemoveGroup(int index)
{
  TKarvonaAssetsGroup* group = GetGroup(index);
  if (GetGroupIndex(group) < 0)
    return;
  TRemoval removal(this);
  if (!NotifyBefore(TKarvonaPackageEvent::GroupRemove, nullptr))
    return;
  if (!TKarvonaAssetsGroup::FreeFrom(FGroups, group))
    return;
  if (!NotifyAfter(TKarvonaPackageEvent::GroupRemove, nullptr))
    return;
}

void TKarvonaAssetsPackage::RemoveGroup(const std::string& descr)
{
  RemoveGroup(GetGroupIndex(descr));
}

void TKarvonaAssetsPackage::Assign(const TKarvonaAssetsPackage& source)
{
  auto* item = const_cast<TKarvonaAssetsPackage*>(&source);
  const TGuarded<TKarvonaAssetsPackage> given(item);
  const TFired before = FireEvent({this, item}, OnModifyBefore, this, TKarvonaPackageEvent::PackageAssign, item);
  if (!before.Survived(this))
    return;
  if (before.Survived(item) && item != this)
  {
    FGUID = source.FGUID;
    FInitialized = true;
    FDescr = source.FDescr;
    const TGuarded<TKarvonaAssetsPackage> self(this);
    SetGroups(source.Groups());
    if (!self)
      return;
  }
  // The item is handed on as it was given, and watched while it lives; the
  // handler knows whether it freed it.
  if (!FireEvent({this, given.Get()}, OnModifyAfter, this, TKarvonaPackageEvent::PackageAssign, item))
    return;
}

void TKarvonaAssetsPackage::Refresh()
{
  if (!FFilename.empty())
    SetFilename(std::string(FFilename));
}

TKarvonaAssetsGroup* TKarvonaAssetsPackage::GetGroupByExtension(const std::string& ext) const
{
  const std::string lower = LowerCase(ext);
  for (const auto& g : FGroups)
    if (g->AssetClass().IsExtensionSupported(lower))
      return g.get();
  return nullptr;
}

TKarvonaArchiveReferences& TKarvonaAssetsPackage::Registry(const char* missingManager, const char*) const
{
  if (FManager == nullptr)
    throw Exception(missingManager);
  return FManager->ArchiveReferences();
}

TKarvonaArchiveReference& TKarvonaAssetsPackage::GetArchive()
{
  if (FArchive == nullptr)
  {
    TKarvonaArchiveReferences& registry =
      Registry("missing assets manager reference in package", "missing archive references in assets manager");
    FArchive = FFilename.empty() ? registry.CreateArchiveInMemory(FDescr)
                                 : registry.CreateArchiveByFilename(FArchiveFilename.empty() ? FFilename
                                                                                             : FArchiveFilename);
  }
  return *FArchive;
}

void TKarvonaAssetsPackage::Close()
{
  if (FArchive != nullptr)
  {
    TKarvonaArchiveReference* archive = FArchive;
    FArchive = nullptr;
    archive->DecRef();
  }
}

void TKarvonaAssetsPackage::Clear(bool deleteInArchive)
{
  TRemoval removal(this);
  // A handler that loads the package anew meanwhile wins: the clear stops
  // there, leaving what that load read.
  const int loads = FLoads;
  if (!NotifyBefore(TKarvonaPackageEvent::PackageClear, this) || FLoads != loads)
    return;
  if (deleteInArchive && FArchive != nullptr)
    for (const std::string& name : FArchive->GetFileNames())
      FArchive->DeleteFile(name);
  // Last first, each as TKarvonaAssetsGroup::FreeAll frees them.
  for (;;)
  {
    const auto next = std::find_if(FGroups.rbegin(), FGroups.rend(), [](const auto& g) { return !g->Leaving(); });
    if (next == FGroups.rend())
      break;
    if (!TKarvonaAssetsGroup::FreeFrom(FGroups, next->get()) || FLoads != loads)
      return;
  }
  if (!NotifyAfter(TKarvonaPackageEvent::PackageClear, this))
    return;
}

void TKarvonaAssetsPackage::LoadFromFile(const std::string& fileName)
{
  // A copy: the name may be this package's own, one of its assets' (which
  // the clearing frees) or one a handler frees.
  const std::string name = fileName;
  TRemoval removal(this);
  if (!NotifyBefore(TKarvonaPackageEvent::PackageLoad, this))
    return;
  TKarvonaArchiveReferences& registry = Registry("missing assets manager reference in package on loading from file",
                                                 "missing archive references in assets manager on loading from file");
  const int load = ++FLoads;
  Close();
  Clear(false);
  // A handler of the clearing that loaded the package anew wins; an archive
  // a handler took meanwhile is given back.
  if (!removal.Alive() || FLoads != load)
    return;
  Close();
  FFilename = name;
  FArchiveFilename = name;
  FArchive = registry.CreateArchiveByFilename(name);
  if (!ReadFromArchive())
    return;
  Initialize();
  if (!removal.Alive() || !NotifyAfter(TKarvonaPackageEvent::PackageLoad, this))
    return;
}

void TKarvonaAssetsPackage::LoadFromStream(TStream& stream)
{
  // Read first, from its position: the stream may be the package's own
  // (its archive's bytes, an asset's data), which the load frees, or one a
  // handler frees.
  TMemoryStream data;
  if (const int64_t rest = stream.Size() - stream.Position(); rest > 0)
    data.CopyFrom(stream, rest);
  data.SetPosition(0);
  TRemoval removal(this);
  if (!NotifyBefore(TKarvonaPackageEvent::PackageLoad, this))
    return;
  TKarvonaArchiveReferences& registry = Registry("missing assets manager reference in package on loading from stream",
                                                 "missing archive references in assets manager on loading from stream");
  const int load = ++FLoads;
  Close();
  Clear(false);
  if (!removal.Alive() || FLoads != load)
    return;
  Close();
  FArchive = registry.CreateArchiveByStream(FDescr, &data);
  if (!ReadFromArchive())
    return;
  Initialize();
  if (!removal.Alive() || !NotifyAfter(TKarvonaPackageEvent::PackageLoad, this))
    return;
}

namespace
{
// One count of an archive held by a read whose handlers may close or reload
// the package, close the archive in the registry or free the manager
// meanwhile: a counted reference is never freed under its holder (the
// registry orphans it), so the count is always given back.
class TArchiveHold
{
public:
  explicit TArchiveHold(TKarvonaArchiveReference& archive) : FArchive(archive) { FArchive.IncRef(); }
  ~TArchiveHold() { FArchive.DecRef(); }
  TArchiveHold(const TArchiveHold&) = delete;
  TArchiveHold& operator=(const TArchiveHold&) = delete;

private:
  TKarvonaArchiveReference& FArchive;
};
} // namespace

bool TKarvonaAssetsPackage::ReadFromArchive()
{
  // The archive goes with the package: its names are copied first. The
  // assets' handlers may close or reload the package: the read keeps its
  // archive until it returns, and stops once the package holds another.
  TKarvonaArchiveReference& archive = *FArchive;
  const TArchiveHold hold(archive);
  const TGuarded<TKarvonaAssetsPackage> self(this);
  const auto held = [&] { return self && FArchive == &archive; };
  const auto addGroup = [&](const TKarvonaAssetClass& c) -> TKarvonaAssetsGroup* {
    if (!held()) // a manifest's read let go of the package or its archive
      return nullptr;
    FGroups.push_back(std::make_unique<TKarvonaAssetsGroup>(this, nullptr, c));
    FGroups.back()->SetID(FNextGroupId++);
    return FGroups.back().get();
  };
  for (const std::string& name : archive.GetFileNames())
  {
    const std::vector<std::string> parts = SplitArchivePath(name);
    TKarvonaAssetsGroup* group = StayingGroup(parts[0]);
    if (group == nullptr)
    {
      group = TKarvonaAssetsGroup::LoadFromArchive(archive, parts[0], addGroup);
      if (!held())
        return false;
    }
    if (group != nullptr && parts.size() == 3 && name.find('.') != std::string::npos &&
        name != TKarvonaAsset::GetJSONPath(parts[0] + "/" + parts[1]))
    {
      TKarvonaAsset::LoadFromArchive(archive, *group, parts[0] + "/" + parts[1]);
      if (!held())
        return false;
    }
  }
  return true;
}

void TKarvonaAssetsPackage::SaveToFile(const std::string& fileName)
{
  if (FArchive != nullptr)
    FArchive->SaveToFile(*this, fileName);
}

void TKarvonaAssetsPackage::SaveToStream(TStream& stream)
{
  if (FArchive != nullptr)
    FArchive->SaveToStream(*this, stream);
}

void TKarvonaAssetsPackage::WriteToArchive(TKarvonaArchiveReference& archive)
{
  // A compression handler may remove groups and assets: what it frees is
  // kept until the write returns, and the groups as they were are walked,
  // each while it is still the package's.
  TRemoval removal(this);
  for (TKarvonaAssetsGroup* group : Groups())
  {
    if (GetGroupIndex(group) >= 0 && !group->Leaving())
      group->WriteToArchive(archive);
    if (!removal.Alive())
      return;
  }
}

TKarvonaAsset* TKarvonaAssetsPackage::GetAssetFromId(int groupIndex, const TGUID& id) const
{
  TKarvonaAssetsGroup* group = GetGroup(groupIndex);
  if (group == nullptr)
    RaiseInvalidGroup(groupIndex, GUIDToString(id));
  return group->FindAsset(id);
}

TKarvonaAsset* TKarvonaAssetsPackage::GetOwnerAssetFromId(TKarvonaAsset* owner, int groupIndex,
                                                          const TGUID& id) const
{
  return owner ? owner->GetSubAssetFromId(groupIndex, id) : GetAssetFromId(groupIndex, id);
}

TKarvonaAsset* TKarvonaAssetsPackage::GetAssetFromFile(int groupIndex, const std::string& given)
{
  // A copy: the first look below may run handlers that free the name's
  // owner.
  const std::string fileName = given;
  TKarvonaAssetsGroup* group = GetGroup(groupIndex);
  if (group == nullptr)
    RaiseInvalidGroup(groupIndex, fileName);
  if (groupIndex <= 9)
  {
    const TKarvonaAssetClass& standard = KarvonaAssetClasses()[static_cast<size_t>(groupIndex)];
    if (group->DisplayName() != standard.GroupDescr && group->DisplayName() != standard.PluralDescr)
    {
      ::Log.d(Format("invalid group-name correlation detected due to deprecated package - trying to find group \"%s\"",
                     {standard.GroupDescr}));
      const TGuarded<TKarvonaAssetsPackage> self(this);
      if (TKarvonaAsset* asset = GetAssetFromFile(std::string(standard.GroupDescr), fileName); asset || !self)
        return asset;
      return GetAssetFromFile(std::string(standard.PluralDescr), fileName);
    }
  }
  return group->GetAssetFromFile(fileName, false);
}

TKarvonaAsset* TKarvonaAssetsPackage::GetAssetFromFile(const std::string& groupName, const std::string& fileName)
{
  const int index = GetGroupIndex(groupName);
  if (index < 0)
    return nullptr;
  // The position goes through the id check of GetGroup, so a package whose
  // groups are out of their standard order may answer with another group.
  TKarvonaAssetsGroup* group = GetGroup(index);
  if (group == nullptr)
    throw EKarvonaAssetsException(
      Format("invalid group name \"%s\" for asset \"%s\" (1)", {groupName, fileName}));
  if (group->DisplayName() != groupName)
    throw EKarvonaAssetsException(
      Format("invalid group name \"%s\" for asset \"%s\" (2)", {groupName, fileName}));
  return group->GetAssetFromFile(fileName, false);
}

TKarvonaAsset* TKarvonaAssetsPackage::GetOwnerAssetFromFile(TKarvonaAsset* owner, int groupIndex,
                                                            const std::string& fileName)
{
  return owner ? owner->GetSubAssetFromFile(groupIndex, fileName) : GetAssetFromFile(groupIndex, fileName);
}

TKarvonaAsset* TKarvonaAssetsPackage::GetOwnerAssetFromStream(TKarvonaAsset* owner, int groupIndex,
                                                              const std::string& fileName, TStream* stream)
{
  return owner ? owner->GetSubAssetFromStream(groupIndex, fileName, stream)
               : GetAssetFromStream(groupIndex, fileName, stream);
}

void TKarvonaAssetsPackage::ClearGroup(int index, bool deleteInArchive)
{
  if (TKarvonaAssetsGroup* group = GetGroup(index))
    group->Clear(deleteInArchive);
}

bool TKarvonaAssetsPackage::AssetExists(const std::string& fileName) const
{
  return FindAsset(fileName, false) != nullptr;
}

TKarvonaAsset* TKarvonaAssetsPackage::GetAssetFromStream(int groupIndex, const std::string& fileName,
                                                         TStream* stream)
{
  TKarvonaAssetsGroup* group = GetGroup(groupIndex);
  if (group == nullptr)
    RaiseInvalidGroup(groupIndex, fileName);
  return group->GetAssetFromStream(fileName, stream, false);
}

TKarvonaAsset* TKarvonaAssetsPackage::AddAssetFromFile(const std::string& given)
{
  // A copy: the group's add may run handlers that free the name's owner.
  const std::string fileName = given;
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  TKarvonaAssetsGroup* group = GetGroupByExtension(ext);
  if (group == nullptr)
  {
    const TKarvonaAssetClass* assetClass = GetSupportedAssetClass(ext);
    if (assetClass == nullptr)
      throw EKarvonaAssetsException(
        Format("no valid asset group for this media type found: %s [\"%s\"]", {fileName, ext}));
    group = AddGroup(*assetClass);
    if (group == nullptr)
      return nullptr; // a GroupAdd handler removed the group or the package
    // The group of the kind's name may be there already with another class.
    if (!(group->AssetClass() == *assetClass))
      throw EKarvonaAssetsException(
        Format("no valid asset group for this media type added: %s [\"%s\"]", {fileName, ext}));
  }
  return group->GetAssetFromFile(fileName, false);
}

TKarvonaAsset* TKarvonaAssetsPackage::FindAsset(const std::string& fileName, bool strictFileName) const
{
  TKarvonaAssetsGroup* group = GetGroupByExtension(ExtractFileExt(fileName));
  return group ? group->FindAssetByFilename(fileName, strictFileName) : nullptr;
}

TKarvonaAsset* TKarvonaAssetsPackage::FindAssetByArchivePath(const std::string& path) const
{
  const std::vector<std::string> parts = SplitArchivePath(path);
  if (parts.size() < 3)
    return nullptr;
  TKarvonaAssetsGroup* group = GetGroup(parts[0]);
  TKarvonaAsset* asset = nullptr;
  for (size_t i = 1; group != nullptr && i < parts.size(); i += 2)
  {
    asset = group->FindAsset(StringToGUID(parts[i]));
    if (asset == nullptr || i + 3 > parts.size())
      return asset;
    group = asset->GetSubGroup(parts[i + 1]);
  }
  return group ? asset : nullptr;
}

std::string TKarvonaAssetsPackage::Log() const
{
  std::string text = FDescr + " (" + FFilename + ")\r\n";
  for (const auto& g : FGroups)
    text += g->Log("    ");
  return text;
}

int64_t TKarvonaAssetsPackage::GetSize() const
{
  int64_t size = sizeof(*this);
  for (const auto& g : FGroups)
    size += g->GetSize();
  return size;
}

// --- manager ----------------------------------------------------------------

TKarvonaAssetsManager::TKarvonaAssetsManager()
  : FArchiveReferences(std::make_unique<TKarvonaArchiveReferences>(this))
{
}

namespace
{
// A user's callback is a call out like any handler's.
template <class F>
TFired TellUser(TKarvonaAssetsManager* manager, F&& tell)
{
  return FireEvent({manager}, std::function<void()>(std::forward<F>(tell)));
}

using TUsers = std::vector<TGuarded<IKarvonaAssetsManagerUser>>;

// The user, while it lives and is still listed: one a user told before it
// freed or took off is passed by.
IKarvonaAssetsManagerUser* StillListed(const TUsers& users, const TGuarded<IKarvonaAssetsManagerUser>& user)
{
  IKarvonaAssetsManagerUser* const live = user.Get();
  const bool listed = std::any_of(users.begin(), users.end(), [live](const auto& u) { return u.Get() == live; });
  return live != nullptr && listed ? live : nullptr;
}
} // namespace

TKarvonaAssetsManager::~TKarvonaAssetsManager()
{
  TKarvonaAssetsManager::BeforeDestruction();
  FArchiveReferences.reset();
}

void TKarvonaAssetsManager::BeforeDestruction()
{
  FLifetime.End(); // a removal under way stops at its next look
  // A user may remove itself, or packages, while being told.
  // A destructor cannot pass a raise on: a user's is logged, and the rest
  // are told and the packages freed all the same.
  for (const TGuarded<IKarvonaAssetsManagerUser>& told : TUsers(FUsers))
    if (IKarvonaAssetsManagerUser* user = StillListed(FUsers, told))
      try
      {
        (void)TellUser(nullptr, [&] { user->AssetsManagerFreed(*this); }); // the manager is going anyway
      }
      catch (const std::exception& e)
      {
        ::Log.d(std::string("a user raised while told of the assets manager's end: ") + e.what());
      }
      catch (...)
      {
        ::Log.d("a user raised while told of the assets manager's end");
      }
  FUsers.clear();
  // Every package, front first, also those whose removal is under way
  // (their users were told): the packages give their archives back before
  // the registry goes.
  while (!FPackages.empty())
  {
    const std::unique_ptr<TKarvonaAssetsPackage> freed = std::move(FPackages.front());
    FPackages.erase(FPackages.begin());
  }
}

void TKarvonaAssetsManager::Release(const TKarvonaAssetsPackage* package)
{
  const auto held =
    std::find_if(FPackages.begin(), FPackages.end(), [package](const auto& p) { return p.get() == package; });
  if (held == FPackages.end())
    return;
  (void)held->release();
  FPackages.erase(held);
}

TKarvonaAssetsPackage* TKarvonaAssetsManager::AddEmptyPackage(const std::string& descr)
{
  FPackages.push_back(std::make_unique<TKarvonaAssetsPackage>(this));
  const TGuarded<TKarvonaAssetsPackage> package(FPackages.back().get());
  package->SetDisplayName(descr);
  return package;
}

TKarvonaAssetsPackage* TKarvonaAssetsManager::LoadPackageFromFile(const std::string& fileName)
{
  const TGuarded<TKarvonaAssetsPackage> package(AddEmptyPackage(ExtractFileName(fileName)));
  if (package)
    package->LoadFromFile(fileName);
  return package;
}

int TKarvonaAssetsManager::GetPackageIndex(const TGUID& guid) const
{
  for (size_t i = 0; i < FPackages.size(); ++i)
    if (FPackages[i]->GUID() == guid)
      return static_cast<int>(i);
  return -1;
}

int TKarvonaAssetsManager::GetPackageIndex(const std::string& descr) const
{
  for (size_t i = 0; i < FPackages.size(); ++i)
    if (FPackages[i]->DisplayName() == descr)
      return static_cast<int>(i);
  return -1;
}

TKarvonaAssetsPackage* TKarvonaAssetsManager::GetPackage(const TGUID& guid) const
{
  const int index = GetPackageIndex(guid);
  return index < 0 ? nullptr : FPackages[static_cast<size_t>(index)].get();
}

TKarvonaAssetsPackage* TKarvonaAssetsManager::GetPackage(const std::string& descr) const
{
  const int index = GetPackageIndex(descr);
  return index < 0 ? nullptr : FPackages[static_cast<size_t>(index)].get();
}

bool TKarvonaAssetsManager::RemovePackage(TKarvonaAssetsPackage* package)
{
  if (package == nullptr || std::find(FRemoving.begin(), FRemoving.end(), package) != FRemoving.end())
    return true;
  RefuseWhileWriting(*package);
  const TGuarded<TKarvonaAssetsManager> self(this);
  FRemoving.push_back(package);
  bool alive = false;
  try
  {
    alive = PackageRemoving(*package);
  }
  catch (...)
  {
    if (self)
      std::erase(FRemoving, package);
    throw;
  }
  if (!alive)
    return false;
  std::erase(FRemoving, package);
  // Found again: the users may have added or removed packages meanwhile.
  const auto held =
    std::find_if(FPackages.begin(), FPackages.end(), [package](const auto& p) { return p.get() == package; });
  if (held == FPackages.end())
    return true;
  const std::unique_ptr<TKarvonaAssetsPackage> freed = std::move(*held);
  FPackages.erase(held);
  return true;
}

void TKarvonaAssetsManager::RemovePackage(const TGUID& guid)
{
  (void)RemovePackage(GetPackage(guid)); // nothing follows
}

void TKarvonaAssetsManager::RemovePackage(const std::string& descr)
{
  (void)RemovePackage(GetPackage(descr)); // nothing follows
}

void TKarvonaAssetsManager::RefuseWhileWriting(const TKarvonaAssetsPackage& package)
{
  // The write would go on in a freed package and archive (a compression
  // handler frees it): refused before anything is told or freed.
  if (package.HasArchive() && const_cast<TKarvonaAssetsPackage&>(package).GetArchive().Writing())
    throw EKarvonaAssetsException(
      Format("package \"%s\" not removed: its archive is being written", {package.DisplayName()}));
}

void TKarvonaAssetsManager::ClearPackages()
{
  for (const auto& p : FPackages)
    RefuseWhileWriting(*p);
  // Front first, each package as RemovePackage frees it; the ones whose
  // removal is under way are left to it.
  for (;;)
  {
    const auto next = std::find_if(FPackages.begin(), FPackages.end(), [this](const auto& p) {
      return std::find(FRemoving.begin(), FRemoving.end(), p.get()) == FRemoving.end();
    });
    if (next == FPackages.end() || !RemovePackage(next->get()))
      return;
  }
}

void TKarvonaAssetsManager::AddUser(IKarvonaAssetsManagerUser* user)
{
  std::erase_if(FUsers, [](const auto& u) { return !u; });
  if (user && std::none_of(FUsers.begin(), FUsers.end(), [user](const auto& u) { return u.Get() == user; }))
    FUsers.emplace_back(user);
}

void TKarvonaAssetsManager::RemoveUser(IKarvonaAssetsManagerUser* user)
{
  std::erase_if(FUsers, [user](const auto& u) { return !u || u.Get() == user; });
}

bool TKarvonaAssetsManager::PackageRemoving(TKarvonaAssetsPackage& package)
{
  // A user may free the package: it has then gone, untold to the rest, as
  // any package a game frees goes.
  const TGuarded<TKarvonaAssetsPackage> removed(&package);
  for (const TGuarded<IKarvonaAssetsManagerUser>& told : TUsers(FUsers))
    if (IKarvonaAssetsManagerUser* user = StillListed(FUsers, told))
    {
      if (!TellUser(this, [&] { user->AssetsPackageRemoved(package); }))
        return false;
      if (!removed)
        return true;
    }
  return true;
}

void TKarvonaAssetsManager::Refresh()
{
  // The packages as they were; one a handler removed meanwhile is skipped.
  std::vector<TGuarded<TKarvonaAssetsPackage>> packages;
  for (const auto& p : FPackages)
    packages.emplace_back(p.get());
  const TGuarded<TKarvonaAssetsManager> self(this);
  for (const TGuarded<TKarvonaAssetsPackage>& package : packages)
  {
    if (package)
      package->Refresh();
    if (!self)
      return;
  }
}

int64_t TKarvonaAssetsManager::GetSize() const
{
  int64_t size = sizeof(*this);
  for (const auto& p : FPackages)
    size += p->GetSize();
  return size;
}
