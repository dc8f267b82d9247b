// Visual items and the per-LOD image lists built from them.
#include "lib/utils/game/Karvona.Utils.GameCalls.h"
#include "lib/utils/game/Karvona.Utils.ImageList.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <utility>

namespace
{
// The count is exclusive and differs by caller: resources pass 4 (three pictures and the model
// file), image lists and their sizes pass 3. Index 3 is therefore valid for GetResource and raises
// ERangeError in GetImageList.
void CheckLOD(int index, int count)
{
  if (index < 0 || index >= count)
    throw ERangeError(Format("LOD index out of range: %d", {index}));
}

// A name a file may use: relative and never above its folder.
bool IsSafeRelativeName(const std::string& name)
{
  if (name.empty() || !IsRelativePath(name))
    return false;
  size_t start = 0;
  while (start <= name.size())
  {
    // Both separators split the name, and only a whole segment is compared. "icons/../a.png" gives
    // "icons" and then "..", which refuses it, while "a..b.png" is a single segment and passes. A
    // trailing separator leaves start equal to the size, where substr still gives an empty
    // segment.
    const size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..")
      return false;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return true;
}
} // namespace

const std::string& TKarvonaInventoryVisualItem::GetResource(int index) const
{
  CheckLOD(index, 4);
  return FResources[index];
}

void TKarvonaInventoryVisualItem::SetResource(int index, const std::string& value)
{
  CheckLOD(index, 4);
  FResources[index] = value;
}

// Copies the name, the four resources and the from-file mark, but not the place in a collection. A
// source of another class is left to the base class.
void TKarvonaInventoryVisualItem::Assign(const TPersistent* source)
{
  if (!source || !source->InheritsFrom(StaticClassInfo()))
    return TCollectionItem::Assign(source);
  const auto* other = static_cast<const TKarvonaInventoryVisualItem*>(source);
  FName = other->FName;
  for (int i = 0; i < 4; ++i)
    FResources[i] = other->FResources[i];
  FResourcesFromFile = other->FResourcesFromFile;
}

TKarvonaInventoryVisualItemCollection::TKarvonaInventoryVisualItemCollection(TKarvonaInventory* owner)
  : TOwnedCollection(nullptr, TCollectionItemClass::Of<TKarvonaInventoryVisualItem>()), FInventory(owner)
{
}

TPersistent* TKarvonaInventoryVisualItemCollection::GetOwner() const
{
  return FInventory.Get();
}

TKarvonaInventoryVisualItem* TKarvonaInventoryVisualItemCollection::Items(int index) const
{
  return static_cast<TKarvonaInventoryVisualItem*>(TCollection::Items(index));
}

// A reported change of the collection makes the lists of all LODs stale, so the next GetImageList
// rebuilds its list.
void TKarvonaInventoryVisualItemCollection::Notify(TCollectionItem*, TCollectionNotification)
{
  if (TKarvonaInventory* inventory = FInventory.Get())
    inventory->SetImageListsModified();
}

void TKarvonaInventoryVisualItemCollection::InitImageLODSizes()
{
  if (FImageLODSizes[0].X == 0 && FImageLODSizes[0].Y == 0)
  {
    FImageLODSizes[0] = {24, 24};
    FImageLODSizes[1] = {64, 64};
    FImageLODSizes[2] = {128, 128};
  }
}

TPoint TKarvonaInventoryVisualItemCollection::GetImageLODSize(int index)
{
  CheckLOD(index, 3);
  InitImageLODSizes();
  return FImageLODSizes[index];
}

void TKarvonaInventoryVisualItemCollection::SetImageLODSize(int index, const TPoint& value)
{
  CheckLOD(index, 3);
  FImageLODSizes[index] = value;
}

// Both pointers are taken before either move, because the first SetIndex shifts the positions
// between them. Exchanging 0 and 2 in A B C D gives B C A D after the first move and C B A D after
// the second.
void TKarvonaInventoryVisualItemCollection::Exchange(int index1, int index2)
{
  TCollectionItem* first = Items(index1);
  TCollectionItem* second = Items(index2);
  BeginUpdate();
  first->SetIndex(index2);
  second->SetIndex(index1);
  EndUpdate();
}

// ---- on the inventory ------------------------------------------------------

TKarvonaInventoryVisualItem* TKarvonaInventory::AddVisualItem(int index, const std::string& name,
                                                              const std::string& lod0, const std::string& lod1,
                                                              const std::string& lod2, const std::string& modelFile)
{
  TGameMonitorLock lock(this);
  SetImageListsModified();
  auto* item = static_cast<TKarvonaInventoryVisualItem*>(FVisualItems->Add());
  item->SetDisplayName(name);
  item->SetResource(0, lod0);
  item->SetResource(1, lod1);
  item->SetResource(2, lod2);
  item->SetResource(3, modelFile);
  // A negative index leaves the new item where Add put it.
  if (index >= 0)
    item->SetIndex(index);
  return item;
}

// Frees the first item of that name; others with the same name stay. The lists are marked stale
// even when nothing matches.
void TKarvonaInventory::RemoveVisualItem(const std::string& name)
{
  TGameMonitorLock lock(this);
  SetImageListsModified();
  if (TKarvonaInventoryVisualItem* item = GetVisualItemByName(name))
    item->Free();
}

void TKarvonaInventory::ClearVisualItems()
{
  SetImageListsModified();
  FVisualItems->Clear();
}

TKarvonaInventoryVisualItem* TKarvonaInventory::GetVisualItemByName(const std::string& name) const
{
  for (int i = 0; i < FVisualItems->Count(); ++i)
    if (FVisualItems->Items(i)->DisplayName() == name)
      return FVisualItems->Items(i);
  return nullptr;
}

void TKarvonaInventory::SetImageListsModified()
{
  for (bool& flag : FImageListsModified)
    flag = true;
}

void TKarvonaInventory::UnsetImageListsModified()
{
  for (bool& flag : FImageListsModified)
    flag = false;
}

void TKarvonaInventory::SetImageListModified(int index)
{
  CheckLOD(index, 3);
  FImageListsModified[index] = true;
}

void TKarvonaInventory::UnsetImageListModified(int index)
{
  CheckLOD(index, 3);
  FImageListsModified[index] = false;
}

// Builds the list of one LOD on first use or after a change, and otherwise returns the stored one.
// The inventory owns the result, and a later rebuild destroys it, so callers should ask again
// rather than keep the pointer.
TKarvonaImageList* TKarvonaInventory::GetImageList(int index)
{
  const TGameCall call;
  CheckLOD(index, 3);
  if (FImageLists[index] && !FImageListsModified[index])
    return FImageLists[index].get();
  // Marked built before the pictures load: a resource handler that changes
  // the visual items marks the list again, and one that only asks for the
  // list gets the one being built.
  FImageListsModified[index] = false;
  FImageLists[index] = std::make_unique<TKarvonaImageList>();
  // Kept to recognise this build: after each picture it is compared with the stored list, which a
  // handler may have replaced.
  TKarvonaImageList* list = FImageLists[index].get();
  for (int i = 0; i < FVisualItems->Count(); ++i)
  {
    TKarvonaInventoryVisualItem& item = *FVisualItems->Items(i);
    const TPoint size = FVisualItems->GetImageLODSize(index);
    // The entry is added before the load, so an item whose picture is not found still has one.
    TBitmap& bitmap = list->Add(item.DisplayName(), size.X, size.Y);
    // False means the inventory is gone, so no field may be read after it.
    if (!LoadPicture(index, i, item, bitmap, size))
      return nullptr;
    // A handler that changed the items and asked for the list again has
    // built a newer one in place of this.
    if (FImageLists[index].get() != list)
      return FImageLists[index].get();
  }
  return list;
}

// With a handler set, the handler alone supplies the picture. Otherwise the name is tried as it
// stands, then beside the inventory's file. A missing picture is only logged and still returns
// true; false is kept for an inventory that did not outlive the handler or the log.
bool TKarvonaInventory::LoadPicture(int lod, int position, TKarvonaInventoryVisualItem& item, TBitmap& bitmap,
                                    const TPoint& size)
{
  const std::string file = item.GetResource(lod);
  if (OnLoadResource)
    return FireGameEvent({this}, OnLoadResource, this, lod, file, &item, bitmap).Survived();
  // The log's sink is a game's code too: the build goes on only while the
  // inventory outlived it.
  auto notFound = [&](const std::string& name) {
    const TGuarded<TKarvonaInventory> self(this);
    Log.d(Format("<WARNING> [LOD #%d] visual item #%d - image not found: %s", {lod, position, name}));
    return self != nullptr;
  };
  // Tested before any lookup on disk, and only for items whose resources came from a file; names
  // set by the game itself may be absolute.
  if (item.ResourcesFromFile() && !IsSafeRelativeName(file))
    return notFound(file);
  auto load = [&](const std::string& name) {
    bitmap.LoadFromFile(name);
    bitmap.Resize(size.X, size.Y);
    return true;
  };
  if (!file.empty() && FileExists(file))
    return load(file);
  if (FFileName.empty())
    return notFound(file);
  // With FFileName "data/items.xml" and the resource "img/a.png", this looks for "data/img/a.png".
  const std::string beside = IncludeTrailingPathDelimiter(ExtractFilePath(FFileName)) + file;
  if (!file.empty() && FileExists(beside))
    return load(beside);
  return notFound(beside);
}
