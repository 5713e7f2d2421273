/*
 * Runs SyncEngine against a real replica and a scripted transport, and checks the exchanges it
 * makes, the cursors it stores, the states it reports and the lines it logs. The fixture gives the
 * transport to the engine but keeps a raw pointer, through which a test queues answers before a
 * sweep and reads the recorded calls after it. Tests drive the event loop until bootstrap() or
 * idle() completes, or poll for a log line or a call where the engine works on its own. Log lines
 * gather in a global list, since a Qt message handler is a plain function with no context
 * argument.
 */
#include "shared/sync/sync_engine.h"

#include "shared/replica/replica_fixture.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <variant>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

QStringList g_lines;
void captureLines(QtMsgType, const QMessageLogContext &, const QString &line) {
  g_lines << line;
}

// Answers from queues; with an empty queue a pull yields an empty last page and a push accepts.
class ScriptedTransport : public SyncTransport {
public:
  using PullAnswer = std::variant<SyncPage, std::exception_ptr>;
  using PushAnswer = std::variant<SyncPushResult, std::exception_ptr>;

  // Answers leave from the front, one per exchange. An exception_ptr is rethrown inside the
  // coroutine, so the engine meets it as the failure of that exchange.
  std::deque<PullAnswer> pulls;
  std::deque<PushAnswer> pushes;
  QStringList calls; // "pull N" / "push K"
  std::vector<std::vector<Op>> pushed;
  bool holdPush = false; // the next push waits until aborted
  int aborts = 0;

  // Coroutines still suspended in pull() or push() hold copies of the flag, so it outlives the
  // object and tells them that the members are gone.
  ~ScriptedTransport() override { *m_alive = false; }

  QCoro::Task<SyncPage> pull(qint64 since) override {
    calls << QStringLiteral("pull %1").arg(since);
    // The copy lives in the coroutine's frame. After the wait `this` may be dangling, and then
    // even m_alive could not be read through it.
    const std::shared_ptr<bool> alive = m_alive;
    // Even a zero wait goes through the event loop, so the answer comes in a later turn, as one
    // from a network would.
    co_await QCoro::sleepFor(0ms);
    if (!*alive) // its engine went while the page was on its way
      throw SyncTransportException(QStringLiteral("gone"));
    // The default page gives `since` back as its watermark, so an unscripted pull leaves the
    // cursor where it was.
    if (pulls.empty())
      co_return SyncPage{false, {}, since};
    PullAnswer answer = pulls.front();
    pulls.pop_front();
    if (auto *failure = std::get_if<std::exception_ptr>(&answer))
      std::rethrow_exception(*failure);
    co_return std::get<SyncPage>(answer);
  }

  QCoro::Task<SyncPushResult> push(std::vector<Op> ops) override {
    calls << QStringLiteral("push %1").arg(ops.size());
    // Recorded before the first wait, so a test that polls `pushed` sees the batch while the
    // exchange is still in flight.
    pushed.push_back(ops);
    const std::shared_ptr<bool> alive = m_alive;
    if (holdPush) {
      holdPush = false;
      // The order of the two tests matters: `aborts` is a member and may be read only once the
      // flag shows that the object still exists.
      while (*alive && aborts == 0)
        co_await QCoro::sleepFor(1ms);
      throw SyncTransportException(QStringLiteral("aborted"));
    }
    co_await QCoro::sleepFor(0ms);
    if (!*alive)
      throw SyncTransportException(QStringLiteral("gone"));
    if (pushes.empty())
      co_return SyncPushResult{qint64(ops.size()), {}};
    PushAnswer answer = pushes.front();
    pushes.pop_front();
    if (auto *failure = std::get_if<std::exception_ptr>(&answer))
      std::rethrow_exception(*failure);
    co_return std::get<SyncPushResult>(answer);
  }

  void abort() override { ++aborts; }

  // False once the transport is gone; an exchange in flight keeps it until it resumes.
  std::shared_ptr<const bool> alive() const { return m_alive; }

private:
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Wraps the exception ahead of time; the transport rethrows it when this answer's turn comes. E
// has to be constructible from a QString.
template <typename E> std::exception_ptr failure(const char *text) {
  return std::make_exception_ptr(E(QString::fromUtf8(text)));
}

class SyncEngineTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
    auto owned = std::make_unique<ScriptedTransport>();
    // Taken before the move, after which the engine owns the transport. The pointer is good until
    // the engine is reset.
    transport = owned.get();
    // The first value is the length of one back-off second: where the log says 60s, the wait is 60
    // ms. The second is the limit of awaitDeepLinkSync.
    engine =
        std::make_unique<SyncEngine>(*replica, std::move(owned), clock, SyncEngineTiming{1ms, 200ms, 2ms});
    g_lines.clear();
    previousHandler = qInstallMessageHandler(captureLines);
  }
  void TearDown() override {
    // The engine goes first, while the handler is still installed, so anything it logs on its way
    // out is captured too. `transport` dangles from here on.
    engine.reset();
    qInstallMessageHandler(previousHandler);
  }

  // The counter runs on across calls, so ids stay unique and versions keep rising: after 450
  // tasks, a further call for one appends T450 at startMs + 450.
  void appendOwnTasks(int count) {
    for (int i = 0; i < count; ++i, ++appended) {
      const HlcVersion version{startMs + appended, 0, localDevice};
      replica->appendOp(taskOp(newUlid(), QStringLiteral("T%1").arg(appended), version));
    }
  }
  QStringList linesStartingWith(const QString &prefix) const {
    QStringList found;
    for (const QString &line : g_lines)
      if (line.startsWith(prefix))
        found << line;
    return found;
  }

  int appended = 0;
  std::unique_ptr<Replica> replica;
  ScriptedTransport *transport = nullptr;
  std::unique_ptr<SyncEngine> engine;
  QtMessageHandler previousHandler = nullptr;
};

// The 450 own ops leave as 200 + 200 + 50. The first page says that more follows, so the engine
// pulls again from that page's watermark, which gives "pull 3".
TEST_F(SyncEngineTest, FirstSweepPullsFirstAndPushesInBatchesOf200) {
  appendOwnTasks(450);
  const Op remote = taskOp(newUlid(), QStringLiteral("R1"), {startMs, 0, otherDevice});
  transport->pulls.push_back(SyncPage{true, {remote}, 3});
  transport->pulls.push_back(SyncPage{false, {}, 3}); // equal watermark: the cursor stays
  test::runTask(engine->bootstrap());

  EXPECT_EQ(transport->calls, (QStringList{"pull 0", "pull 3", "push 200", "push 200", "push 50"}));
  EXPECT_TRUE(storedTask(*replica, QStringLiteral("R1")));
  EXPECT_EQ(replica->getMeta(QStringLiteral("sync_pull_seq")), QStringLiteral("3"));
  // Compared with the stored value and not with 450: the cursor is a position in the local log,
  // which also takes in pulled ops, and not a count of what was pushed.
  EXPECT_EQ(engine->pushSeq(), replica->getMeta(QStringLiteral("sync_push_seq"))->toLongLong());
  EXPECT_EQ(replica->ownOpsAfter(engine->pushSeq()), 0);
  EXPECT_EQ(engine->state().phase, SyncPhase::idle);
  EXPECT_EQ(engine->state().pendingOps, 0);
  EXPECT_EQ(engine->state().lastSync, QDateTime::fromMSecsSinceEpoch(startMs));
  EXPECT_FALSE(engine->state().error);
  EXPECT_EQ(linesStartingWith("sync: sweep done"),
            (QStringList{"sync: sweep done: push=" + QString::number(engine->pushSeq()) +
                         " pull=3 quarantined=0"}));

  // Later sweeps push first; a failed push still pulls, then backs off with the push's text.
  transport->calls.clear();
  transport->pushes.push_back(failure<SyncTransportException>("push down"));
  appendOwnTasks(1); // pokes the engine through the change stream
  // This sweep starts from the change stream and not from a call that the test could await, so the
  // log line is the sign that it has failed.
  while (linesStartingWith("sync: backoff").isEmpty())
    test::runTask(QCoro::sleepFor(1ms));
  EXPECT_EQ(linesStartingWith("sync: backoff"),
            QStringList{"sync: backoff 1s after 1 failure(s): push down"});
  // The four calls are the failed push, its pull, and both again after the back-off. A call is
  // recorded as it starts, so idle() below still has to wait for the last pull to land.
  while (transport->calls.size() < 4) // the back-off ends and the batch goes again
    test::runTask(QCoro::sleepFor(1ms));
  test::runTask(engine->idle());
  EXPECT_EQ(transport->calls, (QStringList{"push 1", "pull 3", "push 1", "pull 3"}));
  EXPECT_EQ(engine->state().phase, SyncPhase::idle);
  EXPECT_FALSE(engine->state().error);
}

TEST_F(SyncEngineTest, APullThatAppliedPagesGivesBackTheReplicasPageCache) {
  std::vector<Op> ops;
  // The descriptions alone come to about 2 MB, nearly four times the 512 KiB checked below, so a
  // cache that was kept would show.
  for (int i = 0; i < 1000; ++i) {
    TaskRow task = taskRow(newUlid(), {startMs + i, 0, otherDevice});
    task.description = QString(2000, QLatin1Char('a' + i % 26));
    ops.push_back(opOf(task, OpType::upsertTask, newUlid()));
  }
  transport->pulls.push_back(SyncPage{true, {ops.begin(), ops.begin() + 500}, 500});
  transport->pulls.push_back(SyncPage{false, {ops.begin() + 500, ops.end()}, 1000});
  test::runTask(engine->bootstrap());

  ASSERT_EQ(scalar(*replica, "SELECT COUNT(*) FROM task"), 1000);
  int cached = 0;
  int highest = 0;
  sqlite3_db_status(replica->db().handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0);
  // The sweep's own reads after the pull (the push's, the vacuum's) bring back a few pages.
  EXPECT_LT(cached, 512 * 1024);
}

// Two numbers tell how far the sweep has come. Comment C1 has two ops in the log until the vacuum
// removes the older one, and the page cache stays large until the memory is given back. The first
// look should find neither done, the second only the vacuum, and the check after bootstrap both.
TEST_F(SyncEngineTest, TheVacuumAndTheMemorysReleaseEachWaitForATurnOfTheirOwnAfterTheLastPage) {
  // Under the log's checkpoint threshold: a checkpoint starts the log again with a write of the
  // checkpointer's own connection, which empties this connection's cache as any other write would.
  std::vector<Op> ops;
  // The amount has an upper and a lower bound: small enough to stay under the checkpoint, yet
  // large enough for the cache to pass 512 KiB in both looks.
  for (int i = 0; i < 200; ++i) {
    TaskRow task = taskRow(newUlid(), {startMs + i, 0, otherDevice});
    task.description = QString(2000, QLatin1Char('a' + i % 26));
    ops.push_back(opOf(task, OpType::upsertTask, newUlid()));
  }
  const QString taskId = ops.front().entityId;
  const Op older = opOf(
      commentRow(QStringLiteral("C1"), taskId, QStringLiteral("первая"), {startMs + 200, 0, otherDevice}),
      OpType::upsertComment, newUlid());
  // One millisecond later than the older version, so it replaces that one and leaves the vacuum an
  // op to delete.
  const Op newer = opOf(
      commentRow(QStringLiteral("C1"), taskId, QStringLiteral("вторая"), {startMs + 201, 0, otherDevice}),
      OpType::upsertComment, newUlid());
  std::vector<Op> first(ops.begin(), ops.begin() + 100);
  first.push_back(older);
  std::vector<Op> last(ops.begin() + 100, ops.end());
  // Each page holds 100 tasks and one version of the comment, hence the watermarks 101 and 202.
  // The newer version closes the last page, and its opId marks the last step below.
  last.push_back(newer);
  transport->pulls.push_back(SyncPage{true, first, 101});
  transport->pulls.push_back(SyncPage{false, last, 202});

  struct Seen {
    qint64 commentOps = 0;
    int cachedBytes = 0;
  };
  std::vector<Seen> seen;
  const auto look = [&] {
    int cached = 0;
    int highest = 0;
    sqlite3_db_status(replica->db().handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0);
    seen.push_back({scalar(*replica, "SELECT COUNT(*) FROM op_log WHERE entity_id = 'C1'"), cached});
  };
  // Queued from the last page's last step: it runs in the turn right after that step, and sets the
  // next look for the turn after the one the sweep set meanwhile, as a later turn is set.
  QObject context;
  // `context` is declared after the locals these slots capture, so it is destroyed before them and
  // takes the connection and any pending timer with it.
  QObject::connect(replica.get(), &Replica::changesApplied, &context, [&](const ReplicaChanges &changes) {
    // A page may be applied in several steps, each with a signal of its own; the one that carries
    // the page's final op is the last.
    const bool lastStep = std::any_of(changes.ops().begin(), changes.ops().end(),
                                      [&](const Op &op) { return op.opId == newer.opId; });
    if (lastStep)
      QTimer::singleShot(0, &context, [&] {
        look();
        QTimer::singleShot(1, Qt::PreciseTimer, &context, look);
      });
  });
  test::runTask(engine->bootstrap());

  // The second look hangs on a timer that bootstrap() does not wait for, so it may still be due
  // here.
  ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0].commentOps, 2) << "the vacuum ran in the last step's turn";
  EXPECT_GT(seen[0].cachedBytes, 512 * 1024) << "the memory was given back in the last step's turn";
  EXPECT_EQ(seen[1].commentOps, 1);
  EXPECT_GT(seen[1].cachedBytes, 512 * 1024) << "the memory was given back in the vacuum's turn";
  int cached = 0;
  int highest = 0;
  sqlite3_db_status(replica->db().handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &highest, 0);
  EXPECT_LT(cached, 512 * 1024);
}

// The pulled steps' commits did not wait for the disk: a vacuum's commit that waited would sync
// all they wrote on the window's thread.
TEST_F(SyncEngineTest, TheVacuumCommitsWithoutTheFullSyncAndLocalWritesHaveItAgain) {
  const QString taskId = newUlid();
  std::vector<Op> ops{opOf(taskRow(taskId, {startMs, 0, otherDevice}), OpType::upsertTask, newUlid())};
  // Version 2 replaces version 1 of the same comment, so exactly one op is left over for the
  // vacuum. With the task's op that makes three, the watermark of the page.
  for (int version = 1; version <= 2; ++version)
    ops.push_back(opOf(commentRow(QStringLiteral("C1"), taskId, QStringLiteral("правка %1").arg(version),
                                  {startMs + version, 0, otherDevice}),
                       OpType::upsertComment, newUlid()));
  transport->pulls.push_back(SyncPage{false, ops, 3});
  std::vector<std::string> statements;
  // The callback runs as each statement starts, and sqlite3_sql gives the text with its parameters
  // unfilled, so a fixed prefix can find the vacuum's delete whatever it deletes.
  sqlite3_trace_v2(
      replica->db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void *into, void *statement, void *) {
        static_cast<std::vector<std::string> *>(into)->emplace_back(
            sqlite3_sql(static_cast<sqlite3_stmt *>(statement)));
        return 0;
      },
      &statements);
  test::runTask(engine->bootstrap());
  // Switched off while `statements` still exists: the callback writes through a raw pointer to it,
  // and the connection lives longer than this test body.
  sqlite3_trace_v2(replica->db().handle(), 0, nullptr, nullptr);

  const auto vacuum = std::find_if(statements.begin(), statements.end(), [](const std::string &sql) {
    return sql.starts_with("DELETE FROM op_log WHERE seq IN");
  });
  ASSERT_NE(vacuum, statements.end());
  std::string level;
  std::vector<std::string> levelsAtCommit;
  // Follows the level from the first statement on, since it may have been set well before the
  // vacuum. It is noted at each COMMIT that ran after the first delete.
  for (auto statement = statements.begin(); statement != statements.end(); ++statement) {
    if (statement->starts_with("PRAGMA synchronous="))
      level = *statement;
    else if (statement > vacuum && *statement == "COMMIT")
      levelsAtCommit.push_back(level);
  }
  // The count is checked as well as the level: a commit more or fewer after the delete fails here
  // too.
  EXPECT_EQ(levelsAtCommit, std::vector<std::string>(3, "PRAGMA synchronous=NORMAL"));
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM op_log WHERE entity_id = 'C1'"), 1);
  // 2 is FULL in SQLite. The level belongs to the connection and not to a transaction, so it has
  // to be set back for local writes to get it again.
  EXPECT_EQ(scalar(*replica, "PRAGMA synchronous"), 2);
}

TEST_F(SyncEngineTest, ARejectedBatchIsSkippedAndTheSweepGoesOn) {
  appendOwnTasks(450);
  // Just the first two pushes are scripted; the third, of 50 ops, finds the queue empty and is
  // accepted by default.
  transport->pushes.push_back(SyncPushResult{200, {}});
  transport->pushes.push_back(failure<SyncBadRequestException>("bad batch"));
  test::runTask(engine->bootstrap());

  EXPECT_EQ(transport->calls, (QStringList{"pull 0", "push 200", "push 200", "push 50"}));
  // The second batch, whose first and last op ids the error text must name.
  const auto &middle = transport->pushed[1];
  EXPECT_EQ(engine->state().phase, SyncPhase::idle);
  EXPECT_EQ(engine->state().error, QStringLiteral("Батч ") + middle.front().opId + QStringLiteral("–") +
                                       middle.back().opId + QStringLiteral(" отклонён сервером: bad batch"));
  EXPECT_EQ(replica->ownOpsAfter(engine->pushSeq()), 0) << "the cursor moved past the rejected batch";
  EXPECT_TRUE(g_lines.last().endsWith("quarantined=1"));
}

TEST_F(SyncEngineTest, BackOffDoublesUpTo60AndAPokeCutsItShort) {
  // Nine failures and no more: the tenth pull finds the queue empty and succeeds, which lets the
  // poke at the end lead to idle.
  for (int i = 0; i < 9; ++i)
    transport->pulls.push_back(failure<SyncTransportException>("down"));
  engine->start();
  // The eighth line comes after seven waits, about 1 + 2 + 4 + 8 + 16 + 32 + 60 = 123 ms.
  while (linesStartingWith("sync: backoff").size() < 8)
    test::runTask(QCoro::sleepFor(5ms));
  QStringList waits;
  // In "sync: backoff 1s after ..." field 2, counted from 0, is "1s". The mid() leaves out a ninth
  // line that may have come in between two polls.
  for (const QString &line : linesStartingWith("sync: backoff").mid(0, 8))
    waits << line.section(' ', 2, 2);
  EXPECT_EQ(waits, (QStringList{"1s", "2s", "4s", "8s", "16s", "32s", "60s", "60s"}));
  EXPECT_EQ(linesStartingWith("sync: backoff").first(),
            QStringLiteral("sync: backoff 1s after 1 failure(s): down"));

  // The ninth failure waits 60 ms here; a poke ends that wait at once.
  while (linesStartingWith("sync: backoff").size() < 9)
    test::runTask(QCoro::sleepFor(1ms));
  EXPECT_EQ(engine->state().phase, SyncPhase::backingOff);
  const int callsBefore = int(transport->calls.size());
  engine->poke();
  test::runTask(QCoro::sleepFor(5ms));
  test::runTask(engine->idle());
  EXPECT_GT(int(transport->calls.size()), callsBefore);
  EXPECT_EQ(engine->state().phase, SyncPhase::idle);
}

TEST_F(SyncEngineTest, Http403EndsInAuthErrorAndNothingIsSentAfter) {
  transport->pulls.push_back(failure<SyncForbiddenException>("revoked"));
  test::runTask(engine->bootstrap());
  EXPECT_EQ(engine->state().phase, SyncPhase::authError);
  EXPECT_EQ(engine->state().error, QStringLiteral("revoked"));
  // A copy from before the two triggers, a poke and an own change, either of which would otherwise
  // start a sweep.
  const QStringList calls = transport->calls;
  engine->poke();
  appendOwnTasks(1);
  test::runTask(QCoro::sleepFor(10ms));
  EXPECT_EQ(transport->calls, calls);
}

TEST_F(SyncEngineTest, StopAbortsThePushInFlightAndWritesNothingAfter) {
  test::runTask(engine->bootstrap());
  std::vector<SyncState> states;
  engine->subscribeStates(engine.get(), [&](const SyncState &state) { states.push_back(state); });
  transport->holdPush = true;
  // The held push throws on abort before it reaches the queue, so this answer is not taken. Were
  // it taken and applied, the cursor would move and the checks below would fail.
  transport->pushes.push_back(SyncPushResult{1, {{QStringLiteral("T0"), 9}}});
  appendOwnTasks(1);
  while (transport->pushed.empty())
    test::runTask(QCoro::sleepFor(1ms));
  const qint64 pushSeq = engine->pushSeq();
  engine->stop();
  EXPECT_EQ(transport->aborts, 1);
  test::runTask(engine->idle());
  EXPECT_EQ(engine->pushSeq(), pushSeq);
  // Nothing has been pushed with success in this test, so the key may be absent, which counts as
  // 0.
  EXPECT_EQ(replica->getMeta(QStringLiteral("sync_push_seq")).value_or(QStringLiteral("0")),
            QString::number(pushSeq));
  // Lets notices from before the stop arrive first, so that none of them is counted as a state
  // reported after it.
  deliverQueuedEvents();
  const size_t seen = states.size();
  appendOwnTasks(1);
  test::runTask(QCoro::sleepFor(5ms));
  EXPECT_EQ(transport->pushed.size(), 1u) << "after stop an own change starts no sweep";
  EXPECT_EQ(states.size(), seen);
}

TEST_F(SyncEngineTest, ClosingTheReplicaStopsTheEngine) {
  test::runTask(engine->bootstrap());
  // No stop() is called here: the close alone has to end the engine. The one recorded call is
  // bootstrap's pull, as there were no own ops to push.
  replica->close();
  engine->poke();
  test::runTask(QCoro::sleepFor(5ms));
  EXPECT_EQ(transport->calls, QStringList{"pull 0"});
}

TEST_F(SyncEngineTest, AssignedNumbersAreWrittenBack) {
  appendOwnTasks(2);
  // Pairs of task id and number. T0 and T1 are the first ids that appendOwnTasks gives out, and
  // each number ends up as that task's projectOrder.
  transport->pushes.push_back(SyncPushResult{2, {{QStringLiteral("T0"), 7}, {QStringLiteral("T1"), 8}}});
  test::runTask(engine->bootstrap());
  EXPECT_EQ(storedTask(*replica, QStringLiteral("T0"))->projectOrder, 7);
  EXPECT_EQ(storedTask(*replica, QStringLiteral("T1"))->projectOrder, 8);
}

TEST_F(SyncEngineTest, CursorsAreReadBackAndAnUnreadableOneCountsAsZero) {
  replica->setMeta(QStringLiteral("sync_push_seq"), QStringLiteral("12"));
  replica->setMeta(QStringLiteral("sync_pull_seq"), QStringLiteral("x"));
  // The cursors are stored after the fixture's engine was built, so a second engine is made to
  // read them. Its getters must answer without a start() or bootstrap().
  SyncEngine again(*replica, std::make_unique<ScriptedTransport>());
  EXPECT_EQ(again.pushSeq(), 12);
  EXPECT_EQ(again.pullSeq(), 0);
  EXPECT_EQ(toString(SyncPhase::backingOff), QStringLiteral("SyncPhase.backingOff"));
}

TEST_F(SyncEngineTest, AwaitDeepLinkSyncEndsAtTheLimitWhenTheServiceIsDown) {
  // Its deadline is measured on the wall clock.
  auto owned = std::make_unique<ScriptedTransport>();
  // More than the test can use: waits of 1, 2, 4, 8, 16 and 32 ms already make 63 ms, past the
  // limit of 50, so no pull here reaches the default answer and succeeds.
  for (int i = 0; i < 100; ++i)
    owned->pulls.push_back(failure<SyncTransportException>("down"));
  // Fetched before the move leaves `owned` null. The shared flag can still be read after the
  // transport is gone.
  const std::shared_ptr<const bool> transportAlive = owned->alive();
  {
    SyncEngine live(*replica, std::move(owned), Clock::system(), SyncEngineTiming{1ms, 50ms, 2ms});
    live.start();
    const qint64 before = Clock::system().nowMs();
    test::runTask(live.awaitDeepLinkSync([] { return false; }));
    const qint64 waited = Clock::system().nowMs() - before;
    // 45 and not 50 leaves room for a timer that fires slightly early and for a clock that counts
    // whole milliseconds.
    EXPECT_GE(waited, 45);
    EXPECT_LT(waited, 1000);
    bool ready = true;
    test::runTask(live.awaitDeepLinkSync([&] { return ready; })); // at once
  }
  // The pull in flight when the engine went ends in a later turn and lets the transport go.
  EXPECT_TRUE(test::waitUntil([&] { return !*transportAlive; }));
}

} // namespace
} // namespace ostrel
