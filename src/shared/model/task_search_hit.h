#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// One result of the local task search.
struct TaskSearchHit {
  QString projectKey;
  qint64 projectOrder = 0;
  QString title;
  // The whole text that matched: title, description or comment message.
  QString snippet;
  // Set for comment hits only.
  std::optional<QString> commentId;

  // The in-app link: "/KEY-N", with "?comment_id=ID" for a comment hit.
  QString link() const;

  bool operator==(const TaskSearchHit &) const = default;
};

} // namespace ostrel
