/*
 * Turns each request struct into a JSON object, field by field, passing text through toJsonText
 * and writing every key even when its field is empty or unset.
 */
#include "shared/request_model.h"

namespace ostrel {

Json UserSettings::toJson() const {
  return Json{{"name", toJsonText(name)}};
}

Json PossibleEmailRequest::toJson() const {
  return Json{{"possible_email", toJsonText(possible_email)}};
}

Json TaskLike::toJson() const {
  // The flag goes in as a plain bool, so a TaskLike whose status was not set sends false, which
  // takes a like back.
  return Json{{"task_id", toJsonText(task_id)}, {"status", status}};
}

Json TaskComment::toJson() const {
  return Json{{"task_id", toJsonText(task_id)}, {"message", toJsonText(message)}};
}

Json TaskCommentUpdate::toJson() const {
  return Json{{"id", toJsonText(id)}, {"message", toJsonText(message)}};
}

Json TaskStatusUpdateRequest::toJson() const {
  return Json{{"task_id", toJsonText(task_id)},
              {"new_status", toJsonText(new_status)},
              {"new_performer_id", toJsonText(new_performer_id)}};
}

} // namespace ostrel
