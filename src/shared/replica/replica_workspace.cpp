/*
 * Reads projects, members, tasks, comments and attachments from the SQLite replica and turns them
 * into row structs, alone or with the counts and files shown on task cards. Many reads hand a
 * constant statement and a fromJson reader to selectOne or selectRows. Task lists, boards,
 * members' projects and card attachments are instead read by column position, so their select
 * lists and column enums must change together. A board takes one statement for tasks and counts,
 * then two for files, which are joined to the cards by task id.
 */
#include "shared/replica/replica.h"

#include "shared/replica/project_activity.h"
#include "shared/replica/unread_sql.h"

#include <string>

namespace ostrel {

namespace {

// The lookups by id have no condition on the deleted flag, unlike most lists below. A row flagged
// as deleted is still returned, and a caller that needs live rows must check the flag itself.
constexpr std::string_view memberByIdSql = "SELECT * FROM member WHERE id = ?";
constexpr std::string_view projectByIdSql = "SELECT * FROM project WHERE id = ?";
constexpr std::string_view taskByIdSql = "SELECT * FROM task WHERE id = ?";
constexpr std::string_view commentByIdSql = "SELECT * FROM comment WHERE id = ?";
constexpr std::string_view attachmentByIdSql = "SELECT * FROM attachment WHERE id = ?";
// A role flagged as deleted is returned here too, whereas projectMembersSql leaves it out.
constexpr std::string_view projectMemberSql =
    "SELECT * FROM project_member WHERE project_id = ? AND member_id = ?";

constexpr std::string_view membersSql = "SELECT * FROM member";
constexpr std::string_view projectsSql = "SELECT * FROM project WHERE deleted = 0 ORDER BY key";
// Several live projects can share a key. The oldest comes first and the id settles equal creation
// times, so projectByKey, which takes a single row from this statement, has a fixed choice.
constexpr std::string_view projectsByKeySql =
    "SELECT * FROM project WHERE key = ? AND deleted = 0 ORDER BY created_at, id";
constexpr std::string_view projectMembersSql =
    "SELECT * FROM project_member WHERE project_id = ? AND deleted = 0";
// Followed by one placeholder per member id and projectsOfMembersTail. The columns are named in
// the order of ProjectColumn, so that the badge and the projects list, which read every account
// project at each change, read them straight from the columns.
constexpr std::string_view projectsOfMembersHead =
    "SELECT p.id, p.key, p.name, p.created_at, p.deleted, p.hlc_ms, p.hlc_counter, p.device_id FROM project "
    "p WHERE p.deleted = 0 AND EXISTS (SELECT 1 FROM project_member pm WHERE pm.project_id = p.id AND "
    "pm.deleted = 0 AND pm.member_id IN (";
// The first bracket closes the IN list and the second the EXISTS subquery. Because EXISTS only
// tests for a role, a project is listed once even when several of the given members belong to it.
constexpr std::string_view projectsOfMembersTail = ")) ORDER BY p.key";
// The key's placeholder stands after those of the member ids, so the key must be bound last.
constexpr std::string_view projectsOfMembersByKeyTail = ")) AND p.key = ? ORDER BY p.key";

// The task lists name their columns, in the order of TaskColumn, so that their rows are read
// straight from the columns; a board's read gives its cards' figures after them (BoardColumn).
#define OSTREL_TASK_COLUMNS                                                                                  \
  "SELECT t.id AS id, t.project_id AS project_id, t.project_order AS project_order, t.status AS status,"     \
  " t.author_id AS author_id, t.performer_id AS performer_id, t.deadline AS deadline, t.title AS title,"     \
  " t.description AS description, t.attachments AS attachments, t.created_at AS created_at,"                 \
  " t.deleted AS deleted, t.hlc_ms AS hlc_ms, t.hlc_counter AS hlc_counter, t.device_id AS device_id"
// The values are the zero-based positions in OSTREL_TASK_COLUMNS, from 0 for the id to 14 for the
// device id. A column added or moved in one must be added or moved in the other. taskColumnCount
// is therefore 15, the first position after the task's own columns.
enum TaskColumn {
  idColumn,
  projectIdColumn,
  projectOrderColumn,
  statusColumn,
  authorIdColumn,
  performerIdColumn,
  deadlineColumn,
  titleColumn,
  descriptionColumn,
  attachmentsColumn,
  createdAtColumn,
  deletedColumn,
  hlcMsColumn,
  hlcCounterColumn,
  deviceIdColumn,
  taskColumnCount
};

// The like counts of the task whose id is `task`; ?2 is the member.
#define OSTREL_LIKE_COUNTS(task)                                                                             \
  " (SELECT COUNT(*) FROM task_like l WHERE l.task_id = " task " AND l.liked = 1) AS total_likes,"           \
  " COALESCE((SELECT l.liked FROM task_like l WHERE l.task_id = " task " AND l.member_id = ?2), 0) = 1"      \
  " AS liked"
// The comment and like counts of the task whose id is `task`.
#define OSTREL_CARD_COUNTS(task)                                                                             \
  " (SELECT COUNT(*) FROM comment c WHERE c.task_id = " task                                                 \
  " AND c.deleted = 0) AS total_comments," OSTREL_LIKE_COUNTS(task)
// Task t's comment count and unread count from one walk of its comments' index entries: the count
// in the low 32 bits, the unread count above them. Two subqueries would seek and walk them twice.
#define OSTREL_BOARD_COMMENT_COUNTS                                                                          \
  " (SELECT COUNT(*) | (COUNT(CASE WHEN " OSTREL_UNREAD_COMMENT " THEN 1 END) << 32) FROM comment c"         \
  " WHERE c.task_id = t.id AND c.deleted = 0) AS comment_counts"
// Continues the numbering where the task's columns end: the packed comment counts are column 15,
// the two like figures 16 and 17, the fresh flag 18 and the mention candidates 19. The order is
// that of the pieces joined in OSTREL_BOARD.
enum BoardColumn {
  commentCountsColumn = taskColumnCount,
  totalLikesColumn,
  likedColumn,
  freshColumn,
  candidatesColumn
};

// Every figure beside its task in one pass, so that each task's comment pages are read together.
// The parameters are unread_sql.h's.
#define OSTREL_TASK_LIST(filter) OSTREL_TASK_COLUMNS " FROM task t" filter
// The like counts take the member from ?2, which is also where counterParams puts it, so one set
// of bound values serves the likes and the unread figures.
#define OSTREL_BOARD(filter)                                                                                 \
  OSTREL_TASK_COLUMNS "," OSTREL_BOARD_COMMENT_COUNTS                                                        \
                      "," OSTREL_LIKE_COUNTS("t.id") "," OSTREL_CARD_FRESH_AND_CANDIDATES                    \
                                                     " FROM task t" OSTREL_UNREAD_JOINS filter

// The active board, the archive, every status by deadline and every status newest first (?1 the
// project).
#define OSTREL_ACTIVE_TASKS                                                                                  \
  " WHERE t.project_id = ?1 AND t.deleted = 0 AND t.status NOT IN ('closed', 'declined')"                    \
  " ORDER BY t.deadline IS NULL, t.deadline, t.project_order IS NULL, t.project_order"
// The latest change comes first. The counter orders changes within the same millisecond and the
// device id settles what is still equal, so the order stays the same between reads.
#define OSTREL_ARCHIVED_TASKS                                                                                \
  " WHERE t.project_id = ?1 AND t.deleted = 0 AND t.status IN ('closed', 'declined')"                        \
  " ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id"
// "IS NULL" gives 0 for a task with a deadline and 1 for one without, which puts tasks without a
// deadline last; SQLite would otherwise sort nulls first. Deadlines 5, null and 3 are listed as 3,
// 5, null. The project order follows the same rule among equal deadlines.
#define OSTREL_ALL_TASKS_BY_DEADLINE                                                                         \
  " WHERE t.project_id = ?1 AND t.deleted = 0"                                                               \
  " ORDER BY t.deadline IS NULL, t.deadline, t.project_order IS NULL, t.project_order"
#define OSTREL_ALL_TASKS_NEWEST_FIRST                                                                        \
  " WHERE t.project_id = ?1 AND t.deleted = 0 ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id"

// Two forms of one list, with the same filter and order, so tasks and boardTasks list the same
// tasks for the same options. The plain form needs only the project as ?1, while the board form
// needs all of counterParams' values.
struct TaskListSql {
  std::string_view tasks;
  std::string_view board;
};
constexpr TaskListSql activeTasksSql{OSTREL_TASK_LIST(OSTREL_ACTIVE_TASKS),
                                     OSTREL_BOARD(OSTREL_ACTIVE_TASKS)};
constexpr TaskListSql archivedTasksSql{OSTREL_TASK_LIST(OSTREL_ARCHIVED_TASKS),
                                       OSTREL_BOARD(OSTREL_ARCHIVED_TASKS)};
constexpr TaskListSql allTasksByDeadlineSql{OSTREL_TASK_LIST(OSTREL_ALL_TASKS_BY_DEADLINE),
                                            OSTREL_BOARD(OSTREL_ALL_TASKS_BY_DEADLINE)};
constexpr TaskListSql allTasksNewestFirstSql{OSTREL_TASK_LIST(OSTREL_ALL_TASKS_NEWEST_FIRST),
                                             OSTREL_BOARD(OSTREL_ALL_TASKS_NEWEST_FIRST)};
#undef OSTREL_ALL_TASKS_NEWEST_FIRST
#undef OSTREL_ALL_TASKS_BY_DEADLINE
#undef OSTREL_ARCHIVED_TASKS
#undef OSTREL_ACTIVE_TASKS
#undef OSTREL_BOARD
#undef OSTREL_BOARD_COMMENT_COUNTS
#undef OSTREL_TASK_LIST
#undef OSTREL_TASK_COLUMNS

// Live projects come first, so a deleted project that shared the key never
// hides the live one's task; a deleted project's task is still found alone.
constexpr std::string_view taskByKeyOrderSql =
    "SELECT t.* FROM task t JOIN project p ON p.id = t.project_id WHERE p.key = ? AND t.project_order = ? "
    "AND "
    "t.deleted = 0 ORDER BY p.deleted, p.created_at, p.id, (t.status IN ('closed', 'declined')) LIMIT 1";

// If several live tasks of a project share a number, the one with the earliest deadline is taken,
// and one without a deadline only when no other has any. Unlike taskByKeyOrderSql, this does not
// look at the status or at whether the project is deleted.
constexpr std::string_view taskByNumberSql = "SELECT * FROM task WHERE project_id = ? AND project_order = ? "
                                             "AND deleted = 0 ORDER BY deadline IS NULL, "
                                             "deadline LIMIT 1";

// Newest first, with the id to give comments created at the same time a fixed order.
constexpr std::string_view commentsSql =
    "SELECT * FROM comment WHERE task_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC";
// The null comment id limits this to files attached to the task itself; files of its comments are
// read by the comment statements.
constexpr std::string_view taskAttachmentsSql =
    "SELECT * FROM attachment WHERE task_id = ? AND comment_id IS NULL AND deleted = 0 ORDER BY hlc_ms, "
    "hlc_counter, device_id";
constexpr std::string_view commentAttachmentsSql =
    "SELECT * FROM attachment WHERE comment_id = ? AND deleted = 0 ORDER BY hlc_ms, hlc_counter, device_id";

// Uses the same conditions as total_comments in the card and board statements, so a task read
// alone and on a board shows the same count. A new condition belongs in all of them.
constexpr std::string_view totalCommentsSql =
    "SELECT COUNT(*) FROM comment WHERE task_id = ? AND deleted = 0";
constexpr std::string_view totalLikesSql = "SELECT COUNT(*) FROM task_like WHERE task_id = ? AND liked = 1";
// A withdrawn like can stay as a row with liked = 0, so the value has to be read; the presence of
// a row proves nothing.
constexpr std::string_view likedSql = "SELECT liked FROM task_like WHERE task_id = ? AND member_id = ?";

// The card figures take the task ids as one bound JSON array (?1), so that a board of any size is
// a fixed number of statements, each walking the tasks' index entries.
constexpr std::string_view cardCountsSql =
    "SELECT j.value AS task_id," OSTREL_CARD_COUNTS("j.value") " FROM json_each(?1) j";
#undef OSTREL_CARD_COUNTS
#undef OSTREL_LIKE_COUNTS
// Named in the order of AttachmentColumn.
constexpr std::string_view cardAttachmentsSql =
    "SELECT a.id AS id, a.task_id AS task_id, a.comment_id AS comment_id, a.name AS name, a.mime AS mime,"
    " a.size AS size, a.sha256 AS sha256, a.deleted AS deleted, a.hlc_ms AS hlc_ms,"
    " a.hlc_counter AS hlc_counter, a.device_id AS device_id"
    " FROM json_each(?1) j JOIN attachment a ON a.task_id = j.value"
    " WHERE a.comment_id IS NULL AND a.deleted = 0 ORDER BY a.hlc_ms, a.hlc_counter, a.device_id";
// A file whose attachment row exists (whatever its flags) is no longer waiting for its upload.
constexpr std::string_view cardPendingSql =
    "SELECT o.* FROM attachment_outbox o WHERE o.comment_id IS NULL"
    " AND o.task_id IN (SELECT value FROM json_each(?1))"
    " AND NOT EXISTS (SELECT 1 FROM attachment a WHERE a.id = o.id) ORDER BY o.created_at";
// The comment must be live as well as the file. A file whose own row is live is left out once its
// comment is deleted.
constexpr std::string_view commentAttachmentsOfTaskSql =
    "SELECT a.* FROM comment c JOIN attachment a ON a.comment_id = c.id"
    " WHERE c.task_id = ?1 AND c.deleted = 0 AND a.deleted = 0 ORDER BY a.hlc_ms, a.hlc_counter, a.device_id";
// Follows the rule of cardPendingSql: once an attachment row with the same id exists, even one
// flagged as deleted, the file is no longer listed as pending.
constexpr std::string_view commentPendingOfTaskSql =
    "SELECT o.* FROM attachment_outbox o"
    " WHERE o.comment_id IN (SELECT id FROM comment WHERE task_id = ?1 AND deleted = 0)"
    " AND NOT EXISTS (SELECT 1 FROM attachment a WHERE a.id = o.id) ORDER BY o.created_at";

// With `all` set, `archive` no longer picks which statuses are listed but only the order: newest
// first when set, by deadline when not. Without `all` it chooses between the closed and declined
// tasks and the rest. The reference is to a constant, so it stays valid.
const TaskListSql &taskListSql(TaskListOptions options) {
  if (options.all)
    return options.archive ? allTasksNewestFirstSql : allTasksByDeadlineSql;
  return options.archive ? archivedTasksSql : activeTasksSql;
}

// The statement's text holds only placeholders besides the constants; the
// ids themselves are bound.
std::string projectsOfMembersSql(qsizetype count, std::string_view tail) {
  std::string sql(projectsOfMembersHead);
  // For two members and the plain tail the text ends in "IN (?, ?)) ORDER BY p.key". The count
  // must be at least 1, which projectsOfMembersIn ensures by returning early.
  for (qsizetype i = 0; i < count; ++i)
    sql += i == 0 ? "?" : ", ?";
  sql += tail;
  return sql;
}

// Whether a column holds the kind of value this program writes there (`is`), or that kind or
// nothing (`isOr`).
class ColumnKinds {
public:
  // Keeps a reference to the statement and looks at its current row, so it must not outlive the
  // statement, and its answers change after the next step.
  explicit ColumnKinds(const SqliteStatement &row) : m_row(row) {}
  bool is(int column, SqlType type) const { return m_row.columnType(column) == type; }
  bool isOr(int column, SqlType type) const { return is(column, type) || is(column, SqlType::null); }

private:
  const SqliteStatement &m_row;
};

// What each column of a task list holds in a file this program wrote.
bool hasStoredTypes(const SqliteStatement &row) {
  // Null is accepted only for the project order, performer, deadline, attachments and deleted
  // flag, the same five columns that taskRowAt reads with a fallback or as an optional. The two
  // must be changed together, or a null would be read as 0 or empty text. A board's figures after
  // these columns are not checked.
  const ColumnKinds kind(row);
  return kind.is(idColumn, SqlType::text) && kind.is(projectIdColumn, SqlType::text) &&
         kind.isOr(projectOrderColumn, SqlType::integer) && kind.is(statusColumn, SqlType::text) &&
         kind.is(authorIdColumn, SqlType::text) && kind.isOr(performerIdColumn, SqlType::text) &&
         kind.isOr(deadlineColumn, SqlType::integer) && kind.is(titleColumn, SqlType::text) &&
         kind.is(descriptionColumn, SqlType::text) && kind.isOr(attachmentsColumn, SqlType::text) &&
         kind.is(createdAtColumn, SqlType::integer) && kind.isOr(deletedColumn, SqlType::integer) &&
         kind.is(hlcMsColumn, SqlType::integer) && kind.is(hlcCounterColumn, SqlType::integer) &&
         kind.is(deviceIdColumn, SqlType::text);
}

// The null test has to come first: SQLite reads a null as the integer 0, which would turn a task
// without a deadline into one with deadline 0.
std::optional<qint64> optionalInteger(const SqliteStatement &row, int column) {
  return row.isNull(column) ? std::nullopt : std::optional<qint64>(row.columnInt64(column));
}

// Keeps null apart from empty text, so a task without a performer has no value instead of an empty
// id.
std::optional<QString> optionalText(const SqliteStatement &row, int column) {
  return row.isNull(column) ? std::nullopt : std::optional<QString>(row.columnText(column));
}

// A task list's row without building its row object. A value of any other kind (a damaged or
// foreign file) is read through the row object, so the row, or the failure, is TaskRow::fromJson's.
TaskRow taskRowAt(const SqliteStatement &row) {
  // The check is made for each row, so one odd row takes the slower path without affecting the
  // others in the list.
  if (!hasStoredTypes(row))
    return TaskRow::fromJson(row.rowJson());
  TaskRow task;
  task.id = row.columnText(idColumn);
  task.projectId = row.columnText(projectIdColumn);
  task.projectOrder = optionalInteger(row, projectOrderColumn);
  task.status = row.columnText(statusColumn);
  task.authorId = row.columnText(authorIdColumn);
  task.performerId = optionalText(row, performerIdColumn);
  task.deadline = optionalInteger(row, deadlineColumn);
  task.title = row.columnText(titleColumn);
  task.description = row.columnText(descriptionColumn);
  // A null becomes the text of an empty JSON array, so the field holds JSON even when nothing was
  // stored.
  task.attachments = optionalText(row, attachmentsColumn).value_or(QStringLiteral("[]"));
  task.createdAt = row.columnInt64(createdAtColumn);
  // A null flag counts as not deleted, and any number other than 0 as deleted.
  task.deleted = optionalInteger(row, deletedColumn).value_or(0) != 0;
  task.hlcMs = row.columnInt64(hlcMsColumn);
  task.hlcCounter = row.columnInt64(hlcCounterColumn);
  task.deviceId = row.columnText(deviceIdColumn);
  return task;
}

// Positions in the select list of projectsOfMembersHead, which must keep this order. The
// enumerators of both enums share the namespace's scope, so the row's own id needs a name other
// than TaskColumn's projectIdColumn.
enum ProjectColumn {
  projectIdOfRowColumn,
  projectKeyColumn,
  projectNameColumn,
  projectCreatedAtColumn,
  projectDeletedColumn,
  projectHlcMsColumn,
  projectHlcCounterColumn,
  projectDeviceIdColumn
};

// A project row read as taskRowAt reads a task: from its columns, or through the row object.
ProjectRow projectRowAt(const SqliteStatement &row) {
  // Only the deleted flag may be null here. A null or a value of another type in any other column
  // sends the whole row through fromJson.
  const ColumnKinds kind(row);
  if (!(kind.is(projectIdOfRowColumn, SqlType::text) && kind.is(projectKeyColumn, SqlType::text) &&
        kind.is(projectNameColumn, SqlType::text) && kind.is(projectCreatedAtColumn, SqlType::integer) &&
        kind.isOr(projectDeletedColumn, SqlType::integer) && kind.is(projectHlcMsColumn, SqlType::integer) &&
        kind.is(projectHlcCounterColumn, SqlType::integer) && kind.is(projectDeviceIdColumn, SqlType::text)))
    return ProjectRow::fromJson(row.rowJson());
  ProjectRow project;
  project.id = row.columnText(projectIdOfRowColumn);
  project.key = row.columnText(projectKeyColumn);
  project.name = row.columnText(projectNameColumn);
  project.createdAt = row.columnInt64(projectCreatedAtColumn);
  project.deleted = optionalInteger(row, projectDeletedColumn).value_or(0) != 0;
  project.hlcMs = row.columnInt64(projectHlcMsColumn);
  project.hlcCounter = row.columnInt64(projectHlcCounterColumn);
  project.deviceId = row.columnText(projectDeviceIdColumn);
  return project;
}

// The live projects where one of the members holds a live role, by key; only those with the key
// when one is given.
std::vector<ProjectRow> projectsOfMembersIn(SqliteDb &db, const QStringList &memberIds,
                                            const std::optional<QString> &key) {
  // Without members there can be no shared project, so no statement is prepared and its IN list is
  // never empty.
  if (memberIds.isEmpty())
    return {};
  SqliteStatement select = db.prepare(
      projectsOfMembersSql(memberIds.size(), key ? projectsOfMembersByKeyTail : projectsOfMembersTail));
  // Counts the placeholders as they are filled. For members A and B with a key, A goes to 1, B to
  // 2 and the key to 3, which matches the text built by projectsOfMembersSql with the same tail
  // choice.
  int place = 0;
  for (const QString &memberId : memberIds)
    select.bind(++place, memberId);
  if (key)
    select.bind(++place, *key);
  std::vector<ProjectRow> projects;
  while (select.step())
    projects.push_back(projectRowAt(select));
  return projects;
}

// Positions in the select list of cardAttachmentsSql. The other attachment statements select "*",
// whose order is that of the table, so their rows must go through AttachmentRow::fromJson and not
// attachmentRowAt.
enum AttachmentColumn {
  attachmentIdColumn,
  attachmentTaskIdColumn,
  attachmentCommentIdColumn,
  attachmentNameColumn,
  attachmentMimeColumn,
  attachmentSizeColumn,
  attachmentShaColumn,
  attachmentDeletedColumn,
  attachmentHlcMsColumn,
  attachmentHlcCounterColumn,
  attachmentDeviceIdColumn
};

// What each column of a board's file rows holds in a file this program wrote.
bool hasStoredAttachmentTypes(const SqliteStatement &row) {
  // Null is accepted for the comment id, mime type, hash and deleted flag, and attachmentRowAt
  // reads those four in a way that allows for it. The comment id is null in every row of
  // cardAttachmentsSql because the statement filters on that.
  const ColumnKinds kind(row);
  return kind.is(attachmentIdColumn, SqlType::text) && kind.is(attachmentTaskIdColumn, SqlType::text) &&
         kind.isOr(attachmentCommentIdColumn, SqlType::text) &&
         kind.is(attachmentNameColumn, SqlType::text) && kind.isOr(attachmentMimeColumn, SqlType::text) &&
         kind.is(attachmentSizeColumn, SqlType::integer) && kind.isOr(attachmentShaColumn, SqlType::text) &&
         kind.isOr(attachmentDeletedColumn, SqlType::integer) &&
         kind.is(attachmentHlcMsColumn, SqlType::integer) &&
         kind.is(attachmentHlcCounterColumn, SqlType::integer) &&
         kind.is(attachmentDeviceIdColumn, SqlType::text);
}

// An attachment row read as taskRowAt reads a task: from its columns, or through the row object.
AttachmentRow attachmentRowAt(const SqliteStatement &row) {
  if (!hasStoredAttachmentTypes(row))
    return AttachmentRow::fromJson(row.rowJson());
  AttachmentRow attachment;
  attachment.id = row.columnText(attachmentIdColumn);
  attachment.taskId = row.columnText(attachmentTaskIdColumn);
  attachment.commentId = optionalText(row, attachmentCommentIdColumn);
  attachment.name = row.columnText(attachmentNameColumn);
  attachment.mime = optionalText(row, attachmentMimeColumn);
  attachment.size = row.columnInt64(attachmentSizeColumn);
  attachment.sha256 = optionalText(row, attachmentShaColumn);
  attachment.deleted = optionalInteger(row, attachmentDeletedColumn).value_or(0) != 0;
  attachment.hlcMs = row.columnInt64(attachmentHlcMsColumn);
  attachment.hlcCounter = row.columnInt64(attachmentHlcCounterColumn);
  attachment.deviceId = row.columnText(attachmentDeviceIdColumn);
  return attachment;
}

// The first column of the first row; 0 when there is no row.
qint64 firstInteger(SqliteDb &db, std::string_view sql, const QString &first,
                    const std::optional<QString> &second = std::nullopt) {
  // The second parameter is bound only when given, so the statement must have exactly as many
  // placeholders as values passed. A null in the column also reads as 0.
  SqliteStatement select = db.prepare(sql);
  select.bind(1, first);
  if (second)
    select.bind(2, *second);
  return select.step() ? select.columnInt64(0) : 0;
}

} // namespace

std::optional<MemberRow> Replica::member(const QString &id) const {
  return selectOne(memberByIdSql, MemberRow::fromJson, {id});
}

std::optional<ProjectRow> Replica::project(const QString &id) const {
  return selectOne(projectByIdSql, ProjectRow::fromJson, {id});
}

std::optional<TaskRow> Replica::task(const QString &id) const {
  return selectOne(taskByIdSql, TaskRow::fromJson, {id});
}

std::optional<CommentRow> Replica::comment(const QString &id) const {
  return selectOne(commentByIdSql, CommentRow::fromJson, {id});
}

std::optional<AttachmentRow> Replica::attachment(const QString &id) const {
  return selectOne(attachmentByIdSql, AttachmentRow::fromJson, {id});
}

std::optional<ProjectMemberRow> Replica::projectMember(const QString &projectId,
                                                       const QString &memberId) const {
  return selectOne(projectMemberSql, ProjectMemberRow::fromJson, {projectId, memberId});
}

// The key need not be unique, so the statement's order decides which project is returned: the
// oldest live one. projectsByKey gives all of them.
std::optional<ProjectRow> Replica::projectByKey(const QString &key) const {
  return selectOne(projectsByKeySql, ProjectRow::fromJson, {key});
}

std::vector<MemberRow> Replica::members() const {
  return selectRows(membersSql, MemberRow::fromJson);
}

std::vector<ProjectRow> Replica::projects() const {
  return selectRows(projectsSql, ProjectRow::fromJson);
}

std::vector<ProjectRow> Replica::projectsByKey(const QString &key) const {
  return selectRows(projectsByKeySql, ProjectRow::fromJson, {key});
}

std::vector<ProjectMemberRow> Replica::projectMembers(const QString &projectId) const {
  return selectRows(projectMembersSql, ProjectMemberRow::fromJson, {projectId});
}

// Both forms share projectsOfMembersIn, so they apply the same rule for live projects and live
// roles and differ only in the key condition.
std::vector<ProjectRow> Replica::projectsOfMembers(const QStringList &memberIds) const {
  return projectsOfMembersIn(db(), memberIds, std::nullopt);
}

std::vector<ProjectRow> Replica::projectsOfMembersByKey(const QStringList &memberIds,
                                                        const QString &key) const {
  return projectsOfMembersIn(db(), memberIds, key);
}

// Binds the project alone, which is enough for the plain form of the list; the board form would
// also need the member and the epoch, as boardTasks binds them.
std::vector<TaskRow> Replica::tasks(const QString &projectId, TaskListOptions options) const {
  SqliteStatement select = db().prepare(taskListSql(options).tasks);
  select.bind(1, projectId);
  std::vector<TaskRow> tasks;
  while (select.step())
    tasks.push_back(taskRowAt(select));
  return tasks;
}

std::optional<TaskRow> Replica::taskByKeyOrder(const QString &projectKey, qint64 taskNumber) const {
  return selectOne(taskByKeyOrderSql, TaskRow::fromJson, {projectKey, taskNumber});
}

std::optional<TaskRow> Replica::taskByNumber(const QString &projectId, qint64 taskNumber) const {
  return selectOne(taskByNumberSql, TaskRow::fromJson, {projectId, taskNumber});
}

std::vector<CommentRow> Replica::comments(const QString &taskId) const {
  return selectRows(commentsSql, CommentRow::fromJson, {taskId});
}

std::vector<AttachmentRow> Replica::taskAttachments(const QString &taskId) const {
  return selectRows(taskAttachmentsSql, AttachmentRow::fromJson, {taskId});
}

std::vector<AttachmentRow> Replica::commentAttachments(const QString &commentId) const {
  return selectRows(commentAttachmentsSql, AttachmentRow::fromJson, {commentId});
}

int Replica::totalComments(const QString &taskId) const {
  return int(firstInteger(db(), totalCommentsSql, taskId));
}

int Replica::totalLikes(const QString &taskId) const {
  return int(firstInteger(db(), totalLikesSql, taskId));
}

// No row and a stored 0 both give false, so a member who never liked the task and one who withdrew
// the like are treated alike.
bool Replica::liked(const QString &taskId, const QString &memberId) const {
  return firstInteger(db(), likedSql, taskId, memberId) == 1;
}

// The figures come from m_activity and not from a statement prepared here, so the result of db()
// is unused and the call is there only for its check that the replica is open.
QHash<QString, qint64> Replica::projectLastActivity() const {
  db(); // throws once closed
  return m_activity->lastActivity();
}

QHash<QString, qint64> Replica::projectLastActivity(const QStringList &projectIds) const {
  db(); // throws once closed
  return m_activity->lastActivity(projectIds);
}

// Every id in the list gets an entry, even one without a task, because the counts start from the
// list and not from the task table; such an entry has counts of 0. An empty list gives an empty
// result without any statement.
QHash<QString, TaskCardFigures> Replica::taskCardFigures(const QStringList &taskIds,
                                                         const QString &memberId) const {
  QHash<QString, TaskCardFigures> figures;
  if (taskIds.isEmpty())
    return figures;
  const QString ids = jsonTextArray(taskIds);
  {
    // Like the single-task aggregates, the counts are read as numbers, not as row objects.
    SqliteStatement counts = db().prepare(cardCountsSql);
    // ?2 is the member whose own like is looked up; the total of likes does not depend on it.
    counts.bind(1, ids).bind(2, memberId);
    while (counts.step()) {
      TaskCardFigures &card = figures[counts.columnText(0)];
      card.totalComments = int(counts.columnInt64(1));
      card.totalLikes = int(counts.columnInt64(2));
      card.liked = counts.columnInt64(3) == 1;
    }
  }
  // The inner block has ended the count statement before this call prepares its own. The files are
  // then added to the entries by task id, and tasks without files keep an empty set.
  QHash<QString, AttachedFiles> files = taskFiles(ids);
  for (auto file = files.begin(); file != files.end(); ++file)
    figures[file.key()].files = std::move(file.value());
  return figures;
}

// Takes the ids already encoded as a JSON array, which both statements bind as ?1. Uploaded files
// go to `stored` and waiting ones to `pending`, each in its statement's order. A task with neither
// has no entry, so callers must allow for a missing key.
QHash<QString, AttachedFiles> Replica::taskFiles(const QString &taskIdsJson) const {
  QHash<QString, AttachedFiles> files;
  {
    // A row per file of the board: read from the columns, as the task rows are.
    SqliteStatement select = db().prepare(cardAttachmentsSql);
    select.bind(1, taskIdsJson);
    while (select.step()) {
      AttachmentRow attachment = attachmentRowAt(select);
      // The key is read before push_back moves the row's contents away. Taking the task id after
      // the move could file the attachment under an empty key.
      files[attachment.taskId].stored.push_back(std::move(attachment));
    }
  }
  forEachRow(cardPendingSql, {taskIdsJson}, [&](const Json &row) {
    AttachmentOutboxRow file = AttachmentOutboxRow::fromJson(row);
    // The statement selects only rows whose task id is in the list, so a null id does not get
    // here; the fallback is needed only because the field is optional.
    files[file.taskId.value_or(QString())].pending.push_back(std::move(file));
    return true;
  });
  return files;
}

std::vector<BoardTask> Replica::boardTasks(const QString &projectId, TaskListOptions options,
                                           const QString &memberId, const HlcVersion &epoch,
                                           const QString &name) const {
  SqliteStatement select = db().prepare(taskListSql(options).board);
  // The board's parameters are numbered as in the unread counters, with the project as ?1, so the
  // same function supplies the values.
  unread_sql::bindAll(select, unread_sql::counterParams(projectId, memberId, epoch));
  std::vector<BoardTask> board;
  QStringList taskIds;
  while (select.step()) {
    // The reference is good only until the next emplace_back, which may move the vector's storage.
    // It is used within this pass alone, and the files are added in a second loop once the vector
    // has stopped growing.
    BoardTask &card = board.emplace_back(BoardTask{taskRowAt(select), {}, {}});
    // Both counts share one integer. Five comments of which two are unread arrive as 2 * 2^32 + 5
    // = 8589934597: the mask keeps the low 32 bits, 5, and the shift by 32 leaves 2. The layout
    // must match OSTREL_BOARD_COMMENT_COUNTS.
    const qint64 commentCounts = select.columnInt64(commentCountsColumn);
    card.figures.totalComments = int(commentCounts & 0xFFFF'FFFF);
    card.figures.totalLikes = int(select.columnInt64(totalLikesColumn));
    card.figures.liked = select.columnInt64(likedColumn) == 1;
    card.unread.unread = TaskUnread{select.columnInt64(freshColumn) == 1, int(commentCounts >> 32)};
    card.unread.mention = unread_sql::anyMention(select, candidatesColumn, memberId, name);
    taskIds.append(card.task.id);
  }
  // An empty board has no ids to look up, so the two file statements are skipped.
  if (board.empty())
    return board;
  QHash<QString, AttachedFiles> files = taskFiles(jsonTextArray(taskIds));
  for (BoardTask &card : board) {
    // Tasks without files are not in the hash and keep the empty set they were created with. Using
    // find avoids adding entries for them, and the move spares a copy since the hash is dropped
    // afterwards.
    if (const auto found = files.find(card.task.id); found != files.end())
      card.figures.files = std::move(*found);
  }
  return board;
}

// Gathers the files of all live comments of a task in two statements, keyed by comment id, so that
// a comment list need not query for each comment. Comments without files have no entry.
QHash<QString, AttachedFiles> Replica::commentFiles(const QString &taskId) const {
  QHash<QString, AttachedFiles> files;
  forEachRow(commentAttachmentsOfTaskSql, {taskId}, [&](const Json &row) {
    AttachmentRow attachment = AttachmentRow::fromJson(row);
    // Both statements match on a comment's id, so the optional is set for the rows they return. As
    // in taskFiles, the key is taken before the row is moved.
    files[attachment.commentId.value_or(QString())].stored.push_back(std::move(attachment));
    return true;
  });
  forEachRow(commentPendingOfTaskSql, {taskId}, [&](const Json &row) {
    AttachmentOutboxRow file = AttachmentOutboxRow::fromJson(row);
    files[file.commentId.value_or(QString())].pending.push_back(std::move(file));
    return true;
  });
  return files;
}

} // namespace ostrel
