/*
 * Checks when connectLiveSocketWith opens a websocket and what it puts into the address. The
 * fixture joins a LiveSocket to a local fake service and hands over a fixed token, or none,
 * through the provider. The connection comes up asynchronously, so the tests wait for the
 * connection id, or for a short time in which nothing may arrive.
 */
#include "app/live/connect_live_socket.h"

#include "fake_service/fake_service.h"
#include "shared/sync/sync_test_support.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrlQuery>

namespace ostrel {
namespace {

using namespace ostrel::test;

class ConnectLiveSocketTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.0+638"));
  }
  // The version belongs to the whole process, so it is put back for the tests that follow.
  void TearDown() override { QCoreApplication::setApplicationVersion(m_version); }

  void connect(std::optional<QString> token) {
    runTask(connectLiveSocketWith(socket, service.baseUrl(), std::make_shared<FixedTokenProvider>(token),
                                  preferences));
  }

  FakeService service;
  MemoryPreferences preferences;
  LiveSocket socket;

private:
  QString m_version;
};

TEST_F(ConnectLiveSocketTest, NothingIsOpenedWithoutAStoredToken) {
  connect(std::nullopt);
  // Absence can only be shown by letting time pass, so a passing run waits the full 100 ms.
  EXPECT_FALSE(waitUntil([&] { return !service.sockets().isEmpty(); }, std::chrono::milliseconds(100)));
  EXPECT_FALSE(socket.connectionId());
}

TEST_F(ConnectLiveSocketTest, WithATokenTheSocketConnectsOnceWithThisAppsPlatformAndVersion) {
  connect(syncToken);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));
  ASSERT_EQ(service.sockets().size(), 1);
  const QUrl url = service.sockets().first().url;
  EXPECT_EQ(url.path(), QStringLiteral("/ws"));
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItemValue(QStringLiteral("token")), syncToken);
  EXPECT_EQ(query.queryItemValue(QStringLiteral("platform")), QStringLiteral("windows"));
  // By default queryItemValue() leaves an escaped plus as %2B; FullyDecoded gives the sign back
  // for the comparison.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded), QStringLiteral("3.0.0+638"));
  EXPECT_EQ(socket.connectionId(), service.sockets().first().connectionId);

  connect(syncToken);
  EXPECT_FALSE(waitUntil([&] { return service.sockets().size() > 1; }, std::chrono::milliseconds(100)))
      << "a second call while connected opens nothing";
}

} // namespace
} // namespace ostrel
