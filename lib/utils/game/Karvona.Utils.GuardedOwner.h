// The owner a game utility's collection names: its system or inventory (a
// component) or the member holding it (a collection item). A game may make
// such a collection, hand it to a setter and keep it after that owner
// went; the owner then reads nil, so the collection's items join, leave and
// look for their system without touching what went.
#pragma once

#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/rtl/Lifetime.h"

class TGuardedOwner
{
public:
  TGuardedOwner(TComponent* owner) : FComponent(owner) {}
  TGuardedOwner(TCollectionItem* owner) : FItem(owner) {}

  // The owner, nil once it went (or when none was given).
  TPersistent* Get() const
  {
    if (TComponent* component = FComponent.Get())
      return component;
    return FItem.Get();
  }

private:
  TGuarded<TComponent> FComponent;
  TGuarded<TCollectionItem> FItem;
};
