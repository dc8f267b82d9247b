/*
 * Checks how TMessageManager hands a message to its listeners: by message type, in order of
 * subscription and with the sender and message passed through unchanged. The harder cases alter
 * things in the middle of a delivery, when a listener unsubscribes itself or a later one, raises,
 * or deletes the manager. The listeners capture local variables by reference and write to them, so
 * the recorded sequence shows who was called and when.
 */
#include "platform/fmx/MessageManager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
// A type of its own, to show that a listener for one message type hears nothing of another.
class TOtherMessage : public TMessage
{
};
} // namespace

TEST(MessageManager, Delivery)
{
  TMessageManager manager;
  std::vector<std::string> calls;
  const int first = manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { calls.push_back("first"); });
  const int second = manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { calls.push_back("second"); });
  manager.SubscribeToMessage<TOtherMessage>([&](TObject*, const TMessage&) { calls.push_back("other"); });
  EXPECT_NE(first, second);

  {
    SCOPED_TRACE("two subscribers are called in order");
    manager.SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  }
  {
    SCOPED_TRACE("after Unsubscribe(id) only the other one is called");
    calls.clear();
    manager.Unsubscribe<TContextResetMessage>(first);
    manager.SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
  }
  {
    SCOPED_TRACE("unsubscribing during a delivery skips no one");
    TMessageManager m;
    std::vector<int> seen;
    // Captured by reference and filled as the subscriptions return; the listener reads its id only
    // at delivery, when it is known.
    int ids[3] = {};
    ids[0] = m.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) {
      seen.push_back(0);
      m.Unsubscribe<TContextResetMessage>(ids[0]); // itself
    });
    ids[1] = m.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { seen.push_back(1); });
    ids[2] = m.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { seen.push_back(2); });
    m.SendMessage(nullptr, TContextResetMessage());
    // Listener 1 moves up when 0 removes itself; a plain walk by index would then step over it.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    seen.clear();
    m.SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // A later listener unsubscribed by an earlier one is not called.
    TMessageManager n;
    std::vector<int> order;
    int last = 0;
    n.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) {
      order.push_back(0);
      n.Unsubscribe<TContextResetMessage>(last);
    });
    n.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { order.push_back(1); });
    // Set after the first listener was made but before the send, so that listener sees the real id
    // of the third one through its reference.
    last = n.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { order.push_back(2); });
    n.SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
  }
}

TEST(MessageManager, SenderAndMessageReachTheListener)
{
  TMessageManager manager;
  TObject* seenSender = nullptr;
  const TMessage* seenMessage = nullptr;
  manager.SubscribeToMessage<TContextResetMessage>([&](TObject* sender, const TMessage& m) {
    seenSender = sender;
    // The address stays good for the comparison below because the message is a named local and not
    // a temporary.
    seenMessage = &m;
  });
  TContextResetMessage message;
  // Only a recognisable address: nothing here follows the pointer, which does not lead to a real
  // TObject.
  auto* sender = reinterpret_cast<TObject*>(&manager);
  manager.SendMessage(sender, message);
  EXPECT_EQ(seenSender, sender);
  EXPECT_EQ(seenMessage, &message);
  EXPECT_EQ(&TMessageManager::DefaultManager(), &TMessageManager::DefaultManager());
}

// A listener that raises: the raise reaches the sender, the listeners after
// it miss that message only, and the manager is free for the next one.
TEST(MessageManager, AListenerMayRaise)
{
  TMessageManager manager;
  std::vector<int> seen;
  bool raise = true;
  manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) {
    seen.push_back(0);
    // True the first time only, so the same listener raises on the first message and passes the
    // second.
    if (std::exchange(raise, false))
      throw std::runtime_error("raised by a listener");
  });
  manager.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { seen.push_back(1); });
  EXPECT_THROW(manager.SendMessage(nullptr, TContextResetMessage()), std::runtime_error);
  EXPECT_EQ(seen, std::vector<int>{0});
  manager.SendMessage(nullptr, TContextResetMessage());
  // The first 0 is from the message that raised; the second message reaches both listeners, so the
  // raise removed no one.
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1}));
}

// A listener may free a manager of the game's own while it delivers: the
// delivery ends there, the listeners after it are not called, and a
// message to another manager is delivered as usual.
TEST(MessageManager, AListenerMayFreeTheManager)
{
  auto* manager = new TMessageManager;
  std::vector<int> seen;
  manager->SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) {
    seen.push_back(0);
    // The variable is cleared before the delete runs, and the delete comes last in the listener,
    // which touches none of its captures afterwards.
    delete std::exchange(manager, nullptr);
  });
  manager->SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { seen.push_back(1); });
  // The manager is gone when control comes back into this call, so the sending code may not use
  // its members after such a listener returns.
  manager->SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(seen, std::vector<int>{0});

  // Shows that the delivery cut short above leaves nothing behind that would hold up another
  // manager.
  TMessageManager other;
  other.SubscribeToMessage<TContextResetMessage>([&](TObject*, const TMessage&) { seen.push_back(2); });
  other.SendMessage(nullptr, TContextResetMessage());
  EXPECT_EQ(seen, (std::vector<int>{0, 2}));
}
