/*
 * Keeps unread figures in two local tables: one row per unread task, and one row per project with
 * the sums of those rows. A write transaction runs beginWrite, then the hooks, which only collect
 * touched ids, then markInStep, which recounts them and writes the stamp. The basis stored in meta
 * ties both paths together: without it the hooks do nothing, and ofProjects rebuilds both tables
 * before it reads them. Whatever changes a task's row must change its project's sums by the same
 * amount, in the same transaction.
 */
#include "shared/replica/unread_counters.h"

#include "shared/model/task_status.h"
#include "shared/replica/db_tx.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/unread_sql.h"
#include "shared/utils/json.h"

#include <QDebug>

#include <sqlite3.h>

namespace ostrel {

namespace {

// Holds unread tasks only. Each row remembers what the task added to its project's sums, so that
// exactly this can be taken out again once the task itself has changed.
constexpr std::string_view createTaskTableSql =
    "CREATE TABLE IF NOT EXISTS unread_task (task_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, "
    "archived INTEGER NOT NULL, mention INTEGER NOT NULL)";
// The entries of a project are cleared by one walk of the table per write that changes the
// member's roles: an index by project cost every write that made tasks unread a page of that index
// per project.
constexpr std::string_view dropTaskIndexSql = "DROP INDEX IF EXISTS idx_unread_task_project";
// A row may stay with zeros after its last unread task is gone; ofProjects gives the same result
// for it as for a missing row.
constexpr std::string_view createProjectTableSql =
    "CREATE TABLE IF NOT EXISTS unread_project (project_id TEXT PRIMARY KEY, tasks INTEGER NOT NULL, "
    "archived INTEGER NOT NULL, mentions INTEGER NOT NULL)";
constexpr std::string_view clearTasksSql = "DELETE FROM unread_task";
constexpr std::string_view clearProjectsSql = "DELETE FROM unread_project";
// The ids arrive as one JSON array, so one parameter serves a list of any length.
constexpr std::string_view clearProjectsTasksSql =
    "DELETE FROM unread_task WHERE project_id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view clearListedProjectsSql =
    "DELETE FROM unread_project WHERE project_id IN (SELECT value FROM json_each(?1))";

// A live task's figures for the basis: id, project, status, unread comments, never opened, and
// the unread comments that may mention the member (unread_sql.h's parameters, ?1 the scope).
#define OSTREL_TASK_FIGURES                                                                                  \
  "SELECT t.id, t.project_id, t.status," OSTREL_CARD_UNREAD " FROM task t" OSTREL_UNREAD_JOINS               \
  " WHERE t.deleted = 0"
// The three reads differ only in their scope and share their columns, so entryOf can read a row of
// each.
constexpr std::string_view oneTaskSql = OSTREL_TASK_FIGURES " AND t.id = ?1";
constexpr std::string_view projectTasksSql = OSTREL_TASK_FIGURES " AND t.project_id = ?1";
constexpr std::string_view allTasksSql = OSTREL_TASK_FIGURES;
#undef OSTREL_TASK_FIGURES

constexpr std::string_view storedTaskSql =
    "SELECT project_id, archived, mention FROM unread_task WHERE task_id = ?1";
constexpr std::string_view writeTaskSql =
    "INSERT OR REPLACE INTO unread_task (task_id, project_id, archived, mention) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view deleteTaskSql = "DELETE FROM unread_task WHERE task_id = ?1";
// The values are differences and may be negative: a row of 3, 1, 0 given -1, -1, 0 becomes 2, 0,
// 0. For a project without a row they become its first figures.
constexpr std::string_view addToProjectSql =
    "INSERT INTO unread_project (project_id, tasks, archived, mentions) VALUES (?1, ?2, ?3, ?4) ON "
    "CONFLICT (project_id) DO UPDATE SET tasks = tasks + excluded.tasks, archived = archived + "
    "excluded.archived, mentions = mentions + excluded.mentions";
constexpr std::string_view projectsSql = "SELECT project_id, tasks, archived, mentions FROM unread_project "
                                         "WHERE project_id IN (SELECT value FROM json_each(?1))";

constexpr std::string_view selectMetaSql = "SELECT value FROM meta WHERE key = ?1";
constexpr std::string_view writeMetaSql =
    "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr std::string_view deleteMetaSql = "DELETE FROM meta WHERE key = ?1";

// Columns of the task figures.
enum Column { idColumn, projectColumn, statusColumn, unreadColumn, freshColumn, candidatesColumn };

// One task's place in the counters; none when it is not unread.
struct TaskEntry {
  QString projectId;
  bool archived = false;
  bool mention = false;

  // Lets recountTask see that a write left the task's place unchanged.
  bool operator==(const TaskEntry &) const = default;
};

// A task counts once, however many unread comments it has: with five, or with none but never
// opened, it gives one entry. With neither it gives none.
std::optional<TaskEntry> entryOf(const SqliteStatement &row, const UnreadBasis &basis) {
  if (row.columnInt64(unreadColumn) == 0 && row.columnInt64(freshColumn) != 1)
    return std::nullopt;
  return TaskEntry{row.columnText(projectColumn),
                   finishedTaskStatuses().contains(row.columnText(statusColumn)),
                   unread_sql::anyMention(row, candidatesColumn, basis.memberId, basis.name)};
}

// The scope is a task id, a project id or null, whichever ?1 means in the statement; the statement
// over all tasks does not use ?1.
void bindBasis(SqliteStatement &statement, const std::optional<QString> &scope, const UnreadBasis &basis) {
  unread_sql::bindAll(statement, unread_sql::counterParams(scope, basis.memberId, basis.epoch));
}

// The order of the fields is the stored format: parseBasis reads them back by position, so both
// must change together.
QString basisText(const UnreadBasis &basis) {
  Json fields = Json::array();
  fields.push_back(toJsonText(basis.memberId));
  fields.push_back(basis.epoch.ms);
  fields.push_back(basis.epoch.counter);
  fields.push_back(toJsonText(basis.epoch.deviceId));
  fields.push_back(toJsonText(basis.name));
  return QString::fromStdString(fields.dump());
}

// Text that does not parse, or has another shape, gives no basis rather than an error, and so
// leads to a rebuild at the next read.
std::optional<UnreadBasis> parseBasis(const QString &text) {
  const Json fields = Json::parse(text.toStdString(), nullptr, false);
  if (!fields.is_array() || fields.size() != 5 || !fields[0].is_string() || !fields[1].is_number_integer() ||
      !fields[2].is_number_integer() || !fields[3].is_string() || !fields[4].is_string())
    return std::nullopt;
  return UnreadBasis{QString::fromStdString(fields[0].get<std::string>()),
                     HlcVersion{fields[1].get<qint64>(), fields[2].get<qint64>(),
                                QString::fromStdString(fields[3].get<std::string>())},
                     QString::fromStdString(fields[4].get<std::string>())};
}

std::optional<TaskEntry> storedEntry(SqliteDb &db, const QString &taskId) {
  SqliteStatement stored = db.prepare(storedTaskSql);
  stored.bind(1, taskId);
  if (!stored.step())
    return std::nullopt;
  return TaskEntry{stored.columnText(0), stored.columnInt64(1) != 0, stored.columnInt64(2) != 0};
}

void writeEntry(SqliteDb &db, const QString &taskId, const TaskEntry &entry) {
  SqliteStatement write = db.prepare(writeTaskSql);
  write.bind(1, taskId).bind(2, entry.projectId).bind(3, entry.archived).bind(4, entry.mention);
  write.run();
}

void addToProject(SqliteDb &db, const QString &projectId, int tasks, int archived, int mentions) {
  SqliteStatement upsert = db.prepare(addToProjectSql);
  upsert.bind(1, projectId).bind(2, tasks).bind(3, archived).bind(4, mentions);
  upsert.run();
}

// Takes the entry out of its project's figures and out of the table.
void forgetEntry(SqliteDb &db, const QString &taskId, const TaskEntry &entry) {
  // Uses the stored entry, not the task's present state: an archived entry without a mention takes
  // off 1, 1 and 0, even if the task has since been reopened.
  addToProject(db, entry.projectId, -1, entry.archived ? -1 : 0, entry.mention ? -1 : 0);
  SqliteStatement remove = db.prepare(deleteTaskSql);
  remove.bind(1, taskId).run();
}

} // namespace

// A stamp that does not match removes only the basis. The old rows stay until rebuild clears them,
// and are not read before that.
UnreadCounters::UnreadCounters(SqliteDb &db)
    : m_db(db), m_stamp(MetaKey::unreadCountersStamp, QStringLiteral("unread-1")) {
  try {
    DbTx::inTx(m_db, [&] {
      m_db.exec(createTaskTableSql);
      m_db.exec(dropTaskIndexSql);
      m_db.exec(createProjectTableSql);
      if (!m_stamp.matches(m_db))
        forgetBasis();
    });
    // Reached only when the whole setup went through; otherwise ofProjects returns none and
    // beginWrite leaves the hooks idle.
    m_usable = true;
  } catch (const OstrelError &error) {
    qWarning().noquote() << "replica: unread figures are counted from every row:" << error.message();
  }
}

std::optional<QHash<QString, ProjectUnread>> UnreadCounters::ofProjects(const UnreadBasis &basis,
                                                                        const QStringList &projectIds) {
  // A rebuild is a write: it cannot open its own transaction inside another one.
  if (!m_usable || sqlite3_get_autocommit(m_db.handle()) == 0)
    return std::nullopt;
  // A missing basis also differs from the one asked for, so a new file, a reset epoch and another
  // member or name all end in a rebuild.
  if (storedBasis() != basis || !m_stamp.matches(m_db)) {
    try {
      DbTx::inTx(m_db, [&] { rebuild(basis); });
    } catch (const OstrelError &error) {
      qWarning().noquote() << "replica: unread figures could not be counted:" << error.message();
      return std::nullopt;
    }
    // The rebuild read every comment: after a first fill, most of the file.
    m_db.releaseMemory();
  }
  // Zeros first, since the select returns only projects that have a row: for A and B with a row of
  // 3, 1, 0 for A alone, B still comes back as 0, 0, 0.
  QHash<QString, ProjectUnread> figures;
  for (const QString &projectId : projectIds)
    figures.insert(projectId, ProjectUnread{});
  SqliteStatement select = m_db.prepare(projectsSql);
  select.bind(1, jsonTextArray(projectIds));
  while (select.step())
    figures[select.columnText(0)] =
        ProjectUnread{int(select.columnInt64(1)), int(select.columnInt64(2)), int(select.columnInt64(3))};
  return figures;
}

void UnreadCounters::beginWrite() {
  m_touchedTasks.clear();
  m_touchedProjects.clear();
  // Read again for each write and used by all its hooks; ids left over from an earlier write must
  // not be counted under it.
  m_basis = m_usable ? storedBasis() : std::nullopt;
}

void UnreadCounters::taskWritten(const QString &taskId) {
  if (m_basis)
    m_touchedTasks.insert(taskId);
}

// A comment moved from one task to another changes the unread count of both.
void UnreadCounters::commentWritten(const QString &taskId, const std::optional<QString> &previousTask) {
  if (!m_basis)
    return;
  m_touchedTasks.insert(taskId);
  if (previousTask)
    m_touchedTasks.insert(*previousTask);
}

void UnreadCounters::markerWritten(const QString &markerId) {
  if (!m_basis)
    return;
  // A new epoch changes what every task counts: the next read counts them anew.
  if (markerId.isEmpty()) {
    // This also empties m_basis, so later hooks of the same write and markInStep do nothing, and
    // the stamp is not written.
    forgetBasis();
    return;
  }
  // The set holds task ids, so an opened task and its read comments lead to one recount.
  m_touchedTasks.insert(taskReadTaskId(markerId));
}

void UnreadCounters::roleWritten(const ProjectMemberRow &row) {
  // The member's role bounds what counts in the whole project.
  if (m_basis && row.memberId == m_basis->memberId)
    m_touchedProjects.insert(row.projectId);
}

// The order matters: uncount the written tasks, clear the touched projects, count those projects,
// then recount the tasks one by one.
void UnreadCounters::markInStep() {
  if (!m_basis)
    return;
  if (!m_touchedProjects.isEmpty()) {
    // A written task may have moved into a project counted anew below, which rewrites its entry as
    // that project's: it leaves the figures of the project it was counted in first.
    for (const QString &taskId : std::as_const(m_touchedTasks))
      uncountTask(taskId);
    const QString projectIds = jsonTextArray(QStringList(m_touchedProjects.begin(), m_touchedProjects.end()));
    // Entries and sums go together: recountProject adds to the project's row, so a row of 3 left
    // in place would become 6.
    for (const std::string_view sql : {clearProjectsTasksSql, clearListedProjectsSql}) {
      SqliteStatement clear = m_db.prepare(sql);
      clear.bind(1, projectIds).run();
    }
  }
  for (const QString &projectId : std::as_const(m_touchedProjects))
    recountProject(projectId);
  // A task already counted with its project has an entry equal to its new one and is skipped, so
  // it is not added twice.
  for (const QString &taskId : std::as_const(m_touchedTasks))
    recountTask(taskId);
  m_touchedTasks.clear();
  m_touchedProjects.clear();
  // Written even when nothing was touched, so that a write without effect on the figures does not
  // cause a rebuild.
  m_stamp.write(m_db);
}

std::optional<UnreadBasis> UnreadCounters::storedBasis() const {
  SqliteStatement select = m_db.prepare(selectMetaSql);
  select.bind(1, MetaKey::unreadCountersBasis);
  if (!select.step())
    return std::nullopt;
  return parseBasis(select.columnText(0));
}

void UnreadCounters::forgetBasis() {
  SqliteStatement remove = m_db.prepare(deleteMetaSql);
  remove.bind(1, MetaKey::unreadCountersBasis);
  remove.run();
  m_basis.reset();
  m_touchedTasks.clear();
  m_touchedProjects.clear();
}

// Must run inside a transaction, as in ofProjects: the cleared tables, the new rows, the basis and
// the stamp belong together.
void UnreadCounters::rebuild(const UnreadBasis &basis) {
  m_db.exec(clearTasksSql);
  m_db.exec(clearProjectsSql);
  QHash<QString, ProjectUnread> projects;
  SqliteStatement select = m_db.prepare(allTasksSql);
  bindBasis(select, std::nullopt, basis);
  while (select.step()) {
    const std::optional<TaskEntry> entry = entryOf(select, basis);
    if (!entry)
      continue;
    writeEntry(m_db, select.columnText(idColumn), *entry);
    ProjectUnread &figures = projects[entry->projectId];
    ++figures.tasks;
    figures.archived += entry->archived ? 1 : 0;
    figures.mentions += entry->mention ? 1 : 0;
  }
  // The sums are gathered in memory, which costs one write per project instead of one per unread
  // task.
  for (auto it = projects.cbegin(); it != projects.cend(); ++it)
    addToProject(m_db, it.key(), it->tasks, it->archived, it->mentions);
  SqliteStatement store = m_db.prepare(writeMetaSql);
  store.bind(1, MetaKey::unreadCountersBasis).bind(2, basisText(basis));
  store.run();
  m_stamp.write(m_db);
}

// Leaves the task without an entry, so the later recount adds it afresh, in whichever project it
// is now.
void UnreadCounters::uncountTask(const QString &taskId) {
  if (const std::optional<TaskEntry> before = storedEntry(m_db, taskId))
    forgetEntry(m_db, taskId, *before);
}

// Compares the stored entry with a fresh one. A deleted task gives no row, so its new entry is
// empty and the old one is only taken out.
void UnreadCounters::recountTask(const QString &taskId) {
  const std::optional<TaskEntry> before = storedEntry(m_db, taskId);
  std::optional<TaskEntry> after;
  {
    SqliteStatement select = m_db.prepare(oneTaskSql);
    bindBasis(select, taskId, *m_basis);
    if (select.step())
      after = entryOf(select, *m_basis);
  }
  if (before == after)
    return;
  // Old out, then new in, also covers a move: the former project loses 1 and the new one gains 1.
  // For a new mention in the same project the two steps leave tasks as it was and raise mentions
  // by 1.
  if (before)
    forgetEntry(m_db, taskId, *before);
  if (after) {
    writeEntry(m_db, taskId, *after);
    addToProject(m_db, after->projectId, 1, after->archived ? 1 : 0, after->mention ? 1 : 0);
  }
}

// Needs the project's row and entries cleared first, as markInStep does, because it adds its
// totals without subtracting older ones.
void UnreadCounters::recountProject(const QString &projectId) {
  ProjectUnread figures;
  SqliteStatement select = m_db.prepare(projectTasksSql);
  bindBasis(select, projectId, *m_basis);
  while (select.step()) {
    const std::optional<TaskEntry> entry = entryOf(select, *m_basis);
    if (!entry)
      continue;
    writeEntry(m_db, select.columnText(idColumn), *entry);
    ++figures.tasks;
    figures.archived += entry->archived ? 1 : 0;
    figures.mentions += entry->mention ? 1 : 0;
  }
  addToProject(m_db, projectId, figures.tasks, figures.archived, figures.mentions);
}

} // namespace ostrel
