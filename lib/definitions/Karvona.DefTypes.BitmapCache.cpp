/*
 * Keeps bitmaps under file names so that they can be found again. An entry starts with its own
 * bitmap and turns into a reference when SetBitmapReference swaps in a shared one.
 */
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"

#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Paths.h"

TKarvonaBitmapCacheEntry::TKarvonaBitmapCacheEntry(TCollection* collection)
  : TCollectionItem(collection), FBitmap(new TBitmap())
{
}

TKarvonaBitmapCacheEntry::~TKarvonaBitmapCacheEntry() = default;

void TKarvonaBitmapCacheEntry::SetBitmap(const TBitmap& value)
{
  // Writing through a reference would change the pixels for everyone who shares the bitmap.
  if (!FIsOnlyRef)
    FBitmap->Assign(value);
}

void TKarvonaBitmapCacheEntry::SetBitmapReference(const std::string& fileName, std::shared_ptr<TBitmap> reference)
{
  FIsOnlyRef = true;
  FBitmap = std::move(reference);
  FFilename = fileName;
}

void TKarvonaBitmapCacheEntry::AssignTo(TPersistent* dest) const
{
  auto* entry = dynamic_cast<TKarvonaBitmapCacheEntry*>(dest);
  if (entry == nullptr)
  {
    TCollectionItem::AssignTo(dest);
    return;
  }
  // Only pixels are copied; the destination keeps its file name and reference flag.
  if (FBitmap && entry->FBitmap)
    entry->FBitmap->Assign(*FBitmap);
}

TKarvonaBitmapCache::TKarvonaBitmapCache(TPersistent* owner)
  : TOwnedCollection(owner, TCollectionItemClass::Of<TKarvonaBitmapCacheEntry>())
{
}

TKarvonaBitmapCacheEntry* TKarvonaBitmapCache::FindBitmap(const std::string& fileName) const
{
  // The full pass over exact names comes first so that a later exact match beats an earlier one by
  // file name alone. With "a/x.png" and "b/x.png" cached, "b/x.png" finds the second and "c/x.png"
  // the first.
  for (int i = 0; i < Count(); ++i)
    if (auto* entry = static_cast<TKarvonaBitmapCacheEntry*>(Items(i)); entry->Filename() == fileName)
      return entry;
  const std::string name = ExtractFileName(fileName);
  for (int i = 0; i < Count(); ++i)
    if (auto* entry = static_cast<TKarvonaBitmapCacheEntry*>(Items(i)); ExtractFileName(entry->Filename()) == name)
      return entry;
  return nullptr;
}
