// A collection item across a call out: the handler may free its collection
// (which carries a TLifetime) or delete the item from it. The item is known
// by its ID, which its collection never hands out again.
#pragma once

#include "platform/fmx/Collection.h"
#include "platform/rtl/Lifetime.h"

template <class TOwner>
class TCollectionItemWatch
{
public:
  TCollectionItemWatch(const TOwner& collection, const TCollectionItem& item)
    : FCollection(&collection), FItem(&item), FID(item.ID())
  {
  }

  const TOwner* Collection() const { return FCollection.Get(); }
  // The collection lives and still holds the item.
  bool Alive() const
  {
    const TOwner* collection = FCollection.Get();
    return collection != nullptr && collection->FindItemID(FID) == FItem;
  }

private:
  TGuarded<const TOwner> FCollection;
  const TCollectionItem* FItem;
  int FID;
};
