// Asset packages, their groups and assets: what model definitions and load
// options store and call. A package holds numbered groups; a group holds the
// assets of one class by GUID; an asset may hold sub-groups of its own.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Object.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TBitmap;
class TStream;
class TKarvonaArchiveReference;
class TKarvonaAsset;
class TKarvonaAssetsGroup;
class TKarvonaAssetsPackage;
class TKarvonaDialogueSystem;
class TKarvonaInventory;
class TKarvonaSkillSystem;

KARVONA_DECLARE_EXCEPTION(EKarvonaAssetsException, Exception);

enum class TAssetImportFlag : uint8_t
{
  StrictFileName, // bit 0: the file name is stored and compared whole
  Cached,         // bit 1: the content is also decoded and kept in memory
};

class TAssetImportFlags
{
public:
  constexpr TAssetImportFlags() = default;
  constexpr TAssetImportFlags(std::initializer_list<TAssetImportFlag> members)
  {
    for (TAssetImportFlag m : members)
      FBits = static_cast<uint8_t>(FBits | Bit(m));
  }
  constexpr bool Contains(TAssetImportFlag m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr bool operator==(const TAssetImportFlags&) const = default;

private:
  static constexpr uint8_t Bit(TAssetImportFlag m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t FBits = 0;
};

enum class TAssetState : uint8_t { asUndef, asLoading, asLoaded, asStoring, asStored };

// How a group makes its assets: the class, a constructor taking the group
// and, for the ten standard kinds, the group they file into and the
// extensions they take (lower case, with dot).
struct TKarvonaAssetClass
{
  const TClassInfo* Info = nullptr;
  TKarvonaAsset* (*Create)(TKarvonaAssetsGroup* group) = nullptr;
  int GroupId = -1;
  const char* GroupDescr = "";
  // The name older packages gave the group.
  const char* PluralDescr = "";
  std::vector<std::string> Extensions;
  // A kind whose import files the asset itself (the model: its loader files
  // it) replaces the group's create-then-import with this; it returns the
  // asset now in group.
  TKarvonaAsset* (*Import)(TKarvonaAssetsGroup& group, const std::string& fileName, TStream& stream,
                           TAssetImportFlags flags) = nullptr;

  bool IsExtensionSupported(const std::string& ext) const;
  bool operator==(const TKarvonaAssetClass& other) const { return Info == other.Info; }

  // The table entry of T.
  template <class T>
  static TKarvonaAssetClass Of()
  {
    return ByInfo(T::StaticClassInfo());
  }
  static TKarvonaAssetClass ByInfo(const TClassInfo& info);
};

// The twelve asset classes: the ten standard kinds in group-id order, then
// TKarvonaAsset and TKarvonaStreamAsset. Manifests name classes only from
// this table.
const std::vector<TKarvonaAssetClass>& KarvonaAssetClasses();
// By qualified name ("Karvona.AssetsManager.TKarvonaTextureAsset"); null
// when the table has no such class.
const TKarvonaAssetClass* FindKarvonaAssetClass(const std::string& qualifiedName);
// The first standard kind that takes ext (unchanged: callers lower-case);
// null when none.
const TKarvonaAssetClass* GetSupportedAssetClass(const std::string& ext);

// Gives an asset class its class information and its own object size for
// GetSize.
#define KARVONA_ASSET_CLASS(Class, Base)                              \
  KARVONA_CLASS(Class, Base, "Karvona.AssetsManager")                 \
                                                                      \
protected:                                                            \
  size_t InstanceSize() const override { return sizeof(Class); }     \
                                                                      \
private:

class TKarvonaAsset : public TObject
{
  KARVONA_CLASS(TKarvonaAsset, TObject, "Karvona.AssetsManager")

public:
  // An asset made for group; entering it into the group's dictionary is
  // the group's job. Without a group it belongs to whoever created it.
  explicit TKarvonaAsset(TKarvonaAssetsGroup* group = nullptr);
  // However the asset goes (a delete too), it leaves its group's dictionary
  // and its package's retired list.
  ~TKarvonaAsset() override;

  // Ends first thing in the destructor: definitions holding the asset
  // without owning it read nil from then on.
  const TLifetime& Lifetime() const { return FLifetime; }
  // Null once the group went.
  TKarvonaAssetsGroup* Group() const { return FGroup; }
  const TGUID& Id() const { return FId; }
  void SetId(const TGUID& value) { FId = value; }
  const std::string& Filename() const { return FFilename; }
  void SetFilename(std::string value) { FFilename = std::move(value); }
  // With its leading "."; may be empty.
  const std::string& Extension() const { return FExtension; }
  void SetExtension(std::string value) { FExtension = std::move(value); }
  // The asset belongs to a definition rather than to a package, and its
  // holder frees it.
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool value) { FIsStandalone = value; }
  TAssetState State() const { return FState; }
  void SetState(TAssetState value) { FState = value; }
  // Above 0 while the asset's data is read from an archive.
  bool IsReadingFromArchive() const { return FReadingFromArchive > 0; }
  // The package of the asset's group (through owner assets for sub-groups).
  TKarvonaAssetsPackage* Package() const;

  // A new sub-group whose assets are of assetClass; returns it.
  TKarvonaAssetsGroup* AddSubGroup(const TKarvonaAssetClass& assetClass);
  // Null outside 0..count-1.
  TKarvonaAssetsGroup* GetSubGroup(int index) const;
  TKarvonaAssetsGroup* GetSubGroup(const std::string& descr) const;
  int SubGroupCount() const { return static_cast<int>(FSubGroups.size()); }
  // Position by name (case-sensitive) / by object; -1 when none.
  int GetSubGroupIndex(const std::string& descr) const;
  int GetSubGroupIndex(const TKarvonaAssetsGroup* subGroup) const;
  // The first sub-group whose class takes the lower-cased ext; null when none.
  TKarvonaAssetsGroup* GetSubGroupByExtension(const std::string& ext) const;
  // Free that sub-group with its assets; nothing when there is none.
  void RemoveSubGroup(int index);
  void RemoveSubGroup(const std::string& descr);
  // Frees the assets of that sub-group (the archive keeps their entries).
  void ClearSubGroup(int index);

  // The sub-asset of that file in the sub-group taking its extension; null
  // when no sub-group takes it or none matches.
  TKarvonaAsset* FindSubAsset(const std::string& fileName, bool strictFileName) const;
  bool SubAssetExists(const std::string& fileName, bool strictFileName) const;
  // The sub-asset of that file, imported when missing into the sub-group of
  // its kind, which is added when the asset has none. An extension no kind
  // takes raises EKarvonaAssetsException "no valid asset subgroup for this
  // media type found: %s ["%s"]".
  TKarvonaAsset* AddSubAssetFromFile(const std::string& fileName);
  // The sub-group of that index, found or imported; each raises "invalid
  // group name "%d" for asset "%s"" (the GUID text or the file name) when
  // there is no such sub-group.
  TKarvonaAsset* GetSubAssetFromId(int subGroup, const TGUID& id) const;
  TKarvonaAsset* GetSubAssetFromFile(int subGroup, const std::string& fileName);
  TKarvonaAsset* GetSubAssetFromStream(int subGroup, const std::string& fileName, TStream* stream);
  // The manifest of the asset stored in folder.
  static std::string GetJSONPath(const std::string& folder) { return folder + "/asset.json"; }
  // "<indent><Filename> (<Extension>)\r\n", then the sub-groups with the
  // indent doubled.
  std::string Log(const std::string& indent) const;
  // The asset object's own size (its class's) plus two bytes per UTF-16
  // unit of Filename; kinds add their content.
  virtual int64_t GetSize() const;

  // Reads the asset's manifest from folder + "/asset.json", enters it into
  // group and reads its data and sub-assets. Null for a folder without a
  // usable manifest (not JSON, no known "Type", a bad file name).
  static TKarvonaAsset* LoadFromArchive(TKarvonaArchiveReference& archive, TKarvonaAssetsGroup& group,
                                        const std::string& folder);
  // The kind's data from folder; nothing here.
  virtual void ReadFromArchive(TKarvonaArchiveReference& archive, const std::string& folder);

  // Imports the named file: reads it and hands it to ImportFromStream.
  virtual void ImportFromFile(const std::string& fileName, TAssetImportFlags flags);
  // Records the file-name part as Filename and its extension.
  virtual void ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags flags);

  // The asset's folder in the package archive: its group's folder, "/",
  // its GUID text.
  std::string GetArchivePath() const;
  // Writes the asset's manifest (and its group's, when the archive has none
  // yet) and its sub-groups; kinds add their data file.
  virtual void WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder);

  // "Type", "Id", "Version", "Filename" (URL-encoded), "Extension".
  virtual std::unique_ptr<TJSONObject> ToJSON() const;
  // Restores Id, Filename and Extension; missing members keep their value.
  virtual void FromJSON(const TJSONObject& value);

protected:
  // Free of an asset its group holds is the group's RemoveAsset: its
  // events told, it is freed once no package operation needs it. One a
  // removal under way took out is left to that removal; any other is
  // freed as any object is.
  bool DeferFree() override;
  // The farewell, also where the memory waits for a safe point: references
  // read nil, the asset leaves its group and its sub-groups go (the
  // destructor again, in case).
  void BeforeDestruction() override;
  // The size of the object's own class; each asset class states it through
  // KARVONA_ASSET_CLASS.
  virtual size_t InstanceSize() const { return sizeof(TKarvonaAsset); }
  // For kinds whose destructor lets go of more than memory.
  void EndLifetime() { FLifetime.End(); }
  // A kind's WriteToArchive: nothing while the asset is storing already (a
  // group writing its assets meets the asset writing that group); else the
  // asset is storing while write runs, and stored after it, or left storing
  // when write answers false. What the write's handlers remove meanwhile is
  // kept until it returns; a write that raises leaves the asset, while it
  // lives, in the state it had, so the next save stores it again.
  void Store(const std::function<bool()>& write);
  // Runs call, which may reach a user's handler, as a package operation:
  // what the handlers free meanwhile (this asset too) stays in memory until
  // call returns. Answers whether the asset lives and, when it had a group,
  // is still that group's; when not, the caller touches nothing of it after
  // (a removed asset is freed at the return).
  [[nodiscard]] bool Held(const std::function<void()>& call);

private:
  friend class TKarvonaAssetsGroup;

  TLifetime FLifetime;
  TGuarded<TKarvonaAssetsGroup> FGroup; // its owner
  TGUID FId;
  std::string FFilename;
  std::string FExtension;
  bool FIsStandalone = false;
  TAssetState FState = TAssetState::asUndef;
  int32_t FReadingFromArchive = 0;
  // A removal took it out of its group: that removal frees it.
  bool FRemoved = false;
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>> FSubGroups;
};

class TKarvonaAssetsGroup : public TObject
{
  KARVONA_CLASS(TKarvonaAssetsGroup, TObject, "Karvona.AssetsManager")

public:
  // A group of package, or a sub-group of ownerAsset; assetClass may be
  // empty (no Create), and then the group makes no assets.
  TKarvonaAssetsGroup(TKarvonaAssetsPackage* package, TKarvonaAsset* ownerAsset, TKarvonaAssetClass assetClass);
  // However the group goes (a delete too), it leaves its owner's list and
  // its package's retired list.
  ~TKarvonaAssetsGroup() override;

  const TLifetime& Lifetime() const { return FLifetime; }
  // Free has begun on the group: it has left, or is leaving, its package
  // (a handler freed it, or its owner asset, while an operation was under
  // way).
  bool Leaving() const { return FFreeing; }

  // The package of the group, or of its owner asset's group for a sub-group;
  // null when there is none.
  TKarvonaAssetsPackage* Package() const;
  // The same, for operations that tell the package: a sub-group of an asset
  // without group, or a group with neither package nor owner asset, raises
  // "Unexpected group collection owner. ...".
  TKarvonaAssetsPackage& GetPackage() const;
  // Null once the owner asset went.
  TKarvonaAsset* OwnerAsset() const { return FOwnerAsset; }
  // The display name; a package names its groups after their asset kind.
  const std::string& DisplayName() const { return FDescr; }
  void SetDisplayName(std::string value) { FDescr = std::move(value); }
  // The running number its collection gave it (not the standard group id).
  int ID() const { return FItemId; }
  void SetID(int value) { FItemId = value; }

  // The group's folder in the package archive: its name, below its owner
  // asset's folder for a sub-group.
  std::string GetArchivePath() const;
  // The manifest of the group stored in folder.
  static std::string GetJSONPath(const std::string& folder) { return folder + "/group.json"; }
  // "Id", "Descr", "Version" and, for a group with a class, "AssetClass".
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Its manifest, then every asset in dictionary order.
  void WriteToArchive(TKarvonaArchiveReference& archive);
  const TKarvonaAssetClass& AssetClass() const { return FAssetClass; }
  // A package group's position among the package's groups; for a
  // sub-group the position of the package group of the same name. -1
  // without a package or namesake.
  int GroupIndex() const;
  // The plain class name of the group's assets. A group without a class
  // whose GroupIndex is 0-9 takes that standard kind's class and keeps it;
  // any other group without one reads "TKarvonaAsset".
  std::string AssetClassName();
  // The class of that plain name from the asset class table; a name the
  // table lacks gives TKarvonaAsset.
  void SetAssetClassName(const std::string& value);
  // Takes the source's name and asset class and drops its own assets; the
  // source's assets are not copied. The group stays where it lives (its
  // package and owner asset).
  void Assign(const TKarvonaAssetsGroup& source);

  // The adds below answer null also when an AssetAdd handler removed the
  // new asset, its group or its package: what a handler frees meanwhile is
  // kept until the add returns, and nothing of it is handed out.
  //
  // A new asset of the group's class with that GUID and no file, held by
  // the group; null when the group has no asset class. A GUID the group
  // holds already raises EListError.
  TKarvonaAsset* AddEmptyAsset(const TGUID& id);
  // A new asset named fileName (its file-name part unless strict).
  TKarvonaAsset* AddEmptyAsset(const std::string& fileName, bool strictFileName);
  // Frees the asset of that id, when there is one, between its AssetRemove
  // events: it leaves the group before the first, and its sub-groups are
  // freed, each with its own events, before the second.
  void RemoveAsset(const TGUID& id);
  // Null when the group holds no such asset.
  TKarvonaAsset* FindAsset(const TGUID& id) const;
  TKarvonaAsset* GetAssetFromId(const TGUID& id) const { return FindAsset(id); }
  // Whether asset is in the group now (not removed meanwhile).
  bool Holds(const TKarvonaAsset* asset) const;
  int Count() const { return FAssets.Count(); }
  std::vector<TKarvonaAsset*> Assets() const;

  // The first asset whose Filename equals fileName (strict) or whose
  // file-name part equals fileName's.
  TKarvonaAsset* FindAssetByFilename(const std::string& fileName, bool strictFileName) const;
  // Found by file name, else imported from the file (or stream) as a new
  // asset of the group's class.
  TKarvonaAsset* GetAssetFromFile(const std::string& fileName, bool strictFileName);
  TKarvonaAsset* GetAssetFromStream(const std::string& fileName, TStream* stream, bool strictFileName);
  // Enters an asset of exactly the group's class; false (and a log line)
  // when its id is taken, and false when an AssetAdd handler removed it, the
  // group or the package. A wrong class raises.
  bool AddAsset(std::unique_ptr<TKarvonaAsset>& asset);
  // Frees every asset between the AssetClear events, each with its
  // AssetRemove events; with deleteInArchive also their entries and the
  // group's manifest in the package's archive.
  void Clear(bool deleteInArchive);
  // Clear(true): the assets and their archive entries go.
  void Delete() { Clear(true); }
  // The group's own data plus, per asset, its key (16 bytes) and GetSize.
  int64_t GetSize() const;
  // Frees group, held by owner (a package's or an asset's group list).
  // While the group reaches a package its assets go first through
  // Clear(false), so listeners hear of every asset freed. A group already
  // on its way out is left to the call freeing it. False when a handler
  // freed the package meanwhile: the caller must stop.
  static bool FreeFrom(std::vector<std::unique_ptr<TKarvonaAssetsGroup>>& owner, TKarvonaAssetsGroup* group);
  // Frees every group of owner, last first, each as FreeFrom does; the
  // same result.
  static bool FreeAll(std::vector<std::unique_ptr<TKarvonaAssetsGroup>>& owner);
  std::string Log(const std::string& indent) const;

  // "Id" is required; "Descr" names the group.
  void FromJSON(const TJSONObject& value);
  // A group of the class the manifest folder + "/group.json" names, added
  // by add; null without such a manifest or class.
  static TKarvonaAssetsGroup* LoadFromArchive(TKarvonaArchiveReference& archive, const std::string& folder,
                                              const std::function<TKarvonaAssetsGroup*(const TKarvonaAssetClass&)>& add);

protected:
  // Free of a group its owner holds is FreeFrom(owner list, group): its
  // assets told of, it is freed once no package operation needs it. Inside
  // a call out it leaves the package at once all the same (its farewell
  // runs; the memory waits for the safe point).
  bool DeferFree() override;
  // The farewell, also where the memory waits for a safe point: references
  // read nil, the group leaves its owner's lists and its assets go.
  void BeforeDestruction() override;

private:
  friend class TKarvonaAsset;
  void Leave();
  // The list of the owner holding the group (an asset's sub-groups, a
  // package's groups), while the owner lives; null without one.
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>>* OwnerList() const;
  // Takes asset out of the dictionary without freeing it (it is going).
  void Release(const TKarvonaAsset& asset);
  // Found by file name, else a new asset of the group's class that import
  // fills; an import that raises takes the new asset out again.
  TKarvonaAsset* GetOrImportAsset(const std::string& fileName, bool strictFileName,
                                  const std::function<void(TKarvonaAsset&)>& import);
  // A new asset of the group's class, filled, between its AssetAdd events.
  TKarvonaAsset* AddNewAsset(const std::function<void(TKarvonaAsset&)>& fill);
  // Empties the dictionary: AssetClear around it (the group stands for its
  // dictionary), AssetRemove around each asset freed.
  void ClearAssets();

  TLifetime FLifetime;
  TGuarded<TKarvonaAssetsPackage> FPackage; // its owner, or null
  TGuarded<TKarvonaAsset> FOwnerAsset;      // its owner, or null
  const bool FOfAsset;                 // a sub-group
  TKarvonaAssetClass FAssetClass;
  std::string FDescr;
  int FItemId = 0;
  bool FFreeing = false; // Free has begun on the group
  TDictionary<TGUID, std::unique_ptr<TKarvonaAsset>> FAssets;
};

enum class TKarvonaPackageEvent : uint8_t
{
  PackageModified, PackageInitialize, PackageClear, PackageName, PackageLoad, PackageAssign,
  GroupsModified, GroupAssign, GroupAdd, GroupRemove, GroupClear,
  AssetsModified, AssetAdd, AssetRemove, AssetClear,
};
using TOnPackageEvent = TEvent<void(TObject* sender, TKarvonaPackageEvent event, TObject* item)>;

class TKarvonaAssetsManager;
class TKarvonaArchiveReferences;

// The quality a manager's assets are meant for; kept for the caller, the
// engine itself reads it nowhere.
enum class TKarvonaLevelOfDetail : uint8_t { LowQuality, MediumQuality, HighQuality, ExcellentQuality };

class TKarvonaAssetsPackage : public TObject
{
  KARVONA_CLASS(TKarvonaAssetsPackage, TObject, "Karvona.AssetsManager")

public:
  // A package outside any manager has no archive: it can hold groups and
  // assets in memory only.
  explicit TKarvonaAssetsPackage(TKarvonaAssetsManager* manager = nullptr);
  // However the package goes (its own Free, a delete), it leaves its
  // manager's list.
  ~TKarvonaAssetsPackage() override;

  // Ends first thing in the destructor: operations under way stop at their
  // next look, and definitions holding the package read nil.
  const TLifetime& Lifetime() const { return FLifetime; }
  TKarvonaAssetsManager* Manager() const { return FManager; }
  const TGUID& GUID() const { return FGUID; }
  const std::string& DisplayName() const { return FDescr; }
  void SetDisplayName(const std::string& value);
  const std::string& Filename() const { return FFilename; }
  // Stores the name as given; with a manager, loads the package from the
  // expanded name (a relative folder is taken below the executable's). A
  // missing file in an existing folder gives an empty package whose file
  // appears at its first write. A folder where the probe file "chk.tmp"
  // cannot be made (also when one is there already) clears the name and
  // raises "Failed to read/write package - missing write-access in folder:
  // <folder>"; nothing is loaded then.
  void SetFilename(const std::string& value);

  // "{HOME}", "{ASSETS}", "{DOCS}", "{LIB}", "{PUBLIC}", "{DOWNLOADS}",
  // "{SHARED_DOCS}", "{SHARED_DOWNLOADS}" (any letter case) as folders with a
  // trailing "/"; any other text upper-cased.
  static std::string ExpandPathMacro(const std::string& macro);
  // Every macro expanded, "\" turned into "/".
  static std::string ExpandPath(const std::string& path);

  // Makes the GUID on first use and adds the missing standard groups.
  void Initialize();

  // Appends a group whose assets are of assetClass, or returns the group
  // already named after the class; returns it. Null when a GroupAdd handler
  // removed that group or the package.
  TKarvonaAssetsGroup* AddGroup(const TKarvonaAssetClass& assetClass);
  // Null outside 0..count-1. Ids 0-9 reach the standard group of that id
  // also when a package read from an archive orders its groups otherwise.
  TKarvonaAssetsGroup* GetGroup(int index) const;
  TKarvonaAssetsGroup* GetGroup(const std::string& descr) const;
  int GetGroupIndex(const std::string& descr) const;
  TKarvonaAssetsGroup* GetGroupByExtension(const std::string& ext) const;
  int GroupCount() const { return static_cast<int>(FGroups.size()); }
  // Position of that group object; -1 when it is not the package's.
  int GetGroupIndex(const TKarvonaAssetsGroup* group) const;
  std::vector<TKarvonaAssetsGroup*> Groups() const;
  // Replaces the groups by copies of groups (names and classes, no assets);
  // groups may be this package's own. The copies are taken before anyone
  // is told, so handlers may free the groups given.
  void SetGroups(const std::vector<TKarvonaAssetsGroup*>& groups);
  // Frees the group GetGroup finds, clearing its assets with their events
  // first; nothing when none.
  void RemoveGroup(int index);
  void RemoveGroup(const std::string& descr);
  // Takes the source's GUID, display name and groups (without assets); a
  // source a PackageAssign handler freed gives nothing more.
  void Assign(const TKarvonaAssetsPackage& source);
  // Reloads the package from its Filename; nothing without one.
  void Refresh();

  // The held archive, made on first use: in memory (keyed by the display
  // name) without a Filename, else the file.
  TKarvonaArchiveReference& GetArchive();
  bool HasArchive() const { return FArchive != nullptr; }
  // Gives the held archive back.
  void Close();
  // Removes every group (each cleared with its events first); with
  // deleteInArchive also every archive entry. A handler that loads the
  // package meanwhile wins: the clear stops, leaving what that load read.
  void Clear(bool deleteInArchive);
  // Clear(true): groups, assets and archive entries go.
  void Delete() { Clear(true); }

  // Replace the content by the archive's; the standard groups the archive
  // lacks follow the ones read. The name or stream is taken first, so it
  // may be the package's own (its name, its archive's bytes, an asset's
  // name or data). A load a handler begins meanwhile (one told of the
  // clearing) wins: this one stops there.
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream& stream);
  // Nothing when no archive is held.
  void SaveToFile(const std::string& fileName);
  void SaveToStream(TStream& stream);
  // Every group writes itself into archive, in collection order.
  void WriteToArchive(TKarvonaArchiveReference& archive);

  // Raise EKarvonaAssetsException "invalid group name "%d" for asset "%s""
  // when the group does not exist.
  TKarvonaAsset* GetAssetFromId(int groupIndex, const TGUID& id) const;
  // With owner: the asset with that GUID in owner's sub-group groupIndex.
  TKarvonaAsset* GetOwnerAssetFromId(TKarvonaAsset* owner, int groupIndex, const TGUID& id) const;
  // Found or imported. A group 0-9 whose name is not its standard one
  // (a deprecated package) is looked for by the standard names instead.
  TKarvonaAsset* GetAssetFromFile(int groupIndex, const std::string& fileName);
  // In the group of that name; null when there is none. The group found at
  // its position by GetGroup must carry that name: none raises
  // "invalid group name "%s" for asset "%s" (1)", another name "... (2)".
  TKarvonaAsset* GetAssetFromFile(const std::string& groupName, const std::string& fileName);
  TKarvonaAsset* GetAssetFromStream(int groupIndex, const std::string& fileName, TStream* stream);
  // With owner: found or imported in owner's sub-group groupIndex.
  TKarvonaAsset* GetOwnerAssetFromFile(TKarvonaAsset* owner, int groupIndex, const std::string& fileName);
  TKarvonaAsset* GetOwnerAssetFromStream(TKarvonaAsset* owner, int groupIndex, const std::string& fileName,
                                         TStream* stream);
  // Frees the assets of the group GetGroup finds; nothing when none.
  void ClearGroup(int index, bool deleteInArchive);
  bool AssetExists(const std::string& fileName) const;
  // The asset of that file in the group of its kind, imported when missing;
  // that group is added when the package lacks it. EKarvonaAssetsException
  // "no valid asset group for this media type found: ..." for an extension
  // no kind takes, "... added: ..." when the group of the kind's name holds
  // another class.
  TKarvonaAsset* AddAssetFromFile(const std::string& fileName);
  TKarvonaAsset* FindAsset(const std::string& fileName, bool strictFileName) const;
  // The asset stored under an archive path ("MODEL/{GUID}/..." and deeper).
  TKarvonaAsset* FindAssetByArchivePath(const std::string& path) const;

  // Load options that the package's model assets use instead of their own;
  // held opaquely (a TKarvonaLoadOptions of the definitions).
  void SetUserLoadOptions(std::shared_ptr<void> options) { FUserOptions = std::move(options); }
  void UnsetUserLoadOptions() { FUserOptions.reset(); }
  bool UserLoadOptionsActive() const { return FUserOptions != nullptr; }
  const std::shared_ptr<void>& UserLoadOptions() const { return FUserOptions; }

  // "<name> (<Filename>)\r\n", then the groups indented by four blanks.
  std::string Log() const;
  // The package's own data plus its groups' GetSize.
  int64_t GetSize() const;

  TOnPackageEvent OnModifyBefore;
  TOnPackageEvent OnModifyAfter;
  // Another name for OnModifyAfter: the same handler.
  TOnPackageEvent& OnModify = OnModifyAfter;
  // Fire the handler (FireEvent): the answer says whether the package
  // outlived it.
  [[nodiscard]] TFired NotifyBefore(TKarvonaPackageEvent event, TObject* item);
  [[nodiscard]] TFired NotifyAfter(TKarvonaPackageEvent event, TObject* item);

protected:
  // The farewell, also where the memory waits for a safe point: operations
  // under way stop at their next look, the package leaves its manager and
  // its groups and assets go.
  void BeforeDestruction() override;

private:
  friend class TKarvonaAsset;
  friend class TKarvonaAssetsGroup;

  // Held by each operation that frees groups or assets of a package, or
  // goes on after an event: what is freed meanwhile (by the operation or by
  // any handler) is kept until the outermost one ends, so no caller is left
  // on freed memory. Alive turns false when a handler freed the package
  // itself; the caller then stops at once. Without a package nothing is
  // kept and nothing can go.
  class TRemoval
  {
  public:
    explicit TRemoval(TKarvonaAssetsPackage* package);
    ~TRemoval();
    TRemoval(const TRemoval&) = delete;
    TRemoval& operator=(const TRemoval&) = delete;
    bool Alive() const { return !FHeld || FPackage.Get() != nullptr; }
    void Retire(std::unique_ptr<TKarvonaAssetsGroup> group);
    void Retire(std::unique_ptr<TKarvonaAsset> asset);

  private:
    TGuarded<TKarvonaAssetsPackage> FPackage;
    bool FHeld;
  };

  TKarvonaArchiveReferences& Registry(const char* missingManager, const char* missingRegistry) const;
  // The group of that name that is not leaving: a load made from a handler
  // while groups are freed fills groups of its own.
  TKarvonaAssetsGroup* StayingGroup(const std::string& descr) const;
  // Appends a group of kind, named after it, telling no one.
  TKarvonaAssetsGroup* MakeGroup(const TKarvonaAssetClass& kind);
  // False when a handler freed the package meanwhile.
  [[nodiscard]] bool ReadFromArchive();

  TLifetime FLifetime;
  TKarvonaAssetsManager* FManager; // its owner, or null
  TKarvonaArchiveReference* FArchive = nullptr; // one count held
  std::string FFilename;
  std::string FArchiveFilename; // FFilename expanded and resolved
  TGUID FGUID;
  std::string FDescr;
  bool FInitialized = false;
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>> FGroups;
  int FNextGroupId = 0;
  std::shared_ptr<void> FUserOptions;
  int FLoads = 0; // loads begun: a later one begun from a handler wins
  int FRemovals = 0; // TRemoval objects held
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>> FRetiredGroups;
  std::vector<std::unique_ptr<TKarvonaAsset>> FRetiredAssets;
};

// Something that keeps a pointer to an assets manager or one of its
// packages (a model component) and must forget it when it goes.
class IKarvonaAssetsManagerUser
{
public:
  virtual ~IKarvonaAssetsManagerUser() = default;
  // Before the package is freed.
  virtual void AssetsPackageRemoved(TKarvonaAssetsPackage& package) = 0;
  // When the manager is being destroyed, before its packages go.
  virtual void AssetsManagerFreed(TKarvonaAssetsManager& manager) = 0;

  // Ends with the user: the manager holds its users guarded, so one that
  // goes without RemoveUser is no longer told.
  const TLifetime& Lifetime() const { return FUserLifetime; }

private:
  TLifetime FUserLifetime;
};

// Owns packages and the registry of their archives.
class TKarvonaAssetsManager : public TObject
{
  KARVONA_CLASS(TKarvonaAssetsManager, TObject, "Karvona.AssetsManager")

public:
  TKarvonaAssetsManager();
  // Tells the users, then frees every package, also one whose removal is
  // under way (a user freed the manager while told of it): that removal
  // stops there.
  ~TKarvonaAssetsManager() override;

  const TLifetime& Lifetime() const { return FLifetime; }

  TKarvonaArchiveReferences& ArchiveReferences() { return *FArchiveReferences; }
  TKarvonaLevelOfDetail LOD() const { return FLOD; }
  void SetLOD(TKarvonaLevelOfDetail value) { FLOD = value; }
  // Both answer null when a handler of the new package removed it.
  TKarvonaAssetsPackage* AddEmptyPackage(const std::string& descr);
  // A package named after the file-name part, loaded from the file.
  TKarvonaAssetsPackage* LoadPackageFromFile(const std::string& fileName);
  int PackageCount() const { return static_cast<int>(FPackages.size()); }
  TKarvonaAssetsPackage* Packages(int index) const { return FPackages.at(static_cast<size_t>(index)).get(); }
  int GetPackageIndex(const TGUID& guid) const;
  int GetPackageIndex(const std::string& descr) const;
  TKarvonaAssetsPackage* GetPackage(const TGUID& guid) const;
  TKarvonaAssetsPackage* GetPackage(const std::string& descr) const;
  // Frees the first package with that GUID / display name; nothing when none.
  // A package whose archive is being written (from a compression handler
  // of that write) is refused with EKarvonaAssetsException, and so is
  // ClearPackages while any is, before anything is freed.
  void RemovePackage(const TGUID& guid);
  void RemovePackage(const std::string& descr);
  void ClearPackages();
  // Refresh of every package, in order.
  void Refresh();
  int64_t GetSize() const;

  // Users are told of removed packages and of the manager's end; not owned,
  // held guarded (a user freed without RemoveUser is passed by).
  void AddUser(IKarvonaAssetsManagerUser* user);
  void RemoveUser(IKarvonaAssetsManagerUser* user);

protected:
  // The farewell, also where the memory waits for a safe point: users told
  // of the end, every package freed.
  void BeforeDestruction() override;

private:
  friend class TKarvonaAssetsPackage;
  // Takes package out of the list without freeing it (it is going).
  void Release(const TKarvonaAssetsPackage* package);
  // Each false when a user freed the manager meanwhile.
  [[nodiscard]] bool PackageRemoving(TKarvonaAssetsPackage& package);
  // Tells the users, then frees the package wherever it stands by then; a
  // package already being removed is left to that removal.
  [[nodiscard]] bool RemovePackage(TKarvonaAssetsPackage* package);
  // Raises EKarvonaAssetsException when the package's archive is being
  // written: the write cannot survive the package's free.
  static void RefuseWhileWriting(const TKarvonaAssetsPackage& package);

  TLifetime FLifetime;
  std::vector<TGuarded<IKarvonaAssetsManagerUser>> FUsers;
  std::vector<TKarvonaAssetsPackage*> FRemoving; // users being told of their removal
  std::unique_ptr<TKarvonaArchiveReferences> FArchiveReferences;
  TKarvonaLevelOfDetail FLOD = TKarvonaLevelOfDetail::LowQuality;
  std::vector<std::unique_ptr<TKarvonaAssetsPackage>> FPackages;
};

// The compact, pure-ASCII text the package manifests are stored as, with
// "path" added as the entry's own name; replaces an entry of that name.
void WriteManifest(TKarvonaArchiveReference& archive, TJSONObject& manifest, const std::string& path);

// An image file, decoded on demand. Group index 1 of a package holds these.
class TKarvonaTextureAsset : public TKarvonaAsset
{
  KARVONA_ASSET_CLASS(TKarvonaTextureAsset, TKarvonaAsset)

public:
  explicit TKarvonaTextureAsset(TKarvonaAssetsGroup* group = nullptr);
  ~TKarvonaTextureAsset() override;

  // The name the image was imported from.
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  // The asset holds its own decoded bitmap.
  bool Cached() const { return FCached; }

  // The decoded image, shared with whoever asks, cached on first use. It is
  // read from the package archive's data entry; only an asset imported in
  // this process (not one read from an archive) may fall back to its
  // OriginalFilename and then that name in the current folder. No source
  // gives an empty bitmap and a log line. Without an Extension the one of
  // Filename is taken: none raises EKarvonaAssetsException "...missing file
  // extension `%s`", a bare "." "...invalid file extension `%s`".
  const std::shared_ptr<TBitmap>& Bitmap();
  // The image decoded from the asset's data entry; null without one.
  std::shared_ptr<TBitmap> LoadBitmapFromArchive(TKarvonaArchiveReference& archive) const;
  // Stores the manifests and the bitmap as PNG, once per asset object.
  void WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder) override;

  // Opens no file: the image is read when Bitmap is first asked for.
  void ImportFromFile(const std::string& fileName, TAssetImportFlags flags) override;
  // OriginalFilename := fileName, Filename := its file-name part; with
  // Cached and a stream, the image is decoded from the stream at once. An
  // empty fileName raises EKarvonaAssetsException
  // "AssetsManager.TextureAsset - filename empty".
  void ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags flags) override;
  // Takes bitmap as the asset's image: the asset becomes cached and
  // standalone. The same error for an empty fileName.
  void ImportFromCachedBitmap(const std::string& fileName, std::shared_ptr<TBitmap> bitmap);

  // The base members plus "OriginalFilename", which holds the URL-encoded
  // Filename as the package manifests store it.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(const TJSONObject& value) override;

private:
  std::shared_ptr<TBitmap> DecodeFile(const std::string& fileName) const;

  std::string FOriginalFilename;
  bool FCached = false;
  bool FMayReadDisk = false;
  std::shared_ptr<TBitmap> FBitmap;
};

// The file's bytes, kept in memory and stored unchanged.
class TKarvonaStreamAsset : public TKarvonaAsset
{
  KARVONA_ASSET_CLASS(TKarvonaStreamAsset, TKarvonaAsset)

public:
  explicit TKarvonaStreamAsset(TKarvonaAssetsGroup* group = nullptr);
  ~TKarvonaStreamAsset() override;

  TStream& Stream() { return *FStream; }
  // Copies stream from its position to its end into the data, replacing
  // what was there, and writes the asset into its package's archive.
  void ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags flags) override;
  int64_t GetSize() const override;
  void WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder) override;
  void ReadFromArchive(TKarvonaArchiveReference& archive, const std::string& folder) override;

private:
  // Shared with a write under way, which reads it after a handler may have
  // freed the asset.
  std::shared_ptr<TStream> FStream;
};

#define KARVONA_STREAM_ASSET(Name)                                             \
  class Name : public TKarvonaStreamAsset                                      \
  {                                                                            \
    KARVONA_ASSET_CLASS(Name, TKarvonaStreamAsset)                             \
  public:                                                                      \
    explicit Name(TKarvonaAssetsGroup* group = nullptr) : TKarvonaStreamAsset(group) {} \
  }

KARVONA_STREAM_ASSET(TKarvonaAudioAsset);
KARVONA_STREAM_ASSET(TKarvonaVideoAsset);
KARVONA_STREAM_ASSET(TKarvonaMiscAsset);
KARVONA_STREAM_ASSET(TKarvonaScriptAsset);
KARVONA_STREAM_ASSET(TKarvonaPrefabAsset);
#undef KARVONA_STREAM_ASSET

// The three game-logic kinds turn their bytes into the game-logic object on
// first request and keep it; later changes of the bytes do not reach it.
class TKarvonaDialogueAsset : public TKarvonaStreamAsset
{
  KARVONA_ASSET_CLASS(TKarvonaDialogueAsset, TKarvonaStreamAsset)
public:
  using TKarvonaStreamAsset::TKarvonaStreamAsset;
  TKarvonaDialogueSystem* DialogueSystem();
private:
  std::shared_ptr<TKarvonaDialogueSystem> FDialogueSystem;
};

class TKarvonaInventoryAsset : public TKarvonaStreamAsset
{
  KARVONA_ASSET_CLASS(TKarvonaInventoryAsset, TKarvonaStreamAsset)
public:
  using TKarvonaStreamAsset::TKarvonaStreamAsset;
  TKarvonaInventory* Inventory();
private:
  std::shared_ptr<TKarvonaInventory> FInventory;
};

class TKarvonaSkillsAsset : public TKarvonaStreamAsset
{
  KARVONA_ASSET_CLASS(TKarvonaSkillsAsset, TKarvonaStreamAsset)
public:
  using TKarvonaStreamAsset::TKarvonaStreamAsset;
  TKarvonaSkillSystem* SkillSystem();
private:
  std::shared_ptr<TKarvonaSkillSystem> FSkillSystem;
};

// The model asset is made by the loader library, which registers its
// constructor and import here before any package is made; without them the
// "MODEL" group takes no assets.
void RegisterKarvonaModelAssetClass(const TClassInfo& info, TKarvonaAsset* (*create)(TKarvonaAssetsGroup*),
                                    decltype(TKarvonaAssetClass::Import) import);
