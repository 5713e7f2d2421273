// The app's executable on folders of its own, talking to the fake service: what it starts when
// signed in or not, its exit when the window is closed, and the move of earlier builds' folders.
// Its exit is also seen on a desktop as a signed-in user has it: the dev service answering and
// the token in the Secret Service.

#include "app/local/local_mode.h"
#include "app/local/theme_store.h"
#include "app/page/intro/intro_holder.h"
#include "app/start/app_lifecycle.h"
#include "app/token_storage.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "platform/preferences.h"
#include "shared/replica/meta_keys.h"
#include "shared/sync/sync_test_support.h"

#include "agent/runner/fake_runner.h"
#include "app_process.h"
#include "desktop_session.h"
#include "support/build_paths.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.com");
// A cold start on a loaded machine: the app, its replica, its sync and its socket.
constexpr auto kStartLimit = 20s;

// The app's settings and local mode on its folders, as the app finds them at start.
struct AppState {
  AppState(const QString &settingsFile, const QString &dataDir)
      : preferences(settingsFile), localMode(preferences, dataDir) {}
  // Opens the signed-in account's replica, as the app's start does.
  void init() { runTask(localMode.init()); }

  SettingsPreferences preferences;
  LocalMode localMode;
};

// The signed-in state the app finds at start: the token (the preferences copy, read when the
// keychain is missing, as on this headless machine) and the account's first-filled replica.
void seedSignedIn(const QString &settingsFile, const QString &dataDir) {
  AppState state(settingsFile, dataDir);
  runTask(state.localMode.openForBootstrap(kEmail));
  runTask(state.localMode.completeBootstrap(kEmail));
  state.preferences.setString(kAuthTokenKey, syncToken);
}

QString textOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString appLogOf(const QString &root) {
  return textOf(appDataDir(root) + QStringLiteral("/logs/app.log"));
}

// The app's environment under `root`, talking to `fake`.
QProcessEnvironment environmentFor(const QString &root, const FakeService &fake) {
  QProcessEnvironment env = appEnvironment(root);
  env.insert(QStringLiteral("OSTREL_API_URL"), fake.baseUrl());
  return env;
}

// Each test's own folders and the fake service, which answers the account's sync.
class AppEndToEnd : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(root.isValid()); }

  QTemporaryDir root;
  FakeService fake;
  FakeSyncStore store{fake, syncToken};
};

// The signed-in account with one bot on this machine over the fake coding assistant; answers
// the bot's log file.
QString seedSignedInWithABot(const QTemporaryDir &root) {
  seedSignedIn(appSettingsFile(root.path()), appDataDir(root.path()));
  const QString botLog = root.filePath(QStringLiteral(".ostrel/agents/helper/agent.log"));
  {
    AppState state(appSettingsFile(root.path()), appDataDir(root.path()));
    state.init();
    if (!state.localMode.api()) {
      ADD_FAILURE() << "no replica to create the bot in";
      return botLog;
    }
    const CreatedAgent bot = runTask(state.localMode.api()->createAgent(QStringLiteral("Помощник")));
    const Json config = {{"server", "local"},
                         {"runner", "claude"},
                         {"runnerPath", FakeRunner::executable("claude").toStdString()},
                         {"memberId", bot.agent.id.toStdString()},
                         {"name", "Помощник"},
                         {"workdir", root.path().toStdString()}};
    QDir().mkpath(QFileInfo(botLog).path());
    QFile file(QFileInfo(botLog).path() + QStringLiteral("/config.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromStdString(config.dump(2)));
  }
  return botLog;
}

TEST_F(AppEndToEnd, SignedInTheAppStartsItsSyncAndItsLiveSocketOnTheService) {
  seedSignedIn(appSettingsFile(root.path()), appDataDir(root.path()));

  QProcess app;
  startApp(app, environmentFor(root.path(), fake));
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
  stopApp(app);
}

TEST_F(AppEndToEnd, SignedOutTheAppStartsNoSyncAndNoLiveSocket) {
  QProcess app;
  startApp(app, environmentFor(root.path(), fake));
  ASSERT_TRUE(waitUntil([&] { return appLogOf(root.path()).contains(QStringLiteral("Старт: Ostrel")); },
                        kStartLimit));
  // The steps after the start line are not awaited: give them a moment.
  QTest::qWait(400);
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/sync-pull")).isEmpty());
  EXPECT_TRUE(fake.sockets().isEmpty());
  EXPECT_EQ(app.state(), QProcess::Running);
  stopApp(app);
}

TEST_F(AppEndToEnd, ClosingTheWindowStopsTheBotsAndEndsTheApp) {
  const QString botLog = seedSignedInWithABot(root);
  QProcessEnvironment env = environmentFor(root.path(), fake);
  const QString gate = root.filePath(QStringLiteral("close-now"));
  env.insert(QStringLiteral("OSTREL_CLOSE_GATE"), gate);
  // The app ends with requests still in flight, whose waiting frames go with the process: a
  // sanitizer build's leak scan at exit would report those and take seconds of its own.
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
  QProcess app;
  startApp(app, env, build_paths::windowCloseProbeExecutable());
  ASSERT_TRUE(
      waitUntil([&] { return textOf(botLog).contains(QStringLiteral("▲ Поднимаю бота")); }, kStartLimit))
      << textOf(botLog).toStdString() << appLogOf(root.path()).toStdString();
  QFile(gate).open(QIODevice::WriteOnly);

  const QString stopLine = QStringLiteral("⏹ ") + kExitStopReason;
  ASSERT_TRUE(waitUntil([&] { return textOf(botLog).contains(stopLine); }, kStartLimit))
      << "the close stops the bots: " << textOf(botLog).toStdString();
  QElapsedTimer sinceStop;
  sinceStop.start();
  ASSERT_TRUE(app.waitForFinished(10'000)) << "the app ends after its bots";
  EXPECT_LT(sinceStop.elapsed(), 1000);
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
}

TEST_F(AppEndToEnd, ARestartStopsTheBotsEndsWithZeroAndANewCopyTakesTheFolder) {
  const QString botLog = seedSignedInWithABot(root);
  QProcessEnvironment env = environmentFor(root.path(), fake);
  const QString gate = root.filePath(QStringLiteral("restart-now"));
  env.insert(QStringLiteral("OSTREL_RESTART_GATE"), gate);
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
  QProcess app;
  startApp(app, env, build_paths::restartProbeExecutable());
  const QString startLine = QStringLiteral("▲ Поднимаю бота");
  ASSERT_TRUE(waitUntil([&] { return textOf(botLog).contains(startLine); }, kStartLimit))
      << textOf(botLog).toStdString() << appLogOf(root.path()).toStdString();
  QFile(gate).open(QIODevice::WriteOnly);

  ASSERT_TRUE(app.waitForFinished(20'000)) << "the old copy ends";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
  const QString stopLine = QStringLiteral("⏹ ") + kExitStopReason;
  EXPECT_TRUE(textOf(botLog).contains(stopLine))
      << "its bots stopped first: " << textOf(botLog).toStdString();

  // The new copy is no child of this test: it is ended here whatever the test finds.
  struct EndsTheNewCopy {
    qint64 pid = 0;
    ~EndsTheNewCopy() {
      if (pid <= 0)
        return;
      ::kill(static_cast<pid_t>(pid), SIGTERM);
      EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, kStartLimit));
    }
  } newCopy;
  EXPECT_TRUE(waitUntil(
      [&] {
        const qint64 holder = lockHolderOf(root.path());
        if (holder != 0 && holder != app.processId() && ::kill(static_cast<pid_t>(holder), 0) == 0)
          newCopy.pid = holder;
        return newCopy.pid != 0;
      },
      kStartLimit))
      << "a new copy holds the data folder";
  EXPECT_TRUE(waitUntil([&] { return textOf(botLog).count(startLine) == 2; }, kStartLimit))
      << "the new copy runs the bot again: " << textOf(botLog).toStdString()
      << appLogOf(root.path()).toStdString();
}

TEST_F(AppEndToEnd, TheFirstStartMovesTheFoldersOfEarlierBuildsAndKeepsTheirState) {
  seedSignedIn(legacySettingsFile(root.path()), legacyDataDir(root.path()));
  QString deviceId;
  QString ownerId;
  {
    AppState state(legacySettingsFile(root.path()), legacyDataDir(root.path()));
    state.preferences.setString(kThemeModeKey, QStringLiteral("dark"));
    state.preferences.setBool(kIntroShownKey, true);
    state.init();
    ASSERT_NE(state.localMode.replica(), nullptr);
    deviceId = state.localMode.deviceId();
    ownerId = state.localMode.replica()->getMeta(MetaKey::ownerMemberId).value_or(QString());
  }
  ASSERT_FALSE(ownerId.isEmpty());

  QProcess app;
  startApp(app, environmentFor(root.path(), fake));
  ASSERT_TRUE(
      waitUntil([&] { return appLogOf(root.path()).contains(QStringLiteral("синк: старт")); }, kStartLimit))
      << "the moved replica is open: " << appLogOf(root.path()).toStdString();
  stopApp(app);

  EXPECT_FALSE(QFileInfo::exists(legacySettingsFile(root.path())));
  EXPECT_FALSE(QFileInfo::exists(legacyDataDir(root.path())));
  AppState moved(appSettingsFile(root.path()), appDataDir(root.path()));
  EXPECT_EQ(moved.preferences.getString(kDeviceIdKey), deviceId);
  EXPECT_EQ(moved.preferences.getString(kThemeModeKey), QStringLiteral("dark"));
  EXPECT_EQ(moved.preferences.getBool(kIntroShownKey), true);
  moved.init();
  ASSERT_NE(moved.localMode.replica(), nullptr);
  EXPECT_EQ(moved.localMode.replica()->getMeta(MetaKey::ownerMemberId), ownerId);
}

// The signed-in app on a desktop session of its own, against the dev service program, which
// knows the account by the seeded token.
class AppOnADesktop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    if (const std::optional<QString> &failure = session.failure())
      GTEST_SKIP() << "no desktop session for the app: " << failure->toStdString();
    const QString folder = root.filePath(QStringLiteral("service"));
    QDir().mkpath(folder);
    QSaveFile accounts(folder + QStringLiteral("/accounts.json"));
    accounts.open(QIODevice::WriteOnly);
    accounts.write(QByteArray::fromStdString(
        Json::array({{{"email", kEmail.toStdString()}, {"token", syncToken.toStdString()}}}).dump()));
    ASSERT_TRUE(accounts.commit());
    service.start(build_paths::devServiceExecutable(), {folder});
    ASSERT_TRUE(waitUntil([&] { return service.canReadLine() || service.state() == QProcess::NotRunning; },
                          kStartLimit));
    const QString line = QString::fromUtf8(service.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QStringLiteral("listening on "))) << line.toStdString();
    serviceUrl = line.mid(int(qstrlen("listening on ")));
  }
  void TearDown() override {
    if (app.state() != QProcess::NotRunning)
      stopApp(app);
    stopApp(service);
  }

  // Starts the app signed in, and waits until its sync runs with the token moved from the
  // preferences' copy into the Secret Service, and its window shows.
  void startSignedIn() {
    QProcessEnvironment env = appEnvironment(root.path());
    session.enter(env);
    env.insert(QStringLiteral("OSTREL_API_URL"), serviceUrl);
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    startApp(app, env);
    const auto tokenInTheKeyring = [&] {
      return !SettingsPreferences(appSettingsFile(root.path())).getString(kAuthTokenKey);
    };
    ASSERT_TRUE(waitUntil(
        [&] {
          return appLogOf(root.path()).contains(QStringLiteral("синк: старт")) && tokenInTheKeyring() &&
                 !session.windows().shownBy(app.processId()).empty();
        },
        kStartLimit))
        << "signed in with the token in the keyring: " << tokenInTheKeyring() << "\n"
        << appLogOf(root.path()).toStdString() << app.readAllStandardError().toStdString();
  }

  // The time from now until the app has ended, which must be soon.
  qint64 msUntilTheAppEnds() {
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(app.waitForFinished(30'000)) << "the app ends";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
    return since.elapsed();
  }

  QTemporaryDir root;
  DesktopSession session{root.path(), kStartLimit};
  QProcess service;
  QString serviceUrl;
  QProcess app;
};

TEST_F(AppOnADesktop, ClosingTheWindowWithNoBotEndsTheAppAtOnce) {
  seedSignedIn(appSettingsFile(root.path()), appDataDir(root.path()));
  startSignedIn();
  ASSERT_TRUE(session.windows().close(app.processId()));
  EXPECT_LT(msUntilTheAppEnds(), 1000);
}

TEST_F(AppOnADesktop, ClosingTheWindowEndsTheAppAtOnceAfterItsBotsStopped) {
  const QString botLog = seedSignedInWithABot(root);
  startSignedIn();
  ASSERT_TRUE(
      waitUntil([&] { return textOf(botLog).contains(QStringLiteral("▲ Поднимаю бота")); }, kStartLimit))
      << textOf(botLog).toStdString() << appLogOf(root.path()).toStdString();
  ASSERT_TRUE(session.windows().close(app.processId()));
  const QString stopLine = QStringLiteral("⏹ ") + kExitStopReason;
  ASSERT_TRUE(waitUntil([&] { return textOf(botLog).contains(stopLine); }, kStartLimit))
      << "the close stops the bots: " << textOf(botLog).toStdString();
  EXPECT_LT(msUntilTheAppEnds(), 1000);
}

} // namespace
} // namespace ostrel
