#pragma once

#include "shared/replica/sqlite.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace ostrel {

// A project's live tasks per status, by status as SQLite orders text.
using StatusCounts = QList<std::pair<QString, int>>;

// Each project's live tasks per status, kept in a local table by triggers on the task table, so
// that the projects list reads a few rows per project instead of every task. The triggers live in
// the file: every write of a task, whichever connection makes it, moves the counts in its own
// transaction. Never replicated.
class TaskStatusCounts {
public:
  explicit TaskStatusCounts(SqliteDb &db) : m_db(db) {}

  // At every open: when the triggers are missing (a new or rebuilt file, or one written before
  // they existed), creates them and counts the table anew, in one transaction.
  void prepare();

  // Project id to its counts, for every project with a live task.
  QHash<QString, StatusCounts> all() const;
  // One project's counts; empty without live tasks.
  StatusCounts ofProject(const QString &projectId) const;
  // The listed projects' counts; a project without live tasks is missing.
  QHash<QString, StatusCounts> ofProjects(const QStringList &projectIds) const;

private:
  // The triggers are in place, so the table matches the tasks; without them the counts are read
  // from the tasks themselves.
  bool kept() const;

  SqliteDb &m_db;
};

} // namespace ostrel
