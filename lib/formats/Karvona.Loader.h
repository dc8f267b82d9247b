// Model loaders and their registry: one loader per file extension, found
// by the extension of a load in lower case, and the texture size limits
// that loaders apply to decoded bitmaps.
#pragma once

#include "platform/math/Rects.h"
#include "platform/rtl/Exceptions.h"

#include <memory>
#include <string>
#include <string_view>

class TBitmap;

KARVONA_DECLARE_EXCEPTION(EKarvonaLoaderException, Exception);

class TKarvonaLoader
{
public:
  TKarvonaLoader() = default;
  virtual ~TKarvonaLoader() = default;
  TKarvonaLoader(const TKarvonaLoader&) = delete;
  TKarvonaLoader& operator=(const TKarvonaLoader&) = delete;

  // The loader of the extension (with its dot), compared in lower case;
  // null when none is registered.
  static TKarvonaLoader* GetLoaderByExtension(std::string_view ext);
  // Adds the loader under the lower-cased extension; the registry owns it.
  // An extension registered already raises EListError.
  static void RegisterLoader(std::string_view ext, std::unique_ptr<TKarvonaLoader> loader);

  // Shrinks the bitmap to fit the limits (X the largest width, Y the
  // largest height), keeping its aspect ratio; each side stays at least
  // one pixel. True when the bitmap changed.
  static bool LimitTextureSize(TBitmap* bitmap, TPoint limits);
  // The same for an image file, which is written back only when it
  // changed (through a temporary file, so a failed write keeps it).
  static bool LimitTextureSize(const std::string& fileName, TPoint limits);
  // LimitTextureSize on every .jpg, .jpeg and .png file (any letter case)
  // in the folder and its subfolders, in name order.
  static void LimitTextureSizes(const std::string& dir, TPoint limits);

protected:
  // False for a loader that reads its files itself and takes no stream.
  bool FLoadFromStreamAllowed = true;
};
