#include "platform/fmx/FreeWatch.h"

#include "platform/fmx/Component.h"

#include <algorithm>
#include <vector>

// A component of its own, without owner, told when a watched one is freed.
class TFreeWatch::TWatcher : public TComponent
{
public:
  TWatcher() : TComponent(nullptr) {}

  void Notification(TComponent* component, TOperation operation) override
  {
    TComponent::Notification(component, operation);
    if (operation == opRemove)
      FreedList.push_back(component);
  }

  std::vector<TComponent*> Watched;
  std::vector<const TComponent*> FreedList;
};

TFreeWatch::TFreeWatch(std::initializer_list<TComponent*> components) : FWatcher(new TWatcher())
{
  for (TComponent* component : components)
    if (component != nullptr)
    {
      FWatcher->Watched.push_back(component);
      component->FreeNotification(FWatcher);
    }
}

TFreeWatch::~TFreeWatch()
{
  // The components still alive forget the watcher without being told.
  for (TComponent* component : FWatcher->Watched)
    if (!Freed(component))
      component->RemoveFreeNotification(FWatcher);
  FWatcher->Free();
}

bool TFreeWatch::Freed(const TComponent* component) const
{
  const auto& freed = FWatcher->FreedList;
  return component != nullptr && std::find(freed.begin(), freed.end(), component) != freed.end();
}
