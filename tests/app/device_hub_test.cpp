/*
 * Drives DeviceHub, which publishes this device's state as heartbeats and runs the commands
 * addressed to it, against a real replica in a temporary directory. Commands sent through the data
 * API or pulled from another device land in the replica; a started hub answers such changes with a
 * drain, which runs the handlers and moves a watermark kept in the replica's meta. That answer is
 * queued, so tests either call drain() themselves or let the event loop run before they look.
 * Manual clocks set a command's age, and a counting clock tells how many drains ran.
 */
#include "app/agent_host/device_hub.h"

#include "shared/replica/meta_keys.h"
#include "shared/replica/ulid.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QSysInfo>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

const QString thisDevice = QStringLiteral("0000000a");
const QString otherDevice = QStringLiteral("0000000b");
const QString ownerId = QStringLiteral("M-owner");
const QString runStop = QStringLiteral("run_stop");
constexpr qint64 startMs = 1'700'000'000'000;
constexpr qint64 minuteMs = 60'000;

// Counts the reads of "now": the hub reads it once per drain.
class CountingClock final : public Clock {
public:
  qint64 nowMs() const override {
    ++reads;
    return startMs;
  }
  mutable int reads = 0;
};

// An open replica with its owner and the owner's data API.
struct Workspace {
  // Declared before the API that is built on it, so that the API is destroyed first; open()
  // replaces the two in the same order.
  std::unique_ptr<Replica> replica;
  std::unique_ptr<LocalOstrel> api;

  void addMember(const QString &id, const QString &kind, const std::optional<QString> &host,
                 bool deleted = false, bool isOwner = false) {
    MemberRow member;
    member.id = id;
    member.kind = kind;
    member.name = id;
    member.host = host;
    member.isOwner = isOwner;
    member.deleted = deleted;
    member.setVersion(replica->clock().tick(), replica->deviceId());
    ASSERT_TRUE(replica->appendOp(
        OpFromRow::toOp(member, QString::fromLatin1(OpType::setMember), ownerId, newUlid())));
  }
  std::optional<QString> watermark() const { return replica->getMeta(MetaKey::deviceCmdWatermark); }
  QString lastCommandId() const { return replica->deviceCmdsFor(thisDevice, QString()).back().id; }
  // Counts logged operations and not device rows: two beats add two operations but leave one row.
  qint64 heartbeats() const {
    return replica
        ->selectOne("SELECT COUNT(*) AS n FROM op_log WHERE op_type = ?",
                    [](const Json &row) { return row.at("n").get<qint64>(); },
                    {QString::fromLatin1(OpType::setDevice)})
        .value();
  }
};

class DeviceHubTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    open(QStringLiteral("one.db"));
  }

  void open(const QString &file) {
    ws.api.reset();
    ws.replica = Replica::open(dir.filePath(file), thisDevice, replicaClock);
    ASSERT_TRUE(ws.replica);
    ws.replica->setMeta(QStringLiteral("owner_member_id"), ownerId);
    ws.addMember(ownerId, QStringLiteral("human"), std::nullopt, false, true);
    ws.api = std::make_unique<LocalOstrel>(*ws.replica, ownerId);
  }
  // The hub gets a function that looks up the API when called, not the API itself. A test can
  // therefore take the API away, or put a new replica in place with open(), under a living hub.
  DeviceHub makeHub(const Clock &clock, std::chrono::milliseconds interval = kHeartbeatInterval) {
    return DeviceHub([this] { return ws.api.get(); }, tools, clock, interval);
  }
  // The other device's op for a member "M-<i>", the i-th of its second.
  static Op otherDevicesMember(int i) {
    MemberRow member;
    member.id = QStringLiteral("M-%1").arg(i);
    member.kind = QStringLiteral("human");
    member.name = member.id;
    member.setVersion({startMs, i}, otherDevice);
    return OpFromRow::toOp(member, QString::fromLatin1(OpType::setMember), ownerId, newUlid());
  }
  // Has the hub note the payload of every stop command it runs in `ran`.
  static void recordStops(DeviceHub &hub, QStringList &ran) {
    hub.registerCmd(runStop, [&ran](const DeviceCmdRow &command) -> QCoro::Task<> {
      ran.append(command.payload);
      co_return;
    });
  }

  // Members are destroyed in reverse order, so the workspace closes its replica before the clocks
  // and the directory are gone.
  QTemporaryDir dir;
  ManualClock replicaClock{startMs};
  // Kept apart from the replica's clock: commands are stamped by that one and judged by this one,
  // so the gap between them is a command's age.
  ManualClock hubClock{startMs};
  FakeHostTools tools;
  Workspace ws;
};

TEST_F(DeviceHubTest, HeartbeatPublishesOnlyWhileALiveBotNamesThisDeviceAsHost) {
  DeviceHub hub = makeHub(hubClock);
  tools.setBattery(77);
  // Three members that must not count: a human hosted here, an agent hosted elsewhere and a
  // deleted agent hosted here.
  ws.addMember(QStringLiteral("M-human"), QStringLiteral("human"), thisDevice);
  ws.addMember(QStringLiteral("M-elsewhere"), QStringLiteral("agent"), otherDevice);
  ws.addMember(QStringLiteral("M-gone"), QStringLiteral("agent"), thisDevice, true);
  test::runTask(hub.heartbeat());
  EXPECT_EQ(ws.heartbeats(), 0);
  EXPECT_EQ(tools.batteryProbes(), 1) << "the probe runs also when nothing is published";

  ws.addMember(QStringLiteral("M-bot"), QStringLiteral("agent"), thisDevice);
  test::runTask(hub.heartbeat());
  test::runTask(hub.heartbeat());
  EXPECT_EQ(ws.heartbeats(), 2);
  const std::vector<DeviceRow> devices = ws.replica->deviceRows();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, thisDevice);
  EXPECT_EQ(devices[0].platform, QStringLiteral("windows"));
  EXPECT_EQ(devices[0].name, QStringLiteral("windows-") + QSysInfo::machineHostName());
  EXPECT_FALSE(devices[0].caffeine);
  EXPECT_EQ(devices[0].battery, 77);
}

TEST_F(DeviceHubTest, WithoutABatteryTheHeartbeatCarriesNoLevel) {
  DeviceHub hub = makeHub(hubClock);
  ws.addMember(QStringLiteral("M-bot"), QStringLiteral("agent"), thisDevice);
  tools.setBattery(50);
  test::runTask(hub.heartbeat());
  // The second beat has to clear the 50 stored by the first, not leave it in the row.
  tools.setBattery(std::nullopt);
  test::runTask(hub.heartbeat());
  ASSERT_EQ(ws.replica->deviceRows().size(), 1u);
  EXPECT_EQ(ws.replica->deviceRows()[0].battery, std::nullopt);
}

TEST_F(DeviceHubTest, StartBeatsAtOnceThenOnItsTimerAndNothingWithoutAReplica) {
  ws.addMember(QStringLiteral("M-bot"), QStringLiteral("agent"), thisDevice);
  DeviceHub hub = makeHub(hubClock, 20ms);
  test::runTask(hub.start());
  test::runTask(hub.start());
  EXPECT_EQ(ws.heartbeats(), 2) << "each start beats at once";
  EXPECT_TRUE(test::waitUntil([&] { return ws.heartbeats() >= 4; }));

  ws.api.reset();
  QCoreApplication::processEvents();
  const int probes = tools.batteryProbes();
  test::runTask(hub.heartbeat());
  EXPECT_EQ(tools.batteryProbes(), probes) << "no replica: the beat does nothing";
}

TEST_F(DeviceHubTest, RunsFreshCommandsAndPassesOverStaleOnes) {
  // In this order the first command is sent at minute 0 and read at 11, the second sent at 11 and
  // read at 20, which gives ages of 11 and 9. The age limit lies somewhere between the two.
  const struct {
    qint64 ageMs;
    bool runs;
  } cases[] = {{11 * minuteMs, false}, {9 * minuteMs, true}};
  for (const auto &c : cases) {
    DeviceHub hub = makeHub(hubClock);
    QStringList ran;
    recordStops(hub, ran);
    ws.api->sendDeviceCmd(thisDevice, runStop, QStringLiteral("ABC-7"));
    hubClock.set(replicaClock.nowMs() + c.ageMs);
    test::runTask(hub.drain());
    EXPECT_EQ(ran, c.runs ? QStringList{QStringLiteral("ABC-7")} : QStringList{}) << c.ageMs;
    // A stale command is passed over for good: the next case has a new hub but the same replica,
    // and reads on from this watermark.
    EXPECT_EQ(ws.watermark(), ws.lastCommandId()) << c.ageMs;
    replicaClock.set(hubClock.nowMs());
  }
}

TEST_F(DeviceHubTest, CommandsWithoutAHandlerMoveTheWatermarkAndNeverRunLater) {
  DeviceHub hub = makeHub(hubClock);
  ws.api->sendDeviceCmd(thisDevice, QStringLiteral("caffeine_on"));
  ws.api->sendDeviceCmd(thisDevice, runStop, QStringLiteral("ABC-1"));
  test::runTask(hub.drain());
  const QString passed = ws.lastCommandId();
  EXPECT_EQ(ws.watermark(), passed);

  int runs = 0;
  hub.registerCmd(runStop, [&](const DeviceCmdRow &) -> QCoro::Task<> {
    ++runs;
    co_return;
  });
  ws.api->sendDeviceCmd(otherDevice, runStop, QStringLiteral("ABC-2"));
  // A handler exists by now, but ABC-1 lies behind the watermark and ABC-2 is addressed to another
  // device, so there is nothing to run.
  test::runTask(hub.drain());
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(ws.watermark(), passed) << "a command for another device is not this one's";
}

TEST_F(DeviceHubTest, AFailingHandlerLeavesTheWatermarkSoTheCommandIsReadAgain) {
  DeviceHub hub = makeHub(hubClock);
  int calls = 0;
  hub.registerCmd(runStop, [&](const DeviceCmdRow &) -> QCoro::Task<> {
    if (++calls == 1)
      throw OstrelError(QStringLiteral("stop failed"));
    co_return;
  });
  ws.api->sendDeviceCmd(thisDevice, runStop, QStringLiteral("ABC-1"));
  EXPECT_THROW(test::runTask(hub.drain()), OstrelError);
  // The watermark moves only after the handler succeeds, so the next drain finds the command
  // again. A handler must therefore expect to see the same command twice.
  EXPECT_EQ(ws.watermark(), std::nullopt);

  test::runTask(hub.drain());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ws.watermark(), ws.lastCommandId());
}

TEST_F(DeviceHubTest, ChangesDuringADrainCauseExactlyOneMoreDrain) {
  CountingClock counting;
  DeviceHub hub = makeHub(counting);
  // Holds the first command's handler until the test lets it go.
  QTimer gate;
  gate.setSingleShot(true);
  // co_await on a QTimer waits only while the timer is active, so it has to be running before the
  // handler reaches it. The long limit keeps it from firing by itself during the checks; start(0)
  // further down releases it.
  gate.start(test::kWaitLimit);
  int calls = 0;
  hub.registerCmd(runStop, [&](const DeviceCmdRow &) -> QCoro::Task<> {
    if (++calls == 1)
      co_await gate;
  });
  test::runTask(hub.start());

  ws.api->sendDeviceCmd(thisDevice, runStop, QStringLiteral("ABC-0"));
  ASSERT_TRUE(test::waitUntil([&] { return calls == 1; }));
  for (int i = 1; i <= 5; ++i)
    ws.api->sendDeviceCmd(thisDevice, runStop, QStringLiteral("ABC-%1").arg(i));
  // Delivers the queued answers to the five changes; while the first drain is held, none of them
  // may start a handler.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(calls, 1) << "no drain beside the running one";

  gate.start(0);
  ASSERT_TRUE(test::waitUntil([&] { return ws.watermark() == ws.lastCommandId(); }));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // ABC-0 to ABC-5 make six calls from two clock reads: the held drain and one after it, however
  // many changes came in between.
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(counting.reads, 2);
}

TEST_F(DeviceHubTest, APulledPageOfManyOpsMakesOneDrain) {
  CountingClock counting;
  DeviceHub hub = makeHub(counting);
  test::runTask(hub.start());
  std::vector<Op> page;
  for (int i = 0; i < 50; ++i) {
    page.push_back(otherDevicesMember(i));
  }
  ws.replica->applyRemote(std::move(page));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // The page holds no command, yet it still wakes the hub, and its 50 changes are merged into a
  // single drain.
  EXPECT_EQ(counting.reads, 1);
}

// A page of 500 ops from the owner's other device, with commands to this device among other
// rows: one drain runs them all, in the order of their ids.
TEST_F(DeviceHubTest, APulledPageWithCommandsAmongManyOpsRunsThemInOneDrain) {
  CountingClock counting;
  DeviceHub hub = makeHub(counting);
  QStringList ran;
  recordStops(hub, ran);
  test::runTask(hub.start());
  ASSERT_EQ(counting.reads, 0) << "start drains nothing";
  std::vector<Op> page;
  QStringList sent;
  for (int i = 0; i < 500; ++i) {
    // True for 50, 150, 250, 350 and 450, so the page carries five commands among 495 member rows.
    if (i % 100 == 50) {
      DeviceCmdRow command;
      // Padded to three digits because the ids are ordered as text: 01CMD050 comes before
      // 01CMD150, while an unpadded 01CMD50 would come after 01CMD450.
      command.id = QStringLiteral("01CMD%1").arg(i, 3, 10, QLatin1Char('0'));
      command.targetDeviceId = thisDevice;
      command.kind = runStop;
      command.payload = QStringLiteral("ABC-%1").arg(i);
      command.setVersion({startMs, i}, otherDevice);
      page.push_back(OpFromRow::toOp(command, QString::fromLatin1(OpType::deviceCmd), ownerId, newUlid()));
      sent.append(command.payload);
      continue;
    }
    page.push_back(otherDevicesMember(i));
  }
  ASSERT_EQ(ws.replica->applyRemote(std::move(page)).size(), 500u);
  ASSERT_TRUE(test::waitUntil([&] { return ws.watermark() == ws.lastCommandId(); }));
  // The watermark can reach its end while a further drain is still queued; running the remaining
  // events would show it in the count.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, sent);
  EXPECT_EQ(counting.reads, 1) << "one drain for the page";
}

TEST_F(DeviceHubTest, AHeartbeatWhileTheProbeRunsStartsNoSecondProbe) {
  DeviceHub hub = makeHub(hubClock);
  ws.addMember(QStringLiteral("M-bot"), QStringLiteral("agent"), thisDevice);
  tools.setBattery(40);
  tools.setProbeTime(50ms);
  // A QCoro task runs from the moment it is called, so this beat is already waiting on its 50 ms
  // probe when the second one begins and finishes without probing.
  QCoro::Task<> first = hub.heartbeat();
  test::runTask(hub.heartbeat());
  EXPECT_EQ(tools.batteryProbes(), 1);
  test::runTask(std::move(first));
  test::runTask(hub.heartbeat());
  EXPECT_EQ(tools.batteryProbes(), 2) << "the next one probes again";
  EXPECT_EQ(ws.replica->deviceRows().at(0).battery, 40);
}

TEST_F(DeviceHubTest, StartAfterANewReplicaFollowsIt) {
  DeviceHub hub = makeHub(hubClock);
  QStringList ran;
  recordStops(hub, ran);
  test::runTask(hub.start());
  // Sign-out and sign-in in the same process.
  open(QStringLiteral("two.db"));
  // Ties the hub to the new replica. The command below is written only there and drain() is not
  // called, so it runs only if the hub answers that replica's changes.
  test::runTask(hub.start());

  ws.api->sendDeviceCmd(thisDevice, runStop, QStringLiteral("NEW-1"));
  EXPECT_TRUE(test::waitUntil([&] { return ran == QStringList{QStringLiteral("NEW-1")}; }));
}

} // namespace
} // namespace ostrel
