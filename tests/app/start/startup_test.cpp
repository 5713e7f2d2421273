/*
 * Runs start-up, the lifecycle signals and the exit on a window close against recorders, and
 * compares what was recorded with the expected order. Gate holds back the asynchronous steps until
 * a test opens it, which shows which steps start-up awaits and which it leaves running. The same
 * Gate holds the bots' stop in the exit tests, so that a close can be examined while the stop is
 * pending.
 */
#include "app/start/app_lifecycle.h"
#include "app/start/startup.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QWindow>

#include <stdexcept>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Lets the recorded background steps end when the test says so: its timer's one shot
// wakes every waiter.
class Gate {
public:
  // Running from the start, so that waiting on it waits.
  Gate() {
    m_shot.setSingleShot(true);
    m_shot.start(std::chrono::hours(1));
  }
  void open() {
    m_open = true;
    // Restarting the timer at zero wakes those already waiting at a later turn of the event loop;
    // the flag set before it lets later callers of wait() pass without suspending.
    m_shot.start(0);
  }
  QCoro::Task<> wait() {
    if (!m_open)
      co_await m_shot;
  }

private:
  QTimer m_shot;
  bool m_open = false;
};

// Records every step, and the lines, in the order they happen.
class RecordingServices final : public StartupServices {
public:
  ~RecordingServices() override { gate.open(); }

  void appLog(const QString &line) override { steps << QStringLiteral("log ") + line; }
  void console(const QString &line) override { steps << QStringLiteral("console ") + line; }
  QCoro::Task<> initAppLog() override { co_await record(QStringLiteral("initAppLog")); }
  QCoro::Task<QString> installedAppVersion() override {
    steps << QStringLiteral("installedAppVersion");
    // The call is recorded at once but the version arrives only after the gate opens, so a
    // start-up that awaited it here would get no further.
    co_await gate.wait();
    co_return QStringLiteral("0.1.0+1");
  }
  void setupCrashReporting() override { steps << QStringLiteral("setupCrashReporting"); }
  // Its backup copies on a worker: it ends at a later turn of the event loop.
  QCoro::Task<> initLocalMode() override {
    steps << QStringLiteral("initLocalMode");
    QTimer copied;
    copied.setSingleShot(true);
    copied.start(0);
    co_await copied;
    // The second entry shows where the local mode really ended, so a test can tell which steps ran
    // during the copy and which waited for it.
    steps << QStringLiteral("initLocalMode done");
  }
  QCoro::Task<> loadTheme() override { co_await record(QStringLiteral("loadTheme")); }
  QCoro::Task<> loadRemoteConfig() override {
    co_await record(QStringLiteral("loadRemoteConfig"));
    // Thrown after the step is recorded, so the list shows both that the load was tried and what
    // start-up did next.
    if (failConfigLoad)
      throw std::runtime_error("config unreadable");
  }
  QCoro::Task<bool> forceUpdateRequired() override {
    co_await record(QStringLiteral("forceUpdateRequired"));
    co_return gated;
  }
  void showForceUpdateApp(const QString &version) override {
    steps << QStringLiteral("showForceUpdateApp ") + version;
  }
  QCoro::Task<> startSync() override { co_await background(QStringLiteral("startSync")); }
  QCoro::Task<> startBadges() override { co_await background(QStringLiteral("startBadges")); }
  QCoro::Task<> clearNotifications() override {
    co_await background(QStringLiteral("clearNotifications"));
    // Fails only after the gate has opened, when start-up itself is already over.
    throw std::runtime_error("not implemented");
  }
  QCoro::Task<> startNetWatcher() override { co_await background(QStringLiteral("startNetWatcher")); }
  QCoro::Task<> startDeviceHub() override { co_await background(QStringLiteral("startDeviceHub")); }
  void registerLifecycleListener() override { steps << QStringLiteral("registerLifecycleListener"); }
  QCoro::Task<> readNotificationLaunchDetails() override {
    co_await record(QStringLiteral("readNotificationLaunchDetails"));
  }
  QCoro::Task<> initLocalNotifications() override {
    co_await record(QStringLiteral("initLocalNotifications"));
    // Unlike the background failures, this one reaches start-up while it awaits the step, and its
    // text ends up in the console line the first test expects.
    throw std::runtime_error("no Windows settings");
  }
  QCoro::Task<QStringList> startAgents() override {
    co_await background(QStringLiteral("startAgents"));
    // Each entry is expected as a console line of its own once the agents have started.
    co_return QStringList{QStringLiteral("bot-a: no runner"), QStringLiteral("bot-b: no config")};
  }
  void scheduleUpdateCheck() override { steps << QStringLiteral("scheduleUpdateCheck"); }
  void buildRouter() override { steps << QStringLiteral("buildRouter"); }
  void showAppFrame() override { steps << QStringLiteral("showAppFrame"); }
  QCoro::Task<> refreshRemoteConfig() override {
    co_await background(QStringLiteral("refreshRemoteConfig"));
    throw std::runtime_error("offline");
  }
  QCoro::Task<> showForcePushOnce() override { co_await background(QStringLiteral("showForcePushOnce")); }

  QStringList steps;
  Gate gate;
  bool gated = false;
  bool failConfigLoad = false;

private:
  // An awaited step: it ends before the next one starts.
  QCoro::Task<> record(const QString &step) {
    steps << step;
    co_return;
  }
  // A step that is still running while start-up goes on, until the gate opens.
  QCoro::Task<> background(const QString &step) {
    // The name is written before the wait and "done" after it, so with the gate closed a
    // background step leaves exactly one entry.
    steps << step;
    co_await gate.wait();
    steps << step + QStringLiteral(" done");
  }
};

TEST(Startup, RunsTheStepsInOrderWithoutAwaitingTheBackgroundOnes) {
  RecordingServices services;
  // An unreadable configuration must not stop start-up: the expected list carries on with
  // forceUpdateRequired right after the failed load.
  services.failConfigLoad = true;
  runTask(runStartup(services));

  // The push line directly after installedAppVersion shows that the version was not awaited. The
  // frame appears before "initLocalMode done", so it does not wait for the backup, while startSync
  // and all that follows do.
  const QStringList expected{
      QStringLiteral("initAppLog"),
      QStringLiteral("installedAppVersion"),
      QStringLiteral("log push: сервис недоступен на этой платформе: unsupported platform: windows"),
      QStringLiteral("setupCrashReporting"),
      QStringLiteral("initLocalMode"),
      QStringLiteral("loadTheme"),
      QStringLiteral("loadRemoteConfig"),
      QStringLiteral("forceUpdateRequired"),
      QStringLiteral("showAppFrame"),
      QStringLiteral("initLocalMode done"),
      QStringLiteral("startSync"),
      QStringLiteral("startBadges"),
      QStringLiteral("clearNotifications"),
      QStringLiteral("startNetWatcher"),
      QStringLiteral("startDeviceHub"),
      QStringLiteral("registerLifecycleListener"),
      QStringLiteral("readNotificationLaunchDetails"),
      QStringLiteral("initLocalNotifications"),
      QStringLiteral("console local notifications unavailable: no Windows settings"),
      QStringLiteral("startAgents"),
      QStringLiteral("scheduleUpdateCheck"),
      QStringLiteral("buildRouter"),
      QStringLiteral("refreshRemoteConfig"),
      QStringLiteral("showForcePushOnce"),
  };
  // The gate is still closed, so no background step can have written its "done" and the whole list
  // can be compared exactly.
  EXPECT_EQ(services.steps, expected);

  // The background steps end later; the start line follows whenever the version arrives.
  services.gate.open();
  // Eleven more entries: "done" from the eight background steps, the start line and the two agent
  // lines.
  ASSERT_TRUE(waitUntil([&] { return services.steps.size() >= expected.size() + 11; }));
  const QStringList later = services.steps.mid(expected.size());
  EXPECT_TRUE(later.contains(QStringLiteral("log Старт: Ostrel 0.1.0+1 (windows)")));
  const auto agentA = later.indexOf(QStringLiteral("console agent: bot-a: no runner"));
  // indexOf() gives -1 for a missing line, so this also fails when the agent line never came.
  EXPECT_GT(agentA, later.indexOf(QStringLiteral("startAgents done")));
  EXPECT_EQ(later.indexOf(QStringLiteral("console agent: bot-b: no config")), agentA + 1);
}

TEST(Startup, TheGateShowsOnlyTheUpdateFrame) {
  RecordingServices services;
  services.gated = true;
  // Opened beforehand, so the version is there as soon as it is asked for and runStartup() can
  // finish with it.
  services.gate.open();
  runTask(runStartup(services));

  const auto gateAt = services.steps.indexOf(QStringLiteral("forceUpdateRequired"));
  ASSERT_GE(gateAt, 0);
  QStringList afterGate = services.steps.mid(gateAt + 1);
  // The start line is written by a step nobody awaits, so its place among the others is not part
  // of what is checked.
  afterGate.removeAll(QStringLiteral("log Старт: Ostrel 0.1.0+1 (windows)"));
  // The version is asked for a second time, for the update frame. No showAppFrame, startSync or
  // startAgents may appear here, since a gated start-up ends at that frame.
  EXPECT_EQ(afterGate,
            (QStringList{QStringLiteral("initLocalMode done"), QStringLiteral("installedAppVersion"),
                         QStringLiteral("showForceUpdateApp 0.1.0+1")}));
}

TEST(AppLifecycle, HiddenOrSuspendedPausesActiveResumesInactiveIsNeither) {
  AppLifecycle lifecycle;
  QStringList events;
  QObject::connect(&lifecycle, &AppLifecycle::paused, [&] { events << QStringLiteral("pause"); });
  QObject::connect(&lifecycle, &AppLifecycle::resumed, [&] { events << QStringLiteral("resume"); });

  // Seven states give four events: Active resumes, Inactive does nothing, Hidden pauses, Suspended
  // adds no second pause, Inactive does nothing, Active resumes and Suspended pauses.
  for (const Qt::ApplicationState state :
       {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended,
        Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationSuspended})
    lifecycle.applicationStateChanged(state);

  EXPECT_EQ(events, (QStringList{QStringLiteral("resume"), QStringLiteral("pause"), QStringLiteral("resume"),
                                 QStringLiteral("pause")}));
}

// Holds an AppExit whose stop waits on a gate and whose quit only counts, so the test process
// lives on. The exit member is declared last and so destroyed first, before the window and the
// records its callbacks use.
class AppExitTest : public ::testing::Test {
protected:
  bool sendClose() {
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    // A close event starts out accepted, so false means that something held the close back.
    // sendEvent() delivers it before returning, so the answer is already final.
    return close.isAccepted();
  }

  QWindow window;
  Gate stopped;
  QStringList reasons;
  QStringList logLines;
  int quits = 0;
  bool stopFails = false;
  AppExit exit{[this](QString reason) -> QCoro::Task<> {
                 reasons << reason;
                 co_await stopped.wait();
                 if (stopFails)
                   throw std::runtime_error("bot-a did not stop");
               },
               [this] { ++quits; }, [this](const QString &line) { logLines << line; }};
};

TEST_F(AppExitTest, WithoutTheListenerACloseExitsAtOnce) {
  EXPECT_TRUE(sendClose());
  EXPECT_TRUE(reasons.isEmpty());
}

TEST_F(AppExitTest, ACloseAwaitsTheBotsStopThenQuitsOnce) {
  exit.watch(&window);
  EXPECT_FALSE(sendClose());
  // A second close while the bots are still stopping is held back as well but starts no second
  // stop: reasons keeps its single entry.
  EXPECT_FALSE(sendClose());
  EXPECT_EQ(reasons, QStringList{QStringLiteral("выход из приложения")});
  EXPECT_EQ(quits, 0);

  stopped.open();
  // The stop resumes from a timer, so the quit comes only once the event loop has run.
  ASSERT_TRUE(waitUntil([&] { return quits > 0; }));
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(AppExitTest, AFailedStopIsLoggedAndTheAppQuitsAllTheSame) {
  exit.watch(&window);
  stopFails = true;
  // With the gate already open the stop does not wait for the test and goes straight to its
  // failure. The close is still refused, and the quit follows after the error is logged.
  stopped.open();
  EXPECT_FALSE(sendClose());
  ASSERT_TRUE(waitUntil([&] { return quits > 0; }));
  EXPECT_EQ(logLines, QStringList{QStringLiteral("выход: боты не остановились: bot-a did not stop")});
}

} // namespace
} // namespace ostrel
