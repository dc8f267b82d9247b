/*
 * Keeps imported files as a tree of groups and assets and stores that tree in an archive as JSON
 * manifests. Ownership runs downwards, from package to groups to assets to sub-groups, while the
 * pointers back up are plain and own nothing. Writing follows the same way down: a group stores
 * its own manifest before it visits its assets, and an asset stores its manifest before its
 * sub-groups. Texture assets mostly record names on import and decode the image when it is first
 * asked for.
 */
#include "lib/formats/Karvona.AssetsManager.h"

#include "lib/formats/Karvona.AssetsManager.Archives.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/UrlCoding.h"

namespace
{
constexpr const char* ManifestVersion = "1.3";

void CheckFilename(const std::string& fileName)
{
  if (fileName.empty())
    throw EKarvonaAssetsException("AssetsManager.TextureAsset - filename empty");
}
} // namespace

TKarvonaAsset::TKarvonaAsset(TKarvonaAssetsGroup* group) : FGroup(group)
{
}

TKarvonaAsset::~TKarvonaAsset() = default;

TKarvonaAssetsGroup* TKarvonaAsset::AddSubGroup(const TKarvonaAssetClass& assetClass)
{
  // The sub-group takes over the package of this asset's group, or none when the asset has no
  // group. Growing the vector moves only the unique_ptrs, so group pointers returned earlier stay
  // valid.
  FSubGroups.push_back(std::make_unique<TKarvonaAssetsGroup>(FGroup ? FGroup->Package() : nullptr, this, assetClass));
  return FSubGroups.back().get();
}

TKarvonaAssetsGroup* TKarvonaAsset::GetSubGroup(int index) const
{
  if (index < 0 || static_cast<size_t>(index) >= FSubGroups.size())
    return nullptr;
  return FSubGroups[static_cast<size_t>(index)].get();
}

void TKarvonaAsset::ImportFromFile(const std::string& fileName, TAssetImportFlags flags)
{
  // The stream lives only for this call, so an override of ImportFromStream has to take what it
  // needs from it before returning.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  ImportFromStream(fileName, &stream, flags);
}

void TKarvonaAsset::ImportFromStream(const std::string& fileName, TStream*, TAssetImportFlags)
{
  FFilename = ExtractFileName(fileName);
  FExtension = ExtractFileExt(fileName);
}

std::string TKarvonaAsset::GetArchivePath() const
{
  const std::string id = GUIDToString(FId);
  // Asset and group build the path by calling each other up to the root: asset Y in sub-group "B"
  // of asset X in group "A" gives "A/X/B/Y", where X and Y stand for the GUID texts.
  return FGroup ? FGroup->GetArchivePath() + "/" + id : id;
}

void TKarvonaAsset::WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder)
{
  // groupFolder has to be the group's own archive path. The group adds group.json before it calls
  // its assets, so when the call comes back to this asset the file is found and the recursion
  // ends. This asset's manifest is then written a second time, which WriteManifest turns into a
  // replacement.
  if (FGroup != nullptr && !archive.FileExists(groupFolder + "/group.json"))
    FGroup->WriteToArchive(archive); // writes this asset too
  auto manifest = ToJSON();
  WriteManifest(archive, *manifest, groupFolder + "/" + GUIDToString(FId) + "/asset.json");
  for (const auto& sub : FSubGroups)
    sub->WriteToArchive(archive);
}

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

void TKarvonaAsset::FromJSON(const TJSONObject& value)
{
  // An empty Id is skipped and the present GUID kept. The group's dictionary is not touched, so
  // FindAsset still goes by the GUID the asset was added under.
  if (const auto* id = value.GetValue<TJSONString>("Id"); id != nullptr && !id->Value().empty())
    FId = StringToGUID(id->Value());
  if (const auto* name = value.GetValue<TJSONString>("Filename"))
    FFilename = URLDecode(name->Value());
  if (const auto* extension = value.GetValue<TJSONString>("Extension"))
    FExtension = extension->Value();
}

TKarvonaAssetsGroup::TKarvonaAssetsGroup(TKarvonaAssetsPackage* package, TKarvonaAsset* ownerAsset,
                                         TKarvonaAssetClass assetClass)
  : FPackage(package), FOwnerAsset(ownerAsset), FAssetClass(assetClass)
{
}

TKarvonaAssetsGroup::~TKarvonaAssetsGroup() = default;

std::string TKarvonaAssetsGroup::GetArchivePath() const
{
  return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + FDescr : FDescr;
}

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

void TKarvonaAssetsGroup::WriteToArchive(TKarvonaArchiveReference& archive)
{
  const std::string folder = GetArchivePath();
  auto manifest = ToJSON();
  WriteManifest(archive, *manifest, folder + "/group.json");
  for (const auto& asset : FAssets.Values())
    asset->WriteToArchive(archive, folder);
}

TKarvonaAsset* TKarvonaAssetsGroup::AddEmptyAsset(const TGUID& id)
{
  // Tested before the duplicate check: a group without a class returns null even for a GUID it
  // would otherwise refuse.
  if (FAssetClass.Create == nullptr)
    return nullptr;
  if (FAssets.ContainsKey(id))
    throw EListError("Duplicates not allowed");
  // Held by a unique_ptr until the dictionary takes it, so an exception on the way frees the
  // asset. The plain pointer is taken before the move, which leaves asset empty.
  std::unique_ptr<TKarvonaAsset> asset(FAssetClass.Create(this));
  asset->SetId(id);
  TKarvonaAsset* result = asset.get();
  FAssets.Add(id, std::move(asset));
  return result;
}

TKarvonaAsset* TKarvonaAssetsGroup::FindAsset(const TGUID& id) const
{
  const auto* found = FAssets.ContainsKey(id) ? &FAssets.Items(id) : nullptr;
  return found ? found->get() : nullptr;
}

TKarvonaAssetsPackage::TKarvonaAssetsPackage() = default;
TKarvonaAssetsPackage::~TKarvonaAssetsPackage() = default;

TKarvonaAssetsGroup* TKarvonaAssetsPackage::AddGroup(const TKarvonaAssetClass& assetClass)
{
  FGroups.push_back(std::make_unique<TKarvonaAssetsGroup>(this, nullptr, assetClass));
  // Groups are only ever appended, so the number given here equals the index for GetGroup: 0, 1, 2
  // and so on.
  FGroups.back()->SetID(FNextGroupId++);
  return FGroups.back().get();
}

void TKarvonaAssetsPackage::WriteToArchive(TKarvonaArchiveReference& archive)
{
  for (const auto& group : FGroups)
    group->WriteToArchive(archive);
}

void WriteManifest(TKarvonaArchiveReference& archive, TJSONObject& manifest, const std::string& path)
{
  // Changes the caller's object, so pass a freshly built manifest for each entry.
  manifest.AddPair("path", path);
  const TBytes text = manifest.ToBytes(TJSONEscaping::Ascii);
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  // Writing left the position at the end; the archive has to read from the first byte.
  stream.SetPosition(0);
  archive.DeleteFile(path);
  archive.AddFromStream(stream, path);
}

TKarvonaAssetsGroup* TKarvonaAssetsPackage::GetGroup(int index) const
{
  if (index < 0 || static_cast<size_t>(index) >= FGroups.size())
    return nullptr;
  return FGroups[static_cast<size_t>(index)].get();
}

TKarvonaAsset* TKarvonaAssetsPackage::GetOwnerAssetFromId(TKarvonaAsset* owner, int groupIndex,
                                                          const TGUID& id) const
{
  TKarvonaAssetsGroup* group = nullptr;
  if (owner != nullptr)
  {
    group = owner->GetSubGroup(groupIndex);
    if (group == nullptr)
      throw EKarvonaAssetsException(
        Format("invalid group name \"%d\" for asset \"%s\"", {groupIndex, GUIDToString(owner->Id())}));
  }
  else
    group = GetGroup(groupIndex);
  return group ? group->FindAsset(id) : nullptr;
}

TKarvonaTextureAsset::TKarvonaTextureAsset(TKarvonaAssetsGroup* group) : TKarvonaAsset(group)
{
}

TKarvonaTextureAsset::~TKarvonaTextureAsset() = default;

const std::shared_ptr<TBitmap>& TKarvonaTextureAsset::Bitmap()
{
  // FCached alone is not enough: a null or empty bitmap handed over by an import falls through to
  // loading from the file.
  if (FCached && FBitmap && !FBitmap->IsEmpty())
    return FBitmap;
  std::string name = FOriginalFilename;
  const auto logMissing = [&] {
    Log.d(Format("failed to load texture %s (\"%s\") [%s]", {name, Filename(), GUIDToString(Id())}));
  };
  // With "maps/wood.png" missing, the loss is logged and plain "wood.png" is tried, relative to
  // the current directory. If that is missing too, a second line names the shortened file, because
  // logMissing captures name by reference.
  if (!FileExists(name))
  {
    logMissing();
    name = ExtractFileName(name);
  }
  auto bitmap = std::make_shared<TKarvonaTextureBitmap>();
  if (!name.empty() && FileExists(name))
  {
    try
    {
      bitmap->LoadFromFile(name);
      FBitmap = std::move(bitmap);
      FCached = true;
      return FBitmap;
    }
    catch (const EBitmapLoadingFailed& e)
    {
      // Only a failed decode is swallowed; other exceptions reach the caller. Control then goes on
      // to the empty bitmap below.
      Log.d(e.Message());
    }
  }
  else
    logMissing();
  // FCached is not set for this placeholder, so the next call tries the file again. The result
  // refers to the member itself, and a caller that keeps the image should copy the shared_ptr, as
  // a later call may replace it.
  FBitmap = std::make_shared<TKarvonaTextureBitmap>();
  return FBitmap;
}

void TKarvonaTextureAsset::ImportFromFile(const std::string& fileName, TAssetImportFlags flags)
{
  // The null stream makes ImportFromStream skip decoding even when flags contain Cached.
  ImportFromStream(fileName, nullptr, flags);
}

void TKarvonaTextureAsset::ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags flags)
{
  CheckFilename(fileName);
  FOriginalFilename = fileName;
  SetFilename(ExtractFileName(fileName));
  if (flags.Contains(TAssetImportFlag::Cached) && stream != nullptr)
  {
    // Decoded into a local bitmap, so that a stream that fails to load leaves the present image in
    // place.
    auto bitmap = std::make_shared<TKarvonaTextureBitmap>();
    bitmap->LoadFromStream(*stream);
    FBitmap = std::move(bitmap);
    FCached = true;
  }
  // An asset in a group gets no extension here, and one that is already set is kept.
  if (Group() == nullptr && Extension().empty())
    SetExtension(ExtractFileExt(fileName));
}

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

std::unique_ptr<TJSONObject> TKarvonaTextureAsset::ToJSON() const
{
  auto json = TKarvonaAsset::ToJSON();
  // The folder is not stored: an image imported from "maps/wood.png" is written as "wood.png", and
  // after FromJSON Bitmap looks for that bare name.
  json->AddPair("OriginalFilename", URLEncode(Filename()));
  return json;
}

void TKarvonaTextureAsset::FromJSON(const TJSONObject& value)
{
  TKarvonaAsset::FromJSON(value);
  if (const auto* name = value.GetValue<TJSONString>("OriginalFilename"))
    FOriginalFilename = URLDecode(name->Value());
}
