/*
 * Keeps assets in groups, lets an asset own sub-groups of further assets, and stores the tree in
 * an archive as JSON manifests beside data entries. One class table links extensions and class
 * names to factories, so imports by file name and reads by manifest type resolve their classes in
 * the same place. Changes are announced to the package before and after they happen. A handler may
 * free the asset, group or package meanwhile, so the changing methods open a removal scope, hold
 * guards and test them after a call out before touching members again. Texture images are fetched
 * on demand, from the archive before the disk.
 */
#include "lib/assets/Karvona.AssetsManager.h"

#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.Formats.TextureLimits.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/imaging/Karvona.Imaging.DDS.h"
#include "lib/imaging/Karvona.Imaging.Import.h"
#include "lib/imaging/Karvona.Imaging.TGA.h"
#include "lib/utils/Karvona.Utils.Strings.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/UrlCoding.h"

#include <algorithm>

namespace
{
// Written into asset and group manifests alike. The FromJSON methods here do not compare it, so a
// new value alone does not turn older archives away.
constexpr const char* ManifestVersion = "1.3";

// Called before an import sets any field, so an empty name raises while the texture still has its
// old name and bitmap.
void CheckFilename(const std::string& fileName)
{
  if (fileName.empty())
    throw EKarvonaAssetsException("AssetsManager.TextureAsset - filename empty");
}

// A file name read from a manifest names an entry inside the asset's own
// folder: no separators, no "..", no drive letter.
bool IsBareFileName(const std::string& name)
{
  // Two adjacent dots are refused anywhere, so "a..b.png" fails as well as "../b.png", and
  // "C:b.png" fails on the colon at index 1. An empty name passes.
  return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos &&
         !(name.size() >= 2 && name[1] == ':');
}

// The manifest at path as a JSON object; null when the entry is missing or
// does not hold an object.
std::unique_ptr<TJSONObject> ReadManifest(TKarvonaArchiveReference& archive, const std::string& path)
{
  if (!archive.FileExists(path))
    return nullptr;
  TMemoryStream stream;
  TZipHeader header;
  archive.ReadToStream(path, &stream, header);
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  auto value = TJSONObject::ParseJSONValue(TBytes(data, data + stream.Size()));
  // An array or a plain string is valid JSON too. The type is tested while value still owns the
  // result, so a wrong kind is freed here and the release below hands over an object already known
  // to fit.
  if (!value || dynamic_cast<TJSONObject*>(value.get()) == nullptr)
    return nullptr;
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

// A member that is missing and one that is present but empty both read as an empty string, so
// callers such as LoadFromArchive treat the two alike.
std::string StringMember(const TJSONObject& json, const char* name)
{
  const auto* value = json.GetValue<TJSONString>(name);
  return value ? value->Value() : std::string();
}

// Builds a table row for a class that can be constructed from its group alone. The lambda captures
// nothing, which lets it convert to the plain function pointer in Create. What it returns is a
// bare new object, so callers put it into a unique_ptr at once.
template <class T>
TKarvonaAssetClass Entry(int groupId, const char* descr, const char* plural, std::vector<std::string> extensions)
{
  return {&T::StaticClassInfo(), [](TKarvonaAssetsGroup* g) -> TKarvonaAsset* { return new T(g); }, groupId, descr,
          plural, std::move(extensions)};
}

// Built on first use and then shared. Row order matters: RegisterKarvonaModelAssetClass writes row
// 0, and AssetClassName takes a group's index from 0 to 9 as a row number, so a row's position
// must equal its group id. Lookups hand out pointers into this vector, so growing it later would
// leave them dangling.
std::vector<TKarvonaAssetClass>& ClassTable()
{
  static std::vector<TKarvonaAssetClass> table = [] {
    std::vector<TKarvonaAssetClass> t;
    // The model asset lives in the loader library, which fills in its class
    // (RegisterKarvonaModelAssetClass).
    t.push_back({nullptr, nullptr, 0, "MODEL", "MODELS",
                 {".obj", ".kmf", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf", ".glb", ".babylon",
                  ".ply", ".skp"}});
    t.push_back(Entry<TKarvonaTextureAsset>(
      1, "TEXTURE", "TEXTURES", {".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"}));
    t.push_back(Entry<TKarvonaAudioAsset>(2, "AUDIO", "AUDIO",
                                          {".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u", ".midi",
                                           ".mod", ".mp2", ".mp3", ".ogg", ".pls", ".s3m", ".vag", ".wav", ".wax",
                                           ".wma", ".xm", ".xma"}));
    t.push_back(Entry<TKarvonaVideoAsset>(3, "VIDEO", "VIDEO", {".mp4", ".mpg", ".mpeg"}));
    t.push_back(Entry<TKarvonaMiscAsset>(4, "MISC", "MISC", {".txt", ".json", ".xml", ".pdf"}));
    t.push_back(Entry<TKarvonaDialogueAsset>(5, "DIALOGUE", "DIALOGUES", {".dlg", ".dia"}));
    t.push_back(Entry<TKarvonaInventoryAsset>(6, "INVENTORY", "INVENTORY", {".iff"}));
    t.push_back(Entry<TKarvonaScriptAsset>(7, "SCRIPT", "SCRIPTS", {".pas"}));
    t.push_back(Entry<TKarvonaPrefabAsset>(8, "PREFAB", "PREFABS", {".prefab", ".prefabz"}));
    t.push_back(Entry<TKarvonaSkillsAsset>(9, "SKILLS", "SKILLS", {".ssf"}));
    // The two base classes can be found by name or class info, but their id of -1 keeps them out
    // of the search by extension, and without a factory their groups cannot create assets.
    t.push_back({&TKarvonaAsset::StaticClassInfo(), nullptr, -1, "", "", {}});
    t.push_back({&TKarvonaStreamAsset::StaticClassInfo(), nullptr, -1, "", "", {}});
    return t;
  }();
  return table;
}
} // namespace

// --- class table ------------------------------------------------------------

bool TKarvonaAssetClass::IsExtensionSupported(const std::string& ext) const
{
  // The comparison is exact and the table holds lower-case extensions with their dot, so ".PNG" or
  // "png" does not match ".png". Callers lower the extension first.
  return std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end();
}

// Returns a copy of the row whose Info has the same address. A class outside the table gets a row
// with no extensions, so a later IsExtensionSupported on it answers false rather than failing.
TKarvonaAssetClass TKarvonaAssetClass::ByInfo(const TClassInfo& info)
{
  for (const TKarvonaAssetClass& c : ClassTable())
    if (c.Info == &info)
      return c;
  return {&info, nullptr, -1, "", "", {}};
}

const std::vector<TKarvonaAssetClass>& KarvonaAssetClasses()
{
  return ClassTable();
}

// Turns the class name stored in a manifest back into a table row. The model row has no Info until
// it is registered, so model entries are not found before then. The pointer refers to the shared
// table and must not be freed.
const TKarvonaAssetClass* FindKarvonaAssetClass(const std::string& qualifiedName)
{
  for (const TKarvonaAssetClass& c : ClassTable())
    if (c.Info != nullptr && c.Info->QualifiedClassName() == qualifiedName)
      return &c;
  return nullptr;
}

// The first matching row wins. Until the model class is registered its row has no Info, so ".obj"
// gives null; afterwards it gives row 0. Pass the extension in lower case.
const TKarvonaAssetClass* GetSupportedAssetClass(const std::string& ext)
{
  for (const TKarvonaAssetClass& c : ClassTable())
    if (c.GroupId >= 0 && c.Info != nullptr && c.IsExtensionSupported(ext))
      return &c;
  return nullptr;
}

// Fills in the model row but leaves its id, names and extensions as they were. Groups hold their
// own copy of a row, so one created earlier does not gain the factory from this call; registration
// belongs before the first model group is made.
void RegisterKarvonaModelAssetClass(const TClassInfo& info, TKarvonaAsset* (*create)(TKarvonaAssetsGroup*),
                                    decltype(TKarvonaAssetClass::Import) import)
{
  ClassTable()[0].Info = &info;
  ClassTable()[0].Create = create;
  ClassTable()[0].Import = import;
}

// --- asset ------------------------------------------------------------------

TKarvonaAsset::TKarvonaAsset(TKarvonaAssetsGroup* group) : FGroup(group), FId(TGUID::NewGuid())
{
}

// Covers an asset deleted without BeforeDestruction having run. When it did run, the second pass
// finds the asset in none of the group's lists and no sub-groups left to clear.
TKarvonaAsset::~TKarvonaAsset()
{
  TKarvonaAsset::BeforeDestruction();
}

// The group gives up its pointer through Release instead of destroying it, because the asset is
// already on its way out and destroying it from the list would free it twice.
void TKarvonaAsset::BeforeDestruction()
{
  FLifetime.End();
  if (TKarvonaAssetsGroup* group = FGroup.Get())
    group->Release(*this);
  // Its sub-groups go with it, also where its memory waits for a safe point.
  FSubGroups.clear();
}

// True means the free is taken care of elsewhere. An asset still held by its group goes through
// RemoveAsset, so handlers are told and the removal keeps the memory. If a handler frees the same
// asset again during that removal, the group no longer holds it, FRemoved is set, and the answer
// is true without a second free.
bool TKarvonaAsset::DeferFree()
{
  TKarvonaAssetsGroup* group = FGroup.Get();
  TKarvonaAssetsPackage* package = group ? group->Package() : nullptr;
  if (package == nullptr)
    return false;
  if (group->Holds(this))
  {
    group->RemoveAsset(FId);
    return true;
  }
  return FRemoved;
}

// Climbs from asset to group to owner asset until a group without an owner answers with its
// package. A missing link on the way gives null, which callers read as an asset outside any
// package.
TKarvonaAssetsPackage* TKarvonaAsset::Package() const
{
  return FGroup ? FGroup->Package() : nullptr;
}

// A named sub-group is reused, so adding the same class twice gives one group. The match is by
// name alone and may return a group of another class, which AddSubAssetFromFile checks for. A
// class with an empty name gets a new group on each call.
TKarvonaAssetsGroup* TKarvonaAsset::AddSubGroup(const TKarvonaAssetClass& assetClass)
{
  if (TKarvonaAssetsGroup* found = GetSubGroup(assetClass.GroupDescr); found != nullptr && *assetClass.GroupDescr)
    return found;
  FSubGroups.push_back(std::make_unique<TKarvonaAssetsGroup>(Package(), this, assetClass));
  FSubGroups.back()->SetDisplayName(assetClass.GroupDescr);
  // The id is the position at the time of adding, so the third sub-group gets 2. Removing a
  // sub-group here does not renumber those behind it; use GetSubGroupIndex for the current place.
  FSubGroups.back()->SetID(static_cast<int>(FSubGroups.size()) - 1);
  return FSubGroups.back().get();
}

TKarvonaAssetsGroup* TKarvonaAsset::GetSubGroup(int index) const
{
  // The sign is tested before the cast, since -1 would turn into a huge index. That makes the -1
  // of a failed GetSubGroupIndex a valid argument that simply answers null.
  if (index < 0 || static_cast<size_t>(index) >= FSubGroups.size())
    return nullptr;
  return FSubGroups[static_cast<size_t>(index)].get();
}

TKarvonaAssetsGroup* TKarvonaAsset::GetSubGroup(const std::string& descr) const
{
  for (const auto& g : FSubGroups)
    if (g->DisplayName() == descr)
      return g.get();
  return nullptr;
}

int TKarvonaAsset::GetSubGroupIndex(const std::string& descr) const
{
  for (size_t i = 0; i < FSubGroups.size(); ++i)
    if (FSubGroups[i]->DisplayName() == descr)
      return static_cast<int>(i);
  return -1;
}

int TKarvonaAsset::GetSubGroupIndex(const TKarvonaAssetsGroup* subGroup) const
{
  for (size_t i = 0; i < FSubGroups.size(); ++i)
    if (FSubGroups[i].get() == subGroup)
      return static_cast<int>(i);
  return -1;
}

// Lowers the extension itself, so callers may pass it as written in the file name. With several
// matching sub-groups the first added is used.
TKarvonaAssetsGroup* TKarvonaAsset::GetSubGroupByExtension(const std::string& ext) const
{
  const std::string lower = LowerCase(ext);
  for (const auto& g : FSubGroups)
    if (g->AssetClass().IsExtensionSupported(lower))
      return g.get();
  return nullptr;
}

// Goes through FreeFrom rather than erasing from the vector, so that the group's assets are
// announced as removed and its memory outlasts handlers still working with it.
void TKarvonaAsset::RemoveSubGroup(int index)
{
  if (TKarvonaAssetsGroup* group = GetSubGroup(index))
    TKarvonaAssetsGroup::FreeFrom(FSubGroups, group);
}

void TKarvonaAsset::RemoveSubGroup(const std::string& descr)
{
  // An unknown name gives index -1, for which GetSubGroup answers null, so nothing is removed and
  // nothing raises.
  RemoveSubGroup(GetSubGroupIndex(descr));
}

// Empties the sub-group but leaves it in the list, so the indices of the others stand. The false
// keeps the stored archive entries.
void TKarvonaAsset::ClearSubGroup(int index)
{
  if (TKarvonaAssetsGroup* group = GetSubGroup(index))
    group->Clear(false);
}

// The extension picks one sub-group and the name is sought only there. An asset filed in another
// sub-group is not found, even under the same name.
TKarvonaAsset* TKarvonaAsset::FindSubAsset(const std::string& fileName, bool strictFileName) const
{
  const TKarvonaAssetsGroup* group = GetSubGroupByExtension(ExtractFileExt(fileName));
  return group ? group->FindAssetByFilename(fileName, strictFileName) : nullptr;
}

bool TKarvonaAsset::SubAssetExists(const std::string& fileName, bool strictFileName) const
{
  return FindSubAsset(fileName, strictFileName) != nullptr;
}

// Finds the sub-group by extension and creates it from the class table when there is none:
// "skin.PNG" is lowered to ".png" and leads to a texture sub-group. A file whose name the
// sub-group already holds is returned rather than imported again. An extension outside the table
// raises.
TKarvonaAsset* TKarvonaAsset::AddSubAssetFromFile(const std::string& fileName)
{
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  TKarvonaAssetsGroup* group = GetSubGroupByExtension(ext);
  if (group == nullptr)
  {
    const TKarvonaAssetClass* assetClass = GetSupportedAssetClass(ext);
    if (assetClass == nullptr)
      throw EKarvonaAssetsException(
        Format("no valid asset subgroup for this media type found: %s [\"%s\"]", {fileName, ext}));
    group = AddSubGroup(*assetClass);
    // A class whose group name is taken by a sub-group of another class.
    if (group == nullptr || !(group->AssetClass() == *assetClass))
      throw EKarvonaAssetsException(
        Format("no valid asset subgroup for this media type added: %s [\"%s\"]", {fileName, ext}));
  }
  return group->GetAssetFromFile(fileName, false);
}

namespace
{
// Turns a bad index into an exception naming the asset asked for, so the accessors below can use
// the group without a null test.
TKarvonaAssetsGroup& ExistingSubGroup(const TKarvonaAsset& asset, int subGroup, const std::string& what)
{
  TKarvonaAssetsGroup* group = asset.GetSubGroup(subGroup);
  if (group == nullptr)
    throw EKarvonaAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {subGroup, what}));
  return *group;
}
} // namespace

// A missing sub-group raises, but an id the sub-group does not hold gives null, so the result
// still needs a test.
TKarvonaAsset* TKarvonaAsset::GetSubAssetFromId(int subGroup, const TGUID& id) const
{
  return ExistingSubGroup(*this, subGroup, GUIDToString(id)).FindAsset(id);
}

TKarvonaAsset* TKarvonaAsset::GetSubAssetFromFile(int subGroup, const std::string& fileName)
{
  return ExistingSubGroup(*this, subGroup, fileName).GetAssetFromFile(fileName, false);
}

TKarvonaAsset* TKarvonaAsset::GetSubAssetFromStream(int subGroup, const std::string& fileName, TStream* stream)
{
  return ExistingSubGroup(*this, subGroup, fileName).GetAssetFromStream(fileName, stream, false);
}

// The indent doubles at each level rather than growing by a fixed step: starting from one blank,
// the sub-groups get two, their assets four and the next sub-groups eight. An empty indent stays
// empty all the way down.
std::string TKarvonaAsset::Log(const std::string& indent) const
{
  std::string text = indent + FFilename + " (" + FExtension + ")\r\n";
  for (const auto& g : FSubGroups)
    text += g->Log(indent + indent);
  return text;
}

// Covers the object itself and its file name. A class with a payload adds it on top, as the stream
// asset does with the length of its data.
int64_t TKarvonaAsset::GetSize() const
{
  return static_cast<int64_t>(InstanceSize()) + GetStringSize(FFilename);
}

// Shares the file for reading but denies writing, so its contents hold still during the import.
// The rest is left to the virtual ImportFromStream, which is the one to override for a new data
// kind.
void TKarvonaAsset::ImportFromFile(const std::string& fileName, TAssetImportFlags flags)
{
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  ImportFromStream(fileName, &stream, flags);
}

// Takes over the names alone; the stream and the flags are for overrides. The extension keeps its
// case here, so code comparing it has to lower it.
void TKarvonaAsset::ImportFromStream(const std::string& fileName, TStream*, TAssetImportFlags)
{
  FFilename = ExtractFileName(fileName);
  FExtension = ExtractFileExt(fileName);
}

// Builds the folder from the outside in: a texture B inside a model A gives the model group's
// name, A, the sub-group's name and B, joined by slashes. Without a group the path is the id
// alone.
std::string TKarvonaAsset::GetArchivePath() const
{
  const std::string id = GUIDToString(FId);
  return FGroup ? FGroup->GetArchivePath() + "/" + id : id;
}

void TKarvonaAsset::WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder)
{
  // Asset and group writing call each other, and two things end the loop. The group stores its
  // manifest before it walks its assets, so this test fails the next time round; and for assets
  // that write through Store, the group's walk finds the state asStoring and returns at once,
  // leaving the outer call to finish the work.
  if (FGroup != nullptr && !archive.FileExists(TKarvonaAssetsGroup::GetJSONPath(groupFolder)))
    FGroup->WriteToArchive(archive); // writes this asset too
  auto manifest = ToJSON();
  WriteManifest(archive, *manifest, GetJSONPath(groupFolder + "/" + GUIDToString(FId)));
  // The sub-groups as they were, each while it is still the asset's: a
  // compression handler may remove them (the caller keeps what goes).
  std::vector<TKarvonaAssetsGroup*> subGroups;
  for (const auto& sub : FSubGroups)
    subGroups.push_back(sub.get());
  // The order of the two tests matters. GetSubGroupIndex compares addresses without looking into
  // sub, so Leaving is called just for a pointer that the list still holds.
  for (TKarvonaAssetsGroup* sub : subGroups)
    if (GetSubGroupIndex(sub) >= 0 && !sub->Leaving())
      sub->WriteToArchive(archive);
}

// Runs write under the state asStoring, which stops a nested write of the same asset. Success ends
// in asStored, and an exception restores the earlier state so the write can be tried again. When
// write answers false the state stays asStoring, and later calls return at the first test.
void TKarvonaAsset::Store(const std::function<bool()>& write)
{
  if (FState == TAssetState::asStoring)
    return;
  const TAssetState previous = FState;
  const TGuarded<TKarvonaAsset> self(this);
  // Held for its scope alone: what a handler frees during write stays in memory until this method
  // returns.
  const TKarvonaAssetsPackage::TRemoval removal(Package());
  FState = TAssetState::asStoring;
  bool stored = false;
  try
  {
    stored = write();
  }
  catch (...)
  {
    // A handler may have freed the asset before the exception arrived, so the member is written
    // back only when the guard still finds it. The exception passes on either way.
    if (self)
      FState = previous;
    throw;
  }
  if (self && stored)
    FState = TAssetState::asStored;
}

// Runs code that may call handlers and tells whether the asset is still where it was. The grouped
// flag is read beforehand, because an asset that lost its group during the call would otherwise
// look like one that never had any. On false the caller must return without touching members.
bool TKarvonaAsset::Held(const std::function<void()>& call)
{
  const TGuarded<TKarvonaAsset> self(this);
  const bool grouped = FGroup != nullptr;
  const TKarvonaAssetsPackage::TRemoval removal(Package());
  call();
  if (!self || !removal.Alive())
    return false;
  // Comparing the found asset with this, not just asking for the id, also catches an asset that
  // was taken out and replaced by another one under the same id.
  return !grouped || (FGroup != nullptr && !FGroup->Leaving() && FGroup->FindAsset(FId) == this);
}

// Nothing to read by default. Stream assets override it to fetch their data, while textures leave
// their image in the archive until Bitmap asks for it.
void TKarvonaAsset::ReadFromArchive(TKarvonaArchiveReference&, const std::string&)
{
}

// Reads one asset and then, by calling itself, its sub-assets. A manifest that is missing, has an
// unknown type or names a file outside its folder is skipped with null, so the rest of the archive
// still loads. A manifest without an id raises.
TKarvonaAsset* TKarvonaAsset::LoadFromArchive(TKarvonaArchiveReference& archive, TKarvonaAssetsGroup& group,
                                              const std::string& folder)
{
  // Handlers (the manifest's decompression, the additions) may free the
  // asset, its group or the package: what they free stays in memory until
  // this read returns, and the read stops there.
  TKarvonaAssetsPackage::TRemoval removal(group.Package());
  auto manifest = ReadManifest(archive, GetJSONPath(folder));
  if (!removal.Alive() || group.Leaving() || !manifest)
    return nullptr;
  // The base classes are found by name but have no factory, so an entry naming one of them is
  // skipped here.
  const TKarvonaAssetClass* assetClass = FindKarvonaAssetClass(StringMember(*manifest, "Type"));
  if (assetClass == nullptr || assetClass->Create == nullptr)
    return nullptr;
  // Decoded before it is checked: an encoded slash such as "%2F" would slip past a test of the raw
  // text. FromJSON decodes the same member again, so the name that was checked is the name the
  // asset gets.
  const std::string fileName = URLDecode(StringMember(*manifest, "Filename"));
  if (!IsBareFileName(fileName))
  {
    ::Log.d(Format("invalid asset file name \"%s\" skipped", {fileName}));
    return nullptr;
  }

  // The constructor gives a new asset a fresh GUID, and FromJSON keeps it when the member is
  // empty. Without this test the asset would be filed under an id that does not match its folder
  // in the archive.
  if (StringMember(*manifest, "Id").empty())
    throw Exception("failed to load asset - id not set");
  std::unique_ptr<TKarvonaAsset> created(assetClass->Create(&group));
  created->FState = TAssetState::asLoading;
  created->FromJSON(*manifest);
  TKarvonaAsset* asset = created.get();
  // Copied now because a handler of the add may free the asset, and the id is still needed for the
  // lookup when the add declines.
  const TGUID id = asset->Id();
  // The add empties created when it files the asset. For a duplicate id it declines, created keeps
  // the new object and frees it on return, and the asset already in the group is used instead,
  // without reading its data a second time.
  if (group.AddAsset(created))
  {
    ++asset->FReadingFromArchive;
    try
    {
      asset->ReadFromArchive(archive, folder);
    }
    catch (...)
    {
      // With the package gone the asset may no longer be touched, so the counter and the state are
      // put back only while it lives.
      if (removal.Alive())
      {
        --asset->FReadingFromArchive;
        asset->FState = TAssetState::asLoaded;
      }
      throw;
    }
    if (!removal.Alive())
      return nullptr;
    --asset->FReadingFromArchive;
  }
  else if (!removal.Alive() || group.Leaving())
    return nullptr;
  else
    asset = group.FindAsset(id); // held already, or null when a handler took the new one out again
  if (asset == nullptr || !group.Holds(asset))
    return nullptr;
  asset->FState = TAssetState::asLoaded;

  // Sub-assets: entries "<folder>/<sub-group>/<GUID>/<file>".
  const size_t depth = SplitArchivePath(folder).size();
  for (const std::string& name : archive.GetFileNames())
  {
    // The closing slash is part of the comparison. Without it the folder "MODEL/A1" would also
    // match entries of "MODEL/A12".
    if (name.compare(0, folder.size() + 1, folder + "/") != 0)
      continue;
    // With the folder "MODEL/A" the depth is 2, and "MODEL/A/TEXTURE/B/wood.png" has 5 parts,
    // which is 2 + 3: parts[2] names the sub-group and parts[3] the asset. An entry two levels
    // further down has 7 parts and is left to the nested call for B.
    const std::vector<std::string> parts = SplitArchivePath(name);
    if (parts.size() != depth + 3)
      continue;
    const std::string& sub = parts[depth];
    // Looked up anew for each entry, since a handler running during the previous one may have
    // removed the sub-group.
    TKarvonaAssetsGroup* subGroup = asset->GetSubGroup(sub);
    const auto held = [&] { return removal.Alive() && !group.Leaving() && group.Holds(asset); };
    if (subGroup == nullptr)
    {
      // The class is known only once the sub-group's manifest is read, so the group is created in
      // the callback. FromJSON then sets its name, and by that name the next entry of the same
      // sub-group finds it instead of adding another.
      subGroup = TKarvonaAssetsGroup::LoadFromArchive(
        archive, folder + "/" + sub, [&](const TKarvonaAssetClass& c) -> TKarvonaAssetsGroup* {
          if (!held()) // the manifest's read let go of the asset
            return nullptr;
          asset->FSubGroups.push_back(std::make_unique<TKarvonaAssetsGroup>(group.Package(), asset, c));
          asset->FSubGroups.back()->SetID(static_cast<int>(asset->FSubGroups.size()) - 1);
          return asset->FSubGroups.back().get();
        });
      if (!held())
        return nullptr;
    }
    // An asset folder has its manifest beside its data file. Passing over "asset.json" lets the
    // data entry alone start the load, so the pair does not load the asset twice.
    if (subGroup != nullptr && name.find('.') != std::string::npos && parts.back() != "asset.json")
    {
      // The nested call reads the sub-asset and whatever lies below it. Its result is not needed,
      // since a skipped sub-asset does not stop the others; only losing this asset does.
      LoadFromArchive(archive, *subGroup, folder + "/" + sub + "/" + parts[depth + 1]);
      if (!held())
        return nullptr;
    }
  }
  return asset;
}

// The file name is URL-encoded and must be decoded on reading, while the extension is stored as it
// is. WriteManifest adds one more member, the entry's path.
std::unique_ptr<TJSONObject> TKarvonaAsset::ToJSON() const
{
  auto json = std::make_unique<TJSONObject>();
  json->AddPair("Type", QualifiedClassName());
  json->AddPair("Id", GUIDToString(FId));
  json->AddPair("Version", ManifestVersion);
  json->AddPair("Filename", URLEncode(FFilename));
  json->AddPair("Extension", FExtension);
  return json;
}

// Members that are missing leave the current values alone. FId is the key under which a group
// files the asset, so this must run before AddAsset, as LoadFromArchive does; afterwards the group
// could no longer find the asset by its new id.
void TKarvonaAsset::FromJSON(const TJSONObject& value)
{
  if (const auto* id = value.GetValue<TJSONString>("Id"); id != nullptr && !id->Value().empty())
    FId = StringToGUID(id->Value());
  if (const auto* name = value.GetValue<TJSONString>("Filename"))
    FFilename = URLDecode(name->Value());
  if (const auto* extension = value.GetValue<TJSONString>("Extension"))
    FExtension = extension->Value();
}

// --- group ------------------------------------------------------------------

TKarvonaAssetsGroup::TKarvonaAssetsGroup(TKarvonaAssetsPackage* package, TKarvonaAsset* ownerAsset,
                                         TKarvonaAssetClass assetClass)
  : FPackage(package), FOwnerAsset(ownerAsset), FOfAsset(ownerAsset != nullptr), FAssetClass(std::move(assetClass))
{
}

namespace
{
// Takes object out of list without freeing it (it is going); nothing when
// the list does not hold it.
template <class T>
void ReleaseFrom(std::vector<std::unique_ptr<T>>& list, const T* object)
{
  // The unique_ptr lets go before its slot is erased. Erasing it while it still owned the object
  // would run the destructor again on something already being destroyed.
  const auto held = std::find_if(list.begin(), list.end(), [object](const auto& o) { return o.get() == object; });
  if (held == list.end())
    return;
  (void)held->release();
  list.erase(held);
}

// Moves what matches out of list into taken, in order.
template <class T, class F>
void TakeFrom(std::vector<std::unique_ptr<T>>& list, std::vector<std::unique_ptr<T>>& taken, F&& matches)
{
  // Erasing answers the next position, so the iterator is advanced by hand only where nothing was
  // taken; doing both would skip an element.
  for (auto at = list.begin(); at != list.end();)
    if (matches(**at))
    {
      taken.push_back(std::move(*at));
      at = list.erase(at);
    }
    else
      ++at;
}

// The asset an add answers: null where a handler freed or removed it, or
// freed the group or began its free.
TKarvonaAsset* StillAdded(const TGuarded<TKarvonaAssetsGroup>& group, const TGuarded<TKarvonaAsset>& asset)
{
  // The guards come first in the chain, so the group and the asset are looked into only while both
  // still exist.
  return group && asset && !group->Leaving() && group->Holds(asset.Get()) ? asset.Get() : nullptr;
}
} // namespace

// Repeats the farewell for a group destroyed without BeforeDestruction. After an earlier farewell
// the lists no longer hold the group and its assets are gone, so little remains to do.
TKarvonaAssetsGroup::~TKarvonaAssetsGroup()
{
  Leave();
}

void TKarvonaAssetsGroup::BeforeDestruction()
{
  Leave();
}

void TKarvonaAssetsGroup::Leave()
{
  // Its assets go with it, also where its memory waits for a safe point:
  // those a removal under way still keeps too (a game freed the group
  // inside a call out).
  std::vector<std::unique_ptr<TKarvonaAsset>> keptAssets;
  // Declared after keptAssets and therefore destroyed before it: retired sub-groups go while the
  // assets owning them still exist.
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>> keptGroups;
  if (TKarvonaAssetsPackage* package = Package())
  {
    // The assets of this group and, at any depth, their sub-groups'.
    std::vector<const TKarvonaAssetsGroup*> groups{this};
    // A breadth-first walk whose list grows as it runs: this group yields a retired asset, that
    // asset yields its retired sub-groups, and those are appended and visited in turn. It goes by
    // index because push_back may move the elements and would invalidate an iterator.
    for (size_t next = 0; next < groups.size(); ++next)
    {
      // Marks where this round's assets begin, so those collected for earlier groups are not
      // searched for sub-groups again.
      const size_t first = keptAssets.size();
      TakeFrom(package->FRetiredAssets, keptAssets,
               [group = groups[next]](const TKarvonaAsset& a) { return a.Group() == group; });
      for (size_t i = first; i < keptAssets.size(); ++i)
      {
        const size_t firstGroup = keptGroups.size();
        TakeFrom(package->FRetiredGroups, keptGroups,
                 [asset = keptAssets[i].get()](const TKarvonaAssetsGroup& g) { return g.FOwnerAsset.Get() == asset; });
        for (size_t j = firstGroup; j < keptGroups.size(); ++j)
          groups.push_back(keptGroups[j].get());
      }
    }
  }
  FLifetime.End();
  if (std::vector<std::unique_ptr<TKarvonaAssetsGroup>>* owner = OwnerList())
    ReleaseFrom(*owner, this);
  if (TKarvonaAssetsPackage* package = Package())
    ReleaseFrom(package->FRetiredGroups, this);
  FAssets.Clear();
}

// FOfAsset remembers that the group was made for an asset even when FOwnerAsset has become null.
// Such an orphan gets null here and is not mistaken for one of the package's own groups.
std::vector<std::unique_ptr<TKarvonaAssetsGroup>>* TKarvonaAssetsGroup::OwnerList() const
{
  if (FOfAsset)
    return FOwnerAsset ? &FOwnerAsset->FSubGroups : nullptr;
  return FPackage ? &FPackage->FGroups : nullptr;
}

// The address is compared as well as the id. A rejected duplicate carries the id of the asset
// already filed, and its destruction must leave that one in place. The pointer is released before
// the entry is removed, because the asset is already being destroyed.
void TKarvonaAssetsGroup::Release(const TKarvonaAsset& asset)
{
  if (std::unique_ptr<TKarvonaAsset>* held = FAssets.FindValue(asset.Id()); held != nullptr && held->get() == &asset)
  {
    (void)held->release();
    FAssets.Remove(asset.Id());
  }
  if (TKarvonaAssetsPackage* package = Package())
    ReleaseFrom(package->FRetiredAssets, &asset);
}

// True means someone else holds the group and will free it; false lets the caller's free go ahead.
// A group that its owner's list does not hold has nobody to tell, so it is freed directly.
bool TKarvonaAssetsGroup::DeferFree()
{
  // Its removal under way frees it.
  if (FFreeing)
    return true;
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>>* owner = OwnerList();
  if (owner == nullptr || std::none_of(owner->begin(), owner->end(), [this](const auto& g) { return g.get() == this; }))
    return false;
  const TGuarded<TKarvonaAssetsGroup> self(this);
  (void)FreeFrom(*owner, this);
  // A removal under way keeps what it took out until it returns; a game's
  // free inside a call out is no removal: the group leaves the package
  // now, and TObject's Free runs its farewell and keeps the memory until
  // the safe point.
  TKarvonaAssetsPackage* package = self ? Package() : nullptr;
  // FreeFrom normally leaves the group among the package's retired ones. These tests separate the
  // case where that removal frees it later, or where the group or its package is already gone,
  // from a free made by game code inside a call out, which falls through to the lines below.
  if (!deferred_free::InsideCallOut() || package == nullptr || FreeWaits() ||
      std::none_of(package->FRetiredGroups.begin(), package->FRetiredGroups.end(),
                   [this](const auto& g) { return g.get() == this; }))
    return true;
  // Takes the group back out of the retired list without destroying it, so that the caller's free
  // is left as its one owner.
  ReleaseFrom(package->FRetiredGroups, this);
  return false;
}

TKarvonaAssetsPackage* TKarvonaAssetsGroup::Package() const
{
  return FOwnerAsset ? FOwnerAsset->Package() : FPackage.Get();
}

// The demanding form of Package, for methods that must announce a change. Where Package answers
// null, this raises and says which link is missing, and it does so before the caller has changed
// anything.
TKarvonaAssetsPackage& TKarvonaAssetsGroup::GetPackage() const
{
  if (FOwnerAsset != nullptr)
  {
    if (FOwnerAsset->Group() == nullptr)
      throw Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
    return FOwnerAsset->Group()->GetPackage();
  }
  if (FPackage == nullptr)
    throw Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
  return *FPackage.Get();
}

// A snapshot of bare pointers, so that a walk survives handlers which change the dictionary. It
// owns nothing: callers keep a removal scope open and check Holds where an asset may have left
// meanwhile.
std::vector<TKarvonaAsset*> TKarvonaAssetsGroup::Assets() const
{
  std::vector<TKarvonaAsset*> assets;
  for (const auto& a : FAssets.Values())
    assets.push_back(a.get());
  return assets;
}

// The adds copy what they were given before the AssetAdd handler runs: the
// GUID or name may be an asset's that the handler frees.
TKarvonaAsset* TKarvonaAssetsGroup::AddEmptyAsset(const TGUID& id)
{
  if (FAssetClass.Create == nullptr)
    return nullptr;
  // Raises before any handler hears of the add. AddNewAsset looks again later, because the handler
  // itself may file an asset under this id.
  if (FAssets.ContainsKey(id))
    throw EListError("Duplicates not allowed");
  return AddNewAsset([given = id](TKarvonaAsset& asset) { asset.SetId(given); });
}

TKarvonaAsset* TKarvonaAssetsGroup::AddEmptyAsset(const std::string& fileName, bool strictFileName)
{
  if (FAssetClass.Create == nullptr)
    return nullptr;
  return AddNewAsset([name = strictFileName ? fileName : ExtractFileName(fileName)](TKarvonaAsset& asset) {
    asset.SetFilename(name);
  });
}

// Common path of the empty adds. The fill runs before the asset is filed because it may set the
// id, which is the dictionary key. Once filed, the group owns the asset and result is just a view
// of it, so the guard decides whether it may still be returned after the last handler.
TKarvonaAsset* TKarvonaAssetsGroup::AddNewAsset(const std::function<void(TKarvonaAsset&)>& fill)
{
  TKarvonaAssetsPackage& package = GetPackage();
  // What an AssetAdd handler frees stays in memory until the add returns;
  // what it deletes is looked at again.
  TKarvonaAssetsPackage::TRemoval removal(&package);
  const TGuarded<TKarvonaAssetsGroup> self(this);
  if (!package.NotifyBefore(TKarvonaPackageEvent::AssetAdd, nullptr) || !self || FFreeing)
    return nullptr;
  std::unique_ptr<TKarvonaAsset> asset(FAssetClass.Create(this));
  fill(*asset);
  TKarvonaAsset* result = asset.get();
  if (FAssets.ContainsKey(result->Id()))
    throw EListError("Duplicates not allowed");
  FAssets.Add(result->Id(), std::move(asset));
  const TGuarded<TKarvonaAsset> added(result);
  if (!package.NotifyAfter(TKarvonaPackageEvent::AssetAdd, result))
    return nullptr;
  return StillAdded(self, added);
}

// Reads the asset's id, so the pointer must still refer to an object in memory, though the group
// need not hold it any more.
bool TKarvonaAssetsGroup::Holds(const TKarvonaAsset* asset) const
{
  return asset != nullptr && FindAsset(asset->Id()) == asset;
}

// An unknown id is ignored. Once the asset is out of the dictionary it will be freed whichever way
// the method ends: an early return destroys it through the local pointer, and the normal way hands
// it to the removal.
void TKarvonaAssetsGroup::RemoveAsset(const TGUID& id)
{
  if (!FAssets.ContainsKey(id))
    return;
  TKarvonaAssetsPackage& package = GetPackage();
  TKarvonaAssetsPackage::TRemoval removal(&package);
  // Out of the dictionary before anyone hears of it: no handler can reach it
  // there to free it a second time.
  std::unique_ptr<TKarvonaAsset> asset = std::move(FAssets.Items(id));
  FAssets.Remove(id);
  // Lets DeferFree recognise an asset whose removal is under way, so a handler that frees it does
  // not delete it a second time.
  asset->FRemoved = true;
  if (!package.NotifyBefore(TKarvonaPackageEvent::AssetRemove, asset.get()))
    return;
  // Its sub-groups go with it, each of their assets told of in turn.
  if (!FreeAll(asset->FSubGroups))
    return;
  removal.Retire(std::move(asset));
  if (!package.NotifyAfter(TKarvonaPackageEvent::AssetRemove, nullptr))
    return;
}

TKarvonaAsset* TKarvonaAssetsGroup::FindAsset(const TGUID& id) const
{
  return FAssets.ContainsKey(id) ? FAssets.Items(id).get() : nullptr;
}

// Without the strict flag both sides are cut to their bare names, so "a/wall.png" finds an asset
// filed as "b/wall.png". With it the stored name must equal the given one in full. Case counts
// either way, and the first match is returned.
TKarvonaAsset* TKarvonaAssetsGroup::FindAssetByFilename(const std::string& fileName, bool strictFileName) const
{
  const std::string key = strictFileName ? fileName : ExtractFileName(fileName);
  for (const auto& a : FAssets.Values())
    if (a->Filename() == key || (!strictFileName && ExtractFileName(a->Filename()) == key))
      return a.get();
  return nullptr;
}

// Returns an asset already filed under the name, otherwise creates one and lets import fill it.
// Both the before and the after event belong to a successful import; when import raises, the
// half-filled asset is taken out again and the exception passes on.
TKarvonaAsset* TKarvonaAssetsGroup::GetOrImportAsset(const std::string& fileName, bool strictFileName,
                                                     const std::function<void(TKarvonaAsset&)>& import)
{
  if (TKarvonaAsset* found = FindAssetByFilename(fileName, strictFileName))
    return found;
  if (FAssetClass.Create == nullptr)
    return nullptr;
  TKarvonaAssetsPackage& package = GetPackage();
  TKarvonaAssetsPackage::TRemoval removal(&package);
  const TGuarded<TKarvonaAssetsGroup> self(this);
  if (!package.NotifyBefore(TKarvonaPackageEvent::AssetAdd, nullptr) || !self || FFreeing)
    return nullptr;
  std::unique_ptr<TKarvonaAsset> asset(FAssetClass.Create(this));
  TKarvonaAsset* result = asset.get();
  // Filed before its data is imported, because the import relies on it: Held, which the texture
  // import uses, asks whether the group holds the asset and would answer false otherwise. The id
  // is the key from here on, so import must not change it.
  FAssets.Add(result->Id(), std::move(asset));
  const TGuarded<TKarvonaAsset> added(result);
  try
  {
    import(*result);
  }
  catch (...)
  {
    // An import that told of changes may have freed the package, the group
    // or the asset. Out of the dictionary before it goes.
    if (removal.Alive() && self && added && Holds(result))
    {
      const std::unique_ptr<TKarvonaAsset> failed = std::move(FAssets.Items(result->Id()));
      FAssets.Remove(result->Id());
    }
    throw;
  }
  if (!removal.Alive() || !package.NotifyAfter(TKarvonaPackageEvent::AssetAdd, result))
    return nullptr;
  return StillAdded(self, added);
}

TKarvonaAsset* TKarvonaAssetsGroup::GetAssetFromFile(const std::string& given, bool strictFileName)
{
  // A copy: the name may be an asset's that a handler of the add frees.
  const std::string fileName = given;
  // A class with its own Import function receives the group and returns the asset, so this branch
  // supplies the events and the search for an existing name but does not file anything itself.
  // Other classes are created empty and filled through their virtual import.
  if (FAssetClass.Import != nullptr)
  {
    if (TKarvonaAsset* found = FindAssetByFilename(fileName, strictFileName))
      return found;
    TKarvonaAssetsPackage& package = GetPackage();
    TKarvonaAssetsPackage::TRemoval removal(&package);
    const TGuarded<TKarvonaAssetsGroup> self(this);
    if (!package.NotifyBefore(TKarvonaPackageEvent::AssetAdd, nullptr) || !self || FFreeing)
      return nullptr;
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    TAssetImportFlags flags;
    if (strictFileName)
      flags = {TAssetImportFlag::StrictFileName};
    TKarvonaAsset* asset = FAssetClass.Import(*this, fileName, stream, flags);
    if (!removal.Alive() || !self)
      return nullptr;
    const TGuarded<TKarvonaAsset> added(asset);
    if (!package.NotifyAfter(TKarvonaPackageEvent::AssetAdd, asset))
      return nullptr;
    return StillAdded(self, added);
  }
  return GetOrImportAsset(fileName, strictFileName, [&](TKarvonaAsset& asset) {
    TAssetImportFlags flags;
    if (strictFileName)
      flags = {TAssetImportFlag::StrictFileName};
    asset.ImportFromFile(fileName, flags);
  });
}

TKarvonaAsset* TKarvonaAssetsGroup::GetAssetFromStream(const std::string& given, TStream* stream,
                                                       bool strictFileName)
{
  // Copies first: the name and the stream may be an asset's that a handler
  // of the add frees (or the import reads meanwhile). The import reads the
  // whole copy from where the stream stood.
  const std::string fileName = given;
  if (TKarvonaAsset* found = FindAssetByFilename(fileName, strictFileName))
    return found;
  std::unique_ptr<TMemoryStream> data;
  if (stream != nullptr)
  {
    // Noted before copying, which moves the source. A stream standing at 128 of 1000 bytes gives a
    // copy of 1000 bytes that stands at 128 too, so the import starts at the same byte.
    const int64_t position = stream->Position();
    data = std::make_unique<TMemoryStream>();
    if (stream->Size() > 0)
      data->CopyFrom(*stream, 0);
    data->SetPosition(position);
    stream = data.get();
  }
  return GetOrImportAsset(fileName, strictFileName, [&](TKarvonaAsset& asset) {
    TAssetImportFlags flags;
    // Info is set here, because the import runs only for a class with a factory. A texture needs
    // the Cached flag: without it ImportFromStream ignores the stream and expects to find a file
    // by name later.
    const bool texture = FAssetClass.Info->InheritsFrom(TKarvonaTextureAsset::StaticClassInfo());
    if (texture && strictFileName)
      flags = {TAssetImportFlag::Cached, TAssetImportFlag::StrictFileName};
    else if (texture)
      flags = {TAssetImportFlag::Cached};
    else if (strictFileName)
      flags = {TAssetImportFlag::StrictFileName};
    asset.ImportFromStream(fileName, stream, flags);
  });
}

// Takes the caller's pointer only when the asset is filed. On a duplicate or a declined add the
// caller still owns the asset and frees it in its own time. A wrong class raises instead of
// answering false.
bool TKarvonaAssetsGroup::AddAsset(std::unique_ptr<TKarvonaAsset>& asset)
{
  if (!asset)
    return false;
  // The class must match exactly. An object of a class derived from the group's own is refused as
  // well, since the addresses of the class infos differ.
  if (FAssetClass.Info != &asset->ClassInfo())
    throw EKarvonaAssetsException(Format("failed to add existing asset - invalid group class %s <> %s",
                                         {FAssetClass.Info ? FAssetClass.Info->QualifiedClassName() : std::string(),
                                          asset->QualifiedClassName()}));
  if (FAssets.ContainsKey(asset->Id()))
  {
    ::Log.d(Format("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another "
                 "asset (maybe a texture autoloaded by a model)",
                 {asset->Filename(), FDescr}));
    return false;
  }
  TKarvonaAsset* raw = asset.get();
  TKarvonaAssetsPackage& package = GetPackage();
  TKarvonaAssetsPackage::TRemoval removal(&package);
  const TGuarded<TKarvonaAssetsGroup> self(this);
  const TGuarded<TKarvonaAsset> given(raw);
  const bool told = static_cast<bool>(package.NotifyBefore(TKarvonaPackageEvent::AssetAdd, raw));
  if (!given)
  {
    // The handler freed the asset: the free took it (its memory waits for
    // a safe point), so the add files nothing and the caller's pointer lets
    // go of it.
    (void)asset.release();
    return false;
  }
  // The id is tested a second time, as the handler may have added an asset under it since the
  // check above.
  if (!told || !self || FFreeing || FAssets.ContainsKey(raw->Id()))
    return false;
  FAssets.Add(raw->Id(), std::move(asset));
  const TGuarded<TKarvonaAsset> added(raw);
  if (!package.NotifyAfter(TKarvonaPackageEvent::AssetAdd, raw))
    return false;
  return StillAdded(self, added) != nullptr;
}

int TKarvonaAssetsGroup::GroupIndex() const
{
  const TKarvonaAssetsPackage* package = Package();
  if (package == nullptr)
    return -1;
  // A package group counts at its own place, also among groups sharing a
  // name; a sub-group at the place of its package namesake.
  return FOwnerAsset ? package->GetGroupIndex(FDescr) : package->GetGroupIndex(this);
}

std::string TKarvonaAssetsGroup::AssetClassName()
{
  if (FAssetClass.Info == nullptr)
  {
    // A group without a class takes one from its place: rows 0 to 9 of the table stand in the
    // order of their group ids, so a group at index 2 becomes an audio group. The row is kept,
    // which makes later calls independent of the position.
    const int index = GroupIndex();
    if (index < 0 || index > 9)
      return TKarvonaAsset::StaticClassInfo().ClassName();
    FAssetClass = KarvonaAssetClasses()[static_cast<size_t>(index)];
  }
  return FAssetClass.Info->ClassName();
}

void TKarvonaAssetsGroup::SetAssetClassName(const std::string& value)
{
  for (const TKarvonaAssetClass& c : KarvonaAssetClasses())
    if (c.Info != nullptr && c.Info->ClassName() == value)
    {
      FAssetClass = c;
      return;
    }
  // An unknown name turns the group into one of plain assets instead of leaving the former class
  // in place.
  FAssetClass = TKarvonaAssetClass::Of<TKarvonaAsset>();
}

// Takes over the name and the class but not the assets: this group's own assets are cleared and
// the source's stay where they are. Assigning a group to itself returns first, as it would
// otherwise lose its assets.
void TKarvonaAssetsGroup::Assign(const TKarvonaAssetsGroup& source)
{
  if (&source == this)
    return;
  TKarvonaAssetsPackage& package = GetPackage();
  TKarvonaAssetsPackage::TRemoval removal(&package);
  // The source's name and class are taken before anyone is told: a handler
  // may free the source.
  std::string descr = source.FDescr;
  TKarvonaAssetClass assetClass = source.FAssetClass;
  if (!package.NotifyBefore(TKarvonaPackageEvent::GroupAssign, this))
    return;
  FDescr = std::move(descr);
  FAssetClass = std::move(assetClass);
  ClearAssets();
  if (!removal.Alive() || !package.NotifyAfter(TKarvonaPackageEvent::GroupAssign, this))
    return;
}

void TKarvonaAssetsGroup::Clear(bool deleteInArchive)
{
  TKarvonaAssetsPackage& package = GetPackage();
  TKarvonaAssetsPackage::TRemoval removal(&package);
  if (!package.NotifyBefore(TKarvonaPackageEvent::GroupClear, this))
    return;
  // The archive entries go before the assets, because their paths are built from the ids and names
  // of assets still in place.
  if (deleteInArchive && package.HasArchive())
  {
    // The sub-groups' events may change the group: its assets as they were
    // are walked, kept alive by the removal.
    for (TKarvonaAsset* a : Assets())
    {
      // Deeper levels are emptied first, while the path of this asset can still be worked out. The
      // count is read again on each pass, since handlers may remove sub-groups.
      for (int i = 0; i < a->SubGroupCount(); ++i)
      {
        a->GetSubGroup(i)->Clear(true);
        if (!removal.Alive())
          return;
      }
      TKarvonaArchiveReference& archive = package.GetArchive();
      archive.DeleteFile(TKarvonaAsset::GetJSONPath(a->GetArchivePath()));
      // With an empty name the path would end in the folder's slash and name no data entry, so
      // just the manifest is deleted.
      if (!a->Filename().empty())
        archive.DeleteFile(a->GetArchivePath() + "/" + ExtractFileName(a->Filename()));
    }
    package.GetArchive().DeleteFile(GetJSONPath(GetArchivePath()));
  }
  ClearAssets();
  if (!removal.Alive() || !package.NotifyAfter(TKarvonaPackageEvent::GroupClear, this))
    return;
}

int64_t TKarvonaAssetsGroup::GetSize() const
{
  int64_t size = sizeof(*this);
  for (const auto& a : FAssets.Values())
    size += 16 + a->GetSize();
  return size;
}

// Empties the group, then hands it to the removal instead of destroying it. True means the owner's
// list may still be used; false means the package went away during the events, and the caller must
// stop without touching the list.
bool TKarvonaAssetsGroup::FreeFrom(std::vector<std::unique_ptr<TKarvonaAssetsGroup>>& owner, TKarvonaAssetsGroup* group)
{
  if (group->FFreeing)
    return true;
  // Set before any event, so a handler that frees the same group returns at the first test, and
  // adds to the group that are under way give up.
  group->FFreeing = true;
  TKarvonaAssetsPackage::TRemoval removal(group->Package());
  // A sub-group of an asset outside any package has no one to tell.
  if (group->Package() != nullptr)
    try
    {
      group->Clear(false);
    }
    catch (...)
    {
      // A handler that raised leaves the group in its list, so the mark is withdrawn and a later
      // free can start over.
      if (removal.Alive())
        group->FFreeing = false;
      throw;
    }
  if (!removal.Alive())
    return false;
  // Found again: a handler may have changed the list meanwhile.
  const auto held = std::find_if(owner.begin(), owner.end(), [group](const auto& g) { return g.get() == group; });
  if (held != owner.end())
  {
    removal.Retire(std::move(*held));
    owner.erase(held);
  }
  return true;
}

bool TKarvonaAssetsGroup::FreeAll(std::vector<std::unique_ptr<TKarvonaAssetsGroup>>& owner)
{
  // Starts the search afresh for each group, because the events of one free may have changed the
  // list.
  for (;;)
  {
    // Takes the last group first and passes over those already being freed. FreeFrom answers true
    // for such a group without removing it, so picking it again would keep this loop running for
    // ever.
    const auto next = std::find_if(owner.rbegin(), owner.rend(), [](const auto& g) { return !g->FFreeing; });
    if (next == owner.rend())
      return true;
    if (!FreeFrom(owner, next->get()))
      return false;
  }
}

// Runs until the dictionary is empty, so assets a handler adds meanwhile go too. Each key is
// copied before the call: RemoveAsset takes its id by reference and erases the very entry the key
// lives in.
void TKarvonaAssetsGroup::ClearAssets()
{
  TKarvonaAssetsPackage& package = GetPackage();
  TKarvonaAssetsPackage::TRemoval removal(&package);
  if (!package.NotifyBefore(TKarvonaPackageEvent::AssetClear, this))
    return;
  // One by one, front first, so a handler sees the rest still in place.
  while (removal.Alive() && FAssets.Count() > 0)
    RemoveAsset(TGUID(FAssets.begin()->Key));
  if (!removal.Alive() || !package.NotifyAfter(TKarvonaPackageEvent::AssetClear, this))
    return;
}

std::string TKarvonaAssetsGroup::Log(const std::string& indent) const
{
  std::string text =
    indent + FDescr + " (" + (FAssetClass.Info ? FAssetClass.Info->ClassName() : std::string("TKarvonaAsset")) + ")\r\n";
  for (const auto& a : FAssets.Values())
    text += a->Log(indent + indent);
  return text;
}

// The group's name is its folder name. Renaming a group that is already stored changes where its
// entries are looked for.
std::string TKarvonaAssetsGroup::GetArchivePath() const
{
  return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + FDescr : FDescr;
}

// A group without a class writes no "AssetClass" member, and LoadFromArchive answers null for such
// a manifest.
std::unique_ptr<TJSONObject> TKarvonaAssetsGroup::ToJSON() const
{
  auto json = std::make_unique<TJSONObject>();
  json->AddPair("Id", FItemId);
  json->AddPair("Descr", FDescr);
  json->AddPair("Version", ManifestVersion);
  if (FAssetClass.Info != nullptr)
    json->AddPair("AssetClass", FAssetClass.Info->QualifiedClassName());
  return json;
}

// The id must be present, but its value is not taken over: a loaded sub-group is numbered by its
// position when it is added. A missing name leaves the current one.
void TKarvonaAssetsGroup::FromJSON(const TJSONObject& value)
{
  if (value.GetValue("Id") == nullptr)
    throw EKarvonaAssetsException("failed to read group from json - missing \"Id\" field");
  if (const auto* descr = value.GetValue<TJSONString>("Descr"))
    FDescr = descr->Value();
}

void TKarvonaAssetsGroup::WriteToArchive(TKarvonaArchiveReference& archive)
{
  // A compression handler may remove assets or the group: the assets as
  // they were are walked, each while the group still holds it, and what is
  // freed meanwhile is kept until this returns.
  TKarvonaAssetsPackage::TRemoval removal(Package());
  const std::string folder = GetArchivePath();
  auto manifest = ToJSON();
  // Stored ahead of the assets, since an asset that finds no group manifest writes the whole group
  // first and would start this method again.
  WriteManifest(archive, *manifest, GetJSONPath(folder));
  for (TKarvonaAsset* asset : Assets())
  {
    if (!removal.Alive() || FFreeing)
      return;
    if (Holds(asset))
      asset->WriteToArchive(archive, folder);
  }
}

TKarvonaAssetsGroup* TKarvonaAssetsGroup::LoadFromArchive(
  TKarvonaArchiveReference& archive, const std::string& folder,
  const std::function<TKarvonaAssetsGroup*(const TKarvonaAssetClass&)>& add)
{
  auto manifest = ReadManifest(archive, GetJSONPath(folder));
  if (!manifest)
    return nullptr;
  const TKarvonaAssetClass* assetClass = FindKarvonaAssetClass(StringMember(*manifest, "AssetClass"));
  if (assetClass == nullptr)
    return nullptr;
  // The callback decides which list the group joins and owns it there; the pointer returned is a
  // view. It is asked only once the class is known, so an unreadable manifest leaves no empty
  // group behind.
  TKarvonaAssetsGroup* group = add(*assetClass);
  if (group == nullptr) // the manifest's read let go of the group's owner
    return nullptr;
  group->FromJSON(*manifest);
  return group;
}

// Adds the path to the object it is given, so a manifest object is meant for one write. Characters
// outside ASCII are written as escapes, which keeps the text independent of the reader's encoding.
void WriteManifest(TKarvonaArchiveReference& archive, TJSONObject& manifest, const std::string& path)
{
  manifest.AddPair("path", path);
  const TBytes text = manifest.ToBytes(TJSONEscaping::Ascii);
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  // Storing the same asset again replaces its manifest: the entry under this path is deleted
  // before the new one is added.
  archive.DeleteFile(path);
  archive.AddFromStream(stream, path);
}

// --- texture ----------------------------------------------------------------

TKarvonaTextureAsset::TKarvonaTextureAsset(TKarvonaAssetsGroup* group) : TKarvonaAsset(group)
{
}

TKarvonaTextureAsset::~TKarvonaTextureAsset() = default;

namespace
{
// Both limits at zero mean no limit and leave the bitmap alone; one that is not zero is enough to
// apply them.
void ApplyCurrentTextureLimits(TBitmap& bitmap)
{
  const TPoint limits = CurrentLoadTextureLimits();
  if (limits.X != 0 || limits.Y != 0)
    LimitTextureSize(&bitmap, limits);
}

bool HasArchiveAccess(const TKarvonaAsset& asset)
{
  return asset.Package() != nullptr && asset.Package()->Manager() != nullptr;
}

EKarvonaAssetsException TextureFreedWhileRead()
{
  return EKarvonaAssetsException("AssetsManager.TextureAsset - asset freed while its image was read");
}
} // namespace

std::shared_ptr<TBitmap> TKarvonaTextureAsset::DecodeFile(const std::string& fileName) const
{
  // The asset's extension selects the decoder, not that of fileName, so one set on the asset
  // beforehand wins. Lowered here because it may be stored as written, such as ".PNG".
  const std::string ext = LowerCase(Extension());
  auto bitmap = std::shared_ptr<TKarvonaTextureBitmap>(new TKarvonaTextureBitmap());
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".gif" || ext == ".tif" ||
      ext == ".tiff")
    bitmap->LoadFromStream(stream);
  else if (ext == ".dds" || ext == ".tga")
  {
    std::unique_ptr<TImageFileFormat> format;
    if (ext == ".dds")
      format = std::make_unique<TDDSFileFormat>();
    else
      format = std::make_unique<TTargaFileFormat>();
    TDynImageDataArray images;
    if (!format->LoadFromStream(stream, images) || images.empty())
      throw EKarvonaAssetsException(Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", {Extension()}));
    // A file may yield several images; the first one becomes the bitmap.
    ImageDataToBitmap(images[0], *bitmap);
  }
  else
    throw EKarvonaAssetsException(Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", {Extension()}));
  ApplyCurrentTextureLimits(*bitmap);
  return bitmap;
}

// Tries the cached bitmap, then the archive, then the disk, and ends with an empty bitmap when no
// image can be loaded. The result refers to the asset's own pointer, which a later call may
// replace, so copy it to keep the image beyond the asset or the next call.
const std::shared_ptr<TBitmap>& TKarvonaTextureAsset::Bitmap()
{
  // A cached bitmap needs no decoding, so it needs no file extension either.
  if (FCached && FBitmap && !FBitmap->IsEmpty())
    return FBitmap;
  // An extension taken from the file name is checked; one set on the asset
  // is taken as it stands.
  if (Extension().empty())
  {
    SetExtension(ExtractFileExt(Filename()));
    // A bitmap handed over in memory under a name without extension (an
    // empty material slot, say) has no file behind it to decode.
    if (Extension().empty() && FCached && FBitmap)
      return FBitmap;
    if (Extension().empty())
      throw EKarvonaAssetsException(
        Format("AssetsManager.TextureAsset exception - missing file extension `%s`", {Extension()}));
    if (Extension().size() < 2 || Extension()[0] != '.')
      throw EKarvonaAssetsException(
        Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", {Extension()}));
  }

  if (HasArchiveAccess(*this))
  {
    // The decompression handler may free the asset (its package removed,
    // its manager freed): there is no bitmap of its own to answer then.
    const TGuarded<TKarvonaAsset> self(this);
    // Kept in a local until the guard is tested, since FBitmap must not be written once the asset
    // is gone. Null means that the archive has no image entry, and the search goes on to the disk.
    std::shared_ptr<TBitmap> stored = LoadBitmapFromArchive(Package()->GetArchive());
    if (!self)
      throw TextureFreedWhileRead();
    if (stored)
    {
      FBitmap = std::move(stored);
      FCached = true;
      return FBitmap;
    }
  }

  // The log's sink is a game's code and may free the asset, like the
  // decompression handler above.
  const auto logMissing = [&, self = TGuarded<TKarvonaAsset>(this)](const std::string& name) {
    ::Log.d(Format("failed to load texture %s (\"%s\") [%s]", {name, Filename(), GUIDToString(Id())}));
    if (!self)
      throw EKarvonaAssetsException("AssetsManager.TextureAsset - asset freed while its missing image was reported");
  };
  // An asset read from an archive names files of another machine: only
  // assets imported here may read the disk.
  std::string name = FOriginalFilename;
  // Tries the path given at import first and then its bare name, which is looked up in the current
  // directory: "art/wall.png" is followed by "wall.png". When both are missing, both are logged.
  if (FMayReadDisk && !name.empty() && !FileExists(name))
  {
    logMissing(name);
    name = ExtractFileName(name);
  }
  if (!FMayReadDisk || name.empty() || !FileExists(name))
  {
    logMissing(name);
    // FCached is not set here, so the empty bitmap stands for this call and the next one searches
    // again.
    FBitmap = std::shared_ptr<TKarvonaTextureBitmap>(new TKarvonaTextureBitmap());
    return FBitmap;
  }
  // The decoded image tells its change, and a failure goes to the log's
  // sink: either may free the asset.
  const TGuarded<TKarvonaAsset> self(this);
  // A file the bitmap loader cannot read is logged and answered with an empty bitmap. Other
  // exceptions, such as the one for an unsupported format, reach the caller.
  try
  {
    std::shared_ptr<TBitmap> decoded = DecodeFile(name);
    if (!self)
      throw TextureFreedWhileRead();
    FBitmap = std::move(decoded);
    FCached = true;
  }
  catch (const EBitmapLoadingFailed& e)
  {
    ::Log.d(e.Message());
    if (!self)
      throw TextureFreedWhileRead();
    // An empty bitmap fails the cache test at the top, so a later call decodes the file again and
    // can succeed once it is readable.
    FBitmap = std::shared_ptr<TKarvonaTextureBitmap>(new TKarvonaTextureBitmap());
  }
  return FBitmap;
}

std::shared_ptr<TBitmap> TKarvonaTextureAsset::LoadBitmapFromArchive(TKarvonaArchiveReference& archive) const
{
  if (Filename().empty())
    return nullptr;
  const std::string path = GetArchivePath() + "/" + ExtractFileName(Filename());
  if (!archive.FileExists(path))
    return nullptr;
  TMemoryStream stream;
  TZipHeader header;
  archive.ReadToStream(path, &stream, header);
  // The entry keeps the asset's file name but holds what WriteToArchive saved from the bitmap, so
  // the extension is not consulted: an entry called "wall.dds" does not go through the DDS reader.
  auto bitmap = std::shared_ptr<TKarvonaTextureBitmap>(new TKarvonaTextureBitmap());
  bitmap->LoadFromStream(stream);
  ApplyCurrentTextureLimits(*bitmap);
  return bitmap;
}

void TKarvonaTextureAsset::WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder)
{
  Store([&] {
    const std::string dataPath = groupFolder + "/" + GUIDToString(Id()) + "/" + ExtractFileName(Filename());
    if (!Filename().empty() && archive.FileExists(dataPath))
      return false; // stored already: this object does not write itself again
    TKarvonaAsset::WriteToArchive(archive, groupFolder);
    if (!Filename().empty())
    {
      // The copied pointer keeps the image in memory while it is saved, even if a handler replaces
      // the asset's own. No image entry exists at this point, so an uncached bitmap comes from the
      // disk. An empty one is not stored, which leaves the path free for a later write.
      const std::shared_ptr<TBitmap> bitmap = Bitmap();
      if (bitmap && !bitmap->IsEmpty())
      {
        TMemoryStream png;
        bitmap->SaveToStream(png);
        png.SetPosition(0);
        archive.AddFromStream(png, dataPath);
      }
    }
    return true;
  });
}

void TKarvonaTextureAsset::ImportFromFile(const std::string& fileName, TAssetImportFlags flags)
{
  // Passes no stream, so the import itself decodes nothing and the file is opened when Bitmap is
  // first asked. With an archive at hand that happens within the import, because storing the asset
  // needs the image.
  ImportFromStream(fileName, nullptr, flags);
}

void TKarvonaTextureAsset::ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags flags)
{
  CheckFilename(fileName);
  FOriginalFilename = fileName;
  FMayReadDisk = true;
  SetFilename(ExtractFileName(fileName));
  // Both are needed. A stream without the flag is ignored, and the flag without a stream leaves
  // the decoding to Bitmap.
  if (flags.Contains(TAssetImportFlag::Cached) && stream != nullptr)
  {
    // The decoded image tells its change (and its resize to the limits), a
    // call out that may free this asset's package, or the asset: the import
    // stops there.
    auto bitmap = std::shared_ptr<TKarvonaTextureBitmap>(new TKarvonaTextureBitmap());
    if (!Held([&] {
          bitmap->LoadFromStream(*stream);
          ApplyCurrentTextureLimits(*bitmap);
        }))
      return;
    FBitmap = std::move(bitmap);
    FCached = true;
  }
  // A grouped texture gets its extension later, when Bitmap takes it from the file name. An
  // extension set beforehand is kept.
  if (Group() == nullptr && Extension().empty())
    SetExtension(ExtractFileExt(fileName));
  // The write's compression handler may free the asset: nothing after it.
  if (Group() != nullptr && HasArchiveAccess(*this))
  {
    // An asset whose manifest is already in the archive is not written again, so importing new
    // data into it changes the object but not the stored image.
    TKarvonaArchiveReference& archive = Package()->GetArchive();
    if (!archive.FileExists(GetJSONPath(GetArchivePath())))
      archive.Batch([&] { WriteToArchive(archive, Group()->GetArchivePath()); });
  }
}

// Adopts a ready bitmap as it is: the texture limits are not applied and nothing is written to the
// archive. Marked as cached, a bitmap with contents is returned by Bitmap without any decoding.
void TKarvonaTextureAsset::ImportFromCachedBitmap(const std::string& fileName, std::shared_ptr<TBitmap> bitmap)
{
  CheckFilename(fileName);
  FOriginalFilename = fileName;
  SetFilename(ExtractFileName(fileName));
  SetExtension(ExtractFileExt(fileName));
  FCached = true;
  SetIsStandalone(true);
  FBitmap = std::move(bitmap);
}

// The member holds the bare file name, not the path the texture was imported from, so no directory
// of the local disk ends up in the archive.
std::unique_ptr<TJSONObject> TKarvonaTextureAsset::ToJSON() const
{
  auto json = TKarvonaAsset::ToJSON();
  json->AddPair("OriginalFilename", URLEncode(Filename()));
  return json;
}

void TKarvonaTextureAsset::FromJSON(const TJSONObject& value)
{
  TKarvonaAsset::FromJSON(value);
  if (const auto* name = value.GetValue<TJSONString>("OriginalFilename"))
    FOriginalFilename = URLDecode(name->Value());
}
