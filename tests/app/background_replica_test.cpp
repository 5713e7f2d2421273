/*
 * Exercises the background calls that open a replica, pull from the server and change a task's
 * status, using a real SQLite file in a temporary directory and a fake HTTP service. The fixture
 * turns local mode on and stores an account and a token; a test then seeds the replica file, runs
 * a background call through environment() and reopens the file to see what changed. Seeding and
 * the background call each close their connection before the next step opens the file.
 * ConsoleCapture collects the log lines of failed pulls.
 */
#include "app/local/background_replica.h"

#include "app/local/local_mode.h"
#include "app/token_storage.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "shared/replica/replica_fixture.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_transport.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace ostrel::test;

const QString kAccount = QStringLiteral("ann_x.ru");
const QString kOwnerId = QStringLiteral("M-owner");
const QString kToken = QStringLiteral("tok-background-secret");
const QString kPullPath = QStringLiteral("/api/sync-pull");

// The console lines written while it lives.
class ConsoleCapture {
public:
  // Qt takes a plain function pointer as handler, so the lambda can capture nothing and the lines
  // go to a static list. That list outlives each capture and is emptied here, or one case would
  // see the lines of the case before.
  ConsoleCapture() {
    lines().clear();
    m_previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &line) { lines().append(line); });
  }
  ~ConsoleCapture() { qInstallMessageHandler(m_previous); }
  static QStringList &lines() {
    static QStringList captured;
    return captured;
  }

private:
  QtMessageHandler m_previous;
};

class BackgroundReplicaTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    preferences.setBool(kLocalModeKey, true);
    preferences.setString(kReplicaAccountKey, kAccount);
    runTask(secrets.write(kAuthTokenKey, kToken));
  }

  BackgroundEnvironment environment() {
    return {.preferences = preferences, .supportDir = dir.path(), .secrets = secrets, .clock = clock};
  }
  QString path() const {
    return dir.filePath(QStringLiteral("replicas/") + kAccount + QStringLiteral(".sqlite3"));
  }

  // The account's replica as the app left it, with task T1 and the given meta.
  void seedReplica(const QHash<QString, QString> &meta) {
    // SQLite creates a missing database file but not a missing directory.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    const std::unique_ptr<Replica> replica = Replica::open(path(), localDevice, clock);
    replica->appendOp(taskOp(newUlid(), QStringLiteral("T1"), {clock.nowMs(), 0, localDevice}));
    for (auto it = meta.begin(); it != meta.end(); ++it)
      replica->setMeta(it.key(), it.value());
  }
  void seedOwnedReplica() { seedReplica({{QStringLiteral("owner_member_id"), kOwnerId}}); }

  // Reads the file afresh; the background connection must be closed by then.
  template <typename Read> auto afterwards(Read read) {
    // SQLite removes the -wal file when the last connection closes cleanly, so a leftover one
    // means a connection is still open. EXPECT is used because ASSERT needs a function returning
    // void.
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-wal"))) << "the background replica stayed open";
    const std::unique_ptr<Replica> replica = Replica::open(path(), localDevice, clock);
    return read(*replica);
  }
  std::optional<QString> pullCursor() {
    return afterwards([](const Replica &r) { return r.getMeta(QStringLiteral("sync_pull_seq")); });
  }
  qint64 taskCount() {
    return afterwards([](const Replica &r) {
      return r
          .selectOne("SELECT COUNT(*) FROM task", [](const Json &row) { return row.begin()->get<qint64>(); })
          .value();
    });
  }

  QTemporaryDir dir;
  MemoryPreferences preferences;
  MemorySecretStore secrets;
  ManualClock clock{startMs};
  FakeService service;
  FakeSyncStore store{service, kToken};
};

TEST_F(BackgroundReplicaTest, NothingOpensWhileLocalModeIsOff) {
  seedOwnedReplica();
  // Local mode is off both when the key is missing and when it holds false; SetUp() stored true,
  // so the missing case has to remove it.
  for (const std::optional<bool> localMode : {std::optional<bool>(), std::optional<bool>(false)}) {
    if (localMode)
      preferences.setBool(kLocalModeKey, *localMode);
    else
      preferences.remove(kLocalModeKey);
    EXPECT_FALSE(runTask(backgroundReplicaConfigured(environment())));
    EXPECT_EQ(runTask(openBackgroundReplica(environment())), nullptr);
    EXPECT_FALSE(runTask(
        updateStatusInBackground(QStringLiteral("T1"), QStringLiteral("solved"), kOwnerId, environment())));
    runTask(backgroundSyncPull(service.baseUrl(), environment()));
  }
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_FALSE(preferences.contains(kDeviceIdKey)) << "nothing was opened";
}

TEST_F(BackgroundReplicaTest, AReplicaWithoutOwnerIsClosedAtOnceAndLeftAlone) {
  seedReplica({});
  // An operation waiting on the server gives the later checks their meaning: a pull that went
  // ahead would leave two tasks, T1 and T2, instead of one.
  store.seed(taskOp(newUlid(), QStringLiteral("T2"), {startMs, 0, otherDevice}).toLogJson());
  EXPECT_EQ(runTask(openBackgroundReplica(environment())), nullptr);
  EXPECT_FALSE(runTask(
      updateStatusInBackground(QStringLiteral("T1"), QStringLiteral("solved"), kOwnerId, environment())));
  runTask(backgroundSyncPull(service.baseUrl(), environment()));
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(taskCount(), 1);
  EXPECT_EQ(afterwards([](const Replica &r) { return r.task(QStringLiteral("T1")).value().status; }),
            QStringLiteral("open"));
}

TEST_F(BackgroundReplicaTest, PullTakesEveryPageAndMovesTheCursor) {
  seedOwnedReplica();
  // One operation more than a page holds: the first request asks from 0 and takes 500, the second
  // asks from 500 and takes the last one, which leaves the cursor at 501.
  constexpr int kOps = SyncTransport::pageLimit + 1;
  for (int i = 0; i < kOps; ++i)
    store.seed(taskOp(newUlid(), QStringLiteral("R%1").arg(i), {startMs + i, 0, otherDevice}).toLogJson());

  runTask(backgroundSyncPull(service.baseUrl(), environment()));

  const QList<RecordedRequest> pulls = service.requestsTo(kPullPath);
  ASSERT_EQ(pulls.size(), 2);
  EXPECT_EQ(pulls[0].query.toString(), QStringLiteral("since=0&limit=500"));
  EXPECT_EQ(pulls[1].query.toString(), QStringLiteral("since=500&limit=500"));
  EXPECT_EQ(pulls[0].header("Authorization"), "Bearer " + kToken.toUtf8());
  EXPECT_FALSE(pulls[0].hasHeader("X-Websocket-Connection-Id"));
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/api/sync-push")).isEmpty())
      << "the background never pushes";
  EXPECT_EQ(pullCursor(), QStringLiteral("501"));
  // The 501 pulled tasks and the seeded T1 make 502.
  EXPECT_EQ(taskCount(), kOps + 1);
}

TEST_F(BackgroundReplicaTest, CursorStaysWhenTheWatermarkDoesNotGrow) {
  struct Case {
    QString stored;
    const char *since;
  };
  // A stored 7 answered with watermark 7 is no progress, so the cursor stays. The text "seven" is
  // not a number, so the pull asks from 0 and gets watermark 0 back; the stored text is kept and
  // not rewritten as 0.
  for (const Case &c :
       {Case{QStringLiteral("7"), "since=7&limit=500"}, Case{QStringLiteral("seven"), "since=0&limit=500"}}) {
    SCOPED_TRACE(c.stored.toStdString());
    QFile::remove(path());
    seedReplica({{QStringLiteral("owner_member_id"), kOwnerId}, {QStringLiteral("sync_pull_seq"), c.stored}});
    FakeService quiet;
    const qint64 watermark = c.stored.toLongLong();
    quiet.script("GET", kPullPath,
                 {.body = QByteArray(R"({"ops": [], "has_more": false, "watermark": )") +
                          QByteArray::number(watermark) + "}"});
    runTask(backgroundSyncPull(quiet.baseUrl(), environment()));
    ASSERT_EQ(quiet.requests().size(), 1);
    EXPECT_EQ(quiet.requests()[0].query.toString(), QLatin1String(c.since));
    EXPECT_EQ(pullCursor(), c.stored);
  }
}

TEST_F(BackgroundReplicaTest, PullFailuresNeverReachTheCaller) {
  struct Case {
    const char *name;
    ScriptedAnswer answer;
    QStringList console;
  };
  // A 403 says nothing and a 500 gives one line with the server's error text. The last page
  // promises more while its watermark stays at 0; asking again from 0 would fetch the same page,
  // so it counts as a failure.
  const std::vector<Case> cases{
      {"403 is dropped silently", {.status = 403, .body = R"({"error": "invalid token"})"}, {}},
      {"500 is written to the console",
       {.status = 500, .body = R"({"error": "boom"})"},
       {QStringLiteral("bg sync pull failed: boom")}},
      {"a broken page is written to the console",
       {.status = 200, .body = R"({"ops": [], "has_more": true, "watermark": 0})"},
       {QStringLiteral(
           "bg sync pull failed: Сервер сообщил о новых операциях, но позиция не сдвинулась: 0 после 0")}},
  };
  seedOwnedReplica();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeService failing;
    failing.script("GET", kPullPath, c.answer);
    QStringList console;
    {
      // Lives only around the pull, so the previous handler is back before the checks reopen the
      // replica.
      ConsoleCapture capture;
      EXPECT_NO_THROW(runTask(backgroundSyncPull(failing.baseUrl(), environment())));
      console = ConsoleCapture::lines();
    }
    EXPECT_EQ(console, c.console);
    for (const QString &line : console)
      EXPECT_FALSE(line.contains(kToken));
    // The seed stores no cursor, so an empty value means the failed pull wrote none. Reading it
    // also checks that the replica was closed despite the failure.
    EXPECT_EQ(pullCursor(), std::nullopt);
  }
}

TEST_F(BackgroundReplicaTest, StatusChangeIsAnOrdinaryOperationOfTheOwner) {
  seedOwnedReplica();
  // The third argument is the task's performer, here M-bot, while the operation itself is logged
  // under the owner named in the replica's meta.
  EXPECT_TRUE(runTask(updateStatusInBackground(QStringLiteral("T1"), QStringLiteral("solved"),
                                               QStringLiteral("M-bot"), environment())));
  const auto [status, performer, actor, device] = afterwards([](const Replica &r) {
    const TaskRow task = r.task(QStringLiteral("T1")).value();
    const Json last =
        r.selectOne("SELECT actor_id, device_id FROM op_log ORDER BY seq DESC LIMIT 1", [](const Json &row) {
           return row;
         }).value();
    return std::tuple{task.status, task.performerId,
                      QString::fromStdString(last["actor_id"].get<std::string>()),
                      QString::fromStdString(last["device_id"].get<std::string>())};
  });
  EXPECT_EQ(status, QStringLiteral("solved"));
  EXPECT_EQ(performer, QStringLiteral("M-bot"));
  EXPECT_EQ(actor, kOwnerId);
  // SetUp() stores no device id, so the one compared here was put into the preferences by the
  // background call.
  EXPECT_EQ(device, preferences.getString(kDeviceIdKey));
}

TEST_F(BackgroundReplicaTest, AFailedStatusChangeClosesTheReplicaAndPassesOn) {
  seedOwnedReplica();
  // Unlike a failed pull, a failed status change throws to its caller. The count read next goes
  // through afterwards(), which also checks that the replica was closed as the exception passed.
  EXPECT_ANY_THROW(runTask(updateStatusInBackground(QStringLiteral("T-missing"), QStringLiteral("solved"),
                                                    std::nullopt, environment())));
  EXPECT_EQ(taskCount(), 1);
}

} // namespace
} // namespace ostrel
