// Decoded texture bitmaps carried from one load of a model to the next, so
// that a reload need not decode its images again. An entry either owns its
// bitmap or refers to one that a texture asset uses; entries share the
// bitmap, so neither side can leave the other dangling.
#pragma once

#include "platform/fmx/Collection.h"

#include <memory>
#include <string>

class TBitmap;

class TKarvonaBitmapCacheEntry : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaBitmapCacheEntry, TCollectionItem, "Karvona.DefTypes")

public:
  // Joins collection with a new, empty bitmap of its own.
  explicit TKarvonaBitmapCacheEntry(TCollection* collection);
  ~TKarvonaBitmapCacheEntry() override;

  // The file the image was first loaded from.
  const std::string& Filename() const { return FFilename; }
  void SetFilename(std::string value) { FFilename = std::move(value); }
  // True: the bitmap is someone else's, and writing Bitmap changes nothing.
  bool IsOnlyRef() const { return FIsOnlyRef; }
  void SetIsOnlyRef(bool value) { FIsOnlyRef = value; }

  const std::shared_ptr<TBitmap>& Bitmap() const { return FBitmap; }
  // Copies the pixels into the entry's own bitmap; nothing for a reference.
  void SetBitmap(const TBitmap& value);
  // Refers to reference under fileName.
  void SetBitmapReference(const std::string& fileName, std::shared_ptr<TBitmap> reference);

protected:
  // Copies the bitmap's pixels into a cache entry's bitmap; any other
  // destination raises the assignment error.
  void AssignTo(TPersistent* dest) const override;

private:
  std::string FFilename;
  bool FIsOnlyRef = false;
  std::shared_ptr<TBitmap> FBitmap;
};

class TKarvonaBitmapCache : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaBitmapCache, TOwnedCollection, "Karvona.DefTypes")

public:
  explicit TKarvonaBitmapCache(TPersistent* owner);

  // The first entry whose Filename equals fileName, else the first whose
  // file-name part equals that of fileName (both compared exactly); null
  // when neither matches.
  TKarvonaBitmapCacheEntry* FindBitmap(const std::string& fileName) const;
};
