#include "shared/replica/task_status_counts.h"

#include "shared/replica/db_tx.h"

#include <QDebug>

#include <array>

namespace ostrel {

namespace {

// A task write replaces its row (INSERT OR REPLACE), which fires no delete trigger: the row it
// replaces leaves its count before the insert, and the new row enters after it.
constexpr std::array<std::string_view, 7> keepStatements = {
    "CREATE TABLE IF NOT EXISTS task_status_count (project_id TEXT NOT NULL, status TEXT NOT NULL, tasks "
    "INTEGER NOT NULL, PRIMARY KEY (project_id, status)) WITHOUT ROWID",
    "DELETE FROM task_status_count",
    "INSERT INTO task_status_count (project_id, status, tasks) SELECT project_id, status, COUNT(*) FROM task "
    "WHERE deleted = 0 GROUP BY project_id, status",
    "CREATE TRIGGER IF NOT EXISTS task_status_count_leave BEFORE INSERT ON task BEGIN UPDATE "
    "task_status_count SET tasks = tasks - 1 WHERE (project_id, status) IN (SELECT project_id, status FROM "
    "task WHERE id = NEW.id AND deleted = 0); END",
    "CREATE TRIGGER IF NOT EXISTS task_status_count_enter AFTER INSERT ON task WHEN NEW.deleted = 0 BEGIN "
    "INSERT INTO task_status_count (project_id, status, tasks) VALUES (NEW.project_id, NEW.status, 1) ON "
    "CONFLICT (project_id, status) DO UPDATE SET tasks = tasks + 1; END",
    "CREATE TRIGGER IF NOT EXISTS task_status_count_update AFTER UPDATE OF project_id, status, deleted ON "
    "task BEGIN UPDATE task_status_count SET tasks = tasks - 1 WHERE OLD.deleted = 0 AND project_id = "
    "OLD.project_id AND status = OLD.status; INSERT INTO task_status_count (project_id, status, tasks) "
    "SELECT NEW.project_id, NEW.status, 1 WHERE NEW.deleted = 0 ON CONFLICT (project_id, status) DO UPDATE "
    "SET tasks = tasks + 1; END",
    "CREATE TRIGGER IF NOT EXISTS task_status_count_delete AFTER DELETE ON task WHEN OLD.deleted = 0 BEGIN "
    "UPDATE task_status_count SET tasks = tasks - 1 WHERE project_id = OLD.project_id AND status = "
    "OLD.status; END",
};
// The last trigger created: with it every trigger is in place.
constexpr std::string_view keptSql =
    "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'task_status_count_delete'";

constexpr std::string_view allSql = "SELECT project_id, status, tasks FROM task_status_count WHERE tasks > 0 "
                                    "ORDER BY project_id, status";
// The projects of a JSON array of ids in one statement: one statement per project cost a whole
// run for each project of a list that a page of changes all over the workspace changes entirely.
constexpr std::string_view ofProjectsSql =
    "SELECT project_id, status, tasks FROM task_status_count WHERE project_id IN (SELECT value FROM "
    "json_each(?1)) AND tasks > 0 ORDER BY project_id, status";
// The same counts from the tasks, for a file whose triggers could not be created.
constexpr std::string_view allFromTasksSql =
    "SELECT project_id, status, COUNT(*) FROM task WHERE deleted = 0 "
    "GROUP BY project_id, status ORDER BY project_id, status";
constexpr std::string_view ofProjectsFromTasksSql =
    "SELECT project_id, status, COUNT(*) FROM task WHERE project_id IN (SELECT value FROM json_each(?1)) AND "
    "deleted = 0 GROUP BY project_id, status ORDER BY project_id, status";

} // namespace

void TaskStatusCounts::prepare() {
  if (kept())
    return;
  try {
    DbTx::inTx(m_db, [&] {
      for (const std::string_view statement : keepStatements)
        m_db.exec(statement);
    });
  } catch (const OstrelError &error) {
    qWarning().noquote() << "replica: the projects' task counts are read from every task:" << error.message();
  }
}

QHash<QString, StatusCounts> TaskStatusCounts::all() const {
  QHash<QString, StatusCounts> counts;
  SqliteStatement select = m_db.prepare(kept() ? allSql : allFromTasksSql);
  while (select.step())
    counts[select.columnText(0)].append({select.columnText(1), int(select.columnInt64(2))});
  return counts;
}

StatusCounts TaskStatusCounts::ofProject(const QString &projectId) const {
  return ofProjects({projectId}).value(projectId);
}

QHash<QString, StatusCounts> TaskStatusCounts::ofProjects(const QStringList &projectIds) const {
  QHash<QString, StatusCounts> counts;
  SqliteStatement select = m_db.prepare(kept() ? ofProjectsSql : ofProjectsFromTasksSql);
  select.bind(1, jsonTextArray(projectIds));
  while (select.step())
    counts[select.columnText(0)].append({select.columnText(1), int(select.columnInt64(2))});
  return counts;
}

bool TaskStatusCounts::kept() const {
  SqliteStatement select = m_db.prepare(keptSql);
  return select.step();
}

} // namespace ostrel
