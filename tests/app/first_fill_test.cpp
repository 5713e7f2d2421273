// A new device signs in: its empty replica is filled from the service, learns its owner from the
// pulled rows and becomes the app's local data; signing out deletes it again.

#include "app/agent_host/device_hub.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/support/desktop_live_socket.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "platform/host_tools.h"
#include "shared/live_socket.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/run_detached.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

// The capitals matter. The seeded owner row and the replica's file name hold this address in lower
// case, while owner_email is expected back exactly as it is written here.
const QString kEmail = QStringLiteral("Owner@Example.com");
const QString kOwnerId = QStringLiteral("M-owner");
const QString kOtherDevice = QStringLiteral("0000000b");
constexpr qint64 kStartMs = 1'700'000'000'000;
// More than one pull page.
constexpr int kSeededTasks = SyncTransport::pageLimit + 100;

// The service, local mode, hub and live socket run here as real objects over a fake HTTP service,
// with preferences in memory and files in a temporary directory.
class FirstFillTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    seedAccount();
  }
  // Runs before the members are destroyed, so the socket is disconnected while the service and the
  // hub still exist.
  void TearDown() override { socket.disconnect(); }

  // What another device of the account has pushed: its owner, a project and its tasks.
  void seedAccount() {
    // The owner goes in first, then the project, then the tasks that refer to both by id.
    MemberRow owner;
    owner.id = kOwnerId;
    owner.kind = QStringLiteral("human");
    owner.name = QStringLiteral("Owner");
    owner.email = kEmail.toLower();
    owner.isOwner = true;
    seed(owner, OpType::setMember);
    ProjectRow project;
    project.id = QStringLiteral("P1");
    project.key = QStringLiteral("ABC");
    project.name = QStringLiteral("Проект");
    seed(project, OpType::upsertProject);
    for (int i = 1; i <= kSeededTasks; ++i) {
      TaskRow task;
      task.id = QStringLiteral("T%1").arg(i);
      task.projectId = project.id;
      task.projectOrder = i;
      task.status = QStringLiteral("open");
      task.authorId = kOwnerId;
      task.title = QStringLiteral("Задача %1").arg(i);
      seed(task, OpType::upsertTask);
    }
  }
  // Stamps the row in place, then stores it as an operation of the other device. The store's size
  // serves as a clock: the owner gets kStartMs + 0, the project + 1, T1 + 2, so each later row
  // carries a later version.
  void seed(VersionedRow &row, const char *type) {
    row.setVersion(HlcStamp{kStartMs + store.size(), 0}, kOtherDevice);
    store.seed(OpFromRow::toOp(row, QLatin1String(type), kOwnerId, newUlid()).toLogJson());
  }

  // Drops the first two space-separated fields of each log line and keeps the rest with its
  // spaces: "a b синк: старт" gives "синк: старт".
  QStringList messages() const {
    QStringList found;
    for (const QString &line : appLog.memoryLines())
      found << line.section(QLatin1Char(' '), 2);
    return found;
  }
  static bool exists(const QString &path) { return QFile::exists(path); }

  // Members are destroyed in reverse order. The service and the hub must stay below what their
  // references and lambdas reach (localMode, tokens, fake, socket), and the directory stays first
  // so that it outlives the open replica.
  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, dir.path()};
  AppLog appLog{std::nullopt};
  FakeService fake;
  FakeSyncStore store{fake, syncToken};
  LiveSocket socket;
  FixedTokenProvider tokens;
  FakeHostTools hostTools;
  // The api is read at each call. It is null until the fill ends, so a pointer taken here would
  // stay null.
  DeviceHub hub{[this] { return localMode.api(); }, hostTools};
  SyncService service{SyncServiceParts{
      .localMode = localMode,
      .tokens = tokens,
      .log = appLog,
      .liveSocket = socket,
      .baseUrl = [this] { return fake.baseUrl(); },
      .connectLiveSocket = test::desktopLiveSocketConnector(
          socket, [this] { return fake.baseUrl(); },
          [this] { return std::shared_ptr<TokenProvider>(std::make_shared<FixedTokenProvider>()); }),
      .startDeviceHub = [this] { runDetached(hub.start(), QStringLiteral("test device hub")); },
      .timing = SyncServiceTiming{.engine = SyncEngineTiming{1ms, 2s, 2ms}},
  }};
};

TEST_F(FirstFillTest, NewDeviceIsFilledFromTheServiceThenSignOutDeletesIt) {
  // Opens the empty replica and remembers that the fill is still due. Until the fill is done there
  // is a replica but no api.
  runTask(localMode.openForBootstrap(kEmail));
  ASSERT_TRUE(localMode.bootstrapPending());
  ASSERT_EQ(localMode.api(), nullptr);
  const QString path = localMode.replica()->path();
  // The address is lower-cased and its @ becomes an underscore.
  EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("owner_example.com.sqlite3"));

  runTask(service.start());
  // The api shows that the fill has ended. The hub is started detached, so its battery probe has
  // to be awaited separately.
  ASSERT_TRUE(waitUntil([&] { return localMode.api() && hostTools.batteryProbes() > 0; }));

  Replica &replica = *localMode.replica();
  EXPECT_EQ(localMode.api()->actorId(), kOwnerId) << "the owner comes from the pulled rows";
  EXPECT_FALSE(localMode.bootstrapPending());
  EXPECT_EQ(preferences.getBool(kLocalModeKey), true);
  EXPECT_EQ(replica.getMeta(QStringLiteral("sync_pull_seq")), QString::number(store.size()));
  // The last task lies beyond the first page, so finding it shows that the pull went on past that
  // page.
  ASSERT_TRUE(replica.task(QStringLiteral("T%1").arg(kSeededTasks)));
  EXPECT_EQ(replica.members().size(), 1u) << "no second owner was made";
  EXPECT_EQ(store.size(), kSeededTasks + 2) << "nothing of this device had to be pushed";
  // The pageLimit + 102 seeded rows need two pages at least; further polls may add requests.
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/sync-pull")).size() >= 2);

  // Sign-out: the sync and the replica's files go, the backups stay.
  const QString attachments = QFileInfo(path).dir().filePath(QStringLiteral("attachments"));
  // Made by hand, so that the check for its deletion has something to find.
  ASSERT_TRUE(QDir().mkpath(attachments));
  localMode.deactivate();
  service.stop();
  EXPECT_FALSE(localMode.active());
  // The flag is expected to be stored as false, whereas the account key must be gone altogether.
  EXPECT_EQ(preferences.getBool(kLocalModeKey), false);
  EXPECT_FALSE(preferences.contains(kReplicaAccountKey));
  // SQLite keeps its write-ahead log and shared-memory index beside the database, so the replica
  // is gone only when all three files are.
  for (const QString &file : {path, path + "-wal", path + "-shm", attachments})
    EXPECT_FALSE(exists(file)) << file.toStdString();
  EXPECT_EQ(service.engine(), nullptr);
  EXPECT_EQ(messages().filter(QStringLiteral("синк: ")), (QStringList{"синк: старт", "синк: стоп"}));
}

TEST_F(FirstFillTest, SignInFillCompletesWithTheEmail) {
  // One awaited call opens the replica, fills it and keeps the sync running, so no polling is
  // needed before the checks.
  ASSERT_TRUE(runTask(service.bootstrapNewDevice(kEmail)));
  ASSERT_NE(localMode.api(), nullptr);
  EXPECT_EQ(localMode.api()->actorId(), kOwnerId);
  EXPECT_EQ(localMode.replica()->getMeta(QStringLiteral("owner_email")), kEmail);
  EXPECT_EQ(preferences.getBool(kLocalModeKey), true);
  EXPECT_NE(service.engine(), nullptr) << "the sync goes on after the fill";
}

TEST_F(FirstFillTest, FailedFillLeavesNoReplicaOpen) {
  // The pull is answered with an error, so the fill fails after the replica has been opened and
  // the sync started.
  fake.script("GET", "/api/sync-pull", {.status = 500, .body = R"({"error":"maintenance"})"});
  EXPECT_FALSE(runTask(service.bootstrapNewDevice(kEmail)));
  EXPECT_FALSE(localMode.active());
  EXPECT_FALSE(preferences.contains(kReplicaAccountKey));
  // Holds for an unset flag as well as for false, since a failed fill need not have written
  // either.
  EXPECT_NE(preferences.getBool(kLocalModeKey), true);
  EXPECT_EQ(service.engine(), nullptr);
  // Whether the failure's own line comes before the stop depends on when its state arrives.
  const QStringList lines = messages().filter(QStringLiteral("синк: "));
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), QStringLiteral("синк: старт"));
  EXPECT_EQ(lines.last(), QStringLiteral("синк: стоп"));
  EXPECT_EQ(lines.count(QStringLiteral("синк: стоп")), 1);
}

} // namespace
} // namespace ostrel
