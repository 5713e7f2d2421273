#pragma once

#include "shared/notification.h"
#include "shared/replica/replica.h"

#include <QObject>

#include <functional>
#include <memory>

namespace ostrel {

// The live event that a change of the replica stands for, in the form the live socket delivers:
// comments become "new_comment", project roles "project_participant", everything else
// "edit_task"; the task and its project are looked up in `replica` for the title and link.
LiveEvent opToEvent(const ReplicaChange &change, const Replica &replica);

// One listener of the live channel; destroying it (or assigning an empty one) ends the
// subscription, and nothing is delivered after that.
class LiveSubscription {
public:
  LiveSubscription() = default;

private:
  friend LiveSubscription liveEvents(Replica *replica, std::function<void(const LiveEvent &)> onEvent,
                                     std::function<void()> onEnd);
  explicit LiveSubscription(std::unique_ptr<QObject> receiver) : m_receiver(std::move(receiver)) {}

  // Every delivery is queued to this object, so dropping it cancels what is still pending.
  std::unique_ptr<QObject> m_receiver;
};

// The changes of `replica` from now on as live events, each delivered to `onEvent` in a later
// turn of the event loop; the events of a write are built once when it happens, for all the
// subscriptions of the replica, so they describe the replica as it was then. The subscription stays bound to
// this replica: when it closes, `onEnd` follows the last event. With no open replica the stream is empty and
// `onEnd` runs in a later turn.
[[nodiscard]] LiveSubscription liveEvents(Replica *replica, std::function<void(const LiveEvent &)> onEvent,
                                          std::function<void()> onEnd = {});

} // namespace ostrel
