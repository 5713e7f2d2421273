/*
 * Keeps, per project, the greatest hlc_ms among its live tasks and the live comments on them. A
 * writer asks beforeTask or beforeComment while the old row is still stored, replaces the row,
 * passes the answer to taskWritten or commentWritten, and ends the transaction with markInStep. A
 * newer change just raises the figure, while a row that leaves a project forces a recount there.
 * When the table could not be prepared, m_usable stays false: the write hooks do nothing and the
 * reads go to the rows.
 */
#include "shared/replica/project_activity.h"

#include "shared/replica/db_tx.h"
#include "shared/replica/meta_keys.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace ostrel {

namespace {

constexpr std::string_view createSql =
    "CREATE TABLE IF NOT EXISTS project_activity (project_id TEXT PRIMARY KEY, ms INTEGER)";
constexpr std::string_view clearSql = "DELETE FROM project_activity";
constexpr std::string_view fillSql =
    "INSERT INTO project_activity (project_id, ms) SELECT project_id, MAX(ms) FROM (SELECT project_id, "
    "hlc_ms AS ms FROM task WHERE deleted = 0 UNION ALL SELECT t.project_id, c.hlc_ms FROM comment c JOIN "
    "task t ON t.id = c.task_id AND t.deleted = 0 WHERE c.deleted = 0) GROUP BY project_id";
// MAX without GROUP BY gives a row even when nothing live is left, so the old figure is replaced
// by NULL, which the reads take as 0. The "WHERE true" keeps SQLite from parsing ON CONFLICT as
// the ON of a join.
constexpr std::string_view recountSql =
    "INSERT INTO project_activity (project_id, ms) SELECT ?1, MAX(ms) FROM (SELECT hlc_ms AS ms FROM task "
    "WHERE project_id = ?1 AND deleted = 0 UNION ALL SELECT c.hlc_ms FROM task t JOIN comment c ON "
    "c.task_id = t.id WHERE t.project_id = ?1 AND t.deleted = 0 AND c.deleted = 0) WHERE true ON CONFLICT "
    "(project_id) DO UPDATE SET ms = excluded.ms";
// SQLite's two-argument max gives NULL if either side is NULL, hence the COALESCE for a figure
// that a recount emptied. A stored 500 stays against 300; a stored NULL becomes 300.
constexpr std::string_view raiseSql =
    "INSERT INTO project_activity (project_id, ms) VALUES (?1, ?2) ON CONFLICT (project_id) DO UPDATE SET "
    "ms = max(COALESCE(ms, excluded.ms), excluded.ms)";

constexpr std::string_view liveTaskProjectSql = "SELECT project_id FROM task WHERE id = ?1 AND deleted = 0";
constexpr std::string_view newestLiveCommentSql =
    "SELECT MAX(hlc_ms) FROM comment WHERE task_id = ?1 AND deleted = 0";

constexpr std::string_view lastActivitySql =
    "SELECT p.id, max(COALESCE(a.ms, 0), p.created_at) FROM project p LEFT JOIN project_activity a ON "
    "a.project_id = p.id";
// The projects of a JSON array of ids in one statement: one statement per project cost a whole
// run for each project of a list that a page of changes all over the workspace changes entirely.
constexpr std::string_view lastActivityOfSql =
    "SELECT p.id, max(COALESCE(a.ms, 0), p.created_at) FROM project p LEFT JOIN project_activity a ON "
    "a.project_id = p.id WHERE p.id IN (SELECT value FROM json_each(?1))";
// The same figures from the rows, for a connection whose table could not be filled.
constexpr std::string_view lastActivityFromRowsSql =
    "SELECT p.id AS id, MAX(max(COALESCE(a.ms, 0), p.created_at)) AS activity FROM project p LEFT JOIN "
    "(SELECT project_id, hlc_ms AS ms FROM task WHERE deleted = 0 UNION ALL SELECT t.project_id, c.hlc_ms "
    "FROM comment c JOIN task t ON t.id = c.task_id AND t.deleted = 0 WHERE c.deleted = 0) a ON "
    "a.project_id = p.id GROUP BY p.id";

} // namespace

ProjectActivity::ProjectActivity(SqliteDb &db)
    : m_db(db), m_stamp(MetaKey::projectActivityStamp, QStringLiteral("activity-1")) {
  try {
    DbTx::inTx(m_db, [&] {
      m_db.exec(createSql);
      if (m_stamp.matches(m_db))
        return;
      m_db.exec(clearSql);
      m_db.exec(fillSql);
      m_stamp.write(m_db);
    });
    // Set after the commit, so a failed fill, which is rolled back, is not read from.
    m_usable = true;
  } catch (const OstrelError &error) {
    qWarning().noquote() << "replica: the projects' last activity is read from every row:" << error.message();
  }
}

QHash<QString, qint64> ProjectActivity::lastActivity() const {
  QHash<QString, qint64> activity;
  SqliteStatement select = m_db.prepare(m_usable ? lastActivitySql : lastActivityFromRowsSql);
  while (select.step())
    activity.insert(select.columnText(0), select.columnInt64(1));
  return activity;
}

QHash<QString, qint64> ProjectActivity::lastActivity(const QStringList &projectIds) const {
  if (!m_usable) {
    QHash<QString, qint64> all = lastActivity();
    const QSet<QString> listed(projectIds.cbegin(), projectIds.cend());
    all.removeIf([&](const auto &entry) { return !listed.contains(entry.key()); });
    return all;
  }
  QHash<QString, qint64> activity;
  SqliteStatement select = m_db.prepare(lastActivityOfSql);
  select.bind(1, jsonTextArray(projectIds));
  while (select.step())
    activity.insert(select.columnText(0), select.columnInt64(1));
  return activity;
}

ProjectActivity::Before ProjectActivity::beforeTask(const std::optional<Place> &stored) const {
  Before before;
  if (!m_usable || !stored)
    return before;
  before.parent = stored->parent;
  if (!stored->deleted)
    before.countedIn = before.parent;
  return before;
}

ProjectActivity::Before ProjectActivity::beforeComment(const std::optional<Place> &stored) const {
  Before before;
  if (!m_usable || !stored)
    return before;
  before.parent = stored->parent;
  // A live comment on a deleted or missing task counts nowhere, so its later removal needs no
  // recount.
  if (!stored->deleted)
    before.countedIn = liveTaskProject(before.parent);
  return before;
}

void ProjectActivity::taskWritten(const Before &before, const TaskRow &row) {
  if (!m_usable)
    return;
  // A task moved from project A to B has countedIn A and projectId B, so it does not stay: A is
  // recounted and B is raised below. The recount reads the new row, so this must run after the
  // write.
  const bool stays = !row.deleted && before.countedIn == row.projectId;
  // A task that stops counting takes its comments with it: only a recount finds the new newest.
  if (before.countedIn && !stays)
    recount(*before.countedIn);
  if (row.deleted)
    return;
  // The replica writes a row only when its version beats the stored one, so the new hlc_ms is not
  // below the old and raising is enough.
  if (stays) {
    raise(row.projectId, row.hlcMs);
    return;
  }
  // A task that starts counting brings the comments that came before it.
  SqliteStatement newest = m_db.prepare(newestLiveCommentSql);
  newest.bind(1, row.id);
  newest.step();
  raise(row.projectId, newest.isNull(0) ? row.hlcMs : std::max(row.hlcMs, newest.columnInt64(0)));
}

void ProjectActivity::commentWritten(const Before &before, const CommentRow &row) {
  if (!m_usable)
    return;
  // A comment moved to another task is recounted out of the old project even if both tasks share
  // it.
  if (before.countedIn && (row.deleted || before.parent != row.taskId))
    recount(*before.countedIn);
  if (row.deleted)
    return;
  // A comment that arrives before its task finds no project here; taskWritten counts it once the
  // task is written.
  if (const std::optional<QString> project = liveTaskProject(row.taskId))
    raise(*project, row.hlcMs);
}

// Without a usable table the stamp stays behind the log as ops are added, so the next open fills
// the table again.
void ProjectActivity::markInStep() {
  if (m_usable)
    m_stamp.write(m_db);
}

std::optional<QString> ProjectActivity::liveTaskProject(const QString &taskId) const {
  SqliteStatement select = m_db.prepare(liveTaskProjectSql);
  select.bind(1, taskId);
  if (!select.step())
    return std::nullopt;
  return select.columnText(0);
}

void ProjectActivity::raise(const QString &projectId, qint64 ms) {
  SqliteStatement upsert = m_db.prepare(raiseSql);
  upsert.bind(1, projectId).bind(2, ms);
  upsert.run();
}

void ProjectActivity::recount(const QString &projectId) {
  SqliteStatement upsert = m_db.prepare(recountSql);
  upsert.bind(1, projectId);
  upsert.run();
}

} // namespace ostrel
