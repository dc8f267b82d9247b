/*
 * Fills in the options for a model load and answers lookups in them. The longer constructors
 * delegate to a shorter one and then set the one field they add, so the shared defaults are
 * written once. The Add methods refuse bad input with -1 before touching a field, and the index
 * they return is the entry's place in its array.
 */
#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"

#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "platform/rtl/Paths.h"

TKarvonaLoadOptions::TKarvonaLoadOptions(const std::string& pathOrUID, TKarvonaAssetsPackage* package,
                                         TKarvonaAsset* asset)
  : Package(package), Asset(asset), ImportLights(true), ImportCameras(true), ImportAnimations(true)
{
  FileInfo.PathOrUID = pathOrUID;
}

TKarvonaLoadOptions::TKarvonaLoadOptions(const std::string& pathOrUID, const std::string& ext,
                                         TKarvonaAssetsPackage* package, TKarvonaAsset* asset)
  : TKarvonaLoadOptions(pathOrUID, package, asset)
{
  FileInfo.Ext = ext;
}

TKarvonaLoadOptions::TKarvonaLoadOptions(const std::string& pathOrUID, TAnimationCachingFlags caching,
                                         TKarvonaAssetsPackage* package, TKarvonaAsset* asset)
  : TKarvonaLoadOptions(pathOrUID, package, asset)
{
  Caching = caching;
}

TKarvonaLoadOptions::TKarvonaLoadOptions(const std::string& pathOrUID, TAnimationCachingFlags caching,
                                         TKarvonaLoadingStatus onStatus, TKarvonaAssetsPackage* package,
                                         TKarvonaAsset* asset)
  : TKarvonaLoadOptions(pathOrUID, caching, package, asset)
{
  OnStatus = std::move(onStatus);
}

std::string TKarvonaLoadOptions::GetExtension() const
{
  // An empty Ext counts as not set: "a.fbx" gives ".fbx", but with Ext ".obj" it gives ".obj".
  return FileInfo.Ext.empty() ? ExtractFileExt(FileInfo.PathOrUID) : FileInfo.Ext;
}

int32_t TKarvonaLoadOptions::AddAnimation(const std::string& fileName)
{
  // Checked first, so a missing file does not switch ImportAnimations on.
  if (!FileExists(fileName))
    return -1;
  ImportAnimations = true;
  AdditionalAnimations.push_back(fileName);
  return static_cast<int32_t>(AdditionalAnimations.size() - 1);
}

int32_t TKarvonaLoadOptions::AddStorage(const std::string& name, TStream* stream)
{
  if (stream == nullptr)
    return -1;
  // Only the pointer is stored, so the stream has to outlive its use through GetStorage.
  Storage.push_back({name, stream});
  return static_cast<int32_t>(Storage.size() - 1);
}

TStream* TKarvonaLoadOptions::GetStorage(const std::string& name) const
{
  for (const TKarvonaLoadStorage& entry : Storage)
    if (entry.Name == name)
      return entry.Stream;
  return nullptr;
}
