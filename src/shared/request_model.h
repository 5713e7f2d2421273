#pragma once

#include "shared/utils/json.h"

#include <QString>

#include <optional>

namespace ostrel {

// Bodies of the REST calls that are not whole views; written only. Unlike the views they send
// ids as text unchanged, even when all digits.

// Profile settings update.
struct UserSettings {
  QString name;
  Json toJson() const;
};

// User lookup by e-mail.
struct PossibleEmailRequest {
  QString possible_email;
  Json toJson() const;
};

// Like of a task: status true likes, false takes the like back.
struct TaskLike {
  QString task_id;
  bool status = false;
  Json toJson() const;
};

// A new comment.
struct TaskComment {
  QString task_id;
  QString message; // Markdown
  Json toJson() const;
};

// An edit of a comment.
struct TaskCommentUpdate {
  QString id;
  QString message;
  Json toJson() const;
};

// A status change; no performer is written as null.
struct TaskStatusUpdateRequest {
  QString task_id;
  QString new_status;
  std::optional<QString> new_performer_id;
  Json toJson() const;
};

} // namespace ostrel
