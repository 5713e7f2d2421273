#include "app/local/local_mode.h"
#include "app/token_storage.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "platform/preferences.h"
#include "shared/sync/sync_test_support.h"

#include "support/build_paths.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.com");
// A cold start on a loaded machine: the app, its replica, its sync and its socket.
constexpr auto kStartLimit = 20s;

// The signed-in state the app finds at start: the token (the preferences copy, read when the
// keychain is missing, as on this headless machine) and the account's first-filled replica.
void seedSignedIn(const QString &root) {
  SettingsPreferences preferences(root + QStringLiteral("/config/Unknown Organization/ostrel.conf"));
  LocalMode localMode(preferences, root + QStringLiteral("/data/ostrel"));
  runTask(localMode.openForBootstrap(kEmail));
  runTask(localMode.completeBootstrap(kEmail));
  preferences.setString(kAuthTokenKey, syncToken);
}

QString appLogOf(const QString &root) {
  QFile file(root + QStringLiteral("/data/ostrel/logs/app.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Starts the app on its own folders under `root`, talking to `fake`.
void startApp(QProcess &app, const QString &root, const FakeService &fake) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), root);
  env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
  env.insert(QStringLiteral("OSTREL_API_URL"), fake.baseUrl());
  app.setProcessEnvironment(env);
  app.start(build_paths::ostrelExecutable(), {});
  ASSERT_TRUE(app.waitForStarted());
}

void stop(QProcess &app) {
  app.terminate();
  if (!app.waitForFinished(3000))
    app.kill();
  app.waitForFinished();
}

TEST(AppEndToEnd, SignedInTheAppStartsItsSyncAndItsLiveSocketOnTheService) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  FakeService fake;
  FakeSyncStore store{fake, syncToken};
  seedSignedIn(root.path());

  QProcess app;
  startApp(app, root.path(), fake);
  EXPECT_TRUE(
      waitUntil([&] { return !fake.requestsTo(QStringLiteral("/api/sync-pull")).isEmpty(); }, kStartLimit))
      << "the sync engine runs";
  EXPECT_TRUE(waitUntil([&] { return !fake.sockets().isEmpty(); }, kStartLimit))
      << "the live socket connects";
  if (!fake.sockets().isEmpty()) {
    const QUrl url = fake.sockets().constFirst().url;
    EXPECT_EQ(url.path(), QStringLiteral("/ws"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("platform")), QStringLiteral("windows"));
  }
  EXPECT_TRUE(
      waitUntil([&] { return appLogOf(root.path()).contains(QStringLiteral("синк: старт")); }, kStartLimit))
      << appLogOf(root.path()).toStdString();
  EXPECT_EQ(app.state(), QProcess::Running);
  stop(app);
}

TEST(AppEndToEnd, SignedOutTheAppStartsNoSyncAndNoLiveSocket) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  FakeService fake;
  QProcess app;
  startApp(app, root.path(), fake);
  ASSERT_TRUE(waitUntil([&] { return appLogOf(root.path()).contains(QStringLiteral("Старт: Ostrel")); },
                        kStartLimit));
  // The steps after the start line are not awaited: give them a moment.
  QTest::qWait(400);
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/sync-pull")).isEmpty());
  EXPECT_TRUE(fake.sockets().isEmpty());
  EXPECT_EQ(app.state(), QProcess::Running);
  stop(app);
}

} // namespace
} // namespace ostrel
