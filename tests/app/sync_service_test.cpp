/*
 * Drives a SyncService against an in-process fake server, from the token read through the engine's
 * pulls and pushes to the stop. The fixture wires the service to a LocalMode in a temporary
 * directory, a token provider with a short delay, a live socket and an in-memory log. Cases call
 * start, stop, bootstrapNewDevice or awaitDeepLinkSync, let the event loop run until a condition
 * holds, and then read the log lines, the server's request counts and two counters. Most cases
 * open local mode first, because a start without an open account builds no engine. Teardown checks
 * what was logged for the sync token.
 */
#include "app/local/sync_service.h"

#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "shared/live_socket.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/run_detached.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>

#include <chrono>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.com");
// The app log's time stamp and its space: "MM-dd HH:mm:ss.zzz ".
constexpr int kStampWidth = 19;
// How long a token read takes.
constexpr auto kTokenWait = 5ms;
// Long enough that only a broken wait runs into it.
constexpr auto kLongWait = 2s;
// Short enough that a test which runs into it stays fast.
constexpr auto kShortWait = 60ms;

// Global because Qt's message handler is a plain function pointer and cannot capture the fixture.
// SetUp empties it, so lines of an earlier case do not leak into the next one.
QStringList g_console;
void captureConsole(QtMsgType, const QMessageLogContext &, const QString &line) {
  g_console << line;
}

// The stored token, after a wait like the keychain's.
class SlowTokens final : public TokenProvider {
public:
  QCoro::Task<std::optional<QString>> getToken() override {
    // Read before the wait: an exchange of a dropped engine may still be waiting when the test is over.
    std::optional<QString> stored = token;
    // This suspension keeps a start in progress long enough for a case to call stop, deactivate or
    // a second start in the middle of it.
    co_await QCoro::sleepFor(kTokenWait);
    co_return stored;
  }
  // Reset it to play a device without a token. A change affects later calls of getToken, not one
  // that is already waiting.
  std::optional<QString> token = syncToken;
};

// The text goes into the JSON unescaped, so it must hold no quotes or backslashes. errorAnswer("db
// down") has the body {"error":"db down"}, and the app log is then expected to say "синк: db
// down".
ScriptedAnswer errorAnswer(const char *text) {
  return {.status = 500, .body = QByteArray("{\"error\":\"") + text + "\"}"};
}

// A pull that succeeds and brings nothing, used to end a scripted run of errors.
const ScriptedAnswer kEmptyPage{.body = R"({"ops":[],"watermark":0,"has_more":false})"};

// The order of the members matters: service comes after the objects and counters that makeService
// uses, so they are constructed before it and destroyed after it.
class SyncServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    g_console.clear();
    previousHandler = qInstallMessageHandler(captureConsole);
  }
  // The service goes first, then the socket, and the message handler stays installed through the
  // wait of 20 ms (4 × 5 ms), so that late output is still captured. The token check then covers
  // both the console and the app log.
  void TearDown() override {
    service.reset();
    socket.disconnect();
    // Lets an exchange of the dropped engine that still waits for its token end.
    runTask(QCoro::sleepFor(kTokenWait * 4));
    qInstallMessageHandler(previousHandler);
    for (const QString &line : g_console + messages())
      EXPECT_FALSE(line.contains(syncToken)) << line.toStdString();
  }

  std::unique_ptr<SyncService> makeService(SyncServiceTiming timing) {
    return std::make_unique<SyncService>(SyncServiceParts{
        .localMode = localMode,
        .tokens = tokens,
        .log = appLog,
        .liveSocket = socket,
        .baseUrl = [this] { return fake.baseUrl(); },
        .connectLiveSocket =
            [this] {
              // Counts the service's requests to connect, not the connections made: the connect
              // below runs detached and may finish later or fail.
              ++liveConnects;
              runDetached(socket.connect(fake.baseUrl(), std::make_shared<FixedTokenProvider>(),
                                         []() -> QCoro::Task<std::optional<LiveSocketAppInfo>> {
                                           co_return std::nullopt;
                                         }),
                          QStringLiteral("test live socket"));
            },
        .startDeviceHub = [this] { ++hubStarts; },
        .timing = timing,
    });
  }

  // Both limits default to the long wait, so a case that expects success is not cut short. A case
  // that wants to see a limit expire passes kShortWait.
  static SyncServiceTiming quickTiming(std::chrono::milliseconds deepLinkLimit = kLongWait,
                                       std::chrono::milliseconds firstFillLimit = kLongWait) {
    return SyncServiceTiming{.engine = SyncEngineTiming{1ms, deepLinkLimit, 2ms},
                             .firstFillPoll = 2ms,
                             .firstFillLimit = firstFillLimit};
  }

  // Completes the bootstrap locally, without the server, so the service starts on an account with
  // no first fill pending.
  void openWithOwner() {
    runTask(localMode.openForBootstrap(kEmail));
    runTask(localMode.completeBootstrap(kEmail));
  }

  // Needs an open replica with its bootstrap completed, since replica() and api() are used
  // unchecked. The version is stamped on the row before toOp turns it into an op. Each call leaves
  // one more op to push.
  void appendOwnProject() {
    Replica &replica = *localMode.replica();
    ProjectRow project;
    project.id = newUlid();
    project.key = QStringLiteral("ABC");
    project.name = QStringLiteral("Проект");
    project.setVersion(replica.clock().tick(), replica.deviceId());
    replica.appendOp(OpFromRow::toOp(project, QLatin1String(OpType::upsertProject),
                                     localMode.api()->actorId(), newUlid()));
  }

  // The app log's messages without their time stamps.
  QStringList messages() const {
    // The stamp is 5 characters of date, a space, 12 of time and a space, 19 in all, so mid(19)
    // begins at the message itself.
    QStringList found;
    for (const QString &line : appLog.memoryLines())
      found << line.mid(kStampWidth);
    return found;
  }
  QStringList syncMessages() const { return messages().filter(QStringLiteral("синк: ")); }
  // Counts from the start of the case and is not reset, so a case that waits for a new pull
  // compares with an earlier count.
  qsizetype pulls() const { return fake.requestsTo(QStringLiteral("/api/sync-pull")).size(); }
  // The idle phase alone is not enough, since a state can be idle with no sync behind it; lastSync
  // shows that one has completed. False while no engine exists.
  bool idleAfterSync() const {
    return service->engine() && service->engine()->state().phase == SyncPhase::idle &&
           service->engine()->state().lastSync;
  }

  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, dir.path()};
  AppLog appLog{std::nullopt};
  FakeService fake;
  FakeSyncStore store{fake, syncToken};
  LiveSocket socket;
  SlowTokens tokens;
  int liveConnects = 0;
  int hubStarts = 0;
  std::unique_ptr<SyncService> service = makeService(quickTiming());
  QtMessageHandler previousHandler = nullptr;
};

// Four pulls answer "db down" twice, "disk full" once and then an empty page. The repeated error
// is logged once, the different one gets its own line, and the success after them logs the
// recovery.
TEST_F(SyncServiceTest, LogsStartEachDistinctErrorRecoveryAndOneStop) {
  openWithOwner();
  fake.script("GET", "/api/sync-pull", errorAnswer("db down"));
  fake.script("GET", "/api/sync-pull", errorAnswer("db down"));
  fake.script("GET", "/api/sync-pull", errorAnswer("disk full"));
  fake.script("GET", "/api/sync-pull", kEmptyPage);
  QList<SyncState> forwarded;
  service->subscribeStates(this->service.get(), [&](const SyncState &state) { forwarded << state; });

  runTask(service->start());
  // Four pulls mean that the whole script has been used, including the page that ends the errors.
  ASSERT_TRUE(waitUntil([&] { return idleAfterSync() && pulls() >= 4; }));
  // The service's stream carries the engine's states up to its last one.
  ASSERT_TRUE(
      waitUntil([&] { return !forwarded.isEmpty() && forwarded.last() == service->engine()->state(); }));
  service->stop();
  // The second stop finds no engine and must add no line to the log.
  service->stop();

  EXPECT_EQ(syncMessages(), (QStringList{"синк: старт", "синк: db down", "синк: disk full",
                                         "синк: восстановился после ошибки", "синк: стоп"}));
  EXPECT_EQ(service->engine(), nullptr);
}

TEST_F(SyncServiceTest, StatesOutliveEnginesAndEveryStartBuildsANewOne) {
  openWithOwner();
  QList<SyncState> forwarded;
  service->subscribeStates(service.get(), [&](const SyncState &state) { forwarded << state; });
  runTask(service->start());
  ASSERT_TRUE(waitUntil([&] { return idleAfterSync(); }));
  const qint64 pushes = fake.requestsTo(QStringLiteral("/api/sync-push")).size();
  EXPECT_GE(pushes, 1) << "the owner member made on this device";
  EXPECT_EQ(service->pendingOps(), 0);

  service->stop();
  appendOwnProject();
  EXPECT_EQ(service->pendingOps(), 1) << "read from the replica while no engine runs";
  // Delivers what the stopped engine may still have queued before the list is cleared. A late
  // state with a lastSync could otherwise end the wait below too early.
  QCoreApplication::processEvents();
  forwarded.clear();

  runTask(service->start());
  ASSERT_TRUE(
      waitUntil([&] { return idleAfterSync() && !forwarded.isEmpty() && forwarded.last().lastSync; }));
  EXPECT_EQ(forwarded.last().pendingOps, 0);
  EXPECT_EQ(service->pendingOps(), 0);
  EXPECT_EQ(syncMessages(), (QStringList{"синк: старт", "синк: стоп", "синк: старт"}));

  localMode.deactivate();
  EXPECT_EQ(service->pendingOps(), 0);
}

TEST_F(SyncServiceTest, LiveSocketWakeUpsPokeOnlyARunningEngine) {
  openWithOwner();
  runTask(service->start());
  EXPECT_EQ(liveConnects, 1);
  // The connect runs detached, so start can return before the socket is up. A text sent before
  // that would reach nobody.
  ASSERT_TRUE(waitUntil([&] { return messages().contains(kLiveConnectedLine); }));
  ASSERT_TRUE(waitUntil([&] { return idleAfterSync(); }));

  const QString dirty = QStringLiteral(
      R"({"title":"ostrel","body":null,"data":{"click_action":"OSTREL_NOTIFICATION_CLICK","type":"sync_dirty","link":""}})");
  // Counted once the first sync is over, so a further pull can be put down to the wake-up.
  qsizetype before = pulls();
  fake.sendTextToAll(dirty);
  ASSERT_TRUE(waitUntil([&] { return pulls() > before; }));
  ASSERT_TRUE(waitUntil([&] { return idleAfterSync(); }));

  service->stop();
  const QStringList logged = messages();
  before = pulls();
  fake.sendTextToAll(dirty);
  // Something that must not happen cannot be waited for, so the loop gets 20 ms in which a wrong
  // pull would show.
  runTask(QCoro::sleepFor(20ms));
  EXPECT_EQ(pulls(), before);
  EXPECT_EQ(service->engine(), nullptr);
  EXPECT_EQ(messages(), logged);
  EXPECT_EQ(messages().count(kLiveConnectedLine), 1);
}

// Both starts are called before either is awaited, so the second arrives while the first is still
// reading its token. The same engine pointer, one start line and one connect show that they shared
// the work.
TEST_F(SyncServiceTest, OverlappingStartsBuildOneEngine) {
  openWithOwner();
  QCoro::Task<> first = service->start();
  QCoro::Task<> second = service->start();
  runTask(std::move(first));
  SyncEngine *const engine = service->engine();
  runTask(std::move(second));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(service->engine(), engine);
  EXPECT_EQ(syncMessages(), QStringList{"синк: старт"});
  EXPECT_EQ(liveConnects, 1);
}

TEST_F(SyncServiceTest, NothingStartsWithoutTokenOrWhenSignedOutDuringTheRead) {
  openWithOwner();
  tokens.token.reset();
  runTask(service->start());
  EXPECT_EQ(service->engine(), nullptr);

  tokens.token = syncToken;
  QCoro::Task<> starting = service->start();
  // The account closes while the token is being read, so the start has to look at local mode again
  // after the read.
  localMode.deactivate();
  runTask(std::move(starting));
  EXPECT_EQ(service->engine(), nullptr);

  runTask(service->start()); // nothing open any more
  EXPECT_EQ(service->engine(), nullptr);
  EXPECT_EQ(pulls(), 0);
  EXPECT_EQ(liveConnects, 0);
  EXPECT_TRUE(messages().isEmpty());
}

TEST_F(SyncServiceTest, AStopDuringTheTokenReadEndsThatStart) {
  openWithOwner();
  QCoro::Task<> starting = service->start();
  // There is no engine to drop yet, but the pending start must still give up. No stop line is
  // logged either, as nothing had started.
  service->stop();
  runTask(std::move(starting));
  EXPECT_EQ(service->engine(), nullptr);
  EXPECT_EQ(liveConnects, 0);
  EXPECT_TRUE(syncMessages().isEmpty());

  runTask(service->start()); // a later start builds one again
  EXPECT_NE(service->engine(), nullptr);
}

// The failed bootstrap must leave no half-open account: local mode is inactive again and the
// preferences hold no replica account.
TEST_F(SyncServiceTest, BootstrapWithoutTokenAbandonsTheFill) {
  tokens.token.reset();
  EXPECT_FALSE(runTask(service->bootstrapNewDevice(kEmail)));
  EXPECT_FALSE(localMode.active());
  EXPECT_FALSE(preferences.contains(kReplicaAccountKey));
  EXPECT_TRUE(messages().isEmpty());
}

// A deep link waits for the pending first fill: `ready` is not even asked before it is over.
TEST_F(SyncServiceTest, DeepLinkWaitHoldsWhileTheFirstFillIsPending) {
  // Opened without completing the bootstrap, unlike openWithOwner, so the first fill is left to
  // the service.
  runTask(localMode.openForBootstrap(kEmail));
  int asked = 0;
  const auto ready = [&] {
    ++asked;
    return true;
  };

  runTask(service->start());
  runTask(service->awaitDeepLinkSync(ready));
  EXPECT_FALSE(localMode.bootstrapPending()) << "returned before the first fill was complete";
  EXPECT_NE(localMode.api(), nullptr);
  EXPECT_EQ(hubStarts, 1);
  service->stop();
  localMode.deactivate();

  // When the fill cannot complete, both waits still end at their limits.
  service = makeService(quickTiming(kShortWait, kShortWait));
  fake.script("GET", "/api/sync-pull", errorAnswer("unreachable"));
  runTask(localMode.openForBootstrap(kEmail));
  runTask(service->start());
  asked = 0;
  runTask(service->awaitDeepLinkSync(ready));
  EXPECT_TRUE(localMode.bootstrapPending());
  EXPECT_EQ(asked, 0);
  // Still the 1 from the first half, since both services share the fixture's counter: an
  // incomplete fill does not start the hub.
  EXPECT_EQ(hubStarts, 1);
}

} // namespace
} // namespace ostrel
