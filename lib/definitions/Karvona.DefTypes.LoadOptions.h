// The parameter block a model load passes from the caller through the
// loader registry to the format loader. Plain values: copying copies the
// texts and arrays; the objects inside are references it does not own. A
// package keeps a copy from one of its loads to the next, so the package,
// asset and texture cache named are guarded: one that went reads nil.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "platform/fmx/FireEvent.h"
#include "platform/math/Rects.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject;
class TStream;
class TKarvonaAsset;
class TKarvonaAssetsPackage;
class TKarvonaBitmapCache;

enum class TKarvonaFileOpenFormat : uint8_t
{
  fofLocal,
  fofDownload,
};

enum class TKarvonaOAuthMode : uint8_t
{
  Default,
  AuthCode,
};

// What to load. The credentials are carried for the download loaders only;
// nothing here writes or shows them.
struct TKarvonaFileInfo
{
  std::string PathOrUID;
  bool StrictFilename = false;
  // With its leading "."; replaces the extension of PathOrUID.
  std::string Ext;
  TKarvonaFileOpenFormat OpenFormat = TKarvonaFileOpenFormat::fofLocal;
  TKarvonaOAuthMode OAuthMode = TKarvonaOAuthMode::Default;
  std::string URL;
  std::string Username;
  std::string Password;
  std::string ClientId;
  std::string ClientSecret;
  std::string AuthorizationEndpoint;
  std::string AccessTokenEndpoint;
  std::string RedirectionEndpoint;
};

struct TKarvonaLoadStorage
{
  std::string Name;
  TStream* Stream = nullptr; // not owned
};

// Progress callback, given the loader object.
using TKarvonaLoadingStatus = TEvent<void(TObject* loader)>;

struct TKarvonaLoadOptions
{
  TKarvonaLoadOptions() = default;
  // Each resets everything, then sets the path, package and asset and
  // imports lights, cameras and animations.
  TKarvonaLoadOptions(const std::string& pathOrUID, TKarvonaAssetsPackage* package, TKarvonaAsset* asset);
  TKarvonaLoadOptions(const std::string& pathOrUID, const std::string& ext, TKarvonaAssetsPackage* package,
                      TKarvonaAsset* asset);
  TKarvonaLoadOptions(const std::string& pathOrUID, TAnimationCachingFlags caching, TKarvonaAssetsPackage* package,
                      TKarvonaAsset* asset);
  TKarvonaLoadOptions(const std::string& pathOrUID, TAnimationCachingFlags caching, TKarvonaLoadingStatus onStatus,
                      TKarvonaAssetsPackage* package, TKarvonaAsset* asset);

  // Ext when set, else the extension of PathOrUID ("" when it has none);
  // letter case as written.
  std::string GetExtension() const;
  // -1, changing nothing, when no such file exists; else appends it, turns
  // ImportAnimations on and returns its index.
  int32_t AddAnimation(const std::string& fileName);
  // -1, changing nothing, for a null stream; else appends and returns the
  // index. A name may occur more than once.
  int32_t AddStorage(const std::string& name, TStream* stream);
  // The stream of the first entry of that name (case-sensitive), or null.
  TStream* GetStorage(const std::string& name) const;

  TKarvonaFileInfo FileInfo;
  TGuarded<TKarvonaAssetsPackage> Package;
  TGuarded<TKarvonaAsset> Asset; // the model asset
  bool ImportLights = false;
  bool ImportCameras = false;
  bool ImportAnimations = false;
  std::vector<std::string> AdditionalAnimations;
  TAnimationCachingFlags Caching;
  TKarvonaLoadingStatus OnStatus;
  std::string ExtractDirectory;
  TGuarded<TKarvonaBitmapCache> BitmapCache;
  // The largest texture width (X) and height (Y); (0, 0) is unlimited.
  TPoint TextureLimits{0, 0};
  std::vector<TKarvonaLoadStorage> Storage;
};
