// A model asset: one model definition of a package, stored in the archive
// as a KMF file with a JSON body, with ten sub-groups for the files the
// model brings.
#pragma once

#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"
#include "lib/assets/Karvona.AssetsManager.h"

class TModelDef;

class TKarvonaModelAsset : public TKarvonaAsset
{
  KARVONA_ASSET_CLASS(TKarvonaModelAsset, TKarvonaAsset)

public:
  // Brings the sub-groups "MODEL" to "SKILLS" in group-id order.
  explicit TKarvonaModelAsset(TKarvonaAssetsGroup* group = nullptr);
  ~TKarvonaModelAsset() override;

  const std::shared_ptr<TModelDef>& Model() const { return FModel; }
  // Takes the definition (letting go of the one held before), links it to
  // this asset and, unless the asset is being read from an archive, writes
  // the asset into its package's archive.
  void SetModel(std::shared_ptr<TModelDef> value);
  // The options the stored definition is read with: the package's user
  // options when set, else the asset's file, extension, package and itself.
  TKarvonaLoadOptions GetLoadOptions() const;

  // A package's import of a model file: the loader, loading into group's
  // package, files the asset in the package's first group; that asset must
  // then be in group by the file's name, else Exception "autocreated asset
  // not found for %s". So model files are imported into the first group only.
  // Null when the load's or the store's handlers freed the group, the
  // package or the asset.
  static TKarvonaAsset* ImportIntoGroup(TKarvonaAssetsGroup& group, const std::string& fileName, TStream& stream,
                                        TAssetImportFlags flags);
  // Loads the definition from stream by the file name's extension.
  void ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags flags) override;
  int64_t GetSize() const override;
  void WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder) override;
  void ReadFromArchive(TKarvonaArchiveReference& archive, const std::string& folder) override;

  // Enters the class into the asset class table; part of the formats'
  // start-up, before any package is made.
  static void Register();

  // Writes a definition as the asset's data entry. The model file format
  // lives above this library, so its start-up routine hands the writer in;
  // storing a definition before then raises EKarvonaAssetsException.
  using TDefinitionWriter = void (*)(TModelDef& model, TStream& stream);
  static void SetDefinitionWriter(TDefinitionWriter writer);

private:
  void UpdateInArchive();

  std::shared_ptr<TModelDef> FModel;
};

// The model asset a load into package fills: the options' own asset, else the
// one filed under the load's path in the package's first group, or null.
TKarvonaModelAsset* FindLoadModelAsset(TKarvonaAssetsPackage& package, const TKarvonaLoadOptions& options);
// Whether a load may still file a definition in the asset: it is in no
// group, or still its group's (a handler the load ran may have removed it,
// which leaves it in memory until the package operation under way returns).
bool AssetStillFiled(const TKarvonaAsset& asset);
// A model definition loaded on the package side of the options. The
// definition the package holds already for the load's path is the result,
// unread. Otherwise create reads the input and makes the new definition (a
// read failure files nothing); a new model asset in the package's first
// group is linked to it before load fills it, so that the load finds its
// files under that asset; a failed load removes that asset again, and only a
// whole definition is filed in the asset, while it is still filed there. A
// package that went during the read or the load's adds raises
// EKarvonaAssetsException.
std::shared_ptr<TModelDef> LoadModelDefIntoPackage(
  const TKarvonaLoadOptions& options,
  const std::function<std::shared_ptr<TModelDef>(TKarvonaAssetsPackage* package)>& create,
  const std::function<void(TModelDef& def)>& load);
