#pragma once

#include "shared/utils/json.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace ostrel {

// What a notification is about. type is "sync_dirty", "new_comment", "project_participant",
// "edit_task" (or, from older peers, "edit_comment", "new_task", "task_status_update").
struct NotificationMessageData {
  QString type;
  QString link; // "/" + task key, or empty
  std::optional<QString> project_key;
  std::optional<QString> task_id;      // text only: a number does not read
  std::optional<QString> performer_id; // a member the event concerns

  // "click_action" first, then "type", "link" and the optional keys that are set.
  Json toJson() const;
  static NotificationMessageData fromJson(const Json &value);
  bool operator==(const NotificationMessageData &) const = default;
};

// One notification from the live socket, or derived by the live channel from a replica change.
struct LiveEvent {
  QString title;
  std::optional<QString> body;
  NotificationMessageData data;
  // Milliseconds of the stamp of the change behind an event derived from the replica; none
  // for the service's events. Never in JSON.
  std::optional<qint64> stampMs;

  Json toJson() const;
  static LiveEvent fromJson(const Json &value);
  bool operator==(const LiveEvent &) const = default;
};

// The first message of every live-socket connection.
struct ConnectedGreeting {
  QString connection_id;

  Json toJson() const;
  static ConnectedGreeting fromJson(const Json &value);
  bool operator==(const ConnectedGreeting &) const = default;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::LiveEvent)
Q_DECLARE_METATYPE(ostrel::ConnectedGreeting)
