/*
 * Checks how a run of failed probes turns into an offline or a VPN verdict, with the probe and the
 * interface list replaced by functions the tests control. A table covers the VPN guess by itself,
 * the fixture then drives the watcher one tick at a time, and the last test probes real loopback
 * sockets. The one-hour default interval keeps the watcher's own loop out of tests that call
 * tick() themselves, and the loop runs only after start().
 */
#include "app/local/net_watcher.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTcpServer>

#include <chrono>
#include <deque>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

const NetInterface kTunWithGlobalIpv6{QStringLiteral("tun0"), {}, {QStringLiteral("2001:db8::7")}};
// An fe80 address is valid only on its own link, so this adapter has a VPN-like name but no
// address that routes anywhere.
const NetInterface kTapLinkLocalOnly{QStringLiteral("tap1"), {}, {QStringLiteral("fe80::1%tap1")}};
const NetInterface kEthernet{QStringLiteral("eth0"), {}, {QStringLiteral("192.168.1.20")}};

TEST(VpnLikelyActive, NeedsAVpnNameAndARoutableAddress) {
  struct Case {
    NetInterface interface;
    bool vpn;
  };
  const Case cases[] = {
      {kTunWithGlobalIpv6, true},
      {{QStringLiteral("TUN3"), {}, {QStringLiteral("10.8.0.2")}}, true},
      {{QStringLiteral("{6A1F}"), QStringLiteral("WireGuard Tunnel"), {QStringLiteral("10.7.0.2")}}, true},
      {{QStringLiteral("ppp0"), {}, {QStringLiteral("100.64.0.1")}}, true},
      {kTapLinkLocalOnly, false},
      {{QStringLiteral("wg0"), {}, {QStringLiteral("169.254.3.3"), QStringLiteral("127.0.0.1")}}, false},
      {{QStringLiteral("vpn0"), {}, {QStringLiteral("ff02::1"), QStringLiteral("not an address")}}, false},
      {kEthernet, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vpnLikelyActive({c.interface}), c.vpn) << c.interface.name.toStdString();
  EXPECT_TRUE(vpnLikelyActive({kEthernet, kTunWithGlobalIpv6}));
}

// A probe that answers from a script, one answer per probe; nullopt fails.
class NetWatcherTest : public ::testing::Test {
protected:
  // The lambdas read the fixture's members at each call, so a test can change the interfaces
  // between ticks. The watcher is built directly in the caller's variable, as a QObject can be
  // neither copied nor moved.
  NetWatcher makeWatcher(std::chrono::milliseconds interval = 1h) {
    return NetWatcher(
        [this]() -> QCoro::Task<bool> {
          ++probes;
          // An empty script answers true, so a test that only counts probes needs none.
          std::optional<bool> answer = answers.empty() ? std::optional<bool>(true) : answers.front();
          if (!answers.empty())
            answers.pop_front();
          // Thrown and not returned, so that the watcher has to count an exception as a failure
          // just like false.
          if (!answer)
            throw std::runtime_error("connection refused");
          co_return *answer;
        },
        [this]() -> QCoro::Task<QList<NetInterface>> { co_return QList<NetInterface>(interfaces); },
        interval);
  }

  std::deque<std::optional<bool>> answers;
  QList<NetInterface> interfaces{kEthernet};
  int probes = 0;
};

TEST_F(NetWatcherTest, TwoFailuresInARowDecideAndEveryLaterOneReEvaluates) {
  NetWatcher watcher = makeWatcher();
  QSignalSpy changes(&watcher, &NetWatcher::stateChanged);
  // Traced by tick: true and the first false keep ok, the nullopt is the second failure in a row
  // and gives offline, two more failures look at the interfaces again, true returns to ok, and the
  // last false is a first failure once more. Seven ticks make three state changes.
  answers = {true, false, std::nullopt, false, false, true, false};

  runTask(watcher.tick());
  runTask(watcher.tick());
  EXPECT_EQ(watcher.state(), NetWatchState::ok) << "one failure keeps ok";
  runTask(watcher.tick());
  EXPECT_EQ(watcher.state(), NetWatchState::offline);

  interfaces = {kEthernet, kTapLinkLocalOnly};
  runTask(watcher.tick());
  EXPECT_EQ(watcher.state(), NetWatchState::offline) << "a link-local tap is no VPN";
  interfaces << kTunWithGlobalIpv6;
  runTask(watcher.tick());
  EXPECT_EQ(watcher.state(), NetWatchState::vpnBlocking) << "the third failure looks again";

  runTask(watcher.tick());
  EXPECT_EQ(watcher.state(), NetWatchState::ok);
  runTask(watcher.tick());
  EXPECT_EQ(watcher.state(), NetWatchState::ok) << "the count starts again after a success";
  ASSERT_EQ(changes.size(), 3);
  EXPECT_EQ(changes[0][0].value<NetWatchState>(), NetWatchState::offline);
  EXPECT_EQ(changes[1][0].value<NetWatchState>(), NetWatchState::vpnBlocking);
  EXPECT_EQ(changes[2][0].value<NetWatchState>(), NetWatchState::ok);
}

TEST_F(NetWatcherTest, AFailingListerCountsAsNoVpn) {
  // The lister contains no co_return, so it is a plain function that throws at the call itself,
  // before there is a task to await.
  NetWatcher watcher([]() -> QCoro::Task<bool> { co_return false; },
                     []() -> QCoro::Task<QList<NetInterface>> { throw std::runtime_error("no interfaces"); },
                     1h);
  runTask(watcher.tick());
  runTask(watcher.tick());
  EXPECT_EQ(watcher.state(), NetWatchState::offline);
}

TEST_F(NetWatcherTest, PokesQueueBehindTheLoopOnlyOnceItRuns) {
  // Short enough for the loop's later ticks to arrive during the test, and long enough to count
  // the first three probes before them.
  NetWatcher watcher = makeWatcher(20ms);
  watcher.poke();
  runTask(QCoro::sleepFor(5ms));
  EXPECT_EQ(probes, 0) << "poke before start does nothing";

  // Two starts may give only one loop, as a second loop would add a first tick of its own.
  watcher.start();
  watcher.start();
  watcher.poke();
  watcher.poke();
  ASSERT_TRUE(waitUntil([&] { return probes >= 3; }));
  EXPECT_EQ(probes, 3) << "the loop's first tick and two pokes, one after another";
  ASSERT_TRUE(waitUntil([&] { return probes >= 5; })) << "the loop goes on every interval";
}

TEST(ProbeService, ConnectsToTheUrlsPortAndFailsOnARefusedOne) {
  QTcpServer server;
  // Without a port argument listen() takes a free port from the system, so no port number is tied
  // to the test.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const quint16 open = server.serverPort();
  EXPECT_TRUE(runTask(probeService(QStringLiteral("http://127.0.0.1:%1").arg(open))));

  // Listening and closing again yields a port number on which nothing listens any more, so a
  // connection to it is refused.
  QTcpServer closing;
  ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
  const quint16 refused = closing.serverPort();
  closing.close();
  EXPECT_FALSE(runTask(probeService(QStringLiteral("https://127.0.0.1:%1").arg(refused))));
  EXPECT_FALSE(runTask(probeService(QString())));
}

} // namespace
} // namespace ostrel
