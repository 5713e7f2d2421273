#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

struct ContextComment {
  QString author; // display name, "?" when no member has the author's id
  QString message;
};

// One neighbouring task of the digest; times are local.
struct ContextTask {
  QString id;
  QString status;
  QString title;
  QString description; // Markdown
  QDateTime created;
  std::optional<QDateTime> deadline;
  std::optional<QString> authorName;
  std::optional<QString> performerName;
  QList<ContextComment> comments; // oldest first
};

// The digest of the other tasks of a project given to a bot: a header line per task, and as
// much of each description and comment tail as the token budget allows, earlier tasks getting
// more room. A token is estimated as three UTF-16 units, rounded up.
QString buildProjectContext(const QList<ContextTask> &tasks, int tokenBudget);

} // namespace ostrel
