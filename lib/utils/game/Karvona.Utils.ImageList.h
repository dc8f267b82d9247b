// Named pictures of one fixed size, by index: what the inventory builds per
// level of detail for a user interface.
#pragma once

#include "platform/fmx/Bitmap.h"

#include <memory>
#include <string>
#include <vector>

class TKarvonaImageList
{
public:
  // A new empty picture of width x height.
  TBitmap& Add(const std::string& name, int width, int height)
  {
    FPictures.push_back({name, std::make_unique<TBitmap>(width, height)});
    FPictures.back().Bitmap->KeepPrivate(); // the list's to free
    return *FPictures.back().Bitmap;
  }
  int Count() const { return static_cast<int>(FPictures.size()); }
  const std::string& Name(int index) const { return FPictures.at(static_cast<size_t>(index)).Name; }
  TBitmap& Bitmap(int index) const { return *FPictures.at(static_cast<size_t>(index)).Bitmap; }

private:
  struct TPicture
  {
    std::string Name;
    std::unique_ptr<TBitmap> Bitmap;
  };
  std::vector<TPicture> FPictures;
};
