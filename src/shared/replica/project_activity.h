#pragma once

#include "shared/model/rows.h"
#include "shared/replica/derived_table_stamp.h"
#include "shared/replica/sqlite.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// Each project's newest change among its live tasks and their live comments, kept in a local
// table by the transaction that writes the row, so that the projects list does not read every
// comment. Never replicated.
class ProjectActivity {
public:
  // Creates the table when missing and fills it when it is not known to match the rows. When that
  // fails the figures are read from the rows themselves.
  explicit ProjectActivity(SqliteDb &db);

  // Project id to the larger of its creation time and its newest change, ms; every project.
  QHash<QString, qint64> lastActivity() const;
  // The same for the listed projects alone, in time that does not grow with the others.
  QHash<QString, qint64> lastActivity(const QStringList &projectIds) const;

  // Where a stored task or comment stands, as read before it is replaced: its project (tasks)
  // or task (comments), and whether it is deleted.
  struct Place {
    QString parent;
    bool deleted = false;
  };
  // The stored row's place as the figures see it: the project it counted in (none when it was
  // deleted, missing or on a deleted task) and its parent.
  struct Before {
    std::optional<QString> countedIn;
    QString parent;
  };
  Before beforeTask(const std::optional<Place> &stored) const;
  Before beforeComment(const std::optional<Place> &stored) const;
  void taskWritten(const Before &before, const TaskRow &row);
  void commentWritten(const Before &before, const CommentRow &row);
  // At the end of every write transaction: the figures match the op log.
  void markInStep();

private:
  std::optional<QString> liveTaskProject(const QString &taskId) const;
  void raise(const QString &projectId, qint64 ms);
  void recount(const QString &projectId);

  SqliteDb &m_db;
  DerivedTableStamp m_stamp;
  bool m_usable = false;
};

} // namespace ostrel
