// The replica-backed data API against the same reads run raw: a project's board, the projects
// list and a task's comments on a generated workspace, each timed through LocalOstrel and
// through the SQLite C API on the same file in the same run. Prints ours / raw time and the
// median times; above 1000 tasks, also the board's and the comments' time against the same reads
// on a workspace of 1000 tasks timed in the same run.
#include "shared/local_ostrel.h"
#include "shared/utils/mentions.h"

#include "bench_support.h"
#include "generated_workspace.h"
#include "paired_runs.h"
#include "raw_db.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace ostrel {
namespace {

using bench::bindText;
using bench::columnText;
using bench::RawDb;
using bench::ready;
using bench::taskCount;
using bench::tiny;
using namespace bench::generated;
using bench::generated::bindText;

// A generated file, made once and read by both sides.
struct Workspace {
  // The constructor fills the members in dependency order: the file has to be generated before the
  // replica and the raw connection open it, and the API is built on the opened replica. The body
  // can call path() at once because dir, being a member, is already constructed by then.
  explicit Workspace(const Size &size) : size(size) {
    // Checked first because path() builds the database's name from this folder; with no folder
    // there would be nowhere to generate the file.
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    generate(path(), size);
    replica = Replica::open(path(), localDevice);
    api = std::make_unique<LocalOstrel>(*replica, QString::fromLatin1(me));
    raw = std::make_unique<RawDb>(path());
    // Every size starts its timing with an empty log: a small file's writes would stay in it, below
    // the automatic checkpoint, and each read would look its pages up there.
    raw->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  QString path() const { return dir.filePath(QStringLiteral("replica.db")); }

  // The declaration order matters. Members are destroyed from the last to the first, so both sides
  // let go of the file before dir removes the folder, and api, which was built on *replica, goes
  // before it.
  Size size;
  QTemporaryDir dir;
  std::unique_ptr<Replica> replica;
  std::unique_ptr<LocalOstrel> api;
  std::unique_ptr<RawDb> raw;
};

// Built on the first call and kept until the program ends, so whichever caller comes first pays
// for generating the whole file. That cost must not fall inside a timed loop.
Workspace &workspace() {
  static Workspace shared(Size{taskCount()});
  return shared;
}

// The smallest compared size: the board and the comments of a bigger workspace are timed against
// theirs here, in the same run, so that the machine's speed between runs does not enter the growth.
constexpr int growthBase = 1000;
// Strictly greater: at exactly 1000 tasks the base would be a second workspace of the same size
// and the ratio would show no growth. Callers ask this before they touch baseWorkspace(), which
// keeps small runs from generating a second file.
bool timesGrowth() {
  return taskCount() > growthBase;
}
Workspace &baseWorkspace() {
  static Workspace base(Size{growthBase});
  return base;
}

// What both sides must agree on.
struct CardSummary {
  // The defaulted comparison covers each field, so a field added here joins the check at once and
  // has to be filled by apiBoard() and rawBoardSet(), and either filled by rawBoard() or cleared
  // in figuresOf(). The order of the fields matters too, as the cards are built with positional
  // braces.
  QString id;
  QString authorId;
  QString title;
  QString status;
  QString description;
  std::optional<qint64> number;
  int totalComments = 0;
  int totalLikes = 0;
  bool liked = false;
  // Holds the files' ids in board order from apiBoard() and rawBoardSet(); rawBoard() puts in as
  // many empty strings as the card has files.
  QStringList files;
  int unreadComments = 0;
  bool neverOpened = false;
  bool mention = false;
  bool operator==(const CardSummary &) const = default;
};
// The order of the counters counts in the comparison as well, which is why the raw side sorts them
// by status.
struct ProjectSummary {
  QString id;
  qint64 lastActivity = 0;
  ViewerCounters counters;
  bool operator==(const ProjectSummary &) const = default;
};
struct CommentSummary {
  QString id;
  QString authorId;
  int attachments = 0;
  bool operator==(const CommentSummary &) const = default;
};

// The same key and task id are used on the base workspace, so project 0 and task 0 have to exist
// at both sizes.
const QString boardKey = QString::fromStdString(projectKey(0));
const QString commentedTask = QString::fromStdString(taskId(0));

// The default argument is evaluated at each call that leaves it out, so passing baseWorkspace()
// does not build the big workspace.
std::vector<CardSummary> apiBoard(Workspace &space = workspace()) {
  const BoardState board = ready(space.api->getBoardByKey(boardKey, std::nullopt, std::nullopt));
  std::vector<CardSummary> cards;
  for (const TaskCard &card : board.tasks()) {
    // A static_cast makes no check at run time: this holds as long as the cards of this board are
    // TaskView objects.
    const auto &task = static_cast<const TaskView &>(*card);
    QStringList files;
    for (const AttachmentView &file : task.attachments)
      files.append(file.id);
    // A task without a project_order stays nullopt here instead of turning into 0, and
    // rawBoardSet() treats a NULL column the same way, so the two compare equal.
    cards.push_back({*task.id, task.author.id, task.title, task.status, task.description,
                     task.project_order ? std::optional<qint64>(*task.project_order) : std::nullopt,
                     task.totalComments, task.total_likes, task.viewer_liked, std::move(files),
                     task.unreadComments, task.neverOpened, task.unreadMention});
  }
  return cards;
}

std::vector<ProjectSummary> apiProjects() {
  std::vector<ProjectSummary> projects;
  // A project without a last activity becomes 0, the value QHash gives rawProjects() for an id it
  // does not hold.
  for (const ProjectView &view : ready(workspace().api->getProjects()))
    projects.push_back({view.id, view.lastActivityMs.value_or(0), view.viewer_counters});
  return projects;
}

// Keeps the API's order of comments, which is compared position by position with the order of
// commentsSql.
std::vector<CommentSummary> apiComments(Workspace &space = workspace()) {
  std::vector<CommentSummary> comments;
  for (const CommentView &view : ready(space.api->getTaskComments(commentedTask)))
    comments.push_back({view.id, view.author.id, int(view.attachments.size())});
  return comments;
}

// --- The same statements and work without our layer ---

#define BENCH_UNREAD_JOINS                                                                                   \
  " LEFT JOIN task_read r ON r.task_id = t.id"                                                               \
  " LEFT JOIN task_read rc ON rc.task_id = t.id || ?6"                                                       \
  " LEFT JOIN project_member pm ON pm.project_id = t.project_id AND pm.member_id = ?2 AND pm.deleted = 0"
// Uses the aliases rc and pm, so it needs BENCH_UNREAD_JOINS in the same statement. The row values
// compare left to right: a comment at (500, 2, 'a') is past a mark at (500, 1, 'z') because 2 > 1
// decides before the device is looked at. The IS NULL branches are needed because a comparison
// with the NULLs of an unmatched LEFT JOIN is never true, and the comments of a task with no mark
// would then not count.
#define BENCH_UNREAD_COMMENT                                                                                 \
  "c.deleted = 0 AND c.author_id <> ?2"                                                                      \
  " AND (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (?3, ?4, ?5)"                       \
  " AND (rc.task_id IS NULL"                                                                                 \
  " OR (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (rc.hlc_ms, rc.hlc_counter, "        \
  "rc.device_id))"                                                                                           \
  " AND (pm.project_id IS NULL"                                                                              \
  " OR (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (pm.hlc_ms, pm.hlc_counter, "        \
  "pm.device_id))"
// Here r is the mark stored under the plain task id, while rc above is the one for the task's
// comments. With an epoch at 1000 and a membership at 2000, a task created at 1500 by someone else
// is not fresh: it is past the epoch but older than the membership. One created at 2500 is, until
// it has a row in task_read.
#define BENCH_NEVER_OPENED                                                                                   \
  "(r.task_id IS NULL AND t.created_at > ?3 AND (pm.project_id IS NULL OR t.created_at > pm.hlc_ms)"         \
  " AND t.author_id <> ?2)"

// Gives a row for each live task of the project, with zeros where nothing is new. Note the column
// order: the unread count is column 1 and the fresh flag column 2, the reverse of the order in
// which rawBoard() fills TaskUnread.
constexpr char unreadByTaskSql[] =
    "SELECT t.id,"
    " (SELECT COUNT(*) FROM comment c WHERE c.task_id = t.id AND " BENCH_UNREAD_COMMENT ") AS unread,"
    " CASE WHEN " BENCH_NEVER_OPENED " THEN 1 ELSE 0 END AS fresh"
    " FROM task t" BENCH_UNREAD_JOINS " WHERE t.deleted = 0 AND t.project_id = ?1";
// The LIKE patterns are a coarse filter that spares the caller most messages without a mention.
// They also let through an e-mail address or a mention of somebody else, so each message still
// goes through mentionsMemberLink() and mentionsMember().
constexpr char unreadMentionSql[] = "SELECT c.task_id, t.project_id, c.message FROM comment c"
                                    " JOIN task t ON t.id = c.task_id AND t.deleted = 0" BENCH_UNREAD_JOINS
                                    " WHERE t.project_id = ?1 AND " BENCH_UNREAD_COMMENT
                                    " AND (c.message LIKE '%@%' OR c.message LIKE '%/user/%')";

// The whole board in one statement: every column of the card's task row and every card's figures
// beside it, and the messages of its unread comments that may mention the member (separated by
// U+0001), checked as the API checks them.
constexpr char boardSetSql[] =
    "SELECT t.id, t.project_id, t.project_order, t.status, t.author_id, t.performer_id, t.deadline, t.title,"
    " t.description, t.attachments, t.created_at, t.deleted, t.hlc_ms, t.hlc_counter, t.device_id,"
    " m.id AS author_id, m.name, m.email, m.is_owner,"
    " (SELECT COUNT(*) FROM comment c WHERE c.task_id = t.id AND c.deleted = 0),"
    " COALESCE((SELECT liked FROM task_like l WHERE l.task_id = t.id AND l.member_id = ?2), 0),"
    " (SELECT COUNT(*) FROM task_like l WHERE l.task_id = t.id AND l.liked = 1),"
    " (SELECT COUNT(*) FROM comment c WHERE c.task_id = t.id AND " BENCH_UNREAD_COMMENT "),"
    " CASE WHEN " BENCH_NEVER_OPENED " THEN 1 ELSE 0 END,"
    " (SELECT group_concat(c.message, char(1)) FROM comment c WHERE c.task_id = t.id "
    "AND " BENCH_UNREAD_COMMENT " AND (c.message LIKE '%@%' OR c.message LIKE '%/user/%'))"
    " FROM task t LEFT JOIN member m ON m.id = t.author_id" BENCH_UNREAD_JOINS
    " WHERE t.project_id = ?1 AND t.deleted = 0"
    " ORDER BY t.deadline IS NULL, t.deadline, t.project_order IS NULL, t.project_order";
// The board's files, every column the card's file is built from: the stored ones in version
// order, then those still waiting for their upload.
constexpr char boardSetFilesSql[] =
    "SELECT a.task_id, a.id, a.comment_id, a.name, a.mime, a.size, a.sha256, a.deleted, a.hlc_ms,"
    " a.hlc_counter, a.device_id FROM task t JOIN attachment a ON a.task_id = t.id"
    " WHERE t.project_id = ?1 AND t.deleted = 0 AND a.comment_id IS NULL AND a.deleted = 0"
    " ORDER BY a.hlc_ms, a.hlc_counter, a.device_id";
// A file can be in the outbox and already stored under the same id; NOT EXISTS drops that one
// here, or the card would list it twice. This statement has nine columns against the eleven of
// boardSetFilesSql, which matters to the loop that reads both.
constexpr char boardSetPendingSql[] =
    "SELECT o.task_id, o.id, o.comment_id, o.name, o.mime, o.size, o.sha256, o.created_at, o.uploaded"
    " FROM task t JOIN attachment_outbox o ON o.task_id = t.id"
    " WHERE t.project_id = ?1 AND t.deleted = 0 AND o.comment_id IS NULL"
    " AND NOT EXISTS (SELECT 1 FROM attachment a WHERE a.id = o.id) ORDER BY o.created_at";

#undef BENCH_NEVER_OPENED
#undef BENCH_UNREAD_COMMENT
#undef BENCH_UNREAD_JOINS

constexpr char membersSql[] = "SELECT id, owner, deleted, name FROM member";
constexpr char accountProjectsSql[] = "SELECT DISTINCT p.id, p.key FROM project p JOIN project_member pm ON "
                                      "pm.project_id = p.id WHERE p.deleted "
                                      "= 0 AND pm.deleted = 0 AND pm.member_id IN (?) ORDER BY p.key";
constexpr char accountProjectByKeySql[] = "SELECT DISTINCT p.id FROM project p JOIN project_member pm ON "
                                          "pm.project_id = p.id WHERE p.deleted = 0 AND pm.deleted = 0 AND "
                                          "pm.member_id IN (?) AND p.key = ? ORDER BY p.key";
constexpr char epochSql[] = "SELECT hlc_ms, hlc_counter, device_id FROM task_read WHERE task_id = ''";
// SQLite sorts NULL before other values, so each nullable key is preceded by its IS NULL test,
// which is 0 for a set value and 1 for a missing one. Deadlines 5, NULL, 3 come out as 3, 5, NULL.
// The cards are compared by position, so these keys must stay the same as those of boardSetSql.
constexpr char boardTasksSql[] =
    "SELECT id, project_id, author_id FROM task WHERE project_id = ? AND deleted = 0 "
    "ORDER BY deadline IS NULL, deadline, project_order IS NULL, project_order";
constexpr char memberSql[] = "SELECT id, name, email, is_owner FROM member WHERE id = ?";
constexpr char ownerEmailSql[] = "SELECT value FROM meta WHERE key = 'owner_email'";
// comment_id IS NULL leaves out the files of the task's comments: a task with two files of its own
// and one under a comment gives two rows.
constexpr char taskAttachmentsSql[] =
    "SELECT id, name, mime, size FROM attachment WHERE task_id = ? AND "
    "comment_id IS NULL AND deleted = 0 ORDER BY hlc_ms, hlc_counter, device_id";
constexpr char commentAttachmentsSql[] =
    "SELECT id, name, mime, size FROM attachment WHERE comment_id = ? AND "
    "deleted = 0 ORDER BY hlc_ms, hlc_counter, device_id";
constexpr char taskOutboxSql[] =
    "SELECT id FROM attachment_outbox WHERE task_id = ? AND comment_id IS NULL ORDER BY created_at";
constexpr char commentOutboxSql[] =
    "SELECT id FROM attachment_outbox WHERE comment_id = ? ORDER BY created_at";
constexpr char totalCommentsSql[] = "SELECT COUNT(*) FROM comment WHERE task_id = ? AND deleted = 0";
constexpr char totalLikesSql[] = "SELECT COUNT(*) FROM task_like WHERE task_id = ? AND liked = 1";
constexpr char likedSql[] = "SELECT liked FROM task_like WHERE task_id = ? AND member_id = ?";
// Sorted by status because the counters are compared as a list. A status with no live task has no
// row, so it is absent rather than zero.
constexpr char statusCountsSql[] =
    "SELECT status, COUNT(*) FROM task WHERE project_id = ? AND deleted = 0 GROUP BY status ORDER BY status";
constexpr char projectMembersSql[] =
    "SELECT member_id, role FROM project_member WHERE project_id = ? AND deleted = 0";
// The lower-case max compares two values within a row, the outer MAX takes the highest row of the
// project. COALESCE is needed because the two-value max gives NULL when either side is NULL, as
// for a project with no tasks. A project created at 100 with a task at 90 and a comment at 250 has
// rows 100 and 250, so its activity is 250.
constexpr char lastActivitySql[] = "SELECT p.id AS id, MAX(max(COALESCE(a.ms, 0), p.created_at)) AS activity "
                                   "FROM project p LEFT JOIN (SELECT "
                                   "project_id, hlc_ms AS ms FROM task WHERE deleted = 0 UNION ALL SELECT "
                                   "t.project_id, c.hlc_ms FROM comment c "
                                   "JOIN task t ON t.id = c.task_id AND t.deleted = 0 WHERE c.deleted = 0) a "
                                   "ON a.project_id = p.id GROUP BY "
                                   "p.id";
// The id settles the order of comments created in the same millisecond, so that it is the same in
// each run.
constexpr char commentsSql[] = "SELECT id, author_id, message, created_at FROM comment WHERE task_id = ? AND "
                               "deleted = 0 ORDER BY created_at DESC, id DESC";

// Keeps NULL apart from an empty text, for the columns where the two mean different things.
std::optional<QString> optionalText(sqlite3_stmt *stmt, int column) {
  return sqlite3_column_type(stmt, column) == SQLITE_NULL ? std::nullopt
                                                          : std::optional<QString>(columnText(stmt, column));
}
// The type is asked first because sqlite3_column_int64 gives 0 for NULL, which could not be told
// from a stored 0.
std::optional<qint64> optionalInteger(sqlite3_stmt *stmt, int column) {
  return sqlite3_column_type(stmt, column) == SQLITE_NULL
             ? std::nullopt
             : std::optional<qint64>(sqlite3_column_int64(stmt, column));
}

// Returns the integer in the first column of the first row, not the number of rows, so it also
// serves likedSql, where that integer is the stored flag. No row gives 0. The second text is bound
// only for a statement with two parameters.
int count(RawDb &db, const char *sql, const QString &first,
          const std::optional<QString> &second = std::nullopt) {
  sqlite3_stmt *stmt = db.statement(sql);
  bindText(stmt, 1, first);
  if (second)
    bindText(stmt, 2, *second);
  return db.step(stmt) ? sqlite3_column_int(stmt, 0) : 0;
}

// Steps through the whole result, so SQLite has to produce each row, but no column is converted
// into a Qt value.
int rows(RawDb &db, const char *sql, const QString &key) {
  sqlite3_stmt *stmt = db.statement(sql);
  bindText(stmt, 1, key);
  int n = 0;
  while (db.step(stmt))
    ++n;
  return n;
}

// The actor's bots are none here, but the member list is read as the API reads it.
std::vector<std::pair<QString, QString>> rawAccountProjects(RawDb &db) {
  sqlite3_stmt *members = db.statement(membersSql);
  while (db.step(members))
    benchmark::DoNotOptimize(columnText(members, 0));
  std::vector<std::pair<QString, QString>> projects;
  sqlite3_stmt *stmt = db.statement(accountProjectsSql);
  // One id is enough for the IN list: the actor's own.
  bindText(stmt, 1, std::string(me));
  while (db.step(stmt))
    projects.emplace_back(columnText(stmt, 0), columnText(stmt, 1));
  return projects;
}

// Does the reading behind one author or participant and returns the id found in the member row
// rather than the one passed in, so a wrong row would show in the comparison. A missing member
// stops the run, as the timings would then cover less work.
QString rawAuthor(RawDb &db, const QString &id) {
  sqlite3_stmt *stmt = db.statement(memberSql);
  bindText(stmt, 1, id);
  if (!db.step(stmt))
    throw std::runtime_error("no member");
  benchmark::DoNotOptimize(columnText(stmt, 1));
  const QString memberId = columnText(stmt, 0);
  // The owner's row carries no e-mail: the view takes the signed-in one.
  if (sqlite3_column_type(stmt, 2) == SQLITE_NULL && sqlite3_column_int(stmt, 3) == 1) {
    sqlite3_stmt *email = db.statement(ownerEmailSql);
    if (db.step(email))
      benchmark::DoNotOptimize(columnText(email, 0));
  }
  return memberId;
}

// Steps the statement to its end but does not call endReads(); that is left to the caller, which
// may still have reads to do.
ViewerCounters rawCounters(RawDb &db, const QString &project) {
  ViewerCounters counters;
  sqlite3_stmt *stmt = db.statement(statusCountsSql);
  bindText(stmt, 1, project);
  while (db.step(stmt))
    counters.append({columnText(stmt, 0), sqlite3_column_int(stmt, 1)});
  return counters;
}

// Serves the three statements built on the unread macros, which share one numbering: ?1 the
// project, ?2 the member, ?3 to ?5 the epoch and ?6 the suffix of the comments' mark. A parameter
// renumbered in one of them has to change here and in the others.
void bindCounter(sqlite3_stmt *stmt, const std::optional<QString> &project, const HlcVersion &epoch) {
  if (project)
    bindText(stmt, 1, *project);
  else
    sqlite3_bind_null(stmt, 1);
  bindText(stmt, 2, std::string(me));
  sqlite3_bind_int64(stmt, 3, epoch.ms);
  sqlite3_bind_int64(stmt, 4, epoch.counter);
  bindText(stmt, 5, epoch.deviceId);
  // Joined to the task id inside the SQL: for a task 't7' the comments' mark is looked up under
  // 't7#c', while the plain 't7' is the mark for the task itself.
  bindText(stmt, 6, std::string("#c"));
}

// The board's project among the account's, by its key.
QString rawBoardProject(RawDb &db) {
  sqlite3_stmt *members = db.statement(membersSql);
  while (db.step(members))
    benchmark::DoNotOptimize(columnText(members, 0));
  // Stays empty when the account has no live project with this key.
  QString project;
  sqlite3_stmt *stmt = db.statement(accountProjectByKeySql);
  bindText(stmt, 1, std::string(me));
  bindText(stmt, 2, boardKey);
  while (db.step(stmt))
    project = columnText(stmt, 0);
  return project;
}

// The epoch is the point before which nothing is unread. The statements compare with a strict
// greater-than, so a comment exactly at the epoch counts as read. It is kept in task_read beside
// the tasks' own marks.
HlcVersion rawEpoch(RawDb &db) {
  sqlite3_stmt *epochRow = db.statement(epochSql);
  db.step(epochRow);
  return HlcVersion{sqlite3_column_int64(epochRow, 0), sqlite3_column_int64(epochRow, 1),
                    columnText(epochRow, 2)};
}

// Reads the board card by card. The tasks, the unread state and the mentions come from one
// statement each, then each card runs six more: its author, two for files and three for figures. A
// board of 50 cards thus takes 300 statements in that loop, plus one for the e-mail wherever the
// author is an owner without one.
std::vector<CardSummary> rawBoard() {
  RawDb &db = *workspace().raw;
  const QString project = rawBoardProject(db);
  const HlcVersion epoch = rawEpoch(db);

  std::vector<CardSummary> cards;
  // Columns 0 and 2 go into the first two fields, id and authorId. The author id is provisional:
  // the loop over the cards replaces it with the one read from the member row.
  sqlite3_stmt *tasks = db.statement(boardTasksSql);
  bindText(tasks, 1, project);
  while (db.step(tasks))
    cards.push_back({columnText(tasks, 0), columnText(tasks, 2)});

  QHash<QString, TaskUnread> unread;
  sqlite3_stmt *unreadRows = db.statement(unreadByTaskSql);
  bindCounter(unreadRows, project, epoch);
  while (db.step(unreadRows))
    unread.insert(columnText(unreadRows, 0),
                  TaskUnread{sqlite3_column_int(unreadRows, 2) == 1, sqlite3_column_int(unreadRows, 1)});

  // A set, because several unread comments of one task may mention the member and the card carries
  // a single flag.
  QSet<QString> mentioned;
  const QString name = QString::fromUtf8(myName);
  sqlite3_stmt *mentions = db.statement(unreadMentionSql);
  // The actor's row is read for its cost alone: the name matched below is the generator's myName.
  sqlite3_stmt *actor = db.statement(memberSql);
  bindText(actor, 1, std::string(me));
  db.step(actor);
  benchmark::DoNotOptimize(columnText(actor, 1));
  bindCounter(mentions, project, epoch);
  while (db.step(mentions)) {
    const QString message = columnText(mentions, 2);
    // Either form is enough: a link to the member's id or the member's name.
    if (mentionsMemberLink(message, QString::fromLatin1(me)) || mentionsMember(message, name))
      mentioned.insert(columnText(mentions, 0));
  }

  for (CardSummary &card : cards) {
    card.authorId = rawAuthor(db, card.authorId);
    // Their ids are not read: the files are compared by number.
    card.files =
        QStringList(rows(db, taskAttachmentsSql, card.id) + rows(db, taskOutboxSql, card.id), QString());
    card.totalComments = count(db, totalCommentsSql, card.id);
    // Both a missing row and a stored 0 come out as not liked.
    card.liked = count(db, likedSql, card.id, QString::fromLatin1(me)) == 1;
    card.totalLikes = count(db, totalLikesSql, card.id);
    // A task missing from the map gets a default TaskUnread.
    const TaskUnread state = unread.value(card.id);
    card.unreadComments = state.unreadComments;
    card.neverOpened = state.neverOpened;
    card.mention = mentioned.contains(card.id);
  }
  // The summary has no place for the counters, so they are computed for the time they take;
  // checkSameResults() compares them on its own.
  benchmark::DoNotOptimize(rawCounters(db, project));
  sqlite3_stmt *participants = db.statement(projectMembersSql);
  bindText(participants, 1, project);
  std::vector<QString> participantIds;
  while (db.step(participants))
    participantIds.push_back(columnText(participants, 0));
  for (const QString &id : participantIds)
    benchmark::DoNotOptimize(rawAuthor(db, id));
  db.endReads();
  return cards;
}

// The board as SQLite can give it at best: the project by key, the epoch, one statement for every
// card, then the board's counters from its cards and its participants.
std::vector<CardSummary> rawBoardSet() {
  // Runs a fixed number of statements for the cards and their files, however many cards there are;
  // the participants at the end still take at least one each.
  RawDb &db = *workspace().raw;
  const QString project = rawBoardProject(db);
  const HlcVersion epoch = rawEpoch(db);
  sqlite3_stmt *actor = db.statement(memberSql);
  bindText(actor, 1, std::string(me));
  db.step(actor);
  const QString name = columnText(actor, 1);
  // Read once before the cards and reused for each card whose author is an owner without an
  // e-mail, where rawAuthor() asks again each time.
  const QString ownerEmail = [&] {
    sqlite3_stmt *email = db.statement(ownerEmailSql);
    return db.step(email) ? columnText(email, 0) : QString();
  }();

  std::vector<CardSummary> cards;
  // Maps a task id to a position in cards, not to a pointer, because the vector moves its elements
  // when it grows.
  QHash<QString, qsizetype> cardOf;
  sqlite3_stmt *board = db.statement(boardSetSql);
  bindCounter(board, project, epoch);
  while (db.step(board)) {
    // Every column is converted as the card needs it, the ones the summary leaves out too.
    CardSummary card{columnText(board, 0)};
    benchmark::DoNotOptimize(columnText(board, 1));
    if (sqlite3_column_type(board, 2) != SQLITE_NULL)
      card.number = sqlite3_column_int64(board, 2);
    card.status = columnText(board, 3);
    benchmark::DoNotOptimize(columnText(board, 4));
    benchmark::DoNotOptimize(optionalText(board, 5));
    benchmark::DoNotOptimize(optionalInteger(board, 6));
    card.title = columnText(board, 7);
    card.description = columnText(board, 8);
    benchmark::DoNotOptimize(optionalText(board, 9));
    for (const int column : {10, 11, 12, 13})
      benchmark::DoNotOptimize(sqlite3_column_int64(board, column));
    benchmark::DoNotOptimize(columnText(board, 14));
    // Comes from the joined member row, not from the task's own author_id in column 4, to match
    // what rawAuthor() returns.
    card.authorId = columnText(board, 15);
    benchmark::DoNotOptimize(columnText(board, 16));
    benchmark::DoNotOptimize(sqlite3_column_type(board, 17) == SQLITE_NULL &&
                                     sqlite3_column_int(board, 18) == 1
                                 ? ownerEmail
                                 : columnText(board, 17));
    card.totalComments = sqlite3_column_int(board, 19);
    card.liked = sqlite3_column_int(board, 20) == 1;
    card.totalLikes = sqlite3_column_int(board, 21);
    card.unreadComments = sqlite3_column_int(board, 22);
    card.neverOpened = sqlite3_column_int(board, 23) == 1;
    // group_concat gives NULL when no message passed the filter. Otherwise the text is cut at
    // U+0001, so two candidate messages arrive as one column and are checked one by one; a single
    // match sets the flag.
    if (sqlite3_column_type(board, 24) != SQLITE_NULL) {
      for (const QString &message : columnText(board, 24).split(QChar(1))) {
        if (mentionsMemberLink(message, QString::fromLatin1(me)) || mentionsMember(message, name))
          card.mention = true;
      }
    }
    // Done before the push_back for two reasons: the current size is the position the card is
    // about to take, and card.id is empty or unspecified once the card has been moved.
    cardOf.insert(card.id, qsizetype(cards.size()));
    cards.push_back(std::move(card));
  }
  // The stored files have to come first and the waiting ones after them, because the file lists
  // are compared in order with those of the API.
  for (const char *sql : {boardSetFilesSql, boardSetPendingSql}) {
    sqlite3_stmt *files = db.statement(sql);
    bindText(files, 1, project);
    // Compares addresses, not texts: sql holds the address of one of the two arrays, so this tells
    // which statement is running.
    const bool stored = sql == boardSetFilesSql;
    while (db.step(files)) {
      // Both file statements pick live tasks of the same project, as the board does, so a file
      // without a card means the statements no longer select the same tasks.
      const auto card = cardOf.constFind(columnText(files, 0));
      if (card == cardOf.cend())
        throw std::runtime_error("a file of no card");
      cards[size_t(*card)].files.append(columnText(files, 1));
      benchmark::DoNotOptimize(optionalText(files, 2));
      benchmark::DoNotOptimize(columnText(files, 3));
      benchmark::DoNotOptimize(optionalText(files, 4));
      benchmark::DoNotOptimize(sqlite3_column_int64(files, 5));
      benchmark::DoNotOptimize(optionalText(files, 6));
      benchmark::DoNotOptimize(sqlite3_column_int64(files, 7));
      benchmark::DoNotOptimize(sqlite3_column_int64(files, 8));
      // Columns 9 and 10 exist only in boardSetFilesSql; the statement for waiting files ends at
      // column 8.
      if (stored) {
        benchmark::DoNotOptimize(sqlite3_column_int64(files, 9));
        benchmark::DoNotOptimize(columnText(files, 10));
      }
    }
  }
  // Every live task of the project is on the board: its statuses give the counters.
  std::map<QString, int> counters;
  // A status met for the first time starts at 0 in the map, so statuses a, b, a give a = 2 and b =
  // 1 without another statement.
  for (const CardSummary &card : cards)
    ++counters[card.status];
  benchmark::DoNotOptimize(counters);
  sqlite3_stmt *participants = db.statement(projectMembersSql);
  bindText(participants, 1, project);
  std::vector<QString> participantIds;
  while (db.step(participants))
    participantIds.push_back(columnText(participants, 0));
  for (const QString &id : participantIds)
    benchmark::DoNotOptimize(rawAuthor(db, id));
  db.endReads();
  return cards;
}

std::vector<ProjectSummary> rawProjects() {
  RawDb &db = *workspace().raw;
  // Filled for all projects in one scan, deleted ones included; the lookup by id below picks out
  // those of the account.
  QHash<QString, qint64> activity;
  sqlite3_stmt *last = db.statement(lastActivitySql);
  while (db.step(last))
    activity.insert(columnText(last, 0), sqlite3_column_int64(last, 1));
  // The key travels beside the summary because only the sort needs it.
  std::vector<std::pair<ProjectSummary, QString>> projects;
  for (const auto &[id, key] : rawAccountProjects(db))
    projects.push_back({{id, activity.value(id), rawCounters(db, id)}, key});
  // Newest activity first, then the key in ascending order. The activities are swapped between the
  // two sides to reverse their order while the keys are not: B at 900, A at 900 and C at 950 come
  // out as C, A, B.
  std::stable_sort(projects.begin(), projects.end(), [](const auto &a, const auto &b) {
    return std::tie(b.first.lastActivity, a.second) < std::tie(a.first.lastActivity, b.second);
  });
  std::vector<ProjectSummary> summaries;
  for (auto &entry : projects)
    summaries.push_back(std::move(entry.first));
  db.endReads();
  return summaries;
}

std::vector<CommentSummary> rawComments() {
  RawDb &db = *workspace().raw;
  std::vector<CommentSummary> comments;
  sqlite3_stmt *stmt = db.statement(commentsSql);
  bindText(stmt, 1, commentedTask);
  while (db.step(stmt)) {
    // Converted and dropped, so that the raw side also pays for turning each message into a
    // QString.
    benchmark::DoNotOptimize(columnText(stmt, 2));
    comments.push_back({columnText(stmt, 0), columnText(stmt, 1)});
  }
  // Each comment takes three statements, its author and two for files, with one more for an owner
  // without an e-mail. The stored and the waiting files are added into one number, as the summary
  // keeps no ids.
  for (CommentSummary &comment : comments) {
    comment.authorId = rawAuthor(db, comment.authorId);
    comment.attachments =
        rows(db, commentAttachmentsSql, comment.id) + rows(db, commentOutboxSql, comment.id);
  }
  db.endReads();
  return comments;
}

// --- The benchmarks ---

void BM_Board(benchmark::State &state) {
  // The loop times the whole function, so building and freeing the summaries counts on this side
  // as it does on the raw one. DoNotOptimize keeps the compiler from dropping a result nobody
  // reads.
  for (auto _ : state)
    benchmark::DoNotOptimize(apiBoard());
}
void BM_BaseBoard(benchmark::State &state) {
  // Goes through the API as BM_Board does, not through the raw statements: the two differ in the
  // size of the workspace alone.
  for (auto _ : state)
    benchmark::DoNotOptimize(apiBoard(baseWorkspace()));
}
void BM_RawBoard(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(rawBoard());
}
void BM_RawBoardSet(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(rawBoardSet());
}
void BM_Projects(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(apiProjects());
}
void BM_RawProjects(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(rawProjects());
}
void BM_Comments(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(apiComments());
}
void BM_BaseComments(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(apiComments(baseWorkspace()));
}
void BM_RawComments(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(rawComments());
}

// The per-card raw side reads the cards' figures and the number of their files, not their rows.
std::vector<CardSummary> figuresOf(std::vector<CardSummary> cards) {
  // Works on its own copy, since the caller still needs the full board. fill() keeps the length of
  // the list, so a card with two files becomes one with two empty strings and the number of files
  // is still compared.
  for (CardSummary &card : cards) {
    card.title.clear();
    card.status.clear();
    card.description.clear();
    card.number.reset();
    card.files.fill(QString());
  }
  return cards;
}

// What a board or a thread holds apart from the ids and the titles, which carry the task's number
// in the workspace.
std::vector<CardSummary> shapeOf(std::vector<CardSummary> cards) {
  // Unlike figuresOf(), this keeps the status, the description and the number, so boards of two
  // sizes must agree in those as well as in the figures.
  for (CardSummary &card : cards) {
    card.id.clear();
    card.title.clear();
    card.files.fill(QString());
  }
  return cards;
}
std::vector<CommentSummary> shapeOf(std::vector<CommentSummary> comments) {
  for (CommentSummary &comment : comments)
    comment.id.clear();
  return comments;
}

// Both sides must give the same answer, or the timings compare different work; so must the
// workspace of the growth's base size.
void checkSameResults() {
  // Kept in a variable because it is compared with both raw boards, then with the base workspace,
  // and at last counted for the printed line.
  const std::vector<CardSummary> board = apiBoard();
  // The per-card board is compared by its figures, the single-statement one in full, down to the
  // file ids and their order.
  const bool same = figuresOf(board) == figuresOf(rawBoard()) && board == rawBoardSet() &&
                    apiProjects() == rawProjects() && apiComments() == rawComments();
  // Asked for again because apiBoard() drops the project's counters.
  const BoardState state = ready(workspace().api->getBoardByKey(boardKey, std::nullopt, std::nullopt));
  RawDb &db = *workspace().raw;
  const ViewerCounters counters = rawCounters(db, rawBoardProject(db));
  // Needed here because neither rawCounters() nor rawBoardProject() ends the reads it starts.
  db.endReads();
  if (!same || state.projects().front().viewer_counters != counters)
    throw std::runtime_error("LocalOstrel and the raw statements disagree");
  // timesGrowth() stands first so that a run at 1000 tasks or fewer stops there and does not
  // generate the base workspace.
  if (timesGrowth() && (shapeOf(board) != shapeOf(apiBoard(baseWorkspace())) ||
                        shapeOf(apiComments()) != shapeOf(apiComments(baseWorkspace()))))
    throw std::runtime_error("the board or the thread differs from the one at 1000 tasks");
  // A card that has unread comments and was never opened counts once.
  const auto unread = std::count_if(board.begin(), board.end(), [](const CardSummary &card) {
    return card.unreadComments > 0 || card.neverOpened;
  });
  const auto files =
      std::accumulate(board.begin(), board.end(), qsizetype(0),
                      [](qsizetype sum, const CardSummary &card) { return sum + card.files.size(); });
  const Size &size = workspace().size;
  std::cout << "workspace: " << size.projects() << " projects, " << size.tasks << " tasks, "
            << size.tasks * commentsPerTask << " comments; board of " << board.size() << " tasks, " << unread
            << " unread, " << files << " files" << std::endl;
}

// Builds only the list: no workspace is opened here. BM_Board appears in two pairs, or three with
// the growth, each time against a different partner.
std::vector<bench::PairedBenchmark> pairs() {
  std::vector<bench::PairedBenchmark> all = {
      {"board", BM_Board, "raw_board", BM_RawBoard, 2.0},
      {"board", BM_Board, "raw_board_set", BM_RawBoardSet, 1.5},
      // The raw side is the figure read from every row, as it was before the kept figures.
      {"projects", BM_Projects, "raw_projects", BM_RawProjects, 0.1},
      {"task_comments", BM_Comments, "raw_task_comments", BM_RawComments, 2.0},
  };
  // The partner here is the same API read on the base workspace, so the ratio of the pair is the
  // growth: near 1 means the time hardly depends on the size of the workspace.
  if (timesGrowth()) {
    all.push_back({"board", BM_Board, "board_1k", BM_BaseBoard, 1.3});
    all.push_back({"task_comments", BM_Comments, "task_comments_1k", BM_BaseComments, 1.3});
  }
  return all;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  // Created before any benchmark or check runs. The workspaces are built on first use, so their Qt
  // objects come after the application.
  QCoreApplication application(argc, argv);
  // The check is handed over as a function beside the pairs; it reports a mismatch by throwing,
  // not by a return value.
  return ostrel::bench::runPairedBenchmarks(argc, argv, "bench_local_ostrel", ostrel::pairs(),
                                            ostrel::checkSameResults);
}
