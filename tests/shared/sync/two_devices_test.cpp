/*
 * Runs two devices, each with its own replica, socket and engine, against one fake service and
 * checks that their replicas end up equal. An operation appended to one replica is pushed over
 * HTTP, numbered by the service's store and announced as dirty to the other device, whose engine
 * then pulls it. The tests script replies for the push and pull routes to stage outages and bad
 * pages. Work goes on in the event loop, so a test waits for a condition before it reads a row
 * that sync is to change.
 */
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "shared/live_socket.h"
#include "shared/replica/replica_fixture.h"
#include "shared/sync/sync_engine.h"
#include "shared/sync/sync_transport.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "sync_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

// Back-offs of a few milliseconds: an outage of the fake ends in a handful of retries.
const SyncEngineTiming kShortTiming{.backoffSecond = 1ms, .deepLinkLimit = 200ms, .deepLinkPoll = 2ms};

// One device as the sync service wires it: a replica, a live socket whose "sync_dirty" events and
// (re)connections poke the engine, and an engine over HTTP that sends the socket's connection id.
class Device {
public:
  // The engine is bootstrapped before the socket connects, so the first poke from a connection
  // reaches an engine that is ready for it.
  Device(const QString &path, const QString &deviceId, const Clock &clock, FakeService &service,
         std::shared_ptr<TokenProvider> tokens)
      : replica(Replica::open(path, deviceId, clock)) {
    // The id is read through a callback because the socket connects only further down and can have
    // another id after a reconnection. The service needs the current one to leave the pushing
    // device out of its own notice.
    auto transport = std::make_unique<HttpSyncTransport>(service.baseUrl(), *tokens,
                                                         [this] { return socket.connectionId(); });
    engine = std::make_unique<SyncEngine>(*replica, std::move(transport), clock, kShortTiming);
    // The engine is the context object, so Qt drops both connections when it is destroyed and
    // neither lambda can poke an engine that is gone.
    QObject::connect(&socket, &LiveSocket::messages, engine.get(), [this](const LiveEvent &event) {
      if (event.data.type == QLatin1String("sync_dirty")) {
        ++dirtyWakes;
        engine->poke();
      }
    });
    // A dirty event sent while the socket was away is not seen here, so each new connection pokes
    // the engine to catch up.
    QObject::connect(&socket, &LiveSocket::connections, engine.get(),
                     [this](const QString &) { engine->poke(); });
    runTask(engine->bootstrap());
    // The inner lambda is a coroutine called on the spot. It captures nothing, so its task does
    // not depend on the closure, which dies at the end of the expression.
    runTask(socket.connect(service.baseUrl(), std::move(tokens), [] {
      return []() -> QCoro::Task<std::optional<LiveSocketAppInfo>> { co_return std::nullopt; }();
    }));
  }

  // Covers this device's own work only: it can be true while a change from the other device is
  // still unheard of. Tests that expect a foreign row must wait for that row as well.
  bool settled() const { return engine->state().phase == SyncPhase::idle && engine->state().pendingOps == 0; }
  // A missing task gives nullopt, and two missing tasks compare equal, so check that the rows
  // exist before comparing devices.
  std::optional<Json> taskJson(const QString &id) const {
    const std::optional<TaskRow> task = replica->task(id);
    return task ? std::optional<Json>(task->toJson()) : std::nullopt;
  }

  // Members are destroyed in reverse order: the engine, which works on the replica and asks for
  // the socket's id, has to go before both.
  std::unique_ptr<Replica> replica;
  LiveSocket socket;
  std::unique_ptr<SyncEngine> engine;
  int dirtyWakes = 0;
};

class TwoDevicesTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    a = std::make_unique<Device>(dir.filePath("a.db"), localDevice, clock, service, tokens);
    b = std::make_unique<Device>(dir.filePath("b.db"), otherDevice, clock, service, tokens);
    // Without a connection id a device could miss the dirty event or be told of its own push, so
    // no test starts before both have one.
    ASSERT_TRUE(waitUntil([&] { return a->socket.connectionId() && b->socket.connectionId(); }));
    ASSERT_TRUE(waitUntil([&] { return a->settled() && b->settled(); }));
  }
  void TearDown() override {
    b.reset();
    a.reset();
  }

  // A new task of the project, as the data API would append it on that device.
  static void createTask(Device &device, const QString &id, const QString &title, qint64 ms) {
    device.replica->appendOp(taskOp(newUlid(), id, {ms, 0, device.replica->deviceId()}, title));
  }
  // The task must already be in this device's replica, as value() throws on an empty optional.
  static void editTitle(Device &device, const QString &id, const QString &title, qint64 ms) {
    TaskRow task = device.replica->task(id).value();
    // Taken before setVersion overwrites it: the operation carries the version the edit was based
    // on next to the new one.
    const HlcVersion base = task.version();
    task.title = title;
    task.setVersion({ms, 0}, device.replica->deviceId());
    device.replica->appendOp(
        OpFromRow::toOp(task, QLatin1String(OpType::upsertTask), actor, newUlid(), base));
  }
  // Only the two sync routes fail; the live sockets are left connected.
  void setServiceDown(bool down) {
    for (const auto &[method, path] : {std::pair<QByteArray, QString>{"GET", "/api/sync-pull"},
                                       std::pair<QByteArray, QString>{"POST", "/api/sync-push"}}) {
      if (down)
        service.script(method, path, {.status = 503, .body = "{}"});
      else
        service.unscript(method, path);
    }
  }

  // The store is built on the service, and the devices use both, so they are declared last and
  // destroyed first.
  FakeService service;
  FakeSyncStore store{service, syncToken};
  std::shared_ptr<TokenProvider> tokens = std::make_shared<FixedTokenProvider>();
  std::unique_ptr<Device> a;
  std::unique_ptr<Device> b;
};

TEST_F(TwoDevicesTest, ATaskCreatedOnAReachesBWokenBySyncDirtyWithTheServiceNumber) {
  createTask(*a, "T-1", "Первая", startMs + 1);

  ASSERT_TRUE(waitUntil([&] { return b->replica->task("T-1").has_value(); }));
  EXPECT_GE(b->dirtyWakes, 1);
  EXPECT_EQ(a->dirtyWakes, 0) << "the pushing device is not told of its own change";
  EXPECT_EQ(store.taskNumber("T-1"), 1);
  // B can have the task before A has learned its number, which the service assigns, so A's row is
  // waited for separately.
  ASSERT_TRUE(waitUntil([&] { return a->replica->task("T-1")->projectOrder.has_value(); }));
  EXPECT_EQ(a->replica->task("T-1")->projectOrder, 1);
  EXPECT_EQ(b->replica->task("T-1")->projectOrder, 1);
  EXPECT_EQ(b->replica->task("T-1")->title, "Первая");
}

TEST_F(TwoDevicesTest, EditsMadeOnBothWhileTheServiceIsDownConvergeAfterItReturns) {
  createTask(*a, "T-1", "Первая", startMs + 1);
  ASSERT_TRUE(waitUntil([&] { return b->replica->task("T-1").has_value() && a->settled(); }));

  // Back-offs of a millisecond pass quickly: each device's first one is latched.
  std::optional<SyncState> aDown;
  std::optional<SyncState> bDown;
  a->engine->subscribeStates(a->engine.get(), [&](const SyncState &state) {
    if (state.phase == SyncPhase::backingOff && !aDown)
      aDown = state;
  });
  b->engine->subscribeStates(b->engine.get(), [&](const SyncState &state) {
    if (state.phase == SyncPhase::backingOff && !bDown)
      bDown = state;
  });
  // The outage starts before the edits, so none of the four operations below can get through
  // early.
  setServiceDown(true);
  editTitle(*a, "T-1", "Первая, исправлена", startMs + 10);
  createTask(*a, "T-2", "С устройства A", startMs + 11);
  createTask(*b, "T-3", "С устройства B", startMs + 12);
  b->replica->appendOp(opOf(commentRow("C-1", "T-1", "Комментарий B", {startMs + 13, 0, otherDevice}),
                            OpType::upsertComment, newUlid()));
  ASSERT_TRUE(waitUntil([&] { return aDown && bDown; }));
  EXPECT_EQ(aDown->error, "unknown error");
  // A holds the title edit and T-2, B holds T-3 and the comment: two operations each.
  EXPECT_EQ(aDown->pendingOps, 2);
  EXPECT_EQ(bDown->pendingOps, 2);

  setServiceDown(false);
  // Being settled is not enough, since a device may be idle before it hears of the other's push;
  // the foreign rows are therefore part of the condition.
  ASSERT_TRUE(waitUntil([&] {
    return a->settled() && b->settled() && a->replica->task("T-3") && b->replica->task("T-2") &&
           b->replica->comment("C-1") && a->replica->comment("C-1") &&
           b->replica->task("T-1")->title == QStringLiteral("Первая, исправлена");
  }));
  // One more round for the pages pushed last to reach the other device.
  ASSERT_TRUE(waitUntil(
      [&] { return a->taskJson("T-2") == b->taskJson("T-2") && a->taskJson("T-3") == b->taskJson("T-3"); }));

  for (const QString id : {"T-1", "T-2", "T-3"})
    EXPECT_EQ(a->taskJson(id), b->taskJson(id)) << id.toStdString();
  EXPECT_EQ(a->replica->comment("C-1")->toJson(), b->replica->comment("C-1")->toJson());
  EXPECT_EQ(a->replica->task("T-1")->projectOrder, 1);
  // Which device pushes first after the outage is open, so T-2 and T-3 may take 2 and 3 either way
  // round; T-1 already has 1.
  const qint64 second = store.taskNumber("T-2");
  const qint64 third = store.taskNumber("T-3");
  EXPECT_EQ(QSet<qint64>({second, third}), QSet<qint64>({2, 3}));
  EXPECT_EQ(a->replica->task("T-2")->projectOrder, second);
  EXPECT_EQ(b->replica->task("T-3")->projectOrder, third);
  // T-1 created and edited, T-2, T-3 and the comment make 5; a retry stored twice would raise the
  // count.
  EXPECT_EQ(store.size(), 5) << "each operation is stored once";
}

TEST_F(TwoDevicesTest, APushThatFailsBelowHttpStillLetsThePullBringTheOtherChange) {
  // The connection closes without any HTTP status, and the script stays in place to the end, so
  // T-1 never leaves A.
  service.script("POST", "/api/sync-push", {.closeConnection = true});
  createTask(*a, "T-1", "Не уходит", startMs + 1);
  // The other device's change is put straight into the store, and the poke below makes A sync
  // without relying on a dirty event.
  store.seed(taskOp(newUlid(), "T-2", {startMs + 2, 0, otherDevice}, "С другого устройства").toLogJson());
  a->engine->poke();
  EXPECT_TRUE(waitUntil([&] { return a->replica->task("T-2").has_value(); }));
  EXPECT_FALSE(a->settled()) << "its own task still waits for the push";
}

TEST_F(TwoDevicesTest, APageNestedTooDeepIsRefusedAndThePullGoesOnOnceTheServiceMendsIt) {
  std::string page = Json{
      {"ops", Json::array({taskOp(newUlid(), "T-9", {startMs + 1, 0, otherDevice}, "Глубокая").toLogJson()})},
      {"watermark", 1},
      {"has_more",
       false}}.dump();
  // Valid JSON, 20,000 arrays deep. It is spliced in as text, so no nested value has to be built
  // or dumped here.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  // The searched text is 11 characters long, so the insertion lands just after the payload's
  // opening brace; the trailing comma joins it to the fields already there.
  page.replace(page.find(R"("payload":{)") + 11, 0, R"("later":)" + deep + ",");
  std::optional<SyncState> refused;
  b->engine->subscribeStates(b->engine.get(), [&](const SyncState &state) {
    if (state.phase == SyncPhase::backingOff && !refused)
      refused = state;
  });
  service.script("GET", "/api/sync-pull", {.body = QByteArray::fromStdString(page)});
  b->engine->poke();
  ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }));
  EXPECT_EQ(refused->error, "Сервер недоступен, попробуйте позже");

  service.unscript("GET", "/api/sync-pull");
  // The refused page claimed watermark 1. Had B kept that, it could pass over real operations, so
  // a fresh task must still arrive.
  createTask(*a, "T-1", "После исправления", startMs + 2);
  EXPECT_TRUE(waitUntil([&] { return b->replica->task("T-1").has_value() && b->settled(); }));
  // T-9 existed only in the refused page, so its absence shows that nothing of that page was
  // applied.
  EXPECT_FALSE(b->replica->task("T-9").has_value());
}

} // namespace
} // namespace ostrel
