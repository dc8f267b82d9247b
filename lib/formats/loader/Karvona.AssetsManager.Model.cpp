#include "lib/formats/loader/Karvona.AssetsManager.Model.h"

#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"

#include <algorithm>

TKarvonaModelAsset::TKarvonaModelAsset(TKarvonaAssetsGroup* group) : TKarvonaAsset(group)
{
  const auto& table = KarvonaAssetClasses();
  for (size_t id = 0; id < 10; ++id)
    AddSubGroup(table[id]);
}

TKarvonaModelAsset::~TKarvonaModelAsset()
{
  // The definition may outlive the asset (models share it): it reads null
  // from here on, while this kind lets go of it.
  EndLifetime();
}

namespace
{
// Set once by the start-up registration, read afterwards.
TKarvonaModelAsset::TDefinitionWriter GDefinitionWriter = nullptr;
} // namespace

void TKarvonaModelAsset::SetDefinitionWriter(TDefinitionWriter writer)
{
  GDefinitionWriter = writer;
}

void TKarvonaModelAsset::Register()
{
  RegisterKarvonaModelAssetClass(StaticClassInfo(),
                                 [](TKarvonaAssetsGroup* g) -> TKarvonaAsset* { return new TKarvonaModelAsset(g); },
                                 &ImportIntoGroup);
}

TKarvonaAsset* TKarvonaModelAsset::ImportIntoGroup(TKarvonaAssetsGroup& group, const std::string& fileName,
                                                   TStream& stream, TAssetImportFlags flags)
{
  // The loader files the asset under the file-name part; a strict import
  // then wants exactly that name, not just one ending in it.
  // The load tells the package's handlers of what it adds; one may free the
  // group (kept in memory by a package add that called this) or the package.
  const TGuarded<TKarvonaAssetsPackage> package(group.Package());
  const TGuarded<TKarvonaAssetsGroup> target(&group);
  TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, TKarvonaLoadOptions(fileName, group.Package(), nullptr));
  if (!package || !target)
    return nullptr;
  auto* asset = dynamic_cast<TKarvonaModelAsset*>(
    group.FindAssetByFilename(ExtractFileName(fileName), flags.Contains(TAssetImportFlag::StrictFileName)));
  if (asset == nullptr)
    throw Exception(Format("autocreated asset not found for %s", {fileName}));
  // Its store's compression handler may remove it: one that went is not
  // handed out.
  const TGuarded<TKarvonaAsset> filed(asset);
  asset->UpdateInArchive();
  return filed.Get();
}

void TKarvonaModelAsset::SetModel(std::shared_ptr<TModelDef> value)
{
  if (FModel && FModel != value && FModel->Asset() == this)
    FModel->SetAsset(nullptr);
  FModel = std::move(value);
  if (!FModel)
    return;
  FModel->SetAsset(this);
  if (!IsReadingFromArchive())
    UpdateInArchive();
}

void TKarvonaModelAsset::UpdateInArchive()
{
  if (Group() == nullptr || Package() == nullptr || Package()->Manager() == nullptr)
    return;
  TKarvonaArchiveReference& archive = Package()->GetArchive();
  archive.Batch([&] { WriteToArchive(archive, Group()->GetArchivePath()); });
}

TKarvonaLoadOptions TKarvonaModelAsset::GetLoadOptions() const
{
  TKarvonaAssetsPackage* package = Package();
  TKarvonaLoadOptions options(Filename(), Extension(), package, const_cast<TKarvonaModelAsset*>(this));
  if (package != nullptr && package->UserLoadOptionsActive())
  {
    options = *std::static_pointer_cast<TKarvonaLoadOptions>(package->UserLoadOptions());
    if (options.FileInfo.PathOrUID.empty())
      options.FileInfo.PathOrUID = Filename();
    if (options.FileInfo.Ext.empty())
      options.FileInfo.Ext = Extension();
  }
  return options;
}

void TKarvonaModelAsset::ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags)
{
  if (fileName.empty())
    throw EKarvonaAssetsException("AssetsManager.TextureAsset - filename empty");
  SetFilename(ExtractFileName(fileName));
  std::string ext = ExtractFileExt(fileName);
  ext = LowerCase(ext);
  SetExtension(ext);
  if (ext.size() < 2 || ext[0] != '.')
    throw EKarvonaAssetsException("AssetsManager.TextureAsset exception - invalid file extension");
  if (stream != nullptr)
  {
    // The load's handlers (the compression handler of the store it makes
    // too) may free this asset's package, or the asset: the loader, told of
    // the asset, still reaches it after, and the asset stops there.
    std::shared_ptr<TModelDef> model;
    if (!Held([&] {
          model = TKarvonaLoader::LoadUndefinedModelDefFromStream(*stream, TKarvonaLoadOptions(fileName, Package(), this));
        }))
      return;
    FModel = std::move(model);
    if (FModel)
      FModel->SetAsset(this);
  }
  UpdateInArchive();
}

int64_t TKarvonaModelAsset::GetSize() const
{
  return TKarvonaAsset::GetSize() + (FModel ? FModel->GetSize() : 0);
}

void TKarvonaModelAsset::WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder)
{
  if (State() == TAssetState::asStoring)
    return;
  Store([&] {
    SetExtension(".kmf");
    const TGuarded<TKarvonaAsset> self(this);
    TKarvonaAsset::WriteToArchive(archive, groupFolder);
    // The manifest's compression handler may have set or cleared the model:
    // what the asset holds now is stored, and nothing when it holds none.
    const std::shared_ptr<TModelDef> model = self ? FModel : nullptr;
    if (!model || Filename().empty())
      return true;
    if (GDefinitionWriter == nullptr)
      throw EKarvonaAssetsException("no writer for model definitions registered - call RegisterKarvonaFormats");
    TMemoryStream kmf;
    // The writer stamps the file with the clock, a hook a game may set.
    GDefinitionWriter(*model, kmf);
    if (!self)
      return true;
    kmf.SetPosition(0);
    const std::string path = groupFolder + "/" + GUIDToString(Id()) + "/" + ExtractFileName(Filename());
    archive.DeleteFile(path);
    archive.AddFromStream(kmf, path);
    return true;
  });
}

void TKarvonaModelAsset::ReadFromArchive(TKarvonaArchiveReference& archive, const std::string& folder)
{
  TMemoryStream stream;
  TZipHeader header;
  // The decompression handler, and the load's handlers, may free the asset
  // (its package removed, its manager freed).
  const TGuarded<TKarvonaAsset> self(this);
  archive.ReadToStream(folder + "/" + ExtractFileName(Filename()), &stream, header);
  if (!self)
    return;
  FModel.reset();
  auto options = GetLoadOptions();
  options.FileInfo.Ext = ".kmf";
  auto model = TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, options);
  if (!self)
    return;
  FModel = std::move(model);
  if (FModel)
  {
    FModel->SetAsset(this);
    FModel->SetPackage(Package());
  }
}

TKarvonaModelAsset* FindLoadModelAsset(TKarvonaAssetsPackage& package, const TKarvonaLoadOptions& options)
{
  if (auto* asset = dynamic_cast<TKarvonaModelAsset*>(options.Asset.Get()))
    return asset;
  TKarvonaAssetsGroup* models = package.GetGroup(0);
  if (models == nullptr)
    return nullptr;
  return dynamic_cast<TKarvonaModelAsset*>(
    models->FindAssetByFilename(options.FileInfo.PathOrUID, options.FileInfo.StrictFilename));
}

bool AssetStillFiled(const TKarvonaAsset& asset)
{
  const TKarvonaAssetsGroup* group = asset.Group();
  return group == nullptr || (!group->Leaving() && group->Holds(&asset));
}

std::shared_ptr<TModelDef> LoadModelDefIntoPackage(
  const TKarvonaLoadOptions& options,
  const std::function<std::shared_ptr<TModelDef>(TKarvonaAssetsPackage* package)>& create,
  const std::function<void(TModelDef& def)>& load)
{
  TKarvonaAssetsPackage* package = options.Package;
  // The input's read may run the game's code (its loader's own, a
  // decompression handler), and the package's handlers hear of what the load
  // adds: either may free the package, the group, the asset or the model
  // whose texture cache the options name, each looked at again after a call.
  // So may the log's sink, told by the group look-up. A load whose package
  // went is refused.
  const TGuarded<TKarvonaAssetsPackage> target(package);
  const auto refuseWhereGone = [&] {
    if (package && !target)
      throw EKarvonaAssetsException(
        Format("model \"%s\" not loaded: a handler freed its package", {options.FileInfo.PathOrUID}));
  };
  TKarvonaModelAsset* found = package ? FindLoadModelAsset(*package, options) : nullptr;
  refuseWhereGone();
  if (found != nullptr && found->Model())
    return found->Model();
  TGuarded<TKarvonaAsset> asset(found);
  std::shared_ptr<TModelDef> def = create(package);
  refuseWhereGone();
  def->ApplyBitmapCache(options.BitmapCache);
  TKarvonaAssetsGroup* models = package ? package->GetGroup(0) : nullptr;
  refuseWhereGone();
  TGuarded<TKarvonaAsset> created;
  if (package && found == nullptr && models != nullptr)
  {
    created = models->AddEmptyAsset(options.FileInfo.PathOrUID, options.FileInfo.StrictFilename);
    asset = created;
    refuseWhereGone();
  }
  def->SetAsset(asset);
  try
  {
    load(*def);
  }
  catch (...)
  {
    if (created && target)
    {
      // What the load filed under the new asset (its images) leaves the
      // archive with it.
      for (int i = 0; created && i < created->SubGroupCount(); ++i)
        created->GetSubGroup(i)->Clear(true);
      if (TKarvonaAssetsGroup* group = created ? created->Group() : nullptr; group && target)
        group->RemoveAsset(created->Id());
    }
    throw;
  }
  if (auto* model = dynamic_cast<TKarvonaModelAsset*>(asset.Get()); model != nullptr && AssetStillFiled(*model))
    model->SetModel(def);
  return def;
}
