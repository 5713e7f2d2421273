#pragma once

#include "app/local/live_channel.h"
#include "shared/notification.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace ostrel {

// A listener of live message data. Cancelling it (or dropping it) stops the listening to the
// replica's live events; when the replica closes, the stream ends by itself.
class MessageSubscription {
public:
  MessageSubscription() = default;
  MessageSubscription(MessageSubscription &&) noexcept = default;
  MessageSubscription &operator=(MessageSubscription &&) noexcept = default;
  ~MessageSubscription() = default;

  void cancel() { m_channel.reset(); }
  // False once cancelled or ended.
  bool active() const;

  struct Channel;

private:
  friend MessageSubscription subscribeToMessages(Replica *, QStringList,
                                                 std::function<void(const NotificationMessageData &)>,
                                                 std::function<void()>);
  explicit MessageSubscription(std::unique_ptr<Channel> channel);

  std::unique_ptr<Channel> m_channel;
};

struct MessageSubscription::Channel {
  LiveSubscription live;
  bool ended = false;
};

// The data of every live event of `replica` (the one open now, when no replica is given)
// whose type is in `types`, from now on; `onEnd` runs when the replica closes (at once, in a
// later turn, without one).
[[nodiscard]] MessageSubscription
subscribeToMessages(Replica *replica, QStringList types,
                    std::function<void(const NotificationMessageData &)> listener,
                    std::function<void()> onEnd = {});
[[nodiscard]] MessageSubscription
subscribeToMessages(QStringList types, std::function<void(const NotificationMessageData &)> listener,
                    std::function<void()> onEnd = {});

} // namespace ostrel
