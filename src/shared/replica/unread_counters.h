#pragma once

#include "shared/model/rows.h"
#include "shared/replica/derived_table_stamp.h"
#include "shared/replica/hlc.h"
#include "shared/replica/sqlite.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// Whom unread figures are counted for: the member, the account's unread epoch and the name by
// which a comment mentions the member.
struct UnreadBasis {
  QString memberId;
  HlcVersion epoch;
  QString name;

  bool operator==(const UnreadBasis &) const = default;
};

// A project's unread figures for one member: its unread tasks, those of them that are closed or
// declined, and those with an unread comment that mentions the member.
struct ProjectUnread {
  int tasks = 0;
  int archived = 0;
  int mentions = 0;

  bool operator==(const ProjectUnread &) const = default;
};

// Each project's unread figures for one basis, kept in local tables by the transaction that writes
// the rows, so that the badge and the projects list read a few rows instead of every task. A write
// recounts only the tasks it touched, each from its own comments; a new basis, or tables that are
// not in step with the op log, are counted anew at the next read. Never replicated.
class UnreadCounters {
public:
  // Creates the tables when missing; counters no longer in step with the rows are given up, to be
  // counted anew at the first read.
  explicit UnreadCounters(SqliteDb &db);

  // The figures of the listed projects (zeros for one with nothing unread), or none when they
  // cannot be kept here (inside another transaction, or the tables failed): read the rows then.
  std::optional<QHash<QString, ProjectUnread>> ofProjects(const UnreadBasis &basis,
                                                          const QStringList &projectIds);

  // At the start of every write transaction: the basis the tables are kept for, which another
  // connection to the file may have changed.
  void beginWrite();
  // Inside the write's transaction, after the row was written. `previousTask` is the task a
  // rewritten comment belonged to.
  void taskWritten(const QString &taskId);
  void commentWritten(const QString &taskId, const std::optional<QString> &previousTask);
  void markerWritten(const QString &markerId);
  void roleWritten(const ProjectMemberRow &row);
  // At the end of every write transaction: recounts what the write touched, then records that the
  // counters match the op log.
  void markInStep();

private:
  std::optional<UnreadBasis> storedBasis() const;
  void forgetBasis();
  void rebuild(const UnreadBasis &basis);
  // Takes the task's entry, if it has one, out of the figures.
  void uncountTask(const QString &taskId);
  void recountTask(const QString &taskId);
  // A project whose entries were cleared.
  void recountProject(const QString &projectId);

  SqliteDb &m_db;
  DerivedTableStamp m_stamp;
  bool m_usable = false;
  // The basis of the write in progress; none while nothing is kept.
  std::optional<UnreadBasis> m_basis;
  QSet<QString> m_touchedTasks;
  QSet<QString> m_touchedProjects;
};

} // namespace ostrel
