// TMessageManager: listeners subscribe to a message class and are called
// synchronously on the sending thread, in subscription order.
#pragma once

#include "platform/rtl/NamedLock.h"

#include "platform/fmx/FireEvent.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

class TObject;

class TMessage
{
public:
  virtual ~TMessage() = default;
};

// Sent when the 3D context was lost and rebuilt. The shared context of this
// system is never lost, so nothing sends it while it lives.
class TContextResetMessage : public TMessage
{
};

using TMessageListener = std::function<void(TObject* sender, const TMessage& message)>;

class TMessageManager
{
public:
  TMessageManager() = default;
  TMessageManager(const TMessageManager&) = delete;
  TMessageManager& operator=(const TMessageManager&) = delete;
  ~TMessageManager() { FLifetime.End(); }

  static TMessageManager& DefaultManager();

  // Ends first thing in the destructor: a listener may free a manager of
  // the game's own while it delivers.
  const TLifetime& Lifetime() const { return FLifetime; }

  // Returns an id for Unsubscribe; ids are never reused.
  int SubscribeToMessage(std::type_index messageClass, TMessageListener listener);
  template <class M>
  int SubscribeToMessage(TMessageListener listener)
  {
    return SubscribeToMessage(typeid(M), std::move(listener));
  }
  // Safe during a delivery: the listener is not called afterwards, and no
  // other listener is skipped.
  void Unsubscribe(std::type_index messageClass, int id);
  template <class M>
  void Unsubscribe(int id)
  {
    Unsubscribe(typeid(M), id);
  }
  // Calls the listeners of the message's exact class.
  void SendMessage(TObject* sender, const TMessage& message);

private:
  struct TSubscription
  {
    int Id;
    TEvent<void(TObject* sender, const TMessage& message)> Listener;
    bool Active = true; // guarded by FLock
  };
  using TList = std::vector<std::shared_ptr<TSubscription>>;

  TLifetime FLifetime;
  TNamedMutex FLock{"the message manager's lock"};
  std::map<std::type_index, TList> FLists;
  int FNextId = 1;
};
