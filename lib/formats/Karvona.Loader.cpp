/*
 * Maps lower-cased file extensions to the loaders it owns, and shrinks textures that exceed a size
 * limit. The size functions are layered: the folder walk calls the file version, which decodes the
 * image and calls the bitmap version, whose result decides whether the file is rewritten.
 */
#include "lib/formats/Karvona.Loader.h"

#include "lib/formats/Karvona.Utils.FileCommit.h"

#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace
{

// Filled by the start-up registration before any load, read afterwards.
std::map<std::string, std::unique_ptr<TKarvonaLoader>, std::less<>>& Registry()
{
  // Built on first use, so callers don't depend on static initialisation order.
  static std::map<std::string, std::unique_ptr<TKarvonaLoader>, std::less<>> registry;
  return registry;
}

}  // namespace

TKarvonaLoader* TKarvonaLoader::GetLoaderByExtension(std::string_view ext)
{
  const auto found = Registry().find(LowerCase(ext));
  return found == Registry().end() ? nullptr : found->second.get();
}

void TKarvonaLoader::RegisterLoader(std::string_view ext, std::unique_ptr<TKarvonaLoader> loader)
{
  if (!loader)
    throw EArgumentException("RegisterLoader needs a loader");
  // When the key is taken, the first loader stays and the new one is freed.
  if (!Registry().try_emplace(LowerCase(ext), std::move(loader)).second)
    throw EListError("Duplicates not allowed: a loader for " + std::string(ext) + " is registered already");
}

bool TKarvonaLoader::LimitTextureSize(TBitmap* bitmap, TPoint limits)
{
  if (!bitmap || bitmap->IsEmpty())
    return false;
  const int64_t w = bitmap->Width();
  const int64_t h = bitmap->Height();
  if (w <= limits.X && h <= limits.Y)
    return false;
  // One ratio for both sides, min(X / w, Y / h), in integers so that an
  // exact fit is never floored one pixel short.
  int64_t width;
  int64_t height;
  // Compares X / w with Y / h by cross-multiplying in 64 bits. For 4000x1000 and limits 1024x1024,
  // 1024000 <= 4096000 picks the width: 1024 by 1000 * 1024 / 4000 = 256.
  if (int64_t{limits.X} * h <= int64_t{limits.Y} * w)
  {
    width = limits.X;
    height = h * limits.X / w;
  }
  else
  {
    width = w * limits.Y / h;
    height = limits.Y;
  }
  bitmap->Resize(static_cast<int>(std::max<int64_t>(width, 1)), static_cast<int>(std::max<int64_t>(height, 1)));
  return true;
}

bool TKarvonaLoader::LimitTextureSize(const std::string& fileName, TPoint limits)
{
  TBitmap bitmap;
  bitmap.LoadFromFile(fileName);
  if (!LimitTextureSize(&bitmap, limits))
    return false;
  TFileCommit commit(fileName);
  bitmap.SaveToFile(commit.TempName());
  if (!commit.Commit())
    throw EFCreateError("Cannot replace file " + fileName);
  return true;
}

void TKarvonaLoader::LimitTextureSizes(const std::string& dir, TPoint limits)
{
  namespace fs = std::filesystem;
  // Paths are collected first, because rewriting files during the walk would change the folders
  // being iterated.
  std::vector<std::string> files;
  std::error_code error;
  // A folder error ends the walk without raising; files found before it are still processed.
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
  {
    if (!it->is_regular_file(error))
      continue;
    const std::string ext = LowerCase(it->path().extension().string());
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png")
      files.push_back(it->path().generic_string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files)
    LimitTextureSize(file, limits);
}
