// Asset packages, their groups and assets: what model definitions and load
// options store and call. A package holds numbered groups; a group holds the
// assets of one class by GUID; an asset may hold sub-groups of its own.
#pragma once

#include "platform/fmx/Object.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBitmap;
class TStream;
class TKarvonaArchiveReference;
class TKarvonaAsset;
class TKarvonaAssetsGroup;
class TKarvonaAssetsPackage;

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

// How a group makes its assets: the class and a constructor taking the group.
struct TKarvonaAssetClass
{
  const TClassInfo* Info = nullptr;
  TKarvonaAsset* (*Create)(TKarvonaAssetsGroup* group) = nullptr;

  template <class T>
  static TKarvonaAssetClass Of()
  {
    return {&T::StaticClassInfo(), [](TKarvonaAssetsGroup* g) -> TKarvonaAsset* { return new T(g); }};
  }
};

class TKarvonaAsset : public TObject
{
  KARVONA_CLASS(TKarvonaAsset, TObject, "Karvona.AssetsManager")

public:
  // An asset made for group; entering it into the group's dictionary is
  // the group's job. Without a group it belongs to whoever created it.
  explicit TKarvonaAsset(TKarvonaAssetsGroup* group = nullptr);
  ~TKarvonaAsset() override;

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

  // A new sub-group whose assets are of assetClass; returns it.
  TKarvonaAssetsGroup* AddSubGroup(const TKarvonaAssetClass& assetClass);
  // Null outside 0..count-1.
  TKarvonaAssetsGroup* GetSubGroup(int index) const;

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

private:
  TKarvonaAssetsGroup* FGroup; // not owned
  TGUID FId;
  std::string FFilename;
  std::string FExtension;
  bool FIsStandalone = false;
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>> FSubGroups;
};

class TKarvonaAssetsGroup : public TObject
{
  KARVONA_CLASS(TKarvonaAssetsGroup, TObject, "Karvona.AssetsManager")

public:
  // A group of package, or a sub-group of ownerAsset; assetClass may be
  // empty (no Create), and then the group makes no assets.
  TKarvonaAssetsGroup(TKarvonaAssetsPackage* package, TKarvonaAsset* ownerAsset, TKarvonaAssetClass assetClass);
  ~TKarvonaAssetsGroup() override;

  TKarvonaAssetsPackage* Package() const { return FPackage; }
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
  // "Id", "Descr", "Version" and, for a group with a class, "AssetClass".
  std::unique_ptr<TJSONObject> ToJSON() const;
  // Its manifest, then every asset in dictionary order.
  void WriteToArchive(TKarvonaArchiveReference& archive);
  const TKarvonaAssetClass& AssetClass() const { return FAssetClass; }

  // A new asset of the group's class with that GUID and no file, held by
  // the group; null when the group has no asset class. A GUID the group
  // holds already raises EListError.
  TKarvonaAsset* AddEmptyAsset(const TGUID& id);
  // Null when the group holds no such asset.
  TKarvonaAsset* FindAsset(const TGUID& id) const;
  int Count() const { return FAssets.Count(); }

private:
  friend class TKarvonaAsset;
  TKarvonaAssetsPackage* FPackage; // not owned
  TKarvonaAsset* FOwnerAsset;      // not owned
  TKarvonaAssetClass FAssetClass;
  std::string FDescr;
  int FItemId = 0;
  TDictionary<TGUID, std::unique_ptr<TKarvonaAsset>> FAssets;
};

class TKarvonaAssetsPackage : public TObject
{
  KARVONA_CLASS(TKarvonaAssetsPackage, TObject, "Karvona.AssetsManager")

public:
  TKarvonaAssetsPackage();
  ~TKarvonaAssetsPackage() override;

  // Appends a group whose assets are of assetClass; returns it.
  TKarvonaAssetsGroup* AddGroup(const TKarvonaAssetClass& assetClass);
  // Null outside 0..count-1.
  TKarvonaAssetsGroup* GetGroup(int index) const;
  int GroupCount() const { return static_cast<int>(FGroups.size()); }

  // Every group writes itself into archive, in collection order.
  void WriteToArchive(TKarvonaArchiveReference& archive);

  // With owner: the asset with that GUID in owner's sub-group groupIndex,
  // raising EKarvonaAssetsException "invalid group name "<index>" for asset
  // "<owner GUID>"" when owner has no such sub-group. Without owner: the
  // asset in the package's group groupIndex. Null when there is none.
  TKarvonaAsset* GetOwnerAssetFromId(TKarvonaAsset* owner, int groupIndex, const TGUID& id) const;

private:
  std::vector<std::unique_ptr<TKarvonaAssetsGroup>> FGroups;
  int FNextGroupId = 0;
};

// The compact, pure-ASCII text the package manifests are stored as, with
// "path" added as the entry's own name; replaces an entry of that name.
void WriteManifest(TKarvonaArchiveReference& archive, TJSONObject& manifest, const std::string& path);

// An image file, decoded on demand. Group index 1 of a package holds these.
class TKarvonaTextureAsset : public TKarvonaAsset
{
  KARVONA_CLASS(TKarvonaTextureAsset, TKarvonaAsset, "Karvona.AssetsManager")

public:
  explicit TKarvonaTextureAsset(TKarvonaAssetsGroup* group = nullptr);
  ~TKarvonaTextureAsset() override;

  // The name the image was imported from.
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  // The asset holds its own decoded bitmap.
  bool Cached() const { return FCached; }

  // The decoded image, shared with whoever asks. The first read loads
  // OriginalFilename (or, when that file is missing, its file-name part);
  // an image that cannot be loaded gives an empty bitmap and a log line.
  const std::shared_ptr<TBitmap>& Bitmap();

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
  std::string FOriginalFilename;
  bool FCached = false;
  std::shared_ptr<TBitmap> FBitmap;
};
