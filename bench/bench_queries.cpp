// The replica's read queries against the same SQL run raw: task search and
// the unread counters on a generated workspace, each timed through Replica
// and through the SQLite C API on the same file in the same run. Prints the
// cost of our layer as ours / raw time, and the median times.
#include "shared/model/task_search_hit.h"
#include "shared/replica/replica.h"

#include "bench_support.h"
#include "paired_runs.h"
#include "raw_db.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace ostrel {
namespace {

using bench::bindText;
using bench::columnText;
using bench::RawDb;
using bench::taskCount;
using bench::tiny;

// The generated file is opened under this device, while the rows carry otherDevice, as if they had
// been synced in.
const QString localDevice = QStringLiteral("0000000a");
constexpr char otherDevice[] = "0000000b";
// The member whose unread state is counted. Kept as plain UTF-8 text because the raw side binds it
// directly; calls to the replica convert it to QString.
constexpr char me[] = "01HZMEMBER0000000000000000";
constexpr char colleague[] = "01HZCOLLEAGUE0000000000000";
constexpr qint64 baseMs = 1'700'000'000'000;
constexpr int projectCount = 5;
constexpr int commentsPerTask = 10;
// One title in this many holds the title query's word, one comment in this
// many the comment query's word (found in no title or description).
constexpr int titleWordEvery = 100;
// With 10,000 tasks there are 100,000 comments, and every 5000th gives 20 hits, below maxHits. The
// comment search must then go through its whole pass.
constexpr int commentWordEvery = 5000;
// The raw search stops at this many hits. The replica's search has to cut at the same number, or
// checkSameResults fails as soon as there are more matches.
constexpr size_t maxHits = 50;
// The case differs from the generated text on purpose: this must match "квитанцию" in the titles.
// The comment query also has spaces around it, so trimming is exercised too.
const QString titleQuery = QStringLiteral("КВИТАНЦ");
const QString commentQuery = QStringLiteral(" Счёт-Фактура ");
const QString boardProject = QStringLiteral("01HZPROJECT000000000000000");
// Half of the tasks lie before the epoch.
const HlcVersion epoch{baseMs + 1'000'000, 0, QString::fromLatin1(otherDevice)};

// Spreads the tasks evenly over 2,000,000 ms. With 1000 tasks, task 500 lands on baseMs +
// 1,000,000, exactly the epoch. The cast comes before the multiplication, which would overflow an
// int from task 1074 on.
qint64 taskMs(int task) {
  return baseMs + qint64(task) * 2'000'000 / taskCount();
}
// One digit is appended, so the ids keep the same length for up to ten projects.
std::string projectId(int project) {
  return project == 0 ? boardProject.toStdString() : "01HZPROJECT00000000000000" + std::to_string(project);
}

// Fills a fresh replica file with raw INSERTs in one transaction: projects,
// the member's roles, tasks with a Russian title and description, their
// comments (the member writes every fourth), open and comment markers.
void generate(const QString &path) {
  // Opening and closing a replica creates the schema that the INSERTs below rely on.
  Replica::open(path, localDevice)->close();
  RawDb db(path);
  // A single transaction spares a commit for each of the many rows.
  db.exec("BEGIN");
  for (int p = 0; p < projectCount; ++p) {
    sqlite3_stmt *project = db.statement("INSERT INTO project (id, key, name, created_at, deleted, hlc_ms, "
                                         "hlc_counter, device_id) VALUES (?, ?, ?, ?, 0, ?, 0, ?)");
    bindText(project, 1, projectId(p));
    bindText(project, 2, "PRJ" + std::to_string(p));
    bindText(project, 3, "Проект " + std::to_string(p));
    sqlite3_bind_int64(project, 4, baseMs - 1000);
    sqlite3_bind_int64(project, 5, baseMs - 1000);
    bindText(project, 6, otherDevice);
    db.step(project);
    // The role is older than the tasks, the comments and the epoch, so in the unread queries the
    // membership condition holds for each generated row and cuts nothing off.
    sqlite3_stmt *role = db.statement("INSERT INTO project_member (project_id, member_id, role, deleted, "
                                      "hlc_ms, hlc_counter, device_id) VALUES (?, ?, 'member', 0, ?, 0, ?)");
    bindText(role, 1, projectId(p));
    bindText(role, 2, me);
    sqlite3_bind_int64(role, 3, baseMs - 500);
    bindText(role, 4, otherDevice);
    db.step(role);
  }
  const std::string description =
      QStringLiteral(
          "Когда карточку перетаскивают в другую колонку, счётчик не обновляется. Нужно перечитать "
          "доску после каждой смены статуса.\n\n- [ ] проверить\n- [ ] исправить\n- [ ] написать тест")
          .toStdString();
  const char *statuses[] = {"open", "in_progress", "open", "closed", "declined"};
  int commentNumber = 0;
  for (int t = 0; t < taskCount(); ++t) {
    // Starting from 100,000,000 gives ids of equal length without padding, so their text order is
    // also their number order.
    const std::string id = "01HZTASK" + std::to_string(100'000'000 + t);
    const qint64 ms = taskMs(t);
    const QString title =
        QStringLiteral("Задача %1: поправить экран доски%2")
            .arg(t)
            .arg(t % titleWordEvery == 0 ? QStringLiteral(", приложить квитанцию") : QString());
    sqlite3_stmt *task = db.statement(
        "INSERT INTO task (id, project_id, project_order, status, author_id, title, description, created_at, "
        "deleted, hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 0, ?)");
    bindText(task, 1, id);
    bindText(task, 2, projectId(t % projectCount));
    // Orders count from 1 within a project: tasks 0 to 4 take order 1 in projects 0 to 4, and task
    // 7 takes order 2 in project 2.
    sqlite3_bind_int64(task, 3, t / projectCount + 1);
    bindText(task, 4, statuses[t % 5]);
    // Every fourth task is the member's own, and such a task never counts as newly arrived,
    // whether it was opened or not.
    bindText(task, 5, t % 4 == 0 ? me : colleague);
    bindText(task, 6, title.toStdString());
    bindText(task, 7, description);
    sqlite3_bind_int64(task, 8, ms);
    sqlite3_bind_int64(task, 9, ms);
    bindText(task, 10, otherDevice);
    db.step(task);
    // commentNumber runs on across tasks, while c starts again. Comment 5000 is therefore the
    // first one of task 500.
    for (int c = 0; c < commentsPerTask; ++c, ++commentNumber) {
      QString message =
          QStringLiteral("Посмотрел, на моей машине воспроизводится. Прикладываю шаги и снимок экрана.");
      if (c % 3 == 0)
        message += QStringLiteral(" @Иван, глянь, пожалуйста.");
      if (commentNumber % commentWordEvery == 0)
        message += QStringLiteral(" Нужен счёт-фактура за март.");
      sqlite3_stmt *comment =
          db.statement("INSERT INTO comment (id, task_id, author_id, message, created_at, deleted, hlc_ms, "
                       "hlc_counter, device_id, created_hlc_ms, created_hlc_counter, created_device_id) "
                       "VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)");
      bindText(comment, 1, "01HZCOMMENT" + std::to_string(100'000'000 + commentNumber));
      bindText(comment, 2, id);
      bindText(comment, 3, c % 4 == 0 ? me : colleague);
      bindText(comment, 4, message.toStdString());
      // A task's comments lie 10 ms apart, from ms to ms + 90. The created version equals the
      // current one, as for a comment that was never edited.
      sqlite3_bind_int64(comment, 5, ms + 10 * c);
      sqlite3_bind_int64(comment, 6, ms + 10 * c);
      sqlite3_bind_int64(comment, 7, 0);
      bindText(comment, 8, otherDevice);
      sqlite3_bind_int64(comment, 9, ms + 10 * c);
      sqlite3_bind_int64(comment, 10, 0);
      bindText(comment, 11, otherDevice);
      db.step(comment);
    }
    // Every third task gets an open marker and every seventh a comment marker, under its id plus
    // "#c"; task 21 gets both. The comment marker at ms + 45 covers comments 0 to 4. Of 5 to 9 the
    // member wrote 8, so such a task after the epoch has 4 unread comments; without the marker it
    // has 7.
    for (const auto &[every, suffix, offset] : {std::tuple{3, "", 5}, std::tuple{7, "#c", 45}}) {
      if (t % every != 0)
        continue;
      sqlite3_stmt *marker =
          db.statement("INSERT INTO task_read (task_id, hlc_ms, hlc_counter, device_id) VALUES (?, ?, 0, ?)");
      bindText(marker, 1, id + suffix);
      sqlite3_bind_int64(marker, 2, ms + offset);
      bindText(marker, 3, otherDevice);
      db.step(marker);
    }
  }
  // The rows came without their ops, so nothing tells the replica that its local tables (search
  // index, last activity) are behind: forget where they stand, and the next open rebuilds them.
  db.exec("DELETE FROM meta WHERE key IN ('search_index', 'project_activity')");
  db.exec("COMMIT");
  // No ANALYZE: the app never gathers statistics, so the bench plans its reads as a user's file does.
}

// The generated file, made once and read by both sides.
struct Workspace {
  Workspace() {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    // The order matters: the rows must be in the file before the replica opens it and rebuilds its
    // local tables, and the raw connection comes last, on the finished file.
    generate(path());
    replica = Replica::open(path(), localDevice);
    raw = std::make_unique<RawDb>(path());
  }
  QString path() const { return dir.filePath(QStringLiteral("replica.db")); }

  // Declared first and so destroyed last, after both connections to the file inside it are gone.
  QTemporaryDir dir;
  std::unique_ptr<Replica> replica;
  std::unique_ptr<RawDb> raw;
};

// Built at the first call and kept until the program exits, so the benchmarks share one generated
// file.
Workspace &workspace() {
  static Workspace shared;
  return shared;
}

// --- The same statements and work without our layer ---

constexpr char taskPassSql[] =
    "SELECT t.id, t.project_id, t.project_order, t.title, t.description, t.status, p.key AS project_key FROM "
    "task t JOIN project p ON p.id = t.project_id WHERE t.deleted = 0 AND t.project_order IS NOT NULL ORDER "
    "BY "
    "t.hlc_ms DESC, t.hlc_counter DESC, t.device_id";
// Newest comments first, so the first match met for a task is its latest one. rawSearch reads the
// columns by position, so a change in the SELECT list must be followed there.
constexpr char commentPassSql[] =
    "SELECT c.id AS comment_id, c.message, t.id, t.project_id, t.project_order, t.title, t.status, p.key AS "
    "project_key FROM comment c JOIN task t ON t.id = c.task_id AND t.deleted = 0 AND t.project_order IS NOT "
    "NULL JOIN project p ON p.id = t.project_id WHERE c.deleted = 0 ORDER BY c.hlc_ms DESC, c.hlc_counter "
    "DESC, c.device_id";

// Goes through two statements at most. Title hits rank first, then description hits, then comment
// hits, and a task appears once, under the best of these. Within a rank the newest version comes
// first.
std::vector<TaskSearchHit> rawSearch(RawDb &db, const QString &query) {
  // Case is folded by Qt on both sides of the comparison, because SQLite's built-in lower() and
  // LIKE fold just ASCII letters and the texts are Russian.
  const QString needle = query.trimmed().toLower();
  std::vector<TaskSearchHit> titleHits, descriptionHits;
  QSet<QString> hitTasks;
  sqlite3_stmt *tasks = db.statement(taskPassSql);
  // Stops at 50 title hits and not at 50 hits in total: a title match found late still goes ahead
  // of a description match found early.
  while (titleHits.size() < maxHits && db.step(tasks)) {
    const QString title = columnText(tasks, 3);
    if (title.toLower().contains(needle)) {
      hitTasks.insert(columnText(tasks, 0));
      titleHits.push_back({columnText(tasks, 6), sqlite3_column_int64(tasks, 2), title, title, std::nullopt});
    } else if (titleHits.size() + descriptionHits.size() < maxHits) {
      // Descriptions are read while titles and descriptions together are under the limit. Further
      // ones would rank behind those already found and be cut below, so skipping them changes
      // nothing.
      const QString description = columnText(tasks, 4);
      if (description.toLower().contains(needle)) {
        hitTasks.insert(columnText(tasks, 0));
        descriptionHits.push_back(
            {columnText(tasks, 6), sqlite3_column_int64(tasks, 2), title, description, std::nullopt});
      }
    }
  }
  std::vector<TaskSearchHit> hits = std::move(titleHits);
  // Descriptions fill the room that titles left: with 48 title hits, the two newest description
  // hits get in.
  for (TaskSearchHit &hit : descriptionHits)
    if (hits.size() < maxHits)
      hits.push_back(std::move(hit));
  // A full list makes the comment pass, by far the largest table here, unnecessary.
  if (hits.size() >= maxHits)
    return hits;
  sqlite3_stmt *comments = db.statement(commentPassSql);
  while (hits.size() < maxHits && db.step(comments)) {
    const QString taskId = columnText(comments, 2);
    // Skips tasks already found by title or description, and later matches in a task whose newer
    // comment was taken.
    if (hitTasks.contains(taskId))
      continue;
    const QString message = columnText(comments, 1);
    if (!message.toLower().contains(needle))
      continue;
    hitTasks.insert(taskId);
    hits.push_back({columnText(comments, 7), sqlite3_column_int64(comments, 4), columnText(comments, 5),
                    message, columnText(comments, 0)});
  }
  return hits;
}

// The statements of the unread counters, parameters as numbered there.
#define BENCH_UNREAD_JOINS                                                                                   \
  " LEFT JOIN task_read r ON r.task_id = t.id"                                                               \
  " LEFT JOIN task_read rc ON rc.task_id = t.id || ?6"                                                       \
  " LEFT JOIN project_member pm ON pm.project_id = t.project_id AND pm.member_id = ?2 AND pm.deleted = 0"
// Row values compare by time, then counter, then device. A comment by someone else is unread when
// it is later than the epoch, the task's comment marker and the member's role. Where the LEFT JOIN
// found no marker or role, that bound does not apply.
#define BENCH_UNREAD_COMMENT                                                                                 \
  "c.deleted = 0 AND c.author_id <> ?2"                                                                      \
  " AND (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (?3, ?4, ?5)"                       \
  " AND (rc.task_id IS NULL"                                                                                 \
  " OR (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (rc.hlc_ms, rc.hlc_counter, "        \
  "rc.device_id))"                                                                                           \
  " AND (pm.project_id IS NULL"                                                                              \
  " OR (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > (pm.hlc_ms, pm.hlc_counter, "        \
  "pm.device_id))"
// A task counts as fresh when it has no open marker, was created after the epoch and the member's
// role, and has another author. Just the milliseconds are compared here, so a task created exactly
// at the epoch is not fresh.
#define BENCH_NEVER_OPENED                                                                                   \
  "(r.task_id IS NULL AND t.created_at > ?3 AND (pm.project_id IS NULL OR t.created_at > pm.hlc_ms)"         \
  " AND t.author_id <> ?2)"

// A null ?1 counts over all projects. A task counts once however many unread comments it has, and
// EXISTS can stop at the first of them.
constexpr char unreadCountSql[] =
    "SELECT COUNT(*) AS unread_tasks FROM task t" BENCH_UNREAD_JOINS
    " WHERE t.deleted = 0 AND (?1 IS NULL OR t.project_id = ?1)"
    " AND (" BENCH_NEVER_OPENED
    " OR EXISTS (SELECT 1 FROM comment c WHERE c.task_id = t.id AND " BENCH_UNREAD_COMMENT "))";
// Gives a row for each task of the project that is not deleted, also for those with nothing
// unread.
constexpr char unreadByTaskSql[] =
    "SELECT t.id,"
    " (SELECT COUNT(*) FROM comment c WHERE c.task_id = t.id AND " BENCH_UNREAD_COMMENT ") AS unread,"
    " CASE WHEN " BENCH_NEVER_OPENED " THEN 1 ELSE 0 END AS fresh"
    " FROM task t" BENCH_UNREAD_JOINS " WHERE t.deleted = 0 AND t.project_id = ?1";

#undef BENCH_NEVER_OPENED
#undef BENCH_UNREAD_COMMENT
#undef BENCH_UNREAD_JOINS

// Both counter statements number their parameters alike, so one function binds them.
void bindCounter(sqlite3_stmt *stmt, const std::optional<std::string> &project) {
  if (project)
    bindText(stmt, 1, *project);
  else
    sqlite3_bind_null(stmt, 1);
  bindText(stmt, 2, me);
  sqlite3_bind_int64(stmt, 3, epoch.ms);
  sqlite3_bind_int64(stmt, 4, epoch.counter);
  bindText(stmt, 5, epoch.deviceId.toStdString());
  // Must be the suffix that generate() gives to comment markers, or no marker is found and more
  // comments count as unread.
  bindText(stmt, 6, "#c");
}

int rawUnreadCount(RawDb &db) {
  sqlite3_stmt *count = db.statement(unreadCountSql);
  bindCounter(count, std::nullopt);
  return db.step(count) ? sqlite3_column_int(count, 0) : 0;
}

QHash<QString, TaskUnread> rawUnreadByTask(RawDb &db) {
  QHash<QString, TaskUnread> result;
  sqlite3_stmt *rows = db.statement(unreadByTaskSql);
  bindCounter(rows, boardProject.toStdString());
  // The time for building the hash belongs to the measurement, since the replica returns the same
  // structure. Zero counts are inserted too, because the comparison covers the full set of keys.
  while (db.step(rows))
    result.insert(columnText(rows, 0),
                  TaskUnread{sqlite3_column_int(rows, 2) == 1, sqlite3_column_int(rows, 1)});
  return result;
}

// --- The benchmarks ---

void BM_SearchComments(benchmark::State &state) {
  // Fetched before the loop, so that a workspace built at this call stays out of the timing.
  Replica &replica = *workspace().replica;
  for (auto _ : state)
    benchmark::DoNotOptimize(replica.searchTasks(commentQuery));
}
void BM_RawSearchComments(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(rawSearch(*workspace().raw, commentQuery));
    // The raw search may stop before a statement's last row, so each iteration ends its reads
    // explicitly.
    workspace().raw->endReads();
  }
}
void BM_SearchTitles(benchmark::State &state) {
  Replica &replica = *workspace().replica;
  for (auto _ : state)
    benchmark::DoNotOptimize(replica.searchTasks(titleQuery));
}
void BM_RawSearchTitles(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(rawSearch(*workspace().raw, titleQuery));
    workspace().raw->endReads();
  }
}
void BM_UnreadTaskCount(benchmark::State &state) {
  Replica &replica = *workspace().replica;
  // No project given means all of them, which the raw side expresses by binding null.
  for (auto _ : state)
    benchmark::DoNotOptimize(replica.unreadTaskCount(QString::fromLatin1(me), epoch, std::nullopt));
}
void BM_RawUnreadTaskCount(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(rawUnreadCount(*workspace().raw));
    workspace().raw->endReads();
  }
}
void BM_UnreadByTask(benchmark::State &state) {
  Replica &replica = *workspace().replica;
  for (auto _ : state)
    benchmark::DoNotOptimize(replica.unreadByTask(boardProject, QString::fromLatin1(me), epoch));
}
void BM_RawUnreadByTask(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(rawUnreadByTask(*workspace().raw));
    workspace().raw->endReads();
  }
}

// Both sides must give the same answer, or the timings compare different work.
void checkSameResults() {
  Workspace &w = workspace();
  const QString member = QString::fromLatin1(me);
  // The search results are compared in order, the unread hash without regard to order. The first
  // difference ends the chain.
  const bool same = w.replica->searchTasks(commentQuery) == rawSearch(*w.raw, commentQuery) &&
                    w.replica->searchTasks(titleQuery) == rawSearch(*w.raw, titleQuery) &&
                    w.replica->unreadTaskCount(member, epoch, std::nullopt) == rawUnreadCount(*w.raw) &&
                    w.replica->unreadByTask(boardProject, member, epoch) == rawUnreadByTask(*w.raw);
  // Comes before the throw, so the raw reads are ended whichever way the comparison went.
  w.raw->endReads();
  if (!same)
    throw std::runtime_error("the replica and the raw statements disagree");
  std::cout << "workspace: " << taskCount() << " tasks, " << taskCount() * commentsPerTask << " comments; "
            << w.replica->searchTasks(commentQuery).size() << " comment hits, "
            << w.replica->searchTasks(titleQuery).size() << " title hits, "
            << w.replica->unreadTaskCount(member, epoch, std::nullopt) << " unread tasks" << std::endl;
}

// Keeps every round's real time per iteration, by benchmark name.
const bench::PairedBenchmark pairs[] = {
    // The raw side is the scan of every row, as the search was before its index.
    {"search_comments", BM_SearchComments, "raw_search_comments", BM_RawSearchComments, 0.1},
    {"search_titles", BM_SearchTitles, "raw_search_titles", BM_RawSearchTitles, 1.2},
    {"unread_task_count", BM_UnreadTaskCount, "raw_unread_task_count", BM_RawUnreadTaskCount, 1.2},
    {"unread_by_task", BM_UnreadByTask, "raw_unread_by_task", BM_RawUnreadByTask, 1.2},
};

} // namespace
} // namespace ostrel

// The results check is handed over together with the pairs, each of which names our benchmark and
// its raw counterpart.
int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  return ostrel::bench::runPairedBenchmarks(argc, argv, "bench_queries", ostrel::pairs,
                                            ostrel::checkSameResults);
}
