/*
 * Runs LiveSocket against a FakeService and checks the address it opens, what it passes on from
 * the server, its pings and when it connects again. A connection draws its query from a
 * StoredToken and an appInfo source; the fake records each socket's URL, the texts received and
 * whether it is open. The end of the connect() task does not show that the server has greeted, so
 * tests then poll for a visible effect with waitUntil. That something does not happen is shown by
 * spin(), which runs the event loop for a fixed time.
 */
#include "shared/live_socket.h"

#include "fake_service/fake_service.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::kWaitLimit;
using test::waitUntil;

void spin(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

// Gives one fixed answer, where nullopt means there is no token. A delay holds connect() in the
// middle, so that a test can act before the token arrives.
class StoredToken final : public TokenProvider {
public:
  explicit StoredToken(std::optional<QString> token, std::chrono::milliseconds delay = 0ms)
      : m_token(std::move(token)), m_delay(delay) {}
  QCoro::Task<std::optional<QString>> getToken() override {
    if (m_delay > 0ms)
      co_await QCoro::sleepFor(m_delay);
    co_return std::optional<QString>(m_token); // a copy: QCoro 0.8 moves from a named member
  }

private:
  std::optional<QString> m_token;
  std::chrono::milliseconds m_delay;
};

// The lambda is a coroutine that reads info from its closure. QCoro starts it at the call and it
// does not suspend before co_return, so the closure need not outlive the call; a co_await ahead of
// the read would change that.
LiveSocketAppInfoSource appInfo(std::optional<LiveSocketAppInfo> info) {
  return [info]() -> QCoro::Task<std::optional<LiveSocketAppInfo>> { co_return info; };
}

const LiveSocketAppInfo kWindows{.platform = QStringLiteral("windows"), .version = QStringLiteral("1.4.2")};

// Timings short enough for a test; the reconnection steps keep their proportions.
LiveSocketTimings shortTimings() {
  // The random part runs from 15 to 45 ms where the real one takes seconds, so expected waits keep
  // their figures. staleAfter stays as it is, since its test moves a clock instead of waiting.
  return LiveSocketTimings{.pingInterval = 20ms,
                           .staleAfter = kLiveStaleAfter,
                           .reconnectSteps = {0ms, 1ms, 2ms, 4ms, 8ms, 16ms},
                           .randomReconnectMin = 15ms,
                           .randomReconnectSpan = 30ms};
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort() {
  // The system picks a free port and the destructor gives it up on return, so a connection there
  // is refused quickly, unless another process takes the port meanwhile.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

class LiveSocketTest : public ::testing::Test {
protected:
  void connectSocket(LiveSocket &socket, std::optional<QString> token = QStringLiteral("tok"),
                     std::optional<LiveSocketAppInfo> info = kWindows) {
    test::runTask(
        socket.connect(fake.baseUrl(), std::make_shared<StoredToken>(std::move(token)), appInfo(info)));
  }

  FakeService fake;
};

TEST(LiveSocketUri, ReplacesSchemePathAndQueryAndKeepsHostAndPort) {
  struct Case {
    const char *base;
    const char *expected;
  };
  // The base's own path and query are dropped, and a port is kept but not made up where there is
  // none.
  for (const Case &c : {Case{"http://example.org:8080/api/v1?x=1", "ws://example.org:8080/ws?token=t"},
                        Case{"https://example.org", "wss://example.org/ws?token=t"},
                        Case{"https://example.org:8443/", "wss://example.org:8443/ws?token=t"}}) {
    EXPECT_EQ(LiveSocket::websocketUri(c.base, "token=t").toString(QUrl::FullyEncoded), c.expected) << c.base;
  }
}

TEST_F(LiveSocketTest, OpensSlashWsWithTheTokenPlatformAndVersionEachEncoded) {
  LiveSocket socket;
  // Sent raw, + could be read as a space, & would begin a parameter and % an escape.
  const QString token = QStringLiteral("a+b&version=9 é/%");
  const LiveSocketAppInfo info{.platform = QStringLiteral("windows"),
                               .version = QStringLiteral("1.0 beta&x=1")};
  connectSocket(socket, token, info);
  ASSERT_TRUE(waitUntil([&] { return fake.sockets().size() == 1; }));

  const QUrl url = fake.sockets().at(0).url;
  EXPECT_EQ(url.path(), "/ws");
  const QUrlQuery query(url);
  const QList<QPair<QString, QString>> expected{
      {"token", token}, {"platform", "windows"}, {"version", "1.0 beta&x=1"}};
  EXPECT_EQ(query.queryItems(QUrl::FullyDecoded), expected) << "a value must not add parameters";

  const QUrl built = LiveSocket::websocketUri(fake.baseUrl(), "token=" + QUrl::toPercentEncoding(token));
  EXPECT_EQ(built.scheme(), "ws");
  // The accented letter takes two UTF-8 bytes, hence %C3%A9, and the space becomes %20 and not a
  // plus sign.
  EXPECT_EQ(built.query(QUrl::FullyEncoded), "token=a%2Bb%26version%3D9%20%C3%A9%2F%25");
}

TEST_F(LiveSocketTest, LeavesOutWhatTheAppInformationDoesNotGiveAndSendsPlainValuesUnchanged) {
  LiveSocket first;
  connectSocket(first, QStringLiteral("Abc-123_x.y~z"), std::nullopt);
  LiveSocket second;
  connectSocket(second, QStringLiteral("t"), LiveSocketAppInfo{.version = QStringLiteral("2.0.1+7")});
  ASSERT_TRUE(waitUntil([&] { return fake.sockets().size() == 2; }));

  QStringList queries;
  for (const auto &recorded : fake.sockets())
    queries.append(recorded.url.query(QUrl::FullyEncoded));
  // The two sockets may reach the server in either order; sorting puts the capital A before the t.
  queries.sort();
  EXPECT_EQ(queries, QStringList({"token=Abc-123_x.y~z", "token=t&version=2.0.1%2B7"}));
}

TEST_F(LiveSocketTest, OpensNothingAndRetriesNothingWithoutAToken) {
  int scheduled = 0;
  LiveSocket socket(
      LiveSocketOptions{.timings = shortTimings(),
                        .onReconnectScheduled = [&](int, std::chrono::milliseconds) { ++scheduled; }});
  connectSocket(socket, std::nullopt);
  // Long enough for a retry to show: the first step is 0 ms here and the longest random wait 45
  // ms.
  spin(50ms);
  EXPECT_TRUE(fake.sockets().isEmpty());
  EXPECT_EQ(scheduled, 0);
}

TEST_F(LiveSocketTest, TakesTheConnectionIdFromTheGreetingAndDeliversReadableEvents) {
  LiveSocket socket;
  QStringList connections;
  QList<LiveEvent> events;
  // Queued delivery stores a copy of the arguments as Qt meta-types and brings them through the
  // event loop, as a receiver in another thread would get them.
  QObject::connect(
      &socket, &LiveSocket::connections, &socket, [&](const QString &id) { connections.append(id); },
      Qt::QueuedConnection);
  QObject::connect(
      &socket, &LiveSocket::messages, &socket, [&](const LiveEvent &event) { events.append(event); },
      Qt::QueuedConnection);
  EXPECT_EQ(socket.connectionId(), std::nullopt);

  connectSocket(socket);
  ASSERT_TRUE(waitUntil([&] { return !connections.isEmpty(); }));
  EXPECT_EQ(connections, QStringList{"conn-1"});
  EXPECT_EQ(socket.connectionId(), QStringLiteral("conn-1"));

  // Not JSON, not an object, an event that does not read, a greeting whose id is no text.
  for (const char *unreadable :
       {"pong", "[1,2]", R"({"title":5,"data":{"type":"sync_dirty"}})",
        R"({"title":"t","data":{"type":"edit_task","task_id":7}})", R"({"connection_id":9})"})
    fake.sendText(0, unreadable);
  // Messages on one connection keep their order, so when this one arrives the five before it have
  // been handled and must have left no trace.
  fake.sendText(0, R"({"title":"sync","body":null,"data":{"type":"sync_dirty"}})");
  ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
  spin(20ms);
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events.at(0).title, "sync");
  EXPECT_EQ(events.at(0).data.type, "sync_dirty");
  EXPECT_EQ(events.at(0).stampMs, std::nullopt);
  EXPECT_EQ(socket.connectionId(), QStringLiteral("conn-1"));
  EXPECT_EQ(connections.size(), 1);
}

TEST_F(LiveSocketTest, SendsPingOnEveryInterval) {
  LiveSocket socket(LiveSocketOptions{.timings = shortTimings()});
  connectSocket(socket);
  ASSERT_TRUE(
      waitUntil([&] { return fake.sockets().size() == 1 && fake.sockets().at(0).received.size() >= 3; }));
  for (const QString &text : fake.sockets().at(0).received)
    EXPECT_EQ(text, "ping");
}

TEST(LiveSocketReconnection, WaitsTheStepsThenARandomTimeFrom15To45Seconds) {
  // The six fixed steps must draw nothing; n = 6, 7, 8 and 1000000 take one value each, in this
  // order.
  QList<double> draws{0.0, 0.5, 0.9999, 0.25};
  LiveSocket socket(LiveSocketOptions{.random = [&] { return draws.takeFirst(); }});
  // After the steps the wait is 15 s plus 30 s times the draw: 0.9999 gives 44.997 s and 0.25
  // gives 22.5 s.
  const QList<std::chrono::milliseconds> expected{0s, 1s, 2s, 4s, 8s, 16s, 15s, 30s, 44997ms, 22500ms};
  for (int n = 0; n < 9; ++n)
    EXPECT_EQ(socket.reconnectDelay(n), expected.at(n)) << n;
  EXPECT_EQ(socket.reconnectDelay(1'000'000), expected.at(9)) << "however large n grows";
}

TEST(LiveSocketReconnection, ClimbsTheStepsWhileEveryAttemptFails) {
  // Stands before the socket so that it is destroyed after it, since the callback writes here.
  QList<std::pair<int, std::chrono::milliseconds>> scheduled;
  LiveSocket socket(LiveSocketOptions{.timings = shortTimings(),
                                      .random = [] { return 0.5; },
                                      .onReconnectScheduled =
                                          [&](int n, std::chrono::milliseconds wait) {
                                            scheduled.append({n, wait});
                                          }});
  test::runTask(socket.connect(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()),
                               std::make_shared<StoredToken>(QStringLiteral("tok")), appInfo(kWindows)));
  ASSERT_TRUE(waitUntil([&] { return scheduled.size() >= 9; }));
  socket.disconnect();

  // The last three waits are 15 ms plus half of 30 ms. More attempts may be scheduled before
  // waitUntil looks again, so just the first nine are compared.
  const QList<std::pair<int, std::chrono::milliseconds>> expected{
      {0, 0ms}, {1, 1ms}, {2, 2ms}, {3, 4ms}, {4, 8ms}, {5, 16ms}, {6, 30ms}, {7, 30ms}, {8, 30ms}};
  EXPECT_EQ(scheduled.mid(0, 9), expected);
}

TEST_F(LiveSocketTest, ReconnectsAtOnceAfterLosingAWorkingConnectionWithANewId) {
  QList<std::pair<int, std::chrono::milliseconds>> scheduled;
  LiveSocket socket(LiveSocketOptions{.timings = shortTimings(),
                                      .onReconnectScheduled = [&](int n, std::chrono::milliseconds wait) {
                                        scheduled.append({n, wait});
                                      }});
  connectSocket(socket);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId() == QStringLiteral("conn-1"); }));

  fake.closeSocket(0);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId() == QStringLiteral("conn-2"); }));
  EXPECT_EQ(scheduled, (QList<std::pair<int, std::chrono::milliseconds>>{{0, 0ms}}));
  EXPECT_EQ(fake.sockets().size(), 2);
  EXPECT_EQ(fake.sockets().at(1).url, fake.sockets().at(0).url);
}

TEST_F(LiveSocketTest, ABinaryMessageAlsoShowsTheConnectionWorks) {
  QList<int> scheduled;
  LiveSocket socket(LiveSocketOptions{
      .timings = shortTimings(),
      .onReconnectScheduled = [&](int n, std::chrono::milliseconds) { scheduled.append(n); }});
  // Without a greeting nothing arrives on a connection until the test sends it.
  fake.setGreeting({});
  connectSocket(socket);
  ASSERT_TRUE(waitUntil([&] { return fake.sockets().size() == 1; }));
  fake.closeSocket(0); // nothing came over it
  ASSERT_TRUE(waitUntil([&] { return fake.sockets().size() == 2; }));
  fake.sendBinary(1, "\x01");
  fake.closeSocket(1);
  ASSERT_TRUE(waitUntil([&] { return fake.sockets().size() == 3; }));
  socket.disconnect();
  // The second 0 is the proof: the first loss moved the count on, and a binary frame that did not
  // count would give 0, 1.
  EXPECT_EQ(scheduled, (QList<int>{0, 0}));
}

TEST_F(LiveSocketTest, DisconnectClosesTheConnectionAndCancelsAPendingReconnection) {
  LiveSocketTimings timings = shortTimings();
  // One long step leaves time to disconnect while the reconnection is pending; the waits of 200
  // and 150 ms below both outlast it.
  timings.reconnectSteps = {100ms};
  int scheduled = 0;
  LiveSocket socket(LiveSocketOptions{
      .timings = timings, .onReconnectScheduled = [&](int, std::chrono::milliseconds) { ++scheduled; }});
  connectSocket(socket);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));

  fake.closeSocket(0);
  ASSERT_TRUE(waitUntil([&] { return scheduled == 1; }));
  EXPECT_EQ(socket.connectionId(), std::nullopt);
  socket.disconnect();
  spin(200ms);
  EXPECT_EQ(fake.sockets().size(), 1) << "the pending reconnection was cancelled";

  // disconnect() is not final: the same socket can be connected again, and its id comes from the
  // new greeting.
  connectSocket(socket);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId() == QStringLiteral("conn-2"); }));
  socket.disconnect();
  EXPECT_EQ(socket.connectionId(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !fake.sockets().at(1).open; }));
  spin(150ms);
  EXPECT_EQ(fake.sockets().size(), 2);
  EXPECT_EQ(scheduled, 1) << "a connection closed by disconnect() is not reopened";
}

TEST_F(LiveSocketTest, DisconnectWhileTheTokenIsReadPreventsTheConnection) {
  LiveSocket socket;
  QCoro::Task<> connecting = socket.connect(
      fake.baseUrl(), std::make_shared<StoredToken>(QStringLiteral("tok"), 30ms), appInfo(kWindows));
  // connect() has run as far as the token's 30 ms wait and is suspended, so this call finds no
  // connection to close and has to stop the one to come.
  socket.disconnect();
  test::runTask(std::move(connecting));
  spin(50ms);
  EXPECT_TRUE(fake.sockets().isEmpty());
}

TEST_F(LiveSocketTest, ConnectsOnceWhileAConnectionIsOpen) {
  LiveSocket socket;
  connectSocket(socket);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));
  connectSocket(socket);
  spin(50ms);
  EXPECT_EQ(fake.sockets().size(), 1);
}

TEST_F(LiveSocketTest, ReviveIfStaleReopensOnlyAConnectionOlderThan3000Seconds) {
  ManualClock clock(1'000'000);
  LiveSocket socket(LiveSocketOptions{.clock = &clock});
  connectSocket(socket);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));

  clock.advance(2999'000);
  socket.reviveIfStale();
  spin(50ms);
  EXPECT_EQ(fake.sockets().size(), 1);
  EXPECT_EQ(socket.connectionId(), QStringLiteral("conn-1"));

  // 2999000 + 1001 makes 3000001 ms since the connection was made, just over the limit, while the
  // first call stayed a second short of it.
  clock.advance(1'001);
  socket.reviveIfStale();
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId() == QStringLiteral("conn-2"); }));
  EXPECT_TRUE(waitUntil([&] { return !fake.sockets().at(0).open; }));
  EXPECT_EQ(fake.sockets().size(), 2);
}

} // namespace
} // namespace ostrel
