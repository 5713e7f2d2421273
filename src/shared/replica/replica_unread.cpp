// Read markers and unread counters; the statements' parameters are unread_sql.h's.
#include "shared/replica/replica.h"

#include "shared/model/json_reader.h"
#include "shared/model/task_status.h"
#include "shared/replica/unread_sql.h"
#include "shared/utils/mentions.h"

#include <string>

namespace ostrel {
namespace {

// counterParams fills ?1 to ?6, so the statuses start at ?7. A value added to counterParams must
// move this number too, or the statuses would be bound to the wrong places.
constexpr int firstStatusParameter = 7;

constexpr char epochMarkerSelect[] = "SELECT hlc_ms, hlc_counter, device_id FROM task_read WHERE task_id = ?";

#define OSTREL_HAS_UNREAD_COMMENT                                                                            \
  "EXISTS (SELECT 1 FROM comment c WHERE c.task_id = t.id AND " OSTREL_UNREAD_COMMENT ")"

// One statement per scope, as for the mentions below: written as "?1 IS NULL OR t.project_id = ?1"
// the project's count plans as a scan of every task.
constexpr char projectUnreadCountHead[] = "SELECT COUNT(*) AS unread_tasks FROM task t" OSTREL_UNREAD_JOINS
                                          " WHERE t.deleted = 0 AND t.project_id = ?1";
constexpr char allUnreadCountHead[] =
    "SELECT COUNT(*) AS unread_tasks FROM task t" OSTREL_UNREAD_JOINS " WHERE t.deleted = 0";
// The brackets keep the OR inside this one condition. Without them the second half would count
// tasks that the project, status and deleted conditions before it had ruled out.
constexpr char unreadCountTail[] = " AND (" OSTREL_NEVER_OPENED " OR " OSTREL_HAS_UNREAD_COMMENT ")";
constexpr char statusListHead[] = " AND t.status IN (";
constexpr char statusListSeparator[] = ", ";
constexpr char statusListTail[] = ")";

constexpr char unreadByTaskSelect[] =
    "SELECT t.id,"
    " (SELECT COUNT(*) FROM comment c WHERE c.task_id = t.id AND " OSTREL_UNREAD_COMMENT ") AS unread,"
    " CASE WHEN " OSTREL_NEVER_OPENED " THEN 1 ELSE 0 END AS fresh"
    " FROM task t" OSTREL_UNREAD_JOINS " WHERE t.deleted = 0 AND t.project_id = ?1";

// The listed tasks (?1, a JSON array of ids) with unreadByTask's figures and their mention
// candidates, in one pass over each task's comments.
constexpr char listedUnreadSelect[] =
    "SELECT t.id," OSTREL_CARD_UNREAD
    " FROM json_each(?1) j JOIN task t ON t.id = j.value" OSTREL_UNREAD_JOINS " WHERE t.deleted = 0";
// One statement per scope: written as "?1 IS NULL OR t.project_id = ?1" the project's form
// would plan as a scan of every comment instead of starting from the project's tasks.
constexpr char projectMentionSelect[] =
    "SELECT c.task_id, t.project_id, c.message FROM task t"
    " JOIN comment c ON c.task_id = t.id" OSTREL_UNREAD_JOINS
    " WHERE t.deleted = 0 AND t.project_id = ?1 AND " OSTREL_MENTION_CANDIDATE;
constexpr char allMentionSelect[] = "SELECT c.task_id, t.project_id, c.message FROM comment c"
                                    " JOIN task t ON t.id = c.task_id AND t.deleted = 0" OSTREL_UNREAD_JOINS
                                    " WHERE " OSTREL_MENTION_CANDIDATE;
#undef OSTREL_HAS_UNREAD_COMMENT

// The status condition with one numbered parameter per status, from ?7 on.
std::string statusCondition(qsizetype count) {
  // A count of 2 gives " AND t.status IN (?7, ?8)". Only placeholders enter the text, and the
  // status values are bound by the caller. An empty list would match no task, so unreadTaskCount
  // leaves the condition out when no status is given.
  std::string condition = statusListHead;
  for (qsizetype i = 0; i < count; ++i) {
    if (i > 0)
      condition += statusListSeparator;
    condition += '?' + std::to_string(firstStatusParameter + i);
  }
  return condition + statusListTail;
}

} // namespace

namespace unread_sql {

namespace {

constexpr char commentMarkerSuffix[] = "#c";

} // namespace

// The position in the vector is the parameter number: `first` is ?1, the member ?2, the epoch's
// three parts ?3 to ?5 and the marker suffix ?6. An absent `first` still takes its place as null,
// so the other values keep their numbers in the statements that cover every project.
std::vector<SqlValue> counterParams(const std::optional<QString> &first, const QString &memberId,
                                    const HlcVersion &epoch) {
  return {first ? SqlValue(*first) : SqlValue(nullptr), memberId, epoch.ms, epoch.counter, epoch.deviceId,
          QString::fromLatin1(commentMarkerSuffix)};
}

// The statements only narrow the comments down to candidates, and this test decides. A link to the
// member's id counts whatever the name is. A blank name is not searched for, so then only links
// count.
bool isMention(const QString &message, const QString &memberId, const QString &name) {
  return mentionsMemberLink(message, memberId) ||
         (!name.trimmed().isEmpty() && mentionsMember(message, name));
}

// SQL parameters are numbered from 1 and the vector from 0, so params[0] goes to ?1.
void bindAll(SqliteStatement &statement, const std::vector<SqlValue> &params) {
  for (size_t i = 0; i < params.size(); ++i)
    statement.bind(int(i + 1), params[i]);
}

// The column holds the candidate messages as hex, separated by commas, or null when the task has
// none. Hex keeps a comma inside a message from splitting it: "6869,6f6b" is read as the two
// messages "hi" and "ok". The search ends at the first mention.
bool anyMention(const SqliteStatement &row, int candidatesColumn, const QString &memberId,
                const QString &name) {
  if (row.isNull(candidatesColumn))
    return false;
  const QByteArray candidates = row.columnText(candidatesColumn).toLatin1();
  for (const QByteArray &hex : candidates.split(',')) {
    if (isMention(QString::fromUtf8(QByteArray::fromHex(hex)), memberId, name))
      return true;
  }
  return false;
}

} // namespace unread_sql

using unread_sql::bindAll;
using unread_sql::counterParams;
using unread_sql::isMention;

std::optional<HlcVersion> Replica::taskReadVersion() const {
  return selectOne(
      epochMarkerSelect,
      [](const Json &row) {
        const JsonReader fields(row, QStringLiteral("task_read"));
        return HlcVersion{fields.integer("hlc_ms"), fields.integer("hlc_counter"), fields.text("device_id")};
      },
      {QString()});
}

// The text is built as head, optional status condition, tail. With a project and two statuses it
// uses ?1 to ?8 and eight values are bound. Without a project ?1 is bound as null and the head has
// no project condition; without statuses tasks of every status are counted.
int Replica::unreadTaskCount(const QString &memberId, const HlcVersion &epoch,
                             const std::optional<QString> &projectId, const QStringList &statuses) const {
  std::vector<SqlValue> params = counterParams(projectId, memberId, epoch);
  std::string sql = projectId ? projectUnreadCountHead : allUnreadCountHead;
  if (!statuses.isEmpty()) {
    sql += statusCondition(statuses.size());
    // These values must follow counterParams' six in the order of the list, because bound
    // positions and the placeholders from statusCondition are matched by number alone.
    for (const QString &status : statuses)
      params.emplace_back(status);
  }
  sql += unreadCountTail;
  const std::optional<qint64> count = selectOne(
      sql,
      [](const Json &row) { return JsonReader(row, QStringLiteral("unread count")).integer("unread_tasks"); },
      params);
  return int(count.value_or(0));
}

QHash<QString, TaskUnread> Replica::unreadByTask(const QString &projectId, const QString &memberId,
                                                 const HlcVersion &epoch) const {
  // A row per task of the board: read as numbers, not as row objects.
  SqliteStatement select = db().prepare(unreadByTaskSelect);
  bindAll(select, counterParams(projectId, memberId, epoch));
  QHash<QString, TaskUnread> result;
  // The select gives the unread count before the fresh flag, while TaskUnread takes the flag
  // first, hence column 2 before column 1. Tasks with nothing unread get an entry as well, with a
  // count of 0.
  while (select.step())
    result.insert(select.columnText(0), TaskUnread{select.columnInt64(2) == 1, int(select.columnInt64(1))});
  return result;
}

// Maps each task that has an unread mention to its project. The statement gives one row per
// candidate comment, so a task can come up several times; the hash keeps it once, which lets
// projectUnread use the size as a number of tasks.
QHash<QString, QString> Replica::unreadMentionTasks(const QString &memberId, const HlcVersion &epoch,
                                                    const std::optional<QString> &projectId,
                                                    const QString &name) const {
  SqliteStatement select = db().prepare(projectId ? projectMentionSelect : allMentionSelect);
  bindAll(select, counterParams(projectId, memberId, epoch));
  QHash<QString, QString> result;
  while (select.step()) {
    // One mention is enough: the task's other candidates are not read.
    QString taskId = select.columnText(0);
    if (result.contains(taskId))
      continue;
    if (isMention(select.columnText(2), memberId, name))
      result.insert(std::move(taskId), select.columnText(1));
  }
  return result;
}

QHash<QString, CardUnread> Replica::unreadOfTasks(const QStringList &taskIds, const QString &memberId,
                                                  const HlcVersion &epoch, const QString &name) const {
  QHash<QString, CardUnread> result;
  // With no ids there is nothing to look up, so no statement is prepared.
  if (taskIds.isEmpty())
    return result;
  SqliteStatement select = db().prepare(listedUnreadSelect);
  bindAll(select, counterParams(jsonTextArray(taskIds), memberId, epoch));
  while (select.step()) {
    // An id that is listed twice comes back as two rows and fills the same entry again. Ids of
    // deleted or unknown tasks give no row and so are absent from the result.
    CardUnread &card = result[select.columnText(0)];
    card.unread = TaskUnread{select.columnInt64(2) == 1, int(select.columnInt64(1))};
    card.mention = unread_sql::anyMention(select, 3, memberId, name);
  }
  return result;
}

QHash<QString, ProjectUnread> Replica::projectUnread(const UnreadBasis &basis,
                                                     const QStringList &projectIds) const {
  // Figures that m_unread can supply for this basis are returned as they are. Otherwise they are
  // computed below with three statements per project, and the result is not handed back to
  // m_unread here.
  if (std::optional<QHash<QString, ProjectUnread>> kept = m_unread->ofProjects(basis, projectIds))
    return std::move(*kept);
  QHash<QString, ProjectUnread> figures;
  for (const QString &projectId : projectIds) {
    // The second figure repeats the first count with a status condition added, so it is a part of
    // the first and not a separate group to be summed with it.
    figures.insert(
        projectId,
        ProjectUnread{unreadTaskCount(basis.memberId, basis.epoch, projectId),
                      unreadTaskCount(basis.memberId, basis.epoch, projectId, finishedTaskStatuses()),
                      int(unreadMentionTasks(basis.memberId, basis.epoch, projectId, basis.name).size())});
  }
  return figures;
}

} // namespace ostrel
