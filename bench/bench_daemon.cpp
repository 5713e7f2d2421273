// Three bots' daemons on the bench workspace (10,000 tasks, 100,000 comments). First a burst of
// 100 owner comments reaches all three through the replica's change stream, as the bot host wires
// them, and the sweeps each bot ran for it are printed. Then one bot's sweep after such a burst,
// and its inbox read alone, are timed against the raw SQL of the same inbox read on the same file
// in the same run. A zero daily budget holds every run, so that the sweep alone is timed.
#include "agent/daemon.h"
#include "shared/local_ostrel.h"

#include "bench_support.h"
#include "median_reporter.h"
#include "paired_runs.h"
#include "raw_db.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <array>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using bench::bindText;
using bench::columnText;
using bench::RawDb;
using bench::ready;
using bench::taskCount;
using bench::tiny;

constexpr int botCount = 3;
constexpr int burstSize = 100;
constexpr int commentsPerTask = 10;
constexpr qint64 baseMs = 1'700'000'000'000;
const QString localDevice = QStringLiteral("0000000a");
constexpr char otherDevice[] = "0000000b";
constexpr char ownerId[] = "01HZOWNER00000000000000000";

int projectCount() {
  return tiny() ? 5 : std::max(1, taskCount() / 200);
}
std::string botId(int bot) {
  return "01HZBOT" + std::to_string(1'000 + bot);
}
std::string projectId(int project) {
  return "01HZPROJECT" + std::to_string(1'000'000 + project);
}
std::string taskId(int task) {
  return "01HZTASK" + std::to_string(100'000'000 + task);
}
// Every seeded version lies before this one: a bot that has seen it has seen them all.
const QString seededWatermark = QStringLiteral("hlc:%1:0:%2").arg(baseMs + 10'000'000).arg(otherDevice);

// Fills a fresh replica file with raw INSERTs in one transaction: the owner and three bots, the
// projects with all four as leads, tasks performed by the bots in turn, and comments by the owner
// and the task's bot in turn (every third with an "@" that names nobody of the workspace).
void generate(const QString &path) {
  Replica::open(path, localDevice)->close();
  RawDb db(path);
  db.exec("BEGIN");
  run(db,
      "INSERT INTO member (id, kind, name, is_owner, deleted, hlc_ms, hlc_counter, device_id) VALUES (?, "
      "'human', 'Владелец', 1, 0, 1, 0, ?)",
      {ownerId, otherDevice});
  for (int bot = 0; bot < botCount; ++bot)
    run(db,
        "INSERT INTO member (id, kind, name, owner, is_owner, deleted, hlc_ms, hlc_counter, device_id) "
        "VALUES "
        "(?, 'agent', ?, ?, 0, 0, 1, 0, ?)",
        {botId(bot), "Бот " + std::to_string(bot + 1), ownerId, otherDevice});
  run(db, "INSERT INTO meta (key, value) VALUES ('owner_member_id', ?)", {ownerId});
  for (int p = 0; p < projectCount(); ++p) {
    run(db,
        "INSERT INTO project (id, key, name, device_id, created_at, hlc_ms, deleted, hlc_counter) VALUES (?, "
        "?, "
        "?, ?, ?, ?, 0, 0)",
        {projectId(p), "PRJ" + std::to_string(p), "Проект " + std::to_string(p), otherDevice},
        {baseMs - 1000 + p, baseMs - 1000 + p});
    std::vector<std::string> members{ownerId};
    for (int bot = 0; bot < botCount; ++bot)
      members.push_back(botId(bot));
    for (const std::string &member : members)
      run(db,
          "INSERT INTO project_member (project_id, member_id, role, deleted, hlc_ms, hlc_counter, device_id) "
          "VALUES (?, ?, 'lead', 0, 1, 0, ?)",
          {projectId(p), member, otherDevice});
  }
  const std::string description =
      QStringLiteral("Когда карточку перетаскивают в другую колонку, счётчик не обновляется.").toStdString();
  const char *statuses[] = {"open", "in_progress", "open", "solved"};
  int commentNumber = 0;
  for (int t = 0; t < taskCount(); ++t) {
    const qint64 ms = baseMs + qint64(t) * 500;
    const std::string performer = botId(t % botCount);
    sqlite3_stmt *task = db.statement("INSERT INTO task (id, project_id, project_order, status, author_id, "
                                      "performer_id, title, description, "
                                      "created_at, deleted, hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, "
                                      "?, ?, ?, ?, ?, ?, 0, ?, 0, ?)");
    bindText(task, 1, taskId(t));
    bindText(task, 2, projectId(t % projectCount()));
    sqlite3_bind_int64(task, 3, t / projectCount() + 1);
    bindText(task, 4, std::string(statuses[t % 4]));
    bindText(task, 5, std::string(ownerId));
    bindText(task, 6, performer);
    bindText(task, 7, "Задача " + std::to_string(t) + ": поправить экран доски");
    bindText(task, 8, description);
    sqlite3_bind_int64(task, 9, ms);
    sqlite3_bind_int64(task, 10, ms);
    bindText(task, 11, std::string(otherDevice));
    db.step(task);
    for (int c = 0; c < commentsPerTask; ++c, ++commentNumber) {
      QString message = QStringLiteral("Посмотрел, на моей машине воспроизводится. Прикладываю шаги.");
      if (c % 3 == 0)
        message += QStringLiteral(" @Иван, глянь, пожалуйста.");
      const qint64 at = ms + 10 * c;
      sqlite3_stmt *comment =
          db.statement("INSERT INTO comment (id, task_id, author_id, message, created_at, deleted, hlc_ms, "
                       "hlc_counter, device_id, created_hlc_ms, created_hlc_counter, created_device_id) "
                       "VALUES (?, ?, ?, ?, ?, 0, ?, 0, ?, ?, 0, ?)");
      bindText(comment, 1, "01HZCOMMENT" + std::to_string(100'000'000 + commentNumber));
      bindText(comment, 2, taskId(t));
      bindText(comment, 3, c % 2 == 0 ? std::string(ownerId) : performer);
      bindText(comment, 4, message.toStdString());
      sqlite3_bind_int64(comment, 5, at);
      sqlite3_bind_int64(comment, 6, at);
      bindText(comment, 7, std::string(otherDevice));
      sqlite3_bind_int64(comment, 8, at);
      bindText(comment, 9, std::string(otherDevice));
      db.step(comment);
    }
  }
  db.exec("DELETE FROM meta WHERE key IN ('search_index', 'project_activity')");
  db.exec("COMMIT");
  // No ANALYZE: the app never gathers statistics, so the bench plans its reads as a user's file does.
}

// Waits for a task on the event loop, passing its failure on.
void finish(QCoro::Task<> task) {
  std::exception_ptr failure;
  auto guarded = [&]() -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  QCoro::waitFor(guarded());
  if (failure)
    std::rethrow_exception(failure);
}

// Handles events until `done`; a minute without it is a failure.
void spinUntil(const std::function<bool()> &done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60'000)
      throw std::runtime_error("the daemons did not catch up");
    QCoreApplication::processEvents();
  }
}

// A bot's data API that counts its inbox reads: one at start, then one per sweep.
class CountingInbox final : public LocalOstrel {
public:
  using LocalOstrel::LocalOstrel;
  QCoro::Task<AgentInbox> getAgentInbox(QString watermarkToken) override {
    ++reads;
    AgentInbox inbox = co_await LocalOstrel::getAgentInbox(watermarkToken);
    co_return inbox;
  }
  int reads = 0;
};

// Rings the daemons' own wake stream in the timed part.
class Bell : public QObject {
  Q_OBJECT
signals:
  void rung();
};

// The generated file, the owner's and the bots' data APIs, and the raw connection.
struct Workspace {
  Workspace() {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    generate(path());
    replica = Replica::open(path(), localDevice);
    owner = std::make_unique<LocalOstrel>(*replica, QString::fromLatin1(ownerId));
    for (int bot = 0; bot < botCount; ++bot)
      bots[bot] = std::make_unique<CountingInbox>(*replica, QString::fromStdString(botId(bot)));
    raw = std::make_unique<RawDb>(path());
  }
  QString path() const { return dir.filePath(QStringLiteral("replica.db")); }

  // A daemon for the bot as the host builds it, woken by `wake`, writing its watermark into the
  // replica's meta.
  std::unique_ptr<Daemon> daemon(int bot, WakeStream wake) {
    DaemonParts parts;
    parts.config.server = QStringLiteral("local");
    parts.config.runner = QStringLiteral("claude");
    parts.config.dailyRunBudget = 0;
    parts.config.isLocal = true;
    parts.api = bots[bot].get();
    parts.runner = AgentRunner::byName(QStringLiteral("claude"), dir.filePath(QStringLiteral("mcp.json")),
                                       std::nullopt, std::nullopt, std::nullopt);
    parts.configPath = dir.filePath(QStringLiteral("bot%1/config.json").arg(bot));
    parts.initialWatermark = seededWatermark;
    parts.log = [this](QString) { ++logLines; };
    parts.onFatal = [](QString text) -> QCoro::Task<> {
      throw std::runtime_error("fatal: " + text.toStdString());
      co_return;
    };
    const QString key = LocalOstrel::inboxWatermarkKey(bots[bot]->actorId());
    Replica *target = replica.get();
    parts.onWatermark = [target, key](QString value) { target->setMeta(key, value); };
    parts.botRules = [] { return std::optional<QString>(); };
    parts.wake.push_back(std::move(wake));
    auto made = std::make_unique<Daemon>(std::move(parts));
    finish(made->start());
    return made;
  }

  // The owner's burst: comments on the bots' tasks in turn, each task of a bot once. Gives the
  // inbox token of the last comment each bot gets.
  std::array<QString, botCount> burst() {
    std::array<QString, botCount> last;
    for (int i = 0; i < burstSize; ++i) {
      const int bot = i % botCount;
      const QString task = QString::fromStdString(taskId(i / botCount * botCount + bot));
      const QString id =
          ready(owner->comment(task, QStringLiteral("Владелец: посмотри ещё раз, пункт %1").arg(i)));
      const HlcVersion version = replica->comment(id)->version();
      last[bot] = QStringLiteral("hlc:%1:%2:%3").arg(version.ms).arg(version.counter).arg(version.deviceId);
    }
    return last;
  }
  // Takes the burst's comments out again, so that every round reads the same workspace.
  void dropBurst() { raw->exec("DELETE FROM comment WHERE created_device_id = '0000000a'"); }

  QTemporaryDir dir;
  std::unique_ptr<Replica> replica;
  std::unique_ptr<LocalOstrel> owner;
  std::array<std::unique_ptr<CountingInbox>, botCount> bots;
  std::unique_ptr<RawDb> raw;
  int logLines = 0;
};

Workspace &workspace() {
  static Workspace shared;
  return shared;
}

// The watermark token of the newest comment, the way the inbox writes it.
QString newestCommentToken() {
  RawDb &db = *workspace().raw;
  sqlite3_stmt *stmt =
      db.statement("SELECT hlc_ms, hlc_counter, device_id FROM comment ORDER BY hlc_ms DESC, "
                   "hlc_counter DESC, device_id DESC LIMIT 1");
  if (!db.step(stmt))
    throw std::runtime_error("no comments");
  const QString token = QStringLiteral("hlc:%1:%2:%3")
                            .arg(sqlite3_column_int64(stmt, 0))
                            .arg(sqlite3_column_int64(stmt, 1))
                            .arg(columnText(stmt, 2));
  // A statement left on a row keeps its read snapshot: later reads would not see the burst.
  sqlite3_reset(stmt);
  return token;
}

// Steps through every row, reading every column as the replica does; gives the rows' columns
// by name for the follow-up reads.
std::vector<std::map<std::string, QString>> rows(sqlite3_stmt *stmt, RawDb &db) {
  std::vector<std::map<std::string, QString>> found;
  while (db.step(stmt)) {
    std::map<std::string, QString> row;
    for (int column = 0; column < sqlite3_column_count(stmt); ++column)
      row[sqlite3_column_name(stmt, column)] = columnText(stmt, column);
    found.push_back(std::move(row));
  }
  sqlite3_reset(stmt);
  return found;
}

// The inbox of `bot` after `token`, read raw: the same statements as the replica-backed read,
// with the task, the attachments of each comment and each project's key and members. Gives the
// versions of the messages.
QStringList rawInbox(int bot, const QString &token) {
  RawDb &db = *workspace().raw;
  const std::string me = botId(bot);
  const QStringList parts = token.split(u':');
  const qint64 ms = parts.value(1).toLongLong();
  const qint64 counter = parts.value(2).toLongLong();
  const std::string device = parts.value(3).toStdString();
  rows(db.statement("SELECT value FROM meta WHERE key = 'owner_member_id'"), db);
  sqlite3_stmt *self = db.statement("SELECT * FROM member WHERE id = ?");
  bindText(self, 1, me);
  rows(self, db);

  auto afterWatermark = [&](const char *sql, int first) {
    sqlite3_stmt *stmt = db.statement(sql);
    bindText(stmt, 1, me);
    if (first == 3)
      bindText(stmt, 2, std::string(ownerId));
    sqlite3_bind_int64(stmt, first, ms);
    sqlite3_bind_int64(stmt, first + 1, counter);
    bindText(stmt, first + 2, device);
    return rows(stmt, db);
  };
  std::vector<std::map<std::string, QString>> comments = afterWatermark(
      "SELECT c.* FROM comment c JOIN task t ON t.id = c.task_id WHERE t.performer_id = ? AND c.author_id = "
      "? "
      "AND c.deleted = 0 AND (c.hlc_ms, c.hlc_counter, c.device_id) > (?, ?, ?) ORDER BY c.hlc_ms, "
      "c.hlc_counter, c.device_id",
      3);
  const std::vector<std::map<std::string, QString>> mentions = afterWatermark(
      "SELECT c.* FROM comment c JOIN task t ON t.id = c.task_id AND t.deleted = 0 JOIN project_member pm ON "
      "pm.project_id = t.project_id AND pm.member_id = ? AND pm.deleted = 0 WHERE c.author_id = ? AND "
      "c.deleted = 0 AND (c.message LIKE '%@%' OR c.message LIKE '%/user/%') AND (c.hlc_ms, c.hlc_counter, "
      "c.device_id) > (?, ?, ?) ORDER BY c.hlc_ms, c.hlc_counter, c.device_id",
      3);
  afterWatermark("SELECT a.* FROM attachment a JOIN task t ON t.id = a.task_id WHERE t.performer_id = ? AND "
                 "a.deleted = 0 AND (a.hlc_ms, a.hlc_counter, a.device_id) > (?, ?, ?) ORDER BY a.hlc_ms, "
                 "a.hlc_counter, a.device_id",
                 2);
  std::map<QString, bool> projects;
  QStringList versions;
  for (const auto &comment : comments) {
    sqlite3_stmt *task = db.statement("SELECT * FROM task WHERE id = ?");
    bindText(task, 1, comment.at("task_id").toStdString());
    const auto taskRows = rows(task, db);
    const QString project = taskRows.at(0).at("project_id");
    if (!projects.contains(project)) {
      projects[project] = true;
      sqlite3_stmt *projectRow = db.statement("SELECT * FROM project WHERE id = ?");
      bindText(projectRow, 1, project.toStdString());
      rows(projectRow, db);
      sqlite3_stmt *members =
          db.statement("SELECT * FROM project_member WHERE project_id = ? AND deleted = 0");
      bindText(members, 1, project.toStdString());
      for (const auto &membership : rows(members, db)) {
        sqlite3_stmt *member = db.statement("SELECT * FROM member WHERE id = ?");
        bindText(member, 1, membership.at("member_id").toStdString());
        rows(member, db);
      }
    }
    sqlite3_stmt *attachments = db.statement("SELECT * FROM attachment WHERE comment_id = ? AND deleted = 0 "
                                             "ORDER BY hlc_ms, hlc_counter, device_id");
    bindText(attachments, 1, comment.at("id").toStdString());
    rows(attachments, db);
    versions.append(QStringLiteral("hlc:") + comment.at("hlc_ms") + u':' + comment.at("hlc_counter") + u':' +
                    comment.at("device_id"));
  }
  // The burst names nobody: the mentions the replica-backed read checks and drops.
  benchmark::DoNotOptimize(mentions.size());
  sqlite3_stmt *assignments = db.statement(
      "SELECT t.* FROM task t WHERE t.performer_id = ? AND t.deleted = 0 AND t.status = 'open' AND NOT "
      "EXISTS "
      "(SELECT 1 FROM comment c WHERE c.task_id = t.id AND c.author_id = ? AND c.deleted = 0) AND EXISTS (  "
      "SELECT 1 FROM op_log o  WHERE o.entity_id = t.id AND o.op_type = ? AND o.actor_id != ?    AND "
      "CAST(json_extract(o.payload, '$.payload.performer_id') AS TEXT) = ?    AND NOT EXISTS (      SELECT 1 "
      "FROM op_log p      WHERE p.entity_id = t.id        AND p.hlc_ms = json_extract(o.payload, "
      "'$.base_hlc_ms')        AND p.hlc_counter = json_extract(o.payload, '$.base_hlc_counter')        AND "
      "p.device_id = json_extract(o.payload, '$.base_device_id')        AND CAST(json_extract(p.payload, "
      "'$.payload.performer_id') AS TEXT) = ?)) ORDER BY t.project_order");
  for (int index : {1, 2, 4, 5, 6})
    bindText(assignments, index, me);
  bindText(assignments, 3, std::string("upsert_task"));
  rows(assignments, db);
  return versions;
}

// A burst on the workspace of the generated size; bot 0's share is timed.
struct Round {
  QString before;    // the inbox token before the burst
  QString lastOfBot; // the token of bot 0's last message
};
Round prepareRound() {
  Workspace &w = workspace();
  w.dropBurst();
  Round round{newestCommentToken(), {}};
  round.lastOfBot = w.burst()[0];
  return round;
}

// A daemon of bot 0 that only the bell wakes, for the timed sweeps.
Bell bell;
std::unique_ptr<Daemon> timedDaemon;

void BM_DaemonSweepAfterBurst(benchmark::State &state) {
  Daemon &daemon = *timedDaemon;
  for (auto _ : state) {
    state.PauseTiming();
    const Round round = prepareRound();
    state.ResumeTiming();
    emit bell.rung();
    spinUntil([&] { return daemon.watermark() == round.lastOfBot; });
    finish(daemon.sweepsIdle());
  }
}

void BM_InboxReadAfterBurst(benchmark::State &state) {
  Workspace &w = workspace();
  for (auto _ : state) {
    state.PauseTiming();
    const Round round = prepareRound();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ready(w.bots[0]->getAgentInbox(round.before)));
  }
}

void BM_RawInboxReadAfterBurst(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    const Round round = prepareRound();
    state.ResumeTiming();
    benchmark::DoNotOptimize(rawInbox(0, round.before));
  }
}

// Both reads find the same messages in the same order.
void checkSameResults() {
  Workspace &w = workspace();
  const Round round = prepareRound();
  const AgentInbox inbox = ready(w.bots[0]->getAgentInbox(round.before));
  QStringList ours;
  for (const AgentInboxItem &item : inbox.items)
    ours.append(item.id);
  const QStringList raw = rawInbox(0, round.before);
  if (ours != raw || ours.size() != (burstSize + botCount - 1) / botCount)
    throw std::runtime_error("the reads differ: " + ours.join(u',').toStdString() + " / " +
                             raw.join(u',').toStdString());
}

// The burst through the replica's change stream to all three daemons; prints their sweeps.
void printBurstSweeps() {
  Workspace &w = workspace();
  w.dropBurst();
  std::vector<std::unique_ptr<Daemon>> daemons;
  Replica *source = w.replica.get();
  for (int bot = 0; bot < botCount; ++bot)
    daemons.push_back(w.daemon(bot, [source](QObject *context, std::function<void()> onEvent) {
      return source->subscribeBatches(context, [onEvent](const ReplicaChanges &) { onEvent(); });
    }));
  std::array<int, botCount> readsBefore{};
  for (int bot = 0; bot < botCount; ++bot) {
    finish(daemons[bot]->sweepsIdle());
    readsBefore[bot] = w.bots[bot]->reads;
  }
  QElapsedTimer timer;
  timer.start();
  const std::array<QString, botCount> last = w.burst();
  spinUntil([&] {
    for (int bot = 0; bot < botCount; ++bot)
      if (daemons[bot]->watermark() != last[bot])
        return false;
    return true;
  });
  // Every change event of the burst is handled before the count is read.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  for (auto &daemon : daemons)
    finish(daemon->sweepsIdle());
  const qint64 elapsed = timer.elapsed();
  std::cout << "sweeps per bot after a burst of " << burstSize << " owner comments:";
  for (int bot = 0; bot < botCount; ++bot)
    std::cout << ' ' << w.bots[bot]->reads - readsBefore[bot];
  std::cout << " (handled in " << elapsed << " ms, the comments' writes included)\n";
  for (auto &daemon : daemons)
    finish(daemon->stop());
}

const bench::PairedBenchmark pairs[] = {
    {"BM_DaemonSweepAfterBurst", BM_DaemonSweepAfterBurst, "BM_RawInboxReadAfterBurst",
     BM_RawInboxReadAfterBurst, 2.0},
    {"BM_InboxReadAfterBurst", BM_InboxReadAfterBurst, "BM_RawInboxReadAfterBurst", BM_RawInboxReadAfterBurst,
     2.0},
};

int runAll(int argc, char **argv) {
  try {
    checkSameResults();
    printBurstSweeps();
    workspace().dropBurst();
    timedDaemon = workspace().daemon(0, [](QObject *context, std::function<void()> onEvent) {
      return QObject::connect(&bell, &Bell::rung, context, std::move(onEvent));
    });
  } catch (const std::exception &error) {
    std::cerr << "bench_daemon: " << error.what() << std::endl;
    return 1;
  }
  // Each iteration writes a burst first: a fixed count keeps the run short.
  const int rounds = tiny() ? 1 : 5;
  const int iterations = tiny() ? 1 : 5;
  for (int round = 0; round < rounds; ++round)
    for (const bench::PairedBenchmark &pair : pairs) {
      benchmark::RegisterBenchmark(pair.raw, pair.rawFn)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations);
      benchmark::RegisterBenchmark(pair.ours, pair.oursFn)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations);
    }
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const bench::PairedBenchmark &pair : pairs)
    bench::printRatio(reporter, pair);
  std::cout << std::flush;
  benchmark::Shutdown();
  finish(timedDaemon->stop());
  timedDaemon.reset();
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  return ostrel::runAll(argc, argv);
}

#include "bench_daemon.moc"
