/*
 * Writes and reads the live socket's messages: the greeting with the connection id, and events
 * that carry a NotificationMessageData under "data". An unset optional key is left out of that
 * nested record, whereas an event writes "body" even when it has none.
 */
#include "shared/notification.h"

#include "shared/model/json_reader.h"

namespace ostrel {
namespace {

// Marks, for the push-messaging client, a notification whose tap opens the app.
constexpr auto kClickAction = "OSTREL_NOTIFICATION_CLICK";

} // namespace

Json NotificationMessageData::toJson() const {
  Json object{{"click_action", kClickAction}, {"type", toJsonText(type)}, {"link", toJsonText(link)}};
  if (project_key)
    object["project_key"] = toJsonText(*project_key);
  if (task_id)
    object["task_id"] = toJsonText(*task_id);
  if (performer_id)
    object["performer_id"] = toJsonText(*performer_id);
  return object;
}

// Only type is required. A missing link becomes an empty text, and click_action is not read back,
// since toJson writes the same constant each time.
NotificationMessageData NotificationMessageData::fromJson(const Json &value) {
  const JsonReader reader(value, "NotificationMessageData");
  return NotificationMessageData{.type = reader.text("type"),
                                 .link = reader.optionalText("link").value_or(QString()),
                                 .project_key = reader.optionalText("project_key"),
                                 .task_id = reader.optionalText("task_id"),
                                 .performer_id = reader.optionalText("performer_id")};
}

Json LiveEvent::toJson() const {
  return Json{{"title", toJsonText(title)}, {"body", toJsonText(body)}, {"data", data.toJson()}};
}

// operator== compares stampMs as well, so an event derived from a replica change does not equal
// its own copy read back from JSON.
LiveEvent LiveEvent::fromJson(const Json &value) {
  const JsonReader reader(value, "LiveEvent");
  return LiveEvent{.title = reader.text("title"),
                   .body = reader.optionalText("body"),
                   .data = reader.record<NotificationMessageData>("data"),
                   .stampMs = std::nullopt};
}

Json ConnectedGreeting::toJson() const {
  return Json{{"connection_id", toJsonText(connection_id)}};
}

ConnectedGreeting ConnectedGreeting::fromJson(const Json &value) {
  const JsonReader reader(value, "ConnectedGreeting");
  return ConnectedGreeting{.connection_id = reader.text("connection_id")};
}

} // namespace ostrel
