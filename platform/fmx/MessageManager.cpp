#include "platform/fmx/MessageManager.h"

#include <algorithm>

TMessageManager& TMessageManager::DefaultManager()
{
  static TMessageManager manager;
  return manager;
}

int TMessageManager::SubscribeToMessage(std::type_index messageClass, TMessageListener listener)
{
  std::scoped_lock lock(FLock);
  const int id = FNextId++;
  FLists[messageClass].push_back(std::make_shared<TSubscription>(TSubscription{id, std::move(listener)}));
  return id;
}

void TMessageManager::Unsubscribe(std::type_index messageClass, int id)
{
  std::scoped_lock lock(FLock);
  auto found = FLists.find(messageClass);
  if (found == FLists.end())
    return;
  TList& list = found->second;
  auto it = std::find_if(list.begin(), list.end(), [id](const auto& s) { return s->Id == id; });
  if (it == list.end())
    return;
  (*it)->Active = false;
  list.erase(it);
}

void TMessageManager::SendMessage(TObject* sender, const TMessage& message)
{
  // Listeners run without the lock, on a snapshot, so they may subscribe or
  // unsubscribe; an unsubscribed one is skipped by its flag.
  TList snapshot;
  {
    std::scoped_lock lock(FLock);
    auto found = FLists.find(typeid(message));
    if (found == FLists.end())
      return;
    snapshot = found->second;
  }
  for (const auto& subscription : snapshot)
  {
    bool active;
    {
      std::scoped_lock lock(FLock);
      active = subscription->Active;
    }
    // The snapshot keeps the subscription; a listener that freed the
    // manager ends the delivery.
    if (active && !FireEvent({this}, subscription->Listener, sender, message))
      return;
  }
}
