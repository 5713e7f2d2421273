/*
 * Filters a replica's live events down to the wanted types and passes their data on. The
 * subscription owns a heap-allocated channel that the callbacks also reach by pointer, so moving
 * the subscription leaves their shared `ended` flag in place. Dropping the channel drops the event
 * subscription with it.
 */
#include "app/live/live_messages.h"

#include "app/local/local_mode.h"

namespace ostrel {

MessageSubscription::MessageSubscription(std::unique_ptr<Channel> channel) : m_channel(std::move(channel)) {}

bool MessageSubscription::active() const {
  // A default-built, cancelled or moved-from subscription has no channel and counts as inactive.
  return m_channel && !m_channel->ended;
}

MessageSubscription subscribeToMessages(Replica *replica, QStringList types,
                                        std::function<void(const NotificationMessageData &)> listener,
                                        std::function<void()> onEnd) {
  auto channel = std::make_unique<MessageSubscription::Channel>();
  // The callbacks live in the channel's own subscription, so this pointer outlives them.
  MessageSubscription::Channel *const state = channel.get();
  channel->live = liveEvents(
      replica,
      [state, types = std::move(types), listener = std::move(listener)](const LiveEvent &event) {
        if (!state->ended && types.contains(event.data.type))
          listener(event.data);
      },
      [state, onEnd = std::move(onEnd)] {
        // Set before onEnd runs, so that active() already gives false inside it.
        state->ended = true;
        if (onEnd)
          onEnd();
      });
  return MessageSubscription(std::move(channel));
}

MessageSubscription subscribeToMessages(QStringList types,
                                        std::function<void(const NotificationMessageData &)> listener,
                                        std::function<void()> onEnd) {
  return subscribeToMessages(LocalMode::instance().replica(), std::move(types), std::move(listener),
                             std::move(onEnd));
}

} // namespace ostrel
